// `emv-demo sale --amount 12.50 [--card stripe] [--df2a XX] [--fault no-answer=CODE]
// [--firmware old]`: a sale through the public ZiriZav front, called as the
// app's ZiriZav manager calls it, against the simulated reader over the
// simulated radio, on a manual clock the demo advances itself.
//
// With --firmware old the reader still speaks the one-byte command set: it
// answers the start-up with 66 like every reader, then refuses the Init of the
// current firmware with F1 50 F1; the API core hands it to ZiriZav0Controller
// and the app's same calls are served by that driver. The trace then shows the
// one-byte frames each way (ids and lengths; data only of the stack's
// commands that carry no card data) with each acknowledgement.
//
// The story: scan and connect by identifier (start-up 55 → 66, Init 50 → 5001,
// connected), the device information, then a card check (240 s, any entry).
// A chip card starts EMV (240 s, option 1), the amount is answered when the
// reader asks for it (cashback "", currency 156, the yuan sign), the online
// request is answered at once with the issuer's "8A023030" and the final
// confirmation with YES; the reader's transaction result ends the run. A stripe
// card goes on to the PIN on the reader and ends with its PIN result.
//
// The trace is the order of frames and calls; clock times are printed where they
// are the point (the resends of a command the reader does not answer), since a
// frame may take one radio interval more or less from run to run.
//
// Frames show their code and tags; values only of tags that carry no card data
// (time-outs, modes, amounts, results). Card data, tracks, PIN blocks and key
// serial numbers are never printed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/sale_script.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "sim/emvreader/zirizav0_reader_sale.h"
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

struct ApiSaleOptions {
  std::string amount;
  bool stripe = false;
  std::optional<uint8_t> df2a;
  std::optional<uint16_t> silentAt;
  bool oldFirmware = false;
};

std::string hexOf(const Bytes& b) { return emv::hex(b); }

// Tags whose values say nothing of the card or its holder.
bool showsValue(const std::string& tag, bool fromStack) {
  static const std::set<std::string> kShown = {"DF39", "DF0E", "DF60", "DF61", "DF64", "DF65", "DF67", "DF68",
                                               "DF20", "9C",   "9F02", "9F03", "5F2A", "5F36", "DE",   "DF2A",
                                               "DF50", "DF59", "DF3A", "D3",   "DF51", "DF02", "DF22"};
  // The host's DF3B is the issuer's answer; the reader's carries the card's data.
  return kShown.count(tag) || (fromStack && tag == "DF3B");
}

// An API frame as the trace shows it: code, then its items.
std::string describeApiFrame(const Bytes& api, bool fromStack) {
  if (api.size() < 5) return std::to_string(api.size()) + " bytes";
  std::string text = hexOf(Bytes(api.begin(), api.begin() + 2));
  const size_t length = static_cast<size_t>(api[3] << 8 | api[4]);
  if (api.size() < 5 + length) return text + " (" + std::to_string(length) + " data bytes in blocks)";
  const auto items = sim::tlv::readItems(Bytes(api.begin() + 5, api.begin() + 5 + static_cast<long>(length)));
  if (!items) return text + " (" + std::to_string(length) + " data bytes)";
  for (size_t i = 0; i < items->size(); ++i) {
    const auto& [tag, value] = (*items)[i];
    const std::string t = hexOf(tag);
    text += i ? ", " : " ";
    if (t == "DF32") {
      text += "DF32 (" + std::to_string(value.size()) + " glyph bytes)";
    } else if (showsValue(t, fromStack)) {
      char len[8];
      std::snprintf(len, sizeof len, "%02zX", value.size());
      text += t + " " + len + " " + hexOf(value);
    } else {
      text += t;
    }
  }
  return text;
}

using demo::Printer;

// What the app's ZiriZav manager does with the front's calls, printed.
class SaleManager : public ZiriZavControllerDelegate {
 public:
  SaleManager(Printer& p, std::string amount) : p_(p), amount_(std::move(amount)) {}

