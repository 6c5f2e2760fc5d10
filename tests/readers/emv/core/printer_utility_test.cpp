// The receipt printer command builder: barcode symbols and their raster line,
// pictures in bit-image bands and in run-length rows, and Unicode text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/graphics/image.h"
#include "readers/emv/core/VevErariz_PrinterUtility.h"

namespace {

using platform::Dictionary;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::Pixel;

const VevErariz_PrinterUtility& builder() { return *VevErariz_PrinterUtility::sharedInstance(); }

std::string ones(size_t n) { return std::string(n, '1'); }

TEST(PrinterUtility, Code39SymbolFramesTheTextWithStarsAndTwoModuleGaps) {
  // The published patterns of "*", "A" and "B", narrow one module, wide two.
  const std::string star = "100101101101", a = "110101001011", b = "101101001011";
  EXPECT_EQ(builder().asciiStringToBitString_Code39("AB"), star + "00" + a + "00" + b + "00" + star);
  // Small letters have no pattern and are left out.
  EXPECT_EQ(builder().asciiStringToBitString_Code39("AbB"), builder().asciiStringToBitString_Code39("AB"));
  for (const auto& [key, pattern] : VevErariz_PrinterUtility::getCode39_BitMap()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(pattern.size(), 12u);
  }
  EXPECT_EQ(VevErariz_PrinterUtility::getCode39_BitMap().size(), 44u);
}

TEST(PrinterUtility, Code39CommandWidensFiftyFourModulesToOneHundredSixtyTwoDots) {
  const std::string command =
      builder().getBarcodeCommand(Dictionary{{"barcodeDataString", "AB"}, {"barcodeType", "39"}});
  // 1D 6B 21, height 40, width 168 dots (21 bytes), the raster, LF.
  ASSERT_EQ(command.size(), (3u + 1 + 2 + 21 + 1) * 2);
  EXPECT_EQ(command.substr(0, 12), "1D6B2128A800");
  EXPECT_EQ(command.substr(12, 10), "E071F8FC70");  // the star's dots, three a module
  EXPECT_EQ(command.substr(command.size() - 4), "C00A");  // the last bar, then white padding
}

TEST(PrinterUtility, Code128CheckCharacterAndSymbolPatterns) {
  const auto& patterns = VevErariz_PrinterUtility::getCode128_BitMap_SetB();
  const auto& values = VevErariz_PrinterUtility::getCode128_Value_SetB();
  ASSERT_EQ(patterns.size(), 106u);
  ASSERT_EQ(values.size(), 106u);
  std::set<std::string> distinct;
  for (const auto& [key, pattern] : patterns) {
    SCOPED_TRACE(key);
    EXPECT_EQ(pattern.size(), 11u);
    EXPECT_EQ(pattern.front(), '1');
    EXPECT_EQ(pattern.back(), '0');
    distinct.insert(pattern);
  }
  EXPECT_EQ(distinct.size(), 106u);
  EXPECT_EQ(values.at("A"), 33);
  EXPECT_EQ(values.at("START B"), 104);
  EXPECT_EQ(patterns.at("START B"), "11010010000");

  // "A" (33): check (104 + 33) mod 103 = 34, the pattern of "B".
  EXPECT_EQ(builder().asciiStringToBitString_Code128("A", "B"),
            "11010010000" + patterns.at("A") + patterns.at("B") + "1100011101011");
  // Code set A has no tables: start and stop only.
  EXPECT_EQ(builder().asciiStringToBitString_Code128("A", "A"), "11010010000" "1100011101011");
}

TEST(PrinterUtility, ModulesAreWidenedToFitTheLine) {
  struct Case {
    size_t modules;
    std::string bytes;  // "" when refused
  };
  const Case cases[] = {
      {128, std::string(96, 'F')},                    // three dots a module: 384 dots
      {129, std::string(64, 'F') + "C0"},             // two dots a module: 258 dots
      {193, std::string(48, 'F') + "80"},             // one dot a module, padded to 200
      {385, ""},                                      // wider than the line
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modules);
    EXPECT_EQ(builder().bitStringToByteString(ones(c.modules)), c.bytes);
  }
  EXPECT_EQ(builder().bitStringToByteString("1 0 1"), "E380");  // blanks do not count
  const std::string longText(40, 'M');
  EXPECT_EQ(builder().getBarcodeCommand(Dictionary{{"barcodeDataString", longText}, {"barcodeType", "39"}}),
            "ErrorType_InvalidInput - Invalid length.");
  EXPECT_EQ(builder().getBarcodeCommand(Dictionary{{"barcodeDataString", "1"}, {"barcodeType", "93"}}),
            "ErrorType_InvalidInput - Support barcode code type 39 and 128 only.");
  // A height keeps its low 8 bits.
  EXPECT_EQ(builder()
                .getBarcodeCommand(Dictionary{{"barcodeDataString", "A"}, {"barcodeType", "128"}, {"barcodeHeight", 0x150}})
                .substr(0, 8),
            "1D6B2150");
}

