/*
 * Builds the card reader's command objects and declares how each one's fields and reply are laid
 * out. Factories check the caller's values, convert them to wire form (module types into a unit
 * bit mask, tracks into a read-mode byte, time-outs into whole seconds, text into GB18030) and
 * push a reason on the shared error stack for what they refuse or skip. The NL_DEFINE_FIELDS and
 * NL_DEFINE_COMMAND tables then give each field's position, size and serializer, and the payload
 * serializer uses them when a command is sent or a reply is read. Reply helpers turn masks and
 * track bytes back into module type and track lists.
 */
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"

#include "MTypeSDK/MTypeSDK/NLDump.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypeSDK/NLTrackEncryptAlgorithm.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/MTypexSDK/NLSerializer.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/text.h"

using platform::Bytes;

namespace {

using nlserializers::kByte;
using nlserializers::kByteArr;
using nlserializers::kInteger;
using nlserializers::kString;
// Short names for the serializer factories that the account and swipe-result fields use in the
// tables below.
constexpr auto kAccount = NLSerializerOf<NLAccountSerializer>;
constexpr auto kSwipeResult = NLSerializerOf<NLSwipeResultTypeSerializer>;

// The mask that the symmetric read and the read-and-keep send by default.
const Bytes& defaultAcctMask() {
  // Built once, on the first call; callers copy it into their own acctMask field.
  static const Bytes mask = NLISOUtils::hexStr2Data("00000000FFFFFF000000");
  return mask;
}

// The open time-out as the one-byte field carries it (whole seconds), or
// nullopt for a value the reader cannot take.
std::optional<int32_t> openTimeoutSeconds(int32_t timeout) {
  // The one-byte field takes 1..255 seconds directly; 1000..255999 are milliseconds cut to whole
  // seconds, e.g. 30000 -> 30, 1999 -> 1, 255999 -> 255. Values such as 0, 256 or 999 fall through
  // to nullopt.
  if (timeout >= 1 && timeout <= 255) return timeout;
  if (timeout >= 1000 && timeout <= 255999) return timeout / 1000;
  return std::nullopt;
}

// 0 marks a type with no unit: makeOpen skips it with a reason, while the 1102 factory ORs it in,
// where it changes nothing.
uint8_t unitBit(int32_t moduleType) {
  switch (moduleType) {
    case 4: return 0x01;
    case 5: return 0x02;
    case 6: return 0x04;
    default: return 0;
  }
}

// Shared by the three D101 open variants; C needs modelMask and timeout members. The time-out is
// checked before anything is built, so a refused one yields nullptr. Unknown types are skipped
// rather than refused, so a list of only unknown types still gives a command, with mask 0.
// Duplicates are harmless because the bits are ORed, e.g. {4, 6, 4} -> 0x05.
template <typename C>
std::shared_ptr<C> makeOpen(const std::vector<int32_t>& moduleTypes, int32_t timeout) {
  const auto seconds = openTimeoutSeconds(timeout);
  if (!seconds) {
    pushReason(std::string(kNLOpenTimeoutRefusedText));
    return nullptr;
  }
  auto cmd = std::make_shared<C>();
  for (int32_t type : moduleTypes) {
    const uint8_t bit = unitBit(type);
    if (bit == 0) {
      pushReason(std::string(kNLUnknownModuleTypeText));
      continue;
    }
    cmd->modelMask |= bit;
  }
  cmd->timeout = *seconds;
  return cmd;
}

// The 44-byte limit is not checked here; the field declaration enforces it when the command is
// sent. A failed encoding leaves screenShow empty, so the open still goes out without a prompt.
void setScreenShow(NLCmdOpenCardReaderWithScreenShow& cmd, const std::string& text) {
  if (text.empty()) return;
  auto bytes = NLSerializerOf<NLGBKStringSerializer>()->pack(platform::Value(text));
  if (!bytes) {
    pushReason("UnsupportedEncodingException:failed to getBytes!GB18030");
    return;
  }
  cmd.screenShow = std::move(*bytes);
}

// A null key leaves index 0 and an empty payload. Otherwise the index is always copied, but the
// key bytes go out only when isUsingOutWK is set; otherwise the variable key field is sent empty.
void setWorkingKey(const std::shared_ptr<NLWorkingKey>& wk, int32_t& keyIndex, Bytes& keyPayload) {
  if (!wk) return;
  keyIndex = wk->index;
  if (wk->isUsingOutWK) keyPayload = wk->wk;
}

// A text field the caller gave that GB18030 cannot carry: the same -106
// error a field that does not fit gives, so nothing half-filled is sent.
bool encodable(const std::string& text, const std::string& label) {
  // Packing here only tests whether the text can be encoded, and the bytes are thrown away. The
  // field itself is packed again from additionalMsg when the command is sent.
  if (NLSerializerOf<NLStringSerializer>()->pack(platform::Value(text))) return true;
  NLAbstractCommandSerializer::serializationError("[" + label + "]failed to getBytes!GB18030");
  return false;
}

}  // namespace

