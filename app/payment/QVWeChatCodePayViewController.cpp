/*
 * A camera screen that takes a payment from a scanned QR code. It opens the default camera, looks
 * for QR codes in the middle of the frame and draws a box with a moving line. On the first code it
 * stops the camera and shows an alert with the amount. Confirming sends a micropay request, and
 * the reply's result code picks a toast and either the main flow, a confirm screen or a fresh
 * scan. The Detector runs on the camera's queue and shares only an atomic flag with the screen;
 * all else runs on main.
 */
#include "app/payment/QVWeChatCodePayViewController.h"

#include "app/payment/QVComfirmViewController.h"
#include "app/payment/QVWeChatRequest.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVOutcomeUnknownAlert.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/bars.h"
#include "platform/ui/controls.h"
#include "platform/ui/nib.h"

using platform::capture::MetadataObject;
using platform::capture::MetadataOutput;
using platform::graphics::Color;
using platform::ui::View;

KUVARO_DEFINE_CLASS(QVWeChatCodePayViewController, QVViewController)

namespace {

constexpr const char* kWeChatLogTag = "wechat";
constexpr const char* kHelpImage = "ic_help_white_24dp";
// The part of the capture frame looked at for codes, and the frame drawn on
// the preview, as fractions of their width and height.
const platform::graphics::Rect kRectOfInterest{0.2, 0.2, 0.8, 0.8};
// The drawn box spans x from 0.2 to 0.8 and y from 0.2 to 0.5 of the preview. On a 375 by 600
// preview that is origin (75, 120) and size 225 by 180.
constexpr double kBoxX = 0.2, kBoxY = 0.2, kBoxWidth = 0.6, kBoxHeight = 0.3;

// Runs once at static initialisation. It ties the action name "help", which the button gets at
// viewDidLoad, to help(). A target that is not this screen is ignored by the cast.
const bool kWeChatCodePayViewControllerRegistered = [] {
  platform::ui::registerAction("QVWeChatCodePayViewController", "help",
                               [](platform::Object& t, const std::shared_ptr<platform::Object>&) {
                                 if (auto* s = dynamic_cast<QVWeChatCodePayViewController*>(&t)) s->help();
                               });
  return true;
}();

}  // namespace

// Hears the camera on its queue. It holds the screen only weakly and never
// makes it live there: a code goes to the screen through the main queue.
class QVWeChatCodePayViewController::Detector : public platform::capture::MetadataOutputObjectsDelegate {
 public:
  Detector(std::weak_ptr<QVWeChatCodePayViewController> screen, std::shared_ptr<std::atomic<bool>> reading)
      : screen_(std::move(screen)), reading_(std::move(reading)) {}

  void captureOutput(MetadataOutput&, const std::vector<MetadataObject>& objects) override {
    // Only the first object of a batch is looked at. If it is not a QR code, the whole batch is
    // ignored, even when a later object is one.
    if (objects.empty() || objects.front().type != platform::capture::kMetadataObjectTypeQRCode) return;
    // The first code ends the reading; codes of the same picture, or of the
    // pictures before the session stops, find it ended.
    bool reading = true;
    // Only the call that finds the flag true and sets it false goes on. So however many callbacks
    // race, one code per reading reaches the screen.
    if (!reading_->compare_exchange_strong(reading, false)) return;
    // The code text is copied into the task. The screen is looked up again on main, because it may
    // have gone by then.
    platform::DispatchQueue::main()->async([screen = screen_, code = objects.front().stringValue] {
      if (auto self = screen.lock()) self->didReadCode(code);
    });
  }

 private:
  std::weak_ptr<QVWeChatCodePayViewController> screen_;
  std::shared_ptr<std::atomic<bool>> reading_;
};

// Stops the timer and the camera, so neither runs past the screen.
QVWeChatCodePayViewController::~QVWeChatCodePayViewController() {
  if (timer_) timer_->invalidate();
  if (captureSession_) captureSession_->stopRunning();
}

void QVWeChatCodePayViewController::viewDidLoad() {
  platform::assertOnMain();
  QVViewController::viewDidLoad();
  setTitle("微信支付");
  std::weak_ptr<QVWeChatCodePayViewController> weak = selfAs<QVWeChatCodePayViewController>();
  auto helpButton = platform::ui::Button::make(platform::ui::Button::Type::custom, {-30, 0, 22, 22});
  helpButton->setBackgroundImage(platform::ui::imageNamed(kHelpImage));
  helpButton->addTarget(platform::ui::control_event::kTouchDown, [weak](platform::ui::Control&) {
    if (auto self = weak.lock()) self->help();
  });
  helpButton->addActionName("help");
  navigationItem()->setRightBarButtonItem(platform::ui::BarButtonItem::withCustomView(helpButton));

  auto root = view();
  root->setBackgroundColor(Color::black());
  const auto bounds = root->bounds();
  auto preview = View::make<View>(bounds);
  preview->setAutoresizingMask(platform::ui::autoresizing::kFlexibleWidth |
                               platform::ui::autoresizing::kFlexibleHeight);
  root->addSubview(preview);
  viewPreview_ = preview;
  recordNibOutlet("viewPreview", preview);
  // Below the frame each start draws on the preview.
  auto hint = View::make<platform::ui::Label>({0, (kBoxY + kBoxHeight) * bounds.height() + 16, bounds.width(), 20});
  hint->setText("将付款人的微信付款码放入框内，即可自动扫描");
  hint->setFont(platform::graphics::Font(13));
  hint->setTextColor(Color::white());
  hint->setTextAlignment(platform::graphics::TextAlignment::center);
  root->addSubview(hint);

  // The detector must exist before startReading, which hands it to the capture output as its
  // delegate.
  detector_ = std::make_shared<Detector>(weak, reading_);
  captureSession_.reset();
  setIsReading(false);
  startReading();
  setIsReading(true);
}

