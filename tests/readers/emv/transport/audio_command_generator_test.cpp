// The command waveform synthesizer: the square-wave, 4-frame symbol and
// frequency-shift codes, the output handlers, and the tone timelines.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "readers/emv/transport/audio_command_generator.h"

namespace {

using platform::Bytes;

struct Frame {
  int16_t left;
  int16_t right;
};

// Runs `cycles` output cycles of `n` frames and answers them decoded.
std::vector<Frame> render(AE1_CommandGenerator& g, int cycles, uint32_t n) {
  std::vector<Frame> frames;
  std::vector<uint8_t> out(4 * n);
  for (int c = 0; c < cycles; ++c) {
    std::fill(out.begin(), out.end(), 0xAB);
    g.playerCallbackHandler(n, out.data());
    for (uint32_t j = 0; j < n; ++j) {
      const uint8_t* f = &out[4 * j];
      frames.push_back({static_cast<int16_t>((f[0] << 8) | f[1]), static_cast<int16_t>((f[2] << 8) | f[3])});
    }
  }
  return frames;
}

TEST(AudioCommandGenerator, SquareWaveBitsEndWithoutDriftLeftClockRightManchester) {
  AE1_CommandGenerator g;
  g.setCmdOutputFrequency(3000);
  std::vector<int16_t> wav(2 * 200, 0);
  int32_t at = g.WriteByte(wav, 0, 0xA5, 0);
  EXPECT_EQ(at, static_cast<int32_t>(std::floor(8 * 14.7)));
  int32_t start = 0;
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const int32_t end = static_cast<int32_t>(std::floor((n + 1) * 14.7));
    const bool one = ((0xA5 >> (7 - n)) & 1) != 0;
    const int32_t middle = start + (end - start) / 2;
    for (int32_t a = start; a < end; ++a) {
      const bool first = a < middle;
      EXPECT_EQ(wav[2 * a], first ? 32767 : -32768);
      EXPECT_EQ(wav[2 * a + 1], first == one ? -32768 : 32767);  // 1: low then high
    }
    start = end;
  }
}

TEST(AudioCommandGenerator, SymbolCodeAt11025FollowsThePreviousBitAndType) {
  AE1_CommandGenerator g;
  g.setCmdOutputFrequency(11025);
  std::vector<int16_t> wav(64 + 10, 0);
  EXPECT_EQ(g.WriteByte(wav, 0, 0xA5, 0), 64);  // 32 frames, 8 samples a bit
  // 0xA5 = 1 0 1 0 0 1 0 1 from (0, 0): each bit against the previous bit and
  // whether the previous symbol ended high (types 0, 3) or low (1, 2).
  const int16_t secondFrame[4] = {-32768, 32767, -23170, 23170};  // by symbol type
  const int types[8] = {2, 3, 2, 3, 0, 2, 3, 2};
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const int16_t second = secondFrame[types[n]];
    EXPECT_EQ(wav[8 * n + 2], second);
    EXPECT_EQ(wav[8 * n + 3], second);  // both channels
  }
  EXPECT_EQ(g.prevState()[0], 1);
  EXPECT_EQ(g.prevState()[1], 2);
}

TEST(AudioCommandGenerator, FrequencyShiftModesSizeTheWaveformThemselves) {
  AE1_CommandGenerator g;
  g.setAudioCallbackCode(3);
  g.GenerateTone_Command(Bytes{0x00}, 1, 2);
  const auto wav = g.currentWaveform();
  ASSERT_EQ(wav.size(), 96u);
  const int16_t symbol[4] = {0, -32768, 0, 32767};
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(wav[i], symbol[(i / 2) % 4]) << i;
  for (size_t i = 64; i < 96; ++i) EXPECT_EQ(wav[i], 0) << i;

  struct Case {
    int mode;
    size_t perByte;
  } cases[] = {{3, 128}, {4, 576}, {0, 7}};
  for (const auto& c : cases) {
    g.GenerateTone_Command(Bytes{0x12, 0x34}, 14, c.mode);
    EXPECT_EQ(g.currentWaveform().size(), c.mode == 0 ? 14u : 2 * c.perByte) << c.mode;
  }
}

TEST(AudioCommandGenerator, HandlersWriteTheWaveformByCallbackCode) {
  struct Case {
    int code;
    int16_t left;   // for a positive right sample of the waveform
    int16_t right;
  } cases[] = {{3, 32767, 32767}, {4, 32767, 32767}, {5, 32760, 32760}, {6, 32760, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    AE1_CommandGenerator g;
    g.setCmdOutputFrequency(3000);
    g.setAudioCallbackCode(c.code);
    g.GenerateTone_Command(Bytes{0x00}, 40);  // 20 frames; a 0 bit starts high
    const auto frames = render(g, 1, 64);
    EXPECT_EQ(frames[0].left, c.left);
    EXPECT_EQ(frames[0].right, c.right);
    EXPECT_EQ(frames[20].left, 0);  // past the waveform: silence
    EXPECT_EQ(frames[20].right, 0);
    EXPECT_EQ(g.totalPlayedPackage(), 64);
  }
}

TEST(AudioCommandGenerator, CodeTwoOrUnknownLeavesTheBufferUntouched) {
  for (int code : {2, 0, 7}) {
    AE1_CommandGenerator g;
    g.setAudioCallbackCode(code);
    g.GenerateTone_Command(Bytes{0x55}, 40);
    std::vector<uint8_t> out(16, 0xAB);
    g.playerCallbackHandler(4, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAB)) << code;
  }
}

