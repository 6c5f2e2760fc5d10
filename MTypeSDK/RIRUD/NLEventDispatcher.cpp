/*
 * Builds device events stamped in whole seconds, routes each event by its name to the one listener
 * registered under that name, and lets a thread block until its event arrives. Process events
 * carry a state (success, failed or user canceled) and an error. The dispatcher keeps one
 * registration per name under a lock. dispatchEvent looks the listener up, drops it when it was
 * registered once, and delivers on the listener's handler thread or else on the main queue.
 * NLNotifyListener wraps a device response in an invoke event for the same path. NLEventHolder's
 * startWait spins the caller's run loop until onEvent stores the event and wakes it.
 */
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"

#include <cmath>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"

// Floors the clock's seconds, so a reading of 12.9 s stamps 12.
int64_t NLEventTimestampNow() {
  return static_cast<int64_t>(std::floor(platform::Clock::current().now().secondsSince1970));
}

// --- Events -----------------------------------------------------------------

NLAbstractDeviceEvent::NLAbstractDeviceEvent(std::string eventName)
    : eventName_(std::move(eventName)), timestamp_(NLEventTimestampNow()) {}

// The flag picks only kSuccess or kFailed; the int overload below takes any state, such as
// kUserCanceled.
NLAbstractProcessDeviceEvent::NLAbstractProcessDeviceEvent(std::string eventName, bool isSuccess, NLErrorPtr error)
    : NLAbstractDeviceEvent(std::move(eventName)), error_(std::move(error)), state_(isSuccess ? kSuccess : kFailed) {}

NLAbstractProcessDeviceEvent::NLAbstractProcessDeviceEvent(std::string eventName, int32_t state, NLErrorPtr error)
    : NLAbstractDeviceEvent(std::move(eventName)), error_(std::move(error)), state_(state) {}

NLInvokeEvent::NLInvokeEvent(std::string eventName, std::shared_ptr<NLDeviceResponse> deviceResponse)
    : eventName_(std::move(eventName)), deviceResponse_(std::move(deviceResponse)), timestamp_(NLEventTimestampNow()) {}

// Each event kind's no-argument constructor means a user cancel: state kUserCanceled and no error.
NLPinInputFinishedEvent::NLPinInputFinishedEvent()
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_PININPUT_FINISH, kUserCanceled, nullptr) {}
NLPinInputFinishedEvent::NLPinInputFinishedEvent(platform::Bytes pin)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_PININPUT_FINISH, kSuccess, nullptr), encrypPin(std::move(pin)) {}
NLPinInputFinishedEvent::NLPinInputFinishedEvent(int32_t len, platform::Bytes pin, platform::Bytes k)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_PININPUT_FINISH, kSuccess, nullptr),
      inputLen(len),
      encrypPin(std::move(pin)),
      ksn(std::move(k)) {}
NLPinInputFinishedEvent::NLPinInputFinishedEvent(NLErrorPtr error)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_PININPUT_FINISH, kFailed, std::move(error)) {}

NLOpenCardReaderEvent::NLOpenCardReaderEvent()
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_OPEN_CARDREADER_FINISH, kUserCanceled, nullptr) {}
NLOpenCardReaderEvent::NLOpenCardReaderEvent(std::vector<int32_t> readers)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_OPEN_CARDREADER_FINISH, kSuccess, nullptr),
      openedCardReaders(std::move(readers)) {}
NLOpenCardReaderEvent::NLOpenCardReaderEvent(std::vector<int32_t> readers, int32_t type, platform::Bytes s)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_OPEN_CARDREADER_FINISH, kSuccess, nullptr),
      openedCardReaders(std::move(readers)),
      resultType(type),
      snr(std::move(s)) {}
NLOpenCardReaderEvent::NLOpenCardReaderEvent(NLErrorPtr error)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_OPEN_CARDREADER_FINISH, kFailed, std::move(error)) {}

NLKeyBoardReadingEvent::NLKeyBoardReadingEvent()
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_KEYBOARD_READING_FINISH, kUserCanceled, nullptr) {}
NLKeyBoardReadingEvent::NLKeyBoardReadingEvent(platform::Value r)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_KEYBOARD_READING_FINISH, kSuccess, nullptr), rslt(std::move(r)) {}
NLKeyBoardReadingEvent::NLKeyBoardReadingEvent(NLErrorPtr error)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_KEYBOARD_READING_FINISH, kFailed, std::move(error)) {}

NLScannerFinishedEvent::NLScannerFinishedEvent()
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_SCANNER_FINISH, kUserCanceled, nullptr) {}
NLScannerFinishedEvent::NLScannerFinishedEvent(platform::Value result)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_SCANNER_FINISH, kSuccess, nullptr), rslt(std::move(result)) {}
NLScannerFinishedEvent::NLScannerFinishedEvent(NLErrorPtr error)
    : NLAbstractProcessDeviceEvent(NLEventConst::EVENT_SCANNER_FINISH, kFailed, std::move(error)) {}

// --- Dispatcher -------------------------------------------------------------

NLDeviceEventDispatcher& NLDeviceEventDispatcher::sharedInstance() {
  // Built on the first call; a function-local static is initialised once even when threads race.
  // resetForTesting is handed along with it.
  static NLDeviceEventDispatcher* const instance = platform::keptInstance(
      new NLDeviceEventDispatcher(), "NLDeviceEventDispatcher", &NLDeviceEventDispatcher::resetForTesting);
  return *instance;
}

