#pragma once
// Commands of the reader's receipt printer (code group 1B): feed paper, read
// its status, initialise it, print data (text, bitmap slices or scripts, with
// or without a MAC over the job) and change its density, font, line spacing or
// character set. The four settings share 1B53; the first body byte tells them
// apart.

#include <cstdint>
#include <memory>
#include <string>

#include "MTypeSDK/MTypeSDK/NLImage.h"
#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// The MAC parameters of one print job.
class NLPrintContext : public platform::Object {
 public:
  NLPrintContext() = default;
  NLPrintContext(int32_t macType, std::shared_ptr<NLWorkingKey> workingKey, platform::Bytes macData)
      : macType_(macType), workingKey_(std::move(workingKey)), macData_(std::move(macData)) {}
  // macType 0: no MAC; 1: MAC under the working key.
  static std::shared_ptr<NLPrintContext> initWithMacType(int32_t macType, std::shared_ptr<NLWorkingKey> workingKey,
                                                         platform::Bytes macData);
  // No MAC; a new context on every call.
  static std::shared_ptr<NLPrintContext> defaultContext() { return std::make_shared<NLPrintContext>(); }

  int32_t macType() const { return macType_; }
  const std::shared_ptr<NLWorkingKey>& workingKey() const { return workingKey_; }
  const platform::Bytes& macData() const { return macData_; }

  KUVARO_CLASS(NLPrintContext)

 private:
  int32_t macType_ = 0;
  std::shared_ptr<NLWorkingKey> workingKey_;
  platform::Bytes macData_;
};

// --- 1B46 feed paper ---------------------------------------------------------

class NLCmdPaperThrowResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdPaperThrowResponse)
};
class NLCmdPaperThrow : public NLCommonDeviceCommand {
 public:
  // throwType 0 (4C) or 1 (53); distance 0..255.
  static std::shared_ptr<NLCmdPaperThrow> initWithThrowType(int32_t throwType, int32_t distance);
  int32_t throwType = 0;
  int32_t distance = 0;
  NL_DECLARE_COMMAND(NLCmdPaperThrow)
};

// --- 1B47 status -------------------------------------------------------------

class NLCmdGetStatusResponse : public NLAbstractSuccessResponse {
 public:
  int32_t printerStatus = 0;  // 0..4: codes 00, 04, 08, 40, 80
  NL_DECLARE_FIELDS(NLCmdGetStatusResponse)
};
class NLCmdGetStatus : public NLCommonDeviceCommand {
 public:
  uint8_t getStatus = 0x53;
  NL_DECLARE_COMMAND(NLCmdGetStatus)
};

// --- 1B49 initialise ---------------------------------------------------------

class NLCmdPrinterInitResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdPrinterInitResponse)
};
class NLCmdPrinterInit : public NLCommonDeviceCommand {
 public:
  int32_t initValue = 0x30;
  NL_DECLARE_COMMAND(NLCmdPrinterInit)
};

// --- 1B50 print data ---------------------------------------------------------

class NLCmdPrintDataResponse : public NLAbstractSuccessResponse {
 public:
  int32_t printResult = 0;  // 0..10; a code outside the table reads 13
  NL_DECLARE_FIELDS(NLCmdPrintDataResponse)
};
class NLCmdPrintData : public NLCommonDeviceCommand {
 public:
  static constexpr uint8_t kTypeText = 0x5A;    // Z
  static constexpr uint8_t kTypeBitmap = 0x4D;  // M
  static constexpr uint8_t kTypeScript = 0x4A;  // J

  // Text in GB18030 without MAC; nullptr (the reason pushed) for text that
  // cannot be encoded.
  static std::shared_ptr<NLCmdPrintData> initWithInput(const std::string& text);
  // One slice of a print bitmap, without MAC.
  static std::shared_ptr<NLCmdPrintData> initWithBitmap(platform::Bytes bitmap);
  // Text bytes with the context's MAC (no context: no MAC).
  static std::shared_ptr<NLCmdPrintData> initWithContext(const std::shared_ptr<NLPrintContext>& context,
                                                         platform::Bytes data);
  static std::shared_ptr<NLCmdPrintData> initWithContext(const std::shared_ptr<NLPrintContext>& context,
                                                         uint8_t printType, platform::Bytes data);
  // Fills algorithm, keyIndex, workingKey and macData. A context type other
  // than 0 or 1 pushes "not support mac algorithm:%d" and changes nothing, so
  // the command then fails to encode its MAC and is not sent.
  void setAlgorithmWithContext(const std::shared_ptr<NLPrintContext>& context);

  // Image conversions for bitmap printing. Width and height are the image's
  // size in points, truncated; pixels are read as 4 bytes each in rows of
  // width x 4 bytes, and only as far as the image holds them (missing pixels
  // count as white).
  // Black (grey = 0.3 R + 0.59 G + 0.11 B at most 95) or white, opaque.
  static std::shared_ptr<NLImage> gray2BinaryWithImage(const NLImage& image);
  // One bit a pixel, set for a black (first byte 0) pixel, leftmost pixel in
  // the high bit, each row padded to whole bytes.
  static platform::Bytes bytesWithImage(const NLImage& image);
  // FF for each pixel byte that is 0, 00 for any other.
  static platform::Bytes grayBinaryBytesWithImage(const NLImage& image);

  uint8_t printType = kTypeText;
  uint8_t algorithm = 0xFF;
  int32_t keyIndex = 0;
  platform::Bytes workingKey;
  platform::Bytes macData;
  platform::Bytes data;
  NL_DECLARE_COMMAND(NLCmdPrintData)
};

// --- 1B53 settings -----------------------------------------------------------

class NLCmdSetDensityResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetDensityResponse)
};
class NLCmdSetDensity : public NLCommonDeviceCommand {
 public:
  // nullptr (with "density should below to 0x0F!") above 15.
  static std::shared_ptr<NLCmdSetDensity> initWithDensity(int32_t density);
  uint8_t type = 0x42;
  int32_t density = 0;
  NL_DECLARE_COMMAND(NLCmdSetDensity)
};

class NLCmdSetFontTypeResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetFontTypeResponse)
};
class NLCmdSetFontType : public NLCommonDeviceCommand {
 public:
  // literalType 0 Chinese / 1 Western; scope 0 width / 1 height; fontType 0 / 1.
  static std::shared_ptr<NLCmdSetFontType> initWithLiteralType(int32_t literalType, int32_t settingScope,
                                                               int32_t fontType);
  int32_t literalType = 0;
  int32_t fontSettingScope = 0;
  int32_t fontType = 0;
  NL_DECLARE_COMMAND(NLCmdSetFontType)
};

class NLCmdSetLineSpaceResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetLineSpaceResponse)
};
class NLCmdSetLineSpace : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdSetLineSpace> initWithLineSpace(int32_t lineSpace);
  uint8_t type = 0x45;
  int32_t lineSpace = 0;
  NL_DECLARE_COMMAND(NLCmdSetLineSpace)
};

class NLCmdSetWordStockResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetWordStockResponse)
};
class NLCmdSetWordStock : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdSetWordStock> initWithWordStockType(int32_t wordStockType);
  uint8_t type = 0x44;
  int32_t wordStockType = 0;
  NL_DECLARE_COMMAND(NLCmdSetWordStock)
};
