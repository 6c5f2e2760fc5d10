/*
 * Turns barcode text, pictures and Unicode text into receipt-printer commands written as
 * upper-case hex pairs, two characters per byte. Barcode text first becomes a module string of '1'
 * bars and '0' spaces, using the Code 39 or Code 128 set B tables, each built once from element
 * data. bitStringToByteString then scales those modules to dots and packs them into bytes, and
 * getBarcodeCommand wraps the raster with a height byte and a little-endian width. Pictures are
 * read through PixelReader, either one 8-row band or one run-length-coded row at a time. Every
 * failure comes back as error text in place of a command.
 */
#include "readers/emv/core/VevErariz_PrinterUtility.h"

#include <cstdio>
#include <vector>

#include "platform/foundation/text.h"

namespace {

// One printer line holds this many dots; it caps both the scaled barcode width and the picture
// width.
constexpr int kLineDots = 384;
constexpr const char* kInvalidLength = "ErrorType_InvalidInput - Invalid length.";
constexpr const char* kImageTooWide = "ErrorType_InvalidInput - Maximum image width is 384 pixel.";

// Only the low byte is written, so 0x1234 gives "34"; the buffer holds the two digits and the
// terminator.
std::string printerByteHex(uint32_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
  return buf;
}

// A symbol character's modules from its element widths, bar first: the
// digits give each element's width in modules.
std::string modulesFromWidths(std::string_view widths) {
  std::string out;
  bool bar = true;
  for (char w : widths) {
    // Each digit is a count of modules, and bars and spaces alternate: "212222" makes
    // "11011001100".
    out.append(static_cast<size_t>(w - '0'), bar ? '1' : '0');
    bar = !bar;
  }
  return out;
}

// Code 39 (ISO/IEC 16388): nine elements, bar first, "W" wide (two modules)
// and "n" narrow (one module); three of the nine are wide.
std::string modulesFromCode39(std::string_view elements) {
  std::string widths;
  // The symbol for "0", nnnWWnWnn, becomes the widths 111221211 and then the modules
  // "101001101101", 12 in all.
  for (char e : elements) widths.push_back(e == 'W' ? '2' : '1');
  return modulesFromWidths(widths);
}

// Code 128 (ISO/IEC 15417) element widths of the symbol values 0-105, in value order.
constexpr const char* kCode128Widths[106] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232"};
// This equals the modules of value 104 ("211214") in kCode128Widths, written out in full.
constexpr const char* kCode128StartB = "11010010000";
// At 13 modules the stop pattern is longer than any 11-module entry of kCode128Widths, so it is
// kept apart from the table.
constexpr const char* kCode128Stop = "1100011101011";

// The key of each Code 128 set B value: the printable characters, then the
// named function and start characters.
std::string code128KeyOf(int value) {
  static const char* kNames[] = {"DEL",  "FNC3",   "FNC2", "SHIFT",   "Code C",  "FNC4",
                                 "Code A", "FNC1", "START A", "START B", "START C"};
  // Value 33 gives "A". Values 95 to 105 index kNames in order, so the names are keys longer than
  // one character and a single text character never looks them up.
  if (value < 95) return std::string(1, static_cast<char>(' ' + value));
  return kNames[value - 95];
}

// Whether a pixel is a black dot; every read is bounded by the pixel data.
class PixelReader {
 public:
  // Each pixel is four bytes: three colour bytes, then alpha at offset 3.
  PixelReader(const platform::graphics::Image& picture, int32_t threshold)
      : data_(picture.data()), width_(picture.width()), height_(picture.height()),
        stride_(picture.bytesPerRow()), threshold_(threshold) {}
  int width() const { return width_; }
  int height() const { return height_; }
  bool black(int x, int y) const {
    // Out-of-range coordinates read as white, so the last band of getImageCommand can run past the
    // bottom of the picture.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || stride_ <= 0) return false;
    // The byte offset is y times stride plus x times 4: x 10, y 2 and stride 1600 give 3240.
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(stride_) + static_cast<size_t>(x) * 4;
    // A buffer shorter than the stride and width imply makes the missing pixels white rather than
    // reading past the data.
    if (at + 4 > data_.size()) return false;
    if (data_[at + 3] < 50) return false;
    // An integer mean: the colour (100, 150, 200) gives 150, which is black only under a threshold
    // above 150.
    const int mean = (data_[at] + data_[at + 1] + data_[at + 2]) / 3;
    return mean < threshold_;
  }

