// `emv-demo print --bytes N [--receipts K] [--fault paper-out|missing-piece|silent]`:
// receipts printed on the reader through the public ZiriZav front, against the
// simulated reader over the simulated radio, on a manual clock the demo
// advances itself.
//
// The story: scan and connect by identifier, then startPrinting (K receipts,
// 30 s for the next data) → 8108; the reader acknowledges (0109) and asks for
// piece 0 of receipt 0 (010A); the front asks the app for the receipt's data
// and the app gives N bytes of printer commands (sendPrintData); the core sends
// the first 512-byte piece (8116) and the reader pulls each further piece by
// its index (010A), the core answering without asking the app again; the
// reader reports the printer (010C) and, after the last receipt, the end (0118).
//
// Frames show their code and items; the receipt's bytes (DF1C) only by their
// count. Receipts carry no card data. The phone's response acknowledgements
// are not shown.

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
#include "readers/emv/core/VevErariz_PrinterUtility.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/print_script.h"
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

enum class PrintFault { None, PaperOut, MissingPiece, Silent };

struct PrintOptions {
  size_t bytes = 0;
  int receipts = 1;
  PrintFault fault = PrintFault::None;
};

// An API frame as the trace shows it: code, then its items with their values;
// the receipt's content only by its length.
std::string describePrintFrame(const Bytes& api) {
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
    if (t == "DF1C")
      text += "DF1C (" + std::to_string(value.size()) + " bytes of the receipt)";
    else
      text += t + " " + spaced(value);
  }
  return text;
}

// The phone's response acknowledgements of the reader's requests (810B, 810D,
// 8119) are left out of the trace: the phone sends the next piece as it
// acknowledges the request for it, and the two leave in either order.
bool isResponseAck(const Bytes& api) {
  if (api.size() < 2) return false;
  const int code = api[0] << 8 | api[1];
  return code == 0x810B || code == 0x810D || code == 0x8119;
}

// A receipt of exactly n bytes made by the printer command builder: a line of
// text and a barcode, then line feeds to make up the length (only line feeds
// when n is smaller than those commands).
Bytes makeReceipt(size_t n) {
  const auto& builder = *VevErariz_PrinterUtility::sharedInstance();
  const std::string hex = builder.getUnicodeCommand("KUVARO RECEIPT 0001") + "0A" +
                          builder.getBarcodeCommand(Dictionary{{"barcodeDataString", "0001"}, {"barcodeType", "128"}});
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  if (out.size() > n) out.clear();
  out.resize(n, 0x0A);
  return out;
}

using demo::Printer;

// The app's side: prints each call of the front and answers the data request.
class PrintManager : public ZiriZavControllerDelegate {
 public:
  PrintManager(Printer& p, Bytes receipt) : p_(p), receipt_(std::move(receipt)) {}

  using ZiriZavControllerDelegate::onZiriZavBTv4Connected;
  using ZiriZavControllerDelegate::onZiriZavBTv2Connected;

  void onZiriZavBTv4DeviceListRefresh(const Arr& devices) override {
    if (devices.empty() || !found.empty()) return;
    found = devices.front().asString();
    p_.plain("front: onZiriZavBTv4DeviceListRefresh: " + found);
  }
  void onZiriZavBTv4Connected() override {
    p_.plain("front: onZiriZavBTv4Connected");
    connected = true;
  }
  void onZiriZavReturnPrintResult(int32_t result) override {
    p_.plain("front: onZiriZavReturnPrintResult: " + std::to_string(result));
    printResults.push_back(result);
  }
  void onZiriZavWaitingReprintOrPrintNext() override { p_.plain("front: onZiriZavWaitingReprintOrPrintNext"); }
  void onZiriZavRequestPrintData(int32_t index, bool isReprint) override {
    p_.plain("front: onZiriZavRequestPrintData: " + std::to_string(index) + " isReprint: " + (isReprint ? "YES" : "NO"));
    ++requests;
    app("sendPrintData: " + std::to_string(receipt_.size()) + " bytes of printer commands");
    ZiriZavController::sharedController()->sendPrintData(receipt_);
  }
  void onZiriZavPrintDataEnd() override {
    p_.plain("front: onZiriZavPrintDataEnd");
    ended = true;
  }
  void onZiriZavPrintDataCancelled() override {
    p_.plain("front: onZiriZavPrintDataCancelled");
    cancelled = true;
  }
  void onZiriZavError(int32_t error, const std::string& message) override {
    p_.plain("front: onZiriZavError: " + std::to_string(error) + " \"" + message + "\"");
    errors.push_back(std::to_string(error) + " " + message);
  }

