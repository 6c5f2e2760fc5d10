/*
 * Records, with its clock time, everything the core hands to a fake transport, and builds the
 * frames a reader would send back. The core calls the transport's send methods, and handOut
 * appends a Sent under the Signal, then reports onAudioStateChange(2) to the receiver. Tests read
 * copies through sent, commands and acks, or block in waitForSent. CoreTest::afterReset installs
 * the transport and a reply decoder before fetching the shared controller, then sets the delegate,
 * comm mode, idle state and a product. settle advances the manual clock by zero twice so
 * handed-back work also runs.
 */
#pragma once
// A fake transport for the API core, recording every hand-out with the clock
// time it happened at, and a fixture on the manual clock with a recording
// delegate. The fake frames API frames with a CRC-8 of its own, so a framing
// mistake of the core cannot pass twice.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/foundation/operation_queue.h"
#include "readers/emv/core/VevErarizController.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "support/test_bytes.h"

namespace emvcoretest {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

// CRC-8 with polynomial 0x07, starting from zero, most significant bit first and with no final
// XOR; for the single byte 01 the bit reaches 0x80 after seven shifts, and the eighth shift gives
// 0x07.
inline uint8_t crc8(const Bytes& data) {
  uint8_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// An API frame as a reader sends it.
inline Bytes apiFrame(uint16_t code, uint8_t status, const Bytes& data, int lengthDelta = 0) {
  // lengthDelta makes the declared length differ from the data actually appended, so tests can
  // build frames whose header disagrees with their body; three data bytes with -1 declare 2.
  const size_t n = data.size() + lengthDelta;
  // Header is the code big-endian, the status byte, then the length big-endian; apiFrame(0x8254,
  // 0, {AA}) gives 82 54 00 00 01 AA followed by the CRC over those six bytes.
  Bytes f{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), status, static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(crc8(f));
  return f;
}

// What the transport hands to the core for one channel frame (the whole frame
// carries a four-byte channel header before the payload).
inline Dictionary channelFrame(const Bytes& payload, int block = 0, int maxBlock = 0, int status = 0) {
  // Byte 1 packs maxBlock into the high nibble and block into the low one, so block 1 of maxBlock
  // 2 gives 0x21; the next two bytes are the payload length big-endian.
  Bytes whole{0, static_cast<uint8_t>(maxBlock << 4 | block), static_cast<uint8_t>(payload.size() >> 8),
              static_cast<uint8_t>(payload.size())};
  whole.insert(whole.end(), payload.begin(), payload.end());
  // The payload appears both alone and inside wholeReceivedData, and isResend is always false.
  return Dictionary{{"channelData", payload},
                    {"channelDataLength", static_cast<int64_t>(payload.size())},
                    {"channelStatus", status},
                    {"currentBlockIndex", block},
                    {"maxBlockIndex", maxBlock},
                    {"isResend", false},
                    {"wholeReceivedData", whole}};
}

// One call the core made on the transport, with the dictionary or raw bytes it passed.
struct Sent {
  std::string kind;  // "btv4", "btv4Init", "btv2", "btv2Init", "audio", "audioInit", "tone"
  Dictionary command;
  Bytes data;
  double at = 0;  // seconds of clock time since the fixture started
  // Only btv4, btv2 and audio hand-outs whose apiCommandID reads as empty count as
  // acknowledgements; tone and every Init kind never do, whatever their dictionary holds.
  bool isAck() const { return command.get("apiCommandID").asString().empty() && kind != "tone" && kind.find("Init") == std::string::npos; }
  int status() const { return static_cast<int>(command.get("intChannelStatus").asInt()); }
  int block() const { return static_cast<int>(command.get("currentBlockIndex").asInt()); }
  int maxBlock() const { return static_cast<int>(command.get("maxBlockIndex").asInt()); }
  std::string code() const { return command.get("apiCommandID").asString(); }
};

// Send methods record through handOut; settings and lifecycle calls are logged as text in calls_;
// every other query returns a fixed answer or one of the atomic settings below.
class FakeTransport : public VevErarizTransport {
 public:
  explicit FakeTransport(platform::TimeTicks start) : start_(start) {}

  // Settings a test changes.
  std::atomic<bool> btv4Connected{true};
  std::atomic<bool> btv2Connected{false};
  std::atomic<bool> poweredOff{false};
  std::atomic<bool> microphone{true};
  std::atomic<bool> audioStarts{true};
  std::atomic<bool> released{false};

  // Returns a copy taken under the lock, so callers can iterate without holding it.
  std::vector<Sent> sent() {
    auto held = signal_.lock();
    return sent_;
  }
  std::vector<Sent> commands() {  // hand-outs that are not channel acknowledgements
    std::vector<Sent> out;
    for (auto& s : sent())
      if (!s.isAck()) out.push_back(s);
    return out;
  }
  std::vector<Sent> acks() {
    std::vector<Sent> out;
    for (auto& s : sent())
      if (s.isAck()) out.push_back(s);
    return out;
  }
  // Counts hand-outs since the last clearSent and returns whatever the Signal's bounded wait
  // reports.
  bool waitForSent(size_t n) {
    return signal_.waitFor("hand-outs to the transport", [&] { return sent_.size() >= n; });
  }
  void clearSent() {
    signal_.update([&] { sent_.clear(); });
  }
  std::vector<std::string> calls() {
    auto held = signal_.lock();
    return calls_;
  }
  // The last non-empty options given to setClientCode; a call with empty options leaves the
  // previous ones in place.
  Dictionary clientOptions() {
    auto held = signal_.lock();
    return options_;
  }
  std::shared_ptr<VevErarizTransportReceiver> receiver() {
    auto held = signal_.lock();
    return receiver_;
  }

  void setDelegate(std::shared_ptr<VevErarizTransportReceiver> r) override {
    signal_.update([&] { receiver_ = std::move(r); });
  }
  // Both overloads log the same text, so calls() cannot tell them apart; only the second can
  // change clientOptions.
  void setClientCode(int32_t code) override { call("setClientCode " + std::to_string(code), {}); }
  void setClientCode(int32_t code, const Dictionary& o) override { call("setClientCode " + std::to_string(code), o); }
  void setCmdSetDictForValidation(const Dictionary&) override {}
  void setDetectDeviceChange(bool) override {}
  bool isReleasedAudioResource() override { return released; }
  void releaseSharedController() override { call("releaseSharedController", {}); }
  std::string getAudioEngineVersion() override { return "E"; }
  std::string getAudioDecoderVersion() override { return "D"; }
  std::string getGA_GenericAudioControllerVersion() override { return "267.A1B0B1"; }
  // The attempt is logged before audioStarts is reported, so it appears in calls() even when
  // starting fails.
  bool startGA_GenericAudioController() override {
    call("startAudio", {});
    return audioStarts;
  }
  void stopGA_GenericAudioController() override { call("stopAudio", {}); }
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  bool isDevicePresent() override { return true; }
  bool isAllowMicrophoneUsage() override { return microphone; }
  void setOutputFrequency(int32_t hz) override { call("frequency " + std::to_string(hz), {}); }
  double receivedFrequency() override { return 0; }
  double getSignalPlayingTime() override { return 0; }
  std::string getDebugHexString_ReceivedByte() override { return {}; }

  // The first two arguments are dropped; the raw bytes are kept as data with an empty command.
  void GenerateCommand(uint8_t, bool, const Bytes& data) override { handOut("audioInit", {}, data); }
  void GenerateTone_Frequency(double f1, double t1, double f2, double t2) override {
    handOut("tone", Dictionary{{"f1", f1}, {"t1", t1}, {"f2", f2}, {"t2", t2}}, {});
  }
  void GenerateAudioCommand(const Dictionary& c) override { handOut("audio", c, {}); }
  // Frames a command in the same layout as apiFrame, with its own CRC: apiCommandID "8254" with
  // status 0 and no apiCommandData gives 82 54 00 00 00 and then the CRC. A missing data entry
  // declares length zero. The result is returned to the core and not recorded.
  Bytes getChannelData_C11(const Dictionary& c) override {
    Bytes f = H(c.get("apiCommandID").asString());
    const Bytes* data = c.get("apiCommandData").bytes();
    const size_t n = data ? data->size() : 0;
    f.push_back(static_cast<uint8_t>(c.get("cCommandStatus").asInt()));
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
    if (data) f.insert(f.end(), data->begin(), data->end());
    f.push_back(crc8(f));
    return f;
  }
  void sendBTv4Data(const Dictionary& c) override { handOut("btv4", c, {}); }
  // Of the raw-byte form only withResponse is kept.
  void sendBTv4Data(uint8_t, bool, const Bytes& data, int32_t, bool withResponse) override {
    handOut("btv4Init", Dictionary{{"isWithResponse", withResponse}}, data);
  }
  void sendBTv2Data(const Dictionary& c) override { handOut("btv2", c, {}); }
  void sendBTv2Data_OldCmdFormat(const Dictionary& c) override { handOut("btv2Init", c, {}); }
  bool isConnectedBTv4Device() override { return btv4Connected; }
  bool isConnectingPeripheral() override { return false; }
  bool isCBCentralManagerStatePoweredOff() override { return poweredOff; }
  Value getConnectedPeripheral() override { return {}; }
  void disconnectBTv4() override { call("disconnectBTv4", {}); }
  void stopScanBTv4() override {}
  void clearFoundPeripherals() override {}
  bool isConnectedBTv2Device() override { return btv2Connected; }
  bool isConnectedBTv2DeviceWithProtocolOfVOZAV() override { return false; }
  void closeBTv2SessionAndReset() override {}
  void stopScanBTv2() override {}

 private:
  // Options replace the stored ones only when non-empty, which gives clientOptions its
  // last-non-empty rule.
  void call(std::string what, Dictionary options) {
    signal_.update([&] {
      calls_.push_back(std::move(what));
      if (!options.empty()) options_ = std::move(options);
    });
  }
  // The time is taken before the lock. The receiver is copied inside update and called after it,
  // so its callback never runs inside the Signal's update.
  void handOut(std::string kind, Dictionary c, Bytes data) {
    // Seconds since start_; on the manual clock this only moves when a test advances it.
    const double at = platform::toSeconds(platform::Clock::current().ticks() - start_);
    std::shared_ptr<VevErarizTransportReceiver> r;
    signal_.update([&] {
      sent_.push_back(Sent{std::move(kind), std::move(c), std::move(data), at});
      r = receiver_;
    });
    // The transport reports every hand-out on the sending thread.
    if (r) r->onAudioStateChange(2);
  }

  platform::TimeTicks start_;
  // Guards sent_, calls_, options_ and receiver_, and backs waitForSent.
  kuvaro::testing::Signal signal_;
  std::vector<Sent> sent_;
  std::vector<std::string> calls_;
  Dictionary options_;
  std::shared_ptr<VevErarizTransportReceiver> receiver_;
};

class RecordingDelegate : public VevErarizControllerDelegate {
 public:
  void onVevErarizGenericCallback(const Dictionary& wrapper) override { events.push_back(wrapper); }
  std::vector<Dictionary> events;  // main thread only
  // Keeps events in arrival order, filtered by the wrapper's callback name.
  std::vector<Dictionary> named(std::string_view name) const {
    std::vector<Dictionary> out;
    for (const auto& e : events)
      if (e.get(kKey_Wrapper_CallbackName).asString() == name) out.push_back(e);
    return out;
  }
  // Formats each PS_onError: event as its enum value, a blank, then its message, e.g. "56
  // ErrorType_CommandNotAvailable: Command not available.".
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : named("PS_onError:"))
      out.push_back(std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt()) + " " +
                    e.get(kKey_Wrapper_StringData1).asString());
    return out;
  }
};

