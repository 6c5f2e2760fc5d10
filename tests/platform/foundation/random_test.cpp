// Uniform random numbers: every value below the bound comes, none at or past
// it, and a test's own source takes the system's place.

#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/random.h"

namespace {

using platform::Random;

TEST(Random, DrawsEveryValueBelowTheBoundAndATestSourceReplacesTheSystem) {
  EXPECT_EQ(Random::uniform(0), 0u);
  EXPECT_EQ(Random::uniform(1), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = Random::uniform(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);

  Random::setSourceForTesting([](uint32_t bound) { return bound + 3; });
  EXPECT_EQ(Random::uniform(10), 3u) << "cut into the bound's range";
  Random::resetForTesting();
  EXPECT_LT(Random::uniform(5), 5u);
}

}  // namespace
