/*
 * Feeds raw reader replies to the reply validator under each client code, and checks which
 * validation state it announces to its observer and with what data. A recorder observer copies the
 * state, payload bytes, payload dictionary and command ID at each announcement, then sets the
 * validator's state back to 0. On the buffered path, split replies wait until a delayed call
 * fires, which a manual scheduler here triggers on demand. Byte-stuffing, old-protocol and
 * expected-length helpers are checked directly, and a seeded random sweep checks that no reply
 * yields more than one announcement.
 */
#include <gtest/gtest.h>

#include <random>

#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/validate_signal_result.h"
#include "crc_bytes.h"
#include "support/test_bytes.h"

using platform::Bytes;
using platform::Dictionary;
using V = GA_ValidateSignalResult;

namespace {

// Records each announcement the way the transport controller would react to it.
struct Recorder : GA_ValidateSignalResultObserver {
  // One entry per announcement, so tests can tell no announcement from a repeated one.
  std::vector<int32_t> states;
  Bytes data;
  Dictionary dict;
  uint8_t cmdId = 0;
  void validateSignalResultDidFinish(GA_ValidateSignalResult& v) override {
    states.push_back(v.getCmdOrAckValidationState());
    data = v.commandDataResult();
    dict = v.commandDataResultDict();
    cmdId = v.cCmdID();
    // Setting the state back here is why the validator reads 0 once the call returns.
    v.SetCmdOrAckValidationState(0);
  }
};

// Holds at most one pending call: each schedule replaces it and records the requested delay.
struct ManualScheduler : GA_DelayedCallScheduler {
  std::function<void()> pending;
  double delay = 0;
  void schedule(double d, std::function<void()> call) override {
    delay = d;
    pending = std::move(call);
  }
  void cancel() override { pending = nullptr; }
  void fire() {
    // The call is moved out and cleared before it runs, so a call that schedules again is not
    // wiped afterwards.
    auto call = std::move(pending);
    pending = nullptr;
    if (call) call();
  }
};

struct Fixture {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  V validator;
  Fixture() { validator.setObserver(recorder); }
  void run(int32_t clientCode, const Bytes& reply, int32_t subProtocol = 0) {
    // The declared length equals the reply size, and false keeps replies off the buffered path.
    validator.validateForClientCode(clientCode, subProtocol, static_cast<int32_t>(reply.size()), reply, false);
  }
};

}  // namespace

// The case labels tie state 2 to bad CRCs and sums, 3 to length, short-reply and pair-check
// failures, and 4 to replies that never started or are too short. An empty list means nothing was
// announced: client code 2, a zero-length reply, a stuffed C05 reply or leading zeros under C06.
TEST(ReplyValidation, StatesByClientCode) {
  struct Case {
    const char* what;
    int32_t clientCode;
    Bytes reply;
    std::vector<int32_t> states;
    Bytes data;
  } cases[] = {
      {"C05 ack", 7, H("F1 50 00 0B"), {1}, H("50 00")},
      {"C05 start-up", 4, H("66 07 00 3F 00"), {1}, H("66 07 00 3F 00")},
      {"C05 data", 4, withCrc(H("10 80 00 02 AB CD")), {1}, H("AB CD")},
      {"C05 long length", 7, withCrc(H("10 00 01 00 01 02 03 04 05")), {3}, {}},
      {"C05 bad crc", 7, H("10 00 00 01 AB 00"), {2}, {}},
      {"C05 stuffed bad crc", 7, H("AA 00 00 01 AB 00"), {}, {}},
      {"C05 short ack", 7, H("F1 50 00"), {3}, {}},
      {"C05 pair check", 4, withCrc(cat({H("27 00 00 04"), ascii("abc"), H("A5")})), {1}, ascii("abc")},
      {"C05 pair check wrong", 4, withCrc(cat({H("27 00 00 04"), ascii("abc"), H("A4")})), {3}, {}},
      {"code 2 validates nothing", 2, H("F1 50 00 0B"), {}, {}},
      {"zero length", 7, {}, {}, {}},
      {"C01 escaped", 3, H("9B 10 00 01 D6 D6 5E B9"), {1}, H("10 00 01 D6")},
      {"C01 not started", 3, H("10 00 01 00"), {4}, {}},
      {"C03 0x17", 1, H("17 99"), {1}, {}},
      {"C03 ack", 1, withCrc(H("F1 02 AA BB")), {1}, H("AA BB")},
      {"C04 long form", 0, H("99 FF 02 01 02 C2"), {1}, H("01 02")},
      {"C04 short", 0, H("10 05 01"), {3}, {}},
      {"C06 even", 5, H("02 10 05 4C 03"), {1}, H("05")},
      {"C06 too short", 5, H("02 10 05 4C"), {4}, {}},
      {"C06 zeros ignored", 5, H("00 00 12"), {}, {}},
      {"C07 ack", 6, withCrc(H("F1 00 12 34")), {1}, H("12 34")},
      {"C08 sub-packet", 11, H("F0 04 10 01 AA E8 69"), {1}, H("AA")},
      {"C08 bad sum", 11, H("F1 04 10 01"), {2}, {}},
      {"C09", 10, H("01 02"), {1}, H("01 02")},
      {"C10", 12, H("01 02"), {1}, H("01 02")},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.run(c.clientCode, c.reply);
    EXPECT_EQ(f.recorder->states, c.states) << c.what;
    // The payload is compared only when validation succeeded, since failures carry no data.
    if (!c.states.empty() && c.states[0] == 1) {
      EXPECT_EQ(f.recorder->data, c.data) << c.what;
    }
  }
}

