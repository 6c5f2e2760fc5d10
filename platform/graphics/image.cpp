/*
 * Implements copy-on-write pixel storage and the Image operations built on it. SharedPixels points
 * to one reference-counted Block: copying adds a holder, and writable() gives a holder its own
 * copy of the bytes while other holders still share them. A deferred Block makes its bytes through
 * call_once on the first data() or writable() call of any holder. The Image factories sanitize the
 * scale, check the size and attach storage. Cropping, resizing, grayscale and upright read through
 * data() and write through writable() of a new or copied image, and toMonochrome packs pixels into
 * 1-bit rows.
 */
#include "platform/graphics/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace platform::graphics {
namespace {

bool validSize(int w, int h) {
  return w >= 0 && h >= 0 && w <= Image::kMaxDimension && h <= Image::kMaxDimension;
}

double sanitizeScale(double s) { return (std::isfinite(s) && s > 0) ? s : 1.0; }

struct Tap {
  int index;
  double weight;
};

// Source taps for each destination coordinate along one axis, weights summing
// to 1: an area average when shrinking, linear interpolation when growing.
std::vector<std::vector<Tap>> axisTaps(int src, int dst) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(dst));
  // Source pixels per destination pixel; a value above 1 means the axis shrinks.
  double ratio = static_cast<double>(src) / dst;
  for (int i = 0; i < dst; ++i) {
    auto& t = taps[static_cast<size_t>(i)];
    if (ratio > 1) {
      // Destination pixel i covers the source span [i·ratio, (i+1)·ratio), and each source pixel
      // is weighted by its overlap. From 3 pixels to 2, ratio 1.5: pixel 0 takes source 0 at 2/3
      // and source 1 at 1/3.
      double begin = i * ratio, end = (i + 1) * ratio;
      for (int s = static_cast<int>(std::floor(begin)); s < end && s < src; ++s) {
        double w = std::min<double>(s + 1, end) - std::max<double>(s, begin);
        if (w > 0) t.push_back({s, w / ratio});
      }
    } else {
      // Maps the destination pixel's centre onto source coordinates. From 2 pixels to 4, ratio
      // 0.5: pixel 1 lands at 0.25, giving source 0 at 0.75 and source 1 at 0.25. At ratio 1, f is
      // 0 and only one tap remains.
      double pos = (i + 0.5) * ratio - 0.5;
      int s0 = static_cast<int>(std::floor(pos));
      double f = pos - s0;
      // Clamping keeps edge taps inside the image. At an edge both taps may name the same pixel,
      // so the weights still sum to 1.
      int lo = std::clamp(s0, 0, src - 1), hi = std::clamp(s0 + 1, 0, src - 1);
      t.push_back({lo, 1 - f});
      if (f > 0) t.push_back({hi, f});
    }
  }
  return taps;
}

uint8_t clampByte(double v) {
  // Written as !(v > 0) so that NaN and negative values both give 0.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

}  // namespace

