// The swiper driver's public commands and its blocking getters.

#include <cstdio>

#include "platform/foundation/decimal.h"
#include "readers/emv/legacy/ZUdorarController.h"

using enum LegacyCmd;

using platform::Bytes;
using platform::Dictionary;
using TB = GA_TransportToolbox;

namespace {

// Every command sent through sendToneAndCommand is preceded by a 1000 Hz tone lasting 0.2 s. In
// sendTonePair, the second tone lasts the same 0.2 s.
constexpr double kToneHz = 1000;
constexpr double kToneSeconds = 0.2;

// Appends in place to the end of out. keyRecords builds on this, and so does every payload builder
// in this file.
void appendPayload(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Prefix for the input errors reported below. Most of these are raised with code -12.
const std::string kInvalid = "ERROR_INVALID_INPUT_DATA";

// The bytes of a key list: for each key, its usage byte (the first three
// keys only), the key and its check value.
Bytes keyRecords(int32_t count, const std::vector<std::string>& keys, const std::vector<std::string>& kcvs) {
  // Example with count 2: the output is 00 key0 kcv0 01 key1 kcv1. A fourth or later key would get
  // no usage byte. Both vectors must hold at least count entries, which keyArraysFit checks before
  // any caller gets here.
  Bytes out;
  for (int32_t i = 0; i < count; ++i) {
    if (i < 3) out.push_back(static_cast<uint8_t>(i));
    appendPayload(out, TB::hexStringToBytes(keys[static_cast<size_t>(i)]));
    appendPayload(out, TB::hexStringToBytes(kcvs[static_cast<size_t>(i)]));
  }
  return out;
}

// A null vector counts as size 0, so a count of 0 with null arrays passes. A negative count fails.
// Both vectors must have equal size and be at least count long. For example, count 2 with three
// keys and three KCVs passes, and the third pair is never sent.
bool keyArraysFit(int32_t count, const std::vector<std::string>* keys, const std::vector<std::string>* kcvs) {
  const size_t k = keys ? keys->size() : 0;
  const size_t c = kcvs ? kcvs->size() : 0;
  if (count < 0) return false;
  return k >= static_cast<size_t>(count) && c >= static_cast<size_t>(count) && k == c;
}

}  // namespace

// ---- sending ----

uint8_t ZUdorarController::cmdIdOf(LegacyCmd cmd) const {
  // Looks up the command's value in the command-set dictionary by the command's name and keeps
  // only the low byte as the command id.
  return static_cast<uint8_t>(objFormatProtocol_->GetCmdSetDict().get(nameOf(cmd)).asInt() & 0xFF);
}

void ZUdorarController::sendToneAndCommand(LegacyCmd name, const Bytes& payload) {
  // Sends the lead-in tone, then the one-byte command id together with the payload.
  transport().GenerateTone_FreqAndCommand(kToneHz, kToneSeconds, cmdIdOf(name), false, payload);
}

void ZUdorarController::sendTonePair(LegacyCmd name) {
  // Here the dictionary value is used as a second tone frequency rather than a command byte. With
  // the values ZUdorar_FormatProtocol::GetCmdSetDict sets, that is 2000 Hz for GetKsn_2k and 5000
  // Hz for the swipe-mode tones.
  const double hz = static_cast<double>(objFormatProtocol_->GetCmdSetDict().get(nameOf(name)).asInt());
  transport().GenerateTone_Frequency(kToneHz, kToneSeconds, hz, kToneSeconds);
}

// A swipe or PIN-entry command starts with no card data of an earlier one.
void ZUdorarController::startSwipeOrPinCommand() { cardDataDictForPinEntry_.clear(); }

// ---- read-out ----

void ZUdorarController::getZUdorarKsn() { getZUdorarKsn_FreqOrCmd(); }

// Each route runs the gate check for its own command name first. A refused check returns without
// sending anything and without reporting an error here.
void ZUdorarController::getZUdorarKsn_FreqOrCmd() {
  if (isClientVariant3) {
    if (!isPassedCheckingBeforeSendCommand(kCmdSet_ZUdorar_GetKsn_2k)) return;
    return sendTonePair(kCmdSet_ZUdorar_GetKsn_2k);
  }
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ZUdorar_GetKsn_0x02)) return;
  // Payloads in this file mostly begin with the two bytes 00 00, and a command with no arguments
  // sends only those two bytes.
  sendToneAndCommand(kCmdSet_ZUdorar_GetKsn_0x02, {0x00, 0x00});
}

