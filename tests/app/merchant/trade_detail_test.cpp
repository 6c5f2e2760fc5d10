// The card trade detail: its rows, the void through the swipe screen and the
// slip, the signature row and the upload of a signed slip.

#include <gtest/gtest.h>

#include <fstream>

#include "app/merchant/QVMerchantSupport.h"
#include "app/merchant/QVTradeDetailViewController.h"
#include "app/model/QVSwipeResult.h"
#include "app/payment/QVPaymentScreens.h"
#include "app/payment/QVPosShowViewController.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVToast.h"
#include "platform/ui/input.h"
#include "records_fixture.h"
#include "support/raw_http_server.h"
#include "support/refusing_management_service.h"
#include "tests/support/bounded_wait.h"
#include "tests/app/payment/fake_card_readers.h"

using platform::Value;

namespace {

class TradeDetailTest : public records_testing::RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    if (HasFatalFailure()) return;
    registerPaymentScreens();
    home_ = showScreen<QVViewController>("QVChangePasswordViewController");
  }
  void TearDown() override {
    QVTradeDetailViewController::setSignaturePreviewer(nullptr);
    RecordsTest::TearDown();
  }

  // A card read the local server takes for the ME-series reader.
  QVSwipeResult read() {
    QVSwipeResult r;
    r.ksn = r.divNo = "FF00112233445566";
    r.trackMsg = "A1B2C3D4E5F60718";
    r.cardPwd = "0123456789ABCDEF";
    r.amount = "12.50";
    r.merchantNo = merchant->merchantNo;
    r.mac = "1122334455667788";
    r.mbsSeqNo = "00000" + std::to_string(++sequence_);
    return r;
  }
  // A sale of today through the server: the trade the detail shows.
  std::shared_ptr<QVTradeListItem> sale() {
    std::shared_ptr<QVPayResponse> paid;
    bool done = false;
    QVRequestManager::defaultManager()->payWithResult(
        read(), [&](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
                    QVRequestManager::Error) {
          done = true;
          if (header && header->succeed) paid = std::dynamic_pointer_cast<QVPayResponse>(body.object());
        });
    EXPECT_TRUE(pumpUntil("the sale", [&] { return done; }));
    if (!paid) return nullptr;
    auto item = std::make_shared<QVTradeListItem>();
    item->orderId = paid->orderId;
    item->amount = paid->amount;
    item->payStatus = "已成功";
    item->transType = "消费";
    item->payCardNo = "6222021234567890";
    return item;
  }
  std::shared_ptr<QVTradeDetailViewController> openDetail(const std::shared_ptr<QVTradeListItem>& item) {
    auto detail = QVFlowUtil::startTradeDetailWithItem<QVTradeDetailViewController>(item, nav, false);
    return detail;
  }
  // The swipe screen that voids a new sale (the sale's item in `item`), from
  // the sale's detail.
  std::shared_ptr<QVSwipeCardViewController> voidScreen(std::shared_ptr<QVTradeListItem>& item) {
    item = sale();
    if (!item) return nullptr;
    auto detail = openDetail(item);
    if (!waitForReplies()) return nullptr;
    detail->didClickWithdraw(nullptr);
    advance(1);
    return top<QVSwipeCardViewController>();
  }
  // The signed slip goes up while the management service gives each answer
  // an upload does not stand on (a refusal, or a redirect to a page that
  // answers 200, never followed), then once more after that answer was
  // followed by a 200 nobody asked for: said so each time, and the slip
  // stays for another try.
  void uploadsAreNotAccepted(const std::shared_ptr<QVPosShowViewController>& slip,
                             const platform::graphics::Image& picture) {
    for (const char* status : kuvaro::testing::kUploadRefusals) {
      SCOPED_TRACE(status);
      kuvaro::testing::RefusingManagementService refusing(status);
      for (size_t upload = 1; upload <= 2; ++upload) {
        SCOPED_TRACE(upload == 1 ? "the first upload" : "the upload after a 200 nobody asked for");
        if (upload == 2) {
          ASSERT_TRUE(refusing.answerOnceMore());
        }
        slip->delegate()->posShowViewController(*slip, picture, picture);
        ASSERT_TRUE(waitForReplies());
        EXPECT_EQ(refusing.requests(), upload);
        EXPECT_TRUE(screenShows("网络连接异常，请稍候再试"));
        EXPECT_FALSE(screenShows("签名上传成功"));
        ASSERT_EQ(top<QVPosShowViewController>(), slip);
        advance(2);
      }
    }
  }
  // The next 完成 goes up to the server: told so, touches held half a
  // second, then back to the root with the order's signature stored.
  void uploadGoesHome(const std::shared_ptr<QVPosShowViewController>& slip, const platform::graphics::Image& picture,
                      const std::string& orderId) {
    slip->delegate()->posShowViewController(*slip, picture, picture);
    ASSERT_TRUE(pumpUntil("the upload", [] { return screenShows("签名上传成功，交易完成"); }));
    auto window = QVApplication::sharedApplication()->window();
    EXPECT_FALSE(window->isUserInteractionEnabled());
    advance(0.6);
    EXPECT_TRUE(window->isUserInteractionEnabled());
    advance(1);
    EXPECT_EQ(platform::ui::topViewController(), home_) << "back to the root";
    EXPECT_NE(storedSignature(orderId).value_or(""), "");
  }
  static std::vector<std::string> rowTexts(const QVTableViewController& screen) {
    std::vector<std::string> texts;
    for (const auto& section : screen.tags())
      for (const auto& row : section->rows)
        texts.push_back(row->tag == QVTradeDetailViewController::kSignRowTag ? "<sign>" : *row->data.string());
    return texts;
  }
  static bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  std::shared_ptr<QVViewController> home_;
  int sequence_ = 0;
};

