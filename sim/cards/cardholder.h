#pragma once
// What a person at a simulated reader does, the same whatever the family: hold
// a card of a named profile to it (swipe, insert or tap), take it away, key a
// PIN or cancel on its keypad; and what that person sees: the reader's display
// and the lines it printed. The terminal app's card, pin and reader commands
// and the end-to-end scripts drive every family through this one interface.
//
// A card presented before the reader asks for one waits in the slot (as an
// inserted card does) and is read when the reader asks; digits keyed before
// the reader asks for a PIN are kept for that PIN entry. Calls come from any
// thread; a reader answers on its own clock-paced schedule.

#include <string>
#include <vector>

namespace sim::cards {

enum class CardEntry { swipe, insert, tap };

class Cardholder {
 public:
  virtual ~Cardholder() = default;

  // False with a reason (unknown profile, a chip entry with a stripe-only
  // profile, an entry the reader has not) when nothing was presented.
  virtual bool presentCard(CardEntry entry, const std::string& profile, std::string& why) = 0;
  virtual void removeCard() = 0;
  virtual void keyPin(const std::string& digits) = 0;
  virtual void cancelPin() = 0;

  // The text the reader shows now ("" when blank) and every line printed so far.
  virtual std::string displayText() const = 0;
  virtual std::vector<std::string> printedLines() const = 0;
};

}  // namespace sim::cards
