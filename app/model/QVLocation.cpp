/*
 * Implements the freshness and proximity tests of a device position, its debug text and its copy,
 * and registers its eight fields with the reflective class system so the bean coding can read and
 * write them. The placemark and city checks both start from isValid, so a stale or missing fix
 * fails them at any distance.
 */
#include "app/model/QVLocation.h"

#include <cstdio>

#include "platform/foundation/clock.h"

KUVARO_DEFINE_CLASS(QVLocation, QVBean,
    .field("longitude", &QVLocation::longitude)
    .field("latitude", &QVLocation::latitude)
    .field("timestamp", &QVLocation::timestamp)
    .field("location", &QVLocation::location)
    .field("placemark", &QVLocation::placemark)
    .field("placemarkLocation", &QVLocation::placemarkLocation)
    .field("city", &QVLocation::city)
    .field("cityLocation", &QVLocation::cityLocation))

bool QVLocation::isValid() const {
  if (!location) return false;
  // Age is taken from the reported location's timestamp, not from this bean's own timestamp field;
  // a fix 120 s old gives -120 and passes, one exactly 300 s old or dated ahead of the clock
  // fails.
  double sinceNow = location->timestamp.secondsSince1970 - platform::Clock::current().now().secondsSince1970;
  return sinceNow < 0 && sinceNow > -300;
}

bool QVLocation::isPlacemarkValid() const {
  if (!isValid() || !placemark || !placemarkLocation) return false;
  // Measures from this bean's own latitude and longitude, not from location, to the point where
  // the placemark was looked up: 29.9 m passes, 30 m fails.
  return geo::distanceMetres(latitude, longitude, placemarkLocation->latitude, placemarkLocation->longitude) < 30;
}

bool QVLocation::isCityValid() const {
  if (!isValid() || !city || !cityLocation) return false;
  return geo::distanceMetres(latitude, longitude, cityLocation->latitude, cityLocation->longitude) < 1000;
}

double QVLocation::distanceFromLocation(const QVLocation& other) const {
  if (!location || !other.location) return -1;
  return location->distanceFrom(*other.location);
}

std::string QVLocation::description() const {
  char head[160];
  std::snprintf(head, sizeof head, "<QVLocation: %p; latitude = %f, longitude = %f;\n\tlocation = ",
                static_cast<const void*>(this), latitude, longitude);
  std::string out = head;
  // An empty pointer prints "(null)" rather than being dereferenced.
  out += location ? location->description() : "(null)";
  out += ";\n\tplacemark = ";
  out += placemark ? placemark->description() : "(null)";
  out += ";\n\tcity = ";
  out += city ? city->code + ", " + city->name : "(null), (null)";
  out += ">";
  return out;
}

std::shared_ptr<QVLocation> QVLocation::copy() const {
  auto out = std::make_shared<QVLocation>();
  // Goes through the registered field list, so a field left out of the class definition above is
  // not carried into the copy.
  copyPropertiesTo(*out, staticClass());
  return out;
}