// --- D101 / D102 -------------------------------------------------------------

std::shared_ptr<NLCmdOpenSwiper> NLCmdOpenSwiper::initWithReadModel(int32_t readModel, int32_t timeout) {
  // Checked before the object is made, so a bad time-out yields nullptr. A read mode outside 0..3
  // keeps the default 0; for example, mode 2 goes out as 3.
  if (timeout < 1 || timeout > 255) {
    pushReason(std::string(kNLSwiperTimeoutRefusedText));
    return nullptr;
  }
  auto cmd = std::make_shared<NLCmdOpenSwiper>();
  if (readModel >= 0 && readModel <= 3) cmd->readModel = static_cast<uint8_t>(readModel + 1);
  cmd->timeout = timeout;
  return cmd;
}

// Checks the bits in a fixed order and stops at the first one set, so 0x06 gives {5} and 0x07
// gives {4}. The 1102 reply instead lists every bit set.
std::vector<int32_t> NLCmdOpenCardReaderResponse::moduleTypes() const {
  if (modelMask & 0x01) return {4};
  if (modelMask & 0x02) return {5};
  if (modelMask & 0x04) return {6};
  return {};
}

std::shared_ptr<NLCmdOpenCardReader> NLCmdOpenCardReader::initWithModuleTypes(const std::vector<int32_t>& moduleTypes,
                                                                              int32_t timeout) {
  return makeOpen<NLCmdOpenCardReader>(moduleTypes, timeout);
}

std::shared_ptr<NLDeviceCommand> NLCmdOpenCardReader::abortCommand() const {
  return std::make_shared<NLCmdCancelAndReset>();
}

std::shared_ptr<NLCmdOpenCardReaderWithScreenShow> NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes(
    const std::vector<int32_t>& moduleTypes, int32_t timeout, const std::string& screenShow) {
  // The prompt is applied only when the open itself was made; a prompt that cannot be encoded
  // still returns the command.
  auto cmd = makeOpen<NLCmdOpenCardReaderWithScreenShow>(moduleTypes, timeout);
  if (cmd) setScreenShow(*cmd, screenShow);
  return cmd;
}

// Packages the units taken from the mask, the result type and the SNR bytes as one result object.
std::shared_ptr<NLCardReaderResult> NLCmdOpenCardReaderWithRuleResponse::cardReaderResult() const {
  return NLCardReaderResult::initWithCardReaders(moduleTypes(), cardResultType, snr);
}

std::shared_ptr<NLCmdOpenCardReaderWithRule> NLCmdOpenCardReaderWithRule::initWithModuleTypes(
    const std::vector<int32_t>& moduleTypes, int32_t timeout, const std::string& screenShow, int32_t openCardRule) {
  auto cmd = makeOpen<NLCmdOpenCardReaderWithRule>(moduleTypes, timeout);
  // Without this check a refused time-out would be dereferenced below.
  if (!cmd) return nullptr;
  setScreenShow(*cmd, screenShow);
  cmd->openCardRule = openCardRule;
  // One byte with the value 2. The interval of 500 is packed into two bytes and dereferenced
  // without a check; 500 needs only two bytes.
  cmd->effectivetimes = Bytes{0x02};
  cmd->intervaltimes = *NLISOUtils::packIntToBytes(500, 2, true);
  return cmd;
}

// The numbers after each member are its position in the body and its size in bytes; the label
// names the field in a -106 error. The swiper and card reader opens share code D101 and differ
// only in body layout; both D102 closes have an empty body.
NL_DEFINE_FIELDS(NLCmdOpenSwiperResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdOpenSwiper, NLCommonDeviceCommand, "D101", NLCmdOpenSwiperResponse,
    .fixed("readModel", &NLCmdOpenSwiper::readModel, 0, 1, kByte, "读卡模式")
    .fixed("timeout", &NLCmdOpenSwiper::timeout, 1, 1, kInteger, "超时时间"))

NL_DEFINE_FIELDS(NLCmdOpenCardReaderResponse, NLAbstractSuccessResponse,
    .fixed("modelMask", &NLCmdOpenCardReaderResponse::modelMask, 0, 1, kByte, "读卡模式"))
