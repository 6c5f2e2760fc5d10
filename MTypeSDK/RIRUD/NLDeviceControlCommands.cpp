/*
 * Defines the bodies and reply fields of the reader's 1D command group, and the constructors and
 * factories that turn caller values into field bytes. Each NL_DEFINE_COMMAND pairs a class with
 * its hex code and reply class, and each NL_DEFINE_FIELDS lists the reply's decoded fields; a
 * field entry names a member, its place in the body, a length and a serializer. Integer arguments
 * are packed into big-endian byte fields when the command is built, not when it is sent. The
 * update factories check the step and the chunk range first; on failure they push an error on the
 * process-wide error stack and return nullptr.
 */
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLSerializer.h"

using platform::Bytes;

namespace {

// Packs `value` into `len` bytes, most significant first, and dereferences the returned pointer.
// For example, bigEndian(500, 2) gives 01 F4.
Bytes bigEndian(int32_t value, int32_t len) { return *NLISOUtils::packIntToBytes(value, len, true); }

using nlserializers::kByteArr;
using nlserializers::kInteger;

}  // namespace

// --- 1D08 cancel and reset ---------------------------------------------------

NL_DEFINE_FIELDS(NLCmdCancelAndResetResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdCancelAndReset, NLCommonDeviceCommand, "1D08", NLCmdCancelAndResetResponse)

// --- 1D01 buzzer -------------------------------------------------------------

NLCmdBuzzer::NLCmdBuzzer(int32_t times, int32_t frequence, int32_t pertime, int32_t interval)
    : times(bigEndian(times, 2)),
      frequence(bigEndian(frequence, 2)),
      pertime(bigEndian(pertime, 2)),
      interval(bigEndian(interval, 2)) {}

NL_DEFINE_FIELDS(NLCmdBuzzerResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdBuzzer, NLCommonDeviceCommand, "1D01", NLCmdBuzzerResponse,
    .fixed("times", &NLCmdBuzzer::times, 0, 2, kByteArr, "蜂鸣次数")
    .fixed("frequence", &NLCmdBuzzer::frequence, 1, 2, kByteArr, "蜂鸣频率")
    .fixed("pertime", &NLCmdBuzzer::pertime, 2, 2, kByteArr, "每次蜂鸣时间")
    .fixed("interval", &NLCmdBuzzer::interval, 3, 2, kByteArr, "两次蜂鸣时间间隔"))

// --- 1D02 indicator light ----------------------------------------------------

NL_DEFINE_FIELDS(NLCmdoperateLightResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdoperateLight, NLCommonDeviceCommand, "1D02", NLCmdoperateLightResponse,
    .fixed("times", &NLCmdoperateLight::times, 0, 1, kInteger, "闪烁次数")
    .fixed("color", &NLCmdoperateLight::color, 1, 1, NLSerializerOf<NLColorSerializer>, "指示灯颜色")
    .fixed("interval", &NLCmdoperateLight::interval, 2, 1, kInteger, "闪烁时间间隔"))

// --- 1D04 / 1D05 clock -------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdDeviceSetTimeResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdDeviceSetTime, NLCommonDeviceCommand, "1D04", NLCmdDeviceSetTimeResponse,
    .fixed("deviceDate", &NLCmdDeviceSetTime::deviceDate, 0, 14, NLSerializerOf<NLDateSerializer>, "时间"))

NL_DEFINE_FIELDS(NLCmdDeviceGetTimeResponse, NLAbstractSuccessResponse,
    .fixed("deviceDate", &NLCmdDeviceGetTimeResponse::deviceDate, 0, 14, NLSerializerOf<NLDateSerializer>, "时间"))
NL_DEFINE_COMMAND(NLCmdDeviceGetTime, NLCommonDeviceCommand, "1D05", NLCmdDeviceGetTimeResponse)

// --- 1D06 / 1D07 device parameters -------------------------------------------

NL_DEFINE_FIELDS(NLCmdSetDeviceParamsResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetDeviceParams, NLCommonDeviceCommand, "1D06", NLCmdSetDeviceParamsResponse,
    .variable("params", &NLCmdSetDeviceParams::params, 0, 1024, kByteArr, "参数类型"))

