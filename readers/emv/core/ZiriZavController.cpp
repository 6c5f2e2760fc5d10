// The ZiriZav front: its own operations and the mapping of the core's events
// onto ZiriZavControllerDelegate.
#include "readers/emv/core/ZiriZavController.h"

#include <map>

#include "platform/foundation/log.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A check-card mode read as unsigned passes up to 3; anything else asks for any entry.
void clampZiriZavCheckCardMode(Dictionary& input) {
  // The key is rewritten only when present; an absent mode stays absent in the dictionary passed
  // on.
  if (const Value* mode = input.find("checkCardMode")) {
    // The cast makes negative values large: -1 becomes 4294967295 and is stored as 3, while 2
    // stays 2.
    const auto value = static_cast<uint32_t>(mode->asInt());
    input.set("checkCardMode", static_cast<int64_t>(value <= 3 ? value : 3));
  }
}

// Global values 46 to 67 have front numbers here, except 52 and 60. Any other value returns 0 with
// mapped false, and since 46 also gives 0, callers must test mapped rather than the number.
int32_t ziriZavErrorNumber(int64_t global, bool& mapped) {
  static const std::map<int64_t, int32_t> kErrors = {
      {46, 0}, {47, 1}, {48, 2},  {49, 3},  {50, 4},  {51, 5},  {58, 6},  {56, 7},  {55, 8},  {57, 9},  {53, 10},
      {61, 11}, {62, 12}, {64, 13}, {65, 14}, {54, 15}, {66, 16}, {63, 18}, {67, 19}, {59, 20}};
  const auto it = kErrors.find(global);
  mapped = it != kErrors.end();
  return mapped ? it->second : 0;
}

// A transaction result the front cannot name is a failure, never an approval:
// the members without a front number of their own (reader codes 6 to 12) get
// 10 to 16, and a value that is no result at all (missing, unknown) gets 1.
int32_t ziriZavTransactionResult(int64_t global) {
  // For example, 76 gives 4, 88 gives 9 and 85 gives 14.
  if (global >= 72 && global <= 80) return static_cast<int32_t>(global - 72);
  if (global == 88) return 9;
  if (global >= 81 && global <= 87) return static_cast<int32_t>(global - 81 + 10);
  return 1;
}

