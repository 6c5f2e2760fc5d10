#pragma once
// Controllers: the view controller with its lifecycle, child controllers and
// modal presentation; the navigation controller; the tab bar controller.
//
// Lifecycle. view() loads the view on first access (loadView, then
// viewDidLoad). Appearance calls come in pairs, will then did, each at most
// once per visible period:
// - a container's own transitions (push, pop, tab switch, present, dismiss)
//   call them on the controllers concerned, and only while the container is
//   on screen; the did-calls come when the transition ends (animated: after
//   its duration on the clock, on the main run loop);
// - a controller's view entering or leaving a visible window in any other
//   way (window root change, makeKeyAndVisible, an app container adding a
//   child's view) gives both calls at once;
// - a controller forwards its calls to the controllers whose views lie in
//   its own view (the visible child of a container).
// Presentation is full screen: the presented view covers the window and the
// covered controller's view leaves the window until the dismissal.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/bars.h"
#include "platform/ui/view.h"

namespace platform::ui {

// An animation or a controller transition (push, pop, present, dismiss) is
// under way: what is on screen is still moving. Main thread.
bool animationsRunning();

// Posted on the default centre, with the controller as sender, right after a
// controller's viewDidDisappear: its screen is gone (popped, covered,
// replaced). What belongs to a screen without being in its view (a toast laid
// over the window for it) goes with it by this.
inline constexpr const char* kViewControllerDidDisappearNotification = "KuvaroViewControllerDidDisappearNotification";

class NavigationController;
class TabBarController;

class ViewController : public Object {
 public:
  enum class Appearance { disappeared, willAppear, appeared, willDisappear };
  static constexpr double kPresentationDuration = 0.4;

  ViewController() = default;
  explicit ViewController(std::string nibName) : nibName_(std::move(nibName)) {}
  ~ViewController() override;

  // The view, loaded on first access.
  std::shared_ptr<View> view();
  std::shared_ptr<View> viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view);
  // Loads the nib named nibName() with this controller as its owner (the
  // nib's "owner" outlet "view" gives the view), or makes a plain view of the
  // screen's size.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void didReceiveMemoryWarning() {}
  const std::string& nibName() const { return nibName_; }
  void setNibName(std::string n) { nibName_ = std::move(n); }
  // The view a nib bound to this controller's outlet of that name, while it
  // lives (the loader records each outlet it binds; lookups by name use it).
  std::shared_ptr<View> nibOutlet(std::string_view name) const;
  void recordNibOutlet(std::string name, const std::shared_ptr<View>& view);
  // The names of the outlets a nib bound to `view`, in name order.
  std::vector<std::string> nibOutletNames(const View& view) const;
  // Every recorded outlet whose view still lives, by name.
  std::vector<std::pair<std::string, std::shared_ptr<View>>> nibOutlets() const;
  Appearance appearance() const { return appearance_; }
  bool isOnScreen() const { return appearance_ == Appearance::willAppear || appearance_ == Appearance::appeared; }