NLCmdGetDeviceParams::NLCmdGetDeviceParams(const std::vector<int32_t>& tags) {
  // Appends one three-byte block per tag and keeps the caller's order. For example, tags {0x1F01,
  // 0x9F02} give 00 1F 01 00 9F 02 (six bytes); with no tags, params stays empty.
  for (int32_t tag : tags) {
    const Bytes b = bigEndian(tag, 3);
    params.insert(params.end(), b.begin(), b.end());
  }
}

std::shared_ptr<TLVPackage> NLCmdGetDeviceParamsResponse::paramsPackage() const {
  auto package = NLTLVPackageUtils::tlvPackage();
  // Unpacking runs only when there is content, so a reply without parameters still yields a usable
  // empty package rather than nullptr.
  if (!paramsContent.empty()) package->unpackWithBuff(paramsContent);
  return package;
}

NL_DEFINE_FIELDS(NLCmdGetDeviceParamsResponse, NLAbstractSuccessResponse,
    .variable("paramsContent", &NLCmdGetDeviceParamsResponse::paramsContent, 0, 1024, kByteArr, "参数数据内容"))
NL_DEFINE_COMMAND(NLCmdGetDeviceParams, NLCommonDeviceCommand, "1D07", NLCmdGetDeviceParamsResponse,
    .variable("params", &NLCmdGetDeviceParams::params, 0, 1024, kByteArr, "参数类型"))

// --- 1D09 application or firmware update -------------------------------------

namespace {

// Pushes the error and returns nullptr, so each refusal in makeUpdate is a single `return
// refuseUpdate(...)` statement.
std::shared_ptr<NLCmdUpdateAppOrFirmware> refuseUpdate(const std::string& reason) {
  NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(reason));
  return nullptr;
}

// `lastState` is the highest step the calling factory accepts: 2 for the plain factories and 3 for
// the file ones. For example, state 3 is refused through initWithState(state, content) but becomes
// requestState 4 through the file variant.
std::shared_ptr<NLCmdUpdateAppOrFirmware> makeUpdate(int32_t state, int32_t lastState, const Bytes& content,
                                                     int32_t offset, int32_t len) {
  if (state < 0 || state > lastState) {
    return refuseUpdate("DeviceInvokeException: illegal argument!" + std::to_string(state));
  }
  auto cmd = std::make_shared<NLCmdUpdateAppOrFirmware>();
  // The reader numbers steps one above the caller, so step 0 goes out as 1 and step 2 as 3.
  cmd->requestState = state + 1;
  // A chunk is cut only when all three conditions hold; otherwise the command is still made, with
  // content left empty.
  if (!content.empty() && offset >= 0 && len > 0) {
    const auto off = static_cast<size_t>(offset);
    const auto n = static_cast<size_t>(len);
    // `off` is checked against the size first, so `content.size() - off` cannot wrap, and
    // comparing `n` to the remainder avoids computing `off + n`. For example, with size 100,
    // offset 90 and len 20, the remainder is 10, so the call is refused.
    if (off > content.size() || n > content.size() - off) {
      return refuseUpdate("DeviceInvokeException: illegal argument!chunk " + std::to_string(offset) + "+" +
                          std::to_string(len) + " outside " + std::to_string(content.size()));
    }
    // The command holds its own copy of bytes [offset, offset + len), so later changes to the
    // caller's buffer do not reach it.
    cmd->content.assign(content.begin() + offset, content.begin() + offset + len);
  }
  return cmd;
}

}  // namespace

std::shared_ptr<NLCmdUpdateAppOrFirmware> NLCmdUpdateAppOrFirmware::initWithState(int32_t state,
                                                                                  const Bytes& content,
                                                                                  int32_t offset, int32_t len) {
  // The plain factories stop at step 2, the forced end.
  return makeUpdate(state, 2, content, offset, len);
}

