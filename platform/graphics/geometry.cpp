/*
 * Implements Rect's set operations and whole-number snapping, and AffineTransform's composition,
 * inversion and rectangle mapping. Most Rect results are built from standardized coordinates, so a
 * rectangle with a negative width behaves like its flipped copy, and results without area collapse
 * to zero-size rectangles. The translatedBy, scaledBy and rotatedBy builders put the new step in
 * front through concat, so that step reaches points before the existing transform.
 */
#include "platform/graphics/geometry.h"

#include <algorithm>

namespace platform::graphics {

Rect Rect::insetBy(double dx, double dy) const {
  Rect r = standardized();
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // A negative size means the inset passed half the size: width 10 inset by 6 gives -2, so the
  // result collapses to the centre.
  if (r.size.width < 0 || r.size.height < 0) {
    Rect s = standardized();
    return {s.midX(), s.midY(), 0, 0};
  }
  return r;
}

Rect Rect::offsetBy(double dx, double dy) const {
  Rect r = standardized();
  r.origin.x += dx;
  r.origin.y += dy;
  return r;
}

Rect Rect::intersection(const Rect& other) const {
  double x0 = std::max(minX(), other.minX());
  double y0 = std::max(minY(), other.minY());
  double x1 = std::min(maxX(), other.maxX());
  double y1 = std::min(maxY(), other.maxY());
  // Edges that only touch (x1 equal to x0) count as no overlap.
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& other) const {
  if (isEmpty()) return other.standardized();
  if (other.isEmpty()) return standardized();
  double x0 = std::min(minX(), other.minX());
  double y0 = std::min(minY(), other.minY());
  double x1 = std::max(maxX(), other.maxX());
  double y1 = std::max(maxY(), other.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

bool Rect::contains(Point p) const {
  return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& other) const {
  if (isEmpty() || other.isEmpty()) return false;
  return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() &&
         other.maxY() <= maxY();
}

Rect Rect::integral() const {
  // Keeps a floored origin with zero size: {1.5, 2.7, 0, 5} gives {1, 2, 0, 0}.
  if (isEmpty()) return {std::floor(minX()), std::floor(minY()), 0, 0};
  double x0 = std::floor(minX()), y0 = std::floor(minY());
  // The origin is floored and the far edges are ceiled: {0.5, 0.5, 2, 2} gives {0, 0, 3, 3}.
  return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

AffineTransform AffineTransform::rotation(double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
  // This transform is substituted into t, so a point goes through this transform first and then
  // through t.
  return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
          c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::translatedBy(double x, double y) const {
  return translation(x, y).concat(*this);
}

AffineTransform AffineTransform::scaledBy(double sx, double sy) const {
  return scaling(sx, sy).concat(*this);
}

AffineTransform AffineTransform::rotatedBy(double angle) const {
  return rotation(angle).concat(*this);
}

AffineTransform AffineTransform::inverted() const {
  double det = determinant();
  // A zero, infinite or NaN determinant returns this transform unchanged.
  if (det == 0 || !std::isfinite(det)) return *this;
  double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Rect AffineTransform::apply(const Rect& r) const {
  Rect s = r.standardized();
  // All four corners are needed because a rotation or shear can make any corner the extreme one; a
  // quarter turn swaps the box's width and height.
  Point p[4] = {apply(Point{s.minX(), s.minY()}), apply(Point{s.maxX(), s.minY()}),
                apply(Point{s.minX(), s.maxY()}), apply(Point{s.maxX(), s.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Point& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace platform::graphics
