/*
 * Runs the app's launch once and keeps the state that belongs to the application delegate. A
 * process-wide list of named launch hooks is guarded by gMutex. addLaunchHook appends to it, and
 * applicationDidFinishLaunchingWithOptions copies it and runs each hook after the application
 * object and entry screen start. Next it sets up the backend client, installs the crash handler
 * and starts location. The first location fix is stored in user defaults. A crash becomes a
 * backend "log" object whose report text has long digit runs masked.
 */
#include "app/launch/QVAppDelegate.h"

#include <mutex>

#include "app/launch/QVHomeViewController.h"
#include "app/ui/QVImageListView.h"
#include "app/launch/QVImagePreviewManager.h"
#include "app/launch/QVRightSidebarViewController.h"
#include "app/launch/QVSplashViewController.h"
#include "app/launch/QVUserGuideViewController.h"
#include "app/merchant/QVMerchantScreens.h"
#include "app/merchant/QVTradeDetailViewController.h"
#include "app/payment/QVMKDeviceManagerSetup.h"
#include "app/payment/QVPaymentScreens.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVFlowUtil.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "platform/foundation/user_defaults.h"

namespace {

struct Hook {
  // The name is used only by launchHookNames.
  std::string name;
  QVAppDelegate::LaunchHook run;
};

platform::SingleInstance<QVAppDelegate>& delegateSlot() {
  // The single delegate lives in this function-local slot. Resetting the slot calls
  // resetForTesting.
  static platform::SingleInstance<QVAppDelegate> slot("QVAppDelegate", &QVAppDelegate::resetForTesting);
  return slot;
}
platform::Mutex gMutex;
std::vector<Hook> gHooks GUARDED_BY(gMutex);

// Runs of 12 or more digits read as card numbers: first 6 and last 4 stay.
std::string redactCardNumbers(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Non-digit characters are copied one at a time.
    if (text[i] < '0' || text[i] > '9') {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const size_t length = end - i;
    // For a run of 16 digits, the first 6 are kept, then 6 stars (length − 10), then the last 4. A
    // run of 11 digits is copied unchanged.
    if (length >= 12) out += text.substr(i, 6) + std::string(length - 10, '*') + text.substr(end - 4, 4);
    else out += text.substr(i, length);
    i = end;
  }
  return out;
}

}  // namespace

void QVAppDelegate::addLaunchHook(std::string name, LaunchHook hook) {
  // Registers the reset with the lifecycle on every call, before the hook is appended under the
  // lock.
  platform::Lifecycle::add("QVAppDelegate", &QVAppDelegate::resetForTesting);
  platform::MutexLock lock(gMutex);
  gHooks.push_back({std::move(name), std::move(hook)});
}

std::vector<std::string> QVAppDelegate::launchHookNames() {
  platform::MutexLock lock(gMutex);
  std::vector<std::string> names;
  for (const auto& h : gHooks) names.push_back(h.name);
  return names;
}

std::shared_ptr<QVAppDelegate> QVAppDelegate::sharedDelegate() { return delegateSlot().instance(); }

void QVAppDelegate::resetForTesting() {
  // The slot is reset before gMutex is taken.
  delegateSlot().reset();
  platform::MutexLock lock(gMutex);
  gHooks.clear();
}

std::shared_ptr<platform::ui::Window> QVAppDelegate::window() const {
  return QVApplication::sharedApplication()->window();
}

bool QVAppDelegate::applicationDidFinishLaunchingWithOptions(const platform::Dictionary& launchOptions) {
  platform::assertOnMain();
  // A second call returns true without running anything again.
  if (launched_) return true;
  launched_ = true;
  QVApplication::sharedApplication()->startWithLaunchOptions(launchOptions);
  QVFlowUtil::startApplicationEntry();
  std::vector<Hook> hooks;
  {
    platform::MutexLock lock(gMutex);
    // The hooks are copied under the lock and run without holding it. A hook may therefore add
    // hooks or list names, and hooks added during the run wait for no later run.
    hooks = gHooks;
  }
  for (const auto& hook : hooks)
    if (hook.run) hook.run();
  // The backend, the crash handler and location come after the hooks, in that order.
  setUpBackend(launchOptions);
  QVSetUncaughtExceptionHandler(&QVAppDelegate::handleUncaughtException);
  startLocation();
  return true;
}

void QVAppDelegate::setUpBackend(const platform::Dictionary& launchOptions) {
  auto backend = platform::BackendClient::shared();
  platform::Error error;
  // A failed local datastore is only logged, and the setup goes on.
  if (!backend->enableLocalDatastore(&error))
    platform::log::warning("app", "backend datastore: " + error.userInfo.get("NSLocalizedDescription").asString());
  auto settings = QVServerSettings::sharedSettings();
  backend->setApplicationId(settings->backendApplicationId(), settings->backendClientKey());
  // The endpoint is set even when the setting is empty.
  backend->setEndpoint(settings->backendServiceURL());  // empty: nothing is pushed
  backend->trackAppOpenedWithLaunchOptions(launchOptions);
}

bool QVAppDelegate::shouldRequestLocationAuthorization(const std::string& systemVersion) {
  // From system 8 on the platform delivers no fix without the request, 8.0
  // included.
  return platform::versionNumber(systemVersion) >= 8;
}

