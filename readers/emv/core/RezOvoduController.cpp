// The RezOvodu front: its operations and the mapping of the core's events onto
// RezOvoduControllerDelegate.
#include "readers/emv/core/RezOvoduController.h"

#include <map>
#include <mutex>
#include <set>

#include "platform/foundation/log.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/test_resets.h"
#include "readers/emv/core/ZiriZavController.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::string_view kLogTag = "RezOvodu";
constexpr const char* kFront = "RezOvoduController ";

std::mutex gMutex;
std::shared_ptr<RezOvoduController> gShared;  // guarded by gMutex
std::mutex gDelegateMutex;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The event name of a callback name: "PS_" removed, the part before the first ":".
std::string eventName(const Dictionary& wrapper) {
  const std::string name = replaceAll(wrapper.get(kKey_Wrapper_CallbackName).asString(), "PS_", "");
  return name.substr(0, name.find(':'));
}

void mappingError(int64_t value) {
  platform::log::error(kLogTag, "ERROR - API Enum Mapping Error C05 (" + std::to_string(value) + ")");
}

using C = VevErarizController;
std::string text1(const Dictionary& d) { return C::getDictData_StringData(d, kKey_Wrapper_StringData1); }
std::string text2(const Dictionary& d) { return C::getDictData_StringData(d, kKey_Wrapper_StringData2); }
bool flag(const Dictionary& d) { return C::getDictData_BoolValue(d); }
int64_t intValue(const Dictionary& d) { return d.get(kKey_Wrapper_IntValue1).asInt(); }
Array array(const Dictionary& d) { return C::getDictData_ArrayData(d); }
Dictionary dict(const Dictionary& d) { return C::getDictData_DictData(d); }
int64_t rawEnum(const Dictionary& d) { return C::getDictData_GlobalEmvEnum(d, kKey_Wrapper_EnumValue1); }
int32_t enumValue(const Dictionary& d) { return RezOvoduController::convertGlobalEnumToRezOvoduEnum(rawEnum(d)); }

// The message as this front tells it.
std::string errorMessage(const Dictionary& d) {
  return replaceAll(replaceAll(replaceAll(text1(d), "GlobalEmvEnum_", ""), "VevErariz", "RezOvodu"),
                    "RezOvoduErrorType", "ErrorType");
}

}  // namespace

// ---------------------------------------------------------------- instance

std::shared_ptr<RezOvoduController> RezOvoduController::sharedController() {
  std::lock_guard guard(gMutex);
  if (!gShared) {
    static const bool registered =
        (platform::TestResets::add("RezOvoduController", &RezOvoduController::resetForTesting), true);
    (void)registered;
    gShared = std::make_shared<RezOvoduController>();
  }
  return gShared;
}

void RezOvoduController::resetForTesting() {
  std::lock_guard guard(gMutex);
  gShared.reset();
  IntegratedAPI_Configuration::resetForTesting();
}

void RezOvoduController::registerWithIntegratedApiConfiguration() {
  IntegratedAPI_Configuration::registerFront(
      "RezOvodu", {[] { return RezOvoduController::getApiVersion(); },
                   [] { return RezOvoduController::sharedController()->getApiBuildNumber(); }});
}

void RezOvoduController::setDelegate(std::weak_ptr<RezOvoduControllerDelegate> delegate) {
  const bool any = !delegate.expired();
  {
    std::lock_guard guard(gDelegateMutex);
    delegate_ = std::move(delegate);
  }
  if (any) {
    core()->setDelegate(shared_from_this());
  } else {
    core()->resetVevErarizController(true);
    core()->setDelegate({});
  }
}

std::shared_ptr<RezOvoduControllerDelegate> RezOvoduController::delegate() const {
  std::lock_guard guard(gDelegateMutex);
  return delegate_.lock();
}

bool RezOvoduController::detectDeviceChange() const { return detectDeviceChange_.load(); }
bool RezOvoduController::isDebugLogEnabled() const { return debugLogEnabled_.load(); }
void RezOvoduController::setDebugLogEnabled(bool enabled) { debugLogEnabled_ = enabled; }

void RezOvoduController::trace(std::string_view method) const {
  if (!isDebugLogEnabled()) return;
  platform::log::info(kLogTag, "\xF0\x9F\x94\xB5" + std::string(kFront) + "<" + std::string(method) + "> ");
}

