// The reader's own frame codec: bytes it sends, and frames it finds in a
// stream however the stream is cut.

#include "sim/mereader/me_frame.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "me_test_bytes.h"
#include "support/test_bytes.h"

namespace {

using metest::cat;
using metest::byteByByte;

using platform::Bytes;
using sim::MeFrame;
using sim::MeFrameScanner;

TEST(MeFrame, EncodesTheWireBytes) {
  MeFrame cancel{0x1D08, MeFrame::kRequestType, 0x01, {}};
  EXPECT_EQ(cancel.encode(), H("02 0004 1D08 2F 01 03 3C"));
  MeFrame reply{0x1D08, MeFrame::kRequestType, 0x02, {'0', '0'}};
  EXPECT_EQ(reply.encode(), H("02 0006 1D08 2F 02 3030 03 3D"));
  // The length is decimal in BCD: a 1232-byte body counts 1236.
  MeFrame large{0x1D0A, MeFrame::kRequestType, 0x05, Bytes(1232, 0x11)};
  const Bytes wire = large.encode();
  ASSERT_EQ(wire.size(), 1232u + 9);
  EXPECT_EQ(Bytes(wire.begin() + 1, wire.begin() + 3), H("12 36"));
  EXPECT_NE(large.encode(true).back(), wire.back());
  EXPECT_TRUE((MeFrame{0x1D0A, MeFrame::kRequestType, 1, Bytes(MeFrame::kMaxBody + 1, 0)}.encode().empty()));
}

struct ScanCase {
  const char* name;
  std::vector<Bytes> chunks;     // fed in turn, at one time
  std::vector<uint8_t> serials;  // frames found
  size_t badLrc;
  size_t skipped;
};

class MeFrameScannerTable : public ::testing::TestWithParam<ScanCase> {};

const Bytes kCancel = MeFrame{0x1D08, MeFrame::kRequestType, 0x01, {}}.encode();
const Bytes kEcho = MeFrame{0x1D0A, MeFrame::kRequestType, 0x03, H("0003 414243")}.encode();
const Bytes kBadLrc = MeFrame{0x1D0C, MeFrame::kRequestType, 0x07, {}}.encode(true);

INSTANTIATE_TEST_SUITE_P(
    Streams, MeFrameScannerTable,
    ::testing::Values(ScanCase{"Whole", {kCancel}, {0x01}, 0, 0},
                      ScanCase{"ByteByByte", byteByByte(cat({kEcho, kCancel})), {0x03, 0x01}, 0, 0},
                      ScanCase{"TwoInOneChunk", {cat({kCancel, kEcho})}, {0x01, 0x03}, 0, 0},
                      ScanCase{"SplitInsideLength",
                               {Bytes(kEcho.begin(), kEcho.begin() + 2), Bytes(kEcho.begin() + 2, kEcho.end())},
                               {0x03},
                               0,
                               0},
                      ScanCase{"NoiseBeforeStx", {cat({H("FF 00 41 30"), kEcho})}, {0x03}, 0, 4},
                      // 02 FF cannot start a frame (its length is no decimal number): skipped.
                      ScanCase{"FalseStartInNoise", {cat({H("02 FF 13"), kCancel})}, {0x01}, 0, 3},
                      // A start whose length points past its ETX gives up that STX only.
                      ScanCase{"NoEtxWhereLengthSays", {cat({H("02 00 04 1D 08 2F"), kCancel})}, {0x01}, 0, 6},
                      ScanCase{"BadLrcDroppedNextParses", {cat({kBadLrc, kEcho})}, {0x03}, 1, 0},
                      ScanCase{"BadLrcSplit",
                               {Bytes(kBadLrc.begin(), kBadLrc.begin() + 4), Bytes(kBadLrc.begin() + 4, kBadLrc.end()),
                                kCancel},
                               {0x01},
                               1,
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(MeFrameScannerTable, FindsTheFrames) {
  const ScanCase& c = GetParam();
  MeFrameScanner scanner;
  const platform::TimeTicks now{std::chrono::hours(1)};
  std::vector<uint8_t> serials;
  size_t badLrc = 0, skipped = 0;
  std::vector<MeFrame> frames;
  for (const Bytes& chunk : c.chunks) {
    auto result = scanner.feed(chunk, now);
    for (auto& f : result.frames) frames.push_back(f);
    badLrc += result.badLrc;
    skipped += result.skippedBytes;
  }
  for (const auto& f : frames) serials.push_back(f.serial);
  EXPECT_EQ(serials, c.serials);
  EXPECT_EQ(badLrc, c.badLrc);
  EXPECT_EQ(skipped, c.skipped);
  EXPECT_EQ(scanner.pendingBytes(), 0u);
  // What is found is what was framed: code, type and body come through.
  for (const auto& f : frames)
    if (f.serial == 0x03) {
      EXPECT_EQ(f.code, 0x1D0A);
      EXPECT_EQ(f.type, MeFrame::kRequestType);
      EXPECT_EQ(f.body, H("0003 414243"));
    }
}

TEST(MeFrameScanner, AStalledFrameIsGivenUpWhenTheNextBytesCome) {
  MeFrameScanner scanner(std::chrono::seconds(1));
  const platform::TimeTicks t0{std::chrono::hours(1)};
  // A frame whose tail never comes: its length claims more than follows.
  auto first = scanner.feed(Bytes(kEcho.begin(), kEcho.begin() + 6), t0);
  EXPECT_TRUE(first.frames.empty());
  // Within the bound the next bytes still count as its tail...
  auto within = scanner.feed({}, t0 + std::chrono::milliseconds(900));
  EXPECT_EQ(within.skippedBytes, 0u);
  // ...after it, the stale start is dropped and the fresh frame parses.
  auto after = scanner.feed(kCancel, t0 + std::chrono::milliseconds(2000));
  ASSERT_EQ(after.frames.size(), 1u);
  EXPECT_EQ(after.frames[0].code, 0x1D08);
  EXPECT_EQ(after.skippedBytes, 6u);
}

}  // namespace
