// QVWPADeviceManager on a scripted ZiriZav front: connection by name, the
// card check, the stripe with its PIN, the chip's EMV dialogue and the
// reader's errors.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVReaderBridges.h"
#include "app/payment/QVWPADeviceManager.h"
#include "app/payment/QVWPADeviceManagerSeam.h"
#include "app/ui/QVApplication.h"
#include "bridge_me_fakes.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "support/app_screen_test.h"

namespace bridgetest {
namespace {

// Stands in for the ZiriZav front that the manager drives. Each command the manager sends is
// appended as a text to `calls`, so tests can check order and count. Queries are answered from the
// public fields the tests set. The fake never calls back: tests invoke the manager's on… callbacks
// themselves to play the stack's side.
class FakeFront : public QVZiriZavFront {
 public:
  // The delegate is only recorded and the weak pointer is dropped, so nothing can reach the
  // manager through the fake.
  void setDelegate(std::weak_ptr<QVWPADeviceManager>) override { calls.push_back("setDelegate"); }
  // Keeps the names of the last scan; the timeout goes into the call text, e.g. "scan 120", which
  // the name test checks.
  void scanBTv4(const std::vector<std::string>& names, int32_t timeout) override {
    scanned = names;
    calls.push_back("scan " + std::to_string(timeout));
  }
  // The text carries both uuid and timeout ("connect uuid-1 120"), so counting it tells a fresh
  // connect from one that waited behind another.
  void connectBTv4withUUID(const std::string& uuid, int32_t timeout) override {
    calls.push_back("connect " + uuid + " " + std::to_string(timeout));
  }
  void disconnectBTv4() override { calls.push_back("disconnect"); }
  // Tests set `linkUp` to false before reporting onBTv4Disconnected, so this query and the event
  // agree.
  bool isDevicePresent() override { return present; }
  bool isPeripheralConnected(const platform::Value&) override { return linkUp; }
  void getDeviceInfo() override { calls.push_back("getDeviceInfo"); }
  // Keeps the whole last input, so the card-check test can compare the dictionary exactly: an
  // extra or missing key fails it.
  void checkCard(const platform::Dictionary& input) override {
    checkCardInput = input;
    calls.push_back("checkCard");
  }
  // Not put in `calls`: each EMV start's input is kept in order for the order-id test.
  void startEmvWithData(const platform::Dictionary& input) override { emvStarts.push_back(input); }
  void startPinEntry() override { calls.push_back("startPinEntry"); }
  // The characters are joined as decimal numbers with no separator, so a single character 35 ends
  // the text in "|35". Always reports success.
  bool setAmount(const std::string& amount, const std::string& cashback, const std::string& currency, int32_t type,
                 const std::vector<int32_t>& characters) override {
    std::string glyphs;
    for (int32_t c : characters) glyphs += std::to_string(c);
    calls.push_back("setAmount " + amount + "|" + cashback + "|" + currency + "|" + std::to_string(type) + "|" +
                    glyphs);
    return true;
  }
  void cancelSelectApplication() override { calls.push_back("cancelSelectApplication"); }
  void sendServerConnectivity(bool connected) override { calls.push_back(connected ? "connectivity yes" : "no"); }
  // Ignores its input and returns whatever the test placed in `decoded` before
  // onRequestOnlineProcess.
  platform::Dictionary decodeTlv(const std::string&) override { return decoded; }
  void sendOnlineProcessResult(const std::string& tlv) override { calls.push_back("online " + tlv); }
  void sendFinalConfirmResult(bool confirmed) override { calls.push_back(confirmed ? "final yes" : "final no"); }

  // Both match a whole call text exactly; a prefix does not count.
  bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

  std::vector<std::string> calls;
  std::vector<std::string> scanned;
  // By default the reader is present and linked, so request() can start a read with no further
  // set-up.
  bool present = true;
  bool linkUp = true;
  platform::Dictionary checkCardInput;
  std::vector<platform::Dictionary> emvStarts;
  platform::Dictionary decoded;
};

// What a swipe completion handed back. `calls` counts invocations, so tests can tell one end from
// none, or from the two the low-battery warning gives.
struct Outcome {
  int calls = 0;
  bool ok = false;
  std::shared_ptr<QVSwipeResult> result;
  // Gives -1 and an empty text when there is no result or no error, so -1 in the case tables
  // stands for a read without an error.
  int64_t code() const { return result && result->error ? result->error->code : -1; }
  std::string text() const { return result && result->error ? result->error->localizedDescription() : ""; }
};

// Builds the manager over the fake front and a QVMKDeviceManager on FakeMeStack, started before
// the ZiriZav manager is made over it. Tests then drive the manager's callbacks by hand.
class ZiriZavManagerTest : public kuvaro::testing::AppScreenTest {
 protected:
  void SetUp() override {
    AppScreenTest::SetUp();
    if (HasFatalFailure()) return;
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    front = std::make_shared<FakeFront>();
    meStack = std::make_shared<FakeMeStack>();
    me = std::make_shared<QVMKDeviceManager>(meStack);
    me->start();
    manager = QVWPADeviceManager::create(front, me);
  }
  void TearDown() override {
    // Drops the managers in the reverse of the order SetUp made them.
    manager.reset();
    me.reset();
    AppScreenTest::TearDown();
  }