// A controller on a fake Bluetooth LE link with a known product (block size
// 100) unless a test says otherwise.
class CoreTest : public kuvaro::testing::FreshProcessTest {
 protected:
  // The transport and reply decoder are installed before sharedController is fetched; the fake's
  // clock origin is the clock's time at this reset.
  void afterReset() override {
    transport = std::make_shared<FakeTransport>(clock->ticks());
    VevErarizController::installTransport(transport);
    // Decoded frames are appended under decodedMutex, which decodedFrames also takes, so a copy
    // read from the test thread is never torn.
    VevErarizController::installReplyDecoder([this](const Dictionary& frame) {
      std::lock_guard guard(decodedMutex);
      decoded.push_back(frame);
    });
    core = VevErarizController::sharedController();
    delegate = std::make_shared<RecordingDelegate>();
    core->setDelegate(delegate);
    core->setCommMode(3);
    core->updateControllerState(VevErarizController::kIdle);
    setProduct("0D000001", 100);
  }
  // Drops the fixture's reference to the controller before the base tear-down runs.
  void beforeTearDown() override { core.reset(); }

 public:
  // Writes the product ID and maximum receive block size into the core's command data inside
  // cmdTempData's with.
  void setProduct(const std::string& id, int blockSize) {
    core->cmdTempData()->with([&](auto& f) {
      f.deviceProductDict.set(kKey_deviceProductDict_deviceProductID, id);
      f.deviceProductDict.set(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize, blockSize);
    });
  }
  // With the product cleared, a command first goes through init, as
  // ACommandHeldForInitIsSentAfterIt shows by a btv4Init hand-out.
  void forgetProduct() { core->cmdTempData()->clearDeviceProductDict(); }
  // Lets the worker threads finish what they were handed and runs the main loop,
  // twice: work the main loop hands back to a worker is done as well.
  void settle() {
    advance(0.0);
    advance(0.0);
  }
  void receive(const Dictionary& frame) {
    core->onDataReceived(frame);
    settle();
  }
  std::vector<Dictionary> decodedFrames() {
    std::lock_guard guard(decodedMutex);
    return decoded;
  }
  // Fills the data with 0, 1, 2 and so on, wrapping at 256; echo(3) sends 00 01 02.
  void echo(size_t dataBytes) {
    Bytes data(dataBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    core->echo(Dictionary{{kKey_Wrapper_NSDataData, data}});
    settle();
  }

  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<VevErarizController> core;
  std::shared_ptr<RecordingDelegate> delegate;
  std::mutex decodedMutex;
  std::vector<Dictionary> decoded;
};

}  // namespace emvcoretest
