#pragma once
// What a trade detail needs of the two payment screens it opens by class name
// through the screen starter to void a sale or sign one again: the swipe
// screen (in void mode) and the sales slip. The payment screens implement
// these beside their view controller; a starter casts the screen it loaded
// to them. The calls are the ones the starter makes (prepare) and the ones
// the detail makes afterwards (type, handleTradeFailed, handleTradeSucceeded,
// pay). Main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "app/payment/QVPaymentDelegates.h"
#include "app/server/QVRequestManager.h"

class QVPayResponse;

// The swipe screen ("QVSwipeCardViewController").
class QVSwipeCardScreen {
 public:
  static constexpr const char* kClassName = "QVSwipeCardViewController";
  // type: 0 sale, 1 balance inquiry, 2 void; the amount text of a void is
  // the amount, a comma and the order id.
  static constexpr uint64_t kVoidType = 2;

  virtual ~QVSwipeCardScreen() = default;
  virtual void prepareWithType(uint64_t type, const std::string& amount,
                               std::weak_ptr<QVSwipeCardViewControllerDelegate> delegate) = 0;
  // The mode the screen was prepared with.
  virtual uint64_t type() const = 0;
  // The request of the read the screen handed over was refused: the screen
  // takes commits again and drops its card read a while later.
  virtual void handleTradeFailed() = 0;
  // That request went through: the screen takes commits again.
  virtual void handleTradeSucceeded() = 0;

  // The request of a sale (type 0) or a void (type 2) went out and no
  // answer that states its outcome came, or it was approved without the
  // order it made (QVRequestManager::cardTradeOutcome gives unknown): it may
  // have gone through. The merchant is told so, and to look in the trade
  // records (交易管理) before charging the card again. Shown in place of the
  // network error.
  static void tellTradeOutcomeUnknown(uint64_t type);
  // The answer to the sale or void of a read handed over, when it brought no
  // order to go on with (any outcome but approved, as cardTradeOutcome gives
  // it): refused, or never sent, the header's message or the network error;
  // otherwise it is told as of unknown outcome. The commit of `swipe` (when
  // the screen is still there) ends as failed.
  static void endTradeWithoutOrder(uint64_t type, QVRequestManager::TradeOutcome outcome, const QVHeader* header,
                                   QVSwipeCardScreen* swipe);
};

// The sales slip ("QVPosShowViewController"; its nib is QVFlowUtil::posShowNibName()).
class QVPosShowScreen {
 public:
  static constexpr const char* kClassName = "QVPosShowViewController";

  virtual ~QVPosShowScreen() = default;
  // The reply shown: its `type` is the slip's mode (0 sale, 1 void).
  virtual void prepareWithPay(const std::shared_ptr<QVPayResponse>& pay,
                              std::weak_ptr<QVPosShowViewControllerDelegate> delegate) = 0;
  virtual std::shared_ptr<QVPayResponse> pay() const = 0;
};
