// `emv-demo link`: the EMV transport over Bluetooth LE against the simulated
// EMV reader in one process, on a manual clock the demo advances itself. It
// prints the reader listed with its signal strength, the connection (usable
// only once "FFA2" and "FFA1" are found), the start-up exchange, the stuffed
// Init frame and the reader's channel answer validated into the channel
// dictionary, a channel frame and its ACK, and the disconnection; a fault of
// the reader (--fault NAME) shows what the stack makes of it.
//
// The start-up and Init frames carry no card data and are shown whole; of a
// channel frame only its header, length and check value are shown, never its
// payload. Reader identifiers are made from names and times are clock time
// since the start, so two runs print the same.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "tools/emvdemo/emv_demo_support.h"
#include "tools/emvdemo/subcommands.h"
#include "tools/demo/demo_drive.h"
#include "tools/demo/demo_printer.h"

namespace emvdemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;

// A frame on its way to the reader, as the trace shows it.
std::string describeToReader(const Bytes& frame) {
  // Checks run in order: the exact start-up command is shown whole, then any frame whose first
  // byte is 0xAA, then frames under five bytes by their count only. Anything else is read as a
  // channel frame: bytes 0 and 1 as its header, bytes 2 and 3 as a big-endian length (01 04 gives
  // 260), and the last byte as its check value. The payload itself is never printed.
  if (frame == sim::EmvBleReader::startUpCommand()) return "start-up " + spaced(frame);
  if (!frame.empty() && frame[0] == 0xAA) return "stuffed frame " + spaced(frame);
  if (frame.size() < 5) return "frame of " + std::to_string(frame.size()) + " bytes";
  const size_t length = static_cast<size_t>(frame[2]) << 8 | frame[3];
  return "channel frame [" + hex2(frame[0]) + " " + hex2(frame[1]) + "] length " + std::to_string(length) +
         (length ? " (payload not shown)" : "") + " CRC " + hex2(frame.back());
}

// Turns the code given to onBTv4Error into trace text. Any code not listed here, 9 among them,
// prints as "unknown".
const char* btErrorMeaning(int32_t code) {
  switch (code) {
    case 1: return "the connection failed";
    case 2: return "connect time-out";
    case 3: return "already connected or connecting";
    case 4: return "a link exists already";
    case 5: return "not a reader";
    case 6: return "FFA2 and FFA1 were not both found in time";
    case 7: return "a reply from another service object";
    case 8: return "a foreign reply packet";
    case 10: return "no link";
    default: return "unknown";
  }
}

using demo::Printer;

// Both the transport delegate and the scan-and-connect delegate for one run. Callbacks record what
// happened under mutex_, and steps() polls that state through the getters below between clock
// steps.
class DemoDriver : public GA_GenericAudioControllerDelegate, public GA_BTv4ScanAndConnectionDelegate {
 public:
  explicit DemoDriver(Printer& printer) : p_(printer) {}

  void onEvent(int32_t event) override { p_.hold("transport event " + std::to_string(event)); }
  void onAudioStateChange(int32_t state) override {
    // State 2 is the only one that gets a note; every other state prints as its number alone.
    p_.hold("audio state " + std::to_string(state) + (state == 2 ? " (sent; the driver arms its reply timer)" : ""));
  }
  // Only the first matching kind is described: start-up reply flag, then validation error, then
  // channel status. Every call, errors and unknown kinds included, raises replies_, and steps()
  // counts replies with it.
  void onDataReceived(const Dictionary& dict) override {
    std::string text;
    if (dict.get("SwitchAPI_isBT0x66StartUpResponse").asBool()) {
      text = "validated: the reader's start-up reply " + spaced(sim::EmvBleReader::startUpReply());
    } else if (dict.contains("ChannelValidationError")) {
      text = "validated: channel error " + dict.get("ChannelValidationError").asString();
    } else if (dict.contains("channelStatus")) {
      const int64_t length = dict.get("channelDataLength").asInt();
      text = "validated into the channel dictionary: channelStatus " + dict.get("channelStatus").asString() +
             ", isResend " + (dict.get("isResend").asBool() ? "YES" : "NO") + ", isEncrypted " +
             (dict.get("isEncrypted").asBool() ? "YES" : "NO") + ", block " + dict.get("currentBlockIndex").asString() +
             "/" + dict.get("maxBlockIndex").asString() + ", channelDataLength " + std::to_string(length) +
             (length ? ", channelData " + std::to_string(length) + " bytes (not shown)" : " (an ACK)");
    } else {
      text = "validated: a reply of another kind";
    }
    p_.hold(text);
    platform::MutexLock lock(mutex_);
    ++replies_;
  }

