/*
 * Runs view controllers and the navigation and tab containers: lazy view loading, nib outlets,
 * parent and child links, modal presentation and dismissal, and appearance callbacks. Work that
 * must end after a slide is queued through later(), which counts it in gPendingTransitions so
 * animationsRunning() reports it until it has run. Appearance always moves in begin/end pairs:
 * begin records the nested controllers it forwarded to, and end completes those. Every navigation
 * stack change goes through transitionTo, and every tab change through show.
 */
#include "platform/ui/view_controller.h"

#include <algorithm>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/detail.h"
#include "platform/ui/nib.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(ViewController, platform::Object)
KUVARO_DEFINE_CLASS(NavigationController, ViewController)
KUVARO_DEFINE_CLASS(TabBarController, ViewController)

namespace {

// Only its address matters: it is handed to the run loop as the target of every queued transition
// step.
const char kTransitionTarget = 0;

// Transitions queued and not yet finished (main thread only).
int gPendingTransitions = 0;

// Counts a queued transition until its step has run, or has been dropped with
// the loop that held it.
struct PendingTransition {
  // Copying is deleted because a copy would decrement the count without having incremented it,
  // leaving it unbalanced.
  PendingTransition() { ++gPendingTransitions; }
  ~PendingTransition() { --gPendingTransitions; }
  PendingTransition(const PendingTransition&) = delete;
  PendingTransition& operator=(const PendingTransition&) = delete;
};

// Runs fn on the main loop after `seconds` (at the next pass for 0, or with
// animations off).
void later(double seconds, std::function<void()> fn) {
  platform::assertOnMain();
  // With animations off every step waits only for the next pass, whatever delay was asked.
  if (!View::areAnimationsEnabled()) seconds = 0;
  // Held through a shared_ptr inside the closure, so the count drops even if the loop discards the
  // step without running it.
  auto pending = std::make_shared<PendingTransition>();
  RunLoop::main()->performAfter(
      &kTransitionTarget, "transition",
      [fn = std::move(fn), pending]() mutable {
        // Moving the counter into a local makes the count drop as soon as fn returns, not whenever
        // the loop frees the closure.
        auto done = std::move(pending);
        fn();
      },
      fromSeconds(seconds), {kCommonModes});
}

// Ends a present or dismiss: `finish` settles the controllers after the slide
// (at once when not animated), then the caller's completion runs, never
// inside the call that started the change.
void finishPresentation(bool animated, std::function<void()> finish, std::function<void()> completion) {
  // Animated: finish and completion run together after kPresentationDuration (or at the next pass
  // with animations off).
  if (animated) {
    later(ViewController::kPresentationDuration, [finish = std::move(finish), completion = std::move(completion)] {
      finish();
      if (completion) completion();
    });
  } else {
    // Not animated: the controllers settle now, but the completion is still deferred to the next
    // pass so it never runs inside present or dismiss.
    finish();
    if (completion) later(0, std::move(completion));
  }
}

// The controllers whose views are the nearest controller-owned views below `root`.
void nearestControllers(const View& root, std::vector<std::shared_ptr<ViewController>>& out) {
  // Descent stops at the first controller-owned view on each branch; deeper controllers are
  // reached through their own controller's forwarding.
  for (const auto& s : root.subviews()) {
    if (auto vc = s->viewController()) {
      out.push_back(vc);
    } else {
      nearestControllers(*s, out);
    }
  }
}

}  // namespace

// True while any view animation or queued controller transition is still outstanding.
bool animationsRunning() { return View::runningAnimationCount() > 0 || gPendingTransitions > 0; }

void detail::appearanceAfterMove(View& root, bool wasShown, bool nowShown) {
  // Only a change of shown state triggers callbacks.
  if (wasShown == nowShown) return;
  std::vector<std::shared_ptr<ViewController>> vcs;
  // A root owned by a controller is handled through that controller alone; otherwise the nearest
  // controllers below it stand in.
  if (auto vc = root.viewController()) {
    vcs.push_back(vc);
  } else {
    nearestControllers(root, vcs);
  }
  for (auto& vc : vcs) {
    auto state = vc->appearance();
    // Only settled controllers get a non-animated begin/end pair; one already in willAppear or
    // willDisappear is left to its own transition.
    if (nowShown && state == ViewController::Appearance::disappeared) {
      vc->beginAppearanceTransition(true, false);
      vc->endAppearanceTransition();
    } else if (!nowShown && state == ViewController::Appearance::appeared) {
      vc->beginAppearanceTransition(false, false);
      vc->endAppearanceTransition();
    }
  }
}

