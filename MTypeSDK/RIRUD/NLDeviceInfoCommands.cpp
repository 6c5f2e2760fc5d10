/*
 * Implements the device-information commands: the shared description printer, the accessors that
 * read the F101 and 1101 replies, and the field tables that give each reply or command property
 * its position, length and serializer. A reply's deviceInfo() wraps the reply in a shared pointer
 * and hands it to a new view. If the reply already has a shared owner, that owner is reused. The
 * view then reads the reply's fields on each accessor call instead of copying them up front.
 * NLCmdSetCSN checks its text for encodability when it is built, before the field table packs it
 * at send time.
 */
#include "MTypeSDK/RIRUD/NLDeviceInfoCommands.h"

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/MTypexSDK/NLSerializer.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"

using platform::Bytes;

namespace {

using nlserializers::kByte;
using nlserializers::kByteArr;
using nlserializers::kInteger;
using nlserializers::kString;

// Index 1 maps to bit 7 and index 8 to bit 0. For example, index 3 tests 1 << 5 = 0x20, so a state
// of 0xA0 answers true for indexes 1 and 3 only. Indexes outside 1..8 return false before any
// shift is made, so the shift never goes negative or past the byte.
bool capability(int32_t deviceState, int32_t index) {
  if (index < 1 || index > 8) return false;
  return (deviceState & (1 << (8 - index))) != 0;
}

// The reply as a shared object: itself when it is owned by one, else a copy.
template <typename R>
std::shared_ptr<const R> shared(const R& reply) {
  // weak_from_this() locks only when the reply is already held by a shared_ptr, and the view then
  // shares that same object. A reply held by value or on the stack takes the second path. The view
  // then gets its own copy, and later changes to the original do not reach it.
  if (auto self = reply.weak_from_this().lock()) return std::static_pointer_cast<const R>(self);
  return std::make_shared<const R>(reply);
}

std::string line(const char* name, const std::optional<std::string>& value) {
  // An absent value prints as "(null)", so an empty F101 text and a text the 1101 reply never
  // carries print the same way.
  return std::string(name) + ":" + value.value_or("(null)") + "\n";
}
// This also serves the bool answers, which promote to 1 or 0 (for example "isFactoryModel:1"), and
// PID, which prints as its device-type number.
std::string line(const char* name, int64_t value) { return std::string(name) + ":" + std::to_string(value) + "\n"; }

}  // namespace

// Each capability line goes through the virtual isSupportAtIndex, but isSupportUSB goes through
// its own override. As a result, a 1101 view always prints isSupportUSB:1, whatever its state byte
// holds.
std::string NLDeviceInfoView::description() const {
  std::string out = "deviceInfo:[\n";
  out += line("sn", SN());
  out += line("isFactoryModel", isFactoryModel());
  out += line("isMainkeyLoaded", isMainkeyLoaded());
  out += line("isWorkingkeyLoaded", isWorkingkeyLoaded());
  out += line("isDUKPTkeyLoaded", isDUKPTkeyLoaded());
  out += line("udid", udid());
  out += line("CSN", CSN());
  out += line("KSN", KSN());
  out += line("PID", PID());
  out += line("VID", VID());
  out += line("customSN", customSN());
  out += line("appVer", appVer());
  out += line("firmwareVer", firmwareVer());
  out += line("isSupportAudio", isSupportAudio());
  out += line("isSupportBlueTooth", isSupportBlueTooth());
  out += line("isSupportUSB", isSupportUSB());
  out += line("isSupportMagCard", isSupportMagCard());
  out += line("isSupportICCard", isSupportICCard());
  out += line("isSupportQuickPass", isSupportQuickPass());
  out += line("isSupportPrint", isSupportPrint());
  out += line("isSupportLCD", isSupportLCD());
  return out + "]\n";
}

// --- F101 --------------------------------------------------------------------

std::shared_ptr<NLDeviceInfo> NLCmdGetDeviceInfoResponse::deviceInfo() const {
  // Every call builds a separate view, and each view keeps the reply alive through its shared
  // pointer.
  return NLDeviceInfo::initWithResponse(shared(*this));
}

int32_t NLDeviceInfo::PID() const {
  // The reply stores pid as two raw bytes, and the device-type serializer turns them into a type
  // code. Any non-number result falls back to the unknown type, whereas PIDNums keeps the raw
  // bytes as hex text.
  const platform::Value v = NLSerializerOf<NLDeviceTypeSerializer>()->unpack(resp_->pid, 0, resp_->pid.size());
  return v.isNumber() ? static_cast<int32_t>(v.asInt()) : static_cast<int32_t>(NLDeviceTypeSerializer::kUnknownDeviceType);
}

std::string NLDeviceInfo::PIDNums() const { return NLISOUtils::hexStringWithData(resp_->pid); }

bool NLDeviceInfo::isSupportAtIndex(int32_t index) const { return capability(resp_->deviceState, index); }

