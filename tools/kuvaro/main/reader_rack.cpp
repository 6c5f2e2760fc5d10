/*
 * Builds the simulated card readers of each family and the rack that holds at most one of them at
 * a time. Each reader class wires a simulated radio reader to the scripts that answer the app and
 * to the object playing the person in front of it; its fields keep those parts alive for as long
 * as the reader exists. ReaderRack picks a factory by family name, removes the current reader
 * before building the next, and remembers the last family switched on.
 */
#include "tools/kuvaro/main/reader_rack.h"

#include <utility>

#include "sim/cards/cards.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/print_script.h"
#include "sim/emvreader/sale_script.h"
#include "sim/emvreader/zirizav0_cardholder.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_cardholder.h"
#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_emv_kernel.h"
#include "sim/mereader/me_server_keys.h"
#include "sim/ostrel/ostrel_cardholder_reader.h"

namespace kuvaro {

namespace {

constexpr const char* kMeName = "C-ME30-0001";
// The ZiriZav and legacy ZiriZav readers advertise this same name.
constexpr const char* kZiriZavName = "M368-0001";

// A card number as it may be shown: the first six and last four digits.
std::string masked(const std::string& pan) {
  // Ten digits or fewer leave nothing between the kept six and four, so the number is shown whole;
  // a 16-digit "1234567890123456" becomes "123456******3456".
  if (pan.size() <= 10) return pan;
  return pan.substr(0, 6) + std::string(pan.size() - 10, '*') + pan.substr(pan.size() - 4);
}

class MeSimReader : public SimReader {
 public:
  MeSimReader() {
    sim::MeBleReader::Config config;
    config.name = kMeName;
    reader_ = sim::MeBleReader::create(config);
    // The command scripts come first: the kernel, the server keys and the cardholder are all built
    // on their shared state.
    scripts_ = sim::MeCommandScripts::install(reader_->core());
    kernel_ = sim::MeEmvKernel::install(reader_->core(), scripts_->state());
    keys_ = sim::MeServerKeys::install(reader_->core(), scripts_->state());
    // The app sends the tracks it read, as text, to the payment server.
    scripts_->state()->setTracksAsHexText(true);
    person_ = std::make_unique<sim::MeCardholder>(scripts_->state());
  }
  std::string name() const override { return reader_->name(); }
  sim::cards::Cardholder& cardholder() override { return *person_; }
  // True while the command scripts hold a pending wait, a card or PIN asked of the person.
  bool waitsForPerson() const override { return scripts_->waiting().has_value(); }

 private:
  std::shared_ptr<sim::MeBleReader> reader_;
  std::shared_ptr<sim::MeCommandScripts> scripts_;
  std::shared_ptr<sim::MeEmvKernel> kernel_;
  std::shared_ptr<sim::MeServerKeys> keys_;
  std::unique_ptr<sim::MeCardholder> person_;
};

class ZiriZavSimReader : public SimReader {
 public:
  ZiriZavSimReader() {
    sim::EmvBleReader::Config config;
    config.name = kZiriZavName;
    reader_ = sim::EmvBleReader::create(config);
    api_ = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    sim::EmvSaleScript::Config script;
    script.printer = std::make_shared<sim::EmvPrintScript>(sim::EmvPrintScript::Config{});
    // The sale script goes onto the API reader before the API reader goes onto the radio reader.
    sale_ = sim::EmvSaleScript::installOn(*api_, script);
    api_->installOn(*reader_);
    std::weak_ptr<sim::EmvApiReader> api = api_;
    std::weak_ptr<sim::EmvBleReader> reader = reader_;
    // Weak pointers keep this callback from holding the reader and API alive; once either is gone,
    // the frame is dropped unsent.
    sale_->waitForPerson([api, reader](const platform::Bytes& frame) {
      auto a = api.lock();
      auto r = reader.lock();
      if (a && r) a->sendOwn(frame, [&r](const sim::emv::ChannelFrame& f) { r->sendChannelFrame(f); });
    });
  }
  std::string name() const override { return reader_->name(); }
  // The sale script itself stands for the person at this reader.
  sim::cards::Cardholder& cardholder() override { return *sale_; }