// ---- ViewController ----

ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
  platform::assertOnMain();
  // A call made from inside loadView gets the current, possibly null, view instead of recursing
  // into loading again.
  if (loadingView_) return view_;
  if (!view_ || !viewDidLoadCalled_) {
    // Keeps the controller alive while loadView and viewDidLoad run code that may drop the last
    // outside reference.
    auto keep = shared_from_this();
    if (!view_) {
      loadingView_ = true;
      loadView();
      // A loadView override that set no view still leaves a plain screen-sized view.
      if (!view_) setView(View::make(Screen::bounds()));
      loadingView_ = false;
    }
    // A view handed over before first use (by a nib that holds the
    // controller together with its view) still gets its one viewDidLoad.
    viewDidLoadCalled_ = true;
    // Runs once per controller, after the view exists.
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  // The old view's back link is cleared so it stops reporting this controller.
  if (view_) view_->controller_.reset();
  view_ = std::move(view);
  if (view_) view_->controller_ = selfAs<ViewController>();
}

std::shared_ptr<View> ViewController::nibOutlet(std::string_view name) const {
  auto it = nibOutlets_.find(name);
  // Null both for an unknown name and for an outlet whose view has gone, since outlets are held
  // weakly.
  return it == nibOutlets_.end() ? nullptr : it->second.lock();
}

void ViewController::recordNibOutlet(std::string name, const std::shared_ptr<View>& view) {
  // Recording a name again replaces its earlier binding.
  nibOutlets_[std::move(name)] = view;
}

std::vector<std::string> ViewController::nibOutletNames(const View& view) const {
  std::vector<std::string> out;
  // A view bound under several names yields all of them.
  for (const auto& [name, bound] : nibOutlets_)
    if (bound.lock().get() == &view) out.push_back(name);
  return out;
}

std::vector<std::pair<std::string, std::shared_ptr<View>>> ViewController::nibOutlets() const {
  std::vector<std::pair<std::string, std::shared_ptr<View>>> out;
  for (const auto& [name, weak] : nibOutlets_) {
    if (auto view = weak.lock()) out.emplace_back(name, std::move(view));
  }
  return out;
}

void ViewController::loadView() {
  if (!nibName_.empty()) {
    // A nib that fails to load only logs a warning; the fallback below still supplies a view.
    if (!loadNibWithOwner(nibName_, shared_from_this()))
      log::warning("ui", "nib \"" + nibName_ + "\" could not be loaded for " + classInfo().name());
  }
  if (!view_) setView(View::make(Screen::bounds()));
}

void ViewController::setTitle(std::string t) {
  // The navigation item is created if needed, but the tab bar item is updated only if it exists;
  // tabBarItem() copies title_ when it is first made.
  title_ = t;
  navigationItem()->setTitle(t);
  if (tabBarItem_) tabBarItem_->setTitle(std::move(t));
}

std::shared_ptr<NavigationItem> ViewController::navigationItem() {
  // Created lazily with the title current at that moment.
  if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
  return navigationItem_;
}

std::shared_ptr<TabBarItem> ViewController::tabBarItem() {
  if (!tabBarItem_) {
    tabBarItem_ = std::make_shared<TabBarItem>();
    tabBarItem_->setTitle(title_);
  }
  return tabBarItem_;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  // Null, self and an existing child are ignored, so adding twice does nothing.
  if (!child || child.get() == this || child->parentViewController().get() == this) return;
  // A child of another parent is detached from it first with the usual will/remove pair.
  if (child->parentViewController()) {
    child->willMoveToParentViewController(nullptr);
    child->removeFromParentViewController();
  }
  // Only willMove is sent here; the caller must send didMoveToParentViewController once the move
  // is done.
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = selfAs<ViewController>();
}