  // A connect (afresh, the last link gone) whose link has come up: the
  // device information is asked over it and not yet answered.
  void connectOverALinkUp(QVWPADeviceManager::ConnectCompletion completion) {
    // Takes the last link down first, so the connect that follows is issued afresh; a connect to
    // the linked reader would otherwise be answered at once. Clearing `calls` makes
    // has("getDeviceInfo") refer only to this connect.
    front->linkUp = false;
    manager->onBTv4Disconnected();
    front->calls.clear();
    manager->connectWithCompletion("M368-0001", "uuid-1", std::move(completion));
    front->linkUp = true;
    // The link-up is reported twice, without and then with a peripheral, as the other tests do.
    // This leaves the connect waiting on the device information.
    manager->onBTv4Connected();
    manager->onBTv4Connected(platform::Value("peripheral"));
  }
  // A request with the reader's link recorded as up.
  std::shared_ptr<Outcome> request(const std::string& amount = "12.34", uint64_t kind = 0) {
    // Records the link as up with a peripheral, so the swipe starts its card check at once. The
    // outcome is shared with the completion and so outlives this call.
    manager->onBTv4Connected(platform::Value("peripheral"));
    auto outcome = std::make_shared<Outcome>();
    manager->swipeCardWithAmount(amount, kind, [outcome](bool ok, std::shared_ptr<QVSwipeResult> result) {
      ++outcome->calls;
      outcome->ok = ok;
      outcome->result = result;
    });
    return outcome;
  }
  // Check-card data for a stripe. The 18-character psamNo is cut to its first 16 for divNo and
  // kept whole as ksn. encTrack2 and encTrack3 are joined into trackMsg "E2E3". PAN is empty, so
  // the result's PAN comes from maskedPAN (see the stripe test).
  static platform::Dictionary stripe(const std::string& serviceCode) {
    return platform::Dictionary{{"PAN", platform::Value("")},
                                {"maskedPAN", platform::Value("622202******0123")},
                                {"serviceCode", platform::Value(serviceCode)},
                                {"psamNo", platform::Value("1234567890ABCDEFGH")},
                                {"encTrack2", platform::Value("E2")},
                                {"encTrack3", platform::Value("E3")}};
  }

