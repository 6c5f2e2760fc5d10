/*
 * Writes lines to one stream under a mutex, each stamped with the manual clock's seconds since the
 * Printer was made. hold queues stamped lines from other threads until flush writes them in order.
 * pumpMain runs main-loop work due at the clock's current ticks.
 */
#include "tools/demo/demo_printer.h"

#include <cstdio>

#include "platform/foundation/run_loop.h"

namespace demo {

Printer::Printer(std::ostream& out, std::shared_ptr<platform::ManualClock> clock)
    : out_(out), clock_(std::move(clock)), start_(clock_->ticks()) {}

double Printer::seconds() const { return platform::toSeconds(clock_->ticks() - start_); }

std::string Printer::stamp() const {
  char text[24];
  // Eight columns and three decimals, so 1.5 prints as "   1.500 s  ".
  std::snprintf(text, sizeof text, "%8.3f s  ", seconds());
  return text;
}

void Printer::line(const std::string& text) {
  // Stamped before locking, so the time is when line was called, not when the lock was won.
  const std::string stamped = stamp() + text;
  platform::MutexLock lock(mutex_);
  out_ << stamped << '\n';
  out_.flush();
}

void Printer::plain(const std::string& text) {
  platform::MutexLock lock(mutex_);
  // Unlike line and flush, this does not flush the stream.
  out_ << text << '\n';
}

void Printer::hold(const std::string& text) {
  const std::string stamped = stamp() + text;
  platform::MutexLock lock(mutex_);
  held_.push_back(stamped);
}

void Printer::flush() {
  platform::MutexLock lock(mutex_);
  for (const auto& l : held_) out_ << l << '\n';
  // Cleared under the same lock, so a racing hold lands in this batch or the next.
  held_.clear();
  out_.flush();
}

void pumpMain(platform::ManualClock& clock) { platform::RunLoop::main()->runUntil(clock.ticks()); }

}  // namespace demo
