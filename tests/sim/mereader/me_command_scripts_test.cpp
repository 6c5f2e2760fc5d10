// The simulated reader's answers to the app's commands, request bodies in and
// reply bodies out at the core, on a ManualClock.

#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_cardholder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/text.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "me_test_bytes.h"

namespace {

using metest::ascii;
using metest::cat;
using metest::var;
using metest::gb;

using namespace std::chrono_literals;
using platform::Bytes;
using sim::MeCardScript;
using sim::MeCommandScripts;
using sim::MeFrame;
using sim::MePinScript;
using sim::MeReaderCore;
using sim::MeReaderState;
namespace mecipher = sim::mecipher;

// Reads a reply body after its result digits.
struct Cursor {
  const Bytes& b;
  // Starts at 2 to skip the two ASCII result digits.
  size_t at = 2;
  Bytes take(size_t n) {
    // A short body fails the test without aborting it and returns empty bytes, leaving at
    // unchanged.
    EXPECT_LE(at + n, b.size()) << "reply cut short";
    if (at + n > b.size()) return {};
    Bytes out(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return out;
  }
  // Gives 0 when the body is exhausted, otherwise the byte just taken.
  uint8_t byte() { return take(1).empty() ? 0 : b[at - 1]; }
  Bytes variable() {
    const Bytes n = take(2);
    if (n.size() != 2) return {};
    // The two-byte length holds four decimal digits, one per nibble: {0x01, 0x23} means 123 and
    // {0x00, 0x60} means 60.
    return take((n[0] >> 4) * 1000 + (n[0] & 0xF) * 100 + (n[1] >> 4) * 10 + (n[1] & 0xF));
  }
  std::string text(size_t n) {
    const Bytes t = take(n);
    return std::string(t.begin(), t.end());
  }
};

// The first two body bytes as text, or fewer if the body is shorter.
std::string result(const MeFrame& f) { return std::string(f.body.begin(), f.body.begin() + std::min<size_t>(2, f.body.size())); }

const sim::cards::StripeCard& stripe() { return sim::cards::defaultStripe(); }

// The D105 body the app sends: tracks 2 and 3, key 4, own masking.
Bytes encipheredRead(uint8_t tracks = 0x06, uint8_t keyIndex = 4) {
  // tracks is a bit mask (bit 0 = track 1, bit 1 = track 2, bit 2 = track 3): 0x06 asks for tracks
  // 2 and 3, and the reply echoes the tracks it gives.
  return cat({{0xFF, tracks}, Bytes(10, 0x00), {0x01, keyIndex}, var({}), Bytes(8, 0), Bytes(12, 0), {0x00}, var({})});
}
// A 1A01 body: key slot 2, management type 0, the account given by `type`.
Bytes pinEntry(uint8_t accountType, Bytes symbol, uint8_t seconds = 60, uint8_t maxLen = 6) {
  // The account symbol is padded with 0x46 bytes, or cut, to exactly 20 bytes, so an empty symbol
  // becomes twenty 0x46 bytes.
  symbol.resize(20, 0x46);
  return cat({{0x02, 0x00, accountType}, symbol, var({}), {maxLen}, Bytes(10, 0x46), {0x01, seconds}, var(gb("请输入密码"))});
}
Bytes open(uint8_t mask, uint8_t seconds, std::string_view prompt = {}) {
  // Without a prompt the body is just mask and seconds; with one, a variable field of the text
  // encoded by gb follows.
  return prompt.empty() ? Bytes{mask, seconds} : cat({{mask, seconds}, var(gb(prompt))});
}

class MeCommandScriptsTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    core = MeReaderCore::create("test.mereader");
    scanner = std::make_unique<sim::MeFrameScanner>();
    // Output bytes go through the frame scanner stamped with the clock's ticks, and whole frames
    // are appended under the signal so waiters wake up.
    core->setOutput([this](const Bytes& bytes) {
      auto found = scanner->feed(bytes, clock->ticks());
      signal.update([&] { frames.insert(frames.end(), found.frames.begin(), found.frames.end()); });
    });
    scripts = MeCommandScripts::install(core);
    // The state is shared by the scripts; tests drive cards, keys and the PIN through it.
    state = scripts->state();
  }
  void beforeTearDown() override {
    scripts.reset();
    core.reset();
  }

