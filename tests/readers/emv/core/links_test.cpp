// Bluetooth LE links of the core over a fake transport: the connection
// time-out floor, reconnects 2.1 s apart within the time-out and at most 8,
// refusals, the start-up command on link up, and the force disconnect.
#include "core_test_support.h"

namespace emvcoretest {
namespace {

class LinkTransport : public FakeTransport {
 public:
  using FakeTransport::FakeTransport;
  struct Connect {
    std::string peripheral;
    int32_t timeout, characteristicTimeout;
    double at;
  };
  std::vector<Connect> connects;  // main thread
  platform::TimeTicks start{};
  void connectBTv4(const std::string& p, int32_t t, int32_t c) override {
    connects.push_back({p, t, c, platform::toSeconds(platform::Clock::current().ticks() - start)});
  }
  void disconnectBTv4() override {
    btv4Connected = false;
    FakeTransport::disconnectBTv4();
  }
  std::optional<std::vector<std::string>> retrievePeripheralsWithUUID(const std::string& uuid) override {
    if (uuid == "UNKNOWN") return std::nullopt;
    return std::vector<std::string>{uuid};
  }
};

class Links : public CoreTest {
 public:
  void SetUp() override {
    CoreTest::SetUp();
    link = std::make_shared<LinkTransport>(clock->ticks());
    link->start = clock->ticks();
    link->btv4Connected = false;
    transport = link;
    VevErarizController::installTransport(link);
    core->setCommMode(0);
    core->updateControllerState(VevErarizController::kCommLinkUninitialized);
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : delegate->events) out.push_back(e.get(kKey_Wrapper_CallbackName).asString());
    return out;
  }
  std::shared_ptr<LinkTransport> link;
};

TEST_F(Links, AShortConnectTimeoutIsRaisedToFiveSeconds) {
  core->connectBTv4(Value("READER-1"), 2);
  ASSERT_EQ(link->connects.size(), 1u);
  EXPECT_EQ(link->connects[0].peripheral, "READER-1");
  EXPECT_EQ(link->connects[0].timeout, 5);
  EXPECT_EQ(link->connects[0].characteristicTimeout, 5);
  EXPECT_EQ(core->getCurrentCommMode(), 3);
}

TEST_F(Links, DropsWhileConnectingReconnectAtMostEightTimes) {
  core->connectBTv4withUUID(Value("READER-1"), 600);
  for (int k = 1; k <= VevErarizController::kConnectRetriesBTv4; ++k) {
    core->onBTv4DeviceDisconnectedWithDict({});
    advance(2.09);
    ASSERT_EQ(link->connects.size(), static_cast<size_t>(k)) << "reconnect " << k << " came early";
    advance(0.02);
    ASSERT_EQ(link->connects.size(), static_cast<size_t>(k + 1));
    EXPECT_EQ(link->connects.back().timeout, 10);
    EXPECT_EQ(link->connects.back().characteristicTimeout, 10);
  }
  core->onBTv4DeviceDisconnectedWithDict({});
  advance(10.0);
  EXPECT_EQ(link->connects.size(), 9u);
  EXPECT_EQ(events(), (std::vector<std::string>{"PS_onBTv4Disconnected:"}));
}

TEST_F(Links, ADropAfterTheTimeoutEndsTheAttempt) {
  core->connectBTv4(Value("READER-1"), 5);
  advance(5.5);
  core->onBTv4DeviceDisconnectedWithDict({});
  advance(3.0);
  EXPECT_EQ(link->connects.size(), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"PS_onBTv4ConnectTimeout:"}));
  EXPECT_FALSE(core->cmdTempData()->snapshot().isConnectingBTv4Device);
}

TEST_F(Links, RefusalsOfConnectAndScan) {
  core->connectBTv4(Value("READER-1"), 10);
  core->connectBTv4(Value("READER-2"), 10);
  core->connectBTv4withUUID(Value(), 10);
  core->connectBTv4withUUID(Value(7), 10);
  core->connectBTv4withUUID(Value("UNKNOWN"), 10);
  link->btv4Connected = true;
  core->scanBTv4({"ZiriZav"}, 10);
  settle();
  EXPECT_EQ(delegate->errors(),
            (std::vector<std::string>{
                "53 VevErarizErrorType_IllegalStateException: Can only connect a single BTv4 device at once.",
                "46 VevErarizErrorType_InvalidInput: UUID is null.",
                "49 VevErarizErrorType_InvalidInput_InvalidDataFormat: UUID is not NSString data type.",
                "62 VevErarizErrorType_BTv4FailToStart: Do not found peripheral with UUID: 'UNKNOWN'.",
                "67 VevErarizErrorType_BTv4AlreadyConnected"}));
  EXPECT_EQ(link->connects.size(), 1u);
}

TEST_F(Links, AConnectWithoutAReaderDoesNotBlockTheNext) {
  core->connectBTv4(Value(""), 10);
  core->connectBTv4(Value("READER-1"), 10);
  settle();
  EXPECT_EQ(delegate->errors(), (std::vector<std::string>{"62 VevErarizErrorType_BTv4FailToStart: Peripheral is null."}));
  ASSERT_EQ(link->connects.size(), 1u);
  EXPECT_EQ(link->connects[0].peripheral, "READER-1");
}

// The transport did not start the connect (it found a link there): the
// app hears so instead of waiting for a link that never comes, and the next
// connect is not refused as a second attempt.
TEST_F(Links, AConnectTheTransportCannotStartIsReportedAndTheNextStartsAfresh) {
  core->connectBTv4(Value("READER-1"), 10);
  core->onBTv4Error(4);
  settle();
  EXPECT_EQ(delegate->errors(), (std::vector<std::string>{"62 VevErarizErrorType_BTv4FailToStart: 02"}));
  EXPECT_FALSE(core->cmdTempData()->snapshot().isConnectingBTv4Device);
  core->connectBTv4(Value("READER-1"), 10);
  settle();
  EXPECT_EQ(delegate->errors().size(), 1u);
  EXPECT_EQ(link->connects.size(), 2u);
}

