#pragma once
// The payment client's settings, all in one place: where the two services of
// the payment server are, and the keys of the backend and map services. They
// live in the user defaults; nothing is built in (an empty URL makes every
// request fail with a bad-URL error instead of reaching some default host).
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

  // Persistent setters (written to the user defaults at once).
  void setServerURL(std::string_view url);
  void setTradeServiceURL(std::string_view url);
  void setManagementServiceURL(std::string_view url);
  void setBackendApplicationId(std::string_view id);
  void setBackendClientKey(std::string_view key);
  void setMapServiceURL(std::string_view url);
  void setMapServiceKey(std::string_view key);

  // In memory only; wins over the defaults until cleared.
  void overrideForTesting(std::string_view key, std::string value);
  void clearOverridesForTesting();

 private:
  std::optional<std::string> lookup(std::string_view key) const;

  std::shared_ptr<platform::UserDefaults> defaults_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> overrides_;
};
