// The swipe screen on fakes of the readers: its look per type, the reader
// family by name, the card reads of the ME-series and ZiriZav readers, the
// ME-series commit with its MAC, the ZiriZav requests and the record of a
// ZiriZav sale's place.

#include <deque>
#include <utility>

#include "app/model/QVPayResponse.h"
#include "app/payment/QVBalanceInquiryFlow.h"
#include "app/payment/QVPosShowViewController.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "app/payment/QVWPADeviceManager.h"
#include "fake_card_readers.h"
#include "payment_fixture.h"
#include "platform/foundation/user_defaults.h"
#include "platform/services/backend_client.h"
#include "support/loopback_port.h"
#include "support/raw_http_server.h"

namespace paymenttest {
namespace {

using Family = QVSwipeCardViewController::Family;

// What the flows and the trade detail hear from the screen.
class Listener : public QVSwipeCardViewControllerDelegate {
 public:
  // One entry per call to the generic hand-over; the MAC test expects exactly one entry per
  // commit.
  std::vector<QVSwipeResult> reads;
  // Filled by the M368-prefixed hooks; for the other readers they stay null.
  std::shared_ptr<QVPayResponse> sale, cancellation;
  std::shared_ptr<QVBalanceResponse> balance;
  bool swipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult& r) override {
    reads.push_back(r);
    return false;  // sends nothing
  }
  void M368swipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult&,
                                   const std::shared_ptr<QVPayResponse>& s) override {
    sale = s;
  }
  void M368CancelswipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult&,
                                         const std::shared_ptr<QVPayResponse>& c) override {
    cancellation = c;
  }
  void M368BlaceswipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult&,
                                        const std::shared_ptr<QVBalanceResponse>& b) override {
    balance = b;
  }
};

class SwipeScreenTest : public PaymentTest {
 protected:
  // The fakes are installed before any screen opens and removed in TearDown, so no later test sees
  // this fixture's readers.
  void SetUp() override {
    PaymentTest::SetUp();
    QVSwipeCardReaders::setShared(readers);
  }
  void TearDown() override {
    QVSwipeCardReaders::setShared(nullptr);
    PaymentTest::TearDown();
  }
  std::shared_ptr<QVSwipeCardViewController> open(uint64_t type, const std::string& amount,
                                                  std::weak_ptr<QVSwipeCardViewControllerDelegate> delegate = {}) {
    // An empty weak_ptr, including the default {}, counts as expired, so a screen opened without a
    // delegate reports to `listener`.
    if (delegate.expired()) delegate = listener;
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(type, amount, navigation(),
                                                                               std::move(delegate), false);
    advance(1);
    return screen;
  }
  // A stripe read of the ME-series reader.
  static std::shared_ptr<QVSwipeResult> meStripe() {
    auto r = std::make_shared<QVSwipeResult>();
    r->cardType = 0;
    r->cardNo = "6217001234562222";
    r->maskedPAN = "621700*****2222";
    r->cardPwd = "0123456789ABCDEF";
    r->ksn = r->divNo = "FF00112233445566";
    r->secondTrackString = "A1B2C3D4E5F60718";
    r->thirdTrackString = "0A0B0C0D";
    return r;
  }
  // A stripe read of the ZiriZav reader.
  static std::shared_ptr<QVSwipeResult> zirizavStripe() {
    auto r = std::make_shared<QVSwipeResult>();
    r->cardType = 0;
    r->PAN = "6217001234562222";
    r->maskedPAN = "621700*****2222";
    r->ksn = r->divNo = "FFFF9876543210E00001";
    r->encTrack2 = "1122334455667788";
    r->encTrack3 = "99AABBCC";
    r->epb = "FEDCBA9876543210";
    r->randomNumber = "A1B2C3";
    r->randomNumberBack = "D4E5F6";
    return r;
  }
  std::string textOf(const std::shared_ptr<platform::ui::Label>& label) { return label ? label->text() : "<none>"; }
  // A sale of 12.34 through the collection flow (`flow`), or a balance
  // inquiry through `inquiry`, opened on the reader named `reader` (the
  // ME-series for ""), which reads a stripe card when 刷卡 is tapped.
  std::shared_ptr<QVSwipeCardViewController> openTradeOn(const std::string& reader, bool balance,
                                                         std::shared_ptr<QVBalanceInquiryFlow>& inquiry) {
    // Both fake reads are primed whichever family the name selects. The new flow is kept in the
    // fixture's `flow` so that the screen's weak reference stays valid.
    readers->meName = reader;
    readers->meUuid = "UUID-1";
    readers->meRead = meStripe();
    readers->zirizavRead = zirizavStripe();
    flow = QVMakeCollectionsFlow::create();
    // The inquiry flow is always created, so callers may use `inquiry` even for a sale.
    inquiry = QVBalanceInquiryFlow::create();
    if (balance) inquiry->startWithNavigationController(navigation(), false);
    else open(0, "12.34", std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow));
    advance(1);
    return top<QVSwipeCardViewController>();
  }
  bool waitForReplies() {
    // Pumps until the app's HTTP client has no request in flight.
    return pumpUntil("the replies", [] { return platform::net::HttpClient::inFlightCount() == 0; });
  }
  // The place of a ZiriZav sale is looked up on the local server.
  void useLocalMapService() {
    auto settings = QVServerSettings::sharedSettings();
    // Points the map service at the simulated server with its own key, for the tests in which a
    // ZiriZav sale records its place.
    settings->overrideForTesting(QVServerSettings::kUserDefaultMapServiceURL, server->baseURL());
    settings->overrideForTesting(QVServerSettings::kUserDefaultMapServiceKey, sim::PaymentServer::kMapServiceKey);
  }

  std::shared_ptr<FakeReaders> readers = std::make_shared<FakeReaders>();
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(SwipeScreenTest, TheScreenShowsItsTypeAndTheAmountWithTheMerchantsFee) {
  struct Case {
    uint64_t type;
    const char* amount;
    const char* merchantType;
    const char* feeRate;
    const char* feeMax;
    const char* title;
    const char* shows;
    const char* commit;
  } cases[] = {
      {0, "12.34", "", "", "", "刷卡消费", "¥ 12.34", "付款"},
      {0, "12.34", "5300", "0.6", "", "刷卡消费", "¥ 12.34 扣点（扣率：0.6）", "付款"},
      {0, "12.34", "5072", "0.6", "", "刷卡消费", "¥ 12.34", "付款"},
      {0, "12.34", "5072", "0.6", "25", "刷卡消费", "¥ 12.34 封顶（扣率：0.6 封顶扣费：25元）", "付款"},
      {2, "30.00,20261213000001", "", "", "", "付款撤销", "¥ 30.00", "撤销"},
      {1, "", "", "", "", "余额查询", "", "查询"},
  };
  for (const auto& c : cases) {
    merchant->merchantType = c.merchantType;
    merchant->feeRate = c.feeRate;
    merchant->feeMaxAmount = c.feeMax;
    auto screen = open(c.type, c.amount);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), c.title);
    EXPECT_EQ(screen->commitButton()->titleForState(platform::ui::ControlState::normal), c.commit);
    if (c.type == QVSwipeCardViewController::kBalanceType) {
      EXPECT_TRUE(screen->amountContainerView()->isHidden());
      EXPECT_FALSE(screen->inquiryHintContainerView()->isHidden());
      // With the amount hidden, the account block sits directly under the swipe block; otherwise
      // it sits directly under the amount block.
      EXPECT_EQ(screen->accountContainerView()->frame().minY(), screen->swipeContainerView()->frame().maxY());
    } else {
      EXPECT_EQ(textOf(screen->amountLabel()), c.shows) << c.merchantType;
      EXPECT_TRUE(screen->inquiryHintContainerView()->isHidden());
      EXPECT_EQ(screen->accountContainerView()->frame().minY(), screen->amountContainerView()->frame().maxY());
    }
    // Each case returns to the root, so the merchant values set in the next case apply to a
    // freshly opened screen.
    navigation()->popToRootViewController(false);
    advance(1);
  }
}

