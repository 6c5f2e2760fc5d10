// Blocks in both directions, acknowledgements, reader NACKs and the waits for them.
#include "core_test_support.h"

namespace emvcoretest {
namespace {

// CoreTest helpers that cut frames into reader blocks, summarise the acks the core sent, and build
// a reader ack.
class Blocks : public CoreTest {
 protected:
  // A reader message of `blocks` blocks: the API frame cut into pieces of `size`.
  std::vector<Bytes> readerBlocks(const Bytes& frame, size_t size) {
    // Pieces are size bytes except the last: 250 bytes at 100 give 100, 100 and 50, and an empty
    // frame gives none.
    std::vector<Bytes> out;
    for (size_t from = 0; from < frame.size(); from += size)
      out.emplace_back(frame.begin() + from, frame.begin() + std::min(frame.size(), from + size));
    return out;
  }
  // Formats each ack as status:block/maxBlock, so "6:1/2" is status 6 naming block 1 of blocks 0
  // to 2.
  std::vector<std::string> ackSummary() {
    std::vector<std::string> out;
    for (const auto& a : transport->acks())
      out.push_back(std::to_string(a.status()) + ":" + std::to_string(a.block()) + "/" + std::to_string(a.maxBlock()));
    return out;
  }
  // An ack is a channel frame without data; its status is 0 unless given.
  Dictionary readerAck(int block, int maxBlock, int status = 0) { return channelFrame({}, block, maxBlock, status); }
};

TEST_F(Blocks, ALargeFrameGoesOutBlockByBlockOnTheReadersAcks) {
  echo(244);  // a 250-byte API frame
  auto sent = transport->commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].block(), 0);
  // maxBlock 2 means three blocks; only block 0 goes out until the reader acks it.
  EXPECT_EQ(sent[0].maxBlock(), 2);
  EXPECT_EQ(sent[0].command.get(kApiCommandData).bytes()->size(), 100u);
  receive(readerAck(0, 2));
  // Each reader ack releases the next block, so three are out after acks for 0 and 1.
  receive(readerAck(1, 2));
  sent = transport->commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].block(), 2);
  EXPECT_EQ(sent[2].command.get(kApiCommandData).bytes()->size(), 50u);
  Bytes whole;
  for (const auto& s : sent) {
    const Bytes* b = s.command.get(kApiCommandData).bytes();
    whole.insert(whole.end(), b->begin(), b->end());
  }
  EXPECT_EQ(whole.size(), 250u);
  // The joined blocks end in a CRC-8 of everything before them, showing that the frame reassembles
  // whole.
  EXPECT_EQ(crc8(Bytes(whole.begin(), whole.end() - 1)), whole.back());
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kWaitingForResponse);
  // The core waits for a response until the last block is acked, then goes idle.
  receive(readerAck(2, 2));
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
}

