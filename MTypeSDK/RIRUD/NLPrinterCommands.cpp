/*
 * Builds the receipt printer's command objects and the image conversions that prepare bitmaps for
 * printing. Factories fill the fields, and the NL_DEFINE_FIELDS / NL_DEFINE_COMMAND tables bind
 * each field, in order, to its command code and serializer. Print-data commands take their MAC
 * fields from an NLPrintContext through setAlgorithmWithContext, which both initWithContext
 * overloads run before the data is stored. The three image helpers read RGBA bytes, and two of
 * them do so through PixelView, a copied view sized by the image's truncated points.
 */
#include "MTypeSDK/RIRUD/NLPrinterCommands.h"

#include <cmath>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "platform/foundation/text.h"

using platform::Bytes;

namespace {

using nlserializers::kInteger;
using nlserializers::kByte;
using nlserializers::kByteArr;

// Matches the 8-byte macData field of 1B50, so a job without a MAC still sends a full-length MAC
// field.
constexpr size_t kMacLength = 8;
// The highest density accepted, 0x0F, as the refusal message in initWithDensity states.
constexpr int32_t kMaxDensity = 15;

// The image's pixels as the conversions read them: its size in points
// (truncated) and its raw RGBA bytes.
struct PixelView {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  // Offset of pixel (x, y) when all four of its bytes are held.
  std::optional<size_t> offset(int x, int y) const {
    // Rows are width x 4 bytes, so for width 10, pixel (3, 2) starts at (2 * 10 + 3) * 4 = 92. The
    // check needs all four bytes, so a buffer of 95 bytes would refuse that pixel.
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    if (at + 4 > bytes.size()) return std::nullopt;
    return at;
  }
};

std::optional<PixelView> pixelViewOf(const NLImage& image) {
  auto pixels = image.pixels();
  if (!pixels) return std::nullopt;
  const auto size = pixels->size();
  PixelView view;
  // Fractional sizes are truncated, so 10.7 points gives 10 pixels. A negative size is clamped to
  // 0, which leaves the loops that use the view with nothing to do.
  view.width = std::max(0, static_cast<int>(std::trunc(size.width)));
  view.height = std::max(0, static_cast<int>(std::trunc(size.height)));
  // The bytes are copied, so the view holds its own buffer for the whole conversion.
  view.bytes.assign(pixels->data().begin(), pixels->data().end());
  return view;
}

}  // namespace

// --- Print context -----------------------------------------------------------

std::shared_ptr<NLPrintContext> NLPrintContext::initWithMacType(int32_t macType,
                                                                std::shared_ptr<NLWorkingKey> workingKey,
                                                                Bytes macData) {
  return std::make_shared<NLPrintContext>(macType, std::move(workingKey), std::move(macData));
}

KUVARO_DEFINE_CLASS(NLPrintContext, platform::Object)

// --- 1B46 / 1B47 / 1B49 -----------------------------------------------------

std::shared_ptr<NLCmdPaperThrow> NLCmdPaperThrow::initWithThrowType(int32_t throwType, int32_t distance) {
  auto cmd = std::make_shared<NLCmdPaperThrow>();
  cmd->throwType = throwType;
  cmd->distance = distance;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdPaperThrowResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdPaperThrow, NLCommonDeviceCommand, "1B46", NLCmdPaperThrowResponse,
    .fixed("throwType", &NLCmdPaperThrow::throwType, 0, 1, NLSerializerOf<NLThrowTypeSerializer>, "走纸类型")
    .fixed("distance", &NLCmdPaperThrow::distance, 1, 1, kInteger, "走纸距离"))

NL_DEFINE_FIELDS(NLCmdGetStatusResponse, NLAbstractSuccessResponse,
    .fixed("printerStatus", &NLCmdGetStatusResponse::printerStatus, 0, 1,
           NLSerializerOf<NLPrinterStatusSerializer>, "获取打印机状态"))
NL_DEFINE_COMMAND(NLCmdGetStatus, NLCommonDeviceCommand, "1B47", NLCmdGetStatusResponse,
    .fixed("getStatus", &NLCmdGetStatus::getStatus, 0, 1, kByte, "打印机状态"))

NL_DEFINE_FIELDS(NLCmdPrinterInitResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdPrinterInit, NLCommonDeviceCommand, "1B49", NLCmdPrinterInitResponse,
    .fixed("initValue", &NLCmdPrinterInit::initValue, 0, 1, kInteger, "初始化指令"))

// --- 1B50 print data ---------------------------------------------------------

