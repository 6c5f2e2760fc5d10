#pragma once
// The card set every simulated reader draws from, so that a stripe or chip
// card means the same account whatever family reads it. Profiles are made up
// (test numbers with a good Luhn digit), never real accounts.
//
// Tracks are kept as the reader hands them on, without start and end
// sentinels or LRC: track 1 "B<PAN>^<NAME>^<YYMM><service code><discretionary>",
// track 2 "<PAN>=<YYMM><service code><discretionary>", track 3 when the card has
// one. A reader family formats, masks and enciphers them by its own rules.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim::cards {

struct StripeCard {
  std::string name;         // the profile's name, as demos and tests choose it
  std::string pan;
  std::string expiry;       // YYMM
  std::string serviceCode;  // 3 digits; first digit 2 or 6: the card has a chip
  std::string holder;       // "SURNAME/GIVEN"
  std::string track1;
  std::string track2;
  std::string track3;  // empty: none on the card
};

// An EMV data element of a chip card: tag (1 to 3 bytes, as written) and value.
struct ChipTag {
  uint32_t tag = 0;
  std::vector<uint8_t> value;
};

struct ChipCard {
  StripeCard stripe;          // the same account's magnetic data (fallback swipe)
  std::string panSequence;    // 2 digits, tag 5F34
  std::vector<uint8_t> aid;   // 4F/84
  std::string label;          // 50
  std::vector<uint8_t> cvmResults;  // 9F34, 3 bytes: the card asks for online PIN
  // What the card itself answers (no cryptogram: the reader computes 9F26 and
  // the values of the transaction, amount, date, unpredictable number).
  std::vector<ChipTag> tags;
};

// Every stripe profile, the default first.
const std::vector<StripeCard>& stripeCards();
// Every chip profile, the default first.
const std::vector<ChipCard>& chipCards();

// By profile name; nullptr when the set has none of that name.
const StripeCard* findStripe(const std::string& name);
const ChipCard* findChip(const std::string& name);

// The default profiles: "stripe" (a debit card without chip) and "chip".
const StripeCard& defaultStripe();
const ChipCard& defaultChip();

}  // namespace sim::cards
