// The swipe screen's Ostrel path and the settings search on the real Ostrel
// stack, with the simulated Ostrel reader on the simulated radio and the
// local payment server: the reader opened off main, the card and the PIN
// given at the reader, the sale, the slip printed on the reader in two
// copies, a print that fails for want of paper or for the reader switched
// off (the reason in the alert, no toast under it), the reads that end at
// the reader without a card, and the reader found by the app's own search
// when it comes back under a new identifier.

#include <algorithm>
#include <mutex>

#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "app/payment/QVSettingsViewController.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "payment_fixture.h"
#include "platform/ui/screen_image.h"
#include "readers/ostrel/ostrel_communication_manager.h"
#include "sim/ostrel/ostrel_cardholder_reader.h"
#include "support/bounded_wait.h"
#include "support/entry_log.h"

namespace paymenttest {
namespace {

using namespace std::chrono_literals;
using sim::cards::CardEntry;

// The app's readers with the Ostrel stack behind them; the ME-series
// manager's search ends, as it does for a reader outside its table, with
// the found reader's name and identifier, or finds none while the reader is
// off (a reader switched on again comes with an identifier of its own).
class StackReaders : public QVStackCardReaders {
 public:
  explicit StackReaders(const std::unique_ptr<sim::OstrelSimReader>& reader) : reader_(reader) {}
  void connectME(ConnectCompletion completion) override {
    std::string name, identifier;
    if (reader_) {
      name = reader_->name();
      identifier = reader_->identifier();
    }
    platform::DispatchQueue::main()->async([completion, name, identifier] {
      if (name.empty()) completion(false, platform::Error::withDescription(kErrorDomain, kErrorNoDevice, ""), "", "");
      else completion(false, std::nullopt, name, identifier);
    });
  }
  void connectZiriZav(const std::string&, const std::string&, ZiriZavConnectCompletion) override {
    ADD_FAILURE() << "an Ostrel reader is never offered to the ZiriZav manager";
  }

 private:
  const std::unique_ptr<sim::OstrelSimReader>& reader_;
};

class OstrelStackTest : public PaymentTest {
 protected:
  void SetUp() override {
    PaymentTest::SetUp();
    if (HasFatalFailure()) return;
    reader = sim::makeOstrelSimReader("AC000001-01");
    QVSwipeCardReaders::setShared(std::make_shared<StackReaders>(reader));
  }
  void TearDown() override {
    QVSwipeCardReaders::setShared(nullptr);
    OstrelCommunicationManagerBase::resetForTesting();
    reader.reset();
    PaymentTest::TearDown();
  }

  // The shared drive in 10 ms steps, the server's replies awaited (the clock
  // still) before each look, until done() holds or `limit` of clock time passed.
  bool drive(std::string_view what, const std::function<bool()>& done, platform::Duration limit = 40s) {
    platform::ClockDrive how;
    how.busy = [] { return platform::net::HttpClient::inFlightCount() > 0; };
    how.busyWhat = "the server's replies";
    return advanceUntil(what, done, limit, how);
  }
  bool driveUntilShown(const std::string& text, platform::Duration limit = 40s) {
    return drive("the screen to show \"" + text + "\"", [&] { return screenShows(text); }, limit);
  }
  bool driveUntilDisplay(const std::string& text) {
    return drive("the reader to show \"" + text + "\"", [&] { return reader->displayText() == text; });
  }
  // The loading toast, which blocks touches, is up and not on its way out.
  static bool loadingToastShown() {
    auto toast = QVToast::sharedLoadingToast();
    return toast->isShowing() && !toast->isHiding();
  }

