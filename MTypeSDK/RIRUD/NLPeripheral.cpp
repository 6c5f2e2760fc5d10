/*
 * Drives a serial link over one platform Bluetooth LE peripheral made of a receive and a send
 * characteristic, and provides the UUID text and lookup helpers it uses. Control runs from
 * setActivePeripheral and startPeripheral through the platform's discovery callbacks, which record
 * both characteristics, subscribe to the receive one and post the connected notification once both
 * are known. Incoming values go to receiveQueue_; outgoing bytes go into sendQueue_ and leave in
 * chunks, either all at once without response, one per confirmation in didWriteValue, when room
 * returns in isReadyToSendWriteWithoutResponse, or through a waiter in the synchronous paths.
 * Every field sits behind mutex_, and send steps take sendMutex_ first so chunks leave the queue
 * in order.
 */
#include "MTypeSDK/RIRUD/NLPeripheral.h"

#include <atomic>
#include <cstdio>

#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/text.h"
#include "platform/device/device.h"

using platform::Bytes;
using platform::ble::Characteristic;
using platform::ble::Peripheral;
using platform::ble::Service;
using platform::ble::Uuid;
using platform::ble::WriteType;

namespace {

// Shared by every wrapper in the process; initPropert sets it from the system version, and
// beginSend and unacknowledgedChunk read it to choose the chunk size and whether long frames are
// acknowledged.
std::atomic<bool> gLargeChunks{false};

// Text that does not parse gives nullopt, which makes the string overloads of BLEUtility do
// nothing.
std::optional<Uuid> uuidFromText(std::string_view text) { return Uuid::fromString(text); }

// Every characteristic of cUUID inside every service of sUUID, in order.
std::vector<std::shared_ptr<Characteristic>> matching(Peripheral& peripheral, const Uuid& sUUID, const Uuid& cUUID) {
  std::vector<std::shared_ptr<Characteristic>> found;
  for (const auto& service : peripheral.services()) {
    // Null services are skipped, and a peripheral that has discovered nothing yet yields an empty
    // list, so callers act on no characteristic.
    if (!service || service->uuid() != sUUID) continue;
    for (const auto& characteristic : service->characteristics())
      if (characteristic && characteristic->uuid() == cUUID) found.push_back(characteristic);
  }
  return found;
}

void postAboutReader(const char* name, const std::shared_ptr<Peripheral>& peripheral, const std::string& uuid,
                     const std::string& readerName) {
  // The object is the platform peripheral itself, so observers match it by identity; the UUID and
  // name texts travel under the shared keys.
  platform::NotificationCenter::defaultCenter().post(
      name, peripheral.get(), platform::Dictionary{{kNLDeviceUUIDKey, uuid}, {kNLDeviceNameKey, readerName}});
}

}  // namespace

// --- Peripheral identity ------------------------------------------------------

std::optional<std::string> extUUIDString(const Peripheral& peripheral) {
  auto identifier = peripheral.identifier();
  // An absent identifier gives no text at all rather than an empty one; setActivePeripheral turns
  // that into "".
  if (!identifier) return std::nullopt;
  return platform::text::toUpper(*identifier);
}

bool extIsConnected(const Peripheral& peripheral) {
  return peripheral.state() == platform::ble::PeripheralState::Connected;
}

// --- BLEUtility -----------------------------------------------------------------

std::string BLEUtility::CBUUIDToString(const Uuid& uuid) {
  // Chooses the format by byte count; %02hhx prints each byte as exactly two lower-case hex
  // digits.
  const Bytes& b = uuid.data();
  char text[48];
  if (b.size() == 2) {
    std::snprintf(text, sizeof text, "%02hhx%02hhx", b[0], b[1]);
  } else if (b.size() == 4) {
    std::snprintf(text, sizeof text, "%02hhx%02hhx%02hhx%02hhx", b[0], b[1], b[2], b[3]);
  } else if (b.size() == 16) {
    // Reads n bytes from offset at as one big-endian number, e.g. bytes 0A 0B at offset 4 give
    // 0x0a0b, printed as "0a0b".
    auto be = [&](size_t at, size_t n) {
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
      return v;
    };
    // Prints the groups as 4, 2, 2, 2 bytes and then 2 plus 4 bytes side by side to form the last
    // 12 digits; the 36 characters and terminator fit the 48-byte buffer.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", be(0, 4), be(4, 2), be(6, 2), be(8, 2),
                  be(10, 2), be(12, 4));
  } else {
    // Any size other than 2, 4 or 16 gives an empty string, which never equals either
    // characteristic constant.
    return {};
  }
  return text;
}

