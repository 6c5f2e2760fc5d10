#pragma once
// The shape of a process-wide single instance: made on first use under its own
// lock, registered with the lifecycle as it is made, and dropped by a test
// reset so that the next use makes a fresh one.
//
//   namespace { platform::SingleInstance<Cache> gShared("Cache", &Cache::resetForTesting); }
//   std::shared_ptr<Cache> Cache::shared() { return gShared.instance([] { return std::make_shared<Cache>(); }); }
//   void Cache::resetForTesting() { gShared.reset(); }
//
// Each making registers with the lifecycle under `name` (a name registered
// before keeps its place and what it registered, so the place is that of the
// first making): `reset` as the test reset, or dropping the instance when none
// is given; `stop`, for an instance that owns threads, timers or queues, as
// its stop at quitting.
//
// What the instance is dropped with runs after the lock is let go: its
// destructor may use the instance's own class operations.

#include <functional>
#include <memory>
#include <utility>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

namespace platform {

template <class T>
class SingleInstance {
 public:
  using Hook = void (*)();

  explicit SingleInstance(const char* name, Hook reset = nullptr, Hook stop = nullptr)
      : name_(name), reset_(reset), stop_(stop) {}
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The instance, made by make() under the lock when there is none; `made`
  // says whether this call made it (what an instance does once it can hand out
  // references to itself runs after the lock is let go, by the caller).
  template <class Make>
  std::shared_ptr<T> instance(const Make& make, bool* made = nullptr) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (made) *made = !instance_;
    if (!instance_) {
      instance_ = make();
      registerLocked();
    }
    return instance_;
  }
  // The same, made with T's default constructor.
  std::shared_ptr<T> instance() EXCLUDES(mutex_) {
    return instance([] { return std::make_shared<T>(); });
  }
  // The instance if one is made.
  std::shared_ptr<T> current() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return instance_;
  }
  // Puts `instance` in place of the one there (registering as a making
  // does) and answers the one it replaces, for the caller to drop.
  std::shared_ptr<T> exchange(std::shared_ptr<T> instance) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::swap(instance, instance_);
    registerLocked();
    return instance;
  }
  // Takes the instance out, for the caller to drop or stop.
  std::shared_ptr<T> take() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::move(instance_);
  }
  // Drops the instance (after the lock is let go).
  void reset() EXCLUDES(mutex_) { take(); }

 private:
  void registerLocked() REQUIRES(mutex_) {
    std::function<void()> reset = reset_ ? std::function<void()>(reset_) : [this] { this->reset(); };
    if (stop_)
      Lifecycle::add(name_, stop_, std::move(reset));
    else
      Lifecycle::add(name_, std::move(reset));
  }

  const char* const name_;
  const Hook reset_;
  const Hook stop_;
  mutable Mutex mutex_;
  std::shared_ptr<T> instance_ GUARDED_BY(mutex_);
};

}  // namespace platform
