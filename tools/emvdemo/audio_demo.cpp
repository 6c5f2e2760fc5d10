// `emv-demo audio`: the EMV transport as client code 13 talking to the
// simulated EMV reader on the simulated headset jack, in one process on a
// manual clock the demo advances itself. It prints the channel frame played
// with the 4-frame symbol code at 11025 bit/s, the reader's Manchester answer
// announced (audio states 3 and 4), decoded and validated into the channel
// dictionary with the frequency it was heard at. With --fault NAME the reader
// answers as the fault says; "unplug" leaves the jack mid-answer, and the
// next send finds no reader.
//
// `emv-demo audio apdu --firmware old`: the same hand-off for the chip card:
// power on, one APDU and power off through the front, each answer from the
// reader's chip card as the front reports it, and each reply acknowledged to
// the reader before the next command goes out.
//
// `emv-demo audio checkcard --firmware old`: the app's card check through the
// ZiriZav front on the jack, against a RezOvodu reader with old firmware. The
// core, its product still unknown, sends Init first; the reader answers in
// the one-byte command set, so the core hands the session to the audio legacy
// driver (client code 4) and replays the card check through it: 0x7A with the
// front's 120 s. The swiped card comes back with its number masked by the
// reader. The frames of the card check show their command and data; the
// reader's replies only their id and length. No clock times are printed: a
// frame may be heard one step sooner or later from run to run.
//
// Of a channel frame only its header, length and check value are shown,
// never its payload. Times are clock time since the start, so two runs print
// the same.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/emv_audio_reader.h"
#include "sim/emvreader/rezovodu0_reader.h"
#include "tools/demo/demo_drive.h"
#include "tools/demo/demo_printer.h"
#include "tools/emvdemo/emv_demo_support.h"
#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;

std::string describeFrame(const Bytes& frame) {
  if (frame.size() < 5) return "frame of " + std::to_string(frame.size()) + " bytes";
  const size_t length = static_cast<size_t>(frame[2]) << 8 | frame[3];
  return "channel frame [" + hex2(frame[0]) + " " + hex2(frame[1]) + "] length " + std::to_string(length) +
         (length ? " (payload not shown)" : "") + " CRC " + hex2(frame.back());
}

const char* stateMeaning(int32_t state) {
  switch (state) {
    case 0: return " (stopped)";
    case 1: return " (started)";
    case 2: return " (sent; the driver arms its reply timer)";
    case 3: return " (an answer began)";
    case 4: return " (the answer ended)";
    default: return "";
  }
}

class AudioDriver : public GA_GenericAudioControllerDelegate {
 public:
  AudioDriver(demo::Printer& printer, GA_GenericAudioController& controller) : p_(printer), controller_(controller) {}

  void onEvent(int32_t event) override {
    p_.hold("transport event " + std::to_string(event) + (event == 0 ? " (no reader on the jack)" : ""));
    platform::MutexLock lock(mutex_);
    lastEvent_ = event;
  }
  void onAudioStateChange(int32_t state) override {
    p_.hold("audio state " + std::to_string(state) + stateMeaning(state));
  }
  void onDataReceived(const Dictionary& dict) override {
    std::string text;
    bool whole = false;
    if (dict.contains("ChannelValidationError")) {
      text = "validated: channel error " + dict.get("ChannelValidationError").asString();
    } else if (dict.contains("channelStatus")) {
      whole = true;
      const int64_t length = dict.get("channelDataLength").asInt();
      char frequency[32];
      std::snprintf(frequency, sizeof frequency, "%.0f", controller_.receivedFrequency());
      text = "validated into the channel dictionary: channelStatus " + dict.get("channelStatus").asString() +
             ", channelDataLength " + std::to_string(length) +
             (length ? ", channelData " + std::to_string(length) + " bytes (not shown)" : " (an ACK)") +
             "; receivedFrequency " + frequency;
    } else {
      text = "validated: a reply of another kind";
    }
    p_.hold(text);
    platform::MutexLock lock(mutex_);
    if (whole) ++replies_;
  }
  void onDevicePlugged() override { p_.hold("reader plugged into the jack"); }
  void onDeviceUnplugged() override {
    p_.hold("reader unplugged from the jack");
    platform::MutexLock lock(mutex_);
    unplugged_ = true;
  }

