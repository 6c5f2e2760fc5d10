// ostrel-demo --link audio: vcom against the simulated reader on the
// simulated headset jack.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "readers/ostrel/vcom.h"
#include "sim/ostrel/ostrel_jack_reader.h"
#include "tools/demo/demo_printer.h"
#include "tools/ostrel/ostrel_demo.h"

namespace ostreldemo {

namespace {

using namespace std::chrono_literals;
using demo::Printer;
using sim::OstrelJackReader;

// The MAC key the demo's reader and stack share (the FSK links only; modes 1
// and 2 send no MAC). A demo value, not a key of any reader.
constexpr OstrelMacKey kDemoMacKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The faults the jack reader plays, by the names the Bluetooth side uses. A
// dropped link on the jack is the reader leaving it halfway through its first
// reply, the nearest a cable comes to a radio link going down.
const std::map<std::string, OstrelJackReader::Fault>& audioFaults() {
  // Only these four names are valid on the jack; isAudioFault checks against this table, and
  // refusal turns down any other --fault when the link is audio.
  static const std::map<std::string, OstrelJackReader::Fault> table{
      {"none", OstrelJackReader::Fault::None},
      {"silence", OstrelJackReader::Fault::Silence},
      {"bad-check", OstrelJackReader::Fault::BadCheck},
      {"link-drop", OstrelJackReader::Fault::UnplugMidReply},
  };
  return table;
}

// Every listener call, printed with card data redacted; what the steps wait for, counted.
class JackListener : public ZUdorarStateChangedListener {
 public:
  explicit JackListener(Printer& printer) : printer_(printer) {}

  void onDevicePlugged() override { event("onDevicePlugged"); }
  void onDeviceUnPlugged() override { event("onDeviceUnPlugged"); }
  void onError(int code, const std::string& message) override {
    event("onError: " + std::to_string(code) + " " + message);
  }
  // With no record, only the status is logged. With a record, the header line is always built, and
  // card details are added only for a successful 02/A0 reply, which is the mode 1 completion the
  // steps wait for.
  void dataArrive(const OstrelResultData* record, int status) override {
    if (!record) {
      event("dataArrive: no record, status " + std::to_string(status));
      return;
    }
    char head[80];
    std::snprintf(head, sizeof head, "dataArrive: reply %02X/%02X, reader status %d", record->command[0],
                  record->command[1], record->status);
    std::string line = head;
    if (record->command[0] == 0x02 && record->command[1] == 0xA0 && record->status == 0) {
      // Clamps the plaintext length to 0..50 before building the string. A length of 16 takes 16
      // bytes, -1 gives an empty number, and 80 reads only 50.
      const int plain = std::max<int>(0, std::min<int>(record->cardPlaintextLen, 50));
      line += "\n    card type " + std::string(record->cardType[0] == 1 ? "chip (01)" : "magnetic stripe (00)") +
              ", card number " + masked(std::string(reinterpret_cast<const char*>(record->cardPlaintext), plain)) +
              "\n    encrypted track " + std::to_string(record->trackEncryptionLen) + " bytes, PIN block " +
              std::to_string(record->pinLen) + " bytes, sequence number " + std::to_string(record->xulieDataLen) +
              " byte(s), field 55 " + std::to_string(record->data55Len) + " bytes";
      platform::MutexLock lock(mutex_);
      // Kept for the slip; in mode 1 this is the only place the number is stored.
      cardNumber_ = masked(std::string(reinterpret_cast<const char*>(record->cardPlaintext), plain));
    }
    event(line);
  }
  void onTimeout() override { event("onTimeout"); }
  void onWaitingForCardSwipe() override { event("onWaitingForCardSwipe: insert, swipe or tap the card"); }
  void EmvOperationWaitiing() override { event("EmvOperationWaitiing: the card is being read"); }
  void onGetKsnCompleted(const std::string&) override { event("onGetKsnCompleted"); }
  void onGetKsnAndVersionCompleted(const std::vector<std::string>& v) override {
    event("onGetKsnAndVersionCompleted: version " + (v.size() == 2 ? v[1] : std::string("?")));
  }
  // Byte counts are half of each string's length, two characters per byte, so a 32-character
  // encTracks prints as 16 bytes.
  void onDecodeCompleted(const std::string& formatId, const std::string&, const std::string& encTracks, int, int,
                         int, const std::string&, const std::string& cardNumber, const std::string& pan,
                         const std::string& expiry, const std::string&, const std::string&, const std::string&,
                         int cardType, const std::string& serial, const std::string& emv,
                         const std::string&) override {
    {
      platform::MutexLock lock(mutex_);
      cardNumber_ = masked(cardNumber);
    }
    event("onDecodeCompleted: format " + formatId + "\n    card type " +
          std::string(cardType == 1 ? "chip (01)" : "magnetic stripe (00)") + ", card number " + masked(cardNumber) +
          "\n    encrypted track " + std::to_string(encTracks.size() / 2) + " bytes, PAN block " +
          std::to_string(pan.size() / 2) + " bytes, sequence number " + std::to_string(serial.size() / 2) +
          " byte(s), field 55 " + std::to_string(emv.size() / 2) + " bytes, expiry " +
          (expiry.empty() ? "none" : "present"));
  }

