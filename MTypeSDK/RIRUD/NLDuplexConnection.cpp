#include "MTypeSDK/RIRUD/NLDuplexConnection.h"

#include <algorithm>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "platform/foundation/log.h"

namespace {

constexpr const char* kTag = "NLDuplexConnection";

NLErrorPtr disconnectError(const char* reason) { return NLDeviceOutofLineError::errorWithCode(-102, reason); }

}  // namespace

// --- NLAbstractDeviceConnection ---------------------------------------------

NLAbstractDeviceConnection::NLAbstractDeviceConnection(std::shared_ptr<NLDeviceTouchController> touchController,
                                                       std::shared_ptr<NLCommandSerializer> serializer,
                                                       int64_t connectId)
    : connectionId_(std::to_string(connectId)),
      touchController_(std::move(touchController)),
      cmdSerializer_(std::move(serializer)) {}

std::shared_ptr<NLDeviceResponse> NLAbstractDeviceConnection::send(std::shared_ptr<NLDeviceCommand> cmd,
                                                                   NLErrorPtr* error) {
  return send(std::move(cmd), -1.0, nullptr, error);
}

std::shared_ptr<NLDeviceResponse> NLAbstractDeviceConnection::send(
    std::shared_ptr<NLDeviceCommand> cmd, std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
    NLErrorPtr* error) {
  return send(std::move(cmd), -1.0, std::move(eventListener), error);
}

std::shared_ptr<NLDeviceResponse> NLAbstractDeviceConnection::send(std::shared_ptr<NLDeviceCommand> cmd,
                                                                   double timeout, NLErrorPtr* error) {
  return send(std::move(cmd), timeout, nullptr, error);
}

std::shared_ptr<NLDeviceResponse> NLAbstractDeviceConnection::send(std::shared_ptr<NLDeviceCommand>, double,
                                                                   std::shared_ptr<NLInvokeStateNotifyListener>,
                                                                   NLErrorPtr*) {
  return nullptr;
}

bool NLAbstractDeviceConnection::isTouch() {
  if (isClosed() || !touchController_) return false;
  return touchController_->isTouch(*this);
}

std::optional<platform::Bytes> NLAbstractDeviceConnection::requestToPayload(const NLDeviceCommand& cmd,
                                                                            NLErrorPtr* error) {
  if (!cmdSerializer_) return std::nullopt;
  return cmdSerializer_->toRequestPayload(cmd, error);
}

std::shared_ptr<NLDeviceResponse> NLAbstractDeviceConnection::loadDeviceResponseWithCmd(
    const NLDeviceCommand& cmd, const platform::Bytes& payload) {
  return cmdSerializer_ ? cmdSerializer_->loadDeviceResponse(cmd, payload) : nullptr;
}

std::shared_ptr<NLDeviceResponse> NLAbstractDeviceConnection::loadNotifiedDeviceResponseWithCmd(
    const NLDeviceCommand& cmd, const platform::Bytes& payload) {
  return cmdSerializer_ ? cmdSerializer_->loadNotifiedDeviceResponse(cmd, payload) : nullptr;
}

std::shared_ptr<const NLCommandDescription> NLAbstractDeviceConnection::descriptionForDeviceCmd(
    const NLDeviceCommand& cmd) {
  return cmdSerializer_ ? cmdSerializer_->cmdDescription(cmd) : nullptr;
}

// --- NLAbstractDuplexDeviceConnection: frames -------------------------------

std::shared_ptr<NLSimIdGenerator> NLAbstractDuplexDeviceConnection::simIdGenerator() const {
  platform::MutexLock lock(stateMutex_);
  return simIdGenerator_;
}

const std::string& NLAbstractDuplexDeviceConnection::idGenSync() {
  static const std::string key = "NLAbstractDuplexDeviceConnection.serial";
  return key;
}

