/*
 * Checks QVApplication on the app UI fixture. Starting it builds the key window with the root
 * container, starts the logger and the exception handler, and records launch and activity times on
 * the test clock. Further tests link the launch type to the launch options and follow the
 * background task started on each entry into the background. They also cover dialing, keyboard
 * tracking and URL opening. resetForTesting between starts makes the next startApp act as a new
 * launch.
 */
#include "app/ui/QVApplication.h"
#include "app_ui_fixture.h"

namespace {

using app_ui_testing::AppUiTest;
using platform::Dictionary;
using platform::ui::Application;

using ApplicationTest = AppUiTest;

TEST_F(ApplicationTest, StartMakesTheWindowWithTheRootContainerAndRecordsTheLaunch) {
  auto app = startApp();
  ASSERT_TRUE(app->window());
  EXPECT_EQ(Application::shared()->keyWindow(), app->window());
  EXPECT_TRUE(app->appRootViewController());
  EXPECT_TRUE(QVLogger::sharedLogger()->isRunning());
  EXPECT_TRUE(QVGetUncaughtExceptionHandler());
  EXPECT_EQ(app->launchType(), QVApplication::kPlain);
  EXPECT_EQ(app->launchTime(), clock->now());
  EXPECT_EQ(app->lastActiveTime(), clock->now());
  EXPECT_FALSE(app->lastDeactiveTime()) << "a first launch";
  EXPECT_EQ(platform::ui::NavigationBar::appearance().barTintColor, platform::graphics::Color::black());
}

TEST_F(ApplicationTest, LaunchTypeFollowsTheOptions) {
  struct Case {
    Dictionary options;
    uint64_t type;
  };
  // A URL with a local notification gives 3, with a remote notification 2, and alone 4. A
  // source-application key alone leaves 0.
  const std::vector<Case> cases{
      {Dictionary{{kLaunchOptionsURLKey, "kuvaro://"}, {kLaunchOptionsLocalNotificationKey, 1}}, 3},
      {Dictionary{{kLaunchOptionsURLKey, "kuvaro://"}, {kLaunchOptionsRemoteNotificationKey, 1}}, 2},
      {Dictionary{{kLaunchOptionsURLKey, "kuvaro://"}}, 4},
      {Dictionary{{"UIApplicationLaunchOptionsSourceApplicationKey", "x"}}, 0},
  };
  for (const auto& c : cases) {
    QVApplication::resetForTesting();
    // The reset before each start keeps one row's launch from carrying into the next.
    EXPECT_EQ(startApp(c.options)->launchType(), c.type);
  }
}

TEST_F(ApplicationTest, EachEntryIntoTheBackgroundKeepsItsOwnThirtySecondTask) {
  auto app = startApp();
  Application::shared()->enterBackground();
  EXPECT_EQ(platform::UserDefaults::standard()->dateForKey(QVApplication::kUserDefaultsLastEnterBackgroundTime),
            clock->now());
  // Tasks start at 0 s and 10 s. The advance to 30 s ends the first task and the later advance to
  // 40 s ends the second, each 30 s after its own start.
  advance(10);
  Application::shared()->enterForeground();
  EXPECT_EQ(app->lastActiveTime(), clock->now());
  Application::shared()->enterBackground();
  ASSERT_EQ(app->backgroundTasks().size(), 2u);
  const auto second = app->backgroundTasks()[1];
  advance(20);
  pump();
  // Only the second task's id is still held, both by the app and by the system side.
  EXPECT_EQ(app->backgroundTasks(), std::vector<QVApplication::BackgroundTaskId>{second});
  EXPECT_EQ(Application::shared()->activeBackgroundTasks(), std::vector<QVApplication::BackgroundTaskId>{second});
  advance(10);
  pump();
  EXPECT_TRUE(Application::shared()->activeBackgroundTasks().empty());

  // The system's expiry ends a task first; the timer then finds nothing to end.
  Application::shared()->enterBackground();
  Application::shared()->expireBackgroundTasksForTesting();
  EXPECT_TRUE(app->backgroundTasks().empty());
  advance(30);

  // The next launch sees when this one last went to the background.
  const auto left = app->lastDeactiveTime();
  QVApplication::resetForTesting();
  EXPECT_EQ(startApp()->lastDeactiveTime(), left);
}

TEST_F(ApplicationTest, DialsWithoutDashes) {
  auto app = startApp();
  // With the dashes removed, "---" leaves nothing to dial, and nil is ignored. Neither one opens a
  // call view.
  app->callPhoneNumber("---");
  app->callPhoneNumber(std::nullopt);
  EXPECT_FALSE(app->phoneCallView());
  app->callPhoneNumber("400-123-4567");
  ASSERT_TRUE(app->phoneCallView());
  EXPECT_EQ(app->phoneCallView()->loadedURL(), "tel://4001234567");
}

TEST_F(ApplicationTest, ReadsTheKeyboardTopAndOpensURLs) {
  auto app = startApp();

  EXPECT_EQ(app->keyboardTop(), 0);
  platform::NotificationCenter::defaultCenter().post(
      platform::ui::kKeyboardWillChangeFrameNotification, nullptr,
      Dictionary{{platform::ui::kKeyboardFrameEndKey, platform::Array{0, 352, 320, 216}}});
  // The top is the end frame's y value, 352, from an array of x, y, width and height.
  EXPECT_EQ(app->keyboardTop(), 352);
  EXPECT_TRUE(app->openURL("tel://10086"));
  EXPECT_FALSE(app->openURL("weixin://pay"));
}

}  // namespace
