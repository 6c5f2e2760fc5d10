// `me-demo sale stripe|chip --amount A [--decline]`: the app's stripe-card or
// chip-card road through the driver, against the simulated reader over the
// simulated radio, on a manual clock the demo advances itself.
//
// The steps are the app's: keys loaded (check values shown), the screen
// cleared and the prompt shown, the card reader opened for stripe and chip
// for 60 s. A stripe: tracks 2 and 3 read enciphered under key 4, the PIN
// entered under key 2, the MAC computed under key 3. A chip: CA keys and
// applications loaded into the reader's kernel, the online PIN configuration
// set, the EMV transaction run (the step's context, the online request
// answered at once with "00", the second issuance, the process end, the
// outcome), field 55 and field 23 built from the card's answers and the chip's
// track 2 read (read model 18); --decline has the card decline after the
// online request. Then the readers closed and the reader object destroyed.
// Card data is redacted: the account shows its first 6 and last 4 digits,
// tracks and PIN blocks only their lengths, keys never.

#include <cctype>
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
#include "MTypeSDK/RIRUD/NLEmvTransController.h"
#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMEEmvModule.h"
#include "MTypeSDK/RIRUD/NLMELCD.h"
#include "MTypeSDK/RIRUD/NLMEPinInput.h"
#include "MTypeSDK/RIRUD/NLMESeriesDriver.h"
#include "MTypeSDK/RIRUD/NLMESwiper.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "sim/cards/cards.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_emv_kernel.h"
#include "tools/medemo/demo_support.h"
#include "tools/medemo/subcommands.h"

namespace medemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;

std::string hexText(const Bytes& bytes) { return NLISOUtils::hexStringWithData(bytes); }

// The app's listener: the online request answered at once with "00", every
// call logged (from the controller's queue) for the demo to print.
class SaleListener : public NLEmvControllerListener {
 public:
  explicit SaleListener(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  void onRequestOnline(std::shared_ptr<NLEmvTransController> controller, std::shared_ptr<NLEmvTransInfo>,
                       NLErrorPtr) override {
    log_("onRequestOnline: answered at once with \"00\"");
    NLSecondIssuanceRequest request;
    request.authorisationResponseCode = "00";
    controller->secondIssuance(request);
  }
  void onEmvFinished(bool isSuccess, std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr) override {
    {
      platform::MutexLock lock(mutex_);
      info_ = std::move(context);
      success_ = isSuccess;
      ended_ = true;
    }
    log_(std::string("onEmvFinished ") + (isSuccess ? "YES" : "NO"));
  }
  void onFallback(std::shared_ptr<NLEmvTransInfo>, NLErrorPtr) override { end("onFallback"); }
  void onError(std::shared_ptr<NLEmvTransController>, NLErrorPtr error) override {
    end("onError " + (error ? error->description() : std::string("without an error")));
  }
  bool ended() const {
    platform::MutexLock lock(mutex_);
    return ended_;
  }
  std::shared_ptr<NLEmvTransInfo> info() const {
    platform::MutexLock lock(mutex_);
    return info_;
  }

 private:
  void end(const std::string& what) {
    {
      platform::MutexLock lock(mutex_);
      ended_ = true;
    }
    log_(what);
  }
  std::function<void(const std::string&)> log_;
  mutable platform::Mutex mutex_;
  std::shared_ptr<NLEmvTransInfo> info_ GUARDED_BY(mutex_);
  bool success_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
};

// The field-55 tags of the app's sale request, in its order.
const std::vector<int32_t> kField55Tags = {0x9F26, 0x9F27, 0x9F10, 0x9F37, 0x9F36, 0x95,   0x9A,
                                           0x9C,   0x9F02, 0x5F2A, 0x82,   0x9F1A, 0x9F03, 0x9F33,
                                           0x9F34, 0x9F35, 0x9F1E, 0x84,   0x9F09, 0x9F41};

std::string tagName(uint32_t tag) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", tag);
  return text;
}

class SaleDemo {
 public:
  SaleDemo(bool chip, std::string amount, bool decline, std::ostream& out)
      : chip_(chip),
        decline_(decline),
        amount_(std::move(amount)),
        clock_(std::make_shared<platform::ManualClock>()),
        printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    printer_.plain(std::string("me-demo sale ") + (chip_ ? "chip" : "stripe") + ": amount " + amount_ +
                   (decline_ ? ", the card declines" : "") +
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
  // The clock on a step at a time, each step's work ended before the next,
  // until done() holds or `limit` of clock time passed (saying why then).
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit) {
    platform::ClockDrive how;
    how.step = kStep;
    return platform::advanceUntil(*clock_, what, done, limit, how);
  }
  // Runs fn on a thread of its own until it returns (at most `limit` of clock time).
  template <typename T>
  std::optional<T> call(std::function<T()> fn, platform::Duration limit = 70s) {
    Call<T> c(std::move(fn));
    if (!runUntil("the call to return", [&] { return c.done(); }, limit)) return std::nullopt;
    return c.get();
  }

