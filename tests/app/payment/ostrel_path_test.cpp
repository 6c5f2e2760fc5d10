// The swipe screen's Ostrel path on a fake of the readers: reports arrive on
// a thread of their own, as the stack sends them, with a record that is gone
// after the call; the card read, field 55, the reader's result codes, the
// sale against the local server, and the slip printed on the reader.

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "app/model/QVPayResponse.h"
#include "app/payment/QVPosShowViewController.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "payment_fixture.h"
#include "support/bounded_wait.h"
#include "support/raw_http_server.h"

namespace paymenttest {
namespace {

class FakeOstrel : public QVSwipeCardReaders {
 public:
  std::weak_ptr<QVOstrelListener> delegate;
  std::vector<int> openTimeouts;
  int ksnRequests = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> reads;
  std::vector<std::vector<std::string>> prints;

  void connectME(ConnectCompletion completion) override {
    platform::DispatchQueue::main()->async([completion, there = readerThere] {
      if (there) completion(false, std::nullopt, "AC000001-01", "UUID-AC");
      else completion(false, platform::Error::withDescription(kErrorDomain, kErrorNoDevice, "未搜索到设备"), "", "");
    });
  }
  // Switched off: it is not found, and an open finds it gone.
  bool readerThere = true;
  void connectZiriZav(const std::string&, const std::string&, ZiriZavConnectCompletion) override {
    ADD_FAILURE() << "an Ostrel reader is never offered to the ZiriZav manager";
  }
  void openOstrel(const std::string&, int timeoutMs, std::weak_ptr<QVOstrelListener> d,
                  std::function<void(int)> completion) override {
    openTimeouts.push_back(timeoutMs);
    delegate = std::move(d);
    if (holdOpen) {
      heldOpen = std::move(completion);
      return;
    }
    if (readerThere) linkDown = false;
    platform::DispatchQueue::main()->async([completion, result = readerThere ? 0 : -1] { completion(result); });
  }
  // The link is gone: a print goes nowhere, and the stack says at once that
  // no answer came (-3), as it does for a command with no link to go out on.
  bool linkDown = false;
  // An open that takes its time: it ends when the test says.
  bool holdOpen = false;
  std::function<void(int)> heldOpen;
  void setOstrelDelegate(std::weak_ptr<QVOstrelListener> d) override { delegate = std::move(d); }
  void ostrelRequestKsn() override { ++ksnRequests; }
  void ostrelReadCard(const std::string& cash, const std::vector<uint8_t>& random) override {
    reads.emplace_back(cash, random);
  }
  void ostrelPrint(const std::vector<std::string>& lines, int copies) override {
    EXPECT_EQ(copies, 2);
    if (linkDown) {
      deliver(nullptr, -3);
      return;
    }
    prints.push_back(lines);
  }

  // A report as the stack makes it: on its own thread, the record wiped
  // once the call is over.
  void deliver(const QVOstrelRecord* record, int status) {
    auto listener = delegate.lock();
    ASSERT_TRUE(listener);
    std::unique_ptr<QVOstrelRecord> copy;
    if (record) copy = std::make_unique<QVOstrelRecord>(*record);
    std::thread stack([&] {
      listener->dataArrive(copy.get(), status);
      if (copy) std::memset(copy.get(), 0xEE, sizeof *copy);
    });
    stack.join();
  }
  // A call of the stack with no record, on its own thread.
  void onStackThread(const std::function<void(QVOstrelListener&)>& call) {
    auto listener = delegate.lock();
    ASSERT_TRUE(listener);
    std::thread stack([&] { call(*listener); });
    stack.join();
  }
};

std::unique_ptr<QVOstrelRecord> record(int status = 0) {
  auto r = std::make_unique<QVOstrelRecord>();
  r->status = status;
  return r;
}

void put(uint8_t* field, int32_t& count, const std::vector<uint8_t>& bytes) {
  std::memcpy(field, bytes.data(), bytes.size());
  count = static_cast<int32_t>(bytes.size());
}

// The reply to the key serial number request.
std::unique_ptr<QVOstrelRecord> ksnReply() {
  auto r = record();
  put(r->psamno, r->psamnoLen, {0xAB, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xEF});
  return r;
}

// The card data of a stripe card.
std::unique_ptr<QVOstrelRecord> stripeReply() {
  auto r = record();
  std::strcpy(reinterpret_cast<char*>(r->cardPlaintext), "6217001234562222");
  put(r->trackEncryption, r->trackEncryptionLen, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  put(r->pin, r->pinLen, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});
  put(r->cardType, r->cardTypeLen, {0x00});
  return r;
}

class OstrelPathTest : public PaymentTest {
 protected:
  void SetUp() override {
    PaymentTest::SetUp();
    QVSwipeCardReaders::setShared(readers);
  }
  void TearDown() override {
    QVSwipeCardReaders::setShared(nullptr);
    PaymentTest::TearDown();
  }
  std::shared_ptr<QVSwipeCardViewController> open(uint64_t type, const std::string& amount) {
    flow = QVMakeCollectionsFlow::create();
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        type, amount, navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow), false);
    advance(1);
    return screen;
  }
  // Swipe, the KSN reply, then the card data.
  void read(const QVOstrelRecord& cardData) {
    ASSERT_TRUE(tapButton("刷卡"));
    readers->deliver(ksnReply().get(), 0);
    pump();
    readers->deliver(&cardData, 0);
    pump();
  }
  bool waitForReplies() {
    return pumpUntil("the replies", [] { return platform::net::HttpClient::inFlightCount() == 0; });
  }
  // A sale of 12.34 on the server, through to the print.
  std::shared_ptr<QVSwipeCardViewController> saleUpToThePrint() {
    auto screen = open(0, "12.34");
    read(*stripeReply());
    if (!tapButton("付款")) return nullptr;
    for (int i = 0; i < 2; ++i) {  // the sale, then the slip data
      if (!waitForReplies()) return nullptr;
      pump();
    }
    return screen;
  }