std::optional<platform::Bytes> NLAbstractDuplexDeviceConnection::makeupPayload(const platform::Bytes& serial,
                                                                               const platform::Bytes& cmdcode,
                                                                               const platform::Bytes& body) {
  if (serial.empty()) return std::nullopt;
  auto frame = NLLinkFrame::encode(serial[0], cmdcode, body);
  if (!frame) return std::nullopt;
  return platform::Bytes(frame->begin() + 1, frame->end() - 1);  // without STX and LRC
}

bool NLAbstractDuplexDeviceConnection::validateLRC(const platform::Bytes& frame, uint8_t lrc, NLErrorPtr* error) {
  uint8_t expected = NLLinkFrame::lrc(frame);
  if (expected == lrc) return true;
  if (error) {
    *error = NLError::errorWithDomain("lrc not match!expected;" + NLISOUtils::hexStringWithByte(expected) +
                                          ",but is " + NLISOUtils::hexStringWithByte(lrc),
                                      -1);
  }
  return false;
}

// --- NLAbstractDuplexDeviceConnection: lifecycle ----------------------------

NLAbstractDuplexDeviceConnection::NLAbstractDuplexDeviceConnection(
    std::shared_ptr<NLDeviceTouchController> touchController, std::shared_ptr<NLCommandSerializer> serializer,
    int64_t connectId)
    : NLAbstractDeviceConnection(std::move(touchController), std::move(serializer), connectId) {}

NLAbstractDuplexDeviceConnection::~NLAbstractDuplexDeviceConnection() {
  // The threads hold the connection while they run, so only a connection that
  // was never started or has been stopped gets here; drop what is left.
  if (timeoutCheckTimer_) timeoutCheckTimer_->invalidate();
  if (timeoutCheckThread_) timeoutCheckThread_->stopRunLoop();
}

void NLAbstractDuplexDeviceConnection::startService() {
  // A running service ends first, as closing would (its open requests get the
  // disconnect response); so does the time-out thread of a service that its
  // reader thread closed.
  stopService();
  auto self = std::static_pointer_cast<NLAbstractDuplexDeviceConnection>(shared_from_this());
  uint64_t generation;
  std::shared_ptr<platform::Thread> previousReader;
  {
    platform::MutexLock lock(stateMutex_);
    generation = ++generation_;
    simIdGenerator_ = NLSimIdGenerator::initWithMaxValue(254);
    requestDataFrameMapping_.clear();
    lastCmdSerial_ = -1;
    if (!deliveryQueue_) deliveryQueue_ = platform::DispatchQueue::serial("NLDuplexConnection.delivery." + connectionId());
    previousReader = lastReader_;
    {
      platform::MutexLock listeners(listenersMutex_);
      dmListenerMaps_.clear();
    }
    implClosed_.store(false);
    closed_.store(false);
  }
  // A stop on another thread may not have joined the old reader yet: the new
  // one waits for it before its first read, so there is only ever one reader.
  auto reader = platform::Thread::create("NLDuplexConnection.reader." + connectionId(),
                                         [self, generation, previousReader] {
                                           if (previousReader) previousReader->join();
                                           self->readerRun(generation);
                                         });
  auto timeoutThread = platform::Thread::startWithRunLoop("NLDuplexConnection.timeout." + connectionId());
  std::weak_ptr<NLAbstractDuplexDeviceConnection> weak = self;
  auto timer = platform::Timer::create(platform::fromSeconds(kTimeoutCheckInterval), true, [weak](platform::Timer&) {
    if (auto conn = weak.lock()) conn->checkTimeoutFrame();
  });
  timeoutThread->runLoop()->addTimer(timer);
  bool stillOurs;
  {
    platform::MutexLock lock(stateMutex_);
    stillOurs = generation_.load() == generation;
    if (stillOurs) {
      readerThread_ = reader;
      lastReader_ = reader;
      timeoutCheckThread_ = timeoutThread;
      timeoutCheckTimer_ = timer;
    }
  }
  if (!stillOurs) {
    // Stopped while starting, before that stop could see these threads.
    timer->invalidate();
    timeoutThread->stopRunLoop();
    timeoutThread->join();
    return;
  }
  reader->start();
}

