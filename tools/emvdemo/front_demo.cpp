// `emv-demo --front rezovodu`: the RezOvodu front as an app would call it,
// against the simulated reader on the simulated headset jack, on a manual
// clock the demo advances itself.
//
// The story: startAudio; isDeviceHere (the product is not known yet, so the
// core sends Init first and answers the held call when 5001 arrives:
// onDeviceHere: YES); the reader's list of CA public keys (two records); then a card check with the front's defaults (a swipe,
// 120 s), which the reader answers with 0101, 023E and a swiped card (0102),
// ending in onReturnCheckCardResult:cardDataDict:.
//
// Frames show their code and tags; values only of tags that carry no card
// data. Of the card data only the masked card number is shown (first six and
// last four digits); tracks and key serial numbers never are.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/RezOvoduController.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_audio_reader.h"
#include "sim/emvreader/sale_script.h"
#include "sim/tlv/ber_tlv.h"
#include "tools/demo/demo_drive.h"
#include "tools/demo/demo_printer.h"
#include "tools/emvdemo/emv_demo_support.h"
#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;
namespace emv = sim::emv;

// Tags whose values say nothing of the card or its holder.
bool showsValue(const std::string& tag) {
  static const std::set<std::string> kShown = {"DF39", "DF0E", "DF60", "DF50", "DF3A", "D3", "DF25", "DE", "DF0A"};
  return kShown.count(tag) > 0;
}

std::string describeApiFrame(const Bytes& api) {
  if (api.size() < 5) return std::to_string(api.size()) + " bytes";
  std::string text = emv::hex(Bytes(api.begin(), api.begin() + 2));
  const size_t length = static_cast<size_t>(api[3] << 8 | api[4]);
  if (api.size() < 5 + length) return text + " (" + std::to_string(length) + " data bytes in blocks)";
  const auto items = sim::tlv::readItems(Bytes(api.begin() + 5, api.begin() + 5 + static_cast<long>(length)));
  if (!items) return text + " (" + std::to_string(length) + " data bytes)";
  for (size_t i = 0; i < items->size(); ++i) {
    const auto& [tag, value] = (*items)[i];
    const std::string t = emv::hex(tag);
    text += i ? ", " : " ";
    text += showsValue(t) ? t + " " + spaced(value) : t;
  }
  return text;
}

using demo::Printer;

// The app's side of the front, printed.
class FrontApp : public RezOvoduControllerDelegate {
 public:
  explicit FrontApp(Printer& p) : p_(p) {}

  using RezOvoduControllerDelegate::onWaitingForCard;

  void onDeviceHere(bool here) override {
    p_.plain(std::string("front: onDeviceHere: ") + (here ? "YES" : "NO"));
    deviceHere = here;
  }
  void onWaitingForCard() override { p_.plain("front: onWaitingForCard"); }
  void onWaitingForCard(int32_t mode) override { p_.plain("front: onWaitingForCard: " + std::to_string(mode)); }
  void onReturnCheckCardResult(int32_t result, const Dict& card) override {
    std::string keys;
    for (const auto& [k, v] : card)
      if (k != "maskedPAN") keys += (keys.empty() ? "" : ", ") + k;
    maskedPan = card.get("maskedPAN").asString();
    p_.plain("front: onReturnCheckCardResult:cardDataDict: " + std::to_string(result) + " (maskedPAN " + maskedPan +
             "; also " + keys + ", not shown)");
    checkCardResult = result;
  }
  void onReturnCAPKList(const Arr& list) override {
    p_.plain("front: onReturnCAPKList: " + std::to_string(list.size()) + " records");
    for (const auto& item : list)
      if (const auto capk = std::dynamic_pointer_cast<CAPK>(item.object()))
        p_.plain("       location " + capk->location + ", rid " + capk->rid + ", index " + capk->index);
    capkList = list.size() == 2;
  }
  void onError(int32_t error, const std::string& message) override {
    p_.plain("front: onError: " + std::to_string(error) + " \"" + message + "\"");
    errors.push_back(std::to_string(error) + " " + message);
  }
  void onDevicePlugged() override { p_.plain("front: onDevicePlugged"); }
  void onDeviceUnplugged() override { p_.plain("front: onDeviceUnplugged"); }

  void app(const std::string& call) { p_.plain("app:   " + call); }

  bool deviceHere = false;
  bool capkList = false;
  int32_t checkCardResult = -1;
  std::string maskedPan;
  std::vector<std::string> errors;

 private:
  Printer& p_;
};

