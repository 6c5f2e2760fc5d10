/*
 * Runs the audio-jack engine: one process-wide NLAudioCore and one NLPhoneController live in a
 * mutex-guarded Shared record and are made on first request. Capture buffers are cut down to
 * first-channel 16-bit samples and fed to the capture store until it reports a finished run. That
 * run is then decoded into frames for the delegate. Playback buffers are filled by fillBuffer from
 * the power-on waveform, then queued waveforms, then the buffer data or silence. Start and stop
 * run under control_, the callbacks take play_, and delegate calls happen with neither held.
 */
#include "MTypeSDK/RIRUD/NLAudioCore.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/audio/volumes.h"
#include "platform/foundation/user_defaults.h"
#include "platform/device/device.h"

using platform::Bytes;
namespace audio = platform::audio;

namespace {

// The shared engine and phone controller.
struct Shared {
  // One mutex guards both pointers; sharedInstance, removeInstance, sharedController and
  // removeController all take it.
  platform::Mutex mutex;
  std::shared_ptr<NLAudioCore> engine GUARDED_BY(mutex);
  std::shared_ptr<NLPhoneController> phone GUARDED_BY(mutex);
};
Shared& shared() {
  // A function-local static is built on the first call, and C++ makes that first construction
  // thread-safe.
  static Shared instances;
  return instances;
}

// The midpoint of an unsigned 8-bit sample, written as silence.
constexpr uint8_t kSilence = 0x80;
// How many buffers each queue allocates and keeps in flight.
constexpr int kBuffers = 3;

// 48 kHz, two unsigned 8-bit channels.
const audio::StreamFormat kPlaybackFormat{48000, 2, 8, false, true};

}  // namespace

// --- NLAudioCore: life ---------------------------------------------------------------

std::shared_ptr<NLAudioCore> NLAudioCore::sharedInstance() {
  auto& s = shared();
  platform::MutexLock lock(s.mutex);
  // Made lazily, so concurrent first callers all receive the same engine.
  if (!s.engine) s.engine = std::make_shared<NLAudioCore>();
  return s.engine;
}

void NLAudioCore::removeInstance() {
  // The volume is restored before the engine is forgotten.
  NLPhoneController::sharedController()->removeController();
  std::shared_ptr<NLAudioCore> old;
  {
    auto& s = shared();
    platform::MutexLock lock(s.mutex);
    // The engine is moved out under the lock so stopAll, which takes control_ and play_, runs
    // without the shared mutex held.
    old = std::move(s.engine);
    s.engine.reset();
  }
  // A forgotten engine would play on with nobody to stop it.
  if (old) old->stopAll();
}

NLAudioCore::NLAudioCore() : capture_(std::make_unique<FskCaptureStore>()) {}

// stopAll is harmless to repeat: each stop returns early when its queue is not running.
NLAudioCore::~NLAudioCore() { stopAll(); }

void NLAudioCore::stopAll() {
  stopOutgoingAudio();
  stopIncomingAudio();
}