  using ZiriZavControllerDelegate::onZiriZavBTv4Connected;
  using ZiriZavControllerDelegate::onZiriZavReturnPinEntryResult;
  using ZiriZavControllerDelegate::onZiriZavRequestPinEntry;
  using ZiriZavControllerDelegate::onZiriZavReturnAmount;
  using ZiriZavControllerDelegate::onZiriZavReturnEncryptDataResult;
  using ZiriZavControllerDelegate::onZiriZavBTv2Connected;

  void onZiriZavBTv4DeviceListRefresh(const Arr& devices) override {
    if (devices.empty() || !found_.empty()) return;
    found_ = devices.front().asString();
    p_.plain("front: onZiriZavBTv4DeviceListRefresh: " + found_);
  }
  void onZiriZavBTv4Connected() override {
    p_.plain("front: onZiriZavBTv4Connected");
    connected_ = true;
    app("getDeviceInfo");
    front()->getDeviceInfo();
  }
  void onZiriZavReturnDeviceInfo(const Dict& info) override {
    p_.plain("front: onZiriZavReturnDeviceInfo: productID " + info.get("productID").asString() + ", " +
            std::to_string(info.size()) + " fields");
    deviceInfo_ = true;
  }
  void onZiriZavWaitingForCard(int32_t mode) override {
    p_.plain("front: onZiriZavWaitingForCard: " + std::to_string(mode));
  }
  void onZiriZavReturnCheckCardResult(int32_t result, const Dict& card) override {
    std::string keys;
    for (const auto& [k, v] : card) keys += (keys.empty() ? "" : ", ") + k;
    p_.plain("front: onZiriZavReturnCheckCardResult: " + std::to_string(result) +
            (keys.empty() ? std::string() : " (card data: " + keys + ")"));
    if (result == 1) {
      app("startEmvWithData: six time-outs 240, emvOption 1, orderID, randomNumber, checkCardMode 3");
      front()->startEmvWithData(Dictionary{{"checkCardTimeout", 240},
                                           {"setAmountTimeout", 240},
                                           {"selectApplicationTimeout", 240},
                                           {"pinEntryTimeout", 240},
                                           {"onlineProcessTimeout", 240},
                                           {"finalConfirmTimeout", 240},
                                           {"emvOption", 1},
                                           {"orderID", "0123456789ABCDEF0123456789ABCDEF"},
                                           {"randomNumber", "0011223344556677"},
                                           {"checkCardMode", 3}});
    } else if (result == 4 || result == 7) {
      app("startPinEntry");
      front()->startPinEntry();
    } else {
      finish("card check " + std::to_string(result));
    }
  }
  void onZiriZavRequestSelectApplication(const Arr& applications) override {
    p_.plain("front: onZiriZavRequestSelectApplication: " + std::to_string(applications.size()) + " applications");
    app("selectApplication: 0");
    front()->selectApplication(0);
  }
  void onZiriZavRequestPinEntry(int32_t source) override {
    p_.plain("front: onZiriZavRequestPinEntry: " + std::to_string(source));
  }
  void onZiriZavRequestSetAmount() override {
    p_.plain("front: onZiriZavRequestSetAmount");
    app("setAmount: \"" + amount_ + "\", cashback \"\", currency \"156\", type 0, characters [35]");
    front()->setAmount(amount_, "", "156", 0, platform::Array{35});
  }
  void onZiriZavRequestCheckServerConnectivity() override {
    p_.plain("front: onZiriZavRequestCheckServerConnectivity");
    front()->sendServerConnectivity(true);
  }
  void onZiriZavRequestOnlineProcess(const std::string&) override {
    p_.plain("front: onZiriZavRequestOnlineProcess (enciphered card data, not shown)");
    app("sendOnlineProcessResult: 8A023030");
    front()->sendOnlineProcessResult("8A023030");
  }
  void onZiriZavRequestFinalConfirm() override {
    p_.plain("front: onZiriZavRequestFinalConfirm");
    app("sendFinalConfirmResult: YES");
    front()->sendFinalConfirmResult(true);
  }
  void onZiriZavReturnTransactionResult(int32_t result, const Dict&) override {
    p_.plain("front: onZiriZavReturnTransactionResult: " + std::to_string(result));
    transactionResult = result;
    finish("transaction result");
  }
  void onZiriZavReturnPinEntryResult(int32_t result, const std::string& epb, const std::string& ksn) override {
    p_.plain("front: onZiriZavReturnPinEntryResult: " + std::to_string(result) + " with epb (" +
            std::to_string(epb.size()) + " hex digits) and ksn (" + std::to_string(ksn.size()) +
            " hex digits), not shown");
    pinResult = result;
    pinWithBlockAndKsn = !epb.empty() && !ksn.empty();
    finish("PIN result");
  }
  void onZiriZavError(int32_t error, const std::string& message) override {
    p_.plain("front: onZiriZavError: " + std::to_string(error) + " \"" + message + "\"");
    errors.push_back(std::to_string(error) + " " + message);
    if (connected_) finish("error");
  }
  void onZiriZavBatteryLow(int32_t status) override {
    p_.plain("front: onZiriZavBatteryLow: " + std::to_string(status));
  }