std::shared_ptr<NLCmdUpdateAppOrFirmware> NLCmdUpdateAppOrFirmware::initWithState(int32_t state,
                                                                                  const Bytes& content) {
  // Sends the whole buffer as one chunk. Empty content gives len 0, so the command goes out with
  // no chunk.
  return initWithState(state, content, 0, static_cast<int32_t>(content.size()));
}

std::shared_ptr<NLCmdUpdateAppOrFirmware> NLCmdUpdateAppOrFirmware::initWithState(
    int32_t state, const Bytes& content, int32_t offset, int32_t len, int32_t fileIndex, int32_t fileSize) {
  // fileIndex and fileSize are filled only when makeUpdate made a command. They are packed least
  // significant byte first, so a fileSize of 4096 becomes 00 10 00 00.
  auto cmd = makeUpdate(state, 3, content, offset, len);
  if (cmd) {
    cmd->fileIndex = *NLISOUtils::packIntToBytes(fileIndex, 4, false);
    cmd->fileSize = *NLISOUtils::packIntToBytes(fileSize, 4, false);
  }
  return cmd;
}

std::shared_ptr<NLCmdUpdateAppOrFirmware> NLCmdUpdateAppOrFirmware::initWithStateAndFile(int32_t state,
                                                                                         const Bytes& content,
                                                                                         int32_t fileIndex,
                                                                                         int32_t fileSize) {
  // Whole-buffer form of the file variant; it shares that variant's step limit of 3.
  return initWithState(state, content, 0, static_cast<int32_t>(content.size()), fileIndex, fileSize);
}

// The reply decodes a one-byte state, a two-character code and a 20-byte hash. In the command, the
// `.property` entries carry no place or serializer, unlike the `.fixed` and `.variable` ones.
NL_DEFINE_FIELDS(NLCmdUpdateAppOrFirmwareResponse, NLAbstractSuccessResponse,
    .fixed("state", &NLCmdUpdateAppOrFirmwareResponse::state, 0, 1, kInteger, "响应状态")
    .fixed("code", &NLCmdUpdateAppOrFirmwareResponse::code, 1, 2, NLSerializerOf<NLStringSerializer>, "响应码")
    .fixed("hashValue", &NLCmdUpdateAppOrFirmwareResponse::hashValue, 2, 20, kByteArr, "哈希值"))
NL_DEFINE_COMMAND(NLCmdUpdateAppOrFirmware, NLCommonDeviceCommand, "1D09", NLCmdUpdateAppOrFirmwareResponse,
    .fixed("requestState", &NLCmdUpdateAppOrFirmware::requestState, 0, 1, kInteger, "请求状态")
    .variable("content", &NLCmdUpdateAppOrFirmware::content, 1, 3076, kByteArr, "应用/固件内容")
    .property("fileIndex", &NLCmdUpdateAppOrFirmware::fileIndex)
    .property("fileSize", &NLCmdUpdateAppOrFirmware::fileSize))

// --- 1D0A echo ---------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdDeviceEchoResponse, NLAbstractSuccessResponse,
    .variable("data", &NLCmdDeviceEchoResponse::data, 0, 1024, kByteArr, "回显数据"))
NL_DEFINE_COMMAND(NLCmdDeviceEcho, NLCommonDeviceCommand, "1D0A", NLCmdDeviceEchoResponse,
    .variable("data", &NLCmdDeviceEcho::data, 0, 1024, kByteArr, "数据"))

// --- 1D0C battery ------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdGetBatteryInfoResponse, NLAbstractSuccessResponse,
    .fixed("percent", &NLCmdGetBatteryInfoResponse::percent, 0, 2, NLSerializerOf<NLStringSerializer>, "电量")
    .fixed("chargeState", &NLCmdGetBatteryInfoResponse::chargeState, 1, 1, kInteger, "充电状态")
    .fixed("usbState", &NLCmdGetBatteryInfoResponse::usbState, 2, 1, kInteger, "USB 插入状态"))
NL_DEFINE_COMMAND(NLCmdGetBatteryInfo, NLCommonDeviceCommand, "1D0C", NLCmdGetBatteryInfoResponse)
