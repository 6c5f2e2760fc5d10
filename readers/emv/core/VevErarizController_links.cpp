// Bluetooth LE and Bluetooth 2.0 links: scan, connect with reconnects inside the
// connection time-out, the start-up command once the link is up, disconnect.
// The transport's link events may come on its own queues; each is handled on
// the main thread, where the reconnects are scheduled and cancelled, so that a
// cancel always meets the loop its reconnect waits on.
#include <algorithm>
#include <utility>

#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// Key under which the delayed reconnect waits on the main run loop. scheduleReconnectBTv4,
// reconnectBTv4 and resetConnectingFlagAndSelectorBTv4 all cancel by this key, so a cancel reaches
// the pending reconnect only if every one of them uses the same key.
constexpr const char* kReconnect = "reconnectBTv4";
// Key of the delayed drop that disconnectBTv4 schedules; takeOverPendingDisconnectBTv4 cancels it
// by this key.
constexpr const char* kDisconnectWithDelay = "disconnectBTv4AndResetStateWithDelay";
// Key of the fallback connect that takeOverPendingDisconnectBTv4 schedules.
// connectAfterLinkDownBTv4 cancels it, so the connect runs once, from the link-down event or from
// this delay, whichever comes first.
constexpr const char* kConnectAfterLinkDown = "connectAfterLinkDownBTv4";
// How long a connect waits for the end of the link it dropped before it
// starts anyway (the platform reports no end while the radio is off).
constexpr double kLinkDownWait = 1.0;
// Key of the delayed disconnectBTv2 that onBTv2Error schedules for codes other than 0 and 1.
constexpr const char* kDisconnectBTv2 = "disconnectBTv2";
// Lowest connect time-out in seconds. connectBTv4withUUID and connectBTv4 raise any smaller value
// to it, so 0 or 3 both become 5.
constexpr int32_t kMinConnectTimeout = 5;

// Stored as startConnectionDate. isBTv4ConnectTimeout turns it back into a duration of the same
// clock, so both sides must read platform::Clock.
int64_t nowTicks() { return platform::Clock::current().ticks().time_since_epoch().count(); }

}  // namespace

// ---------------------------------------------------------------- scan

void VevErarizController::scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout) {
  updateClientSetting();
  if (!isValidMode_BTv4()) return;
  auto& t = transport();
  // A powered-off radio is checked before support, so it asks the app to open settings rather than
  // raising error 66.
  if (t.isCBCentralManagerStatePoweredOff()) {
    PS_onRequestEnableBluetoothInSettings({});
    return;
  }
  if (t.isBluetoothUnsupported()) {
    raiseError(66, "VevErarizErrorType_BTv4Unsupported");
    return;
  }
  if (t.isConnectedBTv4Device()) {
    raiseError(67, "VevErarizErrorType_BTv4AlreadyConnected");
    return;
  }
  // Set before the scan starts so that onBTv4ScanTimeout reports the time-out. While it is set,
  // isValidMode_Audio and isValidMode_BTv2 refuse, and scanBTv2 and connectBTv2 raise error 65.
  temp_->with([](auto& f) { f.isMonitoringBTv4 = true; });
  t.scanBTv4Devices(std::vector<std::string>(names), scanTimeout, 0, 1.0);
}

void VevErarizController::stopScanBTv4() {
  temp_->with([](auto& f) { f.isMonitoringBTv4 = false; });
  stopScanAndClearFoundPeripheralsBTv4();
}

// Besides the scan, this also drops the connecting flag. connectBTv4 calls it mid-attempt and then
// sets the flag again.
void VevErarizController::stopScanAndClearFoundPeripheralsBTv4() {
  temp_->with([](auto& f) {
    f.isMonitoringBTv4 = false;
    f.isConnectingBTv4Device = false;
  });
  stopTimerInAllThread();
  auto& t = transport();
  t.stopScanBTv4();
  t.clearFoundPeripherals();
}

