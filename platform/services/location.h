#pragma once
// The device location. There is no receiver here: the fix comes from a
// setting (or there is none), and the authorisation follows the phone's rule
// by system version: before system 8 starting the updates is enough; from
// system 8 on, updates come only after when-in-use authorisation was asked
// for and granted.
//
// Where the fix comes from, first match wins: setSimulatedFix() (tests, the
// kuvaro front), then the standard user defaults key kLocationFixDefaultsKey
// holding "latitude,longitude" in degrees. Whether the user grants the
// authorisation is a setting too (granted unless said otherwise).
//
// Updates are delivered on the main run loop, one delivery per start while
// updating and authorised. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

struct LocationCoordinate {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
};

struct Location {
  LocationCoordinate coordinate;
  double horizontalAccuracy = 0;  // metres
  Date timestamp;
};

enum class LocationAuthorizationStatus { notDetermined, denied, authorizedWhenInUse };

// Accuracy values: the best the device can do.
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationDistanceFilterNone = -1;
inline constexpr const char* kLocationFixDefaultsKey = "kPlatformLocationFix";

class LocationManager;

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  virtual void didUpdateLocations(LocationManager&, const std::vector<Location>&) {}
  virtual void didChangeAuthorizationStatus(LocationManager&, LocationAuthorizationStatus) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  LocationManager() = default;

  std::shared_ptr<LocationManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LocationManagerDelegate> d) { delegate_ = std::move(d); }
  double desiredAccuracy() const { return desiredAccuracy_; }
  void setDesiredAccuracy(double a) { desiredAccuracy_ = a; }
  double distanceFilter() const { return distanceFilter_; }
  void setDistanceFilter(double metres) { distanceFilter_ = metres; }

  // Asks the user once; the answer is the setting. Nothing before system 8,
  // where the request does not exist.
  void requestWhenInUseAuthorization();
  bool whenInUseAuthorizationRequested() const { return requested_; }
  LocationAuthorizationStatus authorizationStatus() const;

  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdatingLocation() const { return updating_; }

  // ---- device settings (process-wide)
  // The fix the device reports; nullopt falls back to the user defaults key.
  static void setSimulatedFix(std::optional<LocationCoordinate> fix);
  // The fix the device would report now: the simulated one, or the defaults
  // key's "latitude,longitude" when it reads as two numbers in range.
  static std::optional<LocationCoordinate> currentFix();
  static void setAuthorizationGranted(bool granted);
  // The major system version the rule reads (from the device facts).
  static int systemMajorVersion();
  static void resetForTesting();

 private:
  bool authorized() const;
  void deliverIfReady();

  std::weak_ptr<LocationManagerDelegate> delegate_;
  double desiredAccuracy_ = 100;
  double distanceFilter_ = kLocationDistanceFilterNone;
  bool requested_ = false;
  bool updating_ = false;
  uint64_t generation_ = 0;  // a delivery scheduled for an earlier start is dropped
};

// "8.1.2" -> 8.1: the leading number of a version text (0 when there is none).
double versionNumber(const std::string& version);

}  // namespace platform
