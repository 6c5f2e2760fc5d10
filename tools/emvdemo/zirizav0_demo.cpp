// `emv-demo zirizav0 [--fault NAME]` and `emv-demo zirizav0 sale --amount A
// [--card stripe] [--fault repeat]`: the legacy ZiriZav0 driver against the
// simulated reader with old firmware, over the EMV transport on Bluetooth LE,
// in one process on a manual clock the demo advances itself.
//
// Both runs connect the transport to the reader and hand the connection to
// the driver in link mode 3, as the API core hands an old-firmware reader
// over, with the demo as the driver's delegate printing every event.
//
// The card check: a check in swipe mode goes out and the reader, without a
// card, only acknowledges it with F1 7A 00; the driver then waits for a card.
// Faults: silent (nothing answered) gets the check resent eight times about
// 1 s apart and error 55 "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"
// about 9 s after the first frame; late, link-loss and radio-off end the same
// way (the acknowledgement never arrives whole in time); refusal (status 01)
// gives error 57 "... Unknown command status 1" for each try and then the
// time-out; split is acknowledged like none; bad-crc ends at once with error
// 55 "GlobalEmvEnum_ErrorType_CommError: CRC".
//
// The sale: the reader plays its sale script (sim/emvreader/
// zirizav0_reader_sale.h) and the demo answers the driver as an application
// would: the EMV start after a chip card, the amount in currency 156, the
// first application, the online request and the final confirmation. Each
// reply is shown with the acknowledgement F1 <id> 00 the driver sent for it;
// replies and events that carry card data are shown by their length only, the
// swiped card by its masked number. --fault repeat: the reader misses the
// acknowledgement of its first reply and sends it again, which the driver
// acknowledges again and reports once.
//
// Times are clock time since the start, so two runs print the same.

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "sim/emvreader/zirizav0_reader_sale.h"
#include "tools/demo/demo_printer.h"
#include "tools/emvdemo/emv_demo_support.h"
#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using sim::ZiriZav0BleReader;

struct SaleOptions {
  std::string amount;
  bool stripe = false;
};

// The driver's delegate: prints the events it receives (on the main queue)
// and, in a sale, answers them as an application would.
class ZiriZav0Events : public ZiriZav0ControllerDelegate {
 public:
  ZiriZav0Events(demo::Printer& p, std::optional<SaleOptions> sale) : p_(p), sale_(std::move(sale)) {}
  std::shared_ptr<ZiriZav0Controller> driver;

