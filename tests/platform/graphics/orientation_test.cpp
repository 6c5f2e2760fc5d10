#include <gtest/gtest.h>

#include "platform/graphics/codec.h"
#include "platform/graphics/image.h"

using namespace platform::graphics;

namespace {

// A JPEG of `image` with an EXIF block whose first directory holds the
// orientation tag, written in the given byte order, right after the start
// of image.
std::vector<uint8_t> jpegWithOrientation(const Image& image, int orientation, bool littleEndian) {
  std::vector<uint8_t> jpeg = encodeJPEG(image, 0.9);
  auto u16 = [&](std::vector<uint8_t>& out, unsigned v) {
    if (littleEndian) {
      out.push_back(v & 0xFF);
      out.push_back(v >> 8);
    } else {
      out.push_back(v >> 8);
      out.push_back(v & 0xFF);
    }
  };
  std::vector<uint8_t> tiff = {uint8_t(littleEndian ? 'I' : 'M'), uint8_t(littleEndian ? 'I' : 'M')};
  u16(tiff, 42);
  u16(tiff, littleEndian ? 8 : 0);  // offset 8, as two 16-bit halves in file order
  u16(tiff, littleEndian ? 0 : 8);
  u16(tiff, 2);                     // two entries: a width tag, then the orientation
  for (unsigned tag : {0x0100u, 0x0112u}) {
    u16(tiff, tag);
    u16(tiff, 3);                   // SHORT
    u16(tiff, littleEndian ? 1 : 0);
    u16(tiff, littleEndian ? 0 : 1);
    u16(tiff, tag == 0x0112 ? orientation : 7);
    u16(tiff, 0);
  }
  std::vector<uint8_t> segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  const size_t length = segment.size() - 2;
  segment[2] = uint8_t(length >> 8);
  segment[3] = uint8_t(length & 0xFF);
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

}  // namespace

TEST(ImageOrientation, ComesFromTheJpegExifTagInEitherByteOrder) {
  Image photo(8, 4, 1, Color::white());
  for (bool little : {true, false}) {
    auto right = decodeJPEG(jpegWithOrientation(photo, 6, little));
    ASSERT_TRUE(right);
    EXPECT_EQ(right->orientation(), ImageOrientation::right);
    EXPECT_EQ(right->width(), 8);  // pixels as stored
    EXPECT_EQ(decodeJPEG(jpegWithOrientation(photo, 3, little))->orientation(), ImageOrientation::down);
  }
  EXPECT_EQ(decodeJPEG(encodeJPEG(photo, 0.9))->orientation(), ImageOrientation::up);
  // A value out of range, or a block cut short, means no orientation.
  EXPECT_EQ(jpegExifOrientation(jpegWithOrientation(photo, 9, true)), 0);
  auto cut = jpegWithOrientation(photo, 6, true);
  cut[5] = 12;  // the segment claims fewer bytes than its directory needs
  EXPECT_EQ(jpegExifOrientation(cut), 0);
}

TEST(ImageOrientation, UprightTurnsAndMirrorsThePixels) {
  // 3 × 2 with one marked pixel at the stored top left.
  Image stored(3, 2, 2, Color::white());
  const Pixel mark{255, 0, 0, 255};
  stored.setPixel(0, 0, mark);
  struct Case {
    ImageOrientation orientation;
    int width, height, markX, markY;
  };
  const Case cases[] = {
      {ImageOrientation::up, 3, 2, 0, 0},           {ImageOrientation::down, 3, 2, 2, 1},
      {ImageOrientation::right, 2, 3, 1, 0},        {ImageOrientation::left, 2, 3, 0, 2},
      {ImageOrientation::upMirrored, 3, 2, 2, 0},   {ImageOrientation::downMirrored, 3, 2, 0, 1},
      {ImageOrientation::leftMirrored, 2, 3, 0, 0}, {ImageOrientation::rightMirrored, 2, 3, 1, 2},
  };
  for (const Case& c : cases) {
    Image turned = stored;
    turned.setOrientation(c.orientation);
    Image up = turned.upright();
    SCOPED_TRACE(static_cast<int>(c.orientation));
    EXPECT_EQ(up.orientation(), ImageOrientation::up);
    EXPECT_EQ(up.scale(), 2);
    EXPECT_EQ(up.width(), c.width);
    EXPECT_EQ(up.height(), c.height);
    EXPECT_EQ(up.pixel(c.markX, c.markY), mark);
  }
}
