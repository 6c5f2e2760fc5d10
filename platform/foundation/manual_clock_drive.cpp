/*
 * Drives a ManualClock by hand for tests and demos. settleManualClock alternates main-loop runs
 * with zero-length clock advances until main has nothing due. settleAll adds a real-time wait
 * while the caller's busy() holds. advanceUntil settles, looks at done(), steps the clock and
 * repeats until done() holds or the limit passes, and reports through giveUp. advanceFor is
 * advanceUntil with a time condition and no report.
 */
#include "platform/foundation/manual_clock_drive.h"

#include <cstdio>

#include "platform/foundation/run_loop.h"

namespace platform {

namespace {

// Rounds of main-loop work handed back and forth within one settle; more than
// this is a loop that keeps itself busy, and the drive's steps go on anyway.
constexpr int kSettleRounds = 10;

std::string seconds(Duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", toSeconds(d));
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + " s";
}

void giveUp(const ManualClock& clock, std::string_view what, Duration limit, const ClockDrive& how,
            const std::string& still) {
  // A caller that expects the condition may not come gets no message.
  if (how.mayGiveUp) return;
  std::string message = "gave up waiting for " + std::string(what) + " at clock time " +
                        seconds(clock.ticks() - how.origin) + ", after " + seconds(limit) + " of clock time";
  if (!still.empty()) message += "; still waiting for " + still;
  if (how.context) message += "; " + how.context();
  if (how.report) {
    how.report(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
  }
}

// The settle, then the work outside the clock awaited in real time. Answers
// false when that work did not end within its bound.
bool settleAll(ManualClock& clock, const ClockDrive& how) {
  settleManualClock(clock);
  if (!how.busy) return true;
  // Measured on steady_clock, so this bound is real time and the manual clock does not move while
  // it waits.
  const auto limit = std::chrono::steady_clock::now() + how.busyBound;
  while (how.busy()) {
    const auto left = limit - std::chrono::steady_clock::now();
    // Stops when the real-time bound is spent or no main-loop work arrives in the time left; a
    // last settle then decides from busy() alone.
    if (left <= left.zero() || !RunLoop::main()->waitForWork(left)) {
      settleManualClock(clock);
      return !how.busy();
    }
    settleManualClock(clock);
  }
  return true;
}

}  // namespace

void settleManualClock(ManualClock& clock) {
  auto main = RunLoop::main();
  clock.advance(Duration::zero());
  for (int round = 0; round < kSettleRounds; ++round) {
    main->runUntil(clock.ticks());
    clock.advance(Duration::zero());
    // Ends early once main has nothing due at the current clock time; otherwise it stops after
    // kSettleRounds rounds and the drive goes on.
    if (!main->hasWorkDueWithin(Duration::zero())) return;
  }
}

bool advanceUntil(ManualClock& clock, std::string_view what, const std::function<bool()>& done, Duration limit,
                  const ClockDrive& how) {
  // Taken before the first settle, so the limit counts from the clock time at the call.
  const TimeTicks until = clock.deadlineAfter(limit);
  const bool settled = settleAll(clock, how);
  if (how.afterStep && how.afterStepAtStart) how.afterStep();
  if (!settled) {
    giveUp(clock, what, limit, how, how.busyWhat);
    return false;
  }
  while (!done()) {
    // Checked only after done() fails, so a condition met exactly at the deadline still counts as
    // success.
    if (clock.ticks() >= until) {
      giveUp(clock, what, limit, how, {});
      return false;
    }
    clock.advance(how.step);
    const bool settled = settleAll(clock, how);
    if (how.afterStep) how.afterStep();
    if (!settled) {
      giveUp(clock, what, limit, how, how.busyWhat);
      return false;
    }
  }
  return true;
}

void advanceFor(ManualClock& clock, Duration d, const ClockDrive& how) {
  const TimeTicks until = clock.deadlineAfter(d);
  ClockDrive quiet = how;
  quiet.mayGiveUp = true;
  // The limit is one step past d, so the time condition holds before the deadline can fire: with d
  // 25 ms and step 10 ms, the clock reaches 30 ms, where done holds, well before 35 ms.
  advanceUntil(clock, "time to pass", [&] { return clock.ticks() >= until; }, d + how.step, quiet);
}

}  // namespace platform
