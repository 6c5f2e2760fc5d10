#pragma once
// The person at a simulated ME-series reader: cards and PIN digits given when
// that person acts, not scripted before a command. A swipe or a tap waits
// for the next open of the card reader and passes once; an inserted card
// stays in the slot until removed. Digits keyed (or the cancel key) serve the
// next PIN entry only; with none keyed, an entry waits for them or for its
// own time-out. The display is the reader's screen text (the change observer
// is told of each text shown or cleared); the ME reader has no printer the app
// drives, so nothing is ever printed.

#include <memory>
#include <string>
#include <vector>

#include "sim/cards/cardholder.h"
#include "sim/mereader/me_command_scripts.h"

namespace sim {

class MeCardholder : public cards::Cardholder {
 public:
  // From now on the reader's PIN entries wait for this person.
  explicit MeCardholder(std::shared_ptr<MeReaderState> state);
  ~MeCardholder() override;

  bool presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) override;
  void removeCard() override;
  void keyPin(const std::string& digits) override;
  void cancelPin() override;
  std::string displayText() const override;
  std::vector<std::string> printedLines() const override;

 private:
  const std::shared_ptr<MeReaderState> state_;
};

}  // namespace sim
