/*
 * Checks NLLinkFrame's streaming Decoder and its request encoder against ReaderFrame, the
 * fixture's separate codec. Each decoding case is fed in many splits of the same stream, and every
 * split must produce the same frames and drop reports in the same order. Encoded requests must
 * round-trip through ReaderFrame::decode. A Decoder reset must forget a frame that was only partly
 * read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLLinkFrame.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;

namespace {

using Discard = NLLinkFrame::Discard;
using Decoder = NLLinkFrame::Decoder;

// Drop reasons are named by indexing with the integer value of Discard, so the names array must
// follow the order of the enum's values.
std::string render(const Decoder::Output& out) {
  if (out.frame) {
    const NLLinkFrame& f = *out.frame;
    return "frame " + hexText({f.type}) + "|" + hexText(f.code) + "|" + hexText({f.serial}) + "|" + hexText(f.body);
  }
  static const char* names[] = {"noise", "length", "short", "type", "etx", "lrc"};
  return std::string("drop ") + names[static_cast<int>(out.reason)] + " " + std::to_string(out.dropped);
}

void collect(Decoder& decoder, const Bytes& bytes, std::vector<std::string>& seen) {
  for (const auto& out : decoder.push(bytes)) seen.push_back(render(out));
}

// The stream in one piece, byte by byte, in two pieces at every point, and in
// the pieces a reader asking for needed() bytes at a time would get.
std::vector<std::vector<std::string>> decodeEverySplit(const Bytes& stream) {
  // A stream of n bytes yields n + 2 runs: one whole, one byte by byte, n - 1 two-piece cuts, and
  // one paced by needed().
  std::vector<std::vector<std::string>> runs;
  {
    Decoder d;
    runs.emplace_back();
    collect(d, stream, runs.back());
  }
  {
    Decoder d;
    runs.emplace_back();
    for (uint8_t b : stream) collect(d, {b}, runs.back());
  }
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Decoder d;
    runs.emplace_back();
    collect(d, Bytes(stream.begin(), stream.begin() + cut), runs.back());
    collect(d, Bytes(stream.begin() + cut, stream.end()), runs.back());
  }
  {
    Decoder d;
    runs.emplace_back();
    for (size_t at = 0; at < stream.size();) {
      // needed() is how many bytes the decoder wants next. Clamping it to what is left keeps the
      // last chunk inside the stream.
      size_t n = std::min(d.needed(), stream.size() - at);
      collect(d, Bytes(stream.begin() + at, stream.begin() + at + n), runs.back());
      at += n;
    }
  }
  return runs;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LinkFrameCodecTest, DecodesTheSameWhereverTheStreamIsSplit) {
  const ReaderFrame reply{0x2F, H("1D 08"), 0x02, ascii("00")};
  const ReaderFrame own{0x3F, H("1A 07"), 0x00, H("30 30 02 03")};  // STX and ETX inside a body are data
  const std::string replyText = "frame 2F|1D 08|02|30 30";
  const std::string ownText = "frame 3F|1A 07|00|30 30 02 03";
  // The reply frame is 11 bytes: STX, two length bytes, two code bytes, type, serial, two body
  // bytes, ETX and LRC. Overwriting the ETX byte makes the decoder drop the first 10 bytes as
  // "etx". The leftover LRC byte then becomes 1 byte of noise before the next STX.
  Bytes noETX = reply.encode();
  noETX[noETX.size() - 2] = 0x04;
  // A 1532-byte body gives a length field of 1536, the largest accepted. The case with header 02
  // 15 37 (1537) is refused before its body is read.
  ReaderFrame biggest{0x5F, H("1A 01"), 0x00, Bytes(1532, 0x02)};

  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::string> expected;
  } cases[] = {
      {"frames back to back", reply.encode() + own.encode(), {replyText, ownText}},
      {"bytes before STX", H("FF 13 37") + reply.encode(), {"drop noise 3", replyText}},
      {"bytes after the last frame wait for an STX", reply.encode() + H("FF FF"), {replyText}},
      {"length above the maximum, refused before its body", H("02 15 37") + reply.encode(),
       {"drop length 3", replyText}},
      {"length below the minimum", H("02 00 05 1D 08 2F") + reply.encode(),
       {"drop short 3", "drop noise 3", replyText}},
      {"length read up to its first non-decimal digit", H("02 01 A0") + reply.encode(),
       {"drop short 3", replyText}},
      {"unknown frame type", H("02 00 06 1D 08 4F") + reply.encode(), {"drop type 6", replyText}},
      {"no ETX where the length puts it", noETX + reply.encode(), {"drop etx 10", "drop noise 1", replyText}},
      {"bad LRC", reply.encode(true) + reply.encode(), {"drop lrc 11", replyText}},
      {"the longest frame accepted", biggest.encode(), {"frame 5F|1A 01|00|" + hexText(biggest.body)}},
  };
  for (const auto& c : cases) {
    auto runs = decodeEverySplit(c.stream);
    for (size_t i = 0; i < runs.size(); ++i) {
      // ASSERT stops at the first split that differs, and the message gives its index within runs.
      ASSERT_EQ(runs[i], c.expected) << c.name << " (split " << i << ")";
    }
  }
}

TEST(LinkFrameCodecTest, EncodesRequestsTheReaderCanRead) {
  // Serial 1 and an empty body give a length field of 0004, covering code, type and serial. The
  // type byte in the output is 2F.
  EXPECT_EQ(hexText(*NLLinkFrame::encode(1, H("1D 08"), {})), "02 00 04 1D 08 2F 01 03 3C");

  struct Case {
    uint8_t serial;
    Bytes code;
    Bytes body;
  } cases[] = {{253, H("1D 0A"), H("00 03 AA BB CC")}, {7, H("1A 01"), Bytes(9995, 0x03)}};
  // A 9995-byte body makes a length of 9999, the largest four decimal digits can hold. Each such
  // frame must survive ReaderFrame::decode with type, serial, code and body intact.
  for (const auto& c : cases) {
    auto frame = NLLinkFrame::encode(c.serial, c.code, c.body);
    ASSERT_TRUE(frame);
    auto read = ReaderFrame::decode(*frame);
    ASSERT_TRUE(read) << hexText(*frame);
    EXPECT_EQ(read->type, NLLinkFrame::kTypeRequest);
    EXPECT_EQ(read->serial, c.serial);
    EXPECT_EQ(read->code, c.code);
    EXPECT_EQ(read->body, c.body);
  }

  // Encoding is also refused when the code is not exactly two bytes.
  EXPECT_FALSE(NLLinkFrame::encode(1, H("1D 08"), Bytes(9996, 0x00))) << "the length field cannot say it";
  EXPECT_FALSE(NLLinkFrame::encode(1, H("1D"), {}));
  EXPECT_FALSE(NLLinkFrame::encode(1, H("1D 08 00"), {}));
}

// The leading FF is reported as one byte of noise. The next four bytes stop the decoder inside the
// code field. After reset() it needs 1 byte again, the STX, so feeding the whole frame decodes it
// cleanly.
TEST(LinkFrameCodecTest, AFailedReadForgetsTheFrameUnderWay) {
  const ReaderFrame reply{0x2F, H("1D 08"), 0x02, ascii("00")};
  Bytes frame = reply.encode();
  Decoder d;
  std::vector<std::string> seen;
  collect(d, H("FF") + Bytes(frame.begin(), frame.begin() + 4), seen);  // into the code field
  d.reset();
  EXPECT_EQ(d.needed(), 1u);
  collect(d, frame, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"drop noise 1", "frame 2F|1D 08|02|30 30"}));
}

}  // namespace
