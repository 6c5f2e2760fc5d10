/*
 * Adapts the shared transport controller to the core's transport seam: most operations go straight
 * to ga(), and the controller's delegate calls are passed on to a receiver held only as a weak
 * pointer. Operations that send a frame or read the frame state run inside framed, which holds
 * frameMutex_ and uses a thread-local list to hold back receiver calls made on that thread until
 * the lock is released. Bluetooth LE peripherals reach the receiver as identifier texts; named
 * records each one in peripherals_, so connectBTv4 can map a text back to its peripheral. install
 * hands a new instance to the core, and attachLinkEvents separately routes the controller's link
 * calls here.
 */
#include "readers/emv/core/VevErarizGenericAudioTransport.h"

#include <type_traits>
#include <utility>

#include "readers/emv/core/VevErarizController.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// The receiver calls held on this thread while it runs a framed call.
struct HeldReceiverCalls {
  // Only calls for this transport are held; another transport's deliver on the same thread still
  // runs at once.
  const VevErarizGenericAudioTransport* transport;
  std::vector<std::function<void()>> calls;
};
// Null outside any framed call; inside one it points at that call's stack list, and framed saves
// and restores the outer value around it.
thread_local HeldReceiverCalls* tHeldReceiverCalls = nullptr;

}  // namespace

std::shared_ptr<VevErarizGenericAudioTransport> VevErarizGenericAudioTransport::install() {
  auto made = std::make_shared<VevErarizGenericAudioTransport>();
  VevErarizController::installTransport(made);
  return made;
}

// A null result means no receiver is set or it has already been destroyed; every forwarded call is
// then dropped.
std::shared_ptr<VevErarizTransportReceiver> VevErarizGenericAudioTransport::receiver() const {
  platform::MutexLock lock(mutex_);
  return receiver_.lock();
}

template <class Call>
auto VevErarizGenericAudioTransport::framed(Call&& call) {
  HeldReceiverCalls held{this, {}};
  // The previous pointer is kept so release can put it back, which keeps an enclosing framed
  // call's list intact.
  HeldReceiverCalls* const outer = std::exchange(tHeldReceiverCalls, &held);
  // The outer pointer is restored before the held calls run, so a receiver call that reaches
  // deliver again runs at once (or joins the outer list) instead of growing the vector being
  // iterated.
  const auto release = [&] {
    tHeldReceiverCalls = outer;
    for (auto& c : held.calls) c();
  };
  // In both branches the lock's scope ends before release, so no held receiver call runs while
  // frameMutex_ is held.
  if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
    {
      platform::MutexLock lock(frameMutex_);
      call();
    }
    release();
  } else {
    // The lambda limits the lock to the call itself. For example, getSignalPlayingTime reads the
    // time under the lock, unlocks, runs any held receiver calls, and only then returns the time.
    auto result = [&] {
      platform::MutexLock lock(frameMutex_);
      return call();
    }();
    release();
    return result;
  }
}

void VevErarizGenericAudioTransport::deliver(std::function<void(VevErarizTransportReceiver&)> call) {
  // A call is held only when this thread is inside framed of this same transport.
  if (tHeldReceiverCalls && tHeldReceiverCalls->transport == this) {
    tHeldReceiverCalls->calls.push_back([this, call = std::move(call)] {
      // The receiver is looked up when the held call runs, not when it is queued, so a receiver
      // set in between is the one that gets called.
      if (auto r = receiver()) call(*r);
    });
    return;
  }
  if (auto r = receiver()) call(*r);
}

// The receiver is stored before the controller gets this object as its delegate, so the
// controller's first call already finds it. The controller is called outside mutex_.
void VevErarizGenericAudioTransport::setDelegate(std::shared_ptr<VevErarizTransportReceiver> r) {
  {
    platform::MutexLock lock(mutex_);
    receiver_ = r;
  }
  // A null receiver also clears the controller's delegate, so it stops calling into this object.
  if (r)
    ga()->setDelegate(weak_from_this());
  else
    ga()->setDelegate({});
}

