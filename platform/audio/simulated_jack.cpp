/*
 * Simulates the headset jack. One Jack holds the plugged device, the fault settings, the injected
 * failures and the endpoints that have been started. A repeating timer on an audio thread with its
 * own run loop works out from the platform clock how many blocks are due and runs them. Each block
 * copies the running endpoints, the device and the faults under the state lock. Then, holding
 * tick, it plays output queues or the render unit into the device and fills input queues from its
 * microphone. Endpoint methods move samples between blocks and buffers and call user callbacks
 * without the endpoint mutex held. stop, dispose, unplug and reset take tick through TickGuard to
 * wait out a running block.
 */
#include "platform/audio/simulated_jack.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "platform/audio/jack_internal.h"
#include "platform/audio/session.h"
#include "platform/audio/volumes.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread.h"

namespace platform::audio {

namespace {

// Blocks caught up in one timer firing at most; a clock that jumped further
// (a stalled process) moves the grid instead of replaying the gap.
constexpr uint64_t kMaxCatchUp = 50;

struct Jack {
  // Held for a whole block, callbacks included; taken by stop, dispose and
  // unplug from other threads (TickGuard) so they return with no callback
  // running. Not recursive: a callback that stops its own queue runs inside the
  // block and TickGuard knows it (tRunningBlock).
  Mutex tick ACQUIRED_BEFORE(state);
  // Guards all fields but the resampling pair. It is held only briefly and never while a callback
  // runs, and runBlock checks endpoints' running() while holding it.
  Mutex state;
  std::shared_ptr<JackDevice> device GUARDED_BY(state);
  JackFaults faults GUARDED_BY(state);
  // xorshift state; a zero state would stay zero forever, so it starts at 1.
  uint64_t noiseState GUARDED_BY(state) = 1;
  // Defaults to the clock's zero, so no block is silenced until dropout() is called.
  TimeTicks dropoutUntil GUARDED_BY(state){};
  // Per call, the Status to answer and the calls left; a negative count never runs out.
  std::map<AudioCall, std::pair<Status, int>> failures GUARDED_BY(state);
  // Weak, so an endpoint can be destroyed while registered. sortEndpointsLocked reorders the list
  // by kind after each start, keeping start order within a kind.
  std::vector<std::weak_ptr<detail::Endpoint>> endpoints GUARDED_BY(state);  // in start order
  // Made on first start and kept when the timer stops; only resetForTesting stops and joins it.
  std::shared_ptr<Thread> thread GUARDED_BY(state);
  std::shared_ptr<Timer> timer GUARDED_BY(state);
  // Blocks are due by elapsed time since anchor; blocksDone counts those already run since then.
  TimeTicks anchor GUARDED_BY(state){};
  uint64_t blocksDone GUARDED_BY(state) = 0;
  // All blocks run since the last reset, across timer restarts.
  uint64_t blockCount GUARDED_BY(state) = 0;
  // A new device or a reset: the next block starts the resampling afresh.
  bool resampleReset GUARDED_BY(state) = false;
  // Resampling of the microphone line for a rate offset, the audio thread's
  // within a block.
  std::vector<float> resampleHeld GUARDED_BY(tick);
  // Fractional read position into resampleHeld, carried between blocks.
  double resamplePos GUARDED_BY(tick) = 0;
};

// True on the audio thread while it runs a block (and so holds Jack::tick).
thread_local bool tRunningBlock = false;

// The instance is created once on first use and never deleted here.
Jack& jack() {
  // Never destroyed: its thread may still tick while the process ends.
  static Jack* const instance =
      keptInstance(new Jack, "SimulatedJack", &SimulatedJack::resetForTesting, &SimulatedJack::resetForTesting);
  return *instance;
}

// One xorshift step on the caller's state. The top 53 bits divided by 2^53 fall in [0, 1), and
// scaling by 2 and subtracting 1 maps them to [-1, 1).
float nextNoise(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<float>(static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53)) * 2.0f - 1.0f;
}

// One block of the device's microphone at the phone's rate, faults applied.
void fetchMicrophone(Jack& j, const std::shared_ptr<JackDevice>& device, const JackFaults& faults, float* out,
                     size_t frames, double rate) REQUIRES(j.tick) {
  std::fill(out, out + frames, 0.0f);
  // With no device or no microphone, the block stays zero: no offset or noise is added.
  if (!device || !device->hasMicrophone()) return;
  if (faults.rateOffsetPpm == 0.0) {
    device->onInput(out, frames, rate);
  } else {
    // The device runs at rate * (1 + ppm): it makes `ratio` samples for each
    // of the phone's, which the jack reads by linear interpolation.
    const double ratio = 1.0 + faults.rateOffsetPpm / 1e6;
    // Worked case: at +100 ppm the ratio is 1.0001. A 480-frame block from position 0 ends at
    // 480.048, so 483 held samples are needed. That leaves room for the k + 1 read at the last
    // frame (k = 479).
    const double deviceRate = rate * ratio;
    const double end = j.resamplePos + static_cast<double>(frames) * ratio;
    const size_t need = static_cast<size_t>(std::ceil(end)) + 2;
    if (j.resampleHeld.size() < need) {
      const size_t more = need - j.resampleHeld.size();
      std::vector<float> fresh(more, 0.0f);
      // Only the shortfall is requested, at the device's own rate.
      device->onInput(fresh.data(), more, deviceRate);
      j.resampleHeld.insert(j.resampleHeld.end(), fresh.begin(), fresh.end());
    }
    for (size_t i = 0; i < frames; ++i) {
      const double at = j.resamplePos + static_cast<double>(i) * ratio;
      const size_t k = static_cast<size_t>(at);
      const float frac = static_cast<float>(at - static_cast<double>(k));
      out[i] = j.resampleHeld[k] * (1.0f - frac) + j.resampleHeld[k + 1] * frac;
    }
    const size_t used = static_cast<size_t>(end);
    j.resampleHeld.erase(j.resampleHeld.begin(), j.resampleHeld.begin() + static_cast<std::ptrdiff_t>(used));
    // In the example, 480 samples are dropped and 0.048 is carried as the start of the next block.
    j.resamplePos = end - static_cast<double>(used);
  }
  bool silent;
  uint64_t noise;
  {
    MutexLock lock(j.state);
    silent = Clock::current().ticks() - kBlockDuration < j.dropoutUntil;  // the block began in it
    // The noise state is advanced on a local copy so the state lock is not held through the loop,
    // and it is stored back at the end.
    noise = j.noiseState;
  }
  const float sign = faults.invertPolarity ? -1.0f : 1.0f;
  for (size_t i = 0; i < frames; ++i) {
    // During a dropout only the signal is zeroed; the DC offset and noise are still added.
    float v = silent ? 0.0f : out[i] * faults.inputGain * sign;
    v += faults.dcOffset;
    if (faults.noise > 0) v += faults.noise * nextNoise(noise);
    out[i] = v;
  }
  MutexLock lock(j.state);
  j.noiseState = noise;
}

void deliverOutput(const std::shared_ptr<JackDevice>& device, const JackFaults& faults, float* left, float* right,
                   size_t frames, double rate) {
  // With nothing plugged, the block's output is dropped.
  if (!device) return;
  const float g = faults.outputGain * (faults.invertPolarity ? -1.0f : 1.0f);
  // The scaling loop is skipped when the gain is exactly 1 with no inversion.
  if (g != 1.0f) {
    for (size_t i = 0; i < frames; ++i) {
      left[i] *= g;
      right[i] *= g;
    }
  }
  device->onOutput(left, right, frames, rate);
}

void runBlock(Jack& j) EXCLUDES(j.tick, j.state) {
  // tick is held through the whole block, callbacks included. RunningBlock marks the thread so a
  // TickGuard made inside a callback does not lock tick again.
  MutexLock tickLock(j.tick);
  struct RunningBlock {
    RunningBlock() { tRunningBlock = true; }
    ~RunningBlock() { tRunningBlock = false; }
  } runningBlock;
  std::vector<std::shared_ptr<detail::Endpoint>> running;
  std::shared_ptr<JackDevice> device;
  JackFaults faults;
  bool resampleReset;
  {
    MutexLock lock(j.state);
    // Strong references keep every endpoint alive until the block ends, even if its owner releases
    // it meanwhile.
    for (auto& weak : j.endpoints)
      if (auto ep = weak.lock(); ep && ep->running()) running.push_back(ep);
    device = j.device;
    faults = j.faults;
    ++j.blockCount;
    // Takes and clears the flag in one step, so a plug or reset discards the held resampling
    // exactly once.
    resampleReset = std::exchange(j.resampleReset, false);
  }
  if (resampleReset) {
    j.resampleHeld.clear();
    j.resamplePos = 0;
  }
  bool outputTaken = false;
  bool inputTaken = false;
  std::vector<float> left, right, mic;
  for (auto& ep : running) {
    // Each endpoint gets a frame count for its own sample rate.
    const size_t frames = ep->nextBlockFrames();
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    mic.assign(frames, 0.0f);
    const bool primaryIn = ep->inputs() && !inputTaken;
    // Only the first input-capable and the first output-capable endpoint in sorted order reach the
    // device. Later ones still run: their output is discarded, and inputs after the first receive
    // the zero-filled mic.
    const bool primaryOut = ep->outputs() && !outputTaken;
    if (primaryIn) {
      inputTaken = true;
      // A unit needs this cycle's microphone during its callback, so it fetches before pumping.
      if (ep->kind == detail::Endpoint::Kind::Unit) fetchMicrophone(j, device, faults, mic.data(), frames, ep->format.sampleRate);
    }
    switch (ep->kind) {
      case detail::Endpoint::Kind::Output:
        ep->pullOutput(frames, left.data(), right.data());
        break;
      case detail::Endpoint::Kind::Input:
        break;
      case detail::Endpoint::Kind::Unit:
        ep->pumpUnit(mic.data(), frames, left.data(), right.data());
        break;
    }
    if (primaryOut) {
      outputTaken = true;
      deliverOutput(device, faults, left.data(), right.data(), frames, ep->format.sampleRate);
    }
    if (ep->kind == detail::Endpoint::Kind::Input) {
      // After the output of this block, so a device's answer starts at once.
      if (primaryIn) fetchMicrophone(j, device, faults, mic.data(), frames, ep->format.sampleRate);
      ep->pushInput(mic.data(), frames);
    }
  }
}

// Queues come before inputs in a block whatever the order they started in.
void sortEndpointsLocked(Jack& j) REQUIRES(j.state) {
  // Outputs rank 0, units 1, inputs 2, and expired entries 3 so they sink to the end. An output
  // queue therefore owns the device's output ahead of a unit.
  std::stable_sort(j.endpoints.begin(), j.endpoints.end(), [](const auto& a, const auto& b) {
    auto ea = a.lock();
    auto eb = b.lock();
    auto rank = [](const std::shared_ptr<detail::Endpoint>& e) {
      return !e ? 3 : e->kind == detail::Endpoint::Kind::Output ? 0 : e->kind == detail::Endpoint::Kind::Unit ? 1 : 2;
    };
    return rank(ea) < rank(eb);
  });
}

void onTimer(Jack& j) EXCLUDES(j.tick, j.state) {
  uint64_t due;
  {
    MutexLock lock(j.state);
    const auto elapsed = Clock::current().ticks() - j.anchor;
    // Whole blocks since the anchor, never negative: with 10 ms blocks, 35 ms elapsed gives 3 due.
    due = static_cast<uint64_t>(std::max<Duration::rep>(0, elapsed / kBlockDuration));
    // Example: with 200 due and 10 done, blocksDone jumps to 150, so only 50 blocks run.
    if (due > j.blocksDone + kMaxCatchUp) j.blocksDone = due - kMaxCatchUp;
  }
  for (;;) {
    {
      MutexLock lock(j.state);
      if (j.blocksDone >= due) break;
      ++j.blocksDone;
    }
    // No lock is held here, because runBlock takes tick before state.
    runBlock(j);
  }
  // Nothing runs any more: the clock goes quiet.
  MutexLock lock(j.state);
  const bool any = std::any_of(j.endpoints.begin(), j.endpoints.end(), [](const auto& weak) {
    auto ep = weak.lock();
    return ep && ep->running();
  });
  // The timer stops when nothing is running, and the thread stays. The next start re-anchors the
  // clock through ensureTickingLocked.
  if (!any && j.timer) {
    j.timer->invalidate();
    j.timer.reset();
  }
}

void ensureTickingLocked(Jack& j) REQUIRES(j.state) {
  if (j.timer) return;
  if (!j.thread) j.thread = Thread::startWithRunLoop("kuvaro.audio.jack");
  // The clock is re-anchored on every restart, so the first block is due one block after this
  // start.
  j.anchor = Clock::current().ticks();
  j.blocksDone = 0;
  // A raw pointer is safe here because the Jack is never destroyed.
  Jack* jp = &j;
  j.timer = Timer::create(kBlockDuration, true, [jp](Timer&) { onTimer(*jp); });
  j.thread->runLoop()->addTimer(j.timer);
}

}  // namespace

