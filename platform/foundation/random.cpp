/*
 * Draws bounded uniform numbers from the system's arc4random_uniform, or from a replacement source
 * set for tests, which a mutex-guarded process-wide state holds.
 */
#include "platform/foundation/random.h"

#include <stdlib.h>


#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"

namespace platform {

namespace {

struct SourceState {
  Mutex mutex;
  Random::Source source GUARDED_BY(mutex);
};

SourceState& sourceState() {
  static SourceState state;
  return state;
}

}  // namespace

uint32_t Random::uniform(uint32_t upperBound) {
  if (upperBound <= 1) return 0;
  Source source;
  {
    SourceState& s = sourceState();
    MutexLock lock(s.mutex);
    // The source is copied under the lock and called after the lock is released, so a test source
    // runs without holding the mutex.
    source = s.source;
  }
  if (source) return source(upperBound) % upperBound;
  return arc4random_uniform(upperBound);
}

void Random::setSourceForTesting(Source source) {
  Lifecycle::add("Random", &Random::resetForTesting);
  SourceState& s = sourceState();
  MutexLock lock(s.mutex);
  s.source = std::move(source);
}

}  // namespace platform
