#pragma once
// The shapes of a process-wide single instance, written once. Both are kept in
// function-local statics that are never destroyed: a thread may still ask for
// an instance while the process ends, after the statics' destructors ran.
//
// SingleInstance<T>: made once on first use, registered with the lifecycle as
// it is made, and dropped by a test reset so that the next use makes a fresh
// one.
//
//   platform::SingleInstance<Cache>& sharedSlot() {
//     static platform::SingleInstance<Cache> slot("Cache", &Cache::resetForTesting);
//     return slot;
//   }
//   std::shared_ptr<Cache> Cache::shared() { return sharedSlot().instance(); }
//   void Cache::resetForTesting() { sharedSlot().reset(); }
//
// The first thread to find none makes it, outside the slot's lock, so the
// making may take other locks and ask for other instances; a thread that asks
// meanwhile waits for that making and gets what it made, so only one is ever
// made and its constructor is the only one to run. A making that asks for its
// own instance could never end: it stops the process with a message. (Waiting
// for a making is waiting for a lock: a thread that asks while it holds a lock
// the making takes waits for ever, as with any two locks taken in both orders.)
//
// Each making registers with the lifecycle under `name` (a name registered
// before keeps its place and what it registered, so the place is that of the
// first making): `reset` as the test reset, or dropping the instance when none
// is given; `stop`, for an instance that owns threads, timers or queues, as
// its stop at quitting. It registers once the instance is made, so what the
// making made (a queue it hands work to) is registered first and stops after
// it; an instance whose own stop or reset must come after what its making
// makes (it ends the threads that work of its own runs on) registers before
// making instead (Registration::beforeMaking).
//
// What the instance is dropped with runs after the lock is let go: its
// destructor may use the instance's own class operations.
//
// keptInstance(): an instance that is never dropped. A test reset puts it back
// to its fresh state in place, so the same object serves before and after.
//
//   Volumes& Volumes::shared() {
//     static Volumes* const instance = platform::keptInstance(new Volumes, "AudioVolumes", &Volumes::resetForTesting);
//     return *instance;
//   }

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

namespace platform {

// A class operation the lifecycle runs: a test reset, a stop at quitting.
using LifecycleHook = void (*)();

namespace detail {
inline void registerWithLifecycle(const char* name, std::function<void()> reset, LifecycleHook stop) {
  if (stop)
    Lifecycle::add(name, stop, std::move(reset));
  else
    Lifecycle::add(name, std::move(reset));
}
// Stops the process: the making of `name` asked for the instance it makes
// (or took it out), which would wait for that making for ever.
[[noreturn]] inline void failMakingAsksForItself(const char* name) {
  std::fprintf(stderr, "platform::SingleInstance: the making of %s asks for the instance it is making\n", name);
  std::abort();
}
}  // namespace detail

template <class T>
class SingleInstance {
 public:
  using Hook = LifecycleHook;
  enum class Registration {
    asMade,        // once the instance is made: it stops and resets before what its making made
    beforeMaking,  // before make() runs: it stops and resets after what its making made
  };

