/*
 * Runs the audio-jack connection on top of the shared audio port. Opening registers the connection
 * with the port as its message listener, headset listener and open callback, and starts the port's
 * launch. It then waits in 0.8 s slices until the launch callback, an unplug or the last slice,
 * and the launch data decides whether it succeeded. While open, the port pushes reader messages
 * into the connection's data queue; read pulls from that queue with a time-out that restarts with
 * each chunk, and write hands frames straight to the port. Closing detaches from the port and
 * releases a waiter still blocking open.
 */
#include "MTypeSDK/RIRUD/NLAudioPortConnection.h"

#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/clock.h"

using platform::Bytes;

// --- Opening and closing ------------------------------------------------------------

NLAudioPortV100Connection::NLAudioPortV100Connection(std::shared_ptr<NLCommandSerializer> serializer,
                                                     int64_t connectId)
    : NLAbstractDuplexDeviceConnection(nullptr, std::move(serializer), connectId) {}

NLAudioPortV100Connection::~NLAudioPortV100Connection() { implClose(); }

// open() needs shared_from_this, so it cannot run in the constructor; the object is made shared
// first and dropped when open fails.
std::shared_ptr<NLAudioPortV100Connection> NLAudioPortV100Connection::initWithCommandSerializer(
    std::shared_ptr<NLCommandSerializer> serializer, int64_t connectId) {
  auto connection = std::make_shared<NLAudioPortV100Connection>(std::move(serializer), connectId);
  if (!connection->open()) return nullptr;
  return connection;
}

std::string NLAudioPortV100Connection::launchEventName() const {
  return std::string(NLEventConst::EVENT_DEVICE_LAUNCH_FINISH_) + connectionId();
}

std::string NLAudioPortV100Connection::closeEventName() const {
  return std::string(NLEventConst::EVENT_DEVICE_CONN_CLOSE_) + connectionId();
}

std::optional<Bytes> NLAudioPortV100Connection::launchData() const {
  platform::MutexLock lock(mutex_);
  return launchData_;
}

bool NLAudioPortV100Connection::open() {
  auto self = std::static_pointer_cast<NLAudioPortV100Connection>(shared_from_this());
  auto port = NLAudioPort::sharedInstance();
  port->setDetectDeviceChange(true);
  port->setListener(std::weak_ptr<NLDeviceCommunicatorListener>(self));
  port->registerHeadsetListener(std::weak_ptr<NLAudioHeadsetListener>(self));
  {
    platform::MutexLock lock(mutex_);
    audioPort_ = port;
    dataQueue_ = std::make_shared<NLDataQueue>();
  }
  port->startWithDuration(kOpenDuration, std::weak_ptr<NLAudioOpenCallback>(self));
  // Each pass waits at most 0.8 s on a fresh waiter published in connWaiter_, so plug and unplug
  // reports can end it early. Eight passes give at most 6.4 s, and after the sixth (4.8 s) the
  // launch is asked for again. A plug report only cuts a pass short; the two flags decide whether
  // to stop.
  for (int wait = 1; wait <= kOpenWaits; ++wait) {
    auto waiter = std::make_shared<NLOperationWaiter>();
    {
      platform::MutexLock lock(mutex_);
      connWaiter_ = waiter;
    }
    waiter->wait(kOpenWaitSeconds);
    if (isOpenFinish_.load() || unplugged_.load()) break;
    if (wait == kReopenAfterWaits) port->startWithDuration(kOpenDuration, std::weak_ptr<NLAudioOpenCallback>(self));
  }
  {
    platform::MutexLock lock(mutex_);
    connWaiter_.reset();
  }
  // Success needs non-empty launch data and no unplug during the wait; a failed launch callback
  // leaves launchData_ empty.
  const auto data = launchData();
  isConnected_.store(data && !data->empty() && !unplugged_.load());
  const std::string name = launchEventName();
  if (isConnected_.load()) {
    platform::Dictionary info;
    info.set(kLaunchDataKey, platform::Value(*data));
    NLDeviceEventDispatcher::sharedInstance().dispatchEvent(std::make_shared<NLDeviceLaunchEvent>(name, info));
    startService();
    // From here an unplug report closes the connection itself; before this point the report only
    // clears isConnected_, which the check below catches.
    returned_.store(true);
    // Pulled out between the launch and the start: nothing could close it then.
    if (isConnected_.load()) return true;
    returned_.store(false);
    close();
    return false;
  }
  // The failure event's error takes the event name as its domain, with code -1.
  NLDeviceEventDispatcher::sharedInstance().dispatchEvent(
      std::make_shared<NLDeviceLaunchEvent>(name, NLError::errorWithDomain(name, -1)));
  implClose();
  return false;
}

