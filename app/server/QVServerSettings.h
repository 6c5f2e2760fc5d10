#pragma once
// The app's server and service settings, all in one place: where the two
// services of the payment server are, the keys of the backend and map
// services, the backend's push endpoint and the store link the update alert
// opens. They live in the user defaults; no server is built in (an empty URL
// makes every request fail with a bad-URL error instead of reaching some
// default host, and an empty push endpoint pushes nothing). Only the store
// link has a default.
//
// One setting can point both services at one server: with only
// "kUserDefaultServerURL" = U, the trade service is U and the management
// service U + "/boss" (how the local payment server is used). A service's own
// setting wins over the shared one. https URLs are verified by the HTTP client.
//
// Tests override any key in memory (overrideForTesting) without touching the
// defaults file. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/user_defaults.h"

class QVServerSettings {
 public:
  static constexpr std::string_view kUserDefaultServerURL = "kUserDefaultServerURL";
  static constexpr std::string_view kUserDefaultTradeServiceURL = "kUserDefaultTradeServiceURL";
  static constexpr std::string_view kUserDefaultManagementServiceURL = "kUserDefaultManagementServiceURL";
  static constexpr std::string_view kUserDefaultBackendApplicationId = "kUserDefaultBackendApplicationId";
  static constexpr std::string_view kUserDefaultBackendClientKey = "kUserDefaultBackendClientKey";
  static constexpr std::string_view kUserDefaultMapServiceURL = "kUserDefaultMapServiceURL";
  static constexpr std::string_view kUserDefaultMapServiceKey = "kUserDefaultMapServiceKey";
  static constexpr std::string_view kUserDefaultBackendServiceURL = "kUserDefaultBackendServiceURL";
  static constexpr std::string_view kUserDefaultAppStoreURL = "kUserDefaultAppStoreURL";
  // Where "去更新" leads when the deployment sets no store link.
  static constexpr std::string_view kDefaultAppStoreURL = "itms-apps://itunes.apple.com/app/id0000000000";
  // The management service's path under a shared server URL.
  static constexpr std::string_view kManagementPath = "/boss";

  // The single instance over the standard user defaults.
  static std::shared_ptr<QVServerSettings> sharedSettings();
  // Drops the single instance (and its overrides). Tests only.
  static void resetForTesting();

  explicit QVServerSettings(std::shared_ptr<platform::UserDefaults> defaults);

  // Without a trailing "/"; "" when not configured.
  std::string tradeServiceURL() const;
  std::string managementServiceURL() const;
  std::string backendApplicationId() const;
  std::string backendClientKey() const;
  std::string mapServiceURL() const;
  std::string mapServiceKey() const;
  // The backend service's push endpoint; "" (nothing is pushed) when not set.
  std::string backendServiceURL() const;
  // The store link of the update alert; kDefaultAppStoreURL when not set.
  std::string appStoreURL() const;

  // Persistent setters (written to the user defaults at once).
  void setServerURL(std::string_view url);
  void setTradeServiceURL(std::string_view url);
  void setManagementServiceURL(std::string_view url);
  void setBackendApplicationId(std::string_view id);
  void setBackendClientKey(std::string_view key);
  void setMapServiceURL(std::string_view url);
  void setMapServiceKey(std::string_view key);
  void setBackendServiceURL(std::string_view url);
  void setAppStoreURL(std::string_view url);
  // Several of them at once, by key: one write of the user defaults, and
  // none when every key holds its value already.
  using Setting = std::pair<std::string_view, std::string>;
  void setAll(const std::vector<Setting>& settings);

  // In memory only; wins over the defaults until cleared.
  void overrideForTesting(std::string_view key, std::string value);
  void clearOverridesForTesting();

 private:
  std::optional<std::string> lookup(std::string_view key) const;

  std::shared_ptr<platform::UserDefaults> defaults_;
  mutable platform::Mutex mutex_;
  std::map<std::string, std::string, std::less<>> overrides_ GUARDED_BY(mutex_);
};
