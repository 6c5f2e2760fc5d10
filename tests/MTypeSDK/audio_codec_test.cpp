/*
 * Tests the audio link's frame packing, waveform building and FSK demodulation against fixed bytes
 * and built sample runs. halfWaves, frameBits and readerSignal make the input: square half-waves
 * of set widths, frame bytes as nine-bit groups, and a whole reader transmission. The demodulator
 * is tested stage by stage, from the sync run and quiet tail to period widths, bits and checked
 * frames, and then as whole buffers through capture and dispatch. Some checks read fskSyncRecord,
 * which holds what the last call recorded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MTypeSDK/RIRUD/NLAudioDemodulator.h"
#include "MTypeSDK/RIRUD/NLAudioFrames.h"
#include "MTypeSDK/RIRUD/NLFSKWaveData.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;

namespace {

TEST(AudioFramesTest, LinkAndCommandFramesCarryTheirCheckByte) {
  // The third byte counts the 11 byte and the payload: no payload gives 01, nine bytes give 0A,
  // and 250 bytes give FB in a 256-byte frame.
  EXPECT_EQ(hexText(NLAudioLinkFramePack({}, 0x20)), "A5 20 01 11 93 5A");
  EXPECT_EQ(hexText(NLAudioLinkFramePack({}, 0x3F)), "A5 30 01 11 D9 5A");  // low nibble ignored
  EXPECT_EQ(hexText(NLAudioLinkFramePack(H("02 00 04 1D 08 2F 01 03 3C"), 0x60)),
            "A5 60 0A 11 02 00 04 1D 08 2F 01 03 3C 8A 5A");
  const Bytes big = NLAudioLinkFramePack(Bytes(250, 0x00), 0xE0);
  EXPECT_EQ(big.size(), 256u);
  EXPECT_EQ(big[1], 0xE0);
  EXPECT_EQ(big[2], 0xFB);

  NLCmdFramePacker packer;
  // The command packer's length counts only the payload, with no 11 byte.
  EXPECT_EQ(hexText(packer.pack(H("F2 00"))), "A5 00 02 F2 00 47 5A");
  // A six-byte input starting A5 comes back unchanged, yet the five-byte one is wrapped, so a
  // leading A5 alone does not make it pass.
  EXPECT_EQ(hexText(packer.pack(H("A5 01 02 03 04 05"))), "A5 01 02 03 04 05");
  const Bytes wrapped = packer.pack(H("A5 01 02 03 04"));
  EXPECT_EQ(hexText(Bytes(wrapped.begin(), wrapped.begin() + 4)), "A5 00 05 A5");
  EXPECT_EQ(wrapped.back(), 0x5A);

  const Bytes ack = H("A5 20 01 11 93 5A");
  EXPECT_EQ(fskFrameChecksum(ack.data(), ack.size()), ack[4]);
  EXPECT_EQ(fskFrameChecksum(ack.data(), 3), 0);

  EXPECT_EQ(NLDataUtil::hexStr2Data("F200"), H("F2 00"));
  // An odd digit count fails, while "g0" is expected to read as F0 instead of failing.
  EXPECT_EQ(NLDataUtil::hexStr2Data("F20"), std::nullopt);
  EXPECT_EQ(NLDataUtil::hexStr2Data("g0"), H("F0"));
  EXPECT_EQ(NLDataUtil::hexStr2Data(std::nullopt), std::nullopt);
}

TEST(AudioWaveTest, WaveformsPadToWholeBlocksOfPlayback) {
  // waveData counts bytes, two a frame: 14400 frames are 28800 bytes.
  NLFSKSendCmdData ack(H("A5 20 01 11 93 5A"));
  ack.fill();
  // 12704 frames of signal, padded to 14400.
  EXPECT_EQ(ack.waveData().size(), 28800u);
  EXPECT_EQ(ack.waveData()[2 * 12703], 0xFF);  // the last signal frame is low
  EXPECT_EQ(ack.waveData()[2 * 12704], 0x80);  // then silence
  EXPECT_EQ(ack.waveData()[0], 0x00);
  EXPECT_EQ(ack.waveData()[1], 0xFF);
  ack.fill();  // a send waveform builds again, after the first
  EXPECT_EQ(ack.waveData().size(), 57600u);
  EXPECT_EQ(ack.waveData()[28800], 0x00);

  NLFSKPowerOnData powerOn(19200);
  NLFSKCmdData start(H("F2 00"));
  powerOn.setPreCmdData(start.fill()->waveData());
  powerOn.fill();
  EXPECT_EQ(powerOn.waveData().size(), 76800u);  // 38292 frames, padded to 38400
  EXPECT_EQ(powerOn.waveData()[2 * 38291 + 1], 0x00);
  EXPECT_EQ(powerOn.waveData()[2 * 38292], 0x80);
  // Unlike the send waveform, a second fill of the power-on data leaves its size unchanged.
  powerOn.fill();
  EXPECT_EQ(powerOn.waveData().size(), 76800u);

  NLFSKAudioBitData bits;
  EXPECT_EQ(bits.fillAudioData(2).size(), 28u);
  EXPECT_EQ(bits.fillAudioData(0).size(), 40u);
}

// Half-waves of the given widths and peaks, alternating in sign from
// positive, then `quiet` zero samples.
std::vector<int16_t> halfWaves(const std::vector<int>& widths, int peak = 8000, int quiet = 10) {
  // For widths {10, 10} and the defaults: 10 samples of 8000, 10 of -8000, then 10 zeros, 30 in
  // all.
  std::vector<int16_t> out;
  int sign = 1;
  for (int w : widths) {
    out.insert(out.end(), static_cast<size_t>(w), static_cast<int16_t>(sign * peak));
    sign = -sign;
  }
  out.insert(out.end(), static_cast<size_t>(quiet), 0);
  return out;
}

TEST(AudioDemodulatorTest, SyncNeedsNineLikeHalfWaves) {
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    int32_t start, cls;
  };
  std::vector<int16_t> peaks = halfWaves(std::vector<int>(9, 10), 15000);
  for (size_t i = 20; i < 30; ++i) peaks[i] = 7000;  // a positive peak below half the one before
  // Each case checks the start and the class recorded after the call: width 10 records 1, width 7
  // records 0, a failed search -1. After the 13-wide half-wave only seven 10-wide ones follow, too
  // few for a new run.
  const Case cases[] = {
      {"nine", halfWaves(std::vector<int>(9, 10)), 0, 1},
      {"eight", halfWaves(std::vector<int>(8, 10)), -1, -1},
      {"too wide", halfWaves({10, 10, 10, 10, 29, 10, 10, 10, 10}), -1, -1},
      {"width jump restarts the run", halfWaves({10, 10, 10, 13, 10, 10, 10, 10, 10, 10, 10}), -1, -1},
      {"weak after strong", peaks, -1, -1},
      {"class 0", halfWaves(std::vector<int>(9, 7)), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fskFindSyncStart(c.samples.data(), 0, static_cast<int32_t>(c.samples.size())), c.start) << c.name;
    EXPECT_EQ(fskSyncRecord().cls.load(), c.cls) << c.name;
  }
}

TEST(AudioDemodulatorTest, TailIsQuietUnderFourValidHalfWaves) {
  // With four 10-wide half-waves after the 400-wide one the call answers -1; with a 40-wide second
  // one only three are left, and it answers the sample count.
  auto four = halfWaves({400, 10, 10, 10, 10}, 8000, 0);
  EXPECT_EQ(fskTailHasSignal(four.data(), 0, static_cast<int32_t>(four.size())), -1);
  auto three = halfWaves({400, 40, 10, 10, 10}, 8000, 0);
  EXPECT_EQ(fskTailHasSignal(three.data(), 0, static_cast<int32_t>(three.size())),
            static_cast<int32_t>(three.size()));
}

// Nine bits a byte, most significant first, then even parity; five trailing bits.
std::vector<uint8_t> frameBits(const Bytes& frame, bool inverted = false) {
  // A5 has four ones, so its ninth bit is 0; a six-byte frame gives 54 bits plus 5, 59 in all.
  std::vector<uint8_t> bits;
  for (uint8_t byte : frame) {
    int ones = 0;
    for (int i = 7; i >= 0; --i) {
      bits.push_back((byte >> i) & 1);
      ones += (byte >> i) & 1;
    }
    bits.push_back(ones & 1);
  }
  bits.insert(bits.end(), 5, 0);
  if (inverted)
    for (auto& b : bits) b ^= 1;
  return bits;
}

TEST(AudioDemodulatorTest, BytesNeedEvenParityAndTheCheckByte) {
  const Bytes ack = H("A5 20 01 11 93 5A");
  struct Case {
    const char* name;
    std::vector<uint8_t> bits;
    int32_t result;
  };
  auto flipped = frameBits(ack);
  // Bit 12 is bit 4 of the second byte, turning 20 into 30 and breaking that byte's parity.
  flipped[12] ^= 1;
  auto badCheck = frameBits(H("A5 20 01 11 94 5A"));
  const Case cases[] = {
      {"plain", frameBits(ack), 6},
      {"inverted", frameBits(ack, true), 6},
      {"one data bit flipped", flipped, -1},
      {"wrong check byte", badCheck, -1},
      {"five bytes", frameBits(H("A5 20 01 11 93")), -1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.bits.size() == 59, std::string(c.name) != "five bytes");
    FskFrames frames;
    // The result is the frame's byte count, 6, or -1.
    EXPECT_EQ(fskAssembleBytes(c.bits.data(), static_cast<int32_t>(c.bits.size()), &frames), c.result) << c.name;
    if (c.result > 0) {
      EXPECT_EQ(hexText(frames.frame(0)), "A5 20 01 11 93 5A") << c.name;
    }
  }

  // The frames of a run share a bounded area: one that would overflow it is dropped.
  Bytes big = NLAudioLinkFramePack(Bytes(250, 0x33), 0x60);
  auto bits = frameBits(big);
  FskFrames frames;
  // Each 256-byte frame adds 256 to `used`; the third one fails, and count 2 and used 512 show it
  // was not kept.
  EXPECT_EQ(fskAssembleBytes(bits.data(), static_cast<int32_t>(bits.size()), &frames), 256);
  EXPECT_EQ(fskAssembleBytes(bits.data(), static_cast<int32_t>(bits.size()), &frames), 256);
  EXPECT_EQ(fskAssembleBytes(bits.data(), static_cast<int32_t>(bits.size()), &frames), -1);
  EXPECT_EQ(frames.count, 2);
  EXPECT_EQ(frames.used, 512u);
}

TEST(AudioDemodulatorTest, PeriodWidthsAroundTwentyReadAsBits) {
  FskPreamble preamble;
  preamble.start = 0;
  preamble.avgPeriod = 20;
  preamble.cls = 1;
  // A period counts its samples but the first of its second half: w + 1 samples.
  for (int w = 10; w <= 25; ++w) {
    const int samples = w + 1;
    // For w = 20 the 21 samples split 10 and 11; the 10, 10 pair after is a second period of 20,
    // so a read period makes n 2.
    auto signal = halfWaves({samples / 2, samples - samples / 2, 10, 10});
    uint8_t bits[kFskMaxBits];
    int32_t stopped = 0;
    const int32_t n = fskDecodePeriodBits(signal.data(), static_cast<int32_t>(signal.size()), preamble, bits, &stopped);
    // Widths 10, 11, 24 and 25 fall outside both ranges and yield no bits.
    if (w >= 17 && w <= 23) {
      ASSERT_EQ(n, 2) << w;
      EXPECT_EQ(bits[0], 0) << w;
    } else if (w >= 12 && w <= 16) {
      ASSERT_EQ(n, 2) << w;
      EXPECT_EQ(bits[0], 1) << w;
    } else {
      EXPECT_EQ(n, 0) << w;
    }
  }
}

// What a reader sends: a preamble of 0-periods, the bits as periods of 20
// (0) or 14 (1), then quiet.
std::vector<int16_t> readerSignal(const Bytes& frame, int peak = 12000) {
  // Twelve periods of 20 lead; each bit then takes two half-waves, so a 15-byte frame of 140 bits
  // adds 280.
  std::vector<int> widths(24, 10);
  for (uint8_t bit : frameBits(frame)) {
    widths.push_back(bit ? 7 : 10);
    widths.push_back(bit ? 7 : 10);
  }
  return halfWaves(widths, peak, 600);
}

TEST(AudioDemodulatorTest, CapturedReplyIsDispatchedOnceTheLineGoesQuiet) {
  const Bytes frame = H("A5 00 0A 11 02 00 04 1D 08 2F 01 03 3C 45 5A");
  Bytes sent = frame;
  // Byte 13 becomes the checksum of the frame, as the ack's check byte is in the first test.
  sent[13] = fskFrameChecksum(frame.data(), frame.size());
  std::vector<int16_t> line(4000, 0);
  for (int16_t s : readerSignal(sent)) line.push_back(s);
  // A reply per capture: the line stays quiet for more than a buffer between.
  line.resize(line.size() + 4600, 0);
  for (int16_t s : readerSignal(sent, -12000)) line.push_back(s);  // inverted: the same frame
  line.resize(line.size() + 8000, 0);

  auto store = std::make_unique<FskCaptureStore>();
  std::vector<Bytes> delivered;
  // Samples go in 4000 at a time; when a capture finishes with its sample count, those samples are
  // dispatched and the store is reset before the next buffer. A last part under 4000 is never fed.
  for (size_t at = 0; at + 4000 <= line.size(); at += 4000) {
    uint32_t count = 0;
    if (fskCaptureBuffer(*store, line.data() + at, 4000, &count)) {
      fskDispatchFrames(store->samples, static_cast<int32_t>(count), [&](const Bytes& f) { delivered.push_back(f); });
      fskCaptureReset(*store);
    }
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], sent);
  EXPECT_EQ(delivered[1], sent);

  // With no class recorded (a stopped port), a finished capture delivers nothing.
  fskSyncRecord().set(-1, -1);
  auto one = readerSignal(sent);
  bool any = false;
  fskDispatchFrames(one.data(), static_cast<int32_t>(one.size()), [&](const Bytes&) { any = true; });
  EXPECT_FALSE(any);
}

}  // namespace