  void send(uint16_t code, const Bytes& body = {}) {
    core->receive(MeFrame{code, MeFrame::kRequestType, serial, body}.encode());
    // Requests take odd serials 1, 3, 5, …; each reply carries its request's serial plus one, so
    // the first reply shows serial 2.
    serial = static_cast<uint8_t>(serial + 2);
  }
  // Waits for the reply number `n` (from 1) and answers it.
  MeFrame reply(size_t n = 1) {
    // Bounded wait; if the frame never comes, the failed wait is reported and an empty frame is
    // returned.
    signal.waitFor("reply " + std::to_string(n), [&] { return frames.size() >= n; });
    auto held = signal.lock();
    return frames.size() >= n ? frames[n - 1] : MeFrame{};
  }
  MeFrame ask(uint16_t code, const Bytes& body = {}) {
    // Counts before sending, so the reply waited for is the one after any frames already received.
    const size_t n = count() + 1;
    send(code, body);
    return reply(n);
  }
  size_t count() {
    // A zero advance runs the work due now before counting.
    clock->advance(platform::Duration::zero());
    auto held = signal.lock();
    return frames.size();
  }
  // Lets the reader take the stripe card through an open.
  void swipe(const sim::cards::StripeCard& card = stripe()) {
    // Presents the card and takes it through an open with mask 0x03, expecting unit 0x01 in the
    // answer.
    state->presentCard(MeCardScript::stripe(card));
    ASSERT_EQ(ask(0xD101, open(0x03, 60)).body, cat({ascii("00"), {0x01}}));
  }

  std::shared_ptr<MeReaderCore> core;
  std::shared_ptr<MeCommandScripts> scripts;
  std::shared_ptr<MeReaderState> state;
  std::unique_ptr<sim::MeFrameScanner> scanner;
  kuvaro::testing::Signal signal;
  std::vector<MeFrame> frames;
  uint8_t serial = 1;
};

