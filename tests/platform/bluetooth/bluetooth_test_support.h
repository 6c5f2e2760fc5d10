#pragma once
// Test support for the Bluetooth LE stand-in: a delegate that records every
// callback with the queue it ran on, a device with one link service, and a
// fixture on a manual clock that makes centrals and links them up.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/hex.h"
#include "platform/foundation/lifecycle.h"
#include "support/manual_clock.h"

namespace kuvaro::testing::ble {

using namespace platform::ble;
using namespace std::chrono_literals;

inline const Uuid kLinkService = *Uuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
inline const Uuid kWriteCharacteristic = *Uuid::fromString("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
inline const Uuid kNotifyCharacteristic = *Uuid::fromString("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
inline const Uuid kDeviceInformation = Uuid::from16(0x180A);

// A device offering the link service (write with and without response,
// notify and read) and the 16-bit device information service.
inline SimulatedPeripheral::Config linkDevice(std::string name) {
  SimulatedPeripheral::Config config;
  config.localName = std::move(name);
  config.advertisedServices = {kLinkService};
  config.services = {
      {kDeviceInformation, {{Uuid::from16(0x2A24), kPropertyRead, {'M', '1'}}}},
      {kLinkService,
       {{kWriteCharacteristic, kPropertyWrite | kPropertyWriteWithoutResponse, {}},
        {kNotifyCharacteristic, kPropertyNotify | kPropertyRead, {0x01, 0x02}}}},
  };
  return config;
}

// Records every callback as a line ("connect", "disconnect:7", "value:0102",
// "written:0" ...) together with the label of the queue it ran on.
class Recorder : public CentralManagerDelegate, public PeripheralDelegate {
 public:
  static std::string suffix(const ErrorPtr& error) { return error ? ":" + std::to_string(error->code) : ""; }

  void centralManagerDidUpdateState(CentralManager& central) override {
    note("state:" + std::to_string(static_cast<int>(central.state())));
  }
  void didDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& peripheral, const Advertisement& ad,
                             int) override {
    note("discover:" + ad.localName.value_or("?"), peripheral);
  }
  void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& peripheral) override {
    note("connect", peripheral);
  }
  void didFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const ErrorPtr& e) override {
    note("fail" + suffix(e));
  }
  void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const ErrorPtr& e) override {
    note("disconnect" + (e ? suffix(e) : ":none"));
  }
  void didRetrievePeripherals(CentralManager&, const std::vector<std::shared_ptr<Peripheral>>& found) override {
    note("retrieved:" + std::to_string(found.size()));
  }
  void didRetrieveConnectedPeripherals(CentralManager&, const std::vector<std::shared_ptr<Peripheral>>& f) override {
    note("connected:" + std::to_string(f.size()));
  }
  void didDiscoverServices(const std::shared_ptr<Peripheral>&, const ErrorPtr& e) override {
    note("services" + suffix(e));
  }
  void didDiscoverCharacteristics(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Service>&,
                                  const ErrorPtr& e) override {
    note("characteristics" + suffix(e));
  }
  void didUpdateValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>& c,
                      const ErrorPtr& e) override {
    note("value:" + platform::hex::encode(c->value()) + suffix(e));
  }
  void didWriteValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                     const ErrorPtr& e) override {
    note("written" + suffix(e));
  }
  void didUpdateNotificationState(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                                  const ErrorPtr& e) override {
    note("notifying" + suffix(e));
  }
  void didReadRssi(const std::shared_ptr<Peripheral>&, int rssi, const ErrorPtr& e) override {
    note("rssi:" + std::to_string(rssi) + suffix(e));
  }
  void isReadyToSendWriteWithoutResponse(const std::shared_ptr<Peripheral>&) override { note("ready"); }

  // Lines that start with `prefix`.
  int count(std::string_view prefix) {
    auto held = signal_.lock();
    return countLocked(prefix);
  }
  bool waitFor(std::string_view prefix, int times = 1) {
    return signal_.waitFor(std::string("callback ") + std::string(prefix),
                           [&] { return countLocked(prefix) >= times; });
  }
  std::vector<std::string> events() {
    auto held = signal_.lock();
    return events_;
  }
  std::vector<std::string> labels() {
    auto held = signal_.lock();
    return labels_;
  }
  // The peripheral objects handed to discover and connect callbacks, in order.
  std::vector<std::shared_ptr<Peripheral>> peripherals() {
    auto held = signal_.lock();
    return peripherals_;
  }

 private:
  int countLocked(std::string_view prefix) const {
    int n = 0;
    for (const auto& e : events_) n += e.starts_with(prefix) ? 1 : 0;
    return n;
  }
  void note(std::string event, std::shared_ptr<Peripheral> peripheral = nullptr) {
    signal_.update([&] {
      events_.push_back(std::move(event));
      labels_.push_back(platform::DispatchQueue::currentLabel());
      if (peripheral) peripherals_.push_back(std::move(peripheral));
    });
  }

  Signal signal_;
  std::vector<std::string> events_;
  std::vector<std::string> labels_;
  std::vector<std::shared_ptr<Peripheral>> peripherals_;
};

