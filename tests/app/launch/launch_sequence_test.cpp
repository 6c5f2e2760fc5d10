// The launch sequence against the local payment server: splash and version
// check, the guide on the first launch only, the update and failure alerts,
// login to the home grid and logout back to the splash.

#include "launch_fixture.h"

#include "app/launch/QVHomeViewController.h"
#include "app/launch/QVUserGuideViewController.h"
#include "platform/ui/controls.h"

namespace launchtest {
namespace {

using platform::ui::Application;

// The first launch fetches the login key, records the guide as shown and then leaves the splash
// for the guide.
TEST_F(LaunchTest, FirstLaunchShowsSplashThenGuideThenLogin) {
  QVStartApplication();
  EXPECT_EQ(topName(), "QVSplashViewController");
  ASSERT_TRUE(waitForScreen("QVUserGuideViewController")) << platform::ui::describeScreen();
  EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey(QVSplashViewController::kUserDefaultsUserGuideShown));
  EXPECT_FALSE(QVAppContext::sharedInstance()->loginPublicKey().empty());

  auto guide = std::dynamic_pointer_cast<QVUserGuideViewController>(platform::ui::topViewController());
  ASSERT_TRUE(guide);
  auto pager = guide->imageListView()->scrollView();
  // Five full-width drags move from page 0 to page 5, and the done button stays hidden before each
  // drag.
  for (int page = 1; page < 6; ++page) {
    EXPECT_TRUE(guide->doneButton()->isHidden()) << "page " << page;
    pager->beginDragging();
    pager->dragBy({pager->bounds().size.width, 0});
    pager->endDragging(true);
    pager->endDecelerating();
    advance(0.3);
  }
  EXPECT_EQ(guide->imageListView()->currentPageIndex(), 5);
  auto done = guide->doneButton();
  // The done button appears only on the last of the six pages.
  EXPECT_FALSE(done->isHidden());
  EXPECT_EQ(done->currentTitle(), "启动Kuvaro");
  ASSERT_TRUE(platform::ui::tap(done));
  EXPECT_TRUE(waitForScreen("QVLoginViewController"));
}

// The guide flag set by the first launch makes the relaunch skip the guide.
TEST_F(LaunchTest, SecondLaunchGoesFromSplashStraightToLogin) {
  QVStartApplication();
  ASSERT_TRUE(waitForScreen("QVUserGuideViewController"));
  relaunch();
  EXPECT_EQ(topName(), "QVSplashViewController");
  EXPECT_TRUE(waitForScreen("QVLoginViewController")) << platform::ui::describeScreen();
}

// A required update leaves only exit or the store, and the login is never reached.
TEST_F(LaunchTest, DemandedUpdateOffersExitOrTheStoreAndNeverTheLogin) {
  server->setUpdateRequired(true);
  const std::string store = "itms-apps://itunes.apple.com/app/id1234567890";
  QVServerSettings::sharedSettings()->setAppStoreURL(store);
  QVStartApplication();
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertMessage(), "有新的版本啦，请下载更新");
  EXPECT_EQ(alert->alertButtonTitles(), (std::vector<std::string>{"退出", "去更新"}));
  EXPECT_FALSE(QVAppContext::sharedInstance()->loginPublicKey().empty()) << "kept before the update decision";

  // Button 1 opens the store link and leaves the splash in place without exiting.
  ASSERT_TRUE(platform::ui::tapAlertButton(1));
  pump();
  EXPECT_EQ(Application::shared()->openedURLs(), std::vector<std::string>{store});
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(topName(), "QVSplashViewController");

  // Checking again meets the same answer; "退出" ends the process.
  std::dynamic_pointer_cast<QVSplashViewController>(platform::ui::topViewController())->checkUpdate();
  ASSERT_TRUE(waitForAlert());
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  // Button 0 records status 0 through the fixture's exit handler instead of ending the process.
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(topName(), "QVSplashViewController");
}

// With no backend URL nothing is pushed, and the store link falls back to the built-in default.
TEST_F(LaunchTest, PushEndpointAndStoreLinkComeFromTheServerSettings) {
  // Unset: nothing is pushed, and "去更新" leads to the built-in store link.
  QVStartApplication();
  EXPECT_FALSE(platform::BackendClient::shared()->endpoint());
  EXPECT_EQ(QVSplashViewController::appStoreURL(), QVServerSettings::kDefaultAppStoreURL);

  auto settings = QVServerSettings::sharedSettings();
  // A scheme the HTTP client refuses at once keeps the pushes off the network.
  settings->setBackendServiceURL("test-push://backend/");
  settings->setAppStoreURL("");  // an empty link is no link: the default stays
  relaunch();
  pump();
  // The trailing slash of the set URL is dropped from the endpoint.
  EXPECT_EQ(platform::BackendClient::shared()->endpoint(), "test-push://backend");
  EXPECT_EQ(QVSplashViewController::appStoreURL(), QVServerSettings::kDefaultAppStoreURL);
}

