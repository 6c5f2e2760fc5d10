#pragma once
// A fake of the shared transport for ZiriZav0Controller, recording every send
// with its link, id, resend flag, data and clock time, reporting "handed to
// the link" (audio state 2) synchronously on the sending thread as the
// transport does, and answering the state queries as a test sets them; a
// recording delegate; and a fixture on the manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/lifecycle.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "support/test_bytes.h"

namespace legacytest {

using platform::Array;
using platform::Bytes;
using platform::Dictionary;

struct Sent {
  std::string link;  // "btv4", "btv2", "audio"
  uint8_t id = 0;
  bool isResend = false;
  Bytes data;
  double at = 0;  // seconds of clock time since the fixture started
  bool withResponse = true;
  Dictionary btv2;  // the Bluetooth 2.0 dictionary
};

class FakeTransport : public ZiriZav0Transport {
 public:
  explicit FakeTransport(platform::TimeTicks start) : start_(start) {}

  std::atomic<bool> btv4Connected{true};
  std::atomic<bool> poweredOff{false};
  std::atomic<bool> released{false};
  std::atomic<bool> withoutResponseFound{false};
  std::atomic<bool> audioStarts{true};

  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void setHistory(Array history) {
    std::lock_guard lock(mutex_);
    history_ = std::move(history);
  }
  std::shared_ptr<GA_GenericAudioControllerDelegate> delegate() {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
  }

  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> d) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(d);
  }
  void setClientCode(int32_t code) override { call("setClientCode " + std::to_string(code)); }
  void setCmdSetDictForValidation(const Dictionary& set) override {
    call("setCmdSetDictForValidation " + std::to_string(set.size()));
  }
  void setDetectDeviceChange(bool detect) override { call(std::string("setDetectDeviceChange ") + (detect ? "YES" : "NO")); }
  bool startGA_GenericAudioController() override {
    call("start");
    return audioStarts;
  }
  void stopGA_GenericAudioController() override { call("stop"); }
  void releaseSharedController() override { call("release"); }
  bool isReleasedAudioResource() override { return released; }

  void GenerateCommand(uint8_t id, bool isResend, const Bytes& data) override {
    handOut(sent("audio", id, isResend, data));
  }
  void sendBTv4Data(uint8_t id, bool isResend, const Bytes& data, int32_t, bool withResponse) override {
    Sent s = sent("btv4", id, isResend, data);
    s.withResponse = withResponse;
    handOut(std::move(s));
  }
  void sendBTv2Data_OldCmdFormat(const Dictionary& c) override {
    const Bytes* b = c.get("data").bytes();
    Sent s = sent("btv2", static_cast<uint8_t>(c.get("cCmdID").asInt()), c.get("isResend").asBool(), b ? *b : Bytes{});
    s.btv2 = c;
    handOut(std::move(s));
  }
  void disconnectBTv4() override { call("disconnectBTv4"); }

  Array commandHistory() override {
    std::lock_guard lock(mutex_);
    return history_;
  }
  void clearCommandHistory() override {
    std::lock_guard lock(mutex_);
    history_.clear();
    calls_.push_back("clearCommandHistory");
  }
  double getSignalPlayingTime() override { return 0; }
  std::string getDebugHexString_SendByte() override { return {}; }
  std::string getDebugHexString_ReceivedByte() override { return {}; }
  bool isDevicePresent() override { return true; }
  bool isConnectedBTv2Device() override { return false; }
  bool isBTv4DeviceConnected() override { return btv4Connected; }
  bool isCBCentralManagerStatePoweredOff() override { return poweredOff; }
  bool isFoundCharacteristic_SendDataWithoutResponse() override { return withoutResponseFound; }
  bool isAllowMicrophoneUsage() override { return true; }
  GA_Peripheral getConnectedPeripheral() override { return nullptr; }

 private:
  static Sent sent(std::string link, uint8_t id, bool isResend, Bytes data) {
    Sent s;
    s.link = std::move(link);
    s.id = id;
    s.isResend = isResend;
    s.data = std::move(data);
    return s;
  }
  void call(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  void handOut(Sent s) {
    s.at = platform::toSeconds(platform::Clock::current().ticks() - start_);
    std::shared_ptr<GA_GenericAudioControllerDelegate> d;
    {
      std::lock_guard lock(mutex_);
      history_.push_back(Dictionary{{"cCmdID", static_cast<int>(s.id)}, {"isReceived", false}, {"isResend", s.isResend}});
      sent_.push_back(std::move(s));
      d = delegate_.lock();
    }
    if (d) d->onAudioStateChange(2);
  }

  platform::TimeTicks start_;
  std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::string> calls_;
  Array history_;
  std::weak_ptr<GA_GenericAudioControllerDelegate> delegate_;
};

// Events as text, with the clock time they reached the delegate (main thread only).
class RecordingDelegate : public ZiriZav0ControllerDelegate {
 public:
  struct Event {
    std::string text;
    double at;
  };
  explicit RecordingDelegate(std::function<double()> now) : now_(std::move(now)) {}

  void onZiriZav0Error(int32_t type, const std::string& message) override {
    add(std::to_string(type) + " " + message);
  }
  void onZiriZav0RequestEnableBluetoothInSettings() override { add("enable Bluetooth"); }
  void onZiriZav0DevicePlugged() override { add("plugged"); }
  void onZiriZav0Interrupted() override { add("interrupted"); }
  void onZiriZav0ReturnCancelCheckCardResult(bool ok) override { add(std::string("cancel check card ") + (ok ? "YES" : "NO")); }
  void onZiriZav0ReturnEnableInputAmountResult(bool ok) override { add(std::string("enable input ") + (ok ? "YES" : "NO")); }
  void onZiriZav0ReturnDisableInputAmountResult(bool ok) override { add(std::string("disable input ") + (ok ? "YES" : "NO")); }
  void onZiriZav0ReturnPhoneNumber(int32_t result, const std::string& number) override {
    add("phone number " + std::to_string(result) + " '" + number + "'");
  }
  void onZiriZav0RequestConfirmAmount() override { add("confirm amount"); }
  void onZiriZav0BTv4Connected() override { add("BTv4 connected"); }
  void onZiriZav0BTv4Connected(const GA_Peripheral&) override { add("BTv4 connected with peripheral"); }

  std::vector<Event> events;
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
  }

 private:
  void add(std::string text) { events.push_back({std::move(text), now_()}); }
  std::function<double()> now_;
};

// The driver on a fake Bluetooth LE link with a recording delegate.
class DriverTest : public kuvaro::testing::FreshProcessTest {
 public:
  using ManualClockTest::advance;
  using ManualClockTest::elapsed;
  void afterReset() override {
    transport = std::make_shared<FakeTransport>(clock->ticks());
    ZiriZav0Controller::installTransport(transport);
    driver = ZiriZav0Controller::sharedController();
    delegate = std::make_shared<RecordingDelegate>([this] { return elapsed(); });
    driver->setDelegate(delegate);
  }
  void beforeTearDown() override {
    driver.reset();
  }
  // Lets the workers finish what they were handed and runs the main loop.
  void settle() {
    advance(0.0);
    advance(0.0);
  }
  // Sends, as the transport recorded them, that are not acknowledgements.
  std::vector<Sent> commands() {
    std::vector<Sent> out;
    for (auto& s : transport->sent())
      if (s.id != 0xF1) out.push_back(s);
    return out;
  }
  template <typename F>
  auto scratch(F f) {
    auto& t = *driver->cmdTempData();
    std::lock_guard lock(t.mutex);
    return f(t);
  }

  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<ZiriZav0Controller> driver;
  std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace legacytest