  // A finger on the bar's back button: false when something covers it.
  static bool tapBack() {
    auto nav = navigation();
    if (!nav || !platform::ui::canTouch(*nav->navigationBar())) return false;
    platform::ui::notePersonInput();
    return nav->navigationBar()->tapBackButton();
  }

  std::shared_ptr<FakeOstrel> readers = std::make_shared<FakeOstrel>();
};

TEST_F(OstrelPathTest, AnOstrelReaderIsOpenedForThirtySecondsAndReadsWithAFreshRandom) {
  auto screen = open(0, "0.29");
  ASSERT_TRUE(screen);
  pump();
  EXPECT_EQ(screen->family(), QVSwipeCardViewController::Family::Ostrel);
  EXPECT_EQ(readers->openTimeouts, std::vector<int>{30000});

  ASSERT_TRUE(tapButton("刷卡"));
  EXPECT_EQ(readers->ksnRequests, 1);
  readers->deliver(ksnReply().get(), 0);
  pump();
  // The KSN reply goes the chip way with empty fields.
  EXPECT_EQ(screen->ostrelRead().f23, "0");
  EXPECT_EQ(screen->ostrelRead().cardNo, "");
  EXPECT_EQ(screen->ostrelRead().divNo, "ABCD0123456789EF");
  ASSERT_EQ(readers->reads.size(), 1u);
  EXPECT_EQ(readers->reads[0].first, "29") << "the amount in exact fen";
  EXPECT_EQ(screen->ostrelRead().randomNumber.size(), 6u);

  // A second KSN reply starts no second read; a new swipe does, with a new random.
  readers->deliver(ksnReply().get(), 0);
  pump();
  EXPECT_EQ(readers->reads.size(), 1u);
  const std::string firstRandom = screen->ostrelRead().randomNumber;
  for (int i = 0; i < 4 && readers->reads.size() < 3; ++i) {
    ASSERT_TRUE(tapButton("刷卡"));
    readers->deliver(ksnReply().get(), 0);
    pump();
  }
  ASSERT_GE(readers->reads.size(), 2u);
  EXPECT_NE(readers->reads[0].second, readers->reads.back().second);
  EXPECT_NE(screen->ostrelRead().randomNumber, firstRandom);
}

// The swipe button tapped as soon as the screen is there, while the reader is
// still looked for or while it opens: the tap waits for the open and then
// asks for the key serial number, never taking the reader for another family.
TEST_F(OstrelPathTest, ASwipeTappedBeforeTheReaderIsOpenWaitsForTheOpen) {
  for (const bool whileOpening : {false, true}) {
    SCOPED_TRACE(whileOpening ? "while it opens" : "while it is looked for");
    readers->holdOpen = true;
    readers->openTimeouts.clear();
    readers->ksnRequests = 0;
    flow = QVMakeCollectionsFlow::create();
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        0, "12.34", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow), false);
    ASSERT_TRUE(screen);
    if (whileOpening) {
      ASSERT_TRUE(pumpUntil("the open", [&] { return readers->heldOpen != nullptr; }));
      QVToast::hideLoadingToast();  // its loading toast aside, which holds touches
      advance(1);
    }
    ASSERT_TRUE(tapButton("刷卡"));
    advance(1);
    EXPECT_EQ(readers->ksnRequests, 0);
    ASSERT_TRUE(readers->heldOpen);
    EXPECT_EQ(readers->openTimeouts, std::vector<int>{30000});
    std::exchange(readers->heldOpen, nullptr)(0);
    advance(1);
    EXPECT_EQ(readers->ksnRequests, 1);
    EXPECT_EQ(screen->family(), QVSwipeCardViewController::Family::Ostrel);
    EXPECT_FALSE(screenShows("无法连接至该设备"));
    navigation()->popToRootViewController(false);
    advance(1);
  }
}

