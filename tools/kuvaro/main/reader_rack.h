#pragma once
// The simulated card readers kuvaro puts beside the app. The simulated radio
// is in-process, so a reader the app is to find must run in kuvaro itself;
// the rack is linked into the kuvaro program only, never into the app's
// libraries. One reader of a family at a time, powered on and advertising:
//
//   me               "C-ME30-0001", an ME-series reader with keys in its slots
//   zirizav          "M368-0001", a ZiriZav EMV reader of current firmware
//   zirizav-legacy   "M368-0001" with old firmware (the legacy driver's reader)
//   ostrel           "AC000001-01", an Ostrel reader
//
// Each is driven through the person in front of it (sim::cards::Cardholder).

#include <memory>
#include <string>
#include <vector>

#include "sim/cards/cardholder.h"
#include "tools/kuvaro/front.h"

namespace kuvaro {

// One powered reader; taking it away takes it off the air.
class SimReader {
 public:
  virtual ~SimReader() = default;
  virtual std::string name() const = 0;
  virtual sim::cards::Cardholder& cardholder() = 0;
  // The reader waits for the person: a card or a PIN it asked for (known of
  // the readers whose waits hold the app's reader queue).
  virtual bool waitsForPerson() const { return false; }
};

std::unique_ptr<SimReader> makeMeSimReader();
std::unique_ptr<SimReader> makeZiriZavSimReader();
std::unique_ptr<SimReader> makeZiriZavLegacySimReader();
std::unique_ptr<SimReader> makeOstrelSimReader();

// The rack behind the front's "reader", "card", "cards" and "pin" commands.
class ReaderRack : public Readers {
 public:
  ~ReaderRack() override;
  bool attach(const std::string& family, std::string& why) override;
  std::string attached() const override;
  sim::cards::Cardholder* cardholder() override;
  bool waitsForPerson() const override;
  std::vector<std::string> profiles() const override;

 private:
  std::string family_;
  std::string last_;  // the family last switched on, for "on"
  std::unique_ptr<SimReader> reader_;
};

}  // namespace kuvaro
