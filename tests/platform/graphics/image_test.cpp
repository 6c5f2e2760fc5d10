#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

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

TEST(Color, ToPixelRoundsHalfAwayFromZeroAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float v;
    uint8_t byte;
  } cases[] = {{0.5f, 128},  // 127.5 exactly
               {std::nextafter(0.5f, 0.0f), 127},
               {1.5f / 255, 2},
               {std::nextafter(1.5f / 255, 0.0f), 1},
               {0.4f / 255, 0},
               {1e-30f, 0},
               {std::nextafter(1.0f, 0.0f), 255},
               {-0.5f, 0},
               {1.5f, 255},
               {nan, 0}};
  for (const auto& c : cases) EXPECT_EQ(Color::gray(c.v, c.v).toPixel(), (Pixel{c.byte, c.byte, c.byte, c.byte})) << c.v;
}

TEST(Image, CopiesShareThePixelsUntilOneIsChanged) {
  Image original(3, 2, 2, Color::red());
  Image copy = original;
  const Image rescaled = original.withScale(1);
  EXPECT_EQ(copy.data().data(), original.data().data());
  EXPECT_EQ(rescaled.data().data(), original.data().data());

  copy.setPixel(0, 0, {1, 2, 3, 4});
  EXPECT_NE(copy.data().data(), original.data().data());
  EXPECT_EQ(copy.pixel(0, 0), (Pixel{1, 2, 3, 4}));
  EXPECT_EQ(original.pixel(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(rescaled.pixel(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(original, Image(3, 2, 2, Color::red())) << "equal pixels compare equal, shared or not";
  EXPECT_NE(copy, original);

  // The one holder left changes its pixels in place.
  const uint8_t* own = copy.data().data();
  copy.mutableData()[4] = 9;
  copy.fill(Color::blue());
  EXPECT_EQ(copy.data().data(), own);
  EXPECT_EQ(copy.pixel(1, 0), (Pixel{0, 0, 255, 255}));
}

TEST(Image, ADeferredImageIsMadeOnceOnTheFirstReadOfAnyCopy) {
  std::atomic<int> made = 0;
  Image later = Image::deferred(8, 4, 2, [&](std::span<uint8_t> pixels) {
    ++made;
    std::fill(pixels.begin(), pixels.end(), uint8_t{7});
  });
  const Image copy = later;
  EXPECT_EQ(later.size(), (Size{4, 2}));
  EXPECT_EQ(made, 0) << "nothing read yet";

  // Several threads read copies at once: one makes the pixels, all see them.
  std::vector<Image> held(4, later);
  std::vector<std::thread> readers;
  std::atomic<int> wrong = 0;
  for (auto& image : held)
    readers.emplace_back([&image, &wrong] {
      if (image.pixel(7, 3) != Pixel{7, 7, 7, 7}) ++wrong;
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(copy.data().data(), later.data().data());

  // A writer takes its own copy of the made pixels; the others keep theirs.
  later.setPixel(0, 0, {1, 2, 3, 4});
  EXPECT_EQ(later.pixel(1, 0), (Pixel{7, 7, 7, 7}));
  EXPECT_EQ(copy.pixel(0, 0), (Pixel{7, 7, 7, 7}));
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(Image::deferred(0, 4, 1, [&](std::span<uint8_t>) { ++made; }).isEmpty());
}

TEST(Image, CopiesAreReadAndDroppedOnSeveralThreads) {
  // Decoded pictures reach the screen from worker threads; each thread holds
  // its own copy of one image while the owner goes on changing its own.
  Image original(64, 64, 1, Color::green());
  std::vector<Image> held(4, original);
  std::vector<int> wrong(held.size(), 0);
  std::vector<std::thread> readers;
  for (size_t t = 0; t < held.size(); ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const Image again = held[t].withScale(2);
        if (again.pixel(round % 64, 63) != Pixel{0, 255, 0, 255}) ++wrong[t];
      }
      held[t] = Image();  // the last copies go on this thread
    });
  }
  for (int round = 0; round < 50; ++round) original.setPixel(round, round, {0, 0, 0, 255});
  for (auto& r : readers) r.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  EXPECT_EQ(original.pixel(49, 49), (Pixel{0, 0, 0, 255}));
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
