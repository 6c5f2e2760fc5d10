#pragma once
// Map annotations: a coordinate with titles, and a tagged one carrying data.
// Plain objects; no map view draws them yet.

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

struct QVCoordinate {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
};

class QVAnnotation {
 public:
  virtual ~QVAnnotation() = default;
  QVCoordinate coordinate;
  std::string title;
  std::string subtitle;
  std::string headImage;
};

class QVTagAnnotation : public QVAnnotation {
 public:
  int64_t tag = 0;
  platform::Value data;
};