// Drops every registration; the instance itself stays.
void NLDeviceEventDispatcher::resetForTesting() {
  auto& d = sharedInstance();
  platform::MutexLock lock(d.lock_);
  d.listeners_.clear();
}

bool NLDeviceEventDispatcher::registerEvent(const std::string& name, std::shared_ptr<NLDeviceEventListener> listener) {
  return registerEvent(name, std::move(listener), false);
}

bool NLDeviceEventDispatcher::registerOnceEvent(const std::string& name,
                                                std::shared_ptr<NLDeviceEventListener> listener) {
  return registerEvent(name, std::move(listener), true);
}

bool NLDeviceEventDispatcher::registerEvent(const std::string& name, std::shared_ptr<NLDeviceEventListener> listener,
                                            bool isOnce) {
  // An empty name or a null listener registers nothing and answers false.
  if (name.empty() || !listener) return false;
  // Asked outside the lock: a listener's own code runs here.
  auto handler = listener->performHandler();
  platform::MutexLock lock(lock_);
  // A taken name is refused and the first registration stays; to replace it, call removeEvent
  // first.
  if (listeners_.count(name)) return false;
  listeners_[name] = NLDeviceEventRegister{std::move(listener), std::move(handler), isOnce};
  return true;
}

// Answers the removed listener, or nullptr when the name had none. Deliveries already dispatched
// still reach it, because each one holds its own reference.
std::shared_ptr<NLDeviceEventListener> NLDeviceEventDispatcher::removeEvent(const std::string& name) {
  platform::MutexLock lock(lock_);
  auto it = listeners_.find(name);
  if (it == listeners_.end()) return nullptr;
  auto listener = std::move(it->second.listener);
  listeners_.erase(it);
  return listener;
}

bool NLDeviceEventDispatcher::isRegistered(const std::string& name) const {
  platform::MutexLock lock(lock_);
  return listeners_.count(name) > 0;
}

// A null event, or a name nobody registered, is dropped without a word.
void NLDeviceEventDispatcher::dispatchEvent(std::shared_ptr<NLDeviceEvent> event) {
  if (!event) return;
  std::string name = event->eventName();
  std::shared_ptr<NLDeviceEventListener> listener;
  std::shared_ptr<platform::Thread> handler;
  {
    platform::MutexLock lock(lock_);
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    listener = it->second.listener;
    handler = it->second.handler;
    // Taken out in the same step, so a once-listener gets exactly one event.
    if (it->second.isOnce) listeners_.erase(it);
  }
  // Listener and event are held by the closure, so the delivery still works after a removeEvent in
  // between.
  auto deliver = [listener, event] { listener->onEvent(event); };
  // A handler the listener supplied at registration gets the delivery; without one, it goes to the
  // main queue asynchronously.
  if (handler) {
    platform::performOn(handler, deliver, false);
  } else {
    platform::DispatchQueue::main()->async(deliver);
  }
}

// --- Progress notifier ------------------------------------------------------

void NLNotifyListener::notify(std::shared_ptr<NLDeviceResponse> response) {
  // A null response is not dispatched; the event takes eventName_, so it reaches whatever listener
  // holds that name.
  if (!response) return;
  NLDeviceEventDispatcher::sharedInstance().dispatchEvent(std::make_shared<NLInvokeEvent>(eventName_, response));
}

// --- Event holder -----------------------------------------------------------

void NLEventHolder::startWait(NLErrorPtr* error) {
  platform::MutexLock lock(mutex_);
  isClosed_ = false;
  // The run loop is recorded so that onEvent, on another thread, can wake this one.
  currentRunLoop_ = platform::RunLoop::current();
  auto loop = currentRunLoop_;
  // Released before the loop runs, so onEvent can take the mutex to store its event.
  lock.unlock();
  // A port keeps each pass waiting (through the clock) for the delivery
  // instead of returning at once for lack of work.
  loop->addPort();
  while (!isShouldExit_.load()) loop->runOnce(platform::kDefaultMode);
  loop->removePort();
  lock.lock();
  currentRunLoop_.reset();
  // The error stored by onEvent: the event's own error, or a code-1 error when the event was null.
  if (error) *error = err_;
}

void NLEventHolder::onEvent(std::shared_ptr<NLDeviceEvent> event) {
  std::shared_ptr<platform::RunLoop> loop;
  {
    platform::MutexLock lock(mutex_);
    event_ = event;
    isClosed_ = true;
    // A null event still ends the wait, reported as an error with code 1.
    err_ = event ? event->error() : NLError::errorWithDomain("", 1);
    // Null when the event arrives before startWait; the exit flag set below then makes startWait
    // return at once, with this error already stored.
    loop = currentRunLoop_;
    // Set under the mutex before the wake, so the loop's next check of the flag sees it.
    isShouldExit_.store(true);
  }
  // A queued task (unlike a stop) is never lost: the pass in progress, or
  // the next one, returns after running it.
  if (loop) loop->perform([] {});
}

// Read under the mutex onEvent writes under, so these accessors can be called from any thread.
std::shared_ptr<NLDeviceEvent> NLEventHolder::event() const {
  platform::MutexLock lock(mutex_);
  return event_;
}

NLErrorPtr NLEventHolder::err() const {
  platform::MutexLock lock(mutex_);
  return err_;
}

bool NLEventHolder::isClosed() const {
  platform::MutexLock lock(mutex_);
  return isClosed_;
}