  // The sale screen for 12.34 with the reader opened.
  std::shared_ptr<QVSwipeCardViewController> openSale() {
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        0, "12.34", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow), false);
    pump();
    if (!screen) return nullptr;
    // Main is free while the open waits for the reader on the reader queue.
    EXPECT_TRUE(screenShows("设备连接中"));
    EXPECT_FALSE(OstrelCommunicationManagerBase::getInstance()->isConnected());
    if (!driveUntilShown("设备已连接，可以开始刷卡操作")) return nullptr;
    EXPECT_TRUE(OstrelCommunicationManagerBase::getInstance()->isConnected());
    return screen;
  }
  // Swipe pressed; the card and the PIN given at the reader as it asks.
  bool readCard(const std::shared_ptr<QVSwipeCardViewController>& screen, CardEntry entry = CardEntry::swipe,
                const std::string& profile = "stripe") {
    std::string why;
    return tapButton("刷卡") && driveUntilShown("刷卡中...") && reader->displayText() == "请刷卡或者插入IC卡" &&
           reader->presentCard(entry, profile, why) && driveUntilDisplay("请输入密码") &&
           (reader->keyPin("123456"), drive("the read", [&] { return screen->ostrelReadFilled(); }));
  }
  // Whether "通行超时" shows at any moment of the next `span` of clock time.
  // A sale read and paid, then the reader switched off while its slip
  // prints: true once the print-failure choice is up.
  bool switchOffWhileTheSlipPrints(const std::shared_ptr<QVSwipeCardViewController>& screen) {
    if (!readCard(screen) || !tapButton("付款") || !driveUntilDisplay("正在打印...")) return false;
    reader.reset();
    return drive("the print-failure choice",
                 [] { return platform::ui::Application::shared()->topAlert() != nullptr; }, 10s);
  }

  bool timeOutShownWithin(platform::Duration span) {
    platform::ClockDrive steps;
    steps.step = 100ms;
    bool shown = false;
    steps.afterStep = [&] { shown = shown || screenShows("通行超时"); };
    advanceFor(span, steps);
    return shown;
  }
  size_t printedCount(const std::string& line) const {
    const auto lines = reader->printedLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  std::shared_ptr<QVMakeCollectionsFlow> flow = QVMakeCollectionsFlow::create();
  std::unique_ptr<sim::OstrelSimReader> reader;
};

TEST_F(OstrelStackTest, TheReaderReadsTheCardAsItWasGiven) {
  struct Case {
    CardEntry entry;
    const char* profile;
    const char* shown;
    uint64_t cardType;
    const char* f23;
  } cases[] = {
      {CardEntry::swipe, "stripe", "6226******5670", 0, ""},
      {CardEntry::insert, "chip", "6217******0122", 1, "001"},
  };
  auto screen = openSale();
  ASSERT_TRUE(screen);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    ASSERT_TRUE(readCard(screen, c.entry, c.profile));
    const QVSwipeResult& read = screen->ostrelRead();
    EXPECT_EQ(screen->accountTextField()->text(), c.shown);
    EXPECT_EQ(read.divNo, "5053414D00000001") << "the reader's PSAM number";
    EXPECT_EQ(read.cardPwd.size(), 16u) << "the PIN block of the digits keyed";
    EXPECT_EQ(read.cardType, c.cardType);
    EXPECT_EQ(read.f23, c.f23);
    // A chip card's field 55 goes without the elements the server must not get.
    EXPECT_EQ(read.f55.empty(), c.cardType == 0);
    EXPECT_EQ(read.f55.find("5F3401"), std::string::npos);
    EXPECT_FALSE(loadingToastShown());
    reader->removeCard();
  }
}

TEST_F(OstrelStackTest, ASaleReadAtTheReaderIsPaidAndItsSlipPrintedTwice) {
  auto screen = openSale();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(readCard(screen));

  auto root = navigation()->viewControllers().front();
  ASSERT_TRUE(tapButton("付款"));
  ASSERT_TRUE(driveUntilShown("交易成功，请消费者纸质签名"));
  ASSERT_TRUE(drive("the home screen", [&] { return platform::ui::topViewController() == root; }, 5s));

  // Both copies: the title and the body twice, each caption on its own copy,
  // the card number masked.
  EXPECT_EQ(printedCount("            POS签购单"), 2u);
  EXPECT_EQ(printedCount("商户存根              请妥善保管"), 1u);
  EXPECT_EQ(printedCount("持卡人存根           请妥善保管"), 1u);
  EXPECT_EQ(printedCount("RMB:12.34"), 2u);
  for (const auto& line : reader->printedLines()) EXPECT_EQ(line.find("6226090012345670"), std::string::npos);
}

