/*
 * Backs LocationManager with process-wide settings under one mutex: a simulated fix and the
 * granted answer, with the user defaults key as the fallback fix. Whether a manager asked is per
 * instance, and the shared answer counts only after it asked. Starting and requesting lead to
 * deliverIfReady, which schedules one main-queue delivery tagged with the current generation.
 * Start, stop and each delivery bump the generation, so any other pending delivery is dropped.
 */
#include "platform/services/location.h"

#include <charconv>
#include <cmath>

#include "platform/device/device.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_checker.h"
#include "platform/foundation/user_defaults.h"

namespace platform {

namespace {

Mutex gLocationMutex;
std::optional<LocationCoordinate> gSimulated GUARDED_BY(gLocationMutex);
bool gGranted GUARDED_BY(gLocationMutex) = true;

// Trims only spaces, then needs from_chars to consume the whole rest and give a finite value: "
// 52.5 " gives 52.5, while "52.5x", "" or "+52" give nullopt.
std::optional<double> readNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<LocationCoordinate> fixFromDefaults() {
  auto text = UserDefaults::standard()->stringForKey(kLocationFixDefaultsKey);
  if (!text) return std::nullopt;
  // Splits at the first comma: "52.5,13.4" gives latitude 52.5 and longitude 13.4. A second comma
  // lands in the longitude text and fails to parse.
  const auto comma = text->find(',');
  if (comma == std::string::npos) return std::nullopt;
  auto lat = readNumber(std::string_view(*text).substr(0, comma));
  auto lon = readNumber(std::string_view(*text).substr(comma + 1));
  // A latitude beyond ±90 or a longitude beyond ±180 rejects the whole fix rather than being
  // clamped.
  if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
  return LocationCoordinate{*lat, *lon};
}

}  // namespace

// Scans digits with at most one dot and parses that prefix: "8.1.2" stops at the second dot and
// gives 8.1, and "10" gives 10. A text not starting with a digit or dot leaves v at 0.
double versionNumber(const std::string& version) {
  size_t end = 0;
  bool dot = false;
  while (end < version.size()) {
    const char c = version[end];
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      break;
    }
    ++end;
  }
  double v = 0;
  std::from_chars(version.data(), version.data() + end, v);
  return v;
}

void LocationManager::setSimulatedFix(std::optional<LocationCoordinate> fix) {
  Lifecycle::add("LocationManager", &LocationManager::resetForTesting);
  MutexLock lock(gLocationMutex);
  gSimulated = fix;
}

std::optional<LocationCoordinate> LocationManager::currentFix() {
  {
    MutexLock lock(gLocationMutex);
    if (gSimulated) return gSimulated;
  }
  return fixFromDefaults();
}

void LocationManager::setAuthorizationGranted(bool granted) {
  Lifecycle::add("LocationManager", &LocationManager::resetForTesting);
  MutexLock lock(gLocationMutex);
  gGranted = granted;
}

int LocationManager::systemMajorVersion() {
  return static_cast<int>(versionNumber(device::Device::systemVersion()));
}

void LocationManager::resetForTesting() {
  MutexLock lock(gLocationMutex);
  gSimulated.reset();
  gGranted = true;
}

LocationAuthorizationStatus LocationManager::authorizationStatus() const {
  // Below system 8 the status is authorised with no request. From 8 on, a manager that never asked
  // reports notDetermined whatever the shared answer is.
  if (systemMajorVersion() < 8) return LocationAuthorizationStatus::authorizedWhenInUse;
  if (!requested_) return LocationAuthorizationStatus::notDetermined;
  MutexLock lock(gLocationMutex);
  return gGranted ? LocationAuthorizationStatus::authorizedWhenInUse : LocationAuthorizationStatus::denied;
}

bool LocationManager::authorized() const {
  return authorizationStatus() == LocationAuthorizationStatus::authorizedWhenInUse;
}

void LocationManager::requestWhenInUseAuthorization() {
  platform::assertOnMain();
  if (systemMajorVersion() < 8 || requested_) return;
  requested_ = true;
  // Read after requested_ is set, so this is already authorised or denied; the value is captured
  // now and delivered later.
  const auto status = authorizationStatus();
  std::weak_ptr<LocationManager> weak = weak_from_this();
  DispatchQueue::main()->async([weak, status] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->didChangeAuthorizationStatus(*self, status);
    // A manager started before it was authorised gets its fix here.
    self->deliverIfReady();
  });
}

void LocationManager::startUpdatingLocation() {
  platform::assertOnMain();
  updating_ = true;
  // Bumping the generation drops any delivery still pending from an earlier start.
  ++generation_;
  deliverIfReady();
}

void LocationManager::stopUpdatingLocation() {
  platform::assertOnMain();
  updating_ = false;
  ++generation_;
}

void LocationManager::deliverIfReady() {
  // Nothing retries when this returns, so a fix set afterwards arrives only with the next start or
  // request.
  if (!updating_ || !authorized()) return;
  auto fix = currentFix();
  if (!fix) return;
  std::weak_ptr<LocationManager> weak = weak_from_this();
  const uint64_t generation = generation_;
  // A non-positive desired accuracy such as kLocationAccuracyBest (-1) is reported as 5 metres.
  // The timestamp is taken when the delivery is scheduled.
  Location location{*fix, desiredAccuracy_ > 0 ? desiredAccuracy_ : 5, Clock::current().now()};
  DispatchQueue::main()->async([weak, generation, location] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || !self->updating_) return;
    // One delivery per start: a later start delivers again.
    ++self->generation_;
    if (auto d = self->delegate()) d->didUpdateLocations(*self, {location});
  });
}

}  // namespace platform
