#include "platform/graphics/image.h"

#include <algorithm>
#include <cmath>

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
  double ratio = static_cast<double>(src) / dst;
  for (int i = 0; i < dst; ++i) {
    auto& t = taps[static_cast<size_t>(i)];
    if (ratio > 1) {
      double begin = i * ratio, end = (i + 1) * ratio;
      for (int s = static_cast<int>(std::floor(begin)); s < end && s < src; ++s) {
        double w = std::min<double>(s + 1, end) - std::max<double>(s, begin);
        if (w > 0) t.push_back({s, w / ratio});
      }
    } else {
      double pos = (i + 0.5) * ratio - 0.5;
      int s0 = static_cast<int>(std::floor(pos));
      double f = pos - s0;
      int lo = std::clamp(s0, 0, src - 1), hi = std::clamp(s0 + 1, 0, src - 1);
      t.push_back({lo, 1 - f});
      if (f > 0) t.push_back({hi, f});
    }
  }
  return taps;
}

uint8_t clampByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

}  // namespace

bool MonochromeBitmap::dot(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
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
  pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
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
  image.pixels_ = std::move(rgba);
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
  const uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Image::setPixel(int x, int y, Pixel px) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  p[0] = px.r;
  p[1] = px.g;
  p[2] = px.b;
  p[3] = px.a;
}

void Image::fill(Color color) {
  Pixel px = color.toPixel();
  for (size_t i = 0; i + 3 < pixels_.size(); i += 4) {
    pixels_[i] = px.r;
    pixels_[i + 1] = px.g;
    pixels_[i + 2] = px.b;
    pixels_[i + 3] = px.a;
  }
}

Image Image::cropped(const Rect& pixelRect) const {
  Rect r = pixelRect.integral().intersection(Rect(0, 0, width_, height_));
  if (r.isEmpty()) return Image(0, 0, scale_);
  int x0 = static_cast<int>(r.minX()), y0 = static_cast<int>(r.minY());
  int w = static_cast<int>(r.width()), h = static_cast<int>(r.height());
  Image out(w, h, scale_);
  for (int y = 0; y < h; ++y) {
    auto src = pixels_.begin() + static_cast<std::ptrdiff_t>((static_cast<size_t>(y0 + y) * width_ + x0) * 4);
    std::copy(src, src + w * 4, out.pixels_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * w * 4));
  }
  return out;
}

Image Image::resized(int width, int height) const {
  Image out(width, height, scale_);
  if (out.isEmpty() || isEmpty()) return out;
  auto xt = axisTaps(width_, width);
  auto yt = axisTaps(height_, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (const Tap& ty : yt[static_cast<size_t>(y)]) {
        for (const Tap& tx : xt[static_cast<size_t>(x)]) {
          Pixel p = pixel(tx.index, ty.index);
          double w = tx.weight * ty.weight * p.a;
          r += p.r * w;
          g += p.g * w;
          b += p.b * w;
          a += w;
        }
      }
      if (a <= 0) {
        out.setPixel(x, y, {});
        continue;
      }
      out.setPixel(x, y, {clampByte(r / a), clampByte(g / a), clampByte(b / a), clampByte(a)});
    }
  }
  return out;
}

Image Image::grayscale() const {
  Image out = *this;
  for (size_t i = 0; i + 3 < out.pixels_.size(); i += 4) {
    uint8_t l = clampByte(0.299 * out.pixels_[i] + 0.587 * out.pixels_[i + 1] +
                          0.114 * out.pixels_[i + 2]);
    out.pixels_[i] = out.pixels_[i + 1] = out.pixels_[i + 2] = l;
  }
  return out;
}

MonochromeBitmap Image::toMonochrome(int threshold, int minAlpha) const {
  MonochromeBitmap m;
  m.width = width_;
  m.height = height_;
  m.bytesPerRow = (width_ + 7) / 8;
  m.bits.assign(static_cast<size_t>(m.bytesPerRow) * height_, 0);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Pixel p = pixel(x, y);
      if (p.a < minAlpha) continue;
      double luma = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
      double onPaper = (luma * p.a + 255.0 * (255 - p.a)) / 255.0;
      if (onPaper < threshold)
        m.bits[static_cast<size_t>(y * m.bytesPerRow + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return m;
}

}  // namespace platform::graphics

namespace platform::graphics {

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
  Image out(quarter ? h : w, quarter ? w : h, scale_);
  for (int y = 0; y < out.height_; ++y) {
    for (int x = 0; x < out.width_; ++x) {
      int sx = x, sy = y;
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
      out.setPixel(x, y, pixel(sx, sy));
    }
  }
  return out;
}

}  // namespace platform::graphics
