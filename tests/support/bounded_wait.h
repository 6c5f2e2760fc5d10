#pragma once
// Bounded waits: every wait of a test for something another thread does goes
// through here. A wait blocks on a condition that whoever changes the awaited
// state notifies (no spinning, no sleeping), through the platform clock, so a
// ManualClock counts the waiting thread as blocked. A real-time watchdog ends a
// wait that nothing ends: it records a test failure naming what was awaited
// ("timed out after 10 s waiting for: reply to 1D 08") and the wait answers
// false (or an empty value), so a fault fails the test within seconds instead
// of hanging it until ctest gives up.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"

namespace kuvaro::testing {

// How long a test waits in real time before it calls a wait a fault.
inline constexpr std::chrono::milliseconds kWatchdog{10000};

namespace detail {

inline std::string describe(std::chrono::milliseconds watchdog) {
  std::ostringstream out;
  if (watchdog.count() % 1000 == 0)
    out << watchdog.count() / 1000 << " s";
  else
    out << watchdog.count() << " ms";
  return out.str();
}

// One thread of real time for all the watchdogs of the process: it runs an
// alarm's action when its time comes, unless the alarm was disarmed first.
class Watchdog {
 public:
  using Id = uint64_t;

  static Watchdog& instance() {
    static Watchdog* watchdog = new Watchdog;  // never destroyed: waits may run while the process ends
    return *watchdog;
  }

  Id arm(std::chrono::steady_clock::time_point due, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    const Id id = next_++;
    alarms_.emplace(id, Alarm{due, std::move(fire)});
    cv_.notify_all();
    return id;
  }
  // Once this returns the alarm's action is not running and never will. The
  // caller must not hold a lock that the action takes.
  void disarm(Id id) {
    std::unique_lock lock(mutex_);
    alarms_.erase(id);
    cv_.wait(lock, [&] { return firing_ != id; });
  }

 private:
  struct Alarm {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fire;
  };

  Watchdog() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (alarms_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto next = alarms_.begin();
      for (auto it = alarms_.begin(); it != alarms_.end(); ++it)
        if (it->second.due < next->second.due) next = it;
      const auto due = next->second.due;  // the alarm may be disarmed while this waits
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto fire = std::move(next->second.fire);
      firing_ = next->first;
      alarms_.erase(next);
      lock.unlock();
      fire();
      lock.lock();
      firing_ = 0;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<Id, Alarm> alarms_;
  Id next_ = 1;
  Id firing_ = 0;
};

}  // namespace detail

// Records the failure of a wait that ran out.
inline void reportTimeout(std::string_view what, std::chrono::milliseconds watchdog = kWatchdog) {
  ADD_FAILURE() << "timed out after " << detail::describe(watchdog) << " waiting for: " << what;
}

// Blocks until pred() holds. The caller holds `mutex`, which guards pred's
// state, on entry and on return; whoever changes that state does it under the
// mutex, whose release asks pred() again (Mutex::await). After `watchdog` of
// real time it records a failure naming `what` and answers false.
template <class Pred>
bool waitFor(std::string_view what, platform::Mutex& mutex, Pred&& pred,
             std::chrono::milliseconds watchdog = kWatchdog) NO_THREAD_SAFETY_ANALYSIS {
  if (pred()) return true;
  bool expired = false;  // guarded by mutex
  bool met = false;
  auto& dog = detail::Watchdog::instance();
  const auto alarm = dog.arm(std::chrono::steady_clock::now() + watchdog, [&] {
    platform::MutexLock guard(mutex);
    expired = true;
  });
  mutex.await([&] {
    met = pred();
    return met || expired;
  });
  // The alarm's action takes the caller's mutex: let go of it while disarming.
  mutex.unlock();
  dog.disarm(alarm);
  mutex.lock();
  if (!met) reportTimeout(what, watchdog);
  return met;
}

// Runs a bounded wait that a platform object offers itself (it blocks in real
// time for at most the bound it is given, and answers whether what it waited
// for came), with the watchdog as the bound.
inline bool waitWithin(std::string_view what, const std::function<bool(std::chrono::milliseconds)>& wait,
                       std::chrono::milliseconds watchdog = kWatchdog) {
  if (wait(watchdog)) return true;
  reportTimeout(what, watchdog);
  return false;
}

// State another thread changes and a test waits for: change it under lock()
// (or with update()); letting go of the lock wakes the waiters. notify() wakes
// them without a change (it takes and lets go of the lock).
class Signal {
 public:
  std::unique_lock<platform::Mutex> lock() { return std::unique_lock(mutex_); }
  void notify() { platform::MutexLock held(mutex_); }
  template <class Change>
  void update(Change&& change) {
    platform::MutexLock held(mutex_);
    change();
  }
  // pred() runs under the lock.
  template <class Pred>
  bool waitFor(std::string_view what, Pred&& pred, std::chrono::milliseconds watchdog = kWatchdog) {
    auto held = lock();
    return kuvaro::testing::waitFor(what, mutex_, std::forward<Pred>(pred), watchdog);
  }