TEST_F(LaunchTest, UnreachableServerOffersExitOrRetry) {
  sim::PaymentServer::Fault fault;
  fault.kind = sim::PaymentServer::FaultKind::Http500;
  // Only one request fails, so the retry reaches the server and goes on to the guide.
  fault.remaining = 1;
  server->setFault(fault);
  QVStartApplication();
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertMessage(), "网络异常，请稍候再试");
  EXPECT_EQ(alert->alertButtonTitles(), (std::vector<std::string>{"退出程序", "重试"}));

  ASSERT_TRUE(platform::ui::tapAlertButton(1));
  EXPECT_TRUE(QVToast::sharedLoadingToast()->isShowing()) << "the retry shows the loading toast again";
  EXPECT_TRUE(waitForScreen("QVUserGuideViewController"));
  EXPECT_TRUE(exits.empty());
}

// A failure header shows the server's own message with only the exit button.
TEST_F(LaunchTest, ServerRefusalShowsItsMessageWithExitOnly) {
  sim::PaymentServer::Fault fault;
  fault.kind = sim::PaymentServer::FaultKind::FailureHeader;
  fault.errMsg = "系统维护中";
  server->setFault(fault);
  QVStartApplication();
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertMessage(), "系统维护中");
  EXPECT_EQ(alert->alertButtonTitles(), std::vector<std::string>{"退出程序"});
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  EXPECT_EQ(exits, std::vector<int>{0});
}

// Logging in shows the home grid and the side bar, and logging out from the account centre brings
// back a splash that checks the version again.
TEST_F(LaunchTest, LoginReachesTheHomeGridAndLogoutReturnsToTheSplash) {
  platform::UserDefaults::standard()->setBool(QVSplashViewController::kUserDefaultsUserGuideShown, true);
  QVStartApplication();
  ASSERT_TRUE(waitForScreen("QVLoginViewController"));
  auto window = keyWindowView();
  auto fields = std::vector<std::shared_ptr<platform::ui::TextField>>{};
  // The mobile number goes into the first text field found in the window.
  ASSERT_TRUE(platform::ui::typeText(find<platform::ui::TextField>(window, ""), kMobile));
  // The second field is the password.
  std::function<void(const std::shared_ptr<platform::ui::View>&)> collect = [&](const auto& v) {
    if (auto f = std::dynamic_pointer_cast<platform::ui::TextField>(v)) fields.push_back(f);
    for (const auto& s : v->subviews()) collect(s);
  };
  collect(window);
  ASSERT_EQ(fields.size(), 2u);
  ASSERT_TRUE(platform::ui::typeText(fields[1], kPassword));
  ASSERT_TRUE(platform::ui::sendAction(*platform::ui::topViewController(), "didLogin:", nullptr));
  ASSERT_TRUE(waitForScreen("QVHomeViewController")) << platform::ui::describeScreen();
  EXPECT_TRUE(screenShows("账户中心"));
  EXPECT_TRUE(QVApplication::sharedApplication()->rightSidebarViewController()) << "the side bar is installed";

  ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), "账户中心")));
  ASSERT_TRUE(waitForScreen("QVAccountCenterViewController"));
  // Hold the next version check on the server so the splash can be seen
  // before its reply moves the app on.
  auto released = std::make_shared<kuvaro::testing::Flag>();
  // Each delay on the server blocks until the flag is set, which holds the version check.
  server->setDelayFunction([released](double) { released->waitFor("the test to let the held version check go"); });
  server->setFault({sim::PaymentServer::FaultKind::Slow, {}, 1, 1});
  ASSERT_TRUE(platform::ui::sendAction(*platform::ui::topViewController(), "didLogout:", nullptr));
  ASSERT_TRUE(waitForAlert());
  // Button 1 confirms the logout.
  ASSERT_TRUE(platform::ui::tapAlertButton(1));
  pump();
  // The splash is on top while its version check is held on the server.
  EXPECT_EQ(topName(), "QVSplashViewController");
  // Releasing the flag lets the held check answer and the splash move on.
  released->set();
  EXPECT_TRUE(waitForScreen("QVLoginViewController")) << "the new splash checks again and goes to the login";
}

}  // namespace
}  // namespace launchtest