 private:
  std::span<const uint8_t> data_;
  int width_, height_, stride_;
  int32_t threshold_;
};

// The low byte comes first: a width of 384 gives "8001".
std::string widthField(int width) { return printerByteHex(static_cast<uint32_t>(width)) + printerByteHex(static_cast<uint32_t>(width) >> 8); }

}  // namespace

// The function-local static is built once, on the first call, and every caller shares that one
// object.
std::shared_ptr<VevErariz_PrinterUtility> VevErariz_PrinterUtility::sharedInstance() {
  static const auto instance = std::make_shared<VevErariz_PrinterUtility>();
  return instance;
}

// ---------------------------------------------------------------- barcodes

const std::map<std::string, std::string>& VevErariz_PrinterUtility::getCode39_BitMap() {
  // All 44 entries have nine elements with exactly three wide, so each character becomes 12
  // modules. Only upper-case letters are keys.
  static const std::map<std::string, std::string> kMap = [] {
    static const std::pair<const char*, const char*> kElements[] = {
        {"0", "nnnWWnWnn"}, {"1", "WnnWnnnnW"}, {"2", "nnWWnnnnW"}, {"3", "WnWWnnnnn"}, {"4", "nnnWWnnnW"},
        {"5", "WnnWWnnnn"}, {"6", "nnWWWnnnn"}, {"7", "nnnWnnWnW"}, {"8", "WnnWnnWnn"}, {"9", "nnWWnnWnn"},
        {"A", "WnnnnWnnW"}, {"B", "nnWnnWnnW"}, {"C", "WnWnnWnnn"}, {"D", "nnnnWWnnW"}, {"E", "WnnnWWnnn"},
        {"F", "nnWnWWnnn"}, {"G", "nnnnnWWnW"}, {"H", "WnnnnWWnn"}, {"I", "nnWnnWWnn"}, {"J", "nnnnWWWnn"},
        {"K", "WnnnnnnWW"}, {"L", "nnWnnnnWW"}, {"M", "WnWnnnnWn"}, {"N", "nnnnWnnWW"}, {"O", "WnnnWnnWn"},
        {"P", "nnWnWnnWn"}, {"Q", "nnnnnnWWW"}, {"R", "WnnnnnWWn"}, {"S", "nnWnnnWWn"}, {"T", "nnnnWnWWn"},
        {"U", "WWnnnnnnW"}, {"V", "nWWnnnnnW"}, {"W", "WWWnnnnnn"}, {"X", "nWnnWnnnW"}, {"Y", "WWnnWnnnn"},
        {"Z", "nWWnWnnnn"}, {"-", "nWnnnnWnW"}, {".", "WWnnnnWnn"}, {" ", "nWWnnnWnn"}, {"*", "nWnnWnWnn"},
        {"$", "nWnWnWnnn"}, {"/", "nWnWnnnWn"}, {"+", "nWnnnWnWn"}, {"%", "nnnWnWnWn"}};
    std::map<std::string, std::string> m;
    for (const auto& [key, elements] : kElements) m[key] = modulesFromCode39(elements);
    return m;
  }();
  return kMap;
}

const std::map<std::string, std::string>& VevErariz_PrinterUtility::getCode128_BitMap_SetB() {
  static const std::map<std::string, std::string> kMap = [] {
    std::map<std::string, std::string> m;
    // The keys come from code128KeyOf, so the 95 printable characters each map to their 11-module
    // pattern.
    for (int v = 0; v < 106; ++v) m[code128KeyOf(v)] = modulesFromWidths(kCode128Widths[v]);
    return m;
  }();
  return kMap;
}

