#pragma once
// Named events of the ME-series stack and their process-wide dispatcher.
//
// Things that finish later than the call that started them (the link closed,
// an asynchronous command progressed or finished, the reader launched) are
// told as events under a name. The dispatcher keeps one listener per name and
// delivers each event on the listener's chosen thread (its performHandler, the
// main thread when it names none), never waiting for the listener. Names that
// end in "_" are prefixes completed with a connection or invocation id.
//
// The dispatcher holds a registered listener strongly until its registration
// ends: an asynchronous invocation's caller need not keep its listener alive.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"
#include "MTypeSDK/RIRUD/NLLinkFrame.h"
#include "platform/foundation/lock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"

struct NLEventConst {
  static constexpr const char* EVENT_DEVICE_LAUNCH_FINISH_ = "EVENT_DEVICE_LAUNCH_FINISH_";
  static constexpr const char* EVENT_DEVICE_CONN_CLOSE_ = "EVENT_DEVICE_CONN_CLOSE_";
  static constexpr const char* EVENT_EXECUTE_FINISH_ = "EVENT_EXECUTE_FINISH_";
  static constexpr const char* EVENT_KEYBOARD_AWARE_ = "EVENT_KEYBOARD_AWARE_";
  static constexpr const char* EVENT_PBOC_PROCESS_FINISH = "EVENT_PBOC_PROCESS_FINISH";
  static constexpr const char* EVENT_ICCARD_CALL_FINISH = "EVENT_ICCARD_CALL_FINISH";
  static constexpr const char* EVENT_SCANNER_FINISH = "EVENT_SCANNER_FINISH";
  static constexpr const char* EVENT_SWIPER_FINISH = "EVENT_SWIPER_FINISH";
  static constexpr const char* EVENT_PININPUT_FINISH = "EVENT_PININPUT_FINISH";
  static constexpr const char* EVENT_OPEN_CARDREADER_FINISH = "EVENT_OPEN_CARDREADER_FINISH";
  static constexpr const char* EVENT_KEYBOARD_READING_FINISH = "EVENT_KEYBOARD_READING_FINISH";
};

// Whole seconds since 1970 on the platform clock.
int64_t NLEventTimestampNow();

// An event: a name (empty: none, cannot be routed) and the time it was made.
class NLDeviceEvent {
 public:
  virtual ~NLDeviceEvent() = default;
  virtual std::string eventName() const { return {}; }
  virtual int64_t timestamp() const { return 0; }
  // The failure the event carries, if it carries one.
  virtual NLErrorPtr error() const { return nullptr; }
};

// Receives events. Both operations are optional: an event for a listener that
// keeps the default onEvent is dropped; without a handler thread events go to
// the main thread.
class NLDeviceEventListener {
 public:
  virtual ~NLDeviceEventListener() = default;
  virtual void onEvent(std::shared_ptr<NLDeviceEvent> event) {}
  virtual std::shared_ptr<platform::Thread> performHandler() { return nullptr; }
};

class NLAbstractDeviceEvent : public NLDeviceEvent {
 public:
  explicit NLAbstractDeviceEvent(std::string eventName = {});
  std::string eventName() const override { return eventName_; }
  int64_t timestamp() const override { return timestamp_; }
  void setEventName(std::string name) { eventName_ = std::move(name); }

 private:
  std::string eventName_;
  int64_t timestamp_;
};

// An event with an outcome: 0 processing, 1 cancelled by the user, 2 success, 3 failed.
class NLAbstractProcessDeviceEvent : public NLAbstractDeviceEvent {
 public:
  static constexpr int32_t kProcessing = 0, kUserCanceled = 1, kSuccess = 2, kFailed = 3;
  NLAbstractProcessDeviceEvent(std::string eventName, bool isSuccess, NLErrorPtr error);
  NLAbstractProcessDeviceEvent(std::string eventName, int32_t state, NLErrorPtr error);

  NLErrorPtr error() const override { return error_; }
  int32_t state() const { return state_; }
  void setState(int32_t state) { state_ = state; }
  bool isProcessing() const { return state_ == kProcessing; }
  bool isUserCanceled() const { return state_ == kUserCanceled; }
  bool isSuccess() const { return state_ == kSuccess; }
  bool isFailed() const { return state_ == kFailed; }