// A PIN-entry result outside the enumeration counts as cancelled (1), never as entered.
int32_t ziriZavPinEntryResult(int64_t global) {
  // For example, 175 gives 2, and 181 gives 1 as cancelled.
  if (global >= 173 && global <= 180) return static_cast<int32_t>(global - 173);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- operations with defaults or clamps

void ZiriZavController::checkCard() { core()->checkCard(Dictionary{{"checkCardMode", 3}, {"checkCardTimeout", 120}}); }

void ZiriZavController::startSwipe() {
  // Mode 0 with a 120 timeout goes straight to the core; the literal is already in range, so no
  // clamp runs.
  core()->checkCard(Dictionary{{"checkCardMode", 0}, {"checkCardTimeout", 120}});
}

void ZiriZavController::checkCard(const Dictionary& input) {
  // The clamp works on a copy, so the caller's dictionary keeps its original mode.
  Dictionary copy = input;
  clampZiriZavCheckCardMode(copy);
  core()->checkCard(copy);
}

void ZiriZavController::startEmvWithData(const Dictionary& input) {
  Dictionary copy = input;
  // The same clamp as in checkCard, applied before the EMV start: an out-of-range mode becomes 3.
  clampZiriZavCheckCardMode(copy);
  core()->startEmvWithData(copy);
}

void ZiriZavController::startEmv(int32_t emvOption) {
  // Each of the five timeouts is fixed at 30, and no checkCardMode key is set.
  core()->startEmvWithData(Dictionary{{"checkCardTimeout", 30},
                                      {"setAmountTimeout", 30},
                                      {"selectApplicationTimeout", 30},
                                      {"onlineProcessTimeout", 30},
                                      {"finalConfirmTimeout", 30},
                                      {"emvOption", emvOption == 1 ? 1 : 0}});
}

bool ZiriZavController::setAmount(const Value& amount, const Value& cashbackAmount, const Value& currencyCode,
                                  int32_t transactionType) {
  // A null Value means the five-argument overload adds no currencyCharacters key.
  return setAmount(amount, cashbackAmount, currencyCode, transactionType, Value());
}

bool ZiriZavController::setAmount(const Value& amount, const Value& cashbackAmount, const Value& currencyCode,
                                  int32_t transactionType, const Value& currencyCharacters) {
  Dictionary input = amountInput(amount, cashbackAmount, currencyCode, transactionType);
  // The key is added only for a non-null value; otherwise the dictionary from amountInput goes to
  // the core as built.
  if (!currencyCharacters.isNull()) input.set("currencyCharacters", currencyCharacters);
  return core()->setAmount(input);
}

void ZiriZavController::enableInputAmount(const Dictionary& input) {
  Dictionary copy = input;
  // Unlike checkCardMode, an out-of-range type falls back to 0, not to the top value: 5 and -1
  // both become 0.
  const auto type = static_cast<uint32_t>(input.get("amountInputType").asInt());
  // The key is always written, even when the input lacks it, so the core always receives an
  // amountInputType.
  copy.set("amountInputType", static_cast<int64_t>(type <= 2 ? type : 0));
  core()->enableInputAmount(copy);
}

// Passes false to the core's reset on every call; the front offers no way to pass true.
void ZiriZavController::resetZiriZavController() { core()->resetVevErarizController(false); }

// The state comes from legacyDriverState rather than from a call to the core.
int32_t ZiriZavController::getZiriZavControllerState() { return legacyDriverState(); }

// ---------------------------------------------------------------- forwarded unchanged

void ZiriZavController::forceDisconnectBT() { core()->forceDisconnectBT(); }
// These members pass their arguments to the core unchanged and return what it returns.
void ZiriZavController::getMagStripeCardNumber() { core()->getMagStripeCardNumber(); }
void ZiriZavController::startPinEntry() { core()->startPinEntry(); }
void ZiriZavController::startPinEntry(const Dictionary& input) { core()->startPinEntry(input); }
void ZiriZavController::enableInputAmount(const std::string& code, const Array& symbols) {
  core()->enableInputAmount(code, symbols);
}
void ZiriZavController::disableInputAmount() { core()->disableInputAmount(); }
void ZiriZavController::startGetPhoneNumber() { core()->startGetPhoneNumber(); }
void ZiriZavController::cancelGetPhoneNumber() { core()->cancelGetPhoneNumber(); }
void ZiriZavController::injectSessionKey(const Dictionary& input) { core()->injectSessionKey(input); }
void ZiriZavController::scanBTv4(const std::vector<std::string>& names) { core()->scanBTv4(names); }
// The overload without a timeout calls the core's matching overload, so the core chooses any
// default.
void ZiriZavController::scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout) {
  core()->scanBTv4(names, scanTimeout);
}
void ZiriZavController::stopScanBTv4() { core()->stopScanBTv4(); }
void ZiriZavController::connectBTv4(const Value& peripheral) { core()->connectBTv4(peripheral); }
void ZiriZavController::connectBTv4(const Value& peripheral, int32_t connectTimeout) {
  core()->connectBTv4(peripheral, connectTimeout);
}
void ZiriZavController::connectBTv4withUUID(const Value& uuid, int32_t connectTimeout) {
  core()->connectBTv4withUUID(uuid, connectTimeout);
}
void ZiriZavController::disconnectBTv4() { core()->disconnectBTv4(); }
std::string ZiriZavController::getPeripheralUUID(const Value& peripheral) {
  return core()->getPeripheralUUID(peripheral);
}
void ZiriZavController::scanBTv2(const std::vector<std::string>& names, const std::vector<std::string>& protocols) {
  // The core's third argument is always 0 from this front; no overload lets a caller set it.
  core()->scanBTv2(names, protocols, 0);
}
void ZiriZavController::stopScanBTv2() { core()->stopScanBTv2(); }
void ZiriZavController::connectBTv2(const Value& accessory) { core()->connectBTv2(accessory); }
void ZiriZavController::disconnectBTv2() { core()->disconnectBTv2(); }
Value ZiriZavController::isConnectedBTv2Device() { return core()->isConnectedBTv2Device(); }
Value ZiriZavController::isConnectedBTv4Device() { return core()->isConnectedBTv4Device(); }

// ---------------------------------------------------------------- enumeration conversion

int32_t ZiriZavController::getEnumByPsDataDict(const Dictionary& dict, std::string_view keyName) {
  // The global value under keyName is converted below, so a value with no mapping arrives as 0
  // after the log line.
  return convertGlobalEnumToZiriZavEnum(VevErarizController::getDictData_GlobalEmvEnum(dict, keyName));
}