void ViewController::removeFromParentViewController() {
  auto parent = parent_.lock();
  if (!parent) return;
  // Erasing from the parent's list may drop the last strong reference to this controller.
  auto keep = shared_from_this();
  auto& list = parent->children_;
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& c) { return c.get() == this; }),
             list.end());
  parent_.reset();
  // Sent after the links are cut; willMove(nullptr) is left to the caller.
  didMoveToParentViewController(nullptr);
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
  // Returns the nearest navigation ancestor, not the outermost.
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
  return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
  return nullptr;
}

std::shared_ptr<ViewController> ViewController::presentationHost() {
  // The outermost ancestor: presentations are recorded on it, so any controller inside a container
  // presents and dismisses through the same host.
  auto vc = selfAs<ViewController>();
  while (auto p = vc->parentViewController()) vc = p;
  return vc;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
  // The first of this controller and its ancestors that was presented answers with its presenter.
  for (const ViewController* vc = this; vc; vc = vc->parentViewController().get())
    if (auto p = vc->presenting_.lock()) return p;
  return nullptr;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  const ViewController* vc = this;
  while (auto p = vc->parentViewController()) vc = p.get();
  // Read from the outermost ancestor, where present records it.
  return vc->presented_;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           std::function<void()> completion) {
  platform::assertOnMain();
  auto host = presentationHost();
  // Refused: a null controller, presenting the host itself, a host already presenting, a
  // controller already presented elsewhere, or one that has a parent.
  if (!vc || vc == host || host->presented_ || !vc->presenting_.expired() || vc->parentViewController()) {
    log::warning("ui", "presentation refused: " + (vc ? vc->classInfo().name() : std::string("null")));
    return;
  }
  // Links are set before any callback runs, so callbacks already see the presentation.
  host->presented_ = vc;
  vc->presenting_ = host;
  // An unloaded host view is not loaded just to find a window.
  Window* window = host->isViewLoaded() ? host->view_->window() : nullptr;
  bool onScreen = window && window->isVisible();
  std::shared_ptr<View> windowView = window ? std::static_pointer_cast<View>(window->shared_from_this()) : nullptr;
  // Appearance callbacks are sent only when the window is visible; begin and end are both guarded
  // by onScreen.
  if (onScreen) {
    host->beginAppearanceTransition(false, animated);
    vc->beginAppearanceTransition(true, animated);
  }
  // Loads the presented view even when there is no window to place it in.
  auto view = vc->view();
  if (windowView) {
    view->setFrame(windowView->bounds());
    // Added last, so it is drawn over everything in the window, sized to the window's bounds.
    windowView->addSubview(view);
  }
  auto finish = [host, vc, onScreen] {
    // A presentation dismissed or replaced before this step runs settles nothing.
    if (host->presented_ != vc) return;
    // The host view leaves the window only once the presented view is actually in one, so the
    // window never goes empty.
    if (host->view_ && vc->view_ && vc->view_->window()) host->view_->removeFromSuperview();
    if (onScreen) {
      vc->endAppearanceTransition();
      host->endAppearanceTransition();
    }
  };
  finishPresentation(animated, std::move(finish), std::move(completion));
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  platform::assertOnMain();
  auto host = presentationHost();
  if (!host->presented_) {
    // Nothing presented here: the call passes to this host's presenter, so a presented controller
    // can dismiss itself.
    if (auto presenter = host->presenting_.lock()) presenter->dismissViewController(animated, std::move(completion));
    return;
  }
  auto target = host->presented_;
  // A dismissal already under way is not started twice.
  if (target->dismissing_) return;
  // The last controller of the presentation chain is the one on screen; it gets the disappear
  // callbacks.
  auto top = target;
  while (top->presented_) top = top->presented_;
  Window* window = top->isViewLoaded() ? top->view_->window() : nullptr;
  bool onScreen = window && window->isVisible();
  std::shared_ptr<View> windowView = window ? std::static_pointer_cast<View>(window->shared_from_this()) : nullptr;
  // The whole chain is marked so a nested dismiss during the slide is ignored.
  for (auto c = target; c; c = c->presented_) c->dismissing_ = true;
  if (onScreen) {
    top->beginAppearanceTransition(false, animated);
    host->beginAppearanceTransition(true, animated);
  }
  if (windowView) {
    auto covered = host->view();
    covered->setFrame(windowView->bounds());
    // The host view goes back in just below the dismissed view, so it is uncovered as that view
    // slides away.
    windowView->insertSubviewBelow(covered, target->view_);
  }
  auto finish = [host, target, top, onScreen] {
    std::vector<std::shared_ptr<ViewController>> chain;
    // The chain is collected first because resetting presented_ would cut the walk short.
    for (auto c = target; c; c = c->presented_) chain.push_back(c);
    for (auto& c : chain) {
      if (c->view_) c->view_->removeFromSuperview();
      c->presented_.reset();
      c->presenting_.reset();
      c->dismissing_ = false;
    }
    // Cleared last; dismiss's guard reads this link to decide whether anything is presented.
    host->presented_.reset();
    if (onScreen) {
      top->endAppearanceTransition();
      host->endAppearanceTransition();
    }
  };
  finishPresentation(animated, std::move(finish), std::move(completion));
}

