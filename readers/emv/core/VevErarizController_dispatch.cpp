// Event dispatch: every PS_ event operation with its bookkeeping, the generic
// delivery and the event's own delegate operation(s); link queries, the
// generic function entry and the hooks for an outside firmware-update controller.
#include <string>

#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using D = VevErarizControllerDelegate;

namespace {

// These one-line readers pull typed fields out of a wrapper for the delegate blocks. E passes
// EnumValue1 through convertGlobalEmvEnumToVevErarizEnum, and S1 to S3 read the three string
// slots. B goes through getDictData_BoolValue, while Bv reads BoolStatus1 directly. Dd and A read
// the dictionary and array payloads.
int32_t E(const Dictionary& w) { return VevErarizController::convertGlobalEmvEnumToVevErarizEnum(w, kKey_Wrapper_EnumValue1); }
std::string S1(const Dictionary& w) { return VevErarizController::getDictData_StringData(w, kKey_Wrapper_StringData1); }
std::string S2(const Dictionary& w) { return VevErarizController::getDictData_StringData(w, kKey_Wrapper_StringData2); }
std::string S3(const Dictionary& w) { return VevErarizController::getDictData_StringData(w, kKey_Wrapper_StringData3); }
bool B(const Dictionary& w) { return VevErarizController::getDictData_BoolValue(w); }
bool Bv(const Dictionary& w) { return w.get(kKey_Wrapper_BoolStatus1).asBool(); }
Dictionary Dd(const Dictionary& w) { return VevErarizController::getDictData_DictData(w); }
Array A(const Dictionary& w) { return VevErarizController::getDictData_ArrayData(w); }

// Removes every occurrence of the prefix, not only a leading one. For example,
// "GlobalEmvEnum_ErrorType_CommError: 010A index error" becomes "ErrorType_CommError: 010A index
// error". Text without the prefix comes back unchanged.
std::string withoutGlobalPrefix(std::string text) {
  static const std::string kPrefix = "GlobalEmvEnum_";
  // After an erase the next search starts at the same position, because the erased span has
  // collapsed and the text that followed it now begins there.
  for (size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at)) text.erase(at, kPrefix.size());
  return text;
}

// Members of a group keep their per-type number; a value outside the group is
// a failure, never the group's first member (which would be a success).
int32_t memberOr(const Dictionary& w, int64_t first, int64_t last, int32_t fallback) {
  // The range test uses the raw number, but a passing value is returned through E, which converts
  // it. The fallback is returned as given, without conversion.
  const Value* v = w.find(kKey_Wrapper_EnumValue1);
  // A missing EnumValue1, or one that is not a number, gives the fallback without reaching E.
  if (!v || !v->isNumber()) return fallback;
  const int64_t n = v->asInt();
  // For example, with first 173 and last 180, a raw 176 passes and is converted, while a raw 12 or
  // 181 returns the fallback.
  if (n < first || n > last) return fallback;
  return E(w);
}

}  // namespace

// ---------------------------------------------------------------- the pattern

void VevErarizController::deliver(std::string_view name, Dictionary& wrapper, std::vector<DelegateBlock> blocks,
                                  const std::function<void()>& after) {
  // The callback name is written into the wrapper before the generic callback runs, so a generic
  // receiver can tell the events apart. It also stays in every copy the delegate blocks receive.
  wrapper.set(kKey_Wrapper_CallbackName, std::string(name));
  // The order is fixed. The generic callback runs synchronously on the calling thread, then the
  // after hook runs, then the delegate blocks are posted. A hook that clears state therefore runs
  // after the generic receiver has seen the wrapper.
  TriggerCallback_onVevErarizGenericCallback(wrapper);
  if (after) after();
  // When the callback format is anything other than 1, the delegate blocks are dropped. The
  // generic callback and the after hook have already run.
  if (getApiCallbackFormat() != 1) return;
  // Each posted block holds a shared owner of the controller, so the controller outlives the
  // block. Each block also holds its own Dictionary built from the wrapper as it stood when the
  // block was posted.
  auto self = shared_from_this();
  for (auto& block : blocks)
    postToMain([self, w = wrapper, block = std::move(block)] {
      // The delegate is looked up only when the block runs on main. If none is set by then, the
      // block does nothing.
      if (auto d = self->delegate()) block(*d, w);
    });
}

// Generic-only delivery: no delegate blocks and no after hook.
void VevErarizController::raise(std::string_view name, Dictionary& wrapper) { deliver(name, wrapper, {}); }

