#pragma once
// Commands of the reader's display (code group A1): clear it, choose its
// display and refresh modes, move and read the cursor, read its size and
// character cells, draw a bitmap, line, rectangle or text, refresh, switch the
// backlight and set the text colours.

#include <cstdint>
#include <memory>
#include <string>

#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"
#include "MTypeSDK/MTypexSDK/NLSerializer.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// The picture field of A107. A picture in an image file format (PNG, JPEG, GIF,
// BMP) is refused: the reader takes its own bitmap layout, and sending one
// fixed picture for every image would draw the wrong thing. Bytes already in
// the reader's layout go unchanged, given as bytes or as an NLImage that holds
// them (NLBitmapSerializer::fixedPicture() among them).
class NLDisplayBitmapSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// --- Commands without body fields ------------------------------------------

class NLCmdClearResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdClearResponse)
};
class NLCmdClearScreen : public NLCommonDeviceCommand {  // A101
 public:
  NL_DECLARE_COMMAND(NLCmdClearScreen)
};

class NLCmdGetCursorPositionResponse : public NLAbstractSuccessResponse {
 public:
  int32_t x = 0;
  int32_t y = 0;
  std::shared_ptr<NLPoint> position() const { return std::make_shared<NLPoint>(x, y); }
  NL_DECLARE_FIELDS(NLCmdGetCursorPositionResponse)
};
class NLCmdGetCursorPosition : public NLCommonDeviceCommand {  // A105
 public:
  NL_DECLARE_COMMAND(NLCmdGetCursorPosition)
};

class NLCmdGetLCDClassResponse : public NLAbstractSuccessResponse {
 public:
  int32_t width = 0;
  int32_t height = 0;
  int32_t screenType = 0;  // no code table: stays 0 whatever the reader sends
  std::shared_ptr<NLLCDClass> LCDClass() const { return std::make_shared<NLLCDClass>(width, height, screenType); }
  NL_DECLARE_FIELDS(NLCmdGetLCDClassResponse)
};
class NLCmdGetLCDClass : public NLCommonDeviceCommand {  // A106
 public:
  NL_DECLARE_COMMAND(NLCmdGetLCDClass)
};

class NLCmdFlushResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdFlushResponse)
};
class NLCmdFlush : public NLCommonDeviceCommand {  // A10A
 public:
  NL_DECLARE_COMMAND(NLCmdFlush)
};

class NLCmdGetFontSizeResponse : public NLAbstractSuccessResponse {
 public:
  int32_t chineseCharWidth = 0;
  int32_t chineseCharHeight = 0;
  int32_t charWidth = 0;
  int32_t charHeight = 0;
  std::shared_ptr<NLFontSize> fontSize() const {
    return std::make_shared<NLFontSize>(chineseCharWidth, chineseCharHeight, charWidth, charHeight);
  }
  NL_DECLARE_FIELDS(NLCmdGetFontSizeResponse)
};
class NLCmdGetFontSize : public NLCommonDeviceCommand {  // A10C
 public:
  NL_DECLARE_COMMAND(NLCmdGetFontSize)
};

// --- Modes and cursor --------------------------------------------------------

class NLCmdSetDispTypeResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetDispTypeResponse)
};
class NLCmdSetDisplayType : public NLCommonDeviceCommand {  // A102
 public:
  static std::shared_ptr<NLCmdSetDisplayType> initWithDisplayType(int32_t dispType);
  int32_t dispType = 0;
  NL_DECLARE_COMMAND(NLCmdSetDisplayType)
};

class NLCmdSetFlushTypeResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetFlushTypeResponse)
};
class NLCmdSetFlushType : public NLCommonDeviceCommand {  // A103
 public:
  static std::shared_ptr<NLCmdSetFlushType> initWithFlushType(int32_t flushType);
  int32_t flushType = 0;
  NL_DECLARE_COMMAND(NLCmdSetFlushType)
};

class NLCmdSetCursorPositionResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetCursorPositionResponse)
};
class NLCmdSetCursorPosition : public NLCommonDeviceCommand {  // A104
 public:
  // nullptr without a point.
  static std::shared_ptr<NLCmdSetCursorPosition> initWithCursorPosition(const std::shared_ptr<NLPoint>& point);
  int32_t x = 0;
  int32_t y = 0;
  NL_DECLARE_COMMAND(NLCmdSetCursorPosition)
};

// --- Pictures ----------------------------------------------------------------

class NLCmdDrawBitmapResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdDrawBitmapResponse)
};
class NLCmdDrawBitmap : public NLCommonDeviceCommand {  // A107
 public:
  // nullptr without a picture, its start point or its image.
  static std::shared_ptr<NLCmdDrawBitmap> initWithBitmap(const std::shared_ptr<NLPicBitmap>& picture);
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<NLImage> bitmap;
  NL_DECLARE_COMMAND(NLCmdDrawBitmap)
};

class NLCmdDrawLineResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdDrawLineResponse)
};
class NLCmdDrawLine : public NLCommonDeviceCommand {  // A108
 public:
  // nullptr without a line or one of its points.
  static std::shared_ptr<NLCmdDrawLine> initWithLine(const std::shared_ptr<NLPicLine>& line);
  int32_t startX = 0;
  int32_t startY = 0;
  int32_t endX = 0;
  int32_t endY = 0;
  std::shared_ptr<NLColor> color;  // missing: the command is not sent ("颜色值")
  NL_DECLARE_COMMAND(NLCmdDrawLine)
};

class NLCmdDrawRectangleResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdDrawRectangleResponse)
};
class NLCmdDrawRectangle : public NLCommonDeviceCommand {  // A109
 public:
  // nullptr without a rectangle or its start point.
  static std::shared_ptr<NLCmdDrawRectangle> initWithRectangle(const std::shared_ptr<NLPicRectangle>& rectangle);
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t filledType = 0;  // 0 goes as 01, 1 as 00
  std::shared_ptr<NLColor> color;
  NL_DECLARE_COMMAND(NLCmdDrawRectangle)
};

// --- Backlight, colours, text ------------------------------------------------

class NLCmdSetBackgroundLightResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetBackgroundLightResponse)
};
class NLCmdSetBackgroundLight : public NLCommonDeviceCommand {  // A10B
 public:
  static std::shared_ptr<NLCmdSetBackgroundLight> initWithBackgroundLight(bool isEnable);
  bool isEnable = false;
  NL_DECLARE_COMMAND(NLCmdSetBackgroundLight)
};

class NLCmdSetFontColorResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetFontColorResponse)
};
class NLCmdSetFontColor : public NLCommonDeviceCommand {  // A10D
 public:
  // type: 0 normal text, 1 reversed text, 2 background of reversed text.
  static std::shared_ptr<NLCmdSetFontColor> initWithColor(std::shared_ptr<NLColor> color, uint8_t type);
  std::shared_ptr<NLColor> color;
  uint8_t type = 0;
  NL_DECLARE_COMMAND(NLCmdSetFontColor)
};

class NLCmdDrawStringResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdDrawStringResponse)
};
class NLCmdDrawString : public NLCommonDeviceCommand {  // A10E
 public:
  // The text goes in GB18030, at most 2048 bytes; one that does not fit or
  // cannot be encoded stops the command when it is sent.
  static std::shared_ptr<NLCmdDrawString> initWithWords(std::string words);
  static std::shared_ptr<NLCmdDrawString> initWithWords(std::string words, int32_t showtime);
  std::string words;
  int32_t showtime = 0;
  NL_DECLARE_COMMAND(NLCmdDrawString)
};
