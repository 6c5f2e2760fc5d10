// The payer's payment code read with the camera: what a detection does, the
// micro-pay and confirm requests as sent, the result codes against the local
// payment server, and the faults a scan screen must survive (a code that
// smuggles a parameter, a network failure after a "W4", codes read twice).

#include <mutex>

#include "app/payment/QVComfirmViewController.h"
#include "app/payment/QVWeChatCodePayViewController.h"
#include "app/payment/QVWeChatRequest.h"
#include "payment_fixture.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/services/code_scanner.h"
#include "support/raw_http_server.h"

namespace paymenttest {
namespace {

namespace capture = platform::capture;
using Scan = QVWeChatCodePayViewController;
using platform::ui::Application;

constexpr const char* kPaymentCode = "134567890123456789";

std::string weChatReply(const std::string& code, const std::string& referenceNo) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><header><errCode>" + code + "</errCode><errMsg>" + code +
         "</errMsg><succeed>false</succeed></header><body><referenceNo>" + referenceNo +
         "</referenceNo></body></response>";
}

class ScanTest : public PaymentTest {
 protected:
  void TearDown() override {
    platform::log::setSink(nullptr);
    PaymentTest::TearDown();
  }
  // The scan screen for `amount`, reached through the keypad.
  std::shared_ptr<Scan> openScan(const std::string& amount) {
    if (!keypadWithChoices(amount) || !tapButton("扫码收款")) return nullptr;
    advance(1);
    return top<Scan>();
  }
  // The camera sees the codes; what they lead to on main has run.
  void show(std::vector<capture::MetadataObject> codes) {
    capture::showCodes(codes);
    pump();
    advance(Scan::kAlertDelay);
  }
  void showCode(const std::string& text) { show({{capture::kMetadataObjectTypeQRCode, text}}); }
  static std::shared_ptr<platform::ui::AlertLike> alert() { return Application::shared()->topAlert(); }
  // Points the two GETs at a peer of the test's own.
  static void sendTradeTo(const std::string& url) {
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultTradeServiceURL, url);
  }
};

TEST_F(ScanTest, OnlyAQRCodeAsksToConfirmTheAmount) {
  auto scan = openScan("0.94");
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->title(), "微信支付");
  ASSERT_TRUE(scan->captureSession() && scan->captureSession()->isRunning());

  // Another kind of code: the output was not asked for it, and the screen
  // ignores a picture whose first code is not a QR code.
  show({{capture::kMetadataObjectTypeEAN13Code, "6901234567892"}});
  capture::MetadataOutput output;
  scan->captureOutput(output, {{capture::kMetadataObjectTypeEAN13Code, "6901234567892"},
                               {capture::kMetadataObjectTypeQRCode, kPaymentCode}});
  pump();
  advance(1);
  EXPECT_FALSE(alert());
  EXPECT_TRUE(scan->isReading());

  showCode(kPaymentCode);
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->alertTitle(), "支付确定");
  EXPECT_EQ(alert()->alertMessage(), "微信刷卡金额：￥0.94");
  EXPECT_EQ(alert()->alertButtonTitles(), (std::vector<std::string>{"取消", "确定"}));
  EXPECT_EQ(scan->weChatCodeId(), kPaymentCode);
  EXPECT_FALSE(scan->isReading());
  EXPECT_FALSE(scan->captureSession()) << "the camera stops at the first code";

  // A cancel sends nothing, and the camera looks again for the next code.
  alert()->tapAlertButton(0);
  advance(1);
  EXPECT_FALSE(alert());
  EXPECT_TRUE(scan->isReading());
  showCode("134567890123456780");
  ASSERT_TRUE(alert()) << "the next code is read";
  EXPECT_EQ(scan->weChatCodeId(), "134567890123456780");
}

