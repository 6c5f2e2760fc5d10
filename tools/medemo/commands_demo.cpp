// `me-demo commands`: the app's reader commands one by one, over Bluetooth LE
// against a simulated reader that answers them, on a manual clock the demo
// advances itself: the reader's device information, the card reader opened
// with the app's prompt, the stripe card read enciphered, a PIN entry and a
// MAC, then the card reader closed.
//
// Card data never goes out in the clear: the account as the reader masks it,
// track and PIN block lengths, never their bytes; frames as code, serial,
// size and result digits. Nothing random or wall-clock goes out either, so
// two runs print the same.

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLTrackEncryptAlgorithm.h"
#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"
#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLDeviceInfoCommands.h"
#include "MTypeSDK/RIRUD/NLPeripheral.h"
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/ui/application.h"
#include "sim/cards/cards.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_command_scripts.h"
#include "tools/medemo/demo_support.h"
#include "tools/medemo/subcommands.h"

namespace medemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;

constexpr const char* kCardPrompt = "请刷卡或者插入IC卡";
constexpr const char* kPinPrompt = "请输入密码";
// The app's key slots: PIN key 2, MAC key 3, track key 4.
constexpr int32_t kPinSlot = 2;
constexpr int32_t kMacSlot = 3;
constexpr int32_t kTrackSlot = 4;