  // Peripherals are paired with RSSI values by position, so entries past the shorter list are
  // ignored. listed_ keeps each identifier from printing twice across refreshes. Peripherals
  // without an identifier all share the empty one, so only the first of them is listed. found_
  // ends up as the last newly listed peripheral.
  void onBTv4DeviceListRefresh(const GA_Peripheral&, const GA_PeripheralList& found,
                               const std::vector<int32_t>& rssi) override {
    platform::MutexLock lock(mutex_);
    for (size_t i = 0; i < found.size() && i < rssi.size(); ++i) {
      const std::string id = found[i]->identifier().value_or("");
      if (!listed_.insert(id).second) continue;
      p_.hold("listed " + found[i]->name().value_or("(no name)") + "  " + id + "  RSSI " + std::to_string(rssi[i]) +
              " dBm");
      found_ = found[i];
    }
  }
  // Sets the flag that the scan wait in steps() polls.
  void onBTv4ScanTimeout(const GA_PeripheralList& found, const std::vector<int32_t>&) override {
    p_.hold("scan time over: " + std::to_string(found.size()) + " reader(s) found");
    platform::MutexLock lock(mutex_);
    scanOver_ = true;
  }
  // Reads the characteristics from the shared link controller's service object and reports whether
  // each was found, before marking the link connected.
  void onBTv4DeviceConnected() override {
    auto service = GA_GenericBTv4Controller::sharedInstance()->objPeripheralService();
    const bool ffa2 = service && service->hasSendCharacteristic();
    const bool ffa1 = service && service->hasReceiveCharacteristic();
    p_.hold(std::string("connected: the link is usable (FFA2 write ") + (ffa2 ? "found" : "missing") +
            ", FFA1 notify " + (ffa1 ? "found" : "missing") + ")");
    platform::MutexLock lock(mutex_);
    connected_ = true;
  }
  void onBTv4DeviceDisconnectedWithDict(const std::optional<Dictionary>& d) override {
    // An empty dictionary is printed as the radio going off; otherwise the reader's name from the
    // dictionary is shown.
    p_.hold(d ? "disconnected: " + d->get("name").asString() : std::string("disconnected: the radio went off under the link"));
    platform::MutexLock lock(mutex_);
    disconnected_ = true;
  }
  // The first report (powered on) comes when the central is made, at a
  // moment that differs from run to run; only later changes are shown.
  void onBTv4DidUpdateState(int32_t state) override {
    if (state != 5) p_.hold("radio state " + std::to_string(state));
  }
  void onBTv4Error(int32_t code) override {
    p_.hold("Bluetooth LE error " + std::to_string(code) + ": " + btErrorMeaning(code));
    platform::MutexLock lock(mutex_);
    // Keeps only the latest code. Zero means no error yet, which is what the connection wait in
    // steps() tests against.
    error_ = code;
  }

  GA_Peripheral found() {
    platform::MutexLock lock(mutex_);
    return found_;
  }
  bool scanOver() {
    platform::MutexLock lock(mutex_);
    return scanOver_;
  }
  bool connected() {
    platform::MutexLock lock(mutex_);
    return connected_;
  }
  bool disconnected() {
    platform::MutexLock lock(mutex_);
    return disconnected_;
  }
  int replies() {
    platform::MutexLock lock(mutex_);
    return replies_;
  }
  int error() {
    platform::MutexLock lock(mutex_);
    return error_;
  }