TEST_F(Blocks, FrameSizeDecidesWholeBlocksOrRefusal) {
  // The frame is data plus 6 bytes. 100 bytes fit one block, and 1600 bytes, sixteen blocks, is
  // the most accepted.
  const struct {
    size_t data;
    size_t sentBytes;  // first hand-out's data; 0: nothing sent
    int maxBlock;
    std::string error;
  } cases[] = {
      {94, 94, 0, ""},     // a 100-byte frame is sent whole
      {95, 100, 1, ""},    // 101 bytes: two blocks
      {1594, 100, 15, ""}, // 1600 bytes: sixteen blocks
      {1595, 0, 0, "48 VevErarizErrorType_InvalidInput_InputValueOutOfRange: Data too long."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // A fresh fixture per case keeps commands and errors from carrying over between cases.
    TearDown();
    SetUp();
    echo(c.data);
    const auto sent = transport->commands();
    if (c.sentBytes == 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].command.get(kApiCommandData).bytes()->size(), c.sentBytes);
      EXPECT_EQ(sent[0].maxBlock(), c.maxBlock);
    }
    EXPECT_EQ(delegate->errors(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

TEST_F(Blocks, ReaderBlocksAreAcknowledgedAGapAskedForAndTheWholeDecoded) {
  echo(4);
  Bytes data(240);
  // Distinct bytes make any misordered reassembly show in the final comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const auto blocks = readerBlocks(apiFrame(0x000F, 0, data), 100);
  ASSERT_EQ(blocks.size(), 3u);
  receive(channelFrame(Bytes(blocks[0].size(), 0xEE), 0, 2));  // a first copy, replaced by the next
  receive(channelFrame(blocks[0], 0, 2));
  // Block 2 arriving before block 1 is answered with status 6 naming block 1, the gap, and nothing
  // is decoded.
  receive(channelFrame(blocks[2], 2, 2));
  EXPECT_EQ(ackSummary(), (std::vector<std::string>{"0:0/2", "0:0/2", "6:1/2"}));
  EXPECT_TRUE(decodedFrames().empty());
  receive(channelFrame(blocks[1], 1, 2));
  // Block 2 sent again is acked normally, and the message decodes once all three blocks are in.
  receive(channelFrame(blocks[2], 2, 2));
  EXPECT_EQ(ackSummary(), (std::vector<std::string>{"0:0/2", "0:0/2", "6:1/2", "0:1/2", "0:2/2"}));
  ASSERT_EQ(decodedFrames().size(), 1u);
  EXPECT_EQ(*decodedFrames()[0].get(kApiCommandData).bytes(), data);
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  EXPECT_TRUE(delegate->errors().empty());
}

TEST_F(Blocks, AMissingBlockIsAskedForThreeTimesThenTheWaitEnds) {
  echo(4);
  const auto blocks = readerBlocks(apiFrame(0x000F, 0, Bytes(240, 7)), 100);
  receive(channelFrame(blocks[0], 0, 2));
  // The gap request repeats at 2, 4 and 6 seconds; the error comes at exactly 8.
  advance(7.999);
  EXPECT_EQ(ackSummary(), (std::vector<std::string>{"0:0/2", "6:0/2", "6:0/2", "6:0/2"}));
  std::vector<double> at;
  for (const auto& a : transport->acks()) at.push_back(a.at);
  EXPECT_EQ(at, (std::vector<double>{0, 2, 4, 6}));
  EXPECT_TRUE(delegate->errors().empty());
  advance(0.001);
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond"});
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  // No more requests follow once the wait has ended.
  advance(30.0);
  EXPECT_EQ(transport->acks().size(), 4u);
}

TEST_F(Blocks, ReaderNacksResendTheBlockTheyName) {
  echo(244);
  receive(readerAck(0, 2));
  receive(readerAck(1, 2, 6));  // send from block 1
  receive(readerAck(1, 2, 3));  // decryption error: the current block again
  const auto sent = transport->commands();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].block(), 1);
  EXPECT_EQ(sent[3].block(), 1);
  // The resend carries block 1's first data again, flagged as a resend.
  EXPECT_EQ(*sent[3].command.get(kApiCommandData).bytes(), *sent[1].command.get(kApiCommandData).bytes());
  EXPECT_TRUE(sent[3].command.get(kIsResend).asBool());
}

TEST_F(Blocks, ANackNamingABlockPastTheEndEndsTheCommand) {
  echo(244);
  // Block 5 lies past maxBlock 2, so nothing is resent and the command ends with an error.
  receive(readerAck(5, 2, 6));
  EXPECT_EQ(transport->commands().size(), 1u);
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond"});
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
}

TEST_F(Blocks, FiveNacksInARowGiveUpAndDataBetweenResetsTheCount) {
  echo(4);
  // The data frame after four NACKs resets the count, so the next command starts again from zero.
  for (int i = 0; i < 4; ++i) receive(readerAck(0, 0, 1));
  receive(channelFrame(apiFrame(0x000F, 0, H("00010203"))));
  echo(4);
  const size_t before = transport->commands().size();
  for (int i = 0; i < 4; ++i) receive(readerAck(0, 0, 1));
  EXPECT_EQ(transport->commands().size(), before + 4);  // each NACK answered with the frame again
  EXPECT_TRUE(delegate->errors().empty());
  // The fifth NACK in a row gives up, and even 30 seconds later nothing more is sent.
  receive(readerAck(0, 0, 1));
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond (ERROR N5)"});
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  const size_t sends = transport->commands().size();
  advance(30.0);
  EXPECT_EQ(transport->commands().size(), sends);
}

TEST_F(Blocks, UnreadableInitAnswersRepeatInitUntilTheFifth) {
  forgetProduct();
  core->init0x50();
  settle();
  // Each of the first four unreadable answers repeats init, making five commands counting the
  // first.
  for (int i = 0; i < 4; ++i) receive(channelFrame(H("50 01 00 00 05 AA")));
  EXPECT_EQ(transport->commands().size(), 5u);
  EXPECT_TRUE(delegate->errors().empty());
  // The fifth unreadable answer ends the retries with an error instead of a sixth command.
  receive(channelFrame(H("50 01 00 00 05 AA")));
  EXPECT_EQ(transport->commands().size(), 5u);
  EXPECT_EQ(delegate->errors(),
            std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond (Unknown command format)"});
}

TEST_F(Blocks, AnUnreadableFrameWithoutInitInFlightFollowsTheKnownProductRules) {
  forgetProduct();
  // With no init in flight and the product forgotten, the frame is reported as a length error and
  // not retried.
  receive(channelFrame(H("00 0F 00 00 05 AA")));
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - ApiCmdValidationError_Length"});
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
}

TEST_F(Blocks, ChannelErrorsAreAnsweredWithTheirNack) {
  receive(Dictionary{{"ChannelValidationError", "ChannelValidationError_Crc"}});
  receive(Dictionary{{"ChannelValidationError", "ChannelValidationError_Format"}});
  // Status 1 answers a CRC error and status 2 a format error, both naming block 0 of 0; the
  // delegate hears nothing.
  EXPECT_EQ(ackSummary(), (std::vector<std::string>{"1:0/0", "2:0/0"}));
  EXPECT_TRUE(delegate->events.empty());
}

TEST_F(Blocks, ADecodedReplyIsNotPutBackToWaitingByItsBlockAcks) {
  echo(4);
  const auto blocks = readerBlocks(apiFrame(0x000F, 0, Bytes(240, 7)), 100);
  // Acking the last block after decoding leaves the core idle, so the next echo goes out at once.
  for (int i = 0; i < 3; ++i) receive(channelFrame(blocks[i], i, 2));
  EXPECT_EQ(transport->acks().size(), 3u);
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  echo(4);
  EXPECT_TRUE(delegate->errors().empty());
  EXPECT_EQ(transport->commands().size(), 2u);
}

TEST_F(Blocks, LargeEmvDataIsAnnouncedOnceWithItsFirstBlock) {
  Bytes data = H("DF3B 81 C8");
  // Padding with 200 bytes spreads the message over three blocks.
  data.resize(data.size() + 200, 0x11);
  const auto blocks = readerBlocks(apiFrame(0x0248, 0, data), 100);
  for (int round = 0; round < 2; ++round) {
    receive(channelFrame(blocks[0], 0, 2));
    receive(channelFrame(blocks[1], 1, 2));
    receive(channelFrame(blocks[2], 2, 2));
  }
  // Two whole messages decode, but the named callback fires only once.
  EXPECT_EQ(delegate->named("PS_onOnlineProcessDataDetected:").size(), 1u);
  EXPECT_EQ(decodedFrames().size(), 2u);
}

}  // namespace
}  // namespace emvcoretest