void NLAbstractDuplexDeviceConnection::stopService() {
  std::shared_ptr<platform::Thread> reader, timeoutThread;
  std::shared_ptr<platform::Timer> timer;
  std::vector<std::shared_ptr<NLDataFramePackage>> open;
  {
    platform::MutexLock lock(stateMutex_);
    closed_.store(true);
    ++generation_;
    reader = std::move(readerThread_);
    timeoutThread = std::move(timeoutCheckThread_);
    timer = std::move(timeoutCheckTimer_);
    for (auto& [serial, record] : requestDataFrameMapping_) open.push_back(record);
    requestDataFrameMapping_.clear();
    simIdGenerator_.reset();
    lastCmdSerial_ = -1;
    platform::MutexLock listeners(listenersMutex_);
    dmListenerMaps_.clear();
  }
  // The state is settled; what follows calls out (wakes senders, joins) with
  // no lock held.
  for (auto& record : open) record->notifyResultForDeviceDisconnet();
  wakeGateWaiters();
  if (timer) timer->invalidate();
  if (timeoutThread) {
    timeoutThread->stopRunLoop();
    if (!timeoutThread->isCurrent()) timeoutThread->join();
  }
  if (reader) {
    reader->cancel();
    interruptRead();
    if (!reader->isCurrent()) reader->join();
  }
}

std::vector<std::shared_ptr<NLDataFramePackage>> NLAbstractDuplexDeviceConnection::takeAllRequests() {
  platform::MutexLock lock(stateMutex_);
  std::vector<std::shared_ptr<NLDataFramePackage>> all;
  for (auto& [serial, record] : requestDataFrameMapping_) all.push_back(record);
  requestDataFrameMapping_.clear();
  return all;
}

void NLAbstractDuplexDeviceConnection::executeClose(bool fromReader) {
  bool wasClosed;
  std::shared_ptr<platform::Thread> reader;
  {
    platform::MutexLock lock(stateMutex_);
    wasClosed = closed_.exchange(true);
    reader = readerThread_;
  }
  // Marked closed first, so no sender can enter a request after this sweep,
  // and no gate wait goes on.
  for (auto& record : takeAllRequests()) record->notifyResultForDeviceDisconnet();
  wakeGateWaiters();
  if (wasClosed) return;
  if (fromReader || (reader && reader->isCancelled())) return;
  if (reader) reader->cancel();
  removeAllListeners();
  if (!implClosed_.exchange(true)) implClose();
  stopService();
}

// --- Sending -------------------------------------------------------------------

NLAbstractDuplexDeviceConnection::GateWait NLAbstractDuplexDeviceConnection::acquireGate(
    bool forDelivery, platform::TimeTicks deadline) {
  platform::MutexLock lock(gate_);
  // The closed flag is set before the closer takes this lock to wake the
  // waiters, so a wait that looked before it was set is woken after.
  const bool free = gate_.awaitUntil([this] {
    gate_.assertHeld();  // the clock asks with the lock held
    return closed_.load() || (!inFlight_ && resetPending_ == 0);
  }, deadline);
  if (closed_.load()) return GateWait::kClosed;
  if (!free) return GateWait::kTimedOut;
  if (!forDelivery) inFlight_ = true;
  return GateWait::kTaken;
}

void NLAbstractDuplexDeviceConnection::releaseGate() {
  platform::MutexLock lock(gate_);
  inFlight_ = false;
}

void NLAbstractDuplexDeviceConnection::wakeGateWaiters() {
  platform::MutexLock lock(gate_);  // its release asks the waiters' conditions again
}

