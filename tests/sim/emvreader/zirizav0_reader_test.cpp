// The old-firmware reader's own codec: the one-byte-command frame, its
// acknowledgement and the byte stuffing around both; and how it answers the
// current firmware's start-up, seen from a plain central.
#include "sim/emvreader/zirizav0_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/bluetooth/central.h"
#include "platform/foundation/lifecycle.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/zirizav0_reader_sale.h"
#include "support/manual_clock.h"
#include "support/radio_drive.h"

namespace zirizav0_reader_test {

using namespace std::chrono_literals;
namespace ble = platform::ble;
using kuvaro::testing::inConnectionIntervals;
using kuvaro::testing::underLock;
using platform::Bytes;
using sim::ZiriZav0BleReader;

// Every text passed here is a fixed short UUID such as "FFA0".
ble::Uuid uuid(std::string_view text) { return *ble::Uuid::fromString(text); }

TEST(ZiriZav0Reader, FramesAcknowledgementsAndStuffing) {
  // A frame is the id, a flag byte (00 or 01), a two-byte length (00 02), the payload and a
  // trailing check byte. Setting the flag changes the check byte from 41 to 23.
  EXPECT_EQ(ZiriZav0BleReader::frame(0x7A, false, {0x10, 0x02}), (Bytes{0x7A, 0x00, 0x00, 0x02, 0x10, 0x02, 0x41}));
  EXPECT_EQ(ZiriZav0BleReader::frame(0x7A, true, {0x10, 0x02}), (Bytes{0x7A, 0x01, 0x00, 0x02, 0x10, 0x02, 0x23}));
  EXPECT_EQ(ZiriZav0BleReader::acknowledgement(0x50, 0x00), (Bytes{0xF1, 0x50, 0x00, 0x0B}));
  // Stuffing wraps the bytes in AA ... BB and puts CC before any AA, BB or CC inside them. So {01
  // AA 02} becomes AA 01 CC AA 02 BB.
  EXPECT_EQ(ZiriZav0BleReader::stuff({0x01, 0xAA, 0x02}), (Bytes{0xAA, 0x01, 0xCC, 0xAA, 0x02, 0xBB}));
  EXPECT_EQ(ZiriZav0BleReader::stuff({0xBB, 0xCC}), (Bytes{0xAA, 0xCC, 0xBB, 0xCC, 0xCC, 0xBB}));
  // Even an empty payload gets both marks.
  EXPECT_EQ(ZiriZav0BleReader::stuff({}), (Bytes{0xAA, 0xBB}));
}

TEST(ZiriZav0Reader, TheSaleScriptsCardPacketAndApduCheckByte) {
  sim::cards::StripeCard card;
  card.pan = "6226090123455670";
  card.expiry = "2812";
  card.holder = "LI/NA";
  card.track1 = std::string(76, 'A');
  card.track2 = std::string(37, '2');
  const Bytes p = sim::ZiriZav0SaleScript::trackPacket0x36(card);
  // The packet is 167 bytes. It begins with 0x36 and the card number's length (16), then 62 26 09
  // and 56 70: the first six and last four digits packed two to a byte. Next comes the expiry, 28
  // 12.
  ASSERT_EQ(p.size(), 167u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 9), (Bytes{0x36, 16, 0x62, 0x26, 0x09, 0x56, 0x70, 0x28, 0x12}));
  // The holder name is followed by " ^ " to fill eight bytes.
  EXPECT_EQ(std::string(p.begin() + 9, p.begin() + 17), "LI/NA ^ ");
  // Byte 45 holds the length of track 1 (76) and byte 46 that of track 2 (37), written as decimal
  // digits.
  EXPECT_EQ(p[45], 0x76) << "track lengths in BCD";
  EXPECT_EQ(p[46], 0x37);
  // Nothing of the tracks in the clear.
  EXPECT_EQ(std::search(p.begin(), p.end(), card.track2.begin(), card.track2.begin() + 4), p.end());
  EXPECT_EQ(sim::ZiriZav0SaleScript::maskedPan(card.pan), "622609XXXXXX5670");
  EXPECT_EQ(sim::ZiriZav0SaleScript::apduCheckByte({0x00, 0x02, 0x90, 0x00}), 0x4F);
  EXPECT_EQ(sim::ZiriZav0SaleScript::apduCheckByte({0x80, 0x10, 0x90, 0x00}), 0xDB);
}

TEST(ZiriZav0Reader, FaultNames) {
  EXPECT_EQ(sim::zirizav0FaultNamed("silent"), sim::ZiriZav0Fault::Silence);
  EXPECT_EQ(sim::zirizav0FaultName(sim::ZiriZav0Fault::RadioOff), "radio-off");
  // Only the exact name "silent" selects Silence; "silence" yields no fault.
  EXPECT_FALSE(sim::zirizav0FaultNamed("silence"));
  EXPECT_EQ(sim::zirizav0FaultNamed("repeat"), sim::ZiriZav0Fault::Repeat);
}

}  // namespace zirizav0_reader_test

namespace zirizav0_reader_test {

// Connects, subscribes to "FFA1" and keeps every notification.
class Central : public ble::CentralManagerDelegate, public ble::PeripheralDelegate {
 public:
  // The delegate callbacks run on the central's queue while the test reads these fields, so both
  // sides take this mutex; the test side goes through underLock.
  std::mutex mutex;
  bool poweredOn = false, connected = false, discovered = false, subscribed = false;
  std::shared_ptr<ble::Peripheral> found;
  Bytes notified;

