/*
 * A root container controller that hosts one content child, two side bars lying beneath it, and
 * side views that slide in over it. It also decides how the status bar looks. Content swaps fade
 * the old view out over the new one. A side bar is revealed by transforming the content and a mask
 * view over it. setSidebarHidden animates to a slight overshoot, and finishSidebar records the
 * state, notifies QVSidebarAppearance listeners and, for the left bar, settles the transform.
 * Status bar answers come first from forced values, then from the open left bar, a presented
 * controller or the content.
 */
#include "app/ui/QVRootViewController.h"

#include "app/ui/QVDevice.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::ui::AnimationOptions;
using platform::ui::StatusBarAnimation;
using platform::ui::StatusBarStyle;
using platform::ui::View;
using platform::ui::Window;

KUVARO_DEFINE_CLASS(QVRootViewController, platform::ui::ViewController)

namespace {

// Runs once during static initialisation, binding the nib's action and outlet names to these
// members so the nib loader can wire the mask views and the mask tap.
const bool kRootViewControllerRegistered = [] {
  platform::ui::registerAction("didTapMaskView:", &QVRootViewController::didTapMaskView);
  platform::ui::registerOutlet("maskView", &QVRootViewController::setMaskView);
  platform::ui::registerOutlet("statusBarMaskView", &QVRootViewController::setStatusBarMaskView);
  return true;
}();

AnimationOptions withCurve(AnimationOptions::Curve curve) {
  AnimationOptions o;
  o.curve = curve;
  return o;
}

// A null view is skipped, so callers can pass side bars or content that are absent.
void moveBy(const std::shared_ptr<View>& v, double dx) {
  if (!v) return;
  auto c = v->center();
  v->setCenter({c.x + dx, c.y});
}

// v must be non-null; only the frame's x changes.
void setLeft(const std::shared_ptr<View>& v, double x) {
  auto f = v->frame();
  f.origin.x = x;
  v->setFrame(f);
}

std::shared_ptr<View> viewOf(const std::shared_ptr<platform::ui::ViewController>& vc) {
  return vc ? vc->view() : nullptr;
}

}  // namespace

// Both bars start closed. An open left bar scales the content to 0.7 and shifts it by 178 and 30;
// an open right bar shifts it 80 to the left. All three status bar overrides start cleared, so
// children decide.
void QVRootViewController::viewDidLoad() {
  platform::assertOnMain();
  ViewController::viewDidLoad();
  leftHidden_ = true;
  rightHidden_ = true;
  leftTransform_ = AffineTransform::scaling(0.7, 0.7).concat(AffineTransform::translation(178, 30));
  rightTransform_ = AffineTransform::translation(-80, 0);
  forcedStyle_ = forcedHidden_ = forcedAnimation_ = kNotForced;
}

// Uses viewIfLoaded, so asking for the window never loads the view; nullptr when the view is not
// loaded or not in a window.
std::shared_ptr<Window> QVRootViewController::windowShared() const {
  auto v = viewIfLoaded();
  Window* w = v ? v->window() : nullptr;
  return w ? std::static_pointer_cast<Window>(w->shared_from_this()) : nullptr;
}

// ---- Content ----

void QVRootViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  ViewController::addChildViewController(child);
  // Calling view() here loads the child's view; the child then resizes with the container before
  // adjustChildPostion places it.
  child->view()->setAutoresizingMask(platform::ui::autoresizing::kFlexibleWidth |
                                     platform::ui::autoresizing::kFlexibleHeight);
  adjustChildPostion(child);
}

void QVRootViewController::adjustAllChildrenPostion() {
  // Iterates over a copy of the child list, so repositioning cannot disturb the loop.
  for (const auto& child : std::vector(childViewControllers())) adjustChildPostion(child);
}

