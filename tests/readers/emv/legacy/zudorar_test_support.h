/*
 * Shared fixture pieces for the driver tests that skip the audio path. FakeTransport stands in for
 * ZUdorarTransport: each send overload becomes a Sent record stamped with the test clock,
 * lifecycle calls become entries in calls, and receivedAudioData returns whatever frame the test
 * set last. DriverTest installs the fake before taking the shared controller, attaches a Recorder,
 * and routes the log to a mutex-guarded list. Its reply helper must follow the driver call it
 * answers: it sets the frame, calls onDataReceived, and pumps.
 */
#pragma once
// The swiper driver over a fake of the shared transport: it records every
// tone and command with its way of sending, reports "played" (audio state 2)
// synchronously as the transport does, or event 0 when no reader is plugged;
// replies are handed to the driver on the main thread as the transport
// delivers them. A recording delegate keeps the events as texts with their
// clock times; a log sink keeps the driver's log lines.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/operation_queue.h"
#include "readers/emv/legacy/ZUdorarController.h"
#include "support/manual_clock.h"
#include "support/test_bytes.h"

namespace zudorartest {

using platform::Bytes;
using platform::Dictionary;

// CRC-8, polynomial 0x07, initial value 0 (written here from its definition).
inline uint8_t crc8(const Bytes& b, size_t count) {
  // Worked example: for the single byte 01 the register shifts left seven times to 0x80, then the
  // eighth shift drops the top bit and XORs 0x07, giving 0x07.
  uint8_t crc = 0;
  // Reads min(count, b.size()) bytes, so a count past the end stops at the last byte, and count 0
  // gives 0.
  for (size_t i = 0; i < count && i < b.size(); ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

struct Sent {
  std::string way;  // "tone+command", "tone+generic", "tones", "command"
  double hz1 = 0, hz2 = 0;
  uint8_t id = 0;
  Bytes data;
  // Only the generic tone+command overload sets format; the other ways leave 0.
  int32_t format = 0;
  // Seconds since the transport's start ticks, filled in by play rather than by the caller.
  double at = 0;
};

class FakeTransport : public ZUdorarTransport {
 public:
  explicit FakeTransport(platform::TimeTicks start) : start_(start) {}

  bool microphone = true;
  // Read by isDevicePresent and also by play, which records nothing while it is false.
  bool plugged = true;
  bool released = false;
  Bytes frame;  // what receivedAudioData answers
  std::vector<Sent> sent;
  // Names of the setup and lifecycle calls in order, such as "client code N", "command set N" and
  // "start".
  std::vector<std::string> calls;
  // Held weakly, so the fake does not keep the driver's delegate alive; play locks it for each
  // send.
  std::weak_ptr<GA_GenericAudioControllerDelegate> delegate;

  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> d) override { delegate = std::move(d); }
  void setClientCode(int32_t code) override { calls.push_back("client code " + std::to_string(code)); }
  void setCmdSetDictForValidation(const Dictionary& set) override {
    calls.push_back("command set " + std::to_string(set.size()));
  }
  void setDetectDeviceChange(bool) override {}
  bool startGA_GenericAudioController() override {
    calls.push_back("start");
    return true;
  }
  void stopGA_GenericAudioController() override { calls.push_back("stop"); }
  void forceResetIsStartedAudioPlayerAndRecorder() override { calls.push_back("force reset"); }
  void releaseSharedController() override { calls.push_back("release"); }
  bool isReleasedAudioResource() override { return released; }
  bool isDevicePresent() override { return plugged; }
  bool isAllowMicrophoneUsage() override { return microphone; }
  double getSignalPlayingTime() override { return 0; }
  platform::Array commandHistory() override { return {}; }
  void clearCommandHistory() override {}
  // Every send overload goes through play with the fields its way uses.
  void GenerateCommand(uint8_t id, bool, const Bytes& data) override { play({"command", 0, 0, id, data, 0, 0}); }
  void GenerateTone_FreqAndCommand(double hz, double, uint8_t id, bool, const Bytes& data) override {
    play({"tone+command", hz, 0, id, data, 0, 0});
  }
  void GenerateTone_FreqAndCommand(double hz, double, uint8_t id, bool, const Bytes& data, int32_t format) override {
    play({"tone+generic", hz, 0, id, data, format, 0});
  }
  void GenerateTone_Frequency(double hz1, double, double hz2, double) override { play({"tones", hz1, hz2, 0, {}, 0, 0}); }
  Bytes receivedAudioData() override { return frame; }
  // Fixed debug strings; the fake never builds them from what was sent.
  std::string getDebugHexString_SendByte() override { return "01 (00) (02) 00 00"; }
  std::string getDebugHexString_ReceivedByte() override { return "00 04 01 02 03 04"; }
  std::string getAudioEngineVersion() override { return "E1"; }
  std::string getAudioDecoderVersion() override { return "D1"; }
  std::string getGA_GenericAudioControllerVersion() override { return "267.A1B0B1"; }

 private:
  void play(Sent s) {
    auto d = delegate.lock();
    // Unplugged: the delegate gets event 0 and nothing is recorded, so sent counts only the
    // requests that played.
    if (!plugged) {
      if (d) d->onEvent(0);
      return;
    }
    s.at = platform::toSeconds(platform::Clock::current().ticks() - start_);
    sent.push_back(std::move(s));
    // Reported inside the driver's own send call, before that call returns.
    if (d) d->onAudioStateChange(2);
  }
  platform::TimeTicks start_;
};

// Turns every delegate callback into one text stamped with now_(), and keeps the result
// dictionaries in cards.
class Recorder : public ZUdorarControllerDelegate {
 public:
  explicit Recorder(std::function<double()> now) : now_(std::move(now)) {}
  struct Event {
    std::string text;
    double at;
  };
  std::vector<Event> events;
  std::vector<Dictionary> cards;  // onDecodeCompleted and onEncryptDataCompleted dictionaries
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
  }
  // Searches all events, not just the last, so a text reported earlier still counts.
  bool has(const std::string& text) const {
    for (const auto& e : events)
      if (e.text == text) return true;
    return false;
  }

  void onDevicePlugged() override { add("plugged"); }
  void onDeviceUnplugged() override { add("unplugged"); }
  void onNoDeviceDetected() override { add("no device"); }
  void onInterrupted() override { add("interrupted"); }
  void onIllegalStateError() override { add("illegal state"); }
  void onWaitingForDevice() override { add("waiting for device"); }
  void onWaitingForCardSwipe() override { add("waiting for swipe"); }
  void onWaitingForPinEntry() override { add("waiting for PIN"); }
  void onTimeout() override { add("timeout"); }
  void onError(int32_t code, const std::string& message) override { add(std::to_string(code) + " " + message); }
  void onDecodeError(int32_t code) override { add("decode error " + std::to_string(code)); }
  void onSetMasterKeyCompleted(bool ok) override { add(std::string("master key ") + (ok ? "YES" : "NO")); }
  void onGetKsnCompleted(const std::string& k) override { add("ksn " + k); }
  void onGetFirmwareVersionCompleted(const std::string& v) override { add("firmware " + v); }
  void onGetBatteryVoltageCompleted(const std::string& v) override { add("battery " + v); }
  void onEncryptDataCompleted(const Dictionary& d) override {
    add("encrypted");
    cards.push_back(d);
  }
  void onApduResponseReceived(const std::string& a) override { add("apdu " + a); }
  // Batch replies also land in cards, beside the decode and encrypt results.
  void onBatchApduResponseReceived(const Dictionary& d) override {
    add("batch " + std::to_string(d.size()));
    cards.push_back(d);
  }
  void onPinEntryDetected(int32_t e) override { add("PIN key " + std::to_string(e)); }
  void onEPBDetected() override { add("EPB"); }
  void onCardSwipeDetected() override { add("swipe detected"); }
  void onDecodingStart() override { add("decoding"); }
  void onDecodeCompleted(const Dictionary& d) override {
    add("decoded");
    cards.push_back(d);
  }

 private:
  void add(std::string text) { events.push_back({std::move(text), now_()}); }
  std::function<double()> now_;
};

class DriverTest : public kuvaro::testing::FreshProcessTest {
 public:
  void afterReset() override {
    // The sink captures this, so it is cleared in beforeTearDown before the fixture goes away.
    platform::log::setSink([this](platform::log::Level, std::string_view tag, std::string_view m) {
      // logs is read back only through logLines, under the same mutex.
      std::lock_guard lock(logMutex);
      logs.push_back(std::string(tag) + ": " + std::string(m));
    });
    // The fake's clock origin is the test clock at setup, so Sent::at is seconds since then.
    transport = std::make_shared<FakeTransport>(clock->ticks());
    // Installed before the shared controller is taken.
    ZUdorarController::installTransport(transport);
    driver = ZUdorarController::sharedController();
    delegate = std::make_shared<Recorder>([this] { return elapsed(); });
    driver->setDelegate(delegate);
  }
  void beforeTearDown() override {
    // Cleared first, so no log call from the driver's teardown reaches a sink that points into
    // this fixture.
    platform::log::setSink(nullptr);
    driver.reset();
  }
  // A reply as the transport delivers it (on main), with its frame.
  void reply(uint8_t id, const Bytes& data, const Dictionary& dict = {}, std::optional<Bytes> frame = std::nullopt) {
    if (frame) {
      // Set before onDataReceived, so the driver finds this reply's frame if it reads it back
      // through receivedAudioData while handling it.
      transport->frame = *frame;
    } else {
      transport->frame = {id, static_cast<uint8_t>(data.size())};
      transport->frame.insert(transport->frame.end(), data.begin(), data.end());
    }
    driver->onDataReceived(id, data, dict);
    // Runs the main-thread work the reply queued, so the delegate's events are in place when reply
    // returns.
    pump();
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex);
    return logs;
  }
  bool logged(const std::string& line) {
    for (const auto& l : logLines())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  // Needs at least one recorded send; with none, back() is undefined.
  const Sent& last() { return transport->sent.back(); }

  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<ZUdorarController> driver;
  std::shared_ptr<Recorder> delegate;
  std::mutex logMutex;
  std::vector<std::string> logs;
};

}  // namespace zudorartest
