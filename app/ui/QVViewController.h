#pragma once
// The base of every screen, and the navigation classes the screen starter
// creates.
//
// QVViewController gives each screen an appearance state machine with two
// hooks (configureView once after loading, viewDidFirstAppear on the first
// appearance), reports each visible period to the event logger (ENTER at
// will-appear, LEAVE with the time on screen at will-disappear), keeps the
// navigation bar's visibility and colour per screen, fixes the status bar's
// look (light content, slide) and offers the back, home and side-bar actions
// the screens' nibs connect to their buttons ("backButtonDidClick:" ...).
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"

class QVViewController : public platform::ui::ViewController {
 public:
  using Object = platform::Object;
  using Color = platform::graphics::Color;

  // Appearance states.
  static constexpr int64_t kStateLoaded = 0;
  static constexpr int64_t kStateWillAppear = 1;
  static constexpr int64_t kStateAppeared = 2;
  static constexpr int64_t kStateWillDisappear = 3;
  static constexpr int64_t kStateDisappeared = 4;

  using ViewController::ViewController;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Hooks: the screen builds its interface once after loading; the first
  // appearance (and only that one) calls viewDidFirstAppear.
  virtual void configureView() {}
  virtual void viewDidFirstAppear(bool animated) {}

  int64_t state() const { return state_; }
  bool isViewAppeared() const { return state_ == kStateAppeared; }
  bool firstAppeared() const { return firstAppeared_; }

  bool isNavigationBarHidden() const { return navigationBarHidden_; }
  void setNavigationBarHidden(bool h) { navigationBarHidden_ = h; }
  bool isTabBarHidden() const { return tabBarHidden_; }
  void setTabBarHidden(bool h) { tabBarHidden_ = h; }
  bool isLeftNavigationBadgeHidden() const { return leftBadgeHidden_; }
  bool isRightNavigationBadgeHidden() const { return rightBadgeHidden_; }
  // Also forwarded to the screen's QVNavigationController.
  void setLeftNavigationBadgeHidden(bool h);
  void setRightNavigationBadgeHidden(bool h);
  // A bar colour while this screen is shown; nullopt for the app's default.
  std::optional<Color> navbarColor() const { return navbarColor_; }
  void setNavbarColor(std::optional<Color> c) { navbarColor_ = c; }

  virtual bool hasSidebarBadge() const { return false; }
  void showActionSheet(const std::shared_ptr<platform::ui::ActionSheet>& sheet);

  platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
    return platform::ui::StatusBarStyle::lightContent;
  }
  bool prefersStatusBarHidden() const override { return false; }
  platform::ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override {
    return platform::ui::StatusBarAnimation::slide;
  }
  void setNeedsStatusBarAppearanceUpdate() override;

  // Actions of the screens' buttons.
  void backButtonDidClick(const std::shared_ptr<Object>& sender);
  void homeButtonDidClick(const std::shared_ptr<Object>& sender);
  void leftSidebarButtonDidClick(const std::shared_ptr<Object>& sender);
  void rightSidebarButtonDidClick(const std::shared_ptr<Object>& sender);

  KUVARO_CLASS(QVViewController)

 private:
  // Dismisses this screen's presentation with touches off until it ends.
  void dismissPresentedSelf();

  bool navigationBarHidden_ = false;
  bool tabBarHidden_ = true;
  bool leftBadgeHidden_ = true;
  bool rightBadgeHidden_ = true;
  std::optional<Color> navbarColor_;
  bool firstAppeared_ = true;
  int64_t state_ = kStateLoaded;
  // The clock time of the last will-appear that counted.
  double appearTime_ = 0;
};

// The navigation bar of the app's navigation controllers, with two badges.
class QVNavigationBar : public platform::ui::NavigationBar {
 public:
  using NavigationBar::NavigationBar;
  // A bar with its badges (the badges are added once the bar is shared).
  static std::shared_ptr<QVNavigationBar> make(platform::graphics::Rect frame = {});

  void awakeFromNib() override;
  std::shared_ptr<platform::ui::ImageView> leftBadgeView() const { return leftBadge_; }
  std::shared_ptr<platform::ui::ImageView> rightBadgeView() const { return rightBadge_; }
  bool isLeftBadgeViewHidden() const { return !leftBadge_ || leftBadge_->isHidden(); }
  bool isRightBadgeViewHidden() const { return !rightBadge_ || rightBadge_->isHidden(); }
  void setLeftBadgeViewHidden(bool h);
  void setRightBadgeViewHidden(bool h);

  KUVARO_CLASS(QVNavigationBar)

 private:
  void privateInitialize();
  std::shared_ptr<platform::ui::ImageView> leftBadge_, rightBadge_;
};

// The navigation controller of the app: the top screen decides rotation and
// status bar; two badge views sit on its bar.
class QVNavigationController : public platform::ui::NavigationController {
 public:
  using ViewController = platform::ui::ViewController;
  QVNavigationController();
  // With a QVNavigationBar.
  explicit QVNavigationController(const std::shared_ptr<ViewController>& root);
  static std::shared_ptr<QVNavigationController> make(const std::shared_ptr<ViewController>& root);

  void viewDidLoad() override;
  std::shared_ptr<platform::ui::ImageView> leftBadgeView() const { return leftBadge_; }
  std::shared_ptr<platform::ui::ImageView> rightBadgeView() const { return rightBadge_; }
  bool isLeftBadgeViewHidden() const { return !leftBadge_ || leftBadge_->isHidden(); }
  bool isRightBadgeViewHidden() const { return !rightBadge_ || rightBadge_->isHidden(); }
  void setLeftBadgeViewHidden(bool h);
  void setRightBadgeViewHidden(bool h);

  bool shouldAutorotate() const override;
  unsigned supportedInterfaceOrientations() const override;
  platform::ui::StatusBarStyle preferredStatusBarStyle() const override;
  bool prefersStatusBarHidden() const override;
  platform::ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override;

  KUVARO_CLASS(QVNavigationController)

 private:
  std::shared_ptr<platform::ui::ImageView> leftBadge_, rightBadge_;
};

// A tab bar controller whose selected screen decides rotation and status bar,
// and whose selection by index asks its delegate.
class QVTabBarController : public platform::ui::TabBarController {
 public:
  using ViewController = platform::ui::ViewController;
  std::shared_ptr<ViewController> wrappedSelectedViewController() const;
  void setSelectedIndex(int index) override;

  bool shouldAutorotate() const override;
  unsigned supportedInterfaceOrientations() const override;
  platform::ui::StatusBarStyle preferredStatusBarStyle() const override;
  bool prefersStatusBarHidden() const override;
  platform::ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override;

  KUVARO_CLASS(QVTabBarController)
};

// Stack look-ups on any navigation controller.
struct QVNavigation {
  using ViewController = platform::ui::ViewController;
  // From the top downwards, skipping the top itself: the first controller of
  // exactly the class, else the highest one of a subclass, else nullptr.
  static std::shared_ptr<ViewController> nearestViewControllerWithClass(const platform::ui::NavigationController& nav,
                                                                        const platform::ClassInfo& cls);
  // Pops to that controller; nullopt when there is none.
  static std::optional<std::vector<std::shared_ptr<ViewController>>> popToNearestViewControllerWithClass(
      platform::ui::NavigationController& nav, const platform::ClassInfo& cls, bool animated);
};