void VevErarizController::onBTv4DeviceListRefreshWithDict(const std::vector<std::string>& found,
                                                          const std::vector<std::string>& connected) {
  // The lists are copied into the closure because the event may come on a transport queue. No
  // refresh is sent once a link is up, or when both lists are empty.
  platform::runOnMain([self = shared_from_this(), found, connected] {
    if (self->transport().isConnectedBTv4Device() || (found.empty() && connected.empty())) return;
    self->PS_onBTv4DeviceListRefresh(
        Dictionary{{kKey_Wrapper_ArrayData1, platform::Array(found.begin(), found.end())},
                   {kKey_Wrapper_ArrayData2, platform::Array(connected.begin(), connected.end())}});
  });
}

void VevErarizController::onBTv4ScanTimeout() {
  platform::runOnMain([self = shared_from_this()] {
    // Mode 0 and the uninitialized state are set only when no link came up during the scan.
    const bool connected = self->transport().isConnectedBTv4Device();
    if (!connected) {
      self->setCommMode(0);
      self->updateControllerState(kCommLinkUninitialized);
    }
    // The flag is read and cleared in one locked step, so a second time-out finds it false and the
    // app hears of a time-out only once, and only for a scan it asked for.
    const bool scanning = self->temp_->with([](auto& f) {
      const bool was = f.isMonitoringBTv4;
      f.isMonitoringBTv4 = false;
      return was;
    });
    if (scanning && !connected) self->PS_onBTv4ScanTimeout({});
  });
}

// ---------------------------------------------------------------- connect

void VevErarizController::connectBTv4withUUID(const Value& uuid, int32_t connectTimeout) {
  // Input is checked in order: null (46), not a string (49), then an empty string (46). Each check
  // returns before any state changes.
  if (uuid.isNull()) {
    raiseError(46, "VevErarizErrorType_InvalidInput: UUID is null.");
    return;
  }
  if (!uuid.isString()) {
    raiseError(49, "VevErarizErrorType_InvalidInput_InvalidDataFormat: UUID is not NSString data type.");
    return;
  }
  const std::string id = *uuid.string();
  if (id.empty()) {
    raiseError(46, "VevErarizErrorType_InvalidInput: UUID is empty.");
    return;
  }
  // Stored because the transport may answer later, in onBTv4PeripheralRetrievedByUUID, which reads
  // it back. For example, connectTimeout 3 is stored as 5.
  const int32_t timeout = std::max(connectTimeout, kMinConnectTimeout);
  temp_->with([&](auto& f) { f.connectBTv4Timeout = timeout; });
  // There are three outcomes. With no result, error 62 is raised. With an empty list, the answer
  // comes later through onBTv4PeripheralRetrievedByUUID. Otherwise the first peripheral is
  // connected now.
  const auto found = transport().retrievePeripheralsWithUUID(id);
  if (!found) {
    raiseError(62, "VevErarizErrorType_BTv4FailToStart: Do not found peripheral with UUID: '" + id + "'.");
    return;
  }
  if (found->empty()) return;  // the transport answers later
  connectBTv4(Value(found->front()), timeout);
}

void VevErarizController::onBTv4PeripheralRetrievedByUUID(const std::vector<std::string>& peripherals) {
  platform::runOnMain([self = shared_from_this(), peripherals] {
    if (peripherals.empty()) {
      self->raiseError(62, "VevErarizErrorType_BTv4FailToStart: Do not found peripheral. Error 01.");
      return;
    }
    const int32_t timeout = self->temp_->with([](auto& f) { return f.connectBTv4Timeout; });
    self->connectBTv4(Value(peripherals.front()), timeout);
  });
}

// This overload fixes the time-out at 15 s. The timer dictionary it writes is overwritten by the
// two-argument overload once the attempt starts.
void VevErarizController::connectBTv4(const Value& peripheral) {
  temp_->with([](auto& f) {
    f.connectBTv4TimerDict = Dictionary{{"startConnectionDate", nowTicks()}, {"connectTimeout", 15}};
  });
  connectBTv4(peripheral, 15);
}