void VevErarizGenericAudioTransport::setClientCode(int32_t code) { ga()->setClientCode(code); }
void VevErarizGenericAudioTransport::setClientCode(int32_t code, const Dictionary& options) {
  ga()->setClientCode(code, options);
}
void VevErarizGenericAudioTransport::setCmdSetDictForValidation(const Dictionary& d) {
  ga()->setCmdSetDictForValidation(d);
}
void VevErarizGenericAudioTransport::setDetectDeviceChange(bool detect) { ga()->setDetectDeviceChange(detect); }
bool VevErarizGenericAudioTransport::isReleasedAudioResource() { return ga()->isReleasedAudioResource(); }
void VevErarizGenericAudioTransport::releaseSharedController() { ga()->releaseSharedController(); }
std::string VevErarizGenericAudioTransport::getAudioEngineVersion() { return ga()->getAudioEngineVersion(); }
std::string VevErarizGenericAudioTransport::getAudioDecoderVersion() { return ga()->getAudioDecoderVersion(); }
std::string VevErarizGenericAudioTransport::getGA_GenericAudioControllerVersion() {
  return GA_GenericAudioController::getGA_GenericAudioControllerVersion();
}
bool VevErarizGenericAudioTransport::startGA_GenericAudioController() { return ga()->startGA_GenericAudioController(); }
void VevErarizGenericAudioTransport::stopGA_GenericAudioController() { ga()->stopGA_GenericAudioController(); }
void VevErarizGenericAudioTransport::forceResetIsStartedAudioPlayerAndRecorder() {
  ga()->forceResetIsStartedAudioPlayerAndRecorder();
}
bool VevErarizGenericAudioTransport::isDevicePresent() { return ga()->isDevicePresent(); }
bool VevErarizGenericAudioTransport::isAllowMicrophoneUsage() { return ga()->isAllowMicrophoneUsage(); }
// Framed because it writes the frame state that the core reads when it arms a timer.
void VevErarizGenericAudioTransport::setOutputFrequency(int32_t hz) {
  framed([&] { ga()->setOutputFrequency(hz); });
}
double VevErarizGenericAudioTransport::receivedFrequency() { return ga()->receivedFrequency(); }
double VevErarizGenericAudioTransport::getSignalPlayingTime() {
  return framed([&] { return ga()->getSignalPlayingTime(); });
}
std::string VevErarizGenericAudioTransport::getDebugHexString_ReceivedByte() {
  return ga()->getDebugHexString_ReceivedByte();
}

// The audio-jack sends: Init in the one-byte command format, the presence
// tone, and channel frames.
void VevErarizGenericAudioTransport::GenerateCommand(uint8_t cmd, bool isResend, const Bytes& data) {
  // Framed so that an audio-state or refusal report made during the send reaches the core only
  // after frameMutex_ is released.
  framed([&] { ga()->GenerateCommand(cmd, isResend, data); });
}
void VevErarizGenericAudioTransport::GenerateTone_Frequency(double hz1, double seconds1, double hz2, double seconds2) {
  framed([&] { ga()->GenerateTone_Frequency(hz1, seconds1, hz2, seconds2); });
}
void VevErarizGenericAudioTransport::GenerateAudioCommand(const Dictionary& cmd) {
  framed([&] { ga()->GenerateAudioCommand(cmd); });
}