  explicit SingleInstance(const char* name, Hook reset = nullptr, Hook stop = nullptr,
                          Registration registration = Registration::asMade)
      : name_(name), reset_(reset), stop_(stop), registration_(registration), state_(new State) {
    static_assert(std::is_trivially_destructible_v<SingleInstance>, "a single instance is never destroyed");
  }
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The instance, made by make() when there is none; `made` says whether
  // this call made it (what an instance does once it can hand out references
  // to itself, the caller that made it runs after this returns).
  template <class Make>
  std::shared_ptr<T> instance(const Make& make, bool* made = nullptr) EXCLUDES(state_->mutex) {
    if (made) *made = false;
    {
      MutexLock lock(state_->mutex);
      awaitMakingLocked();
      if (state_->instance) return state_->instance;
      state_->maker = std::this_thread::get_id();
    }
    // Only this thread makes it, so the lifecycle hears of it in order outside the lock.
    // Whatever throws, the registration's included, leaves the making to the next to ask.
    std::shared_ptr<T> fresh;
    try {
      if (registration_ == Registration::beforeMaking) registerWithLifecycle();
      fresh = make();
      if (registration_ == Registration::asMade) registerWithLifecycle();
    } catch (...) {
      endMaking(nullptr);  // the next to ask makes it
      throw;
    }
    if (made) *made = true;
    return endMaking(std::move(fresh));
  }
  // The same, made with T's default constructor.
  std::shared_ptr<T> instance() EXCLUDES(state_->mutex) {
    return instance([] { return std::make_shared<T>(); });
  }
  // The instance if one is made.
  std::shared_ptr<T> current() const EXCLUDES(state_->mutex) {
    MutexLock lock(state_->mutex);
    return state_->instance;
  }
  // Puts `instance` in place of the one there (registering as a making
  // does) and answers the one it replaces, for the caller to drop. A making
  // in progress ends first.
  std::shared_ptr<T> exchange(std::shared_ptr<T> instance) EXCLUDES(state_->mutex) {
    {
      MutexLock lock(state_->mutex);
      awaitMakingLocked();
      std::swap(instance, state_->instance);
    }
    registerWithLifecycle();
    return instance;
  }
  // Takes the instance out, for the caller to drop or stop. A making in
  // progress ends first, and what it made is taken.
  std::shared_ptr<T> take() EXCLUDES(state_->mutex) {
    MutexLock lock(state_->mutex);
    awaitMakingLocked();
    return std::move(state_->instance);
  }
  // Drops the instance (after the lock is let go).
  void reset() EXCLUDES(state_->mutex) { take(); }

 private:
  // Never deleted, like the SingleInstance that points at it.
  struct State {
    Mutex mutex;
    std::shared_ptr<T> instance GUARDED_BY(mutex);
    // The thread making the instance, while one is.
    std::thread::id maker GUARDED_BY(mutex);
  };

  // Waits until no other thread is making the instance.
  void awaitMakingLocked() REQUIRES(state_->mutex) {
    if (state_->maker == std::thread::id()) return;
    if (state_->maker == std::this_thread::get_id()) detail::failMakingAsksForItself(name_);
    state_->mutex.await([this]() REQUIRES(state_->mutex) { return state_->maker == std::thread::id(); });
  }
  // Puts what the making made in place; the release wakes those that wait for it.
  std::shared_ptr<T> endMaking(std::shared_ptr<T> fresh) EXCLUDES(state_->mutex) {
    MutexLock lock(state_->mutex);
    state_->maker = std::thread::id();
    state_->instance = std::move(fresh);
    return state_->instance;
  }
  void registerWithLifecycle() EXCLUDES(state_->mutex) {
    detail::registerWithLifecycle(name_, reset_ ? std::function<void()>(reset_) : [this] { this->reset(); }, stop_);
  }

  const char* const name_;
  const Hook reset_;
  const Hook stop_;
  const Registration registration_;
  State* const state_;
};

// Registers `made`, an instance that is never dropped nor destroyed, with the
// lifecycle as it is made (after its making: what that made stops after it)
// and answers it, for a function-local static pointer. The caller makes it,
// as the one that may call its constructor. `reset` puts it back to its fresh
// state in place; `stop` ends its threads, timers or queues at quitting;
// `atExit`, for one whose threads lean on statics made before it, runs when a
// process that did not quit through the lifecycle (a demo, a test program)
// ends, before those statics go.
template <class T>
T* keptInstance(T* made, const char* name, LifecycleHook reset, LifecycleHook stop = nullptr,
                LifecycleHook atExit = nullptr) {
  detail::registerWithLifecycle(name, reset, stop);
  if (atExit) std::atexit(atExit);
  return made;
}

}  // namespace platform
