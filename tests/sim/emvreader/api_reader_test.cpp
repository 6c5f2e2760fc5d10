// The simulated reader's API layer on its own: Init answer, echo, blocks both
// ways with acknowledgements, and its faults.
#include "sim/emvreader/api_reader.h"

#include <gtest/gtest.h>

namespace {

using platform::Bytes;
using sim::EmvApiReader;
namespace emv = sim::emv;

// Records every frame the reader sends and prints each one as status, "R" if resent, current/max
// block index and payload size. For example, "0:2/2:50" is the last of three blocks, carrying 50
// bytes.
struct Collected {
  std::vector<emv::ChannelFrame> frames;
  EmvApiReader::Sender sender() {
    return [this](const emv::ChannelFrame& f) { frames.push_back(f); };
  }
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& f : frames)
      out.push_back(std::to_string(f.status()) + (f.isResend() ? "R" : "") + ":" + std::to_string(f.currentBlockIndex()) +
                    "/" + std::to_string(f.maxBlockIndex()) + ":" + std::to_string(f.payload.size()));
    return out;
  }
};

Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(EmvApiReader, InitAnswerNamesTheProductAndItsBlockSize) {
  EmvApiReader reader({});
  const auto answer = reader.initAnswer();
  // The last byte of the Init answer is a CRC-8 over all the bytes before it; with unreadableInit
  // the same check must fail.
  EXPECT_EQ(emv::hex(answer.payload), "500100000FD3040D000001DF3A020064DF250101" +
                                          emv::hex({emv::crc8(answer.payload, 0, answer.payload.size() - 1)}));
  EmvApiReader unreadable({.unreadableInit = true});
  const auto bad = unreadable.initAnswer().payload;
  EXPECT_NE(emv::crc8(bad, 0, bad.size() - 1), bad.back());
}

TEST(EmvApiReader, EchoesInBlocksBothWays) {
  auto reader = std::make_shared<EmvApiReader>(EmvApiReader::Config{.batteryBits = 0x40});
  // apiFrame turns the 244 bytes into 250, sent as blocks of 100, 100 and 50. 0x20 | i gives max
  // index 2 and current index i, as the summaries show.
  const Bytes request = EmvApiReader::apiFrame(0x800E, 0, counting(244));  // 250 bytes
  Collected out;
  for (int i = 0; i < 3; ++i)
    reader->handle(emv::ChannelFrame{0x00, static_cast<uint8_t>(0x20 | i),
                                     Bytes(request.begin() + i * 100, request.begin() + std::min<size_t>(250, (i + 1) * 100))},
                   out.sender());
  // The first three frames are empty acknowledgements, one per block. The echo then comes back as
  // blocks of 100, 100 and 50.
  EXPECT_EQ(out.summary(), (std::vector<std::string>{"0:0/2:0", "0:1/2:0", "0:2/2:0", "0:0/2:100", "0:1/2:100",
                                                     "0:2/2:50"}));
  ASSERT_EQ(reader->receivedApiFrames(), std::vector<Bytes>{request});
  Bytes answer;
  for (size_t i = 3; i < out.frames.size(); ++i)
    answer.insert(answer.end(), out.frames[i].payload.begin(), out.frames[i].payload.end());
  EXPECT_EQ(answer, EmvApiReader::apiFrame(0x000F, 0x40, counting(244)));
}

TEST(EmvApiReader, Faults) {
  const Bytes request = EmvApiReader::apiFrame(0x800E, 0, counting(244));
  const struct {
    const char* what;
    EmvApiReader::Config config;
    std::vector<std::string> frames;
  } cases[] = {
      {"two NACKs", {.nacks = 2}, {"1:0/0:0", "1:0/0:0", "0:0/2:100", "0:1/2:100", "0:2/2:50"}},
      {"gap", {.gap = true}, {"0:0/2:100", "0:2/2:50"}},
      {"repeat", {.repeat = true}, {"0:0/2:100", "0R:0/2:100", "0:1/2:100", "0:2/2:50"}},
      {"short frame", {.transmitBlockSize = 300}, {"0:0/0:250"}},
  };
  for (const auto& c : cases) {
    EmvApiReader reader(c.config);
    Collected out;
    // The whole request goes in a single 0/0 frame and is resent up to three times until the
    // reader has assembled it. With two NACKs, the first two tries get status-1 frames before the
    // answer.
    for (int i = 0; i < 3 && reader.receivedApiFrames().empty(); ++i) reader.handle({0x00, 0x00, request}, out.sender());
    EXPECT_EQ(out.summary(), c.frames) << c.what;
  }
}

TEST(EmvApiReader, AnUnknownCommandIsNotSupported) {
  EmvApiReader reader({});
  Collected out;
  reader.handle({0x00, 0x00, EmvApiReader::apiFrame(0x8100, 0, {})}, out.sender());
  ASSERT_EQ(out.frames.size(), 1u);
  // Only the first three bytes of the reply payload are compared.
  EXPECT_EQ(emv::hex(Bytes(out.frames[0].payload.begin(), out.frames[0].payload.begin() + 3)), "01010D");
}

}  // namespace
