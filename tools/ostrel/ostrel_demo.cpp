/*
 * Runs the Bluetooth path of the demo against the simulated reader. It searches, opens the first
 * reader found, sets the fault, asks for the extended KSN, reads the card with a PIN, prints a
 * two-copy slip and closes. Receiver turns every stack callback into a printed line and records
 * events, reply records and discovered identifiers under one mutex. Demo issues each request and
 * then advances its manual clock until the matching record or failure shows up in Receiver.
 * refusal checks the options for both links, and run sends --link audio to the headset jack demo
 * and everything else here.
 */
#include "tools/ostrel/ostrel_demo.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "readers/ostrel/ostrel_communication_manager.h"
#include "sim/ostrel/ostrel_reader.h"
#include "tools/demo/demo_amount.h"
#include "tools/demo/demo_printer.h"

namespace ostreldemo {

namespace {

using namespace std::chrono_literals;
using Fault = sim::OstrelReader::Fault;

// The identifier the simulated reader is created with, so it is what discovery reports and what
// openDevice is called with.
constexpr const char* kReaderIdentifier = "0A0C0000-0000-4000-8000-000000000001";

// The six fault names of the Bluetooth reader. main checks --fault against this table, and refusal
// narrows it further for the jack.
const std::map<std::string, Fault>& faults() {
  static const std::map<std::string, Fault> table{
      {"none", Fault::None},         {"silence", Fault::Silence},         {"bad-check", Fault::BadCheck},
      {"status01", Fault::Status01}, {"link-drop", Fault::LinkDrop}, {"bluetooth-off", Fault::BluetoothOff},
  };
  return table;
}

// Two uppercase hex digits per byte, so {0x0A, 0xFF} gives "0AFF". A length of zero or below gives
// an empty string.
std::string hexOf(const uint8_t* bytes, int length) {
  std::string out;
  char two[3];
  for (int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

using demo::Printer;

// What the demo learnt from a reply record: what it prints, nothing more.
struct Reply {
  int status = 0;           // dataArrive's status: 0, -3, -4
  int readerStatus = 0;     // the record's
  uint8_t cls = 0, code = 0;
  std::string psam;         // hex
  int cardType = -1;
  std::string cardNumber;   // masked
  int trackLength = 0, pinLength = 0, sequenceLength = 0, field55Length = 0;
};

// Every call of the stack, printed; replies kept for the demo's steps.
class Receiver : public CommunicationCallBack, public DeviceSearchListener {
 public:
  explicit Receiver(Printer& printer) : printer_(printer) {}

  // Every call adds one Reply, null record included, so nextReply sees each answer. A null record
  // leaves readerStatus at 0 and cardType at -1, and keeps only status.
  void dataArrive(const OstrelResultData* record, int status) override {
    Reply r;
    r.status = status;
    if (record) {
      r.readerStatus = record->status;
      r.cls = record->command[0];
      r.code = record->command[1];
      // The PSAM number is capped at 100 bytes of hex.
      r.psam = hexOf(record->psamno, std::min(record->psamnoLen, 100));
      // The type is taken only from a one-byte field; otherwise it stays -1.
      if (record->cardTypeLen == 1) r.cardType = record->cardType[0];
      const int plain = std::max<int>(0, std::min<int>(record->cardPlaintextLen, 50));
      r.cardNumber = masked(std::string(reinterpret_cast<const char*>(record->cardPlaintext), plain));
      // The track length printed is the encrypted and plaintext lengths added together.
      r.trackLength = record->trackEncryptionLen + record->trackPlaintextLen;
      r.pinLength = record->pinLen;
      r.sequenceLength = record->xulieDataLen;
      r.field55Length = record->data55Len;
      char head[80];
      std::snprintf(head, sizeof head, "dataArrive: reply %02X/%02X, reader status %d", r.cls, r.code,
                    r.readerStatus);
      printer_.line(head);
    } else {
      printer_.line("dataArrive: no record, status " + std::to_string(status));
    }
    platform::MutexLock lock(mutex_);
    replies_.push_back(r);
  }
  void onTimeout() override { event("onTimeout: the reader ran out of time"); }
  void onWaitingForCardSwipe() override { event("onWaitingForCardSwipe: insert, swipe or tap the card"); }
  void EmvOperationWaitiing() override { event("EmvOperationWaitiing: the card is being read"); }
  void onICResponse(int result, const std::string&, const std::string&) override {
    event("onICResponse: " + std::to_string(result));
  }
  void onLoadParam(const std::string& param) override { event("onLoadParam: " + param); }
  void onDeviceKind(int kind) override { event("onDeviceKind: " + std::to_string(kind)); }
  void onError(int64_t code, const std::string& msg) override {
    event("onError: code " + std::to_string(code) + (msg.empty() ? "" : " " + msg));
  }
  void closeOk() override { event("closeOk"); }
  void onGetKsnCompleted(const std::string& ksn) override { event("onGetKsnCompleted"); }
  void onGetKsnAndVersionCompleted(const std::vector<std::string>&) override { event("onGetKsnAndVersionCompleted"); }
  void onDecodeCompleted(const std::string&, const OstrelDecodeCompleted&) override { event("onDecodeCompleted"); }
  // The "mainKey" entry holds the reader's identifier, and the entry stored under that identifier
  // is printed beside it. Identifiers are kept in discovery order.
  void discoverBLeDevice(const platform::Dictionary& device) override {
    const std::string id = device.get("mainKey").asString();
    printer_.line("found " + device.get(id).asString() + "  " + id);
    platform::MutexLock lock(mutex_);
    found_.push_back(id);
  }
  void discoverComplete() override { event("discoverComplete"); }

  size_t replyCount() {
    platform::MutexLock lock(mutex_);
    return replies_.size();
  }
  // Answers nullopt when the index is past the records received so far.
  std::optional<Reply> reply(size_t index) {
    platform::MutexLock lock(mutex_);
    if (index >= replies_.size()) return std::nullopt;
    return replies_[index];
  }
  // Matches by prefix over every event of the run, so counts only grow.
  int count(const std::string& prefix) {
    platform::MutexLock lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::vector<std::string> found() {
    platform::MutexLock lock(mutex_);
    return found_;
  }

 private:
  void event(const std::string& text) {
    printer_.line(text);
    platform::MutexLock lock(mutex_);
    events_.push_back(text);
  }

  Printer& printer_;
  platform::Mutex mutex_;
  std::vector<Reply> replies_ GUARDED_BY(mutex_);
  std::vector<std::string> events_ GUARDED_BY(mutex_);
  std::vector<std::string> found_ GUARDED_BY(mutex_);
};

using demo::Call;

class Demo {
 public:
  Demo(const Options& options, std::ostream& out)
      : options_(options), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    platform::Clock::setCurrent(clock_);
    platform::DateFormatter::setDefaultTimeZone(platform::TimeZone::utc());
    printer_.plain("ostrel-demo: card " + options_.card + ", fault " + options_.fault + ", amount " +
                   options_.amount + (options_.patchedModule ? ", a module that needs its patch" : "") +
                   "; the clock moves only as the demo advances it");
    const int status = steps();
    finish();
    return status;
  }

 private:
  // Prints at once. This printer has no held lines to flush first, unlike the jack demo's.
  int fail(const std::string& why) {
    printer_.line("FAILED: " + why);
    return 1;
  }

  // A lost link takes precedence over a timeout. With neither recorded, "extended KSN" becomes "no
  // answer to the extended KSN". The counts cover the whole run, not just the last command.
  std::string noAnswer(const std::string& what) {
    if (receiver_->count("onError") > 0) return what + ": the link was lost";
    return receiver_->count("onTimeout") > 0 ? what + ": the reader timed out" : "no answer to the " + what;
  }

  // With `mustHappen` false the condition may not come (the reader times
  // out), and a give-up is the run's to tell.
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    platform::ClockDrive how;
    how.step = kStep;
    how.mayGiveUp = !mustHappen;
    return platform::advanceUntil(*clock_, what, done, limit, how);
  }

  // Waits for the next reply record or report after `seen`, onTimeout, or
  // onError: a lost link ends the wait of the command it took.
  std::optional<Reply> nextReply(size_t seen, platform::Duration limit) {
    // The counts are taken before waiting so that only a new onTimeout or onError ends the wait.
    // The result is the record at index seen, or nullopt if the wait ended without one.
    const int timeouts = receiver_->count("onTimeout");
    const int errors = receiver_->count("onError");
    runUntil("the next reply, onTimeout or onError", [&] {
      return receiver_->replyCount() > seen || receiver_->count("onTimeout") > timeouts ||
             receiver_->count("onError") > errors;
    }, limit, false);
    return receiver_->reply(seen);
  }

  int steps() {
    sim::OstrelReader::Options readerOptions;
    readerOptions.identifier = kReaderIdentifier;
    readerOptions.card = options_.card;
    readerOptions.patchedModule = options_.patchedModule;
    reader_ = sim::OstrelReader::create(readerOptions);
    receiver_ = std::make_shared<Receiver>(printer_);
    // The manager is the process-wide instance; finish resets it so a later run starts fresh.
    manager_ = OstrelCommunicationManagerBase::getInstance();
    printer_.line("stack " + manager_->GetSDKVerson());
    manager_->setCommunication(receiver_);

    printer_.plain("-- search (3000 ms)");
    // The wait may give up after 5 s. The found list, not discoverComplete, decides whether the
    // run continues.
    manager_->searchDevices(receiver_, 3000);
    runUntil("discoverComplete", [&] { return receiver_->count("discoverComplete") > 0; }, 5s, false);
    const auto found = receiver_->found();
    if (found.empty()) return fail("no reader found");

    printer_.plain("-- open " + found.front() + " (30000 ms)");
    {
      // The lambda captures copies of the manager and the id and a weak receiver, not references
      // into this scope. The clock loop polls done() while openDevice's 30000 ms runs on the
      // manual clock, and the 35 s limit leaves room beyond it.
      auto manager = manager_;
      std::weak_ptr<CommunicationCallBack> receiver = receiver_;
      const std::string id = found.front();
      Call<int> open([manager, receiver, id] { return manager->openDevice(id, receiver, 30000); });
      if (!runUntil("openDevice to return", [&] { return open.done(); }, 35s)) return fail("open did not return");
      printer_.line("openDevice: " + std::to_string(open.get()) +
                    (manager_->transport()->isPatch() ? ", module ready" : ""));
      if (open.get() != 0) return fail("the reader did not connect");
    }
    // The fault is set only after the connection, so search and open always run without it.
    reader_->setFault(faults().at(options_.fault));

    printer_.plain("-- extended KSN");
    // Each command records replyCount first, so nextReply waits for the record that comes after
    // it.
    size_t seen = receiver_->replyCount();
    manager_->Request_GetExtKsn();
    auto ksn = nextReply(seen, 15s);
    if (!ksn) return fail(noAnswer("extended KSN"));
    // Both the callback status and the reader's own status must be zero.
    if (ksn->status != 0) return fail("extended KSN: status " + std::to_string(ksn->status));
    if (ksn->readerStatus != 0) return fail("extended KSN: reader status " + std::to_string(ksn->readerStatus));
    printer_.line("PSAM number " + ksn->psam);

    printer_.plain("-- card read with PIN, amount " + options_.amount);
    seen = receiver_->replyCount();
    const uint8_t ctrl[4] = {0, 0, 0, 0};
    // The amount goes to the reader as its characters, as in the jack demo.
    const platform::Bytes cash(options_.amount.begin(), options_.amount.end());
    manager_->stat_RezOvodur(1, 1, 2, 3, ctrl, {}, cash, {}, 60, Transactioninfo());
    auto card = nextReply(seen, 70s);
    if (!card) return fail(noAnswer("card read"));
    if (card->status != 0 || card->readerStatus != 0)
      return fail("card read: status " + std::to_string(card->status) + ", reader status " +
                  std::to_string(card->readerStatus));
    printer_.line("card type " + std::string(card->cardType == 1 ? "chip (01)" : "magnetic stripe (00)") +
                  ", card number " + card->cardNumber);
    printer_.line("encrypted track " + std::to_string(card->trackLength) + " bytes, PIN block " +
                  std::to_string(card->pinLength) + " bytes, sequence number " +
                  std::to_string(card->sequenceLength) + " byte(s), field 55 " +
                  std::to_string(card->field55Length) + " bytes");

    printer_.plain("-- slip, two copies");
    const std::vector<std::string> slip = {
        "11POS 签购单",
        "00商户名称: Kuvaro 演示商户",
        "00卡号: " + card->cardNumber,
        "00交易类型: 消费",
        "00金额: RMB " + options_.amount,
        "00持卡人签名:",
    };
    // The count is recorded before rmPrint3, so the completion record is the next one after it.
    seen = receiver_->replyCount();
    const int printed = manager_->rmPrint3(slip, 2, 0);
    printer_.line("rmPrint3: " + std::to_string(printed));
    // A nonzero answer from rmPrint3 means the request was not taken, and nothing is waited for.
    if (printed != 0) return fail("the slip was refused");
    auto done = nextReply(seen, 40s);
    if (!done || done->status != 0) return fail("the slip was not printed");
    // Half a second more on the clock before reading printedLines, so lines after the completion
    // record are counted.
    runFor(500ms);
    const auto lines = reader_->printedLines();
    printer_.line("the reader printed " + std::to_string(lines.size()) + " lines:");
    for (const auto& l : lines) printer_.plain("    | " + l);

    printer_.plain("-- close");
    {
      auto manager = manager_;
      // closeDevice is also wrapped in a Call, and done() is polled while the clock advances.
      Call<bool> close([manager] {
        manager->closeDevice();
        return true;
      });
      if (!runUntil("closeDevice to return", [&] { return close.done(); }, 10s)) return fail("close did not return");
    }
    printer_.line(std::string("connected: ") + (manager_->isConnected() ? "yes" : "no"));
    return 0;
  }

  // Advances in steps of kStep without flushing, since Receiver prints each line as it arrives.
  void runFor(platform::Duration d) {
    platform::ClockDrive how;
    how.step = kStep;
    platform::advanceFor(*clock_, d, how);
  }

  // The manager is released before its singleton is reset, then the reader. The final 100 ms runs
  // what remains on the manual clock.
  void finish() {
    manager_.reset();
    OstrelCommunicationManagerBase::resetForTesting();
    reader_.reset();
    runFor(100ms);
  }

  Options options_;
  std::shared_ptr<platform::ManualClock> clock_;
  Printer printer_;
  std::shared_ptr<sim::OstrelReader> reader_;
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<OstrelCommunicationManagerBase> manager_;
};

}  // namespace

// True only for the six Bluetooth names; main checks --fault with it before refusal.
bool isFault(const std::string& name) { return faults().count(name) > 0; }

// The amount is checked first for both links. For audio, --patched is refused and the fault must
// be one of the jack's. Otherwise any --mode, even --mode 1, is refused because the optional has a
// value.
std::string refusal(const Options& options) {
  if (std::string why = demo::amountRefusal(options.amount); !why.empty()) return why;
  if (options.link == "audio") {
    if (options.patchedModule)
      return "--patched: the memory patch is the Bluetooth module's; the reader on the headset jack has none";
    if (!isAudioFault(options.fault))
      return "--fault " + options.fault +
             ": the reader on the headset jack cannot play it (silence, bad-check or link-drop)";
  } else if (options.audioMode) {
    return "--mode: the headset jack's communication mode goes with --link audio";
  }
  return "";
}

// Anything but "audio" runs the Bluetooth demo.
int run(const Options& options, std::ostream& out) {
  return options.link == "audio" ? runAudio(options, out) : Demo(options, out).run();
}

}  // namespace ostreldemo
