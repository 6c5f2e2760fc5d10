#pragma once
// The app's own process-wide application object: started once at launch, it
// creates the window with a root container from its nib, starts the logger,
// sets the bars' appearance for the running system version, tracks launch,
// activation and background times, keeps a background task for 30 seconds on
// every entry into the background, remembers the last keyboard frame (toasts
// sit above it), dials numbers, and forwards the screens' side-bar and
// status-bar requests to the root container.
//
// It lives in app/ui (not app/shell) because it owns the root container,
// which the base screens reach through it. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/QVRootViewController.h"
#include "platform/foundation/error.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/ui/application.h"
#include "platform/ui/scroll_view.h"

// Launch-option keys as the system hands them over.
inline constexpr const char* kLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* kLaunchOptionsLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

// The process's one handler of exceptions that nothing caught (the last
// installed wins). It runs before the process terminates.
using QVUncaughtExceptionHandler = std::function<void(const platform::Exception&)>;
void QVSetUncaughtExceptionHandler(QVUncaughtExceptionHandler handler);
QVUncaughtExceptionHandler QVGetUncaughtExceptionHandler();

class QVApplication : public std::enable_shared_from_this<QVApplication> {
 public:
  using ViewController = platform::ui::ViewController;
  using BackgroundTaskId = platform::ui::Application::BackgroundTaskId;

  enum LaunchType : uint64_t { kNotDetermined = 0, kPlain = 1, kRemoteNotification = 2, kLocalNotification = 3, kURL = 4 };
  static constexpr const char* kUserDefaultsLastEnterBackgroundTime = "kUserDefaultsLastEnterBackgroundTime";
  static constexpr double kBackgroundTaskSeconds = 30;

  static std::shared_ptr<QVApplication> sharedApplication();
  // Drops the single instance and its observers. Tests only.
  static void resetForTesting();

  QVApplication();
  ~QVApplication();
  QVApplication(const QVApplication&) = delete;
  QVApplication& operator=(const QVApplication&) = delete;

  // Called once at launch.
  void startWithLaunchOptions(const platform::Dictionary& launchOptions);

  const platform::Dictionary& launchOptions() const { return launchOptions_; }
  uint64_t launchType() const { return launchType_; }
  std::optional<platform::Date> launchTime() const { return launchTime_; }
  std::optional<platform::Date> lastActiveTime() const { return lastActiveTime_; }
  std::optional<platform::Date> lastDeactiveTime() const { return lastDeactiveTime_; }
  std::shared_ptr<platform::ui::WebView> phoneCallView() const { return phoneCallView_; }
  const std::optional<platform::Notification>& lastKeyboardFrameChangedNotification() const { return lastKeyboard_; }

  // The app's only window (created by the start; the application delegate reads it).
  std::shared_ptr<platform::ui::Window> window() const { return window_; }
  void setWindow(std::shared_ptr<platform::ui::Window> w) { window_ = std::move(w); }

  // The root container (the window's root) and its content.
  std::shared_ptr<QVRootViewController> appRootViewController() const;
  std::shared_ptr<ViewController> rootViewController() const;
  void setRootViewController(const std::shared_ptr<ViewController>& vc, bool animated);

  // Forwarders to the root container (nothing happens without one).
  void setStatusBarHidden(bool hidden, platform::ui::StatusBarStyle style, platform::ui::StatusBarAnimation animation,
                          double animationDuration);
  void resetStatusBarWithAnimated(bool animated, double animationDuration);
  void refreshStatusBar();
  void setLeftSidebarViewController(const std::shared_ptr<ViewController>& vc);
  std::shared_ptr<ViewController> leftSidebarViewController() const;
  void setLeftSidebarHidden(bool hidden, bool animated);
  bool isLeftSidebarHidden() const;
  void setRightSidebarViewController(const std::shared_ptr<ViewController>& vc);
  std::shared_ptr<ViewController> rightSidebarViewController() const;
  void setRightSidebarHidden(bool hidden, bool animated);
  bool isRightSidebarHidden() const;
  std::shared_ptr<ViewController> shownSideViewController() const;
  void showSideViewController(const std::shared_ptr<ViewController>& vc, uint64_t position);
  void hideSideViewController();

  bool openURL(const std::string& url);
  // Dials the number without its dashes (the system asks the user first);
  // nothing for a missing, empty or dashes-only number.
  void callPhoneNumber(const std::optional<std::string>& number);
  void keyboardWillChangeFrame(const platform::Notification& notification);
  // The y of the keyboard's end frame in the last keyboard notification; 0 before any.
  double keyboardTop() const;

  void applicationWillEnterForeground();
  void applicationDidEnterBackground();
  void applicationWillTerminate();

  // The background tasks this object keeps, oldest first.
  std::vector<BackgroundTaskId> backgroundTasks() const;

 private:
  void applyAppearance();
  void endBackgroundTask(BackgroundTaskId id);
  void removeObservers();

  platform::Dictionary launchOptions_;
  uint64_t launchType_ = kNotDetermined;
  std::optional<platform::Date> launchTime_, lastActiveTime_, lastDeactiveTime_;
  std::shared_ptr<platform::ui::WebView> phoneCallView_;
  std::optional<platform::Notification> lastKeyboard_;
  std::shared_ptr<platform::ui::Window> window_;
  std::map<BackgroundTaskId, bool> tasks_;  // each entry into the background has its own
  std::vector<platform::NotificationCenter::Token> observers_;
};