Uuid BLEUtility::expandToTIUUID(const Uuid& uuid) {
  // Only 16-bit UUIDs expand; any other size returns a default Uuid.
  if (uuid.data().size() != 2) return {};
  Bytes ti = Uuid::fromString("F0000000-0451-4000-B000-000000000000")->data();
  // The two short bytes replace bytes 2 and 3 of the base, e.g. ffe1 gives
  // F000FFE1-0451-4000-B000-000000000000.
  ti[2] = uuid.data()[0];
  ti[3] = uuid.data()[1];
  return Uuid(ti);
}

void BLEUtility::writeCharacteristic(Peripheral& peripheral, std::string_view sUUID, std::string_view cUUID,
                                     const Bytes& data) {
  // Both texts must parse; one bad text skips the call without reporting it.
  auto s = uuidFromText(sUUID), c = uuidFromText(cUUID);
  if (s && c) writeCharacteristic(peripheral, *s, *c, data);
}

void BLEUtility::writeCharacteristic(Peripheral& peripheral, const Uuid& sUUID, const Uuid& cUUID, const Bytes& data) {
  // Every match is written, each with response, so duplicate characteristics all receive the same
  // data.
  for (const auto& characteristic : matching(peripheral, sUUID, cUUID))
    peripheral.writeValue(data, characteristic, WriteType::WithResponse);
}

void BLEUtility::readCharacteristic(Peripheral& peripheral, std::string_view sUUID, std::string_view cUUID) {
  auto s = uuidFromText(sUUID), c = uuidFromText(cUUID);
  if (s && c) readCharacteristic(peripheral, *s, *c);
}

void BLEUtility::readCharacteristic(Peripheral& peripheral, const Uuid& sUUID, const Uuid& cUUID) {
  for (const auto& characteristic : matching(peripheral, sUUID, cUUID)) peripheral.readValue(characteristic);
}

void BLEUtility::setNotificationForCharacteristic(Peripheral& peripheral, std::string_view sUUID,
                                                  std::string_view cUUID, bool enable) {
  auto s = uuidFromText(sUUID), c = uuidFromText(cUUID);
  if (s && c) setNotificationForCharacteristic(peripheral, *s, *c, enable);
}

void BLEUtility::setNotificationForCharacteristic(Peripheral& peripheral, const Uuid& sUUID, const Uuid& cUUID,
                                                  bool enable) {
  for (const auto& characteristic : matching(peripheral, sUUID, cUUID))
    peripheral.setNotifyValue(enable, characteristic);
}

bool BLEUtility::isCharacteristicNotifiable(Peripheral& peripheral, const Uuid& sUUID, const Uuid& cUUID) {
  auto found = matching(peripheral, sUUID, cUUID);
  // Only the first match's properties count; an empty list returns false before front() is
  // reached.
  return !found.empty() && (found.front()->properties() & platform::ble::kPropertyNotify) != 0;
}

// --- NLPeripheral: life ---------------------------------------------------------

std::shared_ptr<NLPeripheral> NLPeripheral::create() {
  auto wrapper = std::make_shared<NLPeripheral>();
  // The platform state is cleared before the queues and progress are reset, and the progress reset
  // posts a state notification.
  wrapper->initPeripheralWithSeviceAndCharacteristic();
  wrapper->initPropert();
  return wrapper;
}

bool NLPeripheral::largeChunkFlag() { return gLargeChunks.load(); }

