/*
 * Connects two reader drivers, RezOvodu0Controller and ZiriZav0Controller, to the core controller
 * in both directions. Commands arrive as an operation string plus an argument dictionary, and
 * forwardCommand dispatches them to whichever driver the API core number picks. Each driver
 * callback is repacked into a wrapper dictionary under fixed keys and raised on the core through a
 * member-function pointer. Shared state is a weak pointer to the core and a per-driver slot with a
 * made flag and a held state, all guarded by mutex_. Until a switch method has stored the core,
 * raise drops every event, and until a driver is first fetched, its state reads and writes stay in
 * its slot.
 */
#include "readers/emv/legacy/VevErariz_LegacyHandoff.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "readers/emv/core/VevErariz_SaleItems.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using C = VevErarizController;

namespace {

// Mode reported to the core when the RezOvodu0 driver says it is waiting for a card, because that
// callback carries no mode of its own.
constexpr int32_t kWaitingForCardFallbackMode = 197;
// Sent under EnumValue1 with the ZiriZav0 pin-entry request. The RezOvodu0 pin-entry request is
// raised with no wrapper at all.
constexpr int32_t kPinEntryKeySource1 = 207;
// Tag written into the enum slot of APDU and NFC data results to mark the plain form. Padded APDU
// results carry kApduPkcs7 in the same slot, so the core can tell the two apart on the one event.
constexpr int32_t kApduPlain = 5;
constexpr int32_t kApduPkcs7 = 6;

Value boolean(bool b) { return Value(b); }

// A length for a driver: one beyond 32 bits stays out of range instead of
// wrapping into a small one the driver would send.
int32_t lengthOf(const Dictionary& args) {
  // Worked case: 4294967301 (2^32 + 5) would become 5 under a plain cast. Here it becomes
  // 2147483647, and any value below INT32_MIN becomes INT32_MIN.
  const int64_t n = args.get(kKey_Wrapper_IntValue1).asInt();
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}
Value number(int64_t n) { return Value(n); }

// A missing key and a null value both give nullopt, so the driver can tell "not given" from a
// present empty string, which passes through as "".
std::optional<std::string> optionalText(const Dictionary& args, const char* key) {
  const Value* v = args.find(key);
  if (!v || v->isNull()) return std::nullopt;
  return v->asString();
}

}  // namespace

// ---------------------------------------------------------------- the core and the drivers

std::shared_ptr<VevErarizController> VevErariz_LegacyHandoff::core() {
  // Gives null before any switch has stored a core, or once the core has been destroyed. The lock
  // keeps this read from racing the assignment in the switch methods.
  platform::MutexLock lock(mutex_);
  return core_.lock();
}

void VevErariz_LegacyHandoff::raise(Event event, Dictionary wrapper) {
  // The lock is already released inside core(), so the event handler can call back into this
  // object, for example to update a driver state, without deadlocking. With no core, the wrapper
  // is silently dropped.
  if (auto c = core()) (c.get()->*event)(std::move(wrapper));
}

template <class Driver>
std::shared_ptr<Driver> VevErariz_LegacyHandoff::driver() {
  {
    platform::MutexLock lock(mutex_);
    // The made flag is set before the driver is fetched. From then on, driverState and
    // updateDriverState go to the driver itself instead of to the held value.
    slots_[slotOf<Driver>].made = true;
  }
  return Driver::sharedController();
}

template <class Driver, int32_t (Driver::*getState)() const>
int32_t VevErariz_LegacyHandoff::driverState() {
  {
    platform::MutexLock lock(mutex_);
    // Until the driver has been fetched, the last value given to updateDriverState (or the slot's
    // starting value) answers the query, and sharedController is not called at all.
    if (!slots_[slotOf<Driver>].made) return slots_[slotOf<Driver>].stateBeforeMade;
  }
  // The lock is not held here, so the driver's getter may call back into this object.
  return (*Driver::sharedController().*getState)();
}

template <class Driver>
void VevErariz_LegacyHandoff::updateDriverState(int32_t state) {
  {
    platform::MutexLock lock(mutex_);
    // Before the driver is made, the state is only held in the slot. The driver is not told about
    // it when driver() later marks the slot made.
    if (!slots_[slotOf<Driver>].made) {
      slots_[slotOf<Driver>].stateBeforeMade = state;
      return;
    }
  }
  // Called outside the lock for the same reason as in driverState: the driver may re-enter this
  // object.
  Driver::sharedController()->updateControllerState(state);
}

int32_t VevErariz_LegacyHandoff::getZiriZav0ControllerState() {
  return driverState<ZiriZav0Controller, &ZiriZav0Controller::getZiriZav0ControllerState>();
}
int32_t VevErariz_LegacyHandoff::getRezOvodu0ControllerState() {
  return driverState<RezOvodu0Controller, &RezOvodu0Controller::getRezOvodu0ControllerState>();
}
void VevErariz_LegacyHandoff::updateZiriZav0ControllerState(int32_t state) {
  updateDriverState<ZiriZav0Controller>(state);
}
void VevErariz_LegacyHandoff::updateRezOvodu0ControllerState(int32_t state) {
  updateDriverState<RezOvodu0Controller>(state);
}

