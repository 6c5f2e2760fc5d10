#pragma once
// Image: a bitmap of 8-bit RGBA pixels with straight (not premultiplied)
// alpha, rows top to bottom, 4 bytes a pixel, no row padding. `scale` tells how
// many pixels make one point, so size() in points = pixels / scale.
//
// Copies of an image share one block of pixels until one of them is changed
// (copy on write), so handing an image around costs no pixel copy. Copies may
// be read, copied and dropped on several threads at once; one Image object is
// still changed by one thread at a time.
//
// An image may also be made with its pixels still to come (Image::deferred):
// its size is known at once, and its pixels are made on the first read of
// any copy, once, on whichever thread reads first. An image that is never
// drawn then costs neither the decoding nor the memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/graphics/color.h"
#include "platform/graphics/geometry.h"

namespace platform::graphics {

// 1-bit rows for a receipt printer: 1 = black dot, 8 dots a byte, the leftmost
// dot in the most significant bit, each row padded with white to whole bytes.
struct MonochromeBitmap {
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  std::vector<uint8_t> bits;

  bool dot(int x, int y) const;
  std::span<const uint8_t> row(int y) const;
};

// How the pixels are to be turned for showing them upright, numbered as the
// phone numbers them: up, down (turned half round), left (turned a quarter
// anticlockwise), right (a quarter clockwise), then the same four mirrored.
enum class ImageOrientation : int {
  up = 0,
  down = 1,
  left = 2,
  right = 3,
  upMirrored = 4,
  downMirrored = 5,
  leftMirrored = 6,
  rightMirrored = 7,
};

// The orientation an EXIF orientation tag (1..8) stands for; up for any
// other value.
ImageOrientation orientationFromExif(int exifValue);

namespace detail {

// The pixel bytes shared by copies of an image. The count of holders is
// atomic; the bytes are written only through a holder that is the one left
// (writable() copies them first otherwise).
class SharedPixels {
 public:
  SharedPixels() = default;
  // `size` bytes, left unset for a writer that fills every one.
  explicit SharedPixels(size_t size);
  explicit SharedPixels(std::vector<uint8_t> bytes);
  // `size` bytes that `make` writes, every one, on the first read.
  using Maker = std::function<void(std::span<uint8_t>)>;
  SharedPixels(size_t size, Maker make);
  SharedPixels(const SharedPixels& other) noexcept;
  SharedPixels(SharedPixels&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedPixels& operator=(SharedPixels other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedPixels();

  size_t size() const;
  const uint8_t* data() const;
  // The bytes for writing: this holder's own, copied first when shared.
  uint8_t* writable();

  friend bool operator==(const SharedPixels& a, const SharedPixels& b);

 private:
  struct Block;
  static void release(Block* block);
  // The block's bytes, made first when they are still to come.
  static uint8_t* bytesOf(Block* block);
  Block* block_ = nullptr;
};

}  // namespace detail

class Image {
 public:
  // Largest width or height an image may have (decoders refuse bigger ones).
  static constexpr int kMaxDimension = 16384;

  Image() = default;
  // A width × height image filled with `fill` (transparent by default). A
  // negative size or one above kMaxDimension gives an empty image; a scale
  // that is not a positive finite number counts as 1.
  Image(int width, int height, double scale = 1, Color fill = Color::clear());
  // Wraps existing RGBA bytes; an empty image when the byte count does not
  // match width × height × 4 or the size is out of range.
  static Image fromRGBA(int width, int height, std::vector<uint8_t> rgba, double scale = 1);
  // A width × height image whose pixels are left unset, for a decoder that
  // writes every byte through mutableData(); empty when the size is out of
  // range.
  static Image forOverwrite(int width, int height, double scale = 1);
  // A width × height image whose pixels `make` writes, every byte, when any
  // copy is first read; empty when the size is out of range. `make` runs at
  // most once, on the reading thread, and must not read the image itself.
  static Image deferred(int width, int height, double scale, detail::SharedPixels::Maker make);

  int width() const { return width_; }
  int height() const { return height_; }
  double scale() const { return scale_; }
  void setScale(double scale);
  Image withScale(double scale) const;
  Size size() const { return {width_ / scale_, height_ / scale_}; }
  bool isEmpty() const { return width_ == 0 || height_ == 0; }
  // Pixels are stored as decoded; the orientation says how to show them.
  ImageOrientation orientation() const { return orientation_; }
  void setOrientation(ImageOrientation o) { orientation_ = o; }
  // The pixels redrawn so that they stand upright (orientation up).
  Image upright() const;
  int bytesPerRow() const { return width_ * 4; }

  std::span<const uint8_t> data() const { return {pixels_.data(), pixels_.size()}; }
  // Takes this image's own pixels first when they are shared with a copy.
  std::span<uint8_t> mutableData() { return {pixels_.writable(), pixels_.size()}; }

  // Out-of-range reads give a transparent pixel; out-of-range writes do nothing.
  Pixel pixel(int x, int y) const;
  void setPixel(int x, int y, Pixel p);
  void fill(Color color);

  // The part inside `pixelRect` (pixel units, cut to the image), same scale.
  Image cropped(const Rect& pixelRect) const;
  // A new pixel size: box filter where it shrinks, bilinear where it grows.
  // Colour is averaged weighted by alpha so transparent pixels do not bleed.
  Image resized(int width, int height) const;
  // Luma (0.299 R + 0.587 G + 0.114 B) in every channel, alpha kept.
  Image grayscale() const;
  // A pixel is a black dot when its alpha is at least `minAlpha` and its luma,
  // laid over white paper, is below `threshold` (0..255).
  MonochromeBitmap toMonochrome(int threshold = 128, int minAlpha = 1) const;

  friend bool operator==(const Image&, const Image&) = default;

 private:
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1;
  ImageOrientation orientation_ = ImageOrientation::up;
  detail::SharedPixels pixels_;
};

}  // namespace platform::graphics
