#pragma once
// The window, the application object stand-in, screen and device facts, and
// the hook through which alert-like views and other on-screen objects show up
// in the screen description and take button taps.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/view.h"

namespace platform::ui {

// The application's state notifications (platform/device holds their names,
// for code below the UI), posted on the default notification centre with the
// shared Application as sender.
using device::kDidBecomeActiveNotification;
using device::kDidEnterBackgroundNotification;
using device::kDidReceiveMemoryWarningNotification;
using device::kWillEnterForegroundNotification;
using device::kWillResignActiveNotification;
using device::kWillTerminateNotification;
// Keyboard frame changes (sender nullptr); the user information carries the
// end frame under kKeyboardFrameEndKey as [x, y, width, height] and the
// animation under the duration and curve keys.
inline constexpr const char* kKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* kKeyboardFrameEndKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveKey = "UIKeyboardAnimationCurveUserInfoKey";
inline constexpr double kKeyboardHeight = 216;
inline constexpr double kKeyboardAnimationDuration = 0.25;

// What a keyboard-frame notification tells: where the keyboard ends up, in
// screen points, and how it moves there (its duration, and its curve as
// animation options).
struct KeyboardFrameChange {
  Rect endFrame;
  double duration = 0;  // seconds
  AnimationOptions options;
  // The keyboard goes off the screen: its end frame starts at the screen's foot.
  bool hides() const;
};
// nullopt when the notification carries no end frame.
std::optional<KeyboardFrameChange> keyboardFrameChange(const Notification& notification);

// Screen facts: 320 × 568 points at scale 2 unless a test chooses otherwise.
class Screen {
 public:
  static Rect bounds();
  static double scale();
  static void setSizeForTesting(Size size);  // e.g. {320, 480}
  static void setScaleForTesting(double scale);
  static void resetForTesting();
};

// Device facts, kept in platform/device.
using device::Device;

class Window : public View {
 public:
  Window();
  explicit Window(Rect frame);

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // The old root's view leaves the window and the new one's fills it; while
  // the window is visible both get their appearance calls.
  void setRootViewController(std::shared_ptr<ViewController> vc);
  // Shows the window and makes it the application's key window.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  bool isVisible() const { return visible_ && !isHidden(); }
  void setHidden(bool h) override;

  // Lines: the visible controller stack top-down is not the window's job;
  // the window describes the views above the last presented screen.
  void describe(ScreenDescription& out) const override;

  KUVARO_CLASS(Window)

 private:
  friend class ViewController;
  void becomeVisible();
  std::shared_ptr<ViewController> root_;
  bool visible_ = false;
};

// Anything on screen that is not a view of the tree but wants lines in the
// screen description (registered with the Application while shown).
class ScreenDescribable {
 public:
  virtual ~ScreenDescribable() = default;
  virtual void describeScreen(ScreenDescription& out) const = 0;
};

// An alert or action sheet as the screen description and input see it: a
// title, a message, buttons by index; tapAlertButton(i) acts as a finger would.
class AlertLike : public ScreenDescribable {
 public:
  virtual std::string alertKind() const { return "alert"; }  // "alert" or "sheet"
  virtual std::string alertTitle() const = 0;
  virtual std::string alertMessage() const = 0;
  virtual std::vector<std::string> alertButtonTitles() const = 0;
  virtual void tapAlertButton(int index) = 0;
  // "alert "title" "message"", then one line per button: "  [0] "取消"".
  void describeScreen(ScreenDescription& out) const override;
};

enum class StatusBarStyle { defaultStyle = 0, lightContent = 1 };
enum class StatusBarAnimation { none = 0, fade = 1, slide = 2 };

class Application {
 public:
  using BackgroundTaskId = uint64_t;
  static constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

  static std::shared_ptr<Application> shared();
  static void resetForTesting();

  // Windows.
  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  void setKeyWindow(const std::shared_ptr<Window>& w) { keyWindow_ = w; }

  // URLs: openURL records every URL asked for and answers canOpenURL.
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url) const;
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  // Schemes the device can open (default: http, https, tel, telprompt, sms,
  // mailto, itms, itms-apps, itms-services).
  void setOpenableSchemes(std::vector<std::string> schemes) { schemes_ = std::move(schemes); }

  // Background tasks: identifiers are unique and never kInvalidBackgroundTask.
  BackgroundTaskId beginBackgroundTask(std::function<void()> expirationHandler = {});
  void endBackgroundTask(BackgroundTaskId id);
  std::vector<BackgroundTaskId> activeBackgroundTasks() const;
  // Runs the expiration handlers of the tasks still running (the system's
  // time is up); a handler is expected to end its task.
  void expireBackgroundTasksForTesting();

  // App state changes as the system would post them.
  void enterBackground();
  void enterForeground();
  // The shared application's state is also device::applicationInBackground().
  bool isInBackground() const { return background_; }