TEST_F(SwipeScreenTest, TheFamilyFollowsTheReadersName) {
  struct Case {
    const char* name;
    Family family;
    bool zirizavTried;
  } cases[] = {
      {"M368-0001", Family::ZiriZav, true},
      {"M360-0001", Family::ZiriZav, true},  // any name the ZiriZav manager links
      {"C-ME30-0001", Family::ME, true},
      {"", Family::ME, true},
      {"AC000001-01", Family::Ostrel, false},
  };
  for (const auto& c : cases) {
    readers->meName = c.name;
    readers->meUuid = "UUID-1";
    // Cleared per case, so zirizavTried reflects only the current name.
    readers->zirizavConnects.clear();
    auto screen = open(0, "1.00");
    ASSERT_TRUE(screen);
    // Lets the connect attempts and the family choice complete before they are read.
    pump();
    EXPECT_EQ(screen->family(), c.family) << c.name;
    EXPECT_EQ(!readers->zirizavConnects.empty(), c.zirizavTried) << c.name;
    // A reader the ZiriZav connect does not take goes on to its own family
    // without a word.
    EXPECT_FALSE(screenShows(QVWPADeviceManager::kConnectFailedText)) << c.name;
    navigation()->popToRootViewController(false);
    advance(1);
  }
  // Leaving with a ZiriZav reader lets it go; the Ostrel reader is opened
  // for 30 s.
  EXPECT_EQ(readers->disconnects, 2);
  EXPECT_EQ(readers->openTimeouts, std::vector<int>{30000});
}

TEST_F(SwipeScreenTest, AZiriZavReaderWithoutIdentifierIsOnlyConnectedAgain) {
  readers->meName = "M368-0001";
  // An empty identifier leaves the reader unlinked, so each tap below makes a connect attempt and
  // never a swipe.
  readers->meUuid = "";
  auto screen = open(0, "1.00");
  pump();
  ASSERT_EQ(screen->family(), Family::ZiriZav);
  // Cleared after opening, so only connects caused by the taps are counted.
  readers->zirizavConnects.clear();
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  EXPECT_TRUE(readers->zirizavSwipes.empty());
  EXPECT_EQ(readers->zirizavConnects.size(), 1u);
  ASSERT_TRUE(tapButton("付款"));
  pump();
  EXPECT_EQ(readers->zirizavConnects.size(), 2u) << "the commit connects again too";
  // Neither tap delivers a read to the listener.
  EXPECT_TRUE(listener->reads.empty());
}

// A ZiriZav reader whose link does not come up, whatever its failure says
// (the manager's text, or no text at all): the screen says so (never that it
// is ready), a tap made meanwhile reads nothing, and the next tap links the
// reader again; so too after a read that found the link gone.
TEST_F(SwipeScreenTest, AZiriZavLinkThatIsNotUpIsSaidAndTheNextTapLinksAgain) {
  // Even the iteration with an empty failure text expects this same text on screen.
  const std::string failure = QVWPADeviceManager::kConnectFailedText;
  readers->meName = "M368-0001";
  readers->meUuid = "UUID-1";
  std::shared_ptr<QVSwipeCardViewController> screen;
  for (const std::string& text : {failure, std::string()}) {
    SCOPED_TRACE(text.empty() ? "a failure without a text" : "the manager's failure");
    // From the second iteration on, the previous screen is popped and its toasts cleared.
    if (screen) {
      navigation()->popToRootViewController(false);
      toastsGone();
    }
    // The error is optional; reset() at 462 makes the next connect succeed.
    readers->zirizavConnectError = text;
    readers->zirizavConnects.clear();
    screen = open(0, "1.00");
    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    EXPECT_TRUE(screenShows(failure));
    EXPECT_FALSE(screenShows("设备已连接，可以开始刷卡操作"));
    EXPECT_EQ(screen->family(), Family::ZiriZav);
    EXPECT_TRUE(readers->zirizavSwipes.empty());
    // A failed ZiriZav link does not fall back to a read through the ME-series path.
    EXPECT_TRUE(readers->meAmounts.empty());

    readers->zirizavConnectError.reset();
    readers->zirizavConnects.clear();
    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    EXPECT_EQ(readers->zirizavConnects.size(), 1u) << "the tap links the reader again";
    EXPECT_TRUE(screenShows("设备已连接，可以开始刷卡操作"));
  }
  // A read that finds the link gone: the next tap links the reader again.
  readers->zirizavRead = std::make_shared<QVSwipeResult>();
  readers->zirizavRead->error = platform::Error::withDescription("QVErrorDomain", 0, "设备已断开连接，请连接设备");
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  EXPECT_EQ(readers->zirizavSwipes.size(), 1u);
  EXPECT_TRUE(screenShows("刷卡失败，请重试[设备已断开连接，请连接设备]"));
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  EXPECT_EQ(readers->zirizavConnects.size(), 2u) << "the tap links the reader again";
  // After the lost link the tap reconnects rather than reads, so the swipe count stays at 1.
  EXPECT_EQ(readers->zirizavSwipes.size(), 1u);
}

