// `me-demo sale stripe --amount A`: the app's stripe-card road through the
// driver, against the simulated reader over the simulated radio, on a manual
// clock the demo advances itself.
//
// The steps are the app's: keys loaded (check values shown), the screen
// cleared and the prompt shown, the card reader opened for stripe and chip
// for 60 s, tracks 2 and 3 read enciphered under key 4, the PIN entered under
// key 2, the MAC computed under key 3, the readers closed and the reader
// object destroyed. Card data is redacted: the account shows its first 6 and
// last 4 digits, tracks and PIN blocks only their lengths, keys never.

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"
#include "MTypeSDK/RIRUD/NLBluetoothHelper.h"
#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMELCD.h"
#include "MTypeSDK/RIRUD/NLMEPinInput.h"
#include "MTypeSDK/RIRUD/NLMESeriesDriver.h"
#include "MTypeSDK/RIRUD/NLMESwiper.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "sim/cards/cards.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_command_scripts.h"
#include "tools/medemo/demo_support.h"
#include "tools/medemo/subcommands.h"

namespace medemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;

std::string hexText(const Bytes& bytes) { return NLISOUtils::hexStringWithData(bytes); }

class SaleDemo {
 public:
  SaleDemo(std::string amount, std::ostream& out)
      : amount_(std::move(amount)), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    printer_.plain("me-demo sale stripe: amount " + amount_ +
                   "; one simulated reader; the clock moves only as the demo advances it");
    const int status = steps();
    finish();
    return status;
  }

 private:
  int fail(const std::string& why) {
    printer_.line("FAILED: " + why);
    return 1;
  }
  void pumpMain() { demo::pumpMain(*clock_); }
  bool runUntil(const std::function<bool()>& done, platform::Duration limit) {
    return demo::runClockUntil(*clock_, kStep, limit, done, [this] { pumpMain(); });
  }
  // Runs fn on a thread of its own until it returns (at most `limit` of clock time).
  template <typename T>
  std::optional<T> call(std::function<T()> fn, platform::Duration limit = 70s) {
    Call<T> c(std::move(fn));
    if (!runUntil([&] { return c.done(); }, limit)) return std::nullopt;
    return c.get();
  }

  int steps() {
    sim::MeBleReader::Config config;
    config.name = "C-ME30-0001";
    reader_ = sim::MeBleReader::create(config);
    scripts_ = sim::MeCommandScripts::install(reader_->core());
    const auto& card = sim::cards::defaultStripe();
    sim::MeCardScript presented = sim::MeCardScript::stripe(card);
    presented.after = 3s;
    sim::MePinScript pinScript;
    pinScript.after = 4s;
    scripts_->state()->presentCard(presented);
    scripts_->state()->setPin(pinScript);

    NLBluetoothHelper::startScan();
    if (!runUntil([] { return !NLBluetoothHelper::devices().empty(); }, 2s)) return fail("no reader found");
    const std::string uuid = NLBluetoothHelper::devices().get(config.name).asString();
    printer_.line("found " + config.name + " " + uuid);

    auto driver = NLMESeriesDriver::create();
    printer_.line("driver: " + driver->description());
    auto closed = std::make_shared<EventPrinter>(printer_);
    auto params = NLBlueToothV100ConnParams::initWithUuid(uuid);
    NLErrorPtr connectError;
    auto device = call<std::shared_ptr<NLDevice>>(
        [&] { return driver->connectWithConnParams(*params, closed, &connectError); }, 15s);
    if (!device || !*device)
      return fail("no connection: " + (connectError ? connectError->description() : std::string("no error")));
    device_ = *device;
    printer_.line("connected through the driver: modules 0, 2, 4, 14 " +
                  std::string(device_->standardModuleWithModuleType(0) && device_->standardModuleWithModuleType(2) &&
                                      device_->standardModuleWithModuleType(4) &&
                                      device_->standardModuleWithModuleType(14)
                                  ? "present"
                                  : "MISSING"));
    auto lcd = std::dynamic_pointer_cast<NLMELCD>(device_->standardModuleWithModuleType(0));
    auto pin = std::dynamic_pointer_cast<NLMEPinInput>(device_->standardModuleWithModuleType(2));
    auto swiper = std::dynamic_pointer_cast<NLMESwiper>(device_->standardModuleWithModuleType(4));
    auto cardReader = std::dynamic_pointer_cast<NLMECardReader>(device_->standardModuleWithModuleType(14));
    if (!lcd || !pin || !swiper || !cardReader) return fail("modules missing");

    // Keys: a master key under the key-encryption key, working keys under it.
    auto state = scripts_->state();
    const Bytes master = {0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x97, 0x93, 0x23, 0x84, 0x62, 0x64, 0x33, 0x83, 0x27, 0x95};
    const auto masterCipher = sim::mecipher::encipher(*state->keyEncryptionKey(2), master);
    NLErrorPtr keyError;
    call<bool>([&] {
      pin->loadMasterKeyWithKEKKeyIndex(1, 1, *masterCipher, &keyError);
      return true;
    });
    printer_.line(std::string("master key 1 loaded under KEK 02: ") + (keyError ? keyError->domain : "answer 00"));
    for (uint8_t slot : {2, 3, 4}) {
      // The slot goes into the high bits: DES ignores each byte's lowest bit.
      const auto mark = static_cast<uint8_t>(slot << 4);
      Bytes wk = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, mark, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, mark};
      auto cipher = sim::mecipher::encipher(master, wk);
      keyError.reset();
      auto check = call<std::optional<Bytes>>(
          [&] { return pin->loadWorkingKeyWithWorkingKeyType(slot == 2 ? 0 : slot == 3 ? 1 : 2, 1, slot, *cipher, &keyError); });
      if (!check || !*check || keyError) return fail("working key " + std::to_string(slot) + " not loaded");
      printer_.line("working key " + std::to_string(slot) + " loaded, check value " + hexText(**check));
    }

    // The prompt.
    const std::string prompt = "输入金额为: " + amount_ + ", 请刷卡或者插入IC卡";
    call<bool>([&] {
      lcd->clearScreen();
      lcd->drawWithWords(prompt, 5);
      return true;
    });
    printer_.line("screen: " + state->screenText());
    const auto started = clock_->ticks();

    // The card reader, stripe and chip, 60 s.
    printer_.line("card reader open [4, 5] for 60 s");
    auto found = call<std::vector<int32_t>>(
        [&] { return cardReader->openCardReaderWithCardReaderModuleTypes({4, 5}, prompt, 60); });
    if (!found) return fail("the open did not return");
    std::string types;
    for (int32_t t : *found) types += (types.empty() ? "" : ", ") + std::to_string(t);
    printer_.line("card presented to reader(s) [" + types + "]");
    if (*found != std::vector<int32_t>{4}) return fail("not a stripe card");

    auto swipe = call<std::shared_ptr<NLSwipeResult>>([&] {
      return swiper->readEncryptResultWithReadModel({2, 4}, NLWorkingKey(4), NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL());
    });
    if (!swipe || !*swipe || (*swipe)->rsltType != 0 || !(*swipe)->account) return fail("no tracks read");
    const auto& result = **swipe;
    printer_.line("tracks 2 and 3 read under key 4: account " + NLMaskedAccountNumber(result.account->acctId) +
                  ", track 2 " + std::to_string(result.secondTrackData.size()) + " bytes, track 3 " +
                  std::to_string(result.thirdTrackData.size()) + " bytes (enciphered)");
    call<bool>([&] {
      cardReader->closeCardReader();
      swiper->closeSwiper();
      return true;
    });
    printer_.line("card reader and swiper closed");

    // PIN under key 2, within what is left of the 60 s.
    const int32_t spent = static_cast<int32_t>(platform::toSeconds(clock_->ticks() - started));
    printer_.line("PIN entry under key 2 for " + std::to_string(60 - spent) + " s");
    auto entered = call<std::shared_ptr<NLPinInputFinishedEvent>>([&] {
      return pin->startPinInputWithWorkingKey(NLWorkingKey(2), 0, 1, result.account->identityHash, 6, Bytes(10, 0x46),
                                              true, "读卡成功，请输入交易密码:", 60 - spent);
    });
    if (!entered || !*entered || !(*entered)->isSuccess()) return fail("no PIN block");
    printer_.line("PIN entered: " + std::to_string((*entered)->inputLen) + " digits, PIN block " +
                  std::to_string((*entered)->encrypPin.size()) + " bytes");

    // MAC under key 3, algorithm 2.
    const std::string macText = "0200 " + amount_ + " " + NLMaskedAccountNumber(result.account->acctId);
    auto mac = call<std::optional<Bytes>>(
        [&] { return pin->calcMac(NLWorkingKey(3), Bytes(macText.begin(), macText.end()), 2); });
    if (!mac || !*mac) return fail("no MAC");
    printer_.line("MAC under key 3, algorithm 2: " + hexText(**mac));

    printer_.line("reader object destroyed");
    call<bool>([&] {
      device_->destroy();
      return true;
    });
    if (!runUntil([&] { return closed->count() > 0; }, 2s)) return fail("no close event");
    return 0;
  }

  void finish() {
    device_.reset();
    scripts_.reset();
    reader_.reset();
    runUntil([] { return false; }, 100ms);
  }

  std::string amount_;
  std::shared_ptr<platform::ManualClock> clock_;
  Printer printer_;
  std::shared_ptr<sim::MeBleReader> reader_;
  std::shared_ptr<sim::MeCommandScripts> scripts_;
  std::shared_ptr<NLDevice> device_;
};

}  // namespace

int runSale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string amount;
  bool stripe = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "stripe") {
      stripe = true;
    } else if (args[i] == "--amount" && i + 1 < args.size()) {
      amount = args[++i];
    } else {
      stripe = false;
      break;
    }
  }
  if (!stripe || amount.empty()) {
    err << "usage: me-demo sale stripe --amount AMOUNT\n";
    return 2;
  }
  return SaleDemo(amount, out).run();
}

}  // namespace medemo