NL_DEFINE_COMMAND(NLCmdOpenCardReader, NLAbortableDeviceCommand, "D101", NLCmdOpenCardReaderResponse,
    .fixed("modelMask", &NLCmdOpenCardReader::modelMask, 0, 1, kByte, "读卡模式")
    .fixed("timeout", &NLCmdOpenCardReader::timeout, 2, 1, kInteger, "超时时间"))

NL_DEFINE_FIELDS(NLCmdOpenCardReaderWithScreenShow, NLCmdOpenCardReader,
    .variable("screenShow", &NLCmdOpenCardReaderWithScreenShow::screenShow, 3, 44, kByteArr, "屏显信息"))

NL_DEFINE_FIELDS(NLCmdOpenCardReaderWithRuleResponse, NLCmdOpenCardReaderResponse,
    .variable("cardResultType", &NLCmdOpenCardReaderWithRuleResponse::cardResultType, 1, 1,
              NLSerializerOf<NLCardResultTypeSerializer>, "刷卡结果")
    .variable("snr", &NLCmdOpenCardReaderWithRuleResponse::snr, 2, 256, kByteArr, "SNR"))
NL_DEFINE_COMMAND(NLCmdOpenCardReaderWithRule, NLCmdOpenCardReaderWithScreenShow, "D101",
                  NLCmdOpenCardReaderWithRuleResponse,
    .fixed("openCardRule", &NLCmdOpenCardReaderWithRule::openCardRule, 4, 1, NLSerializerOf<NLCardRuleSerializer>,
           "刷卡规则")
    .fixed("effectivetimes", &NLCmdOpenCardReaderWithRule::effectivetimes, 5, 1, kByteArr, "非接寻卡有效次数")
    .fixed("intervaltimes", &NLCmdOpenCardReaderWithRule::intervaltimes, 6, 2, kByteArr, "寻卡时间间隔"))

NL_DEFINE_FIELDS(NLCmdCloseSwiperResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdCloseSwiper, NLCommonDeviceCommand, "D102", NLCmdCloseSwiperResponse)
NL_DEFINE_FIELDS(NLCmdCloseCardReaderResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdCloseCardReader, NLCommonDeviceCommand, "D102", NLCmdCloseCardReaderResponse)

// --- Track lists -------------------------------------------------------------

uint8_t NLSwipeReadModelUtil::toReadModel(const std::vector<int32_t>& readModels) {
  // A single 18 ends the scan and discards any bits gathered before it. Examples: {1, 4} -> 0x05,
  // {2, 18} -> 18, {3} -> 0, and an empty list -> 0.
  uint8_t mask = 0;
  for (int32_t model : readModels) {
    if (model == 18) return 18;
    if (model == 1 || model == 2 || model == 4) mask |= static_cast<uint8_t>(model);
  }
  return mask;
}

// Tracks come back in ascending order whatever the byte's layout, e.g. 0x05 -> {1, 4} and 0x06 ->
// {2, 4}; 0x08 and 0 give nullopt.
std::optional<std::vector<int32_t>> NLCmdReadPlainResultResponse::readModelsFromTrackIndicatingbit(uint8_t trackByte) {
  if (trackByte == 0 || trackByte > 7) return std::nullopt;
  std::vector<int32_t> tracks;
  for (int32_t bit : {1, 2, 4})
    if (trackByte & bit) tracks.push_back(bit);
  return tracks;
}

// Virtual so that the D106 reply can add its error reason while reusing the same bit decoding.
std::optional<std::vector<int32_t>> NLCmdReadPlainResultResponse::readModels() const {
  return readModelsFromTrackIndicatingbit(trackIndicatingbit);
}

std::shared_ptr<NLAccount> NLCmdReadPlainResultResponse::accountInfo() const {
  // The hash bytes are turned into hexadecimal text before the account object is made.
  return NLAccount::initWithAcctId(account, NLISOUtils::hexStringWithData(accountHash));
}

std::optional<std::vector<int32_t>> NLCmdReadSimposResultAndSaveResponse::readModelsFromTrackIndicatingbit(
    uint8_t trackByte) {
  // The result is returned unchanged; only the failure path adds a reason, carrying the byte as a
  // hex dump.
  auto tracks = NLCmdReadPlainResultResponse::readModelsFromTrackIndicatingbit(trackByte);
  if (!tracks) pushReason("illegal input! " + NLDump::hexDumpWithBytes(&trackByte, 1));
  return tracks;
}

std::optional<std::vector<int32_t>> NLCmdReadSimposResultAndSaveResponse::readModels() const {
  return readModelsFromTrackIndicatingbit(trackIndicatingbit);
}