void ZUdorarController::getFirmwareVersion() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ZUdorar_GetFirmwareVersion_0x00)) return;
  sendToneAndCommand(kCmdSet_ZUdorar_GetFirmwareVersion_0x00, {0x00, 0x00});
}

void ZUdorarController::isDeviceHere() {
  // The flag is set before the gate check inside getFirmwareVersion runs, so it stays set even
  // when that check refuses the command.
  objCmdTempData_->isGettingProductInfo = true;
  getFirmwareVersion();
}

void ZUdorarController::getBatteryVoltage() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ZUdorar_GetBatteryVoltage_0x09)) return;
  sendToneAndCommand(kCmdSet_ZUdorar_GetBatteryVoltage_0x09, {0x00, 0x00});
}

// ---- swipe and PIN ----

void ZUdorarController::startZUdorar() {
  // There are three routes. If the 0x1D flag is set, this calls the PIN-entry overload with zero
  // keys and key length 0, which passes both shape checks and sends 00 00 00 00. Otherwise,
  // clients that are not variant 3 send 0x07 with zero keys (payload 00 00 00). Variant 3 sends
  // only the 5000 Hz tone pair.
  auto self = sharedController();
  if (isUseCmd0x1DForBasicStartZUdorar) return self->startZUdorarWithPinEntry(0, 0, nullptr, nullptr);
  if (!isClientVariant3) return self->startZUdorar(0, nullptr, nullptr);
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ZUdorar_SwipeMode_Freq)) return;
  startSwipeOrPinCommand();
  sendTonePair(kCmdSet_ZUdorar_SwipeMode_Freq);
}

void ZUdorarController::startZUdorar(int32_t numOfKeys, const std::vector<std::string>* keys,
                                     const std::vector<std::string>* kcvs) {
  // The gate check comes before the key check, so a refused command reports nothing about bad
  // keys. Key errors are reported with code -8.
  constexpr LegacyCmd name = kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  if (!keyArraysFit(numOfKeys, keys, kcvs)) return triggerCallback_onError(-8, "ERROR_WORKING_KEYS_INPUT_ERROR");
  startSwipeOrPinCommand();
  // With one key the payload is 00 00 01, then 00, the key bytes and the KCV bytes.
  Bytes payload{0x00, 0x00, static_cast<uint8_t>(numOfKeys)};
  // The count guard keeps keys and kcvs from being dereferenced when they may be null with zero
  // keys.
  if (numOfKeys > 0) appendPayload(payload, keyRecords(numOfKeys, *keys, *kcvs));
  sendToneAndCommand(name, payload);
}

// Sends no key data. Only the lead-in tone and the 5000 Hz tone are played.
void ZUdorarController::startZUdorarWithPinEntry() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CPin_SwipeMode_Freq)) return;
  startSwipeOrPinCommand();
  sendTonePair(kCmdSet_CPin_SwipeMode_Freq);
}

// Shared by the 0x1D and 0x1E swipes. The caller builds the head and runs the gate check; this
// function checks the arrays, clears earlier card data and appends the key records.
void ZUdorarController::sendWorkingKeySwipe(LegacyCmd name, const Bytes& head, int32_t numOfKeys,
                                            const std::vector<std::string>* keys,
                                            const std::vector<std::string>* kcvs) {
  if (!keyArraysFit(numOfKeys, keys, kcvs)) return triggerCallback_onError(-8, "ERROR_WORKING_KEYS_INPUT_ERROR");
  startSwipeOrPinCommand();
  Bytes payload = head;
  if (numOfKeys > 0) appendPayload(payload, keyRecords(numOfKeys, *keys, *kcvs));
  sendToneAndCommand(name, payload);
}

