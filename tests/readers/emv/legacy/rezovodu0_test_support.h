/*
 * Supplies the pieces each RezOvodu0Controller test builds on: a FakeTransport that stands in for
 * the jack, a RecordingDelegate that turns every callback into a line of text stamped with the
 * fixture's clock, and a DriverTest fixture that wires them together after each process reset. The
 * fixture installs the fake and a counting session-end hook before it asks for the shared
 * controller, then gives that controller the recorder. Driver frames go into the fake, which logs
 * them and calls back onAudioStateChange; tests push reader replies through the fake, which feeds
 * onDataReceived. The fake's lists all share one mutex, and every call back into the driver is
 * made after that mutex is released.
 */
#pragma once
// A fake of the shared transport for RezOvodu0Controller on the audio jack:
// it records every frame handed to it (id, resend flag, data, output
// frequency, clock time), keeps the command history as the transport does
// (frames sent and replies received), reports "handed to the player" (audio
// state 2) synchronously on the sending thread, and answers the state queries
// as a test sets them. With it a recording delegate and a fixture on the
// manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/thread.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"
#include "support/manual_clock.h"
#include "support/test_bytes.h"

namespace rezovodu0test {

using platform::Array;
using platform::Bytes;
using platform::Dictionary;

// One frame as handOut recorded it; hz is the output frequency in force at that moment, so 3000
// right after setClientCode and 0 before any frequency was set.
struct Frame {
  uint8_t id = 0;
  bool isResend = false;
  Bytes data;
  int32_t hz = 0;
  double at = 0;  // clock seconds since the fixture started
};

class FakeTransport : public RezOvodu0Transport {
 public:
  // start is the clock reading that Frame::at counts from; the fixture passes the clock's ticks at
  // reset, so a frame sent after the clock moves 1.5 s carries at 1.5.
  explicit FakeTransport(platform::TimeTicks start) : start_(start) {}

  // These values steer the driver: they are the answers of isReleasedAudioResource,
  // isAllowMicrophoneUsage and startGA_GenericAudioController, and the values of receivedFrequency
  // and getSignalPlayingTime. They are atomic so a test can change them while other threads read
  // them.
  std::atomic<bool> released{false};
  std::atomic<bool> microphone{true};
  std::atomic<bool> audioStarts{true};
  std::atomic<double> received{7350};
  std::atomic<double> playing{0};

