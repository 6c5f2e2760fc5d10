/*
 * Stands between the simulated old-firmware reader and its card sale script: the card check and
 * the chip's application command are held until a card is presented or a PIN is keyed. attach
 * installs the sale script, keeps it, and puts take in its place as the reader's handler. take,
 * presentCard, keyPin and cancelPin all change state under mutex_ and ask releasedLocked what may
 * go through. They then tell the observer and call the script after the lock is let go.
 */
#include "sim/emvreader/sim_parts.h"
#include "sim/emvreader/zirizav0_cardholder.h"

#include <chrono>
#include <utility>

#include "platform/foundation/dispatch.h"

namespace sim {

using namespace emvparts;

namespace {

constexpr uint8_t kCardCheck = 0x7A;
constexpr uint8_t kApplication = 0x06;  // the reader takes the PIN after it
constexpr uint8_t kConfirmation = 0x24;
constexpr uint8_t kDeviceInformation = 0x08;
// The reader shows it is ready this long after it answered the device
// information the phone reads once the link is up: the phone's old-firmware
// driver reports that answer half a second after it came, and takes no other
// command before.
constexpr auto kOldReaderReadyAfter = std::chrono::milliseconds(1500);

}  // namespace

std::shared_ptr<ZiriZav0Cardholder> ZiriZav0Cardholder::attach(const std::shared_ptr<ZiriZav0BleReader>& reader) {
  std::shared_ptr<ZiriZav0Cardholder> holder(new ZiriZav0Cardholder(reader));
  auto script = holder->scriptFor({ZiriZav0SaleScript::Card::Stripe, ""});
  platform::MutexLock lock(holder->mutex_);  // nobody else has it yet
  holder->script_ = std::move(script);
  return holder;
}

// Order matters: installOn sets the sale script as the reader's handler, it is read back here, and
// only then does install overwrite it with the wrapper, so the script is reached only through
// pass. Null when the reader is gone.
ZiriZav0BleReader::CommandHandler ZiriZav0Cardholder::scriptFor(ZiriZav0SaleScript::Config config) {
  auto reader = reader_.lock();
  if (!reader) return nullptr;
  ZiriZav0SaleScript::installOn(reader, std::move(config));
  auto script = reader->commandHandler();
  install();
  return script;
}

void ZiriZav0Cardholder::install() {
  auto reader = reader_.lock();
  if (!reader) return;
  std::weak_ptr<ZiriZav0Cardholder> weak = weak_from_this();
  // The reader keeps this handler, so it holds a weak pointer: once the holder is destroyed,
  // commands reach no script.
  reader->setCommandHandler([weak](ZiriZav0BleReader& r, const ZiriZav0BleReader::Command& c) {
    if (auto self = weak.lock()) self->take(r, c);
  });
}

void ZiriZav0Cardholder::take(ZiriZav0BleReader&, const ZiriZav0BleReader::Command& command) {
  std::vector<ZiriZav0BleReader::Command> released;
  bool shows;
  std::optional<platform::TimeTicks> ready;
  {
    platform::MutexLock lock(mutex_);
    const std::string shown = display_;
    const auto readyBefore = readyAt_;
    // Only a first card check or application command is held; a resend of either goes straight to
    // the script below.
    if (command.id == kCardCheck && !command.isResend) {
      cardCheck_ = command;
      display_ = "请刷卡或者插入IC卡";
      released = releasedLocked();
    } else if (command.id == kApplication && !command.isResend) {
      pinEntry_ = command;
      display_ = "请输入密码";
      released = releasedLocked();
    } else {
      if (command.id == kConfirmation) display_ = "交易完成";
      // The device information also blanks the display and starts the countdown to the ready text,
      // 1500 ms from now.
      if (command.id == kDeviceInformation) {
        display_.clear();
        readyAt_ = platform::Clock::current().deadlineAfter(kOldReaderReadyAfter);
      }
      released.push_back(command);
    }
    shows = display_ != shown;
    if (readyAt_ != readyBefore) ready = readyAt_;
  }
  // Outside the lock: pass takes mutex_ itself, and the script answers through the reader.
  if (ready) tellOnceReady(*ready);
  if (shows) notifyChange();
  pass(released);
}

void ZiriZav0Cardholder::tellOnceReady(platform::TimeTicks at) {
  // Nothing happens on the reader then: a delayed call says the display changed.
  std::weak_ptr<ZiriZav0Cardholder> weak = weak_from_this();
  platform::DispatchQueue::global()->after(at - platform::Clock::current().ticks(), [weak] {
    if (auto self = weak.lock()) self->notifyChange();
  });
}

std::vector<ZiriZav0BleReader::Command> ZiriZav0Cardholder::releasedLocked() {
  std::vector<ZiriZav0BleReader::Command> out;
  if (cardCheck_ && slot_) {
    // The card's script becomes the one pass uses; a swiped card leaves the slot, while an
    // inserted one stays for the next card check.
    script_ = slot_->script;
    if (slot_->passesOnce) slot_.reset();
    out.push_back(*cardCheck_);
    cardCheck_.reset();
    display_ = "处理中...";
  }
  // Cancel wins over keyed digits, and the held command is dropped, never passed. A cancel keyed
  // while no entry waits stays pending and ends the next entry at once unless digits are keyed
  // first.
  if (pinEntry_ && cancelKeyed_) {
    pinEntry_.reset();
    display_ = "交易取消";
    cancelKeyed_ = false;
  } else if (pinEntry_ && keyed_) {
    // Digits serve one entry and are then cleared.
    lastPin_ = keyed_;
    keyed_.reset();
    out.push_back(*pinEntry_);
    pinEntry_.reset();
    display_ = "处理中...";
  }
  return out;
}

void ZiriZav0Cardholder::pass(const std::vector<ZiriZav0BleReader::Command>& commands) {
  if (commands.empty()) return;
  auto reader = reader_.lock();
  ZiriZav0BleReader::CommandHandler script;
  {
    platform::MutexLock lock(mutex_);
    script = script_;
  }
  if (!reader || !script) return;
  for (const auto& command : commands) script(*reader, command);
}

bool ZiriZav0Cardholder::presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) {
  const cards::ChipCard* chip = cards::findChip(profile);
  if (!chip && !cards::findStripe(profile)) {
    why = "no card profile named \"" + profile + "\"";
    return false;
  }
  if (entry == cards::CardEntry::tap) {
    why = "this reader reads no contactless card";
    return false;
  }
  if (entry == cards::CardEntry::insert && !chip) {
    why = "\"" + profile + "\" is a stripe card without a chip";
    return false;
  }
  ZiriZav0SaleScript::Config config;
  config.card = entry == cards::CardEntry::insert ? ZiriZav0SaleScript::Card::Chip : ZiriZav0SaleScript::Card::Stripe;
  config.profile = profile;
  // The app's ZiriZav road leaves the application to the reader.
  config.offerApplications = false;
  // Checked after the other refusals, so a chip profile that is swiped is refused with "insert
  // it".
  if (chip && entry == cards::CardEntry::swipe) {
    // The sale script reads stripes of the stripe profiles only: another
    // card's stripe would be read as the default one.
    why = "\"" + profile + "\" is a chip card: insert it";
    return false;
  }
  // Reinstalls this card's sale script on the reader and wraps it again, so the reader's handler
  // stays take.
  auto script = scriptFor(config);
  if (!script) {
    why = "the reader is gone";
    return false;
  }
  std::vector<ZiriZav0BleReader::Command> released;
  bool shows;
  {
    platform::MutexLock lock(mutex_);
    const std::string shown = display_;
    slot_ = Slot{std::move(script), entry == cards::CardEntry::swipe};
    released = releasedLocked();
    shows = display_ != shown;
  }
  if (shows) notifyChange();
  pass(released);
  return true;
}

