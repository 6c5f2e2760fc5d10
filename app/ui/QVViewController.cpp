/*
 * Base classes for the app's screens and containers. QVViewController tracks an appearance state
 * so that repeated lifecycle calls act once. On appearing it applies its bar preferences and
 * colour and logs the appearance; on disappearing it logs the time shown. It also handles the
 * back, home and sidebar actions registered by name. The navigation and tab controllers pass
 * rotation and status bar questions to their top or selected screen, and QVNavigation pops back to
 * the nearest earlier screen of a class.
 */
#include "app/ui/QVViewController.h"

#include "app/shell/QVLogger.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::ui::Application;
using platform::ui::ImageView;
using platform::ui::NavigationBar;
using platform::ui::StatusBarAnimation;
using platform::ui::StatusBarStyle;

KUVARO_DEFINE_CLASS(QVViewController, platform::ui::ViewController)
KUVARO_DEFINE_CLASS(QVNavigationBar, platform::ui::NavigationBar)
KUVARO_DEFINE_CLASS(QVNavigationController, platform::ui::NavigationController)
KUVARO_DEFINE_CLASS(QVTabBarController, platform::ui::TabBarController)

namespace {

// Registers the button actions by selector name once, during static initialisation; the bool
// exists only to make the lambda run.
const bool kViewControllerRegistered = [] {
  platform::ui::registerAction("backButtonDidClick:", &QVViewController::backButtonDidClick);
  platform::ui::registerAction("homeButtonDidClick:", &QVViewController::homeButtonDidClick);
  platform::ui::registerAction("leftSidebarButtonDidClick:", &QVViewController::leftSidebarButtonDidClick);
  platform::ui::registerAction("rightSidebarButtonDidClick:", &QVViewController::rightSidebarButtonDidClick);
  return true;
}();

constexpr const char* kBadgeImage = "navbar_badge_right";

// For how long a screen showed: monotonic, so that a date set meanwhile cannot
// make it negative or hours long.
double nowSeconds() { return platform::toSeconds(platform::Clock::current().ticks().time_since_epoch()); }

// Badges start hidden; the set*BadgeViewHidden methods show them.
std::shared_ptr<ImageView> makeBadge(platform::graphics::Rect frame) {
  auto badge = std::make_shared<ImageView>(frame);
  badge->setImage(platform::ui::imageNamed(kBadgeImage));
  badge->setImageName(kBadgeImage);
  badge->setHidden(true);
  return badge;
}

// Turns the view's raw window pointer into a shared pointer that the dismissal completion can
// keep; a null view, or a view outside any window, gives nullptr.
std::shared_ptr<platform::ui::Window> sharedWindow(const platform::ui::View* v) {
  platform::ui::Window* w = v ? v->window() : nullptr;
  return w ? std::static_pointer_cast<platform::ui::Window>(w->shared_from_this()) : nullptr;
}

}  // namespace

// ---- QVViewController ----

void QVViewController::viewDidLoad() {
  platform::assertOnMain();
  ViewController::viewDidLoad();
  // Marks the first appearance as pending; viewDidAppear consumes it once.
  firstAppeared_ = true;
  navigationBarHidden_ = false;
  // These defaults (navigation bar shown, tab bar hidden) are set before configureView runs, so a
  // subclass can override them there.
  tabBarHidden_ = true;
  setLeftNavigationBadgeHidden(true);
  setRightNavigationBadgeHidden(true);
  configureView();
  // Leaving the state at Loaded makes a viewWillDisappear before any appearance a no-op.
  state_ = kStateLoaded;
}

void QVViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Repeated will-appear calls with no disappearance in between are ignored, so the logging and
  // the timer start run once per appearance.
  if (state_ == kStateWillAppear || state_ == kStateAppeared) return;
  state_ = kStateWillAppear;

  auto nav = navigationController();
  // The shared bars change only when they differ from this screen's preference; the navigation bar
  // change is animated.
  if (nav && nav->isNavigationBarHidden() != navigationBarHidden_) nav->setNavigationBarHidden(navigationBarHidden_, true);
  if (auto tabs = tabBarController(); tabs && tabs->tabBar()->isHidden() != tabBarHidden_)
    tabs->tabBar()->setHidden(tabBarHidden_);
  QVApplication::sharedApplication()->refreshStatusBar();

  // Above major version 6, the bar is made opaque and coloured with barTintColor. Older versions
  // use tintColor and fall back to the appearance default when this screen has no colour.
  const bool modernBars = QVDevice::majorSystemVersion() > 6;
  if (nav) {
    auto bar = nav->navigationBar();
    if (modernBars) bar->setTranslucent(false);
    if (navbarColor_) {
      modernBars ? bar->setBarTintColor(navbarColor_) : bar->setTintColor(navbarColor_);
    } else if (!modernBars) {
      bar->setTintColor(NavigationBar::appearance().tintColor);
    }
  }
  QVLogger::sharedLogger()->logViewAppear(classInfo().name());
  // Start time for the duration that viewWillDisappear logs.
  appearTime_ = nowSeconds();
}

void QVViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (state_ == kStateAppeared) return;
  state_ = kStateAppeared;
  // viewDidFirstAppear runs once per controller, on its first did-appear.
  if (firstAppeared_) {
    firstAppeared_ = false;
    viewDidFirstAppear(animated);
  }
}

void QVViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  // Only a screen that is appearing or has appeared logs a disappearance.
  if (state_ == kStateLoaded || state_ == kStateWillDisappear || state_ == kStateDisappeared) return;
  state_ = kStateWillDisappear;
  const double elapsed = nowSeconds() - appearTime_;
  // From here on, appearTime_ holds the seconds shown rather than a start time, until the next
  // viewWillAppear sets it again.
  appearTime_ = elapsed;
  // The next screen shows the app's default colour again.
  if (auto nav = navigationController(); nav && navbarColor_ && QVDevice::majorSystemVersion() > 6)
    nav->navigationBar()->setBarTintColor(NavigationBar::appearance().barTintColor);
  // Example: appearing at 100.0 s and disappearing at 112.5 s logs 12.5.
  QVLogger::sharedLogger()->logViewDisappear(classInfo().name(), elapsed);
}

void QVViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // A screen that never appeared stays Loaded.
  if (state_ != kStateLoaded && state_ != kStateDisappeared) state_ = kStateDisappeared;
}

void QVViewController::setLeftNavigationBadgeHidden(bool h) {
  // The flag is stored even when no bar is updated; only a QVNavigationController shows the badge.
  leftBadgeHidden_ = h;
  if (auto nav = std::dynamic_pointer_cast<QVNavigationController>(navigationController()))
    nav->setLeftBadgeViewHidden(h);
}

void QVViewController::setRightNavigationBadgeHidden(bool h) {
  rightBadgeHidden_ = h;
  if (auto nav = std::dynamic_pointer_cast<QVNavigationController>(navigationController()))
    nav->setRightBadgeViewHidden(h);
}

void QVViewController::showActionSheet(const std::shared_ptr<platform::ui::ActionSheet>& sheet) {
  if (sheet) sheet->showInView(view());
}

void QVViewController::setNeedsStatusBarAppearanceUpdate() {
  // Above major version 6, the platform asks the controllers; on older versions the style and the
  // hidden state are pushed to the application directly.
  if (QVDevice::majorSystemVersion() > 6) {
    ViewController::setNeedsStatusBarAppearanceUpdate();
    return;
  }
  auto app = Application::shared();
  const auto animation = preferredStatusBarUpdateAnimation();
  // The style change is animated whenever the preferred animation is anything but none.
  app->setStatusBarStyle(preferredStatusBarStyle(), animation != StatusBarAnimation::none);
  app->setStatusBarHidden(prefersStatusBarHidden(), animation);
}

void QVViewController::dismissPresentedSelf() {
  auto presenting = presentingViewController();
  if (!presenting) return;
  auto window = sharedWindow(viewIfLoaded().get());
  // Touches on the window are turned off for the length of the dismissal and turned back on in its
  // completion, so taps reach neither screen mid-animation.
  if (window) window->setUserInteractionEnabled(false);
  presenting->dismissViewController(true, [window] {
    if (window) window->setUserInteractionEnabled(true);
  });
}

void QVViewController::backButtonDidClick(const std::shared_ptr<Object>&) {
  auto self = selfAs<ViewController>();
  auto nav = navigationController();
  // Order: pop when this screen is not the navigation root. Otherwise close the side panel if this
  // screen or its navigation controller is the one shown there. Otherwise dismiss if presented. A
  // root screen that is none of these does nothing.
  if (nav && !nav->viewControllers().empty() && nav->viewControllers().front() != self) {
    nav->popViewController(true);
    return;
  }
  auto app = QVApplication::sharedApplication();
  if (auto side = app->shownSideViewController(); side && (side == nav || side == self)) {
    app->hideSideViewController();
    return;
  }
  dismissPresentedSelf();
}

