// The Bluetooth LE link of the EMV transport (discovery, service object, link
// controller) against simulated readers: name filters, stale readers, the
// connected report, connection errors, radio loss and the write rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "bt_link_fixture.h"
#include "support/bounded_wait.h"

namespace {

using namespace std::chrono_literals;
namespace ble = platform::ble;
using platform::Bytes;

class LinkRecorder : public GA_GenericBTv4ControllerDelegate {
 public:
  EventLog log;
  std::mutex mutex;
  GA_PeripheralList found;

  void onBTv4ScanTimeout(const GA_PeripheralList& f, const std::vector<int32_t>&) override { log.add("scan timeout"); }
  void onBTv4DeviceConnected() override { log.add("connected"); }
  void onBTv4DeviceDisconnectedWithDict(const std::optional<platform::Dictionary>& dict) override {
    log.add(dict ? "disconnected " + dict->get("name").asString() : "disconnected nil");
  }
  void onBTv4DeviceDisconnected(const std::string& id) override { log.add("disconnected " + id); }
  void onBTv4DataReceived(const Bytes& data) override { log.add("data " + std::to_string(data.size())); }
  void onBTv4Error(int32_t code) override { log.add("error " + std::to_string(code)); }
  void onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) override {
    std::lock_guard lock(mutex);
    found = lists.foundPeripherals;
  }
  void onBTv4DeviceListRefresh(const GA_Peripheral&, const GA_PeripheralList& f, const std::vector<int32_t>&) override {
    std::lock_guard lock(mutex);
    found = f;
  }
  void onBTv4DidUpdateState(int32_t state) override { log.add("state " + std::to_string(state)); }

  std::set<std::string> foundNames() {
    std::lock_guard lock(mutex);
    std::set<std::string> names;
    for (auto& p : found) names.insert(p->name().value_or("<nameless>"));
    return names;
  }
  GA_Peripheral named(const std::string& name) {
    std::lock_guard lock(mutex);
    for (auto& p : found)
      if (p->name() == name) return p;
    return nullptr;
  }
};

class BtLinkTest : public EmvLinkTest {
 protected:
  void SetUp() override {
    EmvLinkTest::SetUp();
    recorder = std::make_shared<LinkRecorder>();
    link = GA_GenericBTv4Controller::sharedInstance();
    link->setDelegate(recorder);
    link->setBTv4ObjClientCode(13);
    runUntil("the radio on", [&] { return link->isBluetoothEnabled(); });
  }

  // Scans (no time-out) until the reader is listed, then connects it.
  GA_Peripheral scanAndConnect(const std::string& name = "ZiriZav-0001") {
    link->scanBTv4({}, 0, -100, 1.0);
    GA_Peripheral p;
    runUntil("the reader listed", [&] { return (p = recorder->named(name)) != nullptr; });
    link->stopScanBTv4();
    link->connectBTv4(p);
    return p;
  }
  bool connected() {
    return runUntil("connected", [&] { return recorder->log.has("connected"); });
  }

  std::shared_ptr<LinkRecorder> recorder;
  std::shared_ptr<GA_GenericBTv4Controller> link;
};

