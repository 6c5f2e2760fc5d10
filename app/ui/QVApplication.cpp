/*
 * Implements the process-wide application object and the uncaught-exception hook. A terminate
 * handler, installed on first use, rethrows the current exception and passes a platform exception
 * to the handler set through QVSetUncaughtExceptionHandler, then aborts; startWithLaunchOptions
 * points that handler at the shared logger's crash report. The constructor subscribes to
 * background, terminate, foreground and keyboard notifications, and the start builds the window,
 * starts the logger, applies bar appearance and classifies the launch. Side-bar and status-bar
 * calls go through appRootViewController, so they do nothing without a root container. Each entry
 * into the background begins a task that is ended once, by system expiry or a 30-second timer.
 */
#include "app/ui/QVApplication.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "app/shell/QVLogger.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVNibUtil.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/bars.h"

using platform::Dictionary;
using platform::ui::Application;

// ---- Uncaught exceptions ----

namespace {

// The mutex guards gHandler because it may be set on one thread while onTerminate reads it on
// another.
platform::Mutex gHandlerMutex;
QVUncaughtExceptionHandler gHandler GUARDED_BY(gHandlerMutex);

// Runs as std::terminate's handler and must not return. Only a platform::Exception reaches the
// handler; any other exception type, or termination with no active exception, goes straight to
// abort.
[[noreturn]] void onTerminate() {
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const platform::Exception& e) {
      // QVGetUncaughtExceptionHandler returns a copy taken under the lock, so the handler runs
      // without holding gHandlerMutex.
      if (auto handler = QVGetUncaughtExceptionHandler()) handler(e);
    } catch (...) {
    }
  }
  // Also reached after the handler returns normally, so the process always ends here.
  std::abort();
}

// A function-local static, so the slot is built on the first call rather than during static
// initialization.
platform::SingleInstance<QVApplication>& sharedSlot() {
  static platform::SingleInstance<QVApplication> slot("QVApplication", &QVApplication::resetForTesting);
  return slot;
}

}  // namespace

void QVSetUncaughtExceptionHandler(QVUncaughtExceptionHandler handler) {
  static std::once_flag installed;
  // call_once installs onTerminate only on the first call; later calls just replace the handler.
  // Any terminate handler set earlier elsewhere is replaced at that first call.
  std::call_once(installed, [] { std::set_terminate(onTerminate); });
  platform::MutexLock lock(gHandlerMutex);
  gHandler = std::move(handler);
}

QVUncaughtExceptionHandler QVGetUncaughtExceptionHandler() {
  platform::MutexLock lock(gHandlerMutex);
  return gHandler;
}

// ---- Creation ----

std::shared_ptr<QVApplication> QVApplication::sharedApplication() {
  return sharedSlot().instance();
}

void QVApplication::resetForTesting() { sharedSlot().reset(); }

// Must be built on the main thread. The three lifecycle observers take notifications only from the
// shared application object; the keyboard observer passes nullptr, so it takes them from any
// sender.
QVApplication::QVApplication() {
  platform::assertOnMain();
  auto& center = platform::NotificationCenter::defaultCenter();
  const void* app = Application::shared().get();
  // The object lives as long as the process (or until a test resets it), so
  // the observers reach it through a plain pointer and are removed in the destructor.
  observers_.push_back(center.addObserver(platform::ui::kDidEnterBackgroundNotification, app,
                                          [this](const platform::Notification&) { applicationDidEnterBackground(); }));
  observers_.push_back(center.addObserver(platform::ui::kWillTerminateNotification, app,
                                          [this](const platform::Notification&) { applicationWillTerminate(); }));
  observers_.push_back(center.addObserver(platform::ui::kWillEnterForegroundNotification, app,
                                          [this](const platform::Notification&) { applicationWillEnterForeground(); }));
  observers_.push_back(center.addObserver(platform::ui::kKeyboardWillChangeFrameNotification, nullptr,
                                          [this](const platform::Notification& n) { keyboardWillChangeFrame(n); }));
}

// Removing the observers here keeps their lambdas, which capture this, from running on a destroyed
// object.
QVApplication::~QVApplication() { removeObservers(); }

void QVApplication::removeObservers() {
  // Also runs on terminate; a second call finds observers_ empty and does nothing.
  for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
  observers_.clear();
}