// An open that fails answers the waiting tap with its text; the next tap
// opens the reader again instead of reading from one never opened.
TEST_F(OstrelPathTest, AFailedOpenIsTriedAgainByTheNextSwipe) {
  readers->holdOpen = true;
  flow = QVMakeCollectionsFlow::create();
  auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
      0, "12.34", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow), false);
  ASSERT_TRUE(screen);
  ASSERT_TRUE(pumpUntil("the open", [&] { return readers->heldOpen != nullptr; }));
  QVToast::hideLoadingToast();
  advance(1);
  ASSERT_TRUE(tapButton("刷卡"));
  std::exchange(readers->heldOpen, nullptr)(1);
  advance(1);
  EXPECT_TRUE(screenShows("设备连接失败，请重新连接"));
  EXPECT_EQ(readers->ksnRequests, 0);
  toastsGone();
  ASSERT_TRUE(tapButton("刷卡"));
  advance(1);
  EXPECT_EQ(readers->openTimeouts.size(), 2u);
  ASSERT_TRUE(readers->heldOpen);
  std::exchange(readers->heldOpen, nullptr)(0);
  advance(1);
  EXPECT_EQ(readers->ksnRequests, 1);
}

TEST_F(OstrelPathTest, CountsBeyondTheirFieldsAreClampedAndTheNumberIsMasked) {
  auto r = stripeReply();
  r->psamnoLen = 100000;
  r->trackEncryptionLen = 5000;
  r->pinLen = 51;
  r->data55Len = 301;
  r->xulieDataLen = 17;
  r->cardTypeLen = 3;
  std::memset(r->cardPlaintext, '7', sizeof r->cardPlaintext);  // no zero byte
  const QVOstrelReply reply = QVOstrelReply::copy(r.get(), 0);
  EXPECT_EQ(reply.psamHex.size(), 200u);
  EXPECT_EQ(reply.trackHex.size(), 400u);
  EXPECT_EQ(reply.pinHex.size(), 100u);
  EXPECT_EQ(reply.field55Hex.size(), 600u);
  EXPECT_EQ(reply.csnHex.size(), 32u);
  EXPECT_EQ(reply.cardTypeHex.size(), 4u);
  EXPECT_EQ(reply.pan, std::string(50, '7'));
  EXPECT_EQ(QVOstrelReply::copy(nullptr, -4).hasRecord, false);

  auto screen = open(0, "12.34");
  read(*stripeReply());
  EXPECT_EQ(screen->ostrelRead().cardNo, "6217001234562222");
  EXPECT_EQ(screen->ostrelRead().maskedPAN, "621700*****2222");
  EXPECT_EQ(screen->accountTextField()->text(), "6217******2222");
  EXPECT_EQ(screen->ostrelRead().trackMsg, "1122334455667788");
  EXPECT_EQ(screen->ostrelRead().cardPwd, "fedcba9876543210");
  EXPECT_TRUE(screen->ostrelReadFilled());
}

TEST_F(OstrelPathTest, FieldFiftyFiveDropsItsTagsAndWritesBerLengths) {
  const std::string v15(30, 'A'), v130(260, 'B'), v300(600, 'C');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"5A0862170012345622229F2701805F340101", "9F270180"},
      {"500A" + std::string(20, '0') + "4F07A0000003330101", ""},
      {"9F260F" + v15, "9F260f" + v15},
      {"9F10" "8182" + v130, "9F108182" + v130},
      {"9F10" "82012C" + v300, "9F1082012c" + v300},
  };
  for (const auto& c : cases) EXPECT_EQ(QVSwipeCardViewController::rebuiltField55(c.in), c.out) << c.in;
}