  // Returns a copy taken under the lock, so a test can walk it while the driver keeps appending.
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Counts exact matches only: countCalls("start") does not count "setClientCode 0".
  size_t countCalls(const std::string& what) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), what));
  }
  // Returns null before setDelegate and once the delegate has been destroyed.
  std::shared_ptr<GA_GenericAudioControllerDelegate> delegate() {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
  }
  // Adds a history entry without a frame; reply uses it to log a received command in the same
  // shape handOut uses for sent ones (isReceived false).
  void addHistory(uint8_t id, bool isReceived) {
    std::lock_guard lock(mutex_);
    history_.push_back(Dictionary{{"cCmdID", static_cast<int>(id)}, {"isReceived", isReceived}});
  }
  // A reply from the reader, as the transport hands it on after validation.
  void reply(uint8_t id, const Bytes& data, uint8_t flag = 0) {
    // The history entry goes in before the delegate hears the reply, so a decoder that reads
    // commandHistory inside onDataReceived already sees it.
    addHistory(id, true);
    // With no live delegate the reply is still logged but goes nowhere.
    if (auto d = delegate()) d->onDataReceived(id, data, flag);
  }

  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> d) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(d);
  }
  // As on the real jack, a client code puts the output back to its own
  // frequency (3000 for the legacy driver's) until a command sets another.
  void setClientCode(int32_t code) override {
    // The call is logged before the lock is taken because call takes the same non-recursive mutex
    // itself.
    call("setClientCode " + std::to_string(code));
    std::lock_guard lock(mutex_);
    // Stores the setting thread's name, or "" when Thread::current() gives none, so tests can
    // check which thread each client code came from.
    const auto thread = platform::Thread::current();
    clientCodeThreads_.push_back(thread ? thread->name() : "");
    hz_ = 3000;
  }
  // The thread each client code was set on, in order ("" for one not made by the platform).
  std::vector<std::string> clientCodeThreads() {
    std::lock_guard lock(mutex_);
    return clientCodeThreads_;
  }
  void setCmdSetDictForValidation(const Dictionary& set) override {
    // Only the size of the set is logged, e.g. "setCmdSetDictForValidation 59" for a set of 59
    // entries.
    call("setCmdSetDictForValidation " + std::to_string(set.size()));
  }
  void setDetectDeviceChange(bool detect) override { call(std::string("setDetectDeviceChange ") + (detect ? "YES" : "NO")); }
  bool startGA_GenericAudioController() override {
    call("start");
    // "start" is logged even when audioStarts is false, so a refused start still shows in calls.
    return audioStarts;
  }
  void stopGA_GenericAudioController() override { call("stop"); }
  void forceResetIsStartedAudioPlayerAndRecorder() override { call("forceReset"); }
  bool isReleasedAudioResource() override { return released; }
  // A device is always reported present; absence is not simulated.
  bool isDevicePresent() override { return true; }
  bool isAllowMicrophoneUsage() override { return microphone; }
  void setOutputFrequency(int32_t hz) override {
    std::lock_guard lock(mutex_);
    hz_ = hz;
  }
  double receivedFrequency() override { return received; }
  double getSignalPlayingTime() override { return playing; }
  // The four-argument overload drops its last argument, so both record the same frame at the
  // current hz_.
  void GenerateCommand(uint8_t id, bool isResend, const Bytes& data) override { handOut(id, isResend, data); }
  void GenerateCommand(uint8_t id, bool isResend, const Bytes& data, int32_t) override { handOut(id, isResend, data); }
  Array commandHistory() override {
    // The hook is taken out with std::exchange and the history copied under the lock; the hook
    // then runs after release, so it can call reply or addHistory without deadlocking. Entries it
    // adds are not in the copy this read returns.
    std::function<void()> hook;
    Array history;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(onNextHistoryRead_, nullptr);
      history = history_;
    }
    if (hook) hook();
    return history;
  }
  // Runs fn once, on the thread of the next read of the history (the decoder
  // reads it on the send thread after it has queued a reply's acknowledgement).
  void onNextHistoryRead(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    onNextHistoryRead_ = std::move(fn);
  }
  void clearCommandHistory() override {
    std::lock_guard lock(mutex_);
    history_.clear();
  }

 private:
  // Takes the mutex itself, so it must never be called while mutex_ is held.
  void call(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  // The frame, its history entry and the "frame XX" call are appended in one locked step so the
  // three lists agree. onAudioStateChange(2) runs after release so a driver that sends or queries
  // the fake from inside that callback does not block on the mutex.
  void handOut(uint8_t id, bool isResend, const Bytes& data) {
    std::shared_ptr<GA_GenericAudioControllerDelegate> d;
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(Frame{id, isResend, data, hz_, platform::toSeconds(platform::Clock::current().ticks() - start_)});
      history_.push_back(Dictionary{{"cCmdID", static_cast<int>(id)}, {"isReceived", false}});
      // One byte as hex, e.g. id 0xF1 gives "frame F1".
      calls_.push_back("frame " + hexText(Bytes{id}));
      d = delegate_.lock();
    }
    if (d) d->onAudioStateChange(2);
  }

  platform::TimeTicks start_;
  // Guards every container and hz_ below; the public atomics are outside it.
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<std::string> calls_;
  std::vector<std::string> clientCodeThreads_;
  // One-shot hook, emptied by the read that runs it.
  std::function<void()> onNextHistoryRead_;
  Array history_;
  // Stamped on each frame; 0 until setClientCode or setOutputFrequency sets it.
  int32_t hz_ = 0;
  // Held weakly so the fake does not keep the driver alive; calls to a destroyed delegate are
  // skipped.
  std::weak_ptr<GA_GenericAudioControllerDelegate> delegate_;
};

// Events as text with the clock time they reached the delegate (main thread only).
class RecordingDelegate : public RezOvodu0ControllerDelegate {
 public:
  // at is what now_ returned when the callback arrived; in DriverTest that is elapsed() seconds.
  struct Event {
    std::string text;
    double at;
  };
  // now is called once per event to stamp it.
  explicit RecordingDelegate(std::function<double()> now) : now_(std::move(now)) {}

