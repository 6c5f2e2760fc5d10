// The reader on the simulated radio, seen from a central: what it advertises,
// its GATT layout, and replies coming back in notifications of at most 20
// bytes.

#include "sim/mereader/me_ble_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "support/radio_drive.h"

namespace {

using namespace std::chrono_literals;
namespace ble = platform::ble;
using kuvaro::testing::inConnectionIntervals;
using kuvaro::testing::underLock;
using platform::Bytes;
using sim::MeAction;
using sim::MeBleReader;
using sim::MeFrame;
using sim::MeLinkFault;

// Parses a UUID string and dereferences the optional result unchecked, so the text must be well
// formed; every caller here passes a constant declared by the reader.
ble::Uuid uuid(std::string_view text) { return *ble::Uuid::fromString(text); }

// Builds a reader config with only a name and an optional identifier; the first test checks that a
// reader left without one advertises the identifier that identifierFor derives from its name.
MeBleReader::Config named(std::string name, std::optional<std::string> identifier = std::nullopt) {
  MeBleReader::Config config;
  config.name = std::move(name);
  config.identifier = std::move(identifier);
  return config;
}

// Records what the central and its peripheral report; every field is guarded
// by the test's lock.
class Recorder : public ble::CentralManagerDelegate, public ble::PeripheralDelegate {
 public:
  // One advertisement report, kept with its peripheral handle so connect() can choose a peripheral
  // by local name; the same reader may be reported more than once.
  struct Seen {
    std::shared_ptr<ble::Peripheral> peripheral;
    ble::Advertisement advertisement;
  };

  std::mutex mutex;
  ble::ManagerState state = ble::ManagerState::Unknown;
  std::vector<Seen> seen;
  bool connected = false;
  std::optional<int> disconnectCode;  // -1: without an error
  bool servicesDiscovered = false;
  // Counts successful per-service discovery callbacks; connect() waits until it equals the number
  // of services.
  int characteristicsDiscovered = 0;
  bool subscribed = false;
  // Every notified value in arrival order; the reply test joins them to rebuild the stream.
  std::vector<Bytes> notified;

  void centralManagerDidUpdateState(ble::CentralManager& central) override {
    std::lock_guard lock(mutex);
    state = central.state();
  }
  void didDiscoverPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>& p,
                             const ble::Advertisement& ad, int) override {
    std::lock_guard lock(mutex);
    seen.push_back({p, ad});
  }
  void didConnectPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&) override {
    std::lock_guard lock(mutex);
    connected = true;
  }
  void didDisconnectPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&,
                               const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    connected = false;
    // A disconnection without an error records -1, so "disconnected cleanly" stays distinct from
    // nullopt, which means no callback came at all.
    disconnectCode = error ? error->code : -1;
  }
  void didDiscoverServices(const std::shared_ptr<ble::Peripheral>&, const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    servicesDiscovered = !error;
  }
  void didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Service>&,
                                  const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    if (!error) ++characteristicsDiscovered;
  }
  void didUpdateNotificationState(const std::shared_ptr<ble::Peripheral>&,
                                  const std::shared_ptr<ble::Characteristic>& c, const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    // Counts as subscribed only when there was no error and the characteristic itself reports
    // notifying.
    subscribed = !error && c->isNotifying();
  }
  void didUpdateValue(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>& c,
                      const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    // Each successful update appends the characteristic's current value; failed updates leave no
    // trace.
    if (!error) notified.push_back(c->value());
  }
};

class MeBleReaderTest : public kuvaro::testing::FreshProcessTest {
 protected:
  // Each test gets a fresh recorder and central; the central reports on its own serial queue,
  // which is why every recorder field sits behind the mutex.
  void afterReset() override {
    recorder = std::make_shared<Recorder>();
    central = ble::CentralManager::create(recorder, platform::DispatchQueue::serial("test.central"));
  }
  void beforeTearDown() override {
    central.reset();
    // The central is dropped before the simulated readers.
    readers.clear();
  }