std::shared_ptr<NLDeviceResponse> NLAbstractDuplexDeviceConnection::send(
    std::shared_ptr<NLDeviceCommand> cmd, double timeout, std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
    NLErrorPtr* error) {
  if (closed_.load()) return NLErrorResponse::initWithError(disconnectError("device disconnet"));
  // Waiting behind another request counts against this one's own time-out
  // (or the life cap without one), as if it had been written and left
  // unanswered all that time.
  const auto& clock = platform::Clock::current();
  const platform::TimeTicks deadline =
      timeout > 0 ? clock.deadlineAfter(platform::fromSeconds(timeout))
                  : clock.deadlineAfter(std::chrono::seconds(kLifeCapSeconds) + platform::Duration(1));
  switch (acquireGate(false, deadline)) {
    case GateWait::kTaken: break;
    case GateWait::kClosed: return NLErrorResponse::initWithError(disconnectError("device disconnet"));
    case GateWait::kTimedOut: return NLDataFramePackage::timeoutResponse();
  }
  auto response = sendInFlight(cmd, timeout, std::move(eventListener), error);
  if (response && response->isUserCanceled()) {
    // The reader is being reset for this cancel: return after it, so that the
    // caller's next command cannot overtake the cancel-and-reset. That reset
    // is a request with its own bound, and a close ends it.
    platform::MutexLock lock(gate_);
    gate_.await([this] {
      gate_.assertHeld();  // the clock asks with the lock held
      return resetPending_ == 0 || closed_.load();
    });
  }
  releaseGate();
  return response;
}

std::shared_ptr<NLDeviceResponse> NLAbstractDuplexDeviceConnection::sendInFlight(
    const std::shared_ptr<NLDeviceCommand>& cmd, double timeout,
    std::shared_ptr<NLInvokeStateNotifyListener> eventListener, NLErrorPtr* error) {
  auto self = std::static_pointer_cast<NLAbstractDuplexDeviceConnection>(shared_from_this());
  auto record = NLDataFramePackage::initWithDeviceCmd(cmd, self);
  record->setTimeout(timeout);
  record->setEventListener(std::move(eventListener));

  NLErrorPtr serializationError;
  auto frame = record->pack(&serializationError);
  // A clear PIN or key: frame and command copies are overwritten on every way out.
  struct WipeOnExit {
    NLDeviceCommand* cmd;
    std::optional<platform::Bytes>* frame;
    ~WipeOnExit() {
      if (!cmd || !cmd->carriesSecrets()) return;
      if (*frame) nlWipeBytes(**frame);
      cmd->wipeSecrets();
    }
  } wipeOnExit{cmd.get(), &frame};
  if (!frame || frame->empty()) {
    // Nothing goes out; the record never enters the map.
    NLErrorPtr err = serializationError;
    if (!err) {
      auto desc = cmd ? descriptionForDeviceCmd(*cmd) : nullptr;
      std::string code = desc ? NLISOUtils::hexStringWithData(desc->cmdCode()) : "";
      err = NLError::errorWithDomain("request cmd[" + code + "] pack error!", -103);
    }
    if (error) *error = err;
    return NLErrorResponse::initWithError(err);
  }

  {
    platform::MutexLock lock(stateMutex_);
    if (closed_.load()) return NLErrorResponse::initWithError(disconnectError("device disconnet"));
    lastCmdSerial_ = record->serialId();
    requestDataFrameMapping_[record->serialId()] = record;
  }

  record->refreshedTime();
  NLErrorPtr writeError;
  if (!write(*frame, &writeError)) {
    {
      platform::MutexLock lock(stateMutex_);
      auto it = requestDataFrameMapping_.find(record->serialId());
      if (it != requestDataFrameMapping_.end() && it->second == record) requestDataFrameMapping_.erase(it);
    }
    record->notifyResultForDeviceDisconnet();
    platform::log::warning(kTag, "write failed: " + (writeError ? writeError->domain : std::string("unknown")));
    return record->waitResult();
  }
  record->refreshedTime();
  record->awaitFinished();
  {
    // Whoever finished the record may not have taken it out yet; a finished
    // request never stays in the map once its sender has returned.
    platform::MutexLock lock(stateMutex_);
    auto it = requestDataFrameMapping_.find(record->serialId());
    if (it != requestDataFrameMapping_.end() && it->second == record) requestDataFrameMapping_.erase(it);
  }
  return record->waitResult();
}

