/*
 * Connects to a Bluetooth LE reader named by its UUID text and carries framed bytes over that
 * link. The connector checks the connection type and the "uuid" text. It builds a socket that
 * looks up the reader's wrapper through the central manager, then opens a V100 connection over
 * that socket. Opening registers for the connected and disconnected notifications, then repeatedly
 * asks the socket to connect and blocks on a run-loop waiter that the connected notification
 * wakes. Reads pull from the wrapper's receive queue with a deadline renewed after each chunk, and
 * writes go through the socket to the wrapper. The socket, data queue, waiter, UUID and observer
 * tokens sit under the connection's mutex, while the connected and interrupted flags are atomics
 * read without it.
 */
#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"

#include "MTypeSDK/RIRUD/NLBluetoothHelper.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text.h"

using platform::Bytes;

namespace {

// Blanks and tabs at both ends only: a line break counts as content.
std::string trimBlanks(const std::string& text) {
  // For " ab\t", first is 1 and last is 2, so the result is "ab". Text of blanks and tabs only
  // gives the empty string, which createV100WithParams rejects as a missing UUID.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// --- NLBlueToothV100ConnParams -------------------------------------------------

NLBlueToothV100ConnParams::NLBlueToothV100ConnParams(std::optional<std::string> uuid,
                                                     std::shared_ptr<NLDeviceEventListener> initiativeListener)
    : initiativeListener_(std::move(initiativeListener)) {
  // Without a uuid no key is stored, so paramForKey("uuid") gives a value that is not a string,
  // and the connector reports the UUID as empty.
  if (uuid) connParams.set(kUuidKey, *uuid);
}

std::vector<std::string> NLBlueToothV100ConnParams::paramKeys() const {
  auto keys = connParams.keys();
  // The listener key is listed by name only and is never stored in connParams; its object is
  // reached through initiativeListener().
  if (initiativeListener_) keys.push_back(kMenuEventListenerKey);
  return keys;
}

platform::Value NLBlueToothV100ConnParams::paramForKey(const std::string& key) const { return connParams.get(key); }

// --- NLBluetoothSocket ------------------------------------------------------------

NLBluetoothSocket::NLBluetoothSocket() : bleCentral_(NLCentralManager::sharedInstance()) {}

NLBluetoothSocket::NLBluetoothSocket(std::string connectPeripheralUUID)
    : bleCentral_(NLCentralManager::sharedInstance()), connectPeripheralUUID_(std::move(connectPeripheralUUID)) {
  auto wrapper = fetchPeriphealWithUuid(connectPeripheralUUID_);
  // The lookup runs a second time with the same text when the first returns nothing. The stored
  // wrapper may still be null, and canConnect, close and write each check for that.
  if (!wrapper) wrapper = fetchPeriphealWithUuid(connectPeripheralUUID_);
  // The lock covers only the store; both lookups run without it.
  platform::MutexLock lock(mutex_);
  connPeripheral_ = std::move(wrapper);
}

std::shared_ptr<NLPeripheral> NLBluetoothSocket::connPeripheral() const {
  platform::MutexLock lock(mutex_);
  return connPeripheral_;
}

std::shared_ptr<NLPeripheral> NLBluetoothSocket::fetchPeriphealWithUuid(const std::string& uuid) {
  const std::string wanted = platform::text::toUpper(uuid);
  // Retrieval gets the text as given, while the match compares upper-case forms, so "ab-12"
  // matches a wrapper reporting "AB-12". A wrapper with empty UUID text never matches.
  for (const auto& wrapper : bleCentral_->retrieveWithUUIDs({uuid})) {
    const std::string known = wrapper->uuidString();
    if (!known.empty() && platform::text::toUpper(known) == wanted) return wrapper;
  }
  return nullptr;
}

bool NLBluetoothSocket::canConnect() {
  auto wrapper = connPeripheral();
  // All three must hold. A wrapper that is found while the radio is off gives false, and open then
  // reports "Bluetooth is not powered on".
  return wrapper && wrapper->activePeripheral() && NLBluetoothHelper::bluetoothState() == NLBluetoothHelper::kStatePoweredOn;
}

void NLBluetoothSocket::connect() {
  if (!canConnect()) return;
  auto wrapper = connPeripheral();
  auto peripheral = wrapper->activePeripheral();
  if (!peripheral) return;
  // The wrapper is handed to the central before the connect request is made.
  bleCentral_->adoptPeripheral(wrapper);
  bleCentral_->connectPeripheral(peripheral);
}

void NLBluetoothSocket::close() {
  auto wrapper = connPeripheral();
  auto peripheral = wrapper ? wrapper->activePeripheral() : nullptr;
  // Without a wrapper or its platform peripheral there is nothing to disconnect. Otherwise the
  // wrapper's cleanup runs before the disconnect request.
  if (!peripheral) return;
  wrapper->disConnectCleanup();
  bleCentral_->disconnectPeripheral(peripheral);
}

bool NLBluetoothSocket::write(const Bytes& data) {
  auto wrapper = connPeripheral();
  // Both writes return false until the wrapper reports its connection finished, so a frame sent
  // during the connect attempts fails at once.
  if (!wrapper || !wrapper->connectedFinish()) return false;
  return wrapper->setSendData(data);
}

bool NLBluetoothSocket::syncWrite(const Bytes& data) {
  auto wrapper = connPeripheral();
  if (!wrapper || !wrapper->connectedFinish()) return false;
  return wrapper->syncSendData(data);
}

// --- NLBlueToothV100Connection: opening and closing -----------------------------------

NLBlueToothV100Connection::NLBlueToothV100Connection(std::shared_ptr<NLDeviceTouchController> touchController,
                                                     std::shared_ptr<NLCommandSerializer> serializer,
                                                     int64_t connectId)
    : NLAbstractDuplexDeviceConnection(std::move(touchController), std::move(serializer), connectId) {}

// Closing here releases the socket, the waiter and the observers even when the owner never called
// close.
NLBlueToothV100Connection::~NLBlueToothV100Connection() { implClose(); }

std::shared_ptr<NLBlueToothV100Connection> NLBlueToothV100Connection::initWithTouchController(
    std::shared_ptr<NLDeviceTouchController> touchController, std::shared_ptr<NLCommandSerializer> serializer,
    std::shared_ptr<NLBluetoothSocket> socket, int64_t connectId, std::string* why) {
  auto connection =
      std::make_shared<NLBlueToothV100Connection>(std::move(touchController), std::move(serializer), connectId);
  // open calls shared_from_this, which needs the owning shared_ptr that make_shared has just
  // created. When open succeeds, `why` is left untouched.
  std::string failure = connection->open(std::move(socket));
  if (failure.empty()) return connection;
  if (why) *why = std::move(failure);
  return nullptr;
}

std::string NLBlueToothV100Connection::open(std::shared_ptr<NLBluetoothSocket> socket) {
  // The observers capture only a weak pointer, so the notification center does not keep the
  // connection alive. A notification that arrives after destruction does nothing.
  std::weak_ptr<NLBlueToothV100Connection> weak =
      std::static_pointer_cast<NLBlueToothV100Connection>(shared_from_this());
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<platform::NotificationCenter::Token> tokens{
      center.addObserver(kNLDeviceConnectedNotification, nullptr,
                         [weak](const platform::Notification& n) {
                           if (auto self = weak.lock()) self->onDeviceConnected(n);
                         }),
      center.addObserver(kNLDeviceDisconnectedNotification, nullptr, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->onDeviceDisconnected(n);
      })};
  auto wrapper = socket ? socket->connPeripheral() : nullptr;
  {
    platform::MutexLock lock(mutex_);
    observers_ = std::move(tokens);
    socket_ = socket;
    // The data queue comes from the wrapper. The UUID is kept in upper case, the form isThisReader
    // compares against.
    dataQueue_ = wrapper ? wrapper->receiveQueue() : nullptr;
    uuid_ = wrapper ? platform::text::toUpper(wrapper->uuidString()) : std::string();
  }
  // Cleared before the attempts so that a true value left from an earlier opening cannot skip the
  // loop.
  isConnected_.store(false);

  std::string failure;
  if (!wrapper || !wrapper->activePeripheral()) {
    failure = "no reader with this UUID among the discovered readers";
  } else if (!socket->canConnect()) {
    failure = "Bluetooth is not powered on";
  } else {
    // The loop ends early once onDeviceConnected sets the flag. Otherwise the caller is blocked
    // for at most 5 × 0.8 s = 4 s.
    for (int attempt = 0; attempt < kConnectAttempts && !isConnected_.load(); ++attempt) {
      // In place before the connect request, so a quick ready report is not lost.
      auto waiter = std::make_shared<NLRunLoopWaiter>();
      {
        platform::MutexLock lock(mutex_);
        connWaiter_ = waiter;
      }
      socket->connect();
      // Returns early when onDeviceConnected invokes this waiter, else after 0.8 s. The next
      // attempt makes a fresh waiter and a fresh connect request.
      waiter->wait(kConnectAttemptSeconds);
    }
    // The text is set on every way out of the loop but is returned only when the flag is still
    // false.
    failure = "the reader did not become ready after " + std::to_string(kConnectAttempts) + " connect attempts";
  }
  if (isConnected_.load()) {
    startService();
    // Lost between the ready report and the start: nothing could close it then.
    if (isConnected_.load()) return {};
    close();
    return "the reader was lost as the connection started";
  }
  // Closing the socket also withdraws a connect request still pending, so the
  // next opening starts afresh.
  implClose();
  // The reason goes back to initWithTouchController, which hands it to `why`.
  return failure;
}

void NLBlueToothV100Connection::implClose() {
  // Cleared first so that a disconnect notification arriving during teardown returns early,
  // instead of closing again and dispatching a close event.
  isConnected_.store(false);
  stopService();
  std::shared_ptr<NLBluetoothSocket> socket;
  std::shared_ptr<NLRunLoopWaiter> waiter;
  {
    platform::MutexLock lock(mutex_);
    // The fields are taken out under the lock and acted on after it is released, so the socket's
    // close and the waiter's invoke run without mutex_ held.
    socket = std::move(socket_);
    socket_.reset();
    dataQueue_.reset();
    waiter = std::move(connWaiter_);
    connWaiter_.reset();
  }
  if (socket) socket->close();
  // A waiter still waiting is woken, so an open blocked in its wait returns at once instead of
  // waiting out the 0.8 s.
  if (waiter && waiter->isWaiting()) waiter->invoke();
  stopObserving();
}

void NLBlueToothV100Connection::stopObserving() {
  std::vector<platform::NotificationCenter::Token> tokens;
  {
    platform::MutexLock lock(mutex_);
    // The swap empties observers_, so a second call removes nothing.
    tokens.swap(observers_);
  }
  for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<NLBluetoothSocket> NLBlueToothV100Connection::socket() const {
  platform::MutexLock lock(mutex_);
  return socket_;
}

std::shared_ptr<NLDataQueue> NLBlueToothV100Connection::dataQueue() const {
  platform::MutexLock lock(mutex_);
  return dataQueue_;
}

std::string NLBlueToothV100Connection::closeEventName() const {
  // This gives "EVENT_DEVICE_CONN_CLOSE_<id>", the same text used as both the close event's name
  // and its error domain.
  return std::string(NLEventConst::EVENT_DEVICE_CONN_CLOSE_) + connectionId();
}

// --- Reader notifications -----------------------------------------------------------

bool NLBlueToothV100Connection::isThisReader(const platform::Notification& notification) const {
  const platform::Value& uuid = notification.userInfo.get(kNLDeviceUUIDKey);
  // A notification without a string UUID is ignored. When no wrapper was found, uuid_ is empty and
  // no notification matches.
  if (!uuid.isString()) return false;
  platform::MutexLock lock(mutex_);
  return !uuid_.empty() && platform::text::toUpper(uuid.asString()) == uuid_;
}

void NLBlueToothV100Connection::onDeviceConnected(const platform::Notification& notification) {
  if (!isThisReader(notification)) return;
  // The flag is set before the waiter is woken, so open's loop condition already sees true when
  // wait returns.
  isConnected_.store(true);
  std::shared_ptr<NLRunLoopWaiter> waiter;
  {
    platform::MutexLock lock(mutex_);
    waiter = connWaiter_;
  }
  if (waiter) waiter->invoke();
}

void NLBlueToothV100Connection::onDeviceDisconnected(const platform::Notification& notification) {
  if (!isThisReader(notification)) return;
  // Only a connection that was up closes; a loss during the attempts, or one
  // after this connection was closed, is not ours to tell.
  if (!isConnected_.exchange(false)) return;
  std::shared_ptr<NLRunLoopWaiter> waiter;
  {
    platform::MutexLock lock(mutex_);
    waiter = connWaiter_;
  }
  // Wakes an open that may still be waiting. The close and the event with code -1 follow.
  if (waiter) waiter->invoke();
  close();
  const std::string name = closeEventName();
  NLDeviceEventDispatcher::sharedInstance().dispatchEvent(
      std::make_shared<NLConnectionCloseEvent>(name, NLError::errorWithDomain(name, -1)));
}

// --- Transport ------------------------------------------------------------------------

std::optional<Bytes> NLBlueToothV100Connection::read(int32_t count, NLErrorPtr* error) {
  // Uses offset 0 and the one-second time-out.
  return read(count, 0, kReadTimeoutSeconds, error);
}

std::optional<Bytes> NLBlueToothV100Connection::read(int32_t length, int32_t offset, int32_t timeout,
                                                     NLErrorPtr* error) {
  auto fail = [&] {
    // Every failure gives this same message, including a missing queue and negative arguments.
    if (error) *error = NLError::errorWithDomain("read buffer timeout!", -1);
    return std::nullopt;
  };
  auto queue = dataQueue();
  if (!queue || length < 0 || offset < 0) return fail();
  // The offset bytes are read and then dropped. With length 4 and offset 2, the target is 6 and
  // the result is bytes 2 to 5.
  const size_t target = static_cast<size_t>(length) + static_cast<size_t>(offset);
  const platform::Duration patience = platform::fromSeconds(timeout);
  platform::TimeTicks deadline = platform::Clock::current().deadlineAfter(patience);
  bool interrupted = false;
  auto stop = [&] {
    // The shared flag is consumed once and then held locally for the rest of this read. An
    // interruptRead made before the read starts therefore stops its first pull.
    if (interrupted_.exchange(false)) interrupted = true;
    return interrupted;
  };
  Bytes collected;
  while (collected.size() < target) {
    Bytes chunk = queue->pullUntil(target - collected.size(), deadline, stop);
    // An empty chunk is taken as the time-out or the interrupt.
    if (chunk.empty()) {
      // Given back, so the stream stays whole for whoever reads next.
      queue->pushFront(collected);
      return fail();
    }
    collected.insert(collected.end(), chunk.begin(), chunk.end());
    // The deadline is renewed after each chunk. With a 1 s time-out, chunks arriving at 0.9 s and
    // 1.7 s both count.
    deadline = platform::Clock::current().deadlineAfter(patience);
  }
  return Bytes(collected.begin() + offset, collected.end());
}

bool NLBlueToothV100Connection::write(const Bytes& frame, NLErrorPtr* error) {
  auto socket = this->socket();
  // A null socket and a refused write both give the out-of-line error.
  if (socket && socket->write(frame)) return true;
  if (error) *error = NLDeviceOutofLineError::errorWithReason("device is disconnected, ble write data failed!!!");
  return false;
}

// The count is ignored and the whole queue is cleared.
void NLBlueToothV100Connection::clearBuffer(int32_t, NLErrorPtr*) {
  if (auto queue = dataQueue()) queue->clear();
}

void NLBlueToothV100Connection::interruptRead() {
  // The flag is set before the queue is interrupted, so a pull woken by the interrupt sees it
  // through its stop predicate.
  interrupted_.store(true);
  if (auto queue = dataQueue()) queue->interrupt();
}

// --- NLBlueToothConnector -------------------------------------------------------------

NLBlueToothConnector::NLBlueToothConnector()
    : NLBlueToothConnector(std::make_shared<NLMESeriesDeviceTouchController>(),
                           std::make_shared<NLMEPayloadSerializer>()) {}

NLBlueToothConnector::NLBlueToothConnector(std::shared_ptr<NLDeviceTouchController> touchController,
                                           std::shared_ptr<NLCommandSerializer> serializer)
    : deviceTouchController_(std::move(touchController)), commandSerializer_(std::move(serializer)) {}

std::shared_ptr<NLDeviceConnection> NLBlueToothConnector::createWithParams(const NLDeviceConnParams& params,
                                                                          int64_t connectId, NLErrorPtr* error) {
  // Only type 1 is served. Type 2, for example, gives "NotSupportedConnTypeException not
  // support:2".
  if (params.connectType() == 1) return createV100WithParams(params, connectId, error);
  if (error)
    *error = NLError::errorWithDomain("NotSupportedConnTypeException not support:" +
                                          std::to_string(params.connectType()),
                                      -1);
  return nullptr;
}

std::shared_ptr<NLDeviceConnection> NLBlueToothConnector::createV100WithParams(const NLDeviceConnParams& params,
                                                                              int64_t connectId, NLErrorPtr* error) {
  const platform::Value uuid = params.paramForKey(NLBlueToothV100ConnParams::kUuidKey);
  // A UUID of blanks only, such as "  ", is rejected, but an accepted UUID is passed on untrimmed.
  if (!uuid.isString() || trimBlanks(uuid.asString()).empty()) {
    if (error) *error = NLError::errorWithDomain("Connect to ble device failed for uuid is empty!!!", -1);
    return nullptr;
  }
  auto socket = std::make_shared<NLBluetoothSocket>(uuid.asString());
  std::string why;
  auto connection = NLBlueToothV100Connection::initWithTouchController(deviceTouchController_, commandSerializer_,
                                                                       socket, connectId, &why);
  // The reason from open is logged under "RIRUD" and carried as the error's localized failure
  // reason.
  if (!connection) {
    platform::log::warning("RIRUD", "connect to ble device " + uuid.asString() + " failed: " + why);
    if (error)
      *error = NLError::errorWithDomain("Connect to ble device failed", -1,
                                        platform::Dictionary{{std::string(platform::kLocalizedFailureReasonKey), why}});
    return nullptr;
  }
  return connection;
}