  // Keeps the reader alive in readers until teardown and hands back the same handle.
  std::shared_ptr<MeBleReader> addReader(MeBleReader::Config config) {
    readers.push_back(MeBleReader::create(std::move(config)));
    return readers.back();
  }

  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration bound = 5s) {
    // The predicate is evaluated while holding the recorder's mutex, and simulated time is stepped
    // by inConnectionIntervals() for up to bound (5 s by default); the result says whether done
    // became true, and connect() ignores it because the later checks catch a miss.
    return advanceUntil(what, underLock(recorder->mutex, done), bound, inConnectionIntervals());
  }

  // Scans, connects the reader named, discovers everything and subscribes to
  // the receive characteristic. Answers the peripheral.
  std::shared_ptr<ble::Peripheral> connect(const std::string& name) {
    runUntil("powered on", [&] { return recorder->state == ble::ManagerState::PoweredOn; });
    // Scans without a service filter, so every reader on the simulated radio can be reported.
    central->scanForPeripherals(std::nullopt);
    std::shared_ptr<ble::Peripheral> peripheral;
    // Rescans all reports on each check; if a name was reported twice, the last match wins. The
    // peripheral stays null if the name never shows within the bound.
    runUntil("the reader advertising", [&] {
      for (auto& s : recorder->seen)
        if (s.advertisement.localName == name) peripheral = s.peripheral;
      return peripheral != nullptr;
    });
    if (!peripheral) return nullptr;
    central->stopScan();
    // The delegate is set before connecting so that discovery, subscription and notification
    // callbacks reach the recorder.
    peripheral->setDelegate(recorder);
    central->connect(peripheral);
    runUntil("connected", [&] { return recorder->connected; });
    peripheral->discoverServices(std::nullopt);
    runUntil("services", [&] { return recorder->servicesDiscovered; });
    // One characteristic discovery per service, then a wait until the callback count matches: with
    // the link service and the 16-bit decoy, that is two callbacks.
    for (auto& service : peripheral->services()) peripheral->discoverCharacteristics(std::nullopt, service);
    const int services = static_cast<int>(peripheral->services().size());
    runUntil("characteristics", [&] { return recorder->characteristicsDiscovered == services; });
    // Subscribes only when the receive characteristic exists in some service; otherwise the
    // peripheral is returned connected but unsubscribed.
    if (auto receive = find(peripheral, MeBleReader::kReceiveUuid)) {
      peripheral->setNotifyValue(true, receive);
      runUntil("subscribed", [&] { return recorder->subscribed; });
    }
    return peripheral;
  }

  // Searches services in order and returns the first characteristic with a matching UUID, or
  // nullptr when there is none.
  static std::shared_ptr<ble::Characteristic> find(const std::shared_ptr<ble::Peripheral>& p, std::string_view id) {
    for (auto& service : p->services())
      for (auto& c : service->characteristics())
        if (c->uuid() == uuid(id)) return c;
    return nullptr;
  }

  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<ble::CentralManager> central;
  std::vector<std::shared_ptr<MeBleReader>> readers;
};

TEST_F(MeBleReaderTest, AdvertisesItsNameAndStableIdentifierAndOffersTheLink) {
  // Two readers: one whose identifier comes from its name and one given an explicit identifier.
  addReader(named("C-ME30-0001"));
  addReader(named("TY-0002", "0A1B2C3D-0000-4000-8000-000000000002"));
  auto peripheral = connect("C-ME30-0001");
  ASSERT_TRUE(peripheral);

  // identifierFor is stable for a given name and differs between names.
  EXPECT_EQ(MeBleReader::identifierFor("C-ME30-0001"), MeBleReader::identifierFor("C-ME30-0001"));
  EXPECT_NE(MeBleReader::identifierFor("C-ME30-0001"), MeBleReader::identifierFor("C-ME30-0002"));
  {
    std::lock_guard lock(recorder->mutex);
    std::map<std::string, std::string> ids;
    // Reports from both readers are here because the scan ran until the named one appeared;
    // repeated reports of a name overwrite the same map entry.
    for (auto& s : recorder->seen) {
      ids[s.advertisement.localName.value_or("")] = s.peripheral->identifier().value_or("");
      // Each advertisement lists only the 128-bit link service, never the decoy.
      EXPECT_EQ(s.advertisement.serviceUuids, std::vector<ble::Uuid>{uuid(MeBleReader::kServiceUuid)});
    }
    EXPECT_EQ(ids["C-ME30-0001"], MeBleReader::identifierFor("C-ME30-0001"));
    EXPECT_EQ(ids["TY-0002"], "0A1B2C3D-0000-4000-8000-000000000002");
  }

  // One 128-bit service with the two link characteristics, and the 16-bit decoy.
  std::vector<std::string> services;
  for (auto& s : peripheral->services()) services.push_back(s->uuid().string());
  // The link service comes first and the decoy second, and the decoy's UUID prints in short form.
  EXPECT_EQ(services, (std::vector<std::string>{std::string(MeBleReader::kServiceUuid), "180A"}));
  auto receive = find(peripheral, MeBleReader::kReceiveUuid);
  auto send = find(peripheral, MeBleReader::kSendUuid);
  ASSERT_TRUE(receive && send);
  EXPECT_EQ(receive->service()->uuid(), uuid(MeBleReader::kServiceUuid));
  // Receive is notify-only; send accepts writes both with and without response.
  EXPECT_EQ(receive->properties(), ble::kPropertyNotify);
  EXPECT_EQ(send->properties(), ble::kPropertyWrite | ble::kPropertyWriteWithoutResponse);
}

