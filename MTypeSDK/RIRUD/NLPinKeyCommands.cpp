/*
 * Builds the reader's PIN-pad commands and lays out their bytes. Each factory fills a fresh
 * command from its arguments. The PIN-entry factories first turn the account text into bytes
 * through accountBytes, choosing ASCII, hexadecimal or no account from the account input type, and
 * return nullptr when that step fails. NL_DEFINE_FIELDS and NL_DEFINE_COMMAND then list each
 * response's and command's fields with position, size, serializer and label, giving the layout on
 * the wire. Abortable commands answer a cancel-and-reset command, and commands that hold clear
 * secrets hand those fields to nlWipeBytes in wipeSecrets.
 */
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/text.h"

using platform::Bytes;

namespace {

using nlserializers::kByteArr;
using nlserializers::kInteger;
using nlserializers::kByte;
using nlserializers::kString;
// Shorthands for the enum serializers shared by several commands below. They keep the field tables
// to one line each where they are reused.
constexpr auto kPinManage = NLSerializerOf<NLPinManageTypeSerializer>;
constexpr auto kAcctInput = NLSerializerOf<NLAccountInputTypeSerializer>;
constexpr auto kMacAlgorithm = NLSerializerOf<NLMacAlgorithmSerializer>;

// Serves both as the account field's label in the tables and as the prefix of the not-ASCII error
// text, so the error names the same field the table does.
constexpr const char* kAcctLabel = "主账号/主账号哈希值";
// Right-hand fill for the fixed 20-byte account field of 1A01 and the long 1A16. A 16-byte account
// goes out as those 16 bytes followed by four of these.
constexpr uint8_t kAcctPadding = 0x46;

// How a command takes the account text for one account input type.
enum class AcctForm { kAscii, kHex, kNone };

// The account bytes; nullopt (the -106 error pushed) when the text must go as
// ASCII and is not: the field would otherwise go out empty.
std::optional<Bytes> accountBytes(AcctForm form, const std::string& text) {
  // kNone is not a failure: it leaves the switch and yields an empty but present value. Only the
  // ASCII branch can answer nullopt.
  switch (form) {
    case AcctForm::kHex:
      // The hex branch has no failure path here; whatever hexStr2Data returns becomes the account
      // field unchanged.
      return NLISOUtils::hexStr2Data(text);
    case AcctForm::kAscii: {
      // encode answers an empty optional for text it cannot put in ASCII. That empty optional is
      // returned as is, and the caller turns it into a nullptr command.
      auto ascii = platform::text::encode(text, platform::text::Encoding::ASCII);
      if (!ascii) {
        NLAbstractCommandSerializer::serializationError(std::string("[") + kAcctLabel + "]not ASCII text");
      }
      return ascii;
    }
    // No account: the empty Bytes reaches the field, which the fixed layouts fill with
    // kAcctPadding and the variable layouts send as empty.
    case AcctForm::kNone:
      break;
  }
  return Bytes{};
}

// The key's cipher text when it travels with the command, else nothing.
Bytes keyBody(const NLWorkingKey& wk) { return wk.isUsingOutWK ? wk.wk : Bytes{}; }

// A fresh cancel-and-reset command on every call, so each abort gets its own instance rather than
// a shared one.
std::shared_ptr<NLDeviceCommand> cancelAndReset() { return std::make_shared<NLCmdCancelAndReset>(); }

}  // namespace

// --- 1A01 --------------------------------------------------------------------

std::shared_ptr<NLCmdStartStandardPinInput> NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(
    const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
    int32_t inputMaxLen, const Bytes& pinPadding, bool isEnterEnabled, const std::string& displayContent,
    int32_t timeout) {
  // Type 0 takes ASCII, 1 takes hex, and anything else, such as 2 or 3, sends no account. For
  // example, type 2 with text "6222" still yields a command, but its account field holds only the
  // padding byte.
  const AcctForm form = acctInputType == 0 ? AcctForm::kAscii : acctInputType == 1 ? AcctForm::kHex : AcctForm::kNone;
  auto account = accountBytes(form, acctSymbol);
  // The error has already been pushed by accountBytes, so this return only stops the build; no
  // half-filled command escapes.
  if (!account) return nullptr;
  auto cmd = std::make_shared<NLCmdStartStandardPinInput>();
  // The slot is sent whether or not the key body travels. keyBody leaves wkBody empty when the
  // reader should use the key it already holds.
  cmd->keyIndex = wk.index;
  cmd->wkBody = keyBody(wk);
  cmd->pinManageType = pinManageType;
  cmd->acctInputType = acctInputType;
  // Moves out of the optional, which is known to hold a value after the check above.
  cmd->acctSymbol = std::move(*account);
  cmd->inputMaxLen = inputMaxLen;
  cmd->pinPadding = pinPadding;
  cmd->isEnterEnabled = isEnterEnabled;
  cmd->timeout = timeout;
  cmd->displayContent = displayContent;
  return cmd;
}

// Used to stop a keypad entry in progress; shared by all three keyless and keypad PIN commands in
// this file.
std::shared_ptr<NLDeviceCommand> NLCmdStartStandardPinInput::abortCommand() const { return cancelAndReset(); }