  void onZiriZav0Error(int32_t type, const std::string& message) override {
    show("onZiriZav0Error " + std::to_string(type) + " \"" + message + "\"");
    errors.push_back(std::to_string(type) + " " + message);
    errorTimes.push_back(p_.seconds());
  }
  void onZiriZav0WaitingForCard(int32_t mode) override { show("onZiriZav0WaitingForCard " + std::to_string(mode)); }
  void onZiriZav0RequestEnableBluetoothInSettings() override { show("onZiriZav0RequestEnableBluetoothInSettings"); }
  void onZiriZav0DevicePlugged() override { show("onZiriZav0DevicePlugged"); }
  void onZiriZav0DeviceUnplugged() override { show("onZiriZav0DeviceUnplugged"); }
  void onZiriZav0ReturnCheckCardResult(int32_t result, const Dictionary& card) override {
    std::string text = "onZiriZav0ReturnCheckCardResult " + std::to_string(result);
    if (card.contains("maskedPAN")) text += " maskedPAN " + card.get("maskedPAN").asString();
    show(text);
    checkCardResults.push_back(result);
    maskedPan = card.get("maskedPAN").asString();
    if (sale_ && result == 36) driver->startEmv(33);
  }
  void onZiriZav0RequestSetAmount() override {
    show("onZiriZav0RequestSetAmount");
    ++amountRequests;
    if (sale_) driver->setAmount(sale_->amount, std::nullopt, "156", 89, Array{134});
  }
  void onZiriZav0RequestConfirmAmount() override { show("onZiriZav0RequestConfirmAmount"); }
  void onZiriZav0RequestSelectApplication(const Array& apps) override {
    std::string text = "onZiriZav0RequestSelectApplication";
    for (const auto& a : apps) text += " [" + a.asString() + "]";
    show(text);
    if (sale_) driver->selectApplication(0);
  }
  void onZiriZav0RequestPinEntry() override { show("onZiriZav0RequestPinEntry (the PIN is entered on the reader)"); }
  void onZiriZav0RequestOnlineProcess(const std::string& tlv) override {
    show("onZiriZav0RequestOnlineProcess (" + std::to_string(tlv.size() / 2) + " bytes of card data)");
    ++onlineRequests;
    if (sale_) driver->sendOnlineProcessResult(std::string("8A023030"));
  }
  void onZiriZav0RequestFinalConfirm() override {
    show("onZiriZav0RequestFinalConfirm");
    if (sale_) driver->sendFinalConfirmResult(true);
  }
  void onZiriZav0ReturnTransactionResult(int32_t result, const Dictionary&) override {
    show("onZiriZav0ReturnTransactionResult " + std::to_string(result));
    transactionResults.push_back(result);
  }
  void onZiriZav0ReturnBatchData(const std::string& tlv) override {
    show("onZiriZav0ReturnBatchData (" + std::to_string(tlv.size() / 2) + " bytes)");
  }
  void onZiriZav0RequestDisplayText(int32_t t) override { show("onZiriZav0RequestDisplayText " + std::to_string(t)); }
  void onZiriZav0BatteryLow(int32_t s) override { show("onZiriZav0BatteryLow " + std::to_string(s)); }

  std::vector<std::string> errors;  // main thread, as the rest below
  std::vector<double> errorTimes;
  std::vector<int32_t> checkCardResults;
  std::vector<int32_t> transactionResults;
  std::string maskedPan;
  int amountRequests = 0;
  int onlineRequests = 0;

 private:
  void show(const std::string& text) { p_.line("event " + text); }
  demo::Printer& p_;
  std::optional<SaleOptions> sale_;
};

class ZiriZav0Demo {
 public:
  ZiriZav0Demo(sim::ZiriZav0Fault fault, std::optional<SaleOptions> sale, std::ostream& out)
      : fault_(fault), sale_(std::move(sale)), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    printer_.plain(std::string("emv-demo zirizav0") + (sale_ ? " sale" : "") +
                   ": one simulated reader with old firmware, fault " + std::string(sim::zirizav0FaultName(fault_)) +
                   "; the legacy driver over Bluetooth LE; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  // Runs what fell due, then shows what the reader took and sent.
  void pump() {
    platform::settleManualClock(*clock_);
    const auto commands = reader_->commands();
    for (size_t i = commandsShown_; i < commands.size(); ++i) {
      const auto& c = commands[i];
      std::string text;
      if (c.id == 0xF1) {
        text = "stack -> reader  acknowledgement F1 " + spaced(c.data);
        ++acksSent_[c.data.empty() ? 0 : c.data[0]];
      } else {
        text = "stack -> reader  " + spaced(c.onTheAir) + "  (command " + hex2(c.id) + ", flag " +
               (c.isResend ? "01" : "00") + ", data " + spaced(c.data) + (c.checkValueOk ? "" : ", check value wrong") + ")";
      }
      printer_.line(text);
      if (c.id == 0x7A) frameTimes_.push_back(printer_.seconds());
      if (c.id == 0x7A) frameFlags_.push_back(c.isResend);
    }
    commandsShown_ = commands.size();
    if (sale_) {
      // The reader's acknowledgements, each a notification of its own.
      const auto notes = reader_->notifications();
      for (size_t i = notesShown_; i < notes.size(); ++i)
        if (notes[i].size() >= 4 && notes[i][0] == 0xAA && notes[i][1] == 0xF1)
          printer_.line("reader -> stack  acknowledgement F1 " + spaced(Bytes(notes[i].begin() + 2, notes[i].begin() + 4)));
      notesShown_ = notes.size();
      // Replies may carry card data: shown by id, resend byte and length.
      const auto replies = reader_->replies();
      for (size_t i = repliesShown_; i < replies.size(); ++i)
        printer_.line("reader -> stack  reply " + hex2(replies[i].id) + ", resend byte " +
                      (replies[i].isResend ? "01" : "00") + ", " + std::to_string(replies[i].length) + " bytes of data");
      repliesShown_ = replies.size();
    } else {
      const auto notes = reader_->notifications();
      for (size_t i = notesShown_; i < notes.size(); ++i) printer_.line("reader -> stack  notification " + spaced(notes[i]));
      notesShown_ = notes.size();
    }
    printer_.flush();
  }
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    platform::ClockDrive how = drive();
    how.mayGiveUp = !mustHappen;
    return platform::advanceUntil(*clock_, what, done, limit, how);
  }
  void runFor(platform::Duration d) { platform::advanceFor(*clock_, d, drive()); }
  // Steps of kStep, what the reader took and sent shown before the first look
  // and after each step, once its work has ended.
  platform::ClockDrive drive() {
    platform::ClockDrive how;
    how.step = kStep;
    how.afterStep = [this] { pump(); };
    how.afterStepAtStart = true;
    return how;
  }

