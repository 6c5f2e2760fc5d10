#pragma once
// Test support for the Ostrel stack over the simulated radio: a reader module
// as the tests script it (the frames it receives are recorded and the test
// sends the notifications itself), a delegate that records every call with the
// queue it came on, and a fixture on a manual clock that opens the stack.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "readers/ostrel/handle_data.h"
#include "readers/ostrel/ostrel_communication_manager.h"
#include "support/manual_clock.h"
#include "tests/readers/ostrel/ostrel_test_bytes.h"

namespace ostrel_test {

using namespace platform::ble;
using namespace std::chrono_literals;
using kuvaro::testing::Signal;
using platform::Bytes;

inline const Uuid kService = *Uuid::fromString("49535343-FE7D-4AE5-8FA9-9FAFD205E455");
inline const Uuid kRx = *Uuid::fromString("49535343-8841-43F4-A8D4-ECBE34729BB3");
inline const Uuid kTx = *Uuid::fromString("49535343-1E4D-4BD9-BA61-23C647249616");
inline const Uuid kParams = *Uuid::fromString("49535343-6DAA-4D02-ABF6-19569ACA69FE");
inline const Uuid kAirPatch = *Uuid::fromString("49535343-ACA3-481C-91EC-D85E28A60318");

struct ModuleFacts {
  std::string hardwareRevision = "BM70 1.0";  // no patch needed
  std::string firmwareRevision = "1.0";
  uint16_t memoryValue = 0;                    // what a read of the patch address answers
  bool answersMemoryReads = true;              // false: the read is never answered
  uint8_t rxProperties = kPropertyWrite | kPropertyWriteWithoutResponse;
};

// The module side: records what was written to each characteristic and how
// often a link to it came up, and answers the vendor commands and
// connection-parameter writes the way the module does. Replies to frames are
// the test's.
class Module {
 public:
  explicit Module(const ModuleFacts& facts = {}) : state_(std::make_shared<State>()) {
    SimulatedPeripheral::Config config;
    config.localName = "AC000123";
    config.services = {
        {Uuid::from16(0x180A),
         {{Uuid::from16(0x2A27), kPropertyRead, ascii(facts.hardwareRevision)},
          {Uuid::from16(0x2A26), kPropertyRead, ascii(facts.firmwareRevision)}}},
        {kService,
         {{kRx, facts.rxProperties, {}},
          {kTx, kPropertyNotify, {}},
          {kParams, kPropertyRead | kPropertyWrite, H("00 18 00 28 00 00 00 90 01")},
          {kAirPatch, kPropertyWrite | kPropertyNotify, {}}}},
    };
    device = SimulatedRadio::shared().addPeripheral(config);
    auto state = state_;
    std::weak_ptr<SimulatedPeripheral> weak = device;
    const uint16_t memory = facts.memoryValue;
    const bool answersReads = facts.answersMemoryReads;
    device->setWriteHandler([state, weak, memory, answersReads](const Uuid& c, const Bytes& value, WriteType type) {
      auto d = weak.lock();
      state->signal.update([&] { state->writes.push_back({c, value, type}); });
      if (!d || value.empty()) return;
      if (c == kAirPatch) {
        if (value[0] == 0x08 && value.size() >= 4) {
          if (answersReads)
            d->notify(kAirPatch, {0x00, 0x08, value[1], value[2], 0x02, uint8_t(memory >> 8), uint8_t(memory)});
        } else if (value[0] == 0x03 || value[0] == 0x09 || value[0] == 0x0B) {
          d->notify(kAirPatch, {0x00, value[0]});
        }
      } else if (c == kParams && value.size() == 9) {
        Bytes accepted = value;
        accepted[0] = 0x00;
        d->setValue(kParams, accepted);
      }
    });
    device->setConnectionHandler([state](bool connected) {
      state->signal.update([&] { ++(connected ? state->linksUp : state->linksDown); });
    });
  }

  struct Write {
    Uuid characteristic;
    Bytes value;
    WriteType type;
  };

  std::vector<Write> writesTo(const Uuid& c) {
    auto held = state_->signal.lock();
    std::vector<Write> out;
    for (const auto& w : state_->writes)
      if (w.characteristic == c) out.push_back(w);
    return out;
  }
  std::vector<Bytes> frames() {
    std::vector<Bytes> out;
    for (const auto& w : writesTo(kRx)) out.push_back(w.value);
    return out;
  }
  // A reply frame in the 20-byte notifications the module sends.
  void reply(const Bytes& frame) {
    for (size_t at = 0; at < frame.size(); at += kPacketSize)
      EXPECT_TRUE(device->notify(kTx, Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 20))));
  }
  void notify(const Bytes& value) { EXPECT_TRUE(device->notify(kTx, value)); }
  // How many times a link to the module came up.
  int linksUp() {
    auto held = state_->signal.lock();
    return state_->linksUp;
  }
  // Waits (in real time, bounded) until a link to the module has gone down
  // that many times, whoever ended it.
  bool waitForLinksDown(int n) {
    return state_->signal.waitFor("the module's link down", [&] { return state_->linksDown >= n; });
  }

  std::shared_ptr<SimulatedPeripheral> device;

 private:
  struct State {
    Signal signal;
    std::vector<Write> writes;
    int linksUp = 0;
    int linksDown = 0;
  };
  std::shared_ptr<State> state_;
};