// ------------------------------------------------------------------ endpoints

namespace detail {

size_t Endpoint::nextBlockFrames() {
  MutexLock lock(mutex);
  // The carry keeps fractional frames. At 22050 Hz and 10 ms, blocks alternate 220 and 221 frames
  // (220.5 exact); at 44100 Hz each block is exactly 441.
  const double exact = format.sampleRate * toSeconds(kBlockDuration) + carry;
  const auto frames = static_cast<size_t>(exact);
  carry = exact - static_cast<double>(frames);
  return frames;
}

bool Endpoint::running() const {
  MutexLock lock(mutex);
  return isRunning && !disposed;
}

void Endpoint::pullOutput(size_t frames, float* left, float* right) {
  const size_t bpf = format.bytesPerFrame();
  size_t got = 0;
  int handedBack = 0;
  // Frames left unfilled stay zero, which plays as silence. The cap of 64 bounds a loop where the
  // callback keeps re-enqueuing buffers that have no whole frame to play.
  while (got < frames && handedBack < 64) {
    BufferRef done;
    {
      MutexLock lock(mutex);
      if (!isRunning || disposed || buffers.empty()) break;
      const BufferRef& head = buffers.front();
      // Rounds byteSize down to whole frames and caps it at capacity. A trailing partial frame is
      // never played.
      const size_t usable = std::min(head->byteSize, head->capacity()) / bpf * bpf;
      const size_t n = std::min(frames - got, (usable - std::min(usable, headOffset)) / bpf);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* frame = head->data.data() + headOffset + i * bpf;
        const float l = readSample(format, frame, 0);
        // A mono source is copied to both channels. Volume is applied as each frame is read.
        const float r = format.channels > 1 ? readSample(format, frame, 1) : l;
        left[got + i] = l * volume;
        right[got + i] = r * volume;
      }
      headOffset += n * bpf;
      got += n;
      if (headOffset >= usable) {
        done = head;
        buffers.pop_front();
        headOffset = 0;
        // Set before the lock is released and cleared after the callback, so the endpoint can tell
        // when its own callback is running.
        callbackThread = std::this_thread::get_id();
      }
    }
    if (done) {
      ++handedBack;
      // Called without the lock so the callback can enqueue into this same endpoint.
      if (bufferCallback) bufferCallback(done);
      MutexLock lock(mutex);
      callbackThread = {};
    }
  }
}

