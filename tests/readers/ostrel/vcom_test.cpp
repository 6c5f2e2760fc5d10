// vcom on the simulated jack: modes, route events, refusals, time-outs and
// whole exchanges with the simulated reader (its own modem and scripts).

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "readers/ostrel/handle_data.h"
#include "readers/ostrel/vcom.h"
#include "sim/ostrel/ostrel_jack_codec.h"
#include "sim/ostrel/ostrel_jack_reader.h"
#include "tests/readers/ostrel/ostrel_test_bytes.h"
#include "tests/support/manual_clock.h"

namespace vcom_test {

using namespace std::chrono_literals;
using sim::OstrelJackReader;

// Drives the vcom singleton against a simulated audio jack and checks what it reports through a
// recording Listener. The far end is either the scripted OstrelJackReader that plug() builds or a
// hand-made JackDevice. Each test starts in a fresh process. afterReset fetches the singleton and
// installs the listener before the test body runs, so the events that follow reach it. Time is
// simulated: drive and runFor advance the shared clock, so waits read with elapsed() are clock
// seconds. kKey is both the key each simulated reader is built with and the key tests pass to
// setMacKey, so the MAC checks on both sides use the same key.
const OstrelMacKey kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

// Every listener call as a line; calls that must come on main say so.
class Listener : public ZUdorarStateChangedListener {
 public:
  void onDevicePlugged() override { add("plugged"); }
  void onDeviceUnPlugged() override { add("unplugged"); }
  void onDeviceReady() override { add("ready"); }
  // The message is followed by " (main)" when the call arrives on the main run loop, which is how
  // tests check the thread vcom calls back on.
  void onError(int code, const std::string& message) override {
    add("error " + std::to_string(code) + " " + message + main());
  }
  // This callback locks directly rather than through add because it also keeps a copy of the
  // record. A null record is logged as "null <status>" and leaves records_ alone, so records()
  // holds only the calls that had a record.
  void dataArrive(const OstrelResultData* record, int status) override {
    std::lock_guard lock(mutex_);
    if (record) records_.push_back(*record);
    // For a record the line gives the record's own status, then the callback's status; for example
    // "record 10 0" is a status-10 reply delivered with status 0.
    lines_.push_back(record ? "record " + std::to_string(record->status) + " " + std::to_string(status)
                            : "null " + std::to_string(status));
  }
  void onTimeout() override { add("timeout" + main()); }
  void onWaitingForCardSwipe() override { add("waiting"); }
  void EmvOperationWaitiing() override { add("emv" + main()); }
  void onGetKsnCompleted(const std::string& ksn) override { add("ksn " + ksn + main()); }
  // Exactly two strings are expected, KSN then version. Any other count shows as "?", so a
  // malformed call still fails the comparison.
  void onGetKsnAndVersionCompleted(const std::vector<std::string>& v) override {
    add("ksn+version " + (v.size() == 2 ? v[0] + " " + v[1] : "?") + main());
  }
  void onDeviceKind(int kind) override { add("kind " + std::to_string(kind) + main()); }
  void onLoadParam(const std::string& param) override { add("param " + param + main()); }
  // Answers true, so the listener offers didfinishICUpdate, whose line the key-repair test waits
  // for.
  bool respondsToDidfinishICUpdate() const override { return true; }
  void didfinishICUpdate() override { add("keys repaired" + main()); }
  // Only the format id, card type, expiry and whether EMV data came are logged; the other fields
  // are not checked by any test.
  void onDecodeCompleted(const std::string& formatId, const std::string& ksn, const std::string&, int, int, int,
                         const std::string&, const std::string& cardNumber, const std::string&,
                         const std::string& expiry, const std::string&, const std::string&, const std::string&,
                         int cardType, const std::string&, const std::string& emv, const std::string&) override {
    add("decoded " + formatId + " type " + std::to_string(cardType) + " expiry " + expiry +
        (emv.empty() ? "" : " emv") + main());
  }

