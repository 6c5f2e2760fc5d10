/*
 * Implements the display commands: a picture serializer for A107, factory methods that copy
 * points, sizes and colours out of the picture records into command fields, and field tables
 * giving each command its code, field order, byte lengths and serializers. The factory methods
 * return nullptr when a required record or point is missing. Other values are copied unchecked and
 * left to the serializers when the command is sent. Among the replies, only cursor position, LCD
 * class and font size carry fields, and each wraps its fields in a record on request.
 */
#include "MTypeSDK/RIRUD/NLDisplayCommands.h"

#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"

using platform::Bytes;
using platform::Value;

namespace {

using nlserializers::kInteger;
using nlserializers::kInteger2;
// The colour serializer packs an NLColor into the two-byte colour fields of the line, rectangle
// and font-colour commands.
constexpr auto kColor = NLSerializerOf<NLColorSerializer>;

}  // namespace

// --- Picture field -----------------------------------------------------------

std::optional<Bytes> NLDisplayBitmapSerializer::pack(const Value& value) const {
  // Raw bytes are taken as already in the reader's layout. An empty buffer yields nullopt, the
  // same result as an unusable image.
  if (const Bytes* raw = value.bytes()) return raw->empty() ? std::nullopt : std::optional<Bytes>(*raw);
  // Any value that is not an NLImage fails the cast and is refused.
  auto image = std::dynamic_pointer_cast<NLImage>(value.object());
  if (!image || image->encoded.empty()) return std::nullopt;      // pixels only: no reader layout
  // Bytes that parse as an image file are not a reader bitmap, so they yield nothing rather than
  // being sent.
  if (NLImage::imageWithData(image->encoded)) return std::nullopt;  // an image file
  return image->encoded;
}

Value NLDisplayBitmapSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  // Decoding is handed to NLBitmapSerializer; only packing differs from it.
  return NLBitmapSerializer().unpack(data, offset, len);
}

// --- Commands without body fields ------------------------------------------

NL_DEFINE_FIELDS(NLCmdClearResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdClearScreen, NLCommonDeviceCommand, "A101", NLCmdClearResponse)

NL_DEFINE_FIELDS(NLCmdGetCursorPositionResponse, NLAbstractSuccessResponse,
    .fixed("x", &NLCmdGetCursorPositionResponse::x, 0, 2, kInteger2, "X坐标")
    .fixed("y", &NLCmdGetCursorPositionResponse::y, 1, 2, kInteger2, "Y坐标"))
NL_DEFINE_COMMAND(NLCmdGetCursorPosition, NLCommonDeviceCommand, "A105", NLCmdGetCursorPositionResponse)

NL_DEFINE_FIELDS(NLCmdGetLCDClassResponse, NLAbstractSuccessResponse,
    .fixed("width", &NLCmdGetLCDClassResponse::width, 0, 2, kInteger2, "像素宽度")
    .fixed("height", &NLCmdGetLCDClassResponse::height, 1, 2, kInteger2, "像素高度")
    .fixed("screenType", &NLCmdGetLCDClassResponse::screenType, 2, 1, NLSerializerOf<NLScreenTypeSerializer>,
           "液晶屏类型"))
NL_DEFINE_COMMAND(NLCmdGetLCDClass, NLCommonDeviceCommand, "A106", NLCmdGetLCDClassResponse)

NL_DEFINE_FIELDS(NLCmdFlushResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdFlush, NLCommonDeviceCommand, "A10A", NLCmdFlushResponse)

NL_DEFINE_FIELDS(NLCmdGetFontSizeResponse, NLAbstractSuccessResponse,
    .fixed("chineseCharWidth", &NLCmdGetFontSizeResponse::chineseCharWidth, 0, 1, kInteger, "汉字宽度")
    .fixed("chineseCharHeight", &NLCmdGetFontSizeResponse::chineseCharHeight, 1, 1, kInteger, "汉字高度")
    .fixed("charWidth", &NLCmdGetFontSizeResponse::charWidth, 2, 1, kInteger, "字符宽度")
    .fixed("charHeight", &NLCmdGetFontSizeResponse::charHeight, 3, 1, kInteger, "字符高度"))
NL_DEFINE_COMMAND(NLCmdGetFontSize, NLCommonDeviceCommand, "A10C", NLCmdGetFontSizeResponse)

// --- Modes and cursor --------------------------------------------------------