void RezOvoduController::traceEvent(const std::string& text) const {
  if (!isDebugLogEnabled()) return;
  platform::log::info(kLogTag, "\xF0\x9F\x94\xB4" + std::string(kFront) + "<-" + text + ">");
}

// ---------------------------------------------------------------- versions and state

std::string RezOvoduController::getApiBuildNumber() { return "W135." + core()->getApiBuildNumber(); }
Dictionary RezOvoduController::getIntegratedApiVersion() { return IntegratedAPI_Configuration::getIntegratedApiVersion(); }
Dictionary RezOvoduController::getIntegratedApiBuildNumber() {
  return IntegratedAPI_Configuration::getIntegratedApiBuildNumber();
}

int32_t RezOvoduController::getRezOvoduControllerState() {
  trace("-[RezOvoduController getRezOvoduControllerState]");
  const Value state =
      core()->genericVevErarizFunction(Dictionary{{kKey_Wrapper_FunctionName, "getRezOvoduControllerState"}});
  if (!state.isInt()) return 1;
  const int64_t n = state.asInt();
  return n >= 0 && n <= 2 ? static_cast<int32_t>(n) : 1;
}

void RezOvoduController::resetRezOvoduController() {
  trace("-[RezOvoduController resetRezOvoduController]");
  core()->resetVevErarizController(false);
}

void RezOvoduController::releaseRezOvoduController() {
  trace("-[RezOvoduController releaseRezOvoduController]");
  // What the core's release does: the scan and any link stopped, the audio
  // stopped, the core's state reset.
  auto c = core();
  c->stopScanBTv4();
  c->disconnectBTv4AndResetState("releaseVevErarizController");
  c->stopAudio();
  c->stopVevErariz();
}

// A property setter: no debug line, as for the other accessors.
void RezOvoduController::setDetectDeviceChange(bool detect) {
  detectDeviceChange_ = detect;
  core()->setDetectDeviceChange(detect);
}

// ---------------------------------------------------------------- operations with defaults or corrections

Dictionary RezOvoduController::convertWrapperEnumToVevErarizEnum(const Dictionary& input) {
  Dictionary copy = input;
  if (const Value* mode = copy.find("checkCardMode")) {
    const auto value = static_cast<uint32_t>(mode->asInt());
    copy.set("checkCardMode", static_cast<int64_t>(value <= 3 ? value : 3));
  }
  if (const Value* type = copy.find("transactionType")) {
    const auto value = static_cast<uint32_t>(type->asInt());
    copy.set("transactionType", static_cast<int64_t>(value <= 6 ? value : 0));
  }
  return copy;
}

void RezOvoduController::checkCard() {
  trace("-[RezOvoduController checkCard]");
  core()->checkCard(Dictionary{{"checkCardMode", 0}, {"checkCardTimeout", 120}});
}

void RezOvoduController::checkCard(const Dictionary& input) {
  trace("-[RezOvoduController checkCard:]");
  core()->checkCard(convertWrapperEnumToVevErarizEnum(input));
}

void RezOvoduController::startEmvWithData(const Dictionary& input) {
  trace("-[RezOvoduController startEmvWithData:]");
  core()->startEmvWithData(convertWrapperEnumToVevErarizEnum(input));
}

namespace {
Dictionary emvStart(int32_t emvOption) {
  return Dictionary{{"checkCardTimeout", 120},    {"setAmountTimeout", 120},  {"selectApplicationTimeout", 120},
                    {"onlineProcessTimeout", 120}, {"finalConfirmTimeout", 120}, {"emvOption", emvOption == 1 ? 1 : 0}};
}
}  // namespace

void RezOvoduController::startEmv(int32_t emvOption) {
  trace("-[RezOvoduController startEmv:]");
  core()->startEmvWithData(emvStart(emvOption));
}

void RezOvoduController::startEmv(int32_t emvOption, const std::string& terminalTime) {
  trace("-[RezOvoduController startEmv:terminalTime:]");
  Dictionary input = emvStart(emvOption);
  input.set("terminalTime", terminalTime);
  core()->startEmvWithData(input);
}