  // Returns a copy taken under the lock, so a test can read it while callbacks keep arriving on
  // other threads.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<OstrelResultData> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  // This suffix is added only on the main thread, so a callback from any other thread leaves the
  // line without it.
  static std::string main() { return platform::RunLoop::isMainThread() ? " (main)" : ""; }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // The mutex is mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<OstrelResultData> records_;
};

using Lines = std::vector<std::string>;

// Fixture that holds the singleton and its listener and wraps the manual clock in short helpers.
class VcomTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    listener = std::make_shared<Listener>();
    v = vcom::getInstance();
    v->setEventListener(listener);
  }
  // Drops the fixture's reference to the singleton before the process is reset.
  void beforeTearDown() override { v.reset(); }

  // Builds a simulated reader that answers in the given mode with kKey, an optional fault and a
  // named card profile, and plugs it into the jack before returning. Tests call it before open()
  // so that vcom finds a headset.
  std::shared_ptr<OstrelJackReader> plug(int mode, OstrelJackReader::Fault fault = OstrelJackReader::Fault::None,
                                         std::string card = "chip") {
    OstrelJackReader::Options o;
    o.mode = mode;
    o.macKey = kKey;
    o.fault = fault;
    o.card = std::move(card);
    auto reader = OstrelJackReader::create(o);
    reader->plug();
    return reader;
  }

  // The shared drive in 10 ms steps.
  bool drive(std::string_view what, const std::function<bool()>& done, platform::Duration limit = 20s) {
    return advanceUntil(what, done, limit);
  }
  void runFor(platform::Duration d) { advanceFor(d); }
  // True once the listener holds at least n lines. The count includes the "plugged" line that
  // comes with open(), so n is one more than the events the command itself produces.
  bool linesReach(size_t n, platform::Duration limit = 20s) {
    return drive("the listener's lines", [&] { return listener->lines().size() >= n; }, limit);
  }

  std::shared_ptr<Listener> listener;
  std::shared_ptr<vcom> v;
};

TEST_F(VcomTest, ModesChooseTheLinks) {
  EXPECT_EQ(v->getCommunicationMode(), 0);
  EXPECT_EQ(v->getSendMode(), 0);
  EXPECT_EQ(v->getRecvMode(), 0);
  struct Case {
    long mode;
    int send, recv;
  };
  // The cases run in order on one instance, so each one starts from the links the previous case
  // left. Mode 7 right after mode 1 shows 0 and 0 here, while after mode 3 (below) it keeps 1 and
  // 1.
  for (const auto& c : {Case{0, 1, 0}, Case{3, 1, 1}, Case{1, 0, 0}, Case{7, 0, 0}, Case{2, 0, 0}}) {
    v->setCommmunicatinMode(c.mode);
    EXPECT_EQ(v->getCommunicationMode(), c.mode);
    EXPECT_EQ(v->getSendMode(), c.send) << c.mode;
    EXPECT_EQ(v->getRecvMode(), c.recv) << c.mode;
  }
  // Mode 7 after mode 3 leaves the FSK links in place.
  v->setCommmunicatinMode(3);
  v->setCommmunicatinMode(7);
  EXPECT_EQ(v->getSendMode(), 1);
  EXPECT_EQ(v->getRecvMode(), 1);
}

TEST_F(VcomTest, TheFirstRouteChangeAfterOpenIsSilent) {
  auto reader = plug(OstrelJackReader::kNoMode);
  v->open();
  EXPECT_EQ(v->hasHeadset(), 1);
  reader->unplug();  // first change: the flag follows, no event
  reader->plug();    // second: heard
  reader->unplug();
  // The first "plugged" comes with open(). The second plug and the final unplug are heard; the
  // first unplug produces no line.
  EXPECT_EQ(listener->lines(), (Lines{"plugged", "plugged", "unplugged"}));
}

TEST_F(VcomTest, RefusesCommandsWithoutAHeadset) {
  v->open();
  struct Case {
    long mode;
    Lines lines;
  };
  // Every case returns -1. Mode 2 reports only the error, while modes 1 and 0 first deliver a null
  // data call with status -2 and then the error.
  const Case cases[] = {
      {2, {"unplugged", "error -2 耳机未插入 (main)"}},
      {1, {"unplugged", "null -2", "error -2 耳机未插入 (main)"}},
      {0, {"unplugged", "null -2", "error -2 耳机未插入 (main)"}},
  };
  for (const auto& c : cases) {
    // A fresh listener per case keeps each case's lines apart. The test calls onDeviceUnPlugged on
    // it directly, not through vcom, so the expected lines begin with that marker.
    auto l = std::make_shared<Listener>();
    v->setEventListener(l);
    l->onDeviceUnPlugged();
    v->setCommmunicatinMode(c.mode);
    EXPECT_EQ(v->f2f_getksn(), -1);
    EXPECT_EQ(l->lines(), c.lines) << c.mode;
  }
  // Puts the fixture's listener back so vcom stops pointing at the last case's listener.
  v->setEventListener(listener);
}

