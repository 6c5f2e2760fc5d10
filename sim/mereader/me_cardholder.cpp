/*
 * Turns a person's actions into changes of a shared MeReaderState. Cards and PIN digits are stored
 * as one-shot scripts that the reader's waiting commands pick up, and screen changes are forwarded
 * to this object's change notification. The state's screen observer captures this object, so the
 * destructor clears it.
 */
#include "sim/mereader/me_cardholder.h"

#include <utility>

namespace sim {

MeCardholder::MeCardholder(std::shared_ptr<MeReaderState> state) : state_(std::move(state)) {
  // A one-shot Wait keeps PIN entries waiting until keyPin or cancelPin replaces it.
  state_->setPin(MePinScript{MePinScript::Outcome::Wait, "", {}, true});
  state_->setScreenObserver([this] { notifyChange(); });
}

// The state may outlive this person: it tells no one from now on.
MeCardholder::~MeCardholder() { state_->setScreenObserver(nullptr); }

bool MeCardholder::presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) {
  const cards::ChipCard* chip = cards::findChip(profile);
  // A chip profile also carries its stripe, so swiping a chip card uses that stripe.
  const cards::StripeCard* stripe = chip ? &chip->stripe : cards::findStripe(profile);
  if (!stripe) {
    why = "no card profile named \"" + profile + "\"";
    return false;
  }
  MeCardScript card;
  card.passesOnce = true;
  switch (entry) {
    case cards::CardEntry::swipe:
      card.swipe = *stripe;
      break;
    case cards::CardEntry::insert:
    case cards::CardEntry::tap:
      if (!chip) {
        why = "\"" + profile + "\" is a stripe card without a chip";
        return false;
      }
      // Only the entry asked for is set, so an inserted chip card can't also answer a tap.
      if (entry == cards::CardEntry::insert) card.insert = *chip;
      else card.tap = *chip;
      break;
  }
  state_->presentCard(std::move(card));
  return true;
}

void MeCardholder::removeCard() { state_->presentCard(MeCardScript::none()); }

void MeCardholder::keyPin(const std::string& digits) {
  state_->setPin(MePinScript{MePinScript::Outcome::Enter, digits, {}, true});
}

void MeCardholder::cancelPin() { state_->setPin(MePinScript{MePinScript::Outcome::Cancel, "", {}, true}); }

std::string MeCardholder::displayText() const { return state_->screenText(); }

std::vector<std::string> MeCardholder::printedLines() const { return {}; }

}  // namespace sim