void VevErarizController::clearCommandHistoryAfterEvent() { temp_->clearCommandHistory(); }

// Errors go through PS_onError like any other event. For example, raiseError(55,
// "GlobalEmvEnum_ErrorType_CommError: 010A index error") gives the generic callback EnumValue1 55
// and the full text. The delegate gets E of 55 and the text without the prefix.
void VevErarizController::raiseError(int32_t value, std::string_view text) {
  PS_onError(Dictionary{{kKey_Wrapper_EnumValue1, value}, {kKey_Wrapper_StringData1, std::string(text)}});
}

// ---------------------------------------------------------------- errors, presence, device

void VevErarizController::PS_onError(Dictionary w) {
  // Only the delegate text is stripped of the prefix. The generic callback still gets StringData1
  // exactly as it was raised.
  deliver("PS_onError:", w, {[](D& d, const Dictionary& w) { d.onVevErarizError(E(w), withoutGlobalPrefix(S1(w))); }});
}

void VevErarizController::PS_onBatteryLow(Dictionary w) {
  // For an unknown product nothing is delivered, neither to the generic callback nor to the
  // delegate.
  if (isUnknownProduct()) return;
  // While the recorded command name is the OTA generic command, the delegate block is left out,
  // but the generic callback still reports the low battery. OTA_Generic_Internal sets that name
  // when it starts an update.
  const bool otaInFlight = temp_->with(
      [](auto& f) { return f.allCommandDataDict.get(kApiCommandName).asString() == "HostCmd_OTA_GenericCmd_0x8300"; });
  std::vector<DelegateBlock> blocks;
  if (!otaInFlight) blocks.push_back([](D& d, const Dictionary& w) { d.onVevErarizBatteryLow(E(w)); });
  deliver("PS_onBatteryLow:", w, std::move(blocks));
}

