/*
 * Drives the collection flows: each start method pushes an amount keypad with this object as its
 * delegate, and the keypad, swipe and slip screens call back into it to move to the next screen.
 * The card path runs from the amount check to the swipe screen, the sale request, the slip and the
 * signed slip upload. The WeChat paths either request an order and show its QR code or open the
 * payment-code scan. Request callbacks hold the flow and the screens weakly, so a released flow or
 * closed screen stops the chain; every step hands out shared_from_this(), so the flow must be
 * owned by a shared_ptr.
 */
#include "app/payment/QVMakeCollectionsFlow.h"

#include "app/model/QVPayResponse.h"
#include "app/model/QVWeChatResponse.h"
#include "app/payment/QVAmountDigits.h"
#include "app/payment/QVAmountInputViewController.h"
#include "app/payment/QVPosShowViewController.h"
#include "app/payment/QVSignedSlipUpload.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "app/payment/QVWeChatCodePayViewController.h"
#include "app/payment/QVWeChatConfieViewController.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/thread_checker.h"

// Asserts the main thread, where all of this flow's callbacks run; the constructor is protected,
// so outside code obtains the flow here, owned by a shared_ptr as shared_from_this() requires.
std::shared_ptr<QVMakeCollectionsFlow> QVMakeCollectionsFlow::create() {
  platform::assertOnMain();
  return std::shared_ptr<QVMakeCollectionsFlow>(new QVMakeCollectionsFlow());
}

void QVMakeCollectionsFlow::startWithNavigationControllerForQrScord(
    const std::shared_ptr<platform::ui::NavigationController>& nav, bool animated) {
  // The keypad receives only a weak reference, so something else must own the flow for the
  // keypad's callbacks to reach it.
  QVFlowUtil::startAmountInputWithNavigationControllerQrCode<QVQRCodeAmountInputViewController>(
      nav, std::weak_ptr<QVQRCodeAmountInputViewControllerDelegate>(shared_from_this()), animated);
}

void QVMakeCollectionsFlow::qrCodeAmountInputViewController(QVQRCodeAmountInputViewController& keypad,
                                                            const std::string& amount) {
  // The callback hides this toast first, before checking the flow, so the toast is hidden even
  // when the flow is gone.
  QVToast::showLoadingToast();
  // Captured weakly; if the stack is gone when the reply comes, nav.lock() passes null to the
  // confirmation screen starter.
  std::weak_ptr<platform::ui::NavigationController> nav = keypad.navigationController();
  std::weak_ptr<QVMakeCollectionsFlow> weak = shared_from_this();
  QVRequestManager::defaultManager()->wechatUnifiedPay(
      amount, [weak, nav, amount](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header,
                                  platform::Value body, QVRequestManager::Error error) {
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        if (!self) return;
        // The order is decided by its "succeed" like any plain request; a
        // reply that decides nothing may come after the order was made, and
        // is the network error (the merchant sees the order in the records).
        using Outcome = QVRequestManager::TradeOutcome;
        // tradeOutcome expects a QVWeChatResponse body; only approval and a refusal with "W0" get
        // their own handling, and every other outcome shows the network error with the header's
        // message, even when the header is null.
        const Outcome outcome = QVRequestManager::tradeOutcome(response, header.get(), error,
                                                               QVRequestManager::AnswerRule::succeedFlag,
                                                               &QVWeChatResponse::staticClass());
        if (outcome == Outcome::approved) {
          // A success without a body still opens the screen, which then shows no code.
          QVFlowUtil::startQrMakeSurePageAmount<QVWeChatConfieViewController>(
              amount, std::dynamic_pointer_cast<QVWeChatResponse>(body.object()), nav.lock(),
              std::weak_ptr<QVMakeCollectionsFlow>(), true);
        } else if (outcome == Outcome::refused && header && header->errMsg == "W0") {
          QVToast::showWithText(kWeChatNotSupportedText);
        } else {
          QVToast::showNetworkErrorWithHeader(header.get());
        }
      });
}

void QVMakeCollectionsFlow::qrCodeReaderViewController(QVQRCodeAmountInputViewController& keypad,
                                                       const std::string& amount) {
  // fenOf turns the yuan text into fen; an amount such as "0.00" gives 0 and stays on the keypad
  // with a prompt.
  if (QVAmountDigits::fenOf(amount) == 0) {
    QVToast::showWithText(kEnterAmountText);
    return;
  }
  // No request is sent here, and the scan screen gets an empty delegate, so nothing comes back to
  // this flow from it.
  QVFlowUtil::startQrCodeReaderPayAmount<QVWeChatCodePayViewController>(
      amount, keypad.navigationController(), std::weak_ptr<QVMakeCollectionsFlow>(), true);
}

