/*
 * Builds the fixed card profiles and looks them up by profile name. makeStripe derives each
 * profile's track strings from its own fields, so the tracks agree with its PAN, expiry, service
 * code and holder; the chip profile reuses it for its magnetic data. Both sets are function-local
 * statics built on first use, so the references and pointers handed out stay valid for the rest of
 * the program.
 */
#include "sim/cards/cards.h"

namespace sim::cards {
namespace {

StripeCard makeStripe(std::string name, std::string pan, std::string expiry, std::string serviceCode,
                      std::string holder, std::string discretionary, bool withTrack3) {
  StripeCard card;
  card.name = std::move(name);
  card.pan = std::move(pan);
  card.expiry = std::move(expiry);
  card.serviceCode = std::move(serviceCode);
  card.holder = std::move(holder);
  // Reads card.pan and card.holder, not the parameters, which were moved from above; for "stripe"
  // this gives "B6226090012345670^ZHANG/SAN^28121010000012300000".
  card.track1 = "B" + card.pan + "^" + card.holder + "^" + card.expiry + card.serviceCode + discretionary;
  card.track2 = card.pan + "=" + card.expiry + card.serviceCode + discretionary;
  // Without the flag track3 stays empty, which the header takes to mean the card has no track 3.
  if (withTrack3) {
    // Track 3 of domestic debit cards: format code 99, the account, the
    // currency (156) and the card's own data.
    card.track3 = "99" + card.pan + "=1561560500050001" + card.expiry + "=000000000000=000000000000000000";
  }
  return card;
}

std::vector<StripeCard> makeStripeCards() {
  // The order matters: defaultStripe returns the first entry, "stripe"; "stripe19" carries a
  // 19-digit PAN.
  return {
      makeStripe("stripe", "6226090012345670", "2812", "101", "ZHANG/SAN", "0000012300000", true),
      makeStripe("stripe19", "6222021001123456789", "3006", "120", "LI/SI", "00000456", false),
  };
}

std::vector<ChipCard> makeChipCards() {
  ChipCard chip;
  // Service code 220 starts with 2, which cards.h takes to mean the card has a chip.
  chip.stripe = makeStripe("chip", "6217001234567890122", "2911", "220", "WANG/WU", "00000789", false);
  chip.panSequence = "01";
  // Must be set before tags below, whose tag 84 entry copies chip.aid when the list is built.
  chip.aid = {0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x01};
  chip.label = "PBOC DEBIT";
  chip.cvmResults = {0x42, 0x03, 0x00};  // enciphered PIN online, condition met
  chip.tags = {
      {0x82, {0x7C, 0x00}},                                      // application interchange profile
      {0x84, chip.aid},                                          // dedicated file name
      {0x9F09, {0x00, 0x30}},                                    // application version
      {0x9F10, {0x07, 0x01, 0x01, 0x03, 0xA0, 0x00, 0x00, 0x01,  // issuer application data
                0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}},
      {0x9F36, {0x00, 0x2A}},                                    // application transaction counter
      {0x5F34, {0x01}},                                          // PAN sequence number
      {0x5F24, {0x29, 0x11, 0x30}},                              // expiry YYMMDD
      {0x57, {0x62, 0x17, 0x00, 0x12, 0x34, 0x56, 0x78, 0x90,    // track 2 equivalent
              0x12, 0x2D, 0x29, 0x11, 0x22, 0x00, 0x00, 0x00, 0x78, 0x9F}},
  };
  return {chip};
}

}  // namespace

const std::vector<StripeCard>& stripeCards() {
  // Built once on the first call (C++11 makes that initialisation thread-safe) and never changed
  // afterwards.
  static const std::vector<StripeCard> cards = makeStripeCards();
  return cards;
}

const std::vector<ChipCard>& chipCards() {
  static const std::vector<ChipCard> cards = makeChipCards();
  return cards;
}

// Linear search that returns the first profile whose name matches.
const StripeCard* findStripe(const std::string& name) {
  for (const auto& card : stripeCards()) {
    if (card.name == name) return &card;
  }
  return nullptr;
}

const ChipCard* findChip(const std::string& name) {
  for (const auto& card : chipCards()) {
    if (card.stripe.name == name) return &card;
  }
  return nullptr;
}

// front() needs a non-empty set; each make function above returns at least one profile.
const StripeCard& defaultStripe() { return stripeCards().front(); }
const ChipCard& defaultChip() { return chipCards().front(); }

}  // namespace sim::cards
