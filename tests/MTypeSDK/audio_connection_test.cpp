#include <gtest/gtest.h>

#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/audio_test_support.h"

using namespace audiotest;

namespace {

Bytes echoData(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
  return data;
}

class AudioConnectionTest : public AudioTest {
 protected:
  // The logs are made once the test's clock is in: a log's thread that first
  // waited on the clock before it would take its first event (the close, say)
  // unseen by the drive, which then moves time on without waiting for it.
  void SetUp() override {
    AudioTest::SetUp();
    closed = std::make_shared<bletest::EventLog>();
    launched = std::make_shared<bletest::EventLog>();
  }
  void TearDown() override {
    if (executor) executor->destroy();
    executor.reset();
    AudioTest::TearDown();
  }

  // An executor over the audio connector, made on a thread of its own while
  // the clock moves on; the seconds the open took.
  double connect() {
    auto connector = std::make_shared<NLAudioPortConnector>();
    auto closedLog = closed;
    auto launchLog = launched;
    linktest::Async<std::shared_ptr<NLDefaultDeviceExecutor>> opening([connector, closedLog, launchLog] {
      return NLDefaultDeviceExecutor::initWithConnector(connector, NLAudioPortV100ConnParams{}, closedLog, launchLog);
    });
    const double start = elapsed();
    advanceUntil("the open to end", [&] { return opening.isDone(); });
    executor = opening.get("the open");
    return elapsed() - start;
  }

  std::shared_ptr<NLDeviceResponse> echo(const Bytes& data, double limit = 40.0) {
    auto target = executor;
    linktest::Async<std::shared_ptr<NLDeviceResponse>> call(
        [target, data] { return target->invoke(std::make_shared<NLCmdDeviceEcho>(data), 30); });
    advanceUntil("the echo", [&] { return call.isDone(); }, limit);
    return call.get("the echo");
  }

  std::shared_ptr<bletest::EventLog> closed;
  std::shared_ptr<bletest::EventLog> launched;
  std::shared_ptr<NLDefaultDeviceExecutor> executor;
};

TEST_F(AudioConnectionTest, ALaunchReplyInTheThirdWaitIsNoticedAtItsEnd) {
  sim::MeAudioReader::Config config;
  config.launchDelay = std::chrono::milliseconds(900);
  plugReader(config);
  EXPECT_NEAR(connect(), 2.4, 0.011);
  ASSERT_TRUE(executor);
  advanceUntil("the launch event", [&] { return !launched->events().empty(); });
  auto event = std::dynamic_pointer_cast<NLDeviceLaunchEvent>(launched->events()[0]);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->eventName(), "EVENT_DEVICE_LAUNCH_FINISH_" + std::to_string(executor->connId()));
  const platform::Value& data = event->userInfo.get("NLDeviceLaunchDataInfo");
  ASSERT_TRUE(data.bytes());
  EXPECT_EQ(data.bytes()->size(), 18u);
  EXPECT_EQ((*data.bytes())[3], 0x3A);
}

TEST_F(AudioConnectionTest, AnEchoCrossesTheJackThroughTheExecutor) {
  auto reader = plugReader();
  connect();
  ASSERT_TRUE(executor);
  for (size_t size : {20u, 251u}) {
    SCOPED_TRACE(size);
    auto response = std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(echo(echoData(size)));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isSuccess());
    EXPECT_EQ(response->data, echoData(size));
  }
  EXPECT_EQ(reader->core()->requests().size(), 2u);
}

TEST_F(AudioConnectionTest, PullingTheReaderMidRequestFailsItAndClosesTheConnection) {
  auto reader = plugReader();
  connect();
  ASSERT_TRUE(executor);
  reader->unplugOnRequest(0x1D0A);
  auto response = echo(echoData(10));
  ASSERT_TRUE(response);
  ASSERT_TRUE(response->exceptionError());
  EXPECT_EQ(response->exceptionError()->code, -102);
  advanceUntil("the close event", [&] { return !closed->events().empty(); });
  auto close = std::dynamic_pointer_cast<NLConnectionCloseEvent>(closed->events()[0]);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->eventName(), "EVENT_DEVICE_CONN_CLOSE_" + std::to_string(executor->connId()));
  ASSERT_TRUE(close->error());
  EXPECT_EQ(close->error()->code, -1);
  EXPECT_FALSE(executor->isAlive());
}

