/*
 * Draws into an RGBA Image in user space: fills and strokes paths, clears areas, draws scaled
 * images, and draws text. Each drawing call maps user coordinates through the current transform
 * and the image's scale into device pixels. Shapes are flattened into polygons and handed to
 * raster::fillPolygons, which reports per-pixel coverage inside the clip. Paint then blends the
 * colour source-over with straight alpha. Transform, clip, colours, line style and alpha live in
 * state_, which saveState and restoreState push and pop. Clipping is kept as a whole-pixel device
 * rectangle.
 */
#include "platform/graphics/context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/graphics/raster.h"

namespace platform::graphics {
namespace {

// Largest distance, in pixels, between a curve and the lines drawn for it.
constexpr double kFlatness = 0.2;
// Device coordinates beyond this are treated as off the bitmap.
constexpr double kMaxCoordinate = 1e9;

// The small epsilon keeps rounding noise from adding a pixel. Example: 0.1 × 30 =
// 3.0000000000000004 would otherwise ceil to 4. NaN and non-positive values give 0. Oversized
// values give one past kMaxDimension rather than an out-of-range int cast.
int pixelExtent(double points, double scale) {
  double v = std::ceil(points * scale - 1e-9);
  if (!(v > 0)) return 0;
  return v > Image::kMaxDimension ? Image::kMaxDimension + 1 : static_cast<int>(v);
}

// Length of the longer transformed unit axis, i.e. the most the transform stretches any direction.
double scaleFactor(const AffineTransform& t) {
  return std::sqrt(std::max(t.a * t.a + t.b * t.b, t.c * t.c + t.d * t.d));
}

// The clip is snapped to whole pixels and held within ±1e9 by clipToRect, so these casts stay in
// int range.
raster::PixelBox toBox(const Rect& pixels) {
  return {static_cast<int>(pixels.minX()), static_cast<int>(pixels.minY()),
          static_cast<int>(pixels.maxX()), static_cast<int>(pixels.maxY())};
}

std::vector<raster::Polygon> transformed(std::vector<raster::Polygon> polys, const AffineTransform& t) {
  for (auto& poly : polys)
    for (Point& p : poly) p = t.apply(p);
  return polys;
}

std::vector<raster::Polygon> polygonsOf(const std::vector<Path::Polyline>& lines) {
  std::vector<raster::Polygon> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(l.points);
  return out;
}

struct Premultiplied {
  double r = 0, g = 0, b = 0, a = 0;
};

// Where a sample falls along one axis of the source: the pixel before it and
// the weight of the one after.
struct SamplePoint {
  int index;
  double t;
};

// Pixel centres sit at i + 0.5. Example: f = 2.25 gives v = 1.75, so index 1 with weight 0.75 on
// pixel 2.
SamplePoint samplePoint(double f) {
  double v = f - 0.5;
  int i = static_cast<int>(std::floor(v));
  return {i, v - i};
}

// Bilinear sample over the 2×2 neighbours, clamped at the edges. Colours are premultiplied so
// transparent pixels contribute no colour.
Premultiplied sample(const Image& img, SamplePoint tx, SamplePoint ty) {
  Premultiplied out;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      double w = (i ? tx.t : 1 - tx.t) * (j ? ty.t : 1 - ty.t);
      if (w == 0) continue;
      Pixel p = img.pixel(std::clamp(tx.index + i, 0, img.width() - 1), std::clamp(ty.index + j, 0, img.height() - 1));
      double a = p.a / 255.0;
      out.r += w * a * p.r / 255.0;
      out.g += w * a * p.g / 255.0;
      out.b += w * a * p.b / 255.0;
      out.a += w * a;
    }
  }
  return out;
}

// v / 255.0 for every byte v, so that blending divides nothing per pixel.
constexpr std::array<double, 256> kUnit = [] {
  std::array<double, 256> t{};
  for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = v / 255.0;
  return t;
}();

