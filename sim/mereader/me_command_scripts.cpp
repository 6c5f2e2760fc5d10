/*
 * Plays the ME-series reader's side of each command for the simulated core. MeReaderState holds
 * the keys, card, PIN, keypad and screen that people and tests set. MeCommandScripts installs one
 * handler per command code on the core; each handler parses the body with MeBodyReader and builds
 * the reply. Commands that need a person (card reader open, PIN entry, key reads) go through
 * answerOrWait. There a check runs at once and, if it finds nothing, becomes the single waiting
 * request, rerun on state changes, at scheduled recheck times and at its time-out, with the reply
 * sent later through the core. The mecipher functions do the triple-DES, MAC, check-value, hash
 * and PIN-block work.
 */
#include "sim/mereader/me_command_scripts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/foundation/text.h"
#include "sim/mereader/me_body.h"
#include "sim/mereader/me_emv_kernel.h"

namespace sim {

using platform::Bytes;

namespace {

// --- body reading and writing -------------------------------------------

using BodyReader = MeBodyReader;

void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void appendVariable(Bytes& out, const Bytes& bytes) { meAppendVariable(out, bytes); }


// Exactly `width` bytes: cut, or filled with spaces.
Bytes fixedText(const std::string& text, size_t width) {
  // Example: "AB" at width 4 gives 'A','B',' ',' ', and "ABCDE" at width 4 gives "ABCD".
  Bytes out = ascii(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// Bytes that don't decode become an empty string instead of an error.
std::string gb18030(const Bytes& bytes) {
  return platform::text::decode(bytes, platform::text::Encoding::GB18030).value_or(std::string());
}


// --- cards ------------------------------------------------------------------

// The account as ten bytes of packed digits: masked digits as E, the rest
// filled with F. A mask of all zeros asks for the reader's own masking (the
// first six and last four digits in clear); otherwise each half-byte of the
// mask that is not zero masks the digit at its place.
Bytes packedAccount(const std::string& pan, const Bytes& mask) {
  // An empty mask also counts as all zeros, since all_of is true over no elements.
  const bool ownMasking = std::all_of(mask.begin(), mask.end(), [](uint8_t b) { return b == 0; });
  std::string digits;
  // Digits past the twentieth are dropped, because the packed field holds exactly 20 half-bytes.
  for (size_t i = 0; i < pan.size() && i < 20; ++i) {
    bool masked;
    if (ownMasking) {
      // Example with own masking: "4111111111111111" masks places 6 to 11 and packs as 41 11 11 EE
      // EE EE 11 11 FF FF.
      masked = i >= 6 && i + 4 < pan.size();
    } else {
      // Digit i uses the high half-byte of mask byte i/2 when i is even and the low one when i is
      // odd. Places past the mask's end are not masked.
      const uint8_t m = i / 2 < mask.size() ? mask[i / 2] : 0;
      masked = ((i % 2 == 0) ? (m >> 4) : (m & 0x0F)) != 0;
    }
    digits.push_back(masked ? 'E' : pan[i]);
  }
  digits.resize(20, 'F');
  Bytes out;
  // E and F become 0xE and 0xF, and digits keep their value.
  auto nibble = [](char c) -> uint8_t { return c >= 'A' ? static_cast<uint8_t>(c - 'A' + 10) : static_cast<uint8_t>(c - '0'); };
  for (size_t i = 0; i < 20; i += 2) out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  return out;
}

// Upper-case hex digits of the bytes, as ASCII.
Bytes hexText(const Bytes& bytes) {
  // Example: {0x0A, 0xFF} gives the text "0AFF", twice the input length.
  static const char* digits = "0123456789ABCDEF";
  Bytes out;
  for (uint8_t b : bytes) {
    out.push_back(static_cast<uint8_t>(digits[b >> 4]));
    out.push_back(static_cast<uint8_t>(digits[b & 0x0F]));
  }
  return out;
}

// The track's ASCII filled with 00 to whole blocks, enciphered.
std::optional<Bytes> encipherTrack(const Bytes& key, const std::string& track) {
  Bytes data = ascii(track);
  // Zeros fill to the next multiple of 8: a 37-character track becomes 40 bytes, and a length
  // already a multiple of 8 gets nothing added.
  data.resize((data.size() + 7) / 8 * 8, 0x00);
  return mecipher::encipher(key, data);
}

// --- ciphers ------------------------------------------------------------------

std::optional<Bytes> tripleKey(const Bytes& key) {
  // The cipher takes a 24-byte key. An 8-byte key K becomes K K K, a 16-byte key K1 K2 becomes K1
  // K2 K1, and any other length is refused.
  switch (key.size()) {
    case 8: {
      Bytes k = key;
      append(k, key);
      append(k, key);
      return k;
    }
    case 16: {
      Bytes k = key;
      k.insert(k.end(), key.begin(), key.begin() + 8);
      return k;
    }
    case 24: return key;
    default: return std::nullopt;
  }
}

// The reader's cipher work runs on whatever thread hands it a request, often
// one that lives until the process ends; what OpenSSL keeps for the thread is
// let go after each use so that nothing of it outlives the work.
struct ThreadStateRelease {
  ~ThreadStateRelease() { OPENSSL_thread_stop(); }
};

std::optional<Bytes> ecb(const Bytes& key, const Bytes& data, bool encrypt) {
  // Declared first so the thread state is released on every return path, after the context below
  // is freed.
  ThreadStateRelease release;
  auto k = tripleKey(key);
  // ECB with padding off works only on whole 8-byte blocks, so other lengths are refused before
  // any OpenSSL call.
  if (!k || data.size() % 8 != 0) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  // One spare block beyond the input gives the final call room to write; the result is then cut to
  // what was written.
  Bytes out(data.size() + 8);
  int n = 0;
  int tail = 0;
  // The chain stops at the first failing step, and the context is freed in either case.
  const bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k->data(), nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace

namespace mecipher {

std::optional<Bytes> encipher(const Bytes& key, const Bytes& data) { return ecb(key, data, true); }
std::optional<Bytes> decipher(const Bytes& key, const Bytes& data) { return ecb(key, data, false); }

std::optional<Bytes> mac(const Bytes& key, const Bytes& data) {
  // The MAC chains from a zero block: each 8-byte block is XORed into the running value, which is
  // then enciphered with the key.
  Bytes block(8, 0x00);
  Bytes padded = data;
  // Data is zero-filled to whole blocks, with at least one block. Empty data is MACed as 8 zero
  // bytes, and 9 bytes as 16.
  padded.resize(std::max<size_t>(8, (data.size() + 7) / 8 * 8), 0x00);
  for (size_t at = 0; at < padded.size(); at += 8) {
    for (size_t i = 0; i < 8; ++i) block[i] ^= padded[at + i];
    auto next = encipher(key, block);
    if (!next) return std::nullopt;
    block = *next;
  }
  return block;
}

// The check value is the key's encipherment of one zero block. Key loads cut it to 6 or 8 bytes.
std::optional<Bytes> checkValue(const Bytes& key) { return encipher(key, Bytes(8, 0x00)); }

Bytes sha1(const std::string& text) {
  ThreadStateRelease release;
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  // A digest failure gives empty bytes rather than an error.
  if (EVP_Digest(text.data(), text.size(), out.data(), &n, EVP_sha1(), nullptr) != 1) return {};
  out.resize(n);
  return out;
}

Bytes pinBlock(const std::string& digits, const std::string& pan) {
  // The PIN field is "0", then the digit count as one hex digit (capped at 15), the digits, then F
  // up to 16 characters. More than 14 digits are cut so the field stays 16 characters.
  std::string field = "0" + std::string(1, "0123456789ABCDEF"[std::min<size_t>(digits.size(), 15)]) + digits;
  field.resize(16, 'F');
  std::string account(16, '0');
  // The account field is four zeros and the 12 PAN digits before the last one. A PAN shorter than
  // 13 digits leaves it all zeros, so the block is the PIN field alone.
  if (pan.size() >= 13) account.replace(4, 12, pan.substr(pan.size() - 13, 12));
  auto nibble = [](char c) -> uint8_t { return c >= 'A' ? static_cast<uint8_t>(c - 'A' + 10) : static_cast<uint8_t>(c - '0'); };
  Bytes block(8);
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t p = static_cast<uint8_t>(nibble(field[2 * i]) << 4 | nibble(field[2 * i + 1]));
    const uint8_t a = static_cast<uint8_t>(nibble(account[2 * i]) << 4 | nibble(account[2 * i + 1]));
    // Example: PIN "1234" and PAN "4111111111111111" give field "041234FFFFFFFFFF", account
    // "0000111111111111" and block 04 12 25 EE EE EE EE EE.
    block[i] = p ^ a;
  }
  return block;
}

}  // namespace mecipher

// --- state ------------------------------------------------------------------

MeReaderState::MeReaderState()
    : ksn_{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01} {
  // Every state starts with key-encryption keys for codes 1 to 4, a master key at index 1 and
  // working keys in slots 1 to 4. So key loads and enciphered reads work without setup.
  for (uint8_t code = 1; code <= 4; ++code)
    keks_[code] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, code, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, code};
  masterKeys_[1] = {0x4B, 0x75, 0x76, 0x61, 0x72, 0x6F, 0x4D, 0x4B, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
  for (uint8_t slot = 1; slot <= 4; ++slot)
    workingKeys_[slot] = {0x57, 0x4B, slot, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, slot};
}

void MeReaderState::addChangeListener(std::function<void()> listener) {
  platform::MutexLock lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void MeReaderState::changed() {
  // Listeners are copied and then called with the lock released, so a listener such as the
  // scripts' recheck can read this state again without holding mutex_.
  std::vector<std::function<void()>> listeners;
  {
    platform::MutexLock lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener();
}

MeIdentity MeReaderState::identity() const {
  platform::MutexLock lock(mutex_);
  return identity_;
}
void MeReaderState::setIdentity(MeIdentity identity) {
  platform::MutexLock lock(mutex_);
  identity_ = std::move(identity);
}
Bytes MeReaderState::ksn() const {
  platform::MutexLock lock(mutex_);
  return ksn_;
}
void MeReaderState::setKsn(Bytes ksn) {
  platform::MutexLock lock(mutex_);
  ksn_ = std::move(ksn);
}
uint8_t MeReaderState::keyState() const {
  platform::MutexLock lock(mutex_);
  // 0xFF means no key of any kind. Otherwise bit 0x01 marks a master key, 0x02 a working key and
  // 0x04 DUKPT; after clearKeys then setWorkingKey the value is 0x02.
  if (masterKeys_.empty() && workingKeys_.empty() && !dukpt_) return 0xFF;
  return static_cast<uint8_t>((masterKeys_.empty() ? 0 : 0x01) | (workingKeys_.empty() ? 0 : 0x02) |
                              (dukpt_ ? 0x04 : 0));
}
void MeReaderState::setDukptLoaded(bool loaded) {
  platform::MutexLock lock(mutex_);
  dukpt_ = loaded;
}
Bytes MeReaderState::nextRandom() {
  platform::MutexLock lock(mutex_);
  Bytes out;
  // Each of the 8 output bytes is bits 24 to 31 of the generator after one xorshift step. The
  // generator state persists, so consecutive calls give different bytes.
  for (int i = 0; i < 8; ++i) {
    // xorshift64: a fixed sequence, so a run can be repeated
    random_ ^= random_ << 13;
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    out.push_back(static_cast<uint8_t>(random_ >> 24));
  }
  return out;
}

std::optional<Bytes> MeReaderState::keyEncryptionKey(uint8_t code) const {
  platform::MutexLock lock(mutex_);
  auto it = keks_.find(code);
  return it == keks_.end() ? std::nullopt : std::optional<Bytes>(it->second);
}
std::optional<Bytes> MeReaderState::masterKey(uint8_t index) const {
  platform::MutexLock lock(mutex_);
  auto it = masterKeys_.find(index);
  return it == masterKeys_.end() ? std::nullopt : std::optional<Bytes>(it->second);
}
std::optional<Bytes> MeReaderState::workingKey(uint8_t index) const {
  platform::MutexLock lock(mutex_);
  auto it = workingKeys_.find(index);
  return it == workingKeys_.end() ? std::nullopt : std::optional<Bytes>(it->second);
}
void MeReaderState::setMasterKey(uint8_t index, Bytes key) {
  platform::MutexLock lock(mutex_);
  masterKeys_[index] = std::move(key);
}
void MeReaderState::setWorkingKey(uint8_t index, Bytes key) {
  platform::MutexLock lock(mutex_);
  workingKeys_[index] = std::move(key);
}
void MeReaderState::clearKeys() {
  platform::MutexLock lock(mutex_);
  masterKeys_.clear();
  workingKeys_.clear();
  // The key-encryption keys are kept, so master keys can still be loaded afterwards.
  dukpt_ = false;
}

void MeReaderState::presentCard(MeCardScript card) {
  {
    platform::MutexLock lock(mutex_);
    card_ = std::move(card);
  }
  changed();
}
MeCardScript MeReaderState::card() const {
  platform::MutexLock lock(mutex_);
  return card_;
}
std::optional<cards::StripeCard> MeReaderState::swipedCard() const {
  platform::MutexLock lock(mutex_);
  return swiped_;
}
void MeReaderState::setSwipedCard(std::optional<cards::StripeCard> card) {
  platform::MutexLock lock(mutex_);
  swiped_ = std::move(card);
}

void MeReaderState::cardTaken(uint8_t found) {
  platform::MutexLock lock(mutex_);
  // Only a swipe or a tap is consumed. An inserted card stays until presentCard replaces it, and a
  // card that doesn't pass once serves every open.
  if (!card_.passesOnce) return;
  if (found & 0x01) card_.swipe.reset();
  if (found & 0x04) card_.tap.reset();
}

void MeReaderState::pinTaken() {
  platform::MutexLock lock(mutex_);
  // A one-shot PIN is replaced by a one-shot Wait, so the next entry waits for new digits. A PIN
  // script that isn't one-shot answers every entry.
  if (pin_.once) pin_ = MePinScript{MePinScript::Outcome::Wait, "", {}, true};
}

void MeReaderState::setPin(MePinScript pin) {
  {
    platform::MutexLock lock(mutex_);
    pin_ = std::move(pin);
  }
  changed();
}
MePinScript MeReaderState::pin() const {
  platform::MutexLock lock(mutex_);
  return pin_;
}
void MeReaderState::keyIn(std::string digits) {
  MePinScript pin;
  pin.outcome = MePinScript::Outcome::Enter;
  pin.digits = std::move(digits);
  setPin(std::move(pin));
}
void MeReaderState::pressCancel() {
  MePinScript pin;
  pin.outcome = MePinScript::Outcome::Cancel;
  setPin(std::move(pin));
}
void MeReaderState::pressKey(uint8_t code) {
  {
    platform::MutexLock lock(mutex_);
    keys_.push_back(code);
  }
  changed();
}
std::optional<uint8_t> MeReaderState::takeKey() {
  platform::MutexLock lock(mutex_);
  // Keys come out in the order they were pressed.
  if (keys_.empty()) return std::nullopt;
  const uint8_t code = keys_.front();
  keys_.pop_front();
  return code;
}

void MeReaderState::setTracksAsHexText(bool on) {
  platform::MutexLock lock(mutex_);
  tracksAsHexText_ = on;
}
bool MeReaderState::tracksAsHexText() const {
  platform::MutexLock lock(mutex_);
  return tracksAsHexText_;
}

std::string MeReaderState::screenText() const {
  platform::MutexLock lock(mutex_);
  return screen_;
}
std::vector<std::string> MeReaderState::screenLog() const {
  platform::MutexLock lock(mutex_);
  return screenLog_;
}
void MeReaderState::showText(std::string text) {
  {
    platform::MutexLock lock(mutex_);
    screen_ = std::move(text);
    // Every shown text is appended to the log; clearing the screen is not logged.
    screenLog_.push_back(screen_);
  }
  screenChanged();
}
void MeReaderState::clearScreen() {
  {
    platform::MutexLock lock(mutex_);
    screen_.clear();
  }
  screenChanged();
}
void MeReaderState::setScreenObserver(std::function<void()> observer) {
  platform::MutexLock lock(screenObserverMutex_);
  screenObserver_ = std::move(observer);
}
void MeReaderState::screenChanged() {
  // A separate mutex lets the observer call screenText under mutex_. Because setScreenObserver
  // takes this same mutex, clearing the observer waits for a call in progress.
  platform::MutexLock lock(screenObserverMutex_);
  if (screenObserver_) screenObserver_();
}

// --- scripts ------------------------------------------------------------------

MeCommandScripts::MeCommandScripts(std::weak_ptr<MeReaderCore> core, std::shared_ptr<MeReaderState> state)
    : core_(std::move(core)), state_(std::move(state)), timers_(platform::DispatchQueue::serial("sim.mereader.scripts")) {}

std::shared_ptr<MeCommandScripts> MeCommandScripts::install(const std::shared_ptr<MeReaderCore>& core,
                                                            std::shared_ptr<MeReaderState> state) {
  // When no state is given, the scripts get a fresh one holding the default keys.
  if (!state) state = std::make_shared<MeReaderState>();
  auto scripts = std::shared_ptr<MeCommandScripts>(new MeCommandScripts(core, std::move(state)));
  std::weak_ptr<MeCommandScripts> weak = scripts;
  // The listener holds the scripts weakly, so the state doesn't keep them alive. Each state change
  // rechecks whatever request is waiting.
  scripts->state_->addChangeListener([weak] {
    if (auto self = weak.lock()) self->recheck();
  });
  scripts->installOn(*core);
  return scripts;
}

void MeCommandScripts::installOn(MeReaderCore& core) {
  // The core keeps the handlers and they keep this object: the scripts live
  // as long as the reader.
  auto self = shared_from_this();
  // Each handler copies the shared pointer, so the core keeps the scripts alive; fn takes the
  // scripts by reference to reach their members.
  auto on = [&](uint16_t code, std::function<MeAction(MeCommandScripts&, const MeFrame&)> fn) {
    core.setHandler(code, [self, fn = std::move(fn)](const MeFrame& request) { return fn(*self, request); });
  };
  on(kGetDeviceInfo, [](MeCommandScripts& s, const MeFrame& r) { return s.deviceInfo(r); });
  // Each random request takes 8 new bytes from the state's generator.
  on(kGetRandom, [](MeCommandScripts& s, const MeFrame&) { return MeAction::reply("00", s.state_->nextRandom()); });
  on(kOpenCardReader, [](MeCommandScripts& s, const MeFrame& r) { return s.openCardReader(r); });
  on(kCloseCardReader, [](MeCommandScripts&, const MeFrame&) { return MeAction::reply("00"); });
  on(kReadPlain, [](MeCommandScripts& s, const MeFrame& r) { return s.readCard(r, false); });
  on(kReadEnciphered, [](MeCommandScripts& s, const MeFrame& r) { return s.readCard(r, true); });
  on(kPinEntry, [](MeCommandScripts& s, const MeFrame& r) { return s.pinEntry(r); });
  on(kLoadMasterKey, [](MeCommandScripts& s, const MeFrame& r) { return s.loadMasterKey(r); });
  on(kLoadWorkingKey, [](MeCommandScripts& s, const MeFrame& r) { return s.loadWorkingKey(r); });
  on(kMac, [](MeCommandScripts& s, const MeFrame& r) { return s.mac(r); });
  on(kClearScreen, [](MeCommandScripts& s, const MeFrame&) {
    s.state_->clearScreen();
    return MeAction::reply("00");
  });
  on(kDrawText, [](MeCommandScripts& s, const MeFrame& r) { return s.drawText(r); });
  on(kReadKey, [](MeCommandScripts& s, const MeFrame& r) { return s.readKey(r, false); });
  on(kReadKeyTimeout, [](MeCommandScripts& s, const MeFrame& r) { return s.readKey(r, true); });
  on(MeReaderCore::kCancelAndReset, [](MeCommandScripts& s, const MeFrame&) {
    s.cancelWaiting();
    return MeAction::reply("00");
  });
  // Codes with no handler still get answer "00" with no body.
  core.setUnknownHandler([](const MeFrame&) { return MeAction::reply("00"); });
}

std::optional<uint16_t> MeCommandScripts::waiting() const {
  platform::MutexLock lock(mutex_);
  return waiting_ ? std::optional<uint16_t>(waiting_->request.code) : std::nullopt;
}

void MeCommandScripts::cancelWaiting() {
  platform::MutexLock lock(mutex_);
  waiting_.reset();
}

MeAction MeCommandScripts::answerOrWait(const MeFrame& request, Check check, std::optional<platform::Duration> timeout,
                                        std::vector<platform::Duration> recheckAt) {
  // A check that answers at once gives an immediate reply, and nothing is stored or scheduled.
  if (auto now = check()) {
    MeAction action;
    action.responses.push_back(std::move(*now));
    return action;
  }
  uint64_t id;
  {
    platform::MutexLock lock(mutex_);
    // With a fresh id per request, timers left from a replaced request find a different id and do
    // nothing.
    id = nextId_++;
    // One request waits at a time: a new one takes the place of an older one.
    waiting_ = Waiting{id, request, std::move(check)};
  }
  std::weak_ptr<MeCommandScripts> weak = weak_from_this();
  // Recheck timers cover conditions that only time makes true, such as a card or PIN with a delay,
  // because no state change fires when a delay ends.
  for (platform::Duration at : recheckAt) {
    timers_->after(at, [weak, id] {
      if (auto self = weak.lock()) self->recheck(id);
    });
  }
  if (timeout) {
    timers_->after(*timeout, [weak, id] {
      if (auto self = weak.lock()) self->timeOut(id);
    });
  }
  // Silence tells the core that no reply goes out now; recheck or timeOut sends it later through
  // sendReply.
  return MeAction::silence();
}

void MeCommandScripts::recheck(std::optional<uint64_t> onlyId) {
  std::optional<MeResponse> answer;
  MeFrame request;
  {
    platform::MutexLock lock(mutex_);
    // With no id (from a state change) any waiting request is checked. With an id only that
    // request is checked, so a stale timer is ignored.
    if (!waiting_ || (onlyId && waiting_->id != *onlyId)) return;
    // The check runs under mutex_, so two rechecks can't both answer one request.
    answer = waiting_->check();
    if (!answer) return;
    request = waiting_->request;
    waiting_.reset();
  }
  // The reply goes out with the lock released. If the core is gone, the reply is dropped.
  if (auto core = core_.lock()) core->sendReply(request, std::move(*answer));
}

void MeCommandScripts::timeOut(uint64_t id) {
  MeFrame request;
  {
    platform::MutexLock lock(mutex_);
    // A request answered, replaced or cancelled before its time-out leaves nothing to time out.
    if (!waiting_ || waiting_->id != id) return;
    request = waiting_->request;
    waiting_.reset();
  }
  if (auto core = core_.lock()) core->sendReply(request, MeResponse::with(kTimedOut));
}

// --- F101 ---------------------------------------------------------------------

MeAction MeCommandScripts::deviceInfo(const MeFrame&) {
  const MeIdentity id = state_->identity();
  // Layout: serial 12, key state 1, app version 16, UDID 10, capabilities 1, firmware 16, CSN and
  // KSN each with a BCD length, PID 2 (zero-filled or cut), VID 2, then custom serial and boot
  // version, each with a BCD length.
  Bytes out = fixedText(id.sn, 12);
  out.push_back(state_->keyState());
  append(out, fixedText(id.appVersion, 16));
  append(out, fixedText(id.udid, 10));
  out.push_back(id.capabilities);
  append(out, fixedText(id.firmware, 16));
  appendVariable(out, id.csn);
  appendVariable(out, state_->ksn());
  Bytes pid = id.pid;
  pid.resize(2, 0x00);
  append(out, pid);
  append(out, fixedText(id.vid, 2));
  appendVariable(out, ascii(id.customSN));
  appendVariable(out, ascii(id.bootVersion));
  return MeAction::reply("00", std::move(out));
}

// --- D101 ---------------------------------------------------------------------

MeAction MeCommandScripts::openCardReader(const MeFrame& request) {
  BodyReader body(request.body);
  auto mask = body.byte();
  auto seconds = body.byte();
  if (!mask || !seconds) return refuse();
  // The prompt is optional, so a body ending after the two bytes is accepted. An empty prompt
  // leaves the screen as it is.
  if (!body.atEnd()) {
    auto prompt = body.variable();
    if (!prompt) return refuse();
    if (!prompt->empty()) state_->showText(gb18030(*prompt));
  }
  // Only the low three bits count: 0x01 is swipe, 0x02 insert and 0x04 tap. For example, mask 0x0B
  // opens swipe and insert.
  const uint8_t open = *mask & 0x07;
  const auto opened = platform::Clock::current().ticks();
  // The card at open time only sets the recheck time. The check reads the card anew on each run,
  // so a card presented later is seen.
  const MeCardScript script = state_->card();
  std::weak_ptr<MeReaderState> weakState = state_;
  auto check = [weakState, open, opened]() -> std::optional<MeResponse> {
    auto state = weakState.lock();
    if (!state) return std::nullopt;
    const MeCardScript card = state->card();
    // A card scripted with a delay isn't seen until that long after the open.
    if (platform::Clock::current().ticks() - opened < card.after) return std::nullopt;
    uint8_t found = 0;
    if ((open & 0x01) && card.swipe) found |= 0x01;
    if ((open & 0x02) && card.insert) found |= 0x02;
    if ((open & 0x04) && card.tap) found |= 0x04;
    if (found == 0) return std::nullopt;
    // Only a swipe leaves a stripe for the following read; any other entry clears it.
    state->setSwipedCard(found & 0x01 ? card.swipe : std::nullopt);
    state->cardTaken(found);
    // The reply body is the bit set of entries found. For example, 0x05 means both a swipe and a
    // tap were present and open.
    return MeResponse::with("00", Bytes{found});
  };
  std::optional<platform::Duration> timeout;
  // Zero seconds means no time-out: the request waits until it is answered, replaced or cancelled.
  if (*seconds != 0) timeout = std::chrono::seconds(*seconds);
  std::vector<platform::Duration> recheckAt;
  if (script.after > platform::Duration::zero()) recheckAt.push_back(script.after);
  return answerOrWait(request, std::move(check), timeout, std::move(recheckAt));
}

// --- D104 / D105 ----------------------------------------------------------------

MeAction MeCommandScripts::readCard(const MeFrame& request, bool enciphered) {
  BodyReader body(request.body);
  std::optional<uint8_t> tracks;
  Bytes mask(10, 0x00);
  Bytes trackKey;
  if (enciphered) {
    // Enciphered body: public key index, track bits, 10-byte account mask, algorithm, key index,
    // then a key with a BCD length. The public key index and algorithm are only checked for
    // presence.
    auto publicKeyIndex = body.byte();
    tracks = body.byte();
    auto acctMask = body.fixed(10);
    auto algorithm = body.byte();
    auto keyIndex = body.byte();
    auto keyPayload = body.variable();
    if (!publicKeyIndex || !tracks || !acctMask || !algorithm || !keyIndex || !keyPayload) return refuse();
    mask = *acctMask;
    std::optional<Bytes> key;
    // A key sent in the body is unwrapped with master key 1. An empty key field selects the stored
    // working key at keyIndex.
    if (!keyPayload->empty()) {
      if (auto master = state_->masterKey(1)) key = mecipher::decipher(*master, *keyPayload);
    } else {
      key = state_->workingKey(*keyIndex);
    }
    if (!key) return refuse();
    trackKey = *key;
  } else {
    tracks = body.byte();
    if (!tracks) return refuse();
  }

  auto card = state_->swipedCard();
  // Asking for the chip track-2 model with a chip card in the slot takes the track data from the
  // chip instead of from the last swipe.
  if (const auto chip = state_->card().insert; *tracks == MeEmvKernel::kChipTrack2ReadModel && chip)
    card = meChipTrack2Card(*chip);
  // With no card, the answer is "00" with the single byte 0x61 as body.
  if (!card) return MeAction::reply("00", Bytes{0x61});

  // Reply layout: 0x00, packed account, SHA-1 of the PAN, bits of tracks present, then three
  // tracks with BCD lengths (empty ones as length zero). Enciphered reads add expiry 4, service
  // code 3, the KSN and an empty field.
  Bytes out{0x00};
  append(out, packedAccount(card->pan, mask));
  append(out, mecipher::sha1(card->pan));
  const std::string* trackText[3] = {&card->track1, &card->track2, &card->track3};
  uint8_t present = 0;
  // A track counts as present only when it is asked for and non-empty: tracks 0x07 with an empty
  // track 3 give 0x03.
  for (int i = 0; i < 3; ++i)
    if ((*tracks & (1 << i)) && !trackText[i]->empty()) present |= static_cast<uint8_t>(1 << i);
  out.push_back(present);
  for (int i = 0; i < 3; ++i) {
    Bytes data;
    if (present & (1 << i)) {
      if (enciphered) {
        // A key whose length is not 8, 16 or 24 bytes makes encipherment fail, and the whole read
        // is refused.
        auto sealed = encipherTrack(trackKey, *trackText[i]);
        if (!sealed) return refuse();
        // Hex text doubles the length: 40 enciphered bytes go out as 80 characters.
        data = state_->tracksAsHexText() ? hexText(*sealed) : std::move(*sealed);
      } else {
        data = ascii(*trackText[i]);
      }
    }
    appendVariable(out, data);
  }
  if (enciphered) {
    append(out, fixedText(card->expiry, 4));
    append(out, fixedText(card->serviceCode, 3));
    Bytes ksn = state_->ksn();
    // The KSN is cut or zero-filled to kKsnSize so the field keeps a fixed width whatever was set.
    ksn.resize(MeReaderState::kKsnSize, 0x00);
    append(out, ksn);
    appendVariable(out, {});
  }
  return MeAction::reply("00", std::move(out));
}

// --- 1A01 ---------------------------------------------------------------------

MeAction MeCommandScripts::pinEntry(const MeFrame& request) {
  BodyReader body(request.body);
  // Body: key index, manage type, account type, 20-byte account field, wrapped working key with a
  // BCD length, maximum length, 10 padding bytes, enter flag, seconds, then an optional prompt.
  auto keyIndex = body.byte();
  auto manageType = body.byte();
  auto accountType = body.byte();
  auto symbol = body.fixed(20);
  auto wkBody = body.variable();
  auto maxLen = body.byte();
  auto padding = body.fixed(10);
  auto enter = body.byte();
  auto seconds = body.byte();
  if (!keyIndex || !manageType || !accountType || !symbol || !wkBody || !maxLen || !padding || !enter || !seconds)
    return refuse();
  // A prompt that is missing or fails to parse is ignored rather than refused.
  if (auto prompt = body.variable(); prompt && !prompt->empty()) state_->showText(gb18030(*prompt));

  std::optional<Bytes> key;
  if (!wkBody->empty()) {
    if (auto master = state_->masterKey(1)) key = mecipher::decipher(*master, *wkBody);
  } else {
    key = state_->workingKey(*keyIndex);
  }
  if (!key) return refuse();

  // The account the block binds to: given in clear (code 00), or by the hash
  // of the card the reader last read (code 01); none otherwise.
  Bytes given = *symbol;
  while (!given.empty() && given.back() == 0x46) given.pop_back();
  std::string pan;
  if (*accountType == 0x00) {
    // With code 00 the account is the field's text without its trailing 0x46 bytes.
    pan.assign(given.begin(), given.end());
  } else if (*accountType == 0x01) {
    // Code 01 compares the full 20-byte field with the SHA-1 of the last swiped PAN. No match
    // leaves the PAN empty, so the block binds to no account.
    if (auto card = state_->swipedCard(); card && mecipher::sha1(card->pan) == *symbol) pan = card->pan;
  }

  const auto started = platform::Clock::current().ticks();
  // A maximum of zero means 12 digits.
  const size_t most = *maxLen == 0 ? 12 : *maxLen;
  std::weak_ptr<MeReaderState> weakState = state_;
  // The key and PAN are captured by value so the check can still run on the timer queue after this
  // call returns.
  auto check = [weakState, started, most, key = *key, pan]() -> std::optional<MeResponse> {
    auto state = weakState.lock();
    if (!state) return std::nullopt;
    const MePinScript pin = state->pin();
    // Wait never answers; only digits or cancel do.
    if (pin.outcome == MePinScript::Outcome::Wait) return std::nullopt;
    // The delay counts from when the entry started, not from when the digits were set.
    if (platform::Clock::current().ticks() - started < pin.after) return std::nullopt;
    // pinTaken runs before the reply is built, so a one-shot PIN serves only this entry.
    state->pinTaken();
    if (pin.outcome == MePinScript::Outcome::Cancel)
      return MeResponse::with("00", Bytes{MeReaderState::kCancelKey, 0x00});
    // Digits beyond the maximum are dropped: "123456" with maximum 4 gives "1234" and count 4.
    const std::string digits = pin.digits.substr(0, most);
    auto block = mecipher::encipher(key, mecipher::pinBlock(digits, pan));
    // If the cipher refuses the working key's length, the late reply is the refusal code.
    if (!block) return MeResponse::with(kRefused);
    // Reply: enter key code, digit count, the enciphered 8-byte PIN block and the fixed-size KSN.
    Bytes out{MeReaderState::kEnterKey, static_cast<uint8_t>(digits.size())};
    append(out, *block);
    Bytes ksn = state->ksn();
    ksn.resize(MeReaderState::kKsnSize, 0x00);
    append(out, ksn);
    return MeResponse::with("00", std::move(out));
  };
  std::optional<platform::Duration> timeout;
  if (*seconds != 0) timeout = std::chrono::seconds(*seconds);
  std::vector<platform::Duration> recheckAt;
  // The recheck uses the PIN delay known now. Digits keyed later fire their own recheck through
  // the state change.
  if (const auto after = state_->pin().after; after > platform::Duration::zero()) recheckAt.push_back(after);
  return answerOrWait(request, std::move(check), timeout, std::move(recheckAt));
}

// --- 1A02 / 1A05 ----------------------------------------------------------------

namespace {

// The answer to a key load: answer code "00" and the check value cut to
// `size` when the clear key is one the reader takes (and matches the check
// value the request expects, if it names one); else a refusal code alone.
struct KeyAnswer {
  bool loaded = false;
  MeAction action;
};

KeyAnswer answerKeyLoad(const std::optional<Bytes>& clear, size_t size, const std::optional<Bytes>& expected) {
  // Only clear keys of 8, 16 or 24 bytes are taken. A failed unwrap also gives "02".
  const bool takes = clear && (clear->size() == 8 || clear->size() == 16 || clear->size() == 24);
  auto check = takes ? mecipher::checkValue(*clear) : std::nullopt;
  if (!check) return {false, MeAction::reply("00", ascii("02"))};
  // The expected value matches when it is a prefix of the 8-byte check value, so a 6-byte
  // expectation is compared on 6 bytes. An empty expectation is not checked.
  if (expected && !expected->empty() &&
      (expected->size() > check->size() || !std::equal(expected->begin(), expected->end(), check->begin())))
    return {false, MeAction::reply("00", ascii("03"))};
  // Master loads answer with 6 bytes of check value, working loads with 8.
  check->resize(size);
  Bytes out = ascii("00");
  append(out, *check);
  return {true, MeAction::reply("00", std::move(out))};
}

}  // namespace

MeAction MeCommandScripts::loadMasterKey(const MeFrame& request) {
  BodyReader body(request.body);
  auto kek = body.byte();
  auto index = body.byte();
  auto data = body.variable();
  if (!kek || !index || !data) return refuse();
  // The transport index and expected check value may be absent, so a body ending after the data is
  // accepted.
  auto transport = body.byte();
  auto expected = body.variable();

  // A stored master key named as transport key wraps the new one; else the
  // key-encryption key of the code sent.
  std::optional<Bytes> wrapping =
      transport && *transport != 0 ? state_->masterKey(*transport) : state_->keyEncryptionKey(*kek);
  // A missing wrapping key answers "01". For example, KEK code 5 gets "01" when only codes 1 to 4
  // exist.
  if (!wrapping) return MeAction::reply("00", ascii("01"));
  auto clear = mecipher::decipher(*wrapping, *data);
  KeyAnswer answer = answerKeyLoad(clear, 6, expected);
  // The key is stored only on a "00" answer; a refused load leaves the slot as it was.
  if (answer.loaded) state_->setMasterKey(*index, *clear);
  return answer.action;
}

MeAction MeCommandScripts::loadWorkingKey(const MeFrame& request) {
  BodyReader body(request.body);
  auto type = body.byte();
  auto masterIndex = body.byte();
  auto slot = body.byte();
  auto data = body.variable();
  if (!type || !masterIndex || !slot || !data) return refuse();
  auto expected = body.variable();

  auto master = state_->masterKey(*masterIndex);
  // The working key is wrapped by the master key at masterIndex; if there is none, the answer is
  // "01".
  if (!master) return MeAction::reply("00", ascii("01"));
  auto clear = mecipher::decipher(*master, *data);
  KeyAnswer answer = answerKeyLoad(clear, 8, expected);
  if (answer.loaded) state_->setWorkingKey(*slot, *clear);
  return answer.action;
}

// --- 1A04 ---------------------------------------------------------------------

MeAction MeCommandScripts::mac(const MeFrame& request) {
  BodyReader body(request.body);
  auto keyIndex = body.byte();
  auto manageType = body.byte();
  auto algorithm = body.byte();
  auto blockFlag = body.byte();
  auto data = body.variable();
  auto keyPayload = body.variable();
  if (!keyIndex || !manageType || !algorithm || !blockFlag || !data || !keyPayload) return refuse();
  std::optional<Bytes> key;
  if (!keyPayload->empty()) {
    if (auto master = state_->masterKey(1)) key = mecipher::decipher(*master, *keyPayload);
  } else {
    key = state_->workingKey(*keyIndex);
  }
  if (!key) return refuse();

  Bytes input;
  {
    // There is one chain per scripts object, shared by all key indexes.
    platform::MutexLock lock(mutex_);
    // Flag 1 adds the data to a running chain and MACs all of it so far. Flag 2 does the same and
    // then ends the chain. Any other flag MACs this data alone and drops any chain in progress.
    // Example: flag 1 with "AB", then flag 2 with "CD", gives the MAC of "ABCD".
    if (*blockFlag == 1 || *blockFlag == 2) {
      append(macChain_, *data);
      input = macChain_;
      if (*blockFlag == 2) macChain_.clear();
    } else {
      macChain_.clear();
      input = *data;
    }
  }
  auto value = mecipher::mac(*key, input);
  if (!value) return refuse();
  // Reply: the key index echoed, "00", the 8-byte MAC and the fixed-size KSN.
  Bytes out{*keyIndex};
  append(out, ascii("00"));
  append(out, *value);
  Bytes ksn = state_->ksn();
  ksn.resize(MeReaderState::kKsnSize, 0x00);
  append(out, ksn);
  return MeAction::reply("00", std::move(out));
}

// --- A10E, B101, B102 -----------------------------------------------------------

MeAction MeCommandScripts::drawText(const MeFrame& request) {
  BodyReader body(request.body);
  auto words = body.variable();
  if (!words) return refuse();
  state_->showText(gb18030(*words));
  return MeAction::reply("00");
}

MeAction MeCommandScripts::readKey(const MeFrame& request, bool withTimeout) {
  std::optional<platform::Duration> timeout;
  if (withTimeout) {
    BodyReader body(request.body);
    // The time-out is a 4-byte big-endian count of seconds; zero waits without end.
    auto seconds = body.integer(4);
    if (!seconds) return refuse();
    if (*seconds != 0) timeout = std::chrono::seconds(*seconds);
  }
  std::weak_ptr<MeReaderState> weakState = state_;
  auto check = [weakState]() -> std::optional<MeResponse> {
    auto state = weakState.lock();
    if (!state) return std::nullopt;
    auto key = state->takeKey();
    if (!key) return std::nullopt;
    return MeResponse::with("00", Bytes{*key});
  };
  // Plain key reads never time out. A key pressed later wakes the check through the state's change
  // listeners.
  return answerOrWait(request, std::move(check), timeout);
}

}  // namespace sim