void QVViewController::homeButtonDidClick(const std::shared_ptr<Object>&) {
  // A presented screen is closed entirely; otherwise the stack returns to its root.
  if (presentingViewController()) {
    dismissPresentedSelf();
    return;
  }
  if (auto nav = navigationController()) nav->popToRootViewController(true);
}

void QVViewController::leftSidebarButtonDidClick(const std::shared_ptr<Object>&) {
  auto app = QVApplication::sharedApplication();
  app->setLeftSidebarHidden(!app->isLeftSidebarHidden(), true);
}

void QVViewController::rightSidebarButtonDidClick(const std::shared_ptr<Object>&) {
  auto app = QVApplication::sharedApplication();
  app->setRightSidebarHidden(!app->isRightSidebarHidden(), true);
}

// ---- QVNavigationBar ----

std::shared_ptr<QVNavigationBar> QVNavigationBar::make(platform::graphics::Rect frame) {
  auto bar = std::make_shared<QVNavigationBar>(frame);
  bar->privateInitialize();
  return bar;
}

void QVNavigationBar::awakeFromNib() {
  platform::assertOnMain();
  NavigationBar::awakeFromNib();
  privateInitialize();
}

void QVNavigationBar::privateInitialize() {
  // Makes the badges only once, whether the bar came from make or from a nib; both setters call it
  // first.
  if (leftBadge_) return;
  // Badges are 13 points square, 7 from the top, at x 25 and x 305.
  leftBadge_ = makeBadge({25, 7, 13, 13});
  rightBadge_ = makeBadge({305, 7, 13, 13});
  addSubview(leftBadge_);
  addSubview(rightBadge_);
}

void QVNavigationBar::setLeftBadgeViewHidden(bool h) {
  privateInitialize();
  leftBadge_->setHidden(h);
  // A shown badge is raised above any bar content added since.
  if (!h) bringSubviewToFront(leftBadge_);
}

void QVNavigationBar::setRightBadgeViewHidden(bool h) {
  privateInitialize();
  rightBadge_->setHidden(h);
  if (!h) bringSubviewToFront(rightBadge_);
}

// ---- QVNavigationController ----

QVNavigationController::QVNavigationController() : NavigationController(nullptr, QVNavigationBar::make()) {}

QVNavigationController::QVNavigationController(const std::shared_ptr<ViewController>& root)
    : NavigationController(root, QVNavigationBar::make()) {}

std::shared_ptr<QVNavigationController> QVNavigationController::make(const std::shared_ptr<ViewController>& root) {
  // Built with the default constructor, then given the root without animation; a null root leaves
  // the stack empty.
  auto nav = std::make_shared<QVNavigationController>();
  if (root) nav->setViewControllers({root}, false);
  return nav;
}

void QVNavigationController::viewDidLoad() {
  platform::assertOnMain();
  NavigationController::viewDidLoad();
  // This second pair, 15 points square at x 25 and x 299, is added to the navigation bar alongside
  // any badges that QVNavigationBar made itself.
  leftBadge_ = makeBadge({25, 5, 15, 15});
  rightBadge_ = makeBadge({299, 5, 15, 15});
  navigationBar()->addSubview(leftBadge_);
  navigationBar()->addSubview(rightBadge_);
}

void QVNavigationController::setLeftBadgeViewHidden(bool h) {
  // Before viewDidLoad there are no badges, so the call is dropped.
  if (!leftBadge_) return;
  leftBadge_->setHidden(h);
  // The badge is raised whether it is being hidden or shown.
  navigationBar()->bringSubviewToFront(leftBadge_);
}

void QVNavigationController::setRightBadgeViewHidden(bool h) {
  if (!rightBadge_) return;
  rightBadge_->setHidden(h);
  navigationBar()->bringSubviewToFront(rightBadge_);
}

bool QVNavigationController::shouldAutorotate() const {
  auto top = topViewController();
  // The top screen decides; an empty stack uses the base behaviour. The other forwarding overrides
  // below follow the same rule.
  return top ? top->shouldAutorotate() : NavigationController::shouldAutorotate();
}