const std::map<std::string, int32_t>& VevErariz_PrinterUtility::getCode128_Value_SetB() {
  static const std::map<std::string, int32_t> kMap = [] {
    std::map<std::string, int32_t> m;
    // Uses the same keys as the pattern map, so a key found in one map is also found in the other.
    for (int v = 0; v < 106; ++v) m[code128KeyOf(v)] = v;
    return m;
  }();
  return kMap;
}

std::string VevErariz_PrinterUtility::asciiStringToBitString_Code39(std::string_view text) const {
  const auto& map = getCode39_BitMap();
  // "*" is a key, so at() finds it; the star frames the symbol at both ends.
  const std::string& star = map.at("*");
  // "00" is the two-module gap written after the start star and after each character.
  std::string out = star + "00";
  for (char c : text) {
    const auto it = map.find(std::string(1, c));
    // Characters not in the map, lower-case letters among them, are dropped: "ab1" encodes only
    // the "1", as 12+2+12+2+12 = 40 modules.
    if (it == map.end()) continue;
    out += it->second;
    out += "00";
  }
  return out + star;
}

std::string VevErariz_PrinterUtility::asciiStringToBitString_Code128(std::string_view text,
                                                                     std::string_view codeSet) const {
  static const std::map<std::string, std::string> kNoPatterns;
  static const std::map<std::string, int32_t> kNoValues;
  // Only the exact text "B" selects set B. Any other set uses the empty maps, so every character
  // is skipped.
  const bool setB = codeSet == "B";
  const auto& patterns = setB ? getCode128_BitMap_SetB() : kNoPatterns;
  const auto& values = setB ? getCode128_Value_SetB() : kNoValues;
  std::string data;
  // The sum starts at 104, the start-B value with weight 1. For "A": 104 + 33×1 = 137, and 137 mod
  // 103 = 34, so the check symbol is value 34's pattern.
  int64_t sum = 104;
  int64_t position = 0;
  for (char c : text) {
    const std::string key(1, c);
    const auto p = patterns.find(key);
    const auto v = values.find(key);
    if (p == patterns.end() || v == values.end()) continue;
    data += p->second;
    // Only kept characters advance position, so a skipped character does not shift the weights of
    // the ones after it.
    sum += static_cast<int64_t>(v->second) * ++position;
  }
  const int64_t check = sum % 103;
  std::string checkPattern;
  // In set B every value from 0 to 102 has a key, so a pattern is always found; with the empty
  // maps checkPattern stays "".
  for (const auto& [key, value] : values)
    if (value == check) checkPattern = patterns.at(key);
  return kCode128StartB + data + checkPattern + kCode128Stop;
}

std::string VevErariz_PrinterUtility::bitStringToByteString(std::string_view bits) const {
  std::string modules;
  // Spaces are ignored, so module strings written in groups give the same result.
  for (char c : bits)
    if (c != ' ') modules.push_back(c);
  const size_t length = modules.size();
  if (length == 0) return "";
  // For example, 40 modules get 3 dots (120 dots), 150 modules get 2 (300), and 300 modules get 1.
  const size_t dotsPerModule = length <= 128 ? 3 : length <= 189 ? 2 : 1;
  if (length * dotsPerModule > kLineDots) return "";
  std::vector<bool> dots;
  for (char c : modules) dots.insert(dots.end(), dotsPerModule, c == '1');
  // Pads with white to a whole byte: 41 modules at 3 dots make 123 dots, padded to 128 dots, or 16
  // bytes.
  dots.resize((dots.size() + 7) / 8 * 8, false);
  std::string out;
  for (size_t i = 0; i < dots.size(); i += 8) {
    uint32_t byte = 0;
    // The first dot of each group of eight lands in the top bit.
    for (size_t k = 0; k < 8; ++k) byte = byte << 1 | (dots[i + k] ? 1u : 0u);
    out += printerByteHex(byte);
  }
  return out;
}

