#pragma once
// The sale's amount keypad: digits shift in from the right as fen, and the
// swipe key hands the amount text to the delegate (the collection flow),
// which goes on to the card read. Main thread only.

#include <memory>
#include <string>

#include "app/payment/QVPaymentDelegates.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

class QVAmountInputViewController : public QVViewController {
 public:
  static constexpr const char* kEnterAmountText = "请输入金额";

  void configureView() override;

  std::shared_ptr<QVAmountInputViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVAmountInputViewControllerDelegate> d) { delegate_ = std::move(d); }

  // Actions of the nib's keys. A digit key carries its digit as its tag.
  void didClickNumber(const std::shared_ptr<Object>& sender);
  void didClickDel(const std::shared_ptr<Object>& sender);
  void didClickClear(const std::shared_ptr<Object>& sender);
  // A zero amount gets "请输入金额" and the keypad stays.
  void didClickSwipe(const std::shared_ptr<Object>& sender);

  // The amount text ("0.00" when there is no label).
  std::string amount() const;

  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> v) { amountLabel_ = std::move(v); }

  KUVARO_CLASS(QVAmountInputViewController)

 private:
  void setAmount(std::string text);

  std::weak_ptr<QVAmountInputViewControllerDelegate> delegate_;
  std::weak_ptr<platform::ui::Label> amountLabel_;
};