void NLPeripheral::initPeripheralWithSeviceAndCharacteristic() {
  // The old peripheral is moved out under the lock and its delegate detached afterwards, so mutex_
  // is never held while calling the platform.
  std::shared_ptr<Peripheral> old;
  {
    platform::MutexLock lock(mutex_);
    old = std::move(activePeripheral_);
    activePeripheral_.reset();
    receiveCharacteristic_.reset();
    sendCharacteristic_.reset();
  }
  // Only detaches when this wrapper is still the delegate, so a peripheral already handed to
  // another delegate keeps it.
  if (old && old->delegate().get() == this) old->setDelegate({});
}

void NLPeripheral::initPropert() {
  // Called before taking mutex_ because setProgress locks it itself and posts outside it.
  setProgress(kStateInit, "Init");
  // A version whose integer value is 8 or more sets the flag, selecting 120-byte unacknowledged
  // chunks and acknowledged 90-byte chunks for frames over 20 bytes.
  gLargeChunks.store(platform::text::intValue(platform::device::Device::systemVersion()) >= 8);
  platform::MutexLock lock(mutex_);
  connectedFinish_ = false;
  receiveData_.clear();
  // New queues replace the old ones; anyone still holding a queue from sendQueue() or
  // receiveQueue() keeps the old object, which no longer receives data.
  sendQueue_ = std::make_shared<NLDataQueue>();
  receiveQueue_ = std::make_shared<NLDataQueue>();
  outstandingConfirmations_ = 0;
  waitingForRoom_ = false;
}

void NLPeripheral::setProgress(uint64_t code, const char* text) {
  {
    platform::MutexLock lock(mutex_);
    currentPeripheralState_ = code;
    staticString_ = text;
  }
  // Posted after the lock is released; observers read the code and text back through
  // currentPeripheralState and staticString.
  platform::NotificationCenter::defaultCenter().post(kNLPeripheralStateChangeNotification);
}

// --- NLPeripheral: fields ---------------------------------------------------------

bool NLPeripheral::connectedFinish() const {
  platform::MutexLock lock(mutex_);
  return connectedFinish_;
}
bool NLPeripheral::isDecelerateSend() const {
  platform::MutexLock lock(mutex_);
  return isDecelerateSend_;
}
bool NLPeripheral::isSyncSend() const {
  platform::MutexLock lock(mutex_);
  return isSyncSend_;
}
std::shared_ptr<Peripheral> NLPeripheral::activePeripheral() const {
  platform::MutexLock lock(mutex_);
  return activePeripheral_;
}
void NLPeripheral::setActivePeripheral(std::shared_ptr<Peripheral> peripheral) {
  // "Error Name" stays when there is no peripheral or it has no name; the UUID text stays empty
  // when the identifier is absent.
  std::string name = "Error Name", uuid;
  if (peripheral) {
    // Name and identifier are read from the platform before locking.
    if (auto n = peripheral->name()) name = *n;
    uuid = extUUIDString(*peripheral).value_or("");
  }
  platform::MutexLock lock(mutex_);
  activePeripheral_ = std::move(peripheral);
  nameString_ = std::move(name);
  uuidString_ = std::move(uuid);
}
std::shared_ptr<Characteristic> NLPeripheral::Receive20BytesDataCharateristic() const {
  platform::MutexLock lock(mutex_);
  return receiveCharacteristic_;
}
std::shared_ptr<Characteristic> NLPeripheral::Send20BytesDataCharateristic() const {
  platform::MutexLock lock(mutex_);
  return sendCharacteristic_;
}
uint64_t NLPeripheral::currentPeripheralState() const {
  platform::MutexLock lock(mutex_);
  return currentPeripheralState_;
}
std::string NLPeripheral::staticString() const {
  platform::MutexLock lock(mutex_);
  return staticString_;
}
std::string NLPeripheral::nameString() const {
  platform::MutexLock lock(mutex_);
  return nameString_;
}
std::string NLPeripheral::uuidString() const {
  platform::MutexLock lock(mutex_);
  return uuidString_;
}
Bytes NLPeripheral::receiveData() const {
  platform::MutexLock lock(mutex_);
  return receiveData_;
}
std::shared_ptr<NLDataQueue> NLPeripheral::receiveQueue() const {
  platform::MutexLock lock(mutex_);
  return receiveQueue_;
}
std::shared_ptr<NLDataQueue> NLPeripheral::sendQueue() const {
  platform::MutexLock lock(mutex_);
  return sendQueue_;
}