// --- D104 --------------------------------------------------------------------

std::shared_ptr<NLCmdReadPlainResult> NLCmdReadPlainResult::initWithReadModels(const std::vector<int32_t>& models) {
  // Built the same way as NLCmdAuthSwiper below; the two differ only in the reply type that
  // decodes the answer.
  auto cmd = std::make_shared<NLCmdReadPlainResult>();
  cmd->readModel = NLSwipeReadModelUtil::toReadModel(models);
  return cmd;
}

std::shared_ptr<NLCmdAuthSwiper> NLCmdAuthSwiper::initWithReadModels(const std::vector<int32_t>& models) {
  auto cmd = std::make_shared<NLCmdAuthSwiper>();
  cmd->readModel = NLSwipeReadModelUtil::toReadModel(models);
  return cmd;
}

// Fixed fields come first (result, 10-byte account, 20-byte hash, track byte); each track then
// follows as a variable field of at most 256 bytes. The subclass reply for D105 continues from
// position 7.
NL_DEFINE_FIELDS(NLCmdReadPlainResultResponse, NLAbstractSuccessResponse,
    .fixed("rsltType", &NLCmdReadPlainResultResponse::rsltType, 0, 1, kSwipeResult, "返回状态")
    .fixed("account", &NLCmdReadPlainResultResponse::account, 1, 10, kAccount, "主账号")
    .fixed("accountHash", &NLCmdReadPlainResultResponse::accountHash, 2, 20, kByteArr, "主账号哈希值")
    .fixed("trackIndicatingbit", &NLCmdReadPlainResultResponse::trackIndicatingbit, 3, 1, kByte, "磁道信息指示位")
    .variable("firstTrackData", &NLCmdReadPlainResultResponse::firstTrackData, 4, 256, kByteArr, "1磁道")
    .variable("secondTrackData", &NLCmdReadPlainResultResponse::secondTrackData, 5, 256, kByteArr, "2磁道")
    .variable("thirdTrackData", &NLCmdReadPlainResultResponse::thirdTrackData, 6, 256, kByteArr, "3磁道"))
NL_DEFINE_COMMAND(NLCmdReadPlainResult, NLCommonDeviceCommand, "D104", NLCmdReadPlainResultResponse,
    .fixed("readModel", &NLCmdReadPlainResult::readModel, 0, 1, kByte, "模式"))

NL_DEFINE_FIELDS(NLCmdAuthSwiperResponse, NLAbstractSuccessResponse,
    .property("rsltType", &NLCmdAuthSwiperResponse::rsltType))
NL_DEFINE_COMMAND(NLCmdAuthSwiper, NLCommonDeviceCommand, "D104", NLCmdAuthSwiperResponse,
    .fixed("readModel", &NLCmdAuthSwiper::readModel, 0, 1, kByte, "模式"))

// --- D105 --------------------------------------------------------------------

std::shared_ptr<NLCmdReadSimposResult> NLCmdReadSimposResult::initWithReadModels(
    const std::vector<int32_t>& readModels, int32_t trackSecurityPaddingType, const std::shared_ptr<NLWorkingKey>& wk,
    const Bytes& seed, const Bytes& flowId, const std::string& encryptAlgorithm) {
  auto cmd = std::make_shared<NLCmdReadSimposResult>();
  cmd->readModel = NLSwipeReadModelUtil::toReadModel(readModels);
  cmd->flowId = flowId;
  // D105 always sends ten zero bytes as the mask; the D106 default mask is not used here.
  cmd->acctMask = Bytes(10, 0x00);
  setWorkingKey(wk, cmd->keyIndex, cmd->keyPayload);
  // Only padding type 1 sends the seed. An unsupported type is reported but does not stop the
  // command, and it goes out with no random value.
  if (trackSecurityPaddingType == 1) {
    cmd->random = seed;
  } else if (trackSecurityPaddingType != 0) {
    pushReason("IllegalArgumentException:NOT SUPPORT THIS TYPE!" + std::to_string(trackSecurityPaddingType));
  }
  auto model = NLAlgorithmModel::get(encryptAlgorithm);
  // The command is still returned rather than nullptr, with public key index, algorithm and mode
  // left at 0, so a caller must look at the error stack to notice the failure.
  if (!model) {
    pushReason("IllegalArgumentException:NOT SUPPORT THIS ALGORITHM!" + std::to_string(cmd->encryptAlgorithm));
    return cmd;
  }
  cmd->encryptAlgorithm = model->encryptAlgorithm;
  cmd->encryptModel = model->algorithmType;
  cmd->publicKeyIndex = model->publicKeyIndex;
  return cmd;
}

