#pragma once
// Stand-ins for the location service's position and placemark, as far as the
// model needs them: a fix with its time and a great-circle distance, and a
// reverse-geocoded address. (They move to the location service when it lands.)

#include <string>

#include "platform/foundation/object.h"

namespace geo {

class Location : public platform::Object {
 public:
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  platform::Date timestamp;

  Location() = default;
  Location(double lat, double lon, platform::Date time) : latitude(lat), longitude(lon), timestamp(time) {}

  // Great-circle distance in metres (mean Earth radius).
  double distanceFrom(const Location& other) const;
  std::string description() const;

  KUVARO_CLASS(Location)
};

// Great-circle distance in metres between two coordinates in degrees.
double distanceMetres(double lat1, double lon1, double lat2, double lon2);

class Placemark : public platform::Object {
 public:
  std::string name;
  std::string country;
  std::string administrativeArea;  // province
  std::string locality;            // city
  std::string subLocality;         // district
  std::string thoroughfare;        // street

  std::string description() const;

  KUVARO_CLASS(Placemark)
};

}  // namespace geo
