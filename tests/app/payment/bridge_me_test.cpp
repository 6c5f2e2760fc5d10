// QVMKDeviceManager on a scripted ME-series stack: finding and connecting a
// reader, the close event, the card read (stripe with PIN, chip through EMV),
// the MAC and the loads of keys and parameters.

#include <gtest/gtest.h>

#include <atomic>

#include "app/model/QVKeyResponses.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVReaderBridges.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVToast.h"
#include "app/util/QVCardNumber.h"
#include "bridge_me_fakes.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "support/app_screen_test.h"
#include "support/bounded_wait.h"

namespace bridgetest {
namespace {

using namespace std::chrono_literals;

// calls counts completions so a test can require exactly one. code and text stay 0 and empty when
// no error was given.
struct ConnectResult {
  bool done = false;
  int calls = 0;
  bool ok = false;
  int64_t code = 0;
  std::string text, name, uuid;
};

class MeManagerTest : public kuvaro::testing::AppScreenTest {
 protected:
  // The application starts before the manager, each test gets a fresh fake stack, and the two
  // observers count connect and disconnect notifications.
  void SetUp() override {
    AppScreenTest::SetUp();
    if (HasFatalFailure()) return;
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    stack = std::make_shared<FakeMeStack>();
    manager = std::make_shared<QVMKDeviceManager>(stack);
    manager->start();
    auto& center = platform::NotificationCenter::defaultCenter();
    tokens.push_back(center.addObserver(QVMKDeviceDidConnectNotification, nullptr,
                                        [this](const platform::Notification&) { ++connects; }));
    tokens.push_back(center.addObserver(QVMKDeviceDidDisconnectNotification, nullptr,
                                        [this](const platform::Notification&) { ++disconnects; }));
  }
  void TearDown() override {
    // A sync on the reader queue returns only after the work queued before it has run, so no
    // reader work is still running when the observers go and the manager is released.
    pumpUntil("the reader queue idle", [] {
      bool idle = false;
      QVMKDeviceManager::readerQueue()->sync([&] { idle = true; });
      return idle;
    });
    for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    manager.reset();
    AppScreenTest::TearDown();
  }

  // Only starts the connect; the returned result fills in as main is pumped.
  std::shared_ptr<ConnectResult> connect() {
    auto result = std::make_shared<ConnectResult>();
    manager->connectWithCompletion(recorder(result));
    return result;
  }
  // A completion that keeps what it was told in `result`.
  static QVMKDeviceManager::ConnectCompletion recorder(std::shared_ptr<ConnectResult> result) {
    // The completion holds the result by shared pointer, so a late answer still has a live record
    // to write into.
    return [result](bool ok, std::optional<platform::Error> error, std::string name, std::string uuid) {
      result->done = true;
      ++result->calls;
      result->ok = ok;
      if (error) {
        result->code = error->code;
        result->text = error->localizedDescription();
      }
      result->name = name;
      result->uuid = uuid;
    };
  }
  // One found reader whose name the manager accepts, so the connect succeeds; the fatal checks
  // stop the calling test otherwise.
  void connected() {
    stack->setFound({{"C-ME30-0001", "uuid-me"}});
    auto result = connect();
    ASSERT_TRUE(pumpUntil("the connection", [&] { return result->done; }));
    ASSERT_TRUE(result->ok);
  }
  // One read; the result once it reached main.
  std::shared_ptr<std::shared_ptr<QVSwipeResult>> read(const std::string& amount) {
    // The outer pointer stays until the completion stores the read's result in it, so null means
    // the read has not ended.
    auto out = std::make_shared<std::shared_ptr<QVSwipeResult>>();
    manager->swipeCardWithAmount(amount, [out](std::shared_ptr<QVSwipeResult> r) { *out = r; });
    return out;
  }
  std::shared_ptr<QVSwipeResult> readResult(const std::string& amount) {
    auto out = read(amount);
    // When the pump gives up, the result is null and codeOf reports -1.
    pumpUntil("the read's result", [&] { return *out != nullptr; });
    return *out;
  }
  // A chip read that has reached the EMV start.
  std::shared_ptr<std::shared_ptr<QVSwipeResult>> chipReadStarted(const std::string& amount = "12.34") {
    stack->device->cardReaderModule->presented = {kQVMECardChip};
    auto out = read(amount);
    pumpUntil("the EMV start", [&] { return stack->log->count("startEmv") == 1; });
    return out;
  }
  // Gives -1 for no result or a result without an error, which the tests use as success.
  static int64_t codeOf(const std::shared_ptr<QVSwipeResult>& r) { return r && r->error ? r->error->code : -1; }
  static std::string textOf(const std::shared_ptr<QVSwipeResult>& r) {
    return r && r->error ? r->error->localizedDescription() : "";
  }