// What a device's peer side saw, recorded from the radio queue.
class PeerLog {
 public:
  explicit PeerLog(const std::shared_ptr<SimulatedPeripheral>& device) : state_(std::make_shared<State>()) {
    auto state = state_;
    device->setWriteHandler([state](const Uuid&, const platform::Bytes& value, WriteType) {
      state->signal.update([&] { state->writes.push_back(value); });
    });
    device->setConnectionHandler([state](bool connected) {
      state->signal.update([&] { state->connected = connected; });
    });
    device->setSubscriptionHandler([state](const Uuid& characteristic, bool subscribed) {
      state->signal.update([&] {
        state->subscriptions.push_back(characteristic.string() + (subscribed ? " on" : " off"));
        state->labels.push_back(platform::DispatchQueue::currentLabel());
      });
    });
  }
  // "<UUID> on" / "<UUID> off", as the subscription changed.
  std::vector<std::string> subscriptions() {
    auto held = state_->signal.lock();
    return state_->subscriptions;
  }
  // The queues the subscription handler ran on.
  std::vector<std::string> labels() {
    auto held = state_->signal.lock();
    return state_->labels;
  }
  std::vector<platform::Bytes> writes() {
    auto held = state_->signal.lock();
    return state_->writes;
  }
  bool connected() {
    auto held = state_->signal.lock();
    return state_->connected;
  }
  bool waitForWrites(size_t n) {
    return state_->signal.waitFor("writes at the peer", [&] { return state_->writes.size() >= n; });
  }

 private:
  struct State {
    Signal signal;
    std::vector<platform::Bytes> writes;
    std::vector<std::string> subscriptions;
    std::vector<std::string> labels;
    bool connected = false;
  };
  std::shared_ptr<State> state_;
};

// A central with its recorder, on a serial queue of its own.
struct Side {
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<CentralManager> central;
};

// A connected peripheral with its link characteristics found and the notify
// characteristic subscribed.
struct Linked {
  std::shared_ptr<Peripheral> peripheral;
  std::shared_ptr<Characteristic> write;
  std::shared_ptr<Characteristic> notify;
};

// The dispatch machinery starts afresh on the test's clock: its timer thread
// must wait on this clock for an advance to fire the radio's timers.
class BluetoothTest : public kuvaro::testing::FreshProcessTest {
 protected:
  SimulatedRadio& radio() { return SimulatedRadio::shared(); }

  // Waits for its first state report.
  Side makeCentral(std::string label, CentralOptions options = {}) {
    Side side{std::make_shared<Recorder>(), nullptr};
    side.central = CentralManager::create(side.recorder, platform::DispatchQueue::serial(std::move(label)), options);
    side.recorder->waitFor("state:");
    return side;
  }

  std::shared_ptr<Peripheral> connect(Side& side, const std::shared_ptr<SimulatedPeripheral>& device) {
    auto found = side.central->retrievePeripherals({device->identifier()});
    if (found.size() != 1) {
      ADD_FAILURE() << "device not retrievable";
      return nullptr;
    }
    auto peripheral = found.front();
    peripheral->setDelegate(side.recorder);
    const int before = side.recorder->count("connect");
    side.central->connect(peripheral);
    advance(kConnectionInterval);
    side.recorder->waitFor("connect", before + 1);
    return peripheral;
  }

  // Connects, finds the link characteristics and subscribes, each request
  // answered one event after it crossed.
  Linked link(Side& side, const std::shared_ptr<SimulatedPeripheral>& device) {
    Linked linked;
    linked.peripheral = connect(side, device);
    if (!linked.peripheral) return linked;
    Recorder& r = *side.recorder;
    const int discovered = r.count("services");
    linked.peripheral->discoverServices(std::vector<Uuid>{kLinkService});
    advance(2 * kConnectionInterval);
    r.waitFor("services", discovered + 1);
    const auto services = linked.peripheral->services();
    if (services.size() != 1) {
      ADD_FAILURE() << "link service not found";
      return linked;
    }
    const int found = r.count("characteristics");
    linked.peripheral->discoverCharacteristics(std::nullopt, services.front());
    advance(2 * kConnectionInterval);
    r.waitFor("characteristics", found + 1);
    for (const auto& c : services.front()->characteristics()) {
      if (c->uuid() == kWriteCharacteristic) linked.write = c;
      if (c->uuid() == kNotifyCharacteristic) linked.notify = c;
    }
    const int notifying = r.count("notifying");
    linked.peripheral->setNotifyValue(true, linked.notify);
    advance(2 * kConnectionInterval);
    r.waitFor("notifying", notifying + 1);
    return linked;
  }
};

}  // namespace kuvaro::testing::ble
