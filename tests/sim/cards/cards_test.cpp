/*
 * Checks the shared simulated card profiles. Every stripe card, and the stripe of every chip card,
 * must have a Luhn-valid number and tracks that begin with that number, the expiry and the service
 * code. Lookups by name return the default profiles, or null for an unknown name.
 */
#include "sim/cards/cards.h"

#include <gtest/gtest.h>

namespace {

// Walks from the last digit and doubles every second one, subtracting 9 when the result is over 9.
// For example, "79927398713" sums to 70 and passes.
bool luhnValid(const std::string& pan) {
  int sum = 0;
  bool twice = false;
  for (auto it = pan.rbegin(); it != pan.rend(); ++it) {
    int d = *it - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// Every reader family reads these tracks; a profile whose parts disagree
// would make a family's decoder look wrong.
TEST(SimCards, ProfilesAreConsistent) {
  std::vector<sim::cards::StripeCard> all = sim::cards::stripeCards();
  for (const auto& chip : sim::cards::chipCards()) all.push_back(chip.stripe);
  for (const auto& card : all) {
    SCOPED_TRACE(card.name);
    EXPECT_TRUE(luhnValid(card.pan));
    EXPECT_EQ(card.track2.rfind(card.pan + "=" + card.expiry + card.serviceCode, 0), 0u);
    EXPECT_EQ(card.track1.rfind("B" + card.pan + "^" + card.holder + "^" + card.expiry + card.serviceCode, 0), 0u);
    EXPECT_LE(card.track2.size(), 37u);
  }
  EXPECT_EQ(sim::cards::findStripe("stripe"), &sim::cards::defaultStripe());
  EXPECT_EQ(sim::cards::findChip("chip"), &sim::cards::defaultChip());
  EXPECT_EQ(sim::cards::findStripe("none"), nullptr);
}

}  // namespace
