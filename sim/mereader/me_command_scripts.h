#pragma once
// The simulated ME reader's answers to the commands the app sends: identity
// and key state, card reader open and close, stripe reads, PIN entry, MAC,
// key loading, display text and keypad. Bodies are read and written here from
// the wire layout alone (never the stack's field tables), so a layout mistake
// made in the stack cannot pass twice.
//
// Two parts:
//   MeReaderState   what the reader holds and what the person in front of it
//                   does: identity, keys, the card to present, the PIN to key
//                   in, the keypad, the screen text. Thread-safe; any number
//                   of installers share one state, and tests script and read
//                   it from outside.
//   MeCommandScripts installs handlers for its codes on a MeReaderCore
//                   (setHandler) and answers them from the state. A request
//                   that waits for the person (D101, 1A01 without keys,
//                   B101/B102) is answered when the state changes, or with
//                   "07" at the reader's own time-out, on the platform clock;
//                   1D08 ends such a wait without an answer.
//
// Codes installed (bodies after the two result digits):
//   F101 identity: sn(12) key state(1) app version(16) udid(10) capabilities(1)
//        firmware(16) csn(var) ksn(var) pid(2) vid(2) custom sn(var) boot(var)
//   F102 eight random bytes (a seeded generator: the same run gives the same bytes)
//   D101 open: mask(1) time-out(1) [prompt(var, GB18030) [rule...]]; answers the
//        open-mask bits of the units holding a card, "07" at the time-out
//   D102 close: "00"
//   D104 plain read, D105 enciphered read: result type(1) account(10, packed
//        digits, masked as E, F-filled) account hash(20, SHA-1 of the PAN)
//        track bits(1) track 1..3(var); D105 then expiry(4) service code(3)
//        ksn(10) ext(var). D105 tracks are enciphered under the track key:
//        the track's ASCII, 00-filled to whole blocks, triple-DES ECB. No card
//        taken by the last open: result type 61 alone.
//   1A01 PIN entry: return key(1) digit count(1) PIN block(8) ksn(10); the
//        block is ISO format 0 (with the card's account when the request
//        names it, in clear or by its hash) enciphered under the PIN key.
//        Cancel key: return key 6 and count 0 alone.
//   1A02 master key, 1A05 working key: deciphered under the key-encryption
//        key (or a stored master key as transport key) / the master key and
//        kept; answer code "00" and the check value (the key enciphering
//        eight 00 bytes; 6 bytes for a master key, 8 for a working key).
//        Refused with answer code "01" (no wrapping key), "02" (not a key
//        length) or "03" (the check value sent differs), the key not kept.
//   1A04 MAC: key index(1) answer code "00" MAC(8) ksn(10); the MAC is the
//        last block of triple-DES CBC over the data, 00-filled. Block flags 1
//        and 2 chain the data of consecutive requests.
//   A101 clear screen, A10E draw text (GB18030 text, show time)
//   B101 read key, B102 read key with a 4-byte time-out: key code(1)
//   1D08 cancel and reset: ends a waiting request; "00"
//   anything else "00"
// A request it cannot read (a body cut short, a key it does not hold) is
// refused with "99".
//
// Keys: 8-byte keys are single DES (triple-DES with one key), 16 and 24-byte
// keys triple-DES. A working key carried in a request (instead of a slot) is
// deciphered under master key 1. Key slots as the app uses them: master key 1 under KEK
// code 02; working keys 1 (DUKPT track), 2 PIN, 3 MAC, 4 track.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"
#include "sim/cards/cards.h"
#include "sim/mereader/me_reader_core.h"

namespace sim {

// What the cardholder does when a card reader is opened: each present unit
// holds its card `after` the open (zero: at once). Two units may hold cards at
// once; the answer names every open unit that holds one.
struct MeCardScript {
  std::optional<cards::StripeCard> swipe;  // through the stripe reader (open bit 01)
  std::optional<cards::ChipCard> insert;   // in the contact slot (02)
  std::optional<cards::ChipCard> tap;      // on the contactless antenna (04)
  platform::Duration after{};
  // A person's swipe or tap passes the reader once: the open that reads it
  // takes it away (an inserted card stays until removed). A script's card
  // stays until changed.
  bool passesOnce = false;

