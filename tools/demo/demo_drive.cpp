/*
 * Drive holds a shared manual clock, a step size and an afterStep callback; until and runFor build
 * the same ClockDrive through how() and pass it to platform advanceUntil or advanceFor.
 */
#include "tools/demo/demo_drive.h"

#include <utility>

namespace demo {

Drive::Drive(std::shared_ptr<platform::ManualClock> clock, platform::Duration step, std::function<void()> afterStep)
    : clock_(std::move(clock)), step_(step), afterStep_(std::move(afterStep)) {}

bool Drive::until(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                  bool mustHappen) const {
  platform::ClockDrive drive = how();
  // Only a condition that need not happen may give up quietly.
  drive.mayGiveUp = !mustHappen;
  return platform::advanceUntil(*clock_, what, done, limit, drive);
}

void Drive::runFor(platform::Duration d) const { platform::advanceFor(*clock_, d, how()); }

platform::ClockDrive Drive::how() const {
  platform::ClockDrive drive;
  drive.step = step_;
  drive.afterStep = afterStep_;
  return drive;
}

}  // namespace demo
