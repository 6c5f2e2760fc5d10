/*
 * Keeps the amount only as the amount label's text: each key reads it, changes it through
 * QVAmountDigits and writes it back. The swipe key checks for a non-zero amount, slides the keypad
 * aside and shows the choice view. The two choice buttons pass the text to the delegate, which is
 * held weakly, so a tap is dropped when the delegate is gone.
 */
#include "app/payment/QVQRCodeAmountInputViewController.h"

#include "app/payment/QVAmountDigits.h"
#include "app/ui/QVToast.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVQRCodeAmountInputViewController, QVViewController)

namespace {

// Runs once at static initialisation and maps the nib's outlet and action names to this class's
// setters and methods.
const bool kQRCodeAmountInputViewControllerRegistered = [] {
  using C = QVQRCodeAmountInputViewController;
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerOutlet("weChatpayView", &C::setWeChatpayView);
  platform::ui::registerOutlet("weChatCadView", &C::setWeChatCadView);
  platform::ui::registerAction("didClickNumber:", &C::didClickNumber);
  platform::ui::registerAction("didClickDel:", &C::didClickDel);
  platform::ui::registerAction("didClickClear:", &C::didClickClear);
  platform::ui::registerAction("didClickSwipe:", &C::didClickSwipe);
  platform::ui::registerAction("weChatCad:", &C::weChatCad);
  platform::ui::registerAction("weChatSweep:", &C::weChatSweep);
  return true;
}();

}  // namespace

void QVQRCodeAmountInputViewController::configureView() {
  QVViewController::configureView();
  // Starts at zero and hides the choices, so they appear only after didClickSwipe.
  setAmount(QVAmountDigits::kZero);
  if (auto choices = weChatCadView()) choices->setHidden(true);
}

std::string QVQRCodeAmountInputViewController::amount() const {
  auto label = amountLabel();
  return label ? label->text() : std::string(QVAmountDigits::kZero);
}

void QVQRCodeAmountInputViewController::setAmount(std::string text) {
  if (auto label = amountLabel()) label->setText(std::move(text));
}

void QVQRCodeAmountInputViewController::didClickNumber(const std::shared_ptr<Object>& sender) {
  auto key = std::dynamic_pointer_cast<platform::ui::View>(sender);
  if (!key) return;
  setAmount(QVAmountDigits::appendingDigit(amount(), static_cast<int>(key->tag())));
}

void QVQRCodeAmountInputViewController::didClickDel(const std::shared_ptr<Object>&) {
  setAmount(QVAmountDigits::deletingDigit(amount()));
}

void QVQRCodeAmountInputViewController::didClickClear(const std::shared_ptr<Object>&) {
  setAmount(QVAmountDigits::kZero);
}

void QVQRCodeAmountInputViewController::didClickSwipe(const std::shared_ptr<Object>&) {
  // fenOf turns the text into whole fen; zero or less only shows a toast and leaves the keypad in
  // place.
  if (QVAmountDigits::fenOf(amount()) <= 0) {
    QVToast::showWithText(kEnterAmountText);
    return;
  }
  auto keypad = weChatpayView();
  auto choices = weChatCadView();
  // The width is read once, and the views are captured as shared pointers, so they stay alive for
  // the animation. With a width of 375 the keypad ends at x = 750, two widths to the right.
  const double width = view()->frame().size.width;
  platform::ui::View::animate(kRevealDuration, [keypad, choices, width] {
    if (keypad) {
      auto frame = keypad->frame();
      frame.origin.x = 2 * width;
      frame.size.width = width;
      keypad->setFrame(frame);
    }
    if (choices) choices->setHidden(false);
  });
}

void QVQRCodeAmountInputViewController::weChatCad(const std::shared_ptr<Object>&) {
  if (auto d = delegate()) d->qrCodeAmountInputViewController(*this, amount());
}

void QVQRCodeAmountInputViewController::weChatSweep(const std::shared_ptr<Object>&) {
  if (auto d = delegate()) d->qrCodeReaderViewController(*this, amount());
}