  std::shared_ptr<FakeMeStack> stack;
  std::shared_ptr<QVMKDeviceManager> manager;
  std::vector<platform::NotificationCenter::Token> tokens;
  int connects = 0, disconnects = 0;
};

// ---- connection ----

TEST_F(MeManagerTest, ConnectOutcomesByBluetoothAndFoundReaders) {
  // Off gives -1 and unavailable gives -2, each with empty name and uuid. A found M368 reader is
  // refused with -9 and its name and uuid are returned. Both accepted names connect, post one
  // connect notification and show the connected toast.
  struct Case {
    int32_t state;
    std::vector<std::pair<std::string, std::string>> found;
    bool ok;
    int64_t code;
    std::string text, name, uuid;
  };
  const std::vector<Case> cases = {
      {QVMEStack::kBluetoothOn, {{"C-ME30-0001", "u1"}}, true, 0, "", "", ""},
      {QVMEStack::kBluetoothOn, {{"Party-1", "u2"}}, true, 0, "", "", ""},
      {QVMEStack::kBluetoothOn, {{"M368-0001", "u3"}}, false, -9, "无法连接至该设备", "M368-0001", "u3"},
      {QVMEStack::kBluetoothOff, {{"C-ME30-0001", "u1"}}, false, -1, "请打开蓝牙", "", ""},
      {QVMEStack::kBluetoothUnavailable, {}, false, -2, "当前设备不支持蓝牙", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found.empty() ? "none" : c.found.front().first);
    stack->state = c.state;
    stack->setFound(c.found);
    // Marks the device alive again for each case, so no case starts with the link down.
    stack->device->alive = true;
    const int before = connects;
    auto result = connect();
    ASSERT_TRUE(pumpUntil("the result", [&] { return result->done; }));
    EXPECT_EQ(result->ok, c.ok);
    EXPECT_EQ(result->code, c.code);
    EXPECT_EQ(result->text, c.text);
    EXPECT_EQ(result->name, c.name);
    EXPECT_EQ(result->uuid, c.uuid);
    EXPECT_EQ(connects - before, c.ok ? 1 : 0);
    EXPECT_EQ(manager->isDeviceConnected(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(screenShows("设备已连接"));
    }
    // No alert may be left up, for failures as well as successes.
    EXPECT_EQ(platform::ui::Application::shared()->topAlert(), nullptr);
    // Disconnect for the next case.
    manager->onConnectionClosed(nullptr);
    // Five seconds let the previous case's toasts time out before the next case checks the screen.
    advance(5);
  }
}

// A reader switched on just before the connect is heard a moment later: the
// connect listens for a while (its loading toast up) before it says none is
// there.
TEST_F(MeManagerTest, WithNoReaderHeardYetTheConnectListensForAWhile) {
  // The search window in seconds; the cases are placed just inside it.
  const double window = platform::toSeconds(QVMKDeviceManager::kSearchWindow);
  struct Case {
    const char* what;
    double heardAfter;  // seconds into the search; < 0: never
    bool ok;
  };
  // Cases: heard at 0.3 s, heard 0.05 s before the window ends, and never heard.
  for (const Case& c : {Case{"heard", 0.3, true}, Case{"heard late", window - 0.05, true},
                        Case{"never heard", -1, false}}) {
    SCOPED_TRACE(c.what);
    stack->setFound({});
    manager->onConnectionClosed(nullptr);
    pump();
    auto result = connect();
    // The search must already be waiting on the clock before it is advanced; otherwise the advance
    // could be lost before the wait starts.
    ASSERT_TRUE(waitForClockWaiters("the search"));
    // A never-heard case still stops 0.05 s short of the window, so the connect must still be
    // listening at this point.
    const double quiet = c.heardAfter >= 0 ? c.heardAfter : window - 0.05;
    advance(quiet);
    ASSERT_TRUE(waitForClockWaiters("the search, still listening"));
    pump();
    EXPECT_FALSE(result->done) << "gave up after " << quiet << " s";
    EXPECT_TRUE(screenShows(QVMKDeviceManager::kSearchingText));
    if (c.heardAfter >= 0) stack->setFound({{"C-ME30-0001", "u1"}});
    // 0.1 s more carries every case 0.05 s past a window that ends at the late point. A reader
    // that appeared in time connects; none gives -2 and no connect to u1.
    advance(0.1);
    ASSERT_TRUE(pumpUntil("the result", [&] { return result->done; }));
    EXPECT_EQ(result->ok, c.ok);
    EXPECT_EQ(result->code, c.ok ? 0 : -2);
    EXPECT_EQ(result->text, c.ok ? "" : "未搜索到设备，请确认刷卡器是否开启");
    EXPECT_EQ(stack->log->count("connect u1"), c.ok ? 1u : 0u);
    // One second after the result, the searching toast must be gone.
    advance(1);
    EXPECT_FALSE(screenShows(QVMKDeviceManager::kSearchingText));
    stack->log->clear();
  }
}

// Two found readers give a sheet: the first shown under its own reader label, then M368, then
// cancel. Picking button 1 refuses the M368 reader with -9 before any driver connect.
TEST_F(MeManagerTest, TwoReadersGiveASheetInDiscoveryOrderAndTheChoiceDecides) {
  stack->setFound({{"C-ME30-0001", "u1"}, {"M368-0001", "u2"}});
  auto result = connect();
  auto sheet = waitForAlert();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->alertKind(), "sheet");
  EXPECT_EQ(sheet->alertButtonTitles(), (std::vector<std::string>{"鲁维尔刷卡器(C-ME30-0001)", "M368-0001", "取消"}));
  sheet->tapAlertButton(1);
  ASSERT_TRUE(pumpUntil("the chosen reader's result", [&] { return result->done; }));
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->code, -9);
  EXPECT_EQ(result->text, "请连接到正确的设备");
  EXPECT_EQ(result->name, "M368-0001");
  EXPECT_EQ(result->uuid, "u2");
  EXPECT_EQ(stack->log->count("connect "), 0u);
}

// Cancelling the sheet ends the connect, whether the sheet came from the
// connect's own look at the found readers or from the caller's list: the
// completion comes once, as a failed connect with no reader chosen, the
// loading toast goes, and nothing is connected.
TEST_F(MeManagerTest, CancelOnTheSheetEndsTheConnectOnceAsFailedAndHidesTheLoadingToast) {
  // Two readers so that both paths put up a sheet; TY-2 is shown under its own label.
  const QVMKDeviceManager::Devices two = {{"C-ME30-0001", "u1"}, {"TY-2", "u2"}};
  stack->setFound(two);
  struct Case {
    const char* what;
    std::function<void(QVMKDeviceManager::ConnectCompletion)> start;
  };
  const Case cases[] = {
      {"the found readers", [&](auto done) { manager->connectWithCompletion(std::move(done)); }},
      {"the caller's list", [&](auto done) { manager->connectWithUUIDs(two, std::move(done), false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The loading toast goes up first so that the check can see whether the cancel takes it down.
    QVToast::showLoadingToastWithText("正在搜索设备...");
    auto result = std::make_shared<ConnectResult>();
    c.start(recorder(result));
    auto sheet = waitForAlert();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->alertButtonTitles()[1], "TY刷卡器(TY-2)");
    ASSERT_TRUE(screenShows("正在搜索设备..."));
    // Button 2 is the cancel, after the two readers.
    sheet->tapAlertButton(2);
    ASSERT_TRUE(pumpUntil("the connect's end", [&] { return result->done; }));
    // Five seconds more before the count check, so a late second completion would show up.
    advance(5);
    EXPECT_EQ(result->calls, 1);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->code, QVSwipeCardReaders::kErrorChoiceCancelled) << "a cancel, not a failure to connect";
    EXPECT_EQ(result->name, "");
    EXPECT_EQ(result->uuid, "");
    EXPECT_FALSE(screenShows("正在搜索设备..."));
    EXPECT_EQ(stack->log->count("connect "), 0u);
    EXPECT_FALSE(manager->isDeviceConnected());
  }
}

// With a live reader, connect answers synchronously on main and never asks for the Bluetooth state
// again.
TEST_F(MeManagerTest, ALiveReaderAnswersAtOnceWithoutBluetooth) {
  connected();
  const auto asked = stack->log->count("bluetoothState");
  auto result = connect();
  EXPECT_TRUE(result->done);  // already on main: at once
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(stack->log->count("bluetoothState"), asked);
}

// The close event shows the disconnect toast, posts exactly one disconnect notification, and
// leaves no connection and an empty ksn.
TEST_F(MeManagerTest, ACloseEventDropsTheReader) {
  connected();
  advance(5);
  manager->onConnectionClosed(nullptr);
  EXPECT_TRUE(screenShows("设备已断开连接"));
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(manager->isDeviceConnected());
  EXPECT_EQ(manager->connectedKsn(), "");
}

TEST_F(MeManagerTest, TheBridgesGiveTheCsnReadAtConnection) {
  QVMKDeviceManager::setDefaultManager(manager);
  // Bridges made before the connect report no ksn; afterwards they report the csn read during the
  // connect.
  auto bridges = QVMKDeviceManager::makeReaderBridges();
  EXPECT_EQ(bridges->meReaderKsn(), std::nullopt);
  connected();
  EXPECT_EQ(bridges->meReaderKsn(), stack->device->csn);
  // The default manager is cleared so it does not outlive the test.
  QVMKDeviceManager::setDefaultManager(nullptr);
}

// ---- card read ----

TEST_F(MeManagerTest, ThePromptCarriesTheAmountAndAnEmptyOneStartsEmvWithZero) {
  connected();
  struct Case {
    std::string amount, prompt, emvAmount;
  };
  // An empty amount gives the bare prompt and EMV amount "0"; 12.34 appears in both. The open
  // always asks for 60 s.
  for (const Case& c : {Case{"", "请刷卡或者插入IC卡", "0"},
                        Case{"12.34", "输入金额为: 12.34, 请刷卡或者插入IC卡", "12.34"}}) {
    auto out = chipReadStarted(c.amount);
    EXPECT_TRUE(stack->log->has("open " + c.prompt + " 60"));
    EXPECT_TRUE(stack->log->has("startEmv " + c.emvAmount));
    // An onError with no error ends each read, so the next one can reach its EMV start.
    manager->onError(*stack->device->emv->controller, std::nullopt);
    pumpUntil("the result", [&] { return *out != nullptr; });
    stack->log->clear();
  }
}

TEST_F(MeManagerTest, CardPresentationFailures) {
  connected();
  struct Case {
    std::vector<int32_t> presented;
    int64_t code;
    std::string text, display;
  };
  // No card type gives 200, two types at once give 300, and the unknown type 6 gives 400. Only the
  // first two check the display.
  const std::vector<Case> cases = {
      {{}, 200, "无法打开设备中的读卡模块", "刷卡失败"},
      {{4, 5}, 300, "设备打开了过多的读卡模块", "请不要同时使用多种类型的卡"},
      {{6}, 400, "设备返回了错误码", ""},
  };
  for (const auto& c : cases) {
    stack->device->cardReaderModule->presented = c.presented;
    auto result = readResult("1.00");
    EXPECT_EQ(codeOf(result), c.code);
    EXPECT_EQ(textOf(result), c.text);
    if (!c.display.empty()) {
      EXPECT_TRUE(stack->log->has("lcd " + c.display));
    }
  }
}

// A stripe read asks the swiper with model 2, key 4, then the PIN pad with key 2, 60 s and
// identityHash as the symbol. cardPwd is the lowercase hex of the default PIN block 12 AB 34 CD 56
// EF 78 90, and ksn is the csn.
TEST_F(MeManagerTest, AStripeWithTrackTwoOnlyIsReadWithItsPin) {
  connected();
  QVMESwipeResult swipe;
  swipe.rsltType = 0;
  swipe.acctId = "6222021234567890123";
  swipe.identityHash = "HASH";
  swipe.secondTrackData = {'A', 'B', '1', '2'};
  stack->device->swiperModule->swipe = swipe;
  stack->device->cardReaderModule->presented = {kQVMECardStripe};
  auto result = readResult("1.00");
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->cardType, 0u);
  EXPECT_EQ(result->cardNo, "6222021234567890123");
  EXPECT_EQ(result->maskedPAN, QVCardNumber::masked("6222021234567890123"));
  EXPECT_EQ(result->accountHash, "HASH");
  EXPECT_EQ(result->firstTrackString, "");
  EXPECT_EQ(result->secondTrackString, "AB12");
  EXPECT_EQ(result->thirdTrackString, "");
  EXPECT_EQ(result->ksn, stack->device->csn);
  EXPECT_EQ(result->cardPwd, "12ab34cd56ef7890");
  EXPECT_TRUE(stack->log->has("encrypt 2 4 BY_UNIONPAY_MODEL"));
  EXPECT_TRUE(stack->log->has("pin 2 60 HASH"));
  EXPECT_TRUE(stack->log->has("lcd 密码输入完成"));
}

TEST_F(MeManagerTest, ThePinGetsWhatIsLeftOfSixtySeconds) {
  connected();
  QVMESwipeResult swipe;
  swipe.rsltType = 0;
  swipe.acctId = "6222021234567890";
  stack->device->swiperModule->swipe = swipe;
  stack->device->cardReaderModule->presented = {kQVMECardStripe};
  struct Case {
    platform::Duration spent;
    std::vector<uint8_t> pinBlock;
    std::string pinCall;  // "" when no entry may start
    int64_t code;         // -1: success
  };
  // 20 s at the card leaves 40 s for the PIN. 59.5 s leaves half a second and no entry starts,
  // giving 502. An empty PIN block after a full 60 s entry also gives 502.
  const std::vector<Case> cases = {
      {20s, {0x01}, "pin 2 40 ", -1},
      {59500ms, {0x01}, "", 502},
      {0s, {}, "pin 2 60 ", 502},
  };
  for (const auto& c : cases) {
    stack->log->clear();
    stack->device->cardReaderModule->takes = c.spent;
    stack->device->pinModule->pinBlock = c.pinBlock;
    auto out = read("1.00");
    if (c.spent.count() > 0) {
      // The presentation sleeps on the test clock; the test waits until it does, then moves the
      // clock by spent.
      ASSERT_TRUE(waitForClockWaiters("the card presentation"));
      clock->advance(c.spent);
    }
    ASSERT_TRUE(pumpUntil("the read's result", [&] { return *out != nullptr; }));
    EXPECT_EQ(codeOf(*out), c.code);
    EXPECT_EQ(stack->log->count("pin "), c.pinCall.empty() ? 0u : 1u);
    if (!c.pinCall.empty()) {
      EXPECT_TRUE(stack->log->has(c.pinCall));
    }
    if (c.code == 502) {
      EXPECT_EQ(textOf(*out), "设备返回了错误码");
      EXPECT_TRUE(stack->log->has("lcd 读取交易密码失败"));
    }
  }
}

TEST_F(MeManagerTest, AChipReadIsApprovedAtOnceAndFilledFromTheRecord) {
  connected();
  QVMESwipeResult track;
  track.rsltType = 0;
  track.secondTrackData = {'6', '2', '2', '2', '=', '2', '9', '1', '2'};
  stack->device->swiperModule->chipTrack = track;
  auto out = chipReadStarted();
  // setOnlinePinConfig runs before the EMV start: key 2, 60 s, and ten 0x46 padding bytes.
  ASSERT_TRUE(stack->device->emv->config);
  EXPECT_EQ(stack->device->emv->config->workingKeyIndex, 2);
  EXPECT_EQ(stack->device->emv->config->timeoutSeconds, 60);
  EXPECT_EQ(stack->device->emv->config->pinPadding, std::vector<uint8_t>(10, 0x46));

  QVMEEmvRecord record;
  record.cardNo = "6222021234567890";
  record.onLinePin = {0xAB, 0xCD};
  record.cardSequenceNumber = "1";
  std::vector<uint32_t> asked;
  // Records the tags the manager asks for and answers with fixed tag bytes that come back as f55.
  record.packExternal = [&asked](const std::vector<uint32_t>& tags) {
    asked = tags;
    return std::vector<uint8_t>{0x9F, 0x26, 0x01, 0xAA, 0x95, 0x01, 0xBB};
  };
  // The listener's calls come on the EMV queue (here: main); the reader
  // commands they lead to run on the reader queue, as every other does.
  stack->log->clear();
  manager->onRequestOnline(*stack->device->emv->controller, record);
  ASSERT_TRUE(pumpUntil("the approval", [&] { return stack->log->has("secondIssuance 00"); }));
  // The approval alone produces no result; only onEmvFinished does.
  EXPECT_EQ(*out, nullptr);
  manager->onEmvFinished(true, record, std::nullopt);
  ASSERT_TRUE(pumpUntil("the chip result", [&] { return *out != nullptr; }));
  // Every reader call that the EMV listener led to ran on the reader queue.
  EXPECT_EQ(stack->log->madeOffReaderQueue(), std::vector<std::string>{});
  const auto& r = **out;
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.cardType, 1u);
  EXPECT_EQ(r.cardNo, "6222021234567890");
  EXPECT_EQ(r.maskedPAN, QVCardNumber::masked("6222021234567890"));
  // onLinePin AB CD comes back as lowercase hex. Sequence number "1" is padded to three digits as
  // "001".
  EXPECT_EQ(r.cardPwd, "abcd");
  EXPECT_EQ(r.f23, "001");
  EXPECT_EQ(r.f55, "9f2601aa9501bb");
  EXPECT_EQ(asked, manager->l55Tags());
  EXPECT_EQ(asked.size(), 20u);
  // The chip track read with model 18 turns '=' into 'D' and pads the odd length with 'F':
  // "6222=2912" (9 characters) becomes "6222D2912F".
  EXPECT_EQ(r.secondTrackString, "6222D2912F");
  EXPECT_TRUE(stack->log->has("encrypt 18 4 BY_UNIONPAY_MODEL"));
  EXPECT_EQ(r.ksn, stack->device->csn);
}