TEST_F(TradeDetailTest, RowsComeFromTheItemThenFromTheDetail) {
  auto item = sale();
  ASSERT_TRUE(item);
  auto detail = openDetail(item);
  ASSERT_TRUE(detail);
  auto texts = rowTexts(*detail);
  EXPECT_TRUE(has(texts, "订单号码：" + item->orderId));
  EXPECT_TRUE(has(texts, "终端编号："));
  EXPECT_TRUE(has(texts, "消费卡号：622202*****7890"));
  EXPECT_FALSE(has(texts, "<sign>")) << "no signature row before the detail";
  EXPECT_TRUE(detail->withdrawContainerView()->isHidden());

  ASSERT_TRUE(waitForReplies());
  ASSERT_TRUE(detail->detail());
  texts = rowTexts(*detail);
  EXPECT_TRUE(has(texts, "商户名称：演示商户"));
  EXPECT_TRUE(has(texts, "商户编号：" + merchant->merchantNo));
  EXPECT_TRUE(has(texts, "终端编号：" + detail->detail()->terminalNo));
  EXPECT_FALSE(detail->detail()->terminalNo.empty());
  EXPECT_TRUE(has(texts, "交易金额：¥12.50"));
  EXPECT_TRUE(has(texts, "<sign>"));
  EXPECT_FALSE(detail->withdrawContainerView()->isHidden()) << "today's sale may be voided";

  auto voided = std::make_shared<QVTradeDetailResponse>(*detail->detail());
  voided->payStatus = "已撤销";
  detail->setDetail(voided);
  detail->buildTags();
  EXPECT_FALSE(has(rowTexts(*detail), "<sign>"));
  EXPECT_EQ(detail->tags().size(), 7u);
}

