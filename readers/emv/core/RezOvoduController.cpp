// The RezOvodu front: its own operations and the mapping of the core's events
// onto RezOvoduControllerDelegate.
#include "readers/emv/core/RezOvoduController.h"

#include <map>
#include <set>

#include "platform/foundation/log.h"

using platform::Dictionary;
using platform::Value;

namespace {

void logRezOvoduMappingError(int64_t value) {
  // Shared by both enum conversions; the log line carries only the value that found no mapping.
  platform::log::error("RezOvodu", "ERROR - API Enum Mapping Error C05 (" + std::to_string(value) + ")");
}

// Builds the start request used by both startEmv overloads: all five step timeouts are set to 120,
// and emvOption is passed as 1 only when the caller gave exactly 1, with any other value,
// negatives included, sent as 0.
Dictionary rezOvoduEmvStart(int32_t emvOption) {
  return Dictionary{{"checkCardTimeout", 120},    {"setAmountTimeout", 120},  {"selectApplicationTimeout", 120},
                    {"onlineProcessTimeout", 120}, {"finalConfirmTimeout", 120}, {"emvOption", emvOption == 1 ? 1 : 0}};
}

}  // namespace

// ---------------------------------------------------------------- state

int32_t RezOvoduController::getRezOvoduControllerState() {
  // Every front operation traces its own selector-style name before reaching the core, which keeps
  // the log in the front's vocabulary.
  trace("getRezOvoduControllerState");
  return legacyDriverState();
}

void RezOvoduController::resetRezOvoduController() {
  trace("resetRezOvoduController");
  // The whole reset is delegated to the core with false as its only argument.
  core()->resetVevErarizController(false);
}

void RezOvoduController::releaseRezOvoduController() {
  trace("releaseRezOvoduController");
  // What the core's release does: the scan and any link stopped, the audio
  // stopped, the core's state reset.
  auto c = core();
  // The core is fetched once and the four steps run on it in the order the comment above lists
  // them.
  c->stopScanBTv4();
  c->disconnectBTv4AndResetState("releaseVevErarizController");
  c->stopAudio();
  c->stopVevErariz();
}

// ---------------------------------------------------------------- operations with defaults or corrections

Dictionary RezOvoduController::convertWrapperEnumToVevErarizEnum(const Dictionary& input) {
  // Works on a copy, so the caller's dictionary is left as it was; keys that are missing stay
  // missing and every other key passes through unchanged.
  Dictionary copy = input;
  if (const Value* mode = copy.find("checkCardMode")) {
    // The number is cast to 32-bit unsigned before the bound check, so a negative input becomes a
    // large value and falls to the fallback, for example checkCardMode -1 becomes 3.
    const auto value = static_cast<uint32_t>(mode->asInt());
    // Modes above 3 are clamped to 3: 2 stays 2, while 9 becomes 3.
    copy.set("checkCardMode", static_cast<int64_t>(value <= 3 ? value : 3));
  }
  if (const Value* type = copy.find("transactionType")) {
    const auto value = static_cast<uint32_t>(type->asInt());
    // Transaction types above 6 fall back to 0 instead of being clamped, so 7 becomes 0 while 6
    // stays 6.
    copy.set("transactionType", static_cast<int64_t>(value <= 6 ? value : 0));
  }
  return copy;
}

void RezOvoduController::checkCard() {
  trace("checkCard");
  // The no-argument form sends a fixed request of mode 0 and a 120 timeout, and it skips the
  // correction pass because both values are already in range.
  core()->checkCard(Dictionary{{"checkCardMode", 0}, {"checkCardTimeout", 120}});
}

void RezOvoduController::checkCard(const Dictionary& input) {
  trace("checkCard:");
  // Mode and transaction type are corrected by convertWrapperEnumToVevErarizEnum before the core
  // sees them.
  core()->checkCard(convertWrapperEnumToVevErarizEnum(input));
}

void RezOvoduController::startEmvWithData(const Dictionary& input) {
  trace("startEmvWithData:");
  // Same correction as checkCard, applied to an EMV start request that the caller built.
  core()->startEmvWithData(convertWrapperEnumToVevErarizEnum(input));
}