 private:
  platform::Mutex mutex_;
};

// A one-way flag: set() once, every wait ends from then on.
class Flag {
 public:
  void set() {
    signal_.update([this] { set_ = true; });
  }
  bool isSet() {
    auto held = signal_.lock();
    return set_;
  }
  bool waitFor(std::string_view what, std::chrono::milliseconds watchdog = kWatchdog) {
    return signal_.waitFor(what, [this] { return set_; }, watchdog);
  }

 private:
  Signal signal_;
  bool set_ = false;
};

// Runs fn on a platform thread (so a ManualClock knows of it) and keeps its
// result. get() waits for it under the watchdog; when fn never returns, get()
// answers an empty T and the thread is left to end by itself (it keeps itself
// alive), since the test has failed and must not hang on it.
template <typename T>
class Async {
 public:
  explicit Async(std::function<T()> fn) : state_(std::make_shared<State>()) {
    auto state = state_;
    thread_ = platform::Thread::create("test.async", [state, fn = std::move(fn)] {
      T value = fn();
      state->signal.update([&] {
        state->value = std::move(value);
        state->done = true;
      });
    });
    thread_->start();
  }
  ~Async() {
    if (!abandoned_ && wait("a call on its own thread to return")) thread_->join();
  }
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;

  bool isDone() {
    auto held = state_->signal.lock();
    return state_->done;
  }
  // Waits for fn to return; false (a failure recorded) when the watchdog ran out first.
  bool wait(std::string_view what) {
    auto state = state_;
    abandoned_ = !state->signal.waitFor(what, [&] { return state->done; });
    return !abandoned_;
  }
  // fn's result once it has returned; T{} when the watchdog ran out first.
  T get(std::string_view what) {
    if (abandoned_ || !wait(what)) return T{};
    auto held = state_->signal.lock();
    return state_->value;
  }

 private:
  struct State {
    Signal signal;
    T value{};
    bool done = false;
  };

  std::shared_ptr<State> state_;
  bool abandoned_ = false;  // a wait ran out: nobody waits for the thread again
  std::shared_ptr<platform::Thread> thread_;
};

// A plain thread, one the platform does not know of (tests of the clock and
// its waits need such threads), whose end a test waits for under the watchdog.
// A thread that never ends is left behind once the failure is recorded.
class TestThread {
 public:
  explicit TestThread(std::function<void()> body) : ended_(std::make_shared<Flag>()) {
    thread_ = std::thread([body = std::move(body), ended = ended_] {
      body();
      ended->set();
    });
  }
  ~TestThread() {
    if (thread_.joinable()) join("a test thread to end");
  }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  bool join(std::string_view what) {
    if (!thread_.joinable()) return true;
    const bool ended = ended_->waitFor(what);
    if (ended)
      thread_.join();
    else
      thread_.detach();
    return ended;
  }

 private:
  std::shared_ptr<Flag> ended_;
  std::thread thread_;
};

}  // namespace kuvaro::testing