  void app(const std::string& call) { p_.plain("app:   " + call); }
  static std::shared_ptr<ZiriZavController> front() { return ZiriZavController::sharedController(); }

  std::string found_;
  bool connected_ = false;
  bool deviceInfo_ = false;
  bool finished = false;
  std::optional<int32_t> transactionResult;
  std::optional<int32_t> pinResult;
  bool pinWithBlockAndKsn = false;
  std::vector<std::string> errors;

 private:
  void finish(const std::string&) { finished = true; }
  Printer& p_;
  std::string amount_;
};

class SaleDemo {
 public:
  SaleDemo(ApiSaleOptions options, std::ostream& out)
      : options_(std::move(options)), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    std::string heading = "emv-demo sale: amount " + options_.amount + ", " +
                          (options_.stripe ? "a stripe card" : "a chip card");
    if (options_.df2a) heading += ", the reader's result DF2A " + hexOf(Bytes{*options_.df2a});
    if (options_.silentAt) heading += ", no answer to " + silentCode();
    if (options_.oldFirmware) heading += ", a reader with old firmware";
    printer_.plain(heading + "; the ZiriZav front over Bluetooth LE; the clock moves only as the demo advances it");
    const bool ok = steps();
    finish();
    if (!ok) printer_.line("FAILED: " + whyFailed());
    return ok ? 0 : 1;
  }

 private:
  std::string silentCode() const {
    if (!options_.silentAt) return "";
    char code[8];
    std::snprintf(code, sizeof code, "%04X", *options_.silentAt);
    return code;
  }

  // A command left unanswered is sent again; one that never went out, or went
  // out once, was not waiting for the answer the fault held back.
  std::string whyFailed() const {
    if (options_.silentAt && sendsOfSilent_.size() < 2) {
      return "--fault no-answer=" + silentCode() + " changed nothing: " +
             (sendsOfSilent_.empty() ? "this sale sends no " + silentCode()
                                     : "the sale waits for no answer to " + silentCode());
    }
    return "the stack did not do what this run expects";
  }

  // What the reader saw and the stack said since the last look.
  void watch() {
    if (oldReader_) return showOldFirmwareFrames();
    const auto frames = reader_->receivedFrames();
    for (size_t i = framesShown_; i < frames.size(); ++i) {
      const Bytes& f = frames[i];
      if (f == sim::EmvBleReader::startUpCommand()) {
        printer_.plain("stack -> reader  55 start-up " + spaced(f));
        printer_.plain("reader -> stack  66 start-up reply " + spaced(sim::EmvBleReader::startUpReply()));
      } else if (!f.empty() && f[0] == emv::kStart) {
        printer_.plain("stack -> reader  50 Init (stuffed frame " + spaced(f) + ")");
        const Bytes init = api_->initAnswer().payload;
        printer_.plain("reader -> stack  " + describeApiFrame(init, false));
      } else if (const auto c = emv::parseChannelFrame(f)) {
        if (c->payload.empty() || c->currentBlockIndex() != 0) continue;
        const std::string code = hexOf(Bytes(c->payload.begin(), c->payload.begin() + 2));
        if (code == silentCode()) sendsOfSilent_.push_back(printer_.seconds());
        printer_.plain("stack -> reader  " + describeApiFrame(c->payload, true) + (c->isResend() ? ", resend" : ""));
      }
    }
    framesShown_ = frames.size();
    for (const auto& line : takeReaderLines()) printer_.plain(line);
  }
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    return drive_.until(what, done, limit, mustHappen);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }

  // The one-byte frames both ways since the last step: the stack's commands as
  // the reader took them, then what the reader put on the air.
  void showOldFirmwareFrames() {
    const auto commands = oldReader_->commands();
    for (size_t i = oldCommandsShown_; i < commands.size(); ++i) {
      const auto& c = commands[i];
      if (c.id == 0xF1) {
        printer_.plain("stack -> reader  F1 " + spaced(c.data) + " acknowledgement");
      } else if (c.id == 0x50) {
        printer_.plain("stack -> reader  50 Init (one-byte command, data " + spaced(c.data) + ")");
      } else {
        printer_.plain("stack -> reader  " + hex2(c.id) + " " + describeOldData(c.id, c.data) +
                       (c.isResend ? ", resend" : ""));
      }
    }
    oldCommandsShown_ = commands.size();
    const auto notes = oldReader_->notifications();
    for (size_t i = oldNotificationsShown_; i < notes.size(); ++i) {
      // The start-up reply travels unframed, in one notification.
      if (notes[i] == sim::EmvBleReader::startUpReply()) {
        printer_.plain("stack -> reader  55 start-up " + spaced(sim::EmvBleReader::startUpCommand()));
        printer_.plain("reader -> stack  66 start-up reply " + spaced(notes[i]));
        continue;
      }
      airFromReader_.insert(airFromReader_.end(), notes[i].begin(), notes[i].end());
    }
    oldNotificationsShown_ = notes.size();
    for (const Bytes& f : takeOldFrames()) {
      if (f.size() == 4 && f[0] == 0xF1) {
        printer_.plain("reader -> stack  F1 " + spaced(Bytes(f.begin() + 1, f.end() - 1)));
      } else if (f.size() >= 5) {
        const size_t length = static_cast<size_t>(f[2]) << 8 | f[3];
        printer_.plain("reader -> stack  " + hex2(f[0]) + " (" + std::to_string(length) + " data bytes)" +
                       (f[1] == 0x01 ? ", resend" : ""));
      }
    }
  }

  // Whole frames (AA ... BB, unstuffed) from what the reader put on the air.
  std::vector<Bytes> takeOldFrames() {
    std::vector<Bytes> frames;
    for (;;) {
      const auto start = std::find(airFromReader_.begin(), airFromReader_.end(), uint8_t{0xAA});
      airFromReader_.erase(airFromReader_.begin(), start);
      Bytes frame;
      size_t i = 1;
      bool complete = false;
      for (; i < airFromReader_.size(); ++i) {
        const uint8_t b = airFromReader_[i];
        if (b == 0xBB) {
          complete = true;
          break;
        }
        if (b == 0xCC && i + 1 < airFromReader_.size()) ++i;
        frame.push_back(airFromReader_[i]);
      }
      if (!complete) return frames;
      airFromReader_.erase(airFromReader_.begin(), airFromReader_.begin() + static_cast<long>(i + 1));
      frames.push_back(std::move(frame));
    }
  }

  // A one-byte command of the stack: data shown only where it carries no card
  // data, PIN or key.
  static std::string describeOldData(uint8_t id, const Bytes& data) {
    static const std::set<uint8_t> kHidden = {0x40, 0x42, 0x78, 0x90, 0x0A};
    if (data.empty()) return "(no data)";
    if (kHidden.count(id)) return "(" + std::to_string(data.size()) + " data bytes, not shown)";
    return spaced(data);
  }

  void makeReader() {
    if (options_.oldFirmware) {
      oldReader_ = sim::ZiriZav0BleReader::create({});
      sim::ZiriZav0SaleScript::installOn(
          oldReader_, {options_.stripe ? sim::ZiriZav0SaleScript::Card::Stripe : sim::ZiriZav0SaleScript::Card::Chip, ""});
      return;
    }
    reader_ = sim::EmvBleReader::create({});
    api_ = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    sim::EmvSaleScript::Config script;
    script.card = options_.stripe ? sim::EmvSaleScript::Card::Stripe : sim::EmvSaleScript::Card::Chip;
    script.df2a = options_.df2a;
    script.silentAt = options_.silentAt;
    script_ = sim::EmvSaleScript::installOn(*api_, script);
    reader_->setInitAnswer(api_->initAnswer());
    std::weak_ptr<sim::EmvApiReader> api = api_;
    reader_->setChannelHandler([api, this](sim::EmvBleReader& r, const emv::ChannelFrame& frame) {
      if (auto a = api.lock())
        a->handle(frame, [&r, this](const emv::ChannelFrame& out) {
          if (!out.payload.empty() && out.currentBlockIndex() == 0) {
            platform::MutexLock lock(readerLinesMutex_);
            readerLines_.push_back("reader -> stack  " + describeApiFrame(out.payload, false) +
                                   (out.isResend() ? ", resend" : ""));
          }
          r.sendChannelFrame(out);
        });
    });
  }

  bool connect() {
    makeReader();
    VevErarizGenericAudioTransport::install()->attachLinkEvents();
    VevErarizController::installSaleReplyDecoder();
    installEmvReaderStack();
    manager_ = std::make_shared<SaleManager>(printer_, options_.amount);
    auto front = ZiriZavController::sharedController();
    front->setDelegate(manager_);
    printer_.plain("ZiriZav front " + front->getApiVersion() + ", build " + front->getApiBuildNumber());
    auto ga = GA_GenericAudioController::sharedController();
    if (!runUntil("Bluetooth on", [&] { return ga->isBluetoothEnabled(); }, 2s)) return false;
    const std::vector<std::string> names = {"VOZAV", "ZiriZav", "WP", "W+", "MPOS", "M360", "M368", "Test",
                                            "M368-0000000021-LE"};
    manager_->app("scanBTv4: the nine name words, 120 s");
    front->scanBTv4(names, 120);
    if (!runUntil("the reader found", [&] { return !manager_->found_.empty(); }, 5s)) return false;
    manager_->app("stopScanBTv4; connectBTv4withUUID: " + manager_->found_ + ", 120 s");
    front->stopScanBTv4();
    front->connectBTv4withUUID(manager_->found_, 120);
    if (!runUntil("the device information", [&] { return manager_->deviceInfo_; }, 15s)) return false;
    return true;
  }

  bool sale() {
    manager_->app("checkCard: checkCardTimeout 240, checkCardMode 3");
    ZiriZavController::sharedController()->checkCard(Dictionary{{"checkCardTimeout", 240}, {"checkCardMode", 3}});
    if (!runUntil("the sale's end", [&] { return manager_->finished; }, 30s)) return false;
    runFor(500ms);
    if (options_.silentAt) {
      std::string gaps;
      char text[32];
      for (size_t i = 1; i < sendsOfSilent_.size(); ++i) {
        std::snprintf(text, sizeof text, "%s%.1f", gaps.empty() ? "" : ", ", sendsOfSilent_[i] - sendsOfSilent_[i - 1]);
        gaps += text;
      }
      printer_.plain(std::to_string(sendsOfSilent_.size()) + " sends of " + silentCode() + " (" + gaps + " s apart)");
      return manager_->errors == std::vector<std::string>{"8 ZiriZavErrorType_CommError - DeviceNoRespond"};
    }
    if (options_.stripe) return manager_->pinResult == 0 && manager_->pinWithBlockAndKsn;
    const bool approvedByReader = !options_.df2a || *options_.df2a == 0x00 || *options_.df2a == 0x02;
    if (!manager_->transactionResult) return false;
    const int32_t r = *manager_->transactionResult;
    return approvedByReader ? r == 0 : (r != 0 && r != 2);
  }

  bool steps() { return connect() && sale(); }

  void finish() {
    runFor(100ms);
    ZiriZavController::sharedController()->setDelegate({});
    ZiriZavController::resetForTesting();
    VevErarizController::resetForTesting();
    ZiriZav0Controller::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    GA_GenericBTv4Controller::releaseSharedController();
    GA_BTv4Discovery::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    manager_.reset();
    reader_.reset();
    oldReader_.reset();
    printer_.flush();
    platform::Clock::setCurrent(nullptr);
  }

  // What the reader sent, noted on the radio's thread and printed by the next step.
  std::vector<std::string> takeReaderLines() {
    platform::MutexLock lock(readerLinesMutex_);
    return std::exchange(readerLines_, {});
  }

  ApiSaleOptions options_;
  platform::Mutex readerLinesMutex_;
  std::vector<std::string> readerLines_ GUARDED_BY(readerLinesMutex_);
  std::shared_ptr<platform::ManualClock> clock_;
  // Steps of kStep, each shown once its work has ended.
  demo::Drive drive_{clock_, kStep, [this] { watch(); }};
  Printer printer_;
  std::shared_ptr<sim::EmvBleReader> reader_;
  std::shared_ptr<sim::ZiriZav0BleReader> oldReader_;
  size_t oldCommandsShown_ = 0;
  size_t oldNotificationsShown_ = 0;
  Bytes airFromReader_;
  std::shared_ptr<sim::EmvApiReader> api_;
  std::shared_ptr<sim::EmvSaleScript> script_;
  std::shared_ptr<SaleManager> manager_;
  std::vector<double> sendsOfSilent_;  // clock times the unanswered command went out
  size_t framesShown_ = 0;
};