// The core is asked for before the lock is taken: its making pushes the
// drivers' states through this object, under this lock, so a switch that
// asked with the lock held would wait for a making that waits for it (or,
// making the core itself, for itself).
void VevErariz_LegacyHandoff::switchToRezOvodu0() {
  auto core = C::sharedController();
  {
    platform::MutexLock lock(mutex_);
    // Held weakly, so this object never keeps the core alive. Every event raised from now on goes
    // to this core until another switch replaces it.
    core_ = core;
  }
  // Fetching through driver<> marks the RezOvodu0 slot made, so its state calls reach the driver
  // from here on.
  auto driver = this->driver<RezOvodu0Controller>();
  // shared_from_this needs this object to already be owned by a shared_ptr. Otherwise it throws
  // std::bad_weak_ptr.
  driver->setDelegate(std::weak_ptr<RezOvodu0ControllerDelegate>(shared_from_this()));
  // The delegate is set before the setting update and the audio start, so any callback they
  // trigger already finds this object as delegate.
  driver->updateControllerDelegateSetting();
  driver->startAudio();
}

void VevErariz_LegacyHandoff::switchToZiriZav0(int32_t commMode) {
  auto core = C::sharedController();  // before the lock, as above
  {
    platform::MutexLock lock(mutex_);
    core_ = core;
  }
  auto driver = this->driver<ZiriZav0Controller>();
  driver->setDelegate(std::weak_ptr<ZiriZav0ControllerDelegate>(shared_from_this()));
  // The device product dictionary is cleared before the comm mode is applied, and after the
  // delegate is set.
  driver->clearDeviceProductDict();
  driver->updateControllerDelegateSetting(commMode);
}

// ---------------------------------------------------------------- forwarded commands

std::optional<Value> VevErariz_LegacyHandoff::forwardCommand(int32_t apiCore, const std::string& operation,
                                                          const Dictionary& arguments) {
  // An unknown apiCore gives nullopt, the same as an unknown operation, so the caller cannot tell
  // which of the two failed.
  if (apiCore == C::kApiCoreZiriZav0) return forwardToZiriZav0(operation, arguments);
  if (apiCore == C::kApiCoreRezOvodu0) return forwardToRezOvodu0(operation, arguments);
  return std::nullopt;
}

namespace {

std::string text(const Dictionary& args) { return args.get(kKey_Wrapper_StringData1).asString(); }
// Plain cast, unlike lengthOf: a value beyond 32 bits is not clamped here.
int32_t index(const Dictionary& args) { return static_cast<int32_t>(args.get(kKey_Wrapper_IntValue1).asInt()); }
bool yes(const Dictionary& args) { return args.get(kKey_Wrapper_BoolStatus1).asBool(); }

// The commands both drivers take alike; false for any other.
template <class Driver>
bool forwardAlike(Driver& d, const std::string& op, const Dictionary& args) {
  // Operations match as exact strings, trailing colons included. For example, "startEmv:" matches
  // but "startEmv" falls through to false. Any return value from the driver is discarded on this
  // path.
  if (op == "checkCard:") d.checkCard(args);
  else if (op == "cancelCheckCard") d.cancelCheckCard();
  else if (op == "startEmv:") d.startEmv(index(args));
  else if (op == "selectApplication:") d.selectApplication(index(args));
  else if (op == "cancelSelectApplication") d.cancelSelectApplication();
  else if (op == "cancelPinEntry") d.cancelPinEntry();
  else if (op == "bypassPinEntry") d.bypassPinEntry();
  else if (op == "sendVerifyIDResult:") d.sendVerifyIDResult(yes(args));
  else if (op == "sendServerConnectivity:") d.sendServerConnectivity(yes(args));
  else if (op == "sendOnlineProcessResult:") d.sendOnlineProcessResult(optionalText(args, kKey_Wrapper_StringData1));
  else if (op == "sendFinalConfirmResult:") d.sendFinalConfirmResult(yes(args));
  else if (op == "cancelSetAmount") d.cancelSetAmount();
  else if (op == "getDeviceInfo") d.getDeviceInfo();
  else if (op == "getEmvCardData") d.getEmvCardData();
  else if (op == "powerOnIcc") d.powerOnIcc();
  else if (op == "powerOffIcc") d.powerOffIcc();
  else if (op == "sendApdu:apduLength:") d.sendApdu(text(args), lengthOf(args));
  else if (op == "sendApduWithPkcs7Padding:") d.sendApduWithPkcs7Padding(text(args));
  else if (op == "encryptData:") d.encryptData(text(args));
  else if (op == "readTerminalSetting:") d.readTerminalSetting(text(args));
  else if (op == "updateTerminalSetting:") d.updateTerminalSetting(text(args));
  else return false;
  // Reached only when a branch matched and its call has been made.
  return true;
}

}  // namespace