namespace detail {

struct SharedPixels::Block {
  std::atomic<long> holders{1};
  std::vector<uint8_t> adopted;       // bytes handed over as a vector
  std::unique_ptr<uint8_t[]> fresh;   // or bytes allocated here
  uint8_t* bytes = nullptr;
  size_t size = 0;
  // Set only for bytes still to come, and never changed after: `bytes` is
  // then written once, inside `made`, which orders it before every read.
  bool deferred = false;
  std::once_flag made;
  Maker make;
};

SharedPixels::SharedPixels(size_t size) {
  // A zero size leaves no block, so size() is 0 and data() is null.
  if (size == 0) return;
  block_ = new Block;
  block_->fresh = std::make_unique_for_overwrite<uint8_t[]>(size);
  block_->bytes = block_->fresh.get();
  block_->size = size;
}

SharedPixels::SharedPixels(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  block_ = new Block;
  block_->adopted = std::move(bytes);
  block_->bytes = block_->adopted.data();
  block_->size = block_->adopted.size();
}

SharedPixels::SharedPixels(size_t size, Maker make) {
  if (size == 0) return;
  block_ = new Block;
  block_->size = size;
  // `bytes` stays null until bytesOf() runs the maker.
  block_->deferred = true;
  block_->make = std::move(make);
}

uint8_t* SharedPixels::bytesOf(Block* block) {
  if (!block) return nullptr;
  if (block->deferred) {
    // Concurrent first readers wait while one of them runs the maker. If the maker throws, the
    // flag stays unset and a later read tries again.
    std::call_once(block->made, [block] {
      block->fresh = std::make_unique_for_overwrite<uint8_t[]>(block->size);
      block->make({block->fresh.get(), block->size});
      block->make = nullptr;  // lets go of what it held (the encoded file)
      // Published last, after the maker has written every byte.
      block->bytes = block->fresh.get();
    });
  }
  return block->bytes;
}

SharedPixels::SharedPixels(const SharedPixels& other) noexcept : block_(other.block_) {
  // Relaxed order suffices because the copier already holds a count, so the count cannot reach
  // zero meanwhile.
  if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

SharedPixels::~SharedPixels() { release(block_); }

void SharedPixels::release(Block* block) {
  // The last holder's delete must see every other holder's reads finished.
  if (block && block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

size_t SharedPixels::size() const { return block_ ? block_->size : 0; }

const uint8_t* SharedPixels::data() const { return bytesOf(block_); }

uint8_t* SharedPixels::writable() {
  if (!block_) return nullptr;
  // Acquire: another holder that has just let go must have finished reading
  // before these bytes are written.
  if (block_->holders.load(std::memory_order_acquire) != 1) {
    // When shared, copies the bytes into a block of its own, making deferred bytes first through
    // bytesOf(); the assignment then lets go of the old block.
    SharedPixels own(block_->size);
    std::memcpy(own.block_->bytes, bytesOf(block_), block_->size);
    *this = std::move(own);
  }
  // A sole holder writes in place. A still-deferred block is made first, so the maker cannot later
  // overwrite these writes.
  return bytesOf(block_);
}

bool operator==(const SharedPixels& a, const SharedPixels& b) {
  if (a.block_ == b.block_) return true;
  // Different blocks compare by content, which makes the deferred bytes of either side.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace detail

bool MonochromeBitmap::dot(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  // The leftmost dot is the top bit: x 10 reads byte 1 of the row, shifted right by 5.
  return (bits[static_cast<size_t>(y * bytesPerRow + x / 8)] >> (7 - x % 8)) & 1;
}

std::span<const uint8_t> MonochromeBitmap::row(int y) const {
  if (y < 0 || y >= height) return {};
  return std::span<const uint8_t>(bits).subspan(static_cast<size_t>(y * bytesPerRow),
                                                static_cast<size_t>(bytesPerRow));
}

Image::Image(int width, int height, double scale, Color fillColor) : scale_(sanitizeScale(scale)) {
  if (!validSize(width, height)) return;
  width_ = width;
  height_ = height;
  pixels_ = detail::SharedPixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  fill(fillColor);
}

Image Image::fromRGBA(int width, int height, std::vector<uint8_t> rgba, double scale) {
  Image image;
  image.scale_ = sanitizeScale(scale);
  if (!validSize(width, height) ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
    return image;
  image.width_ = width;
  image.height_ = height;
  image.pixels_ = detail::SharedPixels(std::move(rgba));
  return image;
}

Image Image::forOverwrite(int width, int height, double scale) {
  Image image;
  image.scale_ = sanitizeScale(scale);
  if (!validSize(width, height)) return image;
  image.width_ = width;
  image.height_ = height;
  image.pixels_ = detail::SharedPixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return image;
}

Image Image::deferred(int width, int height, double scale, detail::SharedPixels::Maker make) {
  Image image;
  image.scale_ = sanitizeScale(scale);
  // Zero sizes are refused too, so no maker is kept for an image with no pixels.
  if (!validSize(width, height) || width == 0 || height == 0) return image;
  image.width_ = width;
  image.height_ = height;
  image.pixels_ = detail::SharedPixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, std::move(make));
  return image;
}

void Image::setScale(double scale) { scale_ = sanitizeScale(scale); }

Image Image::withScale(double scale) const {
  Image copy = *this;
  copy.setScale(scale);
  return copy;
}

Pixel Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  // Reading never copies the pixels, but it does make a deferred image's pixels.
  const uint8_t* p = pixels_.data() + (static_cast<size_t>(y) * width_ + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void Image::setPixel(int x, int y, Pixel px) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // On a shared image the first write copies the whole buffer; after that, this image is the sole
  // holder.
  uint8_t* p = pixels_.writable() + (static_cast<size_t>(y) * width_ + x) * 4;
  p[0] = px.r;
  p[1] = px.g;
  p[2] = px.b;
  p[3] = px.a;
}

void Image::fill(Color color) {
  const size_t size = pixels_.size();
  if (size == 0) return;
  const Pixel px = color.toPixel();
  uint8_t* out = pixels_.writable();
  // When all four bytes match, as with transparent zeros, one memset covers the whole buffer.
  if (px.r == px.g && px.g == px.b && px.b == px.a) {
    std::memset(out, px.r, size);
    return;
  }
  const uint8_t bytes[4] = {px.r, px.g, px.b, px.a};
  for (size_t i = 0; i + 3 < size; i += 4) std::memcpy(out + i, bytes, 4);
}

Image Image::cropped(const Rect& pixelRect) const {
  // Snaps outward to whole pixels, then clips to the image: {-2.5, 1.2, 5, 3} on a 10×10 image
  // becomes {-3, 1, 6, 4}, then {0, 1, 3, 4}.
  Rect r = pixelRect.integral().intersection(Rect(0, 0, width_, height_));
  if (r.isEmpty()) return Image(0, 0, scale_);
  int x0 = static_cast<int>(r.minX()), y0 = static_cast<int>(r.minY());
  int w = static_cast<int>(r.width()), h = static_cast<int>(r.height());
  Image out = forOverwrite(w, h, scale_);
  const uint8_t* in = pixels_.data();
  uint8_t* to = out.pixels_.writable();
  for (int y = 0; y < h; ++y)
    std::memcpy(to + static_cast<size_t>(y) * w * 4, in + (static_cast<size_t>(y0 + y) * width_ + x0) * 4,
                static_cast<size_t>(w) * 4);
  return out;
}

Image Image::resized(int width, int height) const {
  // Starts transparent. A refused target size leaves it empty, and so does an empty source.
  Image out(width, height, scale_);
  if (out.isEmpty() || isEmpty()) return out;
  auto xt = axisTaps(width_, width);
  auto yt = axisTaps(height_, height);
  uint8_t* to = out.pixels_.writable();
  auto put = [&](int x, int y, Pixel p) {
    uint8_t* q = to + (static_cast<size_t>(y) * width + x) * 4;
    q[0] = p.r;
    q[1] = p.g;
    q[2] = p.b;
    q[3] = p.a;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (const Tap& ty : yt[static_cast<size_t>(y)]) {
        for (const Tap& tx : xt[static_cast<size_t>(x)]) {
          Pixel p = pixel(tx.index, ty.index);
          // Weighting by alpha keeps transparent pixels out of the colour, while `a` adds up to
          // the average alpha. Half opaque red and half clear gives `a` = 127.5 and r/a = 255: red
          // at alpha 128.
          double w = tx.weight * ty.weight * p.a;
          r += p.r * w;
          g += p.g * w;
          b += p.b * w;
          a += w;
        }
      }
      // When every tap is transparent, the pixel stays transparent black.
      if (a <= 0) {
        put(x, y, {});
        continue;
      }
      put(x, y, {clampByte(r / a), clampByte(g / a), clampByte(b / a), clampByte(a)});
    }
  }
  return out;
}

Image Image::grayscale() const {
  Image out = *this;
  uint8_t* p = out.pixels_.writable();
  for (size_t i = 0; i + 3 < out.pixels_.size(); i += 4) {
    uint8_t l = clampByte(0.299 * p[i] + 0.587 * p[i + 1] + 0.114 * p[i + 2]);
    p[i] = p[i + 1] = p[i + 2] = l;
  }
  return out;
}

MonochromeBitmap Image::toMonochrome(int threshold, int minAlpha) const {
  MonochromeBitmap m;
  m.width = width_;
  m.height = height_;
  // The width is rounded up to whole bytes: width 10 takes 2 bytes a row.
  m.bytesPerRow = (width_ + 7) / 8;
  // Zero bytes are white, so padding bits and skipped pixels stay white.
  m.bits.assign(static_cast<size_t>(m.bytesPerRow) * height_, 0);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Pixel p = pixel(x, y);
      if (p.a < minAlpha) continue;
      double luma = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
      // Lays the pixel over white paper. Black at alpha 128 gives 127, a dot at threshold 128;
      // black at alpha 127 gives 128, no dot.
      double onPaper = (luma * p.a + 255.0 * (255 - p.a)) / 255.0;
      if (onPaper < threshold)
        m.bits[static_cast<size_t>(y * m.bytesPerRow + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return m;
}

}  // namespace platform::graphics

namespace platform::graphics {

// EXIF value 1 and any unknown value fall back to up.
ImageOrientation orientationFromExif(int exifValue) {
  switch (exifValue) {
    case 2: return ImageOrientation::upMirrored;
    case 3: return ImageOrientation::down;
    case 4: return ImageOrientation::downMirrored;
    case 5: return ImageOrientation::leftMirrored;
    case 6: return ImageOrientation::right;
    case 7: return ImageOrientation::rightMirrored;
    case 8: return ImageOrientation::left;
    default: return ImageOrientation::up;
  }
}

Image Image::upright() const {
  if (orientation_ == ImageOrientation::up) return *this;
  const int w = width_, h = height_;
  const bool quarter = orientation_ == ImageOrientation::left || orientation_ == ImageOrientation::right ||
                       orientation_ == ImageOrientation::leftMirrored ||
                       orientation_ == ImageOrientation::rightMirrored;
  // Quarter turns swap width and height; the new image has orientation up.
  Image out = forOverwrite(quarter ? h : w, quarter ? w : h, scale_);
  const uint8_t* in = pixels_.data();
  uint8_t* to = out.pixels_.writable();
  for (int y = 0; y < out.height_; ++y) {
    for (int x = 0; x < out.width_; ++x) {
      int sx = x, sy = y;
      // Finds the source of each output pixel. For right on a 3×2 source, output (0, 0) reads
      // source (0, 1), so the bottom-left pixel becomes the top-left one.
      switch (orientation_) {
        case ImageOrientation::up: break;
        case ImageOrientation::down: sx = w - 1 - x; sy = h - 1 - y; break;
        case ImageOrientation::right: sx = y; sy = h - 1 - x; break;
        case ImageOrientation::left: sx = w - 1 - y; sy = x; break;
        case ImageOrientation::upMirrored: sx = w - 1 - x; break;
        case ImageOrientation::downMirrored: sy = h - 1 - y; break;
        case ImageOrientation::leftMirrored: sx = y; sy = x; break;
        case ImageOrientation::rightMirrored: sx = w - 1 - y; sy = h - 1 - x; break;
      }
      std::memcpy(to + (static_cast<size_t>(y) * out.width_ + x) * 4, in + (static_cast<size_t>(sy) * w + sx) * 4, 4);
    }
  }
  return out;
}

}  // namespace platform::graphics
