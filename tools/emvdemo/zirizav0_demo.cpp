// `emv-demo zirizav0 [--fault NAME]`: the legacy ZiriZav0 driver against the
// simulated reader with old firmware, over the EMV transport on Bluetooth LE,
// in one process on a manual clock the demo advances itself.
//
// The story: the transport connects to the reader, the driver takes the
// connection in link mode 3 (as the API core hands an old-firmware reader
// over) with a delegate that prints every event, and a card check in swipe
// mode goes out. The reader shows every frame it took (a card check carries
// no card data, so frames are shown whole) and acknowledges each with
// F1 <id> 00. The driver's reply decoder is not part of this build: the
// acknowledgements reach the transport and the driver's decoder entry and go
// no further, so the check is resent eight times about 1 s apart and ends in
// error 55 "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond" about 9 s
// after the first frame, as it does with --fault silent (the reader answers
// nothing). Other faults: refusal, split and late end the same way; with
// link-loss and radio-off the resends find no link and write nothing; with
// bad-crc the first acknowledgement fails its check value, which ends the
// command at once with error 55 "GlobalEmvEnum_ErrorType_CommError: CRC".
//
// Times are clock time since the start, so two runs print the same.

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "tools/demo/demo_printer.h"
#include "tools/emvdemo/emv_demo_support.h"
#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;
using sim::ZiriZav0BleReader;

// The driver's delegate: prints the events it receives (on the main queue).
class Events : public ZiriZav0ControllerDelegate {
 public:
  explicit Events(demo::Printer& p) : p_(p) {}
  void onZiriZav0Error(int32_t type, const std::string& message) override {
    p_.line("event onZiriZav0Error " + std::to_string(type) + " \"" + message + "\"");
    errors.push_back(std::to_string(type) + " " + message);
  }
  void onZiriZav0WaitingForCard(int32_t mode) override { p_.line("event onZiriZav0WaitingForCard " + std::to_string(mode)); }
  void onZiriZav0RequestEnableBluetoothInSettings() override { p_.line("event onZiriZav0RequestEnableBluetoothInSettings"); }
  void onZiriZav0DevicePlugged() override { p_.line("event onZiriZav0DevicePlugged"); }
  void onZiriZav0DeviceUnplugged() override { p_.line("event onZiriZav0DeviceUnplugged"); }
  std::vector<std::string> errors;  // main thread

 private:
  demo::Printer& p_;
};

