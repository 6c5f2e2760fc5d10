// `emv-demo core [--fault silent|nack]`: the EMV reader API core over Bluetooth
// LE against the simulated reader in one process, on a manual clock the demo
// advances itself.
//
// The story: an echo asked for while the reader's product is unknown is held
// and Init goes out instead; the reader's Init result (5001) reaches the reply
// decoder, which here stands in for the sale-road decoder by recording the
// product as the Init result sets it, and the held echo is replayed. Then a
// 250-byte echo frame goes out as blocks 0-2, each acknowledged by the reader,
// and the reader's three-block answer is acknowledged block by block. With
// --fault silent the reader answers nothing after Init: the echo is sent four
// times 2.0 s apart and the command ends in DeviceNoRespond 8.0 s after its
// first send; with --fault nack the reader NACKs every frame and the fifth NACK
// ends the command with "(ERROR N5)".
//
// Frames show their kind, block indices and lengths, never their data (the
// stuffed Init carries none of a card's and is shown whole). Times are clock
// time since the start, and reader identifiers are made from names, so two
// runs print the same.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/tlv/ber_tlv.h"
#include "tools/emvdemo/emv_demo_support.h"
#include "tools/emvdemo/subcommands.h"
#include "tools/demo/demo_drive.h"
#include "tools/demo/demo_printer.h"

namespace emvdemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;
namespace emv = sim::emv;

enum class CoreFault { None, Silent, Nack };

// A channel frame as the trace shows it: kind, indices, length; no data.
std::string describeChannel(const emv::ChannelFrame& f) {
  const std::string blocks = std::to_string(f.currentBlockIndex()) + "/" + std::to_string(f.maxBlockIndex());
  if (f.payload.empty())
    return f.status() == 0 ? "ACK " + blocks : "NACK " + std::to_string(f.status()) + " " + blocks;
  std::string text = (f.maxBlockIndex() > 0 ? "block " + blocks + ", " : std::string()) +
                     std::to_string(f.payload.size()) + " bytes";
  if (f.currentBlockIndex() == 0 && f.payload.size() >= 5)
    text += " (API frame " + spaced(Bytes(f.payload.begin(), f.payload.begin() + 2)) + ", status " +
            spaced(Bytes{f.payload[2]}) + ", length " + std::to_string(f.payload[3] << 8 | f.payload[4]) + ")";
  if (f.isResend()) text += ", resend";
  return text;
}

using demo::Printer;

// The core's delegate: every event's generic delivery, on the main queue.
class Events : public VevErarizControllerDelegate {
 public:
  explicit Events(Printer& p) : p_(p) {}
  void onVevErarizGenericCallback(const Dictionary& w) override {
    std::string text = "event " + w.get(kKey_Wrapper_CallbackName).asString();
    if (w.contains(kKey_Wrapper_EnumValue1)) text += " " + w.get(kKey_Wrapper_EnumValue1).asString();
    if (w.contains(kKey_Wrapper_StringData1)) text += " \"" + w.get(kKey_Wrapper_StringData1).asString() + "\"";
    p_.line(text);
    if (w.get(kKey_Wrapper_CallbackName).asString() == "PS_onError:")
      errors.push_back(w.get(kKey_Wrapper_StringData1).asString());
  }
  std::vector<std::string> errors;  // main thread

 private:
  Printer& p_;
};

class CoreDemo {
 public:
  CoreDemo(CoreFault fault, std::ostream& out)
      : fault_(fault), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    const char* faultName = fault_ == CoreFault::Silent ? "silent" : fault_ == CoreFault::Nack ? "nack" : "none";
    printer_.plain(std::string("emv-demo core: one simulated reader speaking the reader API, fault ") + faultName +
                   "; the API core over Bluetooth LE; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  // What the reader saw and the stack said since the last look.
  void watch() {
    const auto frames = reader_->receivedFrames();
    for (size_t i = framesShown_; i < frames.size(); ++i) {
      const Bytes& f = frames[i];
      if (!f.empty() && f[0] == emv::kStart) {
        printer_.line("stack -> reader  stuffed frame " + spaced(f));
      } else if (const auto c = emv::parseChannelFrame(f)) {
        if (!c->payload.empty()) sendTimes_.push_back(printer_.seconds());
        printer_.line("stack -> reader  " + describeChannel(*c));
      }
    }
    framesShown_ = frames.size();
    printer_.flush();
  }
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    return drive_.until(what, done, limit, mustHappen);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }
  size_t decodedCount() {
    platform::MutexLock lock(mutex_);
    return decoded_.size();
  }
  Dictionary lastDecoded() {
    platform::MutexLock lock(mutex_);
    return decoded_.empty() ? Dictionary{} : decoded_.back();
  }