  // Counts every event so far whose text starts with prefix, so counts only grow. "onError" also
  // matches "onError: 3 ...", and "dataArrive: no record" matches every null-record line.
  int count(const std::string& prefix) {
    platform::MutexLock lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.starts_with(prefix) ? 1 : 0;
    return n;
  }
  // The masked number from the last card read in either mode, or empty if no read has completed.
  std::string cardNumber() {
    platform::MutexLock lock(mutex_);
    return cardNumber_;
  }

 private:
  // Uses hold rather than line, so a callback's text waits until the drive flushes between clock
  // steps. It is recorded for count at the same time.
  void event(const std::string& text) {
    printer_.hold(text);
    platform::MutexLock lock(mutex_);
    events_.push_back(text);
  }

  Printer& printer_;
  platform::Mutex mutex_;
  std::vector<std::string> events_ GUARDED_BY(mutex_);
  std::string cardNumber_ GUARDED_BY(mutex_);
};

class AudioDemo {
 public:
  AudioDemo(const Options& options, std::ostream& out)
      : options_(options), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  // Makes the manual clock the process clock and UTC the default zone so that printed times come
  // only from the demo's own advances. finish runs whatever steps returned, failures included.
  int run() {
    platform::Clock::setCurrent(clock_);
    platform::DateFormatter::setDefaultTimeZone(platform::TimeZone::utc());
    printer_.plain("ostrel-demo: headset jack, mode " + std::to_string(options_.audioMode.value_or(1)) + ", card " +
                   options_.card + ", fault " + options_.fault + ", amount " + options_.amount +
                   "; the clock moves only as the demo advances it");
    const int status = steps();
    finish();
    return status;
  }

 private:
  // Flushes the held listener lines first so the FAILED line comes after them.
  int fail(const std::string& why) {
    printer_.flush();
    printer_.line("FAILED: " + why);
    return 1;
  }

  // With `mustHappen` false the condition may not come (a fault), and a
  // give-up is the run's to tell.
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                bool mustHappen = true) {
    // Starts from the shared drive so every wait flushes held lines the same way, changing only
    // whether a timeout is allowed.
    platform::ClockDrive how = drive();
    how.mayGiveUp = !mustHappen;
    const bool ok = platform::advanceUntil(*clock_, what, done, limit, how);
    printer_.flush();
    return ok;
  }
  void runFor(platform::Duration d) {
    platform::advanceFor(*clock_, d, drive());
    printer_.flush();
  }
  // Steps of kStep, the lines held flushed before the first look and after
  // each step, once its work has ended.
  platform::ClockDrive drive() {
    platform::ClockDrive how;
    how.step = kStep;
    how.afterStep = [this] { printer_.flush(); };
    how.afterStepAtStart = true;
    return how;
  }

