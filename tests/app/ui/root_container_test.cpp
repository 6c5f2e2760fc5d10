#include "app/ui/QVRootViewController.h"
#include "app/ui/QVViewController.h"
#include "app_ui_fixture.h"

namespace {

using app_ui_testing::AppUiTest;
using platform::graphics::AffineTransform;
using platform::ui::StatusBarAnimation;
using platform::ui::View;
using platform::ui::ViewController;

// A side bar that records the will/did calls it hears.
class RecordingBar : public ViewController, public QVSidebarAppearance {
 public:
  void sidebarWillAppear(bool) override { calls.push_back("willAppear"); }
  void sidebarDidAppear(bool) override { calls.push_back("didAppear"); }
  void sidebarWillDisappear(bool) override { calls.push_back("willDisappear"); }
  void sidebarDidDisappear(bool) override { calls.push_back("didDisappear"); }
  // Appearance callbacks, in the order the bar received them.
  std::vector<std::string> calls;
};

class RootContainerTest : public AppUiTest {
 protected:
  // The mask view must exist from the start, because the side bar tests move it and tap it.
  void SetUp() override {
    AppUiTest::SetUp();
    app = startApp();
    root = app->appRootViewController();
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->maskView());
    content = std::make_shared<QVViewController>();
    root->setRootViewController(content);
  }
  std::shared_ptr<QVApplication> app;
  std::shared_ptr<QVRootViewController> root;
  std::shared_ptr<QVViewController> content;
};

TEST_F(RootContainerTest, ContentFadesForAThirdOfASecondWithTouchesOff) {
  EXPECT_EQ(content->view()->superview(), root->view());
  EXPECT_EQ(content->view()->autoresizingMask(), 18u);
  auto button = std::make_shared<platform::ui::Button>(platform::graphics::Rect{10, 100, 100, 44});
  auto next = std::make_shared<QVViewController>();
  next->view()->addSubview(button);

  // Setting the controller that is already shown starts no animation.
  root->setRootViewController(content, true);  // the same content: nothing
  EXPECT_TRUE(View::recentAnimations().empty());

  // The swap fades with ease-in over kContentFadeDuration. While it runs touches are off, so the
  // button on the incoming view cannot be touched, and the status bar update is forced to fade.
  root->setRootViewController(next, true);
  ASSERT_FALSE(View::recentAnimations().empty());
  EXPECT_DOUBLE_EQ(View::recentAnimations().back().duration, QVRootViewController::kContentFadeDuration);
  EXPECT_EQ(View::recentAnimations().back().options.curve, platform::ui::AnimationOptions::Curve::easeIn);
  EXPECT_FALSE(platform::ui::canTouch(*button));
  EXPECT_EQ(root->preferredStatusBarUpdateAnimation(), StatusBarAnimation::fade);
  // The outgoing view takes its end alpha of 0 at once.
  EXPECT_EQ(content->view()->alpha(), 0);

  // Once the fade ends, the old content is out of both the view tree and the controller tree. The
  // forced status bar animation is back to kNotForced.
  advance(QVRootViewController::kContentFadeDuration);
  EXPECT_TRUE(platform::ui::canTouch(*button));
  EXPECT_EQ(content->view()->superview(), nullptr);
  EXPECT_EQ(content->parentViewController(), nullptr);
  EXPECT_EQ(root->forcedStatusBarAnimation(), QVRootViewController::kNotForced);

  // Without animation the views swap at once.
  root->setRootViewController(content, false);
  EXPECT_EQ(next->view()->superview(), nullptr);
  EXPECT_EQ(root->rootViewController(), content);
}