// The void of an ME-series read is sent once, however often the swipe
// screen's "撤销" is pressed while its MAC or the void is under way.
TEST_F(TradeDetailTest, AVoidIsSentOnceWhileItIsUnderWay) {
  auto readers = std::make_shared<paymenttest::FakeReaders>();
  QVSwipeCardReaders::setShared(readers);
  std::shared_ptr<QVTradeListItem> item;
  auto swipe = voidScreen(item);
  ASSERT_TRUE(swipe);
  swipe->setSwipeResult(read());
  // The server holds the void's reply until the test lets it go, so that the
  // void is still in flight when the last press comes, however fast the
  // server is.
  auto released = std::make_shared<kuvaro::testing::Flag>();
  server->setDelayFunction([released](double) { released->waitFor("the test to let the held reply go"); });
  server->setFault({sim::PaymentServer::FaultKind::Slow, {}, 1, 1});
  swipe->didCommit(nullptr);
  swipe->didCommit(nullptr);  // before the reader's MAC came
  pump();
  EXPECT_TRUE(swipe->isCommitting());
  swipe->didCommit(nullptr);  // while the void is in flight
  pump();
  released->set();
  ASSERT_TRUE(waitForReplies());
  pump();
  EXPECT_EQ(readers->macInputs.size(), 1u);
  EXPECT_FALSE(screenShows("重复交易"));
  EXPECT_TRUE(top<QVPosShowViewController>());
  EXPECT_FALSE(swipe->isCommitting()) << "the void answered";
  QVSwipeCardReaders::setShared(nullptr);
}

TEST_F(TradeDetailTest, AVoidReadsTheCardInVoidModeAndShowsTheVoidsSlip) {
  std::shared_ptr<QVTradeListItem> item;
  auto swipe = voidScreen(item);
  ASSERT_TRUE(swipe);
  EXPECT_EQ(swipe->type(), 2u);
  EXPECT_EQ(swipe->amount(), "12.50," + item->orderId);

  // A refusal: the header's text, and the swipe screen drops its read.
  sim::PaymentServer::Fault fault;
  fault.kind = sim::PaymentServer::FaultKind::FailureHeader;
  fault.errMsg = "交易失败，请重试";
  fault.remaining = 1;
  server->setFault(fault);
  swipe->delegate()->swipeCardViewController(*swipe, read());
  ASSERT_TRUE(waitForReplies());
  EXPECT_TRUE(screenShows("交易失败，请重试"));
  EXPECT_TRUE(swipe->dropPending()) << "the read goes 30 s later";
  EXPECT_EQ(top<QVSwipeCardViewController>(), swipe);
  advance(2);

  // The ME-series path: this screen sends the void, then the slip shows it.
  swipe->delegate()->swipeCardViewController(*swipe, read());
  ASSERT_TRUE(waitForReplies());
  auto slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip);
  ASSERT_TRUE(slip->pay());
  EXPECT_EQ(slip->pay()->type, 1u);
  EXPECT_TRUE(screenShows("撤销成功，请签名")) << "half a second after the slip";

  // The ZiriZav and Ostrel path: the swipe screen voided; the slip shows its reply.
  nav->popViewController(false);
  advance(2);
  auto reply = std::make_shared<QVPayResponse>();
  reply->orderId = item->orderId;
  swipe->delegate()->M368CancelswipeCardViewController(*swipe, read(), reply);
  advance(1);
  slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip);
  EXPECT_EQ(slip->pay(), reply);
  EXPECT_EQ(reply->type, 1u);

  // A swipe screen of another mode is ignored.
  nav->popViewController(false);
  advance(1);
  swipe->prepareWithType(0, swipe->amount(), swipe->delegate());
  swipe->delegate()->M368CancelswipeCardViewController(*swipe, read(), std::make_shared<QVPayResponse>());
  advance(1);
  EXPECT_EQ(top<QVSwipeCardViewController>(), swipe);
}