void Endpoint::pushInput(const float* mic, size_t frames) {
  const size_t bpf = format.bytesPerFrame();
  size_t put = 0;
  while (put < frames) {
    BufferRef full;
    {
      MutexLock lock(mutex);
      if (!isRunning || disposed || buffers.empty()) return;
      const BufferRef& head = buffers.front();
      // Example: with 4-byte frames, a capacity of 1002 gives 1000 usable bytes, and the buffer is
      // handed back when byteSize reaches 1000.
      const size_t room = head->capacity() / bpf * bpf;
      const size_t n = std::min(frames - put, (room - std::min(room, head->byteSize)) / bpf);
      for (size_t i = 0; i < n; ++i) {
        uint8_t* frame = head->data.data() + head->byteSize + i * bpf;
        for (int c = 0; c < format.channels; ++c) writeSample(format, frame, c, mic[put + i]);
      }
      head->byteSize += n * bpf;
      put += n;
      if (head->byteSize + bpf > room) {
        full = head;
        buffers.pop_front();
        callbackThread = std::this_thread::get_id();
      } else if (n == 0) {
        return;
      }
    }
    if (full) {
      if (bufferCallback) bufferCallback(full);
      MutexLock lock(mutex);
      callbackThread = {};
    }
  }
}

void Endpoint::pumpUnit(const float* mic, size_t frames, float* left, float* right) {
  const size_t bpf = format.bytesPerFrame();
  std::vector<uint8_t> out;
  {
    MutexLock lock(mutex);
    // Whole cycles then run while at least framesPerCycle frames wait, and their output is queued
    // to be played in later blocks.
    inRing.insert(inRing.end(), mic, mic + frames);
  }
  for (;;) {
    std::vector<float> cycle;
    size_t n;
    {
      MutexLock lock(mutex);
      n = framesPerCycle;
      if (!isRunning || disposed || n == 0 || inRing.size() < n) break;
      cycle.assign(inRing.begin(), inRing.begin() + static_cast<std::ptrdiff_t>(n));
      inRing.erase(inRing.begin(), inRing.begin() + static_cast<std::ptrdiff_t>(n));
      // Points into the local cycle vector. It is valid only during the callback and cleared right
      // after it.
      cycleMic = cycle.data();
      callbackThread = std::this_thread::get_id();
    }
    out.assign(n * bpf, 0);
    // Runs without the endpoint mutex, because pullInput locks it.
    if (renderCallback) renderCallback(n, out.data());
    MutexLock lock(mutex);
    cycleMic = nullptr;
    callbackThread = {};
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* frame = out.data() + i * bpf;
      const float l = readSample(format, frame, 0);
      outLeft.push_back(l);
      outRight.push_back(format.channels > 1 ? readSample(format, frame, 1) : l);
    }
  }
  MutexLock lock(mutex);
  // Worked case with 256-frame cycles and 480-frame blocks: start queues 255 zeros. Block 1 runs
  // one cycle (511 queued, 480 played, 31 left). Block 2 runs two cycles (543 queued). The input
  // left over is at most 255, so at least 480 frames are queued each time.
  const size_t take = std::min(frames, outLeft.size());
  std::copy(outLeft.begin(), outLeft.begin() + static_cast<std::ptrdiff_t>(take), left);
  std::copy(outRight.begin(), outRight.begin() + static_cast<std::ptrdiff_t>(take), right);
  outLeft.erase(outLeft.begin(), outLeft.begin() + static_cast<std::ptrdiff_t>(take));
  outRight.erase(outRight.begin(), outRight.begin() + static_cast<std::ptrdiff_t>(take));
}

