// The simulated EMV reader seen from a plain central: its advertisement and
// service, the start-up, Init and channel exchanges, its faults and the
// extension point a later installer uses.

#include "sim/emvreader/emv_ble_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "sim/emvreader/emv_sim_codec.h"
#include "support/manual_clock.h"
#include "support/radio_drive.h"

namespace {

using namespace std::chrono_literals;
namespace ble = platform::ble;
namespace emv = sim::emv;
using kuvaro::testing::inConnectionIntervals;
using kuvaro::testing::underLock;
using platform::Bytes;
using sim::EmvBleReader;
using sim::EmvReaderFault;

// Dereferences the parsed UUID without a check, so it is only for literal texts that parse.
ble::Uuid uuid(std::string_view text) { return *ble::Uuid::fromString(text); }

// Records delegate callbacks under its own mutex. runUntil evaluates its condition under the same
// lock, so tests read consistent fields while callbacks run on the central's serial queue.
class Central : public ble::CentralManagerDelegate, public ble::PeripheralDelegate {
 public:
  std::mutex mutex;
  ble::ManagerState state = ble::ManagerState::Unknown;
  std::shared_ptr<ble::Peripheral> found;
  int rssi = 0;
  bool connected = false;
  bool services = false;
  bool characteristics = false;
  bool subscribed = false;
  std::vector<Bytes> notified;

  void centralManagerDidUpdateState(ble::CentralManager& central) override {
    std::lock_guard lock(mutex);
    state = central.state();
  }
  void didDiscoverPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>& p,
                             const ble::Advertisement& ad, int r) override {
    std::lock_guard lock(mutex);
    // A peripheral is kept, with its RSSI, only when its advertised service list is exactly FFA0.
    if (ad.serviceUuids == std::vector<ble::Uuid>{uuid("FFA0")}) found = p, rssi = r;
  }
  void didConnectPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&) override {
    std::lock_guard lock(mutex);
    connected = true;
  }
  void didDisconnectPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&,
                               const ble::ErrorPtr&) override {
    std::lock_guard lock(mutex);
    connected = false;
  }
  void didDiscoverServices(const std::shared_ptr<ble::Peripheral>&, const ble::ErrorPtr&) override {
    std::lock_guard lock(mutex);
    services = true;
  }
  void didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Service>&,
                                  const ble::ErrorPtr&) override {
    std::lock_guard lock(mutex);
    characteristics = true;
  }
  void didUpdateNotificationState(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>& c,
                                  const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    // Subscribed only when there is no error and the characteristic is notifying.
    subscribed = !error && c->isNotifying();
  }
  void didUpdateValue(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>& c,
                      const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    // Notifications that come with an error are dropped.
    if (!error) notified.push_back(c->value());
  }
};

class EmvBleReaderTest : public kuvaro::testing::FreshProcessTest {
 protected:
  // Each test gets a new central on its own serial queue, created after the process reset.
  void afterReset() override {
    recorder = std::make_shared<Central>();
    central = ble::CentralManager::create(recorder, platform::DispatchQueue::serial("test.central"));
  }
  // The central is released before the reader it is connected to.
  void beforeTearDown() override {
    central.reset();
    reader.reset();
  }

