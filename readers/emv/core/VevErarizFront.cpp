// What the two public fronts share: the instance, the delegate, the event
// plumbing and the operations both forward alike; and the registry of versions.
#include "readers/emv/core/VevErarizFront.h"

#include "platform/foundation/log.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/single_instance.h"
#include "readers/emv/core/RezOvoduController.h"
#include "readers/emv/core/ZiriZavController.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

// ---------------------------------------------------------------- IntegratedAPI_Configuration

namespace {

// Maps a front's API name to its version callbacks. All access to the map holds the mutex.
struct FrontRegistry {
  platform::Mutex mutex;
  std::map<std::string, IntegratedAPI_Configuration::Front> fronts GUARDED_BY(mutex);
};

// Function-local static, built on first use and shared by every caller.
FrontRegistry& frontRegistry() {
  static FrontRegistry r;
  return r;
}

// Copies the map under the lock and runs the callbacks after releasing it, so a callback that
// reaches sharedController never holds the registry mutex. Only the three fixed names are
// reported, in that order. Names registered under any other key are left out.
Dictionary integratedAnswer(std::string (*pick)(const IntegratedAPI_Configuration::Front&)) {
  std::map<std::string, IntegratedAPI_Configuration::Front> fronts;
  {
    platform::MutexLock lock(frontRegistry().mutex);
    fronts = frontRegistry().fronts;
  }
  Dictionary out;
  for (const char* name : {"ZUdorar", "RezOvodu", "ZiriZav"}) {
    const auto it = fronts.find(name);
    if (it != fronts.end()) out.set(name, pick(it->second));
  }
  return out;
}

}  // namespace

// Registering an existing name replaces its callbacks.
void IntegratedAPI_Configuration::registerFront(const std::string& name, Front front) {
  platform::MutexLock lock(frontRegistry().mutex);
  frontRegistry().fronts[name] = std::move(front);
}

Dictionary IntegratedAPI_Configuration::getIntegratedApiVersion() {
  // A front with no version callback reports an empty string.
  return integratedAnswer([](const Front& f) { return f.apiVersion ? f.apiVersion() : std::string(); });
}

Dictionary IntegratedAPI_Configuration::getIntegratedApiBuildNumber() {
  return integratedAnswer([](const Front& f) { return f.apiBuildNumber ? f.apiBuildNumber() : std::string(); });
}

// Clears every registered front. Each front's resetForTesting calls this, so resetting one front
// also unregisters the other.
void IntegratedAPI_Configuration::resetForTesting() {
  platform::MutexLock lock(frontRegistry().mutex);
  frontRegistry().fronts.clear();
}

// ---------------------------------------------------------------- instance

namespace {

// Registered under the front's class name (`name`, the same at every call)
// before it is made, ahead of the controller its making makes.
template <class Front>
platform::SingleInstance<Front>& frontInstance(std::string_view name) {
  // The instance is static per Front type, so name is read only on the first call.
  // Front::resetForTesting is handed over as the reset hook.
  static platform::SingleInstance<Front> instance(name.data(), &Front::resetForTesting, nullptr,
                                                  platform::SingleInstance<Front>::Registration::beforeMaking);
  return instance;
}

}  // namespace

template <class F, class D>
std::shared_ptr<F> VevErarizFront<F, D>::sharedController() {
  return frontInstance<F>(F::kClassName).instance();
}

template <class F, class D>
void VevErarizFront<F, D>::resetForTesting() {
  // Resets the single instance first, then empties the shared version registry.
  frontInstance<F>(F::kClassName).reset();
  IntegratedAPI_Configuration::resetForTesting();
}

template <class F, class D>
void VevErarizFront<F, D>::registerWithIntegratedApiConfiguration() {
  // The key is kApiName, not kClassName. The version comes from a static call, while the build
  // number goes through the shared instance and so may create it.
  IntegratedAPI_Configuration::registerFront(std::string(F::kApiName),
                                             {[] { return F::getApiVersion(); },
                                              [] { return F::sharedController()->getApiBuildNumber(); }});
}

