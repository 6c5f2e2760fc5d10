/*
 * Checks the image codecs: PNG round trips exactly and JPEG closely, JPEG lays transparency over
 * white, damaged or oversized input is refused with an error message, and the deferred decoder
 * reads the header at once but the body only when first read. Helpers build a gradient in which
 * every channel varies, and PNG chunks with valid CRCs, so that damaged or oversized headers can
 * be made on purpose.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/graphics/codec.h"

using namespace platform::graphics;

namespace {

// Needs w and h of at least 2, because each ramp divides by w - 1 and h - 1. For w = 37, column 18
// gets 18 * 255 / 36 = 127 and column 36 gets 255. The alpha (x + y) % 256 also varies, so a
// lossless round trip has to keep every channel.
Image gradient(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, {static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)),
                          128, static_cast<uint8_t>((x + y) % 256)});
  return img;
}

// Declared here so the malformed-input test can build chunks; it is defined at the end of the
// file, next to the CRC.
std::vector<uint8_t> pngChunk(const char* type, std::vector<uint8_t> data);

}  // namespace

TEST(Codec, PngRoundTripIsLossless) {
  Image img = gradient(37, 23).withScale(2);
  std::vector<uint8_t> png = encodePNG(img);
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(sniffImageFormat(png), ImageFormat::png);
  auto back = decodeImage(png, 2);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, img);
  EXPECT_TRUE(encodePNG(Image()).empty());
}

TEST(Codec, JpegRoundTripIsClose) {
  Image img(40, 30, 1, Color::white());
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) img.setPixel(x, y, {200, 30, 30, 255});
  std::vector<uint8_t> best = encodeJPEG(img, 1.0), worst = encodeJPEG(img, 0.0);
  ASSERT_FALSE(best.empty());
  EXPECT_LT(worst.size(), best.size());
  std::string error;
  auto back = decodeJPEG(best, 1, &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->width(), 40);
  ASSERT_EQ(back->height(), 30);
  for (int y = 0; y < 30; y += 3) {
    for (int x = 0; x < 40; x += 3) {
      Pixel a = img.pixel(x, y), b = back->pixel(x, y);
      // Every third pixel in each direction is checked, and the summed r, g and b error may be at
      // most 24.
      EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 24) << x << "," << y;
      EXPECT_EQ(b.a, 255);
    }
  }
}

TEST(Codec, JpegLaysTransparencyOverBackground) {
  Image clear(8, 8);
  // Image(8, 8) starts transparent and JPEG keeps no alpha, so the expected result is the pixels
  // laid over white.
  auto back = decodeJPEG(encodeJPEG(clear, 0.9));
  ASSERT_TRUE(back);
  EXPECT_GE(back->pixel(4, 4).r, 250);  // white, not black
}

TEST(Codec, MalformedInputGivesAnError) {
  std::vector<uint8_t> png = encodePNG(gradient(16, 16));
  std::vector<uint8_t> jpeg = encodeJPEG(gradient(16, 16), 0.8);

  auto truncated = [](std::vector<uint8_t> b, size_t n) { b.resize(n); return b; };
  auto flipped = [](std::vector<uint8_t> b, size_t at) { b[at] ^= 0xFF; return b; };
  // 16384 × 16384 declared, a few bytes of image data: refused before a
  // gigabyte is allocated for it.
  std::vector<uint8_t> huge(png.begin(), png.begin() + 8);
  // Width and height are big-endian 32-bit values, 0x4000 = 16384 each, followed by bit depth 8
  // and colour type 6, which is RGBA.
  for (const auto& chunk : {pngChunk("IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0}),
                            pngChunk("IDAT", {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1}), pngChunk("IEND", {})})
    huge.insert(huge.end(), chunk.begin(), chunk.end());
  // The same for a JPEG: its frame says 10496 × 12800, its data is for 16 × 16.
  std::vector<uint8_t> hugeJpeg = jpeg;
  // Finds the first SOF0 marker. A frame header has a two-byte length and a precision byte before
  // the height and width, hence offsets 5 to 8. The bound i + 8 keeps every write in range.
  for (size_t i = 0; i + 8 < hugeJpeg.size(); ++i) {
    if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
      hugeJpeg[i + 5] = 0x32, hugeJpeg[i + 6] = 0x00;  // height
      hugeJpeg[i + 7] = 0x29, hugeJpeg[i + 8] = 0x00;  // width
      break;
    }
  }
  std::vector<uint8_t> tooWide(png.begin(), png.begin() + 8);
  auto wide = pngChunk("IHDR", {0, 0, 0x80, 0, 0, 0, 0, 1, 8, 6, 0, 0, 0});  // 32768 × 1
  tooWide.insert(tooWide.end(), wide.begin(), wide.end());

  // Offsets follow the PNG layout: 8 signature bytes, then the header chunk's length and type, its
  // 13 data bytes, and its CRC at bytes 29 to 32. So a cut at 20 stops inside the header, flipping
  // byte 29 spoils its CRC, and bytes 45 and 50 lie past it.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"png signature only", truncated(png, 8)},
      {"png cut in header", truncated(png, 20)},
      {"png cut in data", truncated(png, png.size() / 2)},
      {"png bad header crc", flipped(png, 29)},
      {"png bad data", flipped(flipped(png, 45), 50)},
      {"png declares a huge image", huge},
      {"png wider than allowed", tooWide},
      {"jpeg marker only", {0xFF, 0xD8, 0xFF}},
      {"jpeg cut in header", truncated(jpeg, 30)},
      {"jpeg cut in data", truncated(jpeg, jpeg.size() - 40)},
      {"jpeg without frame", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"jpeg declares a huge image", hugeJpeg},
      {"garbage", std::vector<uint8_t>(64, 0xAB)},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(decodeImage(c.bytes, 1, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(Codec, OnFirstUseChecksTheHeaderNowAndDecodesTheBodyWhenRead) {
  const Image picture = gradient(16, 16);
  const std::vector<uint8_t> png = encodePNG(picture);
  auto truncated = [](std::vector<uint8_t> b, size_t n) { b.resize(n); return b; };
  auto flipped = [](std::vector<uint8_t> b, size_t at) { b[at] ^= 0xFF; return b; };

  // 16 pixels at scale 2 make 8 × 8 points, and this size is known before any pixel is read.
  auto later = decodeImageOnFirstUse(png, 2);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->size(), (Size{8, 8}));
  EXPECT_EQ(*later, picture.withScale(2));

  const std::vector<uint8_t> jpeg = encodeJPEG(picture, 0.8);
  // Compares the optionals, so the deferred JPEG path must match the eager one both in success and
  // in pixels.
  EXPECT_EQ(decodeImageOnFirstUse(jpeg), decodeJPEG(jpeg));

  for (const auto& bad : {truncated(png, 20), flipped(png, 29), std::vector<uint8_t>(64, 0xAB)}) {
    std::string error;
    EXPECT_FALSE(decodeImageOnFirstUse(bad, 1, &error));
    EXPECT_FALSE(error.empty());
  }
  // A sound header over a spoiled body: the size is known, nothing is drawn.
  for (const auto& spoiled : {truncated(png, png.size() / 2), flipped(flipped(png, 45), 50)}) {
    auto image = decodeImageOnFirstUse(spoiled);
    ASSERT_TRUE(image);
    // Equals a fresh 16 × 16 Image, so a body that fails to decode leaves the default pixels
    // rather than partial output.
    EXPECT_EQ(*image, Image(16, 16));
  }
}

namespace {

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the reflected CRC-32
    // polynomial is xored in without a branch; the register starts at all ones and is inverted at
    // the end.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::vector<uint8_t> pngChunk(const char* type, std::vector<uint8_t> data) {
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  put32(static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, which is why start is taken after the
  // length is written.
  put32(crc32(out.data() + start, out.size() - start));
  return out;
}

}  // namespace