TEST(ReplyValidation, C05AckIdAndEvents) {
  Fixture f;
  f.run(7, H("F1 50 00 0B"));
  // The command ID is the reply's first byte.
  EXPECT_EQ(f.recorder->cmdId, 0xF1);
  EXPECT_EQ(f.validator.getCmdOrAckValidationState(), 0);
  EXPECT_EQ(f.validator.Debug_ReceivedHexString(), "[Length: 4]:F150000B");
  // States 2, 3 and 4 map to events 12, 13 and 14. Success maps to -1.
  EXPECT_EQ(V::eventCodeForValidationState(2), 12);
  EXPECT_EQ(V::eventCodeForValidationState(3), 13);
  EXPECT_EQ(V::eventCodeForValidationState(4), 14);
  EXPECT_EQ(V::eventCodeForValidationState(1), -1);
}

TEST(ReplyValidation, C11ChannelFrames) {
  Fixture f;
  // Code 13 channel frames always announce state 5 with a dictionary. Five zero bytes give status
  // 0 and empty data.
  f.run(13, zeros(5));
  ASSERT_EQ(f.recorder->states, std::vector<int32_t>{5});
  EXPECT_EQ(f.recorder->dict.get("channelStatus").asInt(), 0);
  EXPECT_EQ(f.recorder->dict.get("channelDataLength").asInt(), 0);
  EXPECT_EQ(f.recorder->dict.get("channelData"), platform::Value(Bytes{}));

  Fixture g;
  // The flags byte C1 gives encrypted, resend and status 1. The byte 21 gives maximum block 2 and
  // current block 1, and 00 02 is the data length. wholeReceivedData keeps the frame including its
  // CRC.
  const Bytes frame = withCrc(H("C1 21 00 02 AB CD"));
  g.run(13, frame);
  const Dictionary& d = g.recorder->dict;
  EXPECT_TRUE(d.get("isEncrypted").asBool());
  EXPECT_TRUE(d.get("isResend").asBool());
  EXPECT_EQ(d.get("channelStatus").asInt(), 1);
  EXPECT_EQ(d.get("maxBlockIndex").asInt(), 2);
  EXPECT_EQ(d.get("currentBlockIndex").asInt(), 1);
  EXPECT_EQ(d.get("channelData"), platform::Value(H("AB CD")));
  EXPECT_EQ(d.get("wholeReceivedData"), platform::Value(frame));
}

TEST(ReplyValidation, C11SpecialCasesAndErrors) {
  // Old firmware reply 51 AA 00 00 <CRC-8>, byte-stuffed between AA and BB.
  const uint8_t crc = GA_Crc8(H("51 AA 00 00"));
  // None of these bytes may appear, so that the stuffed frame needs no escape inside it.
  ASSERT_TRUE(crc != 0xAA && crc != 0xBB && crc != 0xCC);
  const Bytes stuffed = cat({H("AA 51 CC AA 00 00"), {crc}, H("BB")});
  struct Case {
    const char* what;
    Bytes reply;
    Dictionary expected;  // empty: no state at all
  } cases[] = {
      {"format", H("00 00 00"), {{"ChannelValidationError", "ChannelValidationError_Format"}}},
      {"crc", H("00 00 00 01 AA 00"), {{"ChannelValidationError", "ChannelValidationError_Crc"}}},
      {"incomplete", H("00 00 00 05 AA BB"), {}},
      {"start-up", H("00 66 07 00 3F 00 00 03 E8 01 BD"), {{"SwitchAPI_isBT0x66StartUpResponse", true}}},
      {"swiper", withCrc(cat({H("F1"), zeros(10)})), {{"SwitchAPI_isSwiperCommand", true}}},
      {"old firmware", H("F1 50 00 0B"),
       {{"SwitchAPI_OldCommandData", H("F1 50 00 0B")}, {"SwitchAPI_isReceivedOldFirmwareCommand", true}}},
      {"old firmware bad check", H("F1 50 00 0C"), {}},
      {"stuffed old firmware", stuffed,
       {{"SwitchAPI_OldCommandData", stuffed}, {"SwitchAPI_isReceivedOldFirmwareCommand", true}}},
  };
  // The table covers: a frame too short for its header, a bad CRC, a frame still waiting for more
  // bytes (no announcement), a start-up reply, a swiper command, and an old-firmware reply
  // accepted only when its check byte matches, whether plain or stuffed.
  for (const auto& c : cases) {
    Fixture f;
    f.run(13, c.reply);
    if (c.expected.empty()) {
      EXPECT_TRUE(f.recorder->states.empty()) << c.what;
    } else {
      EXPECT_EQ(f.recorder->states, std::vector<int32_t>{5}) << c.what;
      EXPECT_EQ(f.recorder->dict, c.expected) << c.what;
    }
  }
}

