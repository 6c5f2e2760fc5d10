// The simulated Ostrel reader on the jack, driven sample by sample: command
// frames written out here go in as the phone would play them, and what the
// reader says back is heard at the recording rate.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/ostrel/ostrel_jack_reader.h"

namespace {

using platform::Bytes;
using sim::OstrelJackLink;
using sim::OstrelJackReader;

// Appends the XOR of all bytes as a check byte; for example, 01 02 gets 03.
Bytes withCheck(Bytes frame) {
  uint8_t x = 0;
  for (uint8_t b : frame) x ^= b;
  frame.push_back(x);
  return frame;
}

// Builds 'M', a two-byte big-endian length of packet plus MAC, the packet, the MAC, then the
// check; kGetKsn with a 4-byte MAC gives a length of 00 0A.
Bytes commandFrame(const Bytes& packet, const Bytes& mac = {}) {
  const size_t length = packet.size() + mac.size();
  Bytes f{'M', uint8_t(length >> 8), uint8_t(length)};
  f.insert(f.end(), packet.begin(), packet.end());
  f.insert(f.end(), mac.begin(), mac.end());
  return withCheck(f);
}

// The length counts the data plus 6, which covers the leading 00, cls, code, status and the
// two-byte data length; one data byte gives 00 07.
Bytes replyFrame(uint8_t cls, uint8_t code, uint8_t status, const Bytes& data) {
  const size_t length = data.size() + 6;
  Bytes f{'m', uint8_t(length >> 8), uint8_t(length), 0x00, cls, code, status, uint8_t(data.size() >> 8),
          uint8_t(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  return withCheck(f);
}

const Bytes kGetKsn{0x00, 0x02, 0x00, 0x03, 0x00, 0x00};
const std::array<uint8_t, 8> kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
// The MAC of kGetKsn under kKey: DES of 00 02 00 03 00 00 00 00.
const Bytes kGetKsnMac = {0x32, 0x6B, 0x5C, 0xF0};

OstrelJackReader::Options options(int mode, OstrelJackReader::Fault fault = OstrelJackReader::Fault::None) {
  OstrelJackReader::Options o;
  o.mode = mode;
  o.macKey = kKey;
  o.fault = fault;
  return o;
}

// `hears` is the link that carries commands into the reader, and `speaks` the link its replies
// use; the two rates are for playing into it and recording from it.
struct Mode {
  int mode;
  OstrelJackLink hears, speaks;
  double playRate, recordRate;
};
const Mode kModes[] = {
    {OstrelJackReader::kNoMode, OstrelJackLink::F2F1k, OstrelJackLink::F2F1k, 16000, 8000},
    {0, OstrelJackLink::Fsk, OstrelJackLink::F2F1k, 16000, 8000},
    {1, OstrelJackLink::F2F4k, OstrelJackLink::F2F4k, 32000, 32000},
    // The phone records FSK at 8000 samples/s; the reader speaks at the rate
    // it is asked for, and this listener needs 16000 to tell the tones apart.
    {3, OstrelJackLink::Fsk, OstrelJackLink::Fsk, 16000, 16000},
};

// Plays `frame` into the reader, then records `seconds` of its microphone
// and answers the frames heard in it.
std::vector<Bytes> exchange(OstrelJackReader& reader, const Mode& m, const Bytes& frame, double seconds) {
  reader.onInput(nullptr, 0, m.recordRate);
  const auto played = sim::ostrelJackEncode(m.hears, frame, 1.0f, m.playRate);
  // Playback goes in 10 ms blocks, for example 160 samples at 16000/s; the last block is padded
  // with zeros.
  const size_t block = static_cast<size_t>(m.playRate / 100);
  std::vector<float> right(block);
  for (size_t at = 0; at < played.size(); at += block) {
    std::vector<float> chunk(block, 0.0f);
    std::copy(played.begin() + static_cast<long>(at),
              played.begin() + static_cast<long>(std::min(played.size(), at + block)), chunk.begin());
    reader.onOutput(chunk.data(), right.data(), block, m.playRate);
  }
  // The buffer starts silent, and each onInput call gets a 10 ms slice of it to fill; a tail
  // shorter than a block stays silent.
  std::vector<float> heard(static_cast<size_t>(seconds * m.recordRate));
  const size_t recordBlock = static_cast<size_t>(m.recordRate / 100);
  for (size_t at = 0; at + recordBlock <= heard.size(); at += recordBlock)
    reader.onInput(heard.data() + at, recordBlock, m.recordRate);
  sim::OstrelJackListener listener(m.speaks);
  std::vector<Bytes> frames;
  listener.feed(heard.data(), heard.size(), m.recordRate, frames);
  const std::vector<float> quiet(static_cast<size_t>(m.recordRate / 10), 0.0f);
  listener.feed(quiet.data(), quiet.size(), m.recordRate, frames);
  return frames;
}

TEST(SimOstrelJackReader, AnswersOnTheLinkOfEachMode) {
  const Bytes ksnAndVersion = {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x01, 0x02,
                               'V',  '5',  '.',  '1',  '.',  '0',  '2'};
  const Bytes ksnAndSerial = {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 'S',
                              'N',  '0',  '0',  '0',  '0',  '0',  '0',  '0',  '1'};
  for (const auto& m : kModes) {
    auto reader = OstrelJackReader::create(options(m.mode));
    // Only the link the reader hears decides the MAC and the reply, so mode 0 (hears FSK, speaks
    // F2F1k) also sends the MAC and expects the serial form.
    const bool fsk = m.hears == OstrelJackLink::Fsk;
    const auto frames = exchange(*reader, m, commandFrame(kGetKsn, fsk ? kGetKsnMac : Bytes{}), 1.0);
    ASSERT_EQ(reader->commands().size(), 1u) << m.mode;
    EXPECT_EQ(reader->commands()[0], kGetKsn);
    ASSERT_EQ(frames.size(), 1u) << m.mode;
    EXPECT_EQ(frames[0], replyFrame(0x02, 0x00, 0x00, fsk ? ksnAndSerial : ksnAndVersion)) << m.mode;
  }
}

TEST(SimOstrelJackReader, IgnoresFramesWithAWrongCheckOrMac) {
  for (const auto& m : {kModes[0], kModes[3]}) {
    auto reader = OstrelJackReader::create(options(m.mode));
    // For the FSK mode the MAC is wrong; for the other mode the check byte is flipped with 0x20.
    auto bad = commandFrame(kGetKsn, m.hears == OstrelJackLink::Fsk ? Bytes{1, 2, 3, 4} : Bytes{});
    if (m.hears != OstrelJackLink::Fsk) bad.back() ^= 0x20;
    EXPECT_TRUE(exchange(*reader, m, bad, 0.3).empty());
    EXPECT_TRUE(reader->commands().empty());
    // Either way nothing is heard or logged as a command, and the reader counts one rejected
    // frame.
    EXPECT_EQ(reader->rejected(), 1u);
  }
}

TEST(SimOstrelJackReader, Faults) {
  // Mode 1 uses F2F4k both ways at 32000 samples/s.
  const Mode& m = kModes[2];
  struct Case {
    OstrelJackReader::Fault fault;
    bool heard;
  };
  for (const auto& c : {Case{OstrelJackReader::Fault::Silence, false}, Case{OstrelJackReader::Fault::BadCheck, true},
                        Case{OstrelJackReader::Fault::Noise, true}}) {
    auto reader = OstrelJackReader::create(options(m.mode, c.fault));
    const auto frames = exchange(*reader, m, commandFrame({0x00, 0x09, 0x1B, 0x05, 0x00, 0x00}), 0.3);
    ASSERT_EQ(frames.size(), c.heard ? 1u : 0u);
    if (c.fault == OstrelJackReader::Fault::Noise) {
      // The Noise fault still lets the reply decode unchanged.
      EXPECT_EQ(frames[0], replyFrame(0x09, 0x1B, 0x00, {0x05}));
    } else if (c.heard) {
      auto expected = replyFrame(0x09, 0x1B, 0x00, {0x05});
      // The BadCheck fault shows up as the reply's check byte XORed with 0xFF.
      expected.back() ^= 0xFF;
      EXPECT_EQ(frames[0], expected);
    }
  }
}

TEST(SimOstrelJackReader, PrintsEachPackageAndAsksForTheNext) {
  const Mode& m = kModes[2];
  auto reader = OstrelJackReader::create(options(m.mode));
  // Package 1 of 2 holds "00AB", package 2 of 2 "11C".
  const Bytes first = {0x00, 0x0B, 0x01, 0x0A, 0x00, 0x07, 0x12, 0x01, 0x01, 0x00, 0x02, 'A', 'B'};
  // The two bytes after the code and 0A give the length of the rest: 7 for the first package and 6
  // for the second.
  const Bytes second = {0x00, 0x0B, 0x01, 0x0A, 0x00, 0x06, 0x22, 0x01, 0x01, 0x11, 0x01, 'C'};
  auto frames = exchange(*reader, m, commandFrame(first), 0.5);
  ASSERT_EQ(frames.size(), 1u);
  // The first reply carries 0x22, the byte after the second package's length, and nothing is
  // printed yet.
  EXPECT_EQ(frames[0], replyFrame(0x0B, 0x01, 0x00, {0x22}));
  EXPECT_TRUE(reader->printedLines().empty());
  frames = exchange(*reader, m, commandFrame(second), 0.5);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], replyFrame(0x0B, 0x01, 0x00, {0x00}));
  // The last reply carries 0x00, and both packages are printed: "00AB" and "11C".
  EXPECT_EQ(reader->printedLines(), (std::vector<std::string>{"00AB", "11C"}));
}

}  // namespace
