#include <gtest/gtest.h>

#include "platform/graphics/color.h"
#include "platform/graphics/image.h"

using namespace platform::graphics;

TEST(Color, ParsesHexTexts) {
  EXPECT_EQ(Color::fromHexString("#FF8000")->toPixel(), (Pixel{255, 128, 0, 255}));
  EXPECT_EQ(Color::fromHexString("00ff0080")->toPixel(), (Pixel{0, 255, 0, 128}));
  EXPECT_EQ(Color::fromHex(0x336699, 0.5f).toPixel(), (Pixel{0x33, 0x66, 0x99, 128}));
  for (const char* bad : {"", "#", "#12345", "#1234567", "#GG0000", "#12 456"})
    EXPECT_FALSE(Color::fromHexString(bad)) << bad;
}

TEST(Image, SizeInPointsFollowsScaleAndBadSizesGiveEmpty) {
  Image img(640, 960, 2);
  EXPECT_EQ(img.size(), (Size{320, 480}));
  EXPECT_TRUE(Image(-1, 5).isEmpty());
  EXPECT_TRUE(Image(Image::kMaxDimension + 1, 1).isEmpty());
  EXPECT_TRUE(Image::fromRGBA(2, 2, std::vector<uint8_t>(15)).isEmpty());
  EXPECT_EQ(img.pixel(-1, 0), Pixel{});
  img.setPixel(640, 0, {1, 2, 3, 4});  // ignored, no overflow
}

TEST(Image, CropResizeAndGrayscale) {
  Image img(4, 4, 1, Color::white());
  img.setPixel(2, 1, {255, 0, 0, 255});
  Image crop = img.cropped(Rect(2, 1, 10, 10));
  EXPECT_EQ(crop.width(), 2);
  EXPECT_EQ(crop.height(), 3);
  EXPECT_EQ(crop.pixel(0, 0), (Pixel{255, 0, 0, 255}));

  // A 2×2 checkerboard of black and white averages to mid gray.
  Image checker(2, 2, 1, Color::white());
  checker.setPixel(0, 0, {0, 0, 0, 255});
  checker.setPixel(1, 1, {0, 0, 0, 255});
  EXPECT_EQ(checker.resized(1, 1).pixel(0, 0), (Pixel{128, 128, 128, 255}));
  // Transparent pixels do not darken the average.
  Image half(2, 1);
  half.setPixel(0, 0, {255, 255, 255, 255});
  EXPECT_EQ(half.resized(1, 1).pixel(0, 0), (Pixel{255, 255, 255, 128}));
  // Growing keeps a uniform image uniform.
  EXPECT_EQ(Image(3, 3, 1, Color::blue()).resized(7, 5), Image(7, 5, 1, Color::blue()));

  Pixel g = img.grayscale().pixel(2, 1);
  EXPECT_EQ(g.r, 76);
  EXPECT_EQ(g.g, 76);
  EXPECT_EQ(g.b, 76);
}

TEST(Image, MonochromeOfHalfBlackImage) {
  // Left half black, right half white, 12 wide so rows pad to two bytes.
  Image img(12, 3, 1, Color::white());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) img.setPixel(x, y, {0, 0, 0, 255});
  img.setPixel(11, 2, {0, 0, 0, 0});  // transparent: paper stays white
  MonochromeBitmap m = img.toMonochrome();
  EXPECT_EQ(m.bytesPerRow, 2);
  for (int y = 0; y < 3; ++y) {
    auto row = m.row(y);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0], 0xFC);
    EXPECT_EQ(row[1], 0x00);
  }
  EXPECT_TRUE(m.dot(5, 0));
  EXPECT_FALSE(m.dot(6, 0));
  EXPECT_FALSE(m.dot(99, 0));
}
