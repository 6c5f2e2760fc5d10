#pragma once
// The simulated EMV reader's sale road, as a script of its API layer
// (EmvApiReader::setScript): what a ZiriZav reader answers to each command of
// a sale, with the card of a profile from the shared card set.
//
//   8000 device information      -> 0001 (D3 product, versions, KSNs, battery)
//   8100 card check              -> 0101, 023E (DF0E the mode asked for), then
//                                   0102: chip DF50 01; stripe DF50 02 with its
//                                   card data (masked PAN, holder, service code,
//                                   expiry, KSN, enciphered tracks and lengths),
//                                   or with a DF41 track-data packet
//   8010 cancel (DF59 command)   -> 0011 DE 00, DF59 the cancelled command
//   8200 start EMV               -> 0201, then 0240 (amount wanted) unless the
//                                   start carried the amount (then 0248 at once)
//   8206 set amount              -> 0207, then the online request 0248 with DF3B
//                                   (C0 KSN, C2 enciphered ICC data, C4 masked
//                                   PAN, CA, C8, 5F34)
//   8218 online result           -> 0219, then 0228 final confirmation
//   822A final confirmation      -> 022B, then 0226 with DF2A: 00 when the
//                                   issuer's answer carried 8A "00" and the
//                                   merchant confirmed, else 01
//   8104 PIN on the reader       -> 0105, then 0106 (CE PIN block, DF05 KSN,
//                                   DF51 00)
//   8114 terminal time, 820C application, 8214 PIN result -> their ACKs, and
//                                   the step that waited for them
//   optional steps: 0008 display request, 0110 terminal time request, 020A
//   application list (DF27 names, each closed by a zero byte)
//   the phone's response ACKs    -> nothing
// Faults: silence at one command, a given DF2A, the online request sent twice
// (the copy with the resend bit), the card taken out (DF2A 20), battery bits on
// every frame. A wrong channel check value is the BLE reader's own fault.
//
// The enciphered values are made by the simulator's own throwaway cipher; they
// only have to look like what a reader sends, nobody deciphers them.
//
// The person at the reader (the Cardholder side): once waitForPerson() was
// called, the card check waits until a card is presented (a card presented
// earlier waits in the slot; a swipe or tap passes once, an inserted card
// stays until removed) and the PIN entry, or a chip's online request, waits
// until digits are keyed or the cancel key is pressed (digits keyed earlier
// serve the next entry only). A cancel answers 0106 with DF51 01 (or, on a
// chip, the result 0226 with DF2A 01). What the reader sends then goes out
// through the sender given, on the caller's thread. Its display shows
// "蓝牙已连接" half a second after it answered the device information the
// phone reads once the link is up, then its prompts ("请刷卡或者插入IC卡",
// "请输入密码", "处理中...") and the sale's outcome; the change observer is
// told of each change of the display (the ready text too, when its time
// comes) and of each print command.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "sim/cards/cardholder.h"
#include "sim/cards/cards.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/print_script.h"

namespace sim {

class EmvSaleScript : public cards::Cardholder, public std::enable_shared_from_this<EmvSaleScript> {
 public:
  enum class Card { Chip, Stripe };
  struct Config {
    Card card = Card::Chip;
    // A stripe card as one DF41 track-data packet (format 0x36) instead of the
    // card-data tags, as some firmware reports a swipe.
    bool trackPacket = false;
    std::string profile;                 // a profile of sim/cards; empty: the default of the kind
    std::optional<uint16_t> silentAt;    // a host command code answered with nothing
    std::optional<uint8_t> df2a;         // the transaction result, whatever the issuer said
    bool repeatOnlineRequest = false;    // 0248 twice, the copy with the resend bit
    bool cardRemoved = false;            // the result is DF2A 20 (card removed)
    uint8_t batteryBits = 0;             // 0x40 low, 0x80 critically low
    // Optional steps of the reader's own: a display message (DF0D row) before
    // it asks for the card, the terminal time asked for after the EMV start
    // (answered by 8114), an application choice after the amount (answered by
    // 820C with the index).
    std::optional<uint8_t> displayMessage;
    bool askTerminalTime = false;
    std::vector<std::string> applications;
    // The reader's printer: the print pull (print_script.h), when it has one.
    std::shared_ptr<EmvPrintScript> printer;
  };