void ViewController::setNeedsStatusBarAppearanceUpdate() {
  // The style comes from the key window's root controller when there is one, otherwise from this
  // controller's host, not necessarily from this controller.
  auto app = Application::shared();
  auto window = app->keyWindow();
  auto root = window ? window->rootViewController() : nullptr;
  if (!root) root = presentationHost();
  app->setStatusBarStyle(root->preferredStatusBarStyle());
  app->setStatusBarHidden(root->prefersStatusBarHidden(), root->preferredStatusBarUpdateAnimation());
}

namespace {
// Position of `v` in the drawing order below `root`: indices from the root down.
std::vector<size_t> drawingPath(const View* v, const View* root) {
  // Compared lexicographically, a greater path is drawn later: {1} beats {0, 5}, since everything
  // under subview 0 is drawn before subview 1.
  std::vector<size_t> path;
  while (v && v != root) {
    auto sup = v->superview();
    // A detached view has no position and yields an empty path.
    if (!sup) return {};
    const auto& subs = sup->subviews();
    auto it = std::find_if(subs.begin(), subs.end(), [v](const auto& s) { return s.get() == v; });
    path.insert(path.begin(), static_cast<size_t>(it - subs.begin()));
    v = sup.get();
  }
  // A view that is not under root also yields an empty path.
  return v == root ? path : std::vector<size_t>{};
}
}  // namespace

std::shared_ptr<ViewController> ViewController::visibleChildViewController() const {
  std::shared_ptr<ViewController> best;
  std::vector<size_t> bestPath;
  if (!view_) return nullptr;
  for (const auto& c : children_) {
    auto v = c->viewIfLoaded();
    // Skips children with no loaded view, a view outside this one, a hidden view, or an alpha
    // under 0.01; ancestors' hidden flags are not checked.
    if (!v || !v->isDescendantOf(view_.get()) || v->isHidden() || v->alpha() < 0.01) continue;
    Window* w = v->window();
    // Converting to nullptr gives window coordinates; a child wholly outside the window does not
    // count.
    if (w && !v->convertRect(v->bounds(), nullptr).intersects(w->bounds())) continue;
    auto path = drawingPath(v.get(), view_.get());
    // The frontmost remaining child wins; on equal paths the earlier child stays.
    if (!best || path > bestPath) {
      best = c;
      bestPath = path;
    }
  }
  return best;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // Nothing happens when isOnScreen() already answers the requested side, so repeated begins are
    // harmless.
    if (isOnScreen()) return;
    appearance_ = Appearance::willAppear;
  } else {
    if (!isOnScreen()) return;
    appearance_ = Appearance::willDisappear;
  }
  auto keep = shared_from_this();
  transitionAnimated_ = animated;
  // The forward list is rebuilt on every begin, so end completes only this transition's children.
  forwarded_.clear();
  if (appearing) {
    // The view is loaded before viewWillAppear so the callback can touch it.
    view();
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
  std::vector<std::shared_ptr<ViewController>> inner;
  if (view_) nearestControllers(*view_, inner);
  for (auto& c : inner) {
    // Inner controllers already on the requested side are skipped and not recorded.
    if (appearing ? c->isOnScreen() : !c->isOnScreen()) continue;
    forwarded_.push_back(c);
    c->beginAppearanceTransition(appearing, animated);
  }
}

