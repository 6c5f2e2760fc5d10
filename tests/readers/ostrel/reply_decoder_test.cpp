/*
 * Tests OstrelReplyDecoder::ParseResult. It fills an OstrelResultData record from one reply frame
 * and returns an OstrelDecodeResult that holds an outcome code and optional events for the caller.
 * An OstrelDecoderState steers the decoding: it carries the device kind, the card-read mode, the
 * debug flag and the key-repair progress, and ParseResult updates the repair part in place across
 * calls. A frame that is malformed anywhere leaves a record holding only its status, command bytes
 * and raw frame, with no events. With debug on, the decoder may log, but never any card data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/foundation/text.h"
#include "readers/ostrel/ostrel_hex.h"
#include "readers/ostrel/ostrel_reply_decoder.h"
#include "tests/readers/ostrel/ostrel_test_bytes.h"

namespace reply_decoder_test {

// A negative or zero length gives no bytes, so an unset field with Len -1 compares as empty.
platform::Bytes field(const uint8_t* bytes, long len) { return platform::Bytes(bytes, bytes + (len > 0 ? len : 0)); }
// Pairs each record buffer with its matching Len member, such as pan and panLen.
#define FIELD(rec, name) field((rec).name, (rec).name##Len)

struct Decoded {
  OstrelDecodeResult result;
  OstrelResultData rec;
};

Decoded decode(const platform::Bytes& frame, OstrelDecoderState state = {}) {
  Decoded d;
  d.result = OstrelReplyDecoder::ParseResult(frame, d.rec, state);
  return d;
}

// True when any event is present. Status-only records must have none.
bool hasEvents(const OstrelDecodeResult& r) {
  return r.deviceKind || r.icResponse || r.loadParam || r.ksnAndVersion || r.decodeCompleted || r.repairNextPage ||
         r.repairFinished;
}

// Everything zero except status, command and the raw frame.
void expectStatusOnly(const OstrelResultData& rec, const platform::Bytes& frame) {
  OstrelResultData expected;
  // memcmp compares padding too, so the expected record is zeroed in full before the few fields
  // are set.
  std::memset(&expected, 0, sizeof expected);
  // The raw frame is capped at the record's 1024-byte buffer, the same cap the decoder applies.
  expected.rawFrameLen = static_cast<int32_t>(std::min<size_t>(frame.size(), 1024));
  std::memcpy(expected.rawFrame, frame.data(), expected.rawFrameLen);
  // Status is frame byte 6 and the command is bytes 4 and 5, the class and code that replyFrame
  // writes.
  expected.status = frame[6];
  expected.command[0] = frame[4];
  expected.command[1] = frame[5];
  EXPECT_EQ(std::memcmp(&rec, &expected, sizeof rec), 0) << "status " << rec.status;
}

const platform::Bytes kTrack16 = run(16, 0x60);
const platform::Bytes kPan = run(8, 0x80);
const platform::Bytes kPinBlock = run(8, 0xA0);
const platform::Bytes kField55 = H("9F 26 02 11 22 95");

// A chip card read in mode 1: encrypted track, PAN block, expiry date, PIN,
// then sequence number, CVM result, field 55 and the PSAM number.
platform::Bytes chipCardRead() {
  // The PIN block, field 55 and PSAM number each follow their own length: 08, 00 06 and 08. The
  // sequence number comes as length 01, value 01.
  return replyFrame(0x02, 0xA0, 0x00,
                    cat({H("00 10 04 00 01 1C"), kTrack16, kPan, ascii("2612"), H("08"), kPinBlock, H("00 00"),
                         H("01 01"), H("1E 03 00"), H("00 06"), kField55, H("08"), run(8, 0x01)}));
}

TEST(OstrelReplyDecoder, ShortFrameHasNoRecord) {
  EXPECT_EQ(decode(H("6D 00 06 00 02")).result.outcome, kOstrelTooShort);
  // Status is present, but the data length bytes at indexes 7 and 8 are not, so there is still no
  // record.
  EXPECT_EQ(decode(H("6D 00 06 00 02 80 00 00")).result.outcome, kOstrelTooShort);  // no data length yet
}

TEST(OstrelReplyDecoder, ExtendedKsnFillsPsamAndHardwareNumber) {
  const auto frame = H("6D 00 18 00 02 80 00 00 12 01 02 03 04 05 06 07 08 11 12 13 14 15 16 17 18 19 1A E6");
  // Checks the hand-written literal against the helper. Its data length is 0x12 = 18, which is 8
  // PSAM bytes plus 10 hardware bytes.
  EXPECT_EQ(frame, replyFrame(0x02, 0x80, 0x00, cat({run(8, 0x01), run(10, 0x11)})));
  const auto d = decode(frame);
  EXPECT_EQ(d.result.outcome, kOstrelRecord);
  EXPECT_EQ(FIELD(d.rec, psamno), run(8, 0x01));
  EXPECT_EQ(FIELD(d.rec, hardSerialNo), run(10, 0x11));
  EXPECT_EQ(FIELD(d.rec, rawFrame), frame);
}

TEST(OstrelReplyDecoder, StripeCardReadWithoutPanBlock) {
  const auto track = run(24, 0x30);
  // The last header byte, 0x18 = 24, is the track length. This frame has no PAN block, so panLen
  // and carddateLen stay 0.
  const auto d = decode(replyFrame(0x02, 0xA0, 0x00, cat({H("20 00 00 00 00 18"), track})));
  EXPECT_EQ(d.result.outcome, kOstrelRecord);
  EXPECT_EQ(FIELD(d.rec, trackEncryption), track);
  EXPECT_EQ(d.rec.panLen, 0);
  EXPECT_EQ(d.rec.carddateLen, 0);
  EXPECT_EQ(d.rec.cardType[0], 0x00);
}

TEST(OstrelReplyDecoder, ChipCardReadInPinMode) {
  OstrelDecoderState state;
  state.cardReadMode = 1;
  const auto d = decode(chipCardRead(), state);
  EXPECT_EQ(d.result.outcome, kOstrelRecord);
  EXPECT_EQ(d.rec.status, 0);
  EXPECT_EQ(d.rec.cardType[0], 0x01);
  EXPECT_EQ(FIELD(d.rec, trackEncryption), kTrack16);
  EXPECT_EQ(FIELD(d.rec, pan), kPan);
  EXPECT_EQ(FIELD(d.rec, carddate), ascii("2612"));
  EXPECT_EQ(FIELD(d.rec, pin), kPinBlock);
  EXPECT_EQ(FIELD(d.rec, xulieData), H("01"));
  EXPECT_EQ(FIELD(d.rec, cvmData), H("1E 03 00"));
  EXPECT_EQ(FIELD(d.rec, data55), kField55);
  EXPECT_EQ(FIELD(d.rec, psamno), run(8, 0x01));
}

TEST(OstrelReplyDecoder, PlainTracksAreSplitOverAllTheData) {
  // With the separator FF FF, TrackA is 2 bytes and TrackB the 16 bytes after the second FF.
  const auto d = decode(replyFrame(0x03, 0x01, 0x00, cat({H("31 32 FF FF"), run(16, 0x40)})));
  EXPECT_EQ(FIELD(d.rec, TrackA), H("31 32"));
  EXPECT_EQ(FIELD(d.rec, TrackB), run(16, 0x40));

  const auto one = decode(replyFrame(0x03, 0x01, 0x00, cat({H("31 32 FF"), run(17, 0x40)})));
  EXPECT_EQ(one.rec.TrackALen, 2);
  EXPECT_EQ(one.rec.TrackBLen, 17);
  // With one FF, TrackB takes the 17 bytes that follow it, and the plaintext length covers all 20
  // data bytes, 2 + 1 + 17.
  EXPECT_EQ(one.rec.trackPlaintextLen, 20);
}

TEST(OstrelReplyDecoder, TerminalTypeReportsDeviceKindAndFacts) {
  // The first byte, 0x12, is the device kind. The length-prefixed 02 AB CD fills both the hardware
  // serial and the KSN, and 03 prefixes the version text.
  const auto d = decode(replyFrame(0x09, 0x1B, 0x00,
                                   cat({H("12 00 43 00"), H("02 AB CD"), H("03"), ascii("1.2"),
                                        H("0A 90 00"), run(8, 0x01)})));
  EXPECT_EQ(d.result.outcome, kOstrelRecord);
  EXPECT_EQ(d.result.deviceKind, 12);
  EXPECT_EQ(FIELD(d.rec, hardSerialNo), H("AB CD"));
  EXPECT_EQ(FIELD(d.rec, ksn), H("AB CD"));
  EXPECT_EQ(FIELD(d.rec, ver), ascii("1.2"));
  EXPECT_EQ(FIELD(d.rec, psamno), run(8, 0x01));

  // Four data bytes still give the device kind, even with no further facts.
  EXPECT_EQ(decode(replyFrame(0x09, 0x1B, 0x00, H("05 00 00 00"))).result.deviceKind, 5);
}

TEST(OstrelReplyDecoder, DeviceKind5KsnAndCardReadBecomeEvents) {
  OstrelDecoderState kind5;
  kind5.deviceKind = 5;
  // For kind 5, the 10 KSN bytes come back as lower-case hex and the version comes back as text.
  const auto ksn = decode(replyFrame(0x02, 0x00, 0x00, cat({run(10, 0xA1), ascii("V1.0.00")})), kind5);
  EXPECT_EQ(ksn.result.outcome, kOstrelKind5Ksn);
  ASSERT_TRUE(ksn.result.ksnAndVersion);
  EXPECT_EQ(*ksn.result.ksnAndVersion, (std::vector<std::string>{"a1a2a3a4a5a6a7a8a9aa", "V1.0.00"}));

  // F1 0x80: track lengths follow; random number at the end of the track block; a PAN block.
  const auto cdmw = run(20, 0xC0);
  // The track block is 0x14 = 20 bytes: the first 12 are the encrypted tracks (cdmwLen 12) and the
  // last 8 are the random number. These two are rendered in upper-case hex, unlike the KSN event
  // and readBuf.
  const auto frame = replyFrame(0x02, 0xA0, 0x00,
                                cat({H("80 00 00 00 00 14"), cdmw, H("25 37 00"), ascii("2612"), H("04"),
                                     ascii("6228"), kPan, H("03 AA BB CC")}));
  const auto card = decode(frame, kind5);
  EXPECT_EQ(card.result.outcome, kOstrelKind5CardRead);
  ASSERT_TRUE(card.result.decodeCompleted);
  const auto& done = *card.result.decodeCompleted;
  EXPECT_EQ(done.encTracks, "C0C1C2C3C4C5C6C7C8C9CACB");
  EXPECT_EQ(done.randomNumber, "CCCDCECFD0D1D2D3");
  EXPECT_EQ(done.track1Length, 0x25);
  EXPECT_EQ(done.track2Length, 0x37);
  EXPECT_EQ(done.cardNumber, "6228");
  EXPECT_EQ(done.pan, "8081828384858687");
  EXPECT_EQ(done.expiryDate, "2612");
  EXPECT_EQ(done.ksn, "AABBCC");
  EXPECT_EQ(done.cardType, 0);
  EXPECT_EQ(done.emvDataInfo, "");
  EXPECT_EQ(done.readBuf, OstrelHex::bytesToHex(frame));
  EXPECT_EQ(card.rec.cdmwLen, 12);
}

TEST(OstrelReplyDecoder, StatusesChooseTheOutcome) {
  struct Case {
    uint8_t cls, code, status;
    int deviceKind;
    int outcome;
  };
  // The same status can mean different things by device kind: 0x86 on an A0 reply is a parameter
  // reply by default but an IC delivery for kind 5. 0xFC falls through to a plain record.
  const Case cases[] = {
      {0x02, 0x80, 0x01, -1, kOstrelReaderTimeout}, {0x02, 0x93, 0x81, -1, kOstrelReaderTimeout},
      {0x02, 0x93, 0x80, -1, kOstrelWaitingForCard}, {0x02, 0xA0, 0x80, -1, kOstrelWaitingForCard},
      {0x02, 0xA0, 0x84, -1, kOstrelEmvBusy},        {0x02, 0xA0, 0x86, -1, kOstrelParamHandled},
      {0x02, 0xA0, 0x81, 5, kOstrelKind5Status81},   {0x02, 0xA0, 0x86, 5, kOstrelIcDelivered},
      {0x02, 0xA0, 0xF2, 5, kOstrelKind5StatusF2},   {0x02, 0xA0, 0xFC, -1, kOstrelRecord},
  };
  for (const auto& c : cases) {
    OstrelDecoderState state;
    state.deviceKind = c.deviceKind;
    const auto d = decode(replyFrame(c.cls, c.code, c.status, {}), state);
    EXPECT_EQ(d.result.outcome, c.outcome) << int(c.code) << "/" << int(c.status) << " kind " << c.deviceKind;
  }
}

TEST(OstrelReplyDecoder, MalformedRepliesArriveAsStatusOnly) {
  auto pastFrame = replyFrame(0x02, 0x80, 0x00, cat({run(8, 0x01), run(10, 0x11)}));
  // 0x13 = 19 stated against the 18 bytes actually carried.
  pastFrame[8] = 0x13;  // one byte more than the frame carries
  struct Case {
    const char* name;
    platform::Bytes frame;
    int deviceKind;
  };
  // Each frame is wrong in one place only. expectStatusOnly then proves that fields decoded before
  // the fault are cleared too, not kept.
  const Case cases[] = {
      {"unknown status", replyFrame(0x02, 0x80, 0x0A, cat({run(8, 0x01), run(10, 0x11)})), -1},
      {"length past the frame", pastFrame, -1},
      {"extended KSN too short", replyFrame(0x02, 0x80, 0x00, run(10, 0x01)), -1},
      {"track shorter than its PAN block", replyFrame(0x02, 0xA0, 0x00, cat({H("00 00 00 00 00 04"), run(12, 1)})), -1},
      {"field 55 beyond its field",
       replyFrame(0x02, 0xA0, 0x00,
                  cat({H("20 00 00 00 01 00  00 00 00 00 00 00 01 2D"), platform::Bytes(301, 0x55)})), -1},
      {"encryption without its PAN block", replyFrame(0x02, 0x07, 0x00, run(5, 1)), -1},
      {"script longer than the reply", replyFrame(0x09, 0x23, 0x00, H("00 09 01 02")), -1},
      {"card number beyond its field", replyFrame(0x03, 0x00, 0x00, platform::Bytes(60, 0x31)), -1},
      {"random longer than the track block", replyFrame(0x02, 0xA0, 0x00, H("00 00 00 00 00 04 01 02 03 04")), 5},
      {"tracks past the frame", replyFrame(0x03, 0x01, 0x00, platform::Bytes(201, 0x31)), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OstrelDecoderState state;
    state.deviceKind = c.deviceKind;
    const auto d = decode(c.frame, state);
    EXPECT_EQ(d.result.outcome, kOstrelRecord);
    EXPECT_FALSE(hasEvents(d.result));
    expectStatusOnly(d.rec, c.frame);
  }
  // A frame longer than the record keeps its first 1024 bytes.
  const auto big = replyFrame(0x02, 0xFF, 0x00, platform::Bytes(1500, 0x31));
  const auto d = decode(big);
  EXPECT_EQ(d.rec.rawFrameLen, 1024);
  expectStatusOnly(d.rec, big);
}

TEST(OstrelReplyDecoder, SecondIssuanceAnswersTheIcResponse) {
  // A two-byte script length of 2 takes AA BB as the script, and the remaining bytes become the
  // data. Both are given as lower-case hex.
  const auto ok = decode(replyFrame(0x09, 0x23, 0x00, H("00 02 AA BB 01 02 03")));
  EXPECT_EQ(ok.result.outcome, kOstrelIcDelivered);
  ASSERT_TRUE(ok.result.icResponse);
  EXPECT_EQ(ok.result.icResponse->result, 0);
  EXPECT_EQ(ok.result.icResponse->script, "aabb");
  EXPECT_EQ(ok.result.icResponse->data, "010203");

  // A failed issuance still raises the IC response, with result -1 and empty strings.
  const auto failed = decode(replyFrame(0x09, 0x23, 0x86, {}));
  ASSERT_TRUE(failed.result.icResponse);
  EXPECT_EQ(failed.result.icResponse->result, -1);
  EXPECT_EQ(failed.result.icResponse->script, "");
  EXPECT_EQ(failed.result.icResponse->data, "");
}

TEST(OstrelReplyDecoder, KeyRepairPagesAndItsFailure) {
  OstrelDecoderState state;
  state.repairActive = true;
  state.repairPage = 1;
  // The unique_ptr lives until the end of the full expression, so the record reference stays valid
  // for the call. Only the result and the state are checked.
  auto step = OstrelReplyDecoder::ParseResult(replyFrame(0x09, 0x22, 0x00, H("01")),
                                              *std::make_unique<OstrelResultData>(), state);
  EXPECT_TRUE(step.repairNextPage);
  step = OstrelReplyDecoder::ParseResult(replyFrame(0x09, 0x22, 0x00, H("02")),
                                         *std::make_unique<OstrelResultData>(), state);
  // Page 2 ends the repair, and ParseResult clears repairActive in the caller's state.
  EXPECT_TRUE(step.repairFinished);
  EXPECT_FALSE(state.repairActive);

  // A failed page ends the repair, so the next parameter reply is the caller's.
  state.repairActive = true;
  state.repairPage = 1;
  step = OstrelReplyDecoder::ParseResult(replyFrame(0x09, 0x22, 0x86, {}), *std::make_unique<OstrelResultData>(),
                                         state);
  EXPECT_EQ(step.outcome, kOstrelParamHandled);
  // A failed page reports "-1" as the parameter result and resets the state to inactive, page 0.
  EXPECT_EQ(step.loadParam, "-1");
  EXPECT_FALSE(state.repairActive);
  EXPECT_EQ(state.repairPage, 0);
  step = OstrelReplyDecoder::ParseResult(replyFrame(0x09, 0x22, 0x00, H("31 32")),
                                         *std::make_unique<OstrelResultData>(), state);
  // With repair off, the reply data comes back as hex parameter text and no repair event is
  // raised.
  EXPECT_EQ(step.loadParam, "3132");
  EXPECT_FALSE(step.repairNextPage);
}

TEST(OstrelReplyDecoder, DiagnosticsCarryNoCardData) {
  struct Capture {
    std::mutex lock;
    std::vector<std::string> lines;
  };
  // The sink keeps its own copy of the shared_ptr, and the lock guards the vector in case the sink
  // is called from another thread.
  auto capture = std::make_shared<Capture>();
  platform::log::setLevel(platform::log::Level::Debug);
  platform::log::setSink([capture](platform::log::Level, std::string_view, std::string_view m) {
    std::lock_guard guard(capture->lock);
    capture->lines.emplace_back(m);
  });
  OstrelDecoderState state;
  state.cardReadMode = 1;
  decode(chipCardRead(), state);
  // Without the debug flag, nothing is logged even at Debug level.
  EXPECT_TRUE(capture->lines.empty());

  state.debug = true;
  decode(chipCardRead(), state);
  decode(replyFrame(0x03, 0x01, 0x00, cat({H("31 32 FF"), kTrack16})), state);
  // The sink and level are put back before the checks, so a failed expectation can't leave logging
  // captured.
  platform::log::setSink(nullptr);
  platform::log::setLevel(platform::log::Level::Info);

  EXPECT_FALSE(capture->lines.empty());
  // Each secret is the first 8 hex characters of a card field, or the start of a frame. Both
  // letter cases are searched, so neither hex style may slip through.
  const std::string secrets[] = {OstrelHex::bytesToHex(kTrack16).substr(0, 8), OstrelHex::bytesToHex(kPan).substr(0, 8),
                                 OstrelHex::bytesToHex(kPinBlock).substr(0, 8), "6d00"};
  for (const auto& line : capture->lines) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(platform::text::toUpper(line).find(platform::text::toUpper(secret)), std::string::npos) << line;
    }
  }
}

}  // namespace reply_decoder_test