  // Evaluates done under the recorder's lock and steps the clock in connection intervals, for at
  // most bound.
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration bound = 5s) {
    return advanceUntil(what, underLock(recorder->mutex, done), bound, inConnectionIntervals());
  }

  // Searches every discovered service and returns null when no characteristic has that UUID.
  std::shared_ptr<ble::Characteristic> find(std::string_view id) {
    for (auto& service : peripheral->services())
      for (auto& c : service->characteristics())
        if (c->uuid() == uuid(id)) return c;
    return nullptr;
  }

  // Replaces any earlier reader and clears the flags a previous connect set. It then runs the
  // usual central sequence: power on, scan for FFA0, connect, discover services, discover the
  // first service's characteristics and subscribe. Each step waits for its callback because the
  // next step uses what that callback delivered.
  void connect(EmvBleReader::Config config = {}) {
    reader.reset();
    {
      std::lock_guard lock(recorder->mutex);
      recorder->found.reset();
      recorder->services = recorder->characteristics = recorder->subscribed = false;
    }
    reader = EmvBleReader::create(std::move(config));
    runUntil("powered on", [&] { return recorder->state == ble::ManagerState::PoweredOn; });
    central->scanForPeripherals(std::vector<ble::Uuid>{uuid("FFA0")});
    runUntil("advertising", [&] { return recorder->found != nullptr; });
    central->stopScan();
    peripheral = recorder->found;
    peripheral->setDelegate(recorder);
    central->connect(peripheral);
    runUntil("connected", [&] { return recorder->connected; });
    peripheral->discoverServices(std::nullopt);
    runUntil("services", [&] { return recorder->services; });
    peripheral->discoverCharacteristics(std::nullopt, peripheral->services().at(0));
    runUntil("characteristics", [&] { return recorder->characteristics; });
    // With the NoFfa1 fault there is nothing to subscribe to, so this step is skipped.
    if (auto notify = find("FFA1")) {
      peripheral->setNotifyValue(true, notify);
      runUntil("subscribed", [&] { return recorder->subscribed; });
    }
  }

  // Writes the bytes to "FFA2" and collects what the reader notifies within
  // the time given.
  std::vector<Bytes> exchange(const Bytes& bytes, platform::Duration within = 1s) {
    {
      // Clearing first means only notifications that answer this write are returned.
      std::lock_guard lock(recorder->mutex);
      recorder->notified.clear();
    }
    EXPECT_TRUE(peripheral->writeValue(bytes, find("FFA2"), ble::WriteType::WithResponse));
    // Always waits the full duration, so late pieces are collected only if within reaches them.
    advanceFor(within, inConnectionIntervals());
    std::lock_guard lock(recorder->mutex);
    return recorder->notified;
  }

  static Bytes joined(const std::vector<Bytes>& pieces) {
    Bytes out;
    for (auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  std::shared_ptr<Central> recorder;
  std::shared_ptr<ble::CentralManager> central;
  std::shared_ptr<EmvBleReader> reader;
  std::shared_ptr<ble::Peripheral> peripheral;
};

TEST(EmvSimCodec, StuffingAndFrames) {
  // stuff wraps the bytes in AA and BB and puts CC before a payload AA; unstuff reverses this. A
  // frame whose only BB follows a CC is not complete, so its length is 0.
  EXPECT_EQ(emv::stuff({0x01, 0xAA, 0x02}), (Bytes{0xAA, 0x01, 0xCC, 0xAA, 0x02, 0xBB}));
  EXPECT_EQ(emv::unstuff({0xAA, 0x10, 0xCC, 0xCC, 0xBB}), (Bytes{0x10, 0xCC}));
  EXPECT_EQ(emv::stuffedFrameLength({0xAA, 0x10, 0xCC, 0xBB}), 0u);  // the BB is escaped
  EXPECT_EQ(emv::commandFrame(0x50, 0x80, {0x10, 0x03, 0xE8}), (Bytes{0x50, 0x80, 0x00, 0x03, 0x10, 0x03, 0xE8, 0x4B}));
  EXPECT_EQ(emv::channelAck(), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00}));
  // 0xC1 and 0x21 parse as status 1, max block 2 and current block 1. Flipping a bit of the last
  // byte makes parsing fail.
  const Bytes frame = emv::channelFrame({0xC1, 0x21, {0xAB, 0xCD}});
  auto parsed = emv::parseChannelFrame(frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->status(), 1);
  EXPECT_EQ(parsed->maxBlockIndex(), 2);
  EXPECT_EQ(parsed->currentBlockIndex(), 1);
  Bytes broken = frame;
  broken.back() ^= 1;
  EXPECT_FALSE(emv::parseChannelFrame(broken));
}

TEST_F(EmvBleReaderTest, AdvertisesAndAnswersStartUpInitAndChannelFrames) {
  connect();
  EXPECT_EQ(peripheral->name(), "ZiriZav-0001");
  EXPECT_EQ(peripheral->identifier(), EmvBleReader::identifierFor("ZiriZav-0001"));
  EXPECT_EQ(recorder->rssi, -58);
  for (auto id : {"FFA1", "FFA2", "FFA3"}) EXPECT_TRUE(find(id)) << id;

  EXPECT_EQ(joined(exchange(EmvBleReader::startUpCommand())), EmvBleReader::startUpReply());
  // The stuffed Init command is answered with a channel frame that echoes its three bytes and
  // appends 0x01.
  EXPECT_EQ(joined(exchange(emv::stuff(emv::commandFrame(0x50, 0x80, {0x10, 0x03, 0xE8})))),
            emv::channelFrame({0x00, 0x00, {0x10, 0x03, 0xE8, 0x01}}));
  // A valid channel frame gets an ack, while one with a corrupted last byte gets a NACK.
  EXPECT_EQ(joined(exchange(emv::channelFrame({0x00, 0x00, {0x01, 0x02}}))), emv::channelAck());
  Bytes bad = emv::channelFrame({0x00, 0x00, {0x01}});
  bad.back() ^= 0xFF;
  EXPECT_EQ(joined(exchange(bad)), emv::channelNack());
}