TEST_F(OstrelPathTest, ReaderResultCodesShowTheirTextsOrNothing) {
  struct Case {
    int code;
    std::optional<std::string> text;
  } cases[] = {
      {4, std::nullopt}, {242, std::nullopt}, {64, "打印机缺纸"}, {14, "用户按了取消健"},
      {99, "cmd exec error:99\n"}, {-7, "cmd exec error:-7\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(QVSwipeCardViewController::resultCodeText(c.code), c.text) << c.code;

  auto screen = open(0, "12.34");
  readers->deliver(record(242).get(), 0);
  pump();
  EXPECT_FALSE(screenShows("cmd exec error"));
  readers->deliver(record(99).get(), 0);
  pump();
  EXPECT_TRUE(screenShows("cmd exec error:99"));
}

TEST_F(OstrelPathTest, ACommitBeforeTheCardDataSendsNothing) {
  auto screen = open(0, "12.34");
  ASSERT_TRUE(tapButton("付款"));
  EXPECT_TRUE(screenShows("请执行刷卡操作"));
  toastsGone();
  ASSERT_TRUE(tapButton("刷卡"));
  readers->deliver(ksnReply().get(), 0);
  pump();
  ASSERT_TRUE(tapButton("付款"));
  EXPECT_TRUE(screenShows("请执行刷卡操作")) << "the KSN alone is no card read";
  EXPECT_EQ(platform::net::HttpClient::inFlightCount(), 0u);
}

TEST_F(OstrelPathTest, ASalePrintsTwoCopiesAndIsNotChargedTwice) {
  auto screen = saleUpToThePrint();
  ASSERT_TRUE(screen);
  ASSERT_EQ(readers->prints.size(), 1u);
  EXPECT_TRUE(screen->isPrinting());
  ASSERT_TRUE(screen->ostrelResult());
  const auto& lines = readers->prints[0];
  ASSERT_EQ(lines.size(), 27u) << "the stripe form";
  EXPECT_EQ(lines[8], "00发卡行(ISSUER):\n演示银行");
  EXPECT_EQ(lines[9], "00收单行(ACQ):\n演示收单");
  const std::string card = lines[10];
  EXPECT_EQ(card.rfind("00卡号(CARD NO.):\n", 0), 0u) << card;
  EXPECT_NE(card.find("******"), std::string::npos) << "the number masked: " << card;
  EXPECT_EQ(card.substr(card.size() - 6), "    /S");
  EXPECT_EQ(lines[18], "00RMB:12.34");
  EXPECT_FALSE(screen->ostrelReadFilled()) << "the charged read is gone";
  toastsGone();
  EXPECT_TRUE(screenShows("请等待...")) << "the loading toast holds the screen while the reader prints";
  EXPECT_FALSE(tapButton("付款"));
  EXPECT_EQ(platform::net::HttpClient::inFlightCount(), 0u);

  // The print done: the way home.
  auto root = navigation()->viewControllers().front();
  readers->deliver(record(0).get(), 0);
  pump();
  EXPECT_TRUE(screenShows("交易成功，请消费者纸质签名"));
  advance(1);
  EXPECT_EQ(platform::ui::topViewController(), root);
}

// A sale answered with whitespace around its texts (pretty-printed) is
// approved as it says: its slip prints, the sale stored once.
TEST_F(OstrelPathTest, APaddedApprovalPrintsItsSlip) {
  const auto before = salesToday();
  ASSERT_TRUE(before);
  server->setFault({sim::PaymentServer::FaultKind::PaddedAfterActing, {}, 0, 1});
  auto screen = saleUpToThePrint();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(platform::ui::Application::shared()->topAlert()) << "an answer, not an unknown outcome";
  ASSERT_EQ(readers->prints.size(), 1u) << platform::ui::describeScreen();
  EXPECT_EQ(readers->prints[0][18], "00RMB:12.34");
  EXPECT_EQ(salesToday(), *before + 1) << "stored once";
}

// A sale left without a readable answer may have charged the card: the read
// goes, the merchant is sent to the records, and 付款 again sends nothing.
TEST_F(OstrelPathTest, ASaleLeftWithoutAReadableAnswerIsNeverSentAgain) {
  for (const auto& lost : lostAnswers(MoneyRequest::cardTrade)) {
    SCOPED_TRACE(lost.what);
    auto screen = open(0, "12.34");
    ASSERT_TRUE(screen);
    read(*stripeReply());
    ASSERT_TRUE(screen->ostrelReadFilled());
    toastsGone();
    const auto before = salesToday();
    ASSERT_TRUE(before);
    const int received = server->requestsReceived("/mer/merGather.do");
    loseNextAnswer(lost);
    ASSERT_TRUE(tapButton("付款"));
    ASSERT_TRUE(answerLost(lost));
    pump();
    auto alert = platform::ui::Application::shared()->topAlert();
    ASSERT_TRUE(alert) << "the merchant is told at once";
    EXPECT_NE(alert->alertMessage().find("这笔消费可能已经成功"), std::string::npos) << alert->alertMessage();
    EXPECT_NE(alert->alertMessage().find("交易记录"), std::string::npos) << alert->alertMessage();
    ASSERT_TRUE(platform::ui::tapAlertButton(0));
    pump();
    EXPECT_FALSE(screen->ostrelReadFilled()) << "the read is gone";
    serverActsLate(lost);
    EXPECT_EQ(salesToday(), *before + 1) << "the sale stored";

    ASSERT_TRUE(tapButton("付款"));
    pump();
    EXPECT_TRUE(screenShows("toast \"请执行刷卡操作\""));
    EXPECT_EQ(platform::net::HttpClient::inFlightCount(), 0u) << "nothing sent again";
    EXPECT_EQ(salesToday(), *before + 1) << "charged once";
    EXPECT_EQ(server->requestsReceived("/mer/merGather.do"), received + 1) << "the server had it once";
    EXPECT_TRUE(readers->prints.empty()) << "no slip for a sale not known to be made";
    navigation()->popToRootViewController(false);
    advance(1);
    toastsGone();
  }
}

TEST_F(OstrelPathTest, AFailedPrintOffersAReprintOfTheSameOrderOrTheSignatureOnThePhone) {
  auto screen = saleUpToThePrint();
  ASSERT_TRUE(screen);
  const std::string orderId = screen->ostrelResult()->orderId;
  // Status 0 with the record's own failure: the choice, saying why.
  readers->deliver(record(64).get(), 0);
  pump();
  EXPECT_FALSE(screenShows("交易成功，请消费者纸质签名"));
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertMessage(), "打印小票失败\n打印机缺纸");
  EXPECT_FALSE(screenShows("toast \"打印机缺纸\"")) << "no toast under the alert";
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  ASSERT_TRUE(waitForReplies());
  pump();
  ASSERT_EQ(readers->prints.size(), 2u) << "the slip data asked again";
  EXPECT_EQ(readers->prints[1], readers->prints[0]);
  EXPECT_EQ(screen->ostrelResult()->orderId, orderId);

  // A slip too long for the reader: no record, the choice again; then the phone.
  readers->deliver(nullptr, -4);
  pump();
  ASSERT_TRUE(waitForAlert());
  ASSERT_TRUE(platform::ui::tapAlertButton(1));
  advance(1);
  auto slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip);
  EXPECT_EQ(slip->pay()->orderId, orderId);
}