// A swipe tapped while the ZiriZav reader is still being linked is answered
// at once; the read follows once the link is up, or the failure is said.
TEST_F(SwipeScreenTest, ASwipeTappedWhileTheReaderLinksSaysSoAndWaitsForTheLink) {
  readers->meName = "M368-0001";
  readers->meUuid = "UUID-1";
  readers->zirizavRead = zirizavStripe();
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "the link comes" : "the link fails");
    readers->zirizavSwipes.clear();
    // The fake keeps the connect callback instead of answering, leaving the screen in its linking
    // state.
    readers->holdZiriZavConnect = true;
    auto screen = open(0, "1.00");
    ASSERT_TRUE(readers->heldZiriZavConnect);
    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    EXPECT_TRUE(screenShows(std::string("toast \"") + QVSwipeCardViewController::kLinkingText + "\""));
    EXPECT_TRUE(readers->zirizavSwipes.empty());
    toastsGone();
    // Cleared before answering, so that any later connect in this iteration is not held.
    // std::exchange both takes the callback and nulls the field, so it is answered exactly once.
    readers->holdZiriZavConnect = false;
    auto answer = std::exchange(readers->heldZiriZavConnect, nullptr);
    if (linked) {
      answer(true, std::nullopt);
    } else {
      answer(false, platform::Error::withDescription("QVErrorDomain", -3, QVWPADeviceManager::kConnectFailedText));
    }
    pump();
    // The swipe tapped while linking runs only when the link succeeds; on failure the connect text
    // is shown instead.
    EXPECT_EQ(readers->zirizavSwipes.size(), linked ? 1u : 0u);
    EXPECT_EQ(screenShows(QVWPADeviceManager::kConnectFailedText), !linked);
    navigation()->popToRootViewController(false);
    toastsGone();
  }
}

TEST_F(SwipeScreenTest, ReadsTakeTheTradesAmountAndAreRefusedWithoutPinBlock) {
  // A void reads the card with the sale's amount, never the order id.
  readers->meRead = meStripe();
  auto screen = open(2, "30.00,20261213000001");
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  ASSERT_EQ(readers->meAmounts.size(), 1u);
  // The void's "30.00,20261213000001" reaches the reader as just "30.00".
  EXPECT_EQ(readers->meAmounts[0], std::optional<std::string>("30.00"));
  EXPECT_EQ(screen->accountTextField()->text(), "621700*****2222");
  ASSERT_TRUE(screen->swipeResult());

  // A balance inquiry reads without an amount.
  auto balance = open(1, "");
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  ASSERT_EQ(readers->meAmounts.size(), 2u);
  // A balance inquiry passes no amount at all (nullopt), not an empty string.
  EXPECT_EQ(readers->meAmounts[1], std::nullopt);

  // No PIN block and no error: refused with code 0.
  readers->meRead->cardPwd.clear();
  toastsGone();
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  EXPECT_TRUE(screenShows("刷卡失败，请重试[0]"));
  // The refused read leaves the account field empty.
  EXPECT_EQ(balance->accountTextField()->text(), "");
}

TEST_F(SwipeScreenTest, CardNumbersShowFirstFourAndLastFour) {
  // Sixteen digits keep their first 4 and last 4 around six stars. A 7-character number and the
  // empty string come back unchanged.
  EXPECT_EQ(QVSwipeCardViewController::format4n4("6217001234562222"), "6217******2222");
  EXPECT_EQ(QVSwipeCardViewController::format4n4("1234567"), "1234567");
  EXPECT_EQ(QVSwipeCardViewController::format4n4(""), "");
}

