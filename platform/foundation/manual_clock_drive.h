#pragma once
// Moving a ManualClock on by hand until something holds: how the tests and
// the stack demos let the system run on simulated time.
//
// A drive never moves time while the work of its last step is still under
// way: before each look at the condition it settles, that is it waits until
// the threads the clock set running are blocked again or have ended, runs
// what fell due on the main loop, and repeats while either handed the other
// more. So what a step starts is finished at the time it started, whichever
// thread ran first, and what a demo prints or a test sees at a given clock
// time does not depend on how fast the machine is.
//
// A drive ends at its bound of clock time. Giving up, it says what it was
// waiting for and at what clock time, so a log shows why without a rerun.
//
// For the thread that pumps the main loop by hand (a test's thread, a demo's
// main); never from a thread the clock may be waiting for.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/foundation/clock.h"

namespace platform {

// How a drive moves the clock and what it does between steps. Every field
// has a default that suits most callers.
struct ClockDrive {
  // Clock time per step.
  Duration step = std::chrono::milliseconds(10);
  // Runs after each step, once the step's work has ended: what the caller
  // shows or records of it (frames a peer heard, lines to print).
  std::function<void()> afterStep;
  // afterStep also runs once before the first look, after the first settle.
  bool afterStepAtStart = false;
  // Work the clock cannot see that must end before time moves: a reply on its
  // way over a loopback socket, say. While it holds, the drive waits in real
  // time (at most busyBound) for the main loop to be handed work, instead of
  // moving the clock; busyWhat names it in the give-up message.
  std::function<bool()> busy;
  std::string busyWhat = "work outside the clock";
  std::chrono::milliseconds busyBound{10000};
  // What else a give-up message tells: what was seen so far.
  std::function<std::string()> context;
  // Where the clock times of a give-up message count from.
  TimeTicks origin = ManualClock::kDefaultStartTicks;
  // Told the give-up message; without one it goes to stderr.
  std::function<void(const std::string&)> report;
  // The caller expects that the condition may not come (a peer silenced on
  // purpose) and says so itself: a give-up is not reported.
  bool mayGiveUp = false;
};

// Lets the work already under way end: the threads the clock set running
// settle and the main loop runs what is due, until neither hands the other
// more. No clock time passes.
void settleManualClock(ManualClock& clock);

// Settles, then moves the clock on a step at a time, settling after each,
// until done() holds (answers true) or `limit` of clock time has passed
// (answers false, reporting what it waited for, `what`, and the clock time).
// done() is looked at only once the work of the last step has ended.
bool advanceUntil(ManualClock& clock, std::string_view what, const std::function<bool()>& done, Duration limit,
                  const ClockDrive& how = {});

// Moves the clock on by `d` in steps, the work of each settled before the next.
void advanceFor(ManualClock& clock, Duration d, const ClockDrive& how = {});

}  // namespace platform