void VevErarizController::connectBTv4(const Value& peripheral, int32_t connectTimeout) {
  // A drop still pending from disconnectBTv4 is dealt with first. When this returns true, the
  // connect is left to connectAfterLinkDownBTv4 and nothing more happens here.
  if (takeOverPendingDisconnectBTv4(peripheral, connectTimeout)) return;
  auto& t = transport();
  // Only modes 1 and 2 are refused here; 0 and 3 pass.
  const int32_t mode = getCurrentCommMode();
  if (mode == 1) {
    triggerInvalidModeError_Audio();
    return;
  }
  if (mode == 2) {
    triggerInvalidModeError_BTv2();
    return;
  }
  if (t.isCBCentralManagerStatePoweredOff()) {
    PS_onRequestEnableBluetoothInSettings({});
    return;
  }
  if (t.isConnectedBTv4Device()) {
    raiseError(67, "VevErarizErrorType_BTv4AlreadyConnected");
    return;
  }
  // Both flags are read in one locked step, so they describe the same moment.
  const auto [btv2Scan, connecting] =
      temp_->with([](auto& f) { return std::pair(f.isMonitoringBTv2, f.isConnectingBTv4Device); });
  if (btv2Scan) {
    raiseError(64, "VevErarizErrorType_InvalidFunctionInBTv2Mode: Can only monitor BTv2 or BTv4 at once.");
    return;
  }
  if (connecting) {
    raiseError(53, "VevErarizErrorType_IllegalStateException: Can only connect a single BTv4 device at once.");
    return;
  }
  // Each new attempt sets mode 3, restarts the retry count at kConnectRetriesBTv4 and clears the
  // retrying flag.
  setCommMode(3);
  temp_->with([](auto& f) {
    f.connectRetryCountBTv4 = kConnectRetriesBTv4;
    f.isConnectingBTv4Device = true;
    f.isRetryingConnectionBTv4 = false;
  });
  stopScanAndClearFoundPeripheralsBTv4();
  const std::string id = peripheral.asString();
  if (id.empty()) {
    // Nothing is under way: undo the attempt's state, so the next connect is
    // not refused as a second attempt.
    setCommMode(0);
    temp_->with([](auto& f) {
      f.connectRetryCountBTv4 = 0;
      f.isConnectingBTv4Device = false;
    });
    raiseError(62, "VevErarizErrorType_BTv4FailToStart: Peripheral is null.");
    return;
  }
  // stopScanAndClearFoundPeripheralsBTv4 clears the flag with the scan; the
  // attempt holds it until it ends.
  const int32_t timeout = std::max(connectTimeout, kMinConnectTimeout);
  // startConnectionDate and connectTimeout feed isBTv4ConnectTimeout. tempConnectingPeripheral is
  // the peripheral reconnectBTv4 connects to again.
  temp_->with([&](auto& f) {
    f.isConnectingBTv4Device = true;
    f.connectBTv4TimerDict = Dictionary{{"startConnectionDate", nowTicks()}, {"connectTimeout", timeout}};
    f.connectBTv4Timeout = timeout;
    f.tempConnectingPeripheral = Dictionary{{"peripheral", id}};
  });
  t.connectBTv4(id, timeout, 5);
}

bool VevErarizController::isBTv4ConnectTimeout() {
  // The result is true only when the elapsed seconds exceed the time-out. With a time-out of 15,
  // 15.0 s is not yet a time-out and 15.1 s is.
  const auto [start, timeout] = temp_->with([](auto& f) {
    return std::pair(f.connectBTv4TimerDict.get("startConnectionDate").asInt(),
                     f.connectBTv4TimerDict.get("connectTimeout").asInt());
  });
  const double elapsed = platform::toSeconds(platform::Clock::current().ticks().time_since_epoch() -
                                             platform::TimeTicks::duration(start));
  return elapsed > static_cast<double>(timeout);
}

void VevErarizController::scheduleReconnectBTv4() {
  auto main = platform::RunLoop::main();
  // Cancelling first keeps at most one reconnect pending, so repeated drops push it back by
  // kReconnectDelayBTv4 instead of stacking up.
  main->cancelPerforms(this, kReconnect);
  main->performAfter(this, kReconnect, [self = shared_from_this()] { self->reconnectBTv4(); },
                     platform::fromSeconds(kReconnectDelayBTv4));
}

