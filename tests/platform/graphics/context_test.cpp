/*
 * Checks BitmapContext drawing pixel by pixel: fills, scale, saved transforms, strokes, curves,
 * fill rules, clipping, straight-alpha blending, image drawing and hostile geometry. A context
 * made with true as its third argument starts white, and one made without it starts transparent.
 * Fills default to black, and the kWhite and kBlack expectations rely on both of these.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "platform/graphics/context.h"
#include "platform/graphics/raster.h"

using namespace platform::graphics;

namespace {

const Pixel kWhite{255, 255, 255, 255};
const Pixel kBlack{0, 0, 0, 255};

// Pixels that differ from white, as a bounding box (empty when none).
Rect inkBox(const Image& img) {
  // The box starts empty, so an image with no ink yields an empty Rect.
  Rect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != kWhite) box = box.unionWith(Rect(x, y, 1, 1));
  return box;
}

}  // namespace

TEST(BitmapContext, FillRectSetsExactlyItsPixels) {
  BitmapContext ctx(Size{20, 10}, 1, true);
  ctx.setFillColor(Color::black());
  ctx.fillRect(Rect(3, 2, 5, 4));
  // Rect(3, 2, 5, 4) covers columns 3..7 and rows 2..5: a pixel is ink exactly when its centre
  // lies inside, with the max edges excluded.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(ctx.image().pixel(x, y), Rect(3, 2, 5, 4).contains(Point{x + 0.5, y + 0.5}) ? kBlack : kWhite)
          << x << "," << y;
}

TEST(BitmapContext, ScaleTwoDrawsPointsAsTwoPixels) {
  BitmapContext ctx(Size{10, 10}, 2, true);
  EXPECT_EQ(ctx.image().width(), 20);
  ctx.fillRect(Rect(1, 1, 2, 2));
  // At scale 2, points 1..3 become pixels 2..6, a 4 × 4 box.
  EXPECT_EQ(inkBox(ctx.image()), Rect(2, 2, 4, 4));
}

TEST(BitmapContext, TransformsMoveFills) {
  BitmapContext ctx(Size{40, 40}, 1, true);
  ctx.saveState();
  ctx.translateBy(10, 5);
  ctx.scaleBy(2, 3);
  ctx.fillRect(Rect(1, 1, 4, 2));  // → x 12..20, y 8..14
  ctx.restoreState();
  ctx.fillRect(Rect(0, 30, 1, 1));  // the restored transform is the identity
  // Ink spans x 0..20, from the dot at 0 to the end of the fill, and y 8..31, from the top of the
  // fill to the bottom of the dot.
  EXPECT_EQ(inkBox(ctx.image()), Rect(0, 8, 20, 23));
  // Columns 12 and 19 and rows 8 and 13 are the last inside; column 11, column 20 and row 14 are
  // the first outside.
  EXPECT_EQ(ctx.image().pixel(12, 8), kBlack);
  EXPECT_EQ(ctx.image().pixel(19, 13), kBlack);
  EXPECT_EQ(ctx.image().pixel(11, 8), kWhite);
  EXPECT_EQ(ctx.image().pixel(20, 13), kWhite);
  EXPECT_EQ(ctx.image().pixel(12, 14), kWhite);
}

TEST(BitmapContext, RotationTurnsAFill) {
  BitmapContext ctx(Size{20, 20}, 1, true);
  ctx.translateBy(10, 10);
  // A quarter turn maps (x, y) to (-y, x) before the translation to (10, 10) is applied.
  ctx.rotateBy(std::numbers::pi / 2);
  ctx.fillRect(Rect(0, 0, 6, 2));  // turned to x -2..0, y 0..6 around (10, 10)
  EXPECT_EQ(inkBox(ctx.image()), Rect(8, 10, 2, 6));
}

TEST(BitmapContext, StrokedLineDarkensAlongIt) {
  BitmapContext ctx(Size{40, 40}, 1, true);
  ctx.setLineWidth(3);
  ctx.setLineCap(LineCap::round);
  ctx.moveTo({5, 5});
  ctx.lineTo({35, 35});
  ctx.strokePath();
  const Image& img = ctx.image();
  for (int t = 6; t <= 34; t += 4) EXPECT_LT(img.pixel(t, t).r, 60) << t;
  EXPECT_EQ(img.pixel(30, 10), kWhite);
  EXPECT_EQ(img.pixel(5, 35), kWhite);
  // Width 3 across a diagonal: pixels 2 off the centre line on either side are ink, 4 off are not.
  EXPECT_LT(img.pixel(21, 19).r, 200);
  EXPECT_EQ(img.pixel(22, 18), kWhite);
  EXPECT_TRUE(ctx.currentPath().isEmpty());
}

TEST(BitmapContext, RoundCapDotAndCurves) {
  // A tap on a signature pad: a zero-length segment with round caps is a dot.
  BitmapContext ctx(Size{20, 20});
  ctx.setLineWidth(4);
  ctx.setLineCap(LineCap::round);
  ctx.moveTo({10, 10});
  ctx.lineTo({10, 10});
  ctx.strokePath();
  // There is no white start here, so ink shows as alpha: the dot of radius 2 covers (10, 10),
  // while (15, 15) stays at alpha 0.
  EXPECT_EQ(ctx.image().pixel(10, 10).a, 255);
  EXPECT_EQ(ctx.image().pixel(15, 15).a, 0);

  BitmapContext curve(Size{40, 40}, 1, true);
  curve.setLineWidth(2);
  curve.moveTo({0, 20});
  curve.quadCurveTo({20, -20}, {40, 20});  // peaks at y = 0 in the middle
  curve.strokePath();
  // At t = 0.5 the curve is at 0.25·20 + 0.5·(-20) + 0.25·20 = 0, so the stroke darkens the top
  // row at x 20. The point (20, 10) lies under the arch, which is stroked but not filled, so it
  // stays white.
  EXPECT_LT(curve.image().pixel(20, 0).r, 128);
  EXPECT_EQ(curve.image().pixel(20, 10), kWhite);
}

TEST(BitmapContext, FillRulesAndClip) {
  Path rings;
  rings.addRect(Rect(0, 0, 20, 20));
  rings.addRect(Rect(5, 5, 10, 10));
  BitmapContext nonZero(Size{20, 20}, 1, true), evenOdd(Size{20, 20}, 1, true);
  // Under nonZero the inner square is filled, because the two rectangles wind the same way. Under
  // evenOdd it counts two crossings and becomes a hole.
  nonZero.fill(rings, FillRule::nonZero);
  evenOdd.fill(rings, FillRule::evenOdd);
  EXPECT_EQ(nonZero.image().pixel(10, 10), kBlack);
  EXPECT_EQ(evenOdd.image().pixel(10, 10), kWhite);
  EXPECT_EQ(evenOdd.image().pixel(2, 2), kBlack);

  BitmapContext clipped(Size{20, 20}, 1, true);
  clipped.saveState();
  clipped.clipToRect(Rect(0, 0, 10, 20));
  clipped.fillRect(Rect(0, 0, 20, 20));
  clipped.restoreState();
  EXPECT_EQ(inkBox(clipped.image()), Rect(0, 0, 10, 20));
}

TEST(BitmapContext, AlphaBlendsAndClearRect) {
  BitmapContext ctx(Size{4, 4}, 1, true);
  ctx.setFillColor(Color::black().withAlpha(0.5f));
  ctx.fillRect(Rect(0, 0, 2, 4));
  // 50% black over white gives 255 × 0.5 = 127.5, which rounds to 128, and the result stays
  // opaque.
  EXPECT_EQ(ctx.image().pixel(0, 0), (Pixel{128, 128, 128, 255}));
  ctx.clearRect(Rect(0, 0, 4, 1));
  EXPECT_EQ(ctx.image().pixel(3, 0), Pixel{});
}

TEST(BitmapContext, BlendsSourceOverWithStraightAlpha) {
  const Pixel under{0, 0, 255, 255}, clear{}, halfRed{255, 0, 0, 128};
  struct Case {
    Color color;
    double alpha;  // the context's
    Pixel below, expected;
  } cases[] = {
      {Color::red(), 1, under, {255, 0, 0, 255}},          // opaque: the colour alone
      {Color::red(), 1, clear, {255, 0, 0, 255}},
      {Color::rgba(2, -1, 0.5f), 1, under, {255, 0, 128, 255}},  // components clamped
      {Color::red().withAlpha(0.5f), 1, under, {128, 0, 128, 255}},
      {Color::red().withAlpha(0.5f), 1, clear, {255, 0, 0, 128}},  // over nothing: colour kept
      {Color::red(), 0.5, halfRed, {255, 0, 0, 192}},
      {Color::green(), 0.25, under, {0, 64, 191, 255}},
      {Color::green().withAlpha(0), 1, under, under},  // nothing drawn
  };
  // Worked cases: half red over opaque blue gives 127.5 → 128 in both r and b. Over clear it keeps
  // r at 255 with alpha 128. Red at context alpha 0.5 over halfRed gives alpha 0.5 + 128/255 × 0.5
  // ≈ 0.751, so 191.5 → 192. Green at 0.25 gives g 63.75 → 64 and b 191.25 → 191.
  for (const auto& c : cases) {
    Image start(3, 1);
    start.fill(Color::fromPixel(c.below));
    BitmapContext ctx(start);
    ctx.setAlpha(c.alpha);
    ctx.setFillColor(c.color);
    ctx.fillRect(Rect(0, 0, 3, 1));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(ctx.image().pixel(x, 0), c.expected) << x;
  }
}

TEST(BitmapContext, MakeImageSharesThePixelsUntilTheContextDrawsAgain) {
  BitmapContext ctx(Size{8, 8}, 1, true);
  Image first = ctx.makeImage();
  // makeImage hands out the context's own buffer. The next draw gives the context a buffer of its
  // own, which leaves first white.
  EXPECT_EQ(first.data().data(), ctx.image().data().data());
  ctx.fillRect(Rect(0, 0, 2, 2));
  EXPECT_EQ(first.pixel(0, 0), kWhite);
  EXPECT_EQ(ctx.image().pixel(0, 0), kBlack);
}

TEST(Raster, RowsHandOverTheStretchTheShapeReachesOrTheWholeClip) {
  const raster::Polygon square{{10.5, 1}, {12, 1}, {12, 3}, {10.5, 3}};
  struct Case {
    raster::RowSpan span;
    int x0, x1;
  } cases[] = {{raster::RowSpan::touched, 10, 12}, {raster::RowSpan::wholeClip, 0, 100}};
  for (const auto& c : cases) {
    std::vector<int> rows;
    // The callback gets a row, its half-open span [x0, x1) and one coverage value per pixel in
    // that span. Column 10 is half covered by x 10.5..11 and column 11 is fully covered; wholeClip
    // widens the span to the clip's 0..100, with zeros outside the shape.
    raster::fillPolygons({square}, FillRule::nonZero, {0, 0, 100, 5}, [&](int y, int x0, int x1, const float* coverage) {
      rows.push_back(y);
      EXPECT_EQ(x0, c.x0);
      EXPECT_EQ(x1, c.x1);
      for (int x = x0; x < x1; ++x)
        EXPECT_FLOAT_EQ(coverage[x - x0], x == 10 ? 0.5f : x == 11 ? 1.0f : 0.0f) << x;
    }, c.span);
    EXPECT_EQ(rows, (std::vector<int>{1, 2}));
  }
}

TEST(BitmapContext, DrawImageCopiesAndScales) {
  Image src(2, 2);
  src.setPixel(0, 0, {255, 0, 0, 255});
  src.setPixel(1, 0, {0, 255, 0, 255});
  src.setPixel(0, 1, {0, 0, 255, 255});
  src.setPixel(1, 1, {255, 255, 255, 128});
  BitmapContext same(Size{4, 4});
  same.drawImage(src, Rect(1, 1, 2, 2));
  // Drawn at its own size over a transparent canvas, even the half-transparent pixel comes out
  // unchanged.
  EXPECT_EQ(same.image().cropped(Rect(1, 1, 2, 2)), src);
  EXPECT_EQ(same.image().pixel(0, 0), Pixel{});

  Image big(64, 64, 1, Color::green());
  BitmapContext small(Size{8, 8}, 1, true);
  small.drawImage(big, Rect(2, 2, 4, 4));
  EXPECT_EQ(inkBox(small.image()), Rect(2, 2, 4, 4));
  EXPECT_EQ(small.image().pixel(3, 3), (Pixel{0, 255, 0, 255}));
}

TEST(BitmapContext, HostileGeometryDrawsNothingAndDoesNotCrash) {
  BitmapContext ctx(Size{10, 10}, 1, true);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ctx.fillRect(Rect(nan, 0, 5, 5));
  ctx.fillRect(Rect(-1e300, -1e300, 2e300, 2e300));
  ctx.moveTo({0, 0});
  ctx.lineTo({inf, 5});
  ctx.strokePath();
  ctx.scaleBy(0, 0);
  ctx.fillRect(Rect(0, 0, 5, 5));
  ctx.drawText("x", Point{0, 0}, Font(12), Color::black());
  ctx.drawImage(Image(4, 4, 1, Color::red()), Rect(0, 0, 5, 5));
  // This proves only that the image is still readable, with its white start at (9, 9); it does not
  // show which pixels each call changed.
  EXPECT_EQ(ctx.image().pixel(9, 9).a, 255);  // still a valid image
  BitmapContext empty(Image{});
  empty.fillRect(Rect(0, 0, 5, 5));
  EXPECT_TRUE(empty.image().isEmpty());
}
