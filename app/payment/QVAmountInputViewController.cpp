/*
 * Amount keypad screen. The label's text is the only state: the digit, delete and clear keys
 * rewrite it through QVAmountDigits. The swipe key hands the text to the delegate once it is above
 * zero. The nib's outlet and action names are bound at static initialisation.
 */
#include "app/payment/QVAmountInputViewController.h"

#include "app/payment/QVAmountDigits.h"
#include "app/ui/QVToast.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVAmountInputViewController, QVViewController)

namespace {

// Runs once at load, so a nib's connections by these names reach the methods here.
const bool kAmountInputViewControllerRegistered = [] {
  using C = QVAmountInputViewController;
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerAction("didClickNumber:", &C::didClickNumber);
  platform::ui::registerAction("didClickDel:", &C::didClickDel);
  platform::ui::registerAction("didClickClear:", &C::didClickClear);
  platform::ui::registerAction("didClickSwipe:", &C::didClickSwipe);
  return true;
}();

}  // namespace

void QVAmountInputViewController::configureView() {
  QVViewController::configureView();
  // Each view starts from "0.00".
  setAmount(QVAmountDigits::kZero);
}

std::string QVAmountInputViewController::amount() const {
  auto label = amountLabel();
  // Without a label the amount reads as zero, so a swipe only shows the toast.
  return label ? label->text() : std::string(QVAmountDigits::kZero);
}

void QVAmountInputViewController::setAmount(std::string text) {
  // Without a label the new text is dropped.
  if (auto label = amountLabel()) label->setText(std::move(text));
}

void QVAmountInputViewController::didClickNumber(const std::shared_ptr<Object>& sender) {
  auto key = std::dynamic_pointer_cast<platform::ui::View>(sender);
  if (!key) return;
  // The key's tag is the digit. Tags outside 0–9 leave the text unchanged in appendingDigit.
  setAmount(QVAmountDigits::appendingDigit(amount(), static_cast<int>(key->tag())));
}

void QVAmountInputViewController::didClickDel(const std::shared_ptr<Object>&) {
  setAmount(QVAmountDigits::deletingDigit(amount()));
}

void QVAmountInputViewController::didClickClear(const std::shared_ptr<Object>&) {
  setAmount(QVAmountDigits::kZero);
}

void QVAmountInputViewController::didClickSwipe(const std::shared_ptr<Object>&) {
  // A zero or unreadable text ("abc" gives 0) stops the swipe with a prompt instead of reaching
  // the delegate.
  if (QVAmountDigits::fenOf(amount()) <= 0) {
    QVToast::showWithText(kEnterAmountText);
    return;
  }
  // The delegate gets the text exactly as shown, e.g. "12.34".
  if (auto d = delegate()) d->amountInputViewController(*this, amount());
}