// --- NLPeripheral: connection ---------------------------------------------------

void NLPeripheral::startPeripheral(const std::shared_ptr<Peripheral>& peripheral,
                                   std::optional<std::vector<Uuid>> services) {
  {
    platform::MutexLock lock(mutex_);
    // Only the peripheral already set as active is started; any other is ignored.
    if (!peripheral || peripheral != activePeripheral_) return;
  }
  if (!extIsConnected(*peripheral)) return;
  {
    // A new connection: confirmations of the last one will not come.
    platform::MutexLock lock(mutex_);
    outstandingConfirmations_ = 0;
    waitingForRoom_ = false;
  }
  // The delegate is set before discovery so didDiscoverServices reaches this wrapper; the weak
  // pointer keeps the peripheral from owning the wrapper.
  peripheral->setDelegate(weak_from_this());
  peripheral->discoverServices(std::move(services));
}

void NLPeripheral::disconnectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  // Ignores peripherals that are not the active one; otherwise performs the same full reset as
  // create().
  if (!peripheral || peripheral != activePeripheral()) return;
  initPeripheralWithSeviceAndCharacteristic();
  initPropert();
}

void NLPeripheral::disConnectCleanup() {
  std::shared_ptr<NLDataQueue> queue;
  {
    platform::MutexLock lock(mutex_);
    // Without a known receive characteristic nothing is reset, not even the send queue; the queue
    // is cleared after the lock is released.
    if (!receiveCharacteristic_) return;
    receiveCharacteristic_.reset();
    sendCharacteristic_.reset();
    outstandingConfirmations_ = 0;
    waitingForRoom_ = false;
    queue = sendQueue_;
  }
  queue->clear();
}

bool NLPeripheral::isWritable(const std::shared_ptr<Peripheral>& peripheral) const {
  if (!peripheral || peripheral != activePeripheral()) return false;
  // Requires the active peripheral, a connected state and the radio on, as reported by the shared
  // central manager.
  return extIsConnected(*peripheral) && isBluetoothOpen();
}

bool NLPeripheral::isBluetoothOpen() const { return NLCentralManager::sharedInstance()->isBluetoothOpen(); }

// --- NLPeripheral: sending ------------------------------------------------------

size_t NLPeripheral::unacknowledgedChunk() const { return largeChunkFlag() ? kLargeChunk : kSmallChunk; }

void NLPeripheral::beginSend(const Bytes& data, bool sync) {
  std::shared_ptr<NLDataQueue> queue;
  {
    platform::MutexLock lock(mutex_);
    isSyncSend_ = sync;
    // Acknowledged mode needs the flag and a frame over 20 bytes: e.g. 100 bytes with the flag go
    // as chunks of 90 and 10 with response, while without the flag they go as five 20-byte writes
    // without response.
    isDecelerateSend_ = largeChunkFlag() && data.size() > kSmallChunk;
    waitingForRoom_ = false;
    queue = sendQueue_;
  }
  // Clearing before pushing drops whatever remained of the previous send.
  queue->clear();
  queue->push(data);
}