 private:
  Printer& p_;
  platform::Mutex mutex_;
  std::set<std::string> listed_ GUARDED_BY(mutex_);
  GA_Peripheral found_ GUARDED_BY(mutex_);
  bool scanOver_ GUARDED_BY(mutex_) = false, connected_ = false, disconnected_ = false;
  int replies_ GUARDED_BY(mutex_) = 0;
  int error_ GUARDED_BY(mutex_) = 0;
};

// Runs one scripted link session against a simulated BLE reader built with the chosen fault. run()
// always calls finish() after steps(), even when steps() fails.
class LinkDemo {
 public:
  LinkDemo(sim::EmvReaderFault fault, std::ostream& out)
      : fault_(fault), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    // The manual clock is installed before anything in the stack is created, so every timer runs
    // on demo time; finish() clears it again.
    platform::Clock::setCurrent(clock_);
    printer_.plain("emv-demo link: one simulated reader, fault " + std::string(sim::emvReaderFaultName(fault_)) +
                   "; client code 13; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  // True when this run was started with fault f. steps() uses it to accept a failure only when
  // that fault is the one expected.
  bool expectFault(sim::EmvReaderFault f) const { return fault_ == f; }

  // What the reader saw and what the stack said since the last look.
  void watch() {
    // framesShown_ and notesShown_ hold how many frames and notifications were already printed, so
    // each one appears once across repeated calls.
    const auto frames = reader_->receivedFrames();
    for (size_t i = framesShown_; i < frames.size(); ++i) printer_.line("stack -> reader  " + describeToReader(frames[i]));
    framesShown_ = frames.size();
    const auto notes = reader_->notifications();
    for (size_t i = notesShown_; i < notes.size(); ++i)
      printer_.line("reader -> stack  notification of " + std::to_string(notes[i].size()) + " bytes");
    notesShown_ = notes.size();
    printer_.flush();
  }
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    return drive_.until(what, done, limit, mustHappen);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }

  // Returns true when the run ends the way its fault predicts. With no fault, that means the full
  // exchange followed by a clean disconnection.
  bool steps() {
    sim::EmvBleReader::Config config;
    config.fault = fault_;
    reader_ = sim::EmvBleReader::create(config);
    controller_ = GA_GenericAudioController::sharedController();
    driver_ = std::make_shared<DemoDriver>(printer_);
    controller_->setDelegate(driver_);
    controller_->setBTv4ScanAndConnectionDelegate(driver_);
    controller_->setClientCode(13, Dictionary{{"decoderDataRate2", 2000}});
    controller_->setDetectDeviceChange(true);
    runFor(100ms);  // the central reports the radio on
    // Without an enabled radio nothing further can run, so the demo fails here.
    if (!controller_->isBluetoothEnabled()) return false;

    printer_.line("scan for readers named \"ZiriZav\", 3 s");
    controller_->scanBTv4Devices({"ZiriZav"}, 3, 0, 1.0);
    // The 4 s limit gives the 3 s scan time to report its end.
    if (!runUntil("the scan's end", [&] { return driver_->scanOver(); }, 4s)) return false;
    const GA_Peripheral reader = driver_->found();
    // A scan that listed nothing leaves found() empty and fails the run.
    if (!reader) return false;

    printer_.line("connect " + reader->name().value_or("") + " (time-outs: connect 10 s, characteristics 5 s)");
    controller_->connectBTv4(reader);
    // Passing false lets a missing connection fall through to the check below instead of failing
    // the wait.
    runUntil("the connection or its error", [&] { return driver_->connected() || driver_->error() != 0; }, 12s, false);
    // A failed connection counts as success only for the NoFfa1 fault with error 6.
    if (!driver_->connected()) return expectFault(sim::EmvReaderFault::NoFfa1) && driver_->error() == 6;

    printer_.line("start-up exchange");
    controller_->sendBTv4Data(
        Dictionary{{"apiCommandID", "55"}, {"apiCommandData", sim::EmvBleReader::startUpCommand()}});
    // The first counted reply should be the start-up reply. If none comes within 2 s, the run
    // passes only under the Silence fault.
    if (!runUntil("the first reply", [&] { return driver_->replies() >= 1; }, 2s, false)) {
      printer_.line("no reply: the driver's reply timer would run out");
      return expectFault(sim::EmvReaderFault::Silence);
    }

    printer_.line("Init (command 0x50, data 10 03 E8)");
    controller_->sendBTv4Data(0x50, false, Bytes{0x10, 0x03, 0xE8});
    // The Late fault gets 12 s rather than 3 s to wait for the second reply.
    const auto waitFor = expectFault(sim::EmvReaderFault::Late) ? 12s : 3s;
    // Stops at the second reply or at a disconnection, whichever comes first.
    const bool answered = runUntil("the second reply", [&] { return driver_->replies() >= 2 || driver_->disconnected(); }, waitFor, false);
    // Lets the remaining callbacks of that exchange reach the trace before the outcome is judged.
    runFor(300ms);
    // A disconnection during Init passes only under the two faults that drop the link.
    if (driver_->disconnected())
      return expectFault(sim::EmvReaderFault::LinkLossMidReply) || expectFault(sim::EmvReaderFault::RadioOff);
    // A missing answer is accepted only under the Late fault.
    if (!answered) {
      printer_.line("no whole answer: the driver's reply timer would run out");
      return expectFault(sim::EmvReaderFault::Late);
    }

    printer_.line("a channel frame with an API frame inside");
    controller_->sendBTv4Data(Dictionary{{"apiCommandID", "0101"}, {"apiCommandData", Bytes{0x01}}});
    // Counts only the replies that arrive after this send. The outcome of this wait is not
    // checked.
    const int before = driver_->replies();
    runUntil("the next reply", [&] { return driver_->replies() > before; }, 3s, false);
    runFor(300ms);

    printer_.line("disconnect");
    controller_->disconnectBTv4();
    // The final disconnection must happen within 2 s.
    return runUntil("the disconnection", [&] { return driver_->disconnected(); }, 2s);
  }