 private:
  NLErrorPtr error_;
  int32_t state_;
};

// One reply of an asynchronous invocation: a progress notification or the final outcome.
class NLInvokeEvent : public NLDeviceEvent {
 public:
  NLInvokeEvent(std::string eventName, std::shared_ptr<NLDeviceResponse> deviceResponse);
  std::string eventName() const override { return eventName_; }
  int64_t timestamp() const override { return timestamp_; }
  const std::shared_ptr<NLDeviceResponse>& deviceResponse() const { return deviceResponse_; }

 private:
  std::string eventName_;
  std::shared_ptr<NLDeviceResponse> deviceResponse_;
  int64_t timestamp_;
};

class NLConnectionCloseEvent : public NLAbstractProcessDeviceEvent {
 public:
  explicit NLConnectionCloseEvent(std::string eventName) : NLAbstractProcessDeviceEvent(std::move(eventName), true, nullptr) {}
  NLConnectionCloseEvent(std::string eventName, NLErrorPtr error)
      : NLAbstractProcessDeviceEvent(std::move(eventName), false, std::move(error)) {}
};

class NLDeviceLaunchEvent : public NLAbstractProcessDeviceEvent {
 public:
  NLDeviceLaunchEvent(std::string eventName, platform::Dictionary userInfo)
      : NLAbstractProcessDeviceEvent(std::move(eventName), true, nullptr), userInfo(std::move(userInfo)) {}
  NLDeviceLaunchEvent(std::string eventName, NLErrorPtr error)
      : NLAbstractProcessDeviceEvent(std::move(eventName), false, std::move(error)) {}
  platform::Dictionary userInfo;
};

// A menu choice on the reader; it has no name and only reaches a listener directly.
class NLDeviceMenuEvent : public NLAbstractProcessDeviceEvent {
 public:
  NLDeviceMenuEvent(int32_t keyCode, std::string eCode)
      : NLAbstractProcessDeviceEvent({}, true, nullptr), keyCode(keyCode), eCode(std::move(eCode)) {}
  int32_t keyCode;
  std::string eCode;
};

class NLPinInputFinishedEvent : public NLAbstractProcessDeviceEvent {
 public:
  NLPinInputFinishedEvent();  // cancelled by the user
  explicit NLPinInputFinishedEvent(platform::Bytes encrypPin);
  NLPinInputFinishedEvent(int32_t inputLen, platform::Bytes encrypPin, platform::Bytes ksn);
  explicit NLPinInputFinishedEvent(NLErrorPtr error);
  int32_t inputLen = 0;
  platform::Bytes encrypPin;
  platform::Bytes ksn;
  int32_t notifyStep = 0;
};

class NLOpenCardReaderEvent : public NLAbstractProcessDeviceEvent {
 public:
  NLOpenCardReaderEvent();  // cancelled by the user
  explicit NLOpenCardReaderEvent(std::vector<int32_t> openedCardReaders);
  NLOpenCardReaderEvent(std::vector<int32_t> openedCardReaders, int32_t resultType, platform::Bytes snr);
  explicit NLOpenCardReaderEvent(NLErrorPtr error);
  std::vector<int32_t> openedCardReaders;  // card reader module types
  int32_t resultType = 0;
  platform::Bytes snr;
};

class NLKeyBoardReadingEvent : public NLAbstractProcessDeviceEvent {
 public:
  NLKeyBoardReadingEvent();  // cancelled by the user
  explicit NLKeyBoardReadingEvent(platform::Value rslt);
  explicit NLKeyBoardReadingEvent(NLErrorPtr error);
  platform::Value rslt;
};

class NLKeyBoardInputStringEvent : public NLKeyBoardReadingEvent {
 public:
  using NLKeyBoardReadingEvent::NLKeyBoardReadingEvent;
  std::string string() const { return rslt.isString() ? rslt.asString() : std::string(); }
};

class NLKeyBoardInputAmountDecimalEvent : public NLKeyBoardReadingEvent {
 public:
  using NLKeyBoardReadingEvent::NLKeyBoardReadingEvent;
  const platform::Value& amount() const { return rslt; }
};