void ViewController::endAppearanceTransition() {
  auto keep = shared_from_this();
  bool animated = transitionAnimated_;
  // An end without a matching begin finds neither will state and returns without callbacks.
  if (appearance_ == Appearance::willAppear) {
    appearance_ = Appearance::appeared;
    viewDidAppear(animated);
  } else if (appearance_ == Appearance::willDisappear) {
    appearance_ = Appearance::disappeared;
    viewDidDisappear(animated);
    // Posted after viewDidDisappear, with this controller as sender.
    NotificationCenter::defaultCenter().post(kViewControllerDidDisappearNotification, this);
  } else {
    return;
  }
  // Taken out before forwarding, so a begin started from a child's callback starts a fresh list.
  auto forwarded = std::move(forwarded_);
  forwarded_.clear();
  for (auto& w : forwarded)
    if (auto c = w.lock()) c->endAppearanceTransition();
}

// ---- NavigationController ----

NavigationController::NavigationController() : bar_(std::make_shared<NavigationBar>()) {}

// The root is only queued in stack_; adoptStack (from make or loadView) makes it a child.
NavigationController::NavigationController(const std::shared_ptr<ViewController>& root)
    : NavigationController(root, std::make_shared<NavigationBar>()) {}

NavigationController::NavigationController(const std::shared_ptr<ViewController>& root,
                                           std::shared_ptr<NavigationBar> bar)
    : bar_(bar ? std::move(bar) : std::make_shared<NavigationBar>()) {
  if (root) stack_.push_back(root);
}

std::shared_ptr<NavigationController> NavigationController::make(const std::shared_ptr<ViewController>& root,
                                                                std::shared_ptr<NavigationBar> bar) {
  auto nav = std::make_shared<NavigationController>(root, std::move(bar));
  // Makes the root a child at once instead of waiting for the view to load.
  nav->adoptStack();
  return nav;
}

void NavigationController::loadView() {
  auto view = View::make(Screen::bounds());
  view->setBackgroundColor(Color::white());
  container_ = View::make(view->bounds());
  container_->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
  view->addSubview(container_);
  // The bar starts 20 points down and is 44 tall; layoutContent puts the container below it, so
  // bounds of 320 by 480 give a container of {0, 64, 320, 416}.
  bar_->setFrame({0, 20, view->bounds().width(), 44});
  bar_->setAutoresizingMask(autoresizing::kFlexibleWidth);
  view->addSubview(bar_);
  setView(view);
  std::weak_ptr<NavigationController> weak = selfAs<NavigationController>();
  // Captured weakly: the controller owns bar_, so a strong capture would keep the controller alive
  // through its own bar.
  bar_->setBackAction([weak] {
    if (auto nav = weak.lock()) nav->popViewController(true);
  });
  adoptStack();
  // Only the top controller's view is placed; the others load when they come to the top.
  if (auto top = topViewController()) {
    auto v = top->view();
    v->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
    container_->addSubview(v);
  }
  layoutContent();
}

void NavigationController::adoptStack() {
  // The root given to the constructor becomes a child on first use (a
  // constructor cannot hand out a pointer to itself).
  for (auto& c : stack_) {
    // Already adopted controllers are skipped, so repeated calls add no child twice.
    if (c->parentViewController().get() == this) continue;
    addChildViewController(c);
    c->didMoveToParentViewController(this);
  }
  std::vector<std::shared_ptr<NavigationItem>> items;
  for (auto& c : stack_) items.push_back(c->navigationItem());
  // The bar's items are rebuilt from the stack each time, bottom first.
  bar_->setItems(std::move(items));
}

