#pragma once
// The audio engine of the audio-jack transport: the session set-up, one
// playback queue that plays the power-on waveform, command waveforms and
// silence, one capture queue whose buffers feed the demodulator, and the
// route test that tells whether a reader is on the headset jack. It reports
// to one delegate, the audio port.
//
// Playback: once started, it plays the power-on waveform, then silence; a
// waveform handed in is played next, after the one playing (never restarting
// it); the delegate hears one completion per waveform, when its last bytes
// have been queued. Capture: every buffer goes through the demodulator; each
// frame it accepts goes to the delegate on the capture thread.
//
// Starting and stopping go one at a time under the engine's control lock;
// the playback state the callbacks share is under a lock of its own, never
// held across a call into the audio queues, so a stop waiting for a callback
// to end cannot deadlock with it. The delegate is called with neither held: a
// start that fails, or completes a waveform while it fills the first buffers,
// tells it once the control lock is released.
//
// NLPhoneController raises the media volume while the engine plays,
// remembering the user's volume in the user defaults so it can be put back.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLAudioDemodulator.h"
#include "platform/audio/queues.h"
#include "platform/foundation/mutex.h"

class NLAudioCoreDelegate {
 public:
  virtual ~NLAudioCoreDelegate() = default;
  virtual void onAudioCoreError(NLErrorPtr error) = 0;
  virtual void onReceivedMessage(const platform::Bytes& frame) = 0;
  virtual void onAudioSendCompleted() {}
};

class NLAudioCore : public std::enable_shared_from_this<NLAudioCore> {
 public:
  static constexpr const char* kQueueLabel = "com.ruverer.audio.Queue";
  // Output types of the playback state.
  enum OutputType : int32_t { kStopped = 0, kPowerOn = 1, kFinished = 2, kCommand = 3 };

  static std::shared_ptr<NLAudioCore> sharedInstance();
  // Restores the media volume, stops this engine and forgets it: the next
  // sharedInstance makes a new one.
  static void removeInstance();

  NLAudioCore();
  ~NLAudioCore();

  void initAudioSession();
  void initOutgoingState();
  void initIncomingState();
  void startIncomingAudio() EXCLUDES(control_);
  void stopIncomingAudio() EXCLUDES(control_);
  void startOutgoingAudio() EXCLUDES(control_);
  void stopOutgoingAudio() EXCLUDES(control_);
  // The next waveform to play, after the one playing and those handed in before.
  void sendCommand(const platform::Bytes& waveform) EXCLUDES(play_);
  // The route is the headset with a microphone line.
  bool isDetectedDevice();
  void dispatchErrorCode(int64_t code, const std::string& domain);

  // From the demodulator and the playback callback.
  void onReceivedMessage(const platform::Bytes& frame);
  void onAudioSendCompleted();

  void setDelegate(std::weak_ptr<NLAudioCoreDelegate> delegate) EXCLUDES(delegateMutex_);
  std::shared_ptr<NLAudioCoreDelegate> delegate() const EXCLUDES(delegateMutex_);
  void setOutBufferSize(uint32_t size) { outBufferSize_.store(size); }
  uint32_t outBufferSize() const { return outBufferSize_.load(); }
  void setInBufferSize(uint32_t size) { inBufferSize_.store(size); }
  uint32_t inBufferSize() const { return inBufferSize_.load(); }
  void setPowerOnData(platform::Bytes data);
  void setBufferData(std::optional<platform::Bytes> data);

  bool isOutputRunning() const { return outRunning_.load(); }
  bool isInputRunning() const { return inRunning_.load(); }
  int32_t outputType() const;
  int32_t inputChannels() const { return inChannels_.load(); }

 private:
  void playbackCallback(platform::audio::OutputQueue& queue, const platform::audio::BufferRef& buffer)
      EXCLUDES(play_);
  // Fills and queues the buffer; true when a waveform's last bytes went in.
  bool fillBuffer(platform::audio::OutputQueue& queue, const platform::audio::BufferRef& buffer) EXCLUDES(play_);
  void captureCallback(platform::audio::InputQueue& queue, const platform::audio::BufferRef& buffer);
  // False when the start failed (nothing is left running then).
  bool startIncomingLocked() REQUIRES(control_);
  // Counts the waveforms completed while priming in *completions.
  bool startOutgoingLocked(int* completions) REQUIRES(control_);
  void disposeInputLocked() REQUIRES(control_);
  void disposeOutputLocked() REQUIRES(control_);
  void stopAll();

  std::atomic<uint32_t> outBufferSize_{9600};
  std::atomic<uint32_t> inBufferSize_{8000};
  std::atomic<int32_t> inChannels_{1};
  std::atomic<bool> outRunning_{false};
  std::atomic<bool> inRunning_{false};

  mutable platform::Mutex delegateMutex_;
  std::weak_ptr<NLAudioCoreDelegate> delegate_ GUARDED_BY(delegateMutex_);

  // Start and stop, one at a time; held across calls into the queues.
  platform::Mutex control_ ACQUIRED_BEFORE(play_);
  std::shared_ptr<platform::audio::OutputQueue> outQueue_ GUARDED_BY(control_);
  std::shared_ptr<platform::audio::InputQueue> inQueue_ GUARDED_BY(control_);

  // The playback state the callback shares; never held across a queue call.
  mutable platform::Mutex play_;
  int32_t outputType_ GUARDED_BY(play_) = kStopped;
  platform::Bytes powerOnData_ GUARDED_BY(play_);
  std::optional<platform::Bytes> bufferData_ GUARDED_BY(play_);
  std::deque<platform::Bytes> pending_ GUARDED_BY(play_);  // waveforms handed in, not yet begun
  platform::Bytes current_ GUARDED_BY(play_);
  size_t currIndex_ GUARDED_BY(play_) = 0;
  size_t currCount_ GUARDED_BY(play_) = 0;
  bool completionReported_ GUARDED_BY(play_) = true;

  // Capture: only the capture thread touches the store.
  std::unique_ptr<FskCaptureStore> capture_;
};

class NLPhoneController {
 public:
  static constexpr const char* kVolumeKey = "NLAudioCoreUserDefaultsVolumeKey";
  static constexpr const char* kUserSetVolumeKey = "NLAudioCoreUserSetVolumeKey";

  static std::shared_ptr<NLPhoneController> sharedController();
  NLPhoneController();

  // The machine identifier, e.g. "iPhone3,1".
  static std::string deviceDescription();
  float targetVolume() const { return targetVolume_; }

  void setMobileVolumeMax();
  void restorationMobileVolume();
  void restorationMobileVolumeForever();
  // Restores the volume and forgets the shared controller.
  void removeController();

 private:
  float targetVolume_ = 0.85f;
};