void NLAudioCore::setDelegate(std::weak_ptr<NLAudioCoreDelegate> delegate) {
  platform::MutexLock lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<NLAudioCoreDelegate> NLAudioCore::delegate() const {
  platform::MutexLock lock(delegateMutex_);
  // Null once the delegate has been destroyed; every caller checks before calling it.
  return delegate_.lock();
}

void NLAudioCore::setPowerOnData(Bytes data) {
  platform::MutexLock lock(play_);
  powerOnData_ = std::move(data);
}

void NLAudioCore::setBufferData(std::optional<Bytes> data) {
  platform::MutexLock lock(play_);
  bufferData_ = std::move(data);
}

int32_t NLAudioCore::outputType() const {
  platform::MutexLock lock(play_);
  return outputType_;
}

void NLAudioCore::dispatchErrorCode(int64_t code, const std::string& domain) {
  if (auto d = delegate()) d->onAudioCoreError(NLError::errorWithDomain(domain, code));
}

void NLAudioCore::onReceivedMessage(const Bytes& frame) {
  if (auto d = delegate()) d->onReceivedMessage(frame);
}

void NLAudioCore::onAudioSendCompleted() {
  if (auto d = delegate()) d->onAudioSendCompleted();
}

// --- Session and formats ----------------------------------------------------------------

void NLAudioCore::initAudioSession() {
  audio::Session& session = audio::Session::shared();
  // The returned status is ignored.
  session.initialize(nullptr);  // already initialised is fine
  // A non-zero status counts as failure, and its text is appended to the domain string.
  if (audio::Status s = session.setCategory(audio::Category::PlayAndRecord)) {
    dispatchErrorCode(1, "NSOSStatusErrorDomain " + audio::statusText(s));
    return;
  }
  if (session.setMixWithOthers(true) != audio::kNoErr) {
    dispatchErrorCode(1, "audio session set property failed!!!");
    return;
  }
  // Failing to activate is reported, but nothing is undone.
  if (audio::Status s = session.setActive(true)) dispatchErrorCode(1, "NSOSStatusErrorDomain " + audio::statusText(s));
}

void NLAudioCore::initOutgoingState() {
  platform::MutexLock lock(play_);
  outputType_ = kStopped;
}

void NLAudioCore::initIncomingState() {
  int channels = 1;
  // On failure inChannels_ keeps its previous value.
  if (audio::Session::shared().hardwareInputChannels(&channels) != audio::kNoErr) {
    dispatchErrorCode(0, "");
    return;
  }
  // Clamped to at least 1 so the frame stride in captureCallback is never zero.
  inChannels_.store(std::max(channels, 1));
}

// --- Capture ---------------------------------------------------------------------------

void NLAudioCore::startIncomingAudio() {
  bool started;
  {
    platform::MutexLock control(control_);
    started = startIncomingLocked();
  }
  // The error is reported only after control_ is released.
  if (!started) dispatchErrorCode(2, "");
}

void NLAudioCore::disposeInputLocked() {
  // A failed start leaves nothing running.
  if (inQueue_) inQueue_->dispose();
  inQueue_.reset();
  inRunning_.store(false);
}

bool NLAudioCore::startIncomingLocked() {
  // Already running counts as success, and the queue is not restarted.
  if (inRunning_.load()) return true;
  const audio::StreamFormat format{48000, inChannels_.load(), 16, true, false};
  // The callback holds only a weak pointer, so the queue never keeps the engine alive and does
  // nothing once the engine is gone.
  std::weak_ptr<NLAudioCore> weak = weak_from_this();
  std::shared_ptr<audio::InputQueue> queue;
  if (audio::InputQueue::create(
          format,
          [weak](audio::InputQueue& q, const audio::BufferRef& b) {
            if (auto self = weak.lock()) self->captureCallback(q, b);
          },
          &queue) != audio::kNoErr) {
    disposeInputLocked();
    return false;
  }
  inQueue_ = queue;
  {
    // Reset before any buffer is queued so a new run never inherits samples from an earlier
    // capture.
    fskCaptureReset(*capture_);
  }
  // Each buffer of inBufferSize_ bytes is enqueued empty; any failure disposes the whole queue.
  for (int i = 0; i < kBuffers; ++i) {
    audio::BufferRef buffer;
    if (queue->allocateBuffer(inBufferSize_.load(), &buffer) != audio::kNoErr ||
        queue->enqueue(buffer) != audio::kNoErr) {
      disposeInputLocked();
      return false;
    }
  }
  // Set before start so the first callback sees running and re-enqueues its buffer.
  inRunning_.store(true);
  if (queue->start() != audio::kNoErr) {
    disposeInputLocked();
    return false;
  }
  return true;
}

void NLAudioCore::stopIncomingAudio() {
  platform::MutexLock control(control_);
  if (!inRunning_.load()) return;
  // Cleared before stop so callbacks arriving during the stop stop re-enqueuing.
  inRunning_.store(false);
  if (inQueue_) {
    inQueue_->stop();
    inQueue_->dispose();
  }
  inQueue_.reset();
  // Reset after disposal, when no callback can still be writing the store.
  fskCaptureReset(*capture_);
}

void NLAudioCore::captureCallback(audio::InputQueue& queue, const audio::BufferRef& buffer) {
  const int channels = std::max(queue.format().channels, 1);
  // Bytes per frame are 2 × channels: an 8000-byte buffer gives 4000 frames mono, 2000 stereo.
  const size_t frames = buffer->byteSize / (2 * static_cast<size_t>(channels));
  // The demodulator reads the first channel of each frame.
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* p = buffer->data.data() + i * 2 * static_cast<size_t>(channels);
    // Little-endian: low byte first.
    samples[i] = static_cast<int16_t>(p[0] | (p[1] << 8));
  }
  // Read before the store is fed, so a buffer arriving during a stop still reaches the store but
  // is not re-enqueued.
  const bool running = inRunning_.load();
  uint32_t count = 0;
  const bool finished = fskCaptureBuffer(*capture_, samples.data(), static_cast<uint32_t>(frames), &count);
  if (!running) return;
  queue.enqueue(buffer);
  if (!finished) return;
  // Frames are delivered synchronously on the capture thread, then the store is cleared for the
  // next sync search.
  fskDispatchFrames(capture_->samples, static_cast<int32_t>(count), [this](const Bytes& frame) { onReceivedMessage(frame); });
  fskCaptureReset(*capture_);
}