  bool connect() {
    reader_ = sim::EmvBleReader::create({});
    api_ = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    reader_->setInitAnswer(api_->initAnswer());
    std::weak_ptr<sim::EmvApiReader> api = api_;
    Printer* p = &printer_;
    reader_->setChannelHandler([api, p](sim::EmvBleReader& r, const emv::ChannelFrame& frame) {
      if (auto a = api.lock())
        a->handle(frame, [&r, p](const emv::ChannelFrame& out) {
          p->hold("reader -> stack  " + describeChannel(out));
          r.sendChannelFrame(out);
        });
    });

    VevErarizGenericAudioTransport::install();
    VevErarizController::installReplyDecoder([this](const Dictionary& frame) {
      const Bytes* data = frame.get(kApiCommandData).bytes();
      printer_.hold("decoder call: API frame " + frame.get(kApiCommandID).asString() + " with " +
                    std::to_string(data ? data->size() : 0) + " data bytes");
      platform::MutexLock lock(mutex_);
      decoded_.push_back(frame);
    });
    core_ = VevErarizController::sharedController();
    events_ = std::make_shared<Events>(printer_);
    core_->setDelegate(events_);

    auto ga = GA_GenericAudioController::sharedController();
    scanner_ = std::make_shared<Scanner>();
    ga->setBTv4ScanAndConnectionDelegate(scanner_);
    runFor(100ms);
    if (!ga->isBluetoothEnabled()) return false;
    ga->scanBTv4Devices({"ZiriZav"}, 0, 0, 1.0);
    if (!runUntil("the reader found", [&] { return scanner_->found() != nullptr; }, 3s)) return false;
    ga->stopScanBTv4();
    const GA_Peripheral found = scanner_->found();
    printer_.line("connect " + found->name().value_or(""));
    ga->connectBTv4(found);
    if (!runUntil("the connection", [&] { return scanner_->connected(); }, 12s)) return false;
    // What the link start-up leaves behind for the core.
    core_->setCommMode(3);
    core_->updateControllerState(VevErarizController::kIdle);
    printer_.line("connected: the core is on Bluetooth LE, Idle, the reader's product unknown");
    return true;
  }

  bool initStory() {
    printer_.line("echo of 4 bytes asked for (held: the product is unknown, so Init goes first)");
    core_->echo(Dictionary{{kKey_Wrapper_NSDataData, Bytes{0x01, 0x02, 0x03, 0x04}}});
    if (!runUntil("the first decoded frame", [&] { return decodedCount() >= 1; }, 3s)) return false;
    runFor(100ms);
    const Dictionary init = lastDecoded();
    if (init.get(kApiCommandID).asString() != "5001") return false;
    const auto items = sim::tlv::readItems(*init.get(kApiCommandData).bytes());
    std::string product, blockSize;
    for (const auto& [tag, value] : items.value_or(std::vector<std::pair<Bytes, Bytes>>{})) {
      if (tag == Bytes{0xD3}) product = emv::hex(value);
      if (tag == Bytes{0xDF, 0x3A}) blockSize = emv::hex(value);
    }
    // The stand-in for the Init result's decoding: product id from D3, block
    // size 100 on Bluetooth LE, then the held call is replayed.
    core_->cmdTempData()->with([&](auto& f) {
      f.deviceProductDict.set(kKey_deviceProductDict_deviceProductID, product);
      f.deviceProductDict.set(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize, 100);
    });
    printer_.line("product record set as the Init result sets it: product " + product + " (DF3A " + blockSize +
                  "), block size 100 on Bluetooth LE; the held echo is replayed");
    core_->continuePreviousCommandAfterInit("Received 0x5001");
    if (!runUntil("the second decoded frame", [&] { return decodedCount() >= 2; }, 3s)) return false;
    runFor(100ms);
    return lastDecoded().get(kApiCommandID).asString() == "000F";
  }

