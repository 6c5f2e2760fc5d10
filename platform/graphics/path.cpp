/*
 * Builds a path as a list of elements and turns it into polylines. A segment call made without a
 * current point starts a subpath at its end point instead, so a path's first element is a move,
 * and a close returns the current point to the subpath's start. The shape helpers emit closed
 * subpaths through these same calls. flatten() walks the elements and keeps one polyline per
 * subpath, raising quadratic curves to cubics and splitting each cubic into evenly spaced samples.
 */
#include "platform/graphics/path.h"

#include <algorithm>
#include <cmath>

namespace platform::graphics {
namespace {

// Four cubic segments approximate a quarter circle with this handle length.
constexpr double kKappa = 0.5522847498307936;
constexpr int kMaxCurveSteps = 512;

double length(Point p) { return std::hypot(p.x, p.y); }

void flattenCubic(std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3, double tolerance) {
  // The second differences of the control points bound how far the curve bends away from its
  // chord.
  Point d1{p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y};
  Point d2{p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y};
  double dd = std::max(length(d1), length(d2));
  // More bend or a smaller tolerance means more steps: bend 100 at tolerance 0.25 gives sqrt(300),
  // so 18 steps. A straight curve gives 0, which is raised to 1, and NaN falls to 1.
  double steps = std::ceil(std::sqrt(dd * 0.75 / tolerance));
  int n = std::isfinite(steps) ? static_cast<int>(std::clamp(steps, 1.0, double(kMaxCurveSteps)))
                               : 1;
  // Starts at i = 1 because the curve's start point is already in the output.
  for (int i = 1; i <= n; ++i) {
    double t = static_cast<double>(i) / n, u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                   a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
}

}  // namespace

void Path::moveTo(Point p) {
  elements_.push_back({ElementType::moveTo, {p}});
  current_ = p;
  subpathStart_ = p;
}

void Path::lineTo(Point p) {
  // Without a current point, the segment becomes a move to its end point.
  if (!current_) return moveTo(p);
  elements_.push_back({ElementType::lineTo, {p}});
  current_ = p;
}

void Path::quadCurveTo(Point control, Point end) {
  if (!current_) return moveTo(end);
  elements_.push_back({ElementType::quadCurveTo, {control, end}});
  current_ = end;
}

void Path::curveTo(Point control1, Point control2, Point end) {
  if (!current_) return moveTo(end);
  elements_.push_back({ElementType::curveTo, {control1, control2, end}});
  current_ = end;
}

void Path::closeSubpath() {
  if (!current_) return;
  elements_.push_back({ElementType::closeSubpath, {}});
  current_ = subpathStart_;
}

void Path::addRect(const Rect& r) {
  Rect s = r.standardized();
  moveTo({s.minX(), s.minY()});
  lineTo({s.maxX(), s.minY()});
  lineTo({s.maxX(), s.maxY()});
  lineTo({s.minX(), s.maxY()});
  closeSubpath();
}

void Path::addEllipse(const Rect& r) {
  Rect s = r.standardized();
  double rx = s.width() / 2, ry = s.height() / 2, cx = s.midX(), cy = s.midY();
  double kx = rx * kKappa, ky = ry * kKappa;
  // Starts at the rightmost point and passes the bottom first, since y grows downwards.
  moveTo({cx + rx, cy});
  curveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  curveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  curveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  curveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  closeSubpath();
}

void Path::addRoundedRect(const Rect& r, double radius) {
  Rect s = r.standardized();
  // The radius is kept within half the shorter side; NaN and zero fall back to a plain rectangle.
  double rad = std::clamp(radius, 0.0, std::min(s.width(), s.height()) / 2);
  if (!(rad > 0)) return addRect(s);
  // Handle offset from the corner, which places each handle rad·kappa from its arc end, as a
  // quarter arc needs.
  double k = rad * (1 - kKappa);
  double x0 = s.minX(), x1 = s.maxX(), y0 = s.minY(), y1 = s.maxY();
  moveTo({x0 + rad, y0});
  lineTo({x1 - rad, y0});
  curveTo({x1 - k, y0}, {x1, y0 + k}, {x1, y0 + rad});
  lineTo({x1, y1 - rad});
  curveTo({x1, y1 - k}, {x1 - k, y1}, {x1 - rad, y1});
  lineTo({x0 + rad, y1});
  curveTo({x0 + k, y1}, {x0, y1 - k}, {x0, y1 - rad});
  lineTo({x0, y0 + rad});
  curveTo({x0, y0 + k}, {x0 + k, y0}, {x0 + rad, y0});
  closeSubpath();
}

void Path::addPath(const Path& other) {
  // Replays the elements through the public calls, so the appended elements update this path's
  // current point and subpath start.
  for (const Element& e : other.elements_) {
    switch (e.type) {
      case ElementType::moveTo: moveTo(e.points[0]); break;
      case ElementType::lineTo: lineTo(e.points[0]); break;
      case ElementType::quadCurveTo: quadCurveTo(e.points[0], e.points[1]); break;
      case ElementType::curveTo: curveTo(e.points[0], e.points[1], e.points[2]); break;
      case ElementType::closeSubpath: closeSubpath(); break;
    }
  }
}

void Path::removeAll() {
  elements_.clear();
  current_.reset();
}

// Spans every stored point, control points included, so the box can be larger than the curve; an
// empty path gives the zero rectangle.
Rect Path::boundingBox() const {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const Element& e : elements_) {
    int n = e.type == ElementType::closeSubpath ? 0
            : e.type == ElementType::quadCurveTo ? 2
            : e.type == ElementType::curveTo     ? 3
                                                 : 1;
    for (int i = 0; i < n; ++i) {
      Point p = e.points[i];
      if (!any) {
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        any = true;
      }
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Path Path::transformed(const AffineTransform& t) const {
  Path out = *this;
  for (Element& e : out.elements_)
    for (Point& p : e.points) p = t.apply(p);
  // The current point and the subpath start are mapped too, so later segments continue from the
  // mapped position.
  if (out.current_) out.current_ = t.apply(*out.current_);
  out.subpathStart_ = t.apply(out.subpathStart_);
  return out;
}

std::vector<Path::Polyline> Path::flatten(double tolerance) const {
  if (!(tolerance > 0)) tolerance = 0.25;
  std::vector<Polyline> out;
  // The last point of the last polyline; a move or a close's placeholder always opens a polyline
  // first.
  auto current = [&]() -> Point { return out.back().points.back(); };
  for (const Element& e : elements_) {
    switch (e.type) {
      case ElementType::moveTo:
        out.push_back({{e.points[0]}, false});
        break;
      case ElementType::lineTo:
        out.back().points.push_back(e.points[0]);
        break;
      case ElementType::quadCurveTo: {
        Point p0 = current(), c = e.points[0], p3 = e.points[1];
        // Raises the quadratic to a cubic with handles two thirds of the way to the control point:
        // p0 (0,0), control (3,3) and end (6,0) give handles (2,2) and (4,2).
        Point c1{p0.x + 2.0 / 3 * (c.x - p0.x), p0.y + 2.0 / 3 * (c.y - p0.y)};
        Point c2{p3.x + 2.0 / 3 * (c.x - p3.x), p3.y + 2.0 / 3 * (c.y - p3.y)};
        flattenCubic(out.back().points, p0, c1, c2, p3, tolerance);
        break;
      }
      case ElementType::curveTo:
        flattenCubic(out.back().points, current(), e.points[0], e.points[1], e.points[2], tolerance);
        break;
      case ElementType::closeSubpath: {
        // The start point is not repeated at the end; `closed` marks the join back to it.
        out.back().closed = true;
        Point start = out.back().points.front();
        out.push_back({{start}, false});  // a later segment starts a new subpath here
        break;
      }
    }
  }
  // A lone point draws nothing (this also drops the placeholder a close leaves
  // when no segment follows it); a zero-length segment stays, for round caps.
  std::erase_if(out, [](const Polyline& p) { return p.points.size() < 2; });
  return out;
}

}  // namespace platform::graphics
