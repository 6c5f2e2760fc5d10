/*
 * Each owner class is a thin handle on a shared detail::Endpoint, which holds the state under its
 * mutex and does the queueing, starting and stopping. The create functions check SimulatedJack's
 * injected failures first, then validate the arguments, then install a callback that forwards the
 * endpoint's calls to the owner through a raw pointer. The destructors mark the endpoint disposed
 * and stopped under a TickGuard, so no block callback reaches an owner that is being destroyed.
 */
#include "platform/audio/queues.h"

#include <algorithm>

#include "platform/audio/jack_internal.h"
#include "platform/audio/simulated_jack.h"

namespace platform::audio {

using detail::Endpoint;

// ------------------------------------------------------------------ output

Status OutputQueue::create(const StreamFormat& format, Callback callback, std::shared_ptr<OutputQueue>* queue) {
  // An injected failure is answered before the arguments are checked, so it wins even over a null
  // queue pointer or an invalid format.
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::QueueCreate)) return s;
  if (!queue || !format.valid()) return kInvalidParameter;
  std::shared_ptr<OutputQueue> q(new OutputQueue);
  q->endpoint_ = std::make_shared<Endpoint>(Endpoint::Kind::Output, format);
  OutputQueue* raw = q.get();
  // The owner outlives its endpoint's callbacks: its destructor disposes.
  q->endpoint_->bufferCallback = [raw, callback](const BufferRef& buffer) {
    // An empty callback is allowed and makes each forwarded call a no-op.
    if (callback) callback(*raw, buffer);
  };
  *queue = std::move(q);
  return kNoErr;
}

OutputQueue::~OutputQueue() {
  // The guard comes first, so any tick in progress has finished before the flags change. It is
  // released only after the lock, because locals are destroyed in reverse order.
  detail::TickGuard guard;
  MutexLock lock(endpoint_->mutex);
  endpoint_->disposed = true;
  endpoint_->isRunning = false;
}

Status OutputQueue::allocateBuffer(size_t capacity, BufferRef* buffer) { return endpoint_->allocate(capacity, buffer); }
Status OutputQueue::enqueue(const BufferRef& buffer) { return endpoint_->enqueue(buffer); }

Status OutputQueue::setVolume(float volume) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::QueueSetVolume)) return s;
  MutexLock lock(endpoint_->mutex);
  // The injected failure is checked first, so a disposed queue still reports an injected failure
  // rather than kQueueDisposed.
  if (endpoint_->disposed) return kQueueDisposed;
  // Out-of-range volumes are clamped, not rejected: 1.5 becomes 1.0 and -0.2 becomes 0.
  endpoint_->volume = std::clamp(volume, 0.0f, 1.0f);
  return kNoErr;
}

float OutputQueue::volume() const {
  MutexLock lock(endpoint_->mutex);
  return endpoint_->volume;
}

Status OutputQueue::prime() {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::QueuePrime)) return s;
  MutexLock lock(endpoint_->mutex);
  if (endpoint_->disposed) return kQueueDisposed;
  endpoint_->primed = true;
  return kNoErr;
}

Status OutputQueue::start() { return endpoint_->start(); }
// The flag argument is ignored; every stop goes through the same endpoint path.
Status OutputQueue::stop(bool) { return endpoint_->stop(AudioCall::QueueStop); }
Status OutputQueue::dispose(bool) { return endpoint_->dispose(AudioCall::QueueDispose); }
bool OutputQueue::isRunning() const { return endpoint_->running(); }
const StreamFormat& OutputQueue::format() const { return endpoint_->format; }

// ------------------------------------------------------------------ input

Status InputQueue::create(const StreamFormat& format, Callback callback, std::shared_ptr<InputQueue>* queue) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::QueueCreate)) return s;
  if (!queue || !format.valid()) return kInvalidParameter;
  std::shared_ptr<InputQueue> q(new InputQueue);
  q->endpoint_ = std::make_shared<Endpoint>(Endpoint::Kind::Input, format);
  InputQueue* raw = q.get();
  // Uses the same raw-pointer forwarding as the output queue and relies on the destructor to
  // dispose before the owner goes away.
  q->endpoint_->bufferCallback = [raw, callback](const BufferRef& buffer) {
    if (callback) callback(*raw, buffer);
  };
  *queue = std::move(q);
  return kNoErr;
}

InputQueue::~InputQueue() {
  detail::TickGuard guard;
  MutexLock lock(endpoint_->mutex);
  endpoint_->disposed = true;
  endpoint_->isRunning = false;
}

Status InputQueue::allocateBuffer(size_t capacity, BufferRef* buffer) { return endpoint_->allocate(capacity, buffer); }
Status InputQueue::enqueue(const BufferRef& buffer) { return endpoint_->enqueue(buffer); }
Status InputQueue::start() { return endpoint_->start(); }
Status InputQueue::stop(bool) { return endpoint_->stop(AudioCall::QueueStop); }
Status InputQueue::dispose(bool) { return endpoint_->dispose(AudioCall::QueueDispose); }
bool InputQueue::isRunning() const { return endpoint_->running(); }
const StreamFormat& InputQueue::format() const { return endpoint_->format; }

// ------------------------------------------------------------------ render unit

Status RenderUnit::create(const StreamFormat& format, size_t framesPerCycle, RenderCallback callback,
                          std::shared_ptr<RenderUnit>* unit) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::UnitCreate)) return s;
  if (!unit || !format.valid() || framesPerCycle == 0) return kInvalidParameter;
  std::shared_ptr<RenderUnit> u(new RenderUnit);
  u->endpoint_ = std::make_shared<Endpoint>(Endpoint::Kind::Unit, format);
  // framesPerCycle is written before the unit is handed out and never again, which is why that
  // field needs no lock.
  u->endpoint_->framesPerCycle = framesPerCycle;
  RenderUnit* raw = u.get();
  u->endpoint_->renderCallback = [raw, callback](size_t frames, uint8_t* out) {
    if (callback) callback(*raw, frames, out);
  };
  *unit = std::move(u);
  return kNoErr;
}

RenderUnit::~RenderUnit() {
  detail::TickGuard guard;
  MutexLock lock(endpoint_->mutex);
  endpoint_->disposed = true;
  endpoint_->isRunning = false;
}

Status RenderUnit::initialize() {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::UnitInitialize)) return s;
  MutexLock lock(endpoint_->mutex);
  // After disposal, initialize answers kQueueDisposed, the same code the queues use.
  if (endpoint_->disposed) return kQueueDisposed;
  endpoint_->initialized = true;
  return kNoErr;
}

Status RenderUnit::start() { return endpoint_->start(); }
// Units report under the queue call identifiers, so a failure injected for QueueStop or
// QueueDispose also hits a unit's stop or dispose.
Status RenderUnit::stop() { return endpoint_->stop(AudioCall::QueueStop); }
Status RenderUnit::dispose() { return endpoint_->dispose(AudioCall::QueueDispose); }
bool RenderUnit::isRunning() const { return endpoint_->running(); }
Status RenderUnit::pullInput(size_t frames, uint8_t* into) { return endpoint_->pullInput(frames, into); }
size_t RenderUnit::framesPerCycle() const { return endpoint_->framesPerCycle; }
const StreamFormat& RenderUnit::format() const { return endpoint_->format; }

}  // namespace platform::audio
