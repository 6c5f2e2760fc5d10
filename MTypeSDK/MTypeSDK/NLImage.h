#pragma once
// A picture handed to or read from the reader: its encoded bytes (an image
// file, or bytes already in the reader's own layout), or pixels made by the
// graphics layer. The graphics layer decodes the file formats it knows.

#include <memory>
#include <optional>

#include "platform/foundation/object.h"
#include "platform/graphics/image.h"

class NLImage : public platform::Object {
 public:
  NLImage() = default;
  explicit NLImage(platform::Bytes encoded) : encoded(std::move(encoded)) {}

  // nullptr unless the bytes start with the signature of a PNG, JPEG, GIF or
  // BMP file (the formats the platform decodes).
  static std::shared_ptr<NLImage> imageWithData(const platform::Bytes& data);
  // An image of these pixels, with no encoded bytes.
  static std::shared_ptr<NLImage> imageWithPixels(platform::graphics::Image pixels);

  // The pixels: those it was made with, else its encoded bytes decoded as PNG
  // or JPEG; nullopt when it has neither.
  std::optional<platform::graphics::Image> pixels() const;

  platform::Bytes encoded;
  std::shared_ptr<const platform::graphics::Image> pixelImage;

  KUVARO_CLASS(NLImage)
};