// A void sent and left without an answer that states its outcome may have
// gone through, and one approved without its order leaves no slip to show:
// the merchant is sent to the records, never told of a network error.
TEST_F(TradeDetailTest, AVoidLeftWithoutAReadableAnswerSendsTheMerchantToTheRecords) {
  using Fault = sim::PaymentServer::FaultKind;
  enum class Ending { noReplyInTime, actedThenSpoiled, approvedWithoutBody };
  const struct {
    const char* what;
    Ending ending;
    Fault spoiled;
  } cases[] = {
      {"no reply in time", Ending::noReplyInTime, Fault::None},
      {"a gateway's 502 after the server acted", Ending::actedThenSpoiled, Fault::Http502AfterActing},
      {"a header without succeed after the server acted", Ending::actedThenSpoiled, Fault::NoSucceedAfterActing},
      {"a second succeed saying the opposite after the server acted", Ending::actedThenSpoiled,
       Fault::TwoSucceedAfterActing},
      {"a second header saying the opposite after the server acted", Ending::actedThenSpoiled,
       Fault::TwoHeadersAfterActing},
      {"approved without its order id after the server acted", Ending::actedThenSpoiled, Fault::NoOrderAfterActing},
      {"a 302 back to the same place after the server acted", Ending::actedThenSpoiled,
       Fault::Redirect302AfterActing},
      {"approved without its body", Ending::approvedWithoutBody, Fault::None},
  };
  const std::string tradeService = QVServerSettings::sharedSettings()->tradeServiceURL();
  for (const auto& [what, ending, spoiled] : cases) {
    SCOPED_TRACE(what);
    std::shared_ptr<QVTradeListItem> item;
    auto swipe = voidScreen(item);
    ASSERT_TRUE(swipe);
    const int received = server->requestsReceived("/mer/merOrderCancel.do");
    kuvaro::testing::RawHttpServer approving(
        "text/xml", "<response><header><errCode>0000</errCode><errMsg>成功</errMsg><succeed>true</succeed></header></response>");
    if (ending == Ending::noReplyInTime) slowNextReply(kLateReply);
    if (ending == Ending::actedThenSpoiled) server->setFault({spoiled, {}, 0, 1});
    if (ending == Ending::approvedWithoutBody) {
      QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultTradeServiceURL,
                                                             approving.baseURL());
      QVRequestManager::resetForTesting();
    }
    swipe->delegate()->swipeCardViewController(*swipe, read());
    if (ending == Ending::noReplyInTime) {
      ASSERT_TRUE(serverHolds());
      advance(QVRequestManager::kRequestTimeoutSeconds);
    }
    ASSERT_TRUE(waitForReplies());
    pump();
    auto alert = platform::ui::Application::shared()->topAlert();
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->alertMessage().find("这笔撤销可能已经成功"), std::string::npos) << alert->alertMessage();
    EXPECT_NE(alert->alertMessage().find("交易记录"), std::string::npos) << alert->alertMessage();
    EXPECT_FALSE(screenShows(QVToast::kNetworkErrorText));
    EXPECT_FALSE(screenShows("toast \"成功\""));
    EXPECT_EQ(top<QVSwipeCardViewController>(), swipe);
    if (ending == Ending::actedThenSpoiled) {
      EXPECT_EQ(server->requestsReceived("/mer/merOrderCancel.do"), received + 1) << "the server had it once";
    }
    if (ending == Ending::approvedWithoutBody) {
      EXPECT_EQ(approving.hits().size(), 1u);
    }
    ASSERT_TRUE(platform::ui::tapAlertButton(0));
    if (ending == Ending::noReplyInTime) advance(kLateReply - QVRequestManager::kRequestTimeoutSeconds);
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultTradeServiceURL, tradeService);
    QVRequestManager::resetForTesting();
    nav->popToRootViewController(false);
    advance(1);
    advance(3);  // the toasts go
  }
}

TEST_F(TradeDetailTest, AVoidThatIsNotAllowedOrNotYetBuiltSaysSo) {
  auto item = sale();
  ASSERT_TRUE(item);
  auto detail = openDetail(item);
  ASSERT_TRUE(waitForReplies());
  auto refused = std::make_shared<QVTradeDetailResponse>(*detail->detail());
  refused->allowCancel = false;
  detail->setDetail(refused);
  detail->didClickWithdraw(nullptr);
  advance(0.1);
  EXPECT_TRUE(screenShows("该交易已经无法撤销"));
  EXPECT_EQ(top<QVTradeDetailViewController>(), detail);
  advance(2);

  // Without the swipe screen in the app: the later-version toast.
  detail->setDetail(std::make_shared<QVTradeDetailResponse>(*refused));
  detail->detail()->allowCancel = true;
  std::filesystem::remove(resources / "nibs" / "QVSwipeCardViewController.json");
  detail->didClickWithdraw(nullptr);
  advance(0.1);
  EXPECT_TRUE(screenShows(qv_merchant::kLaterVersionText));
  EXPECT_EQ(top<QVTradeDetailViewController>(), detail);
}