void QVRootViewController::removeChild(const std::shared_ptr<ViewController>& child) {
  if (!child) return;
  // Containment removal order: announce, detach the view only if loaded (never loading it just to
  // remove it), then unlink the child.
  child->willMoveToParentViewController(nullptr);
  if (auto v = child->viewIfLoaded()) v->removeFromSuperview();
  child->removeFromParentViewController();
}

void QVRootViewController::setRootViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  auto old = content_.lock();
  // Setting the same controller again does nothing; nullptr only clears the slot.
  if (vc == old) return;
  content_ = vc;
  if (!vc) return;
  auto container = view();
  auto newView = vc->view();
  newView->setFrame(container->bounds());
  addChildViewController(vc);
  auto oldView = old ? old->viewIfLoaded() : nullptr;

  // Animated swaps need an old controller. Window input is off during the fade so no tap reaches
  // either view mid-swap.
  if (old && animated) {
    auto window = windowShared();
    if (window) window->setUserInteractionEnabled(false);
    // The new view goes below the old one, so fading the old view reveals it; if the old view is
    // elsewhere, the new one is simply added on top.
    if (oldView && oldView->superview() == container) {
      container->insertSubviewBelow(newView, oldView);
    } else {
      container->addSubview(newView);
    }
    vc->didMoveToParentViewController(this);
    // Forcing fade makes the status bar change requested inside the animation block fade too; the
    // completion clears the override.
    forcedAnimation_ = static_cast<int64_t>(StatusBarAnimation::fade);
    auto self = selfAs<QVRootViewController>();
    View::animate(
        kContentFadeDuration, 0, withCurve(AnimationOptions::Curve::easeIn),
        [self, oldView] {
          if (oldView) oldView->setAlpha(0);
          self->setNeedsStatusBarAppearanceUpdate();
        },
        [self, old, window](bool) {
          // The old child leaves only after its view has faded out.
          self->removeChild(old);
          if (window) window->setUserInteractionEnabled(true);
          self->forcedAnimation_ = kNotForced;
        });
    return;
  }
  // Without animation, the old child is removed before the new view is added, so the two never
  // overlap.
  if (old) removeChild(old);
  container->addSubview(newView);
  vc->didMoveToParentViewController(this);
}

bool QVRootViewController::shouldAutorotate() const {
  auto c = rootViewController();
  return c ? c->shouldAutorotate() : ViewController::shouldAutorotate();
}