bool RezOvoduController::setAmount(const Value& amount, const Value& cashbackAmount, const Value& currencyCode,
                                   int32_t transactionType) {
  trace("-[RezOvoduController setAmount:cashbackAmount:currencyCode:transactionType:]");
  Dictionary input;
  if (!amount.isNull()) input.set("amount", amount);
  if (!cashbackAmount.isNull()) input.set("cashbackAmount", cashbackAmount);
  if (!currencyCode.isNull()) input.set("currencyCode", currencyCode);
  const auto type = static_cast<uint32_t>(transactionType);
  input.set("transactionType", static_cast<int64_t>(type <= 6 ? type : 0));
  return core()->setAmount(input);
}

void RezOvoduController::getEmvCardData() {
  trace("-[RezOvoduController getEmvCardData]");
  core()->getEmvCardData({});
}

void RezOvoduController::getEmvCardNumber() {
  trace("-[RezOvoduController getEmvCardNumber]");
  core()->getEmvCardNumber({});
}

void RezOvoduController::sendApdu(const Value& apdu, int32_t apduLength) {
  trace("-[RezOvoduController sendApdu:apduLength:]");
  Dictionary input{{kKey_Wrapper_FunctionName, "sendApdu"}};
  if (!apdu.isNull()) input.set(kKey_Wrapper_StringData1, apdu);
  input.set(kKey_Wrapper_EnumValue1, 5);
  input.set(kKey_Wrapper_IntValue1, apduLength);
  core()->genericVevErarizFunction(input);
}

void RezOvoduController::sendApduWithPkcs7Padding(const Value& apdu) {
  trace("-[RezOvoduController sendApduWithPkcs7Padding:]");
  Dictionary input{{kKey_Wrapper_FunctionName, "sendApdu"}};
  if (!apdu.isNull()) input.set(kKey_Wrapper_StringData1, apdu);
  input.set(kKey_Wrapper_EnumValue1, 6);
  core()->genericVevErarizFunction(input);
}

bool RezOvoduController::validateDEDevedaController(const Dictionary& input) {
  return input.get("otaControllerName").asString() == "DEDevedaOTAController_1.0.0";
}

// ---------------------------------------------------------------- forwarded unchanged

#define KUVARO_REZOVODU_FORWARD(signature, method, call) \
  signature {                                            \
    trace("-[RezOvoduController " method "]");           \
    call;                                                \
  }

KUVARO_REZOVODU_FORWARD(bool RezOvoduController::isAllowMicrophoneUsage(), "isAllowMicrophoneUsage",
                        return core()->isAllowMicrophoneUsage())
KUVARO_REZOVODU_FORWARD(bool RezOvoduController::isDevicePresent(), "isDevicePresent", return core()->isDevicePresent())
KUVARO_REZOVODU_FORWARD(bool RezOvoduController::startAudio(), "startAudio", return core()->startAudio())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::stopAudio(), "stopAudio", core()->stopAudio())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::isDeviceHere(), "isDeviceHere", core()->isDeviceHere())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getDeviceInfo(), "getDeviceInfo", core()->getDeviceInfo())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getKsn(), "getKsn", core()->getKsn())
KUVARO_REZOVODU_FORWARD(Dictionary RezOvoduController::decodeTlv(const std::string& hex), "decodeTlv:",
                        return VevErarizController::decodeTlv(hex))
KUVARO_REZOVODU_FORWARD(std::string RezOvoduController::zozovGetIccData(const std::string& hex), "zozovGetIccData:",
                        return VevErarizController::zozovGetIccData(hex))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::cancelCheckCard(), "cancelCheckCard", core()->cancelCheckCard())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::selectApplication(int32_t index), "selectApplication:",
                        core()->selectApplication(index))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::cancelSelectApplication(), "cancelSelectApplication",
                        core()->cancelSelectApplication())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::cancelSetAmount(), "cancelSetAmount", core()->cancelSetAmount())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::sendTerminalTime(const std::string& t), "sendTerminalTime:",
                        core()->sendTerminalTime(t))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::sendFinalConfirmResult(bool confirmed), "sendFinalConfirmResult:",
                        core()->sendFinalConfirmResult(confirmed))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::sendServerConnectivity(bool connected), "sendServerConnectivity:",
                        core()->sendServerConnectivity(connected))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::sendOnlineProcessResult(const std::string& tlv),
                        "sendOnlineProcessResult:", core()->sendOnlineProcessResult(tlv))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::sendVerifyIDResult(bool verified), "sendVerifyIDResult:",
                        core()->sendVerifyIDResult(verified))