TEST(AudioCommandGenerator, TwoTonesUnderHandlerFourLeaveOneSilentFrameBetween) {
  AE1_CommandGenerator g;
  g.setAudioCallbackCode(4);
  g.GenerateTone_Frequency(9000, 0.8, 5000, 0.1);
  const auto frames = render(g, 80, 512);
  auto square = [](double hz, int64_t t) {
    const auto s = static_cast<int32_t>(std::sin(hz * 2 * std::numbers::pi * static_cast<double>(t) / 44100.0) * 32760.0);
    return static_cast<int16_t>(s >= 1 ? 32760 : -32760);
  };
  for (int64_t t = 0; t < 35280; t += 97) ASSERT_EQ(frames[t].left, square(9000, t)) << t;
  EXPECT_EQ(frames[35279].left, square(9000, 35279));
  EXPECT_EQ(frames[35280].left, 0);
  EXPECT_EQ(frames[35280].right, 0);
  // The second tone's timeline starts one frame into its cycle after the switch.
  const int64_t switchFrame = 35280 % 512;
  const int64_t lastTone = 35280 + 4409 - switchFrame;
  for (int64_t i = 35281; i <= lastTone; i += 13) ASSERT_EQ(frames[i].left, square(5000, i - 35280 + switchFrame)) << i;
  EXPECT_EQ(frames[lastTone].left, square(5000, 4409));
  for (int64_t i = lastTone + 1; i < lastTone + 600; ++i) ASSERT_EQ(frames[i].left, 0) << i;
}

TEST(AudioCommandGenerator, ClearingKeepsPlayingSilenceAndTheRightCount) {
  AE1_CommandGenerator g;
  g.setAudioCallbackCode(3);
  g.setCmdOutputFrequency(3000);
  g.GenerateTone_Command(Bytes{0xFF, 0x00}, 400);
  render(g, 1, 100);
  g.GenerateTone_PlayZero();
  EXPECT_TRUE(g.currentWaveform().empty());
  const auto frames = render(g, 2, 100);
  for (const auto& f : frames) ASSERT_EQ(f.left | f.right, 0);
  EXPECT_EQ(g.totalPlayedPackage(), 300);
  EXPECT_EQ(AE1_CommandGenerator::decimalToBinary(10), "1010");
  EXPECT_EQ(AE1_CommandGenerator::decimalToBinary(0), "");
}


// A generator handed a new command at the moment an output cycle has taken the
// waveform it reads, as the owner's thread may be while the audio thread runs.
class HandedACommandMidCycle : public AE1_CommandGenerator {
 public:
  Bytes next;

 protected:
  void onCycleWaveTaken() override {
    if (next.empty()) return;
    const Bytes command = std::exchange(next, {});
    GenerateTone_Command(command, 400);
  }
};

TEST(AudioCommandGenerator, ACommandHandedOverWhileACycleRunsPlaysWholeFromTheNextCycle) {
  const Bytes first{0xFF, 0x00}, second{0x0F, 0xA5};
  for (int code : {1, 3, 4, 5, 6}) {
    SCOPED_TRACE(code);
    // What the second command sounds like, handed over between cycles.
    AE1_CommandGenerator alone;
    alone.setCmdOutputFrequency(3000);
    alone.setAudioCallbackCode(code);
    alone.GenerateTone_Command(second, 400);
    const auto expected = render(alone, 4, 64);

    auto afterFirst = [&](HandedACommandMidCycle& g) {
      g.setCmdOutputFrequency(3000);
      g.setAudioCallbackCode(code);
      g.GenerateTone_Command(first, 400);
      render(g, 4, 64);  // the first command has played out
    };
    HandedACommandMidCycle unchanged;
    afterFirst(unchanged);
    const auto playingOn = render(unchanged, 1, 64);

    HandedACommandMidCycle g;
    afterFirst(g);
    g.next = second;
    const auto frames = render(g, 5, 64);
    // The cycle that took the first waveform plays on from where it was.
    for (size_t i = 0; i < playingOn.size(); ++i) {
      ASSERT_EQ(frames[i].left, playingOn[i].left) << i;
      ASSERT_EQ(frames[i].right, playingOn[i].right) << i;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(frames[64 + i].left, expected[i].left) << i;
      ASSERT_EQ(frames[64 + i].right, expected[i].right) << i;
    }
  }
}

}  // namespace