// Every call as a line, with where it came: "main" for the main thread, else
// the label of the queue or the name of the thread.
class Delegate : public CommunicationCallBack, public DeviceSearchListener {
 public:
  void dataArrive(const OstrelResultData* record, int status) override {
    std::string line = "dataArrive:" + std::to_string(status);
    if (record) {
      line += " status " + std::to_string(record->status);
      auto held = signal_.lock();
      records_.push_back(*record);
    }
    note(line);
  }
  void onTimeout() override { note("onTimeout"); }
  void onWaitingForCardSwipe() override { note("onWaitingForCardSwipe"); }
  void EmvOperationWaitiing() override { note("EmvOperationWaitiing"); }
  void onICResponse(int result, const std::string& script, const std::string& data) override {
    note("onICResponse:" + std::to_string(result) + " [" + script + "] [" + data + "]");
  }
  void onLoadParam(const std::string& param) override { note("onLoadParam:" + param); }
  void onDeviceKind(int kind) override { note("onDeviceKind:" + std::to_string(kind)); }
  void onError(int64_t code, const std::string& msg) override {
    note("onError:" + std::to_string(code) + (code == 14 ? " " + msg : ""));
  }
  void closeOk() override { note("closeOk"); }
  void onGetKsnCompleted(const std::string& ksn) override { note("onGetKsnCompleted:" + ksn); }
  void onGetKsnAndVersionCompleted(const std::vector<std::string>& v) override {
    note("onGetKsnAndVersionCompleted:" + v.at(0) + "," + v.at(1));
  }
  void onDecodeCompleted(const std::string& id, const OstrelDecodeCompleted& values) override {
    note("onDecodeCompleted:" + id + " " + values.cardNumber);
  }
  void didfinishICUpdate() override { note("didfinishICUpdate"); }
  void discoverOneDevice(const std::shared_ptr<Peripheral>& peripheral) override {
    auto held = signal_.lock();
    found_.push_back(peripheral);
  }
  std::vector<std::shared_ptr<Peripheral>> found() {
    auto held = signal_.lock();
    return found_;
  }
  void discoverBLeDevice(const platform::Dictionary& device) override {
    note("discoverBLeDevice:" + device.get("mainKey").asString());
  }
  void discoverComplete() override { note("discoverComplete"); }

  std::vector<std::string> lines() {
    auto held = signal_.lock();
    return lines_;
  }
  std::vector<std::string> labels() {
    auto held = signal_.lock();
    return labels_;
  }
  std::vector<OstrelResultData> records() {
    auto held = signal_.lock();
    return records_;
  }
  bool waitForLines(size_t n) {
    return signal_.waitFor("delegate calls", [&] { return lines_.size() >= n; });
  }
  void clear() {
    auto held = signal_.lock();
    lines_.clear();
    labels_.clear();
    records_.clear();
  }

 private:
  void note(std::string line) {
    std::string label = platform::RunLoop::isMainThread() ? "main" : platform::DispatchQueue::currentLabel();
    if (label.empty()) label = platform::Thread::current()->name();
    signal_.update([&] {
      lines_.push_back(std::move(line));
      labels_.push_back(std::move(label));
    });
  }

  Signal signal_;
  std::vector<std::string> lines_;
  std::vector<std::string> labels_;
  std::vector<OstrelResultData> records_;
  std::vector<std::shared_ptr<Peripheral>> found_;
};

class OstrelStackTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    platform::DateFormatter::setDefaultTimeZone(platform::TimeZone::utc());
    delegate = std::make_shared<Delegate>();
  }

  std::shared_ptr<OstrelCommunicationManagerBase> manager() { return OstrelCommunicationManagerBase::getInstance(); }

  // The shared drive in 10 ms steps.
  bool drive(std::string_view what, const std::function<bool()>& done, platform::Duration limit = 40s) {
    return advanceUntil(what, done, limit);
  }
  void runFor(platform::Duration d) { advanceFor(d); }

  // Opens the reader from a worker, as the application does; answers the result.
  int open(const std::string& identifier, int timeoutMs = 30000) {
    auto m = manager();
    std::weak_ptr<CommunicationCallBack> d = delegate;
    kuvaro::testing::Async<int> call([=] { return m->openDevice(identifier, d, timeoutMs); });
    drive("openDevice to return", [&] { return call.isDone(); }, std::chrono::milliseconds(timeoutMs) + 5s);
    return call.get("openDevice");
  }

  // Waits (clock moving) until the module has received n frames.
  bool framesReach(Module& module, size_t n) {
    return drive("frames at the module", [&] { return module.frames().size() >= n; }, 5s);
  }
  // Waits (clock standing, main pumped) for n delegate calls in all.
  bool callsReach(size_t n) {
    return pumpUntil("delegate calls", [&] { return delegate->lines().size() >= n; });
  }

  std::shared_ptr<Delegate> delegate;
};

}  // namespace ostrel_test
