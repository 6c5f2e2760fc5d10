#pragma once
// Plain 2-D geometry in points: Point, Size, Rect and AffineTransform.
// Coordinates follow the screen: origin at the top left, y grows downwards.

#include <cmath>

namespace platform::graphics {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle with an origin and a size. Operations first standardize the
// rectangle (a negative width or height moves the origin), like the phone's.
// Rectangles never hold infinities: an intersection of disjoint rectangles is
// the zero rectangle, which isEmpty() reports.
struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(Point o, Size s) : origin(o), size(s) {}
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

  double minX() const { return std::fmin(origin.x, origin.x + size.width); }
  double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
  double minY() const { return std::fmin(origin.y, origin.y + size.height); }
  double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }

  bool isEmpty() const { return size.width == 0 || size.height == 0; }
  Rect standardized() const { return {minX(), minY(), width(), height()}; }

  // Grows (negative) or shrinks (positive) each side; an inset larger than
  // half the size gives an empty rectangle at the centre.
  Rect insetBy(double dx, double dy) const;
  Rect offsetBy(double dx, double dy) const;
  // The common part; the zero rectangle when they do not overlap.
  Rect intersection(const Rect& other) const;
  bool intersects(const Rect& other) const { return !intersection(other).isEmpty(); }
  // The smallest rectangle holding both; an empty rectangle adds nothing.
  Rect unionWith(const Rect& other) const;
  // Half-open: the min edges belong to the rectangle, the max edges do not.
  bool contains(Point p) const;
  bool contains(const Rect& other) const;
  // The smallest rectangle on whole numbers that holds this one.
  Rect integral() const;

  friend bool operator==(const Rect&, const Rect&) = default;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static AffineTransform scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Positive angles (radians) turn +x towards +y.
  static AffineTransform rotation(double angle);

  // First `this`, then `then`.
  AffineTransform concat(const AffineTransform& then) const;
  // The transform that first translates / scales / rotates, then applies this
  // one (how a drawing context's transform is changed).
  AffineTransform translatedBy(double tx, double ty) const;
  AffineTransform scaledBy(double sx, double sy) const;
  AffineTransform rotatedBy(double angle) const;
  // The inverse; a transform that cannot be inverted is returned unchanged.
  AffineTransform inverted() const;
  bool isInvertible() const { return determinant() != 0; }
  bool isIdentity() const { return *this == AffineTransform{}; }
  double determinant() const { return a * d - b * c; }

  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
  // The bounding box of the transformed corners.
  Rect apply(const Rect& r) const;

  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

}  // namespace platform::graphics