class FrontDemo {
 public:
  explicit FrontDemo(std::ostream& out) : clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    printer_.plain(
        "emv-demo --front rezovodu: the RezOvodu front over the headset jack, a swiped card; the clock moves only as "
        "the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: the stack did not do what this run expects");
    return ok ? 0 : 1;
  }

 private:
  // What the reader saw and the stack said since the last look.
  void watch() {
    for (const auto& line : takeLines()) printer_.plain(line);
  }
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    return drive_.until(what, done, limit, mustHappen);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }
  void note(std::string line) {
    platform::MutexLock lock(linesMutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> takeLines() {
    platform::MutexLock lock(linesMutex_);
    return std::exchange(lines_, {});
  }

  // The reader on the jack answers with its API layer: Init with 5001, every
  // channel frame as the sale script says.
  void makeReader() {
    sim::EmvApiReader::Config config;
    config.productId = {0x01, 0x00, 0x00, 0x01};
    config.transmitBlockSize = 1024;  // its answers whole, one frame each
    api_ = std::make_shared<sim::EmvApiReader>(config);
    sim::EmvSaleScript::Config script;
    script.card = sim::EmvSaleScript::Card::Stripe;
    script_ = sim::EmvSaleScript::installOn(*api_, script);
    reader_ = sim::EmvAudioReader::create({});
    std::weak_ptr<sim::EmvApiReader> weak = api_;
    reader_->setResponder([weak, this](const Bytes& frame) {
      std::vector<Bytes> out;
      auto api = weak.lock();
      if (!api) return out;
      const auto command = emv::parseCommandFrame(frame);
      if (command && command->command == 0x50 && command->data == Bytes{0x10, 0x03, 0xE8}) {
        note("stack -> reader  50 Init (command frame " + spaced(frame) + ")");
        const auto init = api->initAnswer();
        note("reader -> stack  " + describeApiFrame(init.payload));
        out.push_back(emv::channelFrame(init));
        return out;
      }
      // A channel frame as the reader heard and checked it (on the jack its
      // check value covers the volume byte before it as well).
      if (frame.size() < 5 || emv::channelFrameLength(frame) != frame.size()) return out;
      const emv::ChannelFrame channel{frame[0], frame[1], Bytes(frame.begin() + 4, frame.end() - 1)};
      const size_t before = api->receivedApiFrames().size();
      std::vector<std::string> answers;
      api->handle(channel, [&](const emv::ChannelFrame& f) {
        if (!f.payload.empty()) answers.push_back("reader -> stack  " + describeApiFrame(f.payload));
        out.push_back(emv::channelFrame(f));
      });
      const auto received = api->receivedApiFrames();
      for (size_t i = before; i < received.size(); ++i) note("stack -> reader  " + describeApiFrame(received[i]));
      for (auto& a : answers) note(std::move(a));
      return out;
    });
    reader_->plug();
  }

  bool steps() {
    makeReader();
    VevErarizGenericAudioTransport::install();
    VevErarizController::installSaleReplyDecoder();
    RezOvoduController::registerWithIntegratedApiConfiguration();
    app_ = std::make_shared<FrontApp>(printer_);
    auto front = RezOvoduController::sharedController();
    front->setDelegate(app_);
    printer_.plain("RezOvodu front " + front->getApiVersion() + ", build " + front->getApiBuildNumber() +
                   "; IntegratedAPI_Configuration: RezOvodu " +
                   front->getIntegratedApiVersion().get("RezOvodu").asString());
    runFor(100ms);

    // The app has the microphone allowed before it starts the audio.
    auto& session = platform::audio::Session::shared();
    session.setRecordPermissionAnswer(true);
    session.requestRecordPermission([](bool) {});
    app_->app(std::string("microphone allowed: ") + (front->isAllowMicrophoneUsage() ? "YES" : "NO"));
    const bool started = front->startAudio();
    app_->app(std::string("startAudio -> ") + (started ? "YES" : "NO"));
    if (!started) return false;
    runFor(200ms);

    app_->app("isDeviceHere");
    front->isDeviceHere();
    if (!runUntil("onDeviceHere", [&] { return app_->deviceHere || !app_->errors.empty(); }, 10s)) return false;
    if (!app_->deviceHere) return false;
    runFor(300ms);

    app_->app("getCAPKList");
    front->getCAPKList();
    if (!runUntil("the CA key list", [&] { return app_->capkList || !app_->errors.empty(); }, 10s)) return false;
    if (!app_->capkList) return false;
    runFor(300ms);

    app_->app("checkCard (the front's defaults: mode 0, a swipe; 120 s)");
    front->checkCard();
    if (!runUntil("the card check result", [&] { return app_->checkCardResult >= 0 || !app_->errors.empty(); }, 20s)) return false;
    runFor(300ms);
    return app_->checkCardResult == 4 && app_->maskedPan.find('*') != std::string::npos && app_->errors.empty();
  }

  void finish() {
    runFor(100ms);
    RezOvoduController::sharedController()->setDelegate({});
    RezOvoduController::resetForTesting();
    ZiriZavController::resetForTesting();
    VevErarizController::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    platform::audio::SimulatedJack::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    for (const auto& line : takeLines()) printer_.plain(line);
    printer_.flush();
    app_.reset();
    reader_.reset();
    platform::Clock::setCurrent(nullptr);
  }

  platform::Mutex linesMutex_;
  std::vector<std::string> lines_ GUARDED_BY(linesMutex_);
  std::shared_ptr<platform::ManualClock> clock_;
  // Steps of kStep, each shown once its work has ended.
  demo::Drive drive_{clock_, kStep, [this] { watch(); }};
  Printer printer_;
  std::shared_ptr<sim::EmvApiReader> api_;
  std::shared_ptr<sim::EmvSaleScript> script_;
  std::shared_ptr<sim::EmvAudioReader> reader_;
  std::shared_ptr<FrontApp> app_;
};

}  // namespace

int runFront(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || args[0] != "rezovodu") return usage(err);
  return FrontDemo(out).run();
}

}  // namespace emvdemo