void NLCmdPrintData::setAlgorithmWithContext(const std::shared_ptr<NLPrintContext>& context) {
  // A null context is treated as type 0, so the job carries no MAC.
  const int32_t type = context ? context->macType() : 0;
  if (type == 0) {
    algorithm = 0xFF;
    // With no MAC, the algorithm byte is 0xFF and the MAC field is padded with 0xFF to kMacLength
    // bytes. keyIndex and workingKey are then reset, so no key from an earlier context remains.
    macData = fillWithByte(0xFF, kMacLength);
    keyIndex = 0;
    workingKey.clear();
    return;
  }
  // A MAC without the key it was made under could only be checked against
  // some other key: such a job is not sent.
  if (type != 1) {
    pushReason("not support mac algorithm:" + std::to_string(type));
    return;
  }
  // A type-1 context without a key pushes a reason and returns, leaving all four MAC fields as
  // they were.
  if (!context->workingKey()) {
    pushReason("mac context without working key!");
    return;
  }
  // Type 1 is sent as algorithm 0x00, together with the context's MAC bytes and the key's index
  // and key.
  algorithm = 0x00;
  macData = context->macData();
  keyIndex = context->workingKey()->index;
  workingKey = context->workingKey()->wk;
}

std::shared_ptr<NLCmdPrintData> NLCmdPrintData::initWithContext(const std::shared_ptr<NLPrintContext>& context,
                                                                Bytes data) {
  auto cmd = std::make_shared<NLCmdPrintData>();
  cmd->printType = kTypeText;
  cmd->setAlgorithmWithContext(context);
  cmd->data = std::move(data);
  return cmd;
}

std::shared_ptr<NLCmdPrintData> NLCmdPrintData::initWithContext(const std::shared_ptr<NLPrintContext>& context,
                                                                uint8_t printType, Bytes data) {
  // The delegated call has already set the MAC fields. Overriding printType afterwards is safe
  // because setAlgorithmWithContext does not read it.
  auto cmd = initWithContext(context, std::move(data));
  cmd->printType = printType;
  return cmd;
}

std::shared_ptr<NLCmdPrintData> NLCmdPrintData::initWithInput(const std::string& text) {
  // GB18030 is used for the text bytes. If the encoder returns nothing, the error code is pushed
  // and no command is built.
  auto bytes = platform::text::encode(text, platform::text::Encoding::GB18030);
  if (!bytes) {
    pushReason(std::to_string(kNLErrorCodeSerialization) + " : cann't convert string to data by GBK");
    return nullptr;
  }
  // defaultContext has macType 0, so text from a string always goes out without a MAC.
  return initWithContext(NLPrintContext::defaultContext(), std::move(*bytes));
}

std::shared_ptr<NLCmdPrintData> NLCmdPrintData::initWithBitmap(Bytes bitmap) {
  return initWithContext(NLPrintContext::defaultContext(), kTypeBitmap, std::move(bitmap));
}

std::shared_ptr<NLImage> NLCmdPrintData::gray2BinaryWithImage(const NLImage& image) {
  auto view = pixelViewOf(image);
  if (!view) return nullptr;
  // The output is pre-filled with 0xFF, so any pixel the source buffer lacks stays white and
  // opaque.
  std::vector<uint8_t> out(static_cast<size_t>(view->width) * static_cast<size_t>(view->height) * 4, 0xFF);
  for (int y = 0; y < view->height; ++y) {
    for (int x = 0; x < view->width; ++x) {
      const auto at = view->offset(x, y);
      if (!at) continue;
      const uint8_t* p = view->bytes.data() + *at;
      // The weights are applied to bytes 0, 1 and 2 as R, G and B, and alpha is ignored. For
      // example, pure red (255, 0, 0) gives 76.5, and pure green gives 150.45.
      const double grey = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
      // The grey value is truncated before the test, so red's 76.5 becomes 76, which is 95 or less
      // and turns black, while green's 150 turns white.
      const uint8_t v = static_cast<int64_t>(grey) > 95 ? 0xFF : 0x00;
      // This offset is recomputed rather than taken from the source, because the output always
      // holds width x height x 4 bytes even when the source holds fewer.
      const size_t o = (static_cast<size_t>(y) * static_cast<size_t>(view->width) + static_cast<size_t>(x)) * 4;
      out[o] = out[o + 1] = out[o + 2] = v;
      out[o + 3] = 0xFF;
    }
  }
  return NLImage::imageWithPixels(platform::graphics::Image::fromRGBA(view->width, view->height, std::move(out)));
}

