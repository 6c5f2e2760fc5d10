// PNG and JPEG files as downloads and stored pictures bring them.

#include <cstdlib>

#include "fuzz_support.h"
#include "platform/graphics/codec.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  std::string error;
  auto image = platform::graphics::decodeImage(bytes, 2, &error);
  if (image && (image->width() > platform::graphics::Image::kMaxDimension ||
                image->height() > platform::graphics::Image::kMaxDimension))
    abort();
  const int exif = platform::graphics::jpegExifOrientation(bytes);
  if (exif < 0 || exif > 8) abort();
  return 0;
}