  std::shared_ptr<FakeFront> front;
  std::shared_ptr<FakeMeStack> meStack;
  std::shared_ptr<QVMKDeviceManager> me;
  std::shared_ptr<QVWPADeviceManager> manager;
};

TEST_F(ZiriZavManagerTest, ConnectsOnlyReadersWithAZiriZavName) {
  struct Case {
    std::string name;
    bool ok;
  };
  // "zirizav-1" is refused where "ZiriZav-1234" connects, so the name check is case-sensitive; a
  // name of another series is refused too.
  for (const Case& c : {Case{"ZiriZav-1234", true}, Case{"M368-0001", true}, Case{"zirizav-1", false},
                        Case{"C-ME30-0001", false}}) {
    SCOPED_TRACE(c.name);
    front->calls.clear();
    // Each round starts with the last link gone, so an accepted name always issues its own
    // connect.
    front->linkUp = false;
    manager->onBTv4Disconnected();
    bool done = false, ok = false;
    std::optional<platform::Error> error;
    manager->connectWithCompletion(c.name, "uuid-1", [&](bool result, std::optional<platform::Error> e) {
      done = true;
      ok = result;
      error = e;
    });
    EXPECT_EQ(front->has("connect uuid-1 120"), c.ok);
    if (!c.ok) {
      // A refused name gets code -2 and never reaches the front.
      EXPECT_TRUE(done);  // on main: at once
      EXPECT_FALSE(ok);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, -2);
      EXPECT_EQ(front->calls.size(), 0u);
      continue;
    }
    EXPECT_FALSE(done) << "ready only once the link is up";
    front->linkUp = true;
    manager->onBTv4Connected();
    manager->onBTv4Connected(platform::Value("peripheral"));
    // An empty device information is enough to answer the connect.
    manager->onReturnDeviceInfo({});
    EXPECT_TRUE(done);
    EXPECT_TRUE(ok);
  }
  manager->scanBTv4();
  EXPECT_TRUE(front->has("scan 120"));
  // The scan asks the front for the manager's filter words with the same 120-second timeout as a
  // connect.
  EXPECT_EQ(front->scanned, QVWPADeviceManager::filterWords());
}

// A connect is answered when its link is up, or when it cannot come: the
// stack could not start it, gave up, or the link did not come in time. A
// failure has a text the screen shows, and the attempt is let go of in the
// stack, so the next connect starts afresh instead of being refused behind
// it. A connect asked while one is under way waits for that one.
TEST_F(ZiriZavManagerTest, AConnectIsAnsweredOnlyWhenItsLinkIsUpOrCannotCome) {
  struct Case {
    const char* what;
    std::function<void()> end;
    bool linked;
  };
  // Each `end` is one way the pending connect can finish; only the first brings the link up.
  const Case cases[] = {
      {"the link comes up",
       [&] {
         front->linkUp = true;
         manager->onBTv4Connected();
         manager->onBTv4Connected(platform::Value("peripheral"));
         manager->onReturnDeviceInfo({});
       },
       true},
      {"the stack cannot start it", [&] { manager->onError(10, "busy"); }, false},
      {"the stack fails it without a message", [&] { manager->onError(9, ""); }, false},
      {"the stack gives up", [&] { manager->onBTv4ConnectTimeout(); }, false},
      {"no link in time", [&] { advance(QVWPADeviceManager::kLinkWaitSeconds); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    front->linkUp = false;
    manager->onBTv4Disconnected();
    front->calls.clear();
    std::vector<std::pair<bool, std::optional<platform::Error>>> answers;
    // Two connects to the same reader: only one reaches the front, and the single end answers
    // both.
    for (int k = 0; k < 2; ++k)
      manager->connectWithCompletion("M368-0001", "uuid-1", [&](bool ok, std::optional<platform::Error> error) {
        answers.emplace_back(ok, error);
      });
    EXPECT_EQ(front->count("connect uuid-1 120"), 1) << "the second waits for the first";
    // One second in, neither connect is answered yet.
    advance(1.0);
    EXPECT_TRUE(answers.empty());
    c.end();
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& [ok, error] : answers) {
      EXPECT_EQ(ok, c.linked);
      if (c.linked) continue;
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, QVWPADeviceManager::kConnectFailedCode);
      EXPECT_EQ(error->localizedDescription(), QVWPADeviceManager::kConnectFailedText);
    }
    // Only a failed connect sends "disconnect", so the stack drops the attempt; a linked one keeps
    // its link.
    EXPECT_EQ(front->has("disconnect"), !c.linked);
    // A full link wait after the answer brings no second answer: the wait of an answered connect
    // ends nothing.
    advance(QVWPADeviceManager::kLinkWaitSeconds);
    EXPECT_EQ(answers.size(), 2u) << "one answer each";
    if (c.linked) continue;
    // A connect may pass no completion.
    manager->connectWithCompletion("M368-0001", "uuid-1", nullptr);
    EXPECT_EQ(front->count("connect uuid-1 120"), 2) << "the next connect starts afresh";
    // Lets this connect's own wait run out here, so it cannot answer anything in the next case.
    advance(QVWPADeviceManager::kLinkWaitSeconds);  // and ends before the next case
  }
}

// A link up is not yet a reader that reads from it: a connect is answered
// once the reader has answered the device information asked over the new
// link. Should the stack refuse that read or fail without a word, the link go
// before the answer, or no answer come in time, the connect fails with its
// text and lets the link go, instead of a screen saying ready over a link its
// reader never read from. What comes as the connect's time-out falls due (the
// clock past its wait, the time-out not yet run on main) is still the
// connect's answer.
TEST_F(ZiriZavManagerTest, AConnectIsReadyOnlyOnceTheReaderHasAnsweredOverItsLink) {
  // `somethingComes` is false for the case that is itself the time-out; the round where the
  // time-out falls due skips it.
  struct Case {
    const char* what;
    std::function<void()> then;
    bool ready;
    bool somethingComes = true;
  };
  const Case cases[] = {
      {"the reader answers", [&] { manager->onReturnDeviceInfo({}); }, true},
      {"the stack refuses the read", [&] { manager->onError(53, "VevErarizErrorType_IllegalStateException"); }, false},
      {"a stack error without a message", [&] { manager->onError(9, ""); }, false},
      {"the link goes first",
       [&] {
         front->linkUp = false;
         manager->onBTv4Disconnected();
       },
       false},
      {"no answer in time", [&] { advance(QVWPADeviceManager::kLinkWaitSeconds); }, false, false},
  };
  // In the second round the clock is moved without pumping main, so the time-out is due but not
  // yet run when the event comes; pump() then runs both. One answer with `c.ready` shows the event
  // decided it.
  for (const bool asTheTimeOutFallsDue : {false, true}) {
    for (const Case& c : cases) {
      if (asTheTimeOutFallsDue && !c.somethingComes) continue;
      SCOPED_TRACE(std::string(c.what) + (asTheTimeOutFallsDue ? ", as the time-out falls due" : ""));
      // Shared with the completion, which may outlive its case.
      auto answers = std::make_shared<std::vector<std::pair<bool, std::optional<platform::Error>>>>();
      connectOverALinkUp([answers](bool ok, std::optional<platform::Error> error) { answers->emplace_back(ok, error); });
      EXPECT_TRUE(front->has("getDeviceInfo"));
      EXPECT_TRUE(answers->empty()) << "ready before the reader has answered over the link";
      if (asTheTimeOutFallsDue) clock->advance(std::chrono::seconds(QVWPADeviceManager::kLinkWaitSeconds));
      c.then();
      pump();
      ASSERT_EQ(answers->size(), 1u) << "the connect is answered";
      const auto& [ok, error] = answers->front();
      EXPECT_EQ(ok, c.ready);
      if (!c.ready) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), QVWPADeviceManager::kConnectFailedText);
      }
      EXPECT_EQ(front->has("disconnect"), !c.ready) << "a connect that fails lets its link go";
      advance(QVWPADeviceManager::kLinkWaitSeconds);
      EXPECT_EQ(answers->size(), 1u) << "one answer";
    }
  }
}