namespace {
// The key length is in bytes and must be 0, 8, 16 or 24, with at most three keys. A negative count
// passes here but is rejected later by keyArraysFit. keyLength is not compared with the actual key
// strings.
bool keyShapeFits(int32_t numOfKeys, int32_t keyLength) {
  return (keyLength == 0 || keyLength == 8 || keyLength == 16 || keyLength == 24) && numOfKeys <= 3;
}
}  // namespace

void ZUdorarController::startZUdorarWithPinEntry(int32_t numOfKeys, int32_t keyLength,
                                                 const std::vector<std::string>* keys,
                                                 const std::vector<std::string>* kcvs) {
  constexpr LegacyCmd name = kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  if (!keyShapeFits(numOfKeys, keyLength)) return triggerCallback_onError(-8, "ERROR_WORKING_KEYS_INPUT_ERROR");
  // The head is 00 00 keyLength numOfKeys. For example, two 16-byte keys give 00 00 10 02 followed
  // by the two key records.
  sendWorkingKeySwipe(name, {0x00, 0x00, static_cast<uint8_t>(keyLength), static_cast<uint8_t>(numOfKeys)}, numOfKeys,
                      keys, kcvs);
}

void ZUdorarController::startZUdorar(const std::string& amount, int32_t numOfKeys, int32_t keyLength,
                                     const std::vector<std::string>* keys, const std::vector<std::string>* kcvs) {
  constexpr LegacyCmd name = kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  if (!keyShapeFits(numOfKeys, keyLength)) return triggerCallback_onError(-8, "ERROR_WORKING_KEYS_INPUT_ERROR");
  size_t points = 0;
  std::string digits;
  // Collects every character except '.' into digits and counts the dots, so "12.50" gives digits
  // "1250" with one point.
  for (char ch : amount) {
    if (ch == '.')
      ++points;
    else
      digits.push_back(ch);
  }
  // An amount with two or more dots, or with any comma, is rejected before any other check.
  if (points > 1 || amount.find(',') != std::string::npos)
    return triggerCallback_onError(-12, kInvalid + " - Invalid amount format 1.");
  if (!TB::isNumeric(digits)) return triggerCallback_onError(-12, kInvalid + " - Amount is not numerical.");
  // Nine or more digits are rejected before parsing; for example, "123456789" fails here.
  if (digits.size() >= 9) return triggerCallback_onError(-12, kInvalid + " - Amount out of range 1.");
  // An empty amount is parsed as "0", which then fails the check that the value is above zero. The
  // accepted range is above 0 and up to 999999.99.
  const auto value = platform::Decimal::parse(amount.empty() ? "0" : amount);
  if (!value || *value > *platform::Decimal::parse("999999.99") || !(*value > platform::Decimal()))
    return triggerCallback_onError(-12, kInvalid + " - Amount out of range 2.");
  // Builds the amount field: two decimals, the dot removed, then padded on the left with 'F' to 8
  // hex characters. For example, "12.5" becomes "12.50", then "1250", then "FFFF1250", which is
  // sent as the bytes FF FF 12 50. The largest amount, 999999.99, fills all 8 characters without
  // padding.
  std::string field = value->toFixed(2);
  field.erase(field.find('.'), 1);
  while (field.size() < 8) field.insert(field.begin(), 'F');
  // The head is 00 00, then the four amount bytes, then keyLength and numOfKeys. The key records
  // follow in sendWorkingKeySwipe.
  Bytes head{0x00, 0x00};
  appendPayload(head, TB::hexStringToBytes(field));
  head.push_back(static_cast<uint8_t>(keyLength));
  head.push_back(static_cast<uint8_t>(numOfKeys));
  sendWorkingKeySwipe(name, head, numOfKeys, keys, kcvs);
}

