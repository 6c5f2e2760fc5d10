/*
 * Scans incoming bytes into frames, picks an action for each request (a queued action first, then
 * the code's handler, then the unknown-command handler), and turns the action's responses into a
 * queue of timed steps. Each step carries a wait, a slice of wire bytes, the frame it starts, or a
 * link fault. drain() sends the steps in order on the serial queue and pauses on the clock for any
 * step that must wait. receive() holds receiveMutex_ throughout so answers keep request order,
 * while mutex_ is dropped around handlers and callbacks. reset() raises the generation, which ends
 * any drain scheduled before it.
 */
#include "sim/mereader/me_reader_core.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// Copies the characters byte for byte; used for result digits, clock digits and the battery
// percent.
Bytes asciiBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

MeResponse MeResponse::with(std::string result, Bytes payload) {
  MeResponse response;
  response.result = std::move(result);
  response.payload = std::move(payload);
  return response;
}

MeAction MeAction::reply(std::string result, Bytes payload) {
  MeAction action;
  action.responses.push_back(MeResponse::with(std::move(result), std::move(payload)));
  return action;
}

// The action has no responses, so appendLocked adds only the fault step, and its delay counts from
// the handling of the request.
MeAction MeAction::linkFault(MeLinkFault fault, platform::Duration after) {
  MeAction action;
  action.fault = fault;
  action.faultDelay = after;
  return action;
}

// Returns *this so calls chain; responses go out in the order they were appended.
MeAction& MeAction::then(MeResponse response) {
  responses.push_back(std::move(response));
  return *this;
}

// The constructor is private, so make_shared cannot reach it; shared ownership is needed for
// weak_from_this() in startLocked and drain.
std::shared_ptr<MeReaderCore> MeReaderCore::create(std::string queueLabel) {
  return std::shared_ptr<MeReaderCore>(new MeReaderCore(std::move(queueLabel)));
}

MeReaderCore::MeReaderCore(std::string queueLabel) : queue_(platform::DispatchQueue::serial(std::move(queueLabel))) {
  installDefaults();
}

MeReaderCore::~MeReaderCore() = default;

void MeReaderCore::installDefaults() {
  platform::MutexLock lock(mutex_);  // nobody else has the core yet; the handlers take it when they run
  auto ok = [](const MeFrame&) { return MeAction::reply("00"); };
  handlers_[kCancelAndReset] = ok;
  handlers_[kEcho] = [](const MeFrame& request) { return MeAction::reply("00", request.body); };
  // The core owns its handlers and calls them only while alive.
  handlers_[kSetClock] = [this](const MeFrame& request) {
    platform::MutexLock lock(mutex_);
    // Keeps the body bytes as sent, whatever their length; read clock hands them back unchanged.
    clockDigits_.assign(request.body.begin(), request.body.end());
    return MeAction::reply("00");
  };
  handlers_[kReadClock] = [this](const MeFrame&) { return MeAction::reply("00", asciiBytes(clockDigits())); };
  // The payload is the two percent characters, then one raw byte each for charging and USB:
  // percent "85", charging 0 and usb 1 give '8', '5', 0x00, 0x01.
  handlers_[kBattery] = [this](const MeFrame&) {
    platform::MutexLock lock(mutex_);
    Bytes payload = asciiBytes(battery_.percent);
    payload.push_back(battery_.charging);
    payload.push_back(battery_.usb);
    return MeAction::reply("00", std::move(payload));
  };
  // Used when the table has no entry for a code; it replies with result "99" and no payload.
  unknownHandler_ = [](const MeFrame&) { return MeAction::reply(kUnknownCommand); };
}

void MeReaderCore::setOutput(Output output) {
  platform::MutexLock lock(mutex_);
  output_ = std::move(output);
}

void MeReaderCore::setFaultHandler(FaultHandler handler) {
  platform::MutexLock lock(mutex_);
  faultHandler_ = std::move(handler);
}

void MeReaderCore::setFrameObserver(FrameObserver observer) {
  platform::MutexLock lock(mutex_);
  frameObserver_ = std::move(observer);
}

void MeReaderCore::setHandler(uint16_t code, Handler handler) {
  platform::MutexLock lock(mutex_);
  handlers_[code] = std::move(handler);
}