TEST_F(MeCommandScriptsTest, DeviceInfoTellsIdentityKeyStateAndKsn) {
  state->setKsn({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
  const MeFrame f = ask(0xF101);
  EXPECT_EQ(f.code, 0xF101);
  // Request serial 1, reply serial 2.
  EXPECT_EQ(f.serial, 2);
  Cursor c{f.body};
  EXPECT_EQ(result(f), "00");
  EXPECT_EQ(c.text(12), "ME30K0000001");
  EXPECT_EQ(c.byte(), 0x03);  // master and working keys
  EXPECT_EQ(c.text(16), "ME30 APP 1.02.03");
  EXPECT_EQ(c.text(10), "UD00000001");
  EXPECT_EQ(c.byte(), 0x5B);
  EXPECT_EQ(c.text(16), "ME30 FW 2.10.001");
  EXPECT_EQ(c.variable(), (Bytes{0x20, 0x26, 0x12, 0x13, 0x00, 0x01}));
  EXPECT_EQ(c.variable(), state->ksn());
  EXPECT_EQ(c.take(2), (Bytes{0x00, 0x30}));
  EXPECT_EQ(c.text(2), "NL");
  EXPECT_EQ(c.variable(), ascii("KV30000001"));
  EXPECT_EQ(c.variable(), ascii("BOOT 1.0"));
  // Every field was consumed, so the reply has nothing left over.
  EXPECT_EQ(c.at, f.body.size());

  state->clearKeys();
  // Index 2 + 12 is the key-state byte, after the result digits and the 12-character serial.
  EXPECT_EQ(ask(0xF101).body[2 + 12], 0xFF) << "no key kept: the factory state";
}

TEST_F(MeCommandScriptsTest, RandomNumbersAreEightBytesAndChange) {
  const MeFrame a = ask(0xF102);
  const MeFrame b = ask(0xF102);
  // 10 bytes: the result digits plus eight random bytes.
  EXPECT_EQ(a.body.size(), 10u);
  EXPECT_EQ(result(a), "00");
  EXPECT_NE(a.body, b.body);
}

struct OpenCase {
  const char* name;
  MeCardScript card;
  uint8_t mask;
  Bytes answer;  // at once; empty: "07" at the time-out
};

class MeCommandScriptsOpen : public MeCommandScriptsTest, public ::testing::WithParamInterface<OpenCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cards, MeCommandScriptsOpen,
    ::testing::Values(OpenCase{"StripeSwiped", MeCardScript::stripe(), 0x03, {0x01}},
                      OpenCase{"ChipInserted", MeCardScript::chip(), 0x03, {0x02}},
                      OpenCase{"TwoKindsAtOnce",
                               [] {
                                 auto s = MeCardScript::chip();
                                 s.swipe = sim::cards::defaultStripe();
                                 return s;
                               }(),
                               0x07, {0x03}},
                      OpenCase{"ChipWhileOnlyTheSwiperIsOpen", MeCardScript::chip(), 0x01, {}},
                      OpenCase{"NoCard", MeCardScript::none(), 0x03, {}}),
    [](const auto& info) { return info.param.name; });

TEST_P(MeCommandScriptsOpen, AnswersTheUnitsHoldingACardOrTimesOut) {
  const OpenCase& c = GetParam();
  state->presentCard(c.card);
  send(0xD101, open(c.mask, 30, "请刷卡或者插入IC卡"));
  EXPECT_EQ(state->screenText(), "请刷卡或者插入IC卡");
  if (!c.answer.empty()) {
    EXPECT_EQ(reply().body, cat({ascii("00"), c.answer}));
    return;
  }
  // At 29.9 s no reply has come and waiting() still names 0xD101; at 30 s the answer is "07" and
  // the wait clears.
  advance(29.9);
  EXPECT_EQ(count(), 0u) << "answered before its own time-out";
  EXPECT_EQ(scripts->waiting(), 0xD101);
  advance(0.1);
  EXPECT_EQ(reply().body, ascii("07"));
  EXPECT_FALSE(scripts->waiting());
}

TEST_F(MeCommandScriptsTest, AWaitingOpenAnswersTheCardWhenItComes) {
  send(0xD101, open(0x01, 60));
  advance(10.0);
  // The card arrives while the open waits and is answered without any further clock advance.
  state->presentCard(MeCardScript::stripe());
  const MeFrame f = reply();
  EXPECT_EQ(f.body, cat({ascii("00"), {0x01}}));
  EXPECT_EQ(f.serial, 2);
  EXPECT_EQ(f.type, MeFrame::kRequestType);

  // A card scripted to come later is answered on the clock.
  auto late = MeCardScript::stripe();
  // With after = 5 s the card counts only once the clock moves 5 s on, so at 4.9 s only the first
  // reply exists.
  late.after = 5s;
  state->presentCard(late);
  send(0xD101, open(0x01, 60));
  advance(4.9);
  EXPECT_EQ(count(), 1u);
  advance(0.1);
  EXPECT_EQ(reply(2).body, cat({ascii("00"), {0x01}}));
}

TEST_F(MeCommandScriptsTest, CancelEndsAWaitWithoutAnAnswer) {
  send(0xD101, open(0x01, 30));
  advance(1.0);
  // The cancel is answered under its own code.
  EXPECT_EQ(ask(0x1D08).code, 0x1D08);
  advance(60.0);
  state->presentCard(MeCardScript::stripe());
  // Neither the time-out nor a card shown later makes the cancelled open reply; the only frame is
  // the cancel's answer.
  EXPECT_EQ(count(), 1u) << "the cancelled open answered";
}

TEST_F(MeCommandScriptsTest, EncipheredReadGivesMaskedAccountTracksAndKsn) {
  swipe();
  const MeFrame f = ask(0xD105, encipheredRead());
  Cursor c{f.body};
  EXPECT_EQ(result(f), "00");
  EXPECT_EQ(c.byte(), 0x00);
  // 6226090012345670: the first six and last four in clear.
  EXPECT_EQ(c.take(10), (Bytes{0x62, 0x26, 0x09, 0xEE, 0xEE, 0xEE, 0x56, 0x70, 0xFF, 0xFF}));
  EXPECT_EQ(c.take(20), mecipher::sha1(stripe().pan));
  EXPECT_EQ(c.byte(), 0x06);
  EXPECT_TRUE(c.variable().empty()) << "track 1 was not asked for";
  const Bytes key = *state->workingKey(4);
  // Each enciphered track is whole 8-byte blocks; after deciphering under working key 4, the
  // padding is trimmed to the track's length.
  for (const std::string& track : {stripe().track2, stripe().track3}) {
    const Bytes sealed = c.variable();
    ASSERT_EQ(sealed.size() % 8, 0u);
    EXPECT_NE(sealed, ascii(track)) << "a track went out in the clear";
    Bytes clear = *mecipher::decipher(key, sealed);
    clear.resize(track.size());
    EXPECT_EQ(clear, ascii(track));
  }
  EXPECT_EQ(c.text(4), stripe().expiry);
  EXPECT_EQ(c.text(3), stripe().serviceCode);
  EXPECT_EQ(c.take(10), state->ksn());
  EXPECT_TRUE(c.variable().empty());
  EXPECT_EQ(c.at, f.body.size());
}

TEST_F(MeCommandScriptsTest, EncipheredTracksCanGoOutAsHexText) {
  swipe();
  // Reads in binary: skips the lead byte, the 10-byte masked PAN, the 20-byte hash and the track
  // mask, then track 1's empty field, and keeps track 2.
  const Bytes sealed = [&] {
    Cursor c{ask(0xD105, encipheredRead(0x02)).body};
    c.take(1 + 10 + 20 + 1);
    c.variable();
    return c.variable();
  }();
  state->setTracksAsHexText(true);
  // A second swipe comes before the second read, so the reader takes the card through an open
  // again.
  swipe();
  Cursor c{ask(0xD105, encipheredRead(0x02)).body};
  c.take(1 + 10 + 20 + 1);
  c.variable();
  std::string hex;
  // Uppercase hex, two characters per byte; the match requires the same card under the same key to
  // encipher the same way both times.
  for (uint8_t b : sealed) hex += {"0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 0x0F]};
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(c.variable(), ascii(hex));
}

TEST_F(MeCommandScriptsTest, PlainReadGivesTheTracksInClear) {
  swipe(*sim::cards::findStripe("stripe19"));
  // 0x07 asks for all three tracks; the layout up to the track mask matches the enciphered read.
  const MeFrame f = ask(0xD104, {0x07});
  Cursor c{f.body};
  c.take(1 + 10 + 20);
  EXPECT_EQ(c.byte(), 0x03) << "the card has no track 3";
  EXPECT_EQ(c.variable(), ascii(sim::cards::findStripe("stripe19")->track1));
  EXPECT_EQ(c.variable(), ascii(sim::cards::findStripe("stripe19")->track2));
  EXPECT_TRUE(c.variable().empty());
}

TEST_F(MeCommandScriptsTest, ReadsWithoutASwipedCardOrKeyAreRefused) {
  // With no card the reply is a success "00" carrying 0x61, not an error code.
  EXPECT_EQ(ask(0xD105, encipheredRead()).body, cat({ascii("00"), {0x61}})) << "no card taken";
  swipe();
  EXPECT_EQ(ask(0xD105, encipheredRead(0x06, 9)).body, ascii("99")) << "no key in slot 9";
  EXPECT_EQ(ask(0xD105, {0xFF, 0x06}).body, ascii("99")) << "a body cut short";
}

TEST_F(MeCommandScriptsTest, PinEntryGivesABlockBoundToTheSwipedAccount) {
  swipe();
  // Seven digits are keyed over 3 s; maxLen 6 keeps 123456.
  state->setPin({MePinScript::Outcome::Enter, "1234567", 3s});
  send(0x1A01, pinEntry(0x01, mecipher::sha1(stripe().pan)));
  EXPECT_EQ(state->screenText(), "请输入密码");
  advance(2.9);
  EXPECT_EQ(count(), 1u) << "answered before the keying ended";
  advance(0.1);
  const MeFrame f = reply(2);
  Cursor c{f.body};
  EXPECT_EQ(c.byte(), MeReaderState::kEnterKey);
  EXPECT_EQ(c.byte(), 6) << "at most six digits are taken";
  const Bytes clear = *mecipher::decipher(*state->workingKey(2), c.take(8));
  // 06 123456 FF.. XOR 0000 + the twelve digits before the check digit.
  EXPECT_EQ(clear, (Bytes{0x06, 0x12, 0x34 ^ 0x60, 0x56 ^ 0x90, 0xFF ^ 0x01, 0xFF ^ 0x23, 0xFF ^ 0x45, 0xFF ^ 0x67}));
  EXPECT_EQ(c.take(10), state->ksn());
}

TEST_F(MeCommandScriptsTest, PinEntryCancelWaitAndTimeOut) {
  // A cancel pressed before the entry answers at once, with no digits taken.
  state->pressCancel();
  EXPECT_EQ(ask(0x1A01, pinEntry(0x02, {})).body, cat({ascii("00"), {0x06, 0x00}}));

  // Wait keeps the entry open until digits are keyed; four digits give 2 + 20 bytes (key, count 4,
  // an 8-byte block and a 10-byte KSN).
  state->setPin({MePinScript::Outcome::Wait, "", {}});
  send(0x1A01, pinEntry(0x00, ascii(stripe().pan)));
  advance(5.0);
  state->keyIn("4321");
  const MeFrame keyed = reply(2);
  ASSERT_EQ(keyed.body.size(), 2u + 20u);
  EXPECT_EQ(keyed.body[3], 4);

  state->setPin({MePinScript::Outcome::Wait, "", {}});
  // Still Wait, but nobody keys: the 20 s limit ends the entry with "07", the third frame.
  send(0x1A01, pinEntry(0x02, {}, 20));
  advance(20.0);
  EXPECT_EQ(reply(3).body, ascii("07"));
}

TEST_F(MeCommandScriptsTest, LoadedKeysAreKeptAndAnswerTheirCheckValues) {
  // A master key under KEK code 02, then a working key under it whose clear
  // value is the classic DES test key: its check value is known.
  const Bytes master = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
  // The master key travels enciphered under the key-encryption key for code 02, and the body puts
  // it in master slot 1; the reply is "0000" plus the first six check-value bytes.
  const Bytes wrapped = *mecipher::encipher(*state->keyEncryptionKey(0x02), master);
  const MeFrame m = ask(0x1A02, cat({{0x02, 0x01}, var(wrapped)}));
  Bytes check = *mecipher::checkValue(master);
  check.resize(6);
  EXPECT_EQ(m.body, cat({ascii("0000"), check}));
  EXPECT_EQ(state->masterKey(1), master);

  const Bytes working = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The working key, enciphered under master 1, goes into working slot 3; the reply carries an
  // 8-byte check value.
  const MeFrame w = ask(0x1A05, cat({{0x03, 0x01, 0x03}, var(*mecipher::encipher(master, working))}));
  EXPECT_EQ(w.body, cat({ascii("0000"), {0xD5, 0xD4, 0x4F, 0xF7, 0x20, 0x68, 0x3D, 0x0D}}));
  EXPECT_EQ(state->workingKey(3), working);

  // No master key in slot 7 gives "0001".
  EXPECT_EQ(ask(0x1A05, cat({{0x03, 0x07, 0x03}, var(Bytes(8, 0))})).body, ascii("0001")) << "no master key 7";
}

TEST_F(MeCommandScriptsTest, MacOverChainedBlocksEqualsTheMacOverTheWhole) {
  const Bytes first(512, 0x31);
  const Bytes last = ascii("0200 000000012345");
  // flag 0x03 MACs the data alone, 0x01 starts a chain and 0x02 finishes it; each reply has the
  // MAC and the KSN.
  auto macOf = [&](uint8_t flag, const Bytes& data) {
    const MeFrame f = ask(0x1A04, cat({{0x03, 0x00, 0x01, flag}, var(data), var({})}));
    Cursor c{f.body};
    EXPECT_EQ(c.byte(), 0x03);
    EXPECT_EQ(c.text(2), "00");
    const Bytes mac = c.take(8);
    EXPECT_EQ(c.take(10), state->ksn());
    return mac;
  };
  const Bytes whole = macOf(0x03, cat({first, last}));
  macOf(0x01, first);
  EXPECT_EQ(macOf(0x02, last), whole);
  // The 0x01/0x02 pair carries chaining state across requests; the last block on its own gives a
  // different MAC.
  EXPECT_NE(macOf(0x03, last), whole);
}

TEST_F(MeCommandScriptsTest, ScreenTextKeypadAndOtherCodes) {
  // Displayed text stays on screen until A101 clears it, and the screen log keeps what was shown.
  EXPECT_EQ(ask(0xA10E, cat({var(gb("中文")), {0x05}})).body, ascii("00"));
  EXPECT_EQ(state->screenText(), "中文");
  EXPECT_EQ(ask(0xA101).body, ascii("00"));
  EXPECT_EQ(state->screenText(), "");
  EXPECT_EQ(state->screenLog().back(), "中文");

  state->pressKey(0x31);
  EXPECT_EQ(ask(0xB101).body, cat({ascii("00"), {0x31}}));
  // A key wait whose last byte 0x0A ends with "07" after 10 s; it is the fourth frame.
  send(0xB102, {0x00, 0x00, 0x00, 0x0A});
  advance(10.0);
  EXPECT_EQ(reply(4).body, ascii("07"));

  EXPECT_EQ(ask(0xE101).body, ascii("00"));
  EXPECT_EQ(ask(0xD102).body, ascii("00"));
}

// The person at the reader: a swipe waits for the next open and passes once,
// an inserted card stays until removed, keyed digits serve one PIN entry.
TEST_F(MeCommandScriptsTest, APersonsCardWaitsForTheOpenAndASwipePassesOnce) {
  // presentCard returns false and fills why when the card is refused.
  sim::MeCardholder person(state);
  std::string why;
  ASSERT_TRUE(person.presentCard(sim::cards::CardEntry::swipe, "stripe19", why)) << why;
  EXPECT_EQ(ask(0xD101, open(0x03, 60, "请刷卡")).body, cat({ascii("00"), {0x01}}));
  EXPECT_EQ(person.displayText(), "请刷卡");
  EXPECT_EQ(state->swipedCard()->pan, sim::cards::findStripe("stripe19")->pan);
  send(0xD101, open(0x03, 30));
  // No new swipe, so the second open times out at 30 s.
  advance(30.0);
  EXPECT_EQ(reply(2).body, ascii("07")) << "the swipe passed once";

  ASSERT_TRUE(person.presentCard(sim::cards::CardEntry::insert, "chip", why)) << why;
  EXPECT_EQ(ask(0xD101, open(0x03, 60)).body, cat({ascii("00"), {0x02}}));
  EXPECT_EQ(ask(0xD101, open(0x03, 60)).body, cat({ascii("00"), {0x02}})) << "an inserted card stays";
  person.removeCard();
  // After removal the open times out; it is the fifth frame counting the time-out at 30 s.
  send(0xD101, open(0x03, 30));
  advance(30.0);
  EXPECT_EQ(reply(5).body, ascii("07"));
}

TEST_F(MeCommandScriptsTest, APersonsPinServesOneEntryAndAnEntryWaitsForIt) {
  sim::MeCardholder person(state);
  swipe();
  // With no PIN script set, the entry waits for digits keyed by the person.
  send(0x1A01, pinEntry(0x02, {}));
  advance(5.0);
  EXPECT_EQ(count(), 1u) << "nobody keyed a PIN yet";
  person.keyPin("4321");
  const MeFrame keyed = reply(2);
  ASSERT_EQ(keyed.body.size(), 2u + 20u);
  EXPECT_EQ(keyed.body[2], MeReaderState::kEnterKey);
  EXPECT_EQ(keyed.body[3], 4);

  // The four digits were used up, so this entry times out at 20 s.
  send(0x1A01, pinEntry(0x02, {}, 20));
  advance(20.0);
  EXPECT_EQ(reply(3).body, ascii("07")) << "the digits served one entry";

  person.cancelPin();  // keyed before the entry asks
  EXPECT_EQ(ask(0x1A01, pinEntry(0x02, {})).body, cat({ascii("00"), {MeReaderState::kCancelKey, 0x00}}));
}

// Whoever shows the person the reader's display is told of each text shown
// or cleared; once the person is gone, nobody is.
TEST_F(MeCommandScriptsTest, ThePersonsObserverIsToldOfEachScreenChange) {
  // Counts observer calls; after the person's scope ends, a further screen change leaves it at 2.
  std::atomic<int> told{0};
  {
    sim::MeCardholder person(state);
    person.setChangeObserver([&told] { ++told; });
    EXPECT_EQ(ask(0xA10E, cat({var(gb("中文")), {0x05}})).body, ascii("00"));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ask(0xA101).body, ascii("00"));
    EXPECT_EQ(told, 2);
  }
  EXPECT_EQ(ask(0xA10E, cat({var(gb("中文")), {0x05}})).body, ascii("00"));
  EXPECT_EQ(told, 2);
}

TEST_F(MeCommandScriptsTest, APersonPresentsOnlyCardsThatExistAndFitTheEntry) {
  sim::MeCardholder person(state);
  struct Case {
    sim::cards::CardEntry entry;
    std::string profile;
    bool presented;
  };
  // Unknown profiles are refused; a stripe cannot be inserted or tapped, while a chip can be
  // swiped or tapped. why is empty exactly when the card is shown, and removeCard resets the state
  // before each case.
  const Case cases[] = {{sim::cards::CardEntry::swipe, "nosuch", false},
                        {sim::cards::CardEntry::insert, "stripe", false},
                        {sim::cards::CardEntry::tap, "stripe", false},
                        {sim::cards::CardEntry::swipe, "chip", true},
                        {sim::cards::CardEntry::tap, "chip", true}};
  for (const auto& c : cases) {
    person.removeCard();
    std::string why;
    EXPECT_EQ(person.presentCard(c.entry, c.profile, why), c.presented) << c.profile;
    EXPECT_EQ(why.empty(), c.presented) << c.profile << ": " << why;
    EXPECT_EQ(state->card().empty(), !c.presented) << c.profile;
  }
}

}  // namespace
