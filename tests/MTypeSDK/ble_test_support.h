#pragma once
// Test fixtures for the Bluetooth LE transport: a clean radio, central manager,
// notification center and user defaults for each test on a ManualClock; a
// scripted ME reader on the simulated radio, whose frames go through the
// ReaderFrame codec of link_test_support.h (none of the stack's code); and a
// recorder of the transport's notifications.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"
#include "MTypeSDK/RIRUD/NLBluetoothHelper.h"
#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/link_test_support.h"
#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "support/bounded_wait.h"

namespace bletest {

using linktest::Bytes;
using linktest::ReaderFrame;
using platform::ble::SimulatedPeripheral;
using platform::ble::SimulatedRadio;
using platform::ble::Uuid;
using platform::ble::WriteType;

inline const Uuid kLinkService = *Uuid::fromString("49535343-FE7D-4AE5-8FA9-9FAFD205E455");
inline const Uuid kReceive = *Uuid::fromString(NLPeripheral::kReceiveCharacteristicUUID);
inline const Uuid kSend = *Uuid::fromString(NLPeripheral::kSendCharacteristicUUID);

// An ME reader on the simulated radio: the link characteristics in a 128-bit
// service of its own (or, for a broken reader, in a 16-bit one) beside the
// 16-bit device-information decoy. Bytes written to it are gathered into
// frames; each whole request goes to the script, whose answer (when there is
// one) goes back in 20-byte notifications.
class ScriptedReader {
 public:
  // The reply to a request, or nullopt for silence.
  using Script = std::function<std::optional<Bytes>(const ReaderFrame& request)>;

  explicit ScriptedReader(std::string name, Uuid linkService = kLinkService) {
    SimulatedPeripheral::Config config;
    config.localName = std::move(name);
    config.advertisedServices = {linkService};
    config.services = {
        {Uuid::from16(0x180A), {{Uuid::from16(0x2A29), platform::ble::kPropertyRead, linktest::ascii("Kuvaro")}}},
        {linkService,
         {{kReceive, platform::ble::kPropertyNotify, {}},
          {kSend, platform::ble::kPropertyWrite | platform::ble::kPropertyWriteWithoutResponse, {}}}},
    };
    peripheral_ = SimulatedRadio::shared().addPeripheral(config);
    uuid_ = peripheral_->identifier();
    // Answers every request "00" followed by the request's body (an echo
    // answers its data).
    state_->script = [](const ReaderFrame& request) -> std::optional<Bytes> {
      return ReaderFrame::replyTo(request, "00", request.body).encode();
    };
    // The handler runs on the radio's queue and may outlive this object: it
    // holds only what it shares.
    std::weak_ptr<SimulatedPeripheral> weak = peripheral_;
    auto state = state_;
    peripheral_->setWriteHandler([weak, state](const Uuid& characteristic, const Bytes& value, WriteType) {
      if (characteristic != kSend) return;
      std::vector<ReaderFrame> requests;
      Script script;
      state->signal.update([&] {
        state->pending.insert(state->pending.end(), value.begin(), value.end());
        while (auto frame = takeFrame(state->pending)) {
          state->requests.push_back(*frame);
          requests.push_back(*frame);
        }
        script = state->script;
      });
      auto peripheral = weak.lock();
      for (const auto& request : requests) {
        auto reply = script ? script(request) : std::nullopt;
        if (reply && peripheral) sendOn(*peripheral, *reply);
      }
    });
  }
  ScriptedReader(const ScriptedReader&) = delete;
  ScriptedReader& operator=(const ScriptedReader&) = delete;

  const std::shared_ptr<SimulatedPeripheral>& peripheral() const { return peripheral_; }
  // The UUID text the stack names the reader by.
  const std::string& uuid() const { return uuid_; }

  void setScript(Script script) {
    state_->signal.update([&] { state_->script = std::move(script); });
  }
  // Sends bytes as the reader does: notifications of at most 20 bytes.
  bool send(const Bytes& bytes) { return sendOn(*peripheral_, bytes); }
  std::vector<ReaderFrame> requests() {
    auto held = state_->signal.lock();
    return state_->requests;
  }
  // Waits (in real time, bounded) for the count of whole requests.
  bool waitRequests(size_t count) {
    return state_->signal.waitFor(std::to_string(count) + " request(s) at the reader",
                                  [&] { return state_->requests.size() >= count; });
  }

 private:
  struct State {
    kuvaro::testing::Signal signal;
    Bytes pending;
    std::vector<ReaderFrame> requests;
    Script script;
  };

  static bool sendOn(SimulatedPeripheral& peripheral, const Bytes& bytes) {
    for (size_t at = 0; at < bytes.size(); at += platform::ble::kPacketSize) {
      const size_t n = std::min(platform::ble::kPacketSize, bytes.size() - at);
      if (!peripheral.notify(kReceive, Bytes(bytes.begin() + at, bytes.begin() + at + n))) return false;
    }
    return true;
  }

  // A whole frame from the front of the bytes gathered (bytes before STX are skipped).
  static std::optional<ReaderFrame> takeFrame(Bytes& pending) {
    while (!pending.empty() && pending.front() != 0x02) pending.erase(pending.begin());
    if (pending.size() < 3) return std::nullopt;
    const size_t n = (pending[1] >> 4) * 1000 + (pending[1] & 0x0F) * 100 + (pending[2] >> 4) * 10 + (pending[2] & 0x0F);
    if (pending.size() < n + 5) return std::nullopt;
    Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n + 5));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n + 5));
    auto decoded = ReaderFrame::decode(frame);
    EXPECT_TRUE(decoded) << "the stack wrote a malformed frame: " << linktest::hexText(frame);
    return decoded;
  }

  std::shared_ptr<SimulatedPeripheral> peripheral_;
  std::string uuid_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Records the transport's notifications with the UUID text they carry.
