// The WeChat trade detail and its refund, pushed directly (the WeChat list
// that opens it comes later), against the local payment server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "app/model/QVTradeResponses.h"
#include "app/model/QVUser.h"
#include "app/payment/QVTradeWeChatDetailViewController.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "app/util/QVDate.h"
#include "platform/graphics/image.h"
#include "platform/ui/input.h"
#include "support/payment_server_test.h"
#include "support/refusing_management_service.h"

namespace {

using platform::ui::describeScreen;

// The text of the first element of that name in the reply, "" when absent.
std::string element(const std::string& xml, const std::string& name) {
  const size_t start = xml.find("<" + name + ">");
  if (start == std::string::npos) return "";
  const size_t from = start + name.size() + 2;
  return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

class WeChatDetailTest : public kuvaro::testing::PaymentServerTest {
 protected:
  void SetUp() override {
    PaymentServerTest::SetUp();
    if (HasFatalFailure()) return;
    app = QVApplication::sharedApplication();
    app->startWithLaunchOptions({});
    root = std::make_shared<QVViewController>();
    nav = QVFlowUtil::navigationControllerWithRootViewController(root);
    app->setRootViewController(nav, false);
    pump();
  }

  // The server, and its demo merchant logged in.
  void startServerAndLogIn() {
    startServer();
    if (HasFatalFailure()) return;
    auto user = std::make_shared<QVUser>();
    user->merchantNo = server->demoMerchant().merchantNo;
    user->mobile = kMobile;
    QVAppContext::sharedInstance()->setCurrentUser(user);
  }

  // A WeChat trade paid by payment code now, as the WeChat list gives it.
  std::shared_ptr<QVTradeListItem> paidTrade(const std::string& amount) {
    httplib::Client client("127.0.0.1", server->port());
    const std::string merchantNo = server->demoMerchant().merchantNo;
    // A sequence number of its own: the same one again is the same collection.
    char sequence[16];
    std::snprintf(sequence, sizeof sequence, "2026010112%02d", collections_++ % 100);
    auto paid = client.Get("/wechat/mircoPay?merchantNo=" + merchantNo + "&amount=" + amount +
                           "&authCode=134567890123456789&mbsc_phoneOS=1&mbsSeqNo=" + sequence + "&loginMobile=" +
                           std::string(kMobile) + "&tradeId=mircoPay");
    EXPECT_TRUE(paid && element(paid->body, "errMsg") == "00")
        << "the payment: " << (paid ? paid->body : httplib::to_string(paid.error()));
    const std::string day = platform::DateFormatter("yyyy-MM-dd").string(clock->now());
    auto list = client.Get("/boss/mobile/wechatOrderList?mbsc_phoneOS=0&mbsSeqNo=1&tradeId=WechatTransList"
                           "&payStatus=0&currPage=1&loginMobile=" + std::string(kMobile) + "&merchantNo=" +
                           merchantNo + "&startDate=" + day + "&endDate=" + day);
    auto item = std::make_shared<QVTradeListItem>();
    if (list) {
      item->orderId = element(list->body, "orderId");  // newest first
      item->referenceNo = element(list->body, "referenceNo");
    }
    EXPECT_FALSE(item->orderId.empty()) << "the list: " << (list ? list->body : httplib::to_string(list.error()));
    return item;
  }

  std::shared_ptr<QVTradeWeChatDetailViewController> open(const std::shared_ptr<QVTradeListItem>& item) {
    auto screen = QVFlowUtil::startTradeWeChatDetailWithItem<QVTradeWeChatDetailViewController>(item, nav, false);
    EXPECT_TRUE(screen);
    pump();
    return screen;
  }

  std::shared_ptr<platform::ui::Button> refundButton() {
    return find<platform::ui::Button>(keyWindowView(), "申请退款");
  }

  std::shared_ptr<QVApplication> app;
  std::shared_ptr<QVViewController> root;
  std::shared_ptr<QVNavigationController> nav;
  int collections_ = 0;
};

TEST_F(WeChatDetailTest, RefundRowOnlyForATradeOfTodayNotRefunded) {
  auto screen = open(std::make_shared<QVTradeListItem>());  // no order id: nothing asked, no rows
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->tableView()->numberOfSections(), 0);

  const platform::Date now = clock->now();
  const std::string today = QVDate::dateTimeString(now);
  std::string dashes = today;
  dashes[4] = dashes[7] = '-';
  const struct {
    std::string transTime;
    std::string payStatus;
    bool refundRow;
  } cases[] = {
      {today, "已成功", true},
      {QVDate::dateString(now), "待支付", true},  // a day without a time reads too
      {today, "已退款", false},
      {QVDate::dateTimeString(QVDate::daysAgo(now, 1)), "已成功", false},
      {dashes, "已成功", false},
      {"", "已成功", false},
  };
  for (const auto& c : cases) {
    auto detail = std::make_shared<QVWeChatDetailResponse>();
    detail->amount = "1.00";
    detail->transTime = c.transTime;
    detail->payStatus = c.payStatus;
    screen->setDetail(detail);
    screen->buildTags();
    screen->reloadData();
    pump();
    EXPECT_TRUE(screenShows("交易时间：" + c.transTime)) << describeScreen();
    EXPECT_EQ(refundButton() != nullptr, c.refundRow) << c.transTime << " " << c.payStatus;
  }
}

TEST_F(WeChatDetailTest, RefundRefusedKeepsTheScreenAndARefundReturnsToTheRoot) {
  startServerAndLogIn();
  auto item = paidTrade("2.00");
  auto screen = open(item);
  ASSERT_TRUE(pumpUntil("the detail", [&] { return refundButton() != nullptr; })) << describeScreen();
  for (const char* row : {"交易金额：￥2.00", "交易状态：已成功"}) EXPECT_TRUE(screenShows(row)) << row;
  EXPECT_TRUE(screenShows("交易参考号：" + item->referenceNo));

  const struct {
    bool weChatSupported;
    const char* toast;
    bool staysOnTop;
  } answers[] = {{false, "该商户不支持微信退款", true}, {true, "退款成功", false}};
  for (const auto& a : answers) {
    ASSERT_TRUE(server->setWeChatSupported(kMobile, a.weChatSupported));
    ASSERT_TRUE(platform::ui::tap(refundButton()));
    ASSERT_TRUE(pumpUntil(a.toast, [&] { return screenShows(a.toast); })) << describeScreen();
    advance(1);
    EXPECT_EQ(nav->topViewController() == screen, a.staysOnTop) << a.toast;
    advance(3);  // the toast goes
  }
  EXPECT_EQ(nav->topViewController(), root);
}

// A refund sent and left without an answer that states its result may have
// gone through: the merchant is sent to the records instead of being told of
// a network error, and the refund button goes.
TEST_F(WeChatDetailTest, ARefundLeftWithoutAReadableAnswerSendsTheMerchantToTheRecords) {
  startServerAndLogIn();
  for (const auto& lost : lostAnswers(MoneyRequest::weChat)) {
    SCOPED_TRACE(lost.what);
    auto screen = open(paidTrade("2.00"));
    ASSERT_TRUE(pumpUntil("the detail", [&] { return refundButton() != nullptr; })) << describeScreen();
    const int received = server->requestsReceived("/wechat/applyRefund");
    loseNextAnswer(lost);
    ASSERT_TRUE(platform::ui::tap(refundButton()));
    ASSERT_TRUE(answerLost(lost));
    pump();
    const std::string told = outcomeUnknownMessage();
    EXPECT_NE(told.find("这笔退款可能已经成功"), std::string::npos) << describeScreen();
    EXPECT_NE(told.find("微信交易"), std::string::npos) << told;
    EXPECT_FALSE(screenShows(QVToast::kNetworkErrorText));
    EXPECT_FALSE(screenShows("退款成功"));
    EXPECT_EQ(nav->topViewController(), screen);
    ASSERT_TRUE(platform::ui::tapAlertButton(0));
    pump();
    EXPECT_EQ(refundButton(), nullptr) << "no second refund on a tap: " << describeScreen();
    serverActsLate(lost);
    EXPECT_EQ(server->requestsReceived("/wechat/applyRefund"), received + 1) << "the server had it once";
    nav->popToRootViewController(false);
    advance(3);  // the toasts go
  }
}

// A refund answered with its code between whitespace, as a pretty-printed
// reply has it, was made: it says so, once, and returns to the root.
TEST_F(WeChatDetailTest, APaddedRefundAnswerIsReadAsItsCode) {
  startServerAndLogIn();
  auto root = nav->topViewController();
  auto screen = open(paidTrade("2.00"));
  ASSERT_TRUE(pumpUntil("the detail", [&] { return refundButton() != nullptr; })) << describeScreen();
  const int received = server->requestsReceived("/wechat/applyRefund");
  server->setFault({sim::PaymentServer::FaultKind::PaddedAfterActing, {}, 0, 1});
  ASSERT_TRUE(platform::ui::tap(refundButton()));
  ASSERT_TRUE(pumpUntil("退款成功", [&] { return screenShows("退款成功"); })) << describeScreen();
  EXPECT_EQ(outcomeUnknownMessage(), "");
  advance(1);
  EXPECT_EQ(nav->topViewController(), root);
  EXPECT_EQ(server->requestsReceived("/wechat/applyRefund"), received + 1);
}

TEST_F(WeChatDetailTest, SignedSlipUploadReturnsToTheRootOnlyWhenAccepted) {
  startServerAndLogIn();
  auto item = paidTrade("3.00");
  auto screen = open(item);
  ASSERT_TRUE(pumpUntil("the detail", [&] { return refundButton() != nullptr; }));
  const platform::graphics::Image slip(40, 60, 1, platform::graphics::Color::white());

  screen->uploadSignedSlip(slip, "20990101000000000001");  // no such order
  ASSERT_TRUE(pumpUntil("the refusal", [&] { return screenShows("网络连接异常，请稍候再试"); }))
      << describeScreen();
  advance(3);
  EXPECT_EQ(nav->topViewController(), screen);
  // Any other status but 200, a refusal for load too, or a redirect to a
  // page that answers 200 (never followed): the same text; so too after
  // that answer was followed by a 200 nobody asked for.
  for (const char* status : kuvaro::testing::kUploadRefusals) {
    SCOPED_TRACE(status);
    kuvaro::testing::RefusingManagementService refusing(status);
    for (size_t upload = 1; upload <= 2; ++upload) {
      SCOPED_TRACE(upload == 1 ? "the first upload" : "the upload after a 200 nobody asked for");
      if (upload == 2) {
        ASSERT_TRUE(refusing.answerOnceMore());
      }
      screen->uploadSignedSlip(slip, item->orderId);
      ASSERT_TRUE(pumpUntil("the refusal", [&] { return screenShows("网络连接异常，请稍候再试"); }))
          << describeScreen();
      EXPECT_EQ(refusing.requests(), upload);
      advance(3);
      EXPECT_EQ(nav->topViewController(), screen);
    }
  }

  // Refused in the server's own shape (HTTP 200, its one header's succeed
  // false), alone or followed by a header that approves: the same text.
  using Fault = sim::PaymentServer::FaultKind;
  for (Fault refusal : {Fault::FailureHeader, Fault::FailureTwoHeaders}) {
    SCOPED_TRACE(refusal == Fault::FailureHeader ? "a refusal" : "a refusal followed by an approving header");
    server->setFault({refusal, {}, 0, 1});
    screen->uploadSignedSlip(slip, item->orderId);
    ASSERT_TRUE(pumpUntil("the refusal", [&] { return screenShows("网络连接异常，请稍候再试"); }))
        << describeScreen();
    advance(3);
    EXPECT_EQ(nav->topViewController(), screen);
  }

  screen->uploadSignedSlip(slip, item->orderId);
  ASSERT_TRUE(pumpUntil("the upload", [&] { return screenShows("签名上传成功，交易完成"); }))
      << describeScreen();
  EXPECT_FALSE(app->window()->isUserInteractionEnabled());  // until the pop
  advance(0.4);
  EXPECT_EQ(nav->topViewController(), screen);
  advance(0.2);
  EXPECT_TRUE(app->window()->isUserInteractionEnabled());
  EXPECT_EQ(nav->topViewController(), root);
}

}  // namespace
