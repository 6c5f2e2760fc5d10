/*
 * Sales slip screen: prepareWithPay fills the nib's labels from the current user and the trade
 * reply. The sign button opens the signature capture, whose picture comes back through
 * handwritingViewController. The commit button hands a snapshot of the slip and the signature to
 * the delegate, but only once a signature has arrived, and leaving asks for confirmation first.
 * Outlets and actions are bound by name through registrations made during static initialization.
 */
#include "app/payment/QVPosShowViewController.h"

#include <algorithm>

#include "app/model/QVUser.h"
#include "app/payment/QVHandwritingViewController.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "app/ui/QVViewUtil.h"
#include "app/util/QVCardNumber.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVPosShowViewController, QVViewController)

namespace {

// Runs once during static initialization; each string is the name the nib uses for that outlet or
// action.
const bool kPosShowViewControllerRegistered = [] {
  using C = QVPosShowViewController;
  platform::ui::registerOutlet("merchantNameLabel", &C::setMerchantNameLabel);
  platform::ui::registerOutlet("merchantNoLabel", &C::setMerchantNoLabel);
  platform::ui::registerOutlet("terminalNoLabel", &C::setTerminalNoLabel);
  platform::ui::registerOutlet("orderNoLabel", &C::setOrderNoLabel);
  platform::ui::registerOutlet("cardNoLabel", &C::setCardNoLabel);
  platform::ui::registerOutlet("transTypeLabel", &C::setTransTypeLabel);
  platform::ui::registerOutlet("transTimeLabel", &C::setTransTimeLabel);
  platform::ui::registerOutlet("referNoLabel", &C::setReferNoLabel);
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerOutlet("signatureButton", &C::setSignatureButton);
  platform::ui::registerOutlet("commitButton", &C::setCommitButton);
  platform::ui::registerOutlet("posContainerView", &C::setPosContainerView);
  platform::ui::registerAction("didClickSign:", &C::didClickSign);
  platform::ui::registerAction("didCommit:", &C::didCommit);
  platform::ui::registerAction("backButtonDidClick:", &C::backButtonDidClick);
  return true;
}();

// Skips labels whose outlet the nib left unconnected.
void setText(const std::shared_ptr<platform::ui::Label>& label, const std::string& text) {
  if (label) label->setText(text);
}

}  // namespace

void QVPosShowViewController::configureView() {
  QVViewController::configureView();
  setNavigationBarHidden(true);
}

void QVPosShowViewController::prepareWithPay(const std::shared_ptr<QVPayResponse>& pay,
                                             std::weak_ptr<QVPosShowViewControllerDelegate> delegate) {
  pay_ = pay;
  delegate_ = std::move(delegate);
  view();  // the outlets are bound with the view
  // The merchant fields come from the signed-in user and are filled even without a reply; with no
  // user they are cleared.
  auto user = QVAppContext::sharedInstance()->currentUser();
  setText(merchantNameLabel(), user ? user->posName : "");
  setText(merchantNoLabel(), user ? user->merchantNo : "");
  // Without a reply only the merchant fields change.
  if (!pay_) return;
  setText(terminalNoLabel(), pay_->terminalNo);
  setText(orderNoLabel(), pay_->orderId);
  setText(cardNoLabel(), QVCardNumber::masked(pay_->cardNo));
  setText(transTypeLabel(), pay_->transType);
  setText(transTimeLabel(), pay_->transTime);
  setText(referNoLabel(), pay_->bjournal);
  // For example, with amount "12.50", type 0 shows "¥12.50" and type 1 shows "-¥12.50"; the commit
  // title follows the same choice.
  const char* sign = pay_->type == 0 ? "¥" : pay_->type == 1 ? "-¥" : nullptr;
  if (!sign) return;  // another mode keeps the nib's texts
  setText(amountLabel(), sign + pay_->amount);
  if (auto button = commitButton()) {
    const std::string title = pay_->type == 0 ? "完成" : "撤销";
    if (button->titleLabel()) button->titleLabel()->setText(title);
    button->setTitle(title);
  }
}

void QVPosShowViewController::didClickSign(const std::shared_ptr<Object>&) {
  // The pad gets the amount (empty without a reply) and this screen as its delegate.
  QVFlowUtil::startHandwritingWithAmount<QVHandwritingViewController>(
      pay_ ? pay_->amount : std::string(), navigationController(),
      std::weak_ptr<QVHandwritingViewControllerDelegate>(selfAs<QVPosShowViewController>()), true);
}

void QVPosShowViewController::handwritingViewController(QVHandwritingViewController&,
                                                        const platform::graphics::Image& signature) {
  // Unlocks didCommit; a later signature replaces the earlier one.
  hasSign_ = true;
  signature_ = signature;
  if (auto button = signatureButton()) {
    // The pad is larger than the signature area: the picture is shown
    // shrunk to fit it, whole and undistorted (the full picture is handed on).
    const auto size = signature.size(), area = button->bounds().size;
    double shrink = 1;
    // For example, a 600x300 picture in a 200x150 area gives shrink = max(1, 3, 2) = 3 and is
    // shown at 200x100. A smaller picture keeps a shrink of 1 and is never enlarged, and an area
    // with a zero side leaves it unscaled.
    if (area.width > 0 && area.height > 0) shrink = std::max({1.0, size.width / area.width, size.height / area.height});
    const platform::graphics::Image shown = signature.withScale(signature.scale() * shrink);
    if (button->imageView()) button->imageView()->setImage(shown);
    button->setImage(shown);
  }
}

void QVPosShowViewController::didCommit(const std::shared_ptr<Object>&) {
  if (!hasSign_) {
    QVToast::showWithText(kSignFirstText);
    return;
  }
  auto d = delegate();
  // With no delegate the picture still counts as wanted, but nothing receives it.
  const bool wanted = d ? d->posShowViewControllerShouldCreatePosImage(*this) : true;
  platform::graphics::Image picture;
  // The picture stays empty when the delegate declines it or the container outlet is missing, and
  // the delegate then gets an empty image.
  if (auto container = posContainerView(); wanted && container)
    picture = QVViewUtil::snapshotForView(*container, false);
  if (d) d->posShowViewController(*this, picture, signature_);
}

void QVPosShowViewController::backButtonDidClick(const std::shared_ptr<Object>& sender) {
  // The button set as the cancel index is the one that leaves; the other button has no block
  // attached.
  auto alert = std::make_shared<QVBlockAlertView>("", kLeaveQuestion);
  alert->setCancelButtonIndex(alert->addButtonWithTitle("退出"));
  alert->addButtonWithTitle("留在本页");
  std::weak_ptr<QVPosShowViewController> weak = selfAs<QVPosShowViewController>();
  // The capture is weak, so the pending alert does not keep the screen alive. The base class's
  // back handling is called directly so that this alert does not open again.
  alert->setBlockForCancel([weak, sender] {
    if (auto self = weak.lock()) self->QVViewController::backButtonDidClick(sender);
  });
  alert->show();
}