std::shared_ptr<NLCmdSetDisplayType> NLCmdSetDisplayType::initWithDisplayType(int32_t dispType) {
  // dispType is copied unchecked, and NLDispTypeSerializer maps it to its byte when the command is
  // sent.
  auto cmd = std::make_shared<NLCmdSetDisplayType>();
  cmd->dispType = dispType;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdSetDispTypeResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetDisplayType, NLCommonDeviceCommand, "A102", NLCmdSetDispTypeResponse,
    .fixed("dispType", &NLCmdSetDisplayType::dispType, 0, 1, NLSerializerOf<NLDispTypeSerializer>, "显示模式"))

std::shared_ptr<NLCmdSetFlushType> NLCmdSetFlushType::initWithFlushType(int32_t flushType) {
  // flushType is copied unchecked, and NLFlushTypeSerializer maps it to its byte when the command
  // is sent.
  auto cmd = std::make_shared<NLCmdSetFlushType>();
  cmd->flushType = flushType;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdSetFlushTypeResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetFlushType, NLCommonDeviceCommand, "A103", NLCmdSetFlushTypeResponse,
    .fixed("flushType", &NLCmdSetFlushType::flushType, 0, 1, NLSerializerOf<NLFlushTypeSerializer>, "刷新模式"))

std::shared_ptr<NLCmdSetCursorPosition> NLCmdSetCursorPosition::initWithCursorPosition(
    const std::shared_ptr<NLPoint>& point) {
  // Returning nullptr lets the caller detect a missing point before anything is sent.
  if (!point) return nullptr;
  auto cmd = std::make_shared<NLCmdSetCursorPosition>();
  cmd->x = point->x;
  cmd->y = point->y;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdSetCursorPositionResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetCursorPosition, NLCommonDeviceCommand, "A104", NLCmdSetCursorPositionResponse,
    .fixed("x", &NLCmdSetCursorPosition::x, 0, 2, kInteger2, "X坐标")
    .fixed("y", &NLCmdSetCursorPosition::y, 1, 2, kInteger2, "Y坐标"))

// --- Pictures ----------------------------------------------------------------

std::shared_ptr<NLCmdDrawBitmap> NLCmdDrawBitmap::initWithBitmap(const std::shared_ptr<NLPicBitmap>& picture) {
  // Without an image the picture field would go out empty.
  if (!picture || !picture->startPoint() || !picture->bitmap) return nullptr;
  auto cmd = std::make_shared<NLCmdDrawBitmap>();
  cmd->x = picture->startPoint()->x;
  cmd->y = picture->startPoint()->y;
  // Width and height come from the picture record, not the image, and are not compared with the
  // image's bytes.
  cmd->width = picture->width;
  cmd->height = picture->height;
  cmd->bitmap = picture->bitmap;
  return cmd;
}
// The body is x, y, width and height at two bytes each, then the packed picture of at most 1024
// bytes.
NL_DEFINE_FIELDS(NLCmdDrawBitmapResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdDrawBitmap, NLCommonDeviceCommand, "A107", NLCmdDrawBitmapResponse,
    .fixed("x", &NLCmdDrawBitmap::x, 0, 2, kInteger2, "X坐标")
    .fixed("y", &NLCmdDrawBitmap::y, 1, 2, kInteger2, "Y坐标")
    .fixed("width", &NLCmdDrawBitmap::width, 2, 2, kInteger2, "图片宽度")
    .fixed("height", &NLCmdDrawBitmap::height, 3, 2, kInteger2, "图片高度")
    .variable("bitmap", &NLCmdDrawBitmap::bitmap, 4, 1024, NLSerializerOf<NLDisplayBitmapSerializer>, "图片"))

std::shared_ptr<NLCmdDrawLine> NLCmdDrawLine::initWithLine(const std::shared_ptr<NLPicLine>& line) {
  // The line and both its points must exist. The colour is copied as it is, even when null.
  if (!line || !line->startPoint() || !line->endPoint) return nullptr;
  auto cmd = std::make_shared<NLCmdDrawLine>();
  cmd->startX = line->startPoint()->x;
  cmd->startY = line->startPoint()->y;
  cmd->endX = line->endPoint->x;
  cmd->endY = line->endPoint->y;
  cmd->color = line->color;
  return cmd;
}
// The four two-byte coordinates and the two-byte colour add up to a 10-byte body.
NL_DEFINE_FIELDS(NLCmdDrawLineResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdDrawLine, NLCommonDeviceCommand, "A108", NLCmdDrawLineResponse,
    .fixed("startX", &NLCmdDrawLine::startX, 0, 2, kInteger2, "起点X坐标")
    .fixed("startY", &NLCmdDrawLine::startY, 1, 2, kInteger2, "起点Y坐标")
    .fixed("endX", &NLCmdDrawLine::endX, 2, 2, kInteger2, "终点X坐标")
    .fixed("endY", &NLCmdDrawLine::endY, 3, 2, kInteger2, "终点Y坐标")
    .fixed("color", &NLCmdDrawLine::color, 4, 2, kColor, "颜色值"))