std::shared_ptr<NLCmdReadSimposResult> NLCmdReadSimposResult::initWithReadModels(
    const std::vector<int32_t>& readModels, const std::shared_ptr<NLWorkingKey>& wk, const Bytes& seed,
    const Bytes& flowId, const std::string& encryptAlgorithm) {
  // Padding type 0, so the seed is never sent by this overload.
  return initWithReadModels(readModels, 0, wk, seed, flowId, encryptAlgorithm);
}

std::shared_ptr<NLCmdReadSimposResult> NLCmdReadSimposResult::initWithReadModels(
    const std::vector<int32_t>& readModels, int32_t trackSecurityPaddingType, const std::shared_ptr<NLWorkingKey>& wk,
    const Bytes& seed, const Bytes& flowId, const std::string& encryptAlgorithm, const std::string& additionalMsg) {
  // Checked before anything is built, so a message that cannot be encoded gives nullptr rather
  // than a command without its message.
  if (!encodable(additionalMsg, "附加信息")) return nullptr;
  // The six-argument factory returns the command even after it pushes reasons, so cmd is never
  // null here.
  auto cmd = initWithReadModels(readModels, trackSecurityPaddingType, wk, seed, flowId, encryptAlgorithm);
  cmd->additionalMsg = additionalMsg;
  return cmd;
}

// Extends the D104 layout at positions 7..10: a 4-character expiry, a 3-character service code, a
// 10-byte KSN and up to 256 bytes of extra data.
NL_DEFINE_FIELDS(NLCmdReadSimposResultResponse, NLCmdReadPlainResultResponse,
    .fixed("validDate", &NLCmdReadSimposResultResponse::validDate, 7, 4, kString, "二磁的有效期和服务代码")
    .fixed("serviceCode", &NLCmdReadSimposResultResponse::serviceCode, 8, 3, kString, "服务代码")
    .fixed("ksn", &NLCmdReadSimposResultResponse::ksn, 9, 10, kByteArr, "ksn")
    .variable("extInfo", &NLCmdReadSimposResultResponse::extInfo, 10, 256, kByteArr, "附加信息"))
NL_DEFINE_COMMAND(NLCmdReadSimposResult, NLCommonDeviceCommand, "D105", NLCmdReadSimposResultResponse,
    .fixed("publicKeyIndex", &NLCmdReadSimposResult::publicKeyIndex, 0, 1, kInteger, "公钥索引")
    .fixed("readModel", &NLCmdReadSimposResult::readModel, 1, 1, kByte, "模式")
    .fixed("acctMask", &NLCmdReadSimposResult::acctMask, 2, 10, kByteArr, "主账号屏蔽掩码")
    .fixed("encryptAlgorithm", &NLCmdReadSimposResult::encryptAlgorithm, 3, 1, kInteger, "加密算法标识")
    .fixed("keyIndex", &NLCmdReadSimposResult::keyIndex, 4, 1, kInteger, "密钥索引")
    .variable("keyPayload", &NLCmdReadSimposResult::keyPayload, 5, 24, kByteArr, "密钥")
    .fixed("random", &NLCmdReadSimposResult::random, 6, 8, kByteArr, "随机数(或金额)", NLPadding::right(0x00))
    .fixed("flowId", &NLCmdReadSimposResult::flowId, 7, 12, kByteArr, "平台流水号", NLPadding::right(0x00))
    .fixed("encryptModel", &NLCmdReadSimposResult::encryptModel, 8, 1, kInteger, "算法模式")
    .variable("additionalMsg", &NLCmdReadSimposResult::additionalMsg, 9, 256, kString, "附加信息"))

// --- D106 --------------------------------------------------------------------