// --- Playback ---------------------------------------------------------------------------

void NLAudioCore::startOutgoingAudio() {
  // Completions counted while priming are reported after control_ is released.
  int completions = 0;
  bool started;
  {
    platform::MutexLock control(control_);
    started = startOutgoingLocked(&completions);
  }
  for (int i = 0; i < completions; ++i) onAudioSendCompleted();
  if (!started) dispatchErrorCode(2, "");
}

void NLAudioCore::disposeOutputLocked() {
  if (outQueue_) outQueue_->dispose();
  outQueue_.reset();
  outRunning_.store(false);
  // play_ is taken after control_, the order the header declares.
  platform::MutexLock lock(play_);
  outputType_ = kStopped;
}

bool NLAudioCore::startOutgoingLocked(int* completions) {
  // The volume is raised on every call, even when playback is already running.
  NLPhoneController::sharedController()->setMobileVolumeMax();
  if (outRunning_.load()) return true;
  std::weak_ptr<NLAudioCore> weak = weak_from_this();
  std::shared_ptr<audio::OutputQueue> queue;
  if (audio::OutputQueue::create(
          kPlaybackFormat,
          [weak](audio::OutputQueue& q, const audio::BufferRef& b) {
            if (auto self = weak.lock()) self->playbackCallback(q, b);
          },
          &queue) != audio::kNoErr) {
    disposeOutputLocked();
    return false;
  }
  outQueue_ = queue;
  {
    platform::MutexLock lock(play_);
    // kPowerOn makes the first fillBuffer load powerOnData_.
    outputType_ = kPowerOn;
    currIndex_ = currCount_ = 0;
    current_.clear();
    pending_.clear();  // a fresh start plays the power-on waveform first
  }
  outRunning_.store(true);
  for (int i = 0; i < kBuffers; ++i) {
    audio::BufferRef buffer;
    if (queue->allocateBuffer(outBufferSize_.load(), &buffer) != audio::kNoErr) {
      disposeOutputLocked();
      return false;
    }
    // fillBuffer enqueues the buffer itself; a power-on waveform shorter than the first buffers
    // completes here and is counted.
    if (fillBuffer(*queue, buffer)) ++*completions;
  }
  // A failure in any of the three steps tears the queue down.
  if (queue->setVolume(5.0f) != audio::kNoErr || queue->prime() != audio::kNoErr || queue->start() != audio::kNoErr) {
    disposeOutputLocked();
    return false;
  }
  return true;
}

void NLAudioCore::stopOutgoingAudio() {
  platform::MutexLock control(control_);
  if (!outRunning_.load()) return;
  outRunning_.store(false);
  {
    platform::MutexLock lock(play_);
    // Marked stopped before the queue is stopped, so outputType() reads kStopped at once.
    outputType_ = kStopped;
  }
  if (outQueue_) {
    outQueue_->stop();
    outQueue_->dispose();
  }
  outQueue_.reset();
}

void NLAudioCore::sendCommand(const Bytes& waveform) {
  platform::MutexLock lock(play_);
  pending_.push_back(waveform);
  // While the power-on waveform is still due the type stays kPowerOn so it plays first.
  if (outputType_ != kPowerOn) outputType_ = kCommand;
}

void NLAudioCore::playbackCallback(audio::OutputQueue& queue, const audio::BufferRef& buffer) {
  // Called on the audio thread after play_ has been released.
  if (fillBuffer(queue, buffer)) onAudioSendCompleted();
}