TEST_F(OstrelStackTest, APrintOutOfPaperSaysSoThenOffersAReprint) {
  auto screen = openSale();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(readCard(screen));
  reader->reader()->setFault(sim::OstrelReader::Fault::PaperOut);
  ASSERT_TRUE(tapButton("付款"));
  ASSERT_TRUE(driveUntilShown("打印机缺纸"));
  ASSERT_TRUE(drive("an alert", [] { return platform::ui::Application::shared()->topAlert() != nullptr; }, 5s));
  EXPECT_EQ(platform::ui::Application::shared()->topAlert()->alertMessage(), "打印小票失败\n打印机缺纸");
  EXPECT_FALSE(screenShows("toast \"打印机缺纸\"")) << "said in the alert, not under it";
  EXPECT_FALSE(screenShows("交易成功，请消费者纸质签名"));
  EXPECT_TRUE(reader->printedLines().empty());

  // Paper in, printed again: the same slip, both copies.
  reader->reader()->setFault(sim::OstrelReader::Fault::None);
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  ASSERT_TRUE(driveUntilShown("交易成功，请消费者纸质签名"));
  EXPECT_EQ(printedCount("RMB:12.34"), 2u);
}

// The reader switched off while the slip prints: the choice of a reprint or
// the signature on the phone. "重新打印" while it is still off says that it
// is away and keeps the choice; the stack's wait for the lost print running
// out says nothing more; switched on again, "重新打印" prints the slip.
TEST_F(OstrelStackTest, TheReaderOffDuringThePrintPrintsOnAReprintOnceItIsBack) {
  auto screen = openSale();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(switchOffWhileTheSlipPrints(screen));
  auto hasAlert = [] { return platform::ui::Application::shared()->topAlert() != nullptr; };
  EXPECT_EQ(platform::ui::Application::shared()->topAlert()->alertMessage(), "打印小票失败\n设备已断开连接");

  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  ASSERT_TRUE(driveUntilShown("刷卡器未连接，请打开刷卡器并确认蓝牙已开启"));
  ASSERT_TRUE(drive("the choice again", hasAlert, 5s));
  EXPECT_EQ(platform::ui::Application::shared()->topAlert()->alertMessage(),
            "打印小票失败\n刷卡器未连接，请打开刷卡器并确认蓝牙已开启");
  // Past the stack's wait for the lost print.
  EXPECT_FALSE(timeOutShownWithin(35s)) << "nothing timed out: the reader is away";
  ASSERT_TRUE(hasAlert());

  reader = sim::makeOstrelSimReader("AC000001-01");
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  ASSERT_TRUE(driveUntilShown("交易成功，请消费者纸质签名"));
  EXPECT_EQ(printedCount("RMB:12.34"), 2u);
}

// The reader switched off while the slip prints: the choice says why nothing
// printed, and no message lies under it unseen. The screen's picture is that
// of the expected alert over the sale screen, and what lies under the alert
// is the same picture after a message shown with it would have run its time.
TEST_F(OstrelStackTest, TheReaderOffDuringThePrintSaysWhyOnTheAlertWithNoToastUnderIt) {
  auto screen = openSale();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(switchOffWhileTheSlipPrints(screen));
  auto app = platform::ui::Application::shared();
  // The screen drawn with `front` in front of whatever lies under the alert.
  auto drawnWith = [&](const std::shared_ptr<platform::ui::AlertLike>& front) {
    auto alert = app->topAlert();
    app->dismissAlert(alert.get());
    if (front) app->presentAlert(front);
    const platform::graphics::Image picture = platform::ui::renderScreen();
    if (front) app->dismissAlert(front.get());
    app->presentAlert(alert);
    return picture;
  };
  const platform::graphics::Image shown = platform::ui::renderScreen(), under = drawnWith(nullptr);

  auto expected = std::make_shared<platform::ui::AlertView>("提示", "打印小票失败\n设备已断开连接");
  expected->setCancelButtonIndex(expected->addButtonWithTitle("重新打印"));
  expected->addButtonWithTitle("电子签名");
  EXPECT_TRUE(drawnWith(expected) == shown) << "the alert shows: " << app->topAlert()->alertMessage();

  // In steps: a message fades in, stays its time, then fades out.
  advanceFor(3s);
  ASSERT_TRUE(app->topAlert()) << "the choice stays";
  EXPECT_TRUE(drawnWith(nullptr) == under) << "a message lay under the alert, gone since";
}