void MeReaderCore::setAction(uint16_t code, MeAction action) {
  // Every later request of the code gets a copy of this same action.
  setHandler(code, [action = std::move(action)](const MeFrame&) { return action; });
}

void MeReaderCore::setUnknownHandler(Handler handler) {
  platform::MutexLock lock(mutex_);
  unknownHandler_ = std::move(handler);
}

void MeReaderCore::queueAction(uint16_t code, MeAction action) {
  platform::MutexLock lock(mutex_);
  // Actions for one code form a FIFO, and actionFor uses each one once.
  queued_[code].push_back(std::move(action));
}

void MeReaderCore::setBattery(Battery battery) {
  platform::MutexLock lock(mutex_);
  battery_ = std::move(battery);
}

std::string MeReaderCore::clockDigits() const {
  platform::MutexLock lock(mutex_);
  return clockDigits_;
}

std::vector<MeReaderCore::Request> MeReaderCore::requests() const {
  platform::MutexLock lock(mutex_);
  return requests_;
}

size_t MeReaderCore::badLrcFrames() const {
  platform::MutexLock lock(mutex_);
  return badLrc_;
}

size_t MeReaderCore::skippedBytes() const {
  platform::MutexLock lock(mutex_);
  return skipped_;
}

void MeReaderCore::receive(const Bytes& bytes) {
  // Serialises whole receive() calls, so one caller's frames are handled and appended before
  // another caller's.
  platform::MutexLock serialised(receiveMutex_);
  MeFrameScanner::Result found;
  {
    platform::MutexLock lock(mutex_);
    // The scanner keeps a partial frame between calls, so bytes may arrive split anywhere; it is
    // fed the current clock ticks with them.
    found = scanner_.feed(bytes, platform::Clock::current().ticks());
    badLrc_ += found.badLrc;
    skipped_ += found.skippedBytes;
  }
  for (const MeFrame& frame : found.frames) {
    // The observer is copied under the lock and called without it, so it may call back into the
    // core.
    FrameObserver observer;
    {
      platform::MutexLock lock(mutex_);
      observer = frameObserver_;
    }
    if (observer) observer(false, frame);
    // Only requests are answered; a frame of the reader's own kind coming back
    // is no command.
    if (frame.type != MeFrame::kRequestType) continue;
    // The handler runs without mutex_; only receiveMutex_ keeps the answers in request order.
    const MeAction action = actionFor(frame);
    platform::MutexLock lock(mutex_);
    requests_.push_back({frame.code, frame.serial, frame.body.size()});
    appendLocked(frame, action);
    startLocked();
  }
}

MeAction MeReaderCore::actionFor(const MeFrame& request) {
  Handler handler;
  {
    platform::MutexLock lock(mutex_);
    auto queued = queued_.find(request.code);
    // A queued action takes precedence over the table, even over a handler set later; a deque
    // emptied by earlier pops falls through to the table.
    if (queued != queued_.end() && !queued->second.empty()) {
      MeAction action = std::move(queued->second.front());
      queued->second.pop_front();
      return action;
    }
    auto it = handlers_.find(request.code);
    handler = it != handlers_.end() ? it->second : unknownHandler_;
  }
  // A null handler gives silence: no frames and no fault.
  return handler ? handler(request) : MeAction::silence();
}

void MeReaderCore::appendLocked(const MeFrame& request, const MeAction& action) {
  // The reply serial is the request's plus one and wraps in uint8_t, so 255 becomes 0.
  const auto replySerial = static_cast<uint8_t>(request.serial + 1);
  for (const MeResponse& response : action.responses) appendResponseLocked(request.code, replySerial, response);
  // The fault step has no bytes and waits faultDelay after the step before it, so it fires only
  // once the responses are out.
  if (action.fault != MeLinkFault::None) steps_.push_back(Step{action.faultDelay, {}, std::nullopt, action.fault});
}