// A screen that leaves while its connect is under way lets go of it: the
// connect ends in the stack, but nobody hears of a failure, which would
// otherwise show on the screen left to ("刷卡器连接失败…" with the reader on).
TEST_F(ZiriZavManagerTest, AConnectLetGoByItsCallerReportsNothing) {
  // With the link down, two connects wait on one attempt; the caller's disconnectBTv4 lets both
  // go.
  front->linkUp = false;
  int answers = 0;
  for (int k = 0; k < 2; ++k)
    manager->connectWithCompletion("M368-0001", "uuid-1", [&](bool, std::optional<platform::Error>) { ++answers; });
  manager->disconnectBTv4();
  EXPECT_TRUE(front->has("disconnect"));
  // Neither the wait running out nor a late time-out from the stack reaches the completions that
  // were let go of.
  advance(QVWPADeviceManager::kLinkWaitSeconds + 1);
  manager->onBTv4ConnectTimeout();
  EXPECT_EQ(answers, 0);
  bool again = false;
  manager->connectWithCompletion("M368-0001", "uuid-1", [&](bool, std::optional<platform::Error>) { again = true; });
  // Two front connects in all: the two earlier connects shared the first.
  EXPECT_EQ(front->count("connect uuid-1 120"), 2) << "the next connect starts afresh";
  // Nothing links, so the wait answers this connect, and only this one.
  advance(QVWPADeviceManager::kLinkWaitSeconds);
  EXPECT_TRUE(again) << "and is answered";
  EXPECT_EQ(answers, 0);
}

// A reader picked while another is linked, or while the connect of another
// is under way, is the one connected: the link or connect of the one before
// is let go of first (whoever waited for it hears nothing: the merchant
// picked another reader), its end ends nothing of the connect that follows,
// and the connect is answered once the reader picked has answered over its
// own link. A read waiting for the link goes on over that link. The reader
// linked, picked again, is ready at once over the link it has.
TEST_F(ZiriZavManagerTest, TheReaderPickedIsTheOneConnected) {
  // Whether the earlier reader's link was up, or its connect still pending, when the next reader
  // is picked.
  enum class Before { kLinked, kConnecting };
  struct Case {
    const char* what;
    Before before;
    bool readWaiting;
  };
  const Case cases[] = {
      {"another reader linked", Before::kLinked, false},
      {"another reader's connect under way", Before::kConnecting, false},
      {"another reader's connect under way, a read waiting for its link", Before::kConnecting, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh front and manager for each case, both over the same `me`, so no calls or link state
    // carry over from the case before.
    front = std::make_shared<FakeFront>();
    manager = QVWPADeviceManager::create(front, me);
    front->linkUp = false;
    std::vector<bool> earlier, picked;
    manager->connectWithCompletion("M368-0001", "uuid-1", [&](bool ok, std::optional<platform::Error>) {
      earlier.push_back(ok);
    });
    if (c.before == Before::kLinked) {
      front->linkUp = true;
      manager->onBTv4Connected();
      manager->onBTv4Connected(platform::Value("peripheral-1"));
      manager->onReturnDeviceInfo({});
      ASSERT_EQ(earlier, std::vector<bool>{true});
    }
    auto read = std::make_shared<Outcome>();
    if (c.readWaiting) {
      manager->swipeCardWithAmount("12.34", 0, [read](bool ok, std::shared_ptr<QVSwipeResult> result) {
        ++read->calls;
        read->ok = ok;
        read->result = result;
      });
    }
    front->calls.clear();
    manager->connectWithCompletion("M368-0002", "uuid-2", [&](bool ok, std::optional<platform::Error>) {
      picked.push_back(ok);
    });
    EXPECT_TRUE(picked.empty()) << "not ready over the other reader's link";
    // The earlier link or attempt is let go of before the picked reader's connect is issued, in
    // exactly this order.
    EXPECT_EQ(front->calls, (std::vector<std::string>{"disconnect", "connect uuid-2 120"}));
    if (c.before == Before::kLinked) {
      // Only a link that was up has an end to report; a pending connect has none.
      front->linkUp = false;
      manager->onBTv4Disconnected();  // the end of the link let go of
    }
    advance(1.0);
    EXPECT_TRUE(picked.empty());
    EXPECT_EQ(read->calls, 0) << "the read waits on, for the reader picked";
    front->linkUp = true;
    manager->onBTv4Connected();
    manager->onBTv4Connected(platform::Value("peripheral-2"));
    EXPECT_TRUE(picked.empty()) << "ready only once the reader picked has answered";
    manager->onReturnDeviceInfo({});
    EXPECT_EQ(picked, std::vector<bool>{true});
    // A waiting read starts its card check only after the picked reader's device information.
    EXPECT_EQ(front->has("checkCard"), c.readWaiting);
    advance(QVWPADeviceManager::kLinkWaitSeconds + 1);
    EXPECT_EQ(picked, std::vector<bool>{true}) << "one answer";
    // In the linked case, the one entry is the answer the earlier connect got before the pick.
    EXPECT_EQ(earlier.size(), c.before == Before::kLinked ? 1u : 0u) << "the connect let go of hears nothing";
    EXPECT_EQ(read->calls, 0) << "the read under way is not cut short";

    front->calls.clear();
    // Picking the linked reader again is answered synchronously, with no command to the front.
    manager->connectWithCompletion("M368-0002", "uuid-2", [&](bool ok, std::optional<platform::Error>) {
      picked.push_back(ok);
    });
    EXPECT_EQ(picked, (std::vector<bool>{true, true})) << "the reader linked, picked again: ready at once";
    EXPECT_EQ(front->calls, std::vector<std::string>{}) << "over the link it has";
  }
}

TEST_F(ZiriZavManagerTest, TheCardCheckAsksForExactlyTimeoutAndMode) {
  auto outcome = request();
  EXPECT_TRUE(screenShows("刷卡中..."));
  // Whole-dictionary equality: the card check sends exactly these two keys and values.
  EXPECT_EQ(front->checkCardInput,
            (platform::Dictionary{{"checkCardTimeout", platform::Value(int64_t{240})},
                                  {"checkCardMode", platform::Value(int64_t{3})}}));
}

TEST_F(ZiriZavManagerTest, ARequestWhileTheLinkIsDownFailsAndHidesTheToast) {
  // With the fake reporting the link down, the read fails at once even though request() recorded a
  // link-up, with code 0 and no card check.
  front->linkUp = false;
  auto outcome = request();
  EXPECT_FALSE(front->has("checkCard"));
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->code(), 0);
  EXPECT_EQ(outcome->text(), "设备已断开连接，请连接设备");
  EXPECT_FALSE(screenShows("刷卡中..."));
}

