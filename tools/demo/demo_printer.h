#pragma once
// What every stack demo shares: lines stamped with the demo's clock time, and
// calls into a blocking stack on threads of their own while the demo moves its
// manual clock on.

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/manual_clock_drive.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"

namespace demo {

// Lines with the clock time since the start; any thread.
class Printer {
 public:
  Printer(std::ostream& out, std::shared_ptr<platform::ManualClock> clock);
  void line(const std::string& text);
  // A line without a time: headings and lists.
  void plain(const std::string& text);
  // A line from another thread, stamped now and printed at the next flush, so
  // that it comes out between the demo's own lines of its step.
  void hold(const std::string& text);
  void flush();
  // Clock time since the start.
  double seconds() const;

 private:
  std::string stamp() const;

  platform::Mutex mutex_;
  std::ostream& out_;
  std::shared_ptr<platform::ManualClock> clock_;
  platform::TimeTicks start_;
  std::vector<std::string> held_ GUARDED_BY(mutex_);
};

// A call into the stack on a thread of its own (the stack blocks its caller)
// while the demo moves the clock on.
template <typename T>
class Call {
 public:
  explicit Call(std::function<T()> fn) : state_(std::make_shared<State>()) {
    auto state = state_;
    thread_ = platform::Thread::create("demo.call", [state, fn = std::move(fn)] {
      T value = fn();
      platform::MutexLock lock(state->mutex);
      state->value = std::move(value);
      state->done = true;
    });
    thread_->start();
  }
  ~Call() {
    if (done()) thread_->join();
  }
  bool done() const {
    platform::MutexLock lock(state_->mutex);
    return state_->done;
  }
  T get() const {
    platform::MutexLock lock(state_->mutex);
    return state_->value;
  }

 private:
  struct State {
    mutable platform::Mutex mutex;
    bool done GUARDED_BY(mutex) = false;
    T value GUARDED_BY(mutex){};
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<platform::Thread> thread_;
};

// Runs what is due on the main loop now. The demos move their clock with
// platform::advanceUntil and advanceFor (platform/foundation/manual_clock_drive.h),
// which settle the work of each step before the next.
void pumpMain(platform::ManualClock& clock);

}  // namespace demo