template <class F, class D>
void VevErarizFront<F, D>::setDelegate(std::weak_ptr<D> delegate) {
  // Expiry is checked before the move. A live delegate makes this front the core's delegate. An
  // empty or expired one resets the controller and then clears the core's delegate.
  const bool any = !delegate.expired();
  {
    platform::MutexLock lock(delegateMutex_);
    delegate_ = std::move(delegate);
  }
  if (any) {
    // shared_from_this requires the front to be owned by a shared_ptr, as frontInstance provides.
    core()->setDelegate(this->shared_from_this());
  } else {
    core()->resetVevErarizController(true);
    core()->setDelegate({});
  }
}

template <class F, class D>
std::shared_ptr<D> VevErarizFront<F, D>::delegate() const {
  platform::MutexLock lock(delegateMutex_);
  // Returns null once the delegate has expired, so every caller must check.
  return delegate_.lock();
}

template <class F, class D>
void VevErarizFront<F, D>::trace(std::string_view selector) const {
  // Both the compile-time kDebugLines and the runtime debugLogEnabled_ flag must be on. Otherwise
  // nothing is built or logged.
  if (!F::kDebugLines || !debugLogEnabled_.load()) return;
  platform::log::info(F::kApiName, "\xF0\x9F\x94\xB5" + std::string(F::kClassName) + " <-[" +
                                       std::string(F::kClassName) + " " + std::string(selector) + "]> ");
}

template <class F, class D>
void VevErarizFront<F, D>::traceEvent(const std::string& text) const {
  if (!F::kDebugLines || !debugLogEnabled_.load()) return;
  platform::log::info(F::kApiName, "\xF0\x9F\x94\xB4" + std::string(F::kClassName) + " <-" + text + ">");
}

// ---------------------------------------------------------------- versions and operations with fixed inputs

template <class F, class D>
std::string VevErarizFront<F, D>::getApiBuildNumber() {
  // Prepends the front's kBuildPrefix to the core's build number.
  return std::string(F::kBuildPrefix) + core()->getApiBuildNumber();
}

template <class F, class D>
int32_t VevErarizFront<F, D>::legacyDriverState() {
  // The query name is built from kApiName: an API name "X" asks for "getXControllerState".
  const std::string query = "get" + std::string(F::kApiName) + "ControllerState";
  const Value state = core()->genericVevErarizFunction(Dictionary{{kKey_Wrapper_FunctionName, query}});
  // A non-integer answer, or one outside 0..2, is reported as 1.
  if (!state.isInt()) return 1;
  const int64_t n = state.asInt();
  return n >= 0 && n <= 2 ? static_cast<int32_t>(n) : 1;
}

template <class F, class D>
Dictionary VevErarizFront<F, D>::amountInput(const Value& amount, const Value& cashbackAmount,
                                             const Value& currencyCode, int32_t transactionType) {
  Dictionary input;
  // Null arguments are left out of the input rather than stored as nulls.
  if (!amount.isNull()) input.set("amount", amount);
  if (!cashbackAmount.isNull()) input.set("cashbackAmount", cashbackAmount);
  if (!currencyCode.isNull()) input.set("currencyCode", currencyCode);
  // The cast to unsigned makes negative types huge, so they fail the <= 6 test. For example, -1
  // gives 0, 4 stays 4 and 7 gives 0.
  const auto type = static_cast<uint32_t>(transactionType);
  input.set("transactionType", static_cast<int64_t>(type <= 6 ? type : 0));
  return input;
}

template <class F, class D>
void VevErarizFront<F, D>::getEmvCardData() {
  trace("getEmvCardData");
  core()->getEmvCardData({});
}

template <class F, class D>
void VevErarizFront<F, D>::getEmvCardNumber() {
  trace("getEmvCardNumber");
  core()->getEmvCardNumber({});
}