// The link lost while the reader had a card, a PIN or the chip's result to
// give: the read ends at once with its message and the blocking toast goes;
// the next read on the link back starts as any other.
TEST_F(ZiriZavManagerTest, TheLinkLostDuringAReadEndsItAndTheNextReadWorks) {
  // `upTo` brings a read to the point where the reader owes its card, its PIN or the chip's
  // result.
  struct Step {
    const char* what;
    std::function<void(QVWPADeviceManager&)> upTo;
  };
  const Step steps[] = {
      {"the card", [](auto&) {}},
      {"the PIN", [](auto& m) { m.onReturnCheckCardResult(4, stripe("101")); }},
      {"the chip's result",
       [](auto& m) {
         // Result 1 takes the chip path; the amount and the online step are then asked for.
         m.onReturnCheckCardResult(1, {});
         m.onRequestSetAmount();
         m.onRequestOnlineProcess("tlv");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    front->calls.clear();
    auto outcome = request();
    step.upTo(*manager);
    ASSERT_EQ(outcome->calls, 0);
    ASSERT_TRUE(screenShows("刷卡中..."));
    front->linkUp = false;
    manager->onBTv4Disconnected();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->text(), QVWPADeviceManager::kDisconnectedText);
    EXPECT_FALSE(screenShows("刷卡中..."));
    // A second drop report after the read ended gives no second end.
    manager->onBTv4Disconnected();
    EXPECT_EQ(outcome->calls, 1) << "one end";

    // With the link back, the same stripe flow through to PIN result 0 succeeds.
    front->linkUp = true;
    front->calls.clear();
    auto next = request();
    EXPECT_TRUE(front->has("checkCard"));
    manager->onReturnCheckCardResult(4, stripe("101"));
    manager->onReturnPinEntryResult(0, {});
    EXPECT_EQ(next->calls, 1);
    EXPECT_TRUE(next->ok);
  }
  // Without a read the drop says nothing.
  auto done = request();
  // Check-card result 0 ends the read (see the error table), so the drop that follows has no read
  // to end.
  manager->onReturnCheckCardResult(0, {});
  ASSERT_EQ(done->calls, 1);
  manager->onBTv4Disconnected();
  EXPECT_EQ(done->calls, 1);
}

// A reply lost on its way from the reader (the reader moved on, nothing
// comes): the read does not wait for good under its blocking toast, but ends
// a little after the reader's own time-out of the step under way, as that
// time-out would; each request of the reader within the step waits again.
TEST_F(ZiriZavManagerTest, AReadWhoseReplyNeverComesEndsAfterItsStepsTimeout) {
  using M = QVWPADeviceManager;
  // `timeout` is the reader's own time-out for the step; the manager waits that plus
  // kStepGraceSeconds.
  struct Step {
    const char* what;
    std::function<void(QVWPADeviceManager&)> upTo;
    int32_t timeout;
    int64_t code;
    std::string text;
  };
  const Step steps[] = {
      {"the card check", [](auto&) {}, M::kCheckCardTimeout, 0, "刷卡或插卡已超时\n请按开始再试一次"},
      {"the PIN", [](auto& m) { m.onReturnCheckCardResult(4, stripe("101")); }, M::kPinEntryTimeout, 1, "输入密码超时"},
      {"the chip's transaction",
       [this](auto& m) {
         m.onReturnCheckCardResult(1, {});
         // Each request of the reader restarts the wait: two gaps of kEmvStepTimeout-10 together
         // pass one step time-out, yet the read stays open, and the full wait then runs from the
         // online request.
         advance(M::kEmvStepTimeout - 10);
         m.onRequestSetAmount();
         advance(M::kEmvStepTimeout - 10);
         m.onRequestOnlineProcess("tlv");
       },
       M::kEmvStepTimeout, 5, "交易停止 - 已取消或超时"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto outcome = request();
    step.upTo(*manager);
    // One second short of the end of the wait; the two seconds after it pass the end.
    advance(step.timeout + M::kStepGraceSeconds - 1);
    ASSERT_EQ(outcome->calls, 0) << "the reader has until its own time-out, and a little more";
    EXPECT_TRUE(screenShows("刷卡中..."));
    advance(2.0);
    ASSERT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->code(), step.code);
    EXPECT_EQ(outcome->text(), step.text);
    EXPECT_FALSE(screenShows("刷卡中..."));
    // Twice the EMV step time after the end brings no second end.
    advance(M::kEmvStepTimeout * 2);
    EXPECT_EQ(outcome->calls, 1) << "one end";
  }
  // A read that ends in time leaves nothing behind to end it again.
  auto done = request();
  manager->onReturnCheckCardResult(4, stripe("101"));
  manager->onReturnPinEntryResult(0, {});
  // After a read ends in time, twice the card-check time-out passes with no further completion.
  advance(M::kCheckCardTimeout * 2);
  EXPECT_EQ(done->calls, 1);
  EXPECT_TRUE(done->ok);
}

// A read asked while the reader's link is on its way (the swipe screen
// connects as it appears) starts once the link is up and the reader has
// given its device information; a link that does not come ends it.
TEST_F(ZiriZavManagerTest, AReadAskedBeforeTheLinkIsUpWaitsForIt) {
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes ? "the link comes" : "the link does not come");
    front->calls.clear();
    front->linkUp = false;
    // The connect has no completion; the read is queued behind it before any link.
    manager->connectWithCompletion("M368-0001", "uuid-1", nullptr);
    auto outcome = std::make_shared<Outcome>();
    manager->swipeCardWithAmount("12.34", 0, [outcome](bool ok, std::shared_ptr<QVSwipeResult> result) {
      ++outcome->calls;
      outcome->ok = ok;
      outcome->result = result;
    });
    EXPECT_FALSE(front->has("checkCard"));
    EXPECT_EQ(outcome->calls, 0);
    // Two seconds in, the read is still waiting, with no card check sent.
    advance(2.0);
    if (!comes) {
      // Running out the link wait ends the waiting read with the disconnected text, and no card
      // check was ever sent.
      advance(QVWPADeviceManager::kLinkWaitSeconds);
      EXPECT_EQ(outcome->calls, 1);
      EXPECT_EQ(outcome->text(), QVWPADeviceManager::kDisconnectedText);
      EXPECT_FALSE(screenShows("刷卡中..."));
      EXPECT_FALSE(front->has("checkCard"));
      continue;
    }
    front->linkUp = true;
    manager->onBTv4Connected();
    manager->onBTv4Connected(platform::Value("peripheral"));
    // A link up is not enough: the card check waits for the device information.
    EXPECT_FALSE(front->has("checkCard")) << "the reader is busy with its device information";
    manager->onReturnDeviceInfo({});
    EXPECT_TRUE(front->has("checkCard"));
    EXPECT_EQ(outcome->calls, 0);
    EXPECT_TRUE(screenShows("刷卡中..."));
    // The link wait does not end a read that has already started.
    advance(QVWPADeviceManager::kLinkWaitSeconds);
    EXPECT_EQ(outcome->calls, 0) << "the read under way is not cut short";
    manager->onReturnCheckCardResult(4, stripe("101"));
    manager->onReturnPinEntryResult(0, {});
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->ok);
  }
}

