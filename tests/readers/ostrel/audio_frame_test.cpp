/*
 * Checks how reader commands are framed for the three audio links and how reply frames are
 * checked. Each command frame is 0x4D, a two-byte big-endian length, the payload, then one check
 * byte that is the XOR of every byte before it. The payload is given as hex text. On the FSK link
 * a four-byte MAC follows the payload; it is single DES of the XOR of the zero-padded 8-byte
 * blocks. Some payload lengths get four zero bytes of padding on the F2F 1k and FSK links, but
 * never on the F2F 4k link.
 */
#include <gtest/gtest.h>

#include <string>

#include "readers/ostrel/ostrel_audio_frame.h"
#include "readers/ostrel/ostrel_hex.h"
#include "tests/readers/ostrel/ostrel_test_bytes.h"

namespace {

const OstrelMacKey kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

// Copies any byte container, such as the fixed arrays that desEncrypt and mac return, into
// platform::Bytes so it compares with H(...).
platform::Bytes asBytes(const auto& array) { return platform::Bytes(array.begin(), array.end()); }

TEST(OstrelAudioMac, IsSingleDesOfTheXoredBlocks) {
  std::array<uint8_t, 8> plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(asBytes(OstrelAudioFrame::desEncrypt(plain, kKey)), H("85E813540F0AB405"));

  // A ninth byte of zero pads to the same block as the first eight.
  EXPECT_EQ(asBytes(OstrelAudioFrame::mac(H("01 23 45 67 89 AB CD EF 00"), kKey)), H("85 E8 13 54"));
  // Exactly eight bytes make one block with no extra block. The MAC is the first four bytes of the
  // single-DES result checked above.
  EXPECT_EQ(asBytes(OstrelAudioFrame::mac(H("01 23 45 67 89 AB CD EF"), kKey)), H("85 E8 13 54"));
  // Blocks are XORed together before the cipher.
  EXPECT_EQ(OstrelAudioFrame::mac(H("01 23 45 67 89 AB CD EF 10 20 30 40 50 60 70 80"), kKey),
            OstrelAudioFrame::mac(H("11 03 75 27 D9 CB BD 6F"), kKey));
}

TEST(OstrelAudioFrame, FramesCommandsPerLink) {
  const std::string getKsn = "000200000000";
  // The FSK length field 0x000A is the six payload bytes plus the four MAC bytes. The F2F frames
  // carry length 6 and no MAC, and the two F2F builders give the same bytes at this size.
  EXPECT_EQ(OstrelAudioFrame::buildFsk(getKsn, kKey), H("4D 00 0A 00 02 00 00 00 00 EC F6 50 B1 BE"));
  EXPECT_EQ(OstrelAudioFrame::buildF2F1k(getKsn), H("4D 00 06 00 02 00 00 00 00 49"));
  EXPECT_EQ(OstrelAudioFrame::buildF2F4k(getKsn), H("4D 00 06 00 02 00 00 00 00 49"));
  // The MAC key has no default: without it the FSK links send nothing.
  EXPECT_TRUE(OstrelAudioFrame::buildFsk(getKsn, std::nullopt).empty());
}

TEST(OstrelAudioFrame, PadsTheLengthsTheReaderCannotTake) {
  struct Case {
    size_t payload;
    bool padded;  // on the F2F 1k and FSK links
  };
  // Only payloads of 248 to 251 bytes are padded. For example, 250 bytes on F2F 1k give a length
  // field of 254 and a frame of 258 bytes. On FSK the same payload gives a length of 258 and a
  // frame of 262 bytes.
  const Case cases[] = {{247, false}, {248, true}, {250, true}, {251, true}, {252, false}};
  for (const auto& c : cases) {
    const auto payload = run(c.payload, 1);
    // The builders take hex text, so the payload bytes are turned into hex first.
    const auto hex = OstrelHex::bytesToHex(payload);
    const size_t pad = c.padded ? 4 : 0;

    const auto f2f1k = OstrelAudioFrame::buildF2F1k(hex);
    // The frame size is payload, plus padding, plus three header bytes, plus the check byte.
    ASSERT_EQ(f2f1k.size(), c.payload + pad + 4) << c.payload;
    EXPECT_EQ(size_t{f2f1k[1]} << 8 | f2f1k[2], c.payload + pad) << c.payload;
    EXPECT_EQ(platform::Bytes(f2f1k.begin() + 3, f2f1k.begin() + 3 + static_cast<long>(c.payload)), payload);
    // The padding sits between the payload and the check byte, and every padding byte is zero.
    EXPECT_EQ(platform::Bytes(f2f1k.end() - 1 - static_cast<long>(pad), f2f1k.end() - 1), platform::Bytes(pad, 0));

    const auto f2f4k = OstrelAudioFrame::buildF2F4k(hex);
    ASSERT_EQ(f2f4k.size(), c.payload + 4) << c.payload;
    EXPECT_EQ(size_t{f2f4k[1]} << 8 | f2f4k[2], c.payload) << c.payload;

    // FSK: the MAC covers the padding and the length counts the MAC.
    const auto fsk = OstrelAudioFrame::buildFsk(hex, kKey);
    // Three header bytes, four MAC bytes and the check byte come on top of the payload and its
    // padding.
    ASSERT_EQ(fsk.size(), c.payload + pad + 8) << c.payload;
    EXPECT_EQ(size_t{fsk[1]} << 8 | fsk[2], c.payload + pad + 4) << c.payload;
    auto padded = payload;
    padded.resize(c.payload + pad, 0);
    EXPECT_EQ(platform::Bytes(fsk.end() - 5, fsk.end() - 1), asBytes(OstrelAudioFrame::mac(padded, kKey)));

    for (const auto* f : {&f2f1k, &f2f4k, &fsk}) {
      uint8_t x = 0;
      // The last byte of each link's frame must equal the XOR of all the bytes before it.
      for (size_t i = 0; i + 1 < f->size(); ++i) x ^= (*f)[i];
      EXPECT_EQ(f->back(), x) << c.payload;
    }
  }
}

TEST(OstrelAudioFrame, ChecksReplyFrames) {
  struct Case {
    const char* frame;
    bool good;
  };
  // A reply is good when it has at least L + 4 bytes and byte L + 3 equals the XOR of the bytes
  // before it. For example, 6D^00^02^00^02 is 6D.
  const Case cases[] = {
      {"6D 00 02 00 02 6D", true},
      {"6D 00 02 00 02 6D FF FF", true},  // only the first L + 4 bytes count
      {"6D 00 02 00 02 6C", false},
      {"6D 00 03 00 02 6D", false},  // the length passes the bytes
      {"6D 00 00 6D", true},
      {"6D 00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OstrelAudioFrame::checkReply(H(c.frame)), c.good) << c.frame;
}

}  // namespace
