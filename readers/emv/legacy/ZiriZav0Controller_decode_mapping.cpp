// ZiriZav0Controller's reply decoder for the mapping-byte format: a map of
// bits says which fields of a reply are present. Only the firmware-version
// reply takes this road while isSupportBitMapCommandFormat answers NO; the
// other rules are complete for readers that will speak the format.
#include <cstdio>

#include "platform/foundation/clock.h"
#include "platform/foundation/decimal.h"
#include "readers/emv/legacy/ZiriZav0Controller_decode.h"
#include "readers/emv/transport/transport_toolbox.h"

using enum LegacyCmd;

using platform::Array;
using platform::Bytes;
using platform::Dictionary;

namespace {

// Names given with the delayed device-info and transaction-result calls.
constexpr const char* kDeviceInfo = "performSelector_onReturnDeviceInfo";
constexpr const char* kTransactionResult = "performSelector_onReturnTransactionResult";

// One field of a layout: the key it is decoded under and its byte count.
struct Field {
  const char* key;
  int length;  // -1: a length byte first
};
// A field list shared by every reply name listed with it, with the fields in the order they follow
// each other in the reply.
struct Layout {
  std::vector<LegacyCmd> names;
  std::vector<Field> fields;
};

// Built once on first use. Each layout starts with the length-prefixed auth field. Replies that
// come in pieces carry totalPacket, currPacket and separatedData, which
// isReceivedAllSeparatedDataCommand reads.
const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all{
      {{kCmdSet_GetDeviceInfo_0x09},
       {{"auth", -1}, {"appVersion_hardwareVersion", 4}, {"bootLoaderVersion", 2}, {"firmwareVersion", 2},
        {"isUsbConnected", 1}, {"isCharging", 1}, {"batteryLevel", 2}, {"firmwareVersionLastDigit", 1},
        {"RezOvoduKsn", 42}, {"K21ProductID_K21Version_ZiriZav0Ksn", -1}, {"firmwareChecksum", 4},
        {"settingChecksum", 4}}},
      {{kCmdSet_DeviceReturnAmount_0x57}, {{"auth", -1}, {"currencyCode", 2}, {"amount", 6}}},
      {{kCmdSet_UpdateTerminalSetting_0x47, kCmdSet_OutputTransactionResult_0x11}, {{"auth", -1}, {"status", 1}}},
      {{kCmdSet_ReadTerminalSetting_0x49}, {{"auth", -1}, {"status", 1}, {"tlvResult", -1}}},
      {{kCmdSet_getEmvCardData_0x2D}, {{"auth", -1}, {"emvCardData", -1}}},
      {{kCmdSet_GetPhoneNumber_0x73, kCmdSet_AmountConfirm_0x30}, {{"auth", -1}, {"status", 1}, {"phoneNumber", -1}}},
      {{kCmdSet_CheckCardStatus_0x7B},
       {{"auth", -1}, {"status", 1}, {"totalPacket", 1}, {"currPacket", 1}, {"separatedData", -1}}},
      {{kCmdSet_SelectApplicationList_0x07},
       {{"auth", -1}, {"totalPacket", 1}, {"currPacket", 1}, {"separatedData", 40}}},
      {{kCmdSet_ReversalData_0x19, kCmdSet_onRequestOnlineProcess_0x0F, kCmdSet_onRequestAuthorisation_0x95,
        kCmdSet_onRequestFinancialTransaction_0x97, kCmdSet_BatchDataCapture_0x15,
        kCmdSet_onReturnFinancialConfirmationMessage_0x93, kCmdSet_onReturnFailureMessage_0x4D},
       {{"auth", -1}, {"totalPacket", 1}, {"currPacket", 1}, {"separatedData", -1}}},
  };
  return all;
}

// The decoded fields of the reply, or an empty dictionary for a reply the
// format cannot read (every field then counts as absent).
Dictionary decodeFields(const std::string& name, const Bytes& data) {
  // The first layout naming the reply is used, and the search ends there whether or not decoding
  // succeeds.
  for (const auto& layout : layouts()) {
    for (LegacyCmd n : layout.names) {
      if (name != n) continue;
      Array list;
      // Each field goes to the decoder as a one-entry dictionary of key to length, in layout
      // order.
      for (const auto& f : layout.fields) list.push_back(Dictionary{{f.key, f.length}});
      return GA_TransportToolbox::decodeMappingByteCommandFormat(data, list).value_or(Dictionary{});
    }
  }
  return {};
}

