#pragma once
// A layer that draws a path: stroked (colour, width, caps, joins, and the
// part of the path from strokeStart to strokeEnd, as fractions of its length)
// and optionally filled. It is a view of its own that takes no touches and
// says nothing in the screen description, so a view adds it like a sublayer
// (addSubview) and snapshots draw it. Its path is in its own coordinates.
// Main thread only.

#include <optional>

#include "platform/graphics/path.h"
#include "platform/ui/view.h"

namespace platform::ui {

class ShapeLayer : public View {
 public:
  ShapeLayer();
  explicit ShapeLayer(Rect frame);

  const graphics::Path& path() const { return path_; }
  void setPath(graphics::Path path) { path_ = std::move(path); }
  std::optional<Color> strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<Color> c) { strokeColor_ = c; }
  std::optional<Color> fillColor() const { return fillColor_; }
  void setFillColor(std::optional<Color> c) { fillColor_ = c; }
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  graphics::LineCap lineCap() const { return lineCap_; }
  void setLineCap(graphics::LineCap c) { lineCap_ = c; }
  graphics::LineJoin lineJoin() const { return lineJoin_; }
  void setLineJoin(graphics::LineJoin j) { lineJoin_ = j; }
  // Fractions of the path's length, clamped to 0...1 when drawn; a value that
  // is not finite is refused (the old one stays).
  double strokeStart() const { return strokeStart_; }
  void setStrokeStart(double s);
  double strokeEnd() const { return strokeEnd_; }
  void setStrokeEnd(double e);
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double s) { contentsScale_ = s; }

  // An arc of the circle around `center`, from `startAngle` to `endAngle`
  // (radians, screen coordinates with y downwards, so clockwise turns from
  // +x towards +y), as short straight segments.
  static graphics::Path arcPath(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  // The part of the path between the two fractions of its length, flattened.
  static graphics::Path trimmed(const graphics::Path& path, double start, double end);

  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription&) const override {}
  void collectTexts(std::vector<std::string>&) const override {}
  KUVARO_CLASS(ShapeLayer)

 private:
  graphics::Path path_;
  std::optional<Color> strokeColor_;
  std::optional<Color> fillColor_;
  double lineWidth_ = 1;
  graphics::LineCap lineCap_ = graphics::LineCap::butt;
  graphics::LineJoin lineJoin_ = graphics::LineJoin::miter;
  double strokeStart_ = 0;
  double strokeEnd_ = 1;
  double contentsScale_ = 1;
};

}  // namespace platform::ui
