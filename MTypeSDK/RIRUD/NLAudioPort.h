#pragma once
// The one object through which the stack talks to an ME-series reader on the
// headset jack. The audio-port connection hands it the bytes of each link
// frame and receives what the reader sends back; in between the port runs a
// small link protocol over the audio path:
// - it cuts a command into audio link frames of at most 250 payload bytes
//   (NLAudioFrames.h), the first flagged 0x60 (whole) or 0xE0 (more follow),
//   numbered with a one-bit sequence flag that starts at 0 for every command;
// - it plays each frame as a waveform through the engine, waits for the
//   reader's acknowledgement before the next fragment, and plays an
//   unacknowledged frame once more after the resend interval;
// - it acknowledges each reader data frame with its sequence bit, joins the
//   reader's fragments and hands the whole message to its listener; a
//   repeated frame is acknowledged twice and dropped;
// - it wakes the reader: a power-on waveform with the start command F2 00,
//   then waits for the launch reply (byte 3 0x3A or 0x3B, 16 bytes or more),
//   trying three times 2.8 s apart;
// - it polls the route every 10 ms and tells its headset listeners, on the
//   main thread, when a reader is plugged in or pulled out (pulled: after
//   stopping).
//
// Errors carry a Chinese text as domain: "尚未插入设备" (1000, no reader),
// "打开音频超时" (1000, no launch reply), "发送指令超时" (1001, a waveform
// not done within 1.0 s).
//
// Listeners are held weakly. The link state is under the port's link lock;
// starting and stopping under its object lock, which no audio callback takes,
// and no lock is held while a listener is called: an engine error reported
// while the port starts reaches the listener once the object lock is released.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLAudioCore.h"
#include "MTypeSDK/RIRUD/NLAudioQueues.h"
#include "MTypeSDK/RIRUD/NLAudioTimers.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

class NLDeviceCommunicatorListener {
 public:
  virtual ~NLDeviceCommunicatorListener() = default;
  virtual void onReceivedError(NLErrorPtr error) {}
  virtual void onReceivedMessage(const platform::Bytes& message) {}
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
};

class NLAudioHeadsetListener {
 public:
  virtual ~NLAudioHeadsetListener() = default;
  virtual void onHeadsetPlugged() {}
  virtual void onHeadsetUnPlugged() {}
};

class NLAudioOpenCallback {
 public:
  virtual ~NLAudioOpenCallback() = default;
  // On success a dictionary holding the launch reply under
  // NLAudioPort::kOpenInfoDataKey and no error; on failure no dictionary.
  virtual void onOpenCallback(const std::optional<platform::Dictionary>& info, NLErrorPtr error) {}
};

class NLAbstractDeviceCommunicator {
 public:
  virtual ~NLAbstractDeviceCommunicator() = default;
  virtual void initialized() {}
  virtual bool isDetectedDevice() { return false; }
  virtual void sendCommand(const platform::Bytes& data) {}
  virtual void start() {}
  virtual void stop() {}
  virtual void remove() {}
  void setListener(std::weak_ptr<NLDeviceCommunicatorListener> listener) EXCLUDES(listenerMutex_);
  std::shared_ptr<NLDeviceCommunicatorListener> listener() const EXCLUDES(listenerMutex_);

 private:
  mutable platform::Mutex listenerMutex_;
  std::weak_ptr<NLDeviceCommunicatorListener> listener_ GUARDED_BY(listenerMutex_);
};