NLSendStep NLPeripheral::writeChunk(size_t size, WriteType type, bool counted) {
  std::shared_ptr<Peripheral> peripheral;
  std::shared_ptr<Characteristic> characteristic;
  std::shared_ptr<NLDataQueue> queue;
  {
    platform::MutexLock lock(mutex_);
    // Takes snapshots under the lock, then calls the platform without it.
    peripheral = activePeripheral_;
    characteristic = sendCharacteristic_;
    queue = sendQueue_;
  }
  // The empty queue is checked first, so a finished send reports kQueueEmpty even when the link is
  // gone.
  if (queue->size() == 0) return NLSendStep::kQueueEmpty;
  // The room test applies only when the write would otherwise be accepted; in any other case the
  // write goes ahead and reports kRefused.
  if (type == WriteType::WithoutResponse && characteristic && isWritable(peripheral) &&
      !peripheral->canSendWriteWithoutResponse())
    return NLSendStep::kNoRoom;
  Bytes chunk = queue->pull(size);
  bool taken = type == WriteType::WithResponse ? writeValueWithResponse(peripheral, characteristic, chunk)
                                                : writeValueWithoutResponse(peripheral, characteristic, chunk);
  if (!taken) return NLSendStep::kRefused;
  // Only counted acknowledged writes raise the count; didWriteValue lowers it and writes the next
  // chunk once it reaches zero.
  if (type == WriteType::WithResponse && counted) {
    platform::MutexLock lock(mutex_);
    ++outstandingConfirmations_;
  }
  return NLSendStep::kWritten;
}

bool NLPeripheral::setSendData(const Bytes& data) {
  // The send lock is held through the first step, so a confirmation arriving meanwhile cannot
  // write a chunk in between.
  platform::MutexLock send(sendMutex_);
  beginSend(data, false);
  // In acknowledged mode only the first chunk is written here; didWriteValue writes each later
  // one. An empty frame gives kQueueEmpty and counts as success.
  if (isDecelerateSend()) return writeChunk(kAcknowledgedChunk, WriteType::WithResponse, true) != NLSendStep::kRefused;
  return pumpWithoutResponse();
}

NLSendStep NLPeripheral::sendWithResponse() {
  platform::MutexLock send(sendMutex_);
  return writeChunk(kAcknowledgedChunk, WriteType::WithResponse, true);
}

bool NLPeripheral::sendWithoutResponse() {
  platform::MutexLock send(sendMutex_);
  return pumpWithoutResponse();
}

bool NLPeripheral::pumpWithoutResponse() {
  for (;;) {
    // kWritten moves on to the next chunk; each of the other three results ends the loop.
    switch (sendData2ActivePeripheralLocked()) {
      case NLSendStep::kQueueEmpty:
        return true;
      case NLSendStep::kWritten:
        continue;
      case NLSendStep::kNoRoom: {
        platform::MutexLock lock(mutex_);
        // Records the stop so isReadyToSendWriteWithoutResponse resumes the pump once the platform
        // has room.
        waitingForRoom_ = true;
        return true;
      }
      case NLSendStep::kRefused:
        return false;
    }
  }
}

NLSendStep NLPeripheral::sendData2ActivePeripheral() {
  platform::MutexLock send(sendMutex_);
  return sendData2ActivePeripheralLocked();
}

NLSendStep NLPeripheral::sendData2ActivePeripheralLocked() {
  // Uncounted, so didWriteValue does not chain from these writes; the size follows the flag in
  // both modes, 120 bytes when it is set.
  return writeChunk(unacknowledgedChunk(), isDecelerateSend() ? WriteType::WithResponse : WriteType::WithoutResponse,
                    false);
}

bool NLPeripheral::send20BytesData() {
  // In acknowledged mode the timer writes the chunks, so false here means only that the send is
  // not finished yet.
  if (isDecelerateSend()) {
    startSendTimer();
    return false;
  }
  for (;;) {
    NLSendStep step = sendData2ActivePeripheral();
    if (step == NLSendStep::kQueueEmpty) return true;
    // kNoRoom and kRefused both stop the loop and return false.
    if (step != NLSendStep::kWritten) return false;
  }
}

void NLPeripheral::startSendTimer() {
  // Stopping first keeps at most one timer per wrapper.
  stopSendTimer();
  std::weak_ptr<NLPeripheral> weak = weak_from_this();
  auto timer = NLTimer::scheduledTimerWithTimeInterval(
      kSendTimerInterval,
      [weak](const platform::Value&) {
        auto self = weak.lock();
        // The timer stops itself at the first step that is not kWritten: an empty queue, no room
        // or a refusal. Once the wrapper is destroyed the weak pointer fails and ticks do nothing.
        if (self && self->sendData2ActivePeripheral() != NLSendStep::kWritten) self->stopSendTimer();
      },
      {}, true);
  // The timer is scheduled outside the lock and stored afterwards.
  platform::MutexLock lock(mutex_);
  sendTimer_ = std::move(timer);
}

