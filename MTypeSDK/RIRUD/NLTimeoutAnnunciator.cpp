/*
 * Counts named timeouts down, one base duration per tick, and fires those that run out. NLTimeout
 * holds a duration, a countdown counter, an optional callback and a repeat flag.
 * NLAbstractTimeoutAnnunciator keeps an ordered table of named timeouts under lock_; start()
 * registers the base entry, and each tick runs raiseTimeout(). NLTimerAnnunciator drives the tick
 * from the run loop of the thread that calls start, and NLThreadAnnunciator from a thread it
 * starts itself; both hold the timer under timerLock_.
 */
#include "MTypeSDK/RIRUD/NLTimeoutAnnunciator.h"

#include <algorithm>
#include <exception>

std::shared_ptr<NLTimeout> NLTimeout::init(double duration, Callback callback, bool isRepeat) {
  auto t = std::make_shared<NLTimeout>();
  t->setDuration(duration);
  t->setCallback(std::move(callback));
  t->setIsRepeat(isRepeat);
  return t;
}

// --- Bookkeeping ----------------------------------------------------------------

void NLAbstractTimeoutAnnunciator::start() {
  platform::MutexLock lock(lock_);
  // The base entry has the tick's own duration and no callback, so it goes to the listener; it
  // repeats unless isOnce_ is set, and a second start replaces it in place.
  setTypeLocked(kNLTimeoutTypeBase, NLTimeout::init(baseDuration_, nullptr, !isOnce_));
  isRunning_ = true;
}

void NLAbstractTimeoutAnnunciator::stop() {
  platform::MutexLock lock(lock_);
  timeoutTypes_.clear();
  isRunning_ = false;
}

bool NLAbstractTimeoutAnnunciator::isRunning() const {
  platform::MutexLock lock(lock_);
  return isRunning_;
}

void NLAbstractTimeoutAnnunciator::setType(const std::string& type, std::shared_ptr<NLTimeout> timeout) {
  if (!timeout) return;
  platform::MutexLock lock(lock_);
  setTypeLocked(type, std::move(timeout));
}

void NLAbstractTimeoutAnnunciator::setTypeLocked(const std::string& type, std::shared_ptr<NLTimeout> timeout) {
  // An existing name keeps its place and takes the new timeout, while a new name goes last, so
  // firing order is registration order.
  for (auto& [name, value] : timeoutTypes_) {
    if (name == type) {
      value = std::move(timeout);
      return;
    }
  }
  timeoutTypes_.emplace_back(type, std::move(timeout));
}

void NLAbstractTimeoutAnnunciator::setTimeoutType(const std::string& type, double duration, bool isRepeat) {
  setType(type, NLTimeout::init(duration, nullptr, isRepeat));
}

void NLAbstractTimeoutAnnunciator::disposeTimeoutType(const std::string& type) {
  platform::MutexLock lock(lock_);
  std::erase_if(timeoutTypes_, [&](const auto& entry) { return entry.first == type; });
}

// The copy shares its NLTimeout objects with the table, so changes made through them are seen by
// the annunciator.
std::vector<std::pair<std::string, std::shared_ptr<NLTimeout>>> NLAbstractTimeoutAnnunciator::timeoutTypes() const {
  platform::MutexLock lock(lock_);
  return timeoutTypes_;
}

std::shared_ptr<NLTimeout> NLAbstractTimeoutAnnunciator::timeoutForType(const std::string& type) const {
  platform::MutexLock lock(lock_);
  for (const auto& [name, value] : timeoutTypes_)
    if (name == type) return value;
  return nullptr;
}

void NLAbstractTimeoutAnnunciator::setListener(std::weak_ptr<NLTimeoutListener> listener) {
  platform::MutexLock lock(lock_);
  listener_ = std::move(listener);
}

double NLAbstractTimeoutAnnunciator::baseDuration() const {
  platform::MutexLock lock(lock_);
  return baseDuration_;
}

void NLAbstractTimeoutAnnunciator::setBaseDuration(double seconds) {
  platform::MutexLock lock(lock_);
  baseDuration_ = seconds;
}

bool NLAbstractTimeoutAnnunciator::isOnce() const {
  platform::MutexLock lock(lock_);
  return isOnce_;
}

void NLAbstractTimeoutAnnunciator::setIsOnce(bool once) {
  platform::MutexLock lock(lock_);
  isOnce_ = once;
}