TEST_F(SwipeScreenTest, TheMeCommitSignsTheReadAndHandsItOverWithoutTheOrderId) {
  struct Case {
    uint64_t type;
    const char* amount;
    const char* tradeAmount;
  } cases[] = {
      {0, "12.34", "12.34"},
      {1, "", ""},
      {2, "30.00,20261213000001", "30.00"},
  };
  for (const auto& c : cases) {
    readers->meRead = meStripe();
    readers->meRead->thirdTrackString.clear();
    readers->macInputs.clear();
    listener->reads.clear();
    auto screen = open(c.type, c.amount);
    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    ASSERT_TRUE(screen->swipeResult());
    // Taps whatever the commit button is titled for the type, so one line covers 付款, 查询 and 撤销.
    ASSERT_TRUE(tapButton(screen->commitButton()->titleForState(platform::ui::ControlState::normal)));
    pump();
    ASSERT_EQ(listener->reads.size(), 1u) << c.type;
    const QVSwipeResult& sent = listener->reads[0];
    // With track 3 cleared, trackMsg is track 2 followed by eight F characters.
    EXPECT_EQ(sent.trackMsg, "A1B2C3D4E5F60718FFFFFFFF") << "an empty track 3";
    EXPECT_EQ(sent.amount, c.tradeAmount);
    EXPECT_EQ(sent.merchantNo, merchant->merchantNo);
    EXPECT_EQ(sent.mbsSeqNo.size(), 12u);
    EXPECT_EQ(sent.mac, "a1b2c3d401020304");
    ASSERT_EQ(readers->macInputs.size(), 1u);
    // The MAC input is trackMsg, cardPwd, merchant number, ksn, mbsSeqNo and the trade amount
    // concatenated in that order. For the balance case the amount contributes nothing.
    EXPECT_EQ(readers->macInputs[0], sent.trackMsg + sent.cardPwd + merchant->merchantNo + sent.ksn +
                                         sent.mbsSeqNo + c.tradeAmount);
    // After the hand-over the screen drops its read and empties the account field.
    EXPECT_FALSE(screen->swipeResult()) << "the read leaves the screen";
    EXPECT_EQ(screen->accountTextField()->text(), "");
    navigation()->popToRootViewController(false);
    advance(1);
  }
}

TEST_F(SwipeScreenTest, ANewSwipeAfterAFailedSaleIsNotDroppedByTheEarlierFailure) {
  readers->meRead = meStripe();
  auto screen = open(0, "12.34");
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  // The first failure starts the drop timer, and the new read below comes 10 seconds later.
  screen->handleTradeFailed();
  advance(10);
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  // A full kDropDelay after the new read, it is still there, so the earlier failure's timer does
  // not remove it.
  advance(QVSwipeCardViewController::kDropDelay);
  EXPECT_TRUE(screen->swipeResult()) << "the new read stays";

  // A second failure restarts the 30 s.
  screen->handleTradeFailed();
  advance(20);
  screen->handleTradeFailed();
  advance(20);
  EXPECT_TRUE(screen->swipeResult());
  advance(10);
  EXPECT_FALSE(screen->swipeResult());
}

TEST_F(SwipeScreenTest, AMacFailureOrALostReaderKeepsTheRead) {
  readers->meRead = meStripe();
  auto screen = open(0, "12.34");
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  // An empty MAC from the fake makes the commit fail before anything is sent.
  readers->mac.clear();
  ASSERT_TRUE(tapButton("付款"));
  pump();
  EXPECT_TRUE(screenShows("mac计算失败"));
  EXPECT_TRUE(screen->swipeResult());
  toastsGone();
  // The reader no longer connects, so the next commit fails on the link while still keeping the
  // read.
  readers->meConnects = false;
  ASSERT_TRUE(tapButton("付款"));
  pump();
  EXPECT_TRUE(screenShows("刷卡器未连接，请打开刷卡器并确认蓝牙已开启")) << "the app's own text";
  EXPECT_TRUE(screen->swipeResult());
  EXPECT_TRUE(listener->reads.empty());
}

// One read is sent once: a commit while the screen's commit is under way
// (the reader's MAC, the request of the read, whoever sends it) is ignored,
// whether anything covers the button or not. Once the request has answered,
// the screen takes commits again.
TEST_F(SwipeScreenTest, ACommitWhileTheLastOneIsUnderWayIsIgnored) {
  struct Case {
    const char* what;
    const char* reader;
    bool balance;
  } cases[] = {
      {"ME-series sale", "", false},
      {"ME-series balance inquiry", "", true},
      {"ZiriZav sale", "M368-0001", false},
  };
  useLocalMapService();
  for (const auto& c : cases) {
    readers->macInputs.clear();
    std::shared_ptr<QVBalanceInquiryFlow> balance;
    auto screen = openTradeOn(c.reader, c.balance, balance);
    ASSERT_TRUE(screen);
    // Calls the actions directly with a null sender rather than tapping, so the guard is exercised
    // even if something covers the button.
    screen->didSwipeCard(nullptr);
    pump();
    ASSERT_TRUE(screen->swipeResult()) << c.what;
    toastsGone();

    // The server holds the reply until the test lets it go.
    auto released = std::make_shared<kuvaro::testing::Flag>();
    // The server's delay blocks on the flag until set() below. The shared_ptr copy keeps the flag
    // alive inside the server's function.
    server->setDelayFunction([released](double) { released->waitFor("the test to let the held reply go"); });
    server->setFault({sim::PaymentServer::FaultKind::Slow, {}, 1, 1});
    screen->didCommit(nullptr);
    EXPECT_TRUE(screen->isCommitting()) << c.what;
    // This second commit arrives before the MAC; the third, at 660, arrives while the request is
    // in flight.
    screen->didCommit(nullptr);  // before the reader's MAC came
    pump();
    // Exactly one request despite three commits.
    ASSERT_EQ(platform::net::HttpClient::inFlightCount(), 1u) << c.what;
    screen->didCommit(nullptr);  // while the request is in flight
    pump();
    released->set();
    ASSERT_TRUE(waitForReplies());
    pump();
    EXPECT_FALSE(screenShows("重复交易")) << c.what;
    EXPECT_FALSE(screenShows("toast \"请刷卡\"")) << c.what;
    EXPECT_FALSE(screenShows("请执行刷卡操作")) << c.what;
    // The ZiriZav path (non-empty reader name) asks the reader for no MAC; the ME-series path asks
    // once.
    EXPECT_EQ(readers->macInputs.size(), *c.reader ? 0u : 1u) << c.what;
    EXPECT_FALSE(screen->isCommitting()) << c.what;
    if (c.balance) EXPECT_TRUE(balance->balanceMaskView()->superview()) << c.what;
    else EXPECT_TRUE(top<QVPosShowViewController>()) << c.what;
    // The overlay is removed so the next case starts without it.
    if (auto overlay = balance->balanceMaskView()) overlay->removeFromSuperview();
    navigation()->popToRootViewController(false);
    advance(1);
    toastsGone();
  }
}

