#pragma once
// What every me-demo subcommand shares: timed lines, calls into the blocking
// stack on threads of their own while the demo moves its manual clock, frame
// and event lines that never show a body.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/thread.h"
#include "sim/mereader/me_frame.h"

namespace medemo {

// The clock moves in steps this long while a demo waits for the stack.
inline constexpr platform::Duration kStep = std::chrono::milliseconds(10);

std::string hex4(uint16_t code);

// Lines with the clock time since the start; any thread.
class Printer {
 public:
  Printer(std::ostream& out, std::shared_ptr<platform::ManualClock> clock);
  void line(const std::string& text);
  // A line without a time: headings and lists.
  void plain(const std::string& text);

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::shared_ptr<platform::ManualClock> clock_;
  platform::TimeTicks start_;
};

// A frame as the trace shows it: code, type, serial and sizes. The body never
// goes out; of a reply only its two result digits do.
std::string describeFrame(bool fromReader, const sim::MeFrame& frame);

// A call into the stack on a thread of its own (the stack blocks its caller)
// while the demo moves the clock on.
template <typename T>
class Call {
 public:
  explicit Call(std::function<T()> fn) : state_(std::make_shared<State>()) {
    auto state = state_;
    thread_ = platform::Thread::create("me-demo.call", [state, fn = std::move(fn)] {
      T value = fn();
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
      state->done = true;
    });
    thread_->start();
  }
  ~Call() {
    if (done()) thread_->join();
  }
  bool done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    bool done = false;
    T value{};
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<platform::Thread> thread_;
};

// Prints each event it hears (name, what `detail` adds, the error) and counts
// them. Events come to the main thread, which the demo pumps.
class EventPrinter : public NLDeviceEventListener {
 public:
  using Detail = std::function<std::string(const std::shared_ptr<NLDeviceEvent>&)>;
  explicit EventPrinter(Printer& printer, Detail detail = {}) : printer_(printer), detail_(std::move(detail)) {}
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override;
  int count() const;

 private:
  Printer& printer_;
  Detail detail_;
  mutable std::mutex mutex_;
  int count_ = 0;
};

}  // namespace medemo