  // The simulated reader and the stack get the same mode and MAC key, and the listener is attached
  // before open, so the plug event reaches it.
  int steps() {
    const int mode = options_.audioMode.value_or(1);
    OstrelJackReader::Options readerOptions;
    readerOptions.mode = mode;
    readerOptions.card = options_.card;
    readerOptions.macKey = kDemoMacKey;
    reader_ = OstrelJackReader::create(readerOptions);
    listener_ = std::make_shared<JackListener>(printer_);
    stack_ = vcom::getInstance();
    printer_.line("stack " + vcom::GetSDKVerson());
    stack_->setMacKey(kDemoMacKey);
    stack_->setEventListener(listener_);
    stack_->setCommmunicatinMode(mode);

    printer_.plain("-- plug the reader into the jack, open");
    // Plugs in before open and then advances 50 ms. If no onDevicePlugged has been recorded by
    // then, the run fails before any request.
    reader_->plug();
    stack_->open();
    runFor(50ms);
    printer_.line("route headset: " + std::to_string(stack_->hasHeadset()));
    if (listener_->count("onDevicePlugged") == 0) return fail("the reader is not heard in the jack");

    // The fault is set only after the reader is heard, so plugging and open always run without it
    // and the fault acts from the KSN request on.
    reader_->setFault(audioFaults().at(options_.fault));

    printer_.plain("-- KSN and version");
    stack_->StartRec();
    stack_->Request_GetKsn();
    // A fault ends the wait with what the stack reports of it.
    const auto ksnOrFailure = [&] {
      return listener_->count("onGetKsnAndVersionCompleted") > 0 || listener_->count("onError") > 0 ||
             listener_->count("onTimeout") > 0 || listener_->count("dataArrive: no record") > 0;
    };
    runUntil("the KSN, onError, onTimeout or no record", ksnOrFailure, 12s, false);
    // Success is judged only by whether the KSN arrived, whatever ended the wait.
    if (listener_->count("onGetKsnAndVersionCompleted") == 0) {
      // Whether the reader is still in the jack tells a dropped link from a mute reader.
      printer_.line("route headset: " + std::to_string(stack_->hasHeadset()));
      return fail("no KSN");
    }

    printer_.plain("-- card read with PIN, amount " + options_.amount);
    stack_->StartRec();
    const uint8_t ctrl[4] = {0, 0, 0, 0};
    // The amount goes to the reader as its characters: "1.00" becomes the four bytes '1', '.',
    // '0', '0'.
    const platform::Bytes cash(options_.amount.begin(), options_.amount.end());
    stack_->stat_RezOvodur(1, 1, 2, 3, ctrl, {}, cash, {}, 60, Transactioninfo());
    // Mode 2 reports the read through onDecodeCompleted, and mode 1 through the raw successful
    // 02/A0 record. The event text is matched as a prefix.
    const std::string done = mode == 2 ? "onDecodeCompleted" : "dataArrive: reply 02/A0, reader status 0";
    // The wait also ends on a null record, so the second test is needed. A no-record ending
    // returns true but leaves count(done) at zero.
    if (!runUntil("the read's end", [&] { return listener_->count(done) > 0 || listener_->count("dataArrive: no record") > 0; }, 70s) ||
        listener_->count(done) == 0)
      return fail("the card was not read");

    printer_.plain("-- slip, two copies");
    const std::vector<std::string> slip = {
        "11POS 签购单",
        "00商户名称: Kuvaro 演示商户",
        "00卡号: " + listener_->cardNumber(),
        "00交易类型: 消费",
        "00金额: RMB " + options_.amount,
        "00持卡人签名:",
    };
    stack_->StartRec();
    const int printed = stack_->rmPrint3(slip, 2, 0);
    printer_.line("rmPrint3: " + std::to_string(printed));
    if (printed != 0) return fail("the slip was refused");
    // Two copies of the six slip lines means at least 12 printed lines. The extra second then lets
    // any further lines arrive before they are listed.
    if (!runUntil("both copies printed", [&] { return reader_->printedLines().size() >= 2 * slip.size(); }, 40s))
      return fail("the slip was not printed");
    runFor(1s);
    const auto lines = reader_->printedLines();
    printer_.line("the reader printed " + std::to_string(lines.size()) + " lines:");
    for (const auto& l : lines) printer_.plain("    | " + l);

    printer_.plain("-- close");
    // The stack is closed before the reader leaves the jack. The 50 ms afterwards runs on the
    // manual clock whatever the unplug sets off.
    stack_->close();
    reader_->unplug();
    runFor(50ms);
    return 0;
  }

  // The stack is dropped before the vcom singleton and the simulated jack are reset, and the
  // reader is released last. The final 100 ms lets pending work run, and flush, on the
  // still-current manual clock.
  void finish() {
    stack_.reset();
    vcom::resetForTesting();
    platform::audio::SimulatedJack::resetForTesting();
    reader_.reset();
    runFor(100ms);
  }

  Options options_;
  std::shared_ptr<platform::ManualClock> clock_;
  Printer printer_;
  std::shared_ptr<OstrelJackReader> reader_;
  std::shared_ptr<JackListener> listener_;
  std::shared_ptr<vcom> stack_;
};

}  // namespace

// True only for the four names in audioFaults; refusal uses this for the jack.
bool isAudioFault(const std::string& name) { return audioFaults().count(name) > 0; }

// Each call builds a fresh AudioDemo with its own clock and printer.
int runAudio(const Options& options, std::ostream& out) { return AudioDemo(options, out).run(); }

}  // namespace ostreldemo