void NavigationController::layoutContent() {
  // Nothing to lay out before loadView has built the container.
  if (!container_) return;
  Rect b = viewIfLoaded()->bounds();
  // With the bar hidden the content starts at the top of the view.
  double top = bar_->isHidden() ? 0 : bar_->frame().maxY();
  // Clamped so a view shorter than the bar gives the container zero height, not a negative one.
  container_->setFrame({0, top, b.width(), std::max(0.0, b.height() - top)});
  if (auto t = topViewController())
    if (auto v = t->viewIfLoaded(); v && v->superview() == container_) v->setFrame(container_->bounds());
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  bar_->setHidden(hidden);
  layoutContent();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  auto top = topViewController();
  // A presented controller takes precedence over the top of the stack.
  if (auto p = presentedViewController()) return p;
  return top;
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  // Null, already stacked and already parented controllers are ignored.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end() || vc->parentViewController()) return;
  auto stack = stack_;
  stack.push_back(vc);
  transitionTo(std::move(stack), animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  // The root is never popped; null is returned instead.
  if (stack_.size() <= 1) return nullptr;
  auto popped = stack_.back();
  auto stack = stack_;
  stack.pop_back();
  transitionTo(std::move(stack), animated);
  // Returned at once, while an animated transition may still be finishing.
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& vc, bool animated) {
  auto it = std::find(stack_.begin(), stack_.end(), vc);
  if (it == stack_.end()) return {};
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
  // Nothing is returned and no transition runs when vc is absent or is already the top.
  if (popped.empty()) return {};
  transitionTo(std::vector<std::shared_ptr<ViewController>>(stack_.begin(), it + 1), animated);
  return popped;
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated) {
  // Nulls are dropped; duplicates are kept as given.
  vcs.erase(std::remove(vcs.begin(), vcs.end(), nullptr), vcs.end());
  transitionTo(std::move(vcs), animated);
}

void NavigationController::transitionTo(std::vector<std::shared_ptr<ViewController>> stack, bool animated) {
  auto keep = selfAs<NavigationController>();
  // Adopts a constructor-given root first, so the diff below sees it as a child.
  adoptStack();
  auto oldTop = topViewController();
  auto old = stack_;
  std::vector<std::shared_ptr<ViewController>> removed, added;
  for (auto& c : old)
    if (std::find(stack.begin(), stack.end(), c) == stack.end()) removed.push_back(c);
  for (auto& c : stack)
    if (std::find(old.begin(), old.end(), c) == old.end()) added.push_back(c);
  // Departing controllers hear willMove now; their removal from this parent waits for the finish
  // step.
  for (auto& c : removed) c->willMoveToParentViewController(nullptr);
  // addChildViewController sends willMove; didMove for the new ones also waits for the finish
  // step.
  for (auto& c : added) addChildViewController(c);
  stack_ = std::move(stack);
  std::vector<std::shared_ptr<NavigationItem>> items;
  for (auto& c : stack_) items.push_back(c->navigationItem());
  bar_->setItems(std::move(items));
  auto newTop = topViewController();
  // A loaded controller is one whose loadView has built the container; before that, nothing
  // slides.
  bool loaded = container_ != nullptr;
  bool onScreen = isOnScreen() && loaded;
  bool changed = oldTop != newTop;
  if (!loaded) animated = false;
  if (changed && newTop && loaded)
    if (auto d = delegate()) d->willShow(*this, *newTop, animated);
  if (changed && onScreen) {
    if (oldTop) oldTop->beginAppearanceTransition(false, animated);
    if (newTop) newTop->beginAppearanceTransition(true, animated);
  }
  // The new top's view goes over the old one; both stay in the container until the finish step
  // removes the old.
  if (changed && newTop && loaded) {
    auto v = newTop->view();
    v->setFrame(container_->bounds());
    v->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
    container_->addSubview(v);
  }
  layoutContent();
  // Counts transitions whose finish step has not run yet; the step decrements it.
  ++transitions_;
  std::weak_ptr<NavigationController> weak = keep;
  // Holds the controller weakly, so a queued step neither keeps it alive nor runs once it is gone.
  auto finish = [weak, oldTop, newTop, removed, added, changed, onScreen, animated] {
    auto self = weak.lock();
    if (!self) return;
    --self->transitions_;
    // The old top's view is removed only while still in the container and not back on top because
    // a later change put it there.
    if (changed && oldTop)
      if (auto v = oldTop->viewIfLoaded(); v && v->superview() == self->container_ && oldTop != self->topViewController())
        v->removeFromSuperview();
    if (changed && onScreen) {
      if (oldTop) oldTop->endAppearanceTransition();
      if (newTop) newTop->endAppearanceTransition();
    }
    for (auto& c : removed)
      if (c->parentViewController() == self) c->removeFromParentViewController();
    for (auto& c : added) c->didMoveToParentViewController(self.get());
    if (changed && newTop && self->container_)
      if (auto d = self->delegate()) d->didShow(*self, *newTop, animated);
  };
  // Only an animated change of top waits for kTransitionDuration; everything else settles now.
  if (animated && changed) {
    later(kTransitionDuration, finish);
  } else {
    finish();
  }
}

// ---- TabBarController ----

TabBarController::TabBarController() : tabBar_(std::make_shared<TabBar>()) {}

void TabBarController::loadView() {
  auto view = View::make(Screen::bounds());
  Rect b = view->bounds();
  // The tab bar takes the bottom 49 points: a height of 480 gives a container 431 tall and the bar
  // at y 431.
  container_ = View::make({0, 0, b.width(), b.height() - 49});
  container_->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
  view->addSubview(container_);
  tabBar_->setFrame({0, b.height() - 49, b.width(), 49});
  view->addSubview(tabBar_);
  setView(view);
  std::weak_ptr<TabBarController> weak = selfAs<TabBarController>();
  // Weak for the same reason as the navigation back action: the controller owns tabBar_.
  tabBar_->setTapAction([weak](int i) {
    if (auto t = weak.lock()) t->userSelectTab(i);
  });
  // A selection made before the view loaded is shown now.
  if (selected_ >= 0) show(selected_);
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool) {
  auto keep = selfAs<TabBarController>();
  auto old = selectedViewController();
  // The outgoing view leaves with a non-animated disappear pair around its removal.
  if (old && isOnScreen()) old->beginAppearanceTransition(false, false);
  if (old && old->viewIfLoaded()) old->viewIfLoaded()->removeFromSuperview();
  if (old && isOnScreen()) old->endAppearanceTransition();
  for (auto& c : controllers_) {
    c->willMoveToParentViewController(nullptr);
    c->removeFromParentViewController();
  }
  controllers_.clear();
  std::vector<std::shared_ptr<TabBarItem>> items;
  for (auto& c : vcs) {
    if (!c) continue;
    addChildViewController(c);
    c->didMoveToParentViewController(this);
    controllers_.push_back(c);
    items.push_back(c->tabBarItem());
  }
  tabBar_->setItems(std::move(items));
  // Reset so show(0) sees no previous selection, whose view was already removed above.
  selected_ = -1;
  if (!controllers_.empty()) show(0);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
  // Null for -1 or any index outside the list.
  return selected_ >= 0 && selected_ < static_cast<int>(controllers_.size()) ? controllers_[selected_] : nullptr;
}

void TabBarController::setSelectedIndex(int index) {
  if (index < 0 || index >= static_cast<int>(controllers_.size())) return;
  show(index);
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& vc) {
  auto it = std::find(controllers_.begin(), controllers_.end(), vc);
  if (it != controllers_.end()) setSelectedIndex(static_cast<int>(it - controllers_.begin()));
}

void TabBarController::show(int index) {
  auto keep = selfAs<TabBarController>();
  auto old = selectedViewController();
  // Precondition: index is within controllers_; callers check it.
  auto next = controllers_[index];
  // Also counts as a change when the same controller's view is not yet in the container, as on the
  // first show after loadView.
  bool changed = old != next || !next->viewIfLoaded() || next->viewIfLoaded()->superview() != container_;
  selected_ = index;
  // Selection and tab highlight update even before the view has loaded.
  tabBar_->setSelectedItem(next->tabBarItem());
  if (!container_ || !changed) return;
  bool onScreen = isOnScreen();
  // Both begins come before the views swap and both ends after, each without animation.
  if (onScreen && old && old != next) old->beginAppearanceTransition(false, false);
  if (onScreen) next->beginAppearanceTransition(true, false);
  if (old && old != next)
    if (auto v = old->viewIfLoaded()) v->removeFromSuperview();
  auto v = next->view();
  v->setFrame(container_->bounds());
  container_->addSubview(v);
  if (onScreen && old && old != next) old->endAppearanceTransition();
  if (onScreen) next->endAppearanceTransition();
}

bool TabBarController::userSelectTab(int index) {
  if (index < 0 || index >= static_cast<int>(controllers_.size())) return false;
  auto keep = selfAs<TabBarController>();
  auto vc = controllers_[index];
  // The delegate may veto the tap; shouldSelect is asked before anything changes.
  if (auto d = delegate(); d && !d->shouldSelect(*this, *vc)) return false;
  setSelectedIndex(index);
  // didSelect follows every accepted tap, including one on the tab already selected.
  if (auto d = delegate()) d->didSelect(*this, *vc);
  return true;
}

}  // namespace platform::ui