unsigned QVRootViewController::supportedInterfaceOrientations() const {
  auto c = rootViewController();
  return c ? c->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

// A shown side view takes precedence over the content.
std::shared_ptr<platform::ui::ViewController> QVRootViewController::visibleChildViewController() const {
  if (auto side = shownSideViewController()) return side;
  return rootViewController();
}

// ---- Side bars ----

void QVRootViewController::installSidebar(std::weak_ptr<ViewController>& slot,
                                          const std::shared_ptr<ViewController>& vc) {
  // slot is left_ or right_ by reference; removeChild ignores a null previous bar.
  auto previous = slot.lock();
  if (previous == vc) return;
  removeChild(previous);
  slot = vc;
  if (!vc) return;
  addChildViewController(vc);
  auto barView = vc->view();
  // Index 0 places the bar beneath the content and mask.
  view()->insertSubview(barView, 0);
  vc->didMoveToParentViewController(this);
  // On major system version 6 or lower, the bar is raised by 20 points.
  if (QVDevice::majorSystemVersion() <= 6) {
    auto f = barView->frame();
    f.origin.y -= 20;
    barView->setFrame(f);
  }
  // Comparing slot addresses tells which side is meant; a bar installed while its side is closed
  // starts hidden.
  const bool closed = (&slot == &left_) ? leftHidden_ : rightHidden_;
  if (closed) barView->setHidden(true);
}

void QVRootViewController::setLeftSidebarViewController(const std::shared_ptr<ViewController>& vc) {
  installSidebar(left_, vc);
}

void QVRootViewController::setRightSidebarViewController(const std::shared_ptr<ViewController>& vc) {
  installSidebar(right_, vc);
}

void QVRootViewController::setLeftSidebarHidden(bool hidden, bool animated, bool maskStatusBar) {
  setSidebarHidden(true, hidden, animated, maskStatusBar);
}

void QVRootViewController::setRightSidebarHidden(bool hidden, bool animated, bool maskStatusBar) {
  setSidebarHidden(false, hidden, animated, maskStatusBar);
}

void QVRootViewController::didTapMaskView(const std::shared_ptr<platform::Object>&) {
  // Each call returns early for a side that is absent or already hidden. While a left-close
  // animation runs, sidebarAnimating_ also drops the right call.
  setLeftSidebarHidden(true, true);
  setRightSidebarHidden(true, true);
}

void QVRootViewController::setContentAndMaskTransform(const AffineTransform& t, double maskAlpha) {
  // The mask takes the content's transform so it stays over it, while its alpha fades.
  if (auto mask = maskView()) {
    mask->setAlpha(maskAlpha);
    mask->setTransform(t);
  }
  if (auto contentView = viewOf(rootViewController())) contentView->setTransform(t);
}

void QVRootViewController::setSidebarHidden(bool left, bool hidden, bool animated, bool maskStatusBar) {
  auto bar = left ? left_.lock() : right_.lock();
  const bool current = left ? leftHidden_ : rightHidden_;
  // A toggle requested during a running animation is dropped, not queued.
  if (!bar || hidden == current || sidebarAnimating_) return;
  sidebarAnimating_ = true;

  auto container = view();
  // The other bar goes to the back so the bar being toggled is the one showing under the content.
  if (auto other = viewOf(left ? right_.lock() : left_.lock()); other && other->superview() == container)
    container->sendSubviewToBack(other);

  auto* listener = dynamic_cast<QVSidebarAppearance*>(bar.get());
  // Will-callbacks fire before any view changes; the did-callbacks come from finishSidebar.
  if (listener) hidden ? listener->sidebarWillDisappear(animated) : listener->sidebarWillAppear(animated);

  auto barView = bar->view();
  auto mask = maskView();
  // When opening, the status bar mask takes the bar's background colour. The mask becomes visible
  // but transparent, then fades in over the content, which is why it is brought to front.
  if (!hidden) {
    if (maskStatusBar) {
      if (auto sbm = statusBarMaskView()) sbm->setBackgroundColor(barView->backgroundColor());
    }
    if (mask) {
      mask->setAlpha(0);
      mask->setHidden(false);
    }
    barView->setHidden(false);
    if (mask && mask->superview() == container) container->bringSubviewToFront(mask);
  }

  auto self = selfAs<QVRootViewController>();
  AffineTransform target;
  // Both left targets overshoot and are settled by finishSidebar: closing reaches 1.01 scale
  // shifted 3 left before identity, and opening goes slightly past leftTransform_. The right bar
  // goes straight to its target.
  if (left) {
    target = hidden ? AffineTransform::scaling(1.01, 1.01).translatedBy(-3, 0)
                    : leftTransform_.scaledBy(0.995, 0.995).translatedBy(2, 0);
  } else {
    target = hidden ? AffineTransform::identity() : rightTransform_;
  }
  auto mainStep = [self, target, hidden] { self->setContentAndMaskTransform(target, hidden ? 0 : 1); };
  auto rest = [self, left, hidden, animated](bool) { self->finishSidebar(left, hidden, animated); };
  if (animated) {
    const double duration = left ? kLeftSidebarMainDuration : kRightSidebarDuration;
    const auto curve = left ? AnimationOptions::Curve::easeOut : AnimationOptions::Curve::easeInOut;
    View::animate(duration, 0, withCurve(curve), mainStep, rest);
  } else {
    // Even without animation, finishSidebar still animates the left bar's settle.
    mainStep();
    rest(true);
  }
}

void QVRootViewController::finishSidebar(bool left, bool hidden, bool animated) {
  auto bar = left ? left_.lock() : right_.lock();
  // The state is recorded before the status bar update because statusBarSource reads leftHidden_.
  sidebarAnimating_ = false;
  (left ? leftHidden_ : rightHidden_) = hidden;
  setNeedsStatusBarAppearanceUpdate();
  if (auto* listener = dynamic_cast<QVSidebarAppearance*>(bar.get()))
    hidden ? listener->sidebarDidDisappear(animated) : listener->sidebarDidAppear(animated);

  auto mask = maskView();
  auto barView = viewOf(bar);
  // A right bar only needs hiding on close; opening leaves it as is.
  if (!left) {
    if (hidden) {
      if (mask) mask->setHidden(true);
      if (barView) barView->setHidden(true);
    }
    return;
  }
  // The left bar overshoots a little and settles in a second animation.
  if (hidden) {
    // Views are hidden before the settle starts; the settle changes only transforms, not the
    // mask's alpha.
    if (mask) mask->setHidden(true);
    if (barView) barView->setHidden(true);
  }
  auto self = selfAs<QVRootViewController>();
  const AffineTransform settle = hidden ? AffineTransform::identity() : leftTransform_;
  View::animate(kSidebarSettleDuration, 0, withCurve(AnimationOptions::Curve::easeIn), [self, settle] {
    if (auto m = self->maskView()) m->setTransform(settle);
    if (auto contentView = viewOf(self->rootViewController())) contentView->setTransform(settle);
  });
}

// ---- Side views ----

void QVRootViewController::showSideViewController(const std::shared_ptr<ViewController>& vc, uint64_t position) {
  if (!vc) return;
  auto previous = shownSideViewController();
  // Showing the controller already shown does nothing. Any position other than kSideViewFromLeft
  // counts as from the right.
  if (previous == vc) return;
  auto container = view();
  addChildViewController(vc);
  auto sideView = vc->view();
  const double w = sideView->frame().size.width;
  // For a 320-wide view from the left, it starts at x = -320 and slides to 0. The content moves
  // +320 and each side bar +160; from the right, all of these are negative.
  const double d = position == kSideViewFromLeft ? w : -w;
  setLeft(sideView, position == kSideViewFromLeft ? -w : container->bounds().size.width);
  container->addSubview(sideView);
  vc->didMoveToParentViewController(this);

  auto self = selfAs<QVRootViewController>();
  View::animate(
      kSideViewDuration,
      [self, sideView, previous, d] {
        setLeft(sideView, 0);
        // With no side view shown, the content and bars shift. Otherwise only the previous side
        // view is pushed out and the content stays.
        if (!previous) {
          moveBy(viewOf(self->rootViewController()), d);
          moveBy(viewOf(self->leftSidebarViewController()), d / 2);
          moveBy(viewOf(self->rightSidebarViewController()), d / 2);
        } else {
          moveBy(previous->viewIfLoaded(), d);
        }
      },
      [self, previous, vc, position](bool) {
        // hideSideViewControllerAnimated runs while shownSide_ still names previous, so it is
        // previous that gets removed. shownSide_ changes only after the slide, so it still reports
        // previous during the animation.
        if (previous) self->hideSideViewControllerAnimated(false);
        self->shownSide_ = vc;
        self->shownSidePosition_ = position;
      });
}

void QVRootViewController::hideSideViewControllerAnimated(bool animated) {
  auto side = shownSideViewController();
  if (!side) return;
  auto sideView = side->view();
  const double w = sideView->frame().size.width;
  const bool fromLeft = shownSidePosition_ == kSideViewFromLeft;
  // Undoes the shift made by showSideViewController, using the width and side recorded when the
  // view was shown.
  const double d = fromLeft ? -w : w;
  const double outside = fromLeft ? -w : view()->bounds().size.width;
  auto self = selfAs<QVRootViewController>();
  auto moves = [self, sideView, d, outside] {
    setLeft(sideView, outside);
    moveBy(viewOf(self->rootViewController()), d);
    moveBy(viewOf(self->leftSidebarViewController()), d / 2);
    moveBy(viewOf(self->rightSidebarViewController()), d / 2);
  };
  auto removal = [self, side](bool) {
    self->removeChild(side);
    // The slot is cleared only if it still names this controller, so a side view shown meanwhile
    // is kept.
    if (self->shownSideViewController() == side) self->shownSide_.reset();
  };
  if (animated) {
    View::animate(kSideViewDuration, moves, removal);
  } else {
    moves();
    removal(true);
  }
}

// ---- Status bar ----

void QVRootViewController::setStatusBarHidden(bool hidden, StatusBarStyle style, StatusBarAnimation animation,
                                              double animationDuration) {
  // Stored as int64 so kNotForced can mean "not forced"; hidden becomes 1 or 0.
  forcedHidden_ = hidden ? 1 : 0;
  forcedStyle_ = static_cast<int64_t>(style);
  forcedAnimation_ = static_cast<int64_t>(animation);
  // With none, the update happens at once; otherwise it is requested inside an animation block of
  // the given duration.
  if (animation == StatusBarAnimation::none) {
    setNeedsStatusBarAppearanceUpdate();
    return;
  }
  auto self = selfAs<QVRootViewController>();
  View::animate(animationDuration, [self] { self->setNeedsStatusBarAppearanceUpdate(); });
}

void QVRootViewController::resetStatusBarWithAnimated(bool animated, double animationDuration) {
  // Clearing all three hands status bar decisions back to the children.
  forcedStyle_ = forcedHidden_ = forcedAnimation_ = kNotForced;
  if (!animated) {
    setNeedsStatusBarAppearanceUpdate();
    return;
  }
  auto self = selfAs<QVRootViewController>();
  View::animate(animationDuration, [self] { self->setNeedsStatusBarAppearanceUpdate(); });
}

std::shared_ptr<platform::ui::ViewController> QVRootViewController::statusBarSource() const {
  // An open left bar decides first, then a presented controller, then the content. The update
  // animation in preferredStatusBarUpdateAnimation skips the left bar.
  if (!leftHidden_) {
    if (auto bar = leftSidebarViewController()) return bar;
  }
  if (auto presented = presentedViewController()) return presented;
  return rootViewController();
}

StatusBarStyle QVRootViewController::preferredStatusBarStyle() const {
  if (forcedStyle_ != kNotForced) return static_cast<StatusBarStyle>(forcedStyle_);
  auto source = statusBarSource();
  return source ? source->preferredStatusBarStyle() : ViewController::preferredStatusBarStyle();
}

bool QVRootViewController::prefersStatusBarHidden() const {
  if (forcedHidden_ != kNotForced) return forcedHidden_ != 0;
  auto source = statusBarSource();
  return source ? source->prefersStatusBarHidden() : ViewController::prefersStatusBarHidden();
}

StatusBarAnimation QVRootViewController::preferredStatusBarUpdateAnimation() const {
  if (forcedAnimation_ != kNotForced) return static_cast<StatusBarAnimation>(forcedAnimation_);
  auto presented = presentedViewController();
  auto source = presented ? presented : rootViewController();
  return source ? source->preferredStatusBarUpdateAnimation() : ViewController::preferredStatusBarUpdateAnimation();
}

void QVRootViewController::setNeedsStatusBarAppearanceUpdate() {
  // Above major version 6, the base request applies. At 6 or below, the application's status bar
  // is set directly from this controller's answers, animating the style whenever the animation is
  // not none.
  if (QVDevice::majorSystemVersion() > 6) {
    ViewController::setNeedsStatusBarAppearanceUpdate();
    return;
  }
  auto app = platform::ui::Application::shared();
  const auto animation = preferredStatusBarUpdateAnimation();
  app->setStatusBarStyle(preferredStatusBarStyle(), animation != StatusBarAnimation::none);
  app->setStatusBarHidden(prefersStatusBarHidden(), animation);
}