// The reader lost while an approved sale's slip prints: the stack's time-out
// (or, on the jack, no reader at all) is a failed print, with the same choice
// as any other, saying why in it; the same statuses during a card read only
// say so.
TEST_F(OstrelPathTest, TheReaderLostWhileTheSlipPrintsOffersThePrintFailureChoice) {
  const std::pair<int, const char*> cases[] = {{-3, "通行超时"}, {-2, "耳机没有插入"}};
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(text);
    auto screen = open(0, "12.34");
    ASSERT_TRUE(tapButton("刷卡"));
    readers->deliver(nullptr, status);
    pump();
    EXPECT_TRUE(screenShows(text));
    EXPECT_FALSE(platform::ui::Application::shared()->topAlert()) << "no print under way";
    toastsGone();
    navigation()->popToRootViewController(false);
    advance(1);

    screen = saleUpToThePrint();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->isPrinting());
    const std::string orderId = screen->ostrelResult()->orderId;
    readers->deliver(nullptr, status);
    pump();
    EXPECT_FALSE(screenShows("请等待...")) << "the loading toast goes";
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertMessage(), std::string("打印小票失败\n") + text);
    EXPECT_FALSE(screenShows(std::string("toast \"") + text)) << "no toast under the alert";
    EXPECT_FALSE(screen->isPrinting());
    ASSERT_TRUE(platform::ui::tapAlertButton(1));
    advance(1);
    auto slip = top<QVPosShowViewController>();
    ASSERT_TRUE(slip) << "the sale goes on to the signature on the phone";
    EXPECT_EQ(slip->pay()->orderId, orderId);
    navigation()->popToRootViewController(false);
    advance(1);
  }
}

// The stack's onError is all it says when the link goes: the read waiting
// for the card or the PIN, or the slip being printed, must not be left with
// a blank screen.
TEST_F(OstrelPathTest, TheLinkLostDuringTheReadOrThePrintSaysSoAndTheNextSwipeLinksAgain) {
  const std::pair<int64_t, const char*> cases[] = {
      {7, "设备已断开连接"}, {-2, "耳机没有插入"}, {-3, "通行超时"}};
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(text);
    readers->openTimeouts.clear();
    readers->ksnRequests = 0;
    auto screen = open(0, "12.34");
    ASSERT_TRUE(tapButton("刷卡"));
    readers->deliver(ksnReply().get(), 0);
    pump();
    ASSERT_EQ(readers->reads.size(), 1u);
    readers->reads.clear();
    readers->onStackThread([](QVOstrelListener& l) { l.onWaitingForCardSwipe(); });
    pump();
    readers->onStackThread([code = code](QVOstrelListener& l) { l.onError(code, "link down"); });
    pump();
    EXPECT_TRUE(screenShows(text));
    EXPECT_FALSE(screenShows("刷卡中...")) << "the loading toast goes";
    EXPECT_FALSE(platform::ui::Application::shared()->topAlert()) << "no print under way";
    toastsGone();
    // The reader back: a swipe opens it anew and reads from the start.
    ASSERT_TRUE(tapButton("刷卡"));
    advance(1);
    EXPECT_EQ(readers->openTimeouts.size(), 2u);
    EXPECT_EQ(readers->ksnRequests, 2);
    readers->deliver(ksnReply().get(), 0);
    pump();
    EXPECT_EQ(readers->reads.size(), 1u);
    toastsGone();
    navigation()->popToRootViewController(false);
    advance(1);

    screen = saleUpToThePrint();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->isPrinting());
    readers->onStackThread([code = code](QVOstrelListener& l) { l.onError(code, "link down"); });
    pump();
    auto alert = waitForAlert();
    ASSERT_TRUE(alert) << "an approved sale is never left at its print";
    EXPECT_EQ(alert->alertMessage(), std::string("打印小票失败\n") + text) << "why, in the alert";
    EXPECT_FALSE(screenShows(std::string("toast \"") + text)) << "no toast under the alert";
    EXPECT_FALSE(screenShows("请等待..."));
    EXPECT_FALSE(screen->isPrinting());
    ASSERT_TRUE(platform::ui::tapAlertButton(1));
    advance(1);
    ASSERT_TRUE(top<QVPosShowViewController>());
    navigation()->popToRootViewController(false);
    advance(1);
    readers->reads.clear();
    readers->prints.clear();
  }
}

