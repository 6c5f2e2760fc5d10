/*
 * Runs a balance inquiry from the swipe screen to the overlay. startWithNavigationController
 * pushes the swipe screen in balance mode with this flow as its delegate, and loads a fresh
 * overlay. A read then arrives in one of two ways. In swipeCardViewController this flow sends the
 * inquiry itself and, on approval, tells the screen and shows the overlay. In
 * M368BlaceswipeCardViewController the screen has already fetched the balance and only the overlay
 * is shown.
 */
#include "app/payment/QVBalanceInquiryFlow.h"

#include "app/model/QVPayResponse.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "app/util/QVCardNumber.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/thread_checker.h"

std::shared_ptr<QVBalanceInquiryFlow> QVBalanceInquiryFlow::create() {
  platform::assertOnMain();
  // Plain new rather than make_shared, because the constructor is protected.
  return std::shared_ptr<QVBalanceInquiryFlow>(new QVBalanceInquiryFlow());
}

void QVBalanceInquiryFlow::startWithNavigationController(const std::shared_ptr<platform::ui::NavigationController>& nav,
                                                         bool animated) {
  // Balance mode has no amount, so the amount text is empty; the screen holds the flow only
  // weakly.
  QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
      QVSwipeCardViewController::kBalanceType, "", nav,
      std::weak_ptr<QVSwipeCardViewControllerDelegate>(shared_from_this()), animated);
  // Each start replaces the overlay, so an earlier inquiry's overlay is no longer this flow's.
  balanceMaskView_ = QVBalanceInquiryMaskView::viewFromNib();
}

bool QVBalanceInquiryFlow::swipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result) {
  QVToast::showLoadingToast();
  // Both the screen and the flow are captured weakly, so a pending reply keeps neither alive;
  // either may be gone when it arrives.
  std::weak_ptr<QVSwipeCardViewController> weakScreen = std::dynamic_pointer_cast<QVSwipeCardViewController>(screen.shared_from_this());
  std::weak_ptr<QVBalanceInquiryFlow> weak = shared_from_this();
  // Copied out, because the reply comes later and result is only a reference.
  const std::string maskedPAN = result.maskedPAN;
  QVRequestManager::defaultManager()->queryBalanceWithResult(
      result, [weak, weakScreen, maskedPAN](const QVRequestManager::Response& response,
                                            std::shared_ptr<QVHeader> header, platform::Value body,
                                            QVRequestManager::Error error) {
        // The loading toast is hidden first, on every outcome.
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        auto swipe = weakScreen.lock();
        using Outcome = QVRequestManager::TradeOutcome;
        const Outcome outcome = QVRequestManager::cardTradeOutcome(response, header.get(), body, error,
                                                                   QVRequestManager::CardReply::balance);
        if (outcome == Outcome::approved) {
          auto reply = std::dynamic_pointer_cast<QVBalanceResponse>(body.object());
          if (swipe) swipe->handleTradeSucceeded();
          if (self && self->balanceMaskView_) self->balanceMaskView_->showWithCardNo(maskedPAN, reply->balance);
          return;
        }
        // A refusal says why; anything else, an approval without its balance
        // included, is the network error, never the header's "成功".
        QVToast::showNetworkErrorWithHeader(header.get());
        if (swipe) swipe->handleTradeFailed();
      });
  // Returns at once; the inquiry's result reaches the screen later through handleTradeSucceeded or
  // handleTradeFailed.
  return true;
}

void QVBalanceInquiryFlow::M368BlaceswipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult& result,
                                                            const std::shared_ptr<QVBalanceResponse>& balance) {
  // Without an overlay there is nothing to show.
  if (!balanceMaskView_) return;
  // The reply's number is whatever the server sent: it is masked here too.
  const std::string card = !QVStringOrEmpty(result.maskedPAN).empty()
                               ? result.maskedPAN
                               : QVCardNumber::masked(QVStringOrEmpty(balance ? balance->cardNo : std::string()));
  // A missing reply gives an empty balance, so the label reads just "¥ ".
  balanceMaskView_->showWithCardNo(card, balance ? balance->balance : std::string());
}
