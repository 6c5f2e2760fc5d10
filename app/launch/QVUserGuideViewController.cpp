/*
 * Sets up the first-run guide's paged picture list, shows its done button only on the last page,
 * and sends that button either back or into the login. It also hands out the one-picture guide
 * overlay, counting in user defaults how often it was handed out per token, and fades the overlay
 * in over the window and out again. Outlets and actions are bound by the names registered below,
 * so they must match the names in the nibs.
 */
#include "app/launch/QVUserGuideViewController.h"

#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVNibUtil.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/nib.h"

using platform::graphics::Color;

// Makes doneToBack_ reachable under the field name doneToBack as well as through setDoneToBack.
KUVARO_DEFINE_CLASS(QVUserGuideViewController, QVViewController, .field("doneToBack", &QVUserGuideViewController::doneToBack_))
KUVARO_DEFINE_CLASS(QVGuideView, platform::ui::View)

namespace {


// Runs once during static initialization; the bool exists only to make the lambda run. If a nib
// uses a different outlet name, the weak pointer stays empty and its getter returns null.
const bool kUserGuideViewControllerRegistered = [] {
  platform::ui::registerOutlet("imageListView", &QVUserGuideViewController::setImageListView);
  platform::ui::registerOutlet("doneButton", &QVUserGuideViewController::setDoneButton);
  platform::ui::registerOutlet("imageView", &QVGuideView::setImageView);
  platform::ui::registerAction("didDone:", &QVUserGuideViewController::didDone);
  platform::ui::registerAction("didTapGuideView:", &QVGuideView::didTapGuideView);
  return true;
}();

}  // namespace

// ---- the guide

std::vector<std::string> QVUserGuideViewController::guideImageNames() {
  // Only the iPhone 4 gets the plain names; every other screen gets the "-568h" pictures. For
  // example, the third name elsewhere is "userguide_03-568h". The single leading zero works only
  // because the pages run from 1 to 6.
  const std::string suffix = QVDevice::isIphone4() ? "" : "-568h";
  std::vector<std::string> names;
  for (int i = 1; i <= 6; ++i) names.push_back("userguide_0" + std::to_string(i) + suffix);
  return names;
}

void QVUserGuideViewController::configureView() {
  QVViewController::configureView();
  setNavigationBarHidden(true);
  auto list = imageListView();
  // Without the list outlet, the list setup is skipped, but the navigation bar has already been
  // hidden.
  if (!list) return;
  // All gestures and zoom are off, so a swipe can only change the page. The page indicator is
  // shown and the loading indicator is not.
  list->setTapEnabled(false);
  list->setDoubleTapEnabled(false);
  list->setLongPressEnabled(false);
  list->setZoomEnabled(false);
  list->setShowPageIndicator(true);
  list->setShowLoadingIndicator(false);
  list->setPageSpacing(0);
  list->pageIndicator()->setPageIndicatorTintColor(Color::gray(0.62f));
  list->pageIndicator()->setCurrentPageIndicatorTintColor(Color::rgba(0.21f, 0.64f, 0.38f));
  // The names are set before reloadData so that the first load already has all six pages.
  list->setImageNames(guideImageNames());
  list->reloadData();
}

void QVUserGuideViewController::viewWillAppear(bool animated) {
  QVViewController::viewWillAppear(animated);
  // The title is set on every appearance because doneToBack may be set after the view is
  // configured: 返回 when the screen was pushed to return, otherwise the start text.
  if (auto button = doneButton()) QVButton::setTitleForNormalState(*button, doneToBack_ ? "返回" : "启动Kuvaro");
}

void QVUserGuideViewController::imageListViewDidMoveToPageAtIndex(QVImageListView& view, int64_t index) {
  auto button = doneButton();
  if (!button) return;
  // This is the last-page test. With six pictures, index 5 gives 6 == 6 and shows the button. The
  // button is unhidden before the fade-in so that the fade is visible.
  if (static_cast<int64_t>(view.imageList().size()) == index + 1) {
    button->setHidden(false);
    platform::ui::View::animate(kButtonFadeDuration, [button] { button->setAlpha(1); });
    return;
  }
  // On any other page the button fades out and is hidden once the fade ends. The completion holds
  // the button only weakly.
  std::weak_ptr<platform::ui::Button> weak = button;
  platform::ui::View::animate(
      kButtonFadeDuration, [button] { button->setAlpha(0); },
      [weak](bool) {
        // A later move back to the last page may have shown it again meanwhile.
        if (auto b = weak.lock(); b && b->alpha() == 0) b->setHidden(true);
      });
}

void QVUserGuideViewController::didDone(const std::shared_ptr<platform::Object>& sender) {
  // When pushed from another screen, the button goes back; as the root content, it starts the
  // login flow.
  if (doneToBack_) backButtonDidClick(sender);
  else QVFlowUtil::startLoginFlow();
}

// ---- the overlay

std::shared_ptr<QVGuideView> QVGuideView::guideViewWithNibNamed(const std::string& nibName, int32_t maxCount,
                                                                 const std::optional<std::string>& token) {
  // Without a token, the overlay is always loaded. With a token, the count stored under the
  // prefixed key is checked and raised before loading. With maxCount 3, the calls that find 0, 1
  // and 2 load the overlay (the stored count becomes 3), and the fourth call returns nullptr. The
  // count is raised even if the nib then fails to load.
  if (token) {
    auto defaults = platform::UserDefaults::standard();
    const std::string key = std::string(kUserDefaultGuideViewMaxCountToken) + *token;
    const int64_t count = defaults->integerForKey(key);
    if (count >= maxCount) return nullptr;
    defaults->setInteger(key, count + 1);
    // Writes the raised count to storage right away.
    defaults->synchronize();
  }
  return QVNibUtil::loadObjectWithClass<QVGuideView>(nibName);
}

void QVGuideView::show() {
  auto window = QVApplication::sharedApplication()->window();
  // Without a window, nothing is shown.
  if (!window) return;
  // The overlay starts fully transparent, covers the window's bounds, and then fades to opaque
  // over kFadeDuration.
  setAlpha(0);
  setFrame(window->bounds());
  window->addSubview(selfAs<View>());
  // The strong self captured in the block keeps the overlay alive through the fade-in.
  auto self = selfAs<QVGuideView>();
  View::animate(kFadeDuration, [self] { self->setAlpha(1); });
}

void QVGuideView::didTapGuideView(const std::shared_ptr<platform::Object>&) {
  auto self = selfAs<QVGuideView>();
  // The overlay leaves its superview only after the fade-out ends; the captured self keeps it
  // alive until then.
  View::animate(kFadeDuration, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
}