  // Answers validated whole into the channel dictionary.
  int replies() {
    platform::MutexLock lock(mutex_);
    return replies_;
  }
  bool unplugged() {
    platform::MutexLock lock(mutex_);
    return unplugged_;
  }
  int lastEvent() {
    platform::MutexLock lock(mutex_);
    return lastEvent_;
  }

 private:
  demo::Printer& p_;
  GA_GenericAudioController& controller_;
  platform::Mutex mutex_;
  int replies_ GUARDED_BY(mutex_) = 0;
  bool unplugged_ GUARDED_BY(mutex_) = false;
  int lastEvent_ GUARDED_BY(mutex_) = -1;
};

class AudioDemo {
 public:
  AudioDemo(sim::EmvAudioFault fault, std::ostream& out)
      : fault_(fault), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    printer_.plain("emv-demo audio: the simulated reader on the headset jack, fault " +
                   std::string(sim::emvAudioFaultName(fault_)) +
                   "; client code 13; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  // One step of clock time, its work ended, then what it showed.
  void step() {
    clock_->advance(kStep);
    platform::settleManualClock(*clock_);
    watch();
  }
  // What the reader saw and the stack said since the last look.
  void watch() {
    const auto frames = reader_->receivedFrames();
    for (size_t i = framesShown_; i < frames.size(); ++i)
      printer_.line("stack -> reader  " + describeFrame(frames[i]) + ", heard in the 4-frame symbol code");
    framesShown_ = frames.size();
    const auto answers = reader_->answers();
    for (size_t i = answersShown_; i < answers.size(); ++i)
      printer_.line("reader -> stack  " + describeFrame(answers[i]) + ", Manchester at " + rateText() + " bit/s");
    answersShown_ = answers.size();
    printer_.flush();
  }
  std::string rateText() const { return fault_ == sim::EmvAudioFault::WrongRate ? "5000" : "7350"; }
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    return drive_.until(what, done, limit, mustHappen);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }

  static Dictionary channelCommand() {
    return Dictionary{{"apiCommandID", "10"},   {"apiCommandData", Bytes{0x01, 0x02}}, {"isAudioCommand", true},
                      {"isResend", false},      {"intChannelStatus", 0},               {"maxBlockIndex", 0},
                      {"currentBlockIndex", 0}, {"cCommandStatus", 0}};
  }

  bool steps() {
    sim::EmvAudioReader::Config config;
    config.fault = fault_;
    reader_ = sim::EmvAudioReader::create(config);
    reader_->plug();
    printer_.line("the reader is on the jack: route " + platform::audio::SimulatedJack::shared().routeName());
    controller_ = GA_GenericAudioController::sharedController();
    driver_ = std::make_shared<AudioDriver>(printer_, *controller_);
    controller_->setDelegate(driver_);
    controller_->setClientCode(13);
    controller_->setDetectDeviceChange(true);
    step();

    printer_.line("play a channel frame (API command 10) at 11025 bit/s; replies heard at 7350 and 4000 bit/s");
    controller_->GenerateAudioCommand(channelCommand());
    const bool answered = runUntil("the channel answer", [&] { return driver_->replies() >= 1; }, 1s, false);
    if (fault_ == sim::EmvAudioFault::None || fault_ == sim::EmvAudioFault::Noise) return answered;
    if (answered) return false;
    printer_.line("no whole answer: the driver's reply timer would run out");
    if (fault_ != sim::EmvAudioFault::UnplugMidReply) return true;

    if (!runUntil("the unplug", [&] { return driver_->unplugged(); }, 1s)) return false;
    printer_.line("play the frame again");
    controller_->GenerateAudioCommand(channelCommand());
    step();
    return driver_->lastEvent() == 0;
  }

  void finish() {
    step();
    GA_GenericAudioController::resetForTesting();
    platform::audio::SimulatedJack::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    printer_.flush();
    reader_.reset();
    platform::Clock::setCurrent(nullptr);
  }

  sim::EmvAudioFault fault_;
  std::shared_ptr<platform::ManualClock> clock_;
  // Steps of kStep, each shown once its work has ended.
  demo::Drive drive_{clock_, kStep, [this] { watch(); }};
  demo::Printer printer_;
  std::shared_ptr<sim::EmvAudioReader> reader_;
  std::shared_ptr<GA_GenericAudioController> controller_;
  std::shared_ptr<AudioDriver> driver_;
  size_t framesShown_ = 0, answersShown_ = 0;
};