template <class F, class D>
void VevErarizFront<F, D>::sendApdu(const Value& apdu, int32_t apduLength) {
  trace("sendApdu:apduLength:");
  Dictionary input{{kKey_Wrapper_FunctionName, "sendApdu"}};
  if (!apdu.isNull()) input.set(kKey_Wrapper_StringData1, apdu);
  // Enum 5 marks the plain form, which also carries the length. sendApduWithPkcs7Padding uses 6
  // and sends no length.
  input.set(kKey_Wrapper_EnumValue1, 5);
  input.set(kKey_Wrapper_IntValue1, apduLength);
  core()->genericVevErarizFunction(input);
}

template <class F, class D>
void VevErarizFront<F, D>::sendApduWithPkcs7Padding(const Value& apdu) {
  trace("sendApduWithPkcs7Padding:");
  Dictionary input{{kKey_Wrapper_FunctionName, "sendApdu"}};
  if (!apdu.isNull()) input.set(kKey_Wrapper_StringData1, apdu);
  input.set(kKey_Wrapper_EnumValue1, 6);
  core()->genericVevErarizFunction(input);
}

template <class F, class D>
bool VevErarizFront<F, D>::validateDEDevedaController(const Dictionary& input) {
  // Accepts only this exact controller name; any other string, or a missing key, gives false.
  return input.get("otaControllerName").asString() == "DEDevedaOTAController_1.0.0";
}

// ---------------------------------------------------------------- forwarded unchanged

#define KUVARO_FRONT_FORWARD(result, signature, selector, call) \
  template <class F, class D>                                    \
  result VevErarizFront<F, D>::signature {                       \
    trace(selector);                                             \
    call;                                                        \
  }

// Each forwarder logs its selector through trace, then runs its call. The selector strings are
// used only for that log line.
KUVARO_FRONT_FORWARD(bool, isAllowMicrophoneUsage(), "isAllowMicrophoneUsage", return core()->isAllowMicrophoneUsage())
KUVARO_FRONT_FORWARD(bool, isDevicePresent(), "isDevicePresent", return core()->isDevicePresent())
KUVARO_FRONT_FORWARD(bool, startAudio(), "startAudio", return core()->startAudio())
KUVARO_FRONT_FORWARD(void, stopAudio(), "stopAudio", core()->stopAudio())
KUVARO_FRONT_FORWARD(void, isDeviceHere(), "isDeviceHere", core()->isDeviceHere())
KUVARO_FRONT_FORWARD(void, getDeviceInfo(), "getDeviceInfo", core()->getDeviceInfo())
KUVARO_FRONT_FORWARD(void, getKsn(), "getKsn", core()->getKsn())
KUVARO_FRONT_FORWARD(Dictionary, decodeTlv(const std::string& hex), "decodeTlv:",
                     return VevErarizController::decodeTlv(hex))
KUVARO_FRONT_FORWARD(std::string, zozovGetIccData(const std::string& hex), "zozovGetIccData:",
                     return VevErarizController::zozovGetIccData(hex))
KUVARO_FRONT_FORWARD(void, cancelCheckCard(), "cancelCheckCard", core()->cancelCheckCard())
KUVARO_FRONT_FORWARD(void, selectApplication(int32_t index), "selectApplication:", core()->selectApplication(index))
KUVARO_FRONT_FORWARD(void, cancelSelectApplication(), "cancelSelectApplication", core()->cancelSelectApplication())
KUVARO_FRONT_FORWARD(void, cancelSetAmount(), "cancelSetAmount", core()->cancelSetAmount())
KUVARO_FRONT_FORWARD(void, sendTerminalTime(const std::string& t), "sendTerminalTime:", core()->sendTerminalTime(t))
KUVARO_FRONT_FORWARD(void, sendFinalConfirmResult(bool confirmed), "sendFinalConfirmResult:",
                     core()->sendFinalConfirmResult(confirmed))
KUVARO_FRONT_FORWARD(void, sendServerConnectivity(bool connected), "sendServerConnectivity:",
                     core()->sendServerConnectivity(connected))