void RezOvoduController::startEmv(int32_t emvOption) {
  trace("startEmv:");
  // Uses only the default request from rezOvoduEmvStart, with no terminal time.
  core()->startEmvWithData(rezOvoduEmvStart(emvOption));
}

void RezOvoduController::startEmv(int32_t emvOption, const std::string& terminalTime) {
  trace("startEmv:terminalTime:");
  // Starts from the same defaults and then adds terminalTime as one more key, so the timeouts and
  // option match the one-argument form.
  Dictionary input = rezOvoduEmvStart(emvOption);
  input.set("terminalTime", terminalTime);
  core()->startEmvWithData(input);
}

bool RezOvoduController::setAmount(const Value& amount, const Value& cashbackAmount, const Value& currencyCode,
                                   int32_t transactionType) {
  trace("setAmount:cashbackAmount:currencyCode:transactionType:");
  // amountInput packs the four arguments into a single request, and the core's answer is returned
  // to the caller unchanged.
  return core()->setAmount(amountInput(amount, cashbackAmount, currencyCode, transactionType));
}

// ---------------------------------------------------------------- forwarded unchanged

#define KUVARO_REZOVODU_FORWARD(signature, selector, call) \
  signature {                                              \
    trace(selector);                                       \
    call;                                                  \
  }

// Each use of the macro defines a full method body: it traces the selector string, then makes the
// call, with no conversion except the wrapping dictionaries written into the call itself.
KUVARO_REZOVODU_FORWARD(void RezOvoduController::powerOnNfc(const std::string& polling), "powerOnNfc:",
                        core()->powerOnNfc(polling))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::powerOffNfc(), "powerOffNfc", core()->powerOffNfc())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::nfcDataExchange(const std::string& data, int32_t length),
                        "nfcDataExchange:dataLength:", core()->nfcDataExchange(data, length))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::readFelicaCardData(const std::string& data), "readFelicaCardData:",
                        core()->readFelicaCardData(data))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getCAPKList(), "getCAPKList", core()->getCAPKList())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getCAPKDetail(const Value& location), "getCAPKDetail:",
                        core()->getCAPKDetail(Dictionary{{"location", location}}))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::findCAPKLocation(const Dictionary& input), "findCAPKLocation:",
                        core()->findCAPKLocation(input))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::updateCAPK(const std::shared_ptr<CAPK>& capk), "updateCAPK:",
                        core()->updateCAPK(capk))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getEmvReportList(), "getEmvReportList", core()->getEmvReportList())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getEmvReport(const std::string& index), "getEmvReport:",
                        core()->getEmvReport(index))
#undef KUVARO_REZOVODU_FORWARD

// ---------------------------------------------------------------- enumeration conversion

int32_t RezOvoduController::convertGlobalEnumToRezOvoduEnum(int64_t n) {
  // A row maps the inclusive range first..last onto consecutive front numbers that start at front.
  struct Range {
    int64_t first, last, front;
  };
  // Rows are tried in order and the first match wins. For example, 100 lies in 98..133 and yields
  // 100 - 98 + 0 = 2, and 200 yields 1. Single-value rows such as 202 map to their own front
  // number.
  static const Range kRanges[] = {{0, 2, 0},    {31, 32, 0},  {33, 34, 0},   {35, 45, 0},   {72, 77, 0},
                                  {89, 95, 0},  {96, 97, 0},  {98, 133, 0},  {186, 189, 0}, {196, 196, 0},
                                  {200, 200, 1}, {202, 202, 2}, {197, 197, 3}};
  // Ranges are checked before kSingles, so a value covered by both would take its range result; 80
  // to 88 and 46 to 71 are absent from the ranges and reach the table below.
  for (const auto& r : kRanges)
    if (n >= r.first && n <= r.last) return static_cast<int32_t>(n - r.first + r.front);
  // Transaction results the reader codes 6 to 13 and 20 stand for, in the order of those codes.
  static const std::map<int64_t, int32_t> kSingles = {
      {82, 6},  {83, 7},  {84, 8},  {81, 9},  {85, 10}, {86, 11}, {87, 12}, {80, 13}, {88, 14},
      // Errors.
      {46, 0},  {47, 1},  {48, 2},  {49, 3},  {50, 4},  {51, 5},  {58, 6},  {55, 7},  {57, 8},
      {60, 9},  {54, 10}, {69, 10}, {53, 11}, {63, 11}, {56, 12}, {70, 13}, {68, 14}, {71, 15}, {59, 16}};
  // Several codes share one result, for example 54 and 69 both give 10, so this mapping cannot be
  // inverted.
  if (const auto it = kSingles.find(n); it != kSingles.end()) return it->second;
  // Anything matched by neither table is logged and answered as 0, which is the same number that
  // real codes such as 0 or 46 produce.
  logRezOvoduMappingError(n);
  return 0;
}