// Detaches under mutex_ and calls the port only after the lock is released, since the port's
// callbacks into this connection take mutex_. It also runs from the destructor, where every field
// may already be empty after an earlier close.
void NLAudioPortV100Connection::implClose() {
  isConnected_.store(false);
  stopService();
  std::shared_ptr<NLAudioPort> port;
  std::shared_ptr<NLDataQueue> queue;
  std::shared_ptr<NLOperationWaiter> waiter;
  {
    platform::MutexLock lock(mutex_);
    port = std::move(audioPort_);
    audioPort_.reset();
    queue = std::move(dataQueue_);
    dataQueue_.reset();
    waiter = std::move(connWaiter_);
    connWaiter_.reset();
    launchData_.reset();
  }
  if (port) {
    port->unregisterHeadsetListener(this);
    port->stop();
    // The port no longer calls a connection that has closed.
    if (auto current = port->listener(); !current || current.get() == static_cast<NLDeviceCommunicatorListener*>(this))
      port->setListener({});
  }
  if (queue) queue->clear();
  // Releasing the waiter makes an open() still in its wait loop check its flags at once.
  if (waiter && waiter->isWaiting()) waiter->invoke();
}

void NLAudioPortV100Connection::invokeWaiter() {
  std::shared_ptr<NLOperationWaiter> waiter;
  {
    platform::MutexLock lock(mutex_);
    waiter = connWaiter_;
  }
  if (waiter) waiter->invoke();
}

// --- Port callbacks ---------------------------------------------------------------------

void NLAudioPortV100Connection::onOpenCallback(const std::optional<platform::Dictionary>& info, NLErrorPtr error) {
  {
    platform::MutexLock lock(mutex_);
    launchData_.reset();
    // Only a non-empty byte value under the port's key counts, and an error discards it even when
    // a dictionary came.
    if (info) {
      const platform::Value& data = info->get(NLAudioPort::kOpenInfoDataKey);
      if (const Bytes* bytes = data.bytes(); bytes && !bytes->empty()) launchData_ = *bytes;
    }
    if (error) launchData_.reset();
  }
  // The flag is set after the data, so open() finds the data once it sees the flag. Nothing here
  // releases the waiter, so open() notices the outcome at the end of its current 0.8 s wait; a
  // failure also ends the waiting, with no data.
  isOpenFinish_.store(true);
}

void NLAudioPortV100Connection::onReceivedMessage(const Bytes& message) {
  std::shared_ptr<NLDataQueue> queue;
  {
    platform::MutexLock lock(mutex_);
    queue = dataQueue_;
  }
  // After a close dataQueue_ is empty, so messages that arrive late are dropped.
  if (queue) queue->push(message);
}

// Ends the current open wait early; open() then rechecks its flags and, if neither is set, starts
// the next wait.
void NLAudioPortV100Connection::onHeadsetPlugged() { invokeWaiter(); }

void NLAudioPortV100Connection::onHeadsetUnPlugged() {
  if (!returned_.load()) {
    // Still opening: the wait ends early and the open fails.
    unplugged_.store(true);
    isConnected_.store(false);
    invokeWaiter();
    return;
  }
  // exchange lets only the first report close the connection and dispatch the close event;
  // repeated reports, and reports after a close, do nothing.
  if (!isConnected_.exchange(false)) return;
  invokeWaiter();
  close();
  const std::string name = closeEventName();
  NLDeviceEventDispatcher::sharedInstance().dispatchEvent(
      std::make_shared<NLConnectionCloseEvent>(name, NLError::errorWithDomain(name, -1)));
}

// --- Transport ----------------------------------------------------------------------------

std::optional<Bytes> NLAudioPortV100Connection::read(int32_t count, NLErrorPtr* error) {
  // A one-second read with nothing skipped.
  return read(count, 0, kReadTimeoutSeconds, error);
}

std::optional<Bytes> NLAudioPortV100Connection::read(int32_t length, int32_t offset, int32_t timeout,
                                                     NLErrorPtr* error) {
  auto fail = [&] {
    if (error) *error = NLError::errorWithDomain("read buffer timeout!", -1);
    return std::nullopt;
  };
  std::shared_ptr<NLDataQueue> queue;
  {
    platform::MutexLock lock(mutex_);
    queue = dataQueue_;
  }
  // A negative length or offset, or a closed connection, fails at once; length 0 with offset 0
  // returns empty bytes without waiting.
  if (!queue || length < 0 || offset < 0) return fail();
  const size_t target = static_cast<size_t>(length) + static_cast<size_t>(offset);
  const platform::Duration patience = platform::fromSeconds(timeout);
  // The deadline restarts after each chunk, so the time-out counts from the last bytes received:
  // with timeout 1, each returned chunk gives the read one more second.
  platform::TimeTicks deadline = platform::Clock::current().deadlineAfter(patience);
  bool interrupted = false;
  // interruptRead's flag is consumed here, so one interruption ends one read; once seen, it stays
  // true for the rest of this read.
  auto stop = [&] {
    if (interrupted_.exchange(false)) interrupted = true;
    return interrupted;
  };
  Bytes collected;
  while (collected.size() < target) {
    Bytes chunk = queue->pullUntil(target - collected.size(), deadline, stop);
    // An empty chunk fails the read, and the bytes already collected go back to the front of the
    // queue so the next read sees them.
    if (chunk.empty()) {
      queue->pushFront(collected);
      return fail();
    }
    collected.insert(collected.end(), chunk.begin(), chunk.end());
    deadline = platform::Clock::current().deadlineAfter(patience);
  }
  // Example: length 4 with offset 2 collects 6 bytes and returns the last 4.
  return Bytes(collected.begin() + offset, collected.end());
}