// The PIN digits go to the core only; the debug line names the operation.
KUVARO_REZOVODU_FORWARD(void RezOvoduController::sendPinEntryResult(const std::string& pin), "sendPinEntryResult:",
                        core()->sendPinEntryResult(pin))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::cancelPinEntry(), "cancelPinEntry", core()->cancelPinEntry())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::bypassPinEntry(), "bypassPinEntry", core()->bypassPinEntry())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getEmvCardBalance(const Dictionary& input), "getEmvCardBalance:",
                        core()->getEmvCardBalance(input))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getEmvTransactionLog(const Dictionary& input),
                        "getEmvTransactionLog:", core()->getEmvTransactionLog(input))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::getEmvLoadLog(const Dictionary& input), "getEmvLoadLog:",
                        core()->getEmvLoadLog(input))
// Keys, PINs and card numbers go to the core only; the debug lines name the operation.
KUVARO_REZOVODU_FORWARD(void RezOvoduController::powerOnIcc(), "powerOnIcc", core()->powerOnIcc())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::powerOffIcc(), "powerOffIcc", core()->powerOffIcc())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::powerOnNfc(const std::string& polling), "powerOnNfc:",
                        core()->powerOnNfc(polling))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::powerOffNfc(), "powerOffNfc", core()->powerOffNfc())
KUVARO_REZOVODU_FORWARD(void RezOvoduController::nfcDataExchange(const std::string& data, int32_t length),
                        "nfcDataExchange:dataLength:", core()->nfcDataExchange(data, length))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::readFelicaCardData(const std::string& data), "readFelicaCardData:",
                        core()->readFelicaCardData(data))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::zozovExchangeApdu(const std::string& apdu), "zozovExchangeApdu:",
                        core()->zozovExchangeApdu(apdu))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::zozovBatchExchangeApdu(const Dictionary& batch),
                        "zozovBatchExchangeApdu:", core()->zozovBatchExchangeApdu(batch))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::encryptPin(const Dictionary& input), "encryptPin:",
                        core()->encryptPin(input))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::encryptPin(const std::string& pin, const std::string& pan),
                        "encryptPin:pan:", core()->encryptPin(pin, pan))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::encryptData(const Value& data), "encryptData:",
                        core()->encryptDataWithSettings(data.isNull() ? Dictionary{} : Dictionary{{"data", data}}))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::encryptDataWithSettings(const Dictionary& settings),
                        "encryptDataWithSettings:", core()->encryptDataWithSettings(settings))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::injectMasterKey(const Dictionary& input), "injectMasterKey:",
                        core()->injectMasterKey(input))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::readTerminalSetting(const std::string& tags), "readTerminalSetting:",
                        core()->readTerminalSetting(tags))
KUVARO_REZOVODU_FORWARD(void RezOvoduController::updateTerminalSetting(const std::string& tlv),
                        "updateTerminalSetting:", core()->updateTerminalSetting(tlv))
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

int32_t RezOvoduController::getCurrentCommMode() { return core()->getCurrentCommMode(); }
std::shared_ptr<VevErarizOtaController> RezOvoduController::getOTAController() { return core()->getOTAController(); }
void RezOvoduController::setOTAController(std::shared_ptr<VevErarizOtaController> controller) {
  core()->setOTAController(std::move(controller));
}
void RezOvoduController::sendOTACommand(const Dictionary& input) { core()->sendOTACommand(input); }

// ---------------------------------------------------------------- enumeration conversion

