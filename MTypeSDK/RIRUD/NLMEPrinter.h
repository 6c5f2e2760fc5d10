#pragma once
// The thermal printer of the ME-series terminals that have one (type 8):
// settings, paper feed, status, text and script printing, and images, turned
// into black and white dots on the phone and sent in slices of at most 600
// bytes of dots.
//
// A slice: width (2 bytes), rows (2), left position (2), each four decimal
// digits in packed BCD; then the dots row after row, width / 8 rounded up
// bytes a row, the leftmost dot in bit 7, a set bit black.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/MTypeSDK/NLImage.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLPrinterCommands.h"

class NLMEPrinter : public NLAbstractModule {
 public:
  static constexpr int32_t kLineDots = 384;
  static constexpr int32_t kSliceBytes = 600;
  static constexpr int32_t kMaxWidth = 4800;

  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEPrinter> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEPrinter>(std::move(owner));
  }
  bool isStandardModule() const override { return false; }
  int32_t standardModuleType() const override { return 8; }

  void initialize();
  // 0 without a reply.
  int32_t status();
  void paperThrowWithType(int32_t type, int32_t distance);
  void setWordStockType(int32_t type);
  void setLineSpace(int32_t lineSpace);
  // Above 15 nothing is sent (the reason is on the error stack).
  void setDensity(int32_t density);
  void setFontType(int32_t fontType, int32_t literalType, int32_t settingScope);

  void printWithString(const std::string& text, double timeout);
  // The reader's print result; 12 cancelled, 11 the reader's time-out, 13 any other failure.
  int32_t printWithScript(const std::string& script, double timeout);
  void printWithContext(const std::shared_ptr<NLPrintContext>& context, const platform::Bytes& data, double timeout);
  void checkThenPrintWithContext(const std::shared_ptr<NLPrintContext>& context, const platform::Bytes& data,
                                 double timeout) {
    printWithContext(context, data, timeout);
  }

  // Images. Centred on the 384-dot line unless a position is given. Printing
  // stops at the first slice that fails; an image narrower than one dot or
  // wider than 4800, or a width, position or row count without a four-digit
  // form (a negative position, say), prints nothing. Either failure is pushed
  // on the error stack and set in *error when given; true when every slice
  // was printed.
  bool printWithBitmap(const std::shared_ptr<NLImage>& image, double timeout, NLErrorPtr* error = nullptr);
  bool printWithBitmap(const std::shared_ptr<NLImage>& image, int32_t position, double timeout,
                       NLErrorPtr* error = nullptr);
  bool printWithPosition(int32_t position, const std::shared_ptr<NLImage>& image, double timeout,
                         NLErrorPtr* error = nullptr);

  // The slice of `rows` rows from `firstRow` of a black and white image
  // (pixels not white print); nullopt when a header field has no four-digit
  // form. Pixels are read only inside the image.
  static std::optional<platform::Bytes> sliceOf(const platform::graphics::Image& binary, int32_t firstRow,
                                                int32_t rows, int32_t position);
  static int32_t getWidthBytesLen(int32_t width) { return (width + 7) / 8; }
};