void ZUdorarController::startZUdorarWithRandomNumber(const std::optional<std::string>& randomNumber) {
  // Passes empty extra data, so the payload carries only the random number.
  startZUdorar(randomNumber, "");
}

void ZUdorarController::startZUdorar(const std::optional<std::string>& randomNumber, const std::string& dataInHex) {
  // Checks that need no state report without touching a command in progress.
  if (!randomNumber || randomNumber->empty())
    return deliverError(-12, kInvalid + ": Random number is null.");
  if (!isAcceptAsciiAsRandomNumberInput && randomNumber->size() % 2 != 0)
    return deliverError(-12, kInvalid + ": Invalid hex format.");
  constexpr LegacyCmd name = kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  startSwipeOrPinCommand();
  Bytes payload{0x00, 0x00};
  const std::string hex = isAcceptAsciiAsRandomNumberInput ? TB::asciiStringToHexString(*randomNumber) : *randomNumber;
  appendPayload(payload, TB::hexStringToBytes(hex));
  // The extra data follows the random number directly, with no length or separator between them.
  if (!dataInHex.empty()) appendPayload(payload, TB::hexStringToBytes(dataInHex));
  sendToneAndCommand(name, payload);
}

void ZUdorarController::startPINEntry() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CPin_PinEntryMode_0x10)) return;
  startSwipeOrPinCommand();
  // This overload sends no mode byte, while the overload below appends one.
  sendToneAndCommand(kCmdSet_CPin_PinEntryMode_0x10, {0x00, 0x00});
}

void ZUdorarController::startPINEntry(int32_t mode) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CPin_PinEntryMode_0x10)) return;
  startSwipeOrPinCommand();
  // A mode outside 0–2 is sent as 0; for example, 5 is sent as 0.
  const uint8_t m = (mode >= 0 && mode <= 2) ? static_cast<uint8_t>(mode) : 0;
  sendToneAndCommand(kCmdSet_CPin_PinEntryMode_0x10, {0x00, 0x00, m});
}

void ZUdorarController::sendPINKeyLocation(int32_t key) {
  // A key press that arrives while an earlier press still awaits its ack is dropped silently,
  // before the gate check runs.
  if (isWaitingKeyPinAck) return;
  constexpr LegacyCmd name = kCmdSet_CPin_SendPINKeyLocation_0x20;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  static const uint8_t kLocations[] = {1, 4, 8, 2, 5, 9, 3, 6, 10, 11, 7, 12};
  // Key indices 0–11 select a byte from the table. Any other index sends location 0.
  const uint8_t location = (key >= 0 && key <= 11) ? kLocations[key] : 0;
  // Unlike the other commands, this one is sent without a lead-in tone.
  transport().GenerateCommand(cmdIdOf(name), false, {0x00, 0x00, location});
}

// ---- keys ----

void ZUdorarController::setMasterKey(const std::string& key, int32_t masterKeyLength) {
  constexpr LegacyCmd name = kCmdSet_ZUdorar_SetMasterKey_0x1F;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  // masterKeyLength must lie in 24–40. It is not compared with the length of key, and the key hex
  // is appended as given.
  if (masterKeyLength < 24 || masterKeyLength > 40) return triggerCallback_onError(-12, kInvalid);
  Bytes payload{0x00, 0x00};
  appendPayload(payload, TB::hexStringToBytes(key));
  sendToneAndCommand(name, payload);
}

void ZUdorarController::setKey(int32_t key) {
  constexpr LegacyCmd name = kCmdSet_ZUdorar_SetKey_0x23;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  // Only the low byte of key is sent; for example, 0x123 is sent as 0x23.
  sendToneAndCommand(name, {0x00, 0x00, static_cast<uint8_t>(key & 0xFF)});
}