void VevErarizController::connectionTimedOutBTv4() {
  // The flags are cleared and the reconnect cancelled first, so a reconnect that is already due
  // finds no attempt. The link is then reset, and the app is told last.
  resetConnectingFlagAndSelectorBTv4();
  stopScanAndClearFoundPeripheralsBTv4();
  disconnectBTv4AndResetState("connect time-out");
  PS_onBTv4ConnectTimeout({});
}

void VevErarizController::reconnectBTv4() {
  platform::runOnMain([self = shared_from_this()] {
    // The cancel also covers a direct call, so no queued reconnect runs a second time after this
    // one.
    platform::RunLoop::main()->cancelPerforms(self.get(), kReconnect);
    auto& t = self->transport();
    if (t.isConnectedBTv4Device()) return;
    // A reconnect belongs to its attempt: once that was let go (the app
    // disconnected, the attempt failed or timed out) it connects nothing, even
    // when it was already due as the cancel was asked.
    const auto retry = self->temp_->with([](auto& f) -> std::optional<std::pair<std::string, int32_t>> {
      // The check, the decrement and the retrying flag are done under one lock, so a reset cannot
      // slip between them.
      const std::string peripheral = f.tempConnectingPeripheral.get("peripheral").asString();
      if (!f.isConnectingBTv4Device || peripheral.empty()) return std::nullopt;
      // This count decides what onBTv4DeviceDisconnectedWithDict does next: while it is 1 or more,
      // a drop schedules another reconnect; at 0, the drop is reported.
      f.connectRetryCountBTv4 -= 1;
      f.isRetryingConnectionBTv4 = true;
      return std::pair(peripheral, f.connectRetryCountBTv4);
    });
    if (!retry) return;
    const auto& [peripheral, left] = *retry;
    t.connectBTv4(peripheral, 10, 10);
    // The last retry forgets the peripheral, so any reconnect after it connects nothing.
    if (left < 1) self->temp_->with([](auto& f) { f.tempConnectingPeripheral = {}; });
  });
}

void VevErarizController::resetConnectingFlagAndSelectorBTv4() {
  // The cancel is posted to the main thread, where the reconnect waits. The flags are cleared at
  // once on the calling thread.
  platform::runOnMain([self = shared_from_this()] { platform::RunLoop::main()->cancelPerforms(self.get(), kReconnect); });
  temp_->with([](auto& f) {
    f.isConnectingBTv4Device = false;
    f.isRetryingConnectionBTv4 = false;
    f.isMonitoringBTv4 = false;
  });
}

void VevErarizController::onBTv4DeviceConnected() {
  platform::runOnMain([self = shared_from_this()] {
    self->setCommMode(3);
    self->stopTimerInAllThread();
    // The state is set before the start-up command goes out.
    self->updateControllerState(kWaitingForResponse);
    self->sendStartUpCommand();
  });
}

void VevErarizController::sendStartUpCommand() {
  if (!isAllowToSendCommand(kStartUp, "sendStartUpCommand", nullptr)) return;
  // Cleared first, so no field of an earlier command goes out with this one.
  resetAllCommandDataDict();
  temp_->with([](auto& f) {
    f.allCommandDataDict.set(kApiCommandID, "55");
    f.allCommandDataDict.set(kApiCommandName, kStartUp);
    f.allCommandDataDict.set(kApiCommandData, Bytes{0x55, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xCE});
  });
  handleSendHugeData();
}

void VevErarizController::onBTv4DeviceDisconnectedWithDict(const Dictionary&) {
  platform::runOnMain([self = shared_from_this()] {
    // There are three cases. With no retries left, the drop is reported and any connect waiting
    // for this link's end starts. Past the time-out, the time-out path runs. Otherwise a reconnect
    // is scheduled; for example, 2 retries left 4 s into a 15 s attempt.
    // disconnectBTv4AndResetState sets the count to 0, so a drop the app asked for takes the first
    // branch.
    const int32_t left = self->temp_->with([](auto& f) { return f.connectRetryCountBTv4; });
    if (left < 1) {
      self->PS_onBTv4Disconnected({});
      self->connectAfterLinkDownBTv4();
      return;
    }
    if (self->isBTv4ConnectTimeout()) {
      self->connectionTimedOutBTv4();
      return;
    }
    self->scheduleReconnectBTv4();
  });
}

