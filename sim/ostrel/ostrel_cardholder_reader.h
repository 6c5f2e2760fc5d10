#pragma once
// The simulated Ostrel reader as the terminal app attaches it: switched on
// and advertising on the process's simulated radio
// (platform::ble::SimulatedRadio::shared()), paced by the process clock
// (platform::Clock::current()), with no scripted card, so every card read
// waits for what a person does through the Cardholder calls. The reader
// leaves the radio when the object goes.
//
//   auto reader = sim::makeOstrelSimReader("AC000001-01");
//   std::string why;
//   reader->presentCard(sim::cards::CardEntry::swipe, "stripe", why);
//   reader->keyPin("123456");
//   reader->displayText();   // "请刷卡或者插入IC卡" while it waits for a card
//   reader->printedLines();  // the slips it printed, as text

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/cards/cardholder.h"
#include "sim/ostrel/ostrel_reader.h"

namespace sim {

class OstrelSimReader : public cards::Cardholder {
 public:
  explicit OstrelSimReader(std::shared_ptr<OstrelReader> reader);
  ~OstrelSimReader() override;

  const std::string& name() const { return name_; }
  // The identifier the app opens it by.
  const std::string& identifier() const { return reader_->identifier(); }
  // The reader itself: faults, the command packets it received.
  const std::shared_ptr<OstrelReader>& reader() const { return reader_; }

  bool presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) override;
  void removeCard() override;
  void keyPin(const std::string& digits) override;
  void cancelPin() override;
  std::string displayText() const override;
  // Each printed line as a person reads it (the copy captions on their own
  // copies, no line codes).
  std::vector<std::string> printedLines() const override;

 private:
  std::string name_;
  std::shared_ptr<OstrelReader> reader_;
};

// A powered-on simulated Ostrel reader of that advertised name (a name with
// "AC000", which is how the app knows the family), with the identifier given
// or one of the radio's own.
std::unique_ptr<OstrelSimReader> makeOstrelSimReader(const std::string& name = "AC000001-01",
                                                     std::optional<std::string> identifier = std::nullopt);

}  // namespace sim