  // Titles and bar items.
  const std::string& title() const { return title_; }
  virtual void setTitle(std::string t);
  std::shared_ptr<NavigationItem> navigationItem();
  std::shared_ptr<TabBarItem> tabBarItem();
  bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
  void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }

  // Containment.
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  // Adds the child (calling its willMoveToParent(this)); the container then
  // places the child's view and calls didMoveToParent(this).
  virtual void addChildViewController(const std::shared_ptr<ViewController>& child);
  // Removes this controller from its parent and calls didMoveToParent(nullptr);
  // the container calls willMoveToParent(nullptr) first.
  virtual void removeFromParentViewController();
  virtual void willMoveToParentViewController(ViewController* parent) {}
  virtual void didMoveToParentViewController(ViewController* parent) {}
  std::shared_ptr<NavigationController> navigationController() const;
  std::shared_ptr<TabBarController> tabBarController() const;

  // Modal presentation. The presenting controller is the outermost container
  // of the controller asked; a container that already presents refuses (no
  // completion). Completions run on the main run loop after the transition.
  void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                             std::function<void()> completion = {});
  // Dismisses what this controller (or its outermost container) presents, or,
  // when it presents nothing, this controller's own presentation.
  void dismissViewController(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentingViewController() const;
  std::shared_ptr<ViewController> presentedViewController() const;
  bool isBeingDismissed() const { return dismissing_; }

  // Status bar and rotation preferences.
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::defaultStyle; }
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual StatusBarAnimation preferredStatusBarUpdateAnimation() const { return StatusBarAnimation::fade; }
  // Applies the key window's root controller's preferences to the application.
  virtual void setNeedsStatusBarAppearanceUpdate();
  virtual bool shouldAutorotate() const { return true; }
  virtual unsigned supportedInterfaceOrientations() const { return 2; }  // portrait

  // The child a person sees (containers: the top or selected one). Default:
  // the front-most shown child whose view lies in this view.
  virtual std::shared_ptr<ViewController> visibleChildViewController() const;
  // The name on the first line of the screen description.
  virtual std::string screenClassName() const { return classInfo().name(); }

  // Appearance transitions for containers (see the header comment).
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();

  KUVARO_CLASS(ViewController)

 protected:
  template <typename T>
  std::shared_ptr<T> selfAs() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  // The outermost container (no parent): where presentations hang.
  std::shared_ptr<ViewController> presentationHost();

 private:
  friend class Window;
  std::string nibName_;
  std::map<std::string, std::weak_ptr<View>, std::less<>> nibOutlets_;
  std::shared_ptr<View> view_;
  bool loadingView_ = false;
  bool viewDidLoadCalled_ = false;
  Appearance appearance_ = Appearance::disappeared;
  bool transitionAnimated_ = false;
  std::vector<std::weak_ptr<ViewController>> forwarded_;
  std::string title_;
  std::shared_ptr<NavigationItem> navigationItem_;
  std::shared_ptr<TabBarItem> tabBarItem_;
  bool hidesBottomBar_ = false;
  std::weak_ptr<ViewController> parent_;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  bool dismissing_ = false;
};

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShow(NavigationController&, ViewController&, bool animated) {}
  virtual void didShow(NavigationController&, ViewController&, bool animated) {}
};

class NavigationController : public ViewController {
 public:
  static constexpr double kTransitionDuration = 0.35;

  NavigationController();
  explicit NavigationController(const std::shared_ptr<ViewController>& root);
  // With a navigation bar of the app's own class.
  NavigationController(const std::shared_ptr<ViewController>& root, std::shared_ptr<NavigationBar> bar);

  static std::shared_ptr<NavigationController> make(const std::shared_ptr<ViewController>& root,
                                                    std::shared_ptr<NavigationBar> bar = nullptr);

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated = false);
  void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
  // nullptr when only the root is left.
  std::shared_ptr<ViewController> popViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  // Empty when vc is not in the stack.
  std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& vc,
                                                                   bool animated);
  std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  // The top controller, or what it presents.
  std::shared_ptr<ViewController> visibleViewController() const;
  bool isTransitioning() const { return transitions_ > 0; }

  std::shared_ptr<NavigationBar> navigationBar() const { return bar_; }
  bool isNavigationBarHidden() const { return bar_->isHidden(); }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }

  void loadView() override;
  std::shared_ptr<ViewController> visibleChildViewController() const override { return topViewController(); }

  KUVARO_CLASS(NavigationController)

 private:
  void transitionTo(std::vector<std::shared_ptr<ViewController>> stack, bool animated);
  void adoptStack();
  void layoutContent();
  std::shared_ptr<NavigationBar> bar_;
  std::shared_ptr<View> container_;
  std::vector<std::shared_ptr<ViewController>> stack_;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
  int transitions_ = 0;
};

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool shouldSelect(TabBarController&, ViewController&) { return true; }
  virtual void didSelect(TabBarController&, ViewController&) {}
};

class TabBarController : public ViewController {
 public:
  TabBarController();

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated = false);
  int selectedIndex() const { return selected_; }
  // Selection by code does not ask the delegate.
  virtual void setSelectedIndex(int index);
  std::shared_ptr<ViewController> selectedViewController() const;
  void setSelectedViewController(const std::shared_ptr<ViewController>& vc);
  // A finger on tab `index`: asks the delegate, selects, tells the delegate.
  bool userSelectTab(int index);
  std::shared_ptr<TabBar> tabBar() const { return tabBar_; }
  std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TabBarControllerDelegate> d) { delegate_ = std::move(d); }

  void loadView() override;
  std::shared_ptr<ViewController> visibleChildViewController() const override { return selectedViewController(); }

  KUVARO_CLASS(TabBarController)

 private:
  void show(int index);
  std::vector<std::shared_ptr<ViewController>> controllers_;
  int selected_ = -1;
  std::shared_ptr<TabBar> tabBar_;
  std::shared_ptr<View> container_;
  std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace platform::ui