  bool connect() {
    ZiriZav0BleReader::Config config;
    config.fault = fault_;
    reader_ = ZiriZav0BleReader::create(config);
    if (sale_)
      sim::ZiriZav0SaleScript::installOn(
          reader_, {sale_->stripe ? sim::ZiriZav0SaleScript::Card::Stripe : sim::ZiriZav0SaleScript::Card::Chip, ""});
    driver_ = ZiriZav0Controller::sharedController();
    events_ = std::make_shared<ZiriZav0Events>(printer_, sale_);
    events_->driver = driver_;
    // The driver registers with the transport: client code 7, its command set.
    driver_->setDelegate(events_);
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
    runFor(12s);
    char text[200];
    std::string gaps;
    for (size_t i = 1; i < frameTimes_.size(); ++i) {
      std::snprintf(text, sizeof text, "%s%.2f", gaps.empty() ? "" : ", ", frameTimes_[i] - frameTimes_[i - 1]);
      gaps += text;
    }
    size_t resends = 0;
    for (bool r : frameFlags_) resends += r ? 1 : 0;
    std::snprintf(text, sizeof text, "%zu card-check frame(s), %zu resend(s)%s%s%s", frameTimes_.size(), resends,
                  gaps.empty() ? "" : " (", gaps.c_str(), gaps.empty() ? "" : " s apart)");
    std::string summary = text;
    const auto& errors = events_->errors;
    if (!errors.empty() && !frameTimes_.empty()) {
      std::snprintf(text, sizeof text, "; the last error came %.2f s after the first", events_->errorTimes.back() - frameTimes_.front());
      summary += text;
    }
    printer_.line(summary);
    printer_.line("driver state " + ZiriZav0Controller::getControllerStateString(driver_->getZiriZav0ControllerState()));
    const std::string noResponse = "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond";
    switch (fault_) {
      case sim::ZiriZav0Fault::BadCrc:
        return frameTimes_.size() == 1 && errors == std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError: CRC"};
      case sim::ZiriZav0Fault::None:
      case sim::ZiriZav0Fault::Split:
      case sim::ZiriZav0Fault::Repeat:
        // Acknowledged: the driver waits for a card, nothing more is sent.
        printer_.line("the reader acknowledged the check: the driver waits for a card");
        return frameTimes_.size() == 1 && errors.empty();
      case sim::ZiriZav0Fault::Refusal: {
        size_t refusals = 0;
        for (const auto& e : errors) refusals += e == "57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 1";
        return frameTimes_.size() == 9 && refusals == 9 && errors.back() == noResponse;
      }
      default: {
        const bool linkEnds = fault_ == sim::ZiriZav0Fault::LinkLoss || fault_ == sim::ZiriZav0Fault::RadioOff;
        const size_t frames = linkEnds ? 1 : 9;
        return frameTimes_.size() == frames && resends == frames - 1 && errors == std::vector<std::string>{noResponse};
      }
    }
  }