std::optional<Value> VevErariz_LegacyHandoff::forwardToRezOvodu0(const std::string& op, const Dictionary& args) {
  // The driver is fetched before the operation is checked, so even an unknown operation marks this
  // slot made.
  auto d = driver<RezOvodu0Controller>();
  if (forwardAlike(*d, op, args)) return Value();
  // Evaluated only by the CAPK and report operations. A missing or non-byte value gives empty
  // Bytes.
  const auto bytes = [&] {
    const Bytes* b = args.get(kKey_Wrapper_NSDataData).bytes();
    return b ? *b : Bytes{};
  };
  // Starts as an empty Value, so operations without a result report success. Only setAmount
  // replaces it with the driver's answer.
  std::optional<Value> done = Value();
  if (op == "startEmvWithData:") d->startEmvWithData(args);
  else if (op == "sendTerminalTime:") d->sendTerminalTime(text(args));
  else if (op == "sendPinEntryResult:") d->sendPinEntryResult(text(args));
  else if (op == "setAmount:") done = Value(d->setAmount(args));
  else if (op == "isDeviceHere") d->isDeviceHere();
  else if (op == "getKsn") d->getKsn();
  else if (op == "getEmvCardNumber") d->getEmvCardNumber();
  else if (op == "powerOnNfc:") d->powerOnNfc(text(args));
  else if (op == "powerOffNfc") d->powerOffNfc();
  else if (op == "nfcDataExchange:dataLength:") d->nfcDataExchange(text(args), lengthOf(args));
  else if (op == "readFelicaCardData:") d->readFelicaCardData(text(args));
  else if (op == "zozovExchangeApdu:") d->zozovExchangeApdu(text(args));
  else if (op == "zozovBatchExchangeApdu:") d->zozovBatchExchangeApdu(args);
  else if (op == "encryptPin:pan:") d->encryptPin(text(args), args.get(kKey_Wrapper_StringData2).asString());
  else if (op == "getCAPKList") d->getCAPKList();
  else if (op == "getCAPKDetail:") d->getCAPKDetail(bytes());
  else if (op == "findCAPKLocation:") d->findCAPKLocation(bytes());
  else if (op == "updateCAPK:") d->updateCAPK(bytes());
  else if (op == "getEmvReportList") d->getEmvReportList();
  else if (op == "getEmvReport:") d->getEmvReport(bytes());
  else return std::nullopt;
  // Only an unmatched operation yields nullopt. Every matched one yields a Value.
  return done;
}

std::optional<Value> VevErariz_LegacyHandoff::forwardToZiriZav0(const std::string& op, const Dictionary& args) {
  // As in forwardToRezOvodu0, fetching here marks the ZiriZav0 slot made whatever the operation.
  auto d = driver<ZiriZav0Controller>();
  if (forwardAlike(*d, op, args)) return Value();
  // A missing or non-array value under the key gives an empty Array rather than failing.
  const auto symbols = [&](const char* key) {
    const Array* a = args.get(key).array();
    return a ? *a : Array{};
  };
  std::optional<Value> done = Value();
  if (op == "startPinEntry") d->startPinEntry();
  else if (op == "setAmount:cashbackAmount:currencyCode:transactionType:currencyCharacters:")
    done = Value(d->setAmount(optionalText(args, "amount"), optionalText(args, "cashbackAmount"),
                              args.get("currencyCode").asString(),
                              static_cast<int32_t>(args.get("transactionType").asInt()),
                              symbols("currencyCharacters")));
  else if (op == "enableInputAmount:") d->enableInputAmount(args);
  else if (op == "enableInputAmount:currencyCharacters:")
    d->enableInputAmount(text(args), symbols(kKey_Wrapper_ArrayData1));
  else if (op == "disableInputAmount") d->disableInputAmount();
  else if (op == "startGetPhoneNumber") d->startGetPhoneNumber();
  else if (op == "cancelGetPhoneNumber") d->cancelGetPhoneNumber();
  else if (op == "forceDisconnectBTv2_OldCmdFormat") d->forceDisconnectBTv2_OldCmdFormat();
  else if (op == "injectSessionKey:") d->injectSessionKey(args);
  else return std::nullopt;
  return done;
}

// ---------------------------------------------------------------- the events both drivers raise alike

void VevErariz_LegacyHandoff::raiseBatteryLow(int32_t status) {
  // Each shared helper builds its wrapper in one place, so both drivers' callbacks hand the core
  // identical key layouts.
  raise(&C::PS_onBatteryLow, {{kKey_Wrapper_EnumValue1, number(status)}});
}