void NLPeripheral::stopSendTimer() {
  std::shared_ptr<NLTimer> timer;
  {
    platform::MutexLock lock(mutex_);
    timer = std::move(sendTimer_);
    sendTimer_.reset();
  }
  // Invalidated after the lock is released, keeping platform calls outside mutex_.
  if (timer) timer->invalidate();
}

bool NLPeripheral::syncSendData(const Bytes& data) {
  platform::MutexLock send(sendMutex_);
  beginSend(data, true);
  // With isSyncSend_ set, didWriteValue and the room callback wake the waiter instead of
  // continuing a chain.
  return isDecelerateSend() ? writeWithResponseLocked() : writeWithoutResponseLocked();
}

bool NLPeripheral::writeWithResponse() {
  platform::MutexLock send(sendMutex_);
  return writeWithResponseLocked();
}

bool NLPeripheral::writeWithResponseLocked() {
  for (;;) {
    NLSendStep step = writeWithResponseStepLocked();
    if (step == NLSendStep::kQueueEmpty) return true;
    // kWritten and kNoRoom loop again for the next chunk.
    if (step == NLSendStep::kRefused) return false;
  }
}

NLSendStep NLPeripheral::writeWithResponse2ActivePeripheral() {
  platform::MutexLock send(sendMutex_);
  return writeWithResponseStepLocked();
}

NLSendStep NLPeripheral::writeWithResponseStepLocked() {
  // The waiter is in place before the write, so a quick confirmation is not lost.
  auto waiter = std::make_shared<NLOperationWaiter>();
  {
    platform::MutexLock lock(mutex_);
    // Any confirmation from now until the reset below wakes this waiter.
    writeRespWaiter_ = waiter;
  }
  NLSendStep step = writeChunk(kAcknowledgedChunk, WriteType::WithResponse, false);
  // The wait's result is not checked, so the next chunk follows a confirmation or the 0.5-second
  // limit, whichever comes first.
  if (step == NLSendStep::kWritten) waiter->wait(kSyncConfirmSeconds);
  platform::MutexLock lock(mutex_);
  // Cleared so later confirmations find no waiter and fall through to the asynchronous handling.
  writeRespWaiter_.reset();
  return step;
}

bool NLPeripheral::writeWithoutResponse() {
  platform::MutexLock send(sendMutex_);
  return writeWithoutResponseLocked();
}

bool NLPeripheral::writeWithoutResponseLocked() {
  for (;;) {
    NLSendStep step = writeWithoutResponseStepLocked();
    if (step == NLSendStep::kQueueEmpty) return true;
    if (step == NLSendStep::kRefused) return false;
  }
}

NLSendStep NLPeripheral::writeWithoutResponse2ActivePeripheral() {
  platform::MutexLock send(sendMutex_);
  return writeWithoutResponseStepLocked();
}

NLSendStep NLPeripheral::writeWithoutResponseStepLocked() {
  auto waiter = std::make_shared<NLOperationWaiter>();
  {
    platform::MutexLock lock(mutex_);
    writeRespWaiter_ = waiter;
  }
  // The platform's room callback wakes the same waiter, since isSyncSend_ is set for this path.
  NLSendStep step = writeChunk(unacknowledgedChunk(), WriteType::WithoutResponse, false);
  // No room yet: wait (bounded) for the platform to have some, then try again.
  if (step == NLSendStep::kNoRoom) waiter->wait(kSyncConfirmSeconds);
  platform::MutexLock lock(mutex_);
  writeRespWaiter_.reset();
  // kNoRoom is reported as kWritten so the outer loop tries again; the bytes are still queued
  // because writeChunk tests for room before pulling.
  return step == NLSendStep::kNoRoom ? NLSendStep::kWritten : step;
}