Bytes VevErarizGenericAudioTransport::getChannelData_C11(const Dictionary& cmd) {
  return framed([&] { return ga()->getChannelData_C11(cmd); });
}
void VevErarizGenericAudioTransport::sendBTv4Data(const Dictionary& cmd) {
  framed([&] { ga()->sendBTv4Data(cmd); });
}
void VevErarizGenericAudioTransport::sendBTv4Data(uint8_t cmdId, bool isResend, const Bytes& data,
                                                  int32_t commandFormat, bool isWithResponse) {
  framed([&] { ga()->sendBTv4Data(cmdId, isResend, data, commandFormat, isWithResponse); });
}
void VevErarizGenericAudioTransport::sendBTv2Data(const Dictionary& cmd) {
  framed([&] { ga()->sendBTv2Data(cmd); });
}
void VevErarizGenericAudioTransport::sendBTv2Data_OldCmdFormat(const Dictionary& cmd) {
  framed([&] { ga()->sendBTv2Data_OldCmdFormat(cmd); });
}
bool VevErarizGenericAudioTransport::isConnectedBTv4Device() { return ga()->isConnectedBTv4Device(); }
bool VevErarizGenericAudioTransport::isConnectingPeripheral() { return ga()->isConnectingPeripheral(); }
bool VevErarizGenericAudioTransport::isCBCentralManagerStatePoweredOff() {
  return ga()->isCBCentralManagerStatePoweredOff();
}
Value VevErarizGenericAudioTransport::getConnectedPeripheral() {
  // The peripheral travels in wrappers as an opaque object; its identifier text
  // is what a wrapper can carry without the Bluetooth types.
  const auto p = ga()->getConnectedPeripheral();
  // With no connected peripheral the result is a null Value.
  return p ? Value(ga()->convertPeripheralUUIDToNSString(p)) : Value();
}
void VevErarizGenericAudioTransport::disconnectBTv4() { ga()->disconnectBTv4(); }
void VevErarizGenericAudioTransport::stopScanBTv4() { ga()->stopScanBTv4(); }
void VevErarizGenericAudioTransport::clearFoundPeripherals() { ga()->clearFoundPeripherals(); }
bool VevErarizGenericAudioTransport::isConnectedBTv2Device() { return ga()->isConnectedBTv2Device(); }
bool VevErarizGenericAudioTransport::isConnectedBTv2DeviceWithProtocolOfVOZAV() {
  return ga()->isConnectedBTv2DeviceWithProtocolOfVOZAV();
}
void VevErarizGenericAudioTransport::closeBTv2SessionAndReset() { ga()->closeBTv2SessionAndReset(); }
void VevErarizGenericAudioTransport::stopScanBTv2() { ga()->stopScanBTv2(); }

// Every controller event goes through deliver, so an event raised inside a framed send is held
// until that send returns.
void VevErarizGenericAudioTransport::onEvent(int32_t event) {
  deliver([=](VevErarizTransportReceiver& r) { r.onEvent(event); });
}
void VevErarizGenericAudioTransport::onAudioStateChange(int32_t state) {
  deliver([=](VevErarizTransportReceiver& r) { r.onAudioStateChange(state); });
}
void VevErarizGenericAudioTransport::onDataReceived(const Dictionary& dict) {
  deliver([=](VevErarizTransportReceiver& r) { r.onDataReceived(dict); });
}
void VevErarizGenericAudioTransport::onDevicePlugged() {
  deliver([=](VevErarizTransportReceiver& r) { r.onDevicePlugged(); });
}
void VevErarizGenericAudioTransport::onDeviceUnplugged() {
  deliver([=](VevErarizTransportReceiver& r) { r.onDeviceUnplugged(); });
}

// ---------------------------------------------------------------- links

void VevErarizGenericAudioTransport::attachLinkEvents() { ga()->setBTv4ScanAndConnectionDelegate(weak_from_this()); }

// Null entries are skipped, so the result can be shorter than the input. The texts are built
// outside the lock, and the map is then updated in one pass; a reader seen again under the same
// text replaces the stored peripheral.
std::vector<std::string> VevErarizGenericAudioTransport::named(const GA_PeripheralList& list) {
  std::vector<std::string> ids;
  std::vector<GA_Peripheral> seen;
  for (const auto& p : list) {
    if (!p) continue;
    ids.push_back(ga()->convertPeripheralUUIDToNSString(p));
    seen.push_back(p);
  }
  platform::MutexLock lock(mutex_);
  for (size_t i = 0; i < ids.size(); ++i) peripherals_[ids[i]] = seen[i];
  return ids;
}

