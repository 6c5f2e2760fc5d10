#pragma once
// VevErariz_PrinterUtility: builds commands for the receipt printer of a ZiriZav
// reader (a barcode line, a bit image, a line of Unicode text), each returned as
// upper-case hexadecimal text ready for the core's print-data command. It keeps
// no state: every operation is a pure function of its arguments and may run on
// any thread. A failed build returns a text beginning "ErrorType_InvalidInput - "
// in place of the command; callers test the result for "Error".

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/graphics/image.h"

class VevErariz_PrinterUtility {
 public:
  static std::shared_ptr<VevErariz_PrinterUtility> sharedInstance();

  // Keys "barcodeDataString", "barcodeType" ("128" or "39"), "barcodeHeight"
  // (optional, 40 dots when absent; its low 8 bits are sent).
  std::string getBarcodeCommand(const platform::Dictionary& input) const;

  // Module strings: "1" a bar (black dot), "0" a space. Characters a symbology
  // has no pattern for are left out without notice.
  std::string asciiStringToBitString_Code39(std::string_view text) const;
  // Code set "B" only; any other set has no patterns, so only the start and
  // stop patterns are produced.
  std::string asciiStringToBitString_Code128(std::string_view text, std::string_view codeSet) const;
  // The module string widened to fit the 384-dot line (3 dots a module up to 128
  // modules, 2 up to 189, else 1), padded with white to whole bytes, 8 dots a
  // byte with the first dot in the top bit; "" when empty or wider than 384 dots.
  std::string bitStringToByteString(std::string_view bits) const;

  static const std::map<std::string, std::string>& getCode39_BitMap();
  static const std::map<std::string, std::string>& getCode128_BitMap_SetB();
  static const std::map<std::string, int32_t>& getCode128_Value_SetB();

  // The picture read by its pixel size and bytesPerRow (never its point size):
  // a pixel is black when its alpha is at least 50 and the mean of its colour
  // bytes is below the threshold. Wider than 384 pixels gives the width error.
  // Bit image in bands of 8 rows (ESC * 0).
  std::string getImageCommand(const platform::graphics::Image& picture, int32_t threshold) const;
  // One run-length compressed raster row at a time (ESC * 'C').
  std::string getImageCommandWithCompression(const platform::graphics::Image& picture, int32_t threshold) const;
  std::string getImageCommand(const platform::graphics::Image& picture) const {
    return getImageCommandWithCompression(picture, 150);
  }

  // FS U: the text's UTF-16 code units, high byte first, after a two-byte
  // payload length written low byte first. The code units are made here from
  // the UTF-8 text (a character beyond the basic plane gives its two
  // surrogates; malformed bytes read as U+FFFD).
  std::string getUnicodeCommand(std::string_view text) const;
};
