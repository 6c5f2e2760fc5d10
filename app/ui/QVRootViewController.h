#pragma once
// The window's root controller for the life of the app: one content
// controller replaced with a fade, a left and a right side bar revealed
// behind the content (which moves away under a mask that closes the bar when
// tapped), full-size side views slid over everything, and the status bar's
// look for the whole app (from the content, or forced by a caller).
//
// Loaded from the nib "QVRootViewController": the main view with the
// subviews behind the outlets maskView and statusBarMaskView; a tap on the
// mask goes to didTapMaskView:. Main thread only.

#include <cstdint>
#include <memory>

#include "platform/ui/view_controller.h"

// Side-bar controllers that want to hear their bar open and close derive
// from this as well; the defaults do nothing (not implemented).
class QVSidebarAppearance {
 public:
  virtual ~QVSidebarAppearance() = default;
  virtual void sidebarWillAppear(bool animated) {}
  virtual void sidebarDidAppear(bool animated) {}
  virtual void sidebarWillDisappear(bool animated) {}
  virtual void sidebarDidDisappear(bool animated) {}
};

class QVRootViewController : public platform::ui::ViewController {
 public:
  using ViewController = platform::ui::ViewController;
  using AffineTransform = platform::graphics::AffineTransform;

  static constexpr double kContentFadeDuration = 0.35;
  static constexpr double kSidebarSettleDuration = 0.25;
  static constexpr double kLeftSidebarMainDuration = 0.18;
  static constexpr double kRightSidebarDuration = 0.25;
  static constexpr double kSideViewDuration = 0.25;
  static constexpr int64_t kNotForced = -1;
  // shownSideViewPosition: from the left; any other value is from the right.
  static constexpr uint64_t kSideViewFromLeft = 0;
  static constexpr uint64_t kSideViewFromRight = 1;

  QVRootViewController() = default;

  void viewDidLoad() override;

  // Content.
  std::shared_ptr<ViewController> rootViewController() const { return content_.lock(); }
  void setRootViewController(const std::shared_ptr<ViewController>& vc, bool animated = false);
  // Also gives the child's view flexible width and height and runs adjustChildPostion.
  void addChildViewController(const std::shared_ptr<ViewController>& child) override;
  virtual void adjustChildPostion(const std::shared_ptr<ViewController>& child) {}
  void adjustAllChildrenPostion();
  bool shouldAutorotate() const override;
  unsigned supportedInterfaceOrientations() const override;

  // Side bars.
  std::shared_ptr<ViewController> leftSidebarViewController() const { return left_.lock(); }
  void setLeftSidebarViewController(const std::shared_ptr<ViewController>& vc);
  std::shared_ptr<ViewController> rightSidebarViewController() const { return right_.lock(); }
  void setRightSidebarViewController(const std::shared_ptr<ViewController>& vc);
  bool leftSidebarHidden() const { return leftHidden_; }
  bool rightSidebarHidden() const { return rightHidden_; }
  void setLeftSidebarHidden(bool hidden, bool animated = false, bool maskStatusBar = false);
  void setRightSidebarHidden(bool hidden, bool animated = false, bool maskStatusBar = false);
  const AffineTransform& leftSidebarTransform() const { return leftTransform_; }
  void setLeftSidebarTransform(const AffineTransform& t) { leftTransform_ = t; }
  const AffineTransform& rightSidebarTransform() const { return rightTransform_; }
  void setRightSidebarTransform(const AffineTransform& t) { rightTransform_ = t; }
  // Closes the left bar, then the right one, both animated.
  void didTapMaskView(const std::shared_ptr<platform::Object>& sender);

  // Side views.
  std::shared_ptr<ViewController> shownSideViewController() const { return shownSide_.lock(); }
  uint64_t shownSideViewPosition() const { return shownSidePosition_; }
  void showSideViewController(const std::shared_ptr<ViewController>& vc, uint64_t position);
  void hideSideViewController() { hideSideViewControllerAnimated(true); }
  void hideSideViewControllerAnimated(bool animated);

  // Status bar.
  void setStatusBarHidden(bool hidden, platform::ui::StatusBarStyle style,
                          platform::ui::StatusBarAnimation animation, double animationDuration);
  void resetStatusBarWithAnimated(bool animated, double animationDuration);
  int64_t forcedStatusBarStyle() const { return forcedStyle_; }
  int64_t forcedStatusBarHidden() const { return forcedHidden_; }
  int64_t forcedStatusBarAnimation() const { return forcedAnimation_; }
  platform::ui::StatusBarStyle preferredStatusBarStyle() const override;
  bool prefersStatusBarHidden() const override;
  platform::ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override;
  void setNeedsStatusBarAppearanceUpdate() override;

  // Nib outlets.
  std::shared_ptr<platform::ui::View> maskView() const { return mask_.lock(); }
  void setMaskView(std::weak_ptr<platform::ui::View> v) { mask_ = std::move(v); }
  std::shared_ptr<platform::ui::View> statusBarMaskView() const { return statusBarMask_.lock(); }
  void setStatusBarMaskView(std::weak_ptr<platform::ui::View> v) { statusBarMask_ = std::move(v); }

  std::shared_ptr<platform::ui::NavigationController> lastSelectedTab() const { return lastSelectedTab_.lock(); }
  void setLastSelectedTab(std::weak_ptr<platform::ui::NavigationController> n) { lastSelectedTab_ = std::move(n); }

  // What a person sees: the side view when one is shown, else the content.
  std::shared_ptr<ViewController> visibleChildViewController() const override;

  KUVARO_CLASS(QVRootViewController)

 private:
  void installSidebar(std::weak_ptr<ViewController>& slot, const std::shared_ptr<ViewController>& vc);
  void removeChild(const std::shared_ptr<ViewController>& child);
  void setSidebarHidden(bool left, bool hidden, bool animated, bool maskStatusBar);
  void finishSidebar(bool left, bool hidden, bool animated);
  void setContentAndMaskTransform(const AffineTransform& t, double maskAlpha);
  std::shared_ptr<ViewController> statusBarSource() const;
  std::shared_ptr<platform::ui::Window> windowShared() const;

  std::weak_ptr<ViewController> content_, left_, right_, shownSide_;
  std::weak_ptr<platform::ui::View> mask_, statusBarMask_;
  std::weak_ptr<platform::ui::NavigationController> lastSelectedTab_;
  bool leftHidden_ = true, rightHidden_ = true;
  bool sidebarAnimating_ = false;
  AffineTransform leftTransform_ = AffineTransform::scaling(0.7, 0.7).concat(AffineTransform::translation(178, 30));
  AffineTransform rightTransform_ = AffineTransform::translation(-80, 0);
  int64_t forcedStyle_ = kNotForced, forcedHidden_ = kNotForced, forcedAnimation_ = kNotForced;
  uint64_t shownSidePosition_ = 0;
};
