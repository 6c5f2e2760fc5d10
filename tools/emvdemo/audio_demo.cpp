// `emv-demo audio`: the EMV transport as client code 13 talking to the
// simulated EMV reader on the simulated headset jack, in one process on a
// manual clock the demo advances itself. It prints the channel frame played
// with the 4-frame symbol code at 11025 bit/s, the reader's Manchester answer
// announced (audio states 3 and 4), decoded and validated into the channel
// dictionary with the frequency it was heard at. With --fault NAME the reader
// answers as the fault says; "unplug" leaves the jack mid-answer, and the
// next send finds no reader.
//
// Of a channel frame only its header, length and check value are shown,
// never its payload. Times are clock time since the start, so two runs print
// the same.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/emv_audio_reader.h"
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
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    if (whole) ++replies_;
  }
  void onDevicePlugged() override { p_.hold("reader plugged into the jack"); }
  void onDeviceUnplugged() override {
    p_.hold("reader unplugged from the jack");
    std::lock_guard lock(mutex_);
    unplugged_ = true;
  }

  // Answers validated whole into the channel dictionary.
  int replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }
  bool unplugged() {
    std::lock_guard lock(mutex_);
    return unplugged_;
  }
  int lastEvent() {
    std::lock_guard lock(mutex_);
    return lastEvent_;
  }

 private:
  demo::Printer& p_;
  GA_GenericAudioController& controller_;
  std::mutex mutex_;
  int replies_ = 0;
  bool unplugged_ = false;
  int lastEvent_ = -1;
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
  void step() {
    clock_->advance(kStep);
    demo::pumpMainSettled(*clock_);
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
  bool runUntil(const std::function<bool()>& done, platform::Duration limit) {
    const auto until = clock_->deadlineAfter(limit);
    while (!done()) {
      if (clock_->ticks() >= until) return false;
      step();
    }
    return true;
  }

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
    const bool answered = runUntil([&] { return driver_->replies() >= 1; }, 1s);
    if (fault_ == sim::EmvAudioFault::None || fault_ == sim::EmvAudioFault::Noise) return answered;
    if (answered) return false;
    printer_.line("no whole answer: the driver's reply timer would run out");
    if (fault_ != sim::EmvAudioFault::UnplugMidReply) return true;

    if (!runUntil([&] { return driver_->unplugged(); }, 1s)) return false;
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
  demo::Printer printer_;
  std::shared_ptr<sim::EmvAudioReader> reader_;
  std::shared_ptr<GA_GenericAudioController> controller_;
  std::shared_ptr<AudioDriver> driver_;
  size_t framesShown_ = 0, answersShown_ = 0;
};

}  // namespace

int runAudio(const Args& args, std::ostream& out, std::ostream& err) {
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