// The link lost while the slip prints, then "重新打印": the reader is opened
// again before the slip goes out. While it is still away the merchant hears
// that it is away (nothing timed out: nothing was sent) and keeps the choice;
// the stack's wait for the lost print running out later says nothing more;
// once the reader is back the same slip prints.
TEST_F(OstrelPathTest, AReprintAfterTheLinkWasLostOpensTheReaderAgainFirst) {
  auto screen = saleUpToThePrint();
  ASSERT_TRUE(screen);
  ASSERT_EQ(readers->prints.size(), 1u);
  readers->linkDown = true;
  readers->readerThere = false;
  readers->onStackThread([](QVOstrelListener& l) { l.onError(7, "link down"); });
  pump();
  ASSERT_TRUE(waitForAlert());
  const size_t opens = readers->openTimeouts.size();
  toastsGone();

  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  advance(1);
  EXPECT_EQ(readers->prints.size(), 1u) << "nothing sent over the lost link";
  EXPECT_FALSE(screenShows("通行超时"));
  auto alert = waitForAlert();
  ASSERT_TRUE(alert) << "the choice stays";
  EXPECT_EQ(alert->alertMessage(), "打印小票失败\n刷卡器未连接，请打开刷卡器并确认蓝牙已开启")
      << "why nothing printed, where the merchant looks";
  toastsGone();
  readers->deliver(nullptr, -3);
  pump();
  EXPECT_FALSE(screenShows("通行超时")) << "the loss was told already";
  ASSERT_TRUE(platform::ui::Application::shared()->topAlert());

  readers->readerThere = true;
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  ASSERT_TRUE(pumpUntil("the reprint", [&] { return readers->prints.size() == 2; }));
  EXPECT_EQ(readers->openTimeouts.size(), opens + 1) << "the reader opened again first";
  EXPECT_EQ(readers->prints[1], readers->prints[0]);
  EXPECT_TRUE(screen->isPrinting());
  readers->deliver(record(0).get(), 0);
  pump();
  EXPECT_TRUE(screenShows("交易成功，请消费者纸质签名"));
}

// The merchant leaves while the slip prints and opens a new sale: the new
// screen hears the stack from then on, but a time-out of the print (or the
// reader's own, or no reader on the jack) is not its own and says nothing,
// nor hides its loading toast. A time-out of its own command is told.
TEST_F(OstrelPathTest, ATimeOutOfACommandTheScreenDidNotSendSaysNothing) {
  ASSERT_TRUE(saleUpToThePrint());
  ASSERT_EQ(readers->prints.size(), 1u);
  navigation()->popToRootViewController(false);
  advance(1);

  readers->holdOpen = true;
  flow = QVMakeCollectionsFlow::create();
  auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
      0, "5.00", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(flow), false);
  ASSERT_TRUE(screen);
  ASSERT_TRUE(pumpUntil("the open", [&] { return readers->heldOpen != nullptr; }));
  const std::function<void()> notOwn[] = {
      [&] { readers->deliver(nullptr, -3); },
      [&] { readers->deliver(nullptr, -2); },
      [&] { readers->onStackThread([](QVOstrelListener& l) { l.onTimeout(); }); },
  };
  for (const auto& timeOut : notOwn) {
    timeOut();
    advance(1);
    EXPECT_FALSE(screenShows("通行超时"));
    EXPECT_FALSE(screenShows("耳机没有插入"));
    EXPECT_TRUE(screenShows("设备连接中")) << "the loading toast stays";
  }
  std::exchange(readers->heldOpen, nullptr)(0);
  advance(1);
  toastsGone();

  for (const bool viaOnTimeout : {false, true}) {
    SCOPED_TRACE(viaOnTimeout ? "onTimeout" : "-3");
    ASSERT_TRUE(tapButton("刷卡"));
    if (viaOnTimeout) readers->onStackThread([](QVOstrelListener& l) { l.onTimeout(); });
    else readers->deliver(nullptr, -3);
    pump();
    EXPECT_TRUE(screenShows("通行超时"));
    toastsGone();
  }
}

// What the screen hands its starter once the server has answered.
struct Handed : QVSwipeCardViewControllerDelegate {
  std::vector<std::string> calls;  // "sale <order id>", "void <order id>", "balance"
  void M368swipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult&,
                                   const std::shared_ptr<QVPayResponse>& sale) override {
    calls.push_back("sale " + (sale ? sale->orderId : std::string()));
  }
  void M368CancelswipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult&,
                                         const std::shared_ptr<QVPayResponse>& cancellation) override {
    calls.push_back("void " + (cancellation ? cancellation->orderId : std::string()));
  }
  void M368BlaceswipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult&,
                                        const std::shared_ptr<QVBalanceResponse>& balance) override {
    if (balance) calls.push_back("balance");
  }
};

