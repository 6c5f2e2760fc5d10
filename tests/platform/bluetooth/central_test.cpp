// Centrals on the simulated radio: queues, scanning, connecting, retrieval,
// radio state.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bluetooth_test_support.h"

namespace kuvaro::testing::ble {
namespace {

using platform::DispatchQueue;

// Three centrals share one radio: two on named serial queues, and one created with a null queue
// whose callbacks the test expects on the main queue.
TEST_F(BluetoothTest, EachCentralHearsOnItsOwnQueueAndKeepsOnePeripheralPerDevice) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  Side a = makeCentral("test.central.a");
  Side b = makeCentral("test.central.b");
  auto mainRecorder = std::make_shared<Recorder>();
  auto onMain = CentralManager::create(mainRecorder, nullptr);
  // The main-queue central is driven with pumpUntil rather than waitFor; state:5 is the powered-on
  // report, as the state sequence in a later test shows.
  ASSERT_TRUE(pumpUntil("the main-queue central's state", [&] { return mainRecorder->count("state:5") == 1; }));

  a.central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
  b.central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
  onMain->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
  // With duplicates allowed, each of the three intervals is reported, so every central sees three
  // discoveries.
  advance(3 * device->config().advertisingInterval);
  ASSERT_TRUE(a.recorder->waitFor("discover:Reader-1", 3));
  ASSERT_TRUE(b.recorder->waitFor("discover:Reader-1", 3));
  EXPECT_EQ(mainRecorder->count("discover:Reader-1"), 3);

  // The same object for each report, a different one for each central.
  const auto seenByA = a.recorder->peripherals();
  const auto seenByB = b.recorder->peripherals();
  // A set of size 1 means every report carried the same peripheral object.
  EXPECT_EQ(std::set(seenByA.begin(), seenByA.end()).size(), 1u);
  EXPECT_EQ(std::set(seenByB.begin(), seenByB.end()).size(), 1u);
  EXPECT_NE(seenByA.front(), seenByB.front());
  EXPECT_EQ(seenByA.front()->identifier(), device->identifier());
  // Retrieval returns the object already handed out by the scan, not a new one.
  EXPECT_EQ(a.central->retrievePeripherals({device->identifier()}).front(), seenByA.front());

  // Both connect to the one device and both hear its notification.
  Linked linkA = link(a, device);
  Linked linkB = link(b, device);
  ASSERT_TRUE(linkA.notify && linkB.notify);
  EXPECT_EQ(linkA.peripheral, seenByA.front());
  // One notification reaches both subscribed centrals.
  EXPECT_TRUE(device->notify(kNotifyCharacteristic, {0xAB}));
  advance(kConnectionInterval);
  EXPECT_TRUE(a.recorder->waitFor("value:AB"));
  EXPECT_TRUE(b.recorder->waitFor("value:AB"));

  // Every callback, including the state report, ran on the queue its central was made with.
  for (const auto& label : a.recorder->labels()) EXPECT_EQ(label, "test.central.a");
  for (const auto& label : b.recorder->labels()) EXPECT_EQ(label, "test.central.b");
  for (const auto& label : mainRecorder->labels()) EXPECT_EQ(label, DispatchQueue::main()->label());
}

TEST_F(BluetoothTest, ScanReportsByServiceAndDuplicatesAsAsked) {
  struct Case {
    const char* name;
    std::optional<std::vector<Uuid>> services;
    bool allowDuplicates;
    int reports;  // over three advertising intervals
  };
  // nullopt means any service; the 0xFFA0 filter matches nothing the device advertises, so it gets
  // no reports.
  const Case cases[] = {
      {"all, first only", std::nullopt, false, 1},
      {"all, duplicates", std::nullopt, true, 3},
      {"its service", std::vector<Uuid>{kLinkService}, true, 3},
      {"another service", std::vector<Uuid>{Uuid::from16(0xFFA0)}, true, 0},
  };
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new central while the same device keeps advertising.
    Side side = makeCentral("test.central");
    side.central->scanForPeripherals(c.services, {.allowDuplicates = c.allowDuplicates});
    advance(3 * device->config().advertisingInterval);
    side.central->stopScan();
    // One more interval after stopScan, during which the count must not grow.
    advance(device->config().advertisingInterval);  // nothing once stopped
    EXPECT_EQ(side.recorder->count("discover:"), c.reports);
  }
}

// A device switched on while a central scans is heard at once, then once an
// interval; a scan started later hears one already on within an interval.
TEST_F(BluetoothTest, ADeviceSwitchedOnDuringAScanAdvertisesAtOnce) {
  Side side = makeCentral("test.central");
  side.central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  // No advance is needed: a device added during a scan is heard at once.
  ASSERT_TRUE(side.recorder->waitFor("discover:Reader-1"));
  // The next report is due a full interval later, not a millisecond earlier.
  advance(device->config().advertisingInterval - 1ms);
  EXPECT_EQ(side.recorder->count("discover:"), 1);
  advance(1ms);
  ASSERT_TRUE(side.recorder->waitFor("discover:Reader-1", 2));

  Side later = makeCentral("test.later");
  advance(device->config().advertisingInterval / 2);
  later.central->scanForPeripherals(std::nullopt, {});
  // A scan started mid-interval hears the device by its next advertisement, half an interval on.
  advance(device->config().advertisingInterval / 2);
  EXPECT_TRUE(later.recorder->waitFor("discover:Reader-1"));
}