TEST_F(ZiriZavManagerTest, ServiceCodesDecideBetweenPinEntryAndTheChip) {
  struct Case {
    std::string serviceCode;
    bool pin;
    int64_t code;
    std::string text;
  };
  // A leading 2 or 6 is refused with one text and code 0, "101" goes on to PIN entry, and a code
  // one digit short fails with code 5.
  const std::vector<Case> cases = {
      {"201", false, 0, "请使用IC类型进行操作"},
      {"601", false, 0, "请使用IC类型进行操作"},
      {"101", true, -1, ""},
      {"10", false, 5, "刷卡或插卡不正常\n请按开始再试一次"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serviceCode);
    front->calls.clear();
    auto outcome = request();
    manager->onReturnCheckCardResult(4, stripe(c.serviceCode));
    EXPECT_EQ(front->has("startPinEntry"), c.pin);
    EXPECT_EQ(outcome->calls, c.pin ? 0 : 1);
    if (!c.pin) {
      EXPECT_EQ(outcome->code(), c.code);
      EXPECT_EQ(outcome->text(), c.text);
      EXPECT_FALSE(screenShows("刷卡中..."));
    }
  }
}

TEST_F(ZiriZavManagerTest, AStripeIsFilledAndThePinResultEndsTheRead) {
  struct Case {
    int32_t pinResult;
    bool ok;
    int64_t code;
    std::string text;
  };
  // PIN results 0 and 5 succeed; 1 and 2 each have their own text; 4, 7 and 42 share a text. Every
  // failure has code 1.
  const std::vector<Case> cases = {
      {0, true, -1, ""},          {5, true, -1, ""},
      {1, false, 1, "用户取消密码输入"}, {2, false, 1, "输入密码超时"},
      {4, false, 1, "密码输入失败"},   {7, false, 1, "密码输入失败"},
      {42, false, 1, "密码输入失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinResult);
    auto outcome = request();
    // Check-card result 7 also leads to PIN entry. Whatever the PIN result, the result's fields
    // are filled from the stripe data and the PIN dictionary, as checked below.
    manager->onReturnCheckCardResult(7, stripe("101"));
    manager->onReturnPinEntryResult(c.pinResult, platform::Dictionary{{"epb", platform::Value("EPB")},
                                                                      {"ksn", platform::Value("K")}});
    ASSERT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->ok, c.ok);
    EXPECT_EQ(outcome->code(), c.code);
    EXPECT_EQ(outcome->text(), c.text);
    const auto& r = *outcome->result;
    EXPECT_EQ(r.cardType, 0u);
    EXPECT_EQ(r.PAN, "622202******0123");
    EXPECT_EQ(r.divNo, "1234567890ABCDEF");
    EXPECT_EQ(r.ksn, "1234567890ABCDEFGH");
    EXPECT_EQ(r.trackMsg, "E2E3");
    EXPECT_EQ(r.epb, "EPB");
    // The PIN dictionary's "ksn" goes into randomNumberBack, not into ksn.
    EXPECT_EQ(r.randomNumberBack, "K");
  }
}