  // Makes one and installs it on the API reader.
  static std::shared_ptr<EmvSaleScript> installOn(EmvApiReader& reader, Config config);
  explicit EmvSaleScript(Config config);

  // The script itself: the frames that answer one command from the phone.
  std::optional<std::vector<EmvApiReader::ScriptedFrame>> answer(uint16_t code, const platform::Bytes& data);

  // Host command codes the reader has answered, in order (acknowledgements not).
  std::vector<uint16_t> commands() const;

  // From now on the card and the PIN come from the person (see above); API
  // frames the reader sends of its own accord go to `send`.
  using Sender = std::function<void(const platform::Bytes& apiFrame)>;
  void waitForPerson(Sender send);

  bool presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) override;
  void removeCard() override;
  void keyPin(const std::string& digits) override;
  void cancelPin() override;
  std::string displayText() const override;
  // The receipts of the reader's printer (Config::printer), line by line.
  std::vector<std::string> printedLines() const override;

 private:
  struct Add {
    std::vector<EmvApiReader::ScriptedFrame>* out;
    void operator()(platform::Bytes frame, bool resend = false) const { out->push_back({std::move(frame), resend}); }
  };
  // The steps that follow the terminal time, the amount and the application.
  void afterTerminalTime(const Add& add) REQUIRES(mutex_);
  void afterAmount(const Add& add) REQUIRES(mutex_);
  void goOnline(const Add& add) REQUIRES(mutex_);
  platform::Bytes frame(uint16_t code, const std::vector<std::pair<platform::Bytes, platform::Bytes>>& items) const REQUIRES(mutex_);
  platform::Bytes cardCheckResult() const REQUIRES(mutex_);
  platform::Bytes onlineRequest() const REQUIRES(mutex_);
  platform::Bytes pinEntryResult(const std::string& digits) const REQUIRES(mutex_);
  // With the lock held: what a person's act lets the reader send now.
  std::vector<platform::Bytes> whatWaitsLocked() REQUIRES(mutex_);
  // With the lock held: answer(); `printing` says the printer took the command.
  std::optional<std::vector<EmvApiReader::ScriptedFrame>> answerLocked(uint16_t code, const platform::Bytes& data,
                                                                       bool& printing) REQUIRES(mutex_);
  // Tells the observer at `at`, when the display turns to the ready text.
  void tellOnceReady(platform::TimeTicks at);

  enum class Waiting { nothing, card, pinEntry, chipPin };
  struct Slot {
    Card card = Card::Stripe;
    const cards::StripeCard* stripe = nullptr;
    const cards::ChipCard* chip = nullptr;
    bool passesOnce = true;
  };

  mutable platform::Mutex mutex_;
  Config config_ GUARDED_BY(mutex_);
  const cards::StripeCard* stripe_ GUARDED_BY(mutex_) = nullptr;
  const cards::ChipCard* chip_ GUARDED_BY(mutex_) = nullptr;
  bool issuerApproved_ GUARDED_BY(mutex_) = false;
  bool presetAmount_ GUARDED_BY(mutex_) = false;
  std::vector<uint16_t> commands_ GUARDED_BY(mutex_);
  // The person at the reader.
  bool person_ GUARDED_BY(mutex_) = false;
  Sender send_ GUARDED_BY(mutex_);
  std::optional<Slot> slot_ GUARDED_BY(mutex_);
  std::optional<std::string> keyed_ GUARDED_BY(mutex_);  // digits for the next PIN entry
  bool cancelKeyed_ GUARDED_BY(mutex_) = false;
  Waiting waiting_ GUARDED_BY(mutex_) = Waiting::nothing;
  std::string display_ GUARDED_BY(mutex_);
  std::optional<platform::TimeTicks> readyAt_ GUARDED_BY(mutex_);  // shows it is ready from then on
};

}  // namespace sim