KUVARO_FRONT_FORWARD(void, sendOnlineProcessResult(const std::string& tlv), "sendOnlineProcessResult:",
                     core()->sendOnlineProcessResult(tlv))
KUVARO_FRONT_FORWARD(void, sendVerifyIDResult(bool verified), "sendVerifyIDResult:",
                     core()->sendVerifyIDResult(verified))
KUVARO_FRONT_FORWARD(void, sendPinEntryResult(const std::string& pin), "sendPinEntryResult:",
                     core()->sendPinEntryResult(pin))
KUVARO_FRONT_FORWARD(void, cancelPinEntry(), "cancelPinEntry", core()->cancelPinEntry())
KUVARO_FRONT_FORWARD(void, bypassPinEntry(), "bypassPinEntry", core()->bypassPinEntry())
KUVARO_FRONT_FORWARD(void, getEmvCardBalance(const Dictionary& input), "getEmvCardBalance:",
                     core()->getEmvCardBalance(input))
KUVARO_FRONT_FORWARD(void, getEmvTransactionLog(const Dictionary& input), "getEmvTransactionLog:",
                     core()->getEmvTransactionLog(input))
KUVARO_FRONT_FORWARD(void, getEmvLoadLog(const Dictionary& input), "getEmvLoadLog:", core()->getEmvLoadLog(input))
KUVARO_FRONT_FORWARD(void, powerOnIcc(), "powerOnIcc", core()->powerOnIcc())
KUVARO_FRONT_FORWARD(void, powerOffIcc(), "powerOffIcc", core()->powerOffIcc())
KUVARO_FRONT_FORWARD(void, zozovExchangeApdu(const std::string& apdu), "zozovExchangeApdu:",
                     core()->zozovExchangeApdu(apdu))
KUVARO_FRONT_FORWARD(void, zozovBatchExchangeApdu(const Dictionary& batch), "zozovBatchExchangeApdu:",
                     core()->zozovBatchExchangeApdu(batch))
KUVARO_FRONT_FORWARD(void, encryptPin(const Dictionary& input), "encryptPin:", core()->encryptPin(input))
KUVARO_FRONT_FORWARD(void, encryptPin(const std::string& pin, const std::string& pan), "encryptPin:pan:",
                     core()->encryptPin(pin, pan))
KUVARO_FRONT_FORWARD(void, encryptData(const Value& data), "encryptData:",
                     core()->encryptDataWithSettings(data.isNull() ? Dictionary{} : Dictionary{{"data", data}}))
KUVARO_FRONT_FORWARD(void, encryptDataWithSettings(const Dictionary& settings), "encryptDataWithSettings:",
                     core()->encryptDataWithSettings(settings))
KUVARO_FRONT_FORWARD(void, injectMasterKey(const Dictionary& input), "injectMasterKey:",
                     core()->injectMasterKey(input))
KUVARO_FRONT_FORWARD(void, readTerminalSetting(const std::string& tags), "readTerminalSetting:",
                     core()->readTerminalSetting(tags))
KUVARO_FRONT_FORWARD(void, updateTerminalSetting(const std::string& tlv), "updateTerminalSetting:",
                     core()->updateTerminalSetting(tlv))
#undef KUVARO_FRONT_FORWARD

// Property-like operations: no debug line.
template <class F, class D>
void VevErarizFront<F, D>::setDetectDeviceChange(bool detect) {
  // The flag is kept on the front as well as passed to the core.
  detectDeviceChange_ = detect;
  core()->setDetectDeviceChange(detect);
}
template <class F, class D>
int32_t VevErarizFront<F, D>::getCurrentCommMode() {
  return core()->getCurrentCommMode();
}
template <class F, class D>
std::shared_ptr<VevErarizOtaController> VevErarizFront<F, D>::getOTAController() {
  return core()->getOTAController();
}
template <class F, class D>
void VevErarizFront<F, D>::setOTAController(std::shared_ptr<VevErarizOtaController> controller) {
  core()->setOTAController(std::move(controller));
}
template <class F, class D>
void VevErarizFront<F, D>::sendOTACommand(const Dictionary& input) {
  core()->sendOTACommand(input);
}

