/*
 * Builds the E2 contactless command objects and declares, for each command and its reply, the
 * order, length and serializer of the fields sent on the wire. Each factory makes a fresh object,
 * fills its members from the arguments and returns it, keeping nothing between commands.
 * NL_DEFINE_COMMAND binds a command class to its code string, its response class and its request
 * fields. NL_DEFINE_FIELDS lists what a reply carries beyond success. Fields are numbered from 0
 * in wire order; a fixed field must have exactly its length, and a variable one at most its
 * maximum.
 */
#include "MTypeSDK/RIRUD/NLQPCardCommands.h"

#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"

using platform::Bytes;

namespace {

using nlserializers::kInteger;
using nlserializers::kInteger2;
using nlserializers::kByteArr;
// Key modes go through their own serializer rather than kInteger, so a mode outside its table is
// refused when the command is encoded.
constexpr auto kKeyMode = NLSerializerOf<NLQPKeyModeSerializer>;

// Shared by the write, increment and decrement factories, which take a block number and a payload;
// C needs public blockNo and data members, and the payload is moved in, so the Bytes taken by
// value are not copied again.
template <typename C>
std::shared_ptr<C> blockCommand(int32_t blockNo, Bytes data) {
  auto cmd = std::make_shared<C>();
  cmd->blockNo = blockNo;
  cmd->data = std::move(data);
  return cmd;
}

}  // namespace

// --- E201 / E202 / E203 --------------------------------------------------------

std::shared_ptr<NLCmdQPCardEnable> NLCmdQPCardEnable::initWithCardType(int32_t cardType, int32_t timeout) {
  auto cmd = std::make_shared<NLCmdQPCardEnable>();
  // The requested type is encoded through the card-class serializer, while the reply's qpCardType
  // comes back as a raw byte, not mapped through that table.
  cmd->qpCardType = cardType;
  cmd->timeout = timeout;
  return cmd;
}
// The serial number is the one variable field of the reply, up to 1024 bytes, between the one-byte
// type and the two-byte ATQA.
NL_DEFINE_FIELDS(NLCmdQPCardEnableResponse, NLAbstractSuccessResponse,
    .fixed("qpCardType", &NLCmdQPCardEnableResponse::qpCardType, 0, 1, NLSerializerOf<NLByteSerializer>, "卡类型")
    .variable("cardSerialNo", &NLCmdQPCardEnableResponse::cardSerialNo, 1, 1024, kByteArr, "卡片内部序列号")
    .fixed("ATQA", &NLCmdQPCardEnableResponse::ATQA, 2, 2, kByteArr, "ATQA"))
NL_DEFINE_COMMAND(NLCmdQPCardEnable, NLCommonDeviceCommand, "E201", NLCmdQPCardEnableResponse,
    .fixed("qpCardType", &NLCmdQPCardEnable::qpCardType, 0, 1, NLSerializerOf<NLQPCardClassSerializer>, "寻卡类型")
    .fixed("timeout", &NLCmdQPCardEnable::timeout, 1, 2, kInteger2, "超时时间"))

std::shared_ptr<NLCmdQPCardDisable> NLCmdQPCardDisable::initWithTimeout(int32_t timeout) {
  auto cmd = std::make_shared<NLCmdQPCardDisable>();
  cmd->timeout = timeout;
  return cmd;
}
// E202 answers with success alone, so its reply declares no fields; the same holds for E205 to
// E208 and E20A to E20C.
NL_DEFINE_FIELDS(NLCmdQPCardDisableResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPCardDisable, NLCommonDeviceCommand, "E202", NLCmdQPCardDisableResponse,
    .fixed("timeout", &NLCmdQPCardDisable::timeout, 0, 2, kInteger2, "超时时间"))

std::shared_ptr<NLCmdQPCardCall> NLCmdQPCardCall::initWithReq(Bytes req) {
  auto cmd = std::make_shared<NLCmdQPCardCall>();
  cmd->req = std::move(req);
  return cmd;
}
// Request and reply are both passed through as byte arrays of at most 1024 bytes; the APDU is not
// parsed here.
NL_DEFINE_FIELDS(NLCmdQPCardCallResponse, NLAbstractSuccessResponse,
    .variable("data", &NLCmdQPCardCallResponse::data, 0, 1024, kByteArr, "应答数据"))
