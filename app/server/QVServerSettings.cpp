/*
 * Resolves server and service settings by checking in-memory test overrides first and then the
 * user defaults, and strips trailing slashes from URLs. Every getter goes through lookup, which
 * treats an empty stored string as unset. The trade and management URLs fall back to the shared
 * server URL, and the management one appends kManagementPath. Setters write straight to the
 * defaults and never touch the overrides, so an override keeps hiding a setter's value until the
 * overrides are cleared.
 */
#include "app/server/QVServerSettings.h"

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"

namespace {

// A function-local static, so the slot is built on first use whatever the static initialisation
// order of other files.
platform::SingleInstance<QVServerSettings>& sharedSettingsSlot() {
  static platform::SingleInstance<QVServerSettings> slot("QVServerSettings", &QVServerSettings::resetForTesting);
  return slot;
}

std::string withoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::shared_ptr<QVServerSettings> QVServerSettings::sharedSettings() {
  return sharedSettingsSlot().instance(
      [] { return std::make_shared<QVServerSettings>(platform::UserDefaults::standard()); });
}

void QVServerSettings::resetForTesting() { sharedSettingsSlot().reset(); }

QVServerSettings::QVServerSettings(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

// The override map is read under the mutex, and the lock is released before the defaults are read.
// An override is returned even when it is empty, whereas an empty string in the defaults counts as
// absent so that the fallbacks still apply.
std::optional<std::string> QVServerSettings::lookup(std::string_view key) const {
  {
    platform::MutexLock lock(mutex_);
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  }
  // An instance built with a null defaults pointer answers only from overrides.
  if (!defaults_) return std::nullopt;
  auto value = defaults_->stringForKey(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string QVServerSettings::tradeServiceURL() const {
  if (auto own = lookup(kUserDefaultTradeServiceURL)) return withoutTrailingSlash(*own);
  if (auto shared = lookup(kUserDefaultServerURL)) return withoutTrailingSlash(*shared);
  return {};
}

std::string QVServerSettings::managementServiceURL() const {
  if (auto own = lookup(kUserDefaultManagementServiceURL)) return withoutTrailingSlash(*own);
  if (auto shared = lookup(kUserDefaultServerURL)) {
    std::string base = withoutTrailingSlash(*shared);
    if (!base.empty()) return base + std::string(kManagementPath);
  }
  return {};
}

std::string QVServerSettings::backendApplicationId() const {
  return lookup(kUserDefaultBackendApplicationId).value_or("");
}
std::string QVServerSettings::backendClientKey() const { return lookup(kUserDefaultBackendClientKey).value_or(""); }
std::string QVServerSettings::mapServiceURL() const {
  return withoutTrailingSlash(lookup(kUserDefaultMapServiceURL).value_or(""));
}
std::string QVServerSettings::mapServiceKey() const { return lookup(kUserDefaultMapServiceKey).value_or(""); }
std::string QVServerSettings::backendServiceURL() const {
  return withoutTrailingSlash(lookup(kUserDefaultBackendServiceURL).value_or(""));
}
// Falls back to kDefaultAppStoreURL only when the key is unset or empty. This link is not stripped
// of a trailing slash.
std::string QVServerSettings::appStoreURL() const {
  return lookup(kUserDefaultAppStoreURL).value_or(std::string(kDefaultAppStoreURL));
}

void QVServerSettings::setServerURL(std::string_view url) { defaults_->setString(kUserDefaultServerURL, url); }
void QVServerSettings::setTradeServiceURL(std::string_view url) {
  defaults_->setString(kUserDefaultTradeServiceURL, url);
}
void QVServerSettings::setManagementServiceURL(std::string_view url) {
  defaults_->setString(kUserDefaultManagementServiceURL, url);
}
void QVServerSettings::setBackendApplicationId(std::string_view id) {
  defaults_->setString(kUserDefaultBackendApplicationId, id);
}
void QVServerSettings::setBackendClientKey(std::string_view key) {
  defaults_->setString(kUserDefaultBackendClientKey, key);
}
void QVServerSettings::setMapServiceURL(std::string_view url) { defaults_->setString(kUserDefaultMapServiceURL, url); }
void QVServerSettings::setMapServiceKey(std::string_view key) { defaults_->setString(kUserDefaultMapServiceKey, key); }
void QVServerSettings::setBackendServiceURL(std::string_view url) {
  defaults_->setString(kUserDefaultBackendServiceURL, url);
}
void QVServerSettings::setAppStoreURL(std::string_view url) { defaults_->setString(kUserDefaultAppStoreURL, url); }

// Keys are not checked against the kUserDefault constants, so any key given is written.
void QVServerSettings::setAll(const std::vector<Setting>& settings) {
  platform::Dictionary values;
  for (const auto& [key, value] : settings) values.set(std::string(key), platform::Value(value));
  defaults_->setValues(values);
}

void QVServerSettings::overrideForTesting(std::string_view key, std::string value) {
  platform::MutexLock lock(mutex_);
  // A second override of the same key replaces the first.
  overrides_[std::string(key)] = std::move(value);
}

void QVServerSettings::clearOverridesForTesting() {
  platform::MutexLock lock(mutex_);
  overrides_.clear();
}