void QVWeChatCodePayViewController::willMoveToParentViewController(ViewController* parent) {
  QVViewController::willMoveToParentViewController(parent);
  // Taken off the navigation stack: the camera and the scan line end with it.
  if (!parent) tearDownReading();
}

// Returns false, touching nothing, when the camera cannot be opened or the preview view is gone.
// Otherwise it first tears down any earlier session, box, line and timer, so repeated starts do
// not stack views or timers, then builds and starts a new set.
bool QVWeChatCodePayViewController::startReading() {
  platform::Error error;
  auto input = platform::capture::CaptureDeviceInput::deviceInputWithDevice(
      platform::capture::CaptureDevice::defaultVideoDevice(), &error);
  if (!input) {
    platform::log::error(kWeChatLogTag, "the camera cannot be opened: " + error.localizedDescription());
    return false;
  }
  auto preview = viewPreview();
  if (!preview) return false;
  tearDownReading();

  auto session = platform::capture::CaptureSession::create();
  session->addInput(input);
  auto output = std::make_shared<MetadataOutput>();
  session->addOutput(output);
  // Codes are reported on a serial queue off main; the Detector takes them back to main.
  output->setMetadataObjectsDelegate(detector_, platform::DispatchQueue::serial(kQueueLabel));
  output->setMetadataObjectTypes({platform::capture::kMetadataObjectTypeQRCode});

  const auto area = preview->bounds();
  auto previewLayer = View::make<platform::capture::VideoPreviewView>(area);
  previewLayer->setVideoGravity(platform::capture::VideoGravity::resizeAspectFill);
  previewLayer->setSession(session);
  preview->addSubview(previewLayer);
  output->setRectOfInterest(kRectOfInterest);

  auto box = View::make<View>(
      {kBoxX * area.width(), kBoxY * area.height(), kBoxWidth * area.width(), kBoxHeight * area.height()});
  box->setBorderColor(Color::black());
  box->setBorderWidth(1);
  preview->addSubview(box);
  auto line = View::make<View>({0, 0, box->frame().size.width, 1});
  line->setBackgroundColor(Color::rgba(0.6f, 0.4f, 0.2f));  // brown
  box->addSubview(line);

  captureSession_ = session;
  videoPreviewLayer_ = previewLayer;
  boxView_ = box;
  scanLayer_ = line;
  std::weak_ptr<QVWeChatCodePayViewController> weak = selfAs<QVWeChatCodePayViewController>();
  // The repeating timer holds the screen weakly and invalidates itself once the screen is gone.
  timer_ = platform::Timer::create(platform::fromSeconds(kScanLineInterval), true, [weak](platform::Timer& timer) {
    if (auto self = weak.lock()) self->moveScanLayer(timer);
    else timer.invalidate();
  });
  platform::RunLoop::main()->addTimer(timer_);
  // Moves the line once now instead of waiting a whole interval.
  timer_->fire();
  session->startRunning();
  return true;
}

// Only the camera stops. The preview, box, line and timer stay, so the line keeps moving until
// tearDownReading.
void QVWeChatCodePayViewController::stopReading() {
  if (captureSession_) captureSession_->stopRunning();
  captureSession_.reset();
}

void QVWeChatCodePayViewController::tearDownReading() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  stopReading();
  // The views are removed before the preview's session is cleared and the references dropped.
  for (const auto& v : {std::static_pointer_cast<View>(videoPreviewLayer_), boxView_})
    if (v) v->removeFromSuperview();
  if (videoPreviewLayer_) videoPreviewLayer_->setSession(nullptr);
  videoPreviewLayer_.reset();
  boxView_.reset();
  scanLayer_.reset();
}

// Each tick moves the line down by kScanLineStep with an animation. Once its y exceeds the box
// height (180 in the example above), it jumps back to 0 without animation.
void QVWeChatCodePayViewController::moveScanLayer(platform::Timer&) {
  if (!scanLayer_ || !boxView_) return;
  auto frame = scanLayer_->frame();
  if (boxView_->frame().size.height < frame.origin.y) {
    frame.origin.y = 0;
    scanLayer_->setFrame(frame);
    return;
  }
  frame.origin.y += kScanLineStep;
  View::animate(kScanLineAnimation, [line = scanLayer_, frame] { line->setFrame(frame); });
}