TEST_F(MeBleReaderTest, LinkInTheDecoyServiceLeavesNoLargeService) {
  auto config = named("C-ME30-0009");
  // Moves both link characteristics into the 16-bit decoy service, which then becomes the only
  // service.
  config.linkInDecoyService = true;
  addReader(config);
  auto peripheral = connect("C-ME30-0009");
  ASSERT_TRUE(peripheral);
  ASSERT_EQ(peripheral->services().size(), 1u);
  EXPECT_EQ(peripheral->services()[0]->uuid(), ble::Uuid::from16(MeBleReader::kDecoyService));
  // find() looks across every service, so it still finds the send characteristic there.
  EXPECT_TRUE(find(peripheral, MeBleReader::kSendUuid));
}

TEST_F(MeBleReaderTest, RepliesComeBackInNotificationsOfAtMostTwentyBytes) {
  auto reader = addReader(named("C-ME30-0001"));
  auto peripheral = connect("C-ME30-0001");
  ASSERT_TRUE(peripheral);
  // An echo of 60 bytes: a 69-byte request, a 71-byte reply.
  Bytes body{0x00, 0x60};
  for (int i = 0; i < 60; ++i) body.push_back(static_cast<uint8_t>(i));
  const Bytes request = MeFrame{0x1D0A, MeFrame::kRequestType, 0x05, body}.encode();
  Bytes replyBody{'0', '0'};
  replyBody.insert(replyBody.end(), body.begin(), body.end());
  // The reply keeps the code and type, uses serial 0x06 for request serial 0x05, and prefixes the
  // echoed body with the result digits "00": 64 body bytes, encoded as 71.
  const Bytes reply = MeFrame{0x1D0A, MeFrame::kRequestType, 0x06, replyBody}.encode();

  // Written in two chunks, one with and one without response: the reader
  // takes them as one stream.
  auto send = find(peripheral, MeBleReader::kSendUuid);
  // A 30-byte first chunk splits the frame inside its body, and the remaining 39 bytes follow in
  // the second write.
  ASSERT_TRUE(peripheral->writeValue(Bytes(request.begin(), request.begin() + 30), send, ble::WriteType::WithResponse));
  ASSERT_TRUE(
      peripheral->writeValue(Bytes(request.begin() + 30, request.end()), send, ble::WriteType::WithoutResponse));

  Bytes got;
  runUntil("the whole reply", [&] {
    // got is rebuilt from scratch on each check, so repeated evaluations never count a
    // notification twice.
    got.clear();
    for (auto& n : recorder->notified) got.insert(got.end(), n.begin(), n.end());
    return got.size() >= reply.size();
  });
  EXPECT_EQ(got, reply);
  std::lock_guard lock(recorder->mutex);
  for (auto& n : recorder->notified) EXPECT_LE(n.size(), MeBleReader::kNotificationSize);
  // 71 bytes at 20 per notification give 20+20+20+11: four notifications.
  EXPECT_EQ(recorder->notified.size(), 4u);
  // Two writes still make one request at the core.
  EXPECT_EQ(reader->core()->requests().size(), 1u);
}

struct FaultCase {
  const char* name;
  MeLinkFault fault;
  std::optional<int> disconnectCode;  // nullopt: no callback
  ble::ManagerState state;
};

class MeBleReaderFaults : public MeBleReaderTest, public ::testing::WithParamInterface<FaultCase> {};

INSTANTIATE_TEST_SUITE_P(Faults, MeBleReaderFaults,
                         ::testing::Values(FaultCase{"LinkLoss", MeLinkFault::LinkLoss,
                                                     ble::kErrorPeripheralDisconnected, ble::ManagerState::PoweredOn},
                                           FaultCase{"ConnectionTimeout", MeLinkFault::ConnectionTimeout,
                                                     ble::kErrorConnectionTimeout, ble::ManagerState::PoweredOn},
                                           // The platform reports no disconnection when the radio goes off.
                                           FaultCase{"RadioOff", MeLinkFault::RadioOff, std::nullopt,
                                                     ble::ManagerState::PoweredOff}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MeBleReaderFaults, ScriptedFaultMidRequestActsOnTheRadio) {
  const FaultCase& c = GetParam();
  auto reader = addReader(named("C-ME30-0001"));
  // The fault is attached to code 0x1D0C and fires 100 ms after a request with that code arrives,
  // before any reply.
  reader->core()->queueAction(0x1D0C, MeAction::linkFault(c.fault, 100ms));
  auto peripheral = connect("C-ME30-0001");
  ASSERT_TRUE(peripheral);
  auto send = find(peripheral, MeBleReader::kSendUuid);
  ASSERT_TRUE(peripheral->writeValue(MeFrame{0x1D0C, MeFrame::kRequestType, 1, {}}.encode(), send,
                                     ble::WriteType::WithoutResponse));
  // Waits on the reader's own view of the link, then advances 0.5 s so the central's callbacks and
  // state change have time to land.
  runUntil("the fault", [&] { return !reader->peripheral()->isConnected(); });
  advance(0.5);
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->disconnectCode, c.disconnectCode);
  EXPECT_EQ(recorder->state, c.state);
  // The fault cut the request short, so no reply was notified.
  EXPECT_TRUE(recorder->notified.empty());
}

}  // namespace