TEST_F(TradeDetailTest, TheSignatureRowShowsAStoredSignatureOrSignsAnUnsignedSaleAgain) {
  auto item = sale();
  ASSERT_TRUE(item);
  auto detail = openDetail(item);
  ASSERT_TRUE(waitForReplies());
  std::string previewed;
  QVTradeDetailViewController::setSignaturePreviewer(
      [&](const std::string& url, const std::shared_ptr<platform::ui::View>&) { previewed = url; });
  QVTradeDetailSignCell cell;
  auto stored = std::make_shared<QVTradeDetailResponse>(*detail->detail());
  stored->mobilePhoneSignPath = "signs/a.png";
  detail->setDetail(stored);
  detail->tradeDetailSignCellDidTapImage(cell);
  EXPECT_EQ(previewed, server->baseURL() + "/boss/signs/a.png");
  EXPECT_EQ(top<QVTradeDetailViewController>(), detail);

  // A sale that was never signed: its slip in sale mode, with the detail's values.
  auto unsigned_ = std::make_shared<QVTradeDetailResponse>(*stored);
  unsigned_->mobilePhoneSignPath = "";
  unsigned_->transType = "撤销";
  detail->setDetail(unsigned_);
  detail->tradeDetailSignCellDidTapImage(cell);
  advance(1);
  EXPECT_EQ(top<QVTradeDetailViewController>(), detail) << "only a sale is signed again";
  unsigned_->transType = "消费";
  detail->tradeDetailSignCellDidTapImage(cell);
  advance(1);
  auto slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip);
  EXPECT_EQ(slip->pay()->type, 0u);
  EXPECT_EQ(slip->pay()->orderId, item->orderId);
  EXPECT_EQ(slip->pay()->amount, "12.50");
  EXPECT_EQ(slip->pay()->terminalNo, unsigned_->terminalNo);
  EXPECT_EQ(slip->pay()->cardNo, unsigned_->payCardNo);
  EXPECT_EQ(slip->pay()->posMid, merchant->merchantNo);

  const platform::graphics::Image picture(60, 40, 1, platform::graphics::Color::white());
  uploadsAreNotAccepted(slip, picture);
  if (HasFatalFailure()) return;

  // Refused in the server's own shape (HTTP 200, its one header's succeed
  // false), alone or followed by a header that approves: not told uploaded,
  // nothing kept, and the slip stays for the next 完成.
  using Fault = sim::PaymentServer::FaultKind;
  for (Fault refusal : {Fault::FailureHeader, Fault::FailureTwoHeaders}) {
    SCOPED_TRACE(refusal == Fault::FailureHeader ? "a refusal" : "a refusal followed by an approving header");
    server->setFault({refusal, {}, 0, 1});
    slip->delegate()->posShowViewController(*slip, picture, picture);
    ASSERT_TRUE(waitForReplies());
    EXPECT_TRUE(screenShows("网络连接异常，请稍候再试"));
    EXPECT_FALSE(screenShows("签名上传成功"));
    advance(2);
    EXPECT_EQ(top<QVPosShowViewController>(), slip);
    EXPECT_EQ(storedSignature(item->orderId), "");
  }

  // A 200 with an empty body, as the upload's answer was always read: uploaded.
  server->setFault({Fault::EmptyAfterActing, {}, 0, 1});
  uploadGoesHome(slip, picture, item->orderId);
}

TEST_F(TradeDetailTest, AVoidsSignedSlipStandsOnlyOnItsOwnAddresssAnswer) {
  std::shared_ptr<QVTradeListItem> item;
  auto swipe = voidScreen(item);
  ASSERT_TRUE(swipe);
  swipe->delegate()->swipeCardViewController(*swipe, read());
  ASSERT_TRUE(waitForReplies());
  auto slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip && slip->pay());
  EXPECT_EQ(slip->pay()->type, 1u);
  advance(2);
  const platform::graphics::Image picture(60, 40, 1, platform::graphics::Color::white());
  uploadsAreNotAccepted(slip, picture);
  if (HasFatalFailure()) return;
  uploadGoesHome(slip, picture, slip->pay()->orderId);
}

}  // namespace