void VevErarizController::onBTv4Error(int32_t code) {
  platform::runOnMain([self = shared_from_this(), code] {
    const int32_t left = self->temp_->with([](auto& f) { return f.connectRetryCountBTv4; });
    // Flags, scan, mode and state are all reset before error 62 is raised, so the attempt is
    // already over when the error goes out.
    const auto fail = [&](const char* text) {
      self->resetConnectingFlagAndSelectorBTv4();
      self->stopScanAndClearFoundPeripheralsBTv4();
      self->setCommMode(0);
      self->updateControllerState(kCommLinkUninitialized);
      self->raiseError(62, text);
    };
    // Codes 0 and 1 retry while retries remain. Codes 2 and 6 take the time-out path. Codes 3, 4,
    // 5 and 7 fail at once. Any other code is ignored.
    switch (code) {
      case 0:
      case 1:
        if (left >= 1)
          self->scheduleReconnectBTv4();
        else
          fail(code == 0 ? "VevErarizErrorType_BTv4FailToStart: Failed to connect (FIL1)."
                         : "VevErarizErrorType_BTv4FailToStart: Failed to connect (SYS1).");
        break;
      case 3: fail("VevErarizErrorType_BTv4FailToStart: 01"); break;
      case 5: fail("VevErarizErrorType_BTv4FailToStart: NotTheClassOfCBPeripheral."); break;
      case 7: fail("VevErarizErrorType_BTv4FailToStart: 03"); break;
      case 2:
      case 6: self->connectionTimedOutBTv4(); break;
      // The transport did not start the connect: a link to a reader is
      // there already. Nothing of this attempt is under way any more, and
      // whoever asked for it waits for its end: it is told, as for the other
      // connects that cannot start.
      case 4: fail("VevErarizErrorType_BTv4FailToStart: 02"); break;
      default: break;
    }
  });
}

void VevErarizController::onBTv4WillRestoreState() {
  platform::runOnMain([self = shared_from_this()] {
    // Mode 3 and Idle are set only when a link is still there after the restore.
    if (!self->transport().isConnectedBTv4Device()) return;
    self->updateControllerState(kIdle);
    self->setCommMode(3);
  });
}

std::string VevErarizController::getPeripheralUUID(const Value& peripheral) { return peripheral.asString(); }

// ---------------------------------------------------------------- disconnect

void VevErarizController::disconnectBTv4() {
  if (!isValidMode_BTv4()) return;
  stopScanBTv4();
  // Cleared so that a reconnect still pending connects nothing.
  temp_->with([](auto& f) { f.isConnectingBTv4Device = false; });
  if (transport().isConnectedBTv4Device()) {
    forceDisconnectBT_Internal();
    // The drop is bound to this link: a connect that starts before it is due
    // takes it over, and then it is not done again.
    const uint64_t drop = ++disconnectsBTv4_;
    pendingDisconnectBTv4_ = drop;
    platform::RunLoop::main()->performAfter(
        this, kDisconnectWithDelay,
        [self = shared_from_this(), drop] {
          uint64_t expected = drop;
          if (self->pendingDisconnectBTv4_.compare_exchange_strong(expected, 0))
            self->disconnectBTv4AndResetStateWithDelay();
        },
        platform::fromSeconds(0.6));
    return;
  }
  // With no link up, the state is reset at once.
  disconnectBTv4AndResetState("disconnectBTv4");
}

void VevErarizController::disconnectBTv4AndResetStateWithDelay() { disconnectBTv4AndResetState("with delay"); }