// --- Cancelling ---------------------------------------------------------------

void NLAbstractDuplexDeviceConnection::cancelAllRequest() {
  std::vector<std::shared_ptr<NLDataFramePackage>> open;
  bool resetReader = false;
  {
    platform::MutexLock lock(stateMutex_);
    for (auto& [serial, record] : requestDataFrameMapping_) {
      open.push_back(record);
      if (serial == lastCmdSerial_) resetReader = true;
    }
    requestDataFrameMapping_.clear();
  }
  if (open.empty()) return;
  resetReader = resetReader && !closed_.load();
  if (resetReader) {
    // Registered before the cancelled sender wakes, so it waits for the reset.
    platform::MutexLock lock(gate_);
    ++resetPending_;
  }
  for (auto& record : open) record->notifyResultForDoCancel();
  if (!resetReader) return;
  sendInFlight(std::make_shared<NLCmdCancelAndReset>(), 0.5, nullptr, nullptr);
  platform::MutexLock lock(gate_);
  --resetPending_;
}

// --- Receiving ------------------------------------------------------------------

bool NLAbstractDuplexDeviceConnection::stillRunning(uint64_t generation) const {
  return !closed_.load() && generation_.load() == generation;
}

void NLAbstractDuplexDeviceConnection::readerRun(uint64_t generation) {
  auto reader = platform::Thread::current();
  NLLinkFrame::Decoder decoder;
  while (stillRunning(generation) && !reader->isCancelled()) {
    // Exactly what the field under way still needs, so no read takes bytes
    // of the next frame.
    const size_t wanted = decoder.needed();
    NLErrorPtr error;
    auto bytes = read(static_cast<int32_t>(wanted), &error);
    if (!stillRunning(generation)) break;
    if (!bytes || bytes->size() != wanted) {
      decoder.reset();  // a failed read ends the frame attempt
      continue;
    }
    for (auto& output : decoder.push(*bytes)) received(output);
  }
  if (generation_.load() == generation) executeClose(true);
}

void NLAbstractDuplexDeviceConnection::received(const NLLinkFrame::Decoder::Output& output) {
  if (output.frame) {
    // A frame with a bad LRC never gets here: it is dropped, and the sender
    // keeps waiting for the real reply.
    if (output.frame->type == NLLinkFrame::kTypeRequest) {
      processRslt(output.frame->serial, output.frame->body);
    } else {
      notifyCmd(output.frame->code, output.frame->body);
    }
    return;
  }
  platform::log::debug(kTag, std::string("dropped ") + std::to_string(output.dropped) + " bytes: " +
                                 NLLinkFrame::describe(output.reason));
  switch (output.reason) {
    case NLLinkFrame::Discard::kNoise:
    case NLLinkFrame::Discard::kBadLRC:
      break;
    default: {
      // A broken header or end: whatever the transport holds is suspect.
      NLErrorPtr ignored;
      clearBuffer(NLLinkFrame::kMaxLength, &ignored);
    }
  }
}

void NLAbstractDuplexDeviceConnection::processRslt(uint8_t serial, const platform::Bytes& body) {
  int64_t key = (static_cast<int64_t>(serial) + 255) % 256;  // (serial - 1) mod 256
  std::shared_ptr<NLDataFramePackage> record;
  {
    platform::MutexLock lock(stateMutex_);
    auto it = requestDataFrameMapping_.find(key);
    if (it == requestDataFrameMapping_.end()) return;  // late reply: expired, cancelled or closed
    record = it->second;
  }
  if (!record->notifyResult(body)) return;  // progress
  platform::MutexLock lock(stateMutex_);
  auto it = requestDataFrameMapping_.find(key);
  if (it != requestDataFrameMapping_.end() && it->second == record) requestDataFrameMapping_.erase(it);
}

