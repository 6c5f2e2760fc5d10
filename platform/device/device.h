#pragma once
// What the device and the application's state say, below the UI toolkit: the
// application's background state and the names of its state notifications,
// the system version and the model. The UI's application object sets the
// state and posts the notifications; code that must not reach the UI (the
// reader stacks) reads them here.

#include <string>

namespace platform::device {

// Notification names posted on the default notification centre with the
// shared application object as sender.
inline constexpr const char* kDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// Whether the shared application object is in the background. Any thread may
// ask; only the application object sets it.
bool applicationInBackground();
void setApplicationInBackground(bool background);

// Device facts (settings; defaults describe an iPhone on system 7.1). Any
// thread may read them.
class Device {
 public:
  static std::string systemName();
  static std::string systemVersion();
  static std::string model();
  static std::string name();
  static std::string machine();  // hardware identifier, e.g. "iPhone6,2"
  static void setSystemVersion(std::string v);
  static void setModel(std::string m);
  static void setName(std::string n);
  static void setMachine(std::string m);
  static void resetForTesting();
};

}  // namespace platform::device
