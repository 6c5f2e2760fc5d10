/*
 * Drives the printer module by turning each call into one printer command sent through invoke,
 * except images. An image is first reduced to black and white by NLCmdPrintData, then cut into
 * slices of whole rows. Each slice is sent as its own command, in order from the top row. Failures
 * in the image path are pushed on the shared error stack through fail. The other calls ignore the
 * reply or read a single field from it.
 */
#include "MTypeSDK/RIRUD/NLMEPrinter.h"

#include "platform/foundation/text.h"

namespace {

// Four decimal digits packed two to a byte; nullopt outside 0..9999.
std::optional<platform::Bytes> bcd4(int32_t value) {
  if (value < 0 || value > 9999) return std::nullopt;
  const int32_t d[4] = {value / 1000, value / 100 % 10, value / 10 % 10, value % 10};
  return platform::Bytes{static_cast<uint8_t>(d[0] << 4 | d[1]), static_cast<uint8_t>(d[2] << 4 | d[3])};
}

// Keeps an error that already belongs to the NLExceptionError family. Any other error is wrapped
// by its description, and a null error is wrapped by the fallback text, so the stack always gets a
// family error.
std::shared_ptr<NLExceptionError> asFamilyError(const NLErrorPtr& error, const std::string& fallback) {
  if (auto family = std::dynamic_pointer_cast<NLExceptionError>(error)) return family;
  return NLDeviceInvokeError::errorWithReason(error ? error->description() : fallback);
}

// Pushes first and only then moves the reason into *error. Returning false lets every image path
// end with a single return fail(...).
bool fail(std::shared_ptr<NLExceptionError> reason, NLErrorPtr* error) {
  NLExceptionErrorStack::sharedInstance().push(reason);
  if (error) *error = std::move(reason);
  return false;
}

// Truncates toward zero, so 2.9 seconds becomes 2 and anything below 1 becomes 0.
int32_t whole(double seconds) { return static_cast<int32_t>(seconds); }

}  // namespace

void NLMEPrinter::initialize() { invoke(std::make_shared<NLCmdPrinterInit>()); }

int32_t NLMEPrinter::status() {
  auto reply = std::dynamic_pointer_cast<NLCmdGetStatusResponse>(invoke(std::make_shared<NLCmdGetStatus>()));
  return reply ? reply->printerStatus : 0;
}

void NLMEPrinter::paperThrowWithType(int32_t type, int32_t distance) {
  invoke(NLCmdPaperThrow::initWithThrowType(type, distance));
}
void NLMEPrinter::setWordStockType(int32_t type) { invoke(NLCmdSetWordStock::initWithWordStockType(type)); }
void NLMEPrinter::setLineSpace(int32_t lineSpace) { invoke(NLCmdSetLineSpace::initWithLineSpace(lineSpace)); }
void NLMEPrinter::setDensity(int32_t density) { invoke(NLCmdSetDensity::initWithDensity(density)); }
void NLMEPrinter::setFontType(int32_t fontType, int32_t literalType, int32_t settingScope) {
  invoke(NLCmdSetFontType::initWithLiteralType(literalType, settingScope, fontType));
}

void NLMEPrinter::printWithString(const std::string& text, double timeout) {
  invoke(NLCmdPrintData::initWithInput(text), whole(timeout));
}

int32_t NLMEPrinter::printWithScript(const std::string& script, double timeout) {
  auto bytes = platform::text::encode(script, platform::text::Encoding::GB18030);
  // Script text that cannot be encoded as GB18030 is never sent and counts as an ordinary failure.
  if (!bytes) return 13;
  NLErrorPtr error;
  auto reply = invoke(
      NLCmdPrintData::initWithContext(NLPrintContext::defaultContext(), NLCmdPrintData::kTypeScript, *bytes),
      whole(timeout), &error);
  if (!reply) {
    // The kind of invoke error picks the code. A reply that is not a print-data reply also falls
    // through to 13.
    if (std::dynamic_pointer_cast<NLDeviceInvokeCanceledError>(error)) return 12;
    if (std::dynamic_pointer_cast<NLProcessTimeoutError>(error)) return 11;
    return 13;
  }
  auto printed = std::dynamic_pointer_cast<NLCmdPrintDataResponse>(reply);
  return printed ? printed->printResult : 13;
}

void NLMEPrinter::printWithContext(const std::shared_ptr<NLPrintContext>& context, const platform::Bytes& data,
                                   double timeout) {
  invoke(NLCmdPrintData::initWithContext(context, data), whole(timeout));
}

