#include "platform/foundation/random.h"

#include <stdlib.h>

#include <mutex>

#include "platform/foundation/test_resets.h"

namespace platform {

namespace {

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}

Random::Source& testSource() {
  static Random::Source source;
  return source;
}

}  // namespace

uint32_t Random::uniform(uint32_t upperBound) {
  if (upperBound <= 1) return 0;
  Source source;
  {
    std::lock_guard lock(sourceMutex());
    source = testSource();
  }
  if (source) return source(upperBound) % upperBound;
  return arc4random_uniform(upperBound);
}

void Random::setSourceForTesting(Source source) {
  [[maybe_unused]] static const bool registered = (TestResets::add("Random", &Random::resetForTesting), true);
  std::lock_guard lock(sourceMutex());
  testSource() = std::move(source);
}

}  // namespace platform