std::optional<uint32_t> hexNumber(const std::string& text, size_t digits) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

}  // namespace

int runSale(const Args& args, std::ostream& out, std::ostream& err) {
  ApiSaleOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--amount" && i + 1 < args.size()) {
      options.amount = args[++i];
    } else if (a == "--card" && i + 1 < args.size()) {
      const std::string& kind = args[++i];
      if (kind != "stripe" && kind != "chip") return usage(err);
      options.stripe = kind == "stripe";
    } else if (a == "--df2a" && i + 1 < args.size()) {
      const auto v = hexNumber(args[++i], 2);
      if (!v) return usage(err);
      options.df2a = static_cast<uint8_t>(*v);
    } else if (a == "--firmware" && i + 1 < args.size()) {
      const std::string& firmware = args[++i];
      if (firmware != "old" && firmware != "current") return usage(err);
      options.oldFirmware = firmware == "old";
    } else if (a == "--fault" && i + 1 < args.size()) {
      const std::string& fault = args[++i];
      const std::string prefix = "no-answer=";
      if (fault.rfind(prefix, 0) != 0) return usage(err);
      const auto v = hexNumber(fault.substr(prefix.size()), 4);
      if (!v) return usage(err);
      options.silentAt = static_cast<uint16_t>(*v);
    } else {
      return usage(err);
    }
  }
  if (options.amount.empty()) return usage(err);
  // The old reader's script has neither a DF2A result nor a command to leave
  // unanswered, and a stripe sale ends at the PIN, before any DF2A.
  if (options.oldFirmware && (options.df2a || options.silentAt)) {
    err << "emv-demo sale: --df2a and --fault go with the current firmware; the reader with old firmware plays "
           "neither\n";
    return 2;
  }
  if (options.stripe && options.df2a) {
    err << "emv-demo sale: --df2a: a stripe sale ends with the PIN result, before the reader's DF2A; it goes with a "
           "chip card\n";
    return 2;
  }
  return SaleDemo(options, out).run();
}

}  // namespace emvdemo