// Times are set first, then the window and root container, then the logger and crash handler, then
// appearance, and only then is the window shown. lastDeactiveTime_ starts as the time saved when
// the previous run last entered the background.
void QVApplication::startWithLaunchOptions(const Dictionary& launchOptions) {
  launchOptions_ = launchOptions;
  launchTime_ = platform::Clock::current().now();
  lastActiveTime_ = launchTime_;
  lastDeactiveTime_ = platform::UserDefaults::standard()->dateForKey(kUserDefaultsLastEnterBackgroundTime);

  window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::bounds());
  window_->setRootViewController(QVNibUtil::loadMainObject<QVRootViewController>("QVRootViewController"));

  auto logger = QVLogger::sharedLogger();
  logger->start();
  std::weak_ptr<QVLogger> weakLogger = logger;
  // The logger is held weakly so the handler does not keep it alive; if it is gone, the crash is
  // not logged.
  QVSetUncaughtExceptionHandler([weakLogger](const platform::Exception& e) {
    if (auto l = weakLogger.lock()) l->logCrashWithException(e);
  });

  applyAppearance();
  window_->makeKeyAndVisible();

  // Options that hold none of the three keys leave launchType_ as it was (kNotDetermined on a
  // first start). The order sets precedence: options with both the remote-notification and URL
  // keys give kRemoteNotification.
  if (launchOptions.empty()) {
    launchType_ = kPlain;
  } else if (launchOptions.contains(kLaunchOptionsRemoteNotificationKey)) {
    launchType_ = kRemoteNotification;
  } else if (launchOptions.contains(kLaunchOptionsLocalNotificationKey)) {
    launchType_ = kLocalNotification;
  } else if (launchOptions.contains(kLaunchOptionsURLKey)) {
    launchType_ = kURL;
  }
}

void QVApplication::applyAppearance() {
  using platform::ui::Color;
  auto& nav = platform::ui::NavigationBar::appearance();
  auto& tab = platform::ui::TabBar::appearance();
  // Versions 7 and up get bar tints and foregroundColor titles; 6 and below get textColor titles
  // with clear shadows, 11-point tab titles and an empty tab shadow image. The early return keeps
  // the two sets apart.
  if (QVDevice::majorSystemVersion() > 6) {
    nav.barTintColor = Color::black();
    nav.tintColor = Color::white();
    nav.titleTextAttributes = Dictionary{{"foregroundColor", "#FFFFFF"}};
    nav.barButtonTitleTextAttributes = Dictionary{{"foregroundColor", "#FFFFFF"}};
    tab.tintColor = Color::black();
    return;
  }
  nav.tintColor = Color::black();
  nav.titleTextAttributes = Dictionary{{"textColor", "#FFFFFF"}, {"textShadowColor", "clear"}};
  nav.barButtonTitleTextAttributes = Dictionary{{"textColor", "#FFFFFF"}, {"textShadowColor", "clear"}};
  tab.selectedItemTitleTextAttributes = Dictionary{{"fontSize", 11.0}, {"textColor", "#000000"}};
  tab.titleTextAttributes = Dictionary{{"fontSize", 11.0}, {"textColor", "#808080"}};
  tab.emptyShadowImage = true;
  tab.tintColor = Color::white();
}

// ---- Root container ----

std::shared_ptr<QVRootViewController> QVApplication::appRootViewController() const {
  // dynamic_pointer_cast gives nullptr when the root is another controller type, which turns every
  // forwarder below into a no-op.
  return window_ ? std::dynamic_pointer_cast<QVRootViewController>(window_->rootViewController()) : nullptr;
}

std::shared_ptr<platform::ui::ViewController> QVApplication::rootViewController() const {
  auto root = appRootViewController();
  return root ? root->rootViewController() : nullptr;
}

void QVApplication::setRootViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  if (auto root = appRootViewController()) root->setRootViewController(vc, animated);
}

void QVApplication::setStatusBarHidden(bool hidden, platform::ui::StatusBarStyle style,
                                       platform::ui::StatusBarAnimation animation, double animationDuration) {
  if (auto root = appRootViewController()) root->setStatusBarHidden(hidden, style, animation, animationDuration);
}

void QVApplication::resetStatusBarWithAnimated(bool animated, double animationDuration) {
  if (auto root = appRootViewController()) root->resetStatusBarWithAnimated(animated, animationDuration);
}

void QVApplication::refreshStatusBar() {
  if (auto root = appRootViewController()) root->setNeedsStatusBarAppearanceUpdate();
}

void QVApplication::setLeftSidebarViewController(const std::shared_ptr<ViewController>& vc) {
  if (auto root = appRootViewController()) root->setLeftSidebarViewController(vc);
}

std::shared_ptr<platform::ui::ViewController> QVApplication::leftSidebarViewController() const {
  auto root = appRootViewController();
  return root ? root->leftSidebarViewController() : nullptr;
}

void QVApplication::setLeftSidebarHidden(bool hidden, bool animated) {
  if (auto root = appRootViewController()) root->setLeftSidebarHidden(hidden, animated);
}