  void onRezOvodu0Error(int32_t type, const std::string& message) override { add(std::to_string(type) + " " + message); }
  void onRezOvodu0BatteryLow(int32_t status) override { add("battery low " + std::to_string(status)); }
  void onRezOvodu0WaitingForCard() override { add("waiting for card"); }
  void onRezOvodu0DeviceHere(bool here) override { add(std::string("device here ") + (here ? "YES" : "NO")); }
  void onRezOvodu0NoDeviceDetected() override { add("no device"); }
  void onRezOvodu0Interrupted() override { add("interrupted"); }
  void onRezOvodu0DevicePlugged() override { add("plugged"); }
  void onRezOvodu0DeviceUnplugged() override { add("unplugged"); }
  void onRezOvodu0ReturnCancelCheckCardResult(bool ok) override {
    add(std::string("cancel check card ") + (ok ? "YES" : "NO"));
  }
  // The field count goes into the text, e.g. "check card 1 5 fields", and the full dictionary is
  // kept in lastCard for detailed checks.
  void onRezOvodu0ReturnCheckCardResult(int32_t result, const Dictionary& card) override {
    add("check card " + std::to_string(result) + " " + std::to_string(card.size()) + " fields");
    lastCard = card;
  }
  void onRezOvodu0RequestTerminalTime() override { add("terminal time?"); }
  void onRezOvodu0RequestCheckServerConnectivity() override { add("connectivity?"); }
  void onRezOvodu0RequestSetAmount() override { add("amount?"); }
  void onRezOvodu0RequestPinEntry() override { add("PIN?"); }
  void onRezOvodu0RequestFinalConfirm() override { add("final confirm?"); }
  void onRezOvodu0RequestOnlineProcess(const std::string& tlv) override { add("online " + tlv); }
  // Names follow "applications" separated by single spaces, e.g. {"A","B"} gives "applications A
  // B".
  void onRezOvodu0RequestSelectApplication(const Array& apps) override {
    std::string s = "applications";
    for (const auto& a : apps) s += " " + a.asString();
    add(s);
  }
  void onRezOvodu0RequestDisplayText(int32_t text) override { add("display " + std::to_string(text)); }
  void onRezOvodu0RequestClearDisplay() override { add("clear display"); }
  void onRezOvodu0ReturnTransactionResult(int32_t result, const Dictionary&) override {
    add("transaction " + std::to_string(result));
  }
  void onRezOvodu0ReturnBatchData(const std::string& tlv) override { add("batch " + tlv); }
  void onRezOvodu0ReturnReversalData(const std::string& tlv) override { add("reversal " + tlv); }
  void onRezOvodu0ReturnDeviceInfo(const Dictionary& info) override {
    add("device info");
    lastInfo = info;
  }
  // The KSN dictionary goes into lastInfo, the same field device info uses, so whichever of the
  // two arrived last is what it holds.
  void onRezOvodu0ReturnKsn(const Dictionary& ksn) override {
    add("ksn " + std::to_string(ksn.size()) + " fields");
    lastInfo = ksn;
  }
  void onRezOvodu0ReturnApduResult(bool ok, const std::string& apdu, int32_t length) override {
    add(std::string("apdu ") + (ok ? "YES " : "NO ") + apdu + " " + std::to_string(length));
  }
  void onRezOvodu0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) override {
    add(std::string("apdu pkcs7 ") + (ok ? "YES " : "NO ") + apdu);
  }
  void onRezOvodu0ReturnEmvCardDataResult(const std::string& tlv) override { add("card data " + tlv); }
  void onRezOvodu0ReturnEmvCardNumber(const std::string& number) override { add("card number " + number); }
  void onRezOvodu0ReturnZozovExchangeApduResult(const std::string& r) override { add("zozov " + r); }
  void onRezOvodu0ReturnZozovBatchExchangeApduResult(const Dictionary& results) override {
    std::string s = "zozov batch";
    // Entries appear as key=value in the dictionary's iteration order.
    for (const auto& [k, v] : results) s += " " + k + "=" + v.asString();
    add(s);
  }
  void onRezOvodu0ReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr,
                                         int32_t length) override {
    // The ATR is quoted so an empty one still shows as ''.
    add(std::string("power on ") + (ok ? "YES " : "NO ") + ksn + " '" + atr + "' " + std::to_string(length));
  }
  void onRezOvodu0ReturnPowerOffIccResult(bool ok) override { add(std::string("power off ") + (ok ? "YES" : "NO")); }
  void onRezOvodu0ReturnNfcDataResult(int32_t result, const std::string& data, int32_t length) override {
    add("nfc " + std::to_string(result) + " '" + data + "' " + std::to_string(length));
  }
  void onRezOvodu0ReturnReadTerminalSettingResult(int32_t result, const std::string& value) override {
    add("read setting " + std::to_string(result) + " '" + value + "'");
  }
  void onRezOvodu0ReturnUpdateTerminalSettingResult(int32_t result) override {
    add("update setting " + std::to_string(result));
  }
  void onRezOvodu0ReturnEncryptPinResult(const std::string& epb, const std::string& ksn) override {
    add("pin block " + epb + " ksn " + ksn);
  }
  void onRezOvodu0ReturnUpdateCAPKResult(bool ok) override { add(std::string("update CAPK ") + (ok ? "YES" : "NO")); }
  void onRezOvodu0ReturnEmvReport(const std::string& report) override { add("report " + report); }
  void onRezOvodu0ReturnEncryptDataResult(const std::string& data, const std::string& ksn) override {
    add("encrypted " + data + " ksn " + ksn);
  }

  // Appended without a lock, so a test reads it only after settle or pump has delivered the
  // callbacks.
  std::vector<Event> events;
  Dictionary lastCard;
  Dictionary lastInfo;
  // Drops the times, for comparing the order of events alone.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
  }

 private:
  // Stamps each event at the moment it is recorded.
  void add(std::string text) { events.push_back({std::move(text), now_()}); }
  std::function<double()> now_;
};