void NLAbstractDuplexDeviceConnection::notifyCmd(const platform::Bytes& cmdCode, const platform::Bytes& body) {
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    platform::MutexLock lock(stateMutex_);
    queue = deliveryQueue_;
  }
  if (!queue) return;
  auto self = std::static_pointer_cast<NLAbstractDuplexDeviceConnection>(shared_from_this());
  queue->async([self, cmdCode, body] {
    // Delivered once the request in flight (if any) has finished, or the
    // connection has closed: the frame came while the link was up, and the
    // listeners still registered get it.
    (void)self->acquireGate(true, platform::kNoDeadline);
    std::vector<std::shared_ptr<NLDirectMessageListener>> listeners;
    {
      platform::MutexLock lock(self->listenersMutex_);
      for (auto& [id, listener] : self->dmListenerMaps_) listeners.push_back(listener);
    }
    for (auto& listener : listeners) {
      const platform::ClassInfo* cls = listener->ListenerCommandClass();
      auto cmd = cls ? std::dynamic_pointer_cast<NLDeviceCommand>(cls->create()) : nullptr;
      if (cmd) {
        platform::Bytes payload(body.size() >= 2 ? body.begin() + 2 : body.end(), body.end());
        listener->notify(self->loadNotifiedDeviceResponseWithCmd(*cmd, payload));
      } else {
        listener->notifyCmd(cmdCode, body);
      }
    }
  });
}

void NLAbstractDuplexDeviceConnection::checkTimeoutFrame() {
  std::vector<std::pair<int64_t, std::shared_ptr<NLDataFramePackage>>> snapshot;
  {
    platform::MutexLock lock(stateMutex_);
    if (requestDataFrameMapping_.empty()) return;
    snapshot.assign(requestDataFrameMapping_.begin(), requestDataFrameMapping_.end());
  }
  const platform::TimeTicks now = platform::Clock::current().ticks();
  std::vector<int64_t> expired;
  for (auto& [serial, record] : snapshot) {
    if (record && now < record->expiresAt()) continue;
    if (record) {
      record->setIsProcessTimeout(true);
      record->notifyResultForTimeout();
    }
    expired.push_back(serial);
  }
  if (expired.empty()) return;
  platform::MutexLock lock(stateMutex_);
  for (int64_t serial : expired) {
    auto it = requestDataFrameMapping_.find(serial);
    auto snap = std::find_if(snapshot.begin(), snapshot.end(), [&](auto& p) { return p.first == serial; });
    if (it != requestDataFrameMapping_.end() && it->second == snap->second) requestDataFrameMapping_.erase(it);
  }
}

// --- Listeners and views ----------------------------------------------------

void NLAbstractDuplexDeviceConnection::registerDirectMessageListener(
    std::shared_ptr<NLDirectMessageListener> listener) {
  if (!listener) return;
  std::string id = listener->ListenerId();
  platform::MutexLock lock(listenersMutex_);
  for (auto& [key, value] : dmListenerMaps_) {
    if (key == id) {
      value = std::move(listener);
      return;
    }
  }
  dmListenerMaps_.emplace_back(std::move(id), std::move(listener));
}

void NLAbstractDuplexDeviceConnection::removeDirectMessageListener(
    const std::shared_ptr<NLDirectMessageListener>& listener) {
  if (!listener) return;
  std::string id = listener->ListenerId();
  platform::MutexLock lock(listenersMutex_);
  std::erase_if(dmListenerMaps_, [&](const auto& entry) { return entry.first == id; });
}

void NLAbstractDuplexDeviceConnection::removeAllListeners() {
  platform::MutexLock lock(listenersMutex_);
  dmListenerMaps_.clear();
}

int64_t NLAbstractDuplexDeviceConnection::lastCmdSerial() const {
  platform::MutexLock lock(stateMutex_);
  return lastCmdSerial_;
}

size_t NLAbstractDuplexDeviceConnection::openRequestCount() const {
  platform::MutexLock lock(stateMutex_);
  return requestDataFrameMapping_.size();
}