void MeReaderCore::appendResponseLocked(uint16_t code, uint8_t serial, const MeResponse& response) {
  MeFrame frame;
  frame.code = code;
  frame.type = response.type;
  frame.serial = serial;
  // The body is the result's ASCII digits followed by the payload: "00" with payload {1,2} gives
  // '0', '0', 1, 2.
  frame.body = asciiBytes(response.result);
  frame.body.insert(frame.body.end(), response.payload.begin(), response.payload.end());
  // Noise sits ahead of the encoded frame in the same buffer, so it goes out with the first chunk.
  Bytes wire = response.noise;
  const Bytes encoded = frame.encode(response.badLrc);
  wire.insert(wire.end(), encoded.begin(), encoded.end());

  // With 25 wire bytes and chunkSize 10 there are steps of 10, 10 and 5 bytes; the first waits
  // delay, the others chunkInterval, and only the first carries the frame for the observer.
  const size_t chunk = response.chunkSize == 0 ? wire.size() : response.chunkSize;
  for (size_t at = 0; at < wire.size(); at += chunk) {
    const size_t end = std::min(wire.size(), at + chunk);
    steps_.push_back(
        Step{at == 0 ? response.delay : response.chunkInterval,
             Bytes(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.begin() + static_cast<std::ptrdiff_t>(end)),
             at == 0 ? std::optional<MeFrame>(frame) : std::nullopt, MeLinkFault::None});
  }
}

void MeReaderCore::sendOwn(uint16_t code, MeResponse response) {
  // The default type becomes the reader's own type, and any other type given is kept; these frames
  // use serial 0.
  if (response.type == MeFrame::kRequestType) response.type = MeFrame::kOwnType;
  platform::MutexLock lock(mutex_);
  appendResponseLocked(code, 0, response);
  startLocked();
}

void MeReaderCore::sendReply(const MeFrame& request, MeResponse response) {
  platform::MutexLock lock(mutex_);
  appendResponseLocked(request.code, static_cast<uint8_t>(request.serial + 1), response);
  startLocked();
}

void MeReaderCore::reset() {
  platform::MutexLock lock(mutex_);
  // Drops any partial frame and every pending step; requests_ and the counters are kept.
  scanner_.reset();
  steps_.clear();
  draining_ = false;
  headWaited_ = false;
  // A drain still scheduled carries the old generation, so it stops at its loop check without
  // touching new steps.
  ++generation_;
}

void MeReaderCore::startLocked() {
  // Only one drain runs at a time; while draining_ is set, new steps are picked up by the running
  // drain's loop.
  if (draining_ || steps_.empty()) return;
  draining_ = true;
  // Through the weak reference, a drain that runs after the core is gone does nothing.
  std::weak_ptr<MeReaderCore> weak = weak_from_this();
  const uint64_t generation = generation_;
  queue_->async([weak, generation] {
    if (auto self = weak.lock()) self->drain(generation);
  });
}

// Runs on the queue: sends every step whose wait is over, in order; a step
// that must wait schedules the next drain on the clock.
void MeReaderCore::drain(uint64_t generation) {
  platform::MutexLock lock(mutex_);
  while (generation == generation_ && !steps_.empty()) {
    Step& head = steps_.front();
    // headWaited_ records that the head's wait was already scheduled, so the drain that re-enters
    // sends the step instead of waiting again.
    if (head.wait > platform::Duration::zero() && !headWaited_) {
      headWaited_ = true;
      std::weak_ptr<MeReaderCore> weak = weak_from_this();
      queue_->after(head.wait, [weak, generation] {
        if (auto self = weak.lock()) self->drain(generation);
      });
      return;
    }
    Step step = std::move(head);
    steps_.pop_front();
    headWaited_ = false;
    // The callbacks are copied, and the lock is released around the calls so they may call back
    // into the core.
    Output output = output_;
    FaultHandler faultHandler = faultHandler_;
    FrameObserver observer = frameObserver_;
    lock.unlock();
    // The observer sees the frame before its first byte is output.
    if (step.frame && observer) observer(true, *step.frame);
    if (!step.bytes.empty() && output) output(step.bytes);
    if (step.fault != MeLinkFault::None && faultHandler) faultHandler(step.fault);
    lock.lock();
  }
  // If reset() ran meanwhile, draining_ is left alone, so a drain started for the new generation
  // is not marked finished.
  if (generation == generation_) draining_ = false;
}

}  // namespace sim