TEST(ReplyValidation, ByteStuffingAndHelpers) {
  // AA…BB framing is removed, and a CC before BB is unescaped. Unclosed or unframed input passes
  // through unchanged.
  EXPECT_EQ(V::removeByteStuffing(H("AA 01 CC BB 02 BB")), H("01 BB 02"));
  EXPECT_EQ(V::removeByteStuffing(H("AA CC")), H("AA CC"));
  EXPECT_EQ(V::removeByteStuffing(H("01 CC BB")), H("01 CC BB"));
  EXPECT_TRUE(V::isOldCommandProtocol(H("AA F1 00")));
  EXPECT_FALSE(V::isOldCommandProtocol(H("F1")));
  EXPECT_FALSE(V::isOldCommandProtocol(H("F1 51")));
  // The big-endian length at bytes 2–3, plus 5, gives 0x0107. Fewer than four bytes give -1.
  EXPECT_EQ(V::getExpectedCommandLength_C11(H("00 00 01 02")), 0x0102 + 5);
  EXPECT_EQ(V::getExpectedCommandLength_C11(H("00 00 01")), -1);
  // This helper drops an odd trailing nibble, unlike the toolbox's, which pads on the left.
  EXPECT_EQ(V::hexStringToBytes("ABC"), H("AB"));
  EXPECT_TRUE(V::hexStringToBytes("A").empty());
}

TEST(ReplyValidation, C04CommandSetNamesPassCardDataWhole) {
  Fixture f;
  // A reply whose lead byte equals a registered format-ID value is passed on whole.
  f.validator.setCmdSetDict(Dictionary{{"kCmd_GetKsn", 0x30}, {"kFormatID_0x31", 0x31}});
  f.run(0, H("31 FF FF"));
  EXPECT_EQ(f.recorder->states, std::vector<int32_t>{1});
  EXPECT_EQ(f.recorder->data, H("31 FF FF"));
}

TEST(ReplyValidation, ZUdorarGenericReply) {
  // 22, any, L, command set 00 01, data 05, pair byte, CRC-8 with FF in place of byte 1.
  const Bytes data = H("05");
  // The pair byte covers the data, and the CRC-8 covers every byte before it. Byte 1 is changed
  // after the CRC is taken and still validates.
  Bytes body = cat({H("22 FF 00 04 00 01"), data, {GA_Crc16PairCheckByte(data)}});
  body.push_back(GA_Crc8(body));
  body[1] = 0x37;  // byte 1 is not checked
  Fixture f;
  f.run(0, body);
  EXPECT_EQ(f.recorder->states, std::vector<int32_t>{1});
  EXPECT_EQ(f.recorder->data, data);
  EXPECT_EQ(f.recorder->dict.get("cmdSetID").asString(), "0001");
}

TEST(ReplyValidation, C06PiecesOverBluetooth2ValidateOnceAfterTheDelay) {
  Fixture f;
  auto scheduler = std::make_shared<ManualScheduler>();
  f.validator.setDelayedCallScheduler(scheduler);
  // true selects the buffered path. Nothing is announced until the scheduled 0.25 s call fires.
  // The joined reply 02 10 05 4C 03 is then validated once and the buffer emptied.
  f.validator.validateForClientCode(5, 0, 3, H("02 10 05"), true);
  EXPECT_TRUE(f.recorder->states.empty());
  f.validator.validateForClientCode(5, 0, 2, H("4C 03"), true);
  EXPECT_TRUE(f.recorder->states.empty());
  EXPECT_EQ(scheduler->delay, 0.25);
  scheduler->fire();
  EXPECT_EQ(f.recorder->states, std::vector<int32_t>{1});
  EXPECT_EQ(f.recorder->data, H("05"));
  EXPECT_TRUE(f.validator.tempBTv2Data().empty());
}

// Random replies under every client code end in a state or none, never a crash.
TEST(ReplyValidation, MalformedRepliesNeverCrash) {
  std::mt19937 rng(11);
  const uint8_t leads[] = {0x00, 0x02, 0x17, 0x20, 0x22, 0x27, 0x51, 0x66, 0x99, 0x9B, 0xAA, 0xD0, 0xF0, 0xF1, 0xF2};
  for (int32_t code = 0; code <= 14; ++code) {
    for (uint8_t lead : leads) {
      for (size_t size = 1; size < 40; ++size) {
        Bytes r(size);
        // About one byte in four is forced to FF.
        for (auto& b : r) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
        r[0] = lead;
        Fixture f;
        // The declared length is five more than the data, so every reply arrives as incomplete.
        f.validator.validateForClientCode(code, 1, static_cast<int32_t>(size) + 5, r, false);
        EXPECT_LE(f.recorder->states.size(), 1u);
      }
    }
  }
}