bool NLMEPrinter::printWithBitmap(const std::shared_ptr<NLImage>& image, double timeout, NLErrorPtr* error) {
  int32_t width = 0;
  if (image)
    if (auto pixels = image->pixels()) width = static_cast<int32_t>(pixels->size().width);
  // Centres the image on the 384-dot line. For a 200-dot image, (384 - 200) * 0.5 = 92 dots from
  // the left. A missing image or one without pixels gives width 0, and printWithPosition then
  // rejects it.
  return printWithPosition(static_cast<int32_t>((kLineDots - width) * 0.5), image, timeout, error);
}

bool NLMEPrinter::printWithBitmap(const std::shared_ptr<NLImage>& image, int32_t position, double timeout,
                                  NLErrorPtr* error) {
  return printWithPosition(position, image, timeout, error);
}

std::optional<platform::Bytes> NLMEPrinter::sliceOf(const platform::graphics::Image& binary, int32_t firstRow,
                                                    int32_t rows, int32_t position) {
  const int32_t width = binary.width();
  auto w = bcd4(width), r = bcd4(rows), p = bcd4(position);
  if (!w || !r || !p) return std::nullopt;
  // Each row takes whole bytes: a 10-dot width needs (10 + 7) / 8 = 2 bytes, and its last 6 bits
  // stay 0.
  const size_t rowBytes = static_cast<size_t>(getWidthBytesLen(width));
  platform::Bytes slice = *w;
  slice.insert(slice.end(), r->begin(), r->end());
  slice.insert(slice.end(), p->begin(), p->end());
  // Grows the slice past the six header bytes with zeros, so every dot starts white and only
  // non-white pixels need writing.
  slice.resize(6 + rowBytes * static_cast<size_t>(rows), 0x00);
  const auto data = binary.data();
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t y = firstRow + row;
    if (y < 0 || y >= binary.height()) continue;
    for (int32_t x = 0; x < width; ++x) {
      // Pixels are read as four bytes each, and only the first three are tested. A pixel counts as
      // white only when all three are 0xFF.
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
      // Rows outside the image and pixels past the end of the data stay white instead of being
      // read.
      if (at + 2 >= data.size()) continue;
      const bool white = data[at] == 0xFF && data[at + 1] == 0xFF && data[at + 2] == 0xFF;
      if (white) continue;
      // Example: x = 10 sets bit 7 - 2 = 5 of byte 1 in its row.
      slice[6 + static_cast<size_t>(row) * rowBytes + static_cast<size_t>(x / 8)] |=
          static_cast<uint8_t>(1u << (7 - x % 8));
    }
  }
  return slice;
}

bool NLMEPrinter::printWithPosition(int32_t position, const std::shared_ptr<NLImage>& image, double timeout,
                                    NLErrorPtr* error) {
  if (!image) return fail(NLDeviceInvokeError::errorWithReason("no image to print"), error);
  auto binaryImage = NLCmdPrintData::gray2BinaryWithImage(*image);
  auto binary = binaryImage ? binaryImage->pixels() : std::nullopt;
  if (!binary) return fail(NLDeviceInvokeError::errorWithReason("the image has no pixels to print"), error);
  const int32_t width = binary->width(), height = binary->height();
  if (width < 1 || width > kMaxWidth)
    return fail(NLDeviceInvokeError::errorWithReason("image width " + std::to_string(width) +
                                                     " is outside 1 to 4800 dots"),
                error);
  // Every slice header repeats the position and a row count no greater than the height. Checking
  // both here means nothing is sent for an image that could not be described.
  if (!bcd4(position) || height > 9999)
    return fail(NLDeviceInvokeError::errorWithReason("image position " + std::to_string(position) + " or height " +
                                                     std::to_string(height) + " has no four-digit form"),
                error);
  // Fits whole rows into 600 bytes. A 384-dot width has 48-byte rows, so 12 rows go in each slice
  // (582 bytes with the header). At 4800 dots each slice holds one row.
  const int32_t rowsPerSlice = kSliceBytes / getWidthBytesLen(width);
  for (int32_t first = 0; first < height; first += rowsPerSlice) {
    // The last slice takes the remaining rows. A height of 0 sends nothing and still returns true.
    const int32_t rows = std::min(rowsPerSlice, height - first);
    auto slice = sliceOf(*binary, first, rows, position);
    if (!slice) return fail(NLDeviceInvokeError::errorWithReason("a slice header has no four-digit form"), error);
    auto cmd = NLCmdPrintData::initWithBitmap(std::move(*slice));
    NLErrorPtr exchange;
    auto reply = cmd ? invoke(cmd, whole(timeout), &exchange) : nullptr;
    // A command the factory refused is reported with refusedCommandError, since there is no
    // exchange error to report.
    if (!cmd) exchange = refusedCommandError();
    if (!reply || !reply->isSuccess()) {
      // A picture with rows missing is no print: stop at the first failure.
      return fail(asFamilyError(exchange ? exchange : (reply ? reply->exceptionError() : nullptr),
                                "printing slice from row " + std::to_string(first) + " failed"),
                  error);
    }
  }
  return true;
}
