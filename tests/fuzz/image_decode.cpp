// PNG and JPEG files as downloads, stored pictures and the bundle bring them.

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
  // Decoded when first read, as the bundle's pictures are: the same picture,
  // or, for a file whose body fails past a sound header, a transparent one.
  auto later = platform::graphics::decodeImageOnFirstUse({data, data + size}, 2);
  if (image && !(later && *later == *image)) abort();
  if (!image && later && *later != platform::graphics::Image(later->width(), later->height(), 2)) abort();
  const int exif = platform::graphics::jpegExifOrientation(bytes);
  if (exif < 0 || exif > 8) abort();
  return 0;
}