void ZiriZav0Cardholder::removeCard() {
  platform::MutexLock lock(mutex_);
  // script_ keeps the last released card's script, and a card check already passed is unaffected.
  slot_.reset();
}

void ZiriZav0Cardholder::keyPin(const std::string& digits) {
  std::vector<ZiriZav0BleReader::Command> released;
  bool shows;
  {
    platform::MutexLock lock(mutex_);
    const std::string shown = display_;
    keyed_ = digits;
    cancelKeyed_ = false;
    released = releasedLocked();
    shows = display_ != shown;
  }
  if (shows) notifyChange();
  pass(released);
}

void ZiriZav0Cardholder::cancelPin() {
  bool shows;
  {
    platform::MutexLock lock(mutex_);
    const std::string shown = display_;
    keyed_.reset();
    cancelKeyed_ = true;
    // The result is dropped: the cancel branch passes nothing, and a card check never waits beside
    // a card in the slot, since each place that sets either calls releasedLocked.
    releasedLocked();
    shows = display_ != shown;
  }
  if (shows) notifyChange();
}

std::string ZiriZav0Cardholder::displayText() const {
  platform::MutexLock lock(mutex_);
  // Before the ready time, and once any later text is set, the stored text is returned as it is,
  // empty included.
  if (display_.empty() && readyAt_ && platform::Clock::current().ticks() >= *readyAt_) return kReadyText;
  return display_;
}

std::optional<std::string> ZiriZav0Cardholder::lastPinTaken() const {
  platform::MutexLock lock(mutex_);
  return lastPin_;
}

}  // namespace sim
