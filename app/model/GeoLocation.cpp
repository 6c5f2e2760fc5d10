/*
 * Registers the fields of geo::Location and geo::Placemark and implements their helpers: a
 * great-circle distance in metres and one-line texts for a position and an address.
 */
#include "app/model/GeoLocation.h"

#include <cmath>
#include <cstdio>
#include <numbers>

KUVARO_DEFINE_CLASS(geo::Location, platform::Object,
    .field("latitude", &geo::Location::latitude)
    .field("longitude", &geo::Location::longitude)
    .field("timestamp", &geo::Location::timestamp))

KUVARO_DEFINE_CLASS(geo::Placemark, platform::Object,
    .field("name", &geo::Placemark::name)
    .field("country", &geo::Placemark::country)
    .field("administrativeArea", &geo::Placemark::administrativeArea)
    .field("locality", &geo::Placemark::locality)
    .field("subLocality", &geo::Placemark::subLocality)
    .field("thoroughfare", &geo::Placemark::thoroughfare))

namespace geo {

// Haversine formula: a is the squared sine of half the central angle, which atan2 recovers. Two
// points one degree of latitude apart give a ≈ 7.615e-5 and about 111,195 m.
double distanceMetres(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kEarthRadius = 6371008.8;  // mean radius, metres
  constexpr double kRad = std::numbers::pi / 180.0;
  double dLat = (lat2 - lat1) * kRad;
  double dLon = (lon2 - lon1) * kRad;
  double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
             std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kEarthRadius * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

double Location::distanceFrom(const Location& other) const {
  return distanceMetres(latitude, longitude, other.latitude, other.longitude);
}

std::string Location::description() const {
  char buffer[96];
  // Signs are always printed, e.g. "<+52.50000000,+13.40000000> @ 1.500".
  std::snprintf(buffer, sizeof buffer, "<%+.8f,%+.8f> @ %.3f", latitude, longitude, timestamp.secondsSince1970);
  return buffer;
}

std::string Placemark::description() const {
  std::string out = name;
  // Empty parts are skipped and the rest follow the name, street first, joined with ", ": no name,
  // street "Main St" and city "Town" give "Main St, Town"; all empty gives "".
  for (const std::string* part : {&thoroughfare, &subLocality, &locality, &administrativeArea, &country}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ", ";
    out += *part;
  }
  return out;
}

}  // namespace geo
