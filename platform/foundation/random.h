#pragma once
// The process's uniform random numbers (the system's arc4random source): what
// shuffles a secure keypad's digits. Tests put a source of their own in its
// place to get a known sequence. Thread-safe.

#include <cstdint>
#include <functional>

namespace platform {

class Random {
 public:
  // Answers a number below upperBound.
  using Source = std::function<uint32_t(uint32_t upperBound)>;

  // A number drawn uniformly from 0 to upperBound - 1, without modulo bias;
  // 0 when upperBound is 0 or 1.
  static uint32_t uniform(uint32_t upperBound);

  // Replaces the system's source (an empty one puts it back). A value the
  // source answers at or above the bound is cut to the bound's range. Tests only.
  static void setSourceForTesting(Source source);
  static void resetForTesting() { setSourceForTesting({}); }
};

}  // namespace platform