// The reader switched off while the slip prints; the merchant takes the
// signature on the phone, leaves, switches the reader on and opens the next
// sale: the lost print's wait, running out meanwhile, shows nothing there.
TEST_F(OstrelStackTest, TheLostPrintsTimeOutNeverReachesTheNextSale) {
  auto screen = openSale();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(switchOffWhileTheSlipPrints(screen));
  ASSERT_TRUE(platform::ui::tapAlertButton(1));
  ASSERT_TRUE(drive("the slip on the phone", [&] { return platform::ui::topViewController() != screen; }, 5s));
  navigation()->popToRootViewController(false);
  screen.reset();

  reader = sim::makeOstrelSimReader("AC000001-01");
  screen = openSale();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(timeOutShownWithin(35s));
}

TEST_F(OstrelStackTest, AReadEndedAtTheReaderSaysWhyAndFreesTheScreen) {
  struct Case {
    const char* what;
    std::function<void(sim::OstrelSimReader&)> act;
    const char* shows;
  } cases[] = {
      {"the cancel key", [](sim::OstrelSimReader& r) { r.cancelPin(); }, "用户按了取消健"},
      {"nobody at the reader", [](sim::OstrelSimReader&) {}, "通行超时"},
  };
  auto screen = openSale();
  ASSERT_TRUE(screen);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    advance(3);  // the last toast gone
    ASSERT_TRUE(tapButton("刷卡"));
    ASSERT_TRUE(driveUntilShown("刷卡中..."));
    EXPECT_EQ(reader->displayText(), "请刷卡或者插入IC卡");
    c.act(*reader);
    ASSERT_TRUE(driveUntilShown(c.shows));
    EXPECT_FALSE(loadingToastShown()) << "touches are not blocked";
    EXPECT_FALSE(screen->ostrelReadFilled());
  }
}

TEST_F(OstrelStackTest, TheSettingsSearchConnectsTheReader) {
  QVFlowUtil::startSettingsWithNavigationController(navigation(), false);
  advance(1);
  auto settings = top<QVSettingsViewController>();
  ASSERT_TRUE(settings);
  settings->didClickSearch(nullptr);
  ASSERT_TRUE(driveUntilShown(QVSettingsViewController::kConnectedText));
  EXPECT_TRUE(OstrelCommunicationManagerBase::getInstance()->isConnected());
}

// Hears the stack's replies: each one's status and whether it carried the
// reader's PSAM number. Replies come on the stack's threads.
class ReplyLog : public QVOstrelListener {
 public:
  void dataArrive(const QVOstrelRecord* record, int status) override {
    replies_.add(std::to_string(status) + (record && record->psamnoLen > 0 ? " psam" : ""));
  }
  std::vector<std::string> replies() const { return replies_.entries(); }

 private:
  kuvaro::testing::EntryLog replies_;
};

// The settings screen's open and the swipe screen's, one right after the
// other, and the key serial number asked while the reader still opens: the
// opens do not overlap and the request reaches the open reader.
TEST_F(OstrelStackTest, OpensGoOneAfterTheOtherAndARequestWaitsForTheOpenReader) {
  auto log = std::make_shared<ReplyLog>();
  auto readers = QVSwipeCardReaders::shared();
  std::vector<int> opened;
  for (int i = 0; i < 2; ++i)
    readers->openOstrel(reader->identifier(), 30000, log, [&opened](int result) { opened.push_back(result); });
  readers->ostrelRequestKsn();
  ASSERT_TRUE(drive("both opens and a reply", [&] { return opened.size() == 2 && !log->replies().empty(); }));
  EXPECT_EQ(opened, (std::vector<int>{0, 0}));
  EXPECT_EQ(log->replies(), std::vector<std::string>{"0 psam"});
  EXPECT_TRUE(OstrelCommunicationManagerBase::getInstance()->isConnected());
}