TEST_F(VcomTest, TheMacLinksNeedTheKey) {
  auto reader = plug(0);
  v->open();
  v->setCommmunicatinMode(0);
  // Mode 0 needs the MAC key. Without it the command is refused at once: it returns -1, an error
  // line is logged on main, and the reader receives nothing in the following second.
  EXPECT_EQ(v->f2f_getksn(), -1);
  EXPECT_EQ(listener->lines(), (Lines{"plugged", "error -1 MAC key not set (main)"}));
  runFor(1s);
  EXPECT_TRUE(reader->commands().empty());

  // Once the key is set, the same reader takes the command, and rejected() staying 0 shows it did
  // not reject what vcom sent.
  v->setMacKey(kKey);
  v->StartRec();
  EXPECT_EQ(v->Request_GetKsn(), 0);
  // Three lines: plugged, the earlier error and the data record.
  ASSERT_TRUE(linesReach(3));
  EXPECT_EQ(reader->commands(), (std::vector<platform::Bytes>{H("00 02 00 03 00 00")}));
  EXPECT_EQ(reader->rejected(), 0u);
  // Mode 0 sends FSK with send mode 1: the 8-byte KSN and the serial number.
  const auto records = listener->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ksnLen, 8);
  EXPECT_EQ(records[0].hardSerialNoLen, 10);
}

TEST_F(VcomTest, WaitsTheReaderTimeOutAndFiveSeconds) {
  struct Case {
    const char* name;
    std::function<int(vcom&)> send;
    platform::Bytes packet;
    double wait;
    std::string event;
  };
  // wait is the number of seconds from the packet reaching the reader to the ending event: 5 for
  // f2f_getksn, 35 for cashboxControl(30) (its 30 plus five), and 8 for Request_GetKsn, which ends
  // in an error rather than a null record.
  const Case cases[] = {
      {"f2f_getksn", [](vcom& c) { return c.f2f_getksn(); }, H("00 02 00 00 00 00"), 5, "null -3"},
      {"cashbox", [](vcom& c) { return c.cashboxControl(30); }, H("00 0B 02 1E 00 00"), 35, "null -3"},
      {"get KSN", [](vcom& c) { return c.Request_GetKsn(); }, H("00 02 00 03 00 00"), 8,
       "error -3 命令获取失败 (main)"},
  };
  for (const auto& c : cases) {
    // With Fault::Silence the reader receives the command but sends no reply, so the exchange ends
    // on vcom's own wait.
    auto reader = plug(OstrelJackReader::kNoMode, OstrelJackReader::Fault::Silence);
    auto l = std::make_shared<Listener>();
    v->setEventListener(l);
    v->open();
    ASSERT_EQ(c.send(*v), 0) << c.name;
    // drive returns as soon as the packet shows up at the reader, so sent marks when the command
    // went out.
    ASSERT_TRUE(drive("a command at the reader", [&] { return !reader->commands().empty(); })) << c.name;
    EXPECT_EQ(reader->commands().back(), c.packet) << c.name;
    const double sent = elapsed();
    // The two lines are the "plugged" from open and the ending event. The 60 s bound leaves room
    // for the longest wait, 35 s.
    ASSERT_TRUE(drive("two listener lines", [&] { return l->lines().size() >= 2; }, 60s)) << c.name;
    // The command went out at once; its wait counts from then.
    EXPECT_NEAR(elapsed() - sent, c.wait, 0.3) << c.name;
    EXPECT_EQ(l->lines().back(), c.event) << c.name;
    // Closing lets the next case plug a new reader and open again.
    v->close();
  }
}

TEST_F(VcomTest, ANewCommandEndsThePreviousWait) {
  auto reader = plug(OstrelJackReader::kNoMode, OstrelJackReader::Fault::Silence);
  v->open();
  ASSERT_EQ(v->f2f_getksn(), 0);  // would end at 5 s
  runFor(3s);
  ASSERT_EQ(v->cashboxControl(5), 0);  // ends at 3 + 10 s
  // If the first wait were still running it would fire at 5 s. The only event comes 10 s after
  // cashboxControl(5), that is at 13 s, and there is a single null line.
  const double second = elapsed();
  ASSERT_TRUE(linesReach(2));
  EXPECT_NEAR(elapsed() - second, 10, 0.3);
  EXPECT_EQ(listener->lines(), (Lines{"plugged", "null -3"}));
}