std::shared_ptr<NLCmdDrawRectangle> NLCmdDrawRectangle::initWithRectangle(
    const std::shared_ptr<NLPicRectangle>& rectangle) {
  // Width, height, fill mode and colour are carried over without checks.
  if (!rectangle || !rectangle->startPoint()) return nullptr;
  auto cmd = std::make_shared<NLCmdDrawRectangle>();
  cmd->x = rectangle->startPoint()->x;
  cmd->y = rectangle->startPoint()->y;
  cmd->width = rectangle->width;
  cmd->height = rectangle->height;
  cmd->filledType = rectangle->filledType;
  cmd->color = rectangle->color;
  return cmd;
}
// The fixed fields add up to 11 bytes: four two-byte values, one fill byte and a two-byte colour.
NL_DEFINE_FIELDS(NLCmdDrawRectangleResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdDrawRectangle, NLCommonDeviceCommand, "A109", NLCmdDrawRectangleResponse,
    .fixed("x", &NLCmdDrawRectangle::x, 0, 2, kInteger2, "起点X坐标")
    .fixed("y", &NLCmdDrawRectangle::y, 1, 2, kInteger2, "起点Y坐标")
    .fixed("width", &NLCmdDrawRectangle::width, 2, 2, kInteger2, "矩形的宽")
    .fixed("height", &NLCmdDrawRectangle::height, 3, 2, kInteger2, "矩形的高")
    .fixed("filledType", &NLCmdDrawRectangle::filledType, 4, 1, NLSerializerOf<NLFilledTypeSerializer>, "模式")
    .fixed("color", &NLCmdDrawRectangle::color, 5, 2, kColor, "颜色值"))

// --- Backlight, colours, text ------------------------------------------------

std::shared_ptr<NLCmdSetBackgroundLight> NLCmdSetBackgroundLight::initWithBackgroundLight(bool isEnable) {
  auto cmd = std::make_shared<NLCmdSetBackgroundLight>();
  cmd->isEnable = isEnable;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdSetBackgroundLightResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetBackgroundLight, NLCommonDeviceCommand, "A10B", NLCmdSetBackgroundLightResponse,
    .fixed("isEnable", &NLCmdSetBackgroundLight::isEnable, 0, 1, NLSerializerOf<NLBooleanSerializer>, "灯开关状态"))

std::shared_ptr<NLCmdSetFontColor> NLCmdSetFontColor::initWithColor(std::shared_ptr<NLColor> color, uint8_t type) {
  auto cmd = std::make_shared<NLCmdSetFontColor>();
  // A null colour is accepted here; it only fails when the colour field is packed.
  cmd->color = std::move(color);
  cmd->type = type;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdSetFontColorResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetFontColor, NLCommonDeviceCommand, "A10D", NLCmdSetFontColorResponse,
    .fixed("color", &NLCmdSetFontColor::color, 0, 2, kColor, "颜色值")
    .fixed("type", &NLCmdSetFontColor::type, 1, 1, NLSerializerOf<NLByteSerializer>, "显示模式"))

std::shared_ptr<NLCmdDrawString> NLCmdDrawString::initWithWords(std::string words) {
  // A showtime of 0 is used when none is given.
  return initWithWords(std::move(words), 0);
}
std::shared_ptr<NLCmdDrawString> NLCmdDrawString::initWithWords(std::string words, int32_t showtime) {
  // Unlike initWithCsn, this does no encoding check, so text that cannot be encoded still yields a
  // command.
  auto cmd = std::make_shared<NLCmdDrawString>();
  cmd->words = std::move(words);
  cmd->showtime = showtime;
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdDrawStringResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdDrawString, NLCommonDeviceCommand, "A10E", NLCmdDrawStringResponse,
    .variable("words", &NLCmdDrawString::words, 0, 2048, NLSerializerOf<NLStringSerializer>, "字符内容")
    .fixed("showtime", &NLCmdDrawString::showtime, 1, 1, kInteger, "显示字符串时间"))