  void app(const std::string& call) { p_.plain("app:   " + call); }

  std::string found;
  bool connected = false;
  bool ended = false;
  bool cancelled = false;
  int requests = 0;
  std::vector<int32_t> printResults;
  std::vector<std::string> errors;

 private:
  Printer& p_;
  Bytes receipt_;
};

class PrintDemo {
 public:
  PrintDemo(PrintOptions options, std::ostream& out)
      : options_(options), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    static const char* kFaults[] = {"", ", paper out", ", a request for a piece past the last",
                                    ", no answer to 8108"};
    printer_.plain("emv-demo print: " + std::to_string(options_.receipts) + " receipt(s) of " +
                   std::to_string(options_.bytes) + " bytes" + kFaults[static_cast<int>(options_.fault)] +
                   "; the ZiriZav front over Bluetooth LE; the clock moves only as the demo advances it");
    const bool ok = connect() && print();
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

  void makeReader() {
    reader_ = sim::EmvBleReader::create({});
    api_ = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    sim::EmvPrintScript::Config printing;
    printing.paperOut = options_.fault == PrintFault::PaperOut;
    printing.askPastLastPiece = options_.fault == PrintFault::MissingPiece;
    printing.silent = options_.fault == PrintFault::Silent;
    printScript_ = std::make_shared<sim::EmvPrintScript>(printing);
    sim::EmvSaleScript::Config script;
    script.printer = printScript_;
    saleScript_ = sim::EmvSaleScript::installOn(*api_, script);
    reader_->setInitAnswer(api_->initAnswer());
    std::weak_ptr<sim::EmvApiReader> api = api_;
    reader_->setChannelHandler([api, this](sim::EmvBleReader& r, const emv::ChannelFrame& frame) {
      auto a = api.lock();
      if (!a) return;
      // The phone's frame first, then what the reader answered to it.
      const size_t before = a->receivedApiFrames().size();
      std::vector<std::string> answers;
      a->handle(frame, [&r, &answers](const emv::ChannelFrame& out) {
        if (!out.payload.empty() && out.currentBlockIndex() == 0)
          answers.push_back("reader -> stack  " + describePrintFrame(out.payload) + (out.isResend() ? ", resend" : ""));
        r.sendChannelFrame(out);
      });
      const auto received = a->receivedApiFrames();
      platform::MutexLock lock(linesMutex_);
      for (size_t i = before; i < received.size(); ++i)
        if (!isResponseAck(received[i])) lines_.push_back("stack -> reader  " + describePrintFrame(received[i]));
      lines_.insert(lines_.end(), answers.begin(), answers.end());
    });
  }

  bool connect() {
    makeReader();
    VevErarizGenericAudioTransport::install()->attachLinkEvents();
    VevErarizController::installSaleReplyDecoder();
    manager_ = std::make_shared<PrintManager>(printer_, makeReceipt(options_.bytes));
    auto front = ZiriZavController::sharedController();
    front->setDelegate(manager_);
    auto ga = GA_GenericAudioController::sharedController();
    if (!runUntil("Bluetooth on", [&] { return ga->isBluetoothEnabled(); }, 2s)) return false;
    manager_->app("scanBTv4: ZiriZav, 120 s");
    front->scanBTv4(std::vector<std::string>{"ZiriZav"}, 120);
    if (!runUntil("the reader found", [&] { return !manager_->found.empty(); }, 5s)) return false;
    manager_->app("stopScanBTv4; connectBTv4withUUID: " + manager_->found + ", 120 s");
    front->stopScanBTv4();
    front->connectBTv4withUUID(manager_->found, 120);
    if (!runUntil("the connection", [&] { return manager_->connected; }, 15s)) return false;
    runFor(200ms);
    return true;
  }

