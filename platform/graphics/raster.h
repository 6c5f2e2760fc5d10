#pragma once
// Scan conversion used by BitmapContext: polygons to per-pixel coverage, and
// stroke outlines as polygons. Internal to the graphics library.

#include <functional>
#include <vector>

#include "platform/graphics/geometry.h"
#include "platform/graphics/path.h"

namespace platform::graphics::raster {

using Polygon = std::vector<Point>;

// Pixel rectangle [x0, x1) × [y0, y1).
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
  PixelBox intersect(const PixelBox& o) const;
};

// The pixels a rectangle covers at least partly, cut to `limit`.
PixelBox coveringBox(const Rect& r, const PixelBox& limit);

// Which pixels of a row fillPolygons hands over: only the stretch the
// polygons reach (every pixel outside it has coverage 0), or the clip's whole
// width.
enum class RowSpan { touched, wholeClip };

// Calls `row(y, x0, x1, coverage)` for each pixel row within `clip` that the
// polygons touch; coverage[i] (0..1) belongs to pixel x0 + i. Polygons are
// closed implicitly. Coordinates that are not finite are ignored.
using RowSink = std::function<void(int y, int x0, int x1, const float* coverage)>;
void fillPolygons(const std::vector<Polygon>& polygons, FillRule rule, const PixelBox& clip,
                  const RowSink& row, RowSpan span = RowSpan::touched);

struct StrokeStyle {
  double width = 1;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  double miterLimit = 10;
};

// Polygons whose non-zero union is the stroke of `lines`, all wound the same
// way. `tolerance` is the largest error allowed for round parts.
std::vector<Polygon> strokePolygons(const std::vector<Path::Polyline>& lines,
                                    const StrokeStyle& style, double tolerance);

}  // namespace platform::graphics::raster