bool NLPeripheral::writeValue(const std::shared_ptr<Peripheral>& peripheral,
                              const std::shared_ptr<Characteristic>& characteristic, const Bytes& data) {
  // The write type follows the current send's mode.
  return isDecelerateSend() ? writeValueWithResponse(peripheral, characteristic, data)
                            : writeValueWithoutResponse(peripheral, characteristic, data);
}

bool NLPeripheral::writeValueWithResponse(const std::shared_ptr<Peripheral>& peripheral,
                                          const std::shared_ptr<Characteristic>& characteristic, const Bytes& data) {
  // Returns the platform's own result once the characteristic and isWritable checks pass.
  if (!characteristic || !isWritable(peripheral)) return false;
  return peripheral->writeValue(data, characteristic, WriteType::WithResponse);
}

bool NLPeripheral::writeValueWithoutResponse(const std::shared_ptr<Peripheral>& peripheral,
                                             const std::shared_ptr<Characteristic>& characteristic,
                                             const Bytes& data) {
  if (!characteristic || !isWritable(peripheral)) return false;
  return peripheral->writeValue(data, characteristic, WriteType::WithoutResponse);
}

void NLPeripheral::readValue(const std::shared_ptr<Peripheral>& peripheral,
                             const std::shared_ptr<Characteristic>& characteristic) {
  // Reads and subscriptions are likewise dropped unless the peripheral is writable.
  if (characteristic && isWritable(peripheral)) peripheral->readValue(characteristic);
}

void NLPeripheral::notification(const std::shared_ptr<Peripheral>& peripheral,
                                const std::shared_ptr<Characteristic>& characteristic, bool state) {
  if (characteristic && isWritable(peripheral)) peripheral->setNotifyValue(state, characteristic);
}

// --- NLPeripheral: platform callbacks ---------------------------------------------

void NLPeripheral::didDiscoverServices(const std::shared_ptr<Peripheral>& peripheral,
                                       const platform::ble::ErrorPtr& error) {
  // Ignores errors, and callbacks for a peripheral other than the active one.
  if (error || !peripheral || peripheral != activePeripheral()) return;
  auto services = peripheral->services();
  if (services.empty()) return;
  setProgress(kStateDiscoverServices, "Discover services");
  // Assigned numbers (16-bit) are the standard services; the link is in a
  // service of the reader's own.
  for (const auto& service : services)
    if (service && service->uuid().data().size() > 2) peripheral->discoverCharacteristics(std::nullopt, service);
}

void NLPeripheral::didDiscoverCharacteristics(const std::shared_ptr<Peripheral>& peripheral,
                                              const std::shared_ptr<Service>& service,
                                              const platform::ble::ErrorPtr& error) {
  // Each service has its own callback, so the two characteristics may be found in different calls.
  if (error || !peripheral || !service || peripheral != activePeripheral()) return;
  setProgress(kStateDiscoverCharacteristics, "Discover characteristics");
  for (const auto& characteristic : service->characteristics()) {
    if (!characteristic) continue;
    // Compared in upper case because CBUUIDToString gives lower case and both constants are upper
    // case.
    const std::string text = platform::text::toUpper(BLEUtility::CBUUIDToString(characteristic->uuid()));
    if (text == kReceiveCharacteristicUUID) {
      {
        platform::MutexLock lock(mutex_);
        receiveCharacteristic_ = characteristic;
      }
      // Subscribed right away, outside the lock, so the reader's values flow before discovery
      // ends.
      notification(peripheral, characteristic, true);
    } else if (text == kSendCharacteristicUUID) {
      platform::MutexLock lock(mutex_);
      sendCharacteristic_ = characteristic;
    }
  }
  bool both;
  {
    platform::MutexLock lock(mutex_);
    // Checked after every service's callback, so the connected step follows whichever callback
    // completes the pair.
    both = receiveCharacteristic_ && sendCharacteristic_;
  }
  if (both) onFinishConnected();
}