bool NLAudioPortV100Connection::write(const Bytes& frame, NLErrorPtr*) {
  std::shared_ptr<NLAudioPort> port;
  {
    platform::MutexLock lock(mutex_);
    port = audioPort_;
  }
  // sendCommand gives no result, so the write counts as done once it is handed to the port.
  if (port) port->sendCommand(frame);
  return true;
}

// The count is ignored and the whole queue is cleared.
void NLAudioPortV100Connection::clearBuffer(int32_t, NLErrorPtr*) {
  platform::MutexLock lock(mutex_);
  if (dataQueue_) dataQueue_->clear();
}

void NLAudioPortV100Connection::interruptRead() {
  // The flag is set before the queue is interrupted, so a read woken by the interruption finds it
  // in its stop check.
  interrupted_.store(true);
  platform::MutexLock lock(mutex_);
  if (dataQueue_) dataQueue_->interrupt();
}

// --- NLAudioPortConnector -------------------------------------------------------------------

NLAudioPortConnector::NLAudioPortConnector() : NLAudioPortConnector(std::make_shared<NLMEPayloadSerializer>()) {}

NLAudioPortConnector::NLAudioPortConnector(std::shared_ptr<NLCommandSerializer> serializer)
    : commandSerializer_(std::move(serializer)) {}

std::shared_ptr<NLDeviceConnection> NLAudioPortConnector::createWithParams(const NLDeviceConnParams& params,
                                                                           int64_t connectId, NLErrorPtr* error) {
  // Only connection type 0 is supported; any other type fails with that type in the error's
  // domain.
  if (params.connectType() == 0) return createV100WithParams(params, connectId, error);
  if (error)
    *error = NLError::errorWithDomain(
        "NotSupportedConnTypeException not support:" + std::to_string(params.connectType()), -1);
  return nullptr;
}

// The params are not used; failure means the open did not reach a launch.
std::shared_ptr<NLDeviceConnection> NLAudioPortConnector::createV100WithParams(const NLDeviceConnParams&,
                                                                               int64_t connectId, NLErrorPtr* error) {
  auto connection = NLAudioPortV100Connection::initWithCommandSerializer(commandSerializer_, connectId);
  if (!connection && error) *error = NLError::errorWithDomain("Connect to audio device failed", -1);
  return connection;
}

// --- NLAudioPortHelper ------------------------------------------------------------------------

std::shared_ptr<NLAudioPortHelper> NLAudioPortHelper::sharedInstance() {
  // The static local builds the helper once, thread-safely, and switches the port's plug detection
  // on at that moment.
  static std::shared_ptr<NLAudioPortHelper> instance = [] {
    auto helper = std::make_shared<NLAudioPortHelper>();
    NLAudioPort::sharedInstance()->setDetectDeviceChange(true);
    return helper;
  }();
  return instance;
}

bool NLAudioPortHelper::isDevicePresent() { return NLAudioPort::sharedInstance()->isDetectedDevice(); }

void NLAudioPortHelper::registerAudioPortListener(std::weak_ptr<NLAudioPortListener> listener) {
  auto helper = sharedInstance();
  {
    platform::MutexLock lock(helper->mutex_);
    helper->listener_ = std::move(listener);
  }
  NLAudioPort::sharedInstance()->registerHeadsetListener(std::weak_ptr<NLAudioHeadsetListener>(helper));
}

void NLAudioPortHelper::unregisterAudioPortListener() {
  auto helper = sharedInstance();
  {
    platform::MutexLock lock(helper->mutex_);
    helper->listener_.reset();
  }
  NLAudioPort::sharedInstance()->unregisterHeadsetListener(helper.get());
}

// The listener is taken under mutex_ and called only after the lock is released.
void NLAudioPortHelper::onHeadsetPlugged() {
  std::shared_ptr<NLAudioPortListener> listener;
  {
    platform::MutexLock lock(mutex_);
    listener = listener_.lock();
  }
  if (listener) listener->onDevicePlugged();
}

void NLAudioPortHelper::onHeadsetUnPlugged() {
  std::shared_ptr<NLAudioPortListener> listener;
  {
    platform::MutexLock lock(mutex_);
    listener = listener_.lock();
  }
  if (listener) listener->onDeviceUnplugged();
}
