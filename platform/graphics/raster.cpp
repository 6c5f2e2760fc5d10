/*
 * Scan-converts polygons into per-pixel coverage rows and builds stroke outlines as polygons.
 * fillPolygons sorts the non-horizontal edges by their top, then samples each pixel row on
 * kSubScanlines horizontal lines. On each line it intersects the active edges, sorts the crossings
 * and adds the spans that are inside under the fill rule into a RowCells buffer. After a row is
 * sampled, a running sum turns the buffer into coverage from 0 to 1, which goes to the row sink.
 * strokePolygons asks strokeOne and addJoin for segment, join and cap polygons, then turns each
 * one to positive signed area.
 */
#include "platform/graphics/raster.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <numbers>

namespace platform::graphics::raster {
namespace {

// Sub-scanlines per pixel row; coverage across a row is computed exactly.
constexpr int kSubScanlines = 8;

// Stored top to bottom (y0 < y1); direction keeps the polygon's own orientation: +1 where it ran
// toward larger y, -1 where the endpoints were swapped.
struct Edge {
  double x0, y0, x1, y1;
  int direction;
  double slope;  // dx/dy
};

struct Crossing {
  double x;
  int direction;
};

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The negated test sends NaN to lo as well; for example v = -3.5 with lo = 0 gives 0.
int clampToInt(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

std::vector<Edge> buildEdges(const std::vector<Polygon>& polygons) {
  std::vector<Edge> edges;
  for (const Polygon& poly : polygons) {
    for (size_t i = 0; i < poly.size(); ++i) {
      // The modulo wraps the last point to the first, so every polygon is closed; a one-point
      // polygon yields only a horizontal edge, which is skipped.
      Point a = poly[i], b = poly[(i + 1) % poly.size()];
      // A horizontal edge never crosses a sub-scanline, so it adds nothing to the fill.
      if (!finite(a) || !finite(b) || a.y == b.y) continue;
      int dir = a.y < b.y ? 1 : -1;
      if (dir < 0) std::swap(a, b);
      edges.push_back({a.x, a.y, b.x, b.y, dir, (b.x - a.x) / (b.y - a.y)});
    }
  }
  // Sorted by top so fillPolygons can activate edges in order with one forward index.
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });
  return edges;
}

// The cells of one pixel row: coverage of partly covered cells, and a
// difference array of whole cells (summed afterwards). Cells [lo, hi] are
// the ones a span reached; clearing goes to `dirty`, the last index written.
struct RowCells {
  std::vector<float> cells, runs;
  size_t lo = SIZE_MAX, hi = 0, dirty = 0;

  // One extra slot lets runs[b] be written when a span ends at the clip's right edge (b == width).
  explicit RowCells(size_t width) : cells(width + 1), runs(width + 1) {}

