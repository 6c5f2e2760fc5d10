/*
 * Checks Rect set operations and edge rules, and AffineTransform composition, inversion and
 * rectangle mapping.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "platform/graphics/geometry.h"

using namespace platform::graphics;

TEST(Rect, IntersectionUnionAndContainment) {
  Rect a(0, 0, 10, 10), b(5, 5, 10, 10), far(20, 20, 1, 1);
  EXPECT_EQ(a.intersection(b), Rect(5, 5, 5, 5));
  EXPECT_TRUE(a.intersection(far).isEmpty());
  EXPECT_EQ(a.unionWith(b), Rect(0, 0, 15, 15));
  EXPECT_EQ(a.unionWith(Rect()), a);
  EXPECT_TRUE(a.contains(Point{0, 0}));
  EXPECT_FALSE(a.contains(Point{10, 5}));  // max edges are outside
  EXPECT_TRUE(a.contains(Rect(2, 2, 8, 8)));
  // Negative sizes flip, giving x 6..10 and y 8..10.
  EXPECT_EQ(Rect(10, 10, -4, -2).standardized(), Rect(6, 8, 4, 2));
  // integral rounds outward: 0.5..2.5 becomes 0..3, and 1.2..3.2 becomes 1..4.
  EXPECT_EQ(Rect(0.5, 1.2, 2.0, 2.0).integral(), Rect(0, 1, 3, 3));
  EXPECT_EQ(a.insetBy(2, 3), Rect(2, 3, 6, 4));
  // Insetting 6 from each side of 10 leaves a width of -2, which counts as empty.
  EXPECT_TRUE(a.insetBy(6, 6).isEmpty());
}

TEST(AffineTransform, ComposesInvertsAndMapsRects) {
  // Translating first, then scaling: (1,1) → (3,3) → (6,9).
  AffineTransform t = AffineTransform::scaling(2, 3).translatedBy(2, 2);
  Point p = t.apply(Point{1, 1});
  EXPECT_DOUBLE_EQ(p.x, 6);
  EXPECT_DOUBLE_EQ(p.y, 9);
  Point back = t.inverted().apply(p);
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 1, 1e-12);

  Point r = AffineTransform::rotation(std::numbers::pi / 2).apply(Point{1, 0});
  EXPECT_NEAR(r.x, 0, 1e-12);
  EXPECT_NEAR(r.y, 1, 1e-12);

  // The result is the bounding box of the turned corners, x -2..0 and y 0..4.
  Rect box = AffineTransform::rotation(std::numbers::pi / 2).apply(Rect(0, 0, 4, 2));
  EXPECT_NEAR(box.minX(), -2, 1e-12);
  EXPECT_NEAR(box.width(), 2, 1e-12);
  EXPECT_NEAR(box.height(), 4, 1e-12);

  AffineTransform singular = AffineTransform::scaling(0, 1);
  // A singular transform has no inverse, and inverted() returns it unchanged.
  EXPECT_EQ(singular.inverted(), singular);
}