class NLAudioPort : public NLAbstractDeviceCommunicator,
                    public NLAudioCoreDelegate,
                    public std::enable_shared_from_this<NLAudioPort> {
 public:
  static constexpr const char* kOpenInfoDataKey = "com.ruverer.audio.open.info_data";
  static constexpr const char* kNoDeviceDomain = "尚未插入设备";
  static constexpr const char* kOpenTimeoutDomain = "打开音频超时";
  static constexpr const char* kSendTimeoutDomain = "发送指令超时";
  static constexpr int64_t kOpenErrorCode = 1000;
  static constexpr int64_t kSendErrorCode = 1001;
  static constexpr size_t kMaxPayload = 250;
  static constexpr size_t kMinLaunchReply = 16;
  static constexpr double kOpenRetrySeconds = 2.8;
  static constexpr double kSendTimerSeconds = 1.0;
  static constexpr double kRoutePollSeconds = 0.01;
  static constexpr int kLaunchRetries = 2;

  // Made and initialised on first use.
  static std::shared_ptr<NLAudioPort> sharedInstance();
  // Tests: removes the port and forgets it, so the next sharedInstance makes
  // a new one on the test's clock.
  static void resetForTesting();
  // Quitting: when the port was made, its headset listeners hear at once that
  // a reader on the jack is gone (an open connection closes, its reader and
  // time-out threads joined, its close event out: the report through main
  // would come too late), then the port stops and is removed: the engine's
  // queues stopped, so no audio callback runs any more, and every timer of
  // the port invalidated. From then on the jack counts as empty: nothing
  // plays and no launch starts.
  static void stopForExit();

  NLAudioPort();
  ~NLAudioPort() override;

  // An audio link frame (NLAudioLinkFramePack).
  static platform::Bytes pack(const std::optional<platform::Bytes>& payload, uint8_t flags);
  // The wait before an unacknowledged frame is played again, `elapsed`
  // seconds after its command was handed over: (elapsed / 0.1 + 1) * 0.2,
  // at least 1.2 s.
  static double resendInterval(double elapsed);

  void initialized() override EXCLUDES(objectMutex_);
  bool isInitialized() const { return isInitialized_.load(); }
  bool isDetectedDevice() override;
  void registerHeadsetListener(std::weak_ptr<NLAudioHeadsetListener> listener) EXCLUDES(listenersMutex_);
  // Removes every entry of the listener.
  void unregisterHeadsetListener(const NLAudioHeadsetListener* listener) EXCLUDES(listenersMutex_);
  void setDetectDeviceChange(bool on) { detectDeviceChange_.store(on); }
  bool detectDeviceChange() const { return detectDeviceChange_.load(); }

  // Asynchronous launch: the callback hears the outcome.
  void startWithDuration(double duration, std::weak_ptr<NLAudioOpenCallback> callback);
  // Synchronous launch: blocks (its thread's run loop serving the default
  // mode) until the launch reply or 2.8 s; the reply, or nullopt with the
  // recorded error.
  std::optional<platform::Bytes> startWithDuration(double duration, NLErrorPtr* error);
  void start() override EXCLUDES(objectMutex_);
  void sendCommand(const platform::Bytes& data) override;
  void stop() override EXCLUDES(objectMutex_);
  void remove() override EXCLUDES(objectMutex_);
  std::string description() const { return "Ruverer AudioPort 1.1.1 release"; }

  void onReceivedMessage(const platform::Bytes& frame) override;
  void onAudioSendCompleted() override;
  void onAudioCoreError(NLErrorPtr error) override;
  // The route poll.
  void detectDevice();

  bool isStart() const { return isStart_.load(); }
  bool isSending() const EXCLUDES(linkMutex_);
  bool isReaderPresent() const { return isReaderPresent_.load(); }
  NLErrorPtr error() const EXCLUDES(linkMutex_);

 private:
  void innerStart() EXCLUDES(objectMutex_);
  void initializeLocked() REQUIRES(objectMutex_);
  void innerStartLocked() REQUIRES(objectMutex_);
  // The engine, or nullptr once removed.
  std::shared_ptr<NLAudioCore> engine() const EXCLUDES(linkMutex_);
  // Runs while the object lock is held and the engine may report an error to
  // this port on this thread; what it reports reaches the listener after.
  void runStarting(const std::function<void()>& step) REQUIRES(objectMutex_);
  void reportHeldErrors() EXCLUDES(objectMutex_, linkMutex_);
  void sendAudioCommandData(const platform::Bytes& frame);
  void sendAck(bool bit);
  bool invokeSync();
  bool isStartFailed() const;
  void armOpenRetry(std::weak_ptr<NLAudioOpenCallback> callback);
  void setError(NLErrorPtr error);
  void reportError(NLErrorPtr error);

  void startOpenTimer(double seconds, std::function<void()> block);
  void stopOpenTimer();
  void startSendTimer();
  void stopSendTimer();
  void startReSendTimer(double seconds);
  void stopReSendTimer();
  void removeAllObserveEvent();

  std::atomic<bool> isInitialized_{false};
  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<bool> isReaderPresent_{false};
  std::atomic<bool> isAsyncOperate_{false};
  std::atomic<bool> isStart_{false};
  std::atomic<int32_t> tryStartCount_{0};
  std::atomic<bool> stoppedForExit_{false};

  // Starting and stopping; no audio callback takes it.
  platform::Mutex objectMutex_ ACQUIRED_BEFORE(linkMutex_);

  // The link state.
  mutable platform::Mutex linkMutex_;
  bool bFrameFlag_ GUARDED_BY(linkMutex_) = false;
  int32_t nSendIndex_ GUARDED_BY(linkMutex_) = 0;
  int32_t iSendIndex_ GUARDED_BY(linkMutex_) = 0;
  bool isSending_ GUARDED_BY(linkMutex_) = false;
  platform::Bytes packageCmd_ GUARDED_BY(linkMutex_);
  std::optional<platform::Bytes> resendCmd_ GUARDED_BY(linkMutex_);
  platform::Bytes respData_ GUARDED_BY(linkMutex_);
  NLErrorPtr error_ GUARDED_BY(linkMutex_);
  platform::TimeTicks sendDuration_ GUARDED_BY(linkMutex_){};
  std::shared_ptr<NLRunLoopTimeWaiter> syncWaiter_ GUARDED_BY(linkMutex_);  // a synchronous open waiting
  std::weak_ptr<NLAudioOpenCallback> openCallback_ GUARDED_BY(linkMutex_);

  // Set and cleared under the object lock too; callbacks read them under the
  // link lock alone.
  std::shared_ptr<NLAudioCore> core_ GUARDED_BY(linkMutex_);
  std::shared_ptr<NLMutableDataQueue> revDataQueue_ GUARDED_BY(linkMutex_);
  std::shared_ptr<NLObjectQueue<platform::Bytes>> sendDataQueue_ GUARDED_BY(linkMutex_);
  // The thread holding the object lock while the engine starts, and the
  // engine errors it raised, for the listener once the lock is released.
  std::thread::id startingThread_ GUARDED_BY(linkMutex_);
  std::vector<NLErrorPtr> heldErrors_ GUARDED_BY(linkMutex_);

  platform::Bytes powerOnData_ GUARDED_BY(objectMutex_);

  platform::Mutex listenersMutex_;
  std::vector<std::weak_ptr<NLAudioHeadsetListener>> headsetListeners_ GUARDED_BY(listenersMutex_);

  platform::Mutex timerMutex_;
  std::shared_ptr<NLGCDTimer> detectTimer_ GUARDED_BY(timerMutex_);
  std::shared_ptr<NLGCDTimer> openTimer_ GUARDED_BY(timerMutex_);
  std::shared_ptr<NLGCDTimer> sendTimer_ GUARDED_BY(timerMutex_);
  std::shared_ptr<NLGCDTimer> reSendTimer_ GUARDED_BY(timerMutex_);
};
