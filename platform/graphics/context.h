#pragma once
// BitmapContext: draws into an Image, in points. Coordinates start at the top
// left and grow right and down; the context's base transform scales points
// to pixels by the image's scale. Paths and rectangles are anti-aliased by
// coverage; colours blend source-over with straight alpha.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/graphics/color.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/graphics/image.h"
#include "platform/graphics/path.h"

namespace platform::graphics {

class BitmapContext {
 public:
  // A new bitmap of `size` points at `scale` pixels a point (pixel sizes are
  // rounded up): transparent, or white when `opaque`.
  explicit BitmapContext(Size size, double scale = 1, bool opaque = false);
  // Draws over a copy of `image`, at the image's scale.
  explicit BitmapContext(Image image);

  const Image& image() const { return image_; }
  Image makeImage() const { return image_; }
  Size size() const { return image_.size(); }
  double scale() const { return image_.scale(); }

  // Graphics state: transform, clip, colours, line style, alpha.
  void saveState();
  void restoreState();  // without a saved state: does nothing

  // The user-to-point transform (the base scale to pixels not included).
  AffineTransform transform() const { return state_.transform; }
  void setTransform(const AffineTransform& t) { state_.transform = t; }
  void concat(const AffineTransform& t) { state_.transform = t.concat(state_.transform); }
  void translateBy(double tx, double ty);
  void scaleBy(double sx, double sy);
  void rotateBy(double angle);

  void setFillColor(Color c) { state_.fill = c; }
  void setStrokeColor(Color c) { state_.stroke = c; }
  Color fillColor() const { return state_.fill; }
  Color strokeColor() const { return state_.stroke; }
  void setLineWidth(double w) { state_.lineWidth = w; }
  void setLineCap(LineCap c) { state_.cap = c; }
  void setLineJoin(LineJoin j) { state_.join = j; }
  void setMiterLimit(double m) { state_.miterLimit = m; }
  double lineWidth() const { return state_.lineWidth; }
  // Multiplies the alpha of everything drawn (0..1).
  void setAlpha(double a) { state_.alpha = a; }
  double alpha() const { return state_.alpha; }

  // Narrows the clip to `r` (user space). Clipping is kept as a pixel-aligned
  // rectangle: under rotation, the rectangle's bounding box.
  void clipToRect(const Rect& r);
  // The clip in user space.
  Rect clipBoundingBox() const;

  void fillRect(const Rect& r);
  // The outline of `r` with the line width, centred on its edges.
  void strokeRect(const Rect& r);
  // Makes the pixels of `r` transparent.
  void clearRect(const Rect& r);
  void fillEllipse(const Rect& r);
  void strokeEllipse(const Rect& r);

  // The current path, consumed by fillPath/strokePath.
  void beginPath() { path_.removeAll(); }
  void moveTo(Point p) { path_.moveTo(p); }
  void lineTo(Point p) { path_.lineTo(p); }
  void quadCurveTo(Point control, Point end) { path_.quadCurveTo(control, end); }
  void curveTo(Point c1, Point c2, Point end) { path_.curveTo(c1, c2, end); }
  void closePath() { path_.closeSubpath(); }
  void addRect(const Rect& r) { path_.addRect(r); }
  void addEllipse(const Rect& r) { path_.addEllipse(r); }
  void addPath(const Path& p) { path_.addPath(p); }
  const Path& currentPath() const { return path_; }
  void fillPath(FillRule rule = FillRule::nonZero);
  void strokePath();

  void fill(const Path& path, FillRule rule = FillRule::nonZero);
  void stroke(const Path& path);

  // Draws `source` scaled into `r` (bilinear; averaged first when shrinking
  // a lot), blended with its alpha and the context's.
  void drawImage(const Image& source, const Rect& r);

  // One line per "\n", top-left of the first line at `at`. Returns the size
  // the text takes.
  Size drawText(std::string_view utf8, Point at, const Font& font, Color color);
  // Wrapped into `r` with `mode`; as many lines as fit in its height (at least
  // one), each aligned horizontally. Returns the size taken.
  Size drawText(std::string_view utf8, const Rect& r, const Font& font, Color color,
                TextAlignment alignment = TextAlignment::left,
                LineBreakMode mode = LineBreakMode::wordWrap);

 private:
  struct State {
    AffineTransform transform;
    Rect clip;  // in pixels
    Color fill = Color::black();
    Color stroke = Color::black();
    double lineWidth = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    double miterLimit = 10;
    double alpha = 1;
  };

  AffineTransform deviceTransform() const;
  double deviceTolerance() const;
  void fillDevicePolygons(const std::vector<std::vector<Point>>& polys, FillRule rule, Color c);
  // The pixel at (x, y) for writing, nullptr outside the bitmap; the rest of
  // its row follows it.
  uint8_t* pixelAt(int x, int y);
  void drawLineText(std::string_view text, Point topLeft, const Font& font, Color color);

  Image image_;
  State state_;
  std::vector<State> saved_;
  Path path_;
};

}  // namespace platform::graphics