void ZUdorarController::setMasterKey(int32_t numOfKeys, int32_t keyLength, const std::vector<std::string>* keys,
                                     const std::vector<std::string>* kcvs) {
  constexpr LegacyCmd name = kCmdSet_SetMasterKey_0x22;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  auto fail = [this](const std::string& text) { triggerCallback_onError(-12, kInvalid + ": " + text); };
  // The unsigned cast turns negative counts into huge values, so this single test rejects both
  // negatives and counts of 4 or more. A count of 0 then fails on the empty-array or size checks
  // below, which leaves 1–3 as the accepted range.
  if (static_cast<uint32_t>(numOfKeys) >= 4) return fail("Number of working keys must be between 1 to 3");
  if (!keys || keys->empty()) return fail("encWorkingKeys is null");
  if (!kcvs || kcvs->empty()) return fail("kcvOfWorkingKeys is null");
  if (keys->size() != static_cast<size_t>(numOfKeys) || keys->size() != kcvs->size())
    return fail("The length of working keys not match");
  char text[160];
  for (size_t i = 0; i < keys->size(); ++i) {
    const std::string& k = (*keys)[i];
    const std::string& c = (*kcvs)[i];
    const int idx = static_cast<int>(i);
    if (k.empty()) {
      std::snprintf(text, sizeof text, "encWorkingKeys[%d] is null", idx);
      return fail(text);
    }
    if (c.empty()) {
      std::snprintf(text, sizeof text, "kcvOfWorkingKeys[%d] is null", idx);
      return fail(text);
    }
    // The key hex length is halved and must equal keyLength; for example, 32 hex characters give
    // 16 bytes. An odd length is rounded down, so 33 characters also count as 16.
    if (static_cast<int32_t>(k.size() / 2) != keyLength) {
      std::snprintf(text, sizeof text, "The length of encWorkingKeys[%d] not match keyLength=%d", idx, keyLength);
      return fail(text);
    }
    const size_t b = k.size() / 2;
    if (b != 8 && b != 16 && b != 24) {
      std::snprintf(text, sizeof text, "Invalid encWorkingKeys[%d], must be 8/16/24 bytes", idx);
      return fail(text);
    }
    if (c.size() < 6) {
      std::snprintf(text, sizeof text, "Invalid kcvOfWorkingKeys[%d], must be at least 3 bytes", idx);
      return fail(text);
    }
  }
  // This payload starts with 01 rather than 00 00. Each key then adds its index byte, the key and
  // a 3-byte KCV. For example, one 16-byte key gives 01 10 01 00, then 16 key bytes and 3 KCV
  // bytes, for 23 bytes in total.
  Bytes payload{0x01, static_cast<uint8_t>(keyLength), static_cast<uint8_t>(numOfKeys)};
  for (size_t i = 0; i < keys->size(); ++i) {
    payload.push_back(static_cast<uint8_t>(i));
    appendPayload(payload, TB::hexStringToBytes((*keys)[i]));
    appendPayload(payload, TB::hexStringToBytes((*kcvs)[i].substr(0, 6)));
  }
  // The command id is written literally here instead of being looked up with cmdIdOf. It matches
  // the 0x22 entries in the command set.
  transport().GenerateTone_FreqAndCommand(kToneHz, kToneSeconds, 0x22, false, payload, 4);
}

// ---- encryption ----

void ZUdorarController::encryptData(const std::optional<std::string>& data) {
  if (!data || data->empty()) return deliverError(-12, kInvalid + ": Data is null.");
  // Like the random-number swipe, these input checks run and report through deliverError before
  // the gate check.
  if (data->size() % 2 != 0) return deliverError(-12, kInvalid + ": Invalid hex format.");
  constexpr LegacyCmd name = kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  Bytes payload{0x00, 0x00};
  appendPayload(payload, TB::hexStringToBytes(*data));
  sendToneAndCommand(name, payload);
}