TEST_F(ScanTest, APaymentOverTheLimitIsConfirmedOnTheNextScreenUntilPaid) {
  auto scan = openScan("0.94");  // .94: the payer must confirm with the password
  ASSERT_TRUE(scan);
  showCode(kPaymentCode);
  ASSERT_TRUE(alert());
  alert()->tapAlertButton(1);
  ASSERT_TRUE(waitForScreen("QVComfirmViewController")) << platform::ui::describeScreen();
  EXPECT_TRUE(screenShows(Scan::kPasswordNeededText));
  auto confirm = top<QVComfirmViewController>();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->title(), "确认支付");
  EXPECT_EQ(confirm->money()->text(), "消费金额:￥0.94");
  EXPECT_EQ(confirm->merchantNo()->text(), merchant->merchantNo);
  EXPECT_EQ(confirm->orderId(), merchant->merchantNo);
  EXPECT_EQ(confirm->weChatCodeId(), scan->referenceNo());
  EXPECT_FALSE(scan->referenceNo().empty());
  EXPECT_TRUE(scan->captureSession() && scan->captureSession()->isRunning()) << "scanning again behind it";
  toastsGone();

  confirm->comfirm();
  ASSERT_TRUE(pumpUntil("not paid yet", [] { return screenShows(QVComfirmViewController::kNotPaidYetText); }));
  EXPECT_EQ(topName(), "QVComfirmViewController");
  toastsGone();

  confirm->comfirm();
  ASSERT_TRUE(pumpUntil("paid", [] { return screenShows(QVComfirmViewController::kPaidText); }));
  EXPECT_TRUE(waitForScreen("QVHomeViewController"));
  EXPECT_EQ(navigation()->viewControllers().size(), 1u) << "a new home screen";
}

TEST_F(ScanTest, ResultCodesOfTheMicroPay) {
  struct Case {
    const char* amount;
    const char* toast;
    const char* screen;
    bool scanningAgain;
    // The reply's texts between whitespace, as a pretty-printed reply has
    // them: the same code, the same handling.
    bool padded = false;
  } cases[] = {
      {"0.01", Scan::kPaidText, "QVHomeViewController", false},
      {"0.92", Scan::kFailedText, "QVWeChatCodePayViewController", true},
      {"0.93", Scan::kNotPaidYetText, "QVWeChatCodePayViewController", false},
      {"0.95", Scan::kNotAPaymentCodeText, "QVWeChatCodePayViewController", true},
      {"0.91", "W0", "QVWeChatCodePayViewController", true},  // shown as it comes
      {"0.01", Scan::kPaidText, "QVHomeViewController", false, true},
      {"0.92", Scan::kFailedText, "QVWeChatCodePayViewController", true, true},
      {"0.93", Scan::kNotPaidYetText, "QVWeChatCodePayViewController", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padded ? "padded" : "as written");
    auto scan = openScan(c.amount);
    ASSERT_TRUE(scan) << c.amount;
    const int received = server->requestsReceived(QVWeChatRequest::kMicroPayPath);
    if (c.padded) server->setFault({sim::PaymentServer::FaultKind::PaddedAfterActing, {}, 0, 1});
    showCode(kPaymentCode);
    ASSERT_TRUE(alert()) << c.amount;
    alert()->tapAlertButton(1);
    ASSERT_TRUE(pumpUntil(c.toast, [&] { return screenShows(c.toast); })) << c.amount;
    advance(1);
    EXPECT_EQ(outcomeUnknownMessage(), "") << c.amount;
    EXPECT_EQ(server->requestsReceived(QVWeChatRequest::kMicroPayPath), received + 1) << "sent once: " << c.amount;
    EXPECT_EQ(topName(), c.screen) << c.amount;
    if (std::string(c.screen) == "QVWeChatCodePayViewController") {
      EXPECT_EQ(scan->isReading(), c.scanningAgain) << c.amount;
      EXPECT_EQ(scan->captureSession() != nullptr, c.scanningAgain) << c.amount;
    }
    toastsGone();
    navigation()->popToRootViewController(false);
    advance(1);
  }
}