  void reach(size_t first, size_t last) {
    lo = std::min(lo, first);
    hi = std::max(hi, last);
  }
  bool any() const { return lo <= hi; }
  void clear() {
    if (!any()) return;
    // Clearing runs up to dirty, because a span's closing runs entry can lie past hi when its last
    // cell was not reached.
    const auto from = static_cast<std::ptrdiff_t>(lo), to = static_cast<std::ptrdiff_t>(std::max(hi, dirty)) + 1;
    std::fill(cells.begin() + from, cells.begin() + to, 0.0f);
    std::fill(runs.begin() + from, runs.begin() + to, 0.0f);
    lo = SIZE_MAX;
    hi = dirty = 0;
  }
};

// Adds `weight` over [xa, xb) to a row.
void addSpan(double xa, double xb, double weight, int x0, int x1, RowCells& row) {
  // Example: x0 = 0, xa = 1.25, xb = 3.5, weight 0.125 gives cells[1] += 0.09375, runs[2] +=
  // 0.125, runs[3] -= 0.125 (only cell 2 is whole), cells[3] += 0.0625, and reach 1..3.
  xa = std::clamp(xa, double(x0), double(x1));
  xb = std::clamp(xb, double(x0), double(x1));
  if (!(xb > xa)) return;  // also NaN
  int ia = static_cast<int>(std::floor(xa)), ib = static_cast<int>(std::floor(xb));
  const auto a = static_cast<size_t>(ia - x0), b = static_cast<size_t>(ib - x0);
  if (ia == ib) {
    row.cells[a] += static_cast<float>((xb - xa) * weight);
    row.reach(a, a);
    return;
  }
  row.cells[a] += static_cast<float>((ia + 1 - xa) * weight);
  row.runs[a + 1] += static_cast<float>(weight);
  row.runs[b] -= static_cast<float>(weight);
  row.dirty = std::max(row.dirty, b);
  // A span ending on a cell's left edge leaves that cell empty.
  if (ib < x1 && xb > ib) {
    row.cells[b] += static_cast<float>((xb - ib) * weight);
    row.reach(a, b);
  } else {
    row.reach(a, b - 1);
  }
}

// Example: radius 10 and tolerance 0.25 give ratio 0.975, acos ≈ 0.224, π/0.224 ≈ 14.03, so 15
// points. A tolerance of 2r or more gives 1, which is raised to 8. A zero tolerance gives an
// infinite count, which falls back to 8.
Polygon circle(Point c, double radius, double tolerance) {
  // Chord error r(1 - cos(π/n)) stays within the tolerance.
  double ratio = std::clamp(1 - tolerance / std::max(radius, 1e-9), -1.0, 1.0);
  double steps = std::ceil(std::numbers::pi / std::acos(ratio));
  int n = std::isfinite(steps) ? static_cast<int>(std::clamp(steps, 8.0, 256.0)) : 8;
  Polygon p;
  p.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double a = 2 * std::numbers::pi * i / n;
    p.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
  }
  return p;
}

// Shoelace formula; strokePolygons uses only its sign.
double signedArea(const Polygon& p) {
  double area = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    area += a.x * b.y - b.x * a.y;
  }
  return area / 2;
}