// A sale or void sent and left without an answer that states its outcome may
// have charged the card: the read goes at once and the merchant is sent to the
// records, so the natural second tap of the commit sends nothing. So does one
// approved without the order its slip needs. A request that never left the
// phone keeps the read for another try.
TEST_F(SwipeScreenTest, ATradeLeftWithoutAReadableAnswerIsNeverSentAgain) {
  using Fault = sim::PaymentServer::FaultKind;
  // noReplyInTime: the server answers only after the client's timeout. serverGoneWithIt: a raw
  // server hangs up. actedThenSpoiled: the simulated server stores the trade and then corrupts the
  // reply with a fault. approvedWithoutBody: a raw server returns a bare approval header.
  // neverLeft: nothing listens on the port.
  enum class Ending { noReplyInTime, serverGoneWithIt, actedThenSpoiled, approvedWithoutBody, neverLeft };
  struct Case {
    const char* what;
    const char* reader;  // "": the ME-series reader, whose sale the flow sends
    uint64_t type;
    Ending ending;
    Fault spoiled = Fault::None;  // actedThenSpoiled: how
  } cases[] = {
      {"ME-series sale, no reply in time", "", 0, Ending::noReplyInTime},
      {"ZiriZav sale, no reply in time", "M368-0001", 0, Ending::noReplyInTime},
      {"ZiriZav void, no reply in time", "M368-0001", 2, Ending::noReplyInTime},
      {"ME-series sale, the server gone with it", "", 0, Ending::serverGoneWithIt},
      {"ZiriZav sale, the server gone with it", "M368-0001", 0, Ending::serverGoneWithIt},
      {"ME-series sale, a gateway's 502 after the server acted", "", 0, Ending::actedThenSpoiled, Fault::Http502AfterActing},
      {"ME-series sale, an empty 200 after the server acted", "", 0, Ending::actedThenSpoiled, Fault::EmptyAfterActing},
      {"ZiriZav sale, a 500 after the server acted", "M360-0001", 0, Ending::actedThenSpoiled, Fault::Http500AfterActing},
      {"ZiriZav sale, an empty 200 after the server acted", "M368-0001", 0, Ending::actedThenSpoiled,
       Fault::EmptyAfterActing},
      {"ZiriZav void, a gateway's 502 after the server acted", "M368-0001", 2, Ending::actedThenSpoiled,
       Fault::Http502AfterActing},
      {"ME-series sale, its kept-alive connection cut after the server acted", "", 0, Ending::actedThenSpoiled,
       Fault::CutAfterActing},
      {"ZiriZav sale, its kept-alive connection cut after the server acted", "M368-0001", 0, Ending::actedThenSpoiled,
       Fault::CutAfterActing},
      {"ME-series sale, a header without succeed after the server acted", "", 0, Ending::actedThenSpoiled,
       Fault::NoSucceedAfterActing},
      {"ZiriZav sale, a header without succeed after the server acted", "M368-0001", 0, Ending::actedThenSpoiled,
       Fault::NoSucceedAfterActing},
      {"ZiriZav void, a header without succeed after the server acted", "M368-0001", 2, Ending::actedThenSpoiled,
       Fault::NoSucceedAfterActing},
      {"ME-series sale approved without its order id after the server acted", "", 0, Ending::actedThenSpoiled,
       Fault::NoOrderAfterActing},
      {"ME-series sale, a second succeed saying the opposite after the server acted", "", 0,
       Ending::actedThenSpoiled, Fault::TwoSucceedAfterActing},
      {"ZiriZav sale, a second succeed saying the opposite after the server acted", "M368-0001", 0,
       Ending::actedThenSpoiled, Fault::TwoSucceedAfterActing},
      {"ZiriZav void, a second succeed saying the opposite after the server acted", "M368-0001", 2,
       Ending::actedThenSpoiled, Fault::TwoSucceedAfterActing},
      {"ME-series sale, a second header saying the opposite after the server acted", "", 0, Ending::actedThenSpoiled,
       Fault::TwoHeadersAfterActing},
      {"ZiriZav sale, a second header saying the opposite after the server acted", "M368-0001", 0,
       Ending::actedThenSpoiled, Fault::TwoHeadersAfterActing},
      {"ME-series sale approved with a second order id after the server acted", "", 0, Ending::actedThenSpoiled,
       Fault::TwoOrdersAfterActing},
      {"ZiriZav sale approved with a second order id after the server acted", "M368-0001", 0,
       Ending::actedThenSpoiled, Fault::TwoOrdersAfterActing},
      {"ZiriZav sale approved with a second body naming another order after the server acted", "M368-0001", 0,
       Ending::actedThenSpoiled, Fault::TwoBodiesAfterActing},
      {"ZiriZav sale approved with an empty body after the server acted", "M368-0001", 0, Ending::actedThenSpoiled,
       Fault::NoBodyAfterActing},
      {"ZiriZav sale approved without its order id after the server acted", "M368-0001", 0,
       Ending::actedThenSpoiled, Fault::NoOrderAfterActing},
      {"ME-series sale, a 302 back to the same place after the server acted", "", 0, Ending::actedThenSpoiled,
       Fault::Redirect302AfterActing},
      {"ZiriZav sale, a 307 back to the same place after the server acted", "M368-0001", 0,
       Ending::actedThenSpoiled, Fault::Redirect307AfterActing},
      {"ZiriZav void, a 302 back to the same place after the server acted", "M368-0001", 2,
       Ending::actedThenSpoiled, Fault::Redirect302AfterActing},
      {"ME-series sale approved without its body", "", 0, Ending::approvedWithoutBody},
      {"ZiriZav sale approved without its body", "M368-0001", 0, Ending::approvedWithoutBody},
      {"ZiriZav void approved without its body", "M368-0001", 2, Ending::approvedWithoutBody},
      {"ZiriZav sale that never left", "M368-0001", 0, Ending::neverLeft},
  };
  auto settings = QVServerSettings::sharedSettings();
  // Saved so that every diversion below can be undone before the next case.
  const std::string tradeService = settings->tradeServiceURL();
  auto pointTradeServiceAt = [&](const std::string& url) {
    settings->overrideForTesting(QVServerSettings::kUserDefaultTradeServiceURL, url);
    // Resets the request manager after each override, so requests go to the new URL.
    QVRequestManager::resetForTesting();
  };
  useLocalMapService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool me = *c.reader == '\0';
    const bool isVoid = c.type == QVSwipeCardScreen::kVoidType;
    const std::string commit = isVoid ? "撤销" : "付款";
    const std::string path = isVoid ? "/mer/merOrderCancel.do" : "/mer/merGather.do";
    readers->meName = c.reader;
    readers->meUuid = "UUID-1";
    readers->meRead = meStripe();
    readers->zirizavRead = zirizavStripe();
    flow = QVMakeCollectionsFlow::create();
    // A void opens with `listener` and a comma-joined amount and order id; a sale is sent through
    // the collection flow.
    auto screen = isVoid ? open(c.type, "12.34,20261213000001")
                         : open(c.type, "12.34", std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow));
    ASSERT_TRUE(screen);
    pump();
    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    ASSERT_TRUE(screen->swipeResult());
    toastsGone();
    // Asked through the app's own client: a connection the commit could reuse.
    const auto before = salesToday();
    ASSERT_TRUE(before);
    // The server's count for this path before the commit; used to check that the server received
    // the trade exactly once.
    const int received = server->requestsReceived(path);

    kuvaro::testing::RawHttpServer hangingUp;
    hangingUp.hangUp();
    kuvaro::testing::RawHttpServer approving(
        "text/xml", "<response><header><errCode>0000</errCode><errMsg>成功</errMsg><succeed>true</succeed></header></response>");
    // Each case applies exactly one diversion, chosen by its ending.
    if (c.ending == Ending::noReplyInTime) slowNextReply(kLateReply);
    if (c.ending == Ending::serverGoneWithIt) pointTradeServiceAt(hangingUp.baseURL());
    if (c.ending == Ending::actedThenSpoiled) server->setFault({c.spoiled, {}, 0, 1});
    if (c.ending == Ending::approvedWithoutBody) pointTradeServiceAt(approving.baseURL());
    if (c.ending == Ending::neverLeft) {
      pointTradeServiceAt("http://127.0.0.1:" + std::to_string(kuvaro::testing::unusedLoopbackPort()));
    }
    ASSERT_TRUE(tapButton(commit));
    if (c.ending == Ending::noReplyInTime) {
      // Waits until the server is holding the request, then advances the client past its timeout.
      ASSERT_TRUE(serverHolds());
      advance(QVRequestManager::kRequestTimeoutSeconds);
    }
    ASSERT_TRUE(waitForReplies());
    pump();

    if (c.ending == Ending::neverLeft) {
      EXPECT_TRUE(screenShows(QVToast::kNetworkErrorText));
      EXPECT_FALSE(platform::ui::Application::shared()->topAlert());
      ASSERT_TRUE(screen->swipeResult()) << "kept for another try";
      pointTradeServiceAt(tradeService);
      toastsGone();
      ASSERT_TRUE(tapButton(commit));
      ASSERT_TRUE(waitForReplies());
      pump();
      EXPECT_TRUE(top<QVPosShowViewController>()) << "the kept read went through";
      // After the retry the sale is stored exactly once.
      EXPECT_EQ(salesToday(), *before + 1);
    } else {
      auto alert = platform::ui::Application::shared()->topAlert();
      ASSERT_TRUE(alert) << "the merchant is told at once";
      EXPECT_NE(alert->alertMessage().find(isVoid ? "这笔撤销可能已经成功" : "这笔消费可能已经成功"), std::string::npos)
          << alert->alertMessage();
      EXPECT_NE(alert->alertMessage().find("交易记录"), std::string::npos) << alert->alertMessage();
      EXPECT_NE(alert->alertMessage().find("一分钟"), std::string::npos) << "a trade may reach the records late";
      EXPECT_FALSE(screenShows(QVToast::kNetworkErrorText));
      EXPECT_FALSE(screenShows("toast \"成功\""));
      EXPECT_FALSE(top<QVPosShowViewController>()) << "no slip without the trade's reply";
      ASSERT_TRUE(platform::ui::tapAlertButton(0));
      pump();
      EXPECT_FALSE(screen->swipeResult()) << "the read is gone";
      EXPECT_EQ(screen->accountTextField()->text(), "");
      // The server acts on the trade after all.
      if (c.ending == Ending::noReplyInTime) advance(kLateReply - QVRequestManager::kRequestTimeoutSeconds);
      // Only the simulated server stores trades, so the raw-server endings count nothing. A void
      // does not raise the sales count.
      const bool stored = c.ending == Ending::noReplyInTime || c.ending == Ending::actedThenSpoiled;
      if (stored && !isVoid) {
        EXPECT_EQ(salesToday(), *before + 1) << "the sale stored";
      }
      pointTradeServiceAt(tradeService);

      // The merchant taps the commit again, as after any failure.
      ASSERT_TRUE(tapButton(commit));
      pump();
      // The second tap finds no read and prompts for a swipe in the family's own words.
      EXPECT_TRUE(screenShows(me ? "toast \"请刷卡\"" : "toast \"请执行刷卡操作\""));
      EXPECT_EQ(platform::net::HttpClient::inFlightCount(), 0u) << "nothing sent again";
      ASSERT_TRUE(waitForReplies());
      if (stored && !isVoid) {
        EXPECT_EQ(salesToday(), *before + 1) << "charged once";
      }
      // The server received the trade once, so the spoiled reply caused no resend.
      if (c.ending == Ending::actedThenSpoiled) {
        EXPECT_EQ(server->requestsReceived(path), received + 1) << "the server had it once";
      }
      if (c.ending == Ending::serverGoneWithIt) {
        EXPECT_EQ(hangingUp.hits().size(), 1u) << "sent once";
      }
      if (c.ending == Ending::approvedWithoutBody) {
        EXPECT_EQ(approving.hits().size(), 1u) << "sent once";
      }
      // The merchant stays on the swipe screen, ready to swipe again.
      EXPECT_EQ(top<QVSwipeCardViewController>(), screen);
    }
    navigation()->popToRootViewController(false);
    advance(1);
    toastsGone();
  }
}