TEST_F(ScanTest, TheRequestsCarryEachValueEncodedInTheirOwnOrder) {
  platform::DateFormatter::setDefaultTimeZone(*platform::TimeZone::named("GMT+8"));
  const platform::Date sentAt{1767247533.456};  // 2026-01-01 14:05:33.456 in Beijing
  kuvaro::testing::RawHttpServer peer("text/xml; charset=UTF-8", weChatReply("W4", "70000000000000000001"));
  sendTradeTo(peer.baseURL());

  auto scan = openScan("0.94");
  ASSERT_TRUE(scan);
  // A payment code that tries to change the amount stays inside its own value.
  showCode(std::string(kPaymentCode) + "&amount=0.01");
  ASSERT_TRUE(alert());
  clock->setWallClock(sentAt);
  alert()->tapAlertButton(1);
  ASSERT_TRUE(waitForScreen("QVComfirmViewController"));
  const std::string& m = merchant->merchantNo;
  ASSERT_EQ(peer.hits().size(), 1u);
  EXPECT_EQ(peer.hits()[0].target, "/wechat/mircoPay?merchantNo=" + m +
                                       "&amount=0.94&authCode=134567890123456789%26amount%3D0.01"
                                       "&mbsc_phoneOS=1&mbsSeqNo=20260101140545&loginMobile=" +
                                       merchant->mobile + "&tradeId=mircoPay");

  clock->setWallClock(sentAt);
  top<QVComfirmViewController>()->comfirm();
  ASSERT_TRUE(pumpUntil("the confirm request", [&] { return peer.hits().size() == 2; }));
  EXPECT_EQ(peer.hits()[1].target,
            "/wechat/confirmPay?mbsc_clientVersion=1.1.1&mbsc_phoneOS=1&mbsSeqNo=20260101140545"
            "&tradeId=WECHAT_CONFIRMPAY&merchantNo=" + m + "&referenceNo=70000000000000000001");
  pump();
}

TEST_F(ScanTest, ANetworkFailureAfterAW4ShowsTheErrorAndPushesNothing) {
  auto peer = std::make_unique<kuvaro::testing::RawHttpServer>("text/xml", weChatReply("W4", "70000000000000000001"));
  sendTradeTo(peer->baseURL());
  auto scan = openScan("0.94");
  ASSERT_TRUE(scan);
  showCode(kPaymentCode);
  alert()->tapAlertButton(1);
  ASSERT_TRUE(waitForScreen("QVComfirmViewController"));
  toastsGone();
  const size_t screens = navigation()->viewControllers().size();

  peer.reset();  // nothing answers any more
  showCode(kPaymentCode);  // read again behind the confirm screen
  ASSERT_TRUE(alert());
  alert()->tapAlertButton(1);
  ASSERT_TRUE(pumpUntil("the network error", [] { return screenShows(QVToast::kNetworkErrorText); }));
  advance(1);
  EXPECT_FALSE(screenShows(Scan::kPasswordNeededText)) << "the earlier W4 is not read again";
  EXPECT_EQ(navigation()->viewControllers().size(), screens);
  EXPECT_EQ(scan->errorMsg(), "");
}

// A micro-pay sent and left without a readable answer may have been paid:
// the merchant is sent to the records, and the camera stays off, so the code
// the payer still holds up is not read and charged again.
TEST_F(ScanTest, AMicroPayLeftWithoutAReadableAnswerIsNotReadAgain) {
  for (const auto& lost : lostAnswers(MoneyRequest::weChat)) {
    SCOPED_TRACE(lost.what);
    auto scan = openScan("0.01");
    ASSERT_TRUE(scan);
    const int received = server->requestsReceived(QVWeChatRequest::kMicroPayPath);
    ASSERT_TRUE(salesToday());  // asked through the app's own client: a connection the micro-pay could reuse
    loseNextAnswer(lost);
    showCode(kPaymentCode);
    ASSERT_TRUE(alert());
    alert()->tapAlertButton(1);
    ASSERT_TRUE(answerLost(lost));
    pump();
    const std::string told = outcomeUnknownMessage();
    EXPECT_NE(told.find("这笔微信收款可能已经成功"), std::string::npos) << platform::ui::describeScreen();
    EXPECT_NE(told.find("微信交易"), std::string::npos) << told;
    EXPECT_FALSE(screenShows(QVToast::kNetworkErrorText));
    EXPECT_FALSE(scan->isReading());
    EXPECT_FALSE(scan->captureSession());
    ASSERT_TRUE(alert());
    alert()->tapAlertButton(0);
    serverActsLate(lost);
    showCode(kPaymentCode);  // still held up to the camera
    EXPECT_FALSE(alert()) << "not read again";
    EXPECT_EQ(server->requestsReceived(QVWeChatRequest::kMicroPayPath), received + 1) << "the server had it once";
    navigation()->popToRootViewController(false);
    advance(3);  // the toasts go
  }
}

