/*
 * Tests the Bluetooth LE transport end to end against scripted readers on the simulated radio,
 * with blocking calls on Async threads while the test moves the manual clock through advance and
 * advanceUntil. It covers the helper's device maps, scan timing, connect failures and an echo
 * under each system version. ReplyTimingTest keeps its reader silent, so its tests send replies by
 * hand and can control their timing. Link loss and quitting must fail a pending request with code
 * -102, and these cases and every unserving radio state must leave exactly one close event.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/ble_test_support.h"

using namespace bletest;
using linktest::ascii;

namespace ble_connection_test {

using BluetoothConnectionTest = BleTest;

// Cycles through lowercase letters, so byte 27 is 'b'; no byte can be 0x02, the frame start the
// reader's codec looks for.
Bytes echoData(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
  return data;
}

// Yields null when the response is not an echo response, so callers assert on it before reading
// its data.
std::shared_ptr<NLCmdDeviceEchoResponse> echoOf(const std::shared_ptr<NLDeviceResponse>& response) {
  return std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(response);
}

// devices() maps a name to one UUID, so the second "C-ME30-0001" replaces the first and two names
// remain; devicePeripherals() is keyed by UUID and keeps all three.
TEST_F(BluetoothConnectionTest, DevicesKeepTheLaterReaderOfANameAndPeripheralsKeepAll) {
  ScriptedReader first("C-ME30-0001");
  ASSERT_TRUE(discover(first));
  ScriptedReader other("TY-0002");
  ASSERT_TRUE(discover(other));
  ScriptedReader second("C-ME30-0001");
  ASSERT_TRUE(discover(second));

  platform::Dictionary devices = NLBluetoothHelper::devices();
  EXPECT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.get("C-ME30-0001").asString(), second.uuid());
  EXPECT_EQ(devices.get("TY-0002").asString(), other.uuid());
  auto peripherals = NLBluetoothHelper::devicePeripherals();
  EXPECT_EQ(peripherals.size(), 3u);
  for (const ScriptedReader* reader : {&first, &other, &second}) EXPECT_TRUE(peripherals.count(reader->uuid()));

  NLBluetoothHelper::clearAllDevices();
  EXPECT_EQ(NLBluetoothHelper::devices().size(), 0u);
}

TEST_F(BluetoothConnectionTest, ASyncScanWaitsItsDurationOnTheClock) {
  ScriptedReader reader("C-ME30-0001");
  // Makes the shared central manager exist before the scan begins.
  manager();
  // The scan blocks for its duration, so it runs on its own thread while the clock advances.
  linktest::Async<platform::Dictionary> scan([] { return NLBluetoothHelper::syncScanWithDuration(3.0); });
  advance(2.9);
  EXPECT_FALSE(scan.isDone());
  // Not done at 2.9 s, but done within 0.2 s more, so the scan ends between 2.9 and 3.1 s of clock
  // time.
  advanceUntil("the scan's end", [&] { return scan.isDone(); }, 0.2);
  EXPECT_EQ(scan.get("the scan's end").get("C-ME30-0001").asString(), reader.uuid());
}

TEST_F(BluetoothConnectionTest, ConnectFailuresNameTheirCause) {
  struct Case {
    std::optional<std::string> uuid;
    const char* domain;
  };
  // An absent UUID and one of spaces and tabs must give the "empty" domain, while a lone newline
  // and a well-formed UUID that no reader has give the generic one.
  const Case cases[] = {
      {std::nullopt, "Connect to ble device failed for uuid is empty!!!"},
      {" \t  ", "Connect to ble device failed for uuid is empty!!!"},
      {"\n", "Connect to ble device failed"},
      {"6F4A3C2E-0000-4000-8000-0000DEADBEEF", "Connect to ble device failed"},
  };
  NLBlueToothConnector connector;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid.value_or("(none)"));
    NLErrorPtr error;
    auto params = NLBlueToothV100ConnParams::initWithUuid(c.uuid);
    EXPECT_EQ(connector.createWithParams(*params, 7, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, c.domain);
    EXPECT_EQ(error->code, -1);
    // The empty cases must fail before any retrieval, so not even a central is made on the radio.
    if (std::string_view(c.domain).ends_with("empty!!!")) {
      EXPECT_EQ(radio().centralCount(), 0u) << "no retrieval, not even a central";
    }
  }

  // A params type reporting connect type 0, whose number the error text must carry.
  class OtherType : public NLDeviceConnParams {
    int32_t connectType() const override { return 0; }
  };
  NLErrorPtr error;
  EXPECT_EQ(connector.createWithParams(OtherType{}, 7, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "NotSupportedConnTypeException not support:0");
}

class EchoTest : public BleTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter is the system version BleTest sets for the device.
  EchoTest() : BleTest(GetParam()) {}
};

// The reader does not advertise: the connect finds it by retrieval alone.
TEST_P(EchoTest, AnEchoCrossesTheLinkBothWays) {
  ScriptedReader reader("C-ME30-0001");
  // With advertising off, discovery cannot find the reader, so the connection relies on retrieval.
  reader.peripheral()->setAdvertising(false);
  auto executor = connect(reader);
  ASSERT_TRUE(executor);
  EXPECT_TRUE(NLBluetoothHelper::isConnected());

  // 180 bytes span several 20-byte notifications in each direction.
  const Bytes data = echoData(180);
  linktest::Async<std::shared_ptr<NLDeviceResponse>> call(
      [&] { return executor->invoke(std::make_shared<NLCmdDeviceEcho>(data), 5); });
  advanceUntil("the echo", [&] { return call.isDone(); });
  auto echo = echoOf(call.get("the echo"));
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->isSuccess());
  EXPECT_EQ(echo->data, data);
  // Exactly one request reaches the reader, and its command code reads "1D 0A".
  ASSERT_EQ(reader.requests().size(), 1u);
  EXPECT_EQ(linktest::hexText(reader.requests()[0].code), "1D 0A");
  executor->destroy();
}

// Test names may not hold '.', so "7.1" becomes "System7_1".
INSTANTIATE_TEST_SUITE_P(BySystem, EchoTest, ::testing::Values("6.1", "7.1", "8.0"), [](const auto& info) {
  std::string name = std::string("System") + info.param;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

// A connected executor whose reader keeps its replies for the test to send.
class ReplyTimingTest : public BleTest {
 protected:
  void SetUp() override {
    BleTest::SetUp();
    // Made once the test's clock is in, so that its thread waits on that clock
    // and the drive sees each event it takes.
    closed = std::make_shared<EventLog>();
    reader = std::make_unique<ScriptedReader>("C-ME30-0001");
    // A silent script, so each test sends the reply itself and controls its timing.
    reader->setScript([](const ReaderFrame&) { return std::nullopt; });
    ASSERT_TRUE(discover(*reader));
    // The close listener lets the tests check the close event that the connection publishes.
    executor = connect(*reader, closed);
    ASSERT_TRUE(executor);
  }
  void TearDown() override {
    // The executor goes before the reader and the base teardown.
    if (executor) executor->destroy();
    executor.reset();
    reader.reset();
    BleTest::TearDown();
  }

  // Starts an echo of `data` and waits for its request at the reader.
  std::unique_ptr<linktest::Async<std::shared_ptr<NLDeviceResponse>>> startEcho(const Bytes& data) {
    // Counting from the requests seen so far, a loop's later echo waits for its own request and
    // not an earlier one.
    const size_t before = reader->requests().size();
    auto call = std::make_unique<linktest::Async<std::shared_ptr<NLDeviceResponse>>>(
        [executor = executor, data] { return executor->invoke(std::make_shared<NLCmdDeviceEcho>(data), 30); });
    advanceUntil("the echo request at the reader", [&] { return reader->requests().size() > before; });
    return call;
  }
  // Sends bytes in 20-byte notifications, one every `gap` seconds of clock time.
  void trickle(const Bytes& bytes, double gap) {
    // Chunks of 20 with a gap after each, the last one included: 45 bytes go as 20, 20 and 5.
    for (size_t at = 0; at < bytes.size(); at += 20) {
      ASSERT_TRUE(reader->send(Bytes(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 20))));
      advance(gap);
    }
  }

  std::unique_ptr<ScriptedReader> reader;
  std::shared_ptr<EventLog> closed;
  std::shared_ptr<NLDefaultDeviceExecutor> executor;
};

TEST_F(ReplyTimingTest, AReplyTricklingInOverSecondsIsDecoded) {
  const Bytes data = echoData(200);
  auto call = startEcho(data);
  const ReaderFrame request = reader->requests()[0];
  // Status "00" with the request's body, as the echo answers its data.
  const Bytes reply = ReaderFrame::replyTo(request, "00", request.body).encode();  // the echo answers its data
  // The gap uses the whole count of 20-byte chunks: a 206-byte reply gives 10, so 0.3 s each over
  // 11 chunks.
  trickle(reply, 3.0 / static_cast<double>(reply.size() / 20));  // about three seconds in all
  advanceUntil("the echo", [&] { return call->isDone(); });
  auto echo = echoOf(call->get("the echo"));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->data, data);
}

TEST_F(ReplyTimingTest, AReplyStalledMidFrameIsDroppedAndTheNextParses) {
  struct Case {
    const char* name;
    // When true, the rest of the stalled reply arrives after a 1.5 s pause, before the good reply.
    bool tailAfterStall;  // else the stalled reply never ends and the next follows its head at once
  };
  for (const Case& c : {Case{"the rest comes after the stall", true}, Case{"the rest never comes", false}}) {
    SCOPED_TRACE(c.name);
    const Bytes data = echoData(10);
    auto call = startEcho(data);
    const ReaderFrame request = reader->requests().back();
    // Filler gives a reply long enough to cut into a 60-byte head and a tail.
    Bytes filler(100, 'x');
    Bytes stalled = ReaderFrame::replyTo(request, "00", filler).encode();
    // If the encoded reply ends in 0x02, one filler byte changes and the reply is encoded again,
    // which changes that last byte.
    if (stalled.back() == 0x02) {  // its check byte would read as a frame's start
      filler.back() = 'y';
      stalled = ReaderFrame::replyTo(request, "00", filler).encode();
    }
    const Bytes head(stalled.begin(), stalled.begin() + 60), tail(stalled.begin() + 60, stalled.end());
    // A tail with no 0x02 cannot start a frame, so the stack must drop it as noise.
    ASSERT_EQ(std::count(tail.begin(), tail.end(), 0x02), 0) << "the tail must read as noise";
    const Bytes next = ReaderFrame::replyTo(request, "00", request.body).encode();

    // The head goes in three notifications 0.05 s apart, so the frame is open when it stalls.
    trickle(head, 0.05);
    if (c.tailAfterStall) {
      advance(1.5);
      ASSERT_TRUE(reader->send(tail));
    }
    ASSERT_TRUE(reader->send(next));
    advanceUntil("the echo", [&] { return call->isDone(); });
    auto echo = echoOf(call->get("the echo"));
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, data);
  }
}

// Requires one event only, a close event named after the executor's connId, whose error has that
// same name as its domain and code -1.
void expectCloseEvent(EventLog& log, const NLDefaultDeviceExecutor& executor) {
  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  auto close = std::dynamic_pointer_cast<NLConnectionCloseEvent>(events[0]);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->eventName(), "EVENT_DEVICE_CONN_CLOSE_" + std::to_string(executor.connId()));
  ASSERT_TRUE(close->error());
  EXPECT_EQ(close->error()->domain, close->eventName());
  EXPECT_EQ(close->error()->code, -1);
}

TEST_F(ReplyTimingTest, ALinkLostMidRequestFailsItAtOnceAndClosesTheConnection) {
  // An advertising neighbour moves the manager to kStateAdvertised while the connection stays up.
  ScriptedReader neighbour("TY-0002");
  advance(0.5);
  EXPECT_EQ(manager()->currentCentralManagerState(), NLCentralManager::kStateAdvertised);
  EXPECT_TRUE(NLBluetoothHelper::isConnected()) << "advertisements do not hide a connected reader";

  auto call = startEcho(echoData(10));
  const double lostAt = elapsed();
  // The request must fail with -102 less than 0.5 s of clock time after the link is lost.
  reader->peripheral()->dropLink();
  advanceUntil("the request to fail", [&] { return call->isDone(); }, 0.5);
  auto response = call->get("the failed echo");
  ASSERT_TRUE(response);
  ASSERT_TRUE(response->exceptionError());
  EXPECT_EQ(response->exceptionError()->code, -102);
  EXPECT_LT(elapsed() - lostAt, 0.5);

  advanceUntil("the close event", [&] { return !closed->events().empty(); });
  expectCloseEvent(*closed, *executor);
  EXPECT_FALSE(executor->isAlive());
  EXPECT_FALSE(NLBluetoothHelper::isConnected());
}

// Quitting with a request under way (a sale's command waiting for its
// reply): the link closes at once, so the connection's threads are gone
// before the process destroys its statics, and the request fails.
TEST_F(ReplyTimingTest, QuittingClosesAnOpenConnectionAndFailsItsRequest) {
  auto call = startEcho(echoData(10));
  // After stopForExit returns, the executor is already dead, and the request and close event each
  // follow within 0.1 s.
  NLCentralManager::stopForExit();
  EXPECT_FALSE(executor->isAlive());
  advanceUntil("the request to fail", [&] { return call->isDone(); }, 0.1);
  advanceUntil("the close event", [&] { return !closed->events().empty(); }, 0.1);
  expectCloseEvent(*closed, *executor);
  auto response = call->get("the failed echo");
  ASSERT_TRUE(response);
  ASSERT_TRUE(response->exceptionError());
  EXPECT_EQ(response->exceptionError()->code, -102);
}

TEST_F(ReplyTimingTest, EveryRadioStateThatCannotServeClosesAnOpenConnection) {
  using platform::ble::ManagerState;
  struct Case {
    ManagerState state;
    // The bluetoothState value the helper must report after the radio enters this state.
    int32_t helperState;  // what the scan facade then answers
  };
  for (const Case& c : {Case{ManagerState::PoweredOff, NLBluetoothHelper::kStatePoweredOff},
                        Case{ManagerState::Unauthorized, NLBluetoothHelper::kStateUnavailable},
                        Case{ManagerState::Unsupported, NLBluetoothHelper::kStateUnavailable},
                        Case{ManagerState::Resetting, NLBluetoothHelper::kStateUnavailable},
                        Case{ManagerState::Unknown, NLBluetoothHelper::kStateUnavailable}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // Each case closes its connection, so later cases power the radio on, discover the reader
    // again and connect with a fresh log, because expectCloseEvent wants one event.
    if (!executor) {  // the connection of the case before is closed: open a new one
      radio().setState(ManagerState::PoweredOn);
      advance(0.5);
      ASSERT_TRUE(discover(*reader));
      closed = std::make_shared<EventLog>();
      executor = connect(*reader, closed);
      ASSERT_TRUE(executor);
    }
    // Made before the state change, so it sees the disconnect notification for this reader.
    NotificationLog log;
    radio().setState(c.state);
    advanceUntil("the close event", [&] { return !closed->events().empty(); });
    EXPECT_GE(log.count(kNLDeviceDisconnectedNotification, reader->uuid()), 1u);
    expectCloseEvent(*closed, *executor);
    EXPECT_FALSE(executor->isAlive());
    advance(0.5);  // the state's handling ends (the scan restarts)
    // Queried on its own thread while the clock advances.
    linktest::Async<int32_t> state([] { return NLBluetoothHelper::bluetoothState(); });
    advanceUntil("the radio state", [&] { return state.isDone(); });
    EXPECT_EQ(state.get("the radio state"), c.helperState);
    // Clearing it makes the next case open a new connection.
    executor.reset();
  }
}

}  // namespace ble_connection_test