Status Endpoint::pullInput(size_t frames, uint8_t* into) {
  MutexLock lock(mutex);
  // Answers kUnitUninitialized unless it is called on the audio thread while that thread is inside
  // the render callback.
  if (!cycleMic || callbackThread != std::this_thread::get_id()) return kUnitUninitialized;
  // Frames beyond the cycle are left unwritten, and the call still answers kNoErr. The mono sample
  // goes to every channel.
  const size_t n = std::min(frames, framesPerCycle);
  const size_t bpf = format.bytesPerFrame();
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < format.channels; ++c) writeSample(format, into + i * bpf, c, cycleMic[i]);
  return kNoErr;
}

Status Endpoint::allocate(size_t capacity, BufferRef* buffer) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::QueueAllocate)) return s;
  // A null out-pointer or zero capacity is rejected before the disposed check.
  if (!buffer || capacity == 0) return kInvalidParameter;
  MutexLock lock(mutex);
  if (disposed) return kQueueDisposed;
  auto b = std::make_shared<AudioBuffer>();
  b->data.assign(capacity, 0);
  *buffer = std::move(b);
  return kNoErr;
}

Status Endpoint::enqueue(const BufferRef& buffer) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::QueueEnqueue)) return s;
  if (!buffer) return kQueueInvalidBuffer;
  MutexLock lock(mutex);
  if (disposed) return kQueueDisposed;
  // Input buffers are reset so filling starts at byte 0; output buffers keep the caller's
  // byteSize.
  if (kind == Kind::Input) buffer->byteSize = 0;
  buffers.push_back(buffer);
  return kNoErr;
}

