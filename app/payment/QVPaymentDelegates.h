#pragma once
// The protocols through which the payment screens report to whoever started
// them: the collection and balance flows, and the trade details that void a
// sale. Screens hold their delegate weakly and call it on the main thread.
//
// Optional operations have defaults that do nothing (or answer as an absent
// operation would); a screen may call them on any delegate. The operations a
// protocol requires are pure.

#include <memory>
#include <string>

#include "platform/graphics/image.h"

class QVAmountInputViewController;
class QVSwipeCardViewController;
class QVPosShowViewController;
class QVHandwritingViewController;
class QVSwipeResult;
class QVPayResponse;
class QVBalanceResponse;

// The sale's amount keypad.
class QVAmountInputViewControllerDelegate {
 public:
  virtual ~QVAmountInputViewControllerDelegate() = default;
  // The merchant goes on to the card read with this amount (yuan, two decimals).
  virtual void amountInputViewController(QVAmountInputViewController& keypad, const std::string& amount) {}
};

// The swipe screen. The three operations named M368... come after a ZiriZav
// or Ostrel reader's own request succeeded; each starter of the screen
// implements the one of the type it starts (sale, void, balance inquiry).
class QVSwipeCardViewControllerDelegate {
 public:
  virtual ~QVSwipeCardViewControllerDelegate() = default;
  // An ME-series card read with its MAC: the delegate sends the request and
  // answers true; the screen then ignores its commit until the delegate tells
  // it the request ended (handleTradeFailed or handleTradeSucceeded). A
  // delegate that sends nothing answers false.
  virtual bool swipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result) {
    return false;
  }
  virtual void M368swipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result,
                                           const std::shared_ptr<QVPayResponse>& sale) {}
  virtual void M368CancelswipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result,
                                                 const std::shared_ptr<QVPayResponse>& cancellation) {}
  // The balance reply travels here although the operation's name says pay.
  virtual void M368BlaceswipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result,
                                                const std::shared_ptr<QVBalanceResponse>& balance) {}
};

// The sales slip.
class QVPosShowViewControllerDelegate {
 public:
  virtual ~QVPosShowViewControllerDelegate() = default;
  // "完成" or "撤销" after signing: the picture of the slip (empty when none
  // was made) and the signature picture.
  virtual void posShowViewController(QVPosShowViewController& slip, const platform::graphics::Image& posImage,
                                     const platform::graphics::Image& signatureImage) = 0;
  // Asked before the slip's picture is made; an absent answer is yes.
  virtual bool posShowViewControllerShouldCreatePosImage(QVPosShowViewController& slip) { return true; }
};

// The signature capture.
class QVHandwritingViewControllerDelegate {
 public:
  virtual ~QVHandwritingViewControllerDelegate() = default;
  // A valid signature, as a picture.
  virtual void handwritingViewController(QVHandwritingViewController& screen,
                                         const platform::graphics::Image& signature) = 0;
};