void ZUdorarController::encryptData(const std::string& data, const std::string& randomNumber) {
  // The data must be exactly 32 hex characters (16 bytes) and the random number exactly 6 (3
  // bytes). In the payload, the random number goes before the data.
  if (data.size() != 32) return deliverError(-12, kInvalid + ": Wrong data length.");
  if (randomNumber.size() != 6) return deliverError(-12, kInvalid + ": Wrong random number length.");
  constexpr LegacyCmd name = kCmdSet_ZUdorar_EncryptDataWithWK_0x1A;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  Bytes payload{0x00, 0x00};
  appendPayload(payload, TB::hexStringToBytes(randomNumber));
  appendPayload(payload, TB::hexStringToBytes(data));
  sendToneAndCommand(name, payload);
}

std::string ZUdorarController::getGenericCommandTlv(const std::string& tag, const std::string& data) {
  // Length by value bytes, in the BER forms.
  const size_t n = TB::hexStringToBytes(data).size();
  std::string length;
  char text[8];
  if (n <= 127) {
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(n));
    length = text;
  } else if (n <= 255) {
    std::snprintf(text, sizeof text, "81%02X", static_cast<unsigned>(n));
    length = text;
  } else {
    std::snprintf(text, sizeof text, "82%04X", static_cast<unsigned>(n & 0xFFFF));
    length = text;
  }
  return tag + length + data;
}

void ZUdorarController::encryptDataWithSettings(const Dictionary& settings) {
  constexpr LegacyCmd name = kCmdSet_EncryptData_0x22;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  auto fail = [this](const std::string& text) { triggerCallback_onError(-12, kInvalid + ": " + text); };
  for (const char* key : {"encryptionMethod", "encryptionKeySource", "encryptionPaddingMethod"})
    if (!settings.contains(key)) return fail(std::string("Require ") + key + ".");
  // The three required settings are zero-based and are sent with 1 added.
  const int64_t M = settings.get("encryptionMethod").asInt();
  const int64_t S = settings.get("encryptionKeySource").asInt();
  const int64_t P = settings.get("encryptionPaddingMethod").asInt();
  const platform::Value* mac = settings.find("macLength");
  // macLength is optional, but if it is present it must be 3, 4 or 8. It is required for methods
  // 4–7; for every other method, 8 is sent.
  if (mac && mac->asInt() != 3 && mac->asInt() != 4 && mac->asInt() != 8)
    return fail("Invalid macLength, must be 3, 4 or 8 bytes");
  int64_t macLength = 8;
  if (M >= 4 && M <= 7) {
    if (!mac) return fail("Invalid macLength 1.");
    macLength = mac->asInt();
  }
  auto text = [&](const char* key) { return settings.get(key).asString(); };
  auto byteHex = [](int64_t v) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", static_cast<unsigned>(v & 0xFF));
    return std::string(t);
  };
  // Example: M 0, S 2, P 1 with no macLength gives the value 01 03 02 08. That is 4 bytes, so the
  // item is "010401030208".
  std::string tlv = getGenericCommandTlv("01", byteHex(M + 1) + byteHex(S + 1) + byteHex(P + 1) + byteHex(macLength));
  std::string item02, item03, item08;
  // Extra items depend on the key source. Source 2 sends an 8-hex-character random number under
  // tag 02. Source 3 sends a 32-character working key and source 4 a 16-character one, each
  // followed by a 6-character KCV under tag 03. Source 5 sends keyUsage plus 1 under tag 08. Other
  // sources send no extra item.
  if (S == 2) {
    if (text("randomNumber").size() != 8) return fail("Invalid randomNumber 03");
    item02 = getGenericCommandTlv("02", text("randomNumber"));
  } else if (S == 3 || S == 4) {
    const size_t want = S == 3 ? 32 : 16;
    if (text("encWorkingKey").size() != want)
      return fail(S == 3 ? "Invalid encWorkingKey length, must be 16 bytes"
                         : "Invalid encWorkingKey length, must be 8 bytes");
    if (text("kcvOfWorkingKey").size() != 6) return fail("Invalid kcvOfWorkingKey length, must be 3 bytes");
    item03 = getGenericCommandTlv("03", text("encWorkingKey") + text("kcvOfWorkingKey"));
  } else if (S == 5) {
    item08 = getGenericCommandTlv("08", byteHex(settings.get("keyUsage").asInt() + 1));
  }
  const platform::Value* data = settings.find("data");
  if (!data || data->isNull()) return fail("Data is null.");
  const std::string d = data->asString();
  // An empty data string has even length and passes; it is sent as the item "0400".
  if (d.size() % 2 != 0) return fail("Data is not a valid hex string.");
  std::string item05;
  const std::string iv = text("initialVector");
  // An initial vector is used only with methods 0–3. Methods 2 and 3 need 32 hex characters, and
  // methods 0 and 1 accept 16 or 32. For any other method, a given vector is ignored.
  if (!iv.empty()) {
    if (M == 2 || M == 3) {
      if (iv.size() != 32) return fail("Invalid initialVector 2");
      item05 = getGenericCommandTlv("05", iv);
    } else if (M == 0 || M == 1) {
      if (iv.size() != 16 && iv.size() != 32) return fail("Invalid initialVector 1");
      item05 = getGenericCommandTlv("05", iv);
    }
  }
  // Items are concatenated in tag order 01, 02, 03, 04, 05, 08, leaving out any that are empty.
  tlv += item02 + item03 + getGenericCommandTlv("04", d) + item05 + item08;
  transport().GenerateTone_FreqAndCommand(kToneHz, kToneSeconds, 0x22, false, TB::hexStringToBytes(tlv), 2);
}