// A screen opened while the last one's link is still being let go (the grace
// between the force-disconnect command and the drop): that link goes now, so
// the new attempt neither starts over it nor meets its drop later. When the
// link was still up, the attempt starts once its end has been handled (which
// hands a legacy driver's session back), as after a drop in its own time.
// True when the connect waits for that end.
bool VevErarizController::takeOverPendingDisconnectBTv4(const Value& peripheral, int32_t connectTimeout) {
  // Setting the pending number to 0 claims the drop, so the delayed block's compare fails and the
  // reset is not done twice.
  if (pendingDisconnectBTv4_.exchange(0) == 0) return false;
  // Read before the reset, which takes the link down.
  const bool linkUp = transport().isConnectedBTv4Device();
  disconnectBTv4AndResetState("taken over by a connect");
  platform::runOnMain([self = shared_from_this(), linkUp, id = peripheral.asString(), connectTimeout] {
    auto main = platform::RunLoop::main();
    main->cancelPerforms(self.get(), kDisconnectWithDelay);
    // If the link was already down, no end event will come, so connectBTv4 goes on at once.
    if (!linkUp) return;
    self->connectAfterLinkDownBTv4_ = std::pair(id, connectTimeout);
    // This fallback runs the connect when no link-down event arrives within kLinkDownWait.
    main->performAfter(self.get(), kConnectAfterLinkDown, [self] { self->connectAfterLinkDownBTv4(); },
                       platform::fromSeconds(kLinkDownWait));
  });
  return linkUp;
}

void VevErarizController::connectAfterLinkDownBTv4() {
  if (!connectAfterLinkDownBTv4_) return;
  // Taking the value out first makes the second of the event and the timer find nothing. Since the
  // pending drop is already 0, the connect is not taken over again.
  const auto [peripheral, timeout] = *std::exchange(connectAfterLinkDownBTv4_, std::nullopt);
  platform::RunLoop::main()->cancelPerforms(this, kConnectAfterLinkDown);
  connectBTv4(Value(peripheral), timeout);
}

void VevErarizController::disconnectBTv4AndResetState(std::string_view) {
  temp_->with([](auto& f) {
    // This runs first and in every case, so a pending reconnect finds no peripheral and the coming
    // drop event reports a disconnect rather than retrying.
    f.connectRetryCountBTv4 = 0;
    f.tempConnectingPeripheral = {};
  });
  auto& t = transport();
  // Nothing more is done when no BTv4 mode, connect or link is active.
  if (getCurrentCommMode() != 3 && !t.isConnectingPeripheral() && !t.isConnectedBTv4Device()) return;
  resetConnectingFlagAndSelectorBTv4();
  ResetTimerAndResetTempData();
  setCommMode(0);
  updateControllerState(kCommLinkUninitialized);
  t.stopScanBTv4();
  t.disconnectBTv4();
}

// ---------------------------------------------------------------- Bluetooth 2.0

void VevErarizController::scanBTv2(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                                   int32_t scanTimeout) {
  updateClientSetting();
  if (!isValidMode_BTv2()) return;
  auto& t = transport();
  // An existing link returns without an error, unlike the error 67 for BTv4.
  if (t.isConnectedBTv2Device()) return;
  if (temp_->with([](auto& f) { return f.isMonitoringBTv4; })) {
    raiseError(65, "VevErarizErrorType_InvalidFunctionInBTv4Mode");
    return;
  }
  temp_->with([](auto& f) { f.isMonitoringBTv2 = true; });
  // A scan time-out of 0 means 120.
  t.scanBTv2Device(names, protocols, scanTimeout == 0 ? 120 : scanTimeout);
}

void VevErarizController::stopScanBTv2() {
  temp_->with([](auto& f) { f.isMonitoringBTv2 = false; });
  transport().stopScanBTv2();
}

void VevErarizController::connectBTv2(const Value& accessory) {
  auto& t = transport();
  if (t.isConnectedBTv2Device()) return;
  const auto [btv4Scan, mode] = temp_->with([](auto& f) { return std::pair(f.isMonitoringBTv4, f.communicationMode); });
  // BTv4 scanning or mode 3 raises error 65. Audio mode returns silently.
  if (btv4Scan || mode == 3) {
    raiseError(65, "VevErarizErrorType_InvalidFunctionInBTv4Mode: Can only monitor BTv2 or BTv4 at once.");
    return;
  }
  if (mode == 1) return;
  t.connectBTv2(accessory);
}