Bytes NLCmdPrintData::bytesWithImage(const NLImage& image) {
  auto view = pixelViewOf(image);
  if (!view) return {};
  // Each row is rounded up to whole bytes, so a width of 10 takes 2 bytes per row.
  const size_t rowBytes = (static_cast<size_t>(view->width) + 7) / 8;
  Bytes bits(rowBytes * static_cast<size_t>(view->height), 0x00);
  for (int y = 0; y < view->height; ++y) {
    for (int x = 0; x < view->width; ++x) {
      const auto at = view->offset(x, y);
      // Only the first byte of a pixel is tested, so the image is expected to be black-or-white
      // already, as gray2BinaryWithImage produces. Missing pixels leave their bit clear.
      if (!at || view->bytes[*at] != 0) continue;
      // For width 10, pixel x = 9 sets bit 0x80 >> 1 = 0x40 in byte 1 of its row.
      bits[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8] |=
          static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return bits;
}

Bytes NLCmdPrintData::grayBinaryBytesWithImage(const NLImage& image) {
  auto pixels = image.pixels();
  if (!pixels) return {};
  Bytes out;
  out.reserve(pixels->data().size());
  // Every byte is mapped, alpha included, without PixelView's truncation, so the output has the
  // same length as the pixel data. For example, the pixel bytes 00 00 00 FF become FF FF FF 00.
  for (uint8_t b : pixels->data()) out.push_back(b == 0 ? 0xFF : 0x00);
  return out;
}

// The command's fields are laid out in the order printType, algorithm, keyIndex, workingKey,
// macData, data. setAlgorithmWithContext fills the middle four of them.
NL_DEFINE_FIELDS(NLCmdPrintDataResponse, NLAbstractSuccessResponse,
    .fixed("printResult", &NLCmdPrintDataResponse::printResult, 0, 2, NLSerializerOf<NLPrintResultSerializer>,
           "打印类型"))
NL_DEFINE_COMMAND(NLCmdPrintData, NLCommonDeviceCommand, "1B50", NLCmdPrintDataResponse,
    .fixed("printType", &NLCmdPrintData::printType, 0, 1, kByte, "打印类型")
    .fixed("algorithm", &NLCmdPrintData::algorithm, 1, 1, kByte, "算法标识")
    .fixed("keyIndex", &NLCmdPrintData::keyIndex, 2, 1, kInteger, "密钥索引")
    .variable("workingKey", &NLCmdPrintData::workingKey, 3, 24, kByteArr, "工作密钥(密文)")
    .fixed("macData", &NLCmdPrintData::macData, 4, 8, kByteArr, "MAC DATA")
    .variable("data", &NLCmdPrintData::data, 5, 1024, kByteArr, "Data"))

// --- 1B53 settings -----------------------------------------------------------

std::shared_ptr<NLCmdSetDensity> NLCmdSetDensity::initWithDensity(int32_t density) {
  // Only the upper bound is tested here, and the reason is pushed before nullptr is returned.
  if (density > kMaxDensity) {
    pushReason("density should below to 0x0F!");
    return nullptr;
  }
  auto cmd = std::make_shared<NLCmdSetDensity>();
  cmd->density = density;
  return cmd;
}
// Density, line space and word stock each put their own default type byte (0x42, 0x45, 0x44) first
// under the shared 1B53 code.
NL_DEFINE_FIELDS(NLCmdSetDensityResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetDensity, NLCommonDeviceCommand, "1B53", NLCmdSetDensityResponse,
    .fixed("type", &NLCmdSetDensity::type, 0, 1, kInteger, "打印机指令类型")
    .fixed("density", &NLCmdSetDensity::density, 1, 1, kInteger, "打印浓度"))

std::shared_ptr<NLCmdSetFontType> NLCmdSetFontType::initWithLiteralType(int32_t literalType, int32_t settingScope,
                                                                        int32_t fontType) {
  auto cmd = std::make_shared<NLCmdSetFontType>();
  cmd->literalType = literalType;
  cmd->fontSettingScope = settingScope;
  cmd->fontType = fontType;
  return cmd;
}
// This 1B53 command has no type member, so its first byte is literalType as its serializer encodes
// it.
NL_DEFINE_FIELDS(NLCmdSetFontTypeResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetFontType, NLCommonDeviceCommand, "1B53", NLCmdSetFontTypeResponse,
    .fixed("literalType", &NLCmdSetFontType::literalType, 0, 1, NLSerializerOf<NLLiteralTypeSerializer>,
           "中文/西文标识")
    .fixed("fontSettingScope", &NLCmdSetFontType::fontSettingScope, 1, 1,
           NLSerializerOf<NLFontSettingScopeSerializer>, "宽/高标志")
    .fixed("fontType", &NLCmdSetFontType::fontType, 2, 1, NLSerializerOf<NLFontTypeSerializer>, "字体类型"))

std::shared_ptr<NLCmdSetLineSpace> NLCmdSetLineSpace::initWithLineSpace(int32_t lineSpace) {
  auto cmd = std::make_shared<NLCmdSetLineSpace>();
  cmd->lineSpace = lineSpace;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdSetLineSpaceResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetLineSpace, NLCommonDeviceCommand, "1B53", NLCmdSetLineSpaceResponse,
    .fixed("type", &NLCmdSetLineSpace::type, 0, 1, kInteger, "打印机指令类型")
    .fixed("lineSpace", &NLCmdSetLineSpace::lineSpace, 1, 1, kInteger, "行间距"))

std::shared_ptr<NLCmdSetWordStock> NLCmdSetWordStock::initWithWordStockType(int32_t wordStockType) {
  auto cmd = std::make_shared<NLCmdSetWordStock>();
  cmd->wordStockType = wordStockType;
  return cmd;
}
// Unlike the other 1B53 settings, the type byte here is encoded with kByte, and wordStockType uses
// its own serializer.
NL_DEFINE_FIELDS(NLCmdSetWordStockResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetWordStock, NLCommonDeviceCommand, "1B53", NLCmdSetWordStockResponse,
    .fixed("type", &NLCmdSetWordStock::type, 0, 1, kByte, "字库类型")
    .fixed("wordStockType", &NLCmdSetWordStock::wordStockType, 1, 1, NLSerializerOf<NLCmdSetWordStockSerializer>,
           "字库类型"))