// A balance inquiry approved without its balance (none, or one that is no
// amount), or answered with a header or a body that says two things, is no
// answer to show: the network error, never an empty balance, "¥ abc" or the header's
// "成功"; no money moved, so the ZiriZav read stays for another try.
TEST_F(SwipeScreenTest, ABalanceApprovedWithoutItsBalanceIsANetworkError) {
  using Fault = sim::PaymentServer::FaultKind;
  const struct {
    const char* what;
    const char* reader;  // "": the ME-series reader, whose inquiry the flow sends
    Fault fault;
    // When set, a raw peer approves with this balance instead of the simulated server applying a
    // fault.
    const char* balance = nullptr;  // an approval of a peer with this balance instead
  } cases[] = {
      {"ME-series, an approval with an empty body", "", Fault::NoBodyAfterActing},
      {"ZiriZav, an approval with an empty body", "M368-0001", Fault::NoBodyAfterActing},
      {"ZiriZav, a header without succeed", "M368-0001", Fault::NoSucceedAfterActing},
      {"ZiriZav, a header with a second succeed saying the opposite", "M368-0001", Fault::TwoSucceedAfterActing},
      {"ME-series, a second header saying the opposite", "", Fault::TwoHeadersAfterActing},
      {"ME-series, a second body with another balance", "", Fault::TwoBodiesAfterActing},
      {"ZiriZav, a second body with another balance", "M368-0001", Fault::TwoBodiesAfterActing},
      {"ME-series, a balance of letters", "", Fault::None, "abc"},
      {"ZiriZav, a negative balance", "M368-0001", Fault::None, "-1"},
  };
  auto settings = QVServerSettings::sharedSettings();
  const std::string tradeService = settings->tradeServiceURL();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<kuvaro::testing::RawHttpServer> peer;
    if (c.balance) {
      peer = std::make_unique<kuvaro::testing::RawHttpServer>(
          "text/xml", std::string("<response><header><errCode>0000</errCode><errMsg>成功</errMsg><succeed>true</succeed>"
                                  "</header><body><balance>") + c.balance + "</balance></body></response>");
    }
    // Each case points the trade service either at its peer or back at the saved URL, then resets
    // the request manager.
    settings->overrideForTesting(QVServerSettings::kUserDefaultTradeServiceURL, peer ? peer->baseURL() : tradeService);
    QVRequestManager::resetForTesting();
    std::shared_ptr<QVBalanceInquiryFlow> balance;
    auto screen = openTradeOn(c.reader, true, balance);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    ASSERT_TRUE(screen->swipeResult());
    toastsGone();
    // The fault is set after the swipe, so it spoils only the inquiry's reply.
    if (c.fault != Fault::None) server->setFault({c.fault, {}, 0, 1});
    ASSERT_TRUE(tapButton("查询"));
    ASSERT_TRUE(waitForReplies());
    pump();
    EXPECT_TRUE(screenShows(QVToast::kNetworkErrorText)) << platform::ui::describeScreen();
    EXPECT_FALSE(screenShows("toast \"成功\""));
    EXPECT_FALSE(platform::ui::Application::shared()->topAlert());
    auto overlay = balance->balanceMaskView();
    // Either no overlay was made or it was never put in the view hierarchy.
    EXPECT_FALSE(overlay && overlay->superview()) << "no balance to show";
    // Only the ZiriZav read is checked to stay; ME-series reads are not asserted here.
    if (*c.reader) {
      EXPECT_TRUE(screen->swipeResult()) << "kept for another try";
    }
    navigation()->popToRootViewController(false);
    advance(1);
    toastsGone();
  }
}