  // Status bar, idle timer, badge.
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle s, bool animated = false);
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool h, StatusBarAnimation animation = StatusBarAnimation::none);
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
  int64_t applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int64_t n) { badge_ = n; }

  // Touch blocking across the app (nested begin/end).
  void beginIgnoringInteractionEvents() { ++ignoring_; }
  void endIgnoringInteractionEvents() {
    if (ignoring_ > 0) --ignoring_;
  }
  bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

  // Alerts and sheets shown, front-most last.
  void presentAlert(const std::shared_ptr<AlertLike>& alert);
  void dismissAlert(const AlertLike* alert);
  std::vector<std::shared_ptr<AlertLike>> visibleAlerts() const { return alerts_; }
  std::shared_ptr<AlertLike> topAlert() const { return alerts_.empty() ? nullptr : alerts_.back(); }

  // Other describers (held weakly; the order of registration is kept).
  void addScreenDescribable(const std::shared_ptr<ScreenDescribable>& d);
  void removeScreenDescribable(const ScreenDescribable* d);
  std::vector<std::shared_ptr<ScreenDescribable>> screenDescribables() const;

 private:
  std::weak_ptr<Window> keyWindow_;
  std::vector<std::string> openedURLs_;
  std::vector<std::string> schemes_{"http", "https", "tel", "telprompt", "sms", "mailto",
                                    "itms", "itms-apps", "itms-services"};
  std::map<BackgroundTaskId, std::function<void()>> tasks_;
  BackgroundTaskId nextTask_ = 1;
  bool background_ = false;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::defaultStyle;
  bool statusBarHidden_ = false;
  bool idleTimerDisabled_ = false;
  int64_t badge_ = 0;
  int ignoring_ = 0;
  std::vector<std::shared_ptr<AlertLike>> alerts_;
  std::vector<std::weak_ptr<ScreenDescribable>> describers_;
};

class AlertView;
class ActionSheet;

// Optional operations have defaults that behave as "not implemented".
class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(AlertView&, int) {}
  virtual void willPresent(AlertView&) {}
  virtual void didPresent(AlertView&) {}
  virtual void willDismiss(AlertView&, int) {}
  virtual void didDismiss(AlertView&, int) {}
  virtual bool shouldEnableFirstOtherButton(AlertView&) { return true; }
};

// A modal alert: a title, a message and buttons by index in the order added.
class AlertView : public Object, public AlertLike {
 public:
  AlertView() = default;
  AlertView(std::string title, std::string message) : title_(std::move(title)), message_(std::move(message)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& message() const { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  int addButtonWithTitle(std::string title);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  std::string buttonTitleAtIndex(int i) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int i) { cancelIndex_ = i; }
  int firstOtherButtonIndex() const;
  std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }

  virtual void show();
  void dismissWithClickedButtonIndex(int index, bool animated);
  bool isVisible() const { return visible_; }

  std::string alertTitle() const override { return title_; }
  std::string alertMessage() const override { return message_; }
  std::vector<std::string> alertButtonTitles() const override { return buttons_; }
  // The delegate hears the click, then the dismissal.
  void tapAlertButton(int index) override;

  KUVARO_CLASS(AlertView)

 private:
  std::string title_, message_;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  bool visible_ = false;
  std::weak_ptr<AlertViewDelegate> delegate_;
};

class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(ActionSheet&, int) {}
  virtual void willPresent(ActionSheet&) {}
  virtual void didPresent(ActionSheet&) {}
  virtual void willDismiss(ActionSheet&, int) {}
  virtual void didDismiss(ActionSheet&, int) {}
};

class ActionSheet : public Object, public AlertLike {
 public:
  ActionSheet() = default;
  explicit ActionSheet(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  int addButtonWithTitle(std::string title);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  std::string buttonTitleAtIndex(int i) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int i) { cancelIndex_ = i; }
  int destructiveButtonIndex() const { return destructiveIndex_; }
  void setDestructiveButtonIndex(int i) { destructiveIndex_ = i; }
  std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ActionSheetDelegate> d) { delegate_ = std::move(d); }

  // Every show form presents the sheet over the key window.
  virtual void showInView(const std::shared_ptr<View>& view);
  void dismissWithClickedButtonIndex(int index, bool animated);
  bool isVisible() const { return visible_; }
  std::shared_ptr<View> shownInView() const { return inView_.lock(); }

  std::string alertKind() const override { return "sheet"; }
  std::string alertTitle() const override { return title_; }
  std::string alertMessage() const override { return {}; }
  std::vector<std::string> alertButtonTitles() const override { return buttons_; }
  void tapAlertButton(int index) override;

  KUVARO_CLASS(ActionSheet)

 private:
  std::string title_;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  int destructiveIndex_ = -1;
  bool visible_ = false;
  std::weak_ptr<View> inView_;
  std::weak_ptr<ActionSheetDelegate> delegate_;
};

}  // namespace platform::ui