bool QVApplication::isLeftSidebarHidden() const {
  auto root = appRootViewController();
  // With no root container the side bar reports hidden (true), and the right one below does the
  // same.
  return root ? root->leftSidebarHidden() : true;
}

void QVApplication::setRightSidebarViewController(const std::shared_ptr<ViewController>& vc) {
  if (auto root = appRootViewController()) root->setRightSidebarViewController(vc);
}

std::shared_ptr<platform::ui::ViewController> QVApplication::rightSidebarViewController() const {
  auto root = appRootViewController();
  return root ? root->rightSidebarViewController() : nullptr;
}

void QVApplication::setRightSidebarHidden(bool hidden, bool animated) {
  if (auto root = appRootViewController()) root->setRightSidebarHidden(hidden, animated);
}

bool QVApplication::isRightSidebarHidden() const {
  auto root = appRootViewController();
  return root ? root->rightSidebarHidden() : true;
}

std::shared_ptr<platform::ui::ViewController> QVApplication::shownSideViewController() const {
  auto root = appRootViewController();
  return root ? root->shownSideViewController() : nullptr;
}

void QVApplication::showSideViewController(const std::shared_ptr<ViewController>& vc, uint64_t position) {
  if (auto root = appRootViewController()) root->showSideViewController(vc, position);
}

void QVApplication::hideSideViewController() {
  if (auto root = appRootViewController()) root->hideSideViewController();
}

// ---- Other operations ----

bool QVApplication::openURL(const std::string& url) { return Application::shared()->openURL(url); }

void QVApplication::callPhoneNumber(const std::optional<std::string>& number) {
  if (!number) return;
  std::string digits = *number;
  digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
  if (digits.empty()) return;
  if (!phoneCallView_) phoneCallView_ = std::make_shared<platform::ui::WebView>(platform::ui::Rect{});
  phoneCallView_->loadRequest("tel://" + digits);
}

void QVApplication::keyboardWillChangeFrame(const platform::Notification& notification) {
  // The whole notification is kept; keyboardTop reads its end frame later.
  lastKeyboard_ = notification;
}

double QVApplication::keyboardTop() const {
  if (!lastKeyboard_) return 0;
  // Expects the end frame as an array whose second element is y. Example: [0, 264, 320, 216] gives
  // 264; a missing key or an array shorter than two gives 0.
  const auto* frame = lastKeyboard_->userInfo.get(platform::ui::kKeyboardFrameEndKey).array();
  return frame && frame->size() >= 2 ? (*frame)[1].asDouble() : 0;
}

void QVApplication::applicationWillEnterForeground() { lastActiveTime_ = platform::Clock::current().now(); }

void QVApplication::applicationDidEnterBackground() {
  // Saved and synchronized at once so the next launch reads it in startWithLaunchOptions.
  lastDeactiveTime_ = platform::Clock::current().now();
  auto defaults = platform::UserDefaults::standard();
  defaults->setDate(kUserDefaultsLastEnterBackgroundTime, *lastDeactiveTime_);
  defaults->synchronize();

  // Each entry into the background keeps its own task, ended by whichever of
  // the system's expiry and the 30-second timer comes first.
  std::weak_ptr<QVApplication> weak = weak_from_this();
  // The id lives in a shared cell because the expiry closure is built before beginBackgroundTask
  // returns the id; both closures read the same cell once it is filled. Both hold the object
  // weakly.
  auto id = std::make_shared<BackgroundTaskId>(platform::ui::Application::kInvalidBackgroundTask);
  *id = Application::shared()->beginBackgroundTask([weak, id] {
    if (auto self = weak.lock()) self->endBackgroundTask(*id);
  });
  tasks_[*id] = true;
  // The timer waits on a global queue and then moves to the main queue, so tasks_ is touched only
  // on the main thread.
  platform::DispatchQueue::global()->after(platform::fromSeconds(kBackgroundTaskSeconds), [weak, id] {
    platform::DispatchQueue::main()->async([weak, id] {
      if (auto self = weak.lock()) self->endBackgroundTask(*id);
    });
  });
}

void QVApplication::endBackgroundTask(BackgroundTaskId id) {
  // Whichever of expiry and timeout comes first erases the id and ends the task; the second finds
  // no entry and returns, so each id is ended with the system only once.
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  tasks_.erase(it);
  Application::shared()->endBackgroundTask(id);
}

// Ids come out in the map's ascending key order.
std::vector<QVApplication::BackgroundTaskId> QVApplication::backgroundTasks() const {
  std::vector<BackgroundTaskId> ids;
  for (const auto& [id, valid] : tasks_) ids.push_back(id);
  return ids;
}

// Only the observers are removed; background tasks and the window are left as they are.
void QVApplication::applicationWillTerminate() { removeObservers(); }