// ---- APDUs ----

void ZUdorarController::exchangeAPDU(const std::string& apdu) {
  // When APDUs are disabled, the call returns without any callback.
  if (!isEnabledApduCmd) return;
  if (apdu.empty()) return deliverError(-12, kInvalid);
  constexpr LegacyCmd name = kCmdSet_ZUdorar_ExchangeAPDU_0x1B;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  Bytes payload{0x00, 0x00};
  // After 00 00 comes a two-byte length equal to the APDU's hex length halved, then the APDU
  // bytes. For example, "00A40400" gives a length of 4.
  appendPayload(payload, TB::convertIntTo2ByteData(static_cast<int64_t>(apdu.size() / 2)));
  appendPayload(payload, TB::hexStringToBytes(apdu));
  sendToneAndCommand(name, payload);
}

void ZUdorarController::batchExchangeAPDU(const Dictionary& batch) {
  if (!isEnabledApduCmd) return;
  if (batch.empty()) return deliverError(-12, kInvalid);
  // Every entry is checked before anything is sent. Each entry must be an array of three items: a
  // key index of at most 2 characters, a date-time of at most 14 characters, and the APDU hex.
  for (const auto& [key, entry] : batch) {
    const platform::Array* items = entry.array();
    if (!items || items->size() != 3) return deliverError(-12, kInvalid + ": Array of dataDict count is not 3.");
    if ((*items)[0].asString().size() >= 3)
      return deliverError(-12, kInvalid + ": Length of encryptKeyIdex is larger than 2.");
    if ((*items)[1].asString().size() >= 15)
      return deliverError(-12, kInvalid + ": Length of dateTimeField is invalid.");
  }
  constexpr LegacyCmd name = kCmdSet_ZUdorar_BatchExchangeAPDU_0x21;
  if (!isPassedCheckingBeforeSendCommand(name)) return;
  // The counters are reset and the whole batch is copied. Only the first entry is sent now, and
  // the rest stay in batchDataDict.
  auto& t = *objCmdTempData_;
  t.totalNumberOfBatch = static_cast<int32_t>(batch.size());
  t.currNumOfSentBatch = 0;
  t.currNumOfReceicedBatch = 0;
  t.batchDataDict = batch;
  sendOneCommandFromBatch(name);
}

