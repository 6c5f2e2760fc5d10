#pragma once
// The payer's WeChat payment code, read with the camera: the merchant points
// the camera at the code, confirms the amount, and the screen sends the
// micro-pay itself (QVWeChatRequest). The reply's result code decides: "00"
// a new home screen, "W4" (over the payer's password-free limit) the confirm
// screen where the merchant checks the payment later, most others scanning
// again. Built in code.
//
// The camera reports codes on the serial queue "myQueue"; a detection acts
// only while the screen is reading (the first one ends the reading), so one
// code gives one alert and at most one micro-pay. Each start of reading puts
// a new session, preview, frame, scan line and timer in place of the earlier
// ones; a screen that leaves its navigation stack (or goes away) stops its
// camera and its timer. Main thread, but captureOutput on "myQueue".

#include <atomic>
#include <memory>
#include <string>

#include "app/payment/QVWeChatRequest.h"
#include "app/ui/QVViewController.h"
#include "platform/foundation/run_loop.h"
#include "platform/services/code_scanner.h"
#include "platform/ui/application.h"

class QVWeChatCodePayViewController : public QVViewController,
                                      public platform::capture::MetadataOutputObjectsDelegate,
                                      public platform::ui::AlertViewDelegate {
 public:
  static constexpr const char* kQueueLabel = "myQueue";
  static constexpr const char* kConfirmTitle = "支付确定";
  static constexpr const char* kPaidText = "支付成功";
  static constexpr const char* kFailedText = "支付失败，请退出重新交易";
  static constexpr const char* kNotPaidYetText = "还未进行扫码支付，请用微信进行扫码";
  static constexpr const char* kPasswordNeededText = "超过额度，请用户输入密码后完成交易";
  static constexpr const char* kNotAPaymentCodeText = "请扫描微信支付被扫二维码";
  static constexpr double kScanLineInterval = 0.2;
  static constexpr double kScanLineStep = 5;
  static constexpr double kScanLineAnimation = 0.1;
  static constexpr double kAlertDelay = 0.1;

  ~QVWeChatCodePayViewController() override;

  void viewDidLoad() override;
  void willMoveToParentViewController(ViewController* parent) override;
  bool shouldAutorotate() const override { return false; }

  // Opens the camera and starts the session, the preview and the scan line;
  // false (the reason logged) when the camera cannot be opened.
  bool startReading();
  // Stops the camera's session and lets it go.
  void stopReading();
  void moveScanLayer(platform::Timer& timer);
  // The camera's detections (on "myQueue").
  void captureOutput(platform::capture::MetadataOutput& output,
                     const std::vector<platform::capture::MetadataObject>& objects) override;
  // The amount confirmation, shortly after a code was read.
  void qrCodeReaderPay();
  // "确定" (index 1) sends the micro-pay; "取消" looks for a code again.
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  // Takes a micro-pay reply that states its result (or none, when the
  // request never left), as QVWeChatRequest read it, and acts on its result
  // code.
  void xmlWithData(const QVWeChatRequest::Reply& reply);
  void showErrorMsg(const std::string& code);
  // The QR payment help page.
  void help();

  const std::string& amount() const { return amount_; }
  void setAmount(std::string a) { amount_ = std::move(a); }
  const std::string& merchantNo() const { return merchantNo_; }
  const std::string& weChatCodeId() const { return weChatCodeId_; }
  void setWeChatCodeId(std::string c) { weChatCodeId_ = std::move(c); }
  const std::string& referenceNo() const { return referenceNo_; }
  const std::string& errorMsg() const { return errorMsg_; }
  bool isReading() const { return reading_->load(); }
  void setIsReading(bool r) { reading_->store(r); }

  const std::shared_ptr<platform::capture::CaptureSession>& captureSession() const { return captureSession_; }
  const std::shared_ptr<platform::capture::VideoPreviewView>& videoPreviewLayer() const { return videoPreviewLayer_; }
  std::shared_ptr<platform::ui::View> viewPreview() const { return viewPreview_.lock(); }
  const std::shared_ptr<platform::ui::View>& boxView() const { return boxView_; }
  const std::shared_ptr<platform::ui::View>& scanLayer() const { return scanLayer_; }
  const std::shared_ptr<platform::Timer>& scanTimer() const { return timer_; }

  KUVARO_CLASS(QVWeChatCodePayViewController)

 private:
  class Detector;
  void didReadCode(const std::string& code);
  void restartReading();
  // The camera, preview, frame, scan line and timer of the last start, gone.
  void tearDownReading();
  void sendMicroPay();

  std::string amount_, merchantNo_, weChatCodeId_, referenceNo_, errorMsg_;
  // Shared with the detector, which reads it on "myQueue".
  std::shared_ptr<std::atomic<bool>> reading_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<platform::capture::CaptureSession> captureSession_;
  std::shared_ptr<platform::capture::VideoPreviewView> videoPreviewLayer_;
  std::weak_ptr<platform::ui::View> viewPreview_;
  std::shared_ptr<platform::ui::View> boxView_;
  std::shared_ptr<platform::ui::View> scanLayer_;
  std::shared_ptr<platform::Timer> timer_;
};