 private:
  std::shared_ptr<sim::EmvBleReader> reader_;
  std::shared_ptr<sim::EmvApiReader> api_;
  std::shared_ptr<sim::EmvSaleScript> sale_;
};

class ZiriZavLegacySimReader : public SimReader {
 public:
  ZiriZavLegacySimReader() {
    sim::ZiriZav0BleReader::Config config;
    config.name = kZiriZavName;
    reader_ = sim::ZiriZav0BleReader::create(config);
    person_ = sim::ZiriZav0Cardholder::attach(reader_);
  }
  std::string name() const override { return reader_->name(); }
  sim::cards::Cardholder& cardholder() override { return *person_; }

 private:
  std::shared_ptr<sim::ZiriZav0BleReader> reader_;
  std::shared_ptr<sim::ZiriZav0Cardholder> person_;
};

class OstrelRackReader : public SimReader {
 public:
  OstrelRackReader() : reader_(sim::makeOstrelSimReader("AC000001-01")) {}
  std::string name() const override { return reader_->name(); }
  // The Ostrel simulated reader is its own cardholder.
  sim::cards::Cardholder& cardholder() override { return *reader_; }

 private:
  std::unique_ptr<sim::OstrelSimReader> reader_;
};

}  // namespace

std::unique_ptr<SimReader> makeMeSimReader() { return std::make_unique<MeSimReader>(); }
std::unique_ptr<SimReader> makeZiriZavSimReader() { return std::make_unique<ZiriZavSimReader>(); }
std::unique_ptr<SimReader> makeZiriZavLegacySimReader() { return std::make_unique<ZiriZavLegacySimReader>(); }
std::unique_ptr<SimReader> makeOstrelSimReader() { return std::make_unique<OstrelRackReader>(); }

ReaderRack::~ReaderRack() = default;

bool ReaderRack::attach(const std::string& asked, std::string& why) {
  // "on" brings back the family last switched on (the one on stays on).
  if (asked == "on") {
    // With a reader already on, "on" changes nothing and succeeds.
    if (reader_) return true;
    if (last_.empty()) {
      why = "no reader was on before: name a family (me, zirizav, zirizav-legacy, ostrel)";
      return false;
    }
  }
  // After "me" was on and then "off", "on" resolves to "me" and builds a fresh ME reader.
  const std::string family = asked == "on" ? last_ : asked;
  using Factory = std::unique_ptr<SimReader> (*)();
  Factory make = nullptr;
  if (family == "me") make = &makeMeSimReader;
  else if (family == "zirizav") make = &makeZiriZavSimReader;
  else if (family == "zirizav-legacy") make = &makeZiriZavLegacySimReader;
  else if (family == "ostrel") make = &makeOstrelSimReader;
  else if (family != "off" && family != "none") {
    why = "no reader family \"" + family + "\" (me, zirizav, zirizav-legacy, ostrel, off, on)";
    return false;
  }
  // The reader before goes off the air first: two families share a name.
  reader_.reset();
  if (make) reader_ = make();
  // family_ is cleared when no reader is on, so attached() reports nothing.
  family_ = reader_ ? family : "";
  // last_ changes only when a reader comes on, so switching off keeps it for a later "on".
  if (reader_) last_ = family;
  return true;
}

// For example "me C-ME30-0001"; empty when no reader is on.
std::string ReaderRack::attached() const { return reader_ ? family_ + " " + reader_->name() : ""; }

// nullptr when no reader is on, so callers must check before driving a person.
sim::cards::Cardholder* ReaderRack::cardholder() { return reader_ ? &reader_->cardholder() : nullptr; }

bool ReaderRack::waitsForPerson() const { return reader_ && reader_->waitsForPerson(); }

// Stripe cards come first, then chip cards, each line as name, kind and masked number.
std::vector<std::string> ReaderRack::profiles() const {
  std::vector<std::string> out;
  for (const auto& card : sim::cards::stripeCards())
    out.push_back(card.name + "  stripe  " + masked(card.pan));
  for (const auto& card : sim::cards::chipCards())
    out.push_back(card.stripe.name + "  chip    " + masked(card.stripe.pan));
  return out;
}

}  // namespace kuvaro