TEST_F(EmvBleReaderTest, AnswersComeInNotificationsOfTheAskedSize) {
  EmvBleReader::Config config;
  config.notificationSize = 8;
  connect(config);
  reader->setInitAnswer({0x00, 0x00, Bytes(30, 0x11)});
  // With notificationSize 8, the framed 30-byte answer arrives in five pieces, none longer than 8,
  // and together they rebuild the frame.
  const auto pieces = exchange(emv::stuff(emv::commandFrame(0x50, 0x80, {0x10, 0x03, 0xE8})));
  ASSERT_EQ(pieces.size(), 5u);
  for (auto& p : pieces) EXPECT_LE(p.size(), 8u);
  EXPECT_EQ(joined(pieces), emv::channelFrame({0x00, 0x00, Bytes(30, 0x11)}));
}

TEST_F(EmvBleReaderTest, FaultsShapeTheChannelAnswers) {
  const Bytes init = emv::stuff(emv::commandFrame(0x50, 0x80, {0x10, 0x03, 0xE8}));
  const Bytes answer = emv::channelFrame({0x00, 0x00, {0x10, 0x03, 0xE8, 0x01}});
  const Bytes ack = emv::channelAck();
  Bytes twoInOne = answer;
  twoInOne.insert(twoInOne.end(), ack.begin(), ack.end());
  Bytes badCrc = answer;
  badCrc.back() ^= 0x5A;
  // The same first five bytes that the Split case's first piece carries.
  const Bytes firstHalf(answer.begin(), answer.begin() + 5);

  struct Case {
    EmvReaderFault fault;
    std::vector<Bytes> within1s;
    bool linkAfter;
  } cases[] = {
      {EmvReaderFault::Silence, {}, true},
      {EmvReaderFault::BadCrc, {badCrc}, true},
      {EmvReaderFault::Split, {Bytes(answer.begin(), answer.begin() + 5), Bytes(answer.begin() + 5, answer.end())}, true},
      {EmvReaderFault::Late, {firstHalf}, true},
      {EmvReaderFault::TwoInOne, {twoInOne}, true},
      {EmvReaderFault::LinkLossMidReply, {firstHalf}, false},
      {EmvReaderFault::SlowWriteCompletion, {answer}, true},
  };
  // connect() replaces the reader in each case, so one case's fault does not carry into the next.
  // A link that is still up is cancelled at the end of the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sim::emvReaderFaultName(c.fault)));
    connect();
    reader->setFault(c.fault);
    // Only what arrives within one second counts: Late and LinkLossMidReply yield only the first
    // piece, while SlowWriteCompletion still yields the whole answer.
    EXPECT_EQ(exchange(init), c.within1s);
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->connected, c.linkAfter);
    if (recorder->connected) central->cancelPeripheralConnection(peripheral);
  }
}

TEST_F(EmvBleReaderTest, LatePiecesArriveNineSecondsOnAndRadioOffSilencesTheAir) {
  connect();
  reader->setFault(EmvReaderFault::Late);
  const Bytes init = emv::stuff(emv::commandFrame(0x50, 0x80, {0x10, 0x03, 0xE8}));
  // A 10 s exchange is long enough for the Late fault's second piece, so both pieces arrive.
  const auto pieces = exchange(init, 10s);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(joined(pieces), emv::channelFrame({0x00, 0x00, {0x10, 0x03, 0xE8, 0x01}}));

  reader->setFault(EmvReaderFault::RadioOff);
  exchange(init);
  // RadioOff powers down the shared simulated radio itself, not just this reader.
  EXPECT_EQ(ble::SimulatedRadio::shared().state(), ble::ManagerState::PoweredOff);
}

TEST_F(EmvBleReaderTest, WithoutFfa1TheServiceOffersOnlyTheWrites) {
  EmvBleReader::Config config;
  config.fault = EmvReaderFault::NoFfa1;
  connect(config);
  EXPECT_FALSE(find("FFA1"));
  EXPECT_TRUE(find("FFA2"));
  EXPECT_TRUE(find("FFA3"));
}

TEST_F(EmvBleReaderTest, AnInstalledChannelHandlerAnswersInsteadOfTheAck) {
  connect();
  std::vector<Bytes> seen;
  // The installed handler takes the place of the ack: its own frame is the only answer.
  reader->setChannelHandler([&](EmvBleReader& r, const emv::ChannelFrame& frame) {
    seen.push_back(frame.payload);
    r.sendChannelFrame({0x00, 0x00, {0x99}});
  });
  EXPECT_EQ(joined(exchange(emv::channelFrame({0x00, 0x00, {0x01, 0x02}}))), emv::channelFrame({0x00, 0x00, {0x99}}));
  EXPECT_EQ(seen, std::vector<Bytes>{(Bytes{0x01, 0x02})});
  // receivedFrames() still logs the raw frame the handler was given.
  EXPECT_EQ(reader->receivedFrames().back(), emv::channelFrame({0x00, 0x00, {0x01, 0x02}}));
}

}  // namespace
