// The shapes of a process-wide single instance: where each registers with the
// lifecycle, what a test reset does to it, and that none is ever destroyed.

#include "platform/foundation/single_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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

TEST_F(SingleInstanceTest, MadeOutsideTheLockTheFirstPutInPlaceIsKept) {
  static platform::SingleInstance<Part> slot("made outside the lock");
  std::shared_ptr<Part> madeMeanwhile;
  bool innerMade = false;
  bool outerMade = true;
  // The making asks for the instance itself, which a making under the lock
  // could not, and that answer is put in place before the outer making ends.
  const auto kept = slot.instanceMadeUnlocked(
      [&] {
        madeMeanwhile = slot.instanceMadeUnlocked([] { return std::make_shared<Part>(); }, &innerMade);
        return std::make_shared<Part>();
      },
      &outerMade);
  EXPECT_EQ(kept, madeMeanwhile);
  EXPECT_EQ(slot.current(), madeMeanwhile);
  EXPECT_TRUE(innerMade);
  EXPECT_FALSE(outerMade);
}

}  // namespace