// What the app's ZiriZav manager sees of a card check, printed.
class CheckCardManager : public ZiriZavControllerDelegate {
 public:
  explicit CheckCardManager(demo::Printer& p) : p_(p) {}
  using ZiriZavControllerDelegate::onZiriZavWaitingForCard;
  void onZiriZavWaitingForCard(int32_t mode) override {
    p_.plain("front: onZiriZavWaitingForCard: " + std::to_string(mode));
  }
  void onZiriZavReturnCheckCardResult(int32_t result, const Dict& card) override {
    // The reader masks the number itself; nothing else of the card is shown.
    p_.plain("front: onZiriZavReturnCheckCardResult: " + std::to_string(result) + ", maskedPAN " +
            card.get("maskedPAN").asString());
    platform::MutexLock lock(mutex_);
    result_ = result;
  }
  void onZiriZavError(int32_t error, const std::string& message) override {
    p_.plain("front: onZiriZavError: " + std::to_string(error) + " \"" + message + "\"");
    platform::MutexLock lock(mutex_);
    ++errors_;
  }
  // The chip card's answers: the ATR and the R-APDU carry no card number.
  void onZiriZavReturnPowerOnIccResult(bool ok, const std::string&, const std::string& atr, int64_t atrLength) override {
    p_.plain(std::string("front: onZiriZavReturnPowerOnIccResult: ") + (ok ? "YES" : "NO") + ", ATR " + atr + " (" +
             std::to_string(atrLength) + " bytes)");
    chipStep();
  }
  void onZiriZavReturnApduResult(bool ok, const std::string& apdu, int64_t apduLength) override {
    p_.plain(std::string("front: onZiriZavReturnApduResult: ") + (ok ? "YES" : "NO") + ", " + apdu + " (" +
             std::to_string(apduLength) + " bytes)");
    chipStep();
  }
  void onZiriZavReturnPowerOffIccResult(bool ok) override {
    p_.plain(std::string("front: onZiriZavReturnPowerOffIccResult: ") + (ok ? "YES" : "NO"));
    chipStep();
  }
  int chipAnswers() {
    platform::MutexLock lock(mutex_);
    return chipAnswers_;
  }
  std::optional<int32_t> result() {
    platform::MutexLock lock(mutex_);
    return result_;
  }
  int errors() {
    platform::MutexLock lock(mutex_);
    return errors_;
  }

 private:
  void chipStep() {
    platform::MutexLock lock(mutex_);
    ++chipAnswers_;
  }

  demo::Printer& p_;
  platform::Mutex mutex_;
  std::optional<int32_t> result_ GUARDED_BY(mutex_);
  int errors_ GUARDED_BY(mutex_) = 0;
  int chipAnswers_ GUARDED_BY(mutex_) = 0;
};

class OldFirmwareCheckCard {
 public:
  // The card check, or the chip card's power and one APDU.
  enum class Run { CheckCard, Apdu };
  OldFirmwareCheckCard(std::ostream& out, Run what = Run::CheckCard)
      : what_(what), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    if (what_ == Run::Apdu)
      printer_.plain(
          "emv-demo audio apdu: a RezOvodu reader with old firmware on the headset jack, a chip card; the ZiriZav "
          "front; the clock moves only as the demo advances it");
    else
      printer_.plain(
          "emv-demo audio checkcard: a RezOvodu reader with old firmware on the headset jack, a swiped card; the "
          "ZiriZav front; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.plain("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  // One step of clock time, its work ended, then what it showed.
  void step() {
    clock_->advance(kStep);
    platform::settleManualClock(*clock_);
    watch();
  }
  // What the reader saw and the stack said since the last look.
  void watch() {
    const auto heard = reader_->heardCommands();
    for (size_t i = heardShown_; i < heard.size(); ++i) {
      const auto& h = heard[i];
      printer_.plain("stack -> reader  " + hex2(h.command) + (h.data.empty() ? "" : " " + spaced(h.data)) +
                    (h.command == 0xF1 ? " acknowledgement" : ""));
    }
    heardShown_ = heard.size();
    const auto said = reader_->saidFrames();
    for (size_t i = saidShown_; i < said.size(); ++i) {
      const Bytes& f = said[i];
      if (f.size() == 4 && f[0] == 0xF1)
        printer_.plain("reader -> stack  F1 " + hex2(f[1]) + " " + hex2(f[2]));
      else if (f.size() >= 5)
        printer_.plain("reader -> stack  " + hex2(f[0]) + " (" + std::to_string(static_cast<size_t>(f[2]) << 8 | f[3]) +
                      " data bytes, not shown)");
    }
    saidShown_ = said.size();
    const int32_t code = GA_GenericAudioController::sharedController()->objClientCode();
    if (code != clientCode_) {
      clientCode_ = code;
      printer_.plain("transport: client code " + std::to_string(code) +
                    (code == 4 ? " (the audio legacy driver holds the jack)" : ""));
    }
    printer_.flush();
  }
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    return drive_.until(what, done, limit, mustHappen);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }

  bool steps() {
    auto& session = platform::audio::Session::shared();
    session.setRecordPermissionAnswer(true);
    session.requestRecordPermission([](bool) {});
    platform::RunLoop::main()->runUntil(clock_->ticks());  // the answer arrives on main
    reader_ = sim::RezOvodu0Reader::create({});
    reader_->plug();
    printer_.plain("the reader is on the jack: route " + platform::audio::SimulatedJack::shared().routeName());

    VevErarizGenericAudioTransport::install();
    VevErarizController::installSaleReplyDecoder();
    installEmvReaderStack();
    manager_ = std::make_shared<CheckCardManager>(printer_);
    auto front = ZiriZavController::sharedController();
    front->setDelegate(manager_);
    printer_.plain("app:   startAudio");
    if (!front->startAudio()) return false;
    step();
    if (what_ == Run::Apdu) return chipSteps(*front);
    printer_.plain("app:   checkCard (the front's 120 s, any entry)");
    front->checkCard();
    if (!runUntil("the card check result", [&] { return manager_->result().has_value() || manager_->errors() > 0; }, 20s)) return false;
    runFor(200ms);
    return manager_->result() == 4 && manager_->errors() == 0;
  }

  // Power on (held for the Init that hands the reader over, then replayed),
  // one APDU (SELECT of the payment system environment) and power off.
  bool chipSteps(ZiriZavController& front) {
    const auto answered = [&](int n) {
      return runUntil("the chip card's answer", [&] { return manager_->chipAnswers() >= n || manager_->errors() > 0; }, 20s) &&
             manager_->errors() == 0;
    };
    printer_.plain("app:   powerOnIcc");
    front.powerOnIcc();
    if (!answered(1)) return false;
    const std::string select = "00A404000E315041592E5359532E444446303100";
    printer_.plain("app:   sendApdu " + select + " (" + std::to_string(select.size() / 2) + " bytes)");
    front.sendApdu(platform::Value(select), static_cast<int32_t>(select.size() / 2));
    if (!answered(2)) return false;
    printer_.plain("app:   powerOffIcc");
    front.powerOffIcc();
    if (!answered(3)) return false;
    runFor(200ms);
    return manager_->errors() == 0;
  }

  void finish() {
    step();
    ZiriZavController::sharedController()->setDelegate({});
    ZiriZavController::resetForTesting();
    VevErarizController::resetForTesting();
    if (auto driver = RezOvodu0Controller::sharedController()) driver->releaseRezOvodu0Controller();
    RezOvodu0Controller::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    platform::audio::SimulatedJack::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    printer_.flush();
    manager_.reset();
    reader_.reset();
    platform::Clock::setCurrent(nullptr);
  }

  Run what_;
  std::shared_ptr<platform::ManualClock> clock_;
  // Steps of kStep, each shown once its work has ended.
  demo::Drive drive_{clock_, kStep, [this] { watch(); }};
  demo::Printer printer_;
  std::shared_ptr<sim::RezOvodu0Reader> reader_;
  std::shared_ptr<CheckCardManager> manager_;
  size_t heardShown_ = 0, saidShown_ = 0;
  int32_t clientCode_ = -1;
};

}  // namespace

int runAudio(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && (args[0] == "checkcard" || args[0] == "apdu")) {
    if (args.size() != 3 || args[1] != "--firmware" || args[2] != "old") return usage(err);
    return OldFirmwareCheckCard(out, args[0] == "apdu" ? OldFirmwareCheckCard::Run::Apdu
                                                       : OldFirmwareCheckCard::Run::CheckCard)
        .run();
  }
  sim::EmvAudioFault fault = sim::EmvAudioFault::None;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--fault" || i + 1 >= args.size()) return usage(err);
    const auto named = sim::emvAudioFaultNamed(args[++i]);
    if (!named) return usage(err);
    fault = *named;
  }
  return AudioDemo(fault, out).run();
}

}  // namespace emvdemo
