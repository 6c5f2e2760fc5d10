#pragma once
// The balance inquiry: the swipe screen in balance mode, the request (an
// ME-series read; the other readers send their own) and the overlay with
// the card number and the balance. Made once by the home grid. Main thread.

#include <memory>

#include "app/payment/QVBalanceInquiryMaskView.h"
#include "app/payment/QVPaymentDelegates.h"
#include "platform/ui/view_controller.h"

class QVBalanceInquiryFlow : public QVSwipeCardViewControllerDelegate,
                             public std::enable_shared_from_this<QVBalanceInquiryFlow> {
 public:
  static std::shared_ptr<QVBalanceInquiryFlow> create();

  // The swipe screen in balance mode; a new overlay for this inquiry.
  void startWithNavigationController(const std::shared_ptr<platform::ui::NavigationController>& nav, bool animated);
  // An ME-series read: sends the inquiry; the overlay on success, else the
  // server's text and the swipe screen drops the read later.
  bool swipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result) override;
  // A ZiriZav or Ostrel inquiry the swipe screen sent: the overlay, with the
  // read's masked number or else the reply's.
  void M368BlaceswipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result,
                                        const std::shared_ptr<QVBalanceResponse>& balance) override;

  const std::shared_ptr<QVBalanceInquiryMaskView>& balanceMaskView() const { return balanceMaskView_; }

 protected:
  QVBalanceInquiryFlow() = default;

 private:
  std::shared_ptr<QVBalanceInquiryMaskView> balanceMaskView_;
};