void NLAbstractTimeoutAnnunciator::raiseTimeout() {
  // The walk updates the counters under the lock; the blocks and the listener
  // run afterwards, in registration order, so they may change the table.
  std::vector<std::pair<std::string, NLTimeout::Callback>> fired;
  std::shared_ptr<NLTimeoutListener> listener;
  bool once;
  {
    platform::MutexLock lock(lock_);
    listener = listener_.lock();
    once = isOnce_;
    std::vector<std::string> removeArray;
    for (auto& [name, timeout] : timeoutTypes_) {
      // A counter of 2.5 with a base of 1 becomes 1.5, then 0.5, and fires on the third tick,
      // where -0.5 is not above 0; a repeating timeout then restarts from its duration.
      double left = timeout->counter() - baseDuration_;
      if (left > 0) {
        timeout->setCounter(left);
        continue;
      }
      if (timeout->isRepeat()) {
        timeout->setCounter(timeout->duration());
      } else {
        removeArray.push_back(name);
      }
      fired.emplace_back(name, timeout->callback());
    }
    for (const auto& name : removeArray)
      std::erase_if(timeoutTypes_, [&](const auto& entry) { return entry.first == name; });
  }
  // A timeout with a callback runs it and the listener is not told; only those without one reach
  // the listener.
  try {
    for (auto& [name, callback] : fired) {
      if (callback) {
        callback();
      } else if (listener) {
        listener->onTimeout(*this, name);
      }
    }
  } catch (...) {
    // This also skips the stop below, so a once annunciator whose callback throws stays running.
    return;  // the rest of this tick is skipped
  }
  if (once) stop();
}

std::shared_ptr<platform::Timer> NLAbstractTimeoutAnnunciator::makeTickTimer() {
  // The timer holds only a weak reference, so it does not keep the annunciator alive, and a tick
  // after its destruction does nothing; this needs the annunciator to be owned by a shared_ptr.
  std::weak_ptr<NLAbstractTimeoutAnnunciator> weak = weak_from_this();
  return platform::Timer::create(platform::fromSeconds(baseDuration()), !isOnce(), [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->raiseTimeout();
  });
}

// --- On the starting thread's run loop -----------------------------------------

NLTimerAnnunciator::~NLTimerAnnunciator() {
  if (scheduller_) scheduller_->invalidate();
}

void NLTimerAnnunciator::start() {
  // The base start comes first, so makeTickTimer reads the current base duration and once flag;
  // ticks come only while the calling thread runs its loop.
  NLAbstractTimeoutAnnunciator::start();
  auto timer = makeTickTimer();
  {
    platform::MutexLock lock(timerLock_);
    if (scheduller_) scheduller_->invalidate();
    scheduller_ = timer;
  }
  platform::RunLoop::current()->addTimer(timer);
}

void NLTimerAnnunciator::stop() {
  stopTimer();
  NLAbstractTimeoutAnnunciator::stop();
}

void NLTimerAnnunciator::stopTimer() {
  // A platform timer may be invalidated from any thread, whichever loop it is on.
  std::shared_ptr<platform::Timer> timer;
  {
    platform::MutexLock lock(timerLock_);
    // Taken out under the lock and invalidated outside it, so a second stop finds nothing to
    // invalidate.
    timer = std::move(scheduller_);
  }
  if (timer) timer->invalidate();
}

// --- On a thread of its own ---------------------------------------------------------

NLThreadAnnunciator::~NLThreadAnnunciator() {
  if (scheduller_) scheduller_->invalidate();
  if (timerThread_) timerThread_->stopRunLoop();
}

void NLThreadAnnunciator::start() {
  NLAbstractTimeoutAnnunciator::start();
  // Any earlier thread is stopped, and joined unless start runs on it, before the new thread
  // begins.
  closeTimerThread();
  auto thread = platform::Thread::startWithRunLoop("NLThreadAnnunciator");
  auto timer = makeTickTimer();
  {
    platform::MutexLock lock(timerLock_);
    if (scheduller_) scheduller_->invalidate();
    scheduller_ = timer;
    timerThread_ = thread;
  }
  thread->runLoop()->addTimer(timer);
}

void NLThreadAnnunciator::stop() {
  stopTimer();
  closeTimerThread();
  NLAbstractTimeoutAnnunciator::stop();
}

void NLThreadAnnunciator::stopTimer() {
  std::shared_ptr<platform::Timer> timer;
  {
    platform::MutexLock lock(timerLock_);
    timer = std::move(scheduller_);
  }
  if (timer) timer->invalidate();
}

void NLThreadAnnunciator::closeTimerThread() {
  std::shared_ptr<platform::Thread> thread;
  {
    platform::MutexLock lock(timerLock_);
    thread = std::move(timerThread_);
  }
  if (!thread) return;
  thread->cancel();
  thread->stopRunLoop();
  // A thread cannot join itself, so a stop issued from a tick on this thread only ends its run
  // loop and lets the thread finish on its own.
  if (!thread->isCurrent()) thread->join();
}
