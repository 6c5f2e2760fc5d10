// The shapes of a process-wide single instance: where each registers with the
// lifecycle, what a test reset does to it, that none is ever destroyed, and
// that only one is ever made.

#include "platform/foundation/single_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/bounded_wait.h"
#include "support/manual_clock.h"

namespace {

using SingleInstanceTest = kuvaro::testing::FreshProcessTest;

struct Part {
  int uses = 0;
};
using Registration = platform::SingleInstance<Part>::Registration;

// Where `first` and `second` stand among the registered names: true when
// `first` came first (and so resets and stops after `second`).
bool registeredBefore(const std::string& first, const std::string& second) {
  const auto names = platform::Lifecycle::registry().names();
  const auto a = std::find(names.begin(), names.end(), first);
  const auto b = std::find(names.begin(), names.end(), second);
  EXPECT_NE(a, names.end()) << first << " is not registered";
  EXPECT_NE(b, names.end()) << second << " is not registered";
  return a < b;
}

// An outer instance whose making makes an inner one, as a reader stack's
// making makes the queue it hands work to.
template <Registration kWhen>
void makeOuterThatMakesInner(const char* outerName, const char* innerName) {
  static platform::SingleInstance<Part> inner(innerName);
  static platform::SingleInstance<Part> outer(outerName, nullptr, nullptr, kWhen);
  outer.instance([] {
    inner.instance();
    return std::make_shared<Part>();
  });
}

Part& keptThatMakesInner() {
  static platform::SingleInstance<Part> inner("kept's inner");
  static Part* const kept = platform::keptInstance(
      [] {
        inner.instance();
        return new Part;
      }(),
      "kept outer", [] { keptThatMakesInner().uses = 0; });
  return *kept;
}

TEST_F(SingleInstanceTest, EachFormRegistersWhereItsMakingPutsIt) {
  makeOuterThatMakesInner<Registration::asMade>("as made", "as made's inner");
  makeOuterThatMakesInner<Registration::beforeMaking>("before making", "before making's inner");
  keptThatMakesInner();
  struct Row {
    const char* outer;
    const char* inner;
    bool outerFirst;
  };
  for (const Row& row : {Row{"as made", "as made's inner", false}, Row{"before making", "before making's inner", true},
                         Row{"kept outer", "kept's inner", false}})
    EXPECT_EQ(registeredBefore(row.outer, row.inner), row.outerFirst) << row.outer;
}

TEST_F(SingleInstanceTest, AResetDropsASingleInstanceAndPutsAKeptOneBackInPlace) {
  static platform::SingleInstance<Part> dropped("dropped on reset");
  const auto first = dropped.instance();
  Part& kept = keptThatMakesInner();
  kept.uses = 3;

  platform::resetAllForTesting();

  EXPECT_EQ(dropped.current(), nullptr);
  EXPECT_NE(dropped.instance(), first);
  EXPECT_EQ(&keptThatMakesInner(), &kept);  // the same object serves after the reset
  EXPECT_EQ(kept.uses, 0);
}

TEST_F(SingleInstanceTest, ASingleInstanceIsNeverDestroyed) {
  // A thread may ask for an instance while the process ends, after the
  // statics' destructors ran: there is no destructor to have run.
  EXPECT_TRUE(std::is_trivially_destructible_v<platform::SingleInstance<Part>>);
}

TEST_F(SingleInstanceTest, OneMakesItWhileTheOthersWaitOutsideTheLock) {
  static platform::SingleInstance<Part> slot("made once");
  std::atomic<int> makings{0};
  kuvaro::testing::Flag making;
  kuvaro::testing::Flag release;
  const auto make = [&] {
    if (makings.fetch_add(1) == 0) {
      making.set();
      release.waitFor("the test to let the first making end");
    }
    return std::make_shared<Part>();
  };
  bool firstMade = false;
  bool secondMade = true;
  kuvaro::testing::Async<std::shared_ptr<Part>> first([&] { return slot.instance(make, &firstMade); });
  ASSERT_TRUE(making.waitFor("the first making to start"));
  kuvaro::testing::Async<std::shared_ptr<Part>> second([&] { return slot.instance(make, &secondMade); });
  clock->advance(platform::Duration::zero());  // the second asker has started and is waiting
  // The making holds no lock: a look at the slot meanwhile answers at once.
  EXPECT_EQ(slot.current(), nullptr);
  release.set();

  const auto a = first.get("the first asker");
  const auto b = second.get("the second asker");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(makings.load(), 1);
  EXPECT_TRUE(firstMade);
  EXPECT_FALSE(secondMade);
}

TEST_F(SingleInstanceTest, AMakingThatThrowsLeavesTheMakingToTheNextAsker) {
  static platform::SingleInstance<Part> slot("made after a throw");
  EXPECT_THROW(slot.instance([]() -> std::shared_ptr<Part> { throw std::runtime_error("no room"); }),
               std::runtime_error);
  bool made = false;
  EXPECT_NE(slot.instance([] { return std::make_shared<Part>(); }, &made), nullptr);
  EXPECT_TRUE(made);
}

using SingleInstanceDeathTest = kuvaro::testing::FreshProcessTest;

TEST_F(SingleInstanceDeathTest, AMakingThatAsksForItsOwnInstanceStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static platform::SingleInstance<Part> slot("SelfAsking");
  // Waiting for its own making would hang for ever, without a word.
  EXPECT_DEATH(slot.instance([] { return slot.instance(); }),
               "the making of SelfAsking asks for the instance it is making");
}

}  // namespace