// The reader lost while a trade is with the server, or once a sale or void
// is approved while its slip data is on the way: the loading toast holds the
// screen until the reply, so the merchant can neither leave (the reply would
// find no screen: an approval with no slip and no word) nor commit the card
// again. After an approval the slip is not sent over the lost link; the
// print-failure choice comes at once, saying that the reader is not
// connected, and is all the loss says: a toast before it would lie under it.
// A balance inquiry prints nothing: the loss is told at once, and its reply
// is shown all the same. The server holds the reply the loss must come before.
TEST_F(OstrelPathTest, TheReaderLostWhileTheServerHasTheTradeKeepsTheScreenCoveredUntilTheReply) {
  struct Case {
    const char* what;
    uint64_t type;
    const char* commit;
    int heldReply;  // the trade's (1), or its slip data's (2)
  } cases[] = {
      {"a sale with the server", 0, "付款", 1},
      {"a sale approved, its slip data on the way", 0, "付款", 2},
      {"a void with the server", 2, "撤销", 1},
      {"a void approved, its slip data on the way", 2, "撤销", 2},
      {"a balance inquiry with the server", 1, "查询", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string amount = c.type == 1 ? "" : "12.34";
    if (c.type == 2) {  // a sale of the day to void
      auto sale = saleUpToThePrint();
      ASSERT_TRUE(sale && sale->ostrelResult());
      amount += "," + sale->ostrelResult()->orderId;
      readers->deliver(record(0).get(), 0);
      advance(1);
      readers->prints.clear();
    }
    auto letGo = std::make_shared<kuvaro::testing::Flag>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    server->setDelayFunction([letGo, replies, held = c.heldReply](double) {
      if (++*replies == held) letGo->waitFor("the held reply let go");
    });
    server->setFault({sim::PaymentServer::FaultKind::Slow, "", 1, c.heldReply});
    auto handed = std::make_shared<Handed>();
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        c.type, amount, navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(handed), false);
    advance(1);
    read(*stripeReply());
    ASSERT_TRUE(tapButton(c.commit));
    if (c.heldReply == 2) {
      ASSERT_TRUE(pumpUntil("the approval", [&] { return screen->ostrelResult() != nullptr; }));
    }
    readers->linkDown = true;
    readers->readerThere = false;
    readers->onStackThread([](QVOstrelListener& l) { l.onError(7, "link down"); });
    pump();  // no clock time: the server's thread is held outside the clock
    EXPECT_FALSE(tapBack()) << "the loading toast covers the back button";
    EXPECT_FALSE(tapButton(c.commit)) << "and the commit";
    EXPECT_EQ(topName(), "QVSwipeCardViewController") << "the screen is not left";
    // A balance inquiry's message lies over the loading toast's box.
    EXPECT_EQ(screenShows("toast \"设备已断开连接\""), c.type == 1) << "said at once only when nothing prints";
    EXPECT_TRUE(c.type == 1 || screenShows("请等待...")) << "the loading toast is in sight";

    letGo->set();
    for (int i = 0; i < 2; ++i) {  // the trade, then the slip data
      ASSERT_TRUE(waitForReplies());
      pump();
    }
    EXPECT_TRUE(readers->prints.empty()) << "nothing sent over the lost link";
    if (c.type == 1) {
      EXPECT_EQ(handed->calls, std::vector<std::string>{"balance"}) << "the balance lands on the screen";
      EXPECT_FALSE(platform::ui::Application::shared()->topAlert());
    } else {
      auto alert = waitForAlert();
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->alertMessage(), "打印小票失败\n刷卡器未连接，请打开刷卡器并确认蓝牙已开启");
      EXPECT_FALSE(screenShows("toast \"设备已断开连接\"")) << "no toast under the alert";
      EXPECT_FALSE(screenShows("请等待..."));
      ASSERT_TRUE(platform::ui::tapAlertButton(1));
      pump();
      ASSERT_TRUE(screen->ostrelResult());
      EXPECT_EQ(handed->calls,
                std::vector<std::string>{(c.type == 0 ? "sale " : "void ") + screen->ostrelResult()->orderId})
          << "the approval goes on to the signature on the phone";
    }
    toastsGone();
    EXPECT_TRUE(tapBack()) << "the screen is free again once the reply is in";
    advance(1);
    EXPECT_EQ(topName(), "QVHomeViewController");
    navigation()->popToRootViewController(false);
    advance(1);
    server->clearFault();
    readers->linkDown = false;
    readers->readerThere = true;
  }
}