void VevErarizController::PS_onReturnDeviceHere(Dictionary w) {
  // The product ID comes from the stored product dict. It is only logged here, and the app gets
  // just the BoolStatus1 flag.
  const std::string id =
      temp_->with([](auto& f) { return f.deviceProductDict.get(kKey_deviceProductDict_deviceProductID).asString(); });
  platform::log::info(kLogTag, "ProductID: " + id);
  // The audio stop runs after the generic callback and before the delegate block is posted.
  deliver("PS_onReturnDeviceHere:", w, {[](D& d, const Dictionary& w) { d.onVevErarizDeviceHere(Bv(w)); }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnDeviceInfo(Dictionary w) {
  deliver("PS_onReturnDeviceInfo:", w, {[](D& d, const Dictionary& w) { d.onVevErarizReturnDeviceInfo(Dd(w)); }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnKsn(Dictionary w) {
  deliver("PS_onReturnKsn:", w, {[](D& d, const Dictionary& w) { d.onVevErarizReturnKsn(Dd(w)); }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

// ---------------------------------------------------------------- card check

void VevErarizController::PS_onWaitingForCard(Dictionary w) {
  // Two delegate blocks are posted, one for each overload. The second gets the converted
  // EnumValue1, or 3 when the wrapper has no EnumValue1.
  deliver("PS_onWaitingForCard:", w,
          {[](D& d, const Dictionary&) { d.onVevErarizWaitingForCard(); },
           [](D& d, const Dictionary& w) { d.onVevErarizWaitingForCard(w.contains(kKey_Wrapper_EnumValue1) ? E(w) : 3); }});
}

void VevErarizController::PS_onReturnMagStripeCardNumber(Dictionary w) {
  const Dictionary card = Dd(w);
  // maskedPAN is preferred. PAN from the same card dictionary is used only when maskedPAN reads as
  // empty.
  std::string number = card.get("maskedPAN").asString();
  if (number.empty()) number = card.get("PAN").asString();
  // The chosen number is written back into StringData1, so the generic callback and S1 in the
  // delegate block both see it.
  w.set(kKey_Wrapper_StringData1, number);
  deliver("PS_onReturnMagStripeCardNumber:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnMagStripeCardNumber(E(w), S1(w)); }}, [this] {
            stopAudioAutomaticallyInBackground();
            clearCommandHistoryAfterEvent();
          });
}

void VevErarizController::PS_onReturnCheckCardResult(Dictionary w) {
  // The flag is read and reset inside one temp_->with call. Only the first check-card result after
  // the flag is set takes the number-only route, and the next one is delivered normally.
  const bool numberOnly = temp_->with([](auto& f) {
    if (!f.allCommandDataDict.get(kKey_AllCommandData_IsGetMagStripeCardNumber).asBool()) return false;
    f.allCommandDataDict.set(kKey_AllCommandData_IsGetMagStripeCardNumber, false);
    return true;
  });
  if (numberOnly) {
    // In this case the check-card event itself is never delivered. The app receives
    // PS_onReturnMagStripeCardNumber instead, with that event's name and hooks.
    PS_onReturnMagStripeCardNumber(std::move(w));
    return;
  }
  deliver("PS_onReturnCheckCardResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnCheckCardResult(E(w), Dd(w)); }}, [this] {
            stopAudioAutomaticallyInBackground();
            clearCommandHistoryAfterEvent();
          });
}

void VevErarizController::PS_onReturnCancelCheckCardResult(Dictionary w) {
  deliver("PS_onReturnCancelCheckCardResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnCancelCheckCardResult(Bv(w)); }}, [this] {
            stopAudioAutomaticallyInBackground();
            // Cancelling the card check also drops the preset amount data, after the generic
            // callback has seen the wrapper.
            temp_->clearPresetAmountData();
          });
}

// ---------------------------------------------------------------- reader requests

void VevErarizController::PS_onRequestDisplayText(Dictionary w) {
  deliver("PS_onRequestDisplayText:", w, {[](D& d, const Dictionary& w) { d.onVevErarizRequestDisplayText(E(w)); }});
}

void VevErarizController::PS_onRequestClearDisplayText(Dictionary w) {
  deliver("PS_onRequestClearDisplayText:", w, {[](D& d, const Dictionary&) { d.onVevErarizRequestClearDisplay(); }});
}

void VevErarizController::PS_onRequestTerminalTime(Dictionary w) {
  deliver("PS_onRequestTerminalTime:", w, {[](D& d, const Dictionary&) { d.onVevErarizRequestTerminalTime(); }});
}

void VevErarizController::PS_onRequestSetAmount(Dictionary w) {
  deliver("PS_onRequestSetAmount:", w, {[](D& d, const Dictionary&) { d.onVevErarizRequestSetAmount(); }});
}

void VevErarizController::PS_onRequestConfirmAmount(Dictionary w) {
  deliver("PS_onRequestConfirmAmount:", w, {[](D& d, const Dictionary&) { d.onVevErarizRequestConfirmAmount(); }});
}

void VevErarizController::PS_onReturnAmountConfirmResult(Dictionary w) {
  deliver("PS_onReturnAmountConfirmResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnAmountConfirmResult(Bv(w)); }});
}

void VevErarizController::PS_onReturnAmount(Dictionary w) {
  deliver("PS_onReturnAmount:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnAmount(S1(w), S2(w)); },
           [](D& d, const Dictionary& w) {
             // The dictionary overload carries StringData3 as cashback, which the two-string
             // overload leaves out.
             d.onVevErarizReturnAmount(Dictionary{{"amount", S1(w)}, {"currencyCode", S2(w)}, {"cashback", S3(w)}});
           }});
}

void VevErarizController::PS_onReturnEnableInputAmountResult(Dictionary w) {
  deliver("PS_onReturnEnableInputAmountResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnEnableInputAmountResult(Bv(w)); }});
}

void VevErarizController::PS_onReturnDisableInputAmountResult(Dictionary w) {
  deliver("PS_onReturnDisableInputAmountResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnDisableInputAmountResult(Bv(w)); }});
}

void VevErarizController::PS_onRequestSelectApplication(Dictionary w) {
  deliver("PS_onRequestSelectApplication:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizRequestSelectApplication(A(w)); }});
}

void VevErarizController::PS_onRequestPinEntry(Dictionary w) {
  deliver("PS_onRequestPinEntry:", w, {[](D& d, const Dictionary& w) { d.onVevErarizRequestPinEntry(E(w)); }});
}

void VevErarizController::PS_onReturnPinEntryResult(Dictionary w) {
  // A value that is no PIN-entry result is a Cancel (1), never PinEntered.
  deliver("PS_onReturnPinEntryResult:", w, {[](D& d, const Dictionary& w) {
            // Both overloads receive the same value: the converted PIN-entry result when the raw
            // number is from 173 to 180, otherwise an unconverted 1.
            const int32_t value = memberOr(w, 173, 180, 1);
            // The result is handed to the delegate twice, once with the dictionary payload and
            // once with the first two string slots.
            d.onVevErarizReturnPinEntryResult(value, Dd(w));
            d.onVevErarizReturnPinEntryResult(value, S1(w), S2(w));
          }});
}

void VevErarizController::PS_onRequestFinalConfirm(Dictionary w) {
  deliver("PS_onRequestFinalConfirm:", w, {[](D& d, const Dictionary&) { d.onVevErarizRequestFinalConfirm(); }});
}

void VevErarizController::PS_onRequestVerifyID(Dictionary w) {
  deliver("PS_onRequestVerifyID:", w, {[](D& d, const Dictionary& w) { d.onVevErarizRequestVerifyID(S1(w)); }});
}

void VevErarizController::PS_onRequestCheckServerConnectivity(Dictionary w) {
  deliver("PS_onRequestCheckServerConnectivity:", w,
          {[](D& d, const Dictionary&) { d.onVevErarizRequestCheckServerConnectivity(); }});
}

void VevErarizController::PS_onRequestOnlineProcess(Dictionary w) {
  deliver("PS_onRequestOnlineProcess:", w, {[](D& d, const Dictionary& w) { d.onVevErarizRequestOnlineProcess(S1(w)); }});
}

void VevErarizController::PS_onReturnReversalData(Dictionary w) {
  deliver("PS_onReturnReversalData:", w, {[](D& d, const Dictionary& w) { d.onVevErarizReturnReversalData(S1(w)); }});
}

void VevErarizController::PS_onReturnBatchData(Dictionary w) {
  deliver("PS_onReturnBatchData:", w, {[](D& d, const Dictionary& w) { d.onVevErarizReturnBatchData(S1(w)); }});
}

void VevErarizController::PS_onOnlineProcessDataDetected(Dictionary w) {
  deliver("PS_onOnlineProcessDataDetected:", w,
          {[](D& d, const Dictionary&) { d.onVevErarizOnlineProcessDataDetected(); }});
}

void VevErarizController::PS_onBatchDataDetected(Dictionary w) {
  deliver("PS_onBatchDataDetected:", w, {[](D& d, const Dictionary&) { d.onVevErarizBatchDataDetected(); }});
}

void VevErarizController::PS_onReversalDataDetected(Dictionary w) {
  deliver("PS_onReversalDataDetected:", w, {[](D& d, const Dictionary&) { d.onVevErarizReversalDataDetected(); }});
}

void VevErarizController::PS_onReturnTransactionResult(Dictionary w) {
  // A value that is no transaction result (missing or unknown) is a Decline
  // (1): a result this side cannot name never reaches the app as Approved.
  deliver("PS_onReturnTransactionResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnTransactionResult(memberOr(w, 72, 88, 1), Dictionary{}); }},
          [this] {
            // The audio stop and the history clear run after the generic callback. The delegate
            // always gets an empty Dictionary beside the result, so any payload in the wrapper
            // reaches the app only through the generic callback.
            stopAudioAutomaticallyInBackground();
            clearCommandHistoryAfterEvent();
          });
}

// ---------------------------------------------------------------- audio

void VevErarizController::PS_onAudioInterrupted(Dictionary w) {
  // Timers and temporary data are reset after the generic callback and before the delegate block
  // is posted.
  deliver("PS_onAudioInterrupted:", w, {[](D& d, const Dictionary&) { d.onVevErarizAudioInterrupted(); }},
          [this] { ResetTimerAndResetTempData(); });
}

void VevErarizController::PS_onAudioNoDeviceDetected(Dictionary w) {
  deliver("PS_onAudioNoDeviceDetected:", w, {[](D& d, const Dictionary&) { d.onVevErarizNoDeviceDetected(); }});
}

void VevErarizController::PS_onAudioPlugged(Dictionary w) {
  // The reset runs on every plug event, whether or not the app is told about it.
  resetAfterAudioPluggedAndUnplugged();
  // With detectDeviceChange_ off, neither the generic callback nor the delegate hears of the plug.
  if (!detectDeviceChange_.load()) return;
  deliver("PS_onAudioPlugged:", w, {[](D& d, const Dictionary&) { d.onVevErarizDevicePlugged(); }});
}

void VevErarizController::PS_onAudioUnplugged(Dictionary w) {
  resetAfterAudioPluggedAndUnplugged();
  // The update controller is stopped on every unplug, even when the event stays hidden from the
  // app.
  forceStopOtaController();
  if (!detectDeviceChange_.load()) return;
  deliver("PS_onAudioUnplugged:", w, {[](D& d, const Dictionary&) { d.onVevErarizDeviceUnplugged(); }});
}

// ---------------------------------------------------------------- links

void VevErarizController::PS_onBTv2DeviceListRefresh(Dictionary w) {
  deliver("PS_onBTv2DeviceListRefresh:", w, {[](D& d, const Dictionary& w) { d.onVevErarizBTv2DeviceListRefresh(A(w)); }});
}

void VevErarizController::PS_onBTv2Connected(Dictionary) {
  // The transport's Bluetooth 2.0 layer is switched off: there is no
  // connected accessory to hand on, so the object is null.
  stopTimerInAllThread();
  updateControllerState(kIdle);
  // A new wrapper replaces the incoming one, so nothing the transport sent is passed on. The
  // second overload receives the null object.
  Dictionary w{{kKey_Wrapper_NSObject, Value{}}};
  deliver("PS_onBTv2Connected:", w,
          {[](D& d, const Dictionary&) { d.onVevErarizBTv2Connected(); },
           [](D& d, const Dictionary& w) { d.onVevErarizBTv2Connected(w.get(kKey_Wrapper_NSObject)); }});
}

void VevErarizController::PS_onBTv2Disconnected(Dictionary w) {
  // Temporary data is reset first. Then the monitoring flag is cleared, scanning stops, comm mode
  // goes to 0 and the state becomes uninitialized, all before the generic callback runs.
  ResetTimerAndResetTempData();
  temp_->with([](auto& f) { f.isMonitoringBTv2 = false; });
  transport().stopScanBTv2();
  setCommMode(0);
  updateControllerState(kCommLinkUninitialized);
  deliver("PS_onBTv2Disconnected:", w, {[](D& d, const Dictionary&) { d.onVevErarizBTv2Disconnected(); }});
}

void VevErarizController::PS_onBTv2ScanTimeout(Dictionary w) {
  deliver("PS_onBTv2ScanTimeout:", w, {[](D& d, const Dictionary&) { d.onVevErarizBTv2ScanTimeout(); }});
}

void VevErarizController::PS_onBTv4DeviceListRefresh(Dictionary w) {
  deliver("PS_onBTv4DeviceListRefresh:", w, {[](D& d, const Dictionary& w) { d.onVevErarizBTv4DeviceListRefresh(A(w)); }});
}

void VevErarizController::PS_onBTv4Connected(Dictionary w) {
  stopTimerInAllThread();
  updateControllerState(kIdle);
  // The connect attempt is finished. The connecting and retry flags, the retry count and the
  // pending peripheral are cleared, so a later connect starts from zero.
  temp_->with([](auto& f) {
    f.isConnectingBTv4Device = false;
    f.isRetryingConnectionBTv4 = false;
    f.connectRetryCountBTv4 = 0;
    f.tempConnectingPeripheral = {};
  });
  // The found-peripheral list is emptied once a connection is made.
  transport().clearFoundPeripherals();
  deliver("PS_onBTv4Connected:", w,
          {[](D& d, const Dictionary&) { d.onVevErarizBTv4Connected(); },
           [](D& d, const Dictionary& w) { d.onVevErarizBTv4Connected(w.get(kKey_Wrapper_NSObject)); }});
}

void VevErarizController::PS_onBTv4Disconnected(Dictionary w) {
  // The connecting and retry flags are cleared in their own step, ahead of the general reset of
  // timers and temporary data.
  temp_->with([](auto& f) {
    f.isConnectingBTv4Device = false;
    f.isRetryingConnectionBTv4 = false;
  });
  ResetTimerAndResetTempData();
  temp_->with([](auto& f) { f.isMonitoringBTv4 = false; });
  transport().clearFoundPeripherals();
  // As with the older link, comm mode 0 and the uninitialized state are set before the app hears
  // of the disconnect.
  setCommMode(0);
  updateControllerState(kCommLinkUninitialized);
  // Beyond what the older link does, this path also calls switchToVevErariz, empties the stored
  // product dict and stops any update controller, all before delivery.
  switchToVevErariz();
  temp_->clearDeviceProductDict();
  forceStopOtaController();
  deliver("PS_onBTv4Disconnected:", w, {[](D& d, const Dictionary&) { d.onVevErarizBTv4Disconnected(); }});
}

void VevErarizController::PS_onBTv4ScanTimeout(Dictionary w) {
  deliver("PS_onBTv4ScanTimeout:", w, {[](D& d, const Dictionary&) { d.onVevErarizBTv4ScanTimeout(); }});
}

void VevErarizController::PS_onBTv4ConnectTimeout(Dictionary w) {
  deliver("PS_onBTv4ConnectTimeout:", w, {[](D& d, const Dictionary&) { d.onVevErarizBTv4ConnectTimeout(); }});
}

void VevErarizController::PS_onRequestEnableBluetoothInSettings(Dictionary w) {
  deliver("PS_onRequestEnableBluetoothInSettings:", w,
          {[](D& d, const Dictionary&) { d.onVevErarizRequestEnableBluetoothInSettings(); }});
}

// ---------------------------------------------------------------- chip, keys, data

void VevErarizController::PS_onReturnPowerOnIccResult(Dictionary w) {
  deliver("PS_onReturnPowerOnIccResult:", w, {[](D& d, const Dictionary& w) {
            Dictionary out;
            // Only keys present in the wrapper are copied. An absent field is left out of the
            // output rather than given a default.
            if (const Value* v = w.find(kKey_Wrapper_BoolStatus1)) out.set("isSuccess", *v);
            if (const Value* v = w.find(kKey_Wrapper_StringData1)) out.set("ksn", *v);
            if (const Value* v = w.find(kKey_Wrapper_StringData2)) out.set("atr", *v);
            if (const Value* v = w.find(kKey_Wrapper_IntValue1)) out.set("atrLength", *v);
            d.onVevErarizReturnPowerOnIccResult(out);
          }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnPowerOffIccResult(Dictionary w) {
  deliver("PS_onReturnPowerOffIccResult:", w, {[](D& d, const Dictionary& w) { d.onVevErarizReturnPowerOffIccResult(B(w)); }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnApduResult(Dictionary w) {
  deliver("PS_onReturnApduResult:", w, {[](D& d, const Dictionary& w) {
            Dictionary out;
            if (const Value* v = w.find(kKey_Wrapper_BoolStatus1)) out.set("isSuccess", *v);
            if (const Value* v = w.find(kKey_Wrapper_StringData1)) out.set("apdu", *v);
            // apduLength is left out only when EnumValue1 is 6. A missing EnumValue1 reads as -1,
            // so in that case the length is still copied if present.
            if (w.get(kKey_Wrapper_EnumValue1).asInt(-1) != 6)
              if (const Value* v = w.find(kKey_Wrapper_IntValue1)) out.set("apduLength", *v);
            d.onVevErarizReturnApduResult(out);
          }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnZozovExchangeApduResult(Dictionary w) {
  deliver("PS_onReturnZozovExchangeApduResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnZozovExchangeApduResult(S1(w)); }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnZozovBatchExchangeApduResult(Dictionary w) {
  deliver("PS_onReturnZozovBatchExchangeApduResult:", w,
          {[](D& d, const Dictionary& w) { d.onVevErarizReturnZozovBatchExchangeApduResult(Dd(w)); }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnEncryptPinResult(Dictionary w) {
  deliver("PS_onReturnEncryptPinResult:", w, {[](D& d, const Dictionary& w) {
            d.onVevErarizReturnEncryptPinResult(Dd(w));
            d.onVevErarizReturnEncryptPinResult(S1(w), S2(w));
          }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnEncryptDataResult(Dictionary w) {
  deliver("PS_onReturnEncryptDataResult:", w, {[](D& d, const Dictionary& w) { d.onVevErarizReturnEncryptDataResult(Dd(w)); }},
          [this] { stopAudioAutomaticallyInBackground(); });
}

// The contactless and terminal-setting results reach the app through the
// generic delivery only.
void VevErarizController::PS_onReturnPowerOnNfcResult(Dictionary w) {
  // Only the generic callback receives this result. The audio stop and the command-history clear
  // still run afterwards.
  deliver("PS_onReturnPowerOnNfcResult:", w, {}, [this] {
    stopAudioAutomaticallyInBackground();
    clearCommandHistoryAfterEvent();
  });
}

void VevErarizController::PS_onReturnPowerOffNfcResult(Dictionary w) {
  deliver("PS_onReturnPowerOffNfcResult:", w, {}, [this] {
    stopAudioAutomaticallyInBackground();
    clearCommandHistoryAfterEvent();
  });
}

void VevErarizController::PS_onReturnNfcDataResult(Dictionary w) {
  deliver("PS_onReturnNfcDataResult:", w, {}, [this] {
    stopAudioAutomaticallyInBackground();
    clearCommandHistoryAfterEvent();
  });
}

void VevErarizController::PS_onReturnNfcFelicaDataResult(Dictionary w) {
  deliver("PS_onReturnNfcFelicaDataResult:", w, {}, [this] {
    stopAudioAutomaticallyInBackground();
    clearCommandHistoryAfterEvent();
  });
}

void VevErarizController::PS_onReturnReadTerminalSettingResult(Dictionary w) {
  // Terminal-setting results stop the background audio but, unlike the contactless ones, keep the
  // command history.
  deliver("PS_onReturnReadTerminalSettingResult:", w, {}, [this] { stopAudioAutomaticallyInBackground(); });
}

void VevErarizController::PS_onReturnUpdateTerminalSettingResult(Dictionary w) {
  deliver("PS_onReturnUpdateTerminalSettingResult:", w, {}, [this] { stopAudioAutomaticallyInBackground(); });
}

// Each card event defines PS_NAME, whose callback name is built by literal concatenation; for
// example, onReturnEmvCardNumber gives "PS_onReturnEmvCardNumber:". The after hook both stops the
// audio and clears the command history.
#define KUVARO_EMV_CARD_EVENT(NAME, CALL)                                                                 \
  void VevErarizController::PS_##NAME(Dictionary w) {                                                      \
    deliver("PS_" #NAME ":", w, {[](D& d, const Dictionary& w) { CALL; }}, [this] {                        \
      stopAudioAutomaticallyInBackground();                                                                \
      clearCommandHistoryAfterEvent();                                                                     \
    });                                                                                                    \
  }
// Each line defines one event operation. The second argument is the delegate call, written with d
// and w from the block's parameters.
KUVARO_EMV_CARD_EVENT(onReturnEmvCardDataResult, d.onVevErarizReturnEmvCardDataResult(S1(w)))
KUVARO_EMV_CARD_EVENT(onReturnEmvCardNumber, d.onVevErarizReturnEmvCardNumber(S1(w)))
KUVARO_EMV_CARD_EVENT(onReturnEmvCardBalance, d.onVevErarizReturnEmvCardBalance(S1(w)))
KUVARO_EMV_CARD_EVENT(onReturnEmvTransactionLog, d.onVevErarizReturnEmvTransactionLog(A(w)))
KUVARO_EMV_CARD_EVENT(onReturnEmvLoadLog, d.onVevErarizReturnEmvLoadLog(A(w)))
#undef KUVARO_EMV_CARD_EVENT

// Events whose only bookkeeping is the background stop.
#define KUVARO_EMV_BG_EVENT(NAME, CALL)                                                                   \
  void VevErarizController::PS_##NAME(Dictionary w) {                                                      \
    deliver("PS_" #NAME ":", w, {[](D& d, const Dictionary& w) { CALL; }},                                 \
            [this] { stopAudioAutomaticallyInBackground(); });                                             \
  }
KUVARO_EMV_BG_EVENT(onPrintDataEnd, ((void)w, d.onVevErarizPrintDataEnd()))
KUVARO_EMV_BG_EVENT(onPrintDataCancelled, ((void)w, d.onVevErarizPrintDataCancelled()))
KUVARO_EMV_BG_EVENT(onReturnPhoneNumber, d.onVevErarizReturnPhoneNumber(E(w), S1(w)))
KUVARO_EMV_BG_EVENT(onReturnInjectSessionKeyResult, d.onVevErarizReturnInjectSessionKeyResult(B(w)))
KUVARO_EMV_BG_EVENT(onReturnInjectMasterKeyResult, d.onVevErarizReturnInjectMasterKeyResult(B(w), S1(w)))
KUVARO_EMV_BG_EVENT(onReturnCAPKList, d.onVevErarizReturnCAPKList(A(w)))
KUVARO_EMV_BG_EVENT(onReturnCAPKDetail, d.onVevErarizReturnCAPKDetail(VevErarizController::getDictData_NSObject(w)))
KUVARO_EMV_BG_EVENT(onReturnCAPKLocation, d.onVevErarizReturnCAPKLocation(S1(w)))
KUVARO_EMV_BG_EVENT(onReturnUpdateCAPKResult, d.onVevErarizReturnUpdateCAPKResult(B(w)))
KUVARO_EMV_BG_EVENT(onReturnEmvReportList, d.onVevErarizReturnEmvReportList(Dd(w)))
KUVARO_EMV_BG_EVENT(onReturnEmvReport, d.onVevErarizReturnEmvReport(S1(w)))
#undef KUVARO_EMV_BG_EVENT

// ---------------------------------------------------------------- printing

void VevErarizController::PS_onRequestPrintData(Dictionary w) {
  deliver("PS_onRequestPrintData:", w, {[](D& d, const Dictionary& w) {
            // The receipt number from IntValue1 is narrowed to int32_t for the delegate. The print
            // decoder fills IntValue1 from DF1B.
            d.onVevErarizRequestPrintData(static_cast<int32_t>(getDictData_IntValue(w, kKey_Wrapper_IntValue1)), B(w));
          }});
}

void VevErarizController::PS_onReturnPrintResult(Dictionary w) {
  // For a print result, EnumValue1 is the printer status the decoder reads from DF52, or 181 when
  // DF52 is absent, and E converts it before the app sees it.
  deliver("PS_onReturnPrintResult:", w, {[](D& d, const Dictionary& w) { d.onVevErarizReturnPrintResult(E(w)); }});
}

void VevErarizController::PS_onWaitingReprintOrPrintNext(Dictionary w) {
  // The print decoder raises this right after the print result when the reader acknowledges print
  // mode without cancelling.
  deliver("PS_onWaitingReprintOrPrintNext:", w,
          {[](D& d, const Dictionary&) { d.onVevErarizWaitingReprintOrPrintNext(); }});
}

// ---------------------------------------------------------------- queries and hooks

Value VevErarizController::isConnectedBTv2Device() { return transport().isConnectedBTv2Device(); }

// The transport's answer is passed straight back as a Value.
Value VevErarizController::isConnectedBTv4Device() { return transport().isConnectedBTv4Device(); }

// The call is routed by FunctionName. The two state queries return numbers, sendApdu forwards the
// whole input, and every other name, sendApdu included, returns an empty Value.
Value VevErarizController::genericVevErarizFunction(const Dictionary& input) {
  const std::string name = input.get(kKey_Wrapper_FunctionName).asString();
  // Idle (1) when no legacy library is installed, as the hand-off counts it.
  if (name == "getRezOvoduControllerState") {
    auto l = legacy();
    // When a legacy library is installed, its own state is returned; otherwise kIdle.
    return Value(static_cast<int64_t>(l ? l->getRezOvodu0ControllerState() : kIdle));
  }
  if (name == "getZiriZavControllerState") {
    auto l = legacy();
    return Value(static_cast<int64_t>(l ? l->getZiriZav0ControllerState() : kIdle));
  }
  // The input dictionary is passed to sendApdu unchanged.
  if (name == "sendApdu") sendApdu(input);
  return {};
}

// The keys are tested in a fixed order, and the first match wins. An input that has none of the
// three keys does nothing.
void VevErarizController::sendOTACommand(const Dictionary& input) {
  if (input.contains("function")) {
    // The answer goes to the update controller, not to the delegate.
    temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "getDeviceInfo_OTA"); });
    getDeviceInfo_Internal();
    return;
  }
  if (input.contains("otaData_WP0")) {
    // The legacy Bluetooth driver's update path is not reachable through the
    // hand-off seam.
    raiseError(56, "ErrorType_CommandNotAvailable: Command not available.");
    return;
  }
  if (input.contains("otaData_VevErariz")) OTA_Generic_Internal(input);
}

void VevErarizController::OTA_Generic_Internal(const Dictionary& input) {
  static const std::string kName = "HostCmd_OTA_GenericCmd_0x8300";
  // The send gate is asked first. After that, a core format other than TLV, or a missing update
  // payload, returns without any event.
  if (!isAllowToSendCommand(kName, "OTA_Generic_Internal:", &input)) return;
  if (getApiCoreFormat() != kApiCoreTlv) return;
  const Value* data = input.find("otaData_VevErariz");
  if (!data) {
    platform::log::info(kLogTag, "Error 8300");
    return;
  }
  // The command data is reset before it is filled, so no field from an earlier command is sent
  // with this one.
  resetAllCommandDataDict();
  const std::string code = VevErariz_FormatProtocol::sharedInstance()->getCommandIDByName(kName);
  temp_->with([&](auto& f) {
    f.allCommandDataDict.set(kApiCommandID, code);
    // Storing this name is what makes PS_onBatteryLow hide its delegate call while the update
    // runs.
    f.allCommandDataDict.set(kApiCommandName, kName);
    // A payload value that is not bytes is stored as an empty byte array.
    f.allCommandDataDict.set(kApiCommandData, data->bytes() ? *data->bytes() : platform::Bytes{});
    // Resend count and timeout are copied only when the caller supplies them.
    if (const Value* v = input.find("otaData_resendCount")) f.allCommandDataDict.set(kKey_AllCommandData_OTA_resendCount, *v);
    if (const Value* v = input.find("otaData_resendTimeout"))
      f.allCommandDataDict.set(kKey_AllCommandData_OTA_resendTimeout, *v);
  });
  // The filled command data is then sent through the large-data path.
  handleSendHugeData();
}
