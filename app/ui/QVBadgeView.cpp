/*
 * Connects the badge view's nib outlets and shows a count. The outlets are registered once during
 * static initialization so the nib loader can set badgeLabel and badgeMoreLabel, which the view
 * holds weakly.
 */
#include "app/ui/QVBadgeView.h"

#include <string>

#include "app/ui/QVNibUtil.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVBadgeView, platform::ui::View)

namespace {

const bool kBadgeViewRegistered = [] {
  platform::ui::registerOutlet("badgeLabel", &QVBadgeView::setBadgeLabel);
  platform::ui::registerOutlet("badgeMoreLabel", &QVBadgeView::setBadgeMoreLabel);
  return true;
}();

}  // namespace

std::shared_ptr<QVBadgeView> QVBadgeView::viewFromNib() { return QVNibUtil::loadMainObject<QVBadgeView>("QVBadgeView"); }

// Example: 0 or -3 hides the view; 7 shows "7" and hides the more label; 12 hides badgeLabel,
// which keeps its old text, and shows the more label. A missing outlet is skipped.
void QVBadgeView::updateWithBadge(int64_t badge) {
  platform::assertOnMain();
  if (badge < 1) {
    setHidden(true);
    return;
  }
  setHidden(false);
  const bool more = badge >= 10;
  if (auto label = badgeLabel()) {
    if (!more) label->setText(std::to_string(badge));
    label->setHidden(more);
  }
  if (auto label = badgeMoreLabel()) label->setHidden(!more);
}
