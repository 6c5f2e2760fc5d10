/*
 * Drives the shared NLAudioPort against the simulated reader on the jack. launch opens the port
 * with a PortListener as both listener and open callback, then waits on the clock for the launch
 * reply. The tests then send commands, or have the reader send frames, and read back what the
 * reader heard. dataFlags and ackFlags split that record into data fragments and acknowledgements.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/audio_test_support.h"

using namespace audiotest;

namespace {

class AudioPortTest : public AudioTest {
 protected:
  // A port launched with the reader on the jack, its messages going to `listener`.
  std::shared_ptr<NLAudioPort> launch(const std::shared_ptr<PortListener>& listener) {
    auto port = NLAudioPort::sharedInstance();
    port->setListener(listener);
    // The callback is held weakly, so the listener must outlive the open; the caller's shared_ptr
    // keeps it alive.
    port->startWithDuration(3.0, std::weak_ptr<NLAudioOpenCallback>(listener));
    advanceUntil("the launch reply", [&] { return listener->opened(); });
    EXPECT_FALSE(listener->openError());
    return port;
  }
  // The flags of the data frames the reader heard, in order.
  static std::vector<uint8_t> dataFlags(const sim::MeAudioReader& reader) {
    std::vector<uint8_t> flags;
    for (const auto& h : reader.heard())
      if (h.kind == 0x11 && ((h.flags & 0x20) == 0 || (h.flags & 0x40))) flags.push_back(h.flags);
    return flags;
  }
  static std::vector<uint8_t> ackFlags(const sim::MeAudioReader& reader) {
    std::vector<uint8_t> flags;
    for (const auto& h : reader.heard())
      if (h.kind == 0x11 && (h.flags & 0x20) && !(h.flags & 0x40)) flags.push_back(h.flags);
    return flags;
  }
};

TEST_F(AudioPortTest, ResendIntervalGrowsWithTheTimeSinceTheCommand) {
  // This is an exact compare: 0.3 s after the command, the interval equals 1.2 rounded to single
  // precision, while 1.0 s gives 2.2 within double rounding.
  EXPECT_EQ(NLAudioPort::resendInterval(0.3), 1.2000000476837158);
  EXPECT_DOUBLE_EQ(NLAudioPort::resendInterval(1.0), 2.2);
}

TEST_F(AudioPortTest, WithoutAReaderAnOpenFailsAtOnceAndPlaysNothing) {
  auto listener = std::make_shared<PortListener>();
  NLAudioPort::sharedInstance()->startWithDuration(3.0, std::weak_ptr<NLAudioOpenCallback>(listener));
  // No advance is needed here, because with no device on the jack the callback runs inside
  // startWithDuration; afterwards the jack plays no block.
  ASSERT_TRUE(listener->opened());
  ASSERT_TRUE(listener->openError());
  EXPECT_EQ(listener->openError()->domain, "尚未插入设备");
  EXPECT_EQ(listener->openError()->code, 1000);
  advance(1.0);
  EXPECT_EQ(platform::audio::SimulatedJack::shared().blockCount(), 0u);
}

TEST_F(AudioPortTest, ASilentReaderIsWokenThreeTimesThenTheOpenTimesOut) {
  sim::MeAudioReader::Config config;
  config.answersLaunch = false;
  auto reader = plugReader(config);
  auto listener = std::make_shared<PortListener>();
  NLAudioPort::sharedInstance()->startWithDuration(3.0, std::weak_ptr<NLAudioOpenCallback>(listener));
  // At 8.3 s the reader has been sent three launches and no callback has run yet; the timeout
  // lands within the next 0.1 s.
  advance(8.3);
  EXPECT_FALSE(listener->opened());
  EXPECT_EQ(reader->launches(), 3u);
  advance(0.1);
  ASSERT_TRUE(listener->opened());
  ASSERT_TRUE(listener->openError());
  EXPECT_EQ(listener->openError()->domain, "打开音频超时");
  EXPECT_EQ(listener->openError()->code, 1000);
}

TEST_F(AudioPortTest, CommandsGoOutInFragmentsEachAfterTheAcknowledgementBefore) {
  auto reader = plugReader();
  auto listener = std::make_shared<PortListener>();
  auto port = launch(listener);
  struct Case {
    size_t size;
    std::vector<uint8_t> flags;
  } cases[] = {{250, {0x60}}, {251, {0xE0, 0x10}}, {750, {0xE0, 0x90, 0x00}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const size_t before = dataFlags(*reader).size();
    port->sendCommand(Bytes(c.size, 0x55));
    advanceUntil("the last fragment at the reader", [&] { return dataFlags(*reader).size() >= before + c.flags.size(); });
    // The extra 1.5 s lets the last acknowledgement arrive before isSending is checked.
    advance(1.5);
    const auto flags = dataFlags(*reader);
    EXPECT_EQ(std::vector<uint8_t>(flags.begin() + static_cast<std::ptrdiff_t>(before), flags.end()), c.flags);
    EXPECT_FALSE(port->isSending());
  }
  // The acknowledgements the port waited for: 20 / 20 30 / 20 30 20, each from the reader.
  EXPECT_EQ(reader->resends(), 0u);
}

TEST_F(AudioPortTest, AReaderMessageInTwoFragmentsArrivesOnceAndEachIsAcknowledged) {
  sim::MeAudioReader::Config config;
  config.fragmentSize = 8;
  auto reader = plugReader(config);
  auto listener = std::make_shared<PortListener>();
  launch(listener);
  const sim::MeFrame own{0x1D0C, sim::MeFrame::kOwnType, 0x00, Bytes{'0', '0', '8', '5'}};
  const Bytes expected = own.encode();
  // With 8-byte fragments, an encoded frame of 9 to 16 bytes splits into exactly two.
  ASSERT_GT(expected.size(), 8u);  // two fragments
  ASSERT_LE(expected.size(), 16u);
  reader->core()->sendOwn(0x1D0C, sim::MeResponse::with("00", Bytes{'8', '5'}).ownFrame());
  advanceUntil("the reader's message", [&] { return !listener->messages().empty(); });
  advance(2.0);
  ASSERT_EQ(listener->messages().size(), 1u);
  EXPECT_EQ(listener->messages()[0], expected);
  EXPECT_EQ(reader->acknowledged(), 2u);
  EXPECT_EQ(ackFlags(*reader), (std::vector<uint8_t>{0x20, 0x30}));
}

TEST_F(AudioPortTest, ARepeatedReaderFrameIsAcknowledgedTwiceAndNotDelivered) {
  auto reader = plugReader();
  auto listener = std::make_shared<PortListener>();
  launch(listener);
  reader->setRepeatFrames(true);
  reader->core()->sendOwn(0x1D0C, sim::MeResponse::with("00", Bytes{'8', '5'}).ownFrame());
  advanceUntil("three acknowledgements", [&] { return ackFlags(*reader).size() >= 3; });
  advance(2.0);
  EXPECT_EQ(listener->messages().size(), 1u);
  // The frame's own acknowledgement, then two for its repeat.
  EXPECT_EQ(ackFlags(*reader), (std::vector<uint8_t>{0x20, 0x20, 0x20}));
}

TEST_F(AudioPortTest, AFrameWithABadCheckByteIsDroppedAndItsResendDelivered) {
  auto reader = plugReader();
  auto listener = std::make_shared<PortListener>();
  launch(listener);
  reader->corruptNextFrames(1);
  reader->core()->sendOwn(0x1D0C, sim::MeResponse::with("00", Bytes{'8', '5'}).ownFrame());
  advanceUntil("the resent message", [&] { return !listener->messages().empty(); });
  advance(2.0);
  EXPECT_EQ(listener->messages().size(), 1u);
  // The corrupted frame is dropped undelivered, the reader resends it once, and only the resend
  // reaches the listener.
  EXPECT_EQ(reader->resends(), 1u);
}

}  // namespace