  int steps() {
    sim::MeBleReader::Config config;
    config.name = "C-ME30-0001";
    reader_ = sim::MeBleReader::create(config);
    scripts_ = sim::MeCommandScripts::install(reader_->core());
    kernel_ = sim::MeEmvKernel::install(reader_->core(), scripts_->state());
    if (decline_) kernel_->scriptSecondIssuanceResult(2);
    sim::MeCardScript presented =
        chip_ ? sim::MeCardScript::chip() : sim::MeCardScript::stripe(sim::cards::defaultStripe());
    presented.after = 3s;
    sim::MePinScript pinScript;
    pinScript.after = 4s;
    scripts_->state()->presentCard(presented);
    scripts_->state()->setPin(pinScript);

    NLBluetoothHelper::startScan();
    if (!runUntil("a reader found", [] { return !NLBluetoothHelper::devices().empty(); }, 2s)) return fail("no reader found");
    const std::string uuid = NLBluetoothHelper::devices().get(config.name).asString();
    printer_.line("found " + config.name + " " + uuid);

    auto driver = NLMESeriesDriver::create();
    printer_.line("driver: " + driver->description());
    auto closed = std::make_shared<EventPrinter>(printer_);
    closed_ = closed;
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
    if (chip_) return chipRoad(*found, swiper, cardReader);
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

    return destroy(closed);
  }

  int destroy(const std::shared_ptr<EventPrinter>& closed) {
    printer_.line("reader object destroyed");
    call<bool>([&] {
      device_->destroy();
      return true;
    });
    if (!runUntil("the close event", [&] { return closed->count() > 0; }, 2s)) return fail("no close event");
    return 0;
  }

  // What the reader received of the EMV commands, as the demo shows it: the
  // step's context elements, the second issuance's TLV, the end state.
  void watchEmvFrames() {
    reader_->core()->setFrameObserver([this](bool fromReader, const sim::MeFrame& frame) {
      if (fromReader) return;
      if (frame.code == sim::MeEmvKernel::kProcessEnd && !frame.body.empty()) {
        printer_.hold("1C07 end state " + hexText({frame.body[0]}));
        return;
      }
      if (frame.body.size() < 2) return;
      if (frame.code != sim::MeEmvKernel::kStep && frame.code != sim::MeEmvKernel::kSecondIssuance) return;
      const Bytes tlv(frame.body.begin() + 2, frame.body.end());
      if (frame.code == sim::MeEmvKernel::kSecondIssuance) {
        printer_.hold("1C06 " + hexSpaced(tlv));
        return;
      }
      auto elements = sim::tlv::parse(tlv).value_or(std::vector<sim::tlv::Element>{});
      std::string shown;
      for (const auto& e : elements) {
        shown += (shown.empty() ? "" : ", ") + tagName(e.tag) + " ";
        // The PIN parameters and the tag list by their size; the rest as sent.
        shown += e.tag == 0xDF74 || e.tag == 0xDF35 ? std::to_string(e.value.size()) + " bytes" : hexSpaced(e.value);
      }
      printer_.hold("1C05 (" + std::to_string(tlv.size()) + " bytes): " + shown);
    });
  }

  static std::string hexSpaced(const Bytes& bytes) {
    std::string out;
    for (uint8_t b : bytes) out += (out.empty() ? "" : " ") + hexText({b});
    return out;
  }