Point add(Point a, Point b, double k = 1) { return {a.x + b.x * k, a.y + b.y * k}; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

// Adds the piece that fills the gap at vertex v between segments with unit directions u1 and u2. A
// round join is a whole circle, whatever the turn. A bevel is the triangle v, a, b on the outer
// side. A miter adds the tip where the two outer edges meet.
void addJoin(std::vector<Polygon>& out, Point v, Point u1, Point u2, double hw,
             const StrokeStyle& style, double tolerance) {
  double turn = cross(u1, u2);
  if (style.join == LineJoin::round) {
    out.push_back(circle(v, hw, tolerance));
    return;
  }
  if (std::fabs(turn) < 1e-12 && dot(u1, u2) > 0) return;  // straight on
  double side = turn > 0 ? -1 : 1;  // the outer side of the turn
  Point n1{-u1.y * hw * side, u1.x * hw * side};
  Point n2{-u2.y * hw * side, u2.x * hw * side};
  Point a = add(v, n1), b = add(v, n2);
  if (style.join == LineJoin::miter) {
    double cosTheta = std::clamp(dot(u1, u2), -1.0, 1.0);
    // Miter length / line width = 1 / sin(φ/2), φ the angle between the lines.
    double sinHalf = std::sqrt((1 + cosTheta) / 2);
    // Example: a right angle gives cosTheta 0, sinHalf ≈ 0.707 and a ratio of ≈ 1.414, within the
    // default limit 10. A full reversal gives sinHalf 0 and falls back to a bevel.
    if (sinHalf > 1e-9 && 1 / sinHalf <= style.miterLimit) {
      double denom = cross(u1, u2);
      if (std::fabs(denom) > 1e-12) {
        // t puts a + t·u1 on the line through b along u2: it solves cross(b - a - t·u1, u2) = 0.
        double t = cross(add(b, a, -1), u2) / denom;
        out.push_back({v, a, add(a, u1, t), b});
        return;
      }
    }
  }
  out.push_back({v, a, b});
}

void strokeOne(std::vector<Polygon>& out, std::vector<Point> pts, bool closed,
               const StrokeStyle& style, double tolerance) {
  double hw = style.width / 2;
  // Repeated points give no direction; keep one of each run.
  std::vector<Point> p;
  for (const Point& q : pts)
    if (finite(q) && (p.empty() || q != p.back())) p.push_back(q);
  // Drops a closing point equal to the first, so the closing segment has a length.
  if (closed && p.size() > 1 && p.front() == p.back()) p.pop_back();
  // After de-duplication one point is left when all points were equal; a butt cap then draws
  // nothing.
  if (p.size() == 1) {  // a zero-length segment: a dot for round and square caps
    if (style.cap == LineCap::round) out.push_back(circle(p[0], hw, tolerance));
    if (style.cap == LineCap::square)
      out.push_back({{p[0].x - hw, p[0].y - hw}, {p[0].x + hw, p[0].y - hw},
                     {p[0].x + hw, p[0].y + hw}, {p[0].x - hw, p[0].y + hw}});
    return;
  }
  if (p.empty()) return;
  // Two points closed would trace one segment twice, so they are stroked as open.
  if (closed && p.size() < 3) closed = false;
  size_t segments = closed ? p.size() : p.size() - 1;
  std::vector<Point> dirs(segments);
  for (size_t i = 0; i < segments; ++i) {
    Point a = p[i], b = p[(i + 1) % p.size()];
    double len = std::hypot(b.x - a.x, b.y - a.y);
    // len is never zero here: neighbouring duplicates and a repeated closing point were removed
    // above.
    dirs[i] = {(b.x - a.x) / len, (b.y - a.y) / len};
  }
  for (size_t i = 0; i < segments; ++i) {
    Point a = p[i], b = p[(i + 1) % p.size()], u = dirs[i];
    if (!closed && style.cap == LineCap::square) {
      // Square caps lengthen the first and last segments by half the width along the line.
      if (i == 0) a = add(a, u, -hw);
      if (i + 1 == segments) b = add(b, u, hw);
    }
    Point n{-u.y * hw, u.x * hw};
    out.push_back({add(a, n), add(b, n), add(b, n, -1), add(a, n, -1)});
  }
  // An open line joins only its interior vertices; a closed one joins every vertex, vertex 0
  // pairing the last segment with the first.
  for (size_t i = closed ? 0 : 1; i < p.size() - (closed ? 0 : 1); ++i) {
    size_t prev = (i + segments - 1) % segments;
    addJoin(out, p[i], dirs[prev], dirs[i % segments], hw, style, tolerance);
  }
  if (!closed && style.cap == LineCap::round) {
    out.push_back(circle(p.front(), hw, tolerance));
    out.push_back(circle(p.back(), hw, tolerance));
  }
}

}  // namespace

