/*
 * Runs the toolbox's track-data packet decoder over each supported format ID using hand-built
 * packets, and checks the dictionary it returns: masked and clear card numbers, expiry, cardholder
 * name, track lengths, enciphered tracks and error entries. Fixed-key formats place their content
 * in a block ending in an inner CRC-8, encipher that block, and give the whole packet an outer
 * CRC. Bad packets of a supported format return a dictionary with a single Error key, while
 * unsupported format IDs return no result. A seeded random sweep shows every format still yields a
 * non-empty result from malformed packets.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/foundation/log.h"
#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/transport_toolbox.h"
#include "crc_bytes.h"
#include "support/test_bytes.h"

using platform::Bytes;
using platform::Dictionary;
using TB = GA_TransportToolbox;

namespace {

// The name field is a fixed 26 bytes: shorter text is filled with spaces, and longer text is cut.
Bytes name26(std::string_view text) {
  Bytes b = ascii(text);
  b.resize(26, ' ');
  return b;
}

// A missing result fails the test and falls back to an empty dictionary, so the checks that follow
// still run.
Dictionary decode(const Bytes& packet, int32_t clientCode = 4) {
  auto d = TB::decodeTrackDataPacketFormat(packet, clientCode);
  EXPECT_TRUE(d.has_value());
  return d.value_or(Dictionary{});
}

// "<absent>" tells a missing key apart from a key that is present with an empty string, which
// FlaggedFormats relies on.
std::string str(const Dictionary& d, std::string_view key) { return d.get(key).asString("<absent>"); }

// An enciphered block of the fixed-key formats: content, zero padding, inner CRC-8.
Bytes encipheredBlock(Bytes content) {
  while ((content.size() + 1) % 8 != 0) content.push_back(0x00);
  // Zeros are added until the content plus its one CRC byte fill whole 8-byte blocks, because the
  // cipher returns nothing otherwise. 7 content bytes need none; 9 need 6.
  return TB::getTempData3(withCrc(content));
}

}  // namespace

TEST(TrackData, Format16MasksAndCutsTheName) {
  // Only the first four and last four digits are in the packet. The 0x10 length (16 digits) fills
  // the middle with X. Then come the expiry, the 26-byte name, 10 zero bytes and 64 enciphered
  // bytes.
  const Bytes p = cat({H("16 10 6225 0012 2512"), name26("ZHANG/SAN^X"), zeros(10), Bytes(64, 0xEE)});
  const Dictionary d = decode(p);
  EXPECT_EQ(str(d, "formatID"), "22");
  EXPECT_EQ(str(d, "maskedPAN"), "6225XXXXXXXX0012");
  EXPECT_EQ(str(d, "expiryDate"), "2512");
  // The name is cut to 8 characters under both key spellings. partialTrack keeps all 26 characters
  // of the name field, and the 64 enciphered bytes become 128 hex characters.
  EXPECT_EQ(str(d, "cardholderName"), "ZHANG/SA");
  EXPECT_EQ(str(d, "cardHolderName"), "ZHANG/SA");
  EXPECT_EQ(str(d, "partialTrack").size(), 26u);
  EXPECT_EQ(str(d, "encTracks").size(), 128u);
}

TEST(TrackData, Formats1CAnd36TrackLengthsAreBcd) {
  // Here the first six and last four digits are stored. The length bytes are BCD, so 0x37 reads as
  // "37", not 55, and a zero track 3 length gives "0".
  const Bytes p1C = cat({H("1C 00 00 10 622588 7890 2512"), name26("LI/SI"), zeros(10), H("0000 37 40"), zeros(18)});
  const Dictionary d1C = decode(p1C);
  EXPECT_EQ(str(d1C, "maskedPAN"), "622588XXXXXX7890");
  EXPECT_EQ(str(d1C, "track1length"), "37");
  EXPECT_EQ(str(d1C, "track2Length"), "40");
  EXPECT_EQ(str(d1C, "track3length"), "0");
  EXPECT_EQ(str(d1C, "cardholderName").substr(0, 5), "LI/SI");

  const Bytes p36 = cat({H("36 10 622588 7890 2512"), name26("SMITH/JOHN^000"), zeros(10), H("37 40"), zeros(120)});
  const Dictionary d36 = decode(p36);
  EXPECT_EQ(str(d36, "formatID"), "36");
  // Format 36 cuts the name to 9 characters, while partialTrack keeps it through the '^'.
  EXPECT_EQ(str(d36, "cardholderName"), "SMITH/JOH");
  EXPECT_EQ(str(d36, "partialTrack").substr(0, 11), "SMITH/JOHN^");
  EXPECT_EQ(str(d36, "track1length"), "37");
}

TEST(TrackData, Format46NeverCarriesTheClearCardNumber) {
  // The card number is stored in the clear, filled with F to 10 bytes, but only the masked form
  // comes out. The length byte 0x25 reads as the number 37, unlike the BCD bytes of format 1C. A
  // zero track 3 length leaves no encTrack3 key, and "2010" gives service code "201".
  const Bytes p = cat({H("46 10 6225881234567890FFFF 2512"), zeros(10), H("25 00"), ascii(std::string(40, 'T')),
                       Bytes(108, 'U'), H("0102030405060708 2010")});
  const Dictionary d = decode(p);
  EXPECT_EQ(str(d, "maskedPAN"), "622588XXXXXX7890");
  EXPECT_EQ(d.get("PANLength").asInt(), 16);
  EXPECT_EQ(str(d, "track2Length"), "37");
  EXPECT_EQ(str(d, "encTrack2"), std::string(40, 'T'));
  EXPECT_FALSE(d.contains("encTrack3"));
  EXPECT_EQ(str(d, "serviceCode"), "201");
  EXPECT_EQ(str(d, "randomNumber"), "0102030405060708");
  // No output value may contain the clear card number.
  for (const auto& [key, value] : d) EXPECT_EQ(value.asString().find("6225881234567890"), std::string::npos) << key;
}

TEST(TrackData, Format46TrackLongerThanItsFieldFails) {
  const Bytes p = cat({H("46 10 6225881234567890FFFF 2512"), zeros(10), H("27 00"), Bytes(40, 'T'), Bytes(108, 'U'),
                       zeros(10)});
  // The error comes back as a one-entry dictionary, not as an empty result.
  EXPECT_EQ(decode(p), (Dictionary{{"Error", "CardDataLengthNotMatch 2"}}));
}

TEST(TrackData, Format55TrackLengthsAreDecimal) {
  // 0x25 and 0x68 read as 37 and 104. Format 55 also returns the clear card number.
  const Bytes p = cat({H("55 10 6225881234567890FFFF 2512"), zeros(16), zeros(16), H("25 68"), zeros(40), zeros(104),
                       H("2010")});
  const Dictionary d = decode(p);
  EXPECT_EQ(str(d, "track2length"), "37");
  EXPECT_EQ(str(d, "track3Length"), "104");
  EXPECT_EQ(str(d, "PAN"), "6225881234567890");
  EXPECT_EQ(str(d, "serviceCode"), "201");
}

TEST(TrackData, Format64) {
  const Bytes p = cat({H("64 10 622588 7890 2512"), zeros(8), zeros(8), zeros(4), zeros(4), H("10 00"), Bytes(24, 0xAB),
                       zeros(56), H("2210"), H("6225881234567890FFFF 00")});
  const Dictionary d = decode(p);
  EXPECT_EQ(str(d, "maskedPAN"), "622588XXXXXX7890");
  EXPECT_EQ(str(d, "track2length"), "16");
  EXPECT_EQ(str(d, "encTrack2").substr(0, 4), "ABAB");
  EXPECT_EQ(str(d, "encTrack3"), "");
  EXPECT_EQ(str(d, "serviceCode"), "221");
  EXPECT_EQ(str(d, "PAN"), "6225881234567890");
  EXPECT_FALSE(d.contains("ksn"));
}

TEST(TrackData, FlaggedFormats) {
  // Flags byte 80 selects only the card number. Every other field is still present with an empty
  // string rather than absent.
  const Dictionary d02 = decode(H("02 00 80 10 622588 7890"));
  EXPECT_EQ(str(d02, "maskedPAN"), "622588XXXXXX7890");
  for (const char* key : {"expiryDate", "cardholderName", "ksn", "timeStamp", "encTrack1", "encTrack2", "encTrack3"}) {
    EXPECT_EQ(str(d02, key), "") << key;
  }
  // Flag 08 selects only the service code: 02 01 gives "201".
  EXPECT_EQ(str(decode(H("54 00 08 02 01")), "serviceCode"), "201");
  // Flags C0 also ask for the expiry, but only the one byte 25 remains, so an error is returned.
  EXPECT_EQ(decode(H("02 00 C0 10 622588 7890 25")), (Dictionary{{"Error", "CardDataLengthNotMatch 2"}}));
}

TEST(TrackData, Format60DecryptsAndChecksBothCrcs) {
  // F1 = 0x24: expiry and a key serial number whose length is read from D[2].
  const Bytes block = encipheredBlock(H("0000 0612 0A 112233"));
  // The packet is 60 00 00, a two-byte block length, flags 24 00, then the block. A CRC covers all
  // of it.
  const Bytes packet = withCrc(cat({H("60 00 00"), TB::convertIntTo2ByteData(static_cast<int64_t>(block.size())),
                                    H("24 00"), block}));
  const Dictionary d = decode(packet);
  EXPECT_EQ(str(d, "productType"), "0");
  EXPECT_EQ(str(d, "expiryDate"), "0612");
  EXPECT_EQ(str(d, "ksn"), "112233");
  EXPECT_EQ(d.get("PANLength").asInt(), -1);
  EXPECT_EQ(str(d, "trackEncoding"), "");
  EXPECT_FALSE(d.contains("PAN"));

  Bytes badOuter = packet;
  // Flipping the last byte breaks only the outer CRC.
  badOuter.back() ^= 0x01;
  EXPECT_EQ(decode(badOuter), (Dictionary{{"Error", "CRCError"}}));
  Bytes badInner = packet;
  // Index 8 is the block's second byte, since the header, length and flags take bytes 0–6.
  // Recomputing the outer CRC leaves only the inner check to fail.
  badInner[8] ^= 0x01;
  badInner.back() = GA_Crc8(badInner.data(), static_cast<int64_t>(badInner.size()) - 1);
  EXPECT_EQ(decode(badInner), (Dictionary{{"Error", "CRCError"}}));
}

TEST(TrackData, Format61DependsOnTheClientCode) {
  // Under client code 13 the payload is returned as hex in finalMessage. Under 4 it is decoded as
  // TLV, and the C4 bytes 36 32 read as the ASCII text "62".
  const Bytes p = withCrc(H("61 08 C4 02 36 32 CC 02 02 01"));
  EXPECT_EQ(str(decode(p, 13), "finalMessage"), "C4023632CC020201");
  const Dictionary other = decode(p, 4);
  EXPECT_EQ(str(other, "maskedPAN"), "62");
  EXPECT_EQ(str(other, "serviceCode"), "020");
  EXPECT_EQ(str(other, "track1length"), "0");
  Bytes bad = p;
  bad.back() ^= 0xFF;
  EXPECT_EQ(decode(bad, 13), (Dictionary{{"Error", "CRCError"}}));
}

TEST(TrackData, Format65OneByteTags) {
  // One-byte tags: tag 01 with length 06 holds the card number, and tag 05 with length 02 holds 25
  // 12, which is returned as "1225".
  const Bytes block = encipheredBlock(H("01 06 10 622588 7890  05 02 25 12"));
  const Bytes packet = withCrc(cat({H("65 00 00 00 00"), TB::convertIntTo2ByteData(static_cast<int64_t>(block.size())), block}));
  const Dictionary d = decode(packet);
  EXPECT_EQ(str(d, "formatID"), "65");
  EXPECT_EQ(str(d, "maskedPAN"), "622588XXXXXX7890");
  EXPECT_EQ(str(d, "expiryDate"), "1225");
  // The block length 0x0010 is declared, but only one byte follows, so error 1 is returned.
  EXPECT_EQ(TB::decodeTrackDataPacketFormat_0x65(H("65 00 00 00 00 00 10 01")),
            (Dictionary{{"Error", "CardDataLengthNotMatch 1"}}));
}

TEST(TrackData, OneByteTagTlvStopsAtTheCutItem) {
  // The sink writes into this local vector, so it and the level are reset before the test ends so
  // that later logging cannot reach a destroyed vector.
  std::vector<std::string> lines;
  platform::log::setLevel(platform::log::Level::Debug);
  platform::log::setSink([&](platform::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  // Tag 05 declares 3 bytes with only 1 left, so decoding stops and keeps the item before it. A
  // lone trailing tag byte is handled the same way.
  EXPECT_EQ(TB::decodeTlv_FID65_ZUdorar(H("01 02 AA BB 05 03 11")), (Dictionary{{"01", "AABB"}}));
  EXPECT_EQ(TB::decodeTlv_FID65_ZUdorar(H("01 02 AA BB 05")), (Dictionary{{"01", "AABB"}}));
  platform::log::setSink(nullptr);
  platform::log::setLevel(platform::log::Level::Info);
  // Only the first call logs, and it logs exactly one line.
  EXPECT_EQ(lines, std::vector<std::string>{"GALog_65_1: 6_3"});
}

TEST(TrackData, UnsupportedFormatsGiveNothing) {
  // Unsupported format IDs and empty input give no value at all, unlike malformed packets of a
  // supported format.
  EXPECT_FALSE(TB::decodeTrackDataPacketFormat(H("63 00 00"), 4).has_value());
  EXPECT_FALSE(TB::decodeTrackDataPacketFormat(H("62"), 4).has_value());
  EXPECT_FALSE(TB::decodeTrackDataPacketFormat({}, 4).has_value());
}

// Short and random packets of every format end in a result, never a crash.
TEST(TrackData, MalformedPacketsNeverCrash) {
  // A fixed seed makes the random packets the same on every run.
  std::mt19937 rng(7);
  const uint8_t formats[] = {0x02, 0x16, 0x1C, 0x36, 0x46, 0x54, 0x55, 0x60, 0x61, 0x64, 0x65};
  for (uint8_t f : formats) {
    for (size_t size = 1; size < 260; size += 3) {
      Bytes p(size);
      for (auto& b : p) b = static_cast<uint8_t>(rng());
      p[0] = f;
      // Code 13 is included because it changes how format 61 is decoded.
      for (int32_t code : {0, 4, 13}) {
        const auto d = TB::decodeTrackDataPacketFormat(p, code);
        ASSERT_TRUE(d.has_value());
        EXPECT_FALSE(d->empty());
      }
    }
  }
}