TEST_F(BluetoothTest, StateReportsFollowInjectionAndRadioOffDropsLinksSilently) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  PeerLog peer(device);
  Side side = makeCentral("test.central");
  EXPECT_EQ(side.recorder->events(), std::vector<std::string>{"state:5"});
  Linked linked = link(side, device);
  ASSERT_TRUE(linked.write);
  EXPECT_TRUE(peer.connected());
  // A 200-byte write is still in flight when the radio goes off.
  ASSERT_TRUE(linked.peripheral->writeValue(platform::Bytes(200), linked.write, WriteType::WithResponse));

  radio().setState(ManagerState::PoweredOff);
  ASSERT_TRUE(side.recorder->waitFor("state:4"));
  advance(10 * kConnectionInterval);
  EXPECT_EQ(side.central->state(), ManagerState::PoweredOff);
  // Powering off ends the link without a disconnect callback.
  EXPECT_EQ(side.recorder->count("disconnect"), 0);
  EXPECT_EQ(linked.peripheral->state(), PeripheralState::Disconnected);
  EXPECT_FALSE(device->isConnected());
  EXPECT_FALSE(peer.connected());
  EXPECT_TRUE(peer.writes().empty());  // the write still on its way was dropped
  // While off, writes are refused, scanning has stopped and retrieval finds nothing.
  EXPECT_FALSE(linked.peripheral->writeValue({1}, linked.write, WriteType::WithoutResponse));
  EXPECT_FALSE(side.central->isScanning());
  EXPECT_TRUE(side.central->retrievePeripherals({device->identifier()}).empty());

  radio().setState(ManagerState::Unauthorized);
  // Each state set is reported in order, so the last three reports are 4, 3 and 5.
  radio().setState(ManagerState::PoweredOn);
  ASSERT_TRUE(side.recorder->waitFor("state:5", 2));
  const auto events = side.recorder->events();
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"state:4", "state:3", "state:5"}));
}

TEST_F(BluetoothTest, PowerAlertsAreCountedForCentralsMadeWhileTheRadioIsNotOn) {
  // Only a central made with the alert option while the radio is not on counts. Of the three here,
  // only "off" qualifies, so the count is 1, while all three are alive.
  Side on = makeCentral("test.on", {.showPowerAlert = true});
  radio().setState(ManagerState::PoweredOff);
  Side off = makeCentral("test.off", {.showPowerAlert = true});
  Side quiet = makeCentral("test.quiet");
  EXPECT_EQ(off.recorder->events(), std::vector<std::string>{"state:4"});
  EXPECT_EQ(radio().powerAlertCount(), 1);
  EXPECT_EQ(radio().centralCount(), 3u);
}

TEST_F(BluetoothTest, ConnectFollowsTheDeviceKnobs) {
  struct Case {
    const char* name;
    SimulatedPeripheral::ConnectBehaviour behaviour;
    std::string outcome;  // the callback at the delay, "" for none
    PeripheralState after;
  };
  using B = SimulatedPeripheral::ConnectBehaviour;
  const Case cases[] = {
      {"normal", B::Normal, "connect", PeripheralState::Connected},
      {"fail", B::Fail, "fail:10", PeripheralState::Disconnected},
      {"never", B::Never, "", PeripheralState::Connecting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting per case drops the previous device and central, so counts start at zero.
    SimulatedRadio::resetForTesting();
    auto device = radio().addPeripheral(linkDevice("Reader-1"));
    // The outcome is due 300 ms after connect.
    device->setConnectBehaviour(c.behaviour, 300ms);
    Side side = makeCentral("test.central");
    auto peripheral = side.central->retrievePeripherals({device->identifier()}).front();
    side.central->connect(peripheral);
    EXPECT_EQ(peripheral->state(), PeripheralState::Connecting);
    advance(290ms);
    EXPECT_EQ(side.recorder->events().size(), 1u);  // only the state report
    advance(10ms);
    if (!c.outcome.empty()) {
      EXPECT_TRUE(side.recorder->waitFor(c.outcome));
    }
    // A further second adds nothing, so Never stays Connecting without any later callback.
    advance(1s);
    EXPECT_EQ(side.recorder->events().size(), c.outcome.empty() ? 1u : 2u);
    EXPECT_EQ(peripheral->state(), c.after);
  }
}

TEST_F(BluetoothTest, LinkLossReachesEveryConnectedCentralWithItsCode) {
  // Each code must reach every connected central unchanged as the disconnect error.
  for (int code : {kErrorConnectionTimeout, kErrorPeripheralDisconnected}) {
    SCOPED_TRACE(code);
    SimulatedRadio::resetForTesting();
    auto device = radio().addPeripheral(linkDevice("Reader-1"));
    Side a = makeCentral("test.central.a");
    Side b = makeCentral("test.central.b");
    auto pa = connect(a, device);
    auto pb = connect(b, device);
    device->dropLink(code);
    const std::string expected = "disconnect:" + std::to_string(code);
    EXPECT_TRUE(a.recorder->waitFor(expected));
    EXPECT_TRUE(b.recorder->waitFor(expected));
    EXPECT_EQ(pa->state(), PeripheralState::Disconnected);
    EXPECT_EQ(pb->state(), PeripheralState::Disconnected);
    EXPECT_FALSE(device->isConnected());
  }
}

TEST_F(BluetoothTest, CancelEndsOnlyThatCentralsLinkWithoutAnError) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  Side a = makeCentral("test.central.a");
  Side b = makeCentral("test.central.b");
  auto pa = connect(a, device);
  auto pb = connect(b, device);
  // Cancelling ends a's link only, and reports a disconnect with no error.
  a.central->cancelPeripheralConnection(pa);
  EXPECT_TRUE(a.recorder->waitFor("disconnect:none"));
  EXPECT_EQ(pa->state(), PeripheralState::Disconnected);
  EXPECT_EQ(pb->state(), PeripheralState::Connected);
  EXPECT_TRUE(device->isConnected());
  EXPECT_EQ(b.recorder->count("disconnect"), 0);
  // Either central sees the device connected to the system.
  EXPECT_EQ(a.central->retrieveConnectedPeripherals({kLinkService}), std::vector<std::shared_ptr<Peripheral>>{pa});
  EXPECT_TRUE(a.central->retrieveConnectedPeripherals({Uuid::from16(0xFFA0)}).empty());
}