// A reply with whitespace around its texts (pretty-printed) says what it
// says: a sale goes on to its slip, stored once; a balance is shown as the
// amount it is.
TEST_F(SwipeScreenTest, APaddedAnswerIsReadAsItsRealAnswer) {
  const struct {
    const char* what;
    const char* reader;  // "": the ME-series reader, whose trades the flows send
    bool balance;
  } cases[] = {
      {"ME-series sale", "", false},
      {"ZiriZav sale", "M368-0001", false},
      {"ME-series balance inquiry", "", true},
      {"ZiriZav balance inquiry", "M368-0001", true},
  };
  useLocalMapService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<QVBalanceInquiryFlow> balance;
    auto screen = openTradeOn(c.reader, c.balance, balance);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    ASSERT_TRUE(screen->swipeResult());
    toastsGone();
    const auto before = salesToday();
    ASSERT_TRUE(before);
    // The padded fault wraps the texts of one reply in whitespace after the server has acted.
    server->setFault({sim::PaymentServer::FaultKind::PaddedAfterActing, {}, 0, 1});
    ASSERT_TRUE(tapButton(c.balance ? "查询" : "付款"));
    ASSERT_TRUE(waitForReplies());
    pump();
    EXPECT_FALSE(platform::ui::Application::shared()->topAlert()) << "an answer, not an unknown outcome";
    EXPECT_FALSE(screenShows(QVToast::kNetworkErrorText));
    if (c.balance) {
      auto overlay = balance->balanceMaskView();
      ASSERT_TRUE(overlay && overlay->superview()) << platform::ui::describeScreen();
      // Once the padding is ignored, the simulated balance reads 8888.88.
      EXPECT_EQ(overlay->amountLabel()->text(), "¥ 8888.88");
      overlay->removeFromSuperview();
    } else {
      advance(1);
      auto slip = top<QVPosShowViewController>();
      ASSERT_TRUE(slip && slip->pay()) << "on to the slip: " << platform::ui::describeScreen();
      EXPECT_FALSE(slip->pay()->orderId.empty());
      // The order id must not keep the padding's spaces or newlines.
      EXPECT_EQ(slip->pay()->orderId.find_first_of(" \n"), std::string::npos) << "the order as the server meant it";
      EXPECT_EQ(salesToday(), *before + 1) << "stored once";
    }
    navigation()->popToRootViewController(false);
    advance(1);
    toastsGone();
  }
}

