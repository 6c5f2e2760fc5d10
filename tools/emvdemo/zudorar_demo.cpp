// `emv-demo zudorar firmware|swipe [--card NAME] [--fault NAME]`: the ZUdorar
// swiper driver over the EMV transport (client code 0) and the simulated
// swiper on the headset jack, in one process on a manual clock the demo
// advances itself.
//
// firmware: the driver plays the 1000 Hz tone and the frame 00 02 00 00 D6;
// the swiper shows what it heard and answers 00 04 01 02 03 04 6C, which the
// driver reports as "1.2.3". swipe: the tone and the swipe command 07, the
// swiper's acknowledgement, then the card of profile NAME (sim/cards,
// "stripe" unless given) as a 0x31 record; the driver reports the decoded
// dictionary. Faults of the swiper: silent (the driver's wait runs out:
// -4 after 2.0 s for the firmware, -7 for the swipe), bad-check, unplug.
//
// Card data stay hidden: of the card record only its format and length are
// shown, of the dictionary the masked number, the expiry, the format and the
// track lengths; the KSN and the encrypted tracks are never printed. Times
// are clock time since the start, so two runs print the same.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/legacy/ZUdorarController.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/cards/cards.h"
#include "sim/emvreader/zudorar_swiper.h"
#include "tools/demo/demo_printer.h"
#include "tools/emvdemo/emv_demo_support.h"
#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;

// The driver's delegate: prints what it receives (on the main queue).
class ZUdorarEvents : public ZUdorarControllerDelegate {
 public:
  explicit ZUdorarEvents(demo::Printer& p) : p_(p) {}
  void onNoDeviceDetected() override { add("onNoDeviceDetected"); }
  void onDeviceUnplugged() override { end("onDeviceUnplugged"); }
  void onInterrupted() override { add("onInterrupted"); }
  void onIllegalStateError() override { add("onIllegalStateError"); }
  void onWaitingForDevice() override { add("onWaitingForDevice"); }
  void onWaitingForCardSwipe() override { add("onWaitingForCardSwipe"); }
  void onTimeout() override { end("onTimeout"); }
  void onError(int32_t code, const std::string& message) override {
    end("onError " + std::to_string(code) + " \"" + message + "\"");
  }
  void onDecodeError(int32_t code) override { end("onDecodeError " + std::to_string(code)); }
  void onGetFirmwareVersionCompleted(const std::string& version) override {
    end("onGetFirmwareVersionCompleted \"" + version + "\"");
  }
  void onCardSwipeDetected() override { add("onCardSwipeDetected"); }
  void onDecodingStart() override { add("onDecodingStart"); }
  void onDecodeCompleted(const Dictionary& card) override {
    std::string shown;
    for (const char* key : {"formatID", "maskedPAN", "expiryDate", "track1Length", "track2Length", "track3Length"}) {
      const platform::Value* v = card.find(key);
      if (!v) continue;
      shown += std::string(shown.empty() ? "" : ", ") + key + " " +
               (v->isString() ? "\"" + v->asString() + "\"" : std::to_string(v->asInt()));
    }
    if (card.contains("ksn")) shown += ", ksn (not shown)";
    if (card.contains("encTracks")) shown += ", encTracks (not shown)";
    end("onDecodeCompleted {" + shown + "}");
  }

  bool finished = false;

 private:
  void add(const std::string& text) { p_.line("event " + text); }
  void end(const std::string& text) {
    add(text);
    finished = true;
  }
  demo::Printer& p_;
};

// Frames of the commands this demo sends carry no card or key data.
std::string describeHeard(const sim::ZUdorarSwiper::Heard& h) {
  std::string text;
  for (double hz : h.tones) {
    char tone[32];
    std::snprintf(tone, sizeof tone, "%.0f Hz", hz);
    text += std::string(text.empty() ? "tone " : ", tone ") + tone;
  }
  if (h.frame) {
    const Bytes& f = *h.frame;
    text += (text.empty() ? "" : ", then ") + std::string("frame ") + spaced(f) + " (command " + hex2(f[0]) +
            ", length " + std::to_string(f[1]) + ", CRC " + hex2(f.back()) + ")";
  }
  return text;
}