Status Endpoint::start() {
  if (Status s = SimulatedJack::shared().takeFailure(kind == Kind::Unit ? AudioCall::UnitStart : AudioCall::QueueStart))
    return s;
  {
    MutexLock lock(mutex);
    if (disposed) return kQueueDisposed;
    if (kind == Kind::Unit && !initialized) return kUnitUninitialized;
    // Starting a running endpoint succeeds without re-registering it or resetting the lag.
    if (isRunning) return kNoErr;
    isRunning = true;
    // A cycle runs only once its whole input has come, so up to a cycle less
    // a frame of input waits for it: the output lags by that much from the
    // start. Without the lag a block finds fewer frames than it plays during
    // the first seconds, and the few silent frames it plays instead land in
    // the middle of whatever waveform is under way.
    if (kind == Kind::Unit && framesPerCycle > 0) {
      outLeft.assign(framesPerCycle - 1, 0.0f);
      outRight.assign(framesPerCycle - 1, 0.0f);
    }
  }
  Jack& j = jack();
  MutexLock lock(j.state);
  auto self = shared_from_this();
  // Drops expired entries and any earlier registration of this endpoint, so a restart moves it to
  // the end of its kind.
  j.endpoints.erase(std::remove_if(j.endpoints.begin(), j.endpoints.end(),
                                   [&](const auto& weak) {
                                     auto ep = weak.lock();
                                     return !ep || ep == self;
                                   }),
                    j.endpoints.end());
  j.endpoints.push_back(self);
  sortEndpointsLocked(j);
  ensureTickingLocked(j);
  return kNoErr;
}

