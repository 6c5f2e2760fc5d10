#pragma once
// Path: subpaths of lines and Bézier curves, in the coordinates of whoever
// draws it (the drawing context applies its transform).

#include <optional>
#include <vector>

#include "platform/graphics/geometry.h"

namespace platform::graphics {

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
enum class FillRule { nonZero, evenOdd };

class Path {
 public:
  enum class ElementType { moveTo, lineTo, quadCurveTo, curveTo, closeSubpath };
  struct Element {
    ElementType type;
    // moveTo/lineTo: points[0]; quadCurveTo: control, end; curveTo: control1,
    // control2, end; closeSubpath: none.
    Point points[3];
  };

  // A line or curve with no current point starts a subpath at its end point.
  void moveTo(Point p);
  void lineTo(Point p);
  void quadCurveTo(Point control, Point end);
  void curveTo(Point control1, Point control2, Point end);
  void closeSubpath();
  void addRect(const Rect& r);
  void addEllipse(const Rect& r);
  void addRoundedRect(const Rect& r, double radius);
  void addPath(const Path& other);
  void removeAll();

  bool isEmpty() const { return elements_.empty(); }
  std::optional<Point> currentPoint() const { return current_; }
  // Of all points, control points included; the zero rectangle when empty.
  Rect boundingBox() const;
  const std::vector<Element>& elements() const { return elements_; }
  Path transformed(const AffineTransform& t) const;

  // Straight-line subpaths approximating the path within `tolerance`.
  struct Polyline {
    std::vector<Point> points;
    bool closed = false;
  };
  std::vector<Polyline> flatten(double tolerance) const;

 private:
  std::vector<Element> elements_;
  std::optional<Point> current_;
  Point subpathStart_;
};

}  // namespace platform::graphics
