/*
 * Checks QVViewController's hooks and helpers inside the started app: visible-period reports,
 * navigation bar colour, where back leads, nearest-controller lookup by class, and the description
 * of a pushed screen. TestScreen counts its configureView and viewDidFirstAppear calls, while
 * TestOtherScreen and TestSubScreen give further classes, declared with KUVARO_CLASS and
 * KUVARO_DEFINE_CLASS along with their base, which the class lookups and the ENTER and LEAVE
 * reports name. showInNavigation wraps a root controller in a navigation controller and makes it
 * the app's root, the setup most tests start from.
 */
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVViewController.h"
#include "app_ui_fixture.h"

// A screen counting its hooks.
class TestScreen : public QVViewController {
 public:
  void configureView() override { ++configured; }
  void viewDidFirstAppear(bool) override { ++firstAppeared; }
  int configured = 0, firstAppeared = 0;
  KUVARO_CLASS(TestScreen)
};
KUVARO_DEFINE_CLASS(TestScreen, QVViewController)

class TestOtherScreen : public QVViewController {
  KUVARO_CLASS(TestOtherScreen)
};
KUVARO_DEFINE_CLASS(TestOtherScreen, QVViewController)

class TestSubScreen : public TestScreen {
  KUVARO_CLASS(TestSubScreen)
};
// Deriving from TestScreen gives the nearest-controller lookup both an exact and an inherited
// match to choose from.
KUVARO_DEFINE_CLASS(TestSubScreen, TestScreen)