  void centralManagerDidUpdateState(ble::CentralManager& central) override {
    std::lock_guard lock(mutex);
    poweredOn = central.state() == ble::ManagerState::PoweredOn;
  }
  void didDiscoverPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>& p, const ble::Advertisement&,
                             int) override {
    std::lock_guard lock(mutex);
    // The last reader found is kept; the scan is filtered to service FFA0.
    found = p;
  }
  void didConnectPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&) override {
    std::lock_guard lock(mutex);
    connected = true;
  }
  void didDiscoverServices(const std::shared_ptr<ble::Peripheral>& p, const ble::ErrorPtr&) override {
    // Asks for the characteristics of the first service only; find() below looks only there too.
    p->discoverCharacteristics(std::nullopt, p->services().at(0));
  }
  void didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Service>&,
                                  const ble::ErrorPtr&) override {
    std::lock_guard lock(mutex);
    discovered = true;
  }
  void didUpdateNotificationState(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>& c,
                                  const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    // Set only when the update carries no error and the characteristic really notifies.
    subscribed = !error && c->isNotifying();
  }
  void didUpdateValue(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>& c,
                      const ble::ErrorPtr& error) override {
    std::lock_guard lock(mutex);
    if (error) return;
    const Bytes value = c->value();
    // Values are appended, so a reply spread over several notifications reads as one byte string
    // until exchange clears it.
    notified.insert(notified.end(), value.begin(), value.end());
  }
};

class ZiriZav0ReaderRadio : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    reader = ZiriZav0BleReader::create({});
    recorder = std::make_shared<Central>();
    central = ble::CentralManager::create(recorder, platform::DispatchQueue::serial("test.central"));
    // Each step waits for the previous result before starting: power on, scan, connect, discover,
    // then subscribe to FFA1. Connecting needs the peripheral found by the scan, and subscribing
    // needs the discovered characteristic.
    ASSERT_TRUE(runUntil("the radio on", [&] { return recorder->poweredOn; }));
    central->scanForPeripherals(std::vector<ble::Uuid>{uuid("FFA0")});
    ASSERT_TRUE(runUntil("the reader found", [&] { return recorder->found != nullptr; }));
    // The found peripheral is copied without the mutex; the scan has already stopped at this
    // point.
    central->stopScan();
    peripheral = recorder->found;
    peripheral->setDelegate(recorder);
    central->connect(peripheral);
    ASSERT_TRUE(runUntil("connected", [&] { return recorder->connected; }));
    peripheral->discoverServices(std::nullopt);
    ASSERT_TRUE(runUntil("the services discovered", [&] { return recorder->discovered; }));
    peripheral->setNotifyValue(true, find("FFA1"));
    ASSERT_TRUE(runUntil("subscribed", [&] { return recorder->subscribed; }));
  }
  void beforeTearDown() override {
    central.reset();
    reader.reset();
  }

  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration bound = 5s) {
    // Checks the condition under the recorder's mutex, advancing the manual clock in connection
    // intervals. By default it gives up after 5 s.
    return advanceUntil(what, underLock(recorder->mutex, done), bound, inConnectionIntervals());
  }

  std::shared_ptr<ble::Characteristic> find(std::string_view id) {
    for (auto& c : peripheral->services().at(0)->characteristics())
      if (c->uuid() == uuid(id)) return c;
    // Returns null when the first service has no characteristic with that UUID.
    return nullptr;
  }

  // Writes the bytes and collects what the reader notifies within a second.
  Bytes exchange(const Bytes& bytes) {
    {
      std::lock_guard lock(recorder->mutex);
      // Cleared under the lock first, so only replies to this write are collected.
      recorder->notified.clear();
    }
    // Writes go to FFA2 with response, while replies arrive as notifications on FFA1.
    EXPECT_TRUE(peripheral->writeValue(bytes, find("FFA2"), ble::WriteType::WithResponse));
    advanceFor(1s, inConnectionIntervals());
    std::lock_guard lock(recorder->mutex);
    return recorder->notified;
  }

  std::shared_ptr<ZiriZav0BleReader> reader;
  std::shared_ptr<Central> recorder;
  std::shared_ptr<ble::CentralManager> central;
  std::shared_ptr<ble::Peripheral> peripheral;
};

TEST_F(ZiriZav0ReaderRadio, AnswersTheCurrentFirmwaresStartUpAsAnOldReader) {
  // The current firmware's start-up command draws ten bytes back.
  EXPECT_EQ(exchange(sim::EmvBleReader::startUpCommand()),
            (Bytes{0x66, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xBD}));
  // The current firmware's Init, flag 80: a command this firmware does not know.
  const Bytes init = ZiriZav0BleReader::stuff({0x50, 0x80, 0x00, 0x03, 0x10, 0x03, 0xE8, 0x4B});
  // The unknown Init is acknowledged under its own id 0x50 with status F1, stuffed like any other
  // reply.
  EXPECT_EQ(exchange(init), ZiriZav0BleReader::stuff(ZiriZav0BleReader::acknowledgement(0x50, 0xF1)));
  // A one-byte command 0x50 of its own set is acknowledged as usual.
  EXPECT_EQ(exchange(ZiriZav0BleReader::stuff(ZiriZav0BleReader::frame(0x50, false, {}))),
            ZiriZav0BleReader::stuff(ZiriZav0BleReader::acknowledgement(0x50, 0x00)));
  reader->setFault(sim::ZiriZav0Fault::Silence);
  // Once Silence is set, nothing is notified within the second, even for the start-up command.
  EXPECT_EQ(exchange(sim::EmvBleReader::startUpCommand()), Bytes{});
}

}  // namespace zirizav0_reader_test