// The driver on a fake jack with a recording delegate; the core's side of a
// session end is counted instead of run.
class DriverTest : public kuvaro::testing::FreshProcessTest {
 public:
  using ManualClockTest::advance;
  using ManualClockTest::elapsed;
  // The fake and the session-end hook are installed before sharedController is asked for, and the
  // count is zeroed so each reset starts afresh. Event times come from elapsed(), frame times from
  // the clock reading taken here.
  void afterReset() override {
    transport = std::make_shared<FakeTransport>(clock->ticks());
    RezOvodu0Controller::installTransport(transport);
    sessionEnds = 0;
    RezOvodu0Controller::installSessionEnd([this] { ++sessionEnds; });
    driver = RezOvodu0Controller::sharedController();
    delegate = std::make_shared<RecordingDelegate>([this] { return elapsed(); });
    driver->setDelegate(delegate);
  }
  void beforeTearDown() override {
    // Drops the fixture's hold on the controller before teardown.
    driver.reset();
  }
  // Lets the workers finish what they were handed and runs the main loop.
  void settle() {
    // Advancing by zero makes no timer due; it only lets pending work run, twice so work posted
    // during the first pass also runs.
    advance(0.0);
    advance(0.0);
  }
  // Frames that are not acknowledgements.
  std::vector<Frame> commands() {
    std::vector<Frame> out;
    // 0xF1 frames are the acknowledgements; commands() and acks() split the same frame list on
    // that id.
    for (auto& f : transport->frames())
      if (f.id != 0xF1) out.push_back(f);
    return out;
  }
  std::vector<Frame> acks() {
    std::vector<Frame> out;
    for (auto& f : transport->frames())
      if (f.id == 0xF1) out.push_back(f);
    return out;
  }
  // The reader's reply, decoded before this returns.
  void reply(uint8_t id, const Bytes& data, uint8_t flag = 0) {
    // Logs and delivers the reply, then settles, so its decoded result has reached the delegate
    // when this returns.
    transport->reply(id, data, flag);
    settle();
  }
  template <typename F>
  auto scratch(F f) {
    std::lock_guard lock(driver->mutex());
    return f(*driver->cmdTempData());
  }

  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<RezOvodu0Controller> driver;
  std::shared_ptr<RecordingDelegate> delegate;
  // Zeroed in afterReset and bumped by the installed session-end hook.
  int sessionEnds = 0;
};

}  // namespace rezovodu0test