bool VevErarizGenericAudioTransport::isBluetoothUnsupported() { return ga()->isBluetoothUnsupported(); }

void VevErarizGenericAudioTransport::scanBTv4Devices(const std::vector<std::string>& names, int32_t scanTimeout,
                                                     int32_t minRSSI, double refreshInterval) {
  ga()->scanBTv4Devices(names, scanTimeout, minRSSI, refreshInterval);
}

std::optional<std::vector<std::string>> VevErarizGenericAudioTransport::retrievePeripheralsWithUUID(
    const std::string& uuid) {
  // nullopt means the controller gave no answer object; an empty list is passed on as empty,
  // because that answer comes later through onBTv4PeripheralRetrievedByUUID.
  const auto found = ga()->retrievePeripheralsWithUUID(uuid);
  if (!found) return std::nullopt;
  return named(*found);
}

// The text is looked up first among the readers already seen, then asked of the controller, taking
// the first peripheral it returns.
void VevErarizGenericAudioTransport::connectBTv4(const std::string& peripheral, int32_t connectTimeout,
                                                 int32_t characteristicNotFoundTimeout) {
  GA_Peripheral p;
  {
    platform::MutexLock lock(mutex_);
    if (const auto it = peripherals_.find(peripheral); it != peripherals_.end()) p = it->second;
  }
  if (!p)
    if (const auto found = ga()->retrievePeripheralsWithUUID(peripheral); found && !found->empty()) p = found->front();
  if (!p) {
    // If neither lookup finds a peripheral, the failure reaches the receiver as a Bluetooth LE
    // error through the same path as the controller's own errors, and nothing is connected.
    onBTv4Error(5);
    return;
  }
  ga()->connectBTv4(p, connectTimeout, characteristicNotFoundTimeout);
}

// The found peripherals and their signal strengths are dropped; the receiver learns only that the
// scan timed out.
void VevErarizGenericAudioTransport::onBTv4ScanTimeout(const GA_PeripheralList&, const std::vector<int32_t>&) {
  deliver([=](VevErarizTransportReceiver& r) { r.onBTv4ScanTimeout(); });
}

void VevErarizGenericAudioTransport::onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) {
  // Both lists are recorded before delivery, so any text the receiver is given can be passed back
  // to connectBTv4.
  const auto found = named(lists.foundPeripherals);
  const auto connected = named(lists.connectedPeripherals);
  deliver([=](VevErarizTransportReceiver& r) { r.onBTv4DeviceListRefreshWithDict(found, connected); });
}

void VevErarizGenericAudioTransport::onBTv4DeviceConnected() {
  deliver([=](VevErarizTransportReceiver& r) { r.onBTv4DeviceConnected(); });
}

void VevErarizGenericAudioTransport::onBTv4DeviceDisconnectedWithDict(const std::optional<Dictionary>& dict) {
  // A disconnection without a dictionary reaches the receiver as an empty dictionary.
  deliver([=](VevErarizTransportReceiver& r) { r.onBTv4DeviceDisconnectedWithDict(dict.value_or(Dictionary{})); });
}

void VevErarizGenericAudioTransport::onBTv4WillRestoreState(const Value&) {
  deliver([=](VevErarizTransportReceiver& r) { r.onBTv4WillRestoreState(); });
}

void VevErarizGenericAudioTransport::onBTv4PeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) {
  // Recorded through named before delivery, for the same reason as the device-list refresh.
  const auto ids = named(peripherals);
  deliver([=](VevErarizTransportReceiver& r) { r.onBTv4PeripheralRetrievedByUUID(ids); });
}

void VevErarizGenericAudioTransport::onBTv4Error(int32_t code) {
  deliver([=](VevErarizTransportReceiver& r) { r.onBTv4Error(code); });
}