void QVAppDelegate::startLocation() {
  // manager() builds the location manager on first use.
  auto location = manager();
  if (shouldRequestLocationAuthorization(platform::ui::Device::systemVersion()))
    location->requestWhenInUseAuthorization();
  location->startUpdatingLocation();
}

std::shared_ptr<platform::LocationManager> QVAppDelegate::manager() {
  // Built once. The delegate comes from shared_from_this, so this delegate must already be owned
  // by a shared_ptr, as sharedDelegate provides.
  if (!manager_) {
    manager_ = std::make_shared<platform::LocationManager>();
    manager_->setDelegate(std::static_pointer_cast<platform::LocationManagerDelegate>(shared_from_this()));
    manager_->setDesiredAccuracy(platform::kLocationAccuracyBest);
    manager_->setDistanceFilter(kLocationDistanceFilter);
  }
  return manager_;
}

void QVAppDelegate::didUpdateLocations(platform::LocationManager& manager,
                                       const std::vector<platform::Location>& locations) {
  // Only the first non-empty update is used. haveFix_ is never cleared here, so later updates are
  // ignored.
  if (locations.empty() || haveFix_) return;
  haveFix_ = true;
  const auto& coordinate = locations.front().coordinate;
  // The coordinates are narrowed to float both for the getters and for the values saved in user
  // defaults.
  latitude_ = static_cast<float>(coordinate.latitude);
  longitude_ = static_cast<float>(coordinate.longitude);
  auto defaults = platform::UserDefaults::standard();
  defaults->setFloat(kLatitudeKey, latitude_);
  defaults->setFloat(kLongitudeKey, longitude_);
  // Updates stop once the first fix is stored.
  manager.stopUpdatingLocation();
}

std::string QVAppDelegate::crashReportText(const platform::Exception& exception) {
  std::string symbols;
  for (const auto& line : exception.callStackSymbols()) {
    // Symbols are joined with newlines, with none after the last.
    if (!symbols.empty()) symbols += "\n";
    symbols += line;
  }
  // Masking covers the whole report, including the reason and the stack symbols, so any run of 12
  // or more digits is cut.
  return redactCardNumbers("========异常错误报告========\nname:" + exception.name() + "\nreason:\n" +
                           exception.reason() + "\ncallStackSymbols:\n" + symbols);
}

std::shared_ptr<platform::BackendObject> QVAppDelegate::crashLogObject(const platform::Exception& exception,
                                                                       const std::optional<std::string>& phoneNumber,
                                                                       platform::Date now) {
  const std::string report = crashReportText(exception);
  const std::string date = platform::DateFormatter("yyyy-MM-dd").string(now);
  auto object = platform::BackendObject::objectWithClassName(kLogClassName);
  object->setFile("logfile", platform::BackendFile::fileWithName("ios-" + date + ".txt",
                                                                 platform::Bytes(report.begin(), report.end())));
  // A missing or empty name leaves "phonenumber" unset.
  if (phoneNumber && !phoneNumber->empty()) object->setObject("phonenumber", *phoneNumber);
  return object;
}

void QVAppDelegate::handleUncaughtException(const platform::Exception& exception) {
  // The remembered login user name is sent as the phone number.
  auto name = platform::UserDefaults::standard()->stringForKey(QVAppContext::kUserDefaultLoginUserName);
  // The local save is done before this returns (the process ends next); the
  // push to the service, when set, may not get out before it does and is
  // retried at the next launch.
  platform::BackendClient::shared()->saveInBackground(
      crashLogObject(exception, name, platform::Clock::current().now()));
}

void registerLaunchScreens() {
  // The body does nothing with each pointer. Calling each class's staticClass() is the loop's only
  // effect.
  for (const platform::ClassInfo* cls : {
           &QVSplashViewController::staticClass(),
           &QVUserGuideViewController::staticClass(),
           &QVGuideView::staticClass(),
           &QVImageListView::staticClass(),
           &QVImageItemView::staticClass(),
           &QVHomeViewController::staticClass(),
           &QVHomeViewCell::staticClass(),
           &QVRightSidebarViewController::staticClass(),
           &QVRightSidebarCell::staticClass(),
       }) {
    (void)cls;
  }
}

void QVStartApplication() {
  // Screens are registered and the previewer is set before the hooks are added. The hooks are
  // added before the launch runs, so both hooks run in this launch.
  registerMerchantScreens();
  // A stored signature of the trade detail opens in the full-screen preview.
  QVTradeDetailViewController::setSignaturePreviewer(
      [](const std::string& url, const std::shared_ptr<platform::ui::View>& from) {
        QVImagePreviewManager::defaultManager()->showImages({QVImageURL{url}}, 0, {from});
      });
  registerPaymentScreens();
  // The card screens reach the readers through the app's reader stacks.
  QVSwipeCardReaders::installInApp();
  registerLaunchScreens();
  // The reader managers start at launch: the ME-series scan and driver, the ZiriZav scan.
  QVAppDelegate::addLaunchHook("QVMKDeviceManager", &QVStartMKDeviceManager);
  QVAppDelegate::addLaunchHook("QVWPADeviceManager", &QVStartWPADeviceManager);
  // Runs with empty launch options.
  QVAppDelegate::sharedDelegate()->applicationDidFinishLaunchingWithOptions({});
}