class NLKeyBoardInputNumberEvent : public NLKeyBoardReadingEvent {
 public:
  using NLKeyBoardReadingEvent::NLKeyBoardReadingEvent;
  const platform::Value& number() const { return rslt; }
};

class NLScannerFinishedEvent : public NLAbstractProcessDeviceEvent {
 public:
  NLScannerFinishedEvent();  // cancelled by the user
  explicit NLScannerFinishedEvent(platform::Value result);
  explicit NLScannerFinishedEvent(NLErrorPtr error);
  std::string eventName() const override { return NLEventConst::EVENT_SCANNER_FINISH; }
  const platform::Value& scannerRslt() const { return rslt; }
  platform::Value rslt;
};

class NLDeviceKeyboardAwareEvent : public NLAbstractDeviceEvent {
 public:
  NLDeviceKeyboardAwareEvent(std::string eventName, int32_t lastInput)
      : NLAbstractDeviceEvent(std::move(eventName)), lastInput(lastInput) {}
  int32_t lastInput;
};

// One registration: the listener (held), its delivery thread, and whether it
// ends with its first event.
struct NLDeviceEventRegister {
  std::shared_ptr<NLDeviceEventListener> listener;
  std::shared_ptr<platform::Thread> handler;  // null: the main thread
  bool isOnce = false;
};

class NLDeviceEventDispatcher {
 public:
  static NLDeviceEventDispatcher& sharedInstance();

  // False when the name is empty, the listener missing or the name taken (the
  // first registration stays).
  bool registerEvent(const std::string& name, std::shared_ptr<NLDeviceEventListener> listener);
  bool registerOnceEvent(const std::string& name, std::shared_ptr<NLDeviceEventListener> listener);
  bool registerEvent(const std::string& name, std::shared_ptr<NLDeviceEventListener> listener, bool isOnce);
  // The listener of the registration removed, or nullptr.
  std::shared_ptr<NLDeviceEventListener> removeEvent(const std::string& name);
  // Queues the listener's onEvent on its thread and returns at once; an event
  // without a registration is dropped; a once-registration ends here.
  void dispatchEvent(std::shared_ptr<NLDeviceEvent> event);
  bool isRegistered(const std::string& name) const;

  // Tests only: forgets every registration.
  static void resetForTesting();

 private:
  NLDeviceEventDispatcher() = default;
  mutable platform::Mutex lock_;  // never held while a listener runs
  std::map<std::string, NLDeviceEventRegister> listeners_ GUARDED_BY(lock_);
};

// Turns each progress reply of a request into an NLInvokeEvent under its name.
class NLNotifyListener : public NLInvokeStateNotifyListener {
 public:
  explicit NLNotifyListener(std::string eventName) : eventName_(std::move(eventName)) {}
  const std::string& eventName() const { return eventName_; }
  void notify(std::shared_ptr<NLDeviceResponse> response) override;

 private:
  std::string eventName_;
};

// Lets one thread wait for one event. Register it from the thread that will
// wait: its handler is the registering thread, whose run loop the wait runs,
// so the delivery arrives inside the wait. Serves one event.
class NLEventHolder : public NLDeviceEventListener, public std::enable_shared_from_this<NLEventHolder> {
 public:
  // The thread calling (at registration time).
  std::shared_ptr<platform::Thread> performHandler() override { return platform::Thread::current(); }
  // Runs the calling thread's run loop until the event has arrived; *error gets
  // the event's error (an empty-domain error with code 1 for a missing event).
  // An event that arrived before the wait ends it at once.
  void startWait(NLErrorPtr* error = nullptr);
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override;

  std::shared_ptr<NLDeviceEvent> event() const;
  NLErrorPtr err() const;
  bool isClosed() const;

 private:
  mutable platform::Mutex mutex_;
  std::shared_ptr<NLDeviceEvent> event_ GUARDED_BY(mutex_);
  NLErrorPtr err_ GUARDED_BY(mutex_);
  bool isClosed_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> isShouldExit_{false};
  std::shared_ptr<platform::RunLoop> currentRunLoop_ GUARDED_BY(mutex_);
};