TEST(PrinterUtility, PicturesAreReadByTheirPixelSizeInBandsOfEightRows) {
  // 384 wide is accepted, 385 refused, in both forms.
  EXPECT_EQ(builder().getImageCommand(Image(385, 1, 1, Color::black()), 150),
            "ErrorType_InvalidInput - Maximum image width is 384 pixel.");
  EXPECT_EQ(builder().getImageCommandWithCompression(Image(385, 1, 1, Color::black()), 150),
            "ErrorType_InvalidInput - Maximum image width is 384 pixel.");
  EXPECT_EQ(builder().getImageCommand(Image(384, 1, 1, Color::black()), 150).substr(0, 10), "1B2A008001");

  // 2 × 10 black at scale 2 (1 × 5 points): two bands of two columns, the
  // second band's lower six rows white.
  EXPECT_EQ(builder().getImageCommand(Image(2, 10, 2, Color::black()), 150), "1B2A000200FFFF0A" "1B2A000200C0C00A");
  EXPECT_EQ(builder().getImageCommand(Image(3, 0, 1, Color::black()), 150), "");
}

TEST(PrinterUtility, OnlyOpaqueDarkPixelsPrint) {
  struct Case {
    const char* what;
    Pixel pixel;
    bool black;
  };
  const Case cases[] = {
      {"black", {0, 0, 0, 255}, true},
      {"black but alpha 49", {0, 0, 0, 49}, false},
      {"black at alpha 50", {0, 0, 0, 50}, true},
      {"mean 149", {149, 149, 149, 255}, true},
      {"mean equal to the threshold", {150, 150, 150, 255}, false},
      {"mean of 100, 200, 152 is 150", {100, 200, 152, 255}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image picture(1, 1);
    picture.setPixel(0, 0, c.pixel);
    EXPECT_EQ(builder().getImageCommand(picture, 150), c.black ? "1B2A000100800A" : "1B2A000100000A");
  }
}

TEST(PrinterUtility, CompressedRowsAreRunsBeginningWhite) {
  EXPECT_EQ(builder().getImageCommandWithCompression(Image(300, 1, 1, Color::black()), 150), "1B2A432C0100FF002D0A");
  EXPECT_EQ(builder().getImageCommandWithCompression(Image(300, 1, 1, Color::white()), 150), "1B2A432C01FF002D0A");
  Image row(5, 2, 1, Color::white());
  row.setPixel(1, 0, {0, 0, 0, 255});
  row.setPixel(2, 0, {0, 0, 0, 255});
  EXPECT_EQ(builder().getImageCommandWithCompression(row, 150), "1B2A430500010202" "0A" "1B2A43050005" "0A");
  // The builder's own one-argument form is the compressed one with 150.
  EXPECT_EQ(builder().getImageCommand(row), builder().getImageCommandWithCompression(row, 150));
}

TEST(PrinterUtility, UnicodeTextIsUtf16HighByteFirstAfterItsLength) {
  struct Case {
    const char* text;
    std::string command;
  };
  const Case cases[] = {
      {"A", "1C5502000041"},
      {"\\", "1C550200005C"},
      {"\\u0041", "1C550C00005C00750030003000340031"},  // an escape of the text stays text
      {"\xC3\xA9", "1C55020000E9"},                        // é
      {"\xF0\x9F\x98\x80", "1C550400D83DDE00"},            // beyond the basic plane: two surrogates
      {"", "1C550000"},
      {"\xFF", "1C550200FFFD"},                            // a malformed byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(builder().getUnicodeCommand(c.text), c.command);
  }
}

}  // namespace