TEST_F(ZiriZavManagerTest, TheDeviceNumberFallsBackToTheStacksKsn) {
  auto data = stripe("101");
  // With no psamNo, the 20-character ksn from the stack fills psamNo whole and divNo with its
  // first 16 characters.
  data.erase("psamNo");
  data.set("ksn", platform::Value("FFFF9876543210E00001"));
  auto outcome = request();
  manager->onReturnCheckCardResult(4, data);
  manager->onReturnPinEntryResult(0, {});
  ASSERT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->result->divNo, "FFFF9876543210E0");
  EXPECT_EQ(outcome->result->psamNo, "FFFF9876543210E00001");
}

TEST_F(ZiriZavManagerTest, TheAmountAnswerFollowsTheKindOfRequest) {
  struct Case {
    uint64_t kind;
    std::string call;
  };
  // Kind 0 sends the amount with type 0, kind 1 sends "0.00" with type 3, and kind 2 sends the
  // amount with type 6. Each has an empty cashback, currency 156 and the single character 35.
  for (const Case& c : {Case{0, "setAmount 12.34||156|0|35"}, Case{1, "setAmount 0.00||156|3|35"},
                        Case{2, "setAmount 12.34||156|6|35"}}) {
    request("12.34", c.kind);
    manager->onReturnCheckCardResult(1, {});
    manager->onRequestSetAmount();
    EXPECT_TRUE(front->has(c.call)) << c.call;
  }
}

TEST_F(ZiriZavManagerTest, EachEmvStartHasItsOwnOrderIdAndRandom) {
  for (int i = 0; i < 2; ++i) {
    request();
    manager->onReturnCheckCardResult(1, {});
  }
  ASSERT_EQ(front->emvStarts.size(), 2u);
  // Each EMV start gets a 32-character and a 16-character uppercase hex value, and neither repeats
  // across the two starts.
  const std::regex orderId("[0-9A-F]{32}"), random("[0-9A-F]{16}");
  std::set<std::string> orderIds, randoms;
  for (const auto& input : front->emvStarts) {
    const auto id = input.get("orderID").asString();
    const auto number = input.get("randomNumber").asString();
    EXPECT_TRUE(std::regex_match(id, orderId)) << id;
    EXPECT_TRUE(std::regex_match(number, random)) << number;
    orderIds.insert(id);
    randoms.insert(number);
    EXPECT_EQ(input.get("checkCardTimeout").asInt(), 240);
    EXPECT_EQ(input.get("emvOption").asInt(), 1);
  }
  EXPECT_EQ(orderIds.size(), 2u);
  EXPECT_EQ(randoms.size(), 2u);
}

TEST_F(ZiriZavManagerTest, TheOnlineStepIsAnsweredAtOnceAndFillsTheChipResult) {
  struct Case {
    std::string c0, sn, divNo;
  };
  // A 20-character C0 gives an upper-cased first 16 as sn and the first 16 as given as divNo; an
  // 18-character C0 is kept whole and unchanged for both.
  for (const Case& c : {Case{"abcdef0123456789wxyz", "ABCDEF0123456789", "abcdef0123456789"},
                        Case{"abcdef0123456789wx", "abcdef0123456789wx", "abcdef0123456789wx"}}) {
    SCOPED_TRACE(c.c0);
    auto outcome = request();
    manager->onReturnCheckCardResult(1, {});
    front->decoded = platform::Dictionary{{"C0", platform::Value(c.c0)},   {"5F34", platform::Value("01")},
                                          {"C2", platform::Value("9F2601")}, {"CA", platform::Value("RND")},
                                          {"C8", platform::Value("T2")},     {"encOnlineMessage", platform::Value("PIN")}};
    manager->onRequestOnlineProcess("TLV");
    // The online step is answered at once with this fixed TLV, before the read has its result.
    EXPECT_TRUE(front->has("online 8A023030"));
    EXPECT_EQ(outcome->calls, 0);
    manager->onRequestFinalConfirm();
    EXPECT_TRUE(front->has("final yes"));
    // Transaction result 2 also ends the read as a success, with the chip fields from the decoded
    // TLV.
    manager->onReturnTransactionResult(2, {});
    ASSERT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->ok);
    const auto& r = *outcome->result;
    EXPECT_EQ(r.cardType, 1u);
    EXPECT_EQ(r.sn, c.sn);
    EXPECT_EQ(r.divNo, c.divNo);
    EXPECT_EQ(r.f23, "001");
    EXPECT_EQ(r.f55, "9F2601");
    EXPECT_EQ(r.trackRandom, "RND");
    EXPECT_EQ(r.trackMsg, "T2");
    EXPECT_EQ(r.cardPwd, "PIN");
  }
}

