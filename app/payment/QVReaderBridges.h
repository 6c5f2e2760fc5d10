#pragma once
// What the screens outside the payment flows use of the reader bridges: the
// ME-series bridge's connect and the serial (CSN) of its connected reader,
// the ZiriZav bridge's connect, and the two notifications that tell that a
// reader is there. Declared once here; the reader bridges implement it and
// install themselves with setShared(). Until they do, the default reports no
// reader (-2 "未搜索到设备，请确认刷卡器是否开启") and posts nothing, so a
// reader serial is typed by hand. Tests install a fake.
//
// Completions run on the main thread; notifications are posted there.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/error.h"

// Posted (no object) after an ME-series reader has connected.
inline constexpr const char* QVMKDeviceDidConnectNotification = "QVMKDeviceDidConnectNotification";
// Posted when a ZiriZav reader gave its device information; the reader's
// serial (its PIN KSN) travels as text in the user info under
// QVDeviceKSNKey (notifications here carry no object values).
inline constexpr const char* QVGetDeviceKSNNotification = "getDeviceKSN";
inline constexpr const char* QVDeviceKSNKey = "ksn";

class QVReaderBridges {
 public:
  static constexpr const char* kErrorDomain = "QVMKDeviceManager";
  static constexpr int64_t kErrorNoDevice = -2;
  static constexpr const char* kNoDeviceText = "未搜索到设备，请确认刷卡器是否开启";

  // Success, error, device name, device identifier.
  using ConnectCompletion = std::function<void(bool, std::optional<platform::Error>, std::string, std::string)>;
  using ZiriZavCompletion = std::function<void(bool, std::optional<platform::Error>)>;

  virtual ~QVReaderBridges() = default;

  // The ME-series bridge: connects its reader when none is connected.
  virtual void connectMEReader(ConnectCompletion completion) {
    platform::DispatchQueue::main()->async([completion = std::move(completion)] {
      if (completion)
        completion(false, platform::Error::withDescription(kErrorDomain, kErrorNoDevice, kNoDeviceText), "", "");
    });
  }
  // The connected ME-series reader's CSN, or none.
  virtual std::optional<std::string> meReaderKsn() const { return std::nullopt; }
  // The ZiriZav bridge: connects to the reader of that name and identifier,
  // when its name is one the ZiriZav manager links; any other fails at once.
  virtual void connectZiriZavReader(const std::string&, const std::string&, ZiriZavCompletion completion) {
    platform::DispatchQueue::main()->async([completion = std::move(completion)] {
      if (completion) completion(false, platform::Error::withDescription(kErrorDomain, kErrorNoDevice, ""));
    });
  }

  // The bridges in use (the default above until one is installed).
  static std::shared_ptr<QVReaderBridges> shared() {
    auto& slot = instance();
    if (!slot) slot = std::make_shared<QVReaderBridges>();
    return slot;
  }
  // nullptr puts the default back.
  static void setShared(std::shared_ptr<QVReaderBridges> bridges) { instance() = std::move(bridges); }

 private:
  static std::shared_ptr<QVReaderBridges>& instance() {
    static std::shared_ptr<QVReaderBridges> bridges;
    return bridges;
  }
};