NL_DEFINE_FIELDS(NLCmdGetDeviceInfoResponse, NLAbstractSuccessResponse,
    .fixed("sn", &NLCmdGetDeviceInfoResponse::sn, 0, 12, kString, "设备硬件编号")
    .fixed("personalizationState", &NLCmdGetDeviceInfoResponse::personalizationState, 1, 1, kByte, "设备个人化状态")
    .fixed("appVersion", &NLCmdGetDeviceInfoResponse::appVersion, 2, 16, kString, "应用版本")
    .fixed("udId", &NLCmdGetDeviceInfoResponse::udId, 3, 10, kString, "设备应用编号(UDID)")
    .fixed("deviceState", &NLCmdGetDeviceInfoResponse::deviceState, 4, 1, kInteger, "设备状态")
    .fixed("firmwareVersion", &NLCmdGetDeviceInfoResponse::firmwareVersion, 5, 16, kString, "固件编号")
    .variable("csn", &NLCmdGetDeviceInfoResponse::csn, 6, 24, NLSerializerOf<NLBCDStringSerializer>,
              "客户序列号（CSN）")
    .variable("ksn", &NLCmdGetDeviceInfoResponse::ksn, 7, 40, NLSerializerOf<NLBCDStringSerializer>,
              "密钥序列号（KSN）")
    .fixed("pid", &NLCmdGetDeviceInfoResponse::pid, 8, 2, kByteArr, "产品ID")
    .fixed("vid", &NLCmdGetDeviceInfoResponse::vid, 9, 2, kString, "厂商ID")
    .variable("customSN", &NLCmdGetDeviceInfoResponse::customSN, 10, 40, kString, "生产SN号")
    .variable("bootVersion", &NLCmdGetDeviceInfoResponse::bootVersion, 11, 40, kString, "Boot版本"))
NL_DEFINE_COMMAND(NLCmdGetDeviceInfo, NLCommonDeviceCommand, "F101", NLCmdGetDeviceInfoResponse)

// --- F102 / F104 -------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdGetRandomNumberResponse, NLAbstractSuccessResponse,
    .fixed("randomNumber", &NLCmdGetRandomNumberResponse::randomNumber, 0, 8, kByteArr, "随机数"))
NL_DEFINE_COMMAND(NLCmdGetRandomNumber, NLCommonDeviceCommand, "F102", NLCmdGetRandomNumberResponse)

std::shared_ptr<NLCmdSetCSN> NLCmdSetCSN::initWithCsn(const std::string& csn) {
  // Packing here only tests that the text can be encoded; the bytes are thrown away and the text
  // is stored as given. The field table packs it again when the command is sent, and that is where
  // the 1024-byte limit applies.
  if (!NLSerializerOf<NLStringSerializer>()->pack(platform::Value(csn))) {
    NLAbstractCommandSerializer::serializationError("[客户序列号CSN]failed to getBytes!GB18030");
    return nullptr;
  }
  auto cmd = std::make_shared<NLCmdSetCSN>();
  cmd->csn = csn;
  return cmd;
}

// The F104 reply declares no body fields. The command body is the csn field alone, of variable
// length up to 1024 bytes.
NL_DEFINE_FIELDS(NLCmdSetCSNResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetCSN, NLCommonDeviceCommand, "F104", NLCmdSetCSNResponse,
    .variable("csn", &NLCmdSetCSN::csn, 0, 1024, kString, "客户序列号CSN"))

// --- 1101 --------------------------------------------------------------------

std::shared_ptr<NLME11DeviceInfo> NLME11CmdGetDeviceInfoResponse::deviceInfo() const {
  return NLME11DeviceInfo::initWithResponse(shared(*this));
}

// Here the application version is a single byte, returned as hex text rather than as the free text
// F101 carries.
std::optional<std::string> NLME11DeviceInfo::appVer() const { return NLISOUtils::hexStringWithByte(resp_->appVersion); }

bool NLME11DeviceInfo::isSupportAtIndex(int32_t index) const { return capability(resp_->deviceState, index); }

// The value is not checked; it goes out as the single body byte of 1101.
std::shared_ptr<NLME11CmdGetDeviceInfo> NLME11CmdGetDeviceInfo::initWithReserve(uint8_t reserve) {
  auto cmd = std::make_shared<NLME11CmdGetDeviceInfo>();
  cmd->reserve = reserve;
  return cmd;
}

// Unlike F101, the 1101 table decodes pid straight into a device type and decodes csn and ksn with
// the hex-string serializer rather than the BCD one.
NL_DEFINE_FIELDS(NLME11CmdGetDeviceInfoResponse, NLAbstractSuccessResponse,
    .fixed("personalizationState", &NLME11CmdGetDeviceInfoResponse::personalizationState, 0, 1, kByte,
           "设备个人化状态")
    .fixed("appVersion", &NLME11CmdGetDeviceInfoResponse::appVersion, 1, 1, kByte, "应用版本")
    .fixed("deviceState", &NLME11CmdGetDeviceInfoResponse::deviceState, 2, 1, kInteger, "设备状态")
    .variable("csn", &NLME11CmdGetDeviceInfoResponse::csn, 3, 24, NLSerializerOf<NLHexStringSerializer>,
              "客户序列号（CSN）")
    .variable("ksn", &NLME11CmdGetDeviceInfoResponse::ksn, 4, 40, NLSerializerOf<NLHexStringSerializer>,
              "密钥序列号（KSN）")
    .fixed("pid", &NLME11CmdGetDeviceInfoResponse::pid, 5, 2, NLSerializerOf<NLDeviceTypeSerializer>, "产品ID")
    .variable("extInfo", &NLME11CmdGetDeviceInfoResponse::extInfo, 6, 40, kByteArr, "附加信息域"))
NL_DEFINE_COMMAND(NLME11CmdGetDeviceInfo, NLCommonDeviceCommand, "1101", NLME11CmdGetDeviceInfoResponse,
    .fixed("reserve", &NLME11CmdGetDeviceInfo::reserve, 0, 1, kByte, "预留"))
