#pragma once
// "The app is still": one signal for every asynchronous source.
//
// Work that will run later holds a work token from the moment it is handed
// over until it has run (and whatever it hands on in turn takes its own token
// before it lets go of its own, so the count never drops to zero between two
// steps of one piece of work):
//   - a task queued on any run loop (RunLoop::perform, performOn a thread),
//     until it has run or was dropped;
//   - a block given to a serial or the global dispatch queue, or to the main
//     queue, until it has run or was dropped;
//   - an operation added to an operation queue, until it has finished;
//   - a request sent with the HTTP client, until its completion has run on main;
//   - a one-shot timer or delayed call on the main run loop (a main-queue
//     `after` too) that falls due within kSettleHorizon of being scheduled,
//     until it has fired or was cancelled. A repeating timer, a delayed call
//     that sets itself again from its own firing (same target and operation:
//     a poll), or one set for later than the horizon is not work under way:
//     a banner's turn or a toast's hide does not keep the app from being still.
//
// The app is still when no token is held. Whoever waits for that on the main
// thread (a front running the app between commands) pumps the main run loop
// inside a StillWaiter: while one lives, every token dropped on another
// thread queues an empty task on main (one at a time), so the pump returns
// and the waiter looks again. Nothing polls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/clock.h"

namespace platform {

// A delayed call due within this of being scheduled counts as work under way.
inline constexpr Duration kSettleHorizon = std::chrono::seconds(1);

class WorkToken {
 public:
  // Holds nothing.
  WorkToken() = default;
  // Takes a token for the work `what` names, in the singular and plural at
  // once: "{s}" stands where the plural adds an "s" ("server request{s} in
  // flight").
  explicit WorkToken(std::string what);
  ~WorkToken() { release(); }
  WorkToken(WorkToken&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  WorkToken& operator=(WorkToken&& other) noexcept;
  WorkToken(const WorkToken&) = delete;
  WorkToken& operator=(const WorkToken&) = delete;

  // Lets go of the token (once; later calls do nothing).
  void release();
  bool held() const { return id_ != 0; }

  // A token a copyable callable can carry; dropped with the last copy.
  static std::shared_ptr<WorkToken> shared(std::string what) { return std::make_shared<WorkToken>(std::move(what)); }

 private:
  uint64_t id_ = 0;
};

class WorkTokens {
 public:
  // Tokens held now, all kinds.
  static size_t held();
  // Tokens held now whose work is `what` (as given to the token).
  static size_t held(const std::string& what);
  // What the tokens held now are for, grouped, in the order first taken:
  // "1 server request in flight, 2 blocks on queue kuvaro.reader"; "" when none.
  static std::string describe();
  // Changes each time a token is taken or dropped.
  static uint64_t generation();
};

// While one lives on the main thread, a token dropped on another thread
// wakes the main run loop with an empty task, so a pump of main returns.
class StillWaiter {
 public:
  StillWaiter();
  ~StillWaiter();
  // Wakes the waiter's pump of main as a dropped token does, for a change
  // that holds no token (a simulated reader's display, changed on the
  // reader's thread). Does nothing on main or while no waiter lives.
  static void wake();
  StillWaiter(const StillWaiter&) = delete;
  StillWaiter& operator=(const StillWaiter&) = delete;
};

}  // namespace platform