// Quitting with the reader's connection open: the connection closes at once
// (its threads ended, its close event out) and the audio path goes quiet
// for good: no queue of the engine runs, so the jack moves no more sound,
// and nothing starts it again.
TEST_F(AudioConnectionTest, QuittingClosesTheConnectionAndStopsTheAudioPath) {
  plugReader();
  connect();
  ASSERT_TRUE(executor);
  auto core = NLAudioCore::sharedInstance();
  ASSERT_TRUE(core->isOutputRunning());
  NLAudioPort::stopForExit();
  EXPECT_FALSE(executor->isAlive());
  EXPECT_FALSE(core->isOutputRunning());
  EXPECT_FALSE(core->isInputRunning());
  advanceUntil("the close event", [&] { return !closed->events().empty(); }, 0.1);
  advance(0.02);  // the jack's next tick finds nothing running and goes quiet
  const uint64_t blocks = platform::audio::SimulatedJack::shared().blockCount();
  advance(1.0);
  EXPECT_EQ(platform::audio::SimulatedJack::shared().blockCount(), blocks);
  EXPECT_FALSE(NLAudioPort::sharedInstance()->isDetectedDevice());
}

TEST_F(AudioConnectionTest, NoConnectionWithoutAWholeLaunchReply) {
  struct Case {
    const char* name;
    bool plugged;
    size_t replyLength;
  } cases[] = {{"no reader", false, 18}, {"a 10-byte launch reply", true, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MeAudioReader::Config config;
    config.launchReplyLength = c.replyLength;
    std::shared_ptr<sim::MeAudioReader> reader;
    if (c.plugged) reader = plugReader(config);
    advance(0.1);  // the plug report, which would end a wait early, is over
    const double took = connect();
    EXPECT_FALSE(executor);
    EXPECT_NEAR(took, c.plugged ? 6.4 : 0.8, 0.011);
    if (reader) reader->unplug();
    advance(0.1);
  }

  class OtherType : public NLDeviceConnParams {
    int32_t connectType() const override { return 1; }
  };
  NLErrorPtr error;
  EXPECT_EQ(NLAudioPortConnector().createWithParams(OtherType{}, 7, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "NotSupportedConnTypeException not support:1");
  EXPECT_EQ(error->code, -1);
}

// Two hundred echoes over a line with a fault; none may be lost.
class AudioRobustnessTest : public AudioConnectionTest,
                            public ::testing::WithParamInterface<std::pair<const char*, platform::audio::JackFaults>> {};

TEST_P(AudioRobustnessTest, TwoHundredExchangesCompleteWithNoneLost) {
  auto reader = plugReader();
  platform::audio::SimulatedJack::shared().setFaults(GetParam().second);
  connect();
  ASSERT_TRUE(executor);
  int lost = 0;
  for (int i = 0; i < 200; ++i) {
    const Bytes data = echoData(1 + static_cast<size_t>(i) % 40);
    auto response = std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(echo(data));
    if (!response || !response->isSuccess() || response->data != data) {
      ++lost;
      ADD_FAILURE() << "exchange " << i << " lost at " << elapsed() << " s";
    }
  }
  EXPECT_EQ(lost, 0);
}

platform::audio::JackFaults defaultNoise() {
  platform::audio::JackFaults faults;
  faults.noise = platform::audio::JackFaults::kDefaultNoise;
  faults.noiseSeed = 42;
  return faults;
}

platform::audio::JackFaults invertedPolarity() {
  platform::audio::JackFaults faults;
  faults.invertPolarity = true;
  return faults;
}

INSTANTIATE_TEST_SUITE_P(Faults, AudioRobustnessTest,
                         ::testing::Values(std::make_pair("DefaultNoise", defaultNoise()),
                                           std::make_pair("InvertedPolarity", invertedPolarity())),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