unsigned QVNavigationController::supportedInterfaceOrientations() const {
  auto top = topViewController();
  return top ? top->supportedInterfaceOrientations() : NavigationController::supportedInterfaceOrientations();
}

StatusBarStyle QVNavigationController::preferredStatusBarStyle() const {
  auto top = topViewController();
  return top ? top->preferredStatusBarStyle() : NavigationController::preferredStatusBarStyle();
}

bool QVNavigationController::prefersStatusBarHidden() const {
  auto top = topViewController();
  return top ? top->prefersStatusBarHidden() : NavigationController::prefersStatusBarHidden();
}

StatusBarAnimation QVNavigationController::preferredStatusBarUpdateAnimation() const {
  auto top = topViewController();
  return top ? top->preferredStatusBarUpdateAnimation() : NavigationController::preferredStatusBarUpdateAnimation();
}

// ---- QVTabBarController ----

std::shared_ptr<platform::ui::ViewController> QVTabBarController::wrappedSelectedViewController() const {
  // Prefers the selected controller, then looks up the selected index; an out-of-range index such
  // as -1 gives nullptr.
  if (auto selected = selectedViewController()) return selected;
  const int index = selectedIndex();
  if (index >= 0 && index < static_cast<int>(viewControllers().size())) return viewControllers()[index];
  return nullptr;
}

void QVTabBarController::setSelectedIndex(int index) {
  // Out-of-range indices are ignored silently.
  if (index < 0 || index >= static_cast<int>(viewControllers().size())) return;
  auto vc = viewControllers()[index];
  auto d = delegate();
  // The delegate can veto the change, and didSelect is sent only after the base class has switched
  // tabs.
  if (d && !d->shouldSelect(*this, *vc)) return;
  TabBarController::setSelectedIndex(index);
  if (d) d->didSelect(*this, *vc);
}

bool QVTabBarController::shouldAutorotate() const {
  auto vc = wrappedSelectedViewController();
  return vc ? vc->shouldAutorotate() : TabBarController::shouldAutorotate();
}

unsigned QVTabBarController::supportedInterfaceOrientations() const {
  auto vc = wrappedSelectedViewController();
  return vc ? vc->supportedInterfaceOrientations() : TabBarController::supportedInterfaceOrientations();
}

StatusBarStyle QVTabBarController::preferredStatusBarStyle() const {
  auto vc = wrappedSelectedViewController();
  return vc ? vc->preferredStatusBarStyle() : TabBarController::preferredStatusBarStyle();
}

bool QVTabBarController::prefersStatusBarHidden() const {
  auto vc = wrappedSelectedViewController();
  return vc ? vc->prefersStatusBarHidden() : TabBarController::prefersStatusBarHidden();
}

StatusBarAnimation QVTabBarController::preferredStatusBarUpdateAnimation() const {
  auto vc = wrappedSelectedViewController();
  return vc ? vc->preferredStatusBarUpdateAnimation() : TabBarController::preferredStatusBarUpdateAnimation();
}

// ---- QVNavigation ----

std::shared_ptr<platform::ui::ViewController> QVNavigation::nearestViewControllerWithClass(
    const platform::ui::NavigationController& nav, const platform::ClassInfo& cls) {
  const auto& stack = nav.viewControllers();
  std::shared_ptr<ViewController> subclassMatch;
  for (size_t i = stack.size(); i-- > 1;) {  // the top (index size-1) is skipped
    // Walks from just below the top toward the root: a stack [A, B, C] checks B, then A, and a
    // stack of zero or one screens checks nothing.
    const auto& vc = stack[i - 1];
    if (&vc->classInfo() == &cls) return vc;
    // An exact class match, compared by class info identity, returns at once; otherwise the
    // nearest subclass is kept. For [X, Y, top] with Y a subclass of X, Y is noted first but X is
    // returned.
    if (!subclassMatch && vc->classInfo().isSubclassOf(cls)) subclassMatch = vc;
  }
  return subclassMatch;
}

std::optional<std::vector<std::shared_ptr<platform::ui::ViewController>>>
QVNavigation::popToNearestViewControllerWithClass(platform::ui::NavigationController& nav,
                                                  const platform::ClassInfo& cls, bool animated) {
  auto target = nearestViewControllerWithClass(nav, cls);
  // With no match, the stack is left untouched and nullopt is returned; otherwise the result is
  // whatever popToViewController returns.
  if (!target) return std::nullopt;
  return nav.popToViewController(target, animated);
}