  bool print() {
    manager_->app("startPrinting: " + std::to_string(options_.receipts) + ", printNextDataTimeout 30");
    ZiriZavController::sharedController()->startPrinting(options_.receipts, 30);
    const auto done = [&] { return manager_->ended || manager_->cancelled || !manager_->errors.empty(); };
    if (!runUntil("the print's end", done, 30s)) return false;
    runFor(500ms);
    const auto printed = printScript_->printed();
    switch (options_.fault) {
      case PrintFault::None: {
        printer_.plain("the reader printed " + std::to_string(printed.size()) + " receipt(s)");
        if (!manager_->ended || static_cast<int>(printed.size()) != options_.receipts) return false;
        for (const auto& r : printed)
          if (r != makeReceipt(options_.bytes)) return false;
        return manager_->errors.empty();
      }
      case PrintFault::PaperOut:
        return manager_->cancelled && manager_->printResults.size() == 2 && manager_->printResults.back() == 1;
      case PrintFault::MissingPiece:
        return manager_->errors == std::vector<std::string>{"8 ErrorType_CommError: 010A index error"};
      case PrintFault::Silent:
        return manager_->errors == std::vector<std::string>{"8 ZiriZavErrorType_CommError - DeviceNoRespond"};
    }
    return false;
  }

  void finish() {
    runFor(100ms);
    ZiriZavController::sharedController()->setDelegate({});
    ZiriZavController::resetForTesting();
    VevErarizController::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    GA_GenericBTv4Controller::releaseSharedController();
    GA_BTv4Discovery::resetForTesting();
    platform::RunLoop::main()->runUntil(clock_->ticks());
    manager_.reset();
    reader_.reset();
    for (const auto& line : takeLines()) printer_.plain(line);
    printer_.flush();
    platform::Clock::setCurrent(nullptr);
  }

  std::vector<std::string> takeLines() {
    platform::MutexLock lock(linesMutex_);
    return std::exchange(lines_, {});
  }

  PrintOptions options_;
  platform::Mutex linesMutex_;
  std::vector<std::string> lines_ GUARDED_BY(linesMutex_);
  std::shared_ptr<platform::ManualClock> clock_;
  // Steps of kStep, each shown once its work has ended.
  demo::Drive drive_{clock_, kStep, [this] { watch(); }};
  Printer printer_;
  std::shared_ptr<sim::EmvBleReader> reader_;
  std::shared_ptr<sim::EmvApiReader> api_;
  std::shared_ptr<sim::EmvPrintScript> printScript_;
  std::shared_ptr<sim::EmvSaleScript> saleScript_;
  std::shared_ptr<PrintManager> manager_;
};

std::optional<long> number(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

int runPrint(const Args& args, std::ostream& out, std::ostream& err) {
  PrintOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--bytes" && i + 1 < args.size()) {
      // Sixteen pieces of 512 bytes at most: the piece index is one byte, and
      // a demo receipt stays readable.
      const auto n = number(args[++i], 1, 16 * 512);
      if (!n) return usage(err);
      options.bytes = static_cast<size_t>(*n);
    } else if (a == "--receipts" && i + 1 < args.size()) {
      const auto n = number(args[++i], 1, 9);
      if (!n) return usage(err);
      options.receipts = static_cast<int>(*n);
    } else if (a == "--fault" && i + 1 < args.size()) {
      const std::string& fault = args[++i];
      if (fault == "paper-out")
        options.fault = PrintFault::PaperOut;
      else if (fault == "missing-piece")
        options.fault = PrintFault::MissingPiece;
      else if (fault == "silent")
        options.fault = PrintFault::Silent;
      else
        return usage(err);
    } else {
      return usage(err);
    }
  }
  if (options.bytes == 0) return usage(err);
  return PrintDemo(options, out).run();
}

}  // namespace emvdemo