void NLPeripheral::onFinishConnected() {
  std::shared_ptr<Peripheral> peripheral;
  std::string uuid, name;
  {
    platform::MutexLock lock(mutex_);
    // Set before the notifications are posted, so observers reading connectedFinish see true.
    connectedFinish_ = true;
    peripheral = activePeripheral_;
    uuid = uuidString_;
    name = nameString_;
  }
  setProgress(kStateConnectedFinish, "Connected finish");
  postAboutReader(kNLDeviceConnectedNotification, peripheral, uuid, name);
}

void NLPeripheral::didUpdateValue(const std::shared_ptr<Peripheral>& peripheral,
                                  const std::shared_ptr<Characteristic>& characteristic,
                                  const platform::ble::ErrorPtr& error) {
  if (error || !peripheral || !characteristic) return;
  {
    platform::MutexLock lock(mutex_);
    // Only values of the receive characteristic on the active peripheral reach the queue.
    if (peripheral != activePeripheral_ || characteristic != receiveCharacteristic_) return;
  }
  receiveData(characteristic->value());
}

void NLPeripheral::receiveData(const Bytes& data) {
  std::shared_ptr<NLDataQueue> queue;
  {
    platform::MutexLock lock(mutex_);
    // receiveData_ keeps only the latest value, while the queue keeps every one in order.
    receiveData_ = data;
    queue = receiveQueue_;
  }
  queue->push(data);
  // Posted with no object; observers drain receiveQueue themselves.
  platform::NotificationCenter::defaultCenter().post(kNLUpdateShowStringBufferNotification);
}

void NLPeripheral::didWriteValue(const std::shared_ptr<Peripheral>& peripheral,
                                 const std::shared_ptr<Characteristic>& characteristic,
                                 const platform::ble::ErrorPtr& error) {
  std::shared_ptr<NLOperationWaiter> waiter;
  bool sync;
  {
    platform::MutexLock lock(mutex_);
    if (!peripheral || peripheral != activePeripheral_) return;
    waiter = writeRespWaiter_;
    sync = isSyncSend_;
  }
  // A synchronous step's waiter takes the confirmation, and nothing else happens.
  if (waiter) {
    waiter->invoke();
    return;
  }
  // Synchronous sends without a waiter (after a timeout) drop the confirmation.
  if (sync) return;
  // sendMutex_ is taken before mutex_, the declared order, so this chunk cannot interleave with a
  // caller's step.
  platform::MutexLock send(sendMutex_);
  {
    platform::MutexLock lock(mutex_);
    // Never drops below zero, e.g. for confirmations of uncounted writes. With two counted chunks
    // in flight, the first confirmation only lowers the count to 1 and returns.
    if (outstandingConfirmations_ > 0) --outstandingConfirmations_;
    // A confirmation of an earlier send's chunk: the chunk in flight is not
    // confirmed yet.
    if (outstandingConfirmations_ > 0 || !isDecelerateSend_) return;
  }
  // An error ends the chain; the bytes stay queued until the next beginSend clears them.
  if (error) return;  // the chain ends; the next send drops what is left
  // Counted, so its own confirmation continues the chain; an empty queue ends it with kQueueEmpty.
  writeChunk(kAcknowledgedChunk, WriteType::WithResponse, true);
}

void NLPeripheral::isReadyToSendWriteWithoutResponse(const std::shared_ptr<Peripheral>& peripheral) {
  std::shared_ptr<NLOperationWaiter> waiter;
  bool waiting;
  {
    platform::MutexLock lock(mutex_);
    if (!peripheral || peripheral != activePeripheral_) return;
    // A waiter is woken only during a synchronous send.
    waiter = isSyncSend_ ? writeRespWaiter_ : nullptr;
    waiting = waitingForRoom_;
  }
  if (waiter) {
    waiter->invoke();
    return;
  }
  // Nothing to resume unless pumpWithoutResponse stopped for room.
  if (!waiting) return;
  platform::MutexLock send(sendMutex_);
  {
    platform::MutexLock lock(mutex_);
    // Cleared before pumping; the pump sets it again if room runs out.
    waitingForRoom_ = false;
  }
  pumpWithoutResponse();
}