  int chipRoad(const std::vector<int32_t>& found, const std::shared_ptr<NLMESwiper>& swiper,
               const std::shared_ptr<NLMECardReader>& cardReader) {
    if (found != std::vector<int32_t>{5}) return fail("not a chip card");
    auto emv = std::dynamic_pointer_cast<NLMEEmvModule>(device_->standardModuleWithModuleType(9));
    if (!emv) return fail("no EMV module");

    // The parameters the app downloads: one CA key and the card's application.
    const Bytes rid = {0xA0, 0x00, 0x00, 0x03, 0x33};
    auto key = NLCAPublicKey::initWithIndex(3, 1, 1, Bytes(128, 0xC1), {0x03}, Bytes(20, 0x5A), "20291231");
    auto aid = std::make_shared<NLAIDConfig>();
    aid->aid = sim::cards::defaultChip().aid;
    auto loaded = call<bool>([&] { return key && emv->addCAPublicKey(key, rid) && emv->addAID(*aid); });
    if (!loaded || !*loaded) return fail("EMV parameters not loaded");
    printer_.line("CA keys and AIDs loaded: the reader's kernel holds " + std::to_string(kernel_->caKeys().size()) +
                  " CA key(s), " + std::to_string(kernel_->aids().size()) + " AID(s)");

    auto config = std::make_shared<NLOnlinePinConfig>();
    config->workingKey = NLWorkingKey::initWithIndex(2);
    config->pinPadding = Bytes(10, 0x46);
    config->displayContent = "请输入交易密码:";
    config->timeout = 60;
    config->inputMaxLen = 6;
    config->isEnterEnabled = true;
    emv->setOnlinePinConfig(config);
    printer_.line("online PIN configuration set: key 2, six digits, 60 s");

    watchEmvFrames();
    auto listener = std::make_shared<SaleListener>([this](const std::string& text) { printer_.hold(text); });
    auto controller = emv->emvTransControllerWithListener(listener);
    const auto amount = platform::Decimal::parse(amount_);
    printer_.line("EMV transaction started for " + amount_);
    call<bool>([&] {
      controller->startEmvWithAmount(amount, platform::Decimal(), false);
      return true;
    });
    if (!runUntil("the EMV transaction's end", [&] { return listener->ended(); }, 70s)) return fail("the EMV transaction did not end");
    printer_.flush();
    reader_->core()->setFrameObserver(nullptr);

    if (auto info = listener->info()) {
      auto field55 = info->setExternalInfoPackageWithTags(kField55Tags);
      std::string tags;
      for (int32_t tag : kField55Tags)
        if (field55 && field55->hasTag(tag)) tags += (tags.empty() ? "" : " ") + tagName(static_cast<uint32_t>(tag));
      printer_.line("account " + NLMaskedAccountNumber(info->cardNo) + ", online PIN block " +
                    std::to_string(info->onLinePin.size()) + " bytes");
      // As the sale request carries it: lower-case hexadecimal.
      std::string f55 = NLISOUtils::hexStringWithData(field55 ? field55->pack() : Bytes{});
      for (char& c : f55) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      printer_.line("field 55 (" + std::to_string(field55 ? field55->elements().size() : 0) + " tags: " + tags +
                    "): " + f55);
      printer_.line("field 23: " + NLISOUtils::zeropadWithString(info->cardSequenceNumber, 3).value_or(""));
      auto track = call<std::shared_ptr<NLSwipeResult>>([&] {
        return swiper->readEncryptResultWithReadModel({18}, NLWorkingKey(4), NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL());
      });
      if (track && *track && (*track)->rsltType == 0)
        printer_.line("chip track 2 read (read model 18) under key 4: " +
                      std::to_string((*track)->secondTrackData.size()) + " bytes (enciphered)");
    }
    call<bool>([&] {
      cardReader->closeCardReader();
      return true;
    });
    printer_.line("card reader closed");
    return destroy(closed_);
  }

  void finish() {
    device_.reset();
    closed_.reset();
    kernel_.reset();
    scripts_.reset();
    reader_.reset();
    platform::advanceFor(*clock_, 100ms);
  }

  const bool chip_;
  const bool decline_;
  std::string amount_;
  std::shared_ptr<platform::ManualClock> clock_;
  Printer printer_;
  std::shared_ptr<sim::MeBleReader> reader_;
  std::shared_ptr<sim::MeCommandScripts> scripts_;
  std::shared_ptr<sim::MeEmvKernel> kernel_;
  std::shared_ptr<EventPrinter> closed_;
  std::shared_ptr<NLDevice> device_;
};

}  // namespace

int runSale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string amount;
  std::optional<bool> chip;
  bool decline = false;
  bool bad = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0 && (args[i] == "stripe" || args[i] == "chip")) {
      chip = args[i] == "chip";
    } else if (args[i] == "--amount" && i + 1 < args.size()) {
      amount = args[++i];
    } else if (args[i] == "--decline" && chip && *chip) {
      decline = true;
    } else {
      bad = true;
    }
  }
  if (bad || !chip || amount.empty() || !platform::Decimal::parse(amount)) {
    err << "usage: me-demo sale stripe|chip --amount AMOUNT [--decline (chip only)]\n";
    return 2;
  }
  return SaleDemo(*chip, amount, decline, out).run();
}

}  // namespace medemo