Status Endpoint::stop(AudioCall call) {
  if (Status s = SimulatedJack::shared().takeFailure(call)) return s;
  // Waits for a running block to finish, except when called from its own callback. Queued buffers
  // go without callbacks, and the cleared ring and lag are rebuilt on the next start.
  TickGuard guard;
  MutexLock lock(mutex);
  isRunning = false;
  buffers.clear();
  headOffset = 0;
  inRing.clear();
  outLeft.clear();
  outRight.clear();
  return kNoErr;
}

Status Endpoint::dispose(AudioCall call) {
  if (Status s = SimulatedJack::shared().takeFailure(call)) return s;
  TickGuard guard;
  MutexLock lock(mutex);
  isRunning = false;
  // disposed makes later allocate, enqueue and start answer kQueueDisposed.
  disposed = true;
  buffers.clear();
  inRing.clear();
  outLeft.clear();
  outRight.clear();
  return kNoErr;
}

// The analysis cannot follow a lock taken only off the block's own thread.
TickGuard::TickGuard() NO_THREAD_SAFETY_ANALYSIS : held_(!tRunningBlock) {
  // tick is not recursive, so on the audio thread inside a block, where tick is already held, no
  // lock is taken.
  if (held_) jack().tick.lock();
}
TickGuard::~TickGuard() NO_THREAD_SAFETY_ANALYSIS {
  if (held_) jack().tick.unlock();
}

}  // namespace detail

// ------------------------------------------------------------------ the jack

SimulatedJack& SimulatedJack::shared() {
  static SimulatedJack* const instance = new SimulatedJack;
  // Creates the Jack on the first use of shared().
  jack();
  return *instance;
}