// The app's readers as the app installs them: the reader found by the
// ME-series manager's search over the real ME-series stack, which hears
// every reader on the radio, then opened by the Ostrel stack.
class OstrelFoundBySearchTest : public OstrelStackTest {
 protected:
  void SetUp() override {
    OstrelStackTest::SetUp();
    if (HasFatalFailure()) return;
    search = std::make_shared<QVMKDeviceManager>(QVMEStack::real());
    QVMKDeviceManager::setDefaultManager(search);
    search->start();
    QVSwipeCardReaders::installInApp();
    ASSERT_TRUE(drive("the search to hear the reader", [&] { return search->isDeviceFound(); }, 5s));
  }
  void TearDown() override {
    searchHold->set();
    QVSwipeCardReaders::setShared(nullptr);
    QVMKDeviceManager::setDefaultManager(nullptr);
    search.reset();
    advanceFor(500ms);
    OstrelStackTest::TearDown();
  }
  std::shared_ptr<QVSwipeCardViewController> startSale() {
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        0, "12.34", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow), false);
    pump();
    return screen;
  }
  // Until set, what the search's radio reports waits: a reader switched on
  // meanwhile is not heard yet.
  void holdTheSearchsEars() {
    NLCentralManager::sharedInstance()->queue()->async(
        [hold = searchHold] { hold->waitFor("the test to let the search hear"); });
  }

  std::shared_ptr<QVMKDeviceManager> search;
  std::shared_ptr<kuvaro::testing::Flag> searchHold = std::make_shared<kuvaro::testing::Flag>();
};

// The reader lost, then switched on again (under a new identifier) and the
// next sale opened before the search has heard it: the search still listed
// the reader under the identifier the lost link had and offered it, so the
// open found nothing and said "设备连接失败" with the reader on. The search
// must find the reader that is on, and the open link it: after a loss while
// the slip printed (signed on the phone then), and after one that no screen
// heard.
TEST_F(OstrelFoundBySearchTest, TheFirstOpenAfterTheLostReaderIsBackLinksIt) {
  struct Case {
    const char* what;
    std::function<bool(const std::shared_ptr<QVSwipeCardViewController>&)> lose;
  } cases[] = {
      {"lost while the slip prints",
       [this](const std::shared_ptr<QVSwipeCardViewController>& screen) {
         return switchOffWhileTheSlipPrints(screen) && platform::ui::tapAlertButton(1) &&
                drive("the slip on the phone", [&] { return platform::ui::topViewController() != screen; }, 5s);
       }},
      {"lost with no screen listening",
       [this](const std::shared_ptr<QVSwipeCardViewController>&) {
         advance(3);  // the toast of the open gone
         navigation()->popToRootViewController(false);
         advanceFor(100ms);  // the screen's listener handed back
         reader.reset();
         return drive("the loss", [] { return !OstrelCommunicationManagerBase::getInstance()->isConnected(); }, 1s);
       }},
  };
  auto screen = startSale();
  ASSERT_TRUE(driveUntilShown("设备已连接，可以开始刷卡操作"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The next sale comes within the time the search still lists a reader it
    // no longer hears.
    ASSERT_TRUE(c.lose(screen));
    navigation()->popToRootViewController(false);

    searchHold = std::make_shared<kuvaro::testing::Flag>();
    holdTheSearchsEars();
    reader = sim::makeOstrelSimReader("AC000001-01");
    screen = startSale();
    // The search answers from what it has heard, or listens for the reader.
    ASSERT_TRUE(drive("the search to be asked", [] {
      return screenShows("设备连接中") || screenShows(QVMKDeviceManager::kSearchingText);
    }));
    searchHold->set();
    ASSERT_TRUE(drive("the open to end", [] {
      return screenShows("设备已连接，可以开始刷卡操作") || screenShows("设备连接失败，请重新连接");
    }));
    EXPECT_TRUE(screenShows("设备已连接，可以开始刷卡操作"));
    EXPECT_TRUE(OstrelCommunicationManagerBase::getInstance()->isConnected());
  }
}

// Two Ostrel readers on the radio, both heard by the app's own search, which
// offers them in its choice; the first, A, opened by a sale and kept linked
// after it.
class OstrelReaderPickedTest : public OstrelStackTest {
 protected:
  static constexpr const char* kPicked = "AC000002-01";
  static constexpr const char* kPickedPsam = "5053414D00000002";

  void SetUp() override {
    OstrelStackTest::SetUp();
    if (HasFatalFailure()) return;
    sim::OstrelReader::Options options;
    options.name = kPicked;
    options.card.clear();
    options.psam = {0x50, 0x53, 0x41, 0x4D, 0x00, 0x00, 0x00, 0x02};
    other = std::make_unique<sim::OstrelSimReader>(sim::OstrelReader::create(options));
    search = std::make_shared<QVMKDeviceManager>(QVMEStack::real());
    QVMKDeviceManager::setDefaultManager(search);
    search->start();
    QVSwipeCardReaders::installInApp();
    auto stack = QVMEStack::real();
    ASSERT_TRUE(drive("both readers heard", [&] { return stack->devices().size() == 2; }, 5s));
  }
  void TearDown() override {
    QVSwipeCardReaders::setShared(nullptr);
    QVMKDeviceManager::setDefaultManager(nullptr);
    search.reset();
    advanceFor(500ms);
    other.reset();
    OstrelStackTest::TearDown();
  }
  // Picks the reader of that name in the search's choice, once it is up.
  bool pick(const std::string& name) {
    auto top = [] { return platform::ui::Application::shared()->topAlert(); };
    if (!drive("the reader choice", [&] { return top() != nullptr; }, 5s)) return false;
    const auto titles = top()->alertButtonTitles();
    const auto at = std::find(titles.begin(), titles.end(), name);
    if (at == titles.end()) return false;
    top()->tapAlertButton(static_cast<int>(at - titles.begin()));
    return true;
  }
  // The sale screen for 12.34, the reader of that name picked for it.
  std::shared_ptr<QVSwipeCardViewController> saleWith(const std::string& name) {
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        0, "12.34", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow), false);
    pump();
    if (!screen || !pick(name) || !driveUntilShown("设备已连接，可以开始刷卡操作")) return nullptr;
    return screen;
  }
  static bool linked(const sim::OstrelSimReader& r) { return r.reader()->device()->isConnected(); }

  std::unique_ptr<sim::OstrelSimReader> other;  // the reader not `reader`
  std::shared_ptr<QVMKDeviceManager> search;
};