std::shared_ptr<NLCmdReadSimposResultAndSave> NLCmdReadSimposResultAndSave::initWithReadModels(
    const std::vector<int32_t>& readModels, const Bytes& acctMask, int32_t trackSecurityPaddingType,
    const std::shared_ptr<NLWorkingKey>& wk, const Bytes& seed, const std::string& flowId,
    const std::string& encryptAlgorithm, const Bytes& accountTag, const Bytes& firstTrackTag,
    const Bytes& secondTrackTag, const Bytes& thirdTrackTag) {
  auto cmd = std::make_shared<NLCmdReadSimposResultAndSave>();
  cmd->readModel = NLSwipeReadModelUtil::toReadModel(readModels);
  // The text is read as hexadecimal, e.g. "0102" becomes 01 02, which the field pads to 12 bytes.
  cmd->flowId = NLISOUtils::hexStr2Data(flowId);
  cmd->acctMask = acctMask.empty() ? defaultAcctMask() : acctMask;
  setWorkingKey(wk, cmd->keyIndex, cmd->keyPayload);
  // Also the field's default; set again here so that the factory alone fixes the value sent.
  cmd->publicKeyIndex = 255;
  // Unlike D105, padding type 1 also sets the paddingType field to 1 alongside the random value.
  if (trackSecurityPaddingType == 1) {
    cmd->random = seed;
    cmd->paddingType = 1;
  } else if (trackSecurityPaddingType != 0) {
    pushReason("NOT SUPPORT THIS TYPE! " + std::to_string(trackSecurityPaddingType));
  }
  // A BY_TELUVO_MODEL name leaves the algorithm at its default 0 without a reason; any other
  // unknown name also sends 0, but pushes a reason.
  if (encryptAlgorithm == NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL()) {
    cmd->encryptAlgorithm = 1;
  } else if (encryptAlgorithm != NLTrackEncryptAlgorithm::BY_TELUVO_MODEL()) {
    pushReason("NOT SUPPORT THIS ALGORITHM! " + encryptAlgorithm);
  }
  cmd->accountTag = accountTag;
  cmd->firstTrackDataTag = firstTrackTag;
  cmd->secondTrackDataTag = secondTrackTag;
  cmd->thirdTrackDataTag = thirdTrackTag;
  return cmd;
}

// The reply keeps the D104 layout exactly; only its readModels decoding differs. Each of the four
// tags is at most 3 bytes.
NL_DEFINE_FIELDS(NLCmdReadSimposResultAndSaveResponse, NLCmdReadPlainResultResponse)
NL_DEFINE_COMMAND(NLCmdReadSimposResultAndSave, NLCommonDeviceCommand, "D106", NLCmdReadSimposResultAndSaveResponse,
    .fixed("publicKeyIndex", &NLCmdReadSimposResultAndSave::publicKeyIndex, 0, 1, kInteger, "公钥索引")
    .fixed("readModel", &NLCmdReadSimposResultAndSave::readModel, 1, 1, kByte, "模式")
    .fixed("acctMask", &NLCmdReadSimposResultAndSave::acctMask, 2, 10, kByteArr, "主账号屏蔽掩码")
    .fixed("encryptAlgorithm", &NLCmdReadSimposResultAndSave::encryptAlgorithm, 3, 1, kInteger, "加密算法标识")
    .fixed("keyIndex", &NLCmdReadSimposResultAndSave::keyIndex, 4, 1, kInteger, "密钥索引")
    .variable("keyPayload", &NLCmdReadSimposResultAndSave::keyPayload, 5, 24, kByteArr, "密钥")
    .fixed("random", &NLCmdReadSimposResultAndSave::random, 6, 8, kByteArr, "随机数(或金额)", NLPadding::right(0x00))
    .fixed("flowId", &NLCmdReadSimposResultAndSave::flowId, 7, 12, kByteArr, "平台流水号", NLPadding::right(0x00))
    .fixed("paddingType", &NLCmdReadSimposResultAndSave::paddingType, 8, 1, kInteger, "算法模式(填充模式)")
    .variable("accountTag", &NLCmdReadSimposResultAndSave::accountTag, 9, 3, kByteArr,
              "设备内部保存的主账户信息标签值")
    .variable("firstTrackDataTag", &NLCmdReadSimposResultAndSave::firstTrackDataTag, 10, 3, kByteArr,
              "设备内部保存的加密1磁道信息标签值")
    .variable("secondTrackDataTag", &NLCmdReadSimposResultAndSave::secondTrackDataTag, 11, 3, kByteArr,
              "设备内部保存的二磁道加密信息标签值")
    .variable("thirdTrackDataTag", &NLCmdReadSimposResultAndSave::thirdTrackDataTag, 12, 3, kByteArr,
              "设备内部保存的三磁道加密信息标签值"))

// --- D103 --------------------------------------------------------------------

std::shared_ptr<NLCmdSymmetricEncryptSwiper> NLCmdSymmetricEncryptSwiper::initWithReadModels(
    const std::vector<int32_t>& readModels, const Bytes& seed, const Bytes& flowId,
    const std::string& encryptAlgorithm) {
  auto cmd = std::make_shared<NLCmdSymmetricEncryptSwiper>();
  cmd->readModel = NLSwipeReadModelUtil::toReadModel(readModels);
  cmd->flowId = flowId;
  // This command's acctMask is always the default mask; the D103 factory has no mask parameter.
  cmd->acctMask = defaultAcctMask();
  cmd->publicKeyIndex = 255;
  // An exact string comparison. With mode 1 the random field is left empty and is padded to eight
  // 00 bytes when sent.
  if (encryptAlgorithm == "DES_WITH_SECURITY_PADDING") {
    cmd->encryptModel = 1;
  } else {
    cmd->random = seed;
  }
  return cmd;
}