// A balance inquiry approved without its balance (none, or one that is no
// amount) is no answer to show: the network error, never an empty balance or
// "¥ abc"; the read stays for another try.
TEST_F(OstrelPathTest, ABalanceApprovedWithoutItsBalanceIsANetworkError) {
  using Fault = sim::PaymentServer::FaultKind;
  const struct {
    Fault fault;
    const char* balance;  // an approval of a peer with this balance instead
  } cases[] = {{Fault::NoBodyAfterActing, nullptr}, {Fault::NoSucceedAfterActing, nullptr}, {Fault::None, "abc"}};
  auto settings = QVServerSettings::sharedSettings();
  const std::string tradeService = settings->tradeServiceURL();
  for (const auto& [fault, balance] : cases) {
    SCOPED_TRACE(balance ? balance : "a fault");
    std::unique_ptr<kuvaro::testing::RawHttpServer> peer;
    if (balance) {
      peer = std::make_unique<kuvaro::testing::RawHttpServer>(
          "text/xml", std::string("<response><header><errCode>0000</errCode><errMsg>成功</errMsg><succeed>true</succeed>"
                                  "</header><body><balance>") + balance + "</balance></body></response>");
    }
    settings->overrideForTesting(QVServerSettings::kUserDefaultTradeServiceURL, peer ? peer->baseURL() : tradeService);
    QVRequestManager::resetForTesting();
    auto handed = std::make_shared<Handed>();
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        1, "", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(handed), false);
    advance(1);
    read(*stripeReply());
    ASSERT_TRUE(screen->ostrelReadFilled());
    toastsGone();
    if (fault != Fault::None) server->setFault({fault, {}, 0, 1});
    ASSERT_TRUE(tapButton("查询"));
    ASSERT_TRUE(waitForReplies());
    pump();
    EXPECT_TRUE(screenShows(QVToast::kNetworkErrorText)) << platform::ui::describeScreen();
    EXPECT_TRUE(handed->calls.empty()) << "no balance handed on";
    EXPECT_TRUE(screen->ostrelReadFilled()) << "kept for another try";
    navigation()->popToRootViewController(false);
    advance(1);
    toastsGone();
  }
}

// A chip slip: the fixture of its 35 lines.
TEST_F(OstrelPathTest, AChipSlipPrintsItsEmvLines) {
  QVAC0001QueryResponse slip;
  slip.CARD_TYPE = "CREDIT";
  slip.ACQ_MERCHANT_NO = "not printed on a chip slip";
  slip.ACCOUNT_NO = "6217001234562222";
  slip.F23 = "001";
  slip.TRANS_TIME = "2026-12-13 10:20:30";
  slip.ACQ_BATCH_NO = "000001";
  slip.F55 = "9F3704A1B2C3D4" "82027C00" "9F26081122334455667788" "95050000000000" "9F36020012"
             "9F3303E0F8C8" "9F100807010103A0000001";
  slip.ACQ_TERMINAL_NO = "T0000001";
  slip.ACQ_AUTH_NO = "123456";
  slip.TRANS_TYPE = "PURCHASE_VOID";
  slip.TRANS_AMOUNT = "30.00";
  slip.F44 = "演示银行";
  slip.ACQ_SERIAL_NO = "000042";
  slip.ACQ_REFERENCE_NO = "123456789012";
  merchant->posName = "演示商户";
  const std::string rule = "00" + std::string(30, '-');
  const std::vector<std::string> expected = {
      "11            POS签购单",
      "11商户存根              请妥善保管",
      "12持卡人存根           请妥善保管",
      "00商户名称（MERCHANT NAME):\n演示商户",
      "00商户号（MERCHANT NO.):\n" + merchant->merchantNo,
      "00终端号(TERMINAL NO.):\nT0000001",
      "00操作员号(OPERATOR NO.):01",
      rule,
      "00发卡行(ISSUER):\n演示银行",
      "00收单行(ACQ):\n",
      "00卡号(CARD NO.):\n6217******2222    /I",
      "00交易类型(TRANS TYPE):\n消费撤销（VOID）",
      "00批次号(BATCH NO.):000001",
      "00凭证号(VOUCHER NO.):000042",
      "00授权号(AUTH NO.):123456",
      "00日期/时间(DATE/TIME):2026-12-13 10:20:30",
      "00参考号(REFER NO.):123456789012",
      "00金额(AMOUNT):",
      "00RMB:30.00",
      rule,
      "00备注(REFERENCE):",
      "00CSN:001 UnprNo:A1B2C3D4",
      "00AIP:7C00 ARQC:1122334455667788",
      "00TVR:0000000000 TSI:F800",
      "00AID:A000000333010102",
      "00ATC:0012 TermCap:E0F8C8",
      "00IAD:07010103A0000001",
      "00APPLAB:PBOC CREDIT",
      "00APPNAME:PBOC CREDIT",
      rule,
      "21持卡人签名(SIGNATURE):",
      "00本人确认以上交易，同意将其计入本卡账户",
      "00I ACKNOWLEDGE SATISFACTORY RECEIPT OF RELATIVE GOODS/SERVICES",
      rule,
      "22",
  };
  EXPECT_EQ(QVSwipeCardViewController::slipLines(slip), expected);
}

}  // namespace
}  // namespace paymenttest
