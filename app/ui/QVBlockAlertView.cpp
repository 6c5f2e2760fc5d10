/*
 * Gives alert views and action sheets per-button callbacks by making each view its own delegate
 * while shown. Showing saves the previous delegate weakly in other_ and then installs the view
 * itself; each delegate call runs the button's block, if any, and then forwards to the saved
 * delegate. Blocks are keyed by button index, one per index.
 */
#include "app/ui/QVBlockAlertView.h"

#include "platform/ui/bars.h"

using platform::ui::ActionSheet;
using platform::ui::ActionSheetDelegate;
using platform::ui::AlertView;
using platform::ui::AlertViewDelegate;

KUVARO_DEFINE_CLASS(QVBlockAlertView, platform::ui::AlertView)
KUVARO_DEFINE_CLASS(QVBlockActionSheet, platform::ui::ActionSheet)

namespace {

// The delegate the view had before it showed itself. A view that is already
// its own delegate (a second showing) forwards to nobody: forwarding to
// itself would run its blocks over and over without end.
template <typename Delegate, typename Self>
std::weak_ptr<Delegate> outsideDelegate(const std::shared_ptr<Delegate>& current, const Self* self) {
  // The result is weak, so the view does not keep the outside delegate alive; a null delegate also
  // gives an empty result.
  if (!current || dynamic_cast<const Self*>(current.get()) == self) return {};
  return current;
}

}  // namespace

// ---- QVBlockAlertView ----

void QVBlockAlertView::setBlock(Block block, int index) {
  // An empty block is ignored and cannot clear an index; a later block for the same index replaces
  // the earlier one.
  if (block) blocks_[index] = std::move(block);
}

QVBlockAlertView::Block QVBlockAlertView::blockAtButtonIndex(int index) const {
  auto it = blocks_.find(index);
  return it == blocks_.end() ? Block{} : it->second;
}

void QVBlockAlertView::show() {
  other_ = outsideDelegate(delegate(), this);
  // Must come after the old delegate is saved; in the reverse order the view would find itself and
  // forward to nobody. shared_from_this needs the view to be owned by a shared_ptr when show runs.
  setDelegate(std::static_pointer_cast<QVBlockAlertView>(shared_from_this()));
  AlertView::show();
}

void QVBlockAlertView::clickedButtonAtIndex(AlertView& alert, int index) {
  // The block runs before the outside delegate hears of the click.
  if (auto block = blockAtButtonIndex(index)) block();
  if (auto other = otherDelegate()) other->clickedButtonAtIndex(alert, index);
}

void QVBlockAlertView::willPresent(AlertView& alert) {
  if (auto other = otherDelegate()) other->willPresent(alert);
}

void QVBlockAlertView::didPresent(AlertView& alert) {
  if (auto other = otherDelegate()) other->didPresent(alert);
}

void QVBlockAlertView::willDismiss(AlertView& alert, int index) {
  if (auto other = otherDelegate()) other->willDismiss(alert, index);
}

void QVBlockAlertView::didDismiss(AlertView& alert, int index) {
  if (auto other = otherDelegate()) other->didDismiss(alert, index);
}

bool QVBlockAlertView::shouldEnableFirstOtherButton(AlertView& alert) {
  auto other = otherDelegate();
  // Without an outside delegate the first other button stays enabled.
  return other ? other->shouldEnableFirstOtherButton(alert) : true;
}

// ---- QVBlockActionSheet ----

void QVBlockActionSheet::setBlock(Block block, int index) {
  if (block) blocks_[index] = std::move(block);
}

QVBlockActionSheet::Block QVBlockActionSheet::blockAtButtonIndex(int index) const {
  auto it = blocks_.find(index);
  return it == blocks_.end() ? Block{} : it->second;
}

// Every show variant goes through this same delegate swap.
void QVBlockActionSheet::prepareForShow() {
  other_ = outsideDelegate(delegate(), this);
  setDelegate(std::static_pointer_cast<QVBlockActionSheet>(shared_from_this()));
}

void QVBlockActionSheet::showPrepared(const std::shared_ptr<platform::ui::View>& view) {
  prepareForShow();
  ActionSheet::showInView(view);
}

void QVBlockActionSheet::showInView(const std::shared_ptr<platform::ui::View>& view) { showPrepared(view); }

void QVBlockActionSheet::showFromTabBar(const std::shared_ptr<platform::ui::TabBar>& tabBar) { showPrepared(tabBar); }

void QVBlockActionSheet::showFromToolbar(const std::shared_ptr<platform::ui::View>& toolbar) { showPrepared(toolbar); }

void QVBlockActionSheet::showFromBarButtonItem(const std::shared_ptr<platform::ui::BarButtonItem>& item, bool) {
  // A null item passes a null view. Each variant ends in the base class's showInView, so the rect
  // and animated arguments go unused.
  showPrepared(item ? item->customView() : nullptr);
}

void QVBlockActionSheet::showFromRect(platform::graphics::Rect, const std::shared_ptr<platform::ui::View>& view, bool) {
  showPrepared(view);
}

void QVBlockActionSheet::clickedButtonAtIndex(ActionSheet& sheet, int index) {
  // Unlike an alert's blocks, a sheet's block receives the sheet and the clicked index.
  if (auto block = blockAtButtonIndex(index)) block(*this, index);
  if (auto other = otherDelegate()) other->clickedButtonAtIndex(sheet, index);
}

void QVBlockActionSheet::willPresent(ActionSheet& sheet) {
  if (auto other = otherDelegate()) other->willPresent(sheet);
}

void QVBlockActionSheet::didPresent(ActionSheet& sheet) {
  if (auto other = otherDelegate()) other->didPresent(sheet);
}

void QVBlockActionSheet::willDismiss(ActionSheet& sheet, int index) {
  if (auto other = otherDelegate()) other->willDismiss(sheet, index);
}

void QVBlockActionSheet::didDismiss(ActionSheet& sheet, int index) {
  if (auto other = otherDelegate()) other->didDismiss(sheet, index);
}