int32_t ZiriZavController::convertGlobalEnumToZiriZavEnum(int64_t n) {
  struct Range {
    int64_t first, last, front;
  };
  // The ranges are tried in list order and the first match wins, giving n - first + front. For
  // example, 110 gives 110-106+6 = 10, 88 gives 9, 200 gives 1 and 197 gives 3. No two ranges
  // overlap.
  static const Range kRanges[] = {{0, 2, 0},     {31, 32, 0},   {33, 34, 0},   {35, 42, 0},   {72, 80, 0},
                                  {88, 88, 9},   {89, 95, 0},   {96, 97, 0},   {99, 104, 0},  {106, 126, 6},
                                  {134, 172, 0}, {173, 180, 0}, {181, 185, 0}, {186, 190, 0}, {191, 195, 0},
                                  {196, 196, 0}, {200, 200, 1}, {197, 197, 3}, {206, 207, 0}};
  for (const auto& r : kRanges)
    if (n >= r.first && n <= r.last) return static_cast<int32_t>(n - r.first + r.front);
  // Values outside every range go to the error table, so 63 gives 18.
  bool mapped = false;
  const int32_t error = ziriZavErrorNumber(n, mapped);
  if (mapped) return error;
  // Everything else, such as 81 to 87 or 202, is logged and returns 0. The transaction-result and
  // waiting-for-card rows read rawEnum instead and handle those values themselves.
  platform::log::error(kApiName, "ERROR - API Enum Mapping Error 05");
  return 0;
}

// ---------------------------------------------------------------- event side