void store(uint8_t* d, Pixel p) {
  d[0] = p.r;
  d[1] = p.g;
  d[2] = p.b;
  d[3] = p.a;
}

// A colour worked out once for all the pixels it is blended into: its
// components clamped, and the pixel it leaves where it covers fully.
class Paint {
 public:
  // Colour channels are clamped once here. The colour's own alpha is clamped later, after
  // multiplying by coverage.
  Paint(Color c, double contextAlpha)
      : r_(std::clamp<double>(c.r, 0, 1)),
        g_(std::clamp<double>(c.g, 0, 1)),
        b_(std::clamp<double>(c.b, 0, 1)),
        a_(c.a),
        alpha_(std::clamp(contextAlpha, 0.0, 1.0)),
        solid_(Color::rgba(static_cast<float>(r_), static_cast<float>(g_), static_cast<float>(b_), 1).toPixel()) {}

  // Source-over, straight alpha, onto the RGBA pixel at `d`: the colour's
  // alpha times `coverage` times the context's alpha.
  void blend(uint8_t* d, float coverage) const {
    const double sa = std::clamp(a_ * coverage * alpha_, 0.0, 1.0);
    if (sa <= 0) return;
    if (sa == 1) {  // nothing below shows through
      store(d, solid_);
      return;
    }
    // Example: sa = 0.5 red over opaque black gives oa = 1 and red mix 0.5, stored as 128. oa > 0
    // because sa > 0.
    const double da = kUnit[d[3]];
    const double oa = sa + da * (1 - sa);
    auto mix = [&](double s, uint8_t dc) { return (s * sa + kUnit[dc] * da * (1 - sa)) / oa; };
    store(d, Color::rgba(static_cast<float>(mix(r_, d[0])), static_cast<float>(mix(g_, d[1])),
                         static_cast<float>(mix(b_, d[2])), static_cast<float>(oa))
                 .toPixel());
  }

 private:
  double r_, g_, b_, a_, alpha_;
  Pixel solid_;
};

}  // namespace

BitmapContext::BitmapContext(Size size, double scale, bool opaque)
    : BitmapContext(Image(pixelExtent(size.width, scale), pixelExtent(size.height, scale), scale,
                          opaque ? Color::white() : Color::clear())) {}

// The clip starts as the whole bitmap in device pixels.
BitmapContext::BitmapContext(Image image) : image_(std::move(image)) {
  state_.clip = Rect(0, 0, image_.width(), image_.height());
}

// Saves the whole state, including the clip, so restoreState undoes clipToRect as well as
// transform changes.
void BitmapContext::saveState() { saved_.push_back(state_); }