TEST_F(BluetoothTest, RetrievalFindsKnownDevicesByTheirIdentifierInAnyCase) {
  auto first = radio().addPeripheral(linkDevice("Reader-1"));
  auto second = radio().addPeripheral(linkDevice("Reader-2"));
  auto hidden = radio().addPeripheral(linkDevice("Reader-3"));
  hidden->setIdentityWithheld(true);
  Side side = makeCentral("test.central");
  std::string lower = second->identifier();
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });

  // Only the lowercased second identifier and the first identifier match. The non-identifier, the
  // 16-bit service string, a freshly made identifier and the withheld device's identifier find
  // nothing. Results follow request order.
  const auto found = side.central->retrievePeripherals(
      {lower, "not an identifier", "180A", makeIdentifierString(), hidden->identifier(), first->identifier()});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->identifier(), second->identifier());
  EXPECT_EQ(found[1]->identifier(), first->identifier());
  // The name is known from the device's config without a scan.
  EXPECT_EQ(found[0]->name(), "Reader-2");

  // A device whose identity is withheld is heard without one.
  side.central->scanForPeripherals(std::nullopt);
  advance(hidden->config().advertisingInterval);
  ASSERT_TRUE(side.recorder->waitFor("discover:Reader-3"));
  const auto heard = side.recorder->peripherals();
  auto anonymous = std::find_if(heard.begin(), heard.end(), [](const auto& p) { return p->name() == "Reader-3"; });
  ASSERT_NE(anonymous, heard.end());
  // When the identity is withheld, the object has no identifier; lifting the withholding shows it
  // on the same object.
  EXPECT_EQ((*anonymous)->identifier(), std::nullopt);
  hidden->setIdentityWithheld(false);
  EXPECT_EQ((*anonymous)->identifier(), hidden->identifier());

  // The async variants answer through the retrieved and connected callbacks, with counts 2 and 0.
  side.central->retrievePeripheralsAsync({first->identifier(), second->identifier()});
  side.central->retrieveConnectedPeripheralsAsync({});
  EXPECT_TRUE(side.recorder->waitFor("retrieved:2"));
  EXPECT_TRUE(side.recorder->waitFor("connected:0"));
}

TEST_F(BluetoothTest, ACentralDroppedWithTimersPendingLeavesTheRadioSound) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  PeerLog peer(device);
  {
    Side side = makeCentral("test.central");
    Linked linked = link(side, device);
    ASSERT_TRUE(linked.write);
    side.central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
    ASSERT_TRUE(linked.peripheral->writeValue(platform::Bytes(100), linked.write, WriteType::WithResponse));
    EXPECT_TRUE(device->notify(kNotifyCharacteristic, {1}));
  }
  // The second fires the timers left pending by the dropped central: its scan, its write and the
  // notification. The radio must have released it and its link, and no write may have reached the
  // device.
  advance(1s);
  EXPECT_EQ(radio().centralCount(), 0u);
  EXPECT_FALSE(device->isConnected());
  EXPECT_FALSE(peer.connected());
  EXPECT_TRUE(device->writeLog().empty());
}

}  // namespace
}  // namespace kuvaro::testing::ble