// ---------------------------------------------------------------- event side

template <class F, class D>
void VevErarizFront<F, D>::post(std::function<void(D&)> call) {
  // The captured shared_ptr keeps the front alive until the operation runs. The delegate is looked
  // up at run time on the main queue, and the call is dropped if it has gone.
  platform::OperationQueue::main()->addOperation([self = this->shared_from_this(), call = std::move(call)] {
    if (auto d = self->delegate()) call(*d);
  });
}

template <class F, class D>
typename VevErarizFront<F, D>::Handler VevErarizFront<F, D>::one(std::function<void(D&, const Dictionary&)> call) {
  // The resulting handler ignores the event name and posts call with its own copy of the wrapper,
  // so the wrapper may be freed after dispatch returns.
  return [call](F& front, const Dictionary& w, const std::string&) { front.post([call, w](D& d) { call(d, w); }); };
}

template <class F, class D>
void VevErarizFront<F, D>::dispatch(const Events& events, const Dictionary& wrapper, const std::string& name) {
  const auto it = events.find(name);
  // A name with no handler in events is ignored silently.
  if (it != events.end()) it->second(static_cast<F&>(*this), wrapper, name);
}

template <class F, class D>
std::string VevErarizFront<F, D>::replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again. For example, "PS_a:PS_b" becomes "a:b".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The event name of a callback name: "PS_" removed, the part before the first ":".
template <class F, class D>
std::string VevErarizFront<F, D>::eventName(const Dictionary& wrapper) {
  // For example, a callback name "PS_onDone:withData:" becomes "onDone:withData:" and then the
  // event name "onDone".
  const std::string name = replaceAll(wrapper.get(kKey_Wrapper_CallbackName).asString(), "PS_", "");
  return name.substr(0, name.find(':'));
}

template <class F, class D>
std::string VevErarizFront<F, D>::text1(const Dictionary& w) {
  return VevErarizController::getDictData_StringData(w, kKey_Wrapper_StringData1);
}
template <class F, class D>
std::string VevErarizFront<F, D>::text2(const Dictionary& w) {
  return VevErarizController::getDictData_StringData(w, kKey_Wrapper_StringData2);
}
template <class F, class D>
std::string VevErarizFront<F, D>::text3(const Dictionary& w) {
  return VevErarizController::getDictData_StringData(w, kKey_Wrapper_StringData3);
}
template <class F, class D>
bool VevErarizFront<F, D>::flag(const Dictionary& w) {
  return VevErarizController::getDictData_BoolValue(w);
}
template <class F, class D>
int64_t VevErarizFront<F, D>::intValue(const Dictionary& w) {
  // Reads IntValue1 directly rather than through getDictData_IntValue, so it skips that method's
  // key and empty checks.
  return w.get(kKey_Wrapper_IntValue1).asInt();
}
template <class F, class D>
Array VevErarizFront<F, D>::array(const Dictionary& w) {
  return VevErarizController::getDictData_ArrayData(w);
}
template <class F, class D>
Dictionary VevErarizFront<F, D>::dict(const Dictionary& w) {
  return VevErarizController::getDictData_DictData(w);
}
template <class F, class D>
int64_t VevErarizFront<F, D>::rawEnum(const Dictionary& w) {
  // Through getDictData_GlobalEmvEnum, a missing enum gives 4 and an empty wrapper gives 0.
  return VevErarizController::getDictData_GlobalEmvEnum(w, kKey_Wrapper_EnumValue1);
}

// The template members are defined in this file, so only these two fronts get instantiated code.
// Any other instantiation would fail to link.
template class VevErarizFront<RezOvoduController, RezOvoduControllerDelegate>;
template class VevErarizFront<ZiriZavController, ZiriZavControllerDelegate>;
