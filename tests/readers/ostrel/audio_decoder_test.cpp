/*
 * Checks the audio-channel reply parser. It turns one framed reply into a result record and an
 * outcome, and it may update a decoder state carried from call to call. A local helper builds
 * frames with a correct length and XOR check. Each test sets the state fields its reply depends
 * on: a pending key-serial request, the send mode, detector flags, a saved MAC, a print list or an
 * active repair. Length fields that point past the frame must leave a record that carries only the
 * status.
 */
#include <gtest/gtest.h>

#include "readers/ostrel/ostrel_audio_decoder.h"
#include "tests/readers/ostrel/ostrel_test_bytes.h"

namespace {

// A reply frame: 'm', length, 00 class code status, data length, data, XOR.
platform::Bytes reply(uint8_t cls, uint8_t code, uint8_t status, const platform::Bytes& data) {
  // The length counts the six bytes 00, class, code, status and the two data-length bytes, plus
  // the data. Two data bytes give length 8 and a 12-byte frame: 9 header bytes, 2 data bytes and 1
  // XOR byte.
  const size_t length = data.size() + 6;
  platform::Bytes f{0x6D, uint8_t(length >> 8), uint8_t(length), 0x00, cls, code, status, uint8_t(data.size() >> 8),
                    uint8_t(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  uint8_t x = 0;
  // The XOR byte covers every byte before it, 6D included.
  for (uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}

struct Decoded {
  OstrelAudioDecodeResult result;
  // The record is owned here so its fields can be read after parsing.
  std::unique_ptr<OstrelResultData> record = std::make_unique<OstrelResultData>();
};

Decoded decode(const platform::Bytes& frame, OstrelAudioDecoderState& state) {
  Decoded d;
  // The state is passed by reference because the parser clears or advances its fields.
  d.result = OstrelAudioDecoder::ParseResult(frame, *d.record, state);
  return d;
}

// A negative length is clamped to 0, so an unset field gives empty bytes.
platform::Bytes field(const uint8_t* bytes, int length) { return platform::Bytes(bytes, bytes + std::max(length, 0)); }

TEST(OstrelAudioDecoder, StatusesAndShortFrames) {
  OstrelAudioDecoderState state;
  struct Case {
    platform::Bytes frame;
    int outcome;
  };
  // The state is shared across these cases. A 5-byte frame is too short. Status 0x0A is outside
  // the accepted set and gives a raw record. Class 02, code 05, status 01 gives a timeout.
  const Case cases[] = {
      {H("6D 00 02 00 02"), kOstrelAudioTooShort},
      {reply(0x02, 0x00, 0x0A, H("01 02")), kOstrelAudioRecord},  // outside the accepted set
      {reply(0x02, 0x05, 0x01, {}), kOstrelAudioReaderTimeout},
  };
  for (const auto& c : cases) {
    auto d = decode(c.frame, state);
    EXPECT_EQ(d.result.outcome, c.outcome);
  }
  auto d = decode(reply(0x02, 0x00, 0x0A, H("01 02")), state);
  // The record keeps the status (10), class and code as the command, and the whole frame length
  // (12).
  EXPECT_EQ(d.record->status, 10);
  EXPECT_EQ(field(d.record->command, 2), H("02 00"));
  EXPECT_EQ(d.record->ksnLen, 0);
  EXPECT_EQ(d.record->rawFrameLen, 12);
}

TEST(OstrelAudioDecoder, KeySerialNumberBySendMode) {
  {
    OstrelAudioDecoderState state;
    state.getKsnPending = true;
    // With a request pending, the data is a 10-byte key serial number followed by the version. The
    // number comes back as lowercase hex, the flag is cleared and recording stops.
    const auto ksnFrame = reply(0x02, 0x00, 0x00, cat({run(10, 0xA0), ascii("V1.2.03")}));
    auto d = decode(ksnFrame, state);
    EXPECT_EQ(d.result.outcome, kOstrelAudioKsnDelivered);
    EXPECT_EQ(field(d.record->ksn, d.record->ksnLen), run(10, 0xA0));
    EXPECT_EQ(field(d.record->ver, d.record->verLen), ascii("V1.2.03"));
    EXPECT_EQ(d.result.ksn, "a0a1a2a3a4a5a6a7a8a9");
    EXPECT_EQ(d.result.ksnAndVersion, (std::vector<std::string>{"a0a1a2a3a4a5a6a7a8a9", "V1.2.03"}));
    EXPECT_FALSE(state.getKsnPending);
    EXPECT_TRUE(d.result.stopRecording);
  }
  {
    OstrelAudioDecoderState state;
    state.sendMode = 1;
    // In send mode 1, the 18 bytes split into an 8-byte key serial number and a 10-byte hardware
    // serial number, and no ksn is returned.
    auto d = decode(reply(0x02, 0x00, 0x00, run(18, 0x10)), state);
    EXPECT_EQ(d.result.outcome, kOstrelAudioRecord);
    EXPECT_EQ(field(d.record->ksn, d.record->ksnLen), run(8, 0x10));
    EXPECT_EQ(field(d.record->hardSerialNo, d.record->hardSerialNoLen), run(10, 0x18));
    EXPECT_FALSE(d.result.ksn.has_value());
  }
}

TEST(OstrelAudioDecoder, DetectorReadTakesItsLengthsByTheFlags) {
  // Track lengths 3, 2, 0 (5 bytes of track data), random 2, KSN 1, card number 2.
  const auto head = H("03 02 00 02 01 02");
  const auto body = cat({run(5, 0x40), H("E1 E2"), H("55"), ascii("62"), ascii("2612")});
  struct Case {
    uint8_t flags;
    platform::Bytes data;
    int t1, t2, t3;
  };
  // With flag 08 the record reports the repeated lengths 7, 8 and 9, yet the track data is still
  // cut by the first lengths, since cdmw stays five bytes.
  const Case cases[] = {
      {0x00, cat({head, body}), 3, 2, 0},
      {0x08, cat({head, H("07 08 09"), body}), 7, 8, 9},  // lengths again at 15-17, data from 18
  };
  for (const auto& c : cases) {
    OstrelAudioDecoderState state;
    state.detectorFlags = c.flags;
    auto d = decode(reply(0x02, 0x03, 0x00, c.data), state);
    EXPECT_EQ(d.result.outcome, kOstrelAudioDelivered);
    EXPECT_EQ(d.record->track1Length, c.t1);
    EXPECT_EQ(d.record->track2Length, c.t2);
    EXPECT_EQ(d.record->track3Length, c.t3);
    EXPECT_EQ(field(d.record->cdmw, d.record->cdmwLen), run(5, 0x40));
    EXPECT_EQ(field(d.record->ksn, d.record->ksnLen), H("55"));
    EXPECT_EQ(field(d.record->carddate, d.record->carddateLen), ascii("2612"));
    ASSERT_TRUE(d.result.decodeCompleted.has_value());
    // Entry 8 holds the expiry, and entry 11 is "-1".
    EXPECT_EQ(d.result.decodeCompleted->at(8), "2612");
    EXPECT_EQ(d.result.decodeCompleted->at(11), "-1");
  }
}

TEST(OstrelAudioDecoder, MacReplyComparesWithTheSavedValue) {
  // The returned bytes are the same in every case; only the saved value and the status change the
  // outcome.
  const auto returned = H("11 22 33 44 00 00 00 00");
  struct Case {
    platform::Bytes saved;
    uint8_t status;
    bool ok;
  };
  const Case cases[] = {
      {{}, 0x00, true},                               // after a MAC request: the status says
      {{}, 0x87, false},
      {H("11 22 33 44 00 00 00 00"), 0x87, true},     // after a check: the bytes say
      {H("11 22 33 45 00 00 00 00"), 0x00, false},
  };
  for (const auto& c : cases) {
    OstrelAudioDecoderState state;
    std::copy(c.saved.begin(), c.saved.end(), state.savedMac.begin());
    auto d = decode(reply(0x02, 0x06, c.status, returned), state);
    EXPECT_EQ(d.record->macOk, c.ok);
  }
}

TEST(OstrelAudioDecoder, TerminalTypeAndPrintContinuation) {
  OstrelAudioDecoderState state;
  // Class 09, code 1B gives the device kind as the hex of its single data byte, and recording goes
  // on.
  auto kind = decode(reply(0x09, 0x1B, 0x00, H("05")), state);
  EXPECT_EQ(kind.result.outcome, kOstrelAudioDelivered);
  EXPECT_EQ(kind.result.deviceKind, "05");
  EXPECT_FALSE(kind.result.stopRecording);

  state.printList = {H("01"), H("02"), H("03")};
  struct Case {
    uint8_t b;
    int outcome;
    size_t index;
    int package, total;
  };
  // Byte 0x23 gives package 2 of 3, next index 1 and outcome 1. Byte 0x33 gives package 3 of 3,
  // index 2 and outcome 0. The index is one less than the package in both cases, and byte 00 gives
  // no continuation.
  for (const auto& c : {Case{0x23, 1, 1, 2, 3}, Case{0x33, 0, 2, 3, 3}}) {
    auto d = decode(reply(0x0B, 0x01, 0x00, {c.b}), state);
    EXPECT_EQ(d.result.outcome, c.outcome);
    ASSERT_TRUE(d.result.printNext.has_value());
    EXPECT_EQ(d.result.printNext->index, c.index);
    EXPECT_EQ(d.result.printNext->package, c.package);
    EXPECT_EQ(d.result.printNext->total, c.total);
  }
  EXPECT_FALSE(decode(reply(0x0B, 0x01, 0x00, {0x00}), state).result.printNext.has_value());
}

TEST(OstrelAudioDecoder, PlainTracksEndAtTheDataAndThePanBlockFollows) {
  OstrelAudioDecoderState state;
  // The track fields take only the bytes before their FF separators, and the eight bytes after the
  // 00 are the PAN block.
  const auto data = cat({H("A1 A2"), H("FF FF"), H("B1 B2 B3"), H("FF"), H("00"), run(8, 0x70)});
  auto d = decode(reply(0x03, 0x01, 0x00, data), state);
  EXPECT_EQ(field(d.record->TrackA, d.record->TrackALen), H("A1 A2"));
  EXPECT_EQ(field(d.record->TrackB, d.record->TrackBLen), H("B1 B2 B3"));
  EXPECT_EQ(field(d.record->pan, d.record->panLen), run(8, 0x70));
}

TEST(OstrelAudioDecoder, LengthsBeyondTheFrameGiveAStatusOnlyRecord) {
  struct Case {
    const char* name;
    platform::Bytes frame;
    OstrelAudioDecoderState state;
  };
  OstrelAudioDecoderState mode2;
  mode2.communicationMode = 2;
  mode2.randomLength = 9;  // 7 - 9 random bytes
  // Each case's lengths point past its frame. The outcome is still a raw record, with the status
  // and frame length kept, all data lengths 0 and no decode list.
  std::vector<Case> cases = {
      {"track encryption d - 8", reply(0x02, 0x07, 0x00, run(5, 1)), {}},
      {"second issuance d - 2 - k", reply(0x09, 0x23, 0x00, H("00 09 01")), {}},
      {"card number longer than its field", reply(0x03, 0x00, 0x00, run(60, 1)), {}},
      {"format B random", reply(0x02, 0xA0, 0x00, cat({H("01 00 00 00 01 04"), run(4, 1)})), mode2},
      {"detector lengths", reply(0x02, 0x03, 0x00, H("FF FF FF 00 00 00")), {}},
  };
  // Each case carries its own copy of the state, so no case changes another.
  for (auto& c : cases) {
    auto d = decode(c.frame, c.state);
    EXPECT_EQ(d.result.outcome, kOstrelAudioRecord) << c.name;
    // Byte 6 is the status in the reply layout.
    EXPECT_EQ(d.record->status, c.frame[6]) << c.name;
    EXPECT_EQ(d.record->rawFrameLen, static_cast<int>(c.frame.size())) << c.name;
    EXPECT_EQ(d.record->cardnoLen + d.record->trackEncryptionLen + d.record->cdmwLen + d.record->icDataLen, 0)
        << c.name;
    EXPECT_FALSE(d.result.decodeCompleted.has_value()) << c.name;
  }
}

TEST(OstrelAudioDecoder, AFailedRepairPageEndsTheRepair) {
  OstrelAudioDecoderState state;
  // A failed page reply (status 0x87) while a repair is active is handled internally. It returns
  // "-1" and clears both the repair flag and the page.
  state.repairActive = true;
  state.repairPage = 1;
  auto failed = decode(reply(0x09, 0x22, 0x87, {}), state);
  EXPECT_EQ(failed.result.outcome, kOstrelAudioHandled);
  EXPECT_EQ(failed.result.param, "-1");
  EXPECT_FALSE(state.repairActive);
  EXPECT_EQ(state.repairPage, 0);
  // The next parameter reply is the caller's again.
  auto later = decode(reply(0x09, 0x22, 0x00, H("01")), state);
  EXPECT_EQ(later.result.outcome, kOstrelAudioDelivered);
  EXPECT_EQ(later.result.param, "01");
}

}  // namespace