std::string text(const Dictionary& d, const char* key) { return d.get(key).asString(); }

// Decimal reading of hex digits (BCD counters and versions: 0x12 reads as 12).
int32_t decimalOf(const std::string& hex) {
  // Stops at the first non-digit: "12" gives 12, "1A" gives 1 and "" gives 0.
  int32_t n = 0;
  for (char c : hex) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// No padding: 1 and 5 give "1.5".
std::string twoNumbers(int a, int b) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d.%d", a, b);
  return buf;
}

// Two hex digits to their value: "E1" gives 225.
int32_t statusByte(const std::string& hex) { return GA_TransportToolbox::hexStringToUnsignedChar(hex); }

}  // namespace

// Cuts hex text into pieces of count bytes, two digits each. A count of zero or less, or one that
// would run past the end, gives an empty piece and does not move the position: "0102" with {1, 1,
// 1} gives "01", "02", "". Empty text gives no pieces at all, which callers' size checks read as
// absent.
std::vector<std::string> ZiriZav0Controller::substringWithHexString(const std::string& hex,
                                                                    const std::vector<int32_t>& counts) {
  std::vector<std::string> parts;
  if (hex.empty()) return parts;
  size_t at = 0;
  for (int32_t count : counts) {
    const size_t n = count > 0 ? 2u * static_cast<size_t>(count) : 0;
    if (at + n > hex.size()) {
      parts.emplace_back();
      continue;
    }
    parts.push_back(hex.substr(at, n));
    at += n;
  }
  return parts;
}

// The answer, reply 0x51, is read by decodeMappingByteCommandFormatData.
void ZiriZav0Controller::getFirmwareCommandFormatInfo() { sendCommand(kCmdSet_CheckFirmwareVersion_0x50, {0x10, 0x01, 0x00}); }

// Both readers copy the joined results out under the lock; with no array stored, the list comes
// back empty.
std::string ZiriZav0Controller::getCommandConcatenatedDataString() const {
  platform::MutexLock lock(temp_->mutex);
  return temp_->tempCommandSeparatedDataDict.get("concatenatedData").asString();
}

Array ZiriZav0Controller::getCommandSeparatedDataArray() const {
  platform::MutexLock lock(temp_->mutex);
  const auto* a = temp_->tempCommandSeparatedDataDict.get("separatedDataArray").array();
  return a ? *a : Array{};
}

// A reply with no separatedData field is whole. Otherwise each piece is stored under its decimal
// packet number, with piece 1 first clearing the store, and the last piece joins pieces 1 to total
// in order. Example: with total 3, pieces 1 and 2 return false and restart the timer; piece 3
// joins all three and returns true.
bool ZiriZav0Controller::isReceivedAllSeparatedDataCommand(const Dictionary& decoded) {
  if (!decoded.contains("separatedData")) return true;
  // A piece without both counters cannot be placed.
  if (!decoded.contains("totalPacket") || !decoded.contains("currPacket")) return false;
  const int32_t total = decimalOf(text(decoded, "totalPacket"));
  const int32_t current = decimalOf(text(decoded, "currPacket"));
  bool missing = false;
  std::string name;
  std::shared_ptr<platform::Thread> timer;
  {
    platform::MutexLock lock(temp_->mutex);
    auto& store = temp_->tempCommandSeparatedDataDict;
    if (current == 1) store.clear();
    store.set(std::to_string(current), text(decoded, "separatedData"));
    if (current == total) {
      std::string joined;
      Array pieces;
      // Joining stops at the first missing number, so the joined text and list then hold only the
      // pieces before it.
      for (int32_t i = 1; i <= total && !missing; ++i) {
        const auto* piece = store.find(std::to_string(i));
        if (!piece) missing = true;
        else joined += piece->asString(), pieces.push_back(piece->asString());
      }
      store.set("concatenatedData", joined);
      store.set("separatedDataArray", pieces);
      // Kept for the error text, which ends with the last two characters of the name.
      name = temp_->currReceivedCmdName;
    } else {
      // Not the last piece: the timer info is set with the current ticks, and the timer is started
      // on its thread after the lock is dropped.
      temp_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), 0, 2.0f};
      timer = temp_->timerThread();
    }
  }
  if (timer) {
    auto self = shared_from_this();
    platform::performOn(timer, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
    return false;
  }
  // The last piece with an earlier one missing: the reply cannot be joined.
  if (missing) {
    lengthError(name.size() >= 2 ? name.substr(name.size() - 2) : name);
    return false;
  }
  // All pieces are joined and no more are awaited, so the timers stop.
  stopTimerInAllThread();
  return true;
}