TEST_F(VcomTest, AReplyWithStatusTenSkipsTheDecoder) {
  // A device that answers any command with a status-10 reply on F2F 1k.
  class Answering : public platform::audio::JackDevice {
   public:
    // Any nonzero left sample means vcom is playing a command. The reply is encoded once, on the
    // first such buffer, as F2F 1k audio at level 0.6.
    void onOutput(const float* left, const float*, size_t frames, double) override {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < frames; ++i) heard_ = heard_ || left[i] != 0.0f;
      if (heard_ && !answered_) {
        answered_ = true;
        const platform::Bytes frame = H("6D 00 06 00 02 00 0A 00 00 63");
        mic_ = sim::ostrelJackEncode(sim::OstrelJackLink::F2F1k, frame, 0.6f);
      }
    }
    // Feeds the encoded reply to the microphone in order and copies at most what remains. Before
    // the reply exists and after it has all been played, n is 0 and the buffer is left untouched.
    void onInput(float* samples, size_t frames, double) override {
      std::lock_guard lock(mutex_);
      const size_t n = std::min(frames, mic_.size() - at_);
      std::copy_n(mic_.begin() + static_cast<long>(at_), n, samples);
      at_ += n;
    }

   private:
    std::mutex mutex_;
    bool heard_ = false, answered_ = false;
    std::vector<float> mic_;
    size_t at_ = 0;
  };
  // This device takes the place of the OstrelJackReader on the shared jack.
  platform::audio::SimulatedJack::shared().plug(std::make_shared<Answering>());
  v->open();
  v->StartRec();
  ASSERT_EQ(v->f2f_getksn(), 0);
  ASSERT_TRUE(linesReach(2));
  // The record arrives with status 10 and callback status 0 but carries no KSN, and retdata()
  // still returns the raw frame.
  EXPECT_EQ(listener->lines(), (Lines{"plugged", "record 10 0"}));
  EXPECT_EQ(listener->records().at(0).ksnLen, 0);
  EXPECT_EQ(v->retdata(), H("6D 00 06 00 02 00 0A 00 00 63"));
}

TEST_F(VcomTest, WithoutAReplyTheReplyReadersWriteNothing) {
  uint8_t ksn[8], hardNo[10];
  // ksn is filled with 0xEE, so an unchanged first byte shows nothing was written. hardNo is not
  // checked.
  std::fill(std::begin(ksn), std::end(ksn), 0xEE);
  EXPECT_EQ(v->GetExtKsnRetData(ksn, hardNo), -1);
  EXPECT_EQ(ksn[0], 0xEE);
  EXPECT_EQ(v->GetKsnRetData(), "");
  EXPECT_TRUE(v->SetNullToRetData().empty());
}

TEST_F(VcomTest, AMessageLongerThanTheLinkHoldsIsNotPlayed) {
  auto reader = plug(3);
  v->setMacKey(kKey);
  v->open();
  struct Case {
    long mode;
    size_t bytes;  // the packet: the frame adds 4, or 8 with the MAC
  };
  // Each size is more than that mode's link takes, so playCmd returns -1 and plays nothing.
  for (const auto& c : {Case{3, 432}, Case{1, 785}}) {
    v->setCommmunicatinMode(c.mode);
    // The packet is a 6-byte head made of these 4 bytes and a 4-hex-digit body length n = bytes -
    // 6, followed by n bytes of 0x11. For 432 bytes, n is 426, written as 01aa.
    std::string hex = "000b0119";
    const size_t n = c.bytes - 6;
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", n);
    hex += length;
    hex += std::string(2 * n, '1');
    EXPECT_EQ(v->playCmd(hex), -1) << c.mode;
  }
  runFor(1s);
  EXPECT_TRUE(reader->commands().empty());
}