std::string VevErariz_PrinterUtility::getBarcodeCommand(const platform::Dictionary& input) const {
  const std::string data = input.get("barcodeDataString").asString();
  const std::string type = input.get("barcodeType").asString();
  const platform::Value* height = input.find("barcodeHeight");
  // Only the low byte is sent, so a height of 300 is sent as 2C.
  const int64_t dots = height ? height->asInt() : 40;
  std::string modules;
  if (type == "128")
    modules = asciiStringToBitString_Code128(data, "B");
  else if (type == "39")
    modules = asciiStringToBitString_Code39(data);
  else
    return "ErrorType_InvalidInput - Support barcode code type 39 and 128 only.";
  const std::string raster = bitStringToByteString(modules);
  // Both symbologies always yield modules, so this error means the barcode is wider than 384 dots.
  // Code 39 fits up to 25 kept characters (26+14×25 = 376 modules) and Code 128 up to 31 (35+11×31
  // = 376).
  if (raster.empty()) return kInvalidLength;
  // The width in dots includes the padding: Code 39 "A" is 40 modules × 3 = 120 dots, which is 30
  // hex characters, and 30/2×8 = 120.
  const int width = static_cast<int>(raster.size() / 2 * 8);
  // A fixed prefix, one height byte, the two-byte width with the low byte first, the raster, then
  // "0A".
  return "1D6B21" + printerByteHex(static_cast<uint32_t>(dots)) + widthField(width) + raster + "0A";
}

// ---------------------------------------------------------------- pictures

std::string VevErariz_PrinterUtility::getImageCommand(const platform::graphics::Image& picture,
                                                      int32_t threshold) const {
  const PixelReader pixels(picture, threshold);
  const int w = pixels.width();
  // Only the width is checked; the height has no limit.
  if (w > kLineDots) return kImageTooWide;
  // A height of 10 gives 2 bands, and rows 10 to 15 read as white; a height of 0 yields "".
  const int bands = (pixels.height() + 7) / 8;
  std::string out;
  for (int band = 0; band < bands; ++band) {
    // Each band repeats the prefix and width, then sends one byte per column with the top row in
    // the high bit, and ends with "0A".
    out += "1B2A00" + widthField(w);
    for (int x = 0; x < w; ++x) {
      uint32_t byte = 0;
      for (int k = 0; k < 8; ++k) byte = byte << 1 | (pixels.black(x, band * 8 + k) ? 1u : 0u);
      out += printerByteHex(byte);
    }
    out += "0A";
  }
  return out;
}

std::string VevErariz_PrinterUtility::getImageCommandWithCompression(const platform::graphics::Image& picture,
                                                                     int32_t threshold) const {
  const PixelReader pixels(picture, threshold);
  const int w = pixels.width();
  if (w > kLineDots) return kImageTooWide;
  const auto runByte = [](int run) {
    // The width limit keeps a long run's remainder within one byte.
    return run < 256 ? printerByteHex(static_cast<uint32_t>(run)) : "FF00" + printerByteHex(static_cast<uint32_t>(run - 255));
  };
  std::string out;
  for (int y = 0; y < pixels.height(); ++y) {
    out += "1B2A43" + widthField(w);
    // A row that starts black first emits "00", an empty white run.
    bool colour = false;  // runs begin white
    int run = 0;
    for (int x = 0; x < w; ++x) {
      const bool black = pixels.black(x, y);
      // The finished run is written only when the colour flips, so a one-colour row writes a
      // single run at the end.
      if (black != colour) {
        out += runByte(run);
        colour = black;
        run = 0;
      }
      ++run;
    }
    // The last run is flushed here. A picture of width 0 gives rows holding only the prefix, the
    // width and "0A".
    if (w > 0) out += runByte(run);
    out += "0A";
  }
  return out;
}

// ---------------------------------------------------------------- text

std::string VevErariz_PrinterUtility::getUnicodeCommand(std::string_view text) const {
  // Example: "é" is one code unit, so the command is "1C55" "0200" "00E9"; empty text gives
  // "1C550000".
  const std::u16string units = platform::text::toUtf16(text);
  std::string payload;
  // Each code unit is written high byte first, which is the reverse of the length field's byte
  // order.
  for (char16_t u : units) payload += printerByteHex(static_cast<uint32_t>(u) >> 8) + printerByteHex(u);
  const size_t bytes = units.size() * 2;
  return "1C55" + printerByteHex(static_cast<uint32_t>(bytes)) + printerByteHex(static_cast<uint32_t>(bytes >> 8)) + payload;
}