  bool blockStory() {
    Bytes data(244);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    printer_.line("echo in a 250-byte API frame (244 data bytes): more than one 100-byte block");
    core_->echo(Dictionary{{kKey_Wrapper_NSDataData, data}});
    if (!runUntil("the third decoded frame", [&] { return decodedCount() >= 3; }, 5s)) return false;
    runFor(200ms);
    const Dictionary answer = lastDecoded();
    const Bytes* back = answer.get(kApiCommandData).bytes();
    const bool same = back && *back == data;
    printer_.line(std::string("the answer's data ") + (same ? "equals" : "differs from") + " what was sent; core state " +
                  VevErarizController::getControllerStateString(core_->getVevErarizControllerState()));
    return same;
  }

  bool silentStory() {
    reader_->setFault(sim::EmvReaderFault::Silence);
    printer_.line("the reader falls silent; echo of 2 bytes");
    sendTimes_.clear();
    events_->errors.clear();
    core_->echo(Dictionary{{kKey_Wrapper_NSDataData, Bytes{0x01, 0x02}}});
    if (!runUntil("the error", [&] { return !events_->errors.empty(); }, 10s)) return false;
    char text[160];
    const double first = sendTimes_.empty() ? 0 : sendTimes_.front();
    std::string gaps;
    for (size_t i = 1; i < sendTimes_.size(); ++i) {
      std::snprintf(text, sizeof text, "%s%.1f", gaps.empty() ? "" : ", ", sendTimes_[i] - sendTimes_[i - 1]);
      gaps += text;
    }
    std::snprintf(text, sizeof text, "%zu sends (%s s apart); the error came %.1f s after the first send",
                  sendTimes_.size(), gaps.c_str(), printer_.seconds() - first);
    printer_.line(text);
    return sendTimes_.size() == 4 && events_->errors.front() == "VevErarizErrorType_CommError - DeviceNoRespond";
  }

  bool nackStory() {
    sim::EmvApiReader::Config config;
    config.nacks = 5;
    api_->setConfig(config);
    printer_.line("the reader NACKs the next five frames; echo of 2 bytes");
    events_->errors.clear();
    core_->echo(Dictionary{{kKey_Wrapper_NSDataData, Bytes{0x01, 0x02}}});
    if (!runUntil("the error", [&] { return !events_->errors.empty(); }, 10s)) return false;
    return events_->errors.front() == "VevErarizErrorType_CommError - DeviceNoRespond (ERROR N5)";
  }

  bool steps() {
    if (!connect()) return false;
    if (!initStory()) return false;
    if (fault_ == CoreFault::Silent) return silentStory();
    if (fault_ == CoreFault::Nack) return nackStory();
    return blockStory();
  }

  void finish() {
    runFor(100ms);
    core_.reset();
    VevErarizController::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    GA_GenericBTv4Controller::releaseSharedController();
    GA_BTv4Discovery::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    reader_.reset();
    printer_.flush();
    platform::Clock::setCurrent(nullptr);
  }

  CoreFault fault_;
  std::shared_ptr<platform::ManualClock> clock_;
  // Steps of kStep, each shown once its work has ended.
  demo::Drive drive_{clock_, kStep, [this] { watch(); }};
  Printer printer_;
  std::shared_ptr<sim::EmvBleReader> reader_;
  std::shared_ptr<sim::EmvApiReader> api_;
  std::shared_ptr<Scanner> scanner_;
  std::shared_ptr<Events> events_;
  std::shared_ptr<VevErarizController> core_;
  platform::Mutex mutex_;
  std::vector<Dictionary> decoded_ GUARDED_BY(mutex_);
  // The demo's own thread only.
  std::vector<double> sendTimes_;
  size_t framesShown_ = 0;
};

}  // namespace

int runCore(const Args& args, std::ostream& out, std::ostream& err) {
  CoreFault fault = CoreFault::None;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--fault" || i + 1 >= args.size()) return usage(err);
    const std::string& name = args[++i];
    if (name == "silent")
      fault = CoreFault::Silent;
    else if (name == "nack")
      fault = CoreFault::Nack;
    else
      return usage(err);
  }
  return CoreDemo(fault, out).run();
}

}  // namespace emvdemo