TEST_F(RootContainerTest, RightSideBarMovesTheContentEightyPointsLeftAndTheMaskClosesIt) {
  auto bar = std::make_shared<RecordingBar>();
  root->setRightSidebarViewController(bar);
  // Installing the bar puts its view first among the root's subviews, hidden until the bar opens.
  EXPECT_EQ(root->view()->subviews().front(), bar->view()) << "side bars lie behind everything";
  EXPECT_TRUE(bar->view()->isHidden());

  app->setRightSidebarHidden(false, true);
  // Opening shifts the content and the mask together by -80 points. The mask comes to the front at
  // full opacity, so touches on the content land on the mask.
  EXPECT_EQ(content->view()->transform(), AffineTransform::translation(-80, 0));
  EXPECT_EQ(root->maskView()->transform(), AffineTransform::translation(-80, 0));
  EXPECT_EQ(root->maskView()->alpha(), 1);
  EXPECT_EQ(root->view()->subviews().back(), root->maskView());
  // Overlapping requests are dropped while the bar moves.
  app->setRightSidebarHidden(true, true);
  advance(QVRootViewController::kRightSidebarDuration);
  EXPECT_FALSE(app->isRightSidebarHidden());
  EXPECT_EQ(bar->calls, (std::vector<std::string>{"willAppear", "didAppear"}));

  // Tapping the mask closes the bar. The content transform returns to identity, and the mask and
  // the bar are hidden again.
  EXPECT_TRUE(platform::ui::tap(root->maskView()));
  advance(QVRootViewController::kRightSidebarDuration);
  EXPECT_TRUE(app->isRightSidebarHidden());
  EXPECT_TRUE(content->view()->transform().isIdentity());
  EXPECT_TRUE(root->maskView()->isHidden());
  EXPECT_TRUE(bar->view()->isHidden());
}

TEST_F(RootContainerTest, LeftSideBarOvershootsThenSettlesEvenWithoutAnimation) {
  auto bar = std::make_shared<RecordingBar>();
  root->setLeftSidebarViewController(bar);
  // Even with animation off, opening runs a settle animation of kSidebarSettleDuration. The
  // content already holds the final transform: scale 0.7 and translation 178, 30, which differs
  // from the overshoot.
  root->setLeftSidebarHidden(false, false);
  EXPECT_FALSE(root->leftSidebarHidden());
  const auto overshoot = root->leftSidebarTransform().scaledBy(0.995, 0.995).translatedBy(2, 0);
  ASSERT_FALSE(View::recentAnimations().empty());
  EXPECT_DOUBLE_EQ(View::recentAnimations().back().duration, QVRootViewController::kSidebarSettleDuration);
  // The settle animation applies its end state at once.
  EXPECT_EQ(content->view()->transform(), root->leftSidebarTransform());
  EXPECT_NE(overshoot, root->leftSidebarTransform());
  EXPECT_EQ(root->leftSidebarTransform(), (AffineTransform{0.7, 0, 0, 0.7, 178, 30}));

  // While the left bar is open, its controller decides the status bar.
  content->view();
  EXPECT_EQ(root->preferredStatusBarStyle(), bar->preferredStatusBarStyle());
  root->setLeftSidebarHidden(true, false);
  // With the left bar closed, the root falls back to light content. setStatusBarHidden then sets
  // both the hidden flag and the style.
  EXPECT_EQ(root->preferredStatusBarStyle(), platform::ui::StatusBarStyle::lightContent);
  root->setStatusBarHidden(true, platform::ui::StatusBarStyle::defaultStyle, StatusBarAnimation::none, 0);
  EXPECT_TRUE(root->prefersStatusBarHidden());
  EXPECT_EQ(root->preferredStatusBarStyle(), platform::ui::StatusBarStyle::defaultStyle);
}

TEST_F(RootContainerTest, SideViewSlidesInFromTheRightAndBackOut) {
  auto page = std::make_shared<QVViewController>();
  const double start = content->view()->center().x;
  // The page is placed at x 0 and the content centre moves 320 points left at once. The page
  // counts as the shown side view only after kSideViewDuration.
  app->showSideViewController(page, 1);
  EXPECT_EQ(page->view()->frame().origin.x, 0);
  EXPECT_EQ(content->view()->center().x, start - 320);
  advance(QVRootViewController::kSideViewDuration);
  EXPECT_EQ(app->shownSideViewController(), page);
  EXPECT_EQ(platform::ui::topViewController(), page);

  // Hiding reverses the slide. After the duration, the page view is removed and the content centre
  // is back at start.
  app->hideSideViewController();
  advance(QVRootViewController::kSideViewDuration);
  EXPECT_EQ(app->shownSideViewController(), nullptr);
  EXPECT_EQ(page->view()->superview(), nullptr);
  EXPECT_EQ(content->view()->center().x, start);
}

}  // namespace