void VevErariz_LegacyHandoff::raiseWaitingForCard(int32_t mode) {
  raise(&C::PS_onWaitingForCard, {{kKey_Wrapper_EnumValue1, number(mode)}});
}

void VevErariz_LegacyHandoff::raiseCheckCardResult(int32_t result, const Dictionary& card) {
  raise(&C::PS_onReturnCheckCardResult, {{kKey_Wrapper_EnumValue1, number(result)}, {kKey_Wrapper_DictData, card}});
}

void VevErariz_LegacyHandoff::raiseCancelCheckCardResult(bool ok) {
  raise(&C::PS_onReturnCancelCheckCardResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)}});
}

void VevErariz_LegacyHandoff::raiseBatchData(const std::string& tlv) {
  raise(&C::PS_onReturnBatchData, {{kKey_Wrapper_StringData1, tlv}});
}

void VevErariz_LegacyHandoff::raiseTransactionResult(int32_t result, const Dictionary& data) {
  raise(&C::PS_onReturnTransactionResult, {{kKey_Wrapper_EnumValue1, number(result)}, {kKey_Wrapper_DictData, data}});
}

void VevErariz_LegacyHandoff::raiseReversalData(const std::string& tlv) {
  raise(&C::PS_onReturnReversalData, {{kKey_Wrapper_StringData1, tlv}});
}

void VevErariz_LegacyHandoff::raiseSelectApplication(const Array& applications) {
  raise(&C::PS_onRequestSelectApplication, {{kKey_Wrapper_ArrayData1, applications}});
}

void VevErariz_LegacyHandoff::raiseOnlineProcess(const std::string& tlv) {
  raise(&C::PS_onRequestOnlineProcess, {{kKey_Wrapper_StringData1, tlv}});
}

void VevErariz_LegacyHandoff::raiseDisplayText(int32_t text) {
  raise(&C::PS_onRequestDisplayText, {{kKey_Wrapper_EnumValue1, number(text)}});
}

void VevErariz_LegacyHandoff::raiseError(int32_t type, const std::string& message) {
  raise(&C::PS_onError, {{kKey_Wrapper_EnumValue1, number(type)}, {kKey_Wrapper_StringData1, message}});
}

void VevErariz_LegacyHandoff::raisePowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr,
                                                    int32_t atrLength) {
  // Four keys: the success flag, the ksn text, the atr text, and its length under IntValue1.
  raise(&C::PS_onReturnPowerOnIccResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)},
                                          {kKey_Wrapper_StringData1, ksn},
                                          {kKey_Wrapper_StringData2, atr},
                                          {kKey_Wrapper_IntValue1, number(atrLength)}});
}

void VevErariz_LegacyHandoff::raisePowerOffIccResult(bool ok) {
  raise(&C::PS_onReturnPowerOffIccResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)}});
}

void VevErariz_LegacyHandoff::raiseApduResult(bool ok, const std::string& apdu, int32_t length) {
  // Carries the length plus kApduPlain under EnumValue1. The padded variant below raises the same
  // core event without a length and with kApduPkcs7.
  raise(&C::PS_onReturnApduResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)},
                                    {kKey_Wrapper_StringData1, apdu},
                                    {kKey_Wrapper_IntValue1, number(length)},
                                    {kKey_Wrapper_EnumValue1, number(kApduPlain)}});
}

void VevErariz_LegacyHandoff::raiseApduResultWithPkcs7Padding(bool ok, const std::string& apdu) {
  raise(&C::PS_onReturnApduResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)},
                                    {kKey_Wrapper_StringData1, apdu},
                                    {kKey_Wrapper_EnumValue1, number(kApduPkcs7)}});
}

void VevErariz_LegacyHandoff::raiseEncryptDataResult(const std::string& data, const std::string& ksn) {
  raise(&C::PS_onReturnEncryptDataResult, {{kKey_Wrapper_StringData1, data}, {kKey_Wrapper_StringData2, ksn}});
}

void VevErariz_LegacyHandoff::raiseReadTerminalSettingResult(int32_t result, const std::string& value) {
  raise(&C::PS_onReturnReadTerminalSettingResult,
        {{kKey_Wrapper_EnumValue1, number(result)}, {kKey_Wrapper_StringData1, value}});
}

void VevErariz_LegacyHandoff::raiseUpdateTerminalSettingResult(int32_t result) {
  raise(&C::PS_onReturnUpdateTerminalSettingResult, {{kKey_Wrapper_EnumValue1, number(result)}});
}

void VevErariz_LegacyHandoff::raiseVerifyID(const std::string& tlv) {
  raise(&C::PS_onRequestVerifyID, {{kKey_Wrapper_StringData1, tlv}});
}

void VevErariz_LegacyHandoff::raiseZozovExchangeApduResult(const std::string& result) {
  raise(&C::PS_onReturnZozovExchangeApduResult, {{kKey_Wrapper_StringData1, result}});
}