namespace {

using app_ui_testing::AppUiTest;
using platform::ui::ViewController;

class ViewControllerTest : public AppUiTest {
 protected:
  void SetUp() override {
    AppUiTest::SetUp();
    app = startApp();
  }
  // A navigation controller as the root container's content.
  std::shared_ptr<QVNavigationController> showInNavigation(const std::shared_ptr<ViewController>& vc) {
    // Built through QVFlowUtil, so the controller is a QVNavigationController, and set as root
    // without animation so the screen has appeared before the test goes on.
    auto nav = QVFlowUtil::navigationControllerWithRootViewController(vc);
    app->setRootViewController(nav, false);
    return nav;
  }
  std::shared_ptr<QVApplication> app;
};

TEST_F(ViewControllerTest, EachVisiblePeriodIsReportedOnceWithItsDuration) {
  auto home = std::make_shared<TestScreen>();
  auto nav = showInNavigation(home);
  EXPECT_EQ(home->state(), QVViewController::kStateAppeared);
  // Already in kStateAppeared, so this call starts no second period and adds no ENTER report.
  home->viewWillAppear(false);  // a repeated call in the same state is ignored
  advance(2.5);
  auto other = std::make_shared<TestOtherScreen>();
  nav->pushViewController(other, true);
  advance(platform::ui::NavigationController::kTransitionDuration);
  EXPECT_EQ(home->state(), QVViewController::kStateDisappeared);
  // The other screen's period counts from the push, so its 1500 ms is this 1.15 s plus the
  // kTransitionDuration waited before.
  advance(1.15);
  nav->popViewController(false);
  advance(0.25);
  nav->pushViewController(other, false);
  pump();
  // Home appeared twice yet configureView and viewDidFirstAppear ran once each.
  EXPECT_EQ(home->configured, 1);
  EXPECT_EQ(home->firstAppeared, 1);
  // A period is reported on leaving, with its length in milliseconds, so the screen still on top
  // has only its ENTER.
  EXPECT_EQ(screenReports(), (std::vector<std::string>{"ENTER TestScreen", "LEAVE TestScreen 2500",
                                                       "ENTER TestOtherScreen", "LEAVE TestOtherScreen 1500",
                                                       "ENTER TestScreen", "LEAVE TestScreen 250",
                                                       "ENTER TestOtherScreen"}));
}

TEST_F(ViewControllerTest, ScreenColourIsGivenBackWhenTheScreenGoes) {
  platform::ui::NavigationBar::appearance().barTintColor = platform::graphics::Color::black();
  auto home = std::make_shared<TestScreen>();
  // Set before the screen shows: on appear the bar takes red and turns opaque, and when another
  // screen is pushed the appearance proxy's black comes back.
  home->setNavbarColor(platform::graphics::Color::red());
  auto nav = showInNavigation(home);
  home->viewWillAppear(false);
  home->viewDidAppear(false);
  EXPECT_EQ(nav->navigationBar()->barTintColor(), platform::graphics::Color::red());
  EXPECT_FALSE(nav->navigationBar()->isTranslucent());
  nav->pushViewController(std::make_shared<TestOtherScreen>(), false);
  EXPECT_EQ(nav->navigationBar()->barTintColor(), platform::graphics::Color::black());
}

TEST_F(ViewControllerTest, BackPopsClosesTheSideViewDismissesOrDoesNothing) {
  auto home = std::make_shared<TestScreen>();
  auto nav = showInNavigation(home);
  auto detail = std::make_shared<TestOtherScreen>();
  nav->pushViewController(detail, false);
  // From a pushed screen back pops to the one below.
  detail->backButtonDidClick(nullptr);
  advance(platform::ui::NavigationController::kTransitionDuration);
  EXPECT_EQ(nav->topViewController(), home);

  home->backButtonDidClick(nullptr);  // the root of the main flow: nothing
  pump();
  EXPECT_EQ(nav->topViewController(), home);

  auto about = std::make_shared<TestScreen>();
  auto sideNav = QVFlowUtil::navigationControllerWithRootViewController(about);
  app->showSideViewController(sideNav, 1);
  advance(0.25);
  // As the root of a side navigation, back closes the side view.
  about->backButtonDidClick(nullptr);
  advance(0.25);
  EXPECT_EQ(app->shownSideViewController(), nullptr);

  auto agreement = std::make_shared<TestOtherScreen>();
  // A presented screen's back dismisses it; the window refuses touches for the length of both the
  // present and the dismiss animation.
  QVFlowUtil::presentViewController(agreement, home, true, true);
  EXPECT_FALSE(app->window()->isUserInteractionEnabled());
  advance(platform::ui::ViewController::kPresentationDuration);
  EXPECT_TRUE(app->window()->isUserInteractionEnabled());
  EXPECT_TRUE(agreement->presentingViewController());
  agreement->backButtonDidClick(nullptr);
  EXPECT_FALSE(app->window()->isUserInteractionEnabled());
  advance(platform::ui::ViewController::kPresentationDuration);
  EXPECT_TRUE(app->window()->isUserInteractionEnabled());
  EXPECT_EQ(agreement->presentingViewController(), nullptr);
}

TEST_F(ViewControllerTest, NearestControllerSkipsTheTopAndPrefersTheExactClass) {
  auto a = std::make_shared<TestScreen>();
  auto b = std::make_shared<TestSubScreen>();
  auto c = std::make_shared<TestOtherScreen>();
  auto d = std::make_shared<TestScreen>();
  auto nav = showInNavigation(a);
  // Stack from bottom to top is a, b, c, d; the lookup skips the top controller d and searches
  // downwards, preferring an exact class match.
  nav->setViewControllers({a, b, c, d}, false);
  // a is an exact TestScreen, so it wins over b, which is nearer but only a subclass.
  EXPECT_EQ(QVNavigation::nearestViewControllerWithClass(*nav, TestScreen::staticClass()), a);
  // No controller is exactly QVViewController, so the nearest subclass below the top, c, is
  // chosen.
  EXPECT_EQ(QVNavigation::nearestViewControllerWithClass(*nav, QVViewController::staticClass()), c);
  EXPECT_EQ(QVNavigation::nearestViewControllerWithClass(*nav, TestSubScreen::staticClass()), b);
  // Popping to b removes c and d, the two controllers returned; with b now on top it is skipped,
  // so a second call finds nothing.
  auto popped = QVNavigation::popToNearestViewControllerWithClass(*nav, TestSubScreen::staticClass(), false);
  ASSERT_TRUE(popped);
  EXPECT_EQ(popped->size(), 2u);
  EXPECT_FALSE(QVNavigation::popToNearestViewControllerWithClass(*nav, TestSubScreen::staticClass(), false));
}

// What a person sees: the pushed screen, its texts, a toast and an alert.
TEST_F(ViewControllerTest, ScreenDescriptionShowsThePushedScreenWithToastAndAlert) {
  auto home = std::make_shared<TestOtherScreen>();
  home->setTitle("首页");
  auto nav = showInNavigation(home);
  // Pushed by class name; the title and amount text checked below come with that screen, not from
  // this test.
  QVFlowUtil::pushScreen("TestScreen", nav, true);
  advance(platform::ui::NavigationController::kTransitionDuration);
  QVToast::showWithText("交易成功");
  auto alert = std::make_shared<QVBlockAlertView>("提示", "是否打印签购单？");
  alert->addButtonWithTitle("取消");
  alert->addButtonWithTitle("打印");
  int printed = 0;
  alert->setBlockForOk([&] { ++printed; });
  alert->show();

  const std::string screen = platform::ui::describeScreen();
  // The description's first line names the class of the top screen.
  EXPECT_EQ(screen.substr(0, screen.find('\n')), "TestScreen");
  EXPECT_NE(screen.find("title: 收款"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\"金额 12.00\""), std::string::npos) << screen;
  EXPECT_NE(screen.find("toast \"交易成功\""), std::string::npos) << screen;
  EXPECT_NE(screen.find("alert \"提示\" \"是否打印签购单？\""), std::string::npos) << screen;
  EXPECT_NE(screen.find("[1] \"打印\""), std::string::npos) << screen;
  // Button 1, the second one added, runs the ok block once.
  EXPECT_TRUE(platform::ui::tapAlertButton(1));
  EXPECT_EQ(printed, 1);

  // The nib's back button pops the screen.
  advance(2);
  auto top = nav->topViewController();
  // The screen's back button is taken as the second subview of its view.
  auto back = std::dynamic_pointer_cast<platform::ui::Button>(top->view()->subviews()[1]);
  ASSERT_TRUE(back);
  EXPECT_TRUE(platform::ui::tap(back));
  advance(platform::ui::NavigationController::kTransitionDuration);
  EXPECT_EQ(nav->topViewController(), home);
}

}  // namespace