TEST_F(VcomTest, ReadsAChipCardWithPinInModeOne) {
  auto reader = plug(1);
  v->open();
  v->setCommmunicatinMode(1);
  v->StartRec();
  ASSERT_EQ(v->Request_GetKsn(), 0);
  // Three lines: plugged, then the KSN alone and the KSN with version, both delivered on main.
  ASSERT_TRUE(linesReach(3)) << ::testing::PrintToString(listener->lines());
  EXPECT_EQ(listener->lines()[1], "ksn ffff9876543210e00102 (main)");
  EXPECT_EQ(listener->lines()[2], "ksn+version ffff9876543210e00102 V5.1.02 (main)");

  v->StartRec();
  const uint8_t ctrl[] = {0x00, 0x00, 0x00, 0x00};
  const uint8_t random[] = {0x11, 0x22, 0x33};
  const std::string amount = "12.30";
  const platform::Bytes cash(amount.begin(), amount.end());
  // linesReach(6) covers waiting, emv and the record after the three lines already logged. In mode
  // 1 the emv line has no main suffix, unlike in mode 2 below.
  ASSERT_EQ(v->stat_RezOvodur(1, 1, 2, 3, ctrl, random, cash, {}, 60, Transactioninfo()), 0);
  ASSERT_TRUE(linesReach(6, 10s));
  const Lines lines = listener->lines();
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), (Lines{"waiting", "emv", "record 0 0"}));
  const auto record = listener->records().at(0);
  EXPECT_EQ(record.cardType[0], 0x01);
  EXPECT_EQ(record.pinLen, 8);
  EXPECT_EQ(record.panLen, 8);
  EXPECT_GT(record.data55Len, 0);
  EXPECT_EQ(record.carddateLen, 4);
}