bool NLAudioCore::fillBuffer(audio::OutputQueue& queue, const audio::BufferRef& buffer) {
  const size_t cap = buffer->capacity();
  bool completed = false;
  {
    platform::MutexLock lock(play_);
    // A new waveform begins only when none is in progress, so one playing is never cut off.
    if (currCount_ == 0) {
      if (outputType_ == kPowerOn) {
        current_ = powerOnData_;
        outputType_ = kCommand;
        currIndex_ = 0;
        currCount_ = current_.size();
        // Clearing the flag arms exactly one completion for this waveform.
        completionReported_ = false;
      } else if (!pending_.empty()) {
        current_ = std::move(pending_.front());
        pending_.pop_front();
        outputType_ = kCommand;
        currIndex_ = 0;
        currCount_ = current_.size();
        completionReported_ = false;
      }
    }
    if (currCount_ != 0) {
      // Example: with a 9600-byte capacity, a 20000-byte waveform goes out as 9600, 9600 and 800
      // bytes, completing on the third buffer.
      const size_t n = std::min(currCount_ - currIndex_, cap);
      std::memcpy(buffer->data.data(), current_.data() + currIndex_, n);
      buffer->byteSize = n;
      currIndex_ += n;
      if (currIndex_ >= currCount_) {
        currIndex_ = currCount_ = 0;
        current_.clear();
        // kFinished when nothing is queued, kCommand when another waveform waits.
        outputType_ = pending_.empty() ? kFinished : kCommand;
      }
    } else {
      // Idle buffers are always full: the prefix of bufferData_ when it is large enough, otherwise
      // silence.
      buffer->byteSize = cap;
      if (bufferData_ && bufferData_->size() >= cap)
        std::memcpy(buffer->data.data(), bufferData_->data(), cap);
      else
        std::memset(buffer->data.data(), kSilence, cap);
    }
    // completionReported_ starts true so idle buffers never report. An empty power-on waveform
    // gives currCount_ 0 with the flag cleared, so it completes on a silent buffer.
    if (currCount_ == 0 && !completionReported_) {
      completionReported_ = true;
      completed = true;
    }
  }
  // Enqueued outside play_, since a queue call must not be made under that lock.
  queue.enqueue(buffer);
  return completed;
}

bool NLAudioCore::isDetectedDevice() {
  std::string route;
  if (audio::Session::shared().currentRoute(&route) != audio::kNoErr) return false;
  // rfind at position 0 tests whether the route name starts with the headset prefix.
  return route.rfind(audio::kRouteHeadsetInOut, 0) == 0;
}

// --- NLPhoneController ----------------------------------------------------------------

std::shared_ptr<NLPhoneController> NLPhoneController::sharedController() {
  auto& s = shared();
  platform::MutexLock lock(s.mutex);
  if (!s.phone) s.phone = std::make_shared<NLPhoneController>();
  return s.phone;
}

NLPhoneController::NLPhoneController() {
  double version = 0;
  try {
    // A version string that stod cannot parse throws, leaving version 0 and the default target.
    version = std::stod(platform::device::Device::systemVersion());
  } catch (...) {
    version = 0;
  }
  // For one machine identifier from system version 7 up, the target drops from 0.85 to 0.75.
  if (deviceDescription() == "iPhone3,1" && version >= 7) targetVolume_ = 0.75f;
}

std::string NLPhoneController::deviceDescription() { return platform::device::Device::machine(); }

void NLPhoneController::setMobileVolumeMax() {
  auto defaults = platform::UserDefaults::standard();
  audio::Volumes& volumes = audio::Volumes::shared();
  // Saved only while the flag is unset, so repeated raises never overwrite the user's volume with
  // the raised one.
  if (!defaults->boolForKey(kUserSetVolumeKey)) {
    defaults->setFloat(kVolumeKey, volumes.applicationVolume());
    defaults->setBool(kUserSetVolumeKey, true);
  }
  // An exact float comparison; the volume is set only when it differs.
  if (volumes.applicationVolume() != targetVolume_) volumes.setApplicationVolume(targetVolume_);
}

void NLPhoneController::restorationMobileVolume() {
  auto defaults = platform::UserDefaults::standard();
  // Nothing saved means nothing to restore.
  if (!defaults->boolForKey(kUserSetVolumeKey)) return;
  restorationMobileVolumeForever();
  // Clearing the flag lets the next setMobileVolumeMax save the volume afresh.
  defaults->setBool(kUserSetVolumeKey, false);
}

void NLPhoneController::restorationMobileVolumeForever() {
  audio::Volumes::shared().setApplicationVolume(platform::UserDefaults::standard()->floatForKey(kVolumeKey));
}

void NLPhoneController::removeController() {
  restorationMobileVolume();
  auto& s = shared();
  platform::MutexLock lock(s.mutex);
  // Forgets only itself; a controller that has already replaced it stays.
  if (s.phone.get() == this) s.phone.reset();
}