  static MeCardScript none() { return {}; }
  static MeCardScript stripe(const cards::StripeCard& card = cards::defaultStripe()) {
    MeCardScript s;
    s.swipe = card;
    return s;
  }
  static MeCardScript chip(const cards::ChipCard& card = cards::defaultChip()) {
    MeCardScript s;
    s.insert = card;
    return s;
  }
  bool empty() const { return !swipe && !insert && !tap; }
};

// What the cardholder keys in at a PIN entry.
struct MePinScript {
  enum class Outcome {
    Enter,   // the digits, then Enter
    Cancel,  // the cancel key (6)
    Wait,    // nothing yet: the entry waits for keyIn/cancel or its time-out
  };
  Outcome outcome = Outcome::Enter;
  std::string digits = "123456";
  platform::Duration after{};  // how long the keying takes
  // Keyed for one entry: the entry that takes it leaves the next one waiting.
  bool once = false;
};

// The reader's identity as F101 answers it. Fixed texts are sent space-filled
// to their width.
struct MeIdentity {
  std::string sn = "ME30K0000001";
  std::string appVersion = "ME30 APP 1.02.03";
  std::string udid = "UD00000001";
  uint8_t capabilities = 0x5B;  // Bluetooth, magnetic, IC, printer, display
  std::string firmware = "ME30 FW 2.10.001";
  platform::Bytes csn = {0x20, 0x26, 0x12, 0x13, 0x00, 0x01};
  platform::Bytes pid = {0x00, 0x30};
  std::string vid = "NL";
  std::string customSN = "KV30000001";
  std::string bootVersion = "BOOT 1.0";
};

class MeReaderState {
 public:
  static constexpr uint8_t kEnterKey = 0x0D;
  static constexpr uint8_t kCancelKey = 0x06;
  static constexpr size_t kKsnSize = 10;

  // A personalised reader: KEKs at codes 01..04, master key 1, working keys
  // 1..4 (the values below), a KSN, no card, PIN "123456" keyed at once.
  MeReaderState();
  MeReaderState(const MeReaderState&) = delete;
  MeReaderState& operator=(const MeReaderState&) = delete;

  // Called (without the state's lock) after the person does something a
  // waiting request may be waiting for. Installers add one each.
  void addChangeListener(std::function<void()> listener);

  // --- identity --------------------------------------------------------
  MeIdentity identity() const;
  void setIdentity(MeIdentity identity);
  platform::Bytes ksn() const;
  void setKsn(platform::Bytes ksn);
  // 0xFF when no key is kept (factory state); else 01 master, 02 working, 04 DUKPT.
  uint8_t keyState() const;
  void setDukptLoaded(bool loaded);
  platform::Bytes nextRandom();

  // --- keys (clear values) ---------------------------------------------
  std::optional<platform::Bytes> keyEncryptionKey(uint8_t code) const;
  std::optional<platform::Bytes> masterKey(uint8_t index) const;
  std::optional<platform::Bytes> workingKey(uint8_t index) const;
  void setMasterKey(uint8_t index, platform::Bytes key);
  void setWorkingKey(uint8_t index, platform::Bytes key);
  // Every key gone: the factory state.
  void clearKeys();

  // --- the card ----------------------------------------------------------
  // The card the next open finds (stays until changed). A waiting open sees it.
  void presentCard(MeCardScript card);
  MeCardScript card() const;
  // The stripe the last open took (what D104/D105 read); none after an open
  // that took no stripe.
  std::optional<cards::StripeCard> swipedCard() const;
  void setSwipedCard(std::optional<cards::StripeCard> card);
  // An open took the units of `found` (open bits): a card that passes once
  // leaves them. Listeners are not called (a waiting check calls this).
  void cardTaken(uint8_t found);

  // --- PIN entry and keypad ----------------------------------------------
  void setPin(MePinScript pin);
  MePinScript pin() const;
  // A PIN entry used the PIN: one keyed once is gone and the next entry
  // waits. Listeners are not called (a waiting check calls this).
  void pinTaken();
  // Keys in digits and Enter for a waiting entry (or the next one).
  void keyIn(std::string digits);
  // The cancel key for a waiting entry (or the next one).
  void pressCancel();
  // A key for the keypad reads (B101/B102), queued.
  void pressKey(uint8_t code);
  std::optional<uint8_t> takeKey();

  // --- wire format ----------------------------------------------------------
  // Enciphered tracks (D105) as the upper-case hex text of their cipher bytes,
  // the form the app reads as text and sends to the payment server; off:
  // the cipher bytes themselves.
  void setTracksAsHexText(bool on);
  bool tracksAsHexText() const;

  // --- screen --------------------------------------------------------------
  // What the display shows now (UTF-8), and every text shown, in order.
  std::string screenText() const;
  std::vector<std::string> screenLog() const;
  void showText(std::string text);
  void clearScreen();
  // Called after each text shown or clear, on the thread that did it, without
  // the state's lock (one at a time; empty: none). Once this returns, the one
  // it replaced is no longer running or called.
  void setScreenObserver(std::function<void()> observer);

 private:
  void changed();
  void screenChanged();

  platform::Mutex screenObserverMutex_;
  std::function<void()> screenObserver_ GUARDED_BY(screenObserverMutex_);