std::string list(const std::vector<int32_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

class CommandsDemo {
 public:
  CommandsDemo(const sim::cards::StripeCard& card, std::ostream& out)
      : card_(card), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    platform::ui::Device::setSystemVersion("8.0");
    printer_.plain("me-demo commands: card \"" + card_.name +
                   "\" on one simulated reader; the clock moves only as the demo advances it");
    const int status = steps();
    finish();
    return status;
  }

 private:
  int fail(const std::string& why) {
    printer_.line("FAILED: " + why);
    return 1;
  }

  // The clock on a step at a time, each step's work ended before the next,
  // until done() holds or `limit` of clock time passed (saying why then).
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit) {
    platform::ClockDrive how;
    how.step = kStep;
    return platform::advanceUntil(*clock_, what, done, limit, how);
  }

  // Sends the command with the executor's wait (seconds) and moves the clock
  // on until the answer comes.
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> command, int32_t wait) {
    if (!command) return nullptr;
    Call<std::shared_ptr<NLDeviceResponse>> call(
        [executor = executor_, command, wait] { return executor->invoke(command, wait); });
    if (!runUntil("the answer", [&] { return call.done(); }, std::chrono::seconds(wait + 5))) return nullptr;
    return call.get();
  }
  template <typename R>
  std::shared_ptr<R> invokeAs(std::shared_ptr<NLDeviceCommand> command, int32_t wait, const std::string& what) {
    auto response = invoke(std::move(command), wait);
    if (auto typed = std::dynamic_pointer_cast<R>(response)) return typed;
    std::string why = response && response->exceptionError() ? response->exceptionError()->description()
                                                              : std::string(response ? "no error" : "no answer");
    fail(what + ": " + why);
    return nullptr;
  }

  bool connect() {
    sim::MeBleReader::Config config;
    config.name = "C-ME30-0001";
    reader_ = sim::MeBleReader::create(config);
    scripts_ = sim::MeCommandScripts::install(reader_->core());
    reader_->core()->setFrameObserver(
        [this](bool fromReader, const sim::MeFrame& frame) { printer_.line(describeFrame(fromReader, frame)); });
    auto manager = NLCentralManager::sharedInstance();
    const std::string uuid = reader_->identifier();
    if (!runUntil(
            "the reader found",
            [&] {
              for (const auto& p : manager->blePeripheralArray())
                if (p->uuidString() == uuid) return true;
              return false;
            },
            5s))
      return false;
    printer_.line("connect " + config.name + " through NLDefaultDeviceExecutor");
    auto params = NLBlueToothV100ConnParams::initWithUuid(uuid);
    auto connector = std::make_shared<NLBlueToothConnector>();
    Call<std::shared_ptr<NLDefaultDeviceExecutor>> opening(
        [=] { return NLDefaultDeviceExecutor::initWithConnector(connector, *params, nullptr); });
    if (!runUntil("the connection", [&] { return opening.done(); }, 10s)) return false;
    executor_ = opening.get();
    return executor_ != nullptr;
  }

  int steps() {
    if (!connect()) return fail("no connection to the simulated reader");
    auto state = scripts_->state();

    // Device information.
    printer_.line("device information: NLCmdGetDeviceInfo");
    auto infoReply = invokeAs<NLCmdGetDeviceInfoResponse>(std::make_shared<NLCmdGetDeviceInfo>(), 3, "device information");
    if (!infoReply) return 1;
    auto info = infoReply->deviceInfo();
    printer_.line("  SN " + info->SN().value_or("(none)") + ", application " + info->appVer().value_or("(none)") +
                  ", firmware " + info->firmwareVer().value_or("(none)"));
    printer_.line("  CSN " + info->CSN().value_or("(none)") + ", KSN " + info->KSN().value_or("(none)"));
    printer_.line("  keys: main " + yesNo(info->isMainkeyLoaded()) + ", working " + yesNo(info->isWorkingkeyLoaded()) +
                  ", DUKPT " + yesNo(info->isDUKPTkeyLoaded()) + "; magnetic " + yesNo(info->isSupportMagCard()) +
                  ", IC " + yesNo(info->isSupportICCard()) + ", display " + yesNo(info->isSupportLCD()));

    // The card reader, opened as the app opens it; the card comes 2 s later.
    auto swipe = sim::MeCardScript::stripe(card_);
    swipe.after = 2s;
    state->presentCard(swipe);
    printer_.line(std::string("open card reader: NLCmdOpenCardReaderWithScreenShow units [4, 5], 60 s, prompt ") +
                  kCardPrompt);
    auto opened = invokeAs<NLCmdOpenCardReaderResponse>(
        NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes({4, 5}, 60, kCardPrompt), 63, "open card reader");
    if (!opened) return 1;
    printer_.line("  reader screen: " + state->screenText());
    printer_.line("  card taken by module types " + list(opened->moduleTypes()));

    // The stripe, enciphered under the track key.
    printer_.line("read stripe: NLCmdReadSimposResult tracks [2, 4], key slot 4, BY_UNIONPAY_MODEL");
    auto read = invokeAs<NLCmdReadSimposResultResponse>(
        NLCmdReadSimposResult::initWithReadModels({2, 4}, 0, NLWorkingKey::initWithIndex(kTrackSlot), {}, {},
                                                  NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL()),
        15, "read stripe");
    if (!read) return 1;
    if (read->rsltType != 0) return fail("read stripe: result type " + std::to_string(read->rsltType));
    const auto tracks = read->readModels().value_or(std::vector<int32_t>{});
    std::string sizes;
    for (int32_t track : tracks) {
      const Bytes& data = track == 1 ? read->firstTrackData : track == 2 ? read->secondTrackData : read->thirdTrackData;
      sizes += ", track " + std::to_string(track == 4 ? 3 : track) + " " + std::to_string(data.size()) + " bytes";
    }
    printer_.line("  account " + read->account + ", tracks " + list(tracks) + " enciphered" + sizes);
    const std::string accountHash = read->accountInfo()->identityHash;

    // PIN entry bound to the account by its hash; the cardholder keys six
    // digits in 3 s.
    state->setPin({sim::MePinScript::Outcome::Enter, "123456", 3s});
    printer_.line("PIN entry: NLCmdStartStandardPinInput key slot 2, account by its hash, at most 6 digits, 60 s");
    auto pin = invokeAs<NLCmdStartStandardPinInputResponse>(
        NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(NLWorkingKey(kPinSlot), 0, 1, accountHash, 6,
                                                                       Bytes(10, 0x46), true, kPinPrompt, 60),
        63, "PIN entry");
    if (!pin) return 1;
    if (pin->returnKey == 6) return fail("PIN entry: cancelled");
    printer_.line("  reader screen: " + state->screenText());
    printer_.line("  " + std::to_string(pin->cypherLength) + " digits, PIN block " +
                  std::to_string(pin->encryptPinBlock.size()) + " bytes");
    if (pin->encryptPinBlock.size() != 8) return fail("PIN entry: no 8-byte PIN block");

    // A MAC over a message under the MAC key.
    const std::string message = "0200 sale of 1.00 at the demo merchant";
    printer_.line("MAC: NLCmdCalcMac key slot 3 over " + std::to_string(message.size()) + " bytes");
    auto mac = invokeAs<NLCmdCalcMacResponse>(
        NLCmdCalcMac::initCmdCalcMacWithWk(NLWorkingKey(kMacSlot), Bytes(message.begin(), message.end())), 5, "MAC");
    if (!mac) return 1;
    printer_.line("  answer code " + mac->answerCode + ", MAC " + std::to_string(mac->mac.size()) + " bytes");
    if (mac->answerCode != "00" || mac->mac.size() != 8) return fail("MAC: no 8-byte MAC");

    printer_.line("close card reader: NLCmdCloseCardReader");
    if (!invokeAs<NLCmdCloseCardReaderResponse>(std::make_shared<NLCmdCloseCardReader>(), 5, "close card reader"))
      return 1;
    printer_.line("done");
    return 0;
  }

  void finish() {
    if (executor_) executor_->destroy();
    executor_.reset();
    scripts_.reset();
    reader_.reset();
    platform::advanceFor(*clock_, 100ms);
  }

  sim::cards::StripeCard card_;
  std::shared_ptr<platform::ManualClock> clock_;
  Printer printer_;
  std::shared_ptr<sim::MeBleReader> reader_;
  std::shared_ptr<sim::MeCommandScripts> scripts_;
  std::shared_ptr<NLDefaultDeviceExecutor> executor_;
};

}  // namespace

int runCommands(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string cardName = "stripe";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--card" && i + 1 < args.size()) {
      cardName = args[++i];
    } else {
      err << "usage: me-demo commands [--card NAME]\n";
      return 2;
    }
  }
  const sim::cards::StripeCard* card = sim::cards::findStripe(cardName);
  if (!card) {
    err << "me-demo commands: no stripe card named \"" << cardName << "\"; the set has:";
    for (const auto& c : sim::cards::stripeCards()) err << ' ' << c.name;
    err << '\n';
    return 2;
  }
  return CommandsDemo(*card, out).run();
}

}  // namespace medemo
