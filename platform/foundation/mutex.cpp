#include "platform/foundation/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
std::atomic<Mutex::CheckFailure> checkFailure{nullptr};
}  // namespace

Mutex::~Mutex() { delete changed_; }

bool Mutex::awaitUntil(const std::function<bool()>& condition, TimeTicks deadline) {
  assertHeld();
  if (!changed_) changed_ = new std::condition_variable_any;
  // The caller may have changed the state before it waits: the wait's first
  // release wakes the others as an unlock would. (Its later ones follow a
  // look at the condition, which changes nothing, and wake nobody.)
  if (awaiters_ > 0) wakeAwaiters();
  ++awaiters_;
  // Held for the length of the wait, so that a test swapping clocks cannot pull
  // it away from under this thread.
  const auto clock = Clock::currentShared();
  const bool met = clock->waitUntil(*this, *changed_, deadline, condition);
  --awaiters_;
  return met;
}

void Mutex::wakeAwaiters() {
  // Through the clock, so that a ManualClock counts the woken threads as running
  // until they wait again.
  Clock::current().notifyAll(*changed_);
}

void Mutex::failNotHeld() const {
  constexpr const char* what = "platform::Mutex::assertHeld: the calling thread does not hold the mutex";
  if (auto failure = checkFailure.load()) {
    failure(what);
    return;
  }
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

Mutex::CheckFailure Mutex::setCheckFailureForTesting(CheckFailure failure) { return checkFailure.exchange(failure); }

}  // namespace platform