TEST_F(ZiriZavManagerTest, TransactionResultsAndReaderErrors) {
  struct Case {
    std::function<void(QVWPADeviceManager&)> event;
    bool ok;
    int64_t code;
    std::string text;
  };
  // Transaction result 0 succeeds; 1 and 12 share a text and 9 has its own, all with code 5. Error
  // 3 keeps its message with " \n" appended, error 8 replaces its message with a type name, and
  // error 11 keeps it as it came. Check-card results 0 and 3 end with their own codes.
  const std::vector<Case> cases = {
      {[](auto& m) { m.onReturnTransactionResult(0, {}); }, true, -1, ""},
      {[](auto& m) { m.onReturnTransactionResult(1, {}); }, false, 5, "交易不成功"},
      {[](auto& m) { m.onReturnTransactionResult(9, {}); }, false, 5, "卡已拔出"},
      {[](auto& m) { m.onReturnTransactionResult(12, {}); }, false, 5, "交易不成功"},
      {[](auto& m) { m.onError(3, "busy"); }, false, 3, "busy \n"},
      {[](auto& m) { m.onError(8, "x"); }, false, 8, "ZiriZavErrorType_CommError "},
      {[](auto& m) { m.onError(11, "as it came"); }, false, 11, "as it came"},
      {[](auto& m) { m.onReturnCheckCardResult(0, {}); }, false, 0, "刷卡或插卡已超时\n请按开始再试一次"},
      {[](auto& m) { m.onReturnCheckCardResult(3, {}); }, false, 3, "刷卡不良好"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto outcome = request();
    cases[i].event(*manager);
    ASSERT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->ok, cases[i].ok);
    EXPECT_EQ(outcome->code(), cases[i].code);
    EXPECT_EQ(outcome->text(), cases[i].text);
    // Every one of these ends the read once and takes the loading toast down.
    EXPECT_FALSE(screenShows("刷卡中..."));
  }
}

TEST_F(ZiriZavManagerTest, AnApplicationChoiceIsRefusedWithItsMessageAndCancelled) {
  auto outcome = request();
  manager->onReturnCheckCardResult(1, {});
  ASSERT_TRUE(screenShows("刷卡中..."));
  // Two applications offered: the manager cancels the choice and shows its refusal instead of
  // completing the read.
  manager->onRequestSelectApplication(platform::Array{platform::Value("VISA"), platform::Value("PBOC")});
  EXPECT_TRUE(front->has("cancelSelectApplication"));
  EXPECT_TRUE(pumpUntil("the refusal", [] { return screenShows("错误的事件返回，不可能要求应用选择！"); }));
  EXPECT_FALSE(screenShows("刷卡中..."));
  EXPECT_EQ(outcome->calls, 0);
}

TEST_F(ZiriZavManagerTest, ALowBatteryWarningComesBeforeTheResult) {
  auto outcome = request();
  manager->onReturnCheckCardResult(1, {});
  // The warning is given through the read's completion, before the read has ended.
  manager->onBatteryLow(2);
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->text(), "电量过低");
  manager->onReturnTransactionResult(0, {});
  // The same completion is called a second time, with the success.
  EXPECT_EQ(outcome->calls, 2);
  EXPECT_TRUE(outcome->ok);
}

TEST_F(ZiriZavManagerTest, DeviceInformationAnnouncesTheReadersSerial) {
  std::string serial;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      QVGetDeviceKSNNotification, nullptr,
      [&](const platform::Notification& n) { serial = n.userInfo.get(QVDeviceKSNKey).asString(); });
  // A link-up without a peripheral is enough to ask for the device information.
  manager->onBTv4Connected();
  EXPECT_TRUE(front->has("getDeviceInfo"));
  // The pinKsn is posted unchanged as the serial.
  manager->onReturnDeviceInfo(platform::Dictionary{{"pinKsn", platform::Value("FFFF9876543210E00001")}});
  EXPECT_EQ(serial, "FFFF9876543210E00001");
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ZiriZavManagerTest, WithoutARecordedReaderTheMeManagerConnectsFirst) {
  // With the ME stack's Bluetooth off and no ZiriZav reader recorded, the swipe goes to the ME
  // manager's connect, whose toast shows, and the front gets no card check.
  meStack->state = QVMEStack::kBluetoothOff;
  auto outcome = std::make_shared<Outcome>();
  manager->swipeCardWithAmount("1.00", 0, [outcome](bool, std::shared_ptr<QVSwipeResult>) { ++outcome->calls; });
  const auto text = platform::Bundle::main()->localizedString("device_not_connected", "InfoPlist");
  ASSERT_TRUE(pumpUntil("the connect's toast", [&] { return screenShows(text); }));
  EXPECT_FALSE(screenShows("刷卡中..."));
  EXPECT_FALSE(front->has("checkCard"));
  EXPECT_EQ(outcome->calls, 0);
}

}  // namespace
}  // namespace bridgetest
