/*
 * Shows a WeChat order as a QR code and lets the merchant ask the server, as often as needed,
 * whether it has been paid. viewDidLoad builds the controls in code, then fills in the amount, the
 * order's reference number and a QR image of the response's unified-pay link. The check button
 * sends the reference number through the request manager, which turns the reply into an outcome.
 * Approved shows a toast and pops to the root, a refusal with a header names its code, and
 * anything else shows the network error.
 */
#include "app/payment/QVWeChatConfieViewController.h"

#include <cmath>

#include "app/payment/QVQRCode.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::graphics::Color;
using platform::ui::Button;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::View;

KUVARO_DEFINE_CLASS(QVWeChatConfieViewController, QVViewController)

namespace {

// One action name serves both the registry entry below and the button's recorded action, so the
// two always match.
constexpr const char* kCheckAction = "btnMakeSureOrderClicked:";

// Runs once, at static initialization, before any screen is built; the bool exists only to make
// the lambda run.
const bool kWeChatConfieViewControllerRegistered = [] {
  platform::ui::registerAction(kCheckAction, &QVWeChatConfieViewController::btnMakeSureOrderClicked);
  return true;
}();

std::shared_ptr<Label> makeLabel(platform::graphics::Rect frame, double size, Color color) {
  auto label = View::make<Label>(frame);
  label->setFont(platform::graphics::Font(size));
  label->setTextColor(color);
  label->setTextAlignment(platform::graphics::TextAlignment::center);
  return label;
}

}  // namespace

void QVWeChatConfieViewController::viewDidLoad() {
  platform::assertOnMain();
  QVViewController::viewDidLoad();
  setTitle("微信支付");
  buildView();
  // These getters lock the weak pointers that buildView just set, so the order matters: before
  // buildView each lookup is null and the text would be skipped.
  if (auto label = totalMoneyLbl()) label->setText("消费金额:￥" + amount_);
  if (auto label = orderIDLbl()) label->setText(referenceNo());
  if (auto image = orderQRImageView()) {
    const std::string link = weChatResponse_ ? weChatResponse_->unifiedPayUrl : std::string();
    // The image is drawn at the view's width in whole points, which is 200 for kQRCodeSide.
    image->setImage(QVQRCode::imageWithLink(link, static_cast<int>(std::lround(image->frame().size.width))));
  }
}

void QVWeChatConfieViewController::buildView() {
  auto root = view();
  root->setBackgroundColor(Color::gray(0.95f));
  const double width = root->bounds().width();
  auto money = makeLabel({15, 24, width - 30, 30}, 18, Color::fromHex(0x333333));
  auto order = makeLabel({15, 58, width - 30, 24}, 14, Color::fromHex(0x666666));
  auto hint = makeLabel({15, 90, width - 30, 20}, 13, Color::fromHex(0x999999));
  hint->setText("请付款人用微信扫描下方二维码");
  // The QR code lies on white, whatever the screen's background.
  auto card = View::make<View>({(width - kQRCodeSide) / 2 - 10, 118, kQRCodeSide + 20, kQRCodeSide + 20});
  // The card is the QR side plus a 10-point white margin on each side, centered: on a 375-point
  // screen it is 220 wide at x = 77.5.
  card->setBackgroundColor(Color::white());
  auto qr = View::make<ImageView>({10, 10, kQRCodeSide, kQRCodeSide});
  qr->setBackgroundColor(Color::white());
  card->addSubview(qr);
  // The button sits 24 points under the card: 118 + 220 = 338, so y = 362.
  auto check = View::make<Button>({15, card->frame().maxY() + 24, width - 30, 44});
  check->setTitle("查询支付结果");
  check->setTitleColor(Color::white());
  check->setBackgroundColor(Color::fromHex(0x33A361));
  check->setCornerRadius(4);
  // The handler holds the controller weakly; a strong capture would close the loop controller,
  // view, button, handler.
  std::weak_ptr<QVWeChatConfieViewController> weak = selfAs<QVWeChatConfieViewController>();
  check->addTarget(platform::ui::control_event::kTouchUpInside, [weak](platform::ui::Control& sender) {
    if (auto self = weak.lock()) self->btnMakeSureOrderClicked(sender.shared_from_this());
  });
  check->addActionName(kCheckAction);
  for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{money, order, hint, card, check})
    root->addSubview(v);
  // Kept weakly, because the root view's subviews own the controls.
  totalMoneyLbl_ = money;
  orderIDLbl_ = order;
  orderQRImageView_ = qr;
  recordNibOutlet("totalMoneyLbl", money);
  recordNibOutlet("orderIDLbl", order);
  recordNibOutlet("orderQRImageView", qr);
}

void QVWeChatConfieViewController::btnMakeSureOrderClicked(const std::shared_ptr<Object>&) {
  QVToast::showLoadingToast();
  std::weak_ptr<QVWeChatConfieViewController> weak = selfAs<QVWeChatConfieViewController>();
  QVRequestManager::defaultManager()->wechatMakeSureUnifiedPay(
      referenceNo(), [weak](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header,
                            platform::Value, QVRequestManager::Error error) {
        // The spinner is hidden before the screen is checked, so it goes away even if the screen
        // is already gone.
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        if (!self) return;
        // Only a reply that decides tells the merchant anything of the order;
        // the check moves no money, so any other is the network error and the
        // merchant taps again.
        using Outcome = QVRequestManager::TradeOutcome;
        const Outcome outcome = QVRequestManager::tradeOutcome(
            response, header.get(), error, QVRequestManager::AnswerRule::weChatCode, &QVWeChatResponse::staticClass());
        if (outcome == Outcome::approved) {
          QVToast::showWithText(kPaidText);
          if (auto nav = self->navigationController()) nav->popToRootViewController(true);
          return;
        }
        // A refusal of a 4xx comes without the header: nothing to name.
        if (outcome != Outcome::refused || !header) {
          QVToast::showNetworkError();
          return;
        }
        // The code the reply was decided on.
        const std::string& code = header->errMsg;
        // W1 and W2 get fixed texts; any other code is shown as it came.
        if (code == "W1") {
          QVToast::showWithText(kFailedText);
        } else if (code == "W2") {
          QVToast::showWithText(kNotPaidYetText);
        } else {
          QVToast::showWithText(code);
        }
      });
}