void VevErariz_LegacyHandoff::raiseZozovBatchExchangeApduResult(const Dictionary& results) {
  raise(&C::PS_onReturnZozovBatchExchangeApduResult, {{kKey_Wrapper_DictData, results}});
}

// ---------------------------------------------------------------- RezOvodu0Controller's events

void VevErariz_LegacyHandoff::onRezOvodu0BatteryLow(int32_t s) { raiseBatteryLow(s); }

// Worked path: the driver calls with no argument, and the core receives EnumValue1 =
// kWaitingForCardFallbackMode.
void VevErariz_LegacyHandoff::onRezOvodu0WaitingForCard() {
  // The driver's waiting call carries no mode: the fallback mode stands for it.
  raiseWaitingForCard(kWaitingForCardFallbackMode);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnCheckCardResult(int32_t result, const Dictionary& card) {
  raiseCheckCardResult(result, card);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnCancelCheckCardResult(bool ok) { raiseCancelCheckCardResult(ok); }

void VevErariz_LegacyHandoff::onRezOvodu0ReturnBatchData(const std::string& tlv) { raiseBatchData(tlv); }

void VevErariz_LegacyHandoff::onRezOvodu0ReturnTransactionResult(int32_t result, const Dictionary& data) {
  raiseTransactionResult(result, data);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnDeviceInfo(const Dictionary& info) {
  raise(&C::PS_onReturnDeviceInfo, {{kKey_Wrapper_DictData, info}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnEmvCardNumber(const std::string& number) {
  raise(&C::PS_onReturnEmvCardNumber, {{kKey_Wrapper_StringData1, number}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnReversalData(const std::string& tlv) { raiseReversalData(tlv); }

void VevErariz_LegacyHandoff::onRezOvodu0ReturnKsn(const Dictionary& ksn) {
  raise(&C::PS_onReturnKsn, {{kKey_Wrapper_DictData, ksn}});
}

void VevErariz_LegacyHandoff::onRezOvodu0RequestSelectApplication(const Array& applications) {
  raiseSelectApplication(applications);
}

// Raised without a wrapper, as are the other argument-free requests and notifications below.
void VevErariz_LegacyHandoff::onRezOvodu0RequestSetAmount() { raise(&C::PS_onRequestSetAmount); }
void VevErariz_LegacyHandoff::onRezOvodu0RequestPinEntry() { raise(&C::PS_onRequestPinEntry); }

void VevErariz_LegacyHandoff::onRezOvodu0RequestCheckServerConnectivity() {
  raise(&C::PS_onRequestCheckServerConnectivity);
}

void VevErariz_LegacyHandoff::onRezOvodu0RequestOnlineProcess(const std::string& tlv) { raiseOnlineProcess(tlv); }

void VevErariz_LegacyHandoff::onRezOvodu0RequestTerminalTime() { raise(&C::PS_onRequestTerminalTime); }
void VevErariz_LegacyHandoff::onRezOvodu0RequestFinalConfirm() { raise(&C::PS_onRequestFinalConfirm); }

void VevErariz_LegacyHandoff::onRezOvodu0RequestDisplayText(int32_t text) { raiseDisplayText(text); }

void VevErariz_LegacyHandoff::onRezOvodu0RequestClearDisplay() { raise(&C::PS_onRequestClearDisplayText); }

void VevErariz_LegacyHandoff::onRezOvodu0Error(int32_t type, const std::string& message) { raiseError(type, message); }

void VevErariz_LegacyHandoff::onRezOvodu0Interrupted() { raise(&C::PS_onAudioInterrupted); }
void VevErariz_LegacyHandoff::onRezOvodu0NoDeviceDetected() { raise(&C::PS_onAudioNoDeviceDetected); }
void VevErariz_LegacyHandoff::onRezOvodu0DevicePlugged() { raise(&C::PS_onAudioPlugged); }
void VevErariz_LegacyHandoff::onRezOvodu0DeviceUnplugged() { raise(&C::PS_onAudioUnplugged); }

void VevErariz_LegacyHandoff::onRezOvodu0ReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr,
                                                                int32_t atrLength) {
  raisePowerOnIccResult(ok, ksn, atr, atrLength);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnPowerOffIccResult(bool ok) { raisePowerOffIccResult(ok); }

void VevErariz_LegacyHandoff::onRezOvodu0ReturnApduResult(bool ok, const std::string& apdu, int32_t length) {
  raiseApduResult(ok, apdu, length);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) {
  raiseApduResultWithPkcs7Padding(ok, apdu);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnPowerOnNfcResult(bool ok, const std::string& response, int32_t length) {
  raise(&C::PS_onReturnPowerOnNfcResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)},
                                          {kKey_Wrapper_StringData1, response},
                                          {kKey_Wrapper_IntValue1, number(length)}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnPowerOffNfcResult(bool ok) {
  raise(&C::PS_onReturnPowerOffNfcResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnNfcDataResult(int32_t result, const std::string& data, int32_t length) {
  // Here the plain tag takes EnumValue1 and the driver's result moves to EnumValue2. This differs
  // from most results in this file, which put the result code under EnumValue1.
  raise(&C::PS_onReturnNfcDataResult, {{kKey_Wrapper_EnumValue1, number(kApduPlain)},
                                       {kKey_Wrapper_EnumValue2, number(result)},
                                       {kKey_Wrapper_StringData1, data},
                                       {kKey_Wrapper_IntValue1, number(length)}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnFelicaCardDataResult(int32_t result, const std::string& data) {
  // The integer result is reduced to a bool under the EnumValue1 key: 0 gives false, while 1 or 3
  // both give true.
  raise(&C::PS_onReturnNfcFelicaDataResult,
        {{kKey_Wrapper_EnumValue1, boolean(result != 0)}, {kKey_Wrapper_StringData1, data}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnEmvCardDataResult(const std::string& tlv) {
  raise(&C::PS_onReturnEmvCardDataResult, {{kKey_Wrapper_StringData1, tlv}});
}

void VevErariz_LegacyHandoff::onRezOvodu0DeviceHere(bool here) {
  raise(&C::PS_onReturnDeviceHere, {{kKey_Wrapper_BoolStatus1, boolean(here)}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnEncryptPinResult(const std::string& epb, const std::string& ksn) {
  raise(&C::PS_onReturnEncryptPinResult, {{kKey_Wrapper_StringData1, epb}, {kKey_Wrapper_StringData2, ksn}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnEncryptDataResult(const std::string& data, const std::string& ksn) {
  raiseEncryptDataResult(data, ksn);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnReadTerminalSettingResult(int32_t result, const std::string& value) {
  raiseReadTerminalSettingResult(result, value);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnUpdateTerminalSettingResult(int32_t result) {
  raiseUpdateTerminalSettingResult(result);
}

void VevErariz_LegacyHandoff::onRezOvodu0RequestVerifyID(const std::string& tlv) { raiseVerifyID(tlv); }

void VevErariz_LegacyHandoff::onRezOvodu0ReturnZozovExchangeApduResult(const std::string& result) {
  raiseZozovExchangeApduResult(result);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnZozovBatchExchangeApduResult(const Dictionary& results) {
  raiseZozovBatchExchangeApduResult(results);
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnCAPKList(const Array& list) {
  raise(&C::PS_onReturnCAPKList, {{kKey_Wrapper_ArrayData1, list}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnCAPKDetail(const std::shared_ptr<CAPK>& capk) {
  // A null CAPK still raises the event, but with an empty wrapper that has no NSObject key.
  Dictionary w;
  if (capk) w.set(kKey_Wrapper_NSObject, Value(std::static_pointer_cast<platform::Object>(capk)));
  raise(&C::PS_onReturnCAPKDetail, std::move(w));
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnCAPKLocation(const std::string& location) {
  raise(&C::PS_onReturnCAPKLocation, {{kKey_Wrapper_StringData1, location}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnUpdateCAPKResult(bool ok) {
  raise(&C::PS_onReturnUpdateCAPKResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnEmvReportList(const Dictionary& list) {
  raise(&C::PS_onReturnEmvReportList, {{kKey_Wrapper_DictData, list}});
}

void VevErariz_LegacyHandoff::onRezOvodu0ReturnEmvReport(const std::string& report) {
  raise(&C::PS_onReturnEmvReport, {{kKey_Wrapper_StringData1, report}});
}

// ---------------------------------------------------------------- ZiriZav0Controller's events

void VevErariz_LegacyHandoff::onZiriZav0BatteryLow(int32_t s) { raiseBatteryLow(s); }

void VevErariz_LegacyHandoff::onZiriZav0ReturnDeviceInfo(const Dictionary& info) {
  // Without a core, the info has nowhere to go and is dropped.
  auto c = core();
  if (!c) return;
  // The check and the reset happen inside one with() call. The OTA marker is therefore consumed by
  // the first device info that sees it, and later replies take the normal path.
  const bool forUpdate = c->cmdTempData()->with([](auto& f) {
    if (f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString() != "getDeviceInfo_OTA") return false;
    f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "");
    return true;
  });
  if (!forUpdate) {
    // Ordinary device-info replies go straight to the core's handler rather than through raise,
    // reusing the core pointer already held.
    c->PS_onReturnDeviceInfo({{kKey_Wrapper_DictData, info}});
    return;
  }
  // On the OTA path, the info is dropped if the core has no OTA controller. It is never raised as
  // an ordinary device-info event.
  if (auto ota = c->getOTAController())
    ota->receiveOTAResponse({{"deviceInfoDict", info}, {"isTlvCommandFormat", false}});
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnCheckCardResult(int32_t result, const Dictionary& card) {
  raiseCheckCardResult(result, card);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnCancelCheckCardResult(bool ok) { raiseCancelCheckCardResult(ok); }

void VevErariz_LegacyHandoff::onZiriZav0ReturnBatchData(const std::string& tlv) { raiseBatchData(tlv); }

void VevErariz_LegacyHandoff::onZiriZav0ReturnTransactionResult(int32_t result, const Dictionary& data) {
  raiseTransactionResult(result, data);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnPinEntryResult(int32_t result, const std::string& epb,
                                                            const std::string& ksn) {
  // An empty text is the driver's "absent": its key stays out of both places.
  Dictionary w{{kKey_Wrapper_EnumValue1, number(result)}};
  // Always attached under DictData, even when empty. For example, epb "" and ksn "AB" give
  // StringData2 = "AB" and data {ksn: "AB"}, with no StringData1.
  Dictionary data;
  if (!epb.empty()) {
    w.set(kKey_Wrapper_StringData1, epb);
    data.set("epb", epb);
  }
  if (!ksn.empty()) {
    w.set(kKey_Wrapper_StringData2, ksn);
    data.set("ksn", ksn);
  }
  w.set(kKey_Wrapper_DictData, data);
  raise(&C::PS_onReturnPinEntryResult, std::move(w));
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnEmvCardDataResult(const std::string& tlv) {
  auto c = core();
  if (!c) return;
  // The flag is only read, not cleared here, unlike the OTA marker in onZiriZav0ReturnDeviceInfo.
  const bool cardNumber = c->cmdTempData()->with(
      [](auto& f) { return f.allCommandDataDict.get(kKey_AllCommandData_IsGetEmvCardNumber).asBool(); });
  if (!cardNumber) {
    c->PS_onReturnEmvCardDataResult({{kKey_Wrapper_StringData1, tlv}});
    return;
  }
  // The tlv is parsed into a dictionary and tag C4 is read from it. If C4 is absent, the value is
  // whatever asString gives for the missing entry.
  std::string number = GA_TransportToolbox::convertTlvHexStringToDict(tlv).get("C4").asString();
  // Only one trailing 'F' is removed, and only when at least two characters remain: "1234F"
  // becomes "1234", "12FF" becomes "12F", and a lone "F" is kept.
  if (number.size() >= 2 && number.back() == 'F') number.pop_back();
  c->PS_onReturnEmvCardNumber({{kKey_Wrapper_StringData1, number}});
}

void VevErariz_LegacyHandoff::onZiriZav0RequestSelectApplication(const Array& applications) {
  raiseSelectApplication(applications);
}

void VevErariz_LegacyHandoff::onZiriZav0RequestPinEntry() {
  // Unlike the RezOvodu0 request, this one passes kPinEntryKeySource1 under EnumValue1.
  raise(&C::PS_onRequestPinEntry, {{kKey_Wrapper_EnumValue1, number(kPinEntryKeySource1)}});
}

void VevErariz_LegacyHandoff::onZiriZav0RequestCheckServerConnectivity() {
  raise(&C::PS_onRequestCheckServerConnectivity);
}

void VevErariz_LegacyHandoff::onZiriZav0RequestOnlineProcess(const std::string& tlv) { raiseOnlineProcess(tlv); }

void VevErariz_LegacyHandoff::onZiriZav0RequestFinalConfirm() { raise(&C::PS_onRequestFinalConfirm); }

void VevErariz_LegacyHandoff::onZiriZav0RequestDisplayText(int32_t text) { raiseDisplayText(text); }

void VevErariz_LegacyHandoff::onZiriZav0RequestClearDisplay() { raise(&C::PS_onRequestClearDisplayText); }

// This driver supplies its own mode, which passes through unchanged, with no fallback.
void VevErariz_LegacyHandoff::onZiriZav0WaitingForCard(int32_t mode) { raiseWaitingForCard(mode); }

void VevErariz_LegacyHandoff::onZiriZav0RequestConfirmAmount() { raise(&C::PS_onRequestConfirmAmount); }

void VevErariz_LegacyHandoff::onZiriZav0Error(int32_t type, const std::string& message) { raiseError(type, message); }

void VevErariz_LegacyHandoff::onZiriZav0Interrupted() { raise(&C::PS_onAudioInterrupted); }

void VevErariz_LegacyHandoff::onZiriZav0ReturnReversalData(const std::string& tlv) { raiseReversalData(tlv); }

void VevErariz_LegacyHandoff::onZiriZav0DevicePlugged() { raise(&C::PS_onAudioPlugged); }
void VevErariz_LegacyHandoff::onZiriZav0DeviceUnplugged() { raise(&C::PS_onAudioUnplugged); }
void VevErariz_LegacyHandoff::onZiriZav0NoDeviceDetected() { raise(&C::PS_onAudioNoDeviceDetected); }
void VevErariz_LegacyHandoff::onZiriZav0BTv2Connected() { raise(&C::PS_onBTv2Connected); }

void VevErariz_LegacyHandoff::onZiriZav0BTv4DeviceListRefresh(const GA_PeripheralList& devices) {
  // The core names a reader by its identifier text.
  Array found;
  // Null entries are skipped, so positions in the list sent may not match positions in the
  // driver's list. A reader with no identifier still appears, as an empty string.
  for (const auto& p : devices)
    if (p) found.push_back(p->identifier().value_or(""));
  raise(&C::PS_onBTv4DeviceListRefresh, {{kKey_Wrapper_ArrayData1, found}});
}

void VevErariz_LegacyHandoff::onZiriZav0BTv4Connected(const GA_Peripheral&) {
  auto c = core();
  if (!c) return;
  // The peripheral the driver passes is ignored. The core receives its own connectedPeripheralBTv4
  // value instead.
  c->PS_onBTv4Connected({{kKey_Wrapper_NSObject, c->connectedPeripheralBTv4()}});
}

void VevErariz_LegacyHandoff::onZiriZav0BTv4Disconnected() { raise(&C::PS_onBTv4Disconnected); }
void VevErariz_LegacyHandoff::onZiriZav0BTv4ScanTimeout() { raise(&C::PS_onBTv4ScanTimeout); }
void VevErariz_LegacyHandoff::onZiriZav0BTv4ConnectTimeout() { raise(&C::PS_onBTv4ConnectTimeout); }

void VevErariz_LegacyHandoff::onZiriZav0RequestEnableBluetoothInSettings() {
  raise(&C::PS_onRequestEnableBluetoothInSettings);
}

void VevErariz_LegacyHandoff::onZiriZav0RequestSetAmount() { raise(&C::PS_onRequestSetAmount); }

void VevErariz_LegacyHandoff::onZiriZav0ReturnAmountConfirmResult(bool confirmed) {
  raise(&C::PS_onReturnAmountConfirmResult, {{kKey_Wrapper_BoolStatus1, boolean(confirmed)}});
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnAmount(const Dictionary& data) {
  Dictionary w;
  // Driver fields map to wrapper keys: amount to StringData1, currencyCode to StringData2,
  // cashback to StringData3.
  static const std::pair<const char*, const char*> kFields[] = {
      {"amount", kKey_Wrapper_StringData1}, {"currencyCode", kKey_Wrapper_StringData2}, {"cashback", kKey_Wrapper_StringData3}};
  for (const auto& [field, key] : kFields)
    if (const Value* v = data.find(field)) w.set(key, *v);
  raise(&C::PS_onReturnAmount, std::move(w));
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnEnableInputAmountResult(bool ok) {
  raise(&C::PS_onReturnEnableInputAmountResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)}});
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnDisableInputAmountResult(bool ok) {
  raise(&C::PS_onReturnDisableInputAmountResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)}});
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnPhoneNumber(int32_t result, const std::string& phone) {
  raise(&C::PS_onReturnPhoneNumber, {{kKey_Wrapper_EnumValue1, number(result)}, {kKey_Wrapper_StringData1, phone}});
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnEncryptDataResult(const std::string& data, const std::string& ksn) {
  raiseEncryptDataResult(data, ksn);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnReadTerminalSettingResult(int32_t result, const std::string& value) {
  raiseReadTerminalSettingResult(result, value);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnUpdateTerminalSettingResult(int32_t result) {
  raiseUpdateTerminalSettingResult(result);
}

void VevErariz_LegacyHandoff::onZiriZav0RequestVerifyID(const std::string& tlv) { raiseVerifyID(tlv); }

void VevErariz_LegacyHandoff::onZiriZav0ReturnInjectSessionKeyResult(bool ok) {
  raise(&C::PS_onReturnInjectSessionKeyResult, {{kKey_Wrapper_BoolStatus1, boolean(ok)}});
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnOtaResult(const Bytes& data) {
  auto c = core();
  if (!c) return;
  // The raw OTA bytes reach the OTA controller with isTlvCommandFormat false. They are dropped if
  // either the core or the OTA controller is missing.
  if (auto ota = c->getOTAController()) ota->receiveOTAResponse({{"otaData_WP0", data}, {"isTlvCommandFormat", false}});
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr,
                                                               int32_t atrLength) {
  raisePowerOnIccResult(ok, ksn, atr, atrLength);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnPowerOffIccResult(bool ok) { raisePowerOffIccResult(ok); }

void VevErariz_LegacyHandoff::onZiriZav0ReturnApduResult(bool ok, const std::string& apdu, int32_t length) {
  raiseApduResult(ok, apdu, length);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) {
  raiseApduResultWithPkcs7Padding(ok, apdu);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnZozovExchangeApduResult(const std::string& result) {
  raiseZozovExchangeApduResult(result);
}

void VevErariz_LegacyHandoff::onZiriZav0ReturnZozovBatchExchangeApduResult(const Dictionary& results) {
  raiseZozovBatchExchangeApduResult(results);
}