class ZiriZav0Demo {
 public:
  ZiriZav0Demo(sim::ZiriZav0Fault fault, std::ostream& out)
      : fault_(fault), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    printer_.plain("emv-demo zirizav0: one simulated reader with old firmware, fault " +
                   std::string(sim::zirizav0FaultName(fault_)) +
                   "; the legacy driver over Bluetooth LE; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  // Runs what fell due, then shows what the reader took and sent.
  void pump() {
    demo::pumpMainSettled(*clock_);
    const auto commands = reader_->commands();
    for (size_t i = commandsShown_; i < commands.size(); ++i) {
      const auto& c = commands[i];
      std::string text = "stack -> reader  " + spaced(c.onTheAir);
      if (c.id == 0xF1)
        text += "  (acknowledgement " + spaced(c.data) + ")";
      else
        text += "  (command " + hex2(c.id) + ", flag " + (c.isResend ? "01" : "00") + ", data " + spaced(c.data) +
                (c.checkValueOk ? "" : ", check value wrong") + ")";
      printer_.line(text);
      if (c.id == 0x7A) frameTimes_.push_back(printer_.seconds());
      if (c.id == 0x7A) frameFlags_.push_back(c.isResend);
    }
    commandsShown_ = commands.size();
    const auto notes = reader_->notifications();
    for (size_t i = notesShown_; i < notes.size(); ++i) printer_.line("reader -> stack  notification " + spaced(notes[i]));
    notesShown_ = notes.size();
    // Replies the transport validated and handed to the driver (its history
    // is cleared by the driver at each card check and each reset).
    const auto history = GA_GenericAudioController::sharedController()->commandHistory();
    if (history.size() < historyShown_) historyShown_ = 0;
    for (size_t i = historyShown_; i < history.size(); ++i)
      if (history[i]["isReceived"].asBool())
        printer_.line("transport -> driver  reply " + hex2(static_cast<uint8_t>(history[i]["cCmdID"].asInt())) +
                      " (dropped at the decoder entry: no reply decoder in this build)");
    historyShown_ = history.size();
    printer_.flush();
  }
  bool runUntil(const std::function<bool()>& done, platform::Duration limit) {
    return demo::runClockUntil(*clock_, kStep, limit, done, [this] { pump(); });
  }
  void runFor(platform::Duration d) {
    const auto until = clock_->deadlineAfter(d);
    runUntil([&] { return clock_->ticks() >= until; }, d + kStep);
  }

  bool connect() {
    ZiriZav0BleReader::Config config;
    config.fault = fault_;
    reader_ = ZiriZav0BleReader::create(config);
    driver_ = ZiriZav0Controller::sharedController();
    events_ = std::make_shared<Events>(printer_);
    // The driver registers with the transport: client code 7, its command set.
    driver_->setDelegate(events_);
    auto ga = GA_GenericAudioController::sharedController();
    scanner_ = std::make_shared<Scanner>();
    ga->setBTv4ScanAndConnectionDelegate(scanner_);
    runFor(100ms);
    if (!ga->isBluetoothEnabled()) return false;
    ga->scanBTv4Devices({"ZiriZav"}, 0, 0, 1.0);
    if (!runUntil([&] { return scanner_->found() != nullptr; }, 3s)) return false;
    ga->stopScanBTv4();
    const GA_Peripheral found = scanner_->found();
    printer_.line("connect " + found->name().value_or(""));
    ga->connectBTv4(found);
    if (!runUntil([&] { return scanner_->connected(); }, 12s)) return false;
    // The hand-over of an old-firmware reader, as the API core does it.
    driver_->clearDeviceProductDict();
    driver_->updateControllerDelegateSetting(3);
    printer_.line("the driver holds the connection: link mode " + std::to_string(driver_->commMode()) + ", state " +
                  ZiriZav0Controller::getControllerStateString(driver_->getZiriZav0ControllerState()));
    return true;
  }

  bool cardCheck() {
    printer_.line("card check, swipe mode (checkCardMode 0)");
    driver_->checkCard(Dictionary{{"checkCardMode", 0}});
    const bool ended = runUntil([&] { return !events_->errors.empty(); }, 12s);
    runFor(200ms);
    if (!ended) return false;
    char text[200];
    std::string gaps;
    for (size_t i = 1; i < frameTimes_.size(); ++i) {
      std::snprintf(text, sizeof text, "%s%.2f", gaps.empty() ? "" : ", ", frameTimes_[i] - frameTimes_[i - 1]);
      gaps += text;
    }
    size_t resends = 0;
    for (bool r : frameFlags_) resends += r ? 1 : 0;
    std::snprintf(text, sizeof text, "%zu card-check frame(s), %zu resend(s)%s%s%s; the error came %.2f s after the first",
                  frameTimes_.size(), resends, gaps.empty() ? "" : " (", gaps.c_str(), gaps.empty() ? "" : " s apart)",
                  frameTimes_.empty() ? 0.0 : printer_.seconds() - 0.2 - frameTimes_.front());
    printer_.line(text);
    printer_.line("driver state " + ZiriZav0Controller::getControllerStateString(driver_->getZiriZav0ControllerState()));
    // Without a link the resends write nothing and the time-out is the same;
    // an acknowledgement with a wrong check value ends the command at once.
    if (fault_ == sim::ZiriZav0Fault::BadCrc)
      return frameTimes_.size() == 1 && events_->errors.front() == "55 GlobalEmvEnum_ErrorType_CommError: CRC";
    const bool linkEnds = fault_ == sim::ZiriZav0Fault::LinkLoss || fault_ == sim::ZiriZav0Fault::RadioOff;
    const size_t frames = linkEnds ? 1 : 9;
    return frameTimes_.size() == frames && resends == frames - 1 &&
           events_->errors.front() == "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond";
  }

  bool steps() {
    if (!connect()) return false;
    return cardCheck();
  }

  void finish() {
    runFor(100ms);
    ZiriZav0Controller::resetForTesting();
    driver_.reset();
    GA_GenericAudioController::resetForTesting();
    GA_GenericBTv4Controller::releaseSharedController();
    GA_BTv4Discovery::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    reader_.reset();
    printer_.flush();
    platform::Clock::setCurrent(nullptr);
  }

  sim::ZiriZav0Fault fault_;
  std::shared_ptr<platform::ManualClock> clock_;
  demo::Printer printer_;
  std::shared_ptr<ZiriZav0BleReader> reader_;
  std::shared_ptr<ZiriZav0Controller> driver_;
  std::shared_ptr<Events> events_;
  std::shared_ptr<Scanner> scanner_;
  std::vector<double> frameTimes_;
  std::vector<bool> frameFlags_;
  size_t commandsShown_ = 0, notesShown_ = 0, historyShown_ = 0;
};

}  // namespace

int runZiriZav0(const Args& args, std::ostream& out, std::ostream& err) {
  sim::ZiriZav0Fault fault = sim::ZiriZav0Fault::None;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--fault" || i + 1 >= args.size()) return usage(err);
    const auto named = sim::zirizav0FaultNamed(args[++i]);
    if (!named) return usage(err);
    fault = *named;
  }
  return ZiriZav0Demo(fault, out).run();
}

}  // namespace emvdemo
