/*
 * Shows a payment confirmation screen, builds it in code and asks the server for the payment's
 * result. viewDidLoad builds the hint, the two labels and the button, then fills the labels from
 * amount_ and orderId_, so those setters must run before the view loads. Both the button and the
 * registered "comfirm" action lead to comfirm. comfirm sends a confirm request built from the
 * trade service address, a fresh sequence number, the order id and the code id. showErrorMsg maps
 * the result code to a toast; only "00" starts a new main flow.
 */
#include "app/payment/QVComfirmViewController.h"

#include "app/payment/QVWeChatRequest.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::graphics::Color;
using platform::ui::Button;
using platform::ui::Label;
using platform::ui::View;

KUVARO_DEFINE_CLASS(QVComfirmViewController, QVViewController)

namespace {

constexpr const char* kConfirmAction = "comfirm";

const bool kComfirmViewControllerRegistered = [] {
  // Lets the action name "comfirm" reach comfirm on any QVComfirmViewController, by name alone.
  platform::ui::registerAction("QVComfirmViewController", kConfirmAction,
                               [](platform::Object& t, const std::shared_ptr<platform::Object>&) {
                                 if (auto* s = dynamic_cast<QVComfirmViewController*>(&t)) s->comfirm();
                               });
  return true;
}();

}  // namespace

void QVComfirmViewController::viewDidLoad() {
  platform::assertOnMain();
  QVViewController::viewDidLoad();
  setTitle("确认支付");
  // Must come first: money() and merchantNo() are weak outlets that stay empty until buildView
  // sets them.
  buildView();
  // Setting the amount after the view has loaded does not update this label.
  if (auto label = money()) label->setText("消费金额:￥" + amount_);
  if (auto label = merchantNo()) label->setText(orderId_);
}

void QVComfirmViewController::buildView() {
  auto root = view();
  root->setBackgroundColor(Color::gray(0.95f));
  const double width = root->bounds().width();
  // Fixed layout with 15-point margins on both sides. The rows span y 24–64 for the hint, 74–104
  // for the amount, 108–132 for the merchant number and 156–200 for the button.
  auto hint = View::make<Label>({15, 24, width - 30, 40});
  hint->setText("请付款人在微信中输入支付密码，完成后点击下方按钮查询结果");
  hint->setNumberOfLines(2);
  hint->setFont(platform::graphics::Font(14));
  hint->setTextColor(Color::fromHex(0x666666));
  auto money = View::make<Label>({15, 74, width - 30, 30});
  money->setFont(platform::graphics::Font(18));
  auto merchant = View::make<Label>({15, 108, width - 30, 24});
  merchant->setFont(platform::graphics::Font(14));
  merchant->setTextColor(Color::fromHex(0x666666));
  auto button = View::make<Button>({15, 156, width - 30, 44});
  button->setTitle("查询支付结果");
  button->setTitleColor(Color::white());
  button->setBackgroundColor(Color::fromHex(0x33A361));
  button->setCornerRadius(4);
  // The button holds the screen only weakly, so it keeps no reference cycle through the view.
  std::weak_ptr<QVComfirmViewController> weak = selfAs<QVComfirmViewController>();
  button->addTarget(platform::ui::control_event::kTouchUpInside, [weak](platform::ui::Control&) {
    if (auto self = weak.lock()) self->comfirm();
  });
  // The action name is recorded alongside the direct target.
  button->addActionName(kConfirmAction);
  for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{hint, money, merchant, button})
    root->addSubview(v);
  money_ = money;
  merchantNo_ = merchant;
  // The labels are also recorded under their nib outlet names.
  recordNibOutlet("money", money);
  recordNibOutlet("merchantNo", merchant);
}

void QVComfirmViewController::comfirm() {
  const std::string url = QVWeChatRequest::confirmPayURL(QVServerSettings::sharedSettings()->tradeServiceURL(),
                                                         QVWeChatRequest::sequenceNumber(platform::Clock::current().now()),
                                                         orderId_, weChatCodeId_);
  // A reply after the screen has gone is dropped.
  std::weak_ptr<QVComfirmViewController> weak = selfAs<QVComfirmViewController>();
  // A read of the payment's state: sending it again moves no money.
  QVWeChatRequest::send(url, QVRequestManager::sendsOnce("WECHAT_CONFIRMPAY"),
                        [weak](const QVWeChatRequest::Reply& reply, QVRequestManager::TradeOutcome outcome) {
                          auto self = weak.lock();
                          if (!self) return;
                          // No answer that states the result: nothing to tell but the
                          // network error; the merchant asks again.
                          using Outcome = QVRequestManager::TradeOutcome;
                          if (outcome != Outcome::approved && outcome != Outcome::refused) {
                            QVToast::showNetworkError();
                            return;
                          }
                          // An approved or refused answer both carry a result code, which decides
                          // the toast.
                          self->showErrorMsg(reply.resultCode());
                        });
}

void QVComfirmViewController::showErrorMsg(const std::string& code) {
  // Only "00" leaves the screen; every other code leaves it up so the merchant can ask again.
  if (code == "00") {
    QVToast::showWithText(kPaidText);
    QVFlowUtil::startMainFlow();
  } else if (code == "W1") {
    QVToast::showWithText(kFailedText);
  } else if (code == "W2") {
    QVToast::showWithText(kNotPaidYetText);
  } else if (code == "W4") {
    QVToast::showWithText(kPasswordNeededText);
  } else if (code == "W5") {
    QVToast::showWithText(kNotAPaymentCodeText);
  } else {
    // An unknown code is shown as the raw code text.
    QVToast::showWithText(code);
  }
}