void ZUdorarController::sendOneCommandFromBatch(LegacyCmd cmdName) {
  auto& t = *objCmdTempData_;
  if (t.batchDataDict.empty()) return;
  // Takes the first key in keys() order, records it as currKeyOfSentBatch_, and erases the entry
  // before sending, so each call sends and removes exactly one entry.
  const std::string key = t.batchDataDict.keys().front();
  currKeyOfSentBatch_ = key;
  const platform::Array items = t.batchDataDict.get(key).array() ? *t.batchDataDict.get(key).array() : platform::Array{};
  std::string keyIndex = items.size() > 0 ? items[0].asString() : "";
  // A one-character key index is padded to one full byte; for example, "5" becomes "05".
  if (keyIndex.size() == 1) keyIndex = "0" + keyIndex;
  const Bytes index = TB::hexStringToBytes(keyIndex);
  const Bytes dateTime = TB::hexStringToBytes(items.size() > 1 ? items[1].asString() : "");
  const Bytes apdu = TB::hexStringToBytes(items.size() > 2 ? items[2].asString() : "");
  t.batchDataDict.erase(key);
  Bytes payload{0x00, 0x00};
  // The length field is the APDU byte count plus 8, whatever the lengths of the index and
  // date-time. For example, a 5-byte APDU gives 13.
  appendPayload(payload, TB::convertIntTo2ByteData(static_cast<int64_t>(apdu.size() + 8)));
  appendPayload(payload, index);
  appendPayload(payload, dateTime);
  appendPayload(payload, apdu);
  // The sent count is raised before the command goes out.
  ++t.currNumOfSentBatch;
  sendToneAndCommand(cmdName, payload);
}

// ---- blocking getters ----

std::string ZUdorarController::getZUdorarKsn_BlockMode() { return getBlockModeResultString(0); }
// The type codes are 0 for KSN, 1 for firmware version and 2 for battery voltage. Any other code
// returns an empty string.
std::string ZUdorarController::getFirmwareVersion_BlockMode() { return getBlockModeResultString(1); }
std::string ZUdorarController::getBatteryVoltage_BlockMode() { return getBlockModeResultString(2); }

std::string ZUdorarController::getBlockModeResultString(int32_t type) {
  // Returns an empty string when isBlockModeInProgress reports a call already running.
  if (isBlockModeInProgress()) return {};
  auto self = shared_from_this();  // the loop may run a reset meanwhile
  auto& t = *objCmdTempData_;
  t.isBlockingCommunication = true;
  // If this counter is unchanged after the switch, the gate check refused the command.
  const uint64_t passesBefore = gatePasses_;
  switch (type) {
    case 2: getBatteryVoltage(); break;
    case 1: getFirmwareVersion(); break;
    case 0: getZUdorarKsn_FreqOrCmd(); break;
    default:
      t.isBlockingCommunication = false;
      return {};
  }
  // Refused at the gate: nothing was sent, so nothing will end the wait.
  if (gatePasses_ == passesBefore || !t.isBlockingCommunication) {
    t.isBlockingCommunication = false;
    std::string result = t.blockMode_ResultString;
    t.blockMode_ResultString.clear();
    return result;
  }
  // The current run loop is run in 0.2-second slices until something clears
  // isBlockingCommunication. This code sets no timeout. objCmdTempData_ is re-read on each pass
  // because a reset may replace it.
  t.isRunningBlockFunction = true;
  auto loop = platform::RunLoop::current();
  while (objCmdTempData_->isBlockingCommunication)
    loop->runUntil(platform::Clock::current().ticks() + platform::fromSeconds(0.2));
  // The temp data is fetched again instead of reusing t, since t may refer to an object replaced
  // while the loop ran.
  auto& done = *objCmdTempData_;
  std::string result = done.blockMode_ResultString;
  done.blockMode_ResultString.clear();
  done.isRunningBlockFunction = false;
  return result;
}

int32_t ZUdorarController::indexOf(std::string_view find, std::string_view originalString) {
  // Returns the first position of find, or -1 if it is absent. For example, "B" in "ABC" gives 1,
  // and an empty find gives 0.
  const size_t at = originalString.find(find);
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}
