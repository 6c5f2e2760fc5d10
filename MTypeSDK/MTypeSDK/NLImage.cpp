/*
 * Builds NLImage objects either from encoded bytes that pass a file-signature check or from
 * pixels, and turns either form back into pixels. Pixels it was given are preferred over decoding
 * its encoded bytes.
 */
#include "MTypeSDK/MTypeSDK/NLImage.h"

#include <algorithm>
#include <array>

#include "platform/graphics/codec.h"

namespace {

// Compares only the leading bytes; data shorter than the signature never matches.
bool startsWith(const platform::Bytes& data, std::initializer_list<uint8_t> sig) {
  return data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin());
}

}  // namespace

std::shared_ptr<NLImage> NLImage::imageWithData(const platform::Bytes& data) {
  const bool known = startsWith(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) ||
                     startsWith(data, {0xFF, 0xD8, 0xFF}) || startsWith(data, {'G', 'I', 'F', '8'}) ||
                     startsWith(data, {'B', 'M'});
  if (!known) return nullptr;
  return std::make_shared<NLImage>(data);
}

std::shared_ptr<NLImage> NLImage::imageWithPixels(platform::graphics::Image pixels) {
  auto image = std::make_shared<NLImage>();
  image->pixelImage = std::make_shared<const platform::graphics::Image>(std::move(pixels));
  return image;
}

std::optional<platform::graphics::Image> NLImage::pixels() const {
  if (pixelImage) return *pixelImage;
  // With neither stored pixels nor encoded bytes, the decoder is never called.
  if (encoded.empty()) return std::nullopt;
  return platform::graphics::decodeImage(encoded);
}

KUVARO_DEFINE_CLASS(NLImage, platform::Object, .field("encoded", &NLImage::encoded))
