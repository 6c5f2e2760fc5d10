/*
 * Answers each API command the phone sends during a simulated sale, building TLV reply frames with
 * frame() and collecting them through Add. answer() runs answerLocked() under the mutex, then,
 * with the lock released, schedules the ready notice and tells the observer when the display text
 * changed or the printer took the command. Once waitForPerson() sets person_, the card check, the
 * PIN entry and a chip's online step park in waiting_. presentCard(), keyPin() and cancelPin()
 * then store the card slot or the keyed digits, call whatWaitsLocked() under the lock, and hand
 * the released frames to send_ after unlocking. The sale chains through afterTerminalTime(),
 * afterAmount() and goOnline().
 */
#include "sim/emvreader/sale_script.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/text.h"
#include "sim/emvreader/data_script.h"
#include "sim/emvreader/sim_parts.h"
#include "sim/emvreader/zirizav0_reader_sale.h"
#include "sim/tlv/ber_tlv.h"

namespace sim {

using namespace emvparts;

using platform::Bytes;
using Items = std::vector<std::pair<Bytes, Bytes>>;

namespace {

// The simulator's throwaway cipher: whole 8-byte blocks, each byte mixed with
// its position. Only the shape matters.
Bytes scrambleSale(const Bytes& plain) {
  // The size is rounded up to whole 8-byte blocks and padded with 0xFF. A 5-byte input becomes
  // (5+7)/8*8 = 8 bytes with three pad bytes; an empty input stays empty.
  Bytes out = plain;
  out.resize((plain.size() + 7) / 8 * 8, 0xFF);
  // Only the low byte of 0xA5 + i*7 is kept, and XOR makes the mix its own inverse.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] ^ (0xA5 + i * 7));
  return out;
}

// A PAN of 16 digits keeps its first six and last four with six stars between. A 9-digit PAN shows
// five stars and its last four. Four digits or fewer come back with no stars.
std::string masked(const std::string& pan) {
  if (pan.size() <= 10) return std::string(pan.size() > 4 ? pan.size() - 4 : 0, '*') + pan.substr(pan.size() > 4 ? pan.size() - 4 : 0);
  return pan.substr(0, 6) + std::string(pan.size() - 10, '*') + pan.substr(pan.size() - 4);
}

// The time between answering 0x8000 and displayText() reporting kReadyText.
constexpr auto kScriptReadyAfter = std::chrono::milliseconds(500);


// The phone's response acknowledgements: the reader takes them silently.
bool isResponseAck(uint16_t code) {
  // answer() returns an empty frame list for these codes before answerLocked() runs. They are
  // therefore never recorded in commands(), and silentAt and the printer never see them.
  static const uint16_t kAcks[] = {0x8009, 0x823F, 0x8231, 0x8277, 0x827B, 0x827F, 0x823D, 0x8103,
                                   0x8241, 0x8205, 0x8209, 0x8111, 0x820B, 0x8213, 0x8107, 0x8211,
                                   0x8233, 0x8229, 0x8249, 0x8227, 0x810B, 0x810D, 0x8119, 0x8113};
  return std::find(std::begin(kAcks), std::end(kAcks), code) != std::end(kAcks);
}

}  // namespace

// The reader's script holds only a weak pointer. The caller must keep the returned pointer alive,
// or the installed script answers nullopt to every command.
std::shared_ptr<EmvSaleScript> EmvSaleScript::installOn(EmvApiReader& reader, Config config) {
  auto script = std::make_shared<EmvSaleScript>(std::move(config));
  std::weak_ptr<EmvSaleScript> weak = script;
  reader.setScript([weak](uint16_t code, const Bytes& data) -> std::optional<std::vector<EmvApiReader::ScriptedFrame>> {
    if (auto s = weak.lock()) return s->answer(code, data);
    return std::nullopt;
  });
  return script;
}

EmvSaleScript::EmvSaleScript(Config config) : config_(std::move(config)) {
  if (config_.card == Card::Chip) {
    // An unknown profile falls back to the default. The stripe is taken from the chip, so the
    // masked PAN in the online request belongs to the same card.
    chip_ = config_.profile.empty() ? &cards::defaultChip() : cards::findChip(config_.profile);
    if (!chip_) chip_ = &cards::defaultChip();
    stripe_ = &chip_->stripe;
  } else {
    stripe_ = config_.profile.empty() ? &cards::defaultStripe() : cards::findStripe(config_.profile);
    if (!stripe_) stripe_ = &cards::defaultStripe();
  }
}

std::vector<uint16_t> EmvSaleScript::commands() const {
  platform::MutexLock lock(mutex_);
  return commands_;
}

// config_.batteryBits goes into every frame, so a low-battery setting shows on each reply.
Bytes EmvSaleScript::frame(uint16_t code, const Items& items) const {
  return EmvApiReader::apiFrame(code, config_.batteryBits, tlv::write(items));
}

// A chip card reports only DF50 01. A stripe card reports DF50 02, followed either by one DF41
// packet or by the card-data items.
Bytes EmvSaleScript::cardCheckResult() const {
  if (config_.card == Card::Chip) return frame(0x0102, {{{0xDF, 0x50}, {0x01}}});
  const auto& c = *stripe_;
  if (config_.trackPacket) return frame(0x0102, {{{0xDF, 0x50}, {0x02}}, {{0xDF, 0x41}, ZiriZav0SaleScript::trackPacket0x36(c)}});
  Items items{{{0xDF, 0x50}, {0x02}},
              {{0xC4}, ascii(masked(c.pan))},
              {{0x5F, 0x20}, ascii(c.holder)},
              {{0x5F, 0x30}, bcd(c.serviceCode)},
              {{0x5F, 0x24}, bcd(c.expiry)},
              {{0xDF, 0x07}, kTrackKsn},
              {{0xD0}, scrambleSale(ascii(c.track1))},
              {{0xD1}, scrambleSale(ascii(c.track2))},
              {{0xDF, 0x82, 0x79}, {static_cast<uint8_t>(c.track1.size())}},
              {{0xDF, 0x82, 0x7A}, {static_cast<uint8_t>(c.track2.size())}},
              {{0xDF, 0x82, 0x7B}, {static_cast<uint8_t>(c.track3.size())}}};
  if (!c.track3.empty()) items.push_back({{0xD2}, scrambleSale(ascii(c.track3))});
  return frame(0x0102, items);
}

// For a stripe sale chip_ is null, so the ICC data is empty, C2 carries an empty value and 5F34 is
// "00".
Bytes EmvSaleScript::onlineRequest() const {
  // The ICC value is the chip profile's tags appended one after another as TLV, then enciphered as
  // a whole.
  Bytes icc;
  if (chip_)
    for (const auto& t : chip_->tags) tlv::append(icc, t.tag, Bytes(t.value.begin(), t.value.end()));
  const Bytes inner = tlv::write({{{0xC0}, kTrackKsn},
                                      {{0xC2}, scrambleSale(icc)},
                                      {{0xC4}, ascii(masked(stripe_->pan))},
                                      {{0xCA}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
                                      {{0xC8}, {0x00, 0x01}},
                                      {{0x5F, 0x34}, bcd(chip_ ? chip_->panSequence : "00")}});
  return frame(0x0248, {{{0xDF, 0x3B}, inner}});
}

void EmvSaleScript::afterTerminalTime(const Add& add) {
  // presetAmount_ comes from 8200. When the start carried 9F02, the amount request 0240 is
  // skipped.
  if (presetAmount_)
    afterAmount(add);
  else
    add(frame(0x0240, {}), false);
}

void EmvSaleScript::afterAmount(const Add& add) {
  if (config_.applications.empty()) {
    goOnline(add);
    return;
  }
  // The names are joined, each closed by a zero byte: {"A", "BC"} gives 'A' 00 'B' 'C' 00. An
  // empty list goes online at once.
  Bytes names;
  for (const auto& name : config_.applications) {
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0x00);
  }
  add(frame(0x020A, {{{0xDF, 0x27}, names}}), false);
}

void EmvSaleScript::goOnline(const Add& add) {
  // A chip asks for its PIN on the reader before it goes online.
  if (person_ && chip_ && !keyed_ && !cancelKeyed_) {
    waiting_ = Waiting::chipPin;
    display_ = "请输入密码";
    return;
  }
  // The second pass consumes keyed_ and cancelKeyed_, so later keys serve a later entry. A cancel
  // ends the sale with result 0226 instead of the online request.
  if (person_ && chip_) {
    const bool cancelled = cancelKeyed_;
    keyed_.reset();
    cancelKeyed_ = false;
    if (cancelled) {
      display_ = "交易取消";
      add(frame(0x0226, {{{0xDF, 0x2A}, {0x01}}}), false);
      return;
    }
    display_ = "处理中...";
  }
  add(onlineRequest(), false);
  // The copy is queued with the resend flag set.
  if (config_.repeatOnlineRequest) add(onlineRequest(), true);
}

std::optional<std::vector<EmvApiReader::ScriptedFrame>> EmvSaleScript::answer(uint16_t code, const Bytes& data) {
  if (isResponseAck(code)) return std::vector<EmvApiReader::ScriptedFrame>{};
  std::optional<std::vector<EmvApiReader::ScriptedFrame>> out;
  bool printing = false, shows = false;
  std::optional<platform::TimeTicks> ready;
  {
    platform::MutexLock lock(mutex_);
    // The display and readyAt_ are compared before and after the call so that notices can be sent
    // once the lock is released.
    const std::string shown = display_;
    const auto readyBefore = readyAt_;
    out = answerLocked(code, data, printing);
    shows = display_ != shown;
    if (readyAt_ != readyBefore) ready = readyAt_;
  }
  // Both calls run after the lock is released, so the observer runs without the script's mutex
  // held.
  if (ready) tellOnceReady(*ready);
  if (shows || printing) notifyChange();
  return out;
}

void EmvSaleScript::tellOnceReady(platform::TimeTicks at) {
  // Nothing happens on the reader then: a delayed call says the display changed.
  std::weak_ptr<EmvSaleScript> weak = weak_from_this();
  platform::DispatchQueue::global()->after(at - platform::Clock::current().ticks(), [weak] {
    if (auto self = weak.lock()) self->notifyChange();
  });
}

std::optional<std::vector<EmvApiReader::ScriptedFrame>> EmvSaleScript::answerLocked(uint16_t code, const Bytes& data,
                                                                                   bool& printing) {
  // A silenced code gets an empty answer and is not recorded in commands_.
  if (config_.silentAt && *config_.silentAt == code) return std::vector<EmvApiReader::ScriptedFrame>{};
  // The printer takes precedence over the sale switch, and codes it answers are not recorded in
  // commands_ either.
  if (auto printed = config_.printer ? config_.printer->answer(code, data) : std::nullopt) {
    printing = true;
    return printed;
  }
  std::vector<EmvApiReader::ScriptedFrame> out;
  const Add add{&out};
  switch (code) {
    case 0x8000:
      add(frame(0x0001, {{{0xD3}, {0x03, 0x00, 0x00, 0x01}},
                         {{0xDF, 0x25}, {0x01}},
                         {{0xD5}, ascii("1.0.0")},
                         {{0xD7}, ascii("2.0.0")},
                         {{0xDF, 0x12}, ascii("H1")},
                         {{0xDF, 0x05}, kPinKsn},
                         {{0xDF, 0x07}, kTrackKsn},
                         {{0xDF, 0x82, 0x37}, ascii("80")}}));
      // The phone reads the reader's information once the link is up; the
      // reader shows it is ready once that answer is on its way.
      if (person_) {
        // The ready time is set only with a person. An empty display_ lets displayText() switch to
        // kReadyText once the time passes.
        display_.clear();
        readyAt_ = platform::Clock::current().deadlineAfter(kScriptReadyAfter);
      }
      break;
    case 0x8100: {
      const auto mode = tlv::find(data, {0xDF, 0x0E});
      add(frame(0x0101, {}));
      if (config_.displayMessage) add(frame(0x0008, {{{0xDF, 0x0D}, {*config_.displayMessage}}}));
      // When DF0E is missing or empty, the mode falls back to a single default byte.
      add(frame(0x023E, {{{0xDF, 0x0E}, mode && !mode->empty() ? *mode : Bytes{0x03}}}));
      if (person_) {
        waiting_ = Waiting::card;
        display_ = "请刷卡或者插入IC卡";
        // A card already in the slot is answered at once. Otherwise the card check waits for
        // presentCard().
        for (auto& f : whatWaitsLocked()) add(std::move(f));
        break;
      }
      add(cardCheckResult());
      break;
    }
    case 0x8010: {
      const auto cancelled = tlv::find(data, {0xDF, 0x59});
      // DF59 is echoed back, and is empty when the command carried none. Resetting waiting_ means
      // a card or keys given later release nothing.
      add(frame(0x0011, {{{0xDE}, {0x00}}, {{0xDF, 0x59}, cancelled.value_or(Bytes{})}}));
      waiting_ = Waiting::nothing;
      display_.clear();
      break;
    }
    case 0x8200:
      add(frame(0x0201, {}));
      // This is recorded before afterTerminalTime() reads it, either here or on 8114.
      presetAmount_ = tlv::find(data, {0x9F, 0x02}).has_value();
      if (config_.askTerminalTime)
        add(frame(0x0110, {}));
      else
        afterTerminalTime(add);
      break;
    case 0x8114:
      add(frame(0x0115, {}));
      afterTerminalTime(add);
      break;
    case 0x8206:
      add(frame(0x0207, {}));
      afterAmount(add);
      break;
    case 0x820C:
      add(frame(0x020D, {}));
      goOnline(add);
      break;
    case 0x8218: {
      // The issuer's answer: approved when it carries the response code 8A "00".
      const Bytes answer = tlv::find(data, {0xDF, 0x3B}).value_or(Bytes{});
      const Bytes approved{0x8A, 0x02, 0x30, 0x30};
      // This is a plain byte search through the DF3B value, not a TLV parse, so 8A 02 30 30 counts
      // wherever it appears.
      issuerApproved_ = std::search(answer.begin(), answer.end(), approved.begin(), approved.end()) != answer.end();
      add(frame(0x0219, {}));
      add(frame(0x0228, {}));
      break;
    }
    case 0x822A: {
      const auto confirmed = tlv::find(data, {0xDE});
      const bool yes = confirmed && *confirmed == Bytes{0x00};
      // df2a overrides cardRemoved, which overrides the issuer. With the issuer approved and DE 00
      // the result is 0x00; with DE missing it is 0x01.
      uint8_t result = issuerApproved_ && yes ? 0x00 : 0x01;
      if (config_.cardRemoved) result = 20;
      if (config_.df2a) result = *config_.df2a;
      add(frame(0x022B, {}));
      add(frame(0x0226, {{{0xDF, 0x2A}, {result}}}));
      if (person_) display_ = result == 0x00 ? "交易成功" : "交易失败";
      break;
    }
    case 0x8104:
      add(frame(0x0105, {}));
      if (person_) {
        waiting_ = Waiting::pinEntry;
        display_ = "请输入密码";
        for (auto& f : whatWaitsLocked()) add(std::move(f));
        break;
      }
      // Without a person, a fixed PIN block is returned at once.
      add(frame(0x0106, {{{0xCE}, scrambleSale(Bytes{0x04, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
                         {{0xDF, 0x05}, kPinKsn},
                         {{0xDF, 0x51}, {0x00}}}));
      break;
    case 0x8214: add(frame(0x0215, {})); break;
    // Codes the data script also does not know return nullopt and are not recorded.
    default: if (auto more = answerDataCommand(code, data, config_.batteryBits, *stripe_)) { out = std::move(*more); break; } return std::nullopt;
  }
  commands_.push_back(code);
  return out;
}

// --- the person at the reader --------------------------------------------------

Bytes EmvSaleScript::pinEntryResult(const std::string& digits) const {
  // The block is a length byte, the packed digits, then 0xFF padding to 8 bytes, the same shape as
  // the fixed block used without a person.
  Bytes block{static_cast<uint8_t>(digits.size())};
  const Bytes packed = bcd(digits);
  block.insert(block.end(), packed.begin(), packed.end());
  block.resize(8, 0xFF);
  return frame(0x0106, {{{0xCE}, scrambleSale(block)}, {{0xDF, 0x05}, kPinKsn}, {{0xDF, 0x51}, {0x00}}});
}

// The resend flags of the frames are dropped, since only the bytes go to the sender. If nothing is
// waiting, or what is waited for is missing, the list is empty.
std::vector<Bytes> EmvSaleScript::whatWaitsLocked() {
  std::vector<EmvApiReader::ScriptedFrame> out;
  const Add add{&out};
  switch (waiting_) {
    case Waiting::nothing:
      break;
    case Waiting::card:
      if (!slot_) break;
      config_.card = slot_->card;
      stripe_ = slot_->stripe;
      chip_ = slot_->chip;
      // A swipe is consumed here. An inserted chip card stays in the slot until removeCard() is
      // called.
      if (slot_->passesOnce) slot_.reset();
      waiting_ = Waiting::nothing;
      display_ = "处理中...";
      add(cardCheckResult());
      break;
    case Waiting::pinEntry:
      if (cancelKeyed_) {
        add(frame(0x0106, {{{0xDF, 0x51}, {0x01}}}));
        display_ = "交易取消";
      } else if (keyed_) {
        add(pinEntryResult(*keyed_));
        display_ = "处理中...";
      } else {
        break;
      }
      keyed_.reset();
      cancelKeyed_ = false;
      waiting_ = Waiting::nothing;
      break;
    case Waiting::chipPin:
      if (!keyed_ && !cancelKeyed_) break;
      waiting_ = Waiting::nothing;
      // goOnline() consumes the keyed digits or the cancel.
      goOnline(add);
      break;
  }
  std::vector<Bytes> frames;
  for (auto& f : out) frames.push_back(std::move(f.apiFrame));
  return frames;
}

// Until this is called, card checks and PIN entries are answered at once from the configured card.
void EmvSaleScript::waitForPerson(Sender send) {
  platform::MutexLock lock(mutex_);
  person_ = true;
  send_ = std::move(send);
}

namespace {

// Sends what a person's act let out, without the script's lock.
void sendAll(const EmvSaleScript::Sender& send, const std::vector<Bytes>& frames) {
  if (!send) return;
  for (const auto& f : frames) send(f);
}

}  // namespace

bool EmvSaleScript::presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) {
  const cards::ChipCard* chip = cards::findChip(profile);
  // The chip lookup comes first, so a chip profile that is swiped reads its stripe with no chip
  // attached.
  const cards::StripeCard* stripe = chip ? &chip->stripe : cards::findStripe(profile);
  if (!stripe) {
    why = "no card profile named \"" + profile + "\"";
    return false;
  }
  if (entry == cards::CardEntry::tap) {
    why = "this reader reads no contactless card";
    return false;
  }
  Slot slot;
  if (entry == cards::CardEntry::insert) {
    if (!chip) {
      why = "\"" + profile + "\" is a stripe card without a chip";
      return false;
    }
    slot = Slot{Card::Chip, stripe, chip, false};
  } else {
    slot = Slot{Card::Stripe, stripe, nullptr, true};
  }
  std::vector<Bytes> frames;
  Sender send;
  bool shows;
  {
    platform::MutexLock lock(mutex_);
    const std::string shown = display_;
    // The slot is stored even when nothing waits. The next card check then uses it.
    slot_ = slot;
    frames = whatWaitsLocked();
    send = send_;
    shows = display_ != shown;
  }
  if (shows) notifyChange();
  sendAll(send, frames);
  return true;
}

void EmvSaleScript::removeCard() {
  platform::MutexLock lock(mutex_);
  // Only the slot is cleared. A waiting card check keeps waiting.
  slot_.reset();
}

void EmvSaleScript::keyPin(const std::string& digits) {
  std::vector<Bytes> frames;
  Sender send;
  bool shows;
  {
    platform::MutexLock lock(mutex_);
    const std::string shown = display_;
    // With no PIN entry waiting, the digits stay in keyed_ for the next one.
    keyed_ = digits;
    cancelKeyed_ = false;
    frames = whatWaitsLocked();
    send = send_;
    shows = display_ != shown;
  }
  if (shows) notifyChange();
  sendAll(send, frames);
}

void EmvSaleScript::cancelPin() {
  std::vector<Bytes> frames;
  Sender send;
  bool shows;
  {
    platform::MutexLock lock(mutex_);
    const std::string shown = display_;
    keyed_.reset();
    cancelKeyed_ = true;
    frames = whatWaitsLocked();
    send = send_;
    shows = display_ != shown;
  }
  if (shows) notifyChange();
  sendAll(send, frames);
}

std::string EmvSaleScript::displayText() const {
  platform::MutexLock lock(mutex_);
  // The ready text shows only while display_ is empty. A prompt hides it, and a cancel, which
  // clears display_, brings it back.
  if (display_.empty() && readyAt_ && platform::Clock::current().ticks() >= *readyAt_) return kReadyText;
  return display_;
}

std::vector<std::string> EmvSaleScript::printedLines() const {
  std::shared_ptr<EmvPrintScript> printer;
  {
    platform::MutexLock lock(mutex_);
    // The printer pointer is copied under the lock, and the receipts are read after it is
    // released.
    printer = config_.printer;
  }
  std::vector<std::string> lines;
  if (!printer) return lines;
  for (const Bytes& receipt : printer->printed()) {
    // A receipt that does not decode as GB18030 is taken as its raw bytes.
    const std::string text = platform::text::decode(receipt, platform::text::Encoding::GB18030)
                                 .value_or(std::string(receipt.begin(), receipt.end()));
    size_t at = 0;
    // Using <= also handles the piece after the last newline: "A\nB" gives "A" and "B". A trailing
    // newline leaves an empty piece, which is dropped.
    while (at <= text.size()) {
      // A missing newline gives npos, which is clamped to the text size.
      const size_t end = std::min(text.find('\n', at), text.size());
      std::string line;
      // Printer control bytes are no text.
      for (char c : text.substr(at, end - at))
        if (static_cast<unsigned char>(c) >= 0x20) line.push_back(c);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
      at = end + 1;
    }
  }
  return lines;
}

}  // namespace sim