void ZiriZavController::onVevErarizGenericCallback(const Dictionary& wrapper) {
  using D = ZiriZavControllerDelegate;
  using Z = ZiriZavController;
  // One block per call unless an event's row makes two calls in one block.
  static const Events kEvents = {
      {"onBatteryLow", one([](D& d, const Dictionary& w) { d.onZiriZavBatteryLow(enumValue(w)); })},
      {"onWaitingForCard",
       [](Z& front, const Dictionary& w, const std::string&) {
         // The raw global value is used here, not the converter's result.
         const int64_t raw = rawEnum(w);
         // 196 gives 0, 200 gives 1, 202 gives 2, and anything else gives 3.
         const int32_t mode = raw == 196 ? 0 : raw == 200 ? 1 : raw == 202 ? 2 : 3;
         front.post([mode](D& d) { d.onZiriZavWaitingForCard(mode); });
       }},
      {"onReturnDeviceInfo", one([](D& d, const Dictionary& w) { d.onZiriZavReturnDeviceInfo(dict(w)); })},
      {"onReturnCheckCardResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnCheckCardResult(enumValue(w), dict(w)); })},
      {"onReturnCancelCheckCardResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnCancelCheckCardResult(flag(w)); })},
      {"onReturnBatchData", one([](D& d, const Dictionary& w) { d.onZiriZavReturnBatchData(text1(w)); })},
      {"onReturnTransactionResult",
       one([](D& d, const Dictionary& w) {
         // The raw value goes through ziriZavTransactionResult, so 85 reaches the delegate as 14.
         d.onZiriZavReturnTransactionResult(ziriZavTransactionResult(rawEnum(w)), dict(w));
       })},
      {"onReturnReversalData", one([](D& d, const Dictionary& w) { d.onZiriZavReturnReversalData(text1(w)); })},
      {"onReturnPinEntryResult", one([](D& d, const Dictionary& w) {
         // Computed once and given to both overloads in one block: the dictionary form first, then
         // the two-text form.
         const int32_t result = ziriZavPinEntryResult(rawEnum(w));
         d.onZiriZavReturnPinEntryResult(result, dict(w));
         d.onZiriZavReturnPinEntryResult(result, text1(w), text2(w));
       })},
      {"onRequestTerminalTime", one([](D& d, const Dictionary&) { d.onZiriZavRequestTerminalTime(); })},
      {"onRequestSelectApplication",
       one([](D& d, const Dictionary& w) { d.onZiriZavRequestSelectApplication(array(w)); })},
      {"onRequestPinEntry", one([](D& d, const Dictionary& w) {
         // Both overloads are called in the same block, the one without arguments first.
         d.onZiriZavRequestPinEntry();
         d.onZiriZavRequestPinEntry(enumValue(w));
       })},
      {"onRequestCheckServerConnectivity",
       one([](D& d, const Dictionary&) { d.onZiriZavRequestCheckServerConnectivity(); })},
      {"onRequestOnlineProcess", one([](D& d, const Dictionary& w) { d.onZiriZavRequestOnlineProcess(text1(w)); })},
      {"onRequestFinalConfirm", one([](D& d, const Dictionary&) { d.onZiriZavRequestFinalConfirm(); })},
      {"onRequestDisplayText", one([](D& d, const Dictionary& w) { d.onZiriZavRequestDisplayText(enumValue(w)); })},
      {"onRequestClearDisplayText", one([](D& d, const Dictionary&) { d.onZiriZavRequestClearDisplay(); })},
      {"onError", one([](D& d, const Dictionary& w) {
         // The error text passes through replaceAll twice: once with "GlobalEmvEnum_" and an empty
         // replacement, then with "VevErariz" and "ZiriZav".
         const std::string message = replaceAll(replaceAll(text1(w), "GlobalEmvEnum_", ""), "VevErariz", "ZiriZav");
         d.onZiriZavError(enumValue(w), message);
       })},
      {"onRequestSetAmount", one([](D& d, const Dictionary&) { d.onZiriZavRequestSetAmount(); })},
      {"onReturnAmountConfirmResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnAmountConfirmResult(flag(w)); })},
      {"onReturnAmount",
       [](Z& front, const Dictionary& w, const std::string&) {
         // The three texts are copied into strings before posting, so each block owns its own text
         // after this call returns.
         const std::string amount = text1(w), currency = text2(w), cashback = text3(w);
         front.post([amount, currency](D& d) { d.onZiriZavReturnAmount(amount, currency); });
         // A second block, posted after the two-argument one, carries the same values plus
         // cashback in a dictionary keyed amount, cashback and currencyCode.
         front.post([amount, currency, cashback](D& d) {
           d.onZiriZavReturnAmount(Dictionary{{"amount", amount}, {"cashback", cashback}, {"currencyCode", currency}});
         });
       }},
      {"onReturnEnableInputAmountResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnEnableInputAmountResult(flag(w)); })},
      {"onReturnDisableInputAmountResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnDisableInputAmountResult(flag(w)); })},
      {"onRequestPrintData", one([](D& d, const Dictionary& w) {
         // intValue is narrowed to 32 bits before the call.
         d.onZiriZavRequestPrintData(static_cast<int32_t>(intValue(w)), flag(w));
       })},
      {"onWaitingReprintOrPrintNext", one([](D& d, const Dictionary&) { d.onZiriZavWaitingReprintOrPrintNext(); })},
      {"onReturnPrintResult", one([](D& d, const Dictionary& w) { d.onZiriZavReturnPrintResult(enumValue(w)); })},
      {"onPrintDataEnd", one([](D& d, const Dictionary&) { d.onZiriZavPrintDataEnd(); })},
      {"onReturnPhoneNumber",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnPhoneNumber(enumValue(w), text1(w)); })},
      {"onReturnEncryptPinResult", one([](D& d, const Dictionary& w) { d.onZiriZavReturnEncryptPinResult(dict(w)); })},
      {"onReturnEncryptDataResult", one([](D& d, const Dictionary& w) {
         // Both overloads are called in one block: the two-text form first, then the dictionary
         // form.
         d.onZiriZavReturnEncryptDataResult(text1(w), text2(w));
         d.onZiriZavReturnEncryptDataResult(dict(w));
       })},
      {"onRequestVerifyID", one([](D& d, const Dictionary& w) { d.onZiriZavRequestVerifyID(text1(w)); })},
      {"onReturnReadTerminalSettingResult", one([](D& d, const Dictionary& w) {
         d.onZiriZavReturnReadTerminalSettingResult(enumValue(w), text1(w));
       })},
      {"onReturnUpdateTerminalSettingResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnUpdateTerminalSettingResult(enumValue(w)); })},
      {"onReturnZozovExchangeApduResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnZozovExchangeApduResult(text1(w)); })},
      {"onReturnZozovBatchExchangeApduResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnZozovBatchExchangeApduResult(dict(w)); })},
      {"onReturnInjectSessionKeyResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnInjectSessionKeyResult(flag(w)); })},
      {"onReturnPowerOnIccResult", one([](D& d, const Dictionary& w) {
         // The flag, both texts and the integer are all read from the same wrapper, in that order.
         d.onZiriZavReturnPowerOnIccResult(flag(w), text1(w), text2(w), intValue(w));
       })},
      {"onReturnPowerOffIccResult", one([](D& d, const Dictionary& w) { d.onZiriZavReturnPowerOffIccResult(flag(w)); })},
      {"onReturnApduResult",
       [](Z& front, const Dictionary& w, const std::string&) {
         // Enum value 1 is read straight from the wrapper. A 6 selects the padded variant, which
         // gets no integer; any other value takes the plain call.
         if (w.get(kKey_Wrapper_EnumValue1).asInt() == 6)
           front.post([w](D& d) { d.onZiriZavReturnApduResultWithPkcs7Padding(flag(w), text1(w)); });
         else
           front.post([w](D& d) { d.onZiriZavReturnApduResult(flag(w), text1(w), intValue(w)); });
       }},
      {"onReturnEmvCardDataResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnEmvCardDataResult(text1(w)); })},
      {"onReturnEmvCardNumber", one([](D& d, const Dictionary& w) { d.onZiriZavReturnEmvCardNumber(text1(w)); })},
      {"onReturnEmvCardBalance", one([](D& d, const Dictionary& w) { d.onZiriZavReturnEmvCardBalance(text1(w)); })},
      {"onReturnEmvTransactionLog",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnEmvTransactionLog(array(w)); })},
      {"onReturnEmvLoadLog", one([](D& d, const Dictionary& w) { d.onZiriZavReturnEmvLoadLog(array(w)); })},
      {"onReturnMagStripeCardNumber",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnMagStripeCardNumber(enumValue(w), text1(w)); })},
      {"onAudioPlugged", one([](D& d, const Dictionary&) { d.onZiriZavDevicePlugged(); })},
      {"onAudioUnplugged", one([](D& d, const Dictionary&) { d.onZiriZavDeviceUnplugged(); })},
      {"onAudioInterrupted", one([](D& d, const Dictionary&) { d.onZiriZavAudioInterrupted(); })},
      {"onAudioNoDeviceDetected", one([](D& d, const Dictionary&) { d.onZiriZavNoAudioDeviceDetected(); })},
      {"onBTv4DeviceListRefresh", one([](D& d, const Dictionary& w) { d.onZiriZavBTv4DeviceListRefresh(array(w)); })},
      {"onBTv4Connected",
       [](Z& front, const Dictionary& w, const std::string&) {
         front.post([](D& d) { d.onZiriZavBTv4Connected(); });
         // The wrapper is captured by value, so getDictData_NSObject runs on that copy when the
         // second block runs, after the argument-less call.
         front.post([w](D& d) { d.onZiriZavBTv4Connected(VevErarizController::getDictData_NSObject(w)); });
       }},
      {"onBTv4Disconnected", one([](D& d, const Dictionary&) { d.onZiriZavBTv4Disconnected(); })},
      {"onBTv4ScanTimeout", one([](D& d, const Dictionary&) { d.onZiriZavBTv4ScanTimeout(); })},
      {"onBTv4ConnectTimeout", one([](D& d, const Dictionary&) { d.onZiriZavBTv4ConnectTimeout(); })},
      {"onRequestEnableBluetoothInSettings",
       one([](D& d, const Dictionary&) { d.onZiriZavRequestEnableBluetoothInSettings(); })},
      {"onReturnInjectMasterKeyResult",
       one([](D& d, const Dictionary& w) { d.onZiriZavReturnInjectMasterKeyResult(flag(w), text1(w)); })},
      {"onBTv2ScanTimeout", one([](D& d, const Dictionary&) { d.onZiriZavBTv2ScanTimeout(); })},
      {"onBTv2DeviceListRefresh", one([](D& d, const Dictionary& w) { d.onZiriZavBTv2DeviceListRefresh(array(w)); })},
      {"onBTv2Connected",
       [](Z& front, const Dictionary& w, const std::string&) {
         front.post([](D& d) { d.onZiriZavBTv2Connected(); });
         // The same two blocks as for BTv4: the argument-less call first, then the call with the
         // object read from the copied wrapper.
         front.post([w](D& d) { d.onZiriZavBTv2Connected(VevErarizController::getDictData_NSObject(w)); });
       }},
      {"onBTv2Disconnected", one([](D& d, const Dictionary&) { d.onZiriZavBTv2Disconnected(); })},
      {"onPrintDataCancelled", one([](D& d, const Dictionary&) { d.onZiriZavPrintDataCancelled(); })},
  };
  // Without a row: device-here, KSN and events this front has no call for.
  dispatch(kEvents, wrapper, eventName(wrapper));
}

// ---------------------------------------------------------------- printing

void ZiriZavController::startPrinting(int32_t receipts, int32_t printNextDataTimeout) {
  // Both counts go to the core as given; the front clamps neither.
  core()->startPrinting(receipts, printNextDataTimeout);
}
void ZiriZavController::sendPrintData(const platform::Bytes& data) { core()->sendPrintData(data); }
// The command text comes from the core as is; the front adds no checks of its own.
std::string ZiriZavController::getBarcodeCommand(const Dictionary& input) { return core()->getBarcodeCommand(input); }
std::string ZiriZavController::getImageCommand(const platform::graphics::Image& picture) {
  return core()->getImageCommand(picture);
}
std::string ZiriZavController::getUnicodeCommand(const std::string& text) { return core()->getUnicodeCommand(text); }