int32_t RezOvoduController::convertGlobalEnumToRezOvoduEnum(int64_t n) {
  struct Range {
    int64_t first, last, front;
  };
  static const Range kRanges[] = {{0, 2, 0},    {31, 32, 0},  {33, 34, 0},   {35, 45, 0},   {72, 77, 0},
                                  {89, 95, 0},  {96, 97, 0},  {98, 133, 0},  {186, 189, 0}, {196, 196, 0},
                                  {200, 200, 1}, {202, 202, 2}, {197, 197, 3}};
  for (const auto& r : kRanges)
    if (n >= r.first && n <= r.last) return static_cast<int32_t>(n - r.first + r.front);
  // Transaction results the reader codes 6 to 13 and 20 stand for, in the order of those codes.
  static const std::map<int64_t, int32_t> kSingles = {
      {82, 6},  {83, 7},  {84, 8},  {81, 9},  {85, 10}, {86, 11}, {87, 12}, {80, 13}, {88, 14},
      // Errors.
      {46, 0},  {47, 1},  {48, 2},  {49, 3},  {50, 4},  {51, 5},  {58, 6},  {55, 7},  {57, 8},
      {60, 9},  {54, 10}, {69, 10}, {53, 11}, {63, 11}, {56, 12}, {70, 13}, {68, 14}, {71, 15}, {59, 16}};
  if (const auto it = kSingles.find(n); it != kSingles.end()) return it->second;
  mappingError(n);
  return 0;
}

int32_t RezOvoduController::transactionResultNumber(int64_t n) {
  if (n == 78) return 15;
  if (n == 79) return 16;
  if (n >= 72 && n <= 88) return convertGlobalEnumToRezOvoduEnum(n);
  mappingError(n);
  return 1;
}

// ---------------------------------------------------------------- event side

void RezOvoduController::post(std::function<void(RezOvoduControllerDelegate&)> call) {
  platform::OperationQueue::main()->addOperation([self = shared_from_this(), call = std::move(call)] {
    if (auto d = self->delegate()) call(*d);
  });
}

void RezOvoduController::onVevErarizGenericCallback(const Dictionary& wrapper) {
  using D = RezOvoduControllerDelegate;
  using R = RezOvoduController;
  using Handler = std::function<void(R&, const Dictionary&, const std::string&)>;
  const auto one = [](std::function<void(D&, const Dictionary&)> call) -> Handler {
    return [call](R& front, const Dictionary& w, const std::string&) { front.post([call, w](D& d) { call(d, w); }); };
  };
  static const std::map<std::string, Handler, std::less<>> kEvents = {
      {"onBatteryLow", one([](D& d, const Dictionary& w) { d.onBatteryLow(enumValue(w)); })},
      {"onWaitingForCard",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([](D& d) { d.onWaitingForCard(); });
         const int32_t mode = w.contains(kKey_Wrapper_EnumValue1) ? enumValue(w) : 3;
         front.post([&front, mode, name](D& d) {
           front.traceEvent(name + " - checkCardMode: " + std::to_string(mode));
           d.onWaitingForCard(mode);
         });
       }},
      {"onError",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
           const int32_t error = enumValue(w);
           const std::string message = errorMessage(w);
           front.traceEvent(name + " - errorType: " + std::to_string(error) + ", errorMessage: " + message);
           d.onError(error, message);
         });
       }},
      {"onReturnDeviceHere",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
           front.traceEvent(name + " - isHere: " + std::to_string(flag(w) ? 1 : 0));
           d.onDeviceHere(flag(w));
         });
       }},
      {"onReturnDeviceInfo",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
           // Its fields by name only: the values include the key serial numbers.
           std::string keys;
           for (const auto& [k, v] : dict(w)) keys += (keys.empty() ? "" : ", ") + k;
           front.traceEvent(name + " - deviceInfoDict: {" + keys + "}");
           d.onReturnDeviceInfo(dict(w));
         });
       }},
      {"onReturnKsn", one([](D& d, const Dictionary& w) { d.onReturnKsn(dict(w)); })},
      {"onReturnCheckCardResult",
       [](R& front, const Dictionary& w, const std::string& name) {
         front.post([&front, w, name](D& d) {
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
         d.onReturnEncryptPinResult(dict(w));
         d.onReturnEncryptPinResult(text1(w), text2(w));
       })},
      {"onReturnEncryptDataResult", one([](D& d, const Dictionary& w) {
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
  const std::string name = eventName(wrapper);
  if (!name.empty() && !kDetailed.count(name)) traceEvent(name);
  const auto it = kEvents.find(name);
  if (it == kEvents.end()) return;  // dropped: printing, Bluetooth, keyed amounts, phone number, PIN results
  it->second(*this, wrapper, name);
}