class NotificationLog {
 public:
  struct Entry {
    std::string name;
    std::string uuid;
  };

  NotificationLog() {
    auto state = state_;  // an observer may still run on another thread while this object goes
    for (const char* name : {kNLCentralStateChangeNotification, kNLDeviceDidDiscoverNotification,
                             kNLDeviceConnectedNotification, kNLDeviceDisconnectedNotification}) {
      tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [state](const platform::Notification& n) {
            state->signal.update(
                [&] { state->entries.push_back({n.name, n.userInfo.get(kNLDeviceUUIDKey).asString()}); });
          }));
    }
  }
  ~NotificationLog() {
    for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
  }
  NotificationLog(const NotificationLog&) = delete;
  NotificationLog& operator=(const NotificationLog&) = delete;

  size_t count(std::string_view name, std::string_view uuid = {}) {
    auto held = state_->signal.lock();
    size_t n = 0;
    for (const auto& e : state_->entries)
      if (e.name == name && (uuid.empty() || e.uuid == uuid)) ++n;
    return n;
  }

 private:
  struct State {
    kuvaro::testing::Signal signal;
    std::vector<Entry> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<platform::NotificationCenter::Token> tokens_;
};

// Records events on a thread of its own.
class EventLog : public NLDeviceEventListener {
 public:
  EventLog() : worker_(platform::Thread::startWithRunLoop("test.events")) {}
  ~EventLog() override {
    worker_->stopRunLoop();
    worker_->join();
  }
  std::shared_ptr<platform::Thread> performHandler() override { return worker_; }
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override {
    signal_.update([&] { events_.push_back(std::move(event)); });
  }
  std::vector<std::shared_ptr<NLDeviceEvent>> events() {
    auto held = signal_.lock();
    return events_;
  }

 private:
  std::shared_ptr<platform::Thread> worker_;
  kuvaro::testing::Signal signal_;
  std::vector<std::shared_ptr<NLDeviceEvent>> events_;
};

// A fresh radio, central manager, notification center, event dispatcher and
// user defaults (in a home of the test's own) on a ManualClock, with the
// system version the test names.
class BleTest : public kuvaro::testing::FreshProcessTest {
 protected:
  explicit BleTest(std::string systemVersion = "7.1") : systemVersion_(std::move(systemVersion)) {}

  // The dispatch machinery has started afresh on the test's clock, so that an
  // advance fires the radio's timers; the radio and the manager then make
  // their queues on it.
  void afterReset() override {
    // A folder of its own, one level deep: a parameterised test's name holds a
    // slash, which as part of the path left its parent behind.
    home_ = platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "ble_test_")
                .value_or(std::filesystem::path());
    ASSERT_FALSE(home_.empty());
    platform::AppHome::setRootForTesting(home_);
    platform::ui::Device::setSystemVersion(systemVersion_);
  }
  void afterTearDown() override { std::filesystem::remove_all(home_); }

  SimulatedRadio& radio() { return SimulatedRadio::shared(); }
  std::shared_ptr<NLCentralManager> manager() { return NLCentralManager::sharedInstance(); }

  // The shared drive with this suite's units: seconds of clock time, 10 ms
  // steps; a give-up fails the test naming `what`.
  bool advanceUntil(std::string_view what, const std::function<bool()>& done, double limit = 10.0,
                    double step = 0.01) {
    platform::ClockDrive how;
    how.step = platform::fromSeconds(step);
    return ManualClockTest::advanceUntil(what, done, platform::fromSeconds(limit), how);
  }

  // The wrapper the central manager keeps for the reader, once discovered.
  std::shared_ptr<NLPeripheral> discovered(const ScriptedReader& reader) {
    for (const auto& wrapper : manager()->blePeripheralArray())
      if (wrapper->uuidString() == reader.uuid()) return wrapper;
    return nullptr;
  }
  std::shared_ptr<NLPeripheral> discover(const ScriptedReader& reader) {
    manager();
    std::shared_ptr<NLPeripheral> found;
    advanceUntil("the discovery of " + reader.uuid(), [&] { return (found = discovered(reader)) != nullptr; });
    return found;
  }

  // An executor over the Bluetooth connector for the reader, made on a thread
  // of its own while the clock moves on.
  std::shared_ptr<NLDefaultDeviceExecutor> connect(const ScriptedReader& reader,
                                                   std::shared_ptr<NLDeviceEventListener> closed = nullptr) {
    auto params = NLBlueToothV100ConnParams::initWithUuid(reader.uuid());
    auto connector = std::make_shared<NLBlueToothConnector>();
    linktest::Async<std::shared_ptr<NLDefaultDeviceExecutor>> opening(
        [=] { return NLDefaultDeviceExecutor::initWithConnector(connector, *params, closed); });
    advanceUntil("the connection to " + reader.uuid(), [&] { return opening.isDone(); });
    return opening.get("the connection to " + reader.uuid());
  }

 private:
  std::string systemVersion_;
  std::filesystem::path home_;
};

}  // namespace bletest