// Goes through the same detector, so the one-code-per-reading flag applies here as well.
void QVWeChatCodePayViewController::captureOutput(MetadataOutput& output, const std::vector<MetadataObject>& objects) {
  if (detector_) detector_->captureOutput(output, objects);
}

// The alert is only scheduled here, so the camera is stopped before the alert appears.
void QVWeChatCodePayViewController::didReadCode(const std::string& code) {
  weChatCodeId_ = code;
  qrCodeReaderPay();
  stopReading();
}

void QVWeChatCodePayViewController::qrCodeReaderPay() {
  std::weak_ptr<QVWeChatCodePayViewController> weak = selfAs<QVWeChatCodePayViewController>();
  // Shown after kAlertDelay. A screen that has left by then shows nothing.
  platform::DispatchQueue::main()->after(platform::fromSeconds(kAlertDelay), [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto alert = std::make_shared<platform::ui::AlertView>(kConfirmTitle, "微信刷卡金额：￥" + self->amount_);
    // The cancel button is added first and the confirm button second; clickedButtonAtIndex treats
    // index 1 as confirm.
    alert->setCancelButtonIndex(alert->addButtonWithTitle("取消"));
    alert->addButtonWithTitle("确定");
    alert->setDelegate(std::weak_ptr<platform::ui::AlertViewDelegate>(self));
    alert->show();
  });
}

void QVWeChatCodePayViewController::clickedButtonAtIndex(platform::ui::AlertView&, int index) {
  if (index == 1) {
    sendMicroPay();
  } else {
    // Nothing was sent: the camera, stopped by the code read, looks again.
    restartReading();
  }
}

void QVWeChatCodePayViewController::sendMicroPay() {
  auto user = QVAppContext::sharedInstance()->currentUser();
  // Without a current user, the merchant number and mobile go out empty. The sequence number is
  // derived from the current time.
  merchantNo_ = user ? user->merchantNo : std::string();
  const std::string mobile = user ? user->mobile : std::string();
  const std::string url = QVWeChatRequest::microPayURL(
      QVServerSettings::sharedSettings()->tradeServiceURL(), merchantNo_, amount_, weChatCodeId_,
      QVWeChatRequest::sequenceNumber(platform::Clock::current().now()), mobile);
  // A result code of an earlier request must not stand in for this one's.
  errorMsg_.clear();
  std::weak_ptr<QVWeChatCodePayViewController> weak = selfAs<QVWeChatCodePayViewController>();
  QVWeChatRequest::send(url, QVRequestManager::sendsOnce("QRCODEREADERPAY"),
                        [weak](const QVWeChatRequest::Reply& reply, QVRequestManager::TradeOutcome outcome) {
                          // Sent and no answer that states its result came back: the
                          // payer may have paid. The camera stays off, so the code
                          // still held up is not scanned and charged again.
                          if (outcome == QVRequestManager::TradeOutcome::unknown) {
                            return QVOutcomeUnknownAlert::show("微信收款", "“交易管理”的微信交易", "重新收款");
                          }
                          // A reply whose screen has gone is dropped.
                          if (auto self = weak.lock()) self->xmlWithData(reply);
                        });
}

void QVWeChatCodePayViewController::xmlWithData(const QVWeChatRequest::Reply& reply) {
  errorMsg_ = reply.resultCode();
  // An empty reference number keeps the one from an earlier reply, which the W4 confirm flow then
  // uses.
  if (!reply.referenceNo.empty()) referenceNo_ = reply.referenceNo;
  if (errorMsg_.empty()) {
    // A request that never left the phone: nothing was paid, and the camera
    // looks again. (A request sent and answered with no code is told as
    // unknown before this, with the camera left off.)
    QVToast::showNetworkError();
    restartReading();
    return;
  }
  showErrorMsg(errorMsg_);
}

void QVWeChatCodePayViewController::showErrorMsg(const std::string& code) {
  // "00" starts the main flow and "W2" only shows a toast; neither restarts the camera. Every
  // other code shows its toast, W4 also opens the confirm screen with the amount, merchant and
  // reference, and the camera then looks again.
  if (code == "00") {
    QVToast::showWithText(kPaidText);
    QVFlowUtil::startMainFlow();
    return;
  }
  if (code == "W2") {
    QVToast::showWithText(kNotPaidYetText);
    return;
  }
  if (code == "W1") {
    QVToast::showWithText(kFailedText);
  } else if (code == "W4") {
    QVToast::showWithText(kPasswordNeededText);
    QVFlowUtil::startConfirmPayWittAmount<QVComfirmViewController>(amount_, merchantNo_, referenceNo_,
                                                                   navigationController(), true);
  } else if (code == "W5") {
    QVToast::showWithText(kNotAPaymentCodeText);
  } else {
    QVToast::showWithText(code);
  }
  restartReading();
}

// The result of startReading is not checked, so a camera that cannot open leaves the screen
// without a session.
void QVWeChatCodePayViewController::restartReading() {
  setIsReading(true);
  startReading();
}

void QVWeChatCodePayViewController::help() {
  QVFlowUtil::startQRCodeReaderHelpWithNavigationController(navigationController(), true);
}