TEST_F(BtLinkTest, NameFiltersListTheReadersThatAdvertiseTheService) {
  addReader(readerConfig("ZiriZav-0001"));
  addReader(readerConfig("zirizav-0002"));
  addReader(readerConfig("Other-0003"));
  sim::EmvBleReader::Config nameless;
  nameless.name = "";
  nameless.identifier = "0A1B2C3D-0000-4000-8000-000000000004";
  addReader(nameless);
  ble::SimulatedPeripheral::Config longForm;
  longForm.localName = "ZiriZav-0128";
  longForm.advertisedServices = {*ble::Uuid::fromString("0000FFA0-0000-1000-8000-00805F9B34FB")};
  ble::SimulatedRadio::shared().addPeripheral(longForm);

  const std::set<std::string> all{"ZiriZav-0001", "zirizav-0002", "Other-0003", "<nameless>"};
  struct Case {
    std::vector<std::string> filter;
    std::set<std::string> listed;
  } cases[] = {
      {{}, all},
      {{"", "Other"}, all},
      {{"ZiriZav"}, {"ZiriZav-0001", "zirizav-0002"}},
      {{"ZIRIZAV-0001", "other"}, {"ZiriZav-0001", "Other-0003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.empty() ? "empty" : c.filter.front());
    link->scanBTv4(c.filter, 0, 0, 1.0);
    runFor(1.0);
    EXPECT_EQ(recorder->foundNames(), c.listed);
    link->stopScanBTv4();
  }
}

// The central's first "powered on" report is handled on its own queue and can
// reach the link after a scan started with the radio already on; it must not
// end that scan (a reader is reported once per scan, so it would never show).
TEST_F(BtLinkTest, ALatePoweredOnReportLeavesAScanStartedWithTheRadioOnRunning) {
  addReader();
  link->scanBTv4({}, 0, -100, 1.0);
  link->onBTv4DidUpdateState(5);
  runUntil("the reader listed", [&] { return recorder->named("ZiriZav-0001") != nullptr; });
}

TEST_F(BtLinkTest, AReaderNotHeardFor15SecondsIsDroppedOnlyWhileTheAppIsActive) {
  auto reader = addReader();
  link->scanBTv4({}, 0, 0, 1.0);
  runUntil("listed", [&] { return recorder->named("ZiriZav-0001") != nullptr; });
  runFor(0.5);  // heard again: from now on its silence counts
  reader->peripheral()->setAdvertising(false);

  platform::ui::Application::shared()->enterBackground();
  runFor(20.0);
  EXPECT_TRUE(recorder->named("ZiriZav-0001"));
  platform::ui::Application::shared()->enterForeground();
  runFor(1.5);
  EXPECT_FALSE(recorder->named("ZiriZav-0001"));
}

TEST_F(BtLinkTest, ConnectedIsReportedOnceAfterBothCharacteristics) {
  addReader();
  scanAndConnect();
  ASSERT_TRUE(connected());
  EXPECT_TRUE(link->isConnectedBTv4Device());
  EXPECT_TRUE(link->isFoundCharacteristic_SendDataWithoutResponse());
  // The characteristics found again on the same link report nothing more.
  link->onCharacteristicFound_SendData();
  link->onCharacteristicFound_ReceiveData();
  runFor(6.0);
  EXPECT_EQ(recorder->log.count("connected"), 1);
  EXPECT_FALSE(recorder->log.has("error 6"));
}

TEST_F(BtLinkTest, WithoutFfa1TheLinkIsNeverUsableAndErrorSixFollows) {
  addReader(readerConfig("ZiriZav-0001", sim::EmvReaderFault::NoFfa1));
  scanAndConnect();
  runUntil("error 6", [&] { return recorder->log.has("error 6"); }, 6s);
  EXPECT_FALSE(recorder->log.has("connected"));
  EXPECT_FALSE(link->isConnectedBTv4Device());
}

TEST_F(BtLinkTest, ConnectRefusalsAndRadioLoss) {
  addReader();
  addReader(readerConfig("ZiriZav-0002"));
  auto first = scanAndConnect();
  ASSERT_TRUE(connected());

  link->connectBTv4(recorder->named("ZiriZav-0002"));
  link->connectBTv4(nullptr);
  runFor(0.1);
  EXPECT_EQ(recorder->log.count("error 4"), 1);
  EXPECT_EQ(recorder->log.count("error 5"), 1);
  EXPECT_TRUE(link->isConnectedBTv4Device());

  recorder->log.clear();
  ble::SimulatedRadio::shared().setState(ble::ManagerState::PoweredOff);
  runUntil("state 4", [&] { return recorder->log.has("state 4"); });
  EXPECT_EQ(recorder->log.lines(), (std::vector<std::string>{"disconnected nil", "state 4"}));
  EXPECT_FALSE(link->isConnectedBTv4Device());
}

// A reader switched off while its connect is still pending: the platform
// keeps that connect pending for good (no event ever ends it). Letting go of
// the link, or the next connect, ends it, and the reader back on links again
// instead of every connect being refused as one "connected or connecting".
TEST_F(BtLinkTest, AConnectLeftPendingByAReaderSwitchedOffDoesNotBlockTheNext) {
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "let go, then connected again" : "connected again");
    recorder->log.clear();
    addReader();
    auto p = scanAndConnect();
    readers.clear();  // off the air before the link is made
    runFor(1.0);
    ASSERT_EQ(p->state(), platform::ble::PeripheralState::Connecting);
    if (letGo) {
      link->disconnectBTv4();
      EXPECT_EQ(p->state(), platform::ble::PeripheralState::Disconnected) << "the pending connect is cancelled";
    }
    addReader();
    link->connectBTv4(p);
    ASSERT_TRUE(connected());
    EXPECT_FALSE(recorder->log.has("error 4"));
    link->disconnectBTv4();
    runUntil("the link down", [&] { return p->state() == platform::ble::PeripheralState::Disconnected; });
    readers.clear();
  }
}

TEST_F(BtLinkTest, WriteRulesByClientCodeAndResponseChoice) {
  auto reader = addReader();
  scanAndConnect();
  ASSERT_TRUE(connected());
  auto service = link->objPeripheralService();
  ASSERT_TRUE(service);

  struct Case {
    platform::Dictionary dict;
    std::vector<std::pair<std::string, size_t>> writes;
  } cases[] = {
      {{{"data", Bytes(250, 1)}, {"isWithResponse", false}}, {{"FFA3", 100}, {"FFA3", 100}, {"FFA3", 50}}},
      {{{"data", Bytes(250, 1)}}, {{"FFA2", 250}}},
      {{{"data", Bytes(250, 1)}, {"isWithResponse", true}}, {{"FFA2", 250}}},
  };
  for (const auto& c : cases) {
    reader->peripheral()->clearWriteLog();
    service->sendBTv4DataWithDict(c.dict);
    runFor(1.0);
    std::vector<std::pair<std::string, size_t>> writes;
    for (auto& w : reader->peripheral()->writeLog()) writes.emplace_back(w.characteristic.string(), w.size);
    EXPECT_EQ(writes, c.writes);
  }
}

TEST_F(BtLinkTest, ClientCode11WritesChunksOf18EachAwaited) {
  auto reader = addReader(readerConfig("ZiriZav-0001", sim::EmvReaderFault::SlowWriteCompletion));
  link->setBTv4ObjClientCode(11);
  scanAndConnect();
  runFor(2.0);  // no connected report for client code 11 without the notify flag timer; the service is up
  auto service = link->objPeripheralService();
  ASSERT_TRUE(service);
  reader->peripheral()->clearWriteLog();

  kuvaro::testing::Async<bool> send([service] {
    service->sendBTv4Data(Bytes(40, 7));
    return true;
  });
  std::vector<size_t> sizesAt1s;
  runFor(1.0);
  for (auto& w : reader->peripheral()->writeLog()) sizesAt1s.push_back(w.size);
  EXPECT_EQ(sizesAt1s, std::vector<size_t>{18});  // the second waits for the first's completion
  runUntil("the send to return", [&] { return send.isDone(); }, 10s);
  std::vector<size_t> sizes;
  for (auto& w : reader->peripheral()->writeLog()) sizes.push_back(w.size);
  EXPECT_EQ(sizes, (std::vector<size_t>{18, 18, 4}));
  EXPECT_TRUE(send.get("the send"));
}

}  // namespace