  mutable platform::Mutex mutex_;
  std::vector<std::function<void()>> listeners_ GUARDED_BY(mutex_);
  MeIdentity identity_ GUARDED_BY(mutex_);
  platform::Bytes ksn_ GUARDED_BY(mutex_);
  bool dukpt_ GUARDED_BY(mutex_) = false;
  uint64_t random_ GUARDED_BY(mutex_) = 0x4B5556524F4D4533ull;
  std::map<uint8_t, platform::Bytes> keks_ GUARDED_BY(mutex_);
  std::map<uint8_t, platform::Bytes> masterKeys_ GUARDED_BY(mutex_);
  std::map<uint8_t, platform::Bytes> workingKeys_ GUARDED_BY(mutex_);
  MeCardScript card_ GUARDED_BY(mutex_);
  std::optional<cards::StripeCard> swiped_ GUARDED_BY(mutex_);
  MePinScript pin_ GUARDED_BY(mutex_);
  std::deque<uint8_t> keys_ GUARDED_BY(mutex_);
  std::string screen_ GUARDED_BY(mutex_);
  std::vector<std::string> screenLog_ GUARDED_BY(mutex_);
  bool tracksAsHexText_ GUARDED_BY(mutex_) = false;
};

// The reader's ciphers, for tests that check what it enciphered.
namespace mecipher {
// Triple-DES ECB (an 8-byte key is single DES); data in whole 8-byte blocks.
// nullopt for a key of another size or data not in whole blocks.
std::optional<platform::Bytes> encipher(const platform::Bytes& key, const platform::Bytes& data);
std::optional<platform::Bytes> decipher(const platform::Bytes& key, const platform::Bytes& data);
// The last block of triple-DES CBC over the data filled with 00 to whole blocks.
std::optional<platform::Bytes> mac(const platform::Bytes& key, const platform::Bytes& data);
// The key enciphering eight 00 bytes.
std::optional<platform::Bytes> checkValue(const platform::Bytes& key);
platform::Bytes sha1(const std::string& text);
// ISO 9564 format 0: the PIN field XOR the account field (12 digits left of
// the check digit; zeros without an account).
platform::Bytes pinBlock(const std::string& digits, const std::string& pan);
}  // namespace mecipher

class MeCommandScripts : public std::enable_shared_from_this<MeCommandScripts> {
 public:
  static constexpr uint16_t kGetDeviceInfo = 0xF101;
  static constexpr uint16_t kGetRandom = 0xF102;
  static constexpr uint16_t kOpenCardReader = 0xD101;
  static constexpr uint16_t kCloseCardReader = 0xD102;
  static constexpr uint16_t kReadPlain = 0xD104;
  static constexpr uint16_t kReadEnciphered = 0xD105;
  static constexpr uint16_t kPinEntry = 0x1A01;
  static constexpr uint16_t kLoadMasterKey = 0x1A02;
  static constexpr uint16_t kMac = 0x1A04;
  static constexpr uint16_t kLoadWorkingKey = 0x1A05;
  static constexpr uint16_t kClearScreen = 0xA101;
  static constexpr uint16_t kDrawText = 0xA10E;
  static constexpr uint16_t kReadKey = 0xB101;
  static constexpr uint16_t kReadKeyTimeout = 0xB102;
  static constexpr const char* kTimedOut = "07";
  static constexpr const char* kRefused = "99";

  // Installs the handlers (and "00" for codes no handler holds) on the core.
  // The core keeps them, and through them this object and the state.
  static std::shared_ptr<MeCommandScripts> install(const std::shared_ptr<MeReaderCore>& core,
                                                   std::shared_ptr<MeReaderState> state = nullptr);

  const std::shared_ptr<MeReaderState>& state() const { return state_; }
  // The code of the request waiting for the person, if one waits.
  std::optional<uint16_t> waiting() const;
  // Ends a waiting request without an answer (what 1D08 does).
  void cancelWaiting();

 private:
  using Check = std::function<std::optional<MeResponse>()>;
  struct Waiting {
    uint64_t id = 0;
    MeFrame request;
    Check check;
  };

  MeCommandScripts(std::weak_ptr<MeReaderCore> core, std::shared_ptr<MeReaderState> state);
  void installOn(MeReaderCore& core);
  // Answers now when check() gives an answer, else waits: rechecked on every
  // change of the state and at each `recheckAt`, answered `onTimeout` after
  // `timeout` (none: no time-out).
  MeAction answerOrWait(const MeFrame& request, Check check, std::optional<platform::Duration> timeout,
                        std::vector<platform::Duration> recheckAt = {});
  void recheck(std::optional<uint64_t> onlyId = std::nullopt);
  void timeOut(uint64_t id);

  MeAction deviceInfo(const MeFrame& request);
  MeAction openCardReader(const MeFrame& request);
  MeAction readCard(const MeFrame& request, bool enciphered);
  MeAction pinEntry(const MeFrame& request);
  MeAction loadMasterKey(const MeFrame& request);
  MeAction loadWorkingKey(const MeFrame& request);
  MeAction mac(const MeFrame& request);
  MeAction drawText(const MeFrame& request);
  MeAction readKey(const MeFrame& request, bool withTimeout);

  std::weak_ptr<MeReaderCore> core_;
  const std::shared_ptr<MeReaderState> state_;
  const std::shared_ptr<platform::DispatchQueue> timers_;
  mutable platform::Mutex mutex_;
  std::optional<Waiting> waiting_ GUARDED_BY(mutex_);
  uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  platform::Bytes macChain_ GUARDED_BY(mutex_);  // data of the blocks flagged 1 so far
};

}  // namespace sim
