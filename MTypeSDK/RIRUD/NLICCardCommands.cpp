/*
 * Declares the bodies of the E1 card-slot commands and their replies as field lists, which the
 * payload serializer reads to build and parse the bytes. Factories return commands with their
 * properties set, and the slot test turns its reply bytes into a slot-to-state map. Two command
 * classes share code E105 with different bodies.
 */
#include "MTypeSDK/RIRUD/NLICCardCommands.h"

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"

using platform::Bytes;

namespace {

using nlserializers::kByteArr;
constexpr auto kSlot = NLSerializerOf<NLICCardSlotSerializer>;
constexpr auto kCardClass = NLSerializerOf<NLICCardClassSerializer>;

// Used by every initWithSlot factory here; C needs slot and iccardType members.
template <typename C>
std::shared_ptr<C> slotCommand(int32_t slot, int32_t type) {
  auto cmd = std::make_shared<C>();
  cmd->slot = slot;
  cmd->iccardType = type;
  return cmd;
}

}  // namespace

// --- E101 --------------------------------------------------------------------

std::map<uint32_t, uint32_t> NLCmdICCardTestResponse::iccardState() const {
  std::map<uint32_t, uint32_t> states;
  // The position becomes the key, so keys never repeat: reply bytes 00 02 05 give {0: 0, 1: 2, 2:
  // 0xFFFFFFFF}, and an empty reply gives an empty map.
  for (size_t i = 0; i < resp.size(); ++i) states[slot(static_cast<int32_t>(i))] = slotState(resp[i]);
  return states;
}

NL_DEFINE_FIELDS(NLCmdICCardTestResponse, NLAbstractSuccessResponse,
    .fixed("resp", &NLCmdICCardTestResponse::resp, 0, 8, kByteArr, "卡状态State"))
NL_DEFINE_COMMAND(NLCmdICCardTest, NLCommonDeviceCommand, "E101", NLCmdICCardTestResponse)

NL_DEFINE_FIELDS(NLCmdCheckCardReaderResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdCheckCardReader, NLCommonDeviceCommand, "E101", NLCmdCheckCardReaderResponse)

// --- E102 / E103 / E104 --------------------------------------------------------

std::shared_ptr<NLCmdSetICCardType> NLCmdSetICCardType::initWithSlot(int32_t slot, int32_t type) {
  return slotCommand<NLCmdSetICCardType>(slot, type);
}
// The request body is the slot byte at index 0, then the card type byte at index 1. The disable
// command below uses the same layout.
NL_DEFINE_FIELDS(NLCmdSetICCardTypeResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetICCardType, NLCommonDeviceCommand, "E102", NLCmdSetICCardTypeResponse,
    .fixed("slot", &NLCmdSetICCardType::slot, 0, 1, kSlot, "卡槽类型")
    .fixed("iccardType", &NLCmdSetICCardType::iccardType, 1, 1, kCardClass, "卡类型"))

std::shared_ptr<NLCmdICCardEnable> NLCmdICCardEnable::initWithSlot(int32_t slot, int32_t type) {
  return slotCommand<NLCmdICCardEnable>(slot, type);
}
// The ATR comes back as a variable field: a two-byte BCD length, then at most 200 bytes.
NL_DEFINE_FIELDS(NLCmdICCardEnableResponse, NLAbstractSuccessResponse,
    .variable("atr", &NLCmdICCardEnableResponse::atr, 0, 200, kByteArr, "ATR"))
NL_DEFINE_COMMAND(NLCmdICCardEnable, NLCommonDeviceCommand, "E103", NLCmdICCardEnableResponse,
    .fixed("slot", &NLCmdICCardEnable::slot, 0, 1, kSlot, "卡slot")
    .fixed("iccardType", &NLCmdICCardEnable::iccardType, 1, 1, kCardClass, "卡类型"))

std::shared_ptr<NLCmdICCardDisable> NLCmdICCardDisable::initWithSlot(int32_t slot, int32_t type) {
  return slotCommand<NLCmdICCardDisable>(slot, type);
}
NL_DEFINE_FIELDS(NLCmdICCardDisableResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdICCardDisable, NLCommonDeviceCommand, "E104", NLCmdICCardDisableResponse,
    .fixed("slot", &NLCmdICCardDisable::slot, 0, 1, kSlot, "卡slot")
    .fixed("iccardType", &NLCmdICCardDisable::iccardType, 1, 1, kCardClass, "卡类型"))

// --- E105 --------------------------------------------------------------------

std::shared_ptr<NLCmdICCardCall> NLCmdICCardCall::initWithSlot(int32_t slot, int32_t type, Bytes req) {
  auto cmd = slotCommand<NLCmdICCardCall>(slot, type);
  // The APDU follows slot and type as a variable field at index 2. Both it and the reply APDU hold
  // at most 1024 bytes after the length prefix.
  cmd->req = std::move(req);
  return cmd;
}
NL_DEFINE_FIELDS(NLCmdICCardCallResponse, NLAbstractSuccessResponse,
    .variable("response", &NLCmdICCardCallResponse::response, 0, 1024, kByteArr, "应答数据"))
NL_DEFINE_COMMAND(NLCmdICCardCall, NLCommonDeviceCommand, "E105", NLCmdICCardCallResponse,
    .fixed("slot", &NLCmdICCardCall::slot, 0, 1, kSlot, "卡slot")
    .fixed("iccardType", &NLCmdICCardCall::iccardType, 1, 1, kCardClass, "卡类型")
    .variable("req", &NLCmdICCardCall::req, 2, 1024, kByteArr, "数据"))

std::shared_ptr<NLCmdComCardReader> NLCmdComCardReader::initWithCardType(uint8_t cardType,
                                                                         std::string_view hexCmd) {
  auto cmd = std::make_shared<NLCmdComCardReader>();
  cmd->cardType = cardType;
  // The text 0084000008 becomes the five bytes 00 84 00 00 08.
  cmd->hexCmdData = NLISOUtils::hexStr2Data(hexCmd);
  return cmd;
}
// This command has the same code E105 as NLCmdICCardCall, but its body is a one-byte cardType
// written by the plain byte serializer, not the card-class table, followed by the APDU at index 1.
NL_DEFINE_FIELDS(NLCmdComCardReaderResponse, NLAbstractSuccessResponse,
    .fixed("respData", &NLCmdComCardReaderResponse::respData, 0, 1, kByteArr, "应答数据"))
NL_DEFINE_COMMAND(NLCmdComCardReader, NLCommonDeviceCommand, "E105", NLCmdComCardReaderResponse,
    .fixed("cardType", &NLCmdComCardReader::cardType, 0, 1, NLSerializerOf<NLByteSerializer>, "卡类型")
    .variable("hexCmdData", &NLCmdComCardReader::hexCmdData, 1, 1024, kByteArr, "Hex命令及数据"))
