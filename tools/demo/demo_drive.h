#pragma once
// How a stack demo lets its system run: its manual clock moved on in steps of
// its own size, each step's work ended before the next, and what the step did
// shown after it.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/foundation/clock.h"
#include "platform/foundation/manual_clock_drive.h"

namespace demo {

class Drive {
 public:
  // `afterStep` runs after each step once its work has ended (the demo's look
  // at what the reader and the stack said); it may be empty.
  Drive(std::shared_ptr<platform::ManualClock> clock, platform::Duration step, std::function<void()> afterStep = {});

  // Steps until done() holds (true) or `limit` of clock time passed (false,
  // saying what it waited for). With `mustHappen` false the condition may not
  // come (a fault the run sets up), and a give-up is the run's to tell.
  bool until(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
             bool mustHappen = true) const;
  // Moves the clock on by `d` in steps.
  void runFor(platform::Duration d) const;

 private:
  platform::ClockDrive how() const;

  std::shared_ptr<platform::ManualClock> clock_;
  platform::Duration step_;
  std::function<void()> afterStep_;
};

}  // namespace demo