void VevErarizController::disconnectBTv2() {
  if (!isValidMode_BTv2()) return;
  stopScanBTv2();
  forceStopOtaController();
  auto& t = transport();
  // Read before the session closes, so the app is told of a disconnect only when there was a link.
  const bool wasConnected = t.isConnectedBTv2Device();
  t.closeBTv2SessionAndReset();
  // Timers, flags, mode and state are reset only when BTv2 was the active mode.
  if (getCurrentCommMode() == 2) {
    ResetTimerAndResetTempData();
    temp_->with([](auto& f) { f.isMonitoringBTv2 = false; });
    setCommMode(0);
    updateControllerState(kCommLinkUninitialized);
  }
  if (wasConnected) PS_onBTv2Disconnected({});
}

void VevErarizController::onBTv2DeviceListRefresh(const platform::Array& devices) {
  platform::runOnMain([self = shared_from_this(), devices] {
    const bool scanning = self->temp_->with([](auto& f) { return f.isMonitoringBTv2; });
    if (!scanning || self->transport().isConnectedBTv2Device()) return;
    self->PS_onBTv2DeviceListRefresh(Dictionary{{kKey_Wrapper_ArrayData1, devices}});
  });
}

void VevErarizController::onBTv2DeviceConnected() {
  platform::runOnMain([self = shared_from_this()] {
    // The state becomes Idle here, unlike BTv4, which waits for a response.
    self->setCommMode(2);
    self->stopTimerInAllThread();
    self->updateControllerState(kIdle);
    self->temp_->with([](auto& f) { f.isMonitoringBTv2 = false; });
    self->sendStartUpCommand();
  });
}

void VevErarizController::onBTv2DeviceDisconnected() {
  platform::runOnMain([self = shared_from_this()] { self->PS_onBTv2Disconnected({}); });
}

void VevErarizController::onBTv2ScanTimeout() {
  platform::runOnMain([self = shared_from_this()] {
    self->temp_->with([](auto& f) { f.isMonitoringBTv2 = false; });
    // The delegate call is posted again, so it runs after this block has cleared the flag.
    self->postToMain([self] {
      if (auto d = self->delegate()) d->onVevErarizBTv2ScanTimeout();
    });
  });
}

void VevErarizController::onBTv2Error(int32_t code) {
  platform::runOnMain([self = shared_from_this(), code] {
    // Codes 0 and 1 raise error 61. Any other code disconnects after 1 s.
    if (code == 0) {
      self->raiseError(61, "VevErarizErrorType_BTv2FailToStart: Failed to open session.");
    } else if (code == 1) {
      self->raiseError(61, "VevErarizErrorType_BTv2FailToStart: Device has not yet been connected in iOS Settings.");
    } else {
      platform::RunLoop::main()->performAfter(self.get(), kDisconnectBTv2, [self] { self->disconnectBTv2(); },
                                              platform::fromSeconds(1.0));
    }
  });
}

// ---------------------------------------------------------------- discoverability

void VevErarizController::enableBTDiscoveryMode() { enableBTDiscoveryMode_Internal(Dictionary{{"isEnable", true}}); }

void VevErarizController::disableBTDiscoveryMode() { enableBTDiscoveryMode_Internal(Dictionary{{"isEnable", false}}); }

void VevErarizController::enableBTDiscoveryMode_Internal(const Dictionary& input) {
  const bool enable = input.get("isEnable").asBool();
  runPublicCommand("HostCmd_HostRequestEnableBluetooth_0x8032", "enableBTDiscoveryMode_Internal:", &input,
                   [enable]() -> std::optional<Bytes> {
                     // The last byte is 0x01 to enable and 0x00 to disable.
                     return Bytes{0xDF, 0x82, 0x18, 0x01, static_cast<uint8_t>(enable ? 0x01 : 0x00)};
                   });
}