// The link lost while it came up schedules a reconnect; the app lets go of
// the reader before it is due (a screen leaving). A reconnect already due
// as the cancel came (it was queued behind it) connects nothing: the
// attempt it belonged to is over.
TEST_F(Links, AReconnectOfAnAttemptLetGoConnectsNothing) {
  core->connectBTv4withUUID(Value("READER-1"), 600);
  core->onBTv4DeviceDisconnectedWithDict({});
  core->disconnectBTv4();
  core->reconnectBTv4();
  advance(3.0);
  settle();
  EXPECT_EQ(link->connects.size(), 1u);
  EXPECT_TRUE(delegate->errors().empty());
  core->connectBTv4withUUID(Value("READER-1"), 600);
  EXPECT_EQ(link->connects.size(), 2u) << "a later connect starts afresh";
}

TEST_F(Links, LinkUpSendsTheStartUpCommand) {
  core->connectBTv4(Value("READER-1"), 10);
  link->btv4Connected = true;
  core->onBTv4DeviceConnected();
  settle();
  const auto sent = link->commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code(), "55");
  const Bytes* data = sent[0].command.get(kApiCommandData).bytes();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(hexText(*data), "55 07 00 3F 00 00 03 E8 01 CE");
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kWaitingForResponse);
}

TEST_F(Links, DisconnectWithAReaderForcesItAndDropsTheLinkLater) {
  core->setCommMode(3);
  core->updateControllerState(VevErarizController::kIdle);
  link->btv4Connected = true;
  core->disconnectBTv4();
  settle();
  ASSERT_EQ(link->commands().size(), 1u);
  EXPECT_EQ(link->commands()[0].code(), "802A");
  const auto dropped = [&] {
    const auto calls = link->calls();
    return std::count(calls.begin(), calls.end(), "disconnectBTv4");
  };
  advance(0.59);
  EXPECT_EQ(dropped(), 0);
  advance(0.02);
  EXPECT_EQ(dropped(), 1);
  EXPECT_EQ(core->getCurrentCommMode(), 0);
}

// A swipe screen opened while the last one's link is still being let go: the
// old link goes at once and the new attempt starts once the old link's end
// has been handled (at once when the reader dropped it already, after a
// second when its end never comes); the old link's queued drop never meets
// the new attempt.
TEST_F(Links, AConnectDuringTheDisconnectGraceKeepsTheNewAttempt) {
  enum class Old { endsWhenDropped, alreadyDroppedByTheReader, neverHeardToEnd };
  struct Case {
    const char* what;
    Old old;
    double attemptAfter;  // seconds after the connect
  };
  for (const Case& c : {Case{"old link up, its end heard", Old::endsWhenDropped, 0},
                        Case{"old link dropped by the reader", Old::alreadyDroppedByTheReader, 0},
                        Case{"old link up, its end never heard", Old::neverHeardToEnd, 1.0}}) {
    SCOPED_TRACE(c.what);
    core->setCommMode(3);
    core->updateControllerState(VevErarizController::kIdle);
    link->btv4Connected = true;
    link->connects.clear();
    delegate->events.clear();
    const auto drops = [&] {
      const auto calls = link->calls();
      return std::count(calls.begin(), calls.end(), "disconnectBTv4");
    };
    const auto before = drops();
    core->disconnectBTv4();
    settle();
    if (c.old == Old::alreadyDroppedByTheReader) link->btv4Connected = false;
    advance(0.3);
    core->connectBTv4withUUID(Value("READER-1"), 120);
    settle();
    EXPECT_EQ(drops() - before, 1) << "the old link goes when the connect starts";
    if (c.old == Old::endsWhenDropped) {
      EXPECT_TRUE(link->connects.empty()) << "started before the old link's end";
      core->onBTv4DeviceDisconnectedWithDict({});
      settle();
      EXPECT_EQ(events(), std::vector<std::string>{"PS_onBTv4Disconnected:"});
    }
    advance(c.attemptAfter);
    ASSERT_EQ(link->connects.size(), 1u);
    EXPECT_EQ(delegate->errors(), std::vector<std::string>{});
    advance(1.0);  // past the old link's drop
    EXPECT_EQ(drops() - before, 1);
    EXPECT_EQ(link->connects.size(), 1u);
    EXPECT_EQ(core->getCurrentCommMode(), 3);
    const auto attempt = core->cmdTempData()->snapshot();
    EXPECT_TRUE(attempt.isConnectingBTv4Device);
    EXPECT_EQ(attempt.connectRetryCountBTv4, VevErarizController::kConnectRetriesBTv4);
    link->btv4Connected = true;
    core->onBTv4DeviceConnected();
    settle();
    ASSERT_FALSE(link->commands().empty());
    EXPECT_EQ(link->commands().back().code(), "55");
    core->disconnectBTv4AndResetState("next case");
  }
}

TEST_F(Links, DisconnectWithoutAReaderResetsAtOnce) {
  core->connectBTv4(Value("READER-1"), 10);
  core->disconnectBTv4();
  settle();
  EXPECT_TRUE(link->commands().empty());
  const auto calls = link->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "disconnectBTv4"), 1);
  EXPECT_EQ(core->getCurrentCommMode(), 0);
  core->onBTv4DeviceDisconnectedWithDict({});
  advance(3.0);
  EXPECT_EQ(link->connects.size(), 1u);
}

}  // namespace
}  // namespace emvcoretest