PixelBox PixelBox::intersect(const PixelBox& o) const {
  return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

PixelBox coveringBox(const Rect& r, const PixelBox& limit) {
  if (!std::isfinite(r.minX()) || !std::isfinite(r.minY()) || !std::isfinite(r.maxX()) ||
      !std::isfinite(r.maxY()))
    return {};
  PixelBox box{clampToInt(std::floor(r.minX()), limit.x0, limit.x1),
               clampToInt(std::floor(r.minY()), limit.y0, limit.y1),
               clampToInt(std::ceil(r.maxX()), limit.x0, limit.x1),
               clampToInt(std::ceil(r.maxY()), limit.y0, limit.y1)};
  return box;
}

void fillPolygons(const std::vector<Polygon>& polygons, FillRule rule, const PixelBox& clip,
                  const RowSink& row, RowSpan span) {
  if (clip.isEmpty()) return;
  std::vector<Edge> edges = buildEdges(polygons);
  if (edges.empty()) return;
  // The front edge has the least top because edges are sorted by y0.
  double minY = edges.front().y0, maxY = minY;
  for (const Edge& e : edges) maxY = std::max(maxY, e.y1);
  int yStart = clampToInt(std::floor(minY), clip.y0, clip.y1);
  int yEnd = clampToInt(std::ceil(maxY), clip.y0, clip.y1);

  int width = clip.x1 - clip.x0;
  RowCells cells(static_cast<size_t>(width));
  std::vector<const Edge*> active;
  std::vector<Crossing> crossings;
  size_t next = 0;
  const double weight = 1.0 / kSubScanlines;
  for (int y = yStart; y < yEnd; ++y) {
    cells.clear();
    bool touched = false;
    for (int s = 0; s < kSubScanlines; ++s) {
      // Samples at the middle of each sub-band: row 5, s = 0 gives 5.0625.
      double sy = y + (s + 0.5) / kSubScanlines;
      while (next < edges.size() && edges[next].y0 <= sy) active.push_back(&edges[next++]);
      // An edge counts for y0 <= sy < y1, so a vertex shared by two edges crosses a sample line
      // once.
      std::erase_if(active, [sy](const Edge* e) { return e->y1 <= sy; });
      crossings.clear();
      for (const Edge* e : active)
        if (double x = e->x0 + (sy - e->y0) * e->slope; std::isfinite(x))
          crossings.push_back({x, e->direction});
      std::sort(crossings.begin(), crossings.end(),
                [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      int winding = 0;
      // Winding is summed left to right; the gap between crossing i and i+1 is inside under the
      // rule. A winding of 2 is inside for nonZero and outside for evenOdd.
      for (size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].direction;
        bool inside = rule == FillRule::nonZero ? winding != 0 : (winding & 1) != 0;
        if (inside) {
          addSpan(crossings[i].x, crossings[i + 1].x, weight, clip.x0, clip.x1, cells);
          touched = true;
        }
      }
    }
    // A row where no sub-scanline filled a span never reaches the sink.
    if (!touched) continue;
    // Outside [lo, end) every cell is 0 and the running sum is back to 0
    // (whole multiples of the sub-scanline weight add up exactly).
    const size_t lo = cells.any() ? cells.lo : 0;
    const size_t end = cells.any() ? std::min(cells.hi + 1, static_cast<size_t>(width)) : 0;
    // The running sum of runs adds whole-cell coverage to each cell's partial coverage; the result
    // is clamped to 0..1.
    float run = 0;
    for (size_t i = lo; i < end; ++i) {
      run += cells.runs[i];
      cells.cells[i] = std::clamp(cells.cells[i] + run, 0.0f, 1.0f);
    }
    // wholeClip hands over the full width; cells outside lo..end are zero, as clear restored them.
    if (span == RowSpan::wholeClip)
      row(y, clip.x0, clip.x1, cells.cells.data());
    else if (end > lo)
      row(y, clip.x0 + static_cast<int>(lo), clip.x0 + static_cast<int>(end), cells.cells.data() + lo);
  }
}

std::vector<Polygon> strokePolygons(const std::vector<Path::Polyline>& lines,
                                    const StrokeStyle& style, double tolerance) {
  std::vector<Polygon> out;
  // A zero, negative, NaN or infinite width strokes nothing.
  if (!(style.width > 0) || !std::isfinite(style.width)) return out;
  for (const Path::Polyline& line : lines) strokeOne(out, line.points, line.closed, style, tolerance);
  // Overlapping outlines must add up, never cancel, under the non-zero rule.
  for (Polygon& p : out)
    if (signedArea(p) < 0) std::reverse(p.begin(), p.end());
  return out;
}

}  // namespace platform::graphics::raster