int32_t RezOvoduController::transactionResultNumber(int64_t n) {
  // 78 and 79 sit in neither table of convertGlobalEnumToRezOvoduEnum, so they are answered here
  // before the range check.
  if (n == 78) return 15;
  if (n == 79) return 16;
  // Inside 72..88 the general conversion takes over: 74 gives 2 through the 72..77 range, and 80
  // gives 13 through kSingles.
  if (n >= 72 && n <= 88) return convertGlobalEnumToRezOvoduEnum(n);
  logRezOvoduMappingError(n);
  // Values outside 72..88 are logged and answered as 1, not the 0 that the general conversion
  // uses.
  return 1;
}

// ---------------------------------------------------------------- event side

void RezOvoduController::onVevErarizGenericCallback(const Dictionary& wrapper) {
  using D = RezOvoduControllerDelegate;
  using R = RezOvoduController;
  // Built once on the first event and shared by every later call. Each row ties an event name
  // either to a one-line delegate call wrapped by one, or to a handler that gets the front, the
  // wrapper and the event name and posts its delegate calls itself.
  static const Events kEvents = {
      {"onBatteryLow", one([](D& d, const Dictionary& w) { d.onBatteryLow(enumValue(w)); })},
      {"onWaitingForCard",
       [](R& front, const Dictionary& w, const std::string& name) {
         // Two delegate calls are posted for one event: the plain form first, then the form that
         // carries the mode.
         front.post([](D& d) { d.onWaitingForCard(); });
         // When the wrapper has no enum value, mode 3 is reported.
         const int32_t mode = w.contains(kKey_Wrapper_EnumValue1) ? enumValue(w) : 3;
         front.post([&front, mode, name](D& d) {
           front.traceEvent(name + " - checkCardMode: " + std::to_string(mode));
           d.onWaitingForCard(mode);
         });
       }},
      {"onError",
       [](R& front, const Dictionary& w, const std::string& name) {
         // The wrapper and the name are captured by value, so the posted closure keeps its own
         // copies after this handler returns.
         front.post([&front, w, name](D& d) {
           const int32_t error = enumValue(w);
           // The message as this front tells it.
           const std::string message = replaceAll(
               replaceAll(replaceAll(text1(w), "GlobalEmvEnum_", ""), "VevErariz", "RezOvodu"), "RezOvoduErrorType",
               "ErrorType");
           front.traceEvent(name + " - errorType: " + std::to_string(error) + ", errorMessage: " + message);
           d.onError(error, message);
         });
       }},
      {"onReturnDeviceHere",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
           // The flag is traced as 1 or 0 and then passed on as a bool.
           front.traceEvent(name + " - isHere: " + std::to_string(flag(w) ? 1 : 0));
           d.onDeviceHere(flag(w));
         });
       }},
      {"onReturnDeviceInfo",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
           // Its fields by name only: the values include the key serial numbers.
           std::string keys;
           // Builds the key list separated by commas, so {a, b} is traced as "a, b".
           for (const auto& [k, v] : dict(w)) keys += (keys.empty() ? "" : ", ") + k;
           front.traceEvent(name + " - deviceInfoDict: {" + keys + "}");
           d.onReturnDeviceInfo(dict(w));
         });
       }},
      {"onReturnKsn", one([](D& d, const Dictionary& w) { d.onReturnKsn(dict(w)); })},
      {"onReturnCheckCardResult",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
           // Traces the converted result number and passes the detail dictionary through
           // untouched.
           const int32_t result = enumValue(w);
           front.traceEvent(name + " - checkCardResult: " + std::to_string(result));
           d.onReturnCheckCardResult(result, dict(w));
         });
       }},
      {"onReturnCancelCheckCardResult", one([](D& d, const Dictionary& w) { d.onReturnCancelCheckCardResult(flag(w)); })},
      {"onRequestDisplayText", one([](D& d, const Dictionary& w) { d.onRequestDisplayText(enumValue(w)); })},
      {"onRequestClearDisplayText", one([](D& d, const Dictionary&) { d.onRequestClearDisplay(); })},
      {"onRequestTerminalTime", one([](D& d, const Dictionary&) { d.onRequestTerminalTime(); })},
      {"onRequestSetAmount", one([](D& d, const Dictionary&) { d.onRequestSetAmount(); })},
      {"onRequestSelectApplication", one([](D& d, const Dictionary& w) { d.onRequestSelectApplication(array(w)); })},
      {"onRequestPinEntry", one([](D& d, const Dictionary&) { d.onRequestPinEntry(); })},
      {"onRequestFinalConfirm", one([](D& d, const Dictionary&) { d.onRequestFinalConfirm(); })},
      {"onRequestCheckServerConnectivity", one([](D& d, const Dictionary&) { d.onRequestCheckServerConnectivity(); })},
      {"onRequestOnlineProcess", one([](D& d, const Dictionary& w) { d.onRequestOnlineProcess(text1(w)); })},
      {"onReturnBatchData", one([](D& d, const Dictionary& w) { d.onReturnBatchData(text1(w)); })},
      {"onReturnReversalData", one([](D& d, const Dictionary& w) { d.onReturnReversalData(text1(w)); })},
      {"onRequestVerifyID", one([](D& d, const Dictionary& w) { d.onRequestVerifyID(text1(w)); })},
      {"onReturnTransactionResult",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
           // Unlike the other handlers, this one reads the raw enum and converts it through
           // transactionResultNumber, so an unknown code reaches the delegate as 1.
           const int32_t result = transactionResultNumber(rawEnum(w));
           front.traceEvent(name + " - transactionResult: " + std::to_string(result));
           d.onReturnTransactionResult(result, dict(w));
         });
       }},
      {"onReturnEmvCardDataResult", one([](D& d, const Dictionary& w) { d.onReturnEmvCardDataResult(text1(w)); })},
      {"onReturnEmvCardNumber", one([](D& d, const Dictionary& w) { d.onReturnEmvCardNumber(text1(w)); })},
      {"onReturnEmvCardBalance", one([](D& d, const Dictionary& w) { d.onReturnEmvCardBalance(text1(w)); })},
      {"onReturnEmvTransactionLog", one([](D& d, const Dictionary& w) { d.onReturnEmvTransactionLog(array(w)); })},
      {"onReturnEmvLoadLog", one([](D& d, const Dictionary& w) { d.onReturnEmvLoadLog(array(w)); })},
      {"onReturnPowerOnIccResult", one([](D& d, const Dictionary& w) {
         d.onReturnPowerOnIccResult(flag(w), text1(w), text2(w), intValue(w));
       })},
      {"onReturnPowerOffIccResult", one([](D& d, const Dictionary& w) { d.onReturnPowerOffIccResult(flag(w)); })},
      {"onReturnApduResult",
       [](R& front, const Dictionary& w, const std::string&) {
         // The enum value decides which delegate method is called: 6 selects the PKCS7-padding
         // form with only the flag and the text, and any other value selects the form that also
         // carries intValue.
         if (w.get(kKey_Wrapper_EnumValue1).asInt() == 6)
           front.post([w](D& d) { d.onReturnApduResultWithPkcs7Padding(flag(w), text1(w)); });
         else
           front.post([w](D& d) { d.onReturnApduResult(flag(w), text1(w), intValue(w)); });
       }},
      {"onReturnZozovExchangeApduResult",
       one([](D& d, const Dictionary& w) { d.onReturnZozovExchangeApduResult(text1(w)); })},
      {"onReturnZozovBatchExchangeApduResult",
       one([](D& d, const Dictionary& w) { d.onReturnZozovBatchExchangeApduResult(dict(w)); })},
      {"onReturnEncryptPinResult", one([](D& d, const Dictionary& w) {
         // Both overloads of the delegate receive the same event, the dictionary form first and
         // then the two-string form.
         d.onReturnEncryptPinResult(dict(w));
         d.onReturnEncryptPinResult(text1(w), text2(w));
       })},
      {"onReturnEncryptDataResult", one([](D& d, const Dictionary& w) {
         // Both overloads are called here too, but in the opposite order: the strings first, then
         // the dictionary.
         d.onReturnEncryptDataResult(text1(w), text2(w));
         d.onReturnEncryptDataResult(dict(w));
       })},
      {"onReturnReadTerminalSettingResult",
       one([](D& d, const Dictionary& w) { d.onReturnReadTerminalSettingResult(enumValue(w), text1(w)); })},
      {"onReturnUpdateTerminalSettingResult",
       one([](D& d, const Dictionary& w) { d.onReturnUpdateTerminalSettingResult(enumValue(w)); })},
      {"onReturnCAPKList", one([](D& d, const Dictionary& w) { d.onReturnCAPKList(array(w)); })},
      {"onReturnCAPKDetail",
       one([](D& d, const Dictionary& w) { d.onReturnCAPKDetail(VevErarizController::getDictData_NSObject(w)); })},
      {"onReturnCAPKLocation", one([](D& d, const Dictionary& w) { d.onReturnCAPKLocation(text1(w)); })},
      {"onReturnUpdateCAPKResult", one([](D& d, const Dictionary& w) { d.onReturnUpdateCAPKResult(flag(w)); })},
      {"onReturnEmvReportList", one([](D& d, const Dictionary& w) { d.onReturnEmvReportList(dict(w)); })},
      {"onReturnEmvReport", one([](D& d, const Dictionary& w) { d.onReturnEmvReport(text1(w)); })},
      {"onReturnInjectMasterKeyResult",
       one([](D& d, const Dictionary& w) { d.onReturnInjectMasterKeyResult(flag(w), text1(w)); })},
      {"onOnlineProcessDataDetected", one([](D& d, const Dictionary&) { d.onOnlineProcessDataDetected(); })},
      {"onBatchDataDetected", one([](D& d, const Dictionary&) { d.onBatchDataDetected(); })},
      {"onReversalDataDetected", one([](D& d, const Dictionary&) { d.onReversalDataDetected(); })},
      {"onAudioPlugged", one([](D& d, const Dictionary&) { d.onDevicePlugged(); })},
      {"onAudioUnplugged", one([](D& d, const Dictionary&) { d.onDeviceUnplugged(); })},
      {"onAudioNoDeviceDetected", one([](D& d, const Dictionary&) { d.onNoDeviceDetected(); })},
      {"onAudioInterrupted", one([](D& d, const Dictionary&) { d.onInterrupted(); })},
  };
  // The events whose blocks write a detail line of their own.
  static const std::set<std::string, std::less<>> kDetailed = {"onError", "onReturnDeviceHere", "onReturnDeviceInfo",
                                                               "onWaitingForCard", "onReturnCheckCardResult",
                                                               "onReturnTransactionResult"};
  // An empty name is not traced. Names in kDetailed are skipped as well, because their handlers
  // write a richer line of their own, and this keeps each of those events to a single trace line.
  const std::string name = eventName(wrapper);
  if (!name.empty() && !kDetailed.count(name)) traceEvent(name);
  // Without a row: printing, Bluetooth, keyed amounts, phone number, PIN results.
  dispatch(kEvents, wrapper, name);
}
