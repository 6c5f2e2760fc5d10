#pragma once
// A picture handed to or read from the reader. The stack only carries it: the
// drawing commands send a fixed picture whatever the image shows, and a reply
// picture is kept as its encoded bytes. The graphics layer decodes them.

#include <optional>

#include "platform/foundation/object.h"

class NLImage : public platform::Object {
 public:
  NLImage() = default;
  explicit NLImage(platform::Bytes encoded) : encoded(std::move(encoded)) {}

  // nullptr unless the bytes start with the signature of a PNG, JPEG, GIF or
  // BMP file (the formats the platform decodes).
  static std::shared_ptr<NLImage> imageWithData(const platform::Bytes& data);

  platform::Bytes encoded;

  KUVARO_CLASS(NLImage)
};