// A sale read on A leaves A linked; the merchant picks B in the settings, is
// told it is connected, and the next sale reads the card on B: its card
// data, its PSAM number, the commands and the slip are B's, and A gets no
// command from the pick on. A switched off later is no loss of B: the sale
// screen says nothing of it, and B reads on.
TEST_F(OstrelReaderPickedTest, AReaderPickedInTheSettingsWhileAnotherIsLinkedReadsTheCard) {
  auto screen = saleWith(reader->name());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(readCard(screen));
  navigation()->popToRootViewController(false);
  screen.reset();
  advance(3);
  ASSERT_TRUE(linked(*reader)) << "the app keeps the Ostrel link after a sale";
  const size_t toA = reader->reader()->commands().size();

  QVFlowUtil::startSettingsWithNavigationController(navigation(), false);
  advance(1);
  auto settings = top<QVSettingsViewController>();
  ASSERT_TRUE(settings);
  settings->didClickSearch(nullptr);
  ASSERT_TRUE(pick(kPicked));
  ASSERT_TRUE(driveUntilShown(QVSettingsViewController::kConnectedText));
  EXPECT_TRUE(linked(*other)) << "connected means the reader picked is linked";
  EXPECT_FALSE(linked(*reader)) << "the reader linked before is let go";
  navigation()->popToRootViewController(false);
  advance(3);

  std::swap(reader, other);  // from here on the card is given at B
  screen = saleWith(kPicked);
  ASSERT_TRUE(screen);
  ASSERT_TRUE(readCard(screen)) << "the card read runs on the reader picked";
  EXPECT_EQ(screen->ostrelRead().divNo, kPickedPsam) << "the sale's card data is B's";
  EXPECT_EQ(other->reader()->commands().size(), toA) << "no command reached A from the pick on";
  other.reset();  // A switched off
  advance(3);
  EXPECT_FALSE(screenShows("设备已断开连接")) << "A's end is no loss of B: " << platform::ui::describeScreen();
  ASSERT_TRUE(tapButton("付款"));
  ASSERT_TRUE(driveUntilShown("交易成功，请消费者纸质签名"));
  EXPECT_EQ(printedCount("RMB:12.34"), 2u) << "the slip printed on B";
}

}  // namespace
}  // namespace paymenttest