void QVMakeCollectionsFlow::startWithNavigationController(const std::shared_ptr<platform::ui::NavigationController>& nav,
                                                          bool animated) {
  QVFlowUtil::startAmountInputWithNavigationController<QVAmountInputViewController>(
      nav, std::weak_ptr<QVAmountInputViewControllerDelegate>(shared_from_this()), animated);
}

void QVMakeCollectionsFlow::amountInputViewController(QVAmountInputViewController& keypad, const std::string& amount) {
  if (QVAmountDigits::fenOf(amount) == 0) {
    QVToast::showWithText(kEnterAmountText);
    return;
  }
  // Opens the swipe screen in sale mode, with this flow as its delegate, so an ME-series read
  // comes back to swipeCardViewController.
  QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
      QVSwipeCardViewController::kSaleType, amount, keypad.navigationController(),
      std::weak_ptr<QVSwipeCardViewControllerDelegate>(shared_from_this()), true);
}

bool QVMakeCollectionsFlow::swipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result) {
  QVToast::showLoadingToast();
  // The screen is captured weakly through its own shared_from_this(), because the reply may come
  // after the merchant left it.
  std::weak_ptr<QVSwipeCardViewController> weakScreen = std::dynamic_pointer_cast<QVSwipeCardViewController>(screen.shared_from_this());
  std::weak_ptr<QVMakeCollectionsFlow> weak = shared_from_this();
  QVRequestManager::defaultManager()->payWithResult(
      result, [weak, weakScreen](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header,
                                 platform::Value body, QVRequestManager::Error error) {
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        auto swipe = weakScreen.lock();
        // Cast before the outcome is known; it is used only on approval.
        auto sale = std::dynamic_pointer_cast<QVPayResponse>(body.object());
        using Outcome = QVRequestManager::TradeOutcome;
        // Unlike the WeChat path, this also reads the body, under the order rule for card replies.
        const Outcome outcome = QVRequestManager::cardTradeOutcome(response, header.get(), body, error,
                                                                   QVRequestManager::CardReply::order);
        if (outcome == Outcome::approved) {
          // Type 0 is the mode in which the slip prints a plain "¥" amount and the sale's commit
          // title (type 1 prints "-¥").
          sale->type = 0;
          // Ends the in-flight request on the screen, as the delegate contract requires after
          // answering true.
          if (swipe) swipe->handleTradeSucceeded();
          // Goes to the slip by the same route the other readers' sales take; that route ignores
          // the read, so an empty result is passed.
          if (self && swipe) self->M368swipeCardViewController(*swipe, QVSwipeResult(), sale);
          // Shown kToastDelay (0.5) seconds later, whether or not the flow or the screen still
          // exists.
          platform::DispatchQueue::main()->after(platform::fromSeconds(kToastDelay),
                                                 [] { QVToast::showWithText(kSaleSignText); });
          return;
        }
        // Every outcome other than approval ends here, with a possibly null screen, for the sale
        // type.
        QVSwipeCardScreen::endTradeWithoutOrder(QVSwipeCardViewController::kSaleType, outcome, header.get(),
                                                swipe.get());
      });
  // True tells the swipe screen a request is in flight, so it ignores its commit until the reply
  // handling above ends it.
  return true;
}

void QVMakeCollectionsFlow::M368swipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult&,
                                                        const std::shared_ptr<QVPayResponse>& sale) {
  // This flow becomes the slip's delegate, so the signed slip comes back to posShowViewController.
  QVFlowUtil::startPosShowWithNavigationController<QVPosShowViewController>(
      screen.navigationController(), sale, std::weak_ptr<QVPosShowViewControllerDelegate>(shared_from_this()), true);
}

void QVMakeCollectionsFlow::posShowViewController(QVPosShowViewController& slip,
                                                  const platform::graphics::Image& posImage,
                                                  const platform::graphics::Image&) {
  // Without a reply the upload goes with an empty order id; only the slip picture is sent, not the
  // signature picture, and it may be empty.
  auto pay = slip.pay();
  QVSignedSlipUpload::send(posImage, pay ? pay->orderId : std::string(),
                           std::dynamic_pointer_cast<platform::ui::ViewController>(slip.shared_from_this()));
}