TEST_F(VcomTest, ReadsAChipCardInModeTwoThroughMain) {
  auto reader = plug(2);
  v->open();
  v->setCommmunicatinMode(2);
  v->StartRec();
  const uint8_t ctrl[] = {0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(v->stat_RezOvodur(1, 1, 2, 3, ctrl, {}, {}, {}, 60, Transactioninfo()), 0);
  ASSERT_TRUE(linesReach(4, 10s));
  const auto lines = listener->lines();
  EXPECT_EQ(lines[1], "waiting");
  EXPECT_EQ(lines[2], "emv (main)");
  // In mode 2 the card comes through onDecodeCompleted on main, with format id d, card type 1 and
  // EMV data. The expiry value is not checked.
  EXPECT_EQ(lines[3].rfind("decoded d type 1 expiry ", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find(" emv (main)"), std::string::npos) << lines[3];
}

TEST_F(VcomTest, PrintsASlipOverSeveralPackages) {
  auto reader = plug(1);
  v->open();
  v->setCommmunicatinMode(1);
  std::vector<std::string> lines;
  // Twelve lines, each made of the attribute "00" followed by 30 copies of one letter, so rmPrint2
  // has to spread them over several packages.
  for (int i = 0; i < 12; ++i) lines.push_back("00" + std::string(30, static_cast<char>('A' + i)));
  v->StartRec();
  ASSERT_EQ(v->rmPrint2(lines, 1), 0);
  ASSERT_TRUE(drive("every line printed", [&] { return reader->printedLines().size() == lines.size(); }, 20s));
  EXPECT_EQ(reader->printedLines(), lines);
  EXPECT_EQ(v->rmPrint2({"0"}, 1), -1);  // a line shorter than its attribute
}

TEST_F(VcomTest, FaultsOfTheReaderEndInTheWait) {
  // Both faults spoil the reply, so the command must end in vcom's wait with a null line and never
  // with a record.
  for (auto fault : {OstrelJackReader::Fault::BadCheck, OstrelJackReader::Fault::UnplugMidReply}) {
    auto reader = plug(1, fault);
    auto l = std::make_shared<Listener>();
    v->setEventListener(l);
    v->open();
    v->setCommmunicatinMode(1);
    v->StartRec();
    ASSERT_EQ(v->cashboxControl(1), 0);
    ASSERT_TRUE(drive("the null reply", [&] { return l->lines().size() >= 2 && l->lines().back().rfind("null", 0) == 0; }, 10s));
    for (const auto& line : l->lines()) EXPECT_EQ(line.rfind("record", 0), std::string::npos) << line;
    v->close();
    reader->unplug();
  }
}

TEST_F(VcomTest, AMacReplyIsComparedWithWhatTheCheckSaved) {
  v->setEventListener(std::make_shared<Listener>());  // the commands are refused: nothing plugged
  const platform::Bytes reply = H("6D 00 0E 00 02 06 00 00 08 11 22 33 44 00 00 00 00 2B");
  const auto data = H("01 02 03 04 05 06 07 08 11 22 33 44 A1 A2 A3 A4");
  struct Case {
    const char* name;
    std::function<void()> command;
    bool ok;
  };
  // The cases share one vcom and run in order. ParseResult is called each time with the same fixed
  // reply, so only the state the previous command left decides macOk.
  const Case cases[] = {
      {"check saves 4 bytes", [&] { v->Request_CheckMac(0, 1, {}, data); }, true},
      {"a MAC request clears them", [&] { v->Request_GetMac(0, 1, {}, data); }, true},  // status 00
      {"a different check", [&] { v->Request_CheckMac(0, 1, {}, H("01 02 03 04 99 22 33 44 A1 A2 A3 A4")); },
       false},
  };
  for (const auto& c : cases) {
    c.command();
    auto record = std::make_unique<OstrelResultData>();
    EXPECT_EQ(v->ParseResult(reply, *record), 0) << c.name;
    EXPECT_EQ(record->macOk, c.ok) << c.name;
  }
}

TEST_F(VcomTest, DetectorAndCardNumberCommandsReachTheReader) {
  auto reader = plug(1);
  v->open();
  v->setCommmunicatinMode(1);
  ASSERT_EQ(v->startDetector(0x0A, {}, {}, 20), 0);
  // The test waits for the first command before sending the second, so their order at the reader
  // is fixed.
  ASSERT_TRUE(drive("one command at the reader", [&] { return reader->commands().size() == 1; }));
  ASSERT_EQ(v->Request_GetCardNo(30), 0);
  ASSERT_TRUE(drive("two commands at the reader", [&] { return reader->commands().size() == 2; }));
  EXPECT_EQ(reader->commands(),
            (std::vector<platform::Bytes>{H("00 02 03 14 00 03 0A 00 00"), H("00 03 00 1E 00 00")}));
}

TEST_F(VcomTest, KeyRepairSendsItsPagesUntilTheReaderHasAllKeys) {
  auto reader = plug(1);
  v->open();
  v->setCommmunicatinMode(1);
  // Two keys made up here; the pages carry them as TLV after 0x31.
  OstrelCaKey first{{0xA0, 0x00, 0x00, 0x03, 0x33}, 0x03, "20241231", run(176, 0x10), 3};
  OstrelCaKey second{{0xA0, 0x00, 0x00, 0x03, 0x33}, 0x02, "20211231", run(144, 0x20), 3};
  v->setRepairKeys({first, second});
  v->StartRec();
  // With two keys the repair sends exactly two pages, one per key, and ends with the
  // didfinishICUpdate line.
  ASSERT_EQ(v->publickeyRepair(), 0);
  ASSERT_TRUE(linesReach(2, 10s)) << ::testing::PrintToString(listener->lines());
  EXPECT_EQ(listener->lines(), (Lines{"plugged", "keys repaired (main)"}));
  const auto commands = reader->commands();
  ASSERT_EQ(commands.size(), 2u);
  for (size_t page = 0; page < 2; ++page) {
    const auto& c = commands[page];
    // Every page starts with the same three bytes.
    EXPECT_EQ(platform::Bytes(c.begin(), c.begin() + 3), H("00 09 22")) << page;
    EXPECT_EQ(c[7], page) << page;  // the page number after the first byte
    const auto& key = page == 0 ? first : second;
    // 0x31, then RID, index and expiry as TLV.
    const auto head = cat({H("31 9F 06 05 A0 00 00 03 33 9F 22 01"), {key.index}, H("DF 05 04"),
                           H(page == 0 ? "20 24 12 31" : "20 21 12 31")});
    // The TLV head may sit anywhere in the page; only its presence is checked.
    EXPECT_NE(std::search(c.begin(), c.end(), head.begin(), head.end()), c.end()) << page;
  }
  // Without keys the repair cannot start.
  v->setRepairKeys({});
  // An empty key list is refused at once with -1 and reported through onLoadParam with -1.
  EXPECT_EQ(v->publickeyRepair(), -1);
  ASSERT_TRUE(linesReach(3));
  EXPECT_EQ(listener->lines().back(), "param -1 (main)");
}

}  // namespace vcom_test