void BitmapContext::restoreState() {
  // An unmatched restore is ignored.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

void BitmapContext::translateBy(double tx, double ty) {
  state_.transform = state_.transform.translatedBy(tx, ty);
}

void BitmapContext::scaleBy(double sx, double sy) {
  state_.transform = state_.transform.scaledBy(sx, sy);
}

void BitmapContext::rotateBy(double angle) { state_.transform = state_.transform.rotatedBy(angle); }

// The user transform combined with the image's point-to-pixel scale. Every drawing call and the
// clip go through it.
AffineTransform BitmapContext::deviceTransform() const {
  return state_.transform.concat(AffineTransform::scaling(image_.scale(), image_.scale()));
}

// Device flatness converted to user units, because paths are flattened before transforming.
// Example: scale 2 gives 0.1. Degenerate or non-finite transforms give 0, and callers then draw
// nothing.
double BitmapContext::deviceTolerance() const {
  double s = scaleFactor(deviceTransform());
  return (s > 0 && std::isfinite(s)) ? kFlatness / s : 0;
}

// A rect that maps to non-finite coordinates empties the clip.
void BitmapContext::clipToRect(const Rect& r) {
  Rect d = deviceTransform().apply(r);
  if (!std::isfinite(d.minX()) || !std::isfinite(d.minY()) || !std::isfinite(d.maxX()) ||
      !std::isfinite(d.maxY())) {
    state_.clip = {};
    return;
  }
  // Edges are rounded to whole pixels after clamping, and intersected, so the clip can only shrink
  // until restoreState.
  auto snap = [](double v) { return std::round(std::clamp(v, -kMaxCoordinate, kMaxCoordinate)); };
  Rect pixels(snap(d.minX()), snap(d.minY()), 0, 0);
  pixels.size = {snap(d.maxX()) - pixels.origin.x, snap(d.maxY()) - pixels.origin.y};
  state_.clip = state_.clip.intersection(pixels);
}

// The device clip mapped back into current user space.
Rect BitmapContext::clipBoundingBox() const {
  return deviceTransform().inverted().apply(state_.clip);
}

// Null outside the bitmap. Callers skip such rows instead of writing out of bounds.
uint8_t* BitmapContext::pixelAt(int x, int y) {
  if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return nullptr;
  return image_.mutableData().data() + (static_cast<size_t>(y) * static_cast<size_t>(image_.width()) + x) * 4;
}

// Each span from the rasterizer is a row y, columns x0..x1, with one coverage value per pixel.
// Zero coverage leaves the pixel untouched.
void BitmapContext::fillDevicePolygons(const std::vector<raster::Polygon>& polys, FillRule rule, Color c) {
  const Paint paint(c, state_.alpha);
  raster::fillPolygons(polys, rule, toBox(state_.clip), [&](int y, int x0, int x1, const float* coverage) {
    uint8_t* p = pixelAt(x0, y);
    if (!p) return;
    for (int i = 0; i < x1 - x0; ++i, p += 4)
      if (coverage[i] > 0) paint.blend(p, coverage[i]);
  });
}

void BitmapContext::fill(const Path& path, FillRule rule) {
  double tol = deviceTolerance();
  if (tol <= 0) return;
  fillDevicePolygons(transformed(polygonsOf(path.flatten(tol)), deviceTransform()), rule, state_.fill);
}

// The stroke outline is built in user space and then transformed, so line width scales with the
// transform. It is filled nonZero so overlapping pieces of the outline don't cancel.
void BitmapContext::stroke(const Path& path) {
  double tol = deviceTolerance();
  if (tol <= 0) return;
  raster::StrokeStyle style{state_.lineWidth, state_.cap, state_.join, state_.miterLimit};
  auto polys = raster::strokePolygons(path.flatten(tol), style, tol);
  fillDevicePolygons(transformed(std::move(polys), deviceTransform()), FillRule::nonZero, state_.stroke);
}

// Consumes the current path: it is cleared after drawing.
void BitmapContext::fillPath(FillRule rule) {
  fill(path_, rule);
  path_.removeAll();
}

void BitmapContext::strokePath() {
  stroke(path_);
  path_.removeAll();
}

void BitmapContext::fillRect(const Rect& r) {
  Path p;
  p.addRect(r);
  fill(p);
}

void BitmapContext::strokeRect(const Rect& r) {
  Path p;
  p.addRect(r);
  stroke(p);
}

void BitmapContext::fillEllipse(const Rect& r) {
  Path p;
  p.addEllipse(r);
  fill(p);
}

void BitmapContext::strokeEllipse(const Rect& r) {
  Path p;
  p.addEllipse(r);
  stroke(p);
}

// Lowers alpha by coverage instead of painting, and ignores the context alpha. Example: alpha 200
// at coverage 0.25 keeps 150. A pixel that reaches zero alpha becomes all-zero.
void BitmapContext::clearRect(const Rect& r) {
  double tol = deviceTolerance();
  if (tol <= 0) return;
  Path p;
  p.addRect(r);
  raster::fillPolygons(transformed(polygonsOf(p.flatten(tol)), deviceTransform()), FillRule::nonZero,
                       toBox(state_.clip), [&](int y, int x0, int x1, const float* coverage) {
                         for (int x = x0; x < x1; ++x) {
                           float keep = 1 - coverage[x - x0];
                           Pixel px = image_.pixel(x, y);
                           px.a = static_cast<uint8_t>(std::lround(px.a * keep));
                           image_.setPixel(x, y, px.a ? px : Pixel{});
                         }
                       }, raster::RowSpan::wholeClip);
}

// Maps rect to the device and, for each covered device pixel, takes the pixel centre back through
// the inverse transform into source coordinates. It samples bilinearly and blends with the context
// alpha.
void BitmapContext::drawImage(const Image& source, const Rect& rect) {
  Rect r = rect.standardized();
  if (source.isEmpty() || r.isEmpty()) return;
  AffineTransform dt = deviceTransform();
  if (!dt.isInvertible()) return;
  // Bilinear sampling skips source pixels when shrinking by more than half;
  // average them down first.
  double devW = r.width() * std::hypot(dt.a, dt.b), devH = r.height() * std::hypot(dt.c, dt.d);
  const Image* src = &source;
  Image reduced;
  // Example: a 1000-pixel-wide source drawn 100 device pixels wide is first resized to 100. Below
  // one device pixel no reduction is made.
  if ((source.width() > 2 * devW || source.height() > 2 * devH) && devW >= 1 && devH >= 1) {
    reduced = source.resized(std::min(source.width(), static_cast<int>(std::ceil(devW))),
                             std::min(source.height(), static_cast<int>(std::ceil(devH))));
    src = &reduced;
  }
  AffineTransform inv = dt.inverted();
  raster::PixelBox box = raster::coveringBox(dt.apply(r), toBox(state_.clip));
  if (box.isEmpty()) return;
  double sw = src->width(), sh = src->height();
  auto sourceX = [&](Point p) { return (p.x - r.minX()) / r.width() * sw; };
  auto sourceY = [&](Point p) { return (p.y - r.minY()) / r.height() * sh; };
  // Without rotation or shear a column maps to one source x and a row to one
  // source y (the zero terms add nothing), so each is worked out once.
  std::vector<double> columnX, rowY;
  // Only when the inverse has no rotation or shear terms.
  if (inv.b == 0 && inv.c == 0) {
    for (int x = box.x0; x < box.x1; ++x) columnX.push_back(sourceX(inv.apply(Point{x + 0.5, box.y0 + 0.5})));
    for (int y = box.y0; y < box.y1; ++y) rowY.push_back(sourceY(inv.apply(Point{box.x0 + 0.5, y + 0.5})));
  }
  for (int y = box.y0; y < box.y1; ++y) {
    uint8_t* row = pixelAt(box.x0, y);
    if (!row) continue;
    for (int x = box.x0; x < box.x1; ++x) {
      double fx, fy;
      if (columnX.empty()) {
        Point p = inv.apply(Point{x + 0.5, y + 0.5});
        fx = sourceX(p);
        fy = sourceY(p);
      } else {
        fx = columnX[static_cast<size_t>(x - box.x0)];
        fy = rowY[static_cast<size_t>(y - box.y0)];
      }
      // Also rejects NaN. Pixels whose centre maps outside the source are left alone.
      if (!(fx >= 0 && fx < sw && fy >= 0 && fy < sh)) continue;
      Premultiplied s = sample(*src, samplePoint(fx), samplePoint(fy));
      if (s.a <= 0) continue;
      // Unpremultiplied back to straight alpha for Paint. s.a > 0 here, so the division is
      // defined.
      Paint(Color::rgba(static_cast<float>(s.r / s.a), static_cast<float>(s.g / s.a),
                        static_cast<float>(s.b / s.a), static_cast<float>(s.a)),
            state_.alpha)
          .blend(row + static_cast<size_t>(x - box.x0) * 4, 1.0f);
    }
  }
}

// Draws one line of text without wrapping. The pen advances in user units and is mapped to device
// space for each glyph. Glyphs are rendered at a pixel size scaled by the square root of the
// determinant.
void BitmapContext::drawLineText(std::string_view text, Point topLeft, const Font& font, Color color) {
  AffineTransform dt = deviceTransform();
  double pixelSize = font.pointSize() * std::sqrt(std::fabs(dt.determinant()));
  if (!(pixelSize > 0) || !std::isfinite(pixelSize)) return;
  raster::PixelBox clip = toBox(state_.clip);
  const Paint paint(color, state_.alpha);
  double penX = topLeft.x;
  // topLeft is the top of the line, so the baseline sits one ascender lower.
  double baseline = topLeft.y + font.ascender();
  for (char32_t c : detail::decodeUtf8(text)) {
    Point origin = dt.apply(Point{penX, baseline});
    penX += detail::advance(c, font);
    // The pen has already advanced, so a skipped far-off glyph doesn't shift the ones after it.
    if (!(std::fabs(origin.x) < kMaxCoordinate && std::fabs(origin.y) < kMaxCoordinate)) continue;
    detail::GlyphBitmap g = detail::renderGlyph(c, pixelSize, font.bold());
    int gx = static_cast<int>(std::lround(origin.x)) + g.left;
    int gy = static_cast<int>(std::lround(origin.y)) - g.top;
    // Glyph rows and columns left of or above the clip are skipped by starting the loops inside
    // it. Ends are bounded by clip.x1 and clip.y1.
    const int xStart = std::max(0, clip.x0 - gx);
    for (int y = std::max(0, clip.y0 - gy); y < g.height && gy + y < clip.y1; ++y) {
      uint8_t* p = pixelAt(gx + xStart, gy + y);
      if (!p) continue;
      const uint8_t* cov = g.coverage.data() + static_cast<size_t>(y) * g.width;
      for (int x = xStart; x < g.width && gx + x < clip.x1; ++x, p += 4)
        if (cov[x]) paint.blend(p, cov[x] / 255.0f);
    }
  }
}

// Lines are stacked one lineHeight apart. The returned size is the widest line by the line count
// times the line height.
Size BitmapContext::drawText(std::string_view utf8, Point at, const Font& font, Color color) {
  std::vector<TextLine> lines = layoutText(utf8, font, 0);
  double lh = font.lineHeight(), width = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    drawLineText(lines[i].text, {at.x, at.y + static_cast<double>(i) * lh}, font, color);
    width = std::max(width, lines[i].width);
  }
  return {width, static_cast<double>(lines.size()) * lh};
}

Size BitmapContext::drawText(std::string_view utf8, const Rect& rect, const Font& font, Color color,
                             TextAlignment alignment, LineBreakMode mode) {
  Rect r = rect.standardized();
  double lh = font.lineHeight();
  if (!(lh > 0)) return {};
  // The epsilon lets exact fits count. Example: height 48 with line height 12 gives 4 lines. A
  // rect shorter than one line still gets one line.
  double fit = std::floor(r.height() / lh + 1e-9);
  int maxLines = fit >= 1 ? (fit < 1e6 ? static_cast<int>(fit) : 0) : 1;
  std::vector<TextLine> lines = layoutText(utf8, font, r.width(), maxLines, mode);
  double width = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    double x = r.minX();
    // Centre and right alignment shift each line by the slack between the rect width and that
    // line's own width.
    if (alignment == TextAlignment::center) x += (r.width() - lines[i].width) / 2;
    if (alignment == TextAlignment::right) x += r.width() - lines[i].width;
    drawLineText(lines[i].text, {x, r.minY() + static_cast<double>(i) * lh}, font, color);
    width = std::max(width, lines[i].width);
  }
  return {width, static_cast<double>(lines.size()) * lh};
}

}  // namespace platform::graphics
