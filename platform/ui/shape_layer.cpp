/*
 * Draws a path as an optional fill followed by an optional stroke, inside a saved and restored
 * graphics state. The stroke can cover only the strokeStart to strokeEnd fraction of the path's
 * length; trimmed produces that part by flattening the path into polylines and walking their
 * summed segment lengths. arcPath builds circular arcs as polylines, with the number of segments
 * growing with the angle swept. The setters for the two fractions refuse values that are not
 * finite.
 */
#include "platform/ui/shape_layer.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/thread_checker.h"
#include "platform/graphics/context.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(ShapeLayer, View)

namespace {
// Segments per radian of arc: under a hundredth of a point off the circle for
// the radii a screen shows.
constexpr double kSegmentsPerRadian = 24;
constexpr double kFlatness = 0.05;
}  // namespace

ShapeLayer::ShapeLayer() {
  platform::assertOnMain();
  setUserInteractionEnabled(false);
}

ShapeLayer::ShapeLayer(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void ShapeLayer::setStrokeStart(double s) {
  if (std::isfinite(s)) strokeStart_ = s;
}

void ShapeLayer::setStrokeEnd(double e) {
  if (std::isfinite(e)) strokeEnd_ = e;
}

graphics::Path ShapeLayer::arcPath(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
  graphics::Path path;
  if (!std::isfinite(radius) || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return path;
  constexpr double kTwoPi = 2 * M_PI;
  double sweep = endAngle - startAngle;
  // Clockwise (increasing angle on a y-down screen) sweeps forwards.
  if (clockwise) {
    // Reduces the sweep to the range 0 to 2π. For example, start 0 and end -π/2 give -π/2, which
    // becomes 3π/2.
    sweep = std::fmod(sweep, kTwoPi);
    if (sweep < 0) sweep += kTwoPi;
    // Angles that differ by a whole turn, such as 0 and 2π, reduce to 0 and are drawn as a full
    // circle. Equal angles stay as an empty sweep.
    if (sweep == 0 && endAngle != startAngle) sweep = kTwoPi;
  } else {
    sweep = std::fmod(sweep, kTwoPi);
    if (sweep > 0) sweep -= kTwoPi;
    if (sweep == 0 && endAngle != startAngle) sweep = -kTwoPi;
  }
  // For example, a sweep of π/2 gives ceil(37.7) = 38 segments, which is 39 points. A zero sweep
  // still gives one segment of two equal points.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) * kSegmentsPerRadian)));
  for (int i = 0; i <= segments; ++i) {
    const double a = startAngle + sweep * i / segments;
    const Point p{center.x + radius * std::cos(a), center.y + radius * std::sin(a)};
    if (i == 0) path.moveTo(p);
    else path.lineTo(p);
  }
  return path;
}

graphics::Path ShapeLayer::trimmed(const graphics::Path& path, double start, double end) {
  start = std::clamp(start, 0.0, 1.0);
  end = std::clamp(end, 0.0, 1.0);
  graphics::Path out;
  if (end <= start) return out;
  const auto lines = path.flatten(kFlatness);
  double total = 0;
  for (const auto& line : lines) {
    for (size_t i = 1; i < line.points.size(); ++i) total += std::hypot(line.points[i].x - line.points[i - 1].x,
                                                                        line.points[i].y - line.points[i - 1].y);
  }
  if (total <= 0) return out;
  // For example, a total length of 100 with start 0.25 and end 0.75 keeps the stretch from 25 to
  // 75.
  const double from = start * total, to = end * total;
  double walked = 0;
  for (const auto& line : lines) {
    // Each flattened subpath begins a new moveTo, so the gap between two subpaths is never bridged
    // by a line.
    bool open = false;
    for (size_t i = 1; i < line.points.size(); ++i) {
      const Point a = line.points[i - 1], b = line.points[i];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      const double s = walked, e = walked + length;
      walked = e;
      // Skips segments wholly before or after the kept stretch, and skips zero-length segments,
      // which would divide by zero below.
      if (e <= from || s >= to || length <= 0) continue;
      auto at = [&](double d) {
        const double t = std::clamp((d - s) / length, 0.0, 1.0);
        return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      };
      if (!open) {
        out.moveTo(at(std::max(s, from)));
        open = true;
      }
      out.lineTo(at(std::min(e, to)));
    }
  }
  return out;
}

void ShapeLayer::draw(graphics::BitmapContext& ctx) const {
  if (path_.isEmpty()) return;
  ctx.saveState();
  if (fillColor_) {
    ctx.setFillColor(*fillColor_);
    ctx.fill(path_);
  }
  if (strokeColor_ && lineWidth_ > 0) {
    ctx.setStrokeColor(*strokeColor_);
    ctx.setLineWidth(lineWidth_);
    ctx.setLineCap(lineCap_);
    ctx.setLineJoin(lineJoin_);
    // The full range strokes the original path, which keeps its curves and closure instead of a
    // flattened polyline. Values outside 0 to 1 also count as the full range.
    if (strokeStart_ <= 0 && strokeEnd_ >= 1) ctx.stroke(path_);
    else if (auto part = trimmed(path_, strokeStart_, strokeEnd_); !part.isEmpty()) ctx.stroke(part);
  }
  ctx.restoreState();
}

}  // namespace platform::ui
