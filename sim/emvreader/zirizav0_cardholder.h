#pragma once
// The person at a simulated old-firmware ZiriZav reader. The reader's sale
// script (zirizav0_reader_sale.h) answers every command; this person decides
// when: the card check (7A) waits until a card is presented, and the chip's
// application choice (06), after which the reader takes the PIN on its
// keypad, waits until digits are keyed. A card presented earlier waits in the
// slot (a swipe passes once, an inserted card stays until removed); digits
// keyed earlier serve the next entry only. The cancel key ends a waiting PIN
// entry: the reader then sends nothing more for that sale and shows
// "交易取消". The display shows "蓝牙已连接" half a second after the reader
// answered the device information the phone reads once the link is up, then
// its prompts; the change observer is told of each change (the ready text
// too, when its time comes). The old firmware has no printer the app drives.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "sim/cards/cardholder.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "sim/emvreader/zirizav0_reader_sale.h"

namespace sim {

class ZiriZav0Cardholder : public cards::Cardholder, public std::enable_shared_from_this<ZiriZav0Cardholder> {
 public:
  // Takes the reader's commands from now on (with the default stripe card's
  // script until a card is presented).
  static std::shared_ptr<ZiriZav0Cardholder> attach(const std::shared_ptr<ZiriZav0BleReader>& reader);

  bool presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) override;
  void removeCard() override;
  void keyPin(const std::string& digits) override;
  void cancelPin() override;
  std::string displayText() const override;
  std::vector<std::string> printedLines() const override { return {}; }

  // The digits the reader took for the last PIN (tests; never shown).
  std::optional<std::string> lastPinTaken() const;

 private:
  explicit ZiriZav0Cardholder(std::weak_ptr<ZiriZav0BleReader> reader) : reader_(std::move(reader)) {}
  void take(ZiriZav0BleReader& reader, const ZiriZav0BleReader::Command& command);
  // The sale script for the card, wrapped: its handler answers what we pass on.
  ZiriZav0BleReader::CommandHandler scriptFor(ZiriZav0SaleScript::Config config);
  void install();
  // With the lock held: the commands a person's act lets through now.
  std::vector<ZiriZav0BleReader::Command> releasedLocked() REQUIRES(mutex_);
  void pass(const std::vector<ZiriZav0BleReader::Command>& commands);
  // Tells the observer at `at`, when the display turns to the ready text.
  void tellOnceReady(platform::TimeTicks at);

  struct Slot {
    ZiriZav0BleReader::CommandHandler script;  // the card's sale script
    bool passesOnce = true;
  };

  std::weak_ptr<ZiriZav0BleReader> reader_;
  mutable platform::Mutex mutex_;
  ZiriZav0BleReader::CommandHandler script_ GUARDED_BY(mutex_);
  std::optional<Slot> slot_ GUARDED_BY(mutex_);
  std::optional<ZiriZav0BleReader::Command> cardCheck_ GUARDED_BY(mutex_);   // 7A waiting for a card
  std::optional<ZiriZav0BleReader::Command> pinEntry_ GUARDED_BY(mutex_);    // 06 waiting for the PIN
  std::optional<std::string> keyed_ GUARDED_BY(mutex_);
  std::optional<std::string> lastPin_ GUARDED_BY(mutex_);
  bool cancelKeyed_ GUARDED_BY(mutex_) = false;
  std::string display_ GUARDED_BY(mutex_);
  std::optional<platform::TimeTicks> readyAt_ GUARDED_BY(mutex_);  // shows it is ready from then on
};

}  // namespace sim