// rsltType has no position here either, so it keeps its default.
NL_DEFINE_FIELDS(NLCmdSymmetricEncryptSwiperResponse, NLAbstractSuccessResponse,
    .property("rsltType", &NLCmdSymmetricEncryptSwiperResponse::rsltType))
NL_DEFINE_COMMAND(NLCmdSymmetricEncryptSwiper, NLCommonDeviceCommand, "D103", NLCmdSymmetricEncryptSwiperResponse,
    .fixed("publicKeyIndex", &NLCmdSymmetricEncryptSwiper::publicKeyIndex, 0, 1, kInteger, "公钥索引")
    .fixed("readModel", &NLCmdSymmetricEncryptSwiper::readModel, 1, 1, kByte, "模式")
    .fixed("random", &NLCmdSymmetricEncryptSwiper::random, 2, 8, kByteArr, "随机数(或金额)", NLPadding::right(0x00))
    .fixed("flowId", &NLCmdSymmetricEncryptSwiper::flowId, 3, 12, kByteArr, "平台流水号", NLPadding::right(0x00))
    .fixed("acctMask", &NLCmdSymmetricEncryptSwiper::acctMask, 4, 10, kByteArr, "主账号屏蔽掩码")
    .fixed("encryptModel", &NLCmdSymmetricEncryptSwiper::encryptModel, 5, 1, kInteger, "算法模式"))

// --- 1102 --------------------------------------------------------------------

int32_t NLME11CmdOpenAndReadSimposResultResponse::rsltType() const { return modelMask == 0x11 ? 7 : 0; }

// Lists every bit set, in the order 4, 5, 6. For example, 0x05 -> {4, 6}; the 0x11 mask that
// rsltType reads as 7 gives {4}.
std::vector<int32_t> NLME11CmdOpenAndReadSimposResultResponse::moduleTypes() const {
  std::vector<int32_t> types;
  if (modelMask & 0x01) types.push_back(4);
  if (modelMask & 0x02) types.push_back(5);
  if (modelMask & 0x04) types.push_back(6);
  return types;
}

std::optional<std::string> NLME11CmdOpenAndReadSimposResultResponse::validDate() const {
  // Length is counted in UTF-16 units, so a seven-unit text such as "ABCD123" splits into "ABCD"
  // and "123". Any other length gives nullopt for both parts.
  if (platform::text::utf16Length(validDateServiceCode) != 7) return std::nullopt;
  return platform::text::utf16Substring(validDateServiceCode, 0, 4);
}

std::optional<std::string> NLME11CmdOpenAndReadSimposResultResponse::serviceCode() const {
  if (platform::text::utf16Length(validDateServiceCode) != 7) return std::nullopt;
  return platform::text::utf16Substring(validDateServiceCode, 4);
}

// Run by the factory before the module bits are ORed, so the mask starts from 0. acctMask is
// overwritten with panType right after.
void NLME11CmdOpenAndReadSimposResult::initializeFields() {
  modelMask = 0;
  acctMask = 255;
}

// Aborting the combined open-and-read sends the same cancel-and-reset command as aborting a plain
// open.
std::shared_ptr<NLDeviceCommand> NLME11CmdOpenAndReadSimposResult::abortCommand() const {
  return std::make_shared<NLCmdCancelAndReset>();
}

