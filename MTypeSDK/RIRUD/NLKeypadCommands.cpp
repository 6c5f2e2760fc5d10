/*
 * Defines the wire layouts of the reader keypad commands B101 to B104 and their replies through
 * the field-definition macros, together with the factory functions and the accessors that read
 * what was typed. Each factory only copies its arguments into a fresh command, and length limits
 * apply only when the command is encoded. The reply accessors form a chain: amountData builds on
 * numberData, which builds on stringData. An empty or undecodable data field therefore gives
 * nullopt at every level.
 */
#include "MTypeSDK/RIRUD/NLKeypadCommands.h"

#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "platform/foundation/text.h"

using platform::Bytes;
using platform::Decimal;

namespace {

using nlserializers::kInteger;
using nlserializers::kInteger4;
using nlserializers::kString;

}  // namespace

// --- B101 / B102 -------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdReadResponse, NLAbstractSuccessResponse,
    .fixed("keyCode", &NLCmdReadResponse::keyCode, 0, 1, NLSerializerOf<NLByteSerializer>, "键值"))
NL_DEFINE_COMMAND(NLCmdRead, NLCommonDeviceCommand, "B101", NLCmdReadResponse)

std::shared_ptr<NLCmdReadTimeOut> NLCmdReadTimeOut::initWithTimeOut(int32_t timeOut) {
  auto cmd = std::make_shared<NLCmdReadTimeOut>();
  cmd->timeOut = timeOut;
  return cmd;
}

// One 4-byte integer at field index 0 is the whole body. The reply layout is the same key-code
// reply as B101.
NL_DEFINE_COMMAND(NLCmdReadTimeOut, NLCommonDeviceCommand, "B102", NLCmdReadResponse,
    .fixed("timeOut", &NLCmdReadTimeOut::timeOut, 0, 4, kInteger4, "超时时间"))

// --- B103 / B104 -------------------------------------------------------------

std::optional<std::string> NLCmdInputDataResponse::stringData() const {
  // Checked before decoding, so an empty field yields nullopt rather than an empty string.
  if (data.empty()) return std::nullopt;
  return platform::text::decode(data, platform::text::Encoding::GB18030);
}

std::optional<Decimal> NLCmdInputDataResponse::numberData() const {
  auto text = stringData();
  if (!text) return std::nullopt;
  // Any text that does not parse as a decimal ends here as nullopt, and amountData inherits that.
  return Decimal::parse(*text);
}

std::optional<Decimal> NLCmdInputDataResponse::amountData() const {
  auto number = numberData();
  if (!number) return std::nullopt;
  // Shifts the decimal point two places left, then rounds to two places: "1234" gives 1234, then
  // 12.34. "12.345" gives 0.12345, which rounds to 0.12.
  return number->multiplyByPowerOf10(-2).rounded(2);
}

// Field 1 is not used by the reader's reply.
NL_DEFINE_FIELDS(NLCmdInputDataResponse, NLAbstractSuccessResponse,
    .fixed("keyCode", &NLCmdInputDataResponse::keyCode, 0, 1, NLSerializerOf<NLByteSerializer>, "返回的功能键")
    .variable("data", &NLCmdInputDataResponse::data, 2, 512, NLSerializerOf<NLByteArrSerializer>, "字符内容"))
NL_DEFINE_FIELDS(NLCmdInputDataAndSaveInDeviceResponse, NLCmdInputDataResponse)

std::shared_ptr<NLCmdInputData> NLCmdInputData::initWithTimeOut(int32_t timeOut, int32_t mode, int32_t minLength,
                                                               int32_t maxLen, int32_t disptype,
                                                               const std::string& title, const std::string& content) {
  auto cmd = std::make_shared<NLCmdInputData>();
  cmd->timeOut = timeOut;
  cmd->mode = mode;
  cmd->minLength = minLength;
  cmd->maxLen = maxLen;
  cmd->dispType = disptype;
  cmd->title = title;
  cmd->content = content;
  return cmd;
}

// Fields 0 to 4 are fixed (timeOut 4 bytes, the rest 1 byte each). Fields 5 and 6 are variable
// texts with limits of 20 and 512 bytes.
NL_DEFINE_COMMAND(NLCmdInputData, NLAbortableDeviceCommand, "B103", NLCmdInputDataResponse,
    .fixed("timeOut", &NLCmdInputData::timeOut, 0, 4, kInteger4, "超时时间")
    .fixed("mode", &NLCmdInputData::mode, 1, 1, kInteger, "数据输入格式")
    .fixed("minLength", &NLCmdInputData::minLength, 2, 1, kInteger, "字符输入最小长度")
    .fixed("maxLen", &NLCmdInputData::maxLen, 3, 1, kInteger, "字符输入最大长度")
    .fixed("dispType", &NLCmdInputData::dispType, 4, 1, NLSerializerOf<NLDispTypeSerializer>, "首行显示内容格式")
    .variable("title", &NLCmdInputData::title, 5, 20, kString, "首行显示内容")
    .variable("content", &NLCmdInputData::content, 6, 512, kString, "显示其余内容"))

std::shared_ptr<NLCmdInputDataAndSaveInDevice> NLCmdInputDataAndSaveInDevice::initWithTimeOut(
    int32_t timeOut, int32_t mode, int32_t minLength, int32_t maxLen, int32_t disptype, const std::string& title,
    const std::string& content, const Bytes& tag) {
  // Copies the same seven settings as NLCmdInputData::initWithTimeOut and adds the tag, which is
  // what B104 alone carries.
  auto cmd = std::make_shared<NLCmdInputDataAndSaveInDevice>();
  cmd->timeOut = timeOut;
  cmd->mode = mode;
  cmd->minLength = minLength;
  cmd->maxLen = maxLen;
  cmd->dispType = disptype;
  cmd->title = title;
  cmd->content = content;
  cmd->tag = tag;
  return cmd;
}

// Lists only field 7, placed after the fields B103 already defines. The reply reads exactly as the
// B103 reply.
NL_DEFINE_COMMAND(NLCmdInputDataAndSaveInDevice, NLCmdInputData, "B104", NLCmdInputDataAndSaveInDeviceResponse,
    .variable("tag", &NLCmdInputDataAndSaveInDevice::tag, 7, 3, NLSerializerOf<NLByteArrSerializer>,
              "设备内部保存的标签值"))