std::string describeAnswer(const Bytes& a) {
  if (a.empty()) return "nothing";
  const uint8_t id = a[0];
  if (id == 0x00 || id == 0xF1 || id == 0x09) return spaced(a);
  if (id >= 0x31 && id <= 0x65) return "card record, format " + hex2(id) + ", " + std::to_string(a.size()) + " bytes (not shown)";
  return "reply " + hex2(id) + ", " + std::to_string(a.size()) + " bytes (not shown)";
}

class ZUdorarDemo {
 public:
  ZUdorarDemo(std::string what, std::string card, sim::ZUdorarFault fault, std::ostream& out)
      : what_(std::move(what)),
        card_(std::move(card)),
        fault_(fault),
        clock_(std::make_shared<platform::ManualClock>()),
        printer_(out, clock_),
        events_(std::make_shared<ZUdorarEvents>(printer_)) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    printer_.plain("emv-demo zudorar " + what_ + ": the swiper driver and the simulated swiper on the headset jack, " +
                   "card " + card_ + ", fault " + std::string(sim::zudorarFaultName(fault_)) +
                   "; client code 0; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  void pump() {
    platform::settleManualClock(*clock_);
    const auto heard = swiper_->heard();
    for (size_t i = heard_; i < heard.size(); ++i) printer_.line("swiper heard     " + describeHeard(heard[i]));
    heard_ = heard.size();
    const auto answers = swiper_->answers();
    for (size_t i = answers_; i < answers.size(); ++i)
      printer_.line("swiper -> stack  " + describeAnswer(answers[i]) + ", Manchester at 2000 bit/s");
    answers_ = answers.size();
    platform::settleManualClock(*clock_);
    printer_.flush();
  }

  bool steps() {
    sim::ZUdorarSwiper::Config config;
    config.card = card_;
    config.fault = fault_;
    config.fixedKey = GA_TransportToolbox::hexStringToBytes("7E2C4A58D0F3B6917C5E8A2D4F60B3C8");
    swiper_ = sim::ZUdorarSwiper::create(config);
    swiper_->plug();
    platform::audio::Session::shared().requestRecordPermission([](bool) {});
    printer_.line("the swiper is on the jack: route " + platform::audio::SimulatedJack::shared().routeName());
    driver_ = ZUdorarController::sharedController();
    driver_->setDelegate(events_);
    if (what_ == "firmware") {
      printer_.line("getFirmwareVersion: a 1000 Hz tone for 0.2 s, then command 00 at 4000 bit/s");
      driver_->getFirmwareVersion();
    } else {
      printer_.line("startZUdorar: a 1000 Hz tone for 0.2 s, then the swipe command 07 at 4000 bit/s");
      driver_->startZUdorar();
    }
    platform::ClockDrive how;
    how.step = kStep;
    how.afterStep = [this] { pump(); };
    how.afterStepAtStart = true;
    const bool done = platform::advanceUntil(*clock_, "the driver's end", [&] { return events_->finished; }, 25s, how);
    printer_.line("driver state " + ZUdorarController::getControllerStateString(driver_->getZUdorarState()));
    return done;
  }

  void finish() {
    pump();
    ZUdorarController::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    platform::audio::SimulatedJack::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    printer_.flush();
    driver_.reset();
    swiper_.reset();
    platform::Clock::setCurrent(nullptr);
  }

  std::string what_;
  std::string card_;
  sim::ZUdorarFault fault_;
  std::shared_ptr<platform::ManualClock> clock_;
  demo::Printer printer_;
  std::shared_ptr<ZUdorarEvents> events_;
  std::shared_ptr<sim::ZUdorarSwiper> swiper_;
  std::shared_ptr<ZUdorarController> driver_;
  size_t heard_ = 0, answers_ = 0;
};

}  // namespace

int runZUdorar(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || (args[0] != "firmware" && args[0] != "swipe")) return usage(err);
  std::string card = "stripe";
  sim::ZUdorarFault fault = sim::ZUdorarFault::None;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage(err);
    if (args[i] == "--card" && args[0] == "firmware") {
      err << "emv-demo zudorar: --card: the firmware query reads no card; it goes with swipe\n";
      return 2;
    }
    if (args[i] == "--card") {
      card = args[++i];
      if (!sim::cards::findStripe(card)) return usage(err);
    } else if (args[i] == "--fault") {
      const auto named = sim::zudorarFaultNamed(args[++i]);
      if (!named) return usage(err);
      fault = *named;
    } else {
      return usage(err);
    }
  }
  return ZUdorarDemo(args[0], card, fault, out).run();
}

}  // namespace emvdemo