// Reply of 1A01: returnKey and cypherLength take one byte each, encryptPinBlock exactly 8 and ksn
// exactly 10, at positions 0 to 3.
NL_DEFINE_FIELDS(NLCmdStartStandardPinInputResponse, NLAbstractSuccessResponse,
    .fixed("returnKey", &NLCmdStartStandardPinInputResponse::returnKey, 0, 1, kInteger, "返回的功能键")
    .fixed("cypherLength", &NLCmdStartStandardPinInputResponse::cypherLength, 1, 1, kInteger, "加密后的密码长度")
    .fixed("encryptPinBlock", &NLCmdStartStandardPinInputResponse::encryptPinBlock, 2, 8, kByteArr,
           "加密后的PIN BLOCK")
    .fixed("ksn", &NLCmdStartStandardPinInputResponse::ksn, 3, 10, kByteArr, "KSN"))
NL_DEFINE_COMMAND(NLCmdStartStandardPinInput, NLAbortableDeviceCommand, "1A01", NLCmdStartStandardPinInputResponse,
    .fixed("keyIndex", &NLCmdStartStandardPinInput::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("pinManageType", &NLCmdStartStandardPinInput::pinManageType, 1, 1, kPinManage, "密钥类型")
    .fixed("acctInputType", &NLCmdStartStandardPinInput::acctInputType, 2, 1, kAcctInput, "主账号指示位")
    .fixed("acctSymbol", &NLCmdStartStandardPinInput::acctSymbol, 3, 20, kByteArr, kAcctLabel,
           NLPadding::right(kAcctPadding))
    .variable("wkBody", &NLCmdStartStandardPinInput::wkBody, 4, 24, kByteArr, "密钥")
    .fixed("inputMaxLen", &NLCmdStartStandardPinInput::inputMaxLen, 5, 1, kInteger, "输入密码的最大长度")
    .fixed("pinPadding", &NLCmdStartStandardPinInput::pinPadding, 6, 10, kByteArr, "加密附加输入",
           NLPadding::right(0x00))
    .fixed("isEnterEnabled", &NLCmdStartStandardPinInput::isEnterEnabled, 7, 1,
           NLSerializerOf<NLBooleanSerializer>, "是否启用回车键")
    .fixed("timeout", &NLCmdStartStandardPinInput::timeout, 8, 1, kInteger, "按键超时")
    .variable("displayContent", &NLCmdStartStandardPinInput::displayContent, 9, 64, kString, "显示数据"))

// --- 1A16 long form ----------------------------------------------------------

std::shared_ptr<NLCmdPinInputWithoutKeyboard> NLCmdPinInputWithoutKeyboard::initCmdStartStandardPinInputWithWk(
    const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
    int32_t inputMaxLen, const Bytes& pinPadding, const Bytes& pin) {
  // Unlike 1A01, type 2 is also taken as ASCII here; 1 is hex and every other value sends no
  // account.
  const AcctForm form = acctInputType == 0 || acctInputType == 2 ? AcctForm::kAscii
                        : acctInputType == 1                     ? AcctForm::kHex
                                                                 : AcctForm::kNone;
  auto account = accountBytes(form, acctSymbol);
  // nullptr only when the account text must be ASCII and is not.
  if (!account) return nullptr;
  auto cmd = std::make_shared<NLCmdPinInputWithoutKeyboard>();
  cmd->keyIndex = wk.index;
  cmd->wkBody = keyBody(wk);
  cmd->pinManageType = pinManageType;
  cmd->acctInputType = acctInputType;
  cmd->acctSymbol = std::move(*account);
  cmd->inputMaxLen = inputMaxLen;
  cmd->pinPadding = pinPadding;
  // The clear PIN is copied into the command; wipeSecrets overwrites this copy, not the caller's.
  cmd->plainPin = pin;
  return cmd;
}

// Same cancel-and-reset answer as 1A01.
std::shared_ptr<NLDeviceCommand> NLCmdPinInputWithoutKeyboard::abortCommand() const { return cancelAndReset(); }
// Only plainPin is handed to nlWipeBytes; the other fields are left as they are.
void NLCmdPinInputWithoutKeyboard::wipeSecrets() { nlWipeBytes(plainPin); }

// The long and short 1A16 forms share this reply shape: a one-byte status, an 8-byte PIN block and
// a 10-byte KSN.
NL_DEFINE_FIELDS(NLCmdPinInputWithoutKeyboardResponse, NLAbstractSuccessResponse,
    .fixed("status", &NLCmdPinInputWithoutKeyboardResponse::status, 0, 1, kInteger, "读卡响应状态")
    .fixed("encryptPinBlock", &NLCmdPinInputWithoutKeyboardResponse::encryptPinBlock, 1, 8, kByteArr,
           "加密后的PIN BLOCK")
    .fixed("ksn", &NLCmdPinInputWithoutKeyboardResponse::ksn, 2, 10, kByteArr, "KSN"))
NL_DEFINE_COMMAND(NLCmdPinInputWithoutKeyboard, NLAbortableDeviceCommand, "1A16",
                  NLCmdPinInputWithoutKeyboardResponse,
    .fixed("keyIndex", &NLCmdPinInputWithoutKeyboard::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("pinManageType", &NLCmdPinInputWithoutKeyboard::pinManageType, 1, 1, kPinManage, "密钥类型")
    .fixed("acctInputType", &NLCmdPinInputWithoutKeyboard::acctInputType, 2, 1, kAcctInput, "主账号指示位")
    .fixed("acctSymbol", &NLCmdPinInputWithoutKeyboard::acctSymbol, 3, 20, kByteArr, kAcctLabel,
           NLPadding::right(kAcctPadding))
    .variable("wkBody", &NLCmdPinInputWithoutKeyboard::wkBody, 4, 24, kByteArr, "密钥")
    .fixed("inputMaxLen", &NLCmdPinInputWithoutKeyboard::inputMaxLen, 5, 1, kInteger, "输入密码的最大长度")
    .fixed("pinPadding", &NLCmdPinInputWithoutKeyboard::pinPadding, 6, 10, kByteArr, "加密附加输入",
           NLPadding::right(0x00))
    .variable("plainPin", &NLCmdPinInputWithoutKeyboard::plainPin, 7, 14, kByteArr, "密码明文"))

// --- 1A16 short form ---------------------------------------------------------

std::shared_ptr<NLCmdPinInputWithoutKeyboardNew> NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(
    const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
    const Bytes& pin) {
  // Same account rule as the long form: types 0 and 2 take ASCII, 1 takes hex, others send no
  // account.
  const AcctForm form = acctInputType == 0 || acctInputType == 2 ? AcctForm::kAscii
                        : acctInputType == 1                     ? AcctForm::kHex
                                                                 : AcctForm::kNone;
  auto account = accountBytes(form, acctSymbol);
  if (!account) return nullptr;
  auto cmd = std::make_shared<NLCmdPinInputWithoutKeyboardNew>();
  cmd->keyIndex = wk.index;
  cmd->wkBody = keyBody(wk);
  cmd->pinManageType = pinManageType;
  cmd->acctInputType = acctInputType;
  cmd->acctSymbol = std::move(*account);
  // No inputMaxLen or pinPadding is set, because the short layout has no fields for them.
  cmd->plainPin = pin;
  return cmd;
}

// Abort path for the short form, again a fresh cancel-and-reset command.
std::shared_ptr<NLDeviceCommand> NLCmdPinInputWithoutKeyboardNew::abortCommand() const { return cancelAndReset(); }
// Wipes only the clear PIN copy held by this command.
void NLCmdPinInputWithoutKeyboardNew::wipeSecrets() { nlWipeBytes(plainPin); }

// Decoded like the long form's reply, with the same positions and sizes.
NL_DEFINE_FIELDS(NLCmdPinInputWithoutKeyboardNewResponse, NLAbstractSuccessResponse,
    .fixed("status", &NLCmdPinInputWithoutKeyboardNewResponse::status, 0, 1, kInteger, "读卡响应状态")
    .fixed("encryptPinBlock", &NLCmdPinInputWithoutKeyboardNewResponse::encryptPinBlock, 1, 8, kByteArr,
           "加密后的PIN BLOCK")
    .fixed("ksn", &NLCmdPinInputWithoutKeyboardNewResponse::ksn, 2, 10, kByteArr, "KSN"))
NL_DEFINE_COMMAND(NLCmdPinInputWithoutKeyboardNew, NLAbortableDeviceCommand, "1A16",
                  NLCmdPinInputWithoutKeyboardNewResponse,
    .fixed("keyIndex", &NLCmdPinInputWithoutKeyboardNew::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("pinManageType", &NLCmdPinInputWithoutKeyboardNew::pinManageType, 1, 1, kPinManage, "密钥类型")
    .fixed("acctInputType", &NLCmdPinInputWithoutKeyboardNew::acctInputType, 2, 1, kAcctInput, "主账号指示位")
    .variable("acctSymbol", &NLCmdPinInputWithoutKeyboardNew::acctSymbol, 3, 20, kByteArr, kAcctLabel)
    .variable("wkBody", &NLCmdPinInputWithoutKeyboardNew::wkBody, 4, 24, kByteArr, "密钥")
    .variable("plainPin", &NLCmdPinInputWithoutKeyboardNew::plainPin, 5, 14, kByteArr, "密码明文"))

// --- 1A19 --------------------------------------------------------------------

std::shared_ptr<NLCmdPinInputWithKeyboardless> NLCmdPinInputWithKeyboardless::initWithWorkingKey(
    const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
    const Bytes& pin) {
  // Only types 0, 1 and 3 carry an account. For example, type 2 maps to kNone, so accountBytes
  // answers empty without error and the build goes on.
  const bool supported = acctInputType == 0 || acctInputType == 1 || acctInputType == 3;
  // Among supported types, 1 is hex and 0 and 3 are ASCII.
  const AcctForm form = !supported ? AcctForm::kNone : acctInputType == 1 ? AcctForm::kHex : AcctForm::kAscii;
  auto account = accountBytes(form, acctSymbol);
  // Reached only for a supported ASCII type with non-ASCII text; the unsupported case never
  // returns nullptr.
  if (!account) return nullptr;
  auto cmd = std::make_shared<NLCmdPinInputWithKeyboardless>();
  cmd->keyIndex = wk.index;
  cmd->wkBody = keyBody(wk);
  // Here the clear PIN field is named pin, and wipeSecrets below wipes that field.
  cmd->pin = pin;
  cmd->pinManageType = pinManageType;
  cmd->acctInputType = acctInputType;
  // For unsupported types account is already empty, so acctSymbol stays empty and goes out as an
  // empty variable field.
  if (supported) {
    cmd->acctSymbol = std::move(*account);
  } else {
    // The reader takes this command without account; the caller is told once.
    auto cause = NLDeviceRTError::errorWithCode(-100, "not support account input type!");
    // The command is still returned after this push, so a caller must look at the error stack to
    // learn the account was dropped.
    NLExceptionErrorStack::sharedInstance().push(
        NLExceptionError::errorWithCode(-100, "DeviceRTException:not support account input type!" + cause->description()));
  }
  return cmd;
}

// Abort path for 1A19, the same cancel-and-reset command.
std::shared_ptr<NLDeviceCommand> NLCmdPinInputWithKeyboardless::abortCommand() const { return cancelAndReset(); }
// Wipes only the clear PIN copy.
void NLCmdPinInputWithKeyboardless::wipeSecrets() { nlWipeBytes(pin); }

// readCardStatus is decoded with kByte into a uint8_t, where the 1A16 replies use kInteger into an
// int32_t.
NL_DEFINE_FIELDS(NLCmdPinInputWithKeyboardlessResponse, NLAbstractSuccessResponse,
    .fixed("readCardStatus", &NLCmdPinInputWithKeyboardlessResponse::readCardStatus, 0, 1, kByte, "读卡响应状态")
    .fixed("pinBlock", &NLCmdPinInputWithKeyboardlessResponse::pinBlock, 1, 8, kByteArr, "加密后的pinBlock")
    .fixed("ksn", &NLCmdPinInputWithKeyboardlessResponse::ksn, 2, 10, kByteArr, "KSN"))
NL_DEFINE_COMMAND(NLCmdPinInputWithKeyboardless, NLAbortableDeviceCommand, "1A19",
                  NLCmdPinInputWithKeyboardlessResponse,
    .fixed("keyIndex", &NLCmdPinInputWithKeyboardless::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("pinManageType", &NLCmdPinInputWithKeyboardless::pinManageType, 1, 1, kPinManage, "密钥类型")
    .fixed("acctInputType", &NLCmdPinInputWithKeyboardless::acctInputType, 2, 1, kAcctInput, "主账号指示位")
    .variable("acctSymbol", &NLCmdPinInputWithKeyboardless::acctSymbol, 3, 20, kByteArr, kAcctLabel)
    .variable("wkBody", &NLCmdPinInputWithKeyboardless::wkBody, 4, 24, kByteArr, "密钥")
    .variable("pin", &NLCmdPinInputWithKeyboardless::pin, 5, 14, kByteArr, "输入密码"))

// --- 1A02 master and main keys -----------------------------------------------

std::shared_ptr<NLCmdLoadMasterKey> NLCmdLoadMasterKey::initWithKEKKeyIndex(int32_t kekKeyIndex,
                                                                           int32_t masterKeyIndex,
                                                                           const Bytes& data) {
  // No argument is checked here; sizes are only enforced when the command is encoded.
  auto cmd = std::make_shared<NLCmdLoadMasterKey>();
  cmd->kekKeyIndex = kekKeyIndex;
  cmd->masterKeyIndex = masterKeyIndex;
  cmd->data = data;
  return cmd;
}
// data is the only field wiped.
void NLCmdLoadMasterKey::wipeSecrets() { nlWipeBytes(data); }

std::shared_ptr<NLCmdLoadMainKey> NLCmdLoadMainKey::initWithKEKKeyIndex(int32_t kekKeyIndex, int32_t masterKeyIndex,
                                                                       const Bytes& data) {
  // The three-argument form is the four-argument one with transport key index 0.
  return initWithKEKKeyIndex(kekKeyIndex, masterKeyIndex, 0, data);
}

std::shared_ptr<NLCmdLoadMainKey> NLCmdLoadMainKey::initWithKEKKeyIndex(int32_t kekKeyIndex, int32_t masterKeyIndex,
                                                                       int32_t transportKeyIndex,
                                                                       const Bytes& data) {
  // The header defaults are replaced by the arguments; nothing is derived.
  auto cmd = std::make_shared<NLCmdLoadMainKey>();
  cmd->kekKeyIndex = kekKeyIndex;
  cmd->masterKeyIndex = masterKeyIndex;
  cmd->data = data;
  cmd->transportKeyIndex = transportKeyIndex;
  return cmd;
}
// Wipes data, the enciphered key material.
void NLCmdLoadMainKey::wipeSecrets() { nlWipeBytes(data); }

std::shared_ptr<NLCmdLoadMainKeyAndVerify> NLCmdLoadMainKeyAndVerify::initWithKEKKeyIndex(
    int32_t kekKeyIndex, int32_t masterKeyIndex, int32_t transportKeyIndex, const Bytes& data,
    const Bytes& checkValue) {
  // checkValue goes in the subclass's own field, which its table places after the inherited ones.
  auto cmd = std::make_shared<NLCmdLoadMainKeyAndVerify>();
  cmd->kekKeyIndex = kekKeyIndex;
  cmd->masterKeyIndex = masterKeyIndex;
  cmd->transportKeyIndex = transportKeyIndex;
  cmd->data = data;
  cmd->checkValue = checkValue;
  return cmd;
}

// The master key's check value comes back as exactly 6 bytes, after a two-character answer code.
NL_DEFINE_FIELDS(NLCmdLoadMasterKeyResponse, NLAbstractSuccessResponse,
    .fixed("answerCode", &NLCmdLoadMasterKeyResponse::answerCode, 0, 2, kString, "应答码")
    .fixed("checkvalue", &NLCmdLoadMasterKeyResponse::checkvalue, 1, 6, kByteArr, "CheckValue"))
NL_DEFINE_COMMAND(NLCmdLoadMasterKey, NLCommonDeviceCommand, "1A02", NLCmdLoadMasterKeyResponse,
    .fixed("kekKeyIndex", &NLCmdLoadMasterKey::kekKeyIndex, 0, 1, NLSerializerOf<NLMainKeyTypeSerializer>,
           "KEK密钥索引")
    .fixed("masterKeyIndex", &NLCmdLoadMasterKey::masterKeyIndex, 1, 1, kInteger, "装载的主密钥索引")
    .variable("data", &NLCmdLoadMasterKey::data, 2, 1024, kByteArr, "密钥"))

NL_DEFINE_FIELDS(NLCmdLoadMainKeyResponse, NLAbstractSuccessResponse,
    .fixed("answerCode", &NLCmdLoadMainKeyResponse::answerCode, 0, 2, kString, "应答码")
    .fixed("checkvalue", &NLCmdLoadMainKeyResponse::checkvalue, 1, 6, kByteArr, "CheckValue"))
NL_DEFINE_COMMAND(NLCmdLoadMainKey, NLCommonDeviceCommand, "1A02", NLCmdLoadMainKeyResponse,
    .fixed("kekKeyIndex", &NLCmdLoadMainKey::kekKeyIndex, 0, 1, NLSerializerOf<NLMainKeyTypeSerializer>,
           "KEK密钥索引")
    .fixed("masterKeyIndex", &NLCmdLoadMainKey::masterKeyIndex, 1, 1, kInteger, "装载的主密钥索引")
    .variable("data", &NLCmdLoadMainKey::data, 2, 1024, kByteArr, "密钥")
    .fixed("transportKeyIndex", &NLCmdLoadMainKey::transportKeyIndex, 3, 1, kInteger, "主密钥索引[作为传输密钥]"))

NL_DEFINE_COMMAND(NLCmdLoadMainKeyAndVerify, NLCmdLoadMainKey, "1A02", NLCmdLoadMainKeyResponse,
    .variable("checkValue", &NLCmdLoadMainKeyAndVerify::checkValue, 4, 8, kByteArr, "检验值"))

// --- 1A05 working keys -------------------------------------------------------

std::shared_ptr<NLCmdLoadWorkingKey> NLCmdLoadWorkingKey::initWithWorkingKey(int32_t type, int32_t mainKeyIndex,
                                                                            int32_t workingKeyIndex,
                                                                            const Bytes& data) {
  // The key type, master slot and working slot are stored as given.
  auto cmd = std::make_shared<NLCmdLoadWorkingKey>();
  cmd->type = type;
  cmd->mainKeyIndex = mainKeyIndex;
  cmd->workingKeyIndex = workingKeyIndex;
  cmd->data = data;
  return cmd;
}
// Wipes the enciphered working key data.
void NLCmdLoadWorkingKey::wipeSecrets() { nlWipeBytes(data); }

std::shared_ptr<NLCmdLoadWorkingKeyAndVerify> NLCmdLoadWorkingKeyAndVerify::initWithWorkingKey(
    int32_t type, int32_t mainKeyIndex, int32_t workingKeyIndex, const Bytes& data, const Bytes& checkValue) {
  // Same fields as the base factory plus checkValue.
  auto cmd = std::make_shared<NLCmdLoadWorkingKeyAndVerify>();
  cmd->type = type;
  cmd->mainKeyIndex = mainKeyIndex;
  cmd->workingKeyIndex = workingKeyIndex;
  cmd->data = data;
  cmd->checkValue = checkValue;
  return cmd;
}

// Unlike 1A02, the working key's check value comes back as 8 bytes.
NL_DEFINE_FIELDS(NLCmdLoadWorkingKeyResponse, NLAbstractSuccessResponse,
    .fixed("answerCode", &NLCmdLoadWorkingKeyResponse::answerCode, 0, 2, kString, "应答码")
    .fixed("checkvalue", &NLCmdLoadWorkingKeyResponse::checkvalue, 1, 8, kByteArr, "CheckValue"))
NL_DEFINE_COMMAND(NLCmdLoadWorkingKey, NLCommonDeviceCommand, "1A05", NLCmdLoadWorkingKeyResponse,
    .fixed("type", &NLCmdLoadWorkingKey::type, 0, 1, NLSerializerOf<NLWorkingKeyTypeSerializer>, "密钥类型")
    .fixed("mainKeyIndex", &NLCmdLoadWorkingKey::mainKeyIndex, 1, 1, kInteger, "主密钥索引")
    .fixed("workingKeyIndex", &NLCmdLoadWorkingKey::workingKeyIndex, 2, 1, kInteger, "工作密钥索引")
    .variable("data", &NLCmdLoadWorkingKey::data, 3, 24, kByteArr, "密钥"))

NL_DEFINE_COMMAND(NLCmdLoadWorkingKeyAndVerify, NLCmdLoadWorkingKey, "1A05", NLCmdLoadWorkingKeyResponse,
    .variable("checkValue", &NLCmdLoadWorkingKeyAndVerify::checkValue, 4, 8, kByteArr, "检验值"))

// --- 1A17 KSN ----------------------------------------------------------------

std::shared_ptr<NLCmdKSNLoad> NLCmdKSNLoad::initWithKSNKeyType(int32_t keytype, int32_t ksnIndex, const Bytes& ksn,
                                                             const Bytes& defaultKeyData, int32_t mainKeyIndex,
                                                             const Bytes& checkValue) {
  // All six arguments are stored as given; ksn and checkValue are fixed fields, so their lengths
  // matter only when encoded.
  auto cmd = std::make_shared<NLCmdKSNLoad>();
  cmd->keytype = keytype;
  cmd->ksnIndex = ksnIndex;
  cmd->ksn = ksn;
  cmd->defaultKeyData = defaultKeyData;
  cmd->mainKeyIndex = mainKeyIndex;
  cmd->checkValue = checkValue;
  return cmd;
}
// Only the initial key data is wiped; the KSN and check value stay.
void NLCmdKSNLoad::wipeSecrets() { nlWipeBytes(defaultKeyData); }

// The two-byte answer code is read through NLKSNLoadResultCodeSerializer into an int32, then an
// 8-byte check value.
NL_DEFINE_FIELDS(NLCmdKSNLoadResponse, NLAbstractSuccessResponse,
    .fixed("answerCode", &NLCmdKSNLoadResponse::answerCode, 0, 2, NLSerializerOf<NLKSNLoadResultCodeSerializer>,
           "应答码")
    .fixed("checkValue", &NLCmdKSNLoadResponse::checkValue, 1, 8, kByteArr, "校验值"))
NL_DEFINE_COMMAND(NLCmdKSNLoad, NLCommonDeviceCommand, "1A17", NLCmdKSNLoadResponse,
    .fixed("keytype", &NLCmdKSNLoad::keytype, 0, 1, NLSerializerOf<NLKSNKeyTypeSerializer>, "Key模式")
    .fixed("ksnIndex", &NLCmdKSNLoad::ksnIndex, 1, 1, kInteger, "KSN索引")
    .fixed("ksn", &NLCmdKSNLoad::ksn, 2, 10, kByteArr, "KSN明文")
    .variable("defaultKeyData", &NLCmdKSNLoad::defaultKeyData, 3, 32, kByteArr, "装载的初始密钥数据")
    .fixed("mainKeyIndex", &NLCmdKSNLoad::mainKeyIndex, 4, 1, kInteger, "主密钥索引(作为传输密钥)")
    .fixed("checkValue", &NLCmdKSNLoad::checkValue, 5, 8, kByteArr, "校验值"))

// --- 1A18 public key ---------------------------------------------------------

std::shared_ptr<NLCmdLoadPublicKey> NLCmdLoadPublicKey::initWithLoadPKType(int32_t keytype, int32_t pkIndex,
                                                                          int32_t pkLength, const Bytes& pkModule,
                                                                          const Bytes& pkExponent,
                                                                          const Bytes& index, const Bytes& mac) {
  // The modulus and exponent are copied as given; pkLength is a code, not a byte count.
  auto cmd = std::make_shared<NLCmdLoadPublicKey>();
  cmd->keytype = keytype;
  cmd->pkIndex = pkIndex;
  cmd->pkLength = pkLength;
  cmd->pkModule = pkModule;
  cmd->pkExponent = pkExponent;
  cmd->index = index;
  cmd->mac = mac;
  return cmd;
}

// The reply is a single two-byte answer code decoded through NLLoadPKResultCodeSerializer.
NL_DEFINE_FIELDS(NLCmdLoadPublicKeyResponse, NLAbstractSuccessResponse,
    .fixed("answerCode", &NLCmdLoadPublicKeyResponse::answerCode, 0, 2, NLSerializerOf<NLLoadPKResultCodeSerializer>,
           "应答码"))
NL_DEFINE_COMMAND(NLCmdLoadPublicKey, NLCommonDeviceCommand, "1A18", NLCmdLoadPublicKeyResponse,
    .fixed("keytype", &NLCmdLoadPublicKey::keytype, 0, 1, NLSerializerOf<NLLoadPKTypeSerializer>, "Key模式")
    .fixed("pkIndex", &NLCmdLoadPublicKey::pkIndex, 1, 1, kInteger, "公钥索引")
    .fixed("pkLength", &NLCmdLoadPublicKey::pkLength, 2, 2, NLSerializerOf<NLLoadPKLenTypeSerializer>, "公钥长度")
    .variable("pkModule", &NLCmdLoadPublicKey::pkModule, 3, 1024, kByteArr, "公钥的Module")
    .variable("pkExponent", &NLCmdLoadPublicKey::pkExponent, 4, 1024, kByteArr, "公钥的Exponent")
    .variable("index", &NLCmdLoadPublicKey::index, 5, 1, kByteArr, "主密钥索引")
    .variable("mac", &NLCmdLoadPublicKey::mac, 6, 8, kByteArr, "MAC(预留)"))

// --- 1A04 / 1A08 MAC ---------------------------------------------------------

std::shared_ptr<NLCmdCalcMac> NLCmdCalcMac::initCmdCalcMacWithWk(const NLWorkingKey& wk, const Bytes& input) {
  auto cmd = std::make_shared<NLCmdCalcMac>();  // algorithm 1, key type 0, one block
  cmd->keyIndex = wk.index;
  cmd->key = keyBody(wk);
  cmd->macData = input;
  return cmd;
}

std::shared_ptr<NLCmdCalcMac> NLCmdCalcMac::initCmdCalcMacWithWk(const NLWorkingKey& wk, const Bytes& input,
                                                               int32_t algorithm) {
  // Each overload builds on the one before and sets one more field, so defaults not named stay.
  // For example, (wk, data, 2) gives macModule 2, pinManageType 0 and blockFlag 3.
  auto cmd = initCmdCalcMacWithWk(wk, input);
  cmd->macModule = algorithm;
  return cmd;
}

std::shared_ptr<NLCmdCalcMac> NLCmdCalcMac::initCmdCalcMacWithWk(const NLWorkingKey& wk, const Bytes& input,
                                                               int32_t algorithm, int32_t pinManageType) {
  // Adds the key type on top of the algorithm overload.
  auto cmd = initCmdCalcMacWithWk(wk, input, algorithm);
  cmd->pinManageType = pinManageType;
  return cmd;
}

std::shared_ptr<NLCmdCalcMac> NLCmdCalcMac::initCmdCalcMacWithWk(const NLWorkingKey& wk, const Bytes& input,
                                                               int32_t algorithm, int32_t pinManageType,
                                                               uint8_t blockFlag) {
  // Adds the block flag last; any value is accepted here and written as one byte.
  auto cmd = initCmdCalcMacWithWk(wk, input, algorithm, pinManageType);
  cmd->blockFlag = blockFlag;
  return cmd;
}

std::shared_ptr<NLCmdCalMacDataFromPos> NLCmdCalMacDataFromPos::initCmdCalcMacWithWk(
    const NLWorkingKey& wk, int32_t macAlgorithm, const Bytes& input, const Bytes& indicativeContent) {
  auto cmd = std::make_shared<NLCmdCalMacDataFromPos>();  // key type 0, one block
  cmd->keyIndex = wk.index;
  cmd->key = keyBody(wk);
  cmd->macAlgorithm = macAlgorithm;
  cmd->macData = input;
  // The indicator content is stored as given and sent as its own variable field.
  cmd->indicativeContent = indicativeContent;
  return cmd;
}

// Decoded the same way for 1A04 and 1A08: one-byte slot, two-character answer code, 8-byte MAC and
// 10-byte KSN.
NL_DEFINE_FIELDS(NLCmdCalcMacResponse, NLAbstractSuccessResponse,
    .fixed("keyIndex", &NLCmdCalcMacResponse::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("answerCode", &NLCmdCalcMacResponse::answerCode, 1, 2, kString, "应答码")
    .fixed("mac", &NLCmdCalcMacResponse::mac, 2, 8, kByteArr, "MAC")
    .fixed("ksn", &NLCmdCalcMacResponse::ksn, 3, 10, kByteArr, "KSN"))
NL_DEFINE_COMMAND(NLCmdCalcMac, NLCommonDeviceCommand, "1A04", NLCmdCalcMacResponse,
    .fixed("keyIndex", &NLCmdCalcMac::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("pinManageType", &NLCmdCalcMac::pinManageType, 1, 1, kPinManage, "密钥类型")
    .fixed("macModule", &NLCmdCalcMac::macModule, 2, 1, kMacAlgorithm, "MAC模式")
    .fixed("blockFlag", &NLCmdCalcMac::blockFlag, 3, 1, kByte, "块标志")
    .variable("macData", &NLCmdCalcMac::macData, 4, 1024, kByteArr, "MAC数据")
    .variable("key", &NLCmdCalcMac::key, 5, 24, kByteArr, "加密密钥密文"))

NL_DEFINE_COMMAND(NLCmdCalMacDataFromPos, NLCommonDeviceCommand, "1A08", NLCmdCalcMacResponse,
    .fixed("keyIndex", &NLCmdCalMacDataFromPos::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("pinManageType", &NLCmdCalMacDataFromPos::pinManageType, 1, 1, kPinManage, "密钥类型")
    .fixed("macAlgorithm", &NLCmdCalMacDataFromPos::macAlgorithm, 2, 1, kMacAlgorithm, "MAC算法")
    .fixed("blockFlag", &NLCmdCalMacDataFromPos::blockFlag, 3, 1, kByte, "块标志")
    .variable("macData", &NLCmdCalMacDataFromPos::macData, 4, 1024, kByteArr, "MAC数据")
    .variable("key", &NLCmdCalMacDataFromPos::key, 5, 24, kByteArr, "加密密钥密文")
    .variable("indicativeContent", &NLCmdCalMacDataFromPos::indicativeContent, 6, 128, kByteArr,
              "内部指定获取信息指示内容"))

// --- 1A03 encipher / decipher ------------------------------------------------

std::shared_ptr<NLCmdEncrypt> NLCmdEncrypt::initWithWorkingKey(const NLWorkingKey& wk, int32_t encryptType,
                                                             const Bytes& input, const Bytes& cbcInit) {
  // The key body follows keyBody's rule; input and cbcInit are copied unchecked.
  auto cmd = std::make_shared<NLCmdEncrypt>();
  cmd->encryptType = encryptType;
  cmd->keyIndex = wk.index;
  cmd->wk = keyBody(wk);
  cmd->input = input;
  cmd->cbcInit = cbcInit;
  return cmd;
}

// Mirrors the encipher factory, with the mode in decryptType.
std::shared_ptr<NLCmdDecrypt> NLCmdDecrypt::initWithWorkingKey(const NLWorkingKey& wk, int32_t decryptType,
                                                             const Bytes& input, const Bytes& cbcInit) {
  auto cmd = std::make_shared<NLCmdDecrypt>();
  cmd->decryptType = decryptType;
  cmd->keyIndex = wk.index;
  cmd->wk = keyBody(wk);
  cmd->input = input;
  cmd->cbcInit = cbcInit;
  return cmd;
}

// The answer code is two bytes read through NLInteger2Serializer; the result is variable up to
// 1024 bytes.
NL_DEFINE_FIELDS(NLCmdEncryptResponse, NLAbstractSuccessResponse,
    .fixed("keyIndex", &NLCmdEncryptResponse::keyIndex, 0, 1, kInteger, "主密钥索引")
    .fixed("answerCode", &NLCmdEncryptResponse::answerCode, 1, 2, NLSerializerOf<NLInteger2Serializer>, "应答码")
    .variable("encryptedPassword", &NLCmdEncryptResponse::encryptedPassword, 2, 1024, kByteArr, "加密后的密码"))
NL_DEFINE_COMMAND(NLCmdEncrypt, NLCommonDeviceCommand, "1A03", NLCmdEncryptResponse,
    .fixed("keyIndex", &NLCmdEncrypt::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("encryptType", &NLCmdEncrypt::encryptType, 1, 1, NLSerializerOf<NLEncryptTypeSerializer>, "加密模式")
    .variable("input", &NLCmdEncrypt::input, 2, 1024, kByteArr, "待加密/验密数据")
    .variable("wk", &NLCmdEncrypt::wk, 3, 24, kByteArr, "(加密密钥)密文")
    .fixed("cbcInit", &NLCmdEncrypt::cbcInit, 4, 8, kByteArr, "CBC的初始值"))

NL_DEFINE_FIELDS(NLCmdDecryptResponse, NLAbstractSuccessResponse,
    .fixed("keyIndex", &NLCmdDecryptResponse::keyIndex, 0, 1, kInteger, "主密钥索引")
    .fixed("answerCode", &NLCmdDecryptResponse::answerCode, 1, 2, NLSerializerOf<NLInteger2Serializer>, "应答码")
    .variable("decryptedPassword", &NLCmdDecryptResponse::decryptedPassword, 2, 1024, kByteArr, "解密后的密码"))
NL_DEFINE_COMMAND(NLCmdDecrypt, NLCommonDeviceCommand, "1A03", NLCmdDecryptResponse,
    .fixed("keyIndex", &NLCmdDecrypt::keyIndex, 0, 1, kInteger, "密钥索引")
    .fixed("decryptType", &NLCmdDecrypt::decryptType, 1, 1, NLSerializerOf<NLDecryptTypeSerializer>, "解密模式")
    .variable("input", &NLCmdDecrypt::input, 2, 1024, kByteArr, "待加密/验密数据")
    .variable("wk", &NLCmdDecrypt::wk, 3, 24, kByteArr, "(加密密钥)密文")
    .fixed("cbcInit", &NLCmdDecrypt::cbcInit, 4, 8, kByteArr, "CBC的初始值"))
