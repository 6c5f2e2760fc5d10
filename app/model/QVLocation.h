#pragma once
// A device position with its reverse-geocoded placemark and city, and tests
// of how fresh and how close they are.

#include <memory>
#include <string>

#include "app/model/GeoLocation.h"
#include "app/model/QVBean.h"
#include "app/model/QVDivision.h"

class QVLocation : public QVBean {
 public:
  double longitude = 0;  // degrees
  double latitude = 0;   // degrees
  platform::Date timestamp;
  std::shared_ptr<geo::Location> location;           // as the location service reported it
  std::shared_ptr<geo::Placemark> placemark;         // the reverse-geocoded address
  std::shared_ptr<geo::Location> placemarkLocation;  // where the placemark was found
  std::shared_ptr<QVDivision> city;
  std::shared_ptr<geo::Location> cityLocation;       // where the city was found

  // The fix is less than 300 seconds old and not in the future.
  bool isValid() const;
  // Valid, and the placemark was found less than 30 m from the position.
  bool isPlacemarkValid() const;
  // Valid, and the city was found less than 1000 m from the position.
  bool isCityValid() const;
  // Metres between the two fixes; a negative number when either lacks one.
  double distanceFromLocation(const QVLocation& other) const;
  std::string description() const;

  std::shared_ptr<QVLocation> copy() const;
  std::shared_ptr<QVBean> copyBean() const override { return copy(); }

  KUVARO_CLASS(QVLocation)
};