void ZiriZav0Controller::decodeMappingByteCommandFormatData(const std::string& replyName, const Bytes& data) {
  // Firmware version: bytes 6 and 7 as two-digit decimals (1 and 5 give "01.05"), or "0" for a
  // shorter reply. The format is recorded as "0", then the connected callback for the current link
  // runs; with no link, nothing is reported.
  if (replyName == kCmdSet_CheckFirmwareVersion_0x51) {
    std::string version = "0";
    if (data.size() >= 8) {
      char b[16];
      std::snprintf(b, sizeof b, "%02d.%02d", data[6], data[7]);
      version = b;
    }
    {
      platform::MutexLock lock(temp_->mutex);
      temp_->unifiedDeviceInfoDict.set("commandFormat", "0");
      temp_->unifiedDeviceInfoDict.set("productName", "ZiriZav0");
      temp_->unifiedDeviceInfoDict.set("firmwareVersion", version);
    }
    auto t = transport();
    if (t->isConnectedBTv2Device()) triggerCallback_onZiriZav0BTv2Connected();
    else if (t->isBTv4DeviceConnected()) triggerCallback_onZiriZav0BTv4Connected();
    return;
  }
  decodeMappingByteReply(replyName, data);
}

void ZiriZav0Controller::decodeMappingByteReply(const std::string& n, const Bytes& data) {
  // Decoded once; the error texts end with the last two characters of the reply name.
  const Dictionary f = decodeFields(n, data);
  const std::string suffix = n.size() >= 2 ? n.substr(n.size() - 2) : n;
  const auto missingField = [&] {
    deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " + suffix);
  };
  auto self = shared_from_this();

  if (n == kCmdSet_GetDeviceInfo_0x09) {
    // Hardware comes from the third and fourth bytes of its field and boot loader from its two
    // bytes, both read as BCD. Firmware bytes are read as hex, so 0x0A, 0x05 gives "10.5".
    const auto bcd = [](const std::string& hex) { return decimalOf(hex); };
    const auto app = substringWithHexString(text(f, "appVersion_hardwareVersion"), {1, 1, 1, 1});
    const auto boot = substringWithHexString(text(f, "bootLoaderVersion"), {1, 1});
    const auto fw = substringWithHexString(text(f, "firmwareVersion"), {1, 1});
    Dictionary info;
    const std::string hardware = app.size() == 4 ? twoNumbers(bcd(app[2]), bcd(app[3])) : "";
    const std::string bootLoader = boot.size() == 2 ? twoNumbers(bcd(boot[0]), bcd(boot[1])) : "";
    std::string firmware = fw.size() == 2 ? twoNumbers(static_cast<int>(GA_TransportToolbox::hexStringToInt(fw[0])),
                                                      static_cast<int>(GA_TransportToolbox::hexStringToInt(fw[1])))
                                          : "";
    // An absent or zero field counts as false.
    const auto flag = [&](const char* key) { return f.contains(key) && decimalOf(text(f, key)) != 0; };
    const bool charging = flag("isCharging");
    std::string battery;
    if (f.contains("batteryLevel")) {
      char b[32];
      std::snprintf(b, sizeof b, "%.3f",
                    GA_TransportToolbox::hexStringToInt(text(f, "batteryLevel")) / 5.0 * 3.3 / 4096.0 * 69.0 / 47.0);
      battery = b;
    }
    // Composite field: two bytes of product ID as upper-case hex, three BCD bytes of version (0x01
    // 0x23 0x45 gives "1.23.45"), then up to three length-prefixed KSNs for PIN, EMV and track.
    const Bytes k = GA_TransportToolbox::hexStringToBytes(text(f, "K21ProductID_K21Version_ZiriZav0Ksn"));
    std::string productId, version;
    size_t at = 0;
    if (k.size() >= 2) {
      char b[8];
      std::snprintf(b, sizeof b, "%02X%02X", k[0], k[1]);
      productId = b;
      at = 2;
    }
    if (k.size() >= 5) {
      const auto digitsOf = [](uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); };
      char b[24];
      std::snprintf(b, sizeof b, "%d.%d.%d", digitsOf(k[2]), digitsOf(k[3]), digitsOf(k[4]));
      version = b;
      at = 5;
    }
    std::string ksns[3];
    // As in the device-info reply, a zero or truncated length leaves that KSN empty while the
    // position still moves past it.
    for (auto& ksn : ksns) {
      if (at >= k.size()) break;
      const size_t len = k[at];
      if (len && at + 1 + len <= k.size())
        ksn = GA_TransportToolbox::nsDataToHexString(Bytes(k.begin() + static_cast<long>(at + 1),
                                                           k.begin() + static_cast<long>(at + 1 + len)));
      at += 1 + len;
    }
    // The K21 version is appended after a dot when present.
    if (!version.empty()) firmware += "." + version;
    info.set("firmwareVersion", firmware);
    info.set("bootLoaderVersion", bootLoader);
    info.set("isUsbConnected", flag("isUsbConnected"));
    info.set("isCharging", charging);
    info.set("batteryLevel", battery);
    info.set("batteryPercentage", charging ? std::string() : batteryVoltageToPercentage(battery));
    info.set("hardwareVersion", hardware);
    info.set("productID", productId);
    info.set("pinKsn", ksns[0]);
    info.set("emvKsn", ksns[1]);
    info.set("trackKsn", ksns[2]);
    {
      platform::MutexLock lock(temp_->mutex);
      temp_->deviceInfo = info;
    }
    performAfterOnDecoder(kDeviceInfo, 0.5, [self] { self->performSelector_onReturnDeviceInfo(); });
  } else if (n == kCmdSet_SetAmount_0x05) {
    // With preset amount data, the SetAmount 0x04 command is built from the saved amount and sent.
    // Without it, the delegate is asked for an amount, but only while the flag is unset, so a
    // repeated 0x05 while waiting does nothing.
    bool send = false, ask = false, confirm;
    {
      platform::MutexLock lock(temp_->mutex);
      if (!temp_->presetAmountCmdData.empty()) {
        const Dictionary a = temp_->tempAmountDataDict;
        // The session token of this form is empty, so that field is absent.
        const Array fields{getSessionToken_WP0_Fixed(), a.get("amount"), a.get("cashback"),
                           a.get("currencyCode"), a.get("transactionType"), "",
                           a.get("numberOfDecimalPlace"), a.get("numberOfCurrencyCharacter"),
                           a.get("currencyCharacters")};
        temp_->isRequestSetAmountByDevice = false;
        temp_->currCmdName = nameOf(kCmdSet_SetAmount_0x04);
        // A name missing from the command set leaves the id at 0.
        temp_->currCmdID = getCmdIdByCmdName(temp_->currCmdName).value_or(0);
        temp_->currCmdData = GA_TransportToolbox::buildMappingByteCommandFormat(fields, true);
        // Both stores are emptied so a later 0x05 asks the delegate again.
        temp_->clearPresetAmountDataLocked();
        temp_->tempAmountDataDict.clear();
        send = true;
      } else if (!temp_->isRequestSetAmountByDevice) {
        temp_->isRequestSetAmountByDevice = true;
        ask = true;
      }
    }
    // The command goes out after the lock is dropped.
    if (send) GenerateCommandUsingTempDataWithIsResendStatus(false);
    if (ask) {
      updateControllerState(kIdle);
      deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestSetAmount(); });
    }
    {
      platform::MutexLock lock(temp_->mutex);
      // The confirmation request follows whenever the command in flight is SetAmount 0x04, which
      // the send path above set.
      confirm = temp_->currCmdName == kCmdSet_SetAmount_0x04;
    }
    if (confirm) performSelector_onZiriZav0RequestConfirmAmount();
  } else if (n == kCmdSet_DeviceReturnAmount_0x57) {
    // The currency code must be 4 hex digits and the amount 12. The code is read as decimal
    // ("0840" gives 840), and its minor unit places the point: with 2, "000000001234" becomes
    // "0000000012.34" before Decimal formats it with two places. A negative minor unit means the
    // currency is not supported.
    ResetTimerAndResetTempData();
    const std::string code = text(f, "currencyCode"), digits = text(f, "amount");
    if (code.size() != 4 || digits.size() != 12) return missingField();
    const int32_t d = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(decimalOf(code));
    if (d < 0)
      return deliverError(46, "GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '" + code + "'.");
    std::string amount = digits;
    amount.insert(amount.size() - static_cast<size_t>(d), ".");
    if (d > 0) {
      const auto value = platform::Decimal::parse(amount);
      if (!value) return missingField();
      amount = value->toFixed(d);
    }
    deliver([amount, code](ZiriZav0ControllerDelegate& dl) { dl.onZiriZav0ReturnAmount(amount, code); });
  } else if (n == kCmdSet_UpdateTerminalSetting_0x47 || n == kCmdSet_ReadTerminalSetting_0x49) {
    // Same codes as the device-path decoder, but the status is unsigned here, so only values above
    // 4 (update) or 3 (read) fall to 187.
    platform::performOn(temp_->timerThread(), [self] { self->Timer_StopTimer(); }, false);
    updateControllerState(kIdle);
    if (!f.contains("status")) return missingField();
    const int32_t s = statusByte(text(f, "status"));
    if (n == kCmdSet_UpdateTerminalSetting_0x47) {
      static const int32_t kValues[] = {186, 188, 189, 187, 190};
      const int32_t value = s <= 4 ? kValues[s] : 187;
      deliver([value](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnUpdateTerminalSettingResult(value); });
    } else {
      static const int32_t kValues[] = {186, 188, 187, 190};
      const int32_t value = s <= 3 ? kValues[s] : 187;
      const std::string tag = text(f, "tlvResult");
      deliver([value, tag](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnReadTerminalSettingResult(value, tag); });
    }
  } else if (n == kCmdSet_getEmvCardData_0x2D) {
    updateControllerState(kIdle);
    const std::string card = text(f, "emvCardData");
    deliver([card](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnEmvCardDataResult(card); });
  } else if (n == kCmdSet_GetPhoneNumber_0x73) {
    // Unlike the device path, this reply resets the timer and temp data before decoding.
    ResetTimerAndResetTempData();
    if (!f.contains("status")) return missingField();
    int32_t value = 194;
    std::string number;
    switch (statusByte(text(f, "status"))) {
      case 0x00:
        value = 191;
        number = GA_TransportToolbox::hexStringToAscii(text(f, "phoneNumber"));
        break;
      case 0xE1: value = 192; break;
      case 0xE2: value = 193; break;
      case 0xE4: value = 195; break;
      default: break;
    }
    updateControllerState(kIdle);
    deliver([value, number](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPhoneNumber(value, number); });
  } else if (n == kCmdSet_AmountConfirm_0x30) {
    updateControllerState(kIdle);
    if (!f.contains("status")) return missingField();
    // Status 0 means confirmed.
    const bool confirmed = statusByte(text(f, "status")) == 0;
    deliver([confirmed](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnAmountConfirmResult(confirmed); });
  } else if (n == kCmdSet_OutputTransactionResult_0x11) {
    if (!f.contains("status")) return missingField();
    const int32_t s = statusByte(text(f, "status"));
    // Statuses 0 to 8 map through the table, with 1 and 8 both giving 73; 13 gives 80, and any
    // other status resets with an error.
    static const int32_t kValues[] = {72, 73, 74, 75, 76, 77, 78, 79, 73};
    int32_t value = s <= 8 ? kValues[s] : s == 13 ? 80 : 0;
    if (!value) return resetWithError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 11");
    {
      platform::MutexLock lock(temp_->mutex);
      temp_->tempTransactionResultData.set("TransactionResult", value);
    }
    // The result is stored, then reported 0.2 s later.
    performAfterOnDecoder(kTransactionResult, 0.2, [self] { self->performSelector_onReturnTransactionResult(); });
  } else if (n == kCmdSet_CheckCardStatus_0x7B) {
    // Only pieces carrying a status replace the saved one, so the status survives until the last
    // piece arrives.
    if (!text(f, "status").empty()) {
      platform::MutexLock lock(temp_->mutex);
      temp_->tempCommandGeneralDataDict.clear();
      temp_->tempCommandGeneralDataDict.set("status", text(f, "status"));
    }
    if (!isReceivedAllSeparatedDataCommand(f)) return;
    std::string status;
    {
      platform::MutexLock lock(temp_->mutex);
      status = temp_->tempCommandGeneralDataDict.get("status").asString();
    }
    // A whole reply whose pieces carried no status cannot be read.
    if (status.empty()) return lengthError(suffix);
    // Status 4 hands the joined data to the check-card result as bytes, and 7 reports 42 with
    // none. Otherwise 0 to 6 map through the table (5 to 41, 6 to 40), 10 confirms a cancel, and
    // any other value is an error.
    const int32_t s = statusByte(status);
    static const int32_t kValues[] = {35, 36, 37, 38, 39, 41, 40, 42};
    if (s == 4) return deliverCheckCardResult(39, GA_TransportToolbox::hexStringToBytes(getCommandConcatenatedDataString()));
    if (s == 7) return deliverCheckCardResult(42, {});
    updateControllerState(kIdle);
    if (s <= 6) {
      const int32_t value = kValues[s];
      return deliver([value](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCheckCardResult(value, Dictionary{}); });
    }
    if (s == 10) return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCancelCheckCardResult(true); });
    deliverError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 2");
  } else if (n == kCmdSet_SelectApplicationList_0x07) {
    if (!isReceivedAllSeparatedDataCommand(f)) return;
    const Array pieces = getCommandSeparatedDataArray();
    Array names;
    // The first piece is skipped; each later one is a name read up to its first zero byte or 40
    // bytes.
    for (size_t i = 1; i < pieces.size(); ++i) {
      const Bytes b = GA_TransportToolbox::hexStringToBytes(pieces[i].asString());
      std::string name;
      for (size_t j = 0; j < b.size() && j < 40 && b[j] != 0; ++j) name.push_back(static_cast<char>(b[j]));
      names.push_back(name);
    }
    {
      platform::MutexLock lock(temp_->mutex);
      // Kept so the selection that follows can use the count and names.
      temp_->numOfApplicationList = static_cast<int32_t>(names.size());
      temp_->selectApplicationArray = names;
    }
    updateControllerState(kIdle);
    deliver([names](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestSelectApplication(names); });
  } else if (n == kCmdSet_ReversalData_0x19 || n == kCmdSet_onRequestOnlineProcess_0x0F ||
             n == kCmdSet_onRequestAuthorisation_0x95 || n == kCmdSet_onRequestFinancialTransaction_0x97 ||
             n == kCmdSet_BatchDataCapture_0x15 || n == kCmdSet_onReturnFinancialConfirmationMessage_0x93 ||
             n == kCmdSet_onReturnFailureMessage_0x4D) {
    // Multi-piece transaction replies: 0x19 is reversal data; 0x0F, 0x95 and 0x97 ask for online
    // processing; 0x15, 0x93 and 0x4D are batch data. Each gets the joined hex.
    if (!isReceivedAllSeparatedDataCommand(f)) return;
    const std::string joined = getCommandConcatenatedDataString();
    updateControllerState(kIdle);
    if (n == kCmdSet_ReversalData_0x19)
      deliver([joined](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnReversalData(joined); });
    else if (n == kCmdSet_onRequestOnlineProcess_0x0F || n == kCmdSet_onRequestAuthorisation_0x95 ||
             n == kCmdSet_onRequestFinancialTransaction_0x97)
      deliver([joined](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestOnlineProcess(joined); });
    else
      deliver([joined](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnBatchData(joined); });
  } else if (n == kCmdSet_RequestInsertCard_0x35) {
    // Returns the controller to idle and makes no callback.
    updateControllerState(kIdle);
  } else if (n == kCmdSet_EnteringPin_0x0B) {
    updateControllerState(kIdle);
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestPinEntry(); });
  } else if (n == kCmdSet_FinalConfirm_0x25) {
    updateControllerState(kIdle);
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestFinalConfirm(); });
  } else if (n == kCmdSet_RequestCheckOnlineConnectivity_0x0D) {
    updateControllerState(kIdle);
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestCheckServerConnectivity(); });
  }
}