NL_DEFINE_COMMAND(NLCmdQPCardCall, NLCommonDeviceCommand, "E203", NLCmdQPCardCallResponse,
    .variable("req", &NLCmdQPCardCall::req, 0, 1024, kByteArr, "数据"))

// --- E205 .. E208 keys and authentication --------------------------------------

std::shared_ptr<NLCmdQPCardStoreKey> NLCmdQPCardStoreKey::initWithKeyMode(int32_t keyMode, int32_t keyIndex,
                                                                          Bytes key) {
  auto cmd = std::make_shared<NLCmdQPCardStoreKey>();
  cmd->keyMode = keyMode;
  cmd->keyIndex = keyIndex;
  cmd->key = std::move(key);
  return cmd;
}
// keyIndex is one byte naming a slot in the reader, and the key must be exactly six bytes.
NL_DEFINE_FIELDS(NLCmdQPCardStoreKeyResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPCardStoreKey, NLCommonDeviceCommand, "E205", NLCmdQPCardStoreKeyResponse,
    .fixed("keyMode", &NLCmdQPCardStoreKey::keyMode, 0, 1, kKeyMode, "KEY模式")
    .fixed("keyIndex", &NLCmdQPCardStoreKey::keyIndex, 1, 1, kInteger, "密钥存储区(接口芯片中)")
    .fixed("key", &NLCmdQPCardStoreKey::key, 2, 6, kByteArr, "密钥"))

std::shared_ptr<NLCmdQPCardLoadKey> NLCmdQPCardLoadKey::initWithKeyMode(int32_t keyMode, int32_t keyIndex) {
  auto cmd = std::make_shared<NLCmdQPCardLoadKey>();
  cmd->keyMode = keyMode;
  cmd->keyIndex = keyIndex;
  return cmd;
}
// E206 carries no key bytes, only the mode and the slot of a key stored by E205, so it has nothing
// to wipe.
NL_DEFINE_FIELDS(NLCmdQPCardLoadKeyResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPCardLoadKey, NLCommonDeviceCommand, "E206", NLCmdQPCardLoadKeyResponse,
    .fixed("keyMode", &NLCmdQPCardLoadKey::keyMode, 0, 1, kKeyMode, "KEY模式")
    .fixed("keyIndex", &NLCmdQPCardLoadKey::keyIndex, 1, 1, kInteger, "密钥存储区(接口芯片中)"))

std::shared_ptr<NLCmdQPAuthByLoadKey> NLCmdQPAuthByLoadKey::initWithKeyMode(int32_t keyMode, int32_t blockNo,
                                                                            Bytes snr) {
  auto cmd = std::make_shared<NLCmdQPAuthByLoadKey>();
  cmd->keyMode = keyMode;
  cmd->blockNo = blockNo;
  cmd->SNR = std::move(snr);
  return cmd;
}
// The wire order is mode, SNR, block, unlike the factory's argument order of mode, block, serial;
// the positions here decide the bytes sent.
NL_DEFINE_FIELDS(NLCmdQPAuthByLoadKeyResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPAuthByLoadKey, NLCommonDeviceCommand, "E207", NLCmdQPAuthByLoadKeyResponse,
    .fixed("keyMode", &NLCmdQPAuthByLoadKey::keyMode, 0, 1, kKeyMode, "KEY模式")
    .fixed("SNR", &NLCmdQPAuthByLoadKey::SNR, 1, 4, kByteArr, "SNR")
    .fixed("blockNo", &NLCmdQPAuthByLoadKey::blockNo, 2, 1, kInteger, "要认证的块号"))