std::shared_ptr<NLME11CmdOpenAndReadSimposResult> NLME11CmdOpenAndReadSimposResult::initWithModuleTypes(
    const std::vector<int32_t>& moduleTypes, int32_t timeout, const std::vector<int32_t>& readModels,
    uint8_t panType, const std::string& encryptAlgorithm, const std::shared_ptr<NLWorkingKey>& wk,
    const Bytes& systemTime, const Bytes& random, const Bytes& appendData) {
  // Same time-out rule as makeOpen, with nullptr and the same reason for a refused value.
  const auto seconds = openTimeoutSeconds(timeout);
  if (!seconds) {
    pushReason(std::string(kNLOpenTimeoutRefusedText));
    return nullptr;
  }
  auto cmd = std::make_shared<NLME11CmdOpenAndReadSimposResult>();
  cmd->initializeFields();
  // Unknown module types add bit 0 and push no reason, unlike makeOpen.
  for (int32_t type : moduleTypes) cmd->modelMask |= unitBit(type);
  cmd->timeout = *seconds;
  cmd->readModel = NLSwipeReadModelUtil::toReadModel(readModels);
  cmd->acctMask = panType;
  // A name without a model entry leaves algorithm and mode at 0 and pushes no reason, unlike D105.
  // This command has no public key index field.
  if (auto model = NLAlgorithmModel::get(encryptAlgorithm)) {
    cmd->encryptAlgorithm = model->encryptAlgorithm;
    cmd->algorithmType = model->algorithmType;
  }
  setWorkingKey(wk, cmd->keyIndex, cmd->keyPayload);
  cmd->systemTime = systemTime;
  cmd->random = random;
  // The appended data travels in the flow id field. screenInfo and additionalMsg are never set by
  // this factory, so they go out as empty variable fields.
  cmd->flowId = appendData;
  return cmd;
}

// Every reply field after the mask is variable, so short answers still decode. In the command,
// positions 0..7 are fixed; the key, random value, flow id, screen text and message are variable
// fields at positions 8..12.
NL_DEFINE_FIELDS(NLME11CmdOpenAndReadSimposResultResponse, NLAbstractSuccessResponse,
    .fixed("modelMask", &NLME11CmdOpenAndReadSimposResultResponse::modelMask, 0, 1, kByte, "开启的读卡模式")
    .variable("account", &NLME11CmdOpenAndReadSimposResultResponse::account, 1, 10, kAccount, "主账号")
    .variable("firstTrackData", &NLME11CmdOpenAndReadSimposResultResponse::firstTrackData, 2, 256, kByteArr, "1磁道")
    .variable("secondTrackData", &NLME11CmdOpenAndReadSimposResultResponse::secondTrackData, 3, 256, kByteArr,
              "2磁道")
    .variable("thirdTrackData", &NLME11CmdOpenAndReadSimposResultResponse::thirdTrackData, 4, 256, kByteArr, "3磁道")
    .variable("validDateServiceCode", &NLME11CmdOpenAndReadSimposResultResponse::validDateServiceCode, 5, 7, kString,
              "二磁的有效期和服务代码")
    .variable("ksn", &NLME11CmdOpenAndReadSimposResultResponse::ksn, 6, 10, kByteArr, "ksn")
    .variable("extInfo", &NLME11CmdOpenAndReadSimposResultResponse::extInfo, 7, 256, kByteArr, "附加信息"))
NL_DEFINE_COMMAND(NLME11CmdOpenAndReadSimposResult, NLAbortableDeviceCommand, "1102",
                  NLME11CmdOpenAndReadSimposResultResponse,
    .fixed("modelMask", &NLME11CmdOpenAndReadSimposResult::modelMask, 0, 1, kByte, "读卡模式")
    .fixed("timeout", &NLME11CmdOpenAndReadSimposResult::timeout, 1, 1, kInteger, "超时时间")
    .fixed("readModel", &NLME11CmdOpenAndReadSimposResult::readModel, 2, 1, kByte, "模式")
    .fixed("acctMask", &NLME11CmdOpenAndReadSimposResult::acctMask, 3, 1, kByte, "主账号屏蔽掩码")
    .fixed("encryptAlgorithm", &NLME11CmdOpenAndReadSimposResult::encryptAlgorithm, 4, 1, kInteger, "加密算法标识")
    .fixed("keyIndex", &NLME11CmdOpenAndReadSimposResult::keyIndex, 5, 1, kInteger, "密钥索引")
    .fixed("algorithmType", &NLME11CmdOpenAndReadSimposResult::algorithmType, 6, 1, kInteger, "算法模式")
    .fixed("systemTime", &NLME11CmdOpenAndReadSimposResult::systemTime, 7, 6, kByteArr, "系统时间")
    .variable("keyPayload", &NLME11CmdOpenAndReadSimposResult::keyPayload, 8, 24, kByteArr, "密钥")
    .variable("random", &NLME11CmdOpenAndReadSimposResult::random, 9, 8, kByteArr, "随机数(或金额)")
    .variable("flowId", &NLME11CmdOpenAndReadSimposResult::flowId, 10, 12, kByteArr, "平台流水号")
    .variable("screenInfo", &NLME11CmdOpenAndReadSimposResult::screenInfo, 11, 44, kByteArr, "全屏信息")
    .variable("additionalMsg", &NLME11CmdOpenAndReadSimposResult::additionalMsg, 12, 256, kByteArr, "附加信息"))