  bool sale() {
    printer_.line(std::string("sale of ") + sale_->amount + " in 156 with a " + (sale_->stripe ? "swiped" : "chip") + " card");
    driver_->checkCard(Dictionary{{"checkCardMode", sale_->stripe ? 0 : 1}});
    const auto done = [&] {
      return !events_->errors.empty() || !events_->transactionResults.empty() ||
             (sale_->stripe && !events_->checkCardResults.empty());
    };
    const bool ended = runUntil("the sale's end", done, 30s);
    runFor(1s);  // what comes after the end, a repeat included
    for (const auto& [id, n] : acksSent_)
      printer_.line("reply " + hex2(id) + " acknowledged " + std::to_string(n) + " time(s)");
    if (!ended || !events_->errors.empty()) return false;
    if (sale_->stripe) return events_->checkCardResults == std::vector<int32_t>{39} && !events_->maskedPan.empty();
    const bool repeatOk = fault_ != sim::ZiriZav0Fault::Repeat || acksSent_[0x7B] == 2;
    return events_->transactionResults == std::vector<int32_t>{72} && events_->checkCardResults == std::vector<int32_t>{36} &&
           events_->amountRequests == 1 && events_->onlineRequests == 1 && repeatOk;
  }

  bool steps() {
    if (!connect()) return false;
    return sale_ ? sale() : cardCheck();
  }

  void finish() {
    runFor(100ms);
    if (events_) events_->driver.reset();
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
  std::optional<SaleOptions> sale_;
  std::shared_ptr<platform::ManualClock> clock_;
  demo::Printer printer_;
  std::shared_ptr<ZiriZav0BleReader> reader_;
  std::shared_ptr<ZiriZav0Controller> driver_;
  std::shared_ptr<ZiriZav0Events> events_;
  std::shared_ptr<Scanner> scanner_;
  std::vector<double> frameTimes_;
  std::vector<bool> frameFlags_;
  std::map<uint8_t, int> acksSent_;
  size_t commandsShown_ = 0, notesShown_ = 0, repliesShown_ = 0;
};

}  // namespace

int runZiriZav0(const Args& args, std::ostream& out, std::ostream& err) {
  sim::ZiriZav0Fault fault = sim::ZiriZav0Fault::None;
  std::optional<SaleOptions> sale;
  size_t i = 0;
  if (!args.empty() && args[0] == "sale") {
    sale = SaleOptions{};
    i = 1;
  }
  for (; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage(err);
    const std::string& option = args[i];
    const std::string& value = args[++i];
    if (option == "--fault") {
      const auto named = sim::zirizav0FaultNamed(value);
      if (!named) return usage(err);
      fault = *named;
    } else if (sale && option == "--amount") {
      sale->amount = value;
    } else if (sale && option == "--card" && value == "stripe") {
      sale->stripe = true;
    } else {
      return usage(err);
    }
  }
  if (sale && sale->amount.empty()) return usage(err);
  // The card check's only reply is the reader's acknowledgement, which the
  // driver does not acknowledge in turn: there is nothing to send again.
  if (!sale && fault == sim::ZiriZav0Fault::Repeat) {
    err << "emv-demo zirizav0: --fault repeat: the card check has no reply the driver acknowledges; it goes with "
           "sale\n";
    return 2;
  }
  return ZiriZav0Demo(fault, sale, out).run();
}

}  // namespace emvdemo