std::shared_ptr<NLCmdQPAuthByExtendKey> NLCmdQPAuthByExtendKey::initWithKeyMode(int32_t keyMode, int32_t blockNo,
                                                                                Bytes snr, Bytes key) {
  auto cmd = std::make_shared<NLCmdQPAuthByExtendKey>();
  cmd->keyMode = keyMode;
  cmd->blockNo = blockNo;
  cmd->SNR = std::move(snr);
  cmd->key = std::move(key);
  return cmd;
}
// Same layout as E207, with the six-byte key added at position 3.
NL_DEFINE_FIELDS(NLCmdQPAuthByExtendKeyResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPAuthByExtendKey, NLCommonDeviceCommand, "E208", NLCmdQPAuthByExtendKeyResponse,
    .fixed("keyMode", &NLCmdQPAuthByExtendKey::keyMode, 0, 1, kKeyMode, "KEY模式")
    .fixed("SNR", &NLCmdQPAuthByExtendKey::SNR, 1, 4, kByteArr, "SNR")
    .fixed("blockNo", &NLCmdQPAuthByExtendKey::blockNo, 2, 1, kInteger, "要认证的块号")
    .fixed("key", &NLCmdQPAuthByExtendKey::key, 3, 6, kByteArr, "密钥"))

// --- E209 .. E20C blocks ---------------------------------------------------------

std::shared_ptr<NLCmdQPCardReadData> NLCmdQPCardReadData::initWithBlockNo(int32_t blockNo) {
  // A read takes no payload, so it is built directly rather than through blockCommand.
  auto cmd = std::make_shared<NLCmdQPCardReadData>();
  cmd->blockNo = blockNo;
  return cmd;
}
// A read answers exactly one 16-byte block, the size E20A writes.
NL_DEFINE_FIELDS(NLCmdQPCardReadDataResponse, NLAbstractSuccessResponse,
    .fixed("data", &NLCmdQPCardReadDataResponse::data, 0, 16, kByteArr, "Data"))
NL_DEFINE_COMMAND(NLCmdQPCardReadData, NLCommonDeviceCommand, "E209", NLCmdQPCardReadDataResponse,
    .fixed("blockNo", &NLCmdQPCardReadData::blockNo, 0, 1, kInteger, "块号"))

std::shared_ptr<NLCmdQPCardWriteData> NLCmdQPCardWriteData::initWithBlockNo(int32_t blockNo, Bytes data) {
  return blockCommand<NLCmdQPCardWriteData>(blockNo, std::move(data));
}
NL_DEFINE_FIELDS(NLCmdQPCardWriteDataResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPCardWriteData, NLCommonDeviceCommand, "E20A", NLCmdQPCardWriteDataResponse,
    .fixed("blockNo", &NLCmdQPCardWriteData::blockNo, 0, 1, kInteger, "块号")
    .fixed("data", &NLCmdQPCardWriteData::data, 1, 16, kByteArr, "Data"))

std::shared_ptr<NLCmdQPCardIncrement> NLCmdQPCardIncrement::initWithBlockNo(int32_t blockNo, Bytes data) {
  // Increment and decrement share one layout, block then four bytes, and differ only in their
  // codes, E20B and E20C.
  return blockCommand<NLCmdQPCardIncrement>(blockNo, std::move(data));
}
NL_DEFINE_FIELDS(NLCmdQPCardIncrementResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPCardIncrement, NLCommonDeviceCommand, "E20B", NLCmdQPCardIncrementResponse,
    .fixed("blockNo", &NLCmdQPCardIncrement::blockNo, 0, 1, kInteger, "块号")
    .fixed("data", &NLCmdQPCardIncrement::data, 1, 4, kByteArr, "Data"))

std::shared_ptr<NLCmdQPCardDecrement> NLCmdQPCardDecrement::initWithBlockNo(int32_t blockNo, Bytes data) {
  return blockCommand<NLCmdQPCardDecrement>(blockNo, std::move(data));
}
NL_DEFINE_FIELDS(NLCmdQPCardDecrementResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdQPCardDecrement, NLCommonDeviceCommand, "E20C", NLCmdQPCardDecrementResponse,
    .fixed("blockNo", &NLCmdQPCardDecrement::blockNo, 0, 1, kInteger, "块号")
    .fixed("data", &NLCmdQPCardDecrement::data, 1, 4, kByteArr, "Data"))
