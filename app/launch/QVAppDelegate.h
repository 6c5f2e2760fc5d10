#pragma once
// Process entry and the application delegate: the launch sequence, run once
// per process on the main thread.
//
//   1. the application object starts (window, root container, logger, looks);
//   2. the screen starter puts the splash screen into a new root container;
//   3./4. the launch hooks run in the order registered (the ME-series and
//      ZiriZav reader managers register theirs when they are built);
//   5. the backend-service client: local datastore, application id and client
//      key (settings), optional push endpoint (setting, off by default), and
//      the app-opened event;
//   6. the crash-report handler replaces the logger's as the process's one
//      handler of uncaught exceptions: it saves a "log" object;
//   7. location: when-in-use authorisation from system 8 on, then updates;
//      the first fix is kept in "latitude" / "longitude" and updates stop.
//
// QVStartApplication() is what the kuvaro program calls: it runs the
// sequence and returns at once; the rest happens on the main run loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/services/backend_client.h"
#include "platform/services/location.h"
#include "platform/ui/application.h"

class QVAppDelegate : public platform::LocationManagerDelegate, public std::enable_shared_from_this<QVAppDelegate> {
 public:
  static constexpr const char* kLatitudeKey = "latitude";
  static constexpr const char* kLongitudeKey = "longitude";
  static constexpr const char* kLogClassName = "log";
  static constexpr double kLocationDistanceFilter = 10;

  using LaunchHook = std::function<void()>;
  // Steps 3 and 4 of the launch: later issues register their reader managers'
  // start here. Hooks run in the order added.
  static void addLaunchHook(std::string name, LaunchHook hook);
  static std::vector<std::string> launchHookNames();

  // The process's delegate, made on first use.
  static std::shared_ptr<QVAppDelegate> sharedDelegate();
  // Drops the delegate and the launch hooks. Tests only.
  static void resetForTesting();

  // Runs the launch sequence (once per delegate); always true.
  bool applicationDidFinishLaunchingWithOptions(const platform::Dictionary& launchOptions);
  void applicationWillResignActive() {}
  void applicationDidEnterBackground() {}
  void applicationWillEnterForeground() {}
  void applicationDidBecomeActive() {}
  void applicationWillTerminate() {}

  // The app's window (the application object made it).
  std::shared_ptr<platform::ui::Window> window() const;
  // Made on first call: this delegate, best accuracy, 10 m distance filter.
  std::shared_ptr<platform::LocationManager> manager();
  float latitude() const { return latitude_; }
  float longitude() const { return longitude_; }
  int32_t deviceType() const { return deviceType_; }
  void setDeviceType(int32_t t) { deviceType_ = t; }

  void didUpdateLocations(platform::LocationManager& manager, const std::vector<platform::Location>& locations) override;

  // Whether the launch asks for when-in-use authorisation on this system.
  static bool shouldRequestLocationAuthorization(const std::string& systemVersion);
  // "========异常错误报告========\nname:…\nreason:\n…\ncallStackSymbols:\n…", with
  // anything that looks like a card number cut to its first 6 and last 4 digits.
  static std::string crashReportText(const platform::Exception& exception);
  // The "log" object: "logfile" (ios-<yyyy-MM-dd>.txt, the report as UTF-8)
  // and "phonenumber" when a non-empty login name is remembered.
  static std::shared_ptr<platform::BackendObject> crashLogObject(const platform::Exception& exception,
                                                                 const std::optional<std::string>& phoneNumber,
                                                                 platform::Date now);
  // The handler in force after the launch: saves the crash log object.
  static void handleUncaughtException(const platform::Exception& exception);

 private:
  void setUpBackend(const platform::Dictionary& launchOptions);
  void startLocation();

  bool launched_ = false;
  std::shared_ptr<platform::LocationManager> manager_;
  float latitude_ = 0, longitude_ = 0;
  int32_t deviceType_ = 0;
  bool haveFix_ = false;
};

// Every screen class of the launch sequence, registered by name (linking them
// in whatever the static linker would drop).
void registerLaunchScreens();

// Starts the app: registers the screens and runs the launch sequence.
void QVStartApplication();

