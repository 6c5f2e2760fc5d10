// The peripheral wrapper on a connected module: connection parameters within
// their limits, how frames are written, and credit-based flow control.

#include <gtest/gtest.h>

#include "tests/readers/ostrel/ostrel_link_support.h"

namespace ostrel_test {
namespace {

class OstrelPeripheralTest : public OstrelStackTest {
 protected:
  std::shared_ptr<OstrelMyPeripheral> connected(Module& module) {
    EXPECT_EQ(open(module.device->identifier()), 0);
    return manager()->transport()->connectedPeripheral();
  }
};

TEST_F(OstrelPeripheralTest, ConnectionParametersAreCheckedAndWrittenWithinTheirLimits) {
  Module module;
  auto entry = connected(module);
  ASSERT_TRUE(entry);

  struct Refused {
    uint16_t interval, timeout;
    int code;
    const char* message;
  };
  const Refused refused[] = {
      {19, 500, -1, "Max Connection Interval must not be less than 20 ms!"},
      {2001, 6000, -2, "Max Connection Interval must be less than 2000 ms!"},
      {20, 499, -3, "Connection Timeout must not be less than 500 ms!"},
      {20, 6001, -4, "Connection Timeout must be less than 6000 ms!"},
      {1000, 2999, -4, "Connection Timeout must greater than three times Max Connection Interval!"},
  };
  for (const auto& r : refused) {
    auto error = entry->setMaxConnectionInterval(r.interval, r.timeout, 0);
    ASSERT_TRUE(error) << r.message;
    EXPECT_EQ(error->code, r.code);
    EXPECT_EQ(error->domain, r.message);
    EXPECT_EQ(error->localizedDescription(), r.message);
  }
  EXPECT_TRUE(module.writesTo(kParams).empty());

  struct Accepted {
    uint16_t interval, timeout, latency;
    Bytes written;
  };
  const Accepted accepted[] = {
      {20, 500, 0, H("FF 08 00 10 00 00 00 32 00")},
      {100, 5000, 10, H("FF 40 00 50 00 04 00 F4 01")},  // m 80, minimum 64, latency held at 4
      {2000, 6000, 0, H("FF 30 06 40 06 00 00 58 02")},  // 1600 x 1.25 ms is the longest interval
  };
  for (const auto& a : accepted) {
    SCOPED_TRACE(a.interval);
    EXPECT_FALSE(entry->setMaxConnectionInterval(a.interval, a.timeout, a.latency));
    // Until the module's answer has been read back, another request waits its turn.
    auto busy = entry->setMaxConnectionInterval(a.interval, a.timeout, a.latency);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->localizedDescription(), "Last operation does not complete yet!");
    ASSERT_TRUE(drive("the backup connection parameters", [&] { return entry->retrieveBackupConnectionParameter()->status == 0; }, 3s));
    EXPECT_EQ(module.writesTo(kParams).back().value, a.written);
  }
}

TEST_F(OstrelPeripheralTest, CreditLimitsWritesWithoutResponse) {
  Module module;
  auto entry = connected(module);
  ASSERT_TRUE(entry);
  auto transmit = entry->transmit();
  EXPECT_EQ(transmit->credit(), ReliableBurstData::kUnlimited);

  // The first grant: MTU 23, two credits.
  transmit->decodeReliableBurstTransmitEvent(H("00 24 00 17 02"));
  EXPECT_EQ(transmit->transmitSize(), 20u);
  const size_t before = module.writesTo(kRx).size();
  for (uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(entry->sendTransparentData({i}, WriteType::WithoutResponse), 1);
  EXPECT_EQ(transmit->waitingCount(), 1u);
  EXPECT_EQ(transmit->credit(), 0u);
  EXPECT_FALSE(transmit->canSendReliableBurstTransmit());
  runFor(200ms);
  auto writes = module.writesTo(kRx);
  ASSERT_EQ(writes.size(), before + 2);
  EXPECT_EQ(writes[before].type, WriteType::WithoutResponse);
  EXPECT_EQ(writes[before + 1].value, Bytes{2});

  // The next grant lets the waiting write go, in order.
  transmit->decodeReliableBurstTransmitEvent(H("00 24 00 17 01"));
  runFor(200ms);
  writes = module.writesTo(kRx);
  ASSERT_EQ(writes.size(), before + 3);
  EXPECT_EQ(writes.back().value, Bytes{3});
  EXPECT_EQ(transmit->waitingCount(), 0u);
}

TEST_F(OstrelPeripheralTest, TheWriteTypeFollowsTheCharacteristic) {
  struct Case {
    uint8_t properties;
    WriteType written;
  };
  const Case cases[] = {
      {kPropertyWrite | kPropertyWriteWithoutResponse, WriteType::WithResponse},
      {kPropertyWrite, WriteType::WithResponse},
      // Only without response: the credit transmitter, which before any grant
      // writes the way the characteristic allows.
      {kPropertyWriteWithoutResponse, WriteType::WithoutResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.properties));
    OstrelCommunicationManagerBase::resetForTesting();
    SimulatedRadio::resetForTesting();
    ModuleFacts facts;
    facts.rxProperties = c.properties;
    Module module(facts);
    ASSERT_EQ(open(module.device->identifier()), 0);
    manager()->Request_GetKsn();
    ASSERT_TRUE(framesReach(module, 1));
    EXPECT_EQ(module.writesTo(kRx).back().type, c.written);
  }
}

// A delegate or the frame handler may wait for another thread that uses the
// transport: none is called with the transport's lock held, so the link goes
// on instead of locking up.
TEST_F(OstrelPeripheralTest, ADelegateMayWaitForAThreadThatUsesTheTransport) {
  Module module;
  auto entry = connected(module);
  ASSERT_TRUE(entry);
  auto transport = manager()->transport();
  // The link state, asked on a thread of its own and waited for (bounded).
  auto askElsewhere = [transport] {
    kuvaro::testing::Async<bool> ask([transport] { return transport->getCommState(); });
    return ask.get("the transport's state from another thread");
  };

  class DeviceInfo : public MyPeripheralDelegate {
   public:
    std::function<bool()> ask;
    std::atomic<int> answers{0};
    void didUpdateHardwareRevision(const Ptr&, const std::string&, const Err&) override { answers += ask() ? 1 : 0; }
  };
  auto info = std::make_shared<DeviceInfo>();
  info->ask = askElsewhere;
  std::atomic<int> frameAnswers{0};
  transport->setFrameHandler([&](Bytes) { frameAnswers += askElsewhere() ? 1 : 0; });

  struct Case {
    const char* what;
    std::function<void()> trigger;
    std::function<int()> answered;
  };
  const Case cases[] = {
      {"a device information delegate", [&] {
         entry->setDeviceInfoDelegate(info);
         entry->readHardwareRevision();
       }, [&] { return info->answers.load(); }},
      {"the frame handler", [&] { module.reply(H("6D 00 02 01 02 6C")); }, [&] { return frameAnswers.load(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.trigger();
    EXPECT_TRUE(drive(std::string(c.what) + " to be answered", [&] { return c.answered() == 1; }, 2s));
  }
}

TEST(OstrelTransportText, DecimalFormOfHexPairs) {
  EXPECT_EQ(ITBluetoothController::stringFromHexString("4142"), "6566");
  EXPECT_EQ(ITBluetoothController::stringFromHexString("abc"), std::nullopt);
  EXPECT_EQ(ITBluetoothController::frameOf(H("00 02 80 04 00 00")), H("4D 00 06 00 02 80 04 00 00 CD"));
}

}  // namespace
}  // namespace ostrel_test