  // Resets the shared controllers, then runs the main run loop up to the current clock time so
  // work they queued can finish. Only after that are the reader released, output flushed and the
  // clock removed.
  void finish() {
    runFor(100ms);
    GA_GenericAudioController::resetForTesting();
    GA_GenericBTv4Controller::releaseSharedController();
    GA_BTv4Discovery::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    reader_.reset();
    printer_.flush();
    platform::Clock::setCurrent(nullptr);
  }

  sim::EmvReaderFault fault_;
  std::shared_ptr<platform::ManualClock> clock_;
  // Steps of kStep, each shown once its work has ended.
  demo::Drive drive_{clock_, kStep, [this] { watch(); }};
  Printer printer_;
  std::shared_ptr<sim::EmvBleReader> reader_;
  std::shared_ptr<GA_GenericAudioController> controller_;
  std::shared_ptr<DemoDriver> driver_;
  // How many received frames and notifications watch() has already printed.
  size_t framesShown_ = 0, notesShown_ = 0;
};

}  // namespace

// Arguments may only be "--fault NAME" pairs. Any other word, a missing name or an unknown name
// gives usage. When the flag repeats, the last one wins.
int runLink(const Args& args, std::ostream& out, std::ostream& err) {
  sim::EmvReaderFault fault = sim::EmvReaderFault::None;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--fault" || i + 1 >= args.size()) return usage(err);
    const auto named = sim::emvReaderFaultNamed(args[++i]);
    if (!named) return usage(err);
    fault = *named;
  }
  // Client code 13 writes without waiting for the reader's confirmation, so a
  // late one changes nothing this run could show.
  if (fault == sim::EmvReaderFault::SlowWriteCompletion) {
    err << "emv-demo link: --fault slow-write: client code 13 does not wait for a write's confirmation, so a late "
           "one changes nothing here\n";
    // Exits with 2 without starting a run.
    return 2;
  }
  return LinkDemo(fault, out).run();
}

}  // namespace emvdemo
