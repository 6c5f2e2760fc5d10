#pragma once
// PNG and JPEG encoding and decoding. Decoders take untrusted bytes: any
// malformed, truncated or oversized input (a side above
// Image::kMaxDimension) gives no image and a reason, never a crash.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/image.h"

namespace platform::graphics {

enum class ImageFormat { unknown, png, jpeg };

// Recognised by the leading signature bytes.
ImageFormat sniffImageFormat(std::span<const uint8_t> bytes);

// Lossless 8-bit RGBA PNG; empty bytes for an empty image.
std::vector<uint8_t> encodePNG(const Image& image);
// Any PNG colour type and depth, converted to 8-bit RGBA.
std::optional<Image> decodePNG(std::span<const uint8_t> bytes, double scale = 1,
                               std::string* error = nullptr);

// Baseline JPEG; `quality` 0 (smallest) .. 1 (best). JPEG has no alpha, so the
// image is laid over `background` first (white, so that a signature drawn in
// black on a transparent pad stays readable). Empty bytes for an empty image.
std::vector<uint8_t> encodeJPEG(const Image& image, double quality,
                                Color background = Color::white());
// Gray, RGB and CMYK JPEGs, baseline or progressive, as opaque RGBA. The
// image's orientation comes from the file's EXIF orientation tag (up without
// one); the pixels are left as stored.
std::optional<Image> decodeJPEG(std::span<const uint8_t> bytes, double scale = 1,
                                std::string* error = nullptr);

// The EXIF orientation tag (1..8) of a JPEG file, 0 when it has none or the
// EXIF block is malformed.
int jpegExifOrientation(std::span<const uint8_t> bytes);

// PNG or JPEG, chosen by the signature bytes.
std::optional<Image> decodeImage(std::span<const uint8_t> bytes, double scale = 1,
                                 std::string* error = nullptr);

// The same, except that a PNG's pixels are decoded only when the image (or a
// copy) is first read: its header is checked now, so a file that is not a
// PNG or has a header out of range gives no image at once. A body that then
// fails to decode leaves the image transparent.
std::optional<Image> decodeImageOnFirstUse(std::vector<uint8_t> bytes, double scale = 1,
                                           std::string* error = nullptr);

}  // namespace platform::graphics
