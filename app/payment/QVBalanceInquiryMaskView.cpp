/*
 * Shows the balance overlay and takes it down again. The nib's outlets and tap action are bound by
 * name at static initialisation. showWithCardNo fills both labels, sizes the view to the window,
 * adds it on top and fades it in; a tap fades it out and removes it.
 */
#include "app/payment/QVBalanceInquiryMaskView.h"

#include "app/ui/QVApplication.h"
#include "app/ui/QVNibUtil.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVBalanceInquiryMaskView, platform::ui::View)

namespace {

// Runs once at static initialisation, so the nib's outlet and action names resolve to these
// members before any nib loads.
const bool kBalanceInquiryMaskViewRegistered = [] {
  using C = QVBalanceInquiryMaskView;
  platform::ui::registerOutlet("cardNoLabel", &C::setCardNoLabel);
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerAction("didTap:", &C::didTap);
  return true;
}();

}  // namespace

std::shared_ptr<QVBalanceInquiryMaskView> QVBalanceInquiryMaskView::viewFromNib() {
  // Null if the nib's main object is not an overlay.
  return std::dynamic_pointer_cast<QVBalanceInquiryMaskView>(
      QVNibUtil::loadMainObjectFromNib("QVBalanceInquiryMaskView"));
}

void QVBalanceInquiryMaskView::showWithCardNo(const std::string& cardNo, const std::string& amount) {
  platform::assertOnMain();
  // Labels that are not bound are skipped, and the rest of the show goes on.
  if (auto label = cardNoLabel()) label->setText("卡号：" + cardNo);
  if (auto label = amountLabel()) label->setText("¥ " + amount);
  auto window = QVApplication::sharedApplication()->window();
  // With no window the labels are filled but nothing is shown.
  if (!window) return;
  setFrame(window->bounds());
  // Starts invisible and on top of the window's other views, then fades to fully opaque.
  setAlpha(0);
  window->addSubview(std::static_pointer_cast<View>(shared_from_this()));
  std::weak_ptr<View> weak = std::static_pointer_cast<View>(shared_from_this());
  // The animation holds the view weakly, so it never keeps a removed overlay alive.
  animate(kFadeDuration, [weak] {
    if (auto self = weak.lock()) self->setAlpha(1);
  });
}

void QVBalanceInquiryMaskView::didTap(const std::shared_ptr<platform::Object>&) {
  std::weak_ptr<View> weak = std::static_pointer_cast<View>(shared_from_this());
  animate(
      kFadeDuration,
      [weak] {
        if (auto self = weak.lock()) self->setAlpha(0);
      },
      [weak](bool) {
        // Removed however the fade ends, since the finished flag is ignored.
        if (auto self = weak.lock()) self->removeFromSuperview();
      });
}