TEST_F(ScanTest, CodesReadTwiceGiveOneAlertAndOneMicroPay) {
  kuvaro::testing::RawHttpServer peer("text/xml", weChatReply("W2", ""));
  sendTradeTo(peer.baseURL());
  auto scan = openScan("0.94");
  ASSERT_TRUE(scan);
  // Two codes in one picture, then the next picture before the camera stopped.
  capture::showCodes({{capture::kMetadataObjectTypeQRCode, kPaymentCode},
                      {capture::kMetadataObjectTypeQRCode, "134567890123456780"}});
  capture::showCodes({{capture::kMetadataObjectTypeQRCode, "134567890123456781"}});
  pump();
  advance(1);
  ASSERT_EQ(Application::shared()->visibleAlerts().size(), 1u);
  EXPECT_EQ(scan->weChatCodeId(), kPaymentCode);
  alert()->tapAlertButton(1);
  ASSERT_TRUE(pumpUntil("the reply", [] { return screenShows(Scan::kNotPaidYetText); }));
  advance(1);
  EXPECT_EQ(peer.hits().size(), 1u);
}

TEST_F(ScanTest, WithoutACameraOrItsPermissionNothingIsRead) {
  struct Case {
    bool available;
    capture::AuthorizationStatus status;
  } cases[] = {{false, capture::AuthorizationStatus::authorized},
               {true, capture::AuthorizationStatus::denied},
               {true, capture::AuthorizationStatus::restricted}};
  std::mutex mutex;
  std::vector<std::string> lines;
  platform::log::setSink([&](platform::log::Level level, std::string_view, std::string_view message) {
    std::lock_guard lock(mutex);
    if (level >= platform::log::Level::Error) lines.emplace_back(message);
  });
  for (const auto& c : cases) {
    capture::Camera::setAvailable(c.available);
    capture::Camera::setAuthorizationStatus(c.status);
    lines.clear();
    auto scan = openScan("0.94");
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->startReading());
    EXPECT_FALSE(scan->captureSession());
    EXPECT_TRUE(scan->viewPreview()->subviews().empty()) << "no preview";
    EXPECT_TRUE(capture::CaptureSession::runningSessions().empty());
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("camera"), std::string::npos) << lines.back();
    navigation()->popToRootViewController(false);
    advance(1);
  }
}

TEST_F(ScanTest, TheScanLineMovesOnTheClockAndEndsWithTheScreen) {
  auto scan = openScan("0.94");
  ASSERT_TRUE(scan);
  auto line = scan->scanLayer();
  ASSERT_TRUE(line && scan->boxView());
  const double start = line->frame().origin.y;  // the timer fired once at the start
  advance(Scan::kScanLineInterval);
  EXPECT_EQ(line->frame().origin.y, start + Scan::kScanLineStep);
  // Past the frame's bottom the line starts again at the top.
  line->setFrame({0, scan->boxView()->frame().size.height + 1, line->frame().size.width, 1});
  advance(Scan::kScanLineInterval);
  EXPECT_EQ(line->frame().origin.y, 0);

  // A new start takes the place of the earlier one.
  auto firstTimer = scan->scanTimer();
  scan->showErrorMsg("W5");
  EXPECT_FALSE(firstTimer->isValid());
  EXPECT_EQ(scan->viewPreview()->subviews().size(), 2u) << "one preview, one frame";
  EXPECT_EQ(capture::CaptureSession::runningSessions().size(), 1u);
  toastsGone();

  // Leaving the screen ends the camera and the scan line.
  auto timer = scan->scanTimer();
  navigation()->popViewController(false);
  advance(1);
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(capture::CaptureSession::runningSessions().empty());
}

TEST_F(ScanTest, AZeroAmountIsRefusedBeforeTheCamera) {
  auto keypad = openKeypad();
  ASSERT_TRUE(keypad);
  flow->qrCodeReaderViewController(*keypad, "0.00");
  advance(1);
  EXPECT_TRUE(screenShows(QVMakeCollectionsFlow::kEnterAmountText));
  EXPECT_EQ(topName(), "QVQRCodeAmountInputViewController");
}

TEST(WeChatRequest, TheSequenceNumberHasHundredthsWhereTheSecondsWouldBe) {
  const platform::TimeZone beijing = *platform::TimeZone::named("GMT+8");
  platform::DateFormatter::setDefaultTimeZone(beijing);
  EXPECT_EQ(QVWeChatRequest::sequenceNumber(platform::Date{1767247533.456}), "20260101140545");
  platform::resetAllForTesting();
}

}  // namespace
}  // namespace paymenttest