class ZiriZavSaleTest : public SwipeScreenTest {
 protected:
  void SetUp() override {
    SwipeScreenTest::SetUp();
    // Stops if the base SetUp failed, so the readers are not configured on a half-built fixture.
    if (HasFatalFailure()) return;
    readers->meName = "M368-0001";
    readers->meUuid = "UUID-M368";
    readers->zirizavRead = zirizavStripe();
    useLocalMapService();
  }
  // The sale of the collection flow, read and committed on the ZiriZav reader.
  std::shared_ptr<QVSwipeCardViewController> sell() {
    flow = QVMakeCollectionsFlow::create();
    auto screen = open(0, "12.34", std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow));
    pump();
    if (!tapButton("刷卡")) return nullptr;
    pump();
    if (!tapButton("付款") || !waitForReplies()) return nullptr;
    pump();
    return screen;
  }
  std::vector<std::shared_ptr<platform::BackendObject>> geoPoints() {
    // The place records are the local backend objects of class "GeoPoint".
    return platform::BackendClient::shared()->localObjects("GeoPoint");
  }
};

TEST_F(ZiriZavSaleTest, ASaleOpensTheSlipThenRecordsItsPlace) {
  auto defaults = platform::UserDefaults::standard();
  defaults->setFloat("latitude", 31.2304f);
  defaults->setFloat("longitude", 121.4737f);
  auto screen = sell();
  ASSERT_TRUE(screen);
  ASSERT_EQ(readers->zirizavSwipes.size(), 1u);
  // The sale reaches the reader as amount "12.34" with type 0.
  EXPECT_EQ(readers->zirizavSwipes[0], std::make_pair(std::string("12.34"), uint64_t{0}));
  auto slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip);
  const std::string orderId = slip->pay()->orderId;
  EXPECT_FALSE(orderId.empty());
  EXPECT_FALSE(screen->swipeResult()) << "a charged card is not charged again";
  // The slip is open before any place record exists; the record appears only later, after 交易成功，请签名
  // has shown.
  EXPECT_TRUE(geoPoints().empty());
  advance(0.5);
  EXPECT_TRUE(screenShows("交易成功，请签名"));
  ASSERT_TRUE(pumpUntil("the place", [&] { return !geoPoints().empty(); }));
  pump();
  const auto points = geoPoints();
  ASSERT_EQ(points.size(), 1u);
  // The place is keyed to the sale through ref_no = the slip's order id.
  EXPECT_EQ(points[0]->objectForKey("ref_no"), platform::Value(orderId));
  EXPECT_TRUE(points[0]->objectForKey("area_name").isString());
  const auto where = platform::BackendGeoPoint::coordinates(points[0]->objectForKey("trade_point"));
  ASSERT_TRUE(where);
  // The stored point matches the coordinates in the user defaults to within 1e-4.
  EXPECT_NEAR(where->first, 31.2304, 1e-4);
  EXPECT_NEAR(where->second, 121.4737, 1e-4);
}

TEST_F(ZiriZavSaleTest, APlaceWithoutAddressIsSavedWithoutAreaName) {
  auto screen = sell();  // no location stored: 0, 0
  ASSERT_TRUE(screen);
  advance(0.5);
  ASSERT_TRUE(pumpUntil("the place", [&] { return !geoPoints().empty(); }));
  const auto points = geoPoints();
  ASSERT_EQ(points.size(), 1u);
  // Without an address lookup result the record has no area_name field at all, though ref_no is
  // still set.
  EXPECT_FALSE(points[0]->fields().contains("area_name"));
  EXPECT_TRUE(points[0]->objectForKey("ref_no").isString());
}

TEST_F(ZiriZavSaleTest, ARefusalKeepsTheReadAndABalanceGoesToTheOverlay) {
  sim::PaymentServer::Fault fault;
  fault.kind = sim::PaymentServer::FaultKind::FailureHeader;
  fault.errMsg = "余额不足";
  // One refusal only: the balance inquiry below gets a normal reply.
  fault.remaining = 1;
  server->setFault(fault);
  auto screen = sell();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screenShows("余额不足")) << "the server's own word";
  EXPECT_FALSE(platform::ui::Application::shared()->topAlert());
  // A refusal leaves the read in place for another commit, with no alert and the screen still on
  // top.
  EXPECT_TRUE(screen->swipeResult()) << "committed again later";
  EXPECT_EQ(top<QVSwipeCardViewController>(), screen);

  navigation()->popToRootViewController(false);
  advance(1);
  auto balance = QVBalanceInquiryFlow::create();
  balance->startWithNavigationController(navigation(), false);
  advance(1);
  ASSERT_TRUE(tapButton("刷卡"));
  pump();
  ASSERT_TRUE(tapButton("查询"));
  ASSERT_TRUE(waitForReplies());
  pump();
  // The inquiry reaches the reader as amount "0" with type 1.
  EXPECT_EQ(readers->zirizavSwipes.back(), std::make_pair(std::string("0"), uint64_t{1}));
  auto overlay = balance->balanceMaskView();
  ASSERT_TRUE(overlay && overlay->superview());
  // The overlay prefixes the masked card number with 卡号：.
  EXPECT_EQ(overlay->cardNoLabel()->text(), "卡号：621700*****2222");
  EXPECT_EQ(overlay->amountLabel()->text(), "¥ 8888.88");
}

}  // namespace
}  // namespace paymenttest