void SimulatedJack::resetForTesting() {
  Jack& j = jack();
  std::shared_ptr<Thread> thread;
  {
    detail::TickGuard tick;
    std::vector<std::shared_ptr<detail::Endpoint>> endpoints;
    {
      MutexLock lock(j.state);
      for (auto& weak : j.endpoints)
        if (auto ep = weak.lock()) endpoints.push_back(ep);
      j.endpoints.clear();
      j.device.reset();
      j.faults = JackFaults{};
      j.noiseState = j.faults.noiseSeed;
      j.dropoutUntil = TimeTicks{};
      j.failures.clear();
      j.blockCount = 0;
      j.resampleReset = true;
      if (j.timer) j.timer->invalidate();
      j.timer.reset();
      // A test's clock goes with the test: the audio thread, which waits
      // through it, is made again on the next one.
      thread = std::move(j.thread);
      j.thread.reset();
    }
    // The endpoint mutexes are taken after state is released but while tick is still held, so no
    // block sees a half-reset endpoint.
    for (auto& ep : endpoints) {
      MutexLock lock(ep->mutex);
      ep->isRunning = false;
      ep->buffers.clear();
    }
  }
  if (thread) {
    thread->stopRunLoop();
    thread->join();
  }
  Session::resetForTesting();
  Volumes::resetForTesting();
}

void SimulatedJack::plug(std::shared_ptr<JackDevice> device) {
  // Replacing a device unplugs it first, so listeners hear the removal before the arrival.
  // plug(nullptr) only unplugs.
  if (this->device()) unplug();
  if (!device) return;
  Jack& j = jack();
  {
    MutexLock lock(j.state);
    j.device = device;
    j.resampleReset = true;
  }
  // After the unplug there is no input, so input availability changes exactly when the new device
  // has a microphone.
  Session::shared().routeChanged(device->hasMicrophone());
}

void SimulatedJack::unplug() {
  Jack& j = jack();
  std::shared_ptr<JackDevice> old;
  {
    detail::TickGuard tick;  // the device hears no block after this
    MutexLock lock(j.state);
    old = std::move(j.device);
    j.device.reset();
  }
  // Listeners run after the guard is released, and nothing is notified when no device was plugged.
  if (old) Session::shared().routeChanged(old->hasMicrophone());
}

std::shared_ptr<JackDevice> SimulatedJack::device() const {
  Jack& j = jack();
  MutexLock lock(j.state);
  return j.device;
}

std::string SimulatedJack::routeName() const {
  auto d = device();
  if (!d) return "";
  return d->hasMicrophone() ? kRouteHeadsetInOut : kRouteHeadphone;
}

void SimulatedJack::setFaults(const JackFaults& faults) {
  Jack& j = jack();
  MutexLock lock(j.state);
  // The generator is reseeded only when the seed or noise level changes, so other fault changes
  // keep the noise sequence continuous. A zero seed becomes 1.
  if (faults.noiseSeed != j.faults.noiseSeed || faults.noise != j.faults.noise) j.noiseState = faults.noiseSeed ? faults.noiseSeed : 1;
  j.faults = faults;
}

JackFaults SimulatedJack::faults() const {
  Jack& j = jack();
  MutexLock lock(j.state);
  return j.faults;
}

void SimulatedJack::dropout(Duration length) {
  Jack& j = jack();
  MutexLock lock(j.state);
  // The deadline counts from now, and a new call replaces the earlier one even when it is shorter.
  j.dropoutUntil = Clock::current().deadlineAfter(length);
}

void SimulatedJack::injectFailure(AudioCall call, Status status, int times) {
  Jack& j = jack();
  MutexLock lock(j.state);
  // A count of 0 clears the call's entry. A positive count fails that many calls, and a negative
  // count fails every call until cleared.
  if (times == 0) {
    j.failures.erase(call);
    return;
  }
  j.failures[call] = {status, times};
}

void SimulatedJack::clearFailures() {
  Jack& j = jack();
  MutexLock lock(j.state);
  j.failures.clear();
}

Status SimulatedJack::takeFailure(AudioCall call) {
  Jack& j = jack();
  MutexLock lock(j.state);
  auto it = j.failures.find(call);
  if (it == j.failures.end()) return kNoErr;
  const Status status = it->second.first;
  // Positive counts run down and the entry is erased at zero; negative counts are left as they
  // are.
  if (it->second.second > 0 && --it->second.second == 0) j.failures.erase(it);
  return status;
}

uint64_t SimulatedJack::blockCount() const {
  Jack& j = jack();
  MutexLock lock(j.state);
  return j.blockCount;
}

}  // namespace platform::audio