TEST_F(MeManagerTest, EmvEndingsWithoutASale) {
  connected();
  struct Case {
    std::string what;
    std::function<void(QVMKDeviceManager&, FakeEmvController&)> end;
    int64_t code;
    std::string text;
  };
  const auto err = [](int64_t code) { return std::optional<platform::Error>(platform::Error("NL", code)); };
  // Declined gives 900 and fallback gives 700. An error of -107 gives 793 and an error of -1 gives
  // 799, with the same text.
  const std::vector<Case> cases = {
      {"declined", [](auto& m, auto&) { m.onEmvFinished(false, QVMEEmvRecord{}, std::nullopt); }, 900, "卡片拒绝交易"},
      {"fallback", [](auto& m, auto&) { m.onFallback(QVMEEmvRecord{}, std::nullopt); }, 700, "emv发回了Fallback错误码"},
      {"error -107", [err](auto& m, auto& c) { m.onError(c, err(-107)); }, 793, "emv发回了Error错误码"},
      {"error -1", [err](auto& m, auto& c) { m.onError(c, err(-1)); }, 799, "emv发回了Error错误码"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = chipReadStarted();
    c.end(*manager, *stack->device->emv->controller);
    ASSERT_TRUE(pumpUntil("the result", [&] { return *out != nullptr; }));
    EXPECT_EQ(codeOf(*out), c.code);
    EXPECT_EQ(textOf(*out), c.text);
    stack->log->clear();
  }
}

TEST_F(MeManagerTest, AnApplicationChoiceRequestCancelsTheTransactionWithoutAResult) {
  connected();
  auto out = chipReadStarted();
  stack->log->clear();
  // An application-choice request makes the manager cancel EMV on the reader queue and show an
  // error toast. The later finish yields no result.
  manager->onRequestSelectApplication(*stack->device->emv->controller);
  ASSERT_TRUE(pumpUntil("the cancel", [&] { return stack->log->has("cancelEmv"); }));
  EXPECT_TRUE(screenShows("错误的事件返回，不可能要求应用选择！"));
  EXPECT_EQ(stack->log->madeOffReaderQueue(), std::vector<std::string>{});
  manager->onEmvFinished(true, QVMEEmvRecord{}, std::nullopt);
  advance(1);
  EXPECT_EQ(*out, nullptr);
}

// The reader switched off while it waits for the card: the stack marks the
// link closed, wakes the open with no card and sends its close event to main
// from its own threads, so the close can land before the read's failure or
// after it. A read that failed by itself (no card in time) just as the link
// dropped is the same on main. The swipe screen shows a failed read as
// "刷卡失败" with its code; the last word on the screen is still that the
// reader is gone. Main runs nothing until the read's work on the reader
// queue has ended, so every post of the read is there, in order.
TEST_F(MeManagerTest, AReadCutByTheLostLinkEndsSayingTheReaderIsGone) {
  struct Case {
    const char* what;
    bool cutsTheRead;  // the link gone before the open gave up
    bool closeFirst;   // the close event on main before the read's end
  };
  const Case cases[] = {
      {"the link cut the read, the close event first", true, true},
      {"the link cut the read, the read's failure first", true, false},
      {"the read failed by itself as the link dropped, the close event first", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stack->device->setAlive(true);
    connected();
    advance(5);  // the connection's toast gone
    const int disconnectsBefore = disconnects;
    std::weak_ptr<QVMKDeviceManager> weak = manager;
    FakeDevice* device = stack->device.get();
    // Runs on the reader queue inside the open. It either marks the link dead so the open gives
    // up, or posts the close to main ahead of the read's failure, or both.
    stack->device->cardReaderModule->whileOpen = [weak, device, c] {
      if (c.cutsTheRead) device->setAlive(false);
      if (c.closeFirst)
        platform::DispatchQueue::main()->async([weak, device] {
          device->setAlive(false);
          if (auto m = weak.lock()) m->onConnectionClosed(device);
        });
    };
    std::shared_ptr<QVSwipeResult> result;
    manager->swipeCardWithAmount("12.34", [&result](std::shared_ptr<QVSwipeResult> r) {
      result = r;
      // As the swipe screen shows a failed read.
      QVToast::showWithText("刷卡失败，请重试[" + std::to_string(codeOf(r)) + "]");
    });
    auto readEnded = std::make_shared<kuvaro::testing::Flag>();
    // This block runs only after the read's work ahead of it on the reader queue. The test thread
    // waits without pumping, so main's posts pile up in order and the pump runs them all.
    QVMKDeviceManager::readerQueue()->async([readEnded] { readEnded->set(); });
    ASSERT_TRUE(readEnded->waitFor("the read's work on the reader queue"));
    pump();
    ASSERT_TRUE(result);
    // For the failure-first case, the close arrives only after the read's result has run on main.
    if (!c.closeFirst) manager->onConnectionClosed(device);
    EXPECT_EQ(disconnects, disconnectsBefore + 1);
    // Every case ends with 200, the same code as no card presented.
    EXPECT_EQ(codeOf(result), 200);
    EXPECT_TRUE(screenShows("设备已断开连接"));
    // The disconnect toast must replace the failure toast that the completion showed.
    EXPECT_FALSE(screenShows("刷卡失败"));
    EXPECT_FALSE(manager->isDeviceConnected());
    stack->device->cardReaderModule->whileOpen = nullptr;
  }
}

TEST_F(MeManagerTest, ReadsNoCardCanBeSoldFrom) {
  connected();
  // A swiper-only reader whose read gave a code and no account: 501.
  stack->device->cardReaderModule = nullptr;
  QVMESwipeResult swipe;
  swipe.rsltType = 3;
  stack->device->swiperModule->swipe = swipe;
  auto result = readResult("");
  EXPECT_EQ(codeOf(result), 501);
  EXPECT_TRUE(stack->log->has("lcd 请刷卡"));
  EXPECT_TRUE(stack->log->has("simpos 1 BY_DUKPT_MODEL"));
  // A chip card on a reader without EMV: 400.
  stack->device->cardReaderModule = std::make_shared<FakeCardReader>(stack->log);
  stack->device->cardReaderModule->presented = {kQVMECardChip};
  // A chip card with no EMV module gives 400.
  stack->device->emv = nullptr;
  EXPECT_EQ(codeOf(readResult("1.00")), 400);
  // No swiper and no card reader: 106 (107 without a display either).
  stack->device->swiperModule = nullptr;
  stack->device->cardReaderModule = nullptr;
  // With neither reader the result is 106, and 107 once the display is gone as well.
  EXPECT_EQ(codeOf(readResult("1.00")), 106);
  stack->device->lcdModule = nullptr;
  EXPECT_EQ(codeOf(readResult("1.00")), 107);
}

TEST_F(MeManagerTest, MaskingIsTheAppsOneRule) {
  // The manager's masking must match QVCardNumber for long, short and empty numbers.
  for (const std::string number : {"6222021234567890123", "1234567", "12345", ""})
    EXPECT_EQ(QVMKDeviceManager::maskedCardNoWithOrigin(number), QVCardNumber::masked(number)) << number;
}

TEST_F(MeManagerTest, TheMacIsTheReadersOverTheTextWithKeyThreeAlgorithmTwo) {
  connected();
  // got starts as FF, so an empty result proves the completion replaced it. The MAC uses key 3 and
  // algorithm 2 over the raw text.
  std::vector<uint8_t> got = {0xFF};
  bool done = false;
  manager->calcMac("0200 1.00 商户", [&](std::vector<uint8_t> mac) {
    got = mac;
    done = true;
  });
  ASSERT_TRUE(pumpUntil("the MAC", [&] { return done; }));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(stack->log->has("mac 3 2 0200 1.00 商户"));
  stack->device->pinModule->mac = {1, 2, 3, 4, 5, 6, 7, 8};
  done = false;
  manager->calcMac("x", [&](std::vector<uint8_t> mac) {
    got = mac;
    done = true;
  });
  ASSERT_TRUE(pumpUntil("the MAC", [&] { return done; }));
  EXPECT_EQ(got, stack->device->pinModule->mac);
}

// ---- loads ----

std::shared_ptr<QVWorkKeyResponse> workKeys(const std::string& mac, const std::string& pin, const std::string& track) {
  // Builds a work-key response from the three key strings.
  auto keys = std::make_shared<QVWorkKeyResponse>();
  keys->macKey = mac;
  keys->pinKey = pin;
  keys->trackKey = track;
  return keys;
}

TEST_F(MeManagerTest, MasterKeyNeedsFortyCharactersAndLoadsItsFirstThirtyTwo) {
  connected();
  auto key = std::make_shared<QVMasterKeyResponse>();
  // 39 characters are refused without any load. The 48-character key loads only its first 32 hex
  // characters, as 16 bytes with kek 1 in slot 1.
  key->masterKey = std::string(39, 'A');
  EXPECT_FALSE(manager->updateMainKey(key));
  EXPECT_EQ(stack->log->count("master "), 0u);
  key->masterKey = "00112233445566778899AABBCCDDEEFF" + std::string(16, '7');
  EXPECT_TRUE(manager->updateMainKey(key));
  EXPECT_TRUE(stack->log->has("master 1 1 16"));
  EXPECT_EQ(stack->device->pinModule->masterData,
            (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                                  0xEE, 0xFF}));
}

TEST_F(MeManagerTest, WorkKeysLoadInOrderAndTheirCheckValuesDecide) {
  connected();
  auto& pin = *stack->device->pinModule;
  // Each key has 16 key characters and an 8-character check. The check is compared
  // case-insensitively with the first four bytes of the reader's check value: "abcdef01" matches
  // AB CD EF 01.
  const auto keys = workKeys("1111111111111111abcdef01", "2222222222222222ABCDEF02", "3333333333333333abcdef03");
  pin.checkValues = {{3, {0xAB, 0xCD, 0xEF, 0x01, 0, 0, 0, 0}},
                     {2, {0xAB, 0xCD, 0xEF, 0x02, 1, 1, 1, 1}},
                     {4, {0xAB, 0xCD, 0xEF, 0x03, 2, 2, 2, 2}}};
  EXPECT_TRUE(manager->updateWorkKey(keys));
  std::vector<std::string> loads;
  for (const auto& call : stack->log->all())
    if (call.rfind("work ", 0) == 0) loads.push_back(call);
  // The order is MAC (type 2, slot 3), then PIN (type 1, slot 2), then track (type 0, slot 4),
  // each under main key 1.
  EXPECT_EQ(loads, (std::vector<std::string>{"work 2 1 3", "work 1 1 2", "work 0 1 4"}));

  stack->log->clear();
  pin.checkValues[3] = {0xAB, 0xCD, 0xEF, 0x09};
  EXPECT_FALSE(manager->updateWorkKey(keys));
  EXPECT_EQ(stack->log->count("work "), 1u);  // the MAC key failed: PIN and track keys not loaded

  stack->log->clear();
  // Four-character keys are refused before any load.
  EXPECT_FALSE(manager->updateWorkKey(workKeys("1111", "2222", "3333")));
  EXPECT_EQ(stack->log->count("work "), 0u);
}

TEST_F(MeManagerTest, CaKeysAndApplicationsBecomeTheReadersRecords) {
  connected();
  // Empty lists succeed without calling the EMV module.
  EXPECT_TRUE(manager->updateRids({}));
  EXPECT_TRUE(manager->updateAids({}));
  EXPECT_EQ(stack->log->count("add"), 0u);

  auto rid = std::make_shared<QVRidResponse>();
  rid->rid = "A000000333";
  rid->ind = "08";
  rid->hashAlg = "1";
  rid->ridAlg = "1";
  rid->modx = "ABC";  // odd: a leading 0
  rid->idx = "03";
  rid->ck = "00FF";
  rid->exp = "20291231";
  auto second = std::make_shared<QVRidResponse>(*rid);
  second->ind = "x";
  EXPECT_TRUE(manager->updateRids({rid, second}));
  auto& emv = *stack->device->emv;
  ASSERT_EQ(emv.keys.size(), 2u);
  // ind "08" becomes index 8 and "x" becomes 0. The rid hex becomes five bytes, and odd-length
  // modx "ABC" becomes 0A BC.
  EXPECT_EQ(emv.keys[0].index, 8);
  EXPECT_EQ(emv.keys[0].modulus, (std::vector<uint8_t>{0x0A, 0xBC}));
  EXPECT_EQ(emv.keys[0].exponent, (std::vector<uint8_t>{0x03}));
  EXPECT_EQ(emv.keys[0].expirationDate, "20291231");
  EXPECT_EQ(emv.keys[1].index, 0);
  EXPECT_EQ(emv.rids[0], (std::vector<uint8_t>{0xA0, 0x00, 0x00, 0x03, 0x33}));

  auto aid = std::make_shared<QVAidResponse>();
  aid->aid = "A000000333010101";
  aid->asi = "0";
  aid->thresholdVal = "50";
  aid->thresholdPercent = "20";
  aid->onlinePin = "1";
  aid->tacDeninal = "0010000000";
  auto incomplete = std::make_shared<QVAidResponse>(*aid);
  incomplete->onlinePin = "";
  // The second AID lacks onlinePin, so the load stops there and the third never reaches the
  // module.
  EXPECT_FALSE(manager->updateAids({aid, incomplete, aid}));
  ASSERT_EQ(emv.aids.size(), 1u);  // the first stays loaded
  // thresholdVal 50 and thresholdPercent 20 fill the two random-selection percentages, and
  // tacDeninal becomes its hex bytes.
  EXPECT_EQ(emv.aids[0].maxTargetPercentageForBiasedRandomSelection, 50);
  EXPECT_EQ(emv.aids[0].targetPercentageForRandomSelection, 20);
  EXPECT_EQ(emv.aids[0].tacDenial, (std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_EQ(emv.aids[0].coreConfigType, 1);

  // With refuseAt 2 the second of three CA keys is refused and the load stops. Two keys are
  // recorded, including the refused one.
  emv.refuseAt = 2;
  emv.keys.clear();
  EXPECT_FALSE(manager->updateRids({rid, rid, rid}));
  EXPECT_EQ(emv.keys.size(), 2u);
}

TEST_F(MeManagerTest, LoadsAnswerOnMainFromTheReaderQueue) {
  connected();
  std::atomic<bool> onMain{false};
  bool done = false, ok = false;
  // The completion form runs on the reader queue and answers on main; onMain records which thread
  // it ran on.
  manager->updateRids({}, [&](bool result) {
    onMain = platform::Thread::isMainThread();
    ok = result;
    done = true;
  });
  ASSERT_TRUE(pumpUntil("the load", [&] { return done; }));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace bridgetest
