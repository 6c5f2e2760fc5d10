// The card sale and the balance inquiry through their flows: the amount
// keypad, the sale request of an ME-series read, the slip and its upload,
// the balance overlay.

#include "app/model/QVPayResponse.h"
#include "app/payment/QVAmountInputViewController.h"
#include "app/payment/QVBalanceInquiryFlow.h"
#include "app/payment/QVPosShowViewController.h"
#include "app/payment/QVSignedSlipUpload.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "payment_fixture.h"
#include "support/refusing_management_service.h"

namespace paymenttest {
namespace {

class SaleFlowTest : public PaymentTest {
 protected:
  std::shared_ptr<QVAmountInputViewController> openAmountKeypad() {
    flow = QVMakeCollectionsFlow::create();
    flow->startWithNavigationController(navigation(), false);
    advance(1);
    return top<QVAmountInputViewController>();
  }
  // The swipe screen of a sale of `amount`, keyed on the keypad.
  std::shared_ptr<QVSwipeCardViewController> swipeScreenFor(const std::string& amount) {
    if (!openAmountKeypad() || !key(amount) || !tapButton("刷卡")) return nullptr;
    advance(1);
    return top<QVSwipeCardViewController>();
  }
  // An ME-series read as the swipe screen hands it on (the server takes any MAC).
  QVSwipeResult read(const std::string& amount) {
    QVSwipeResult r;
    r.ksn = r.divNo = "FF00112233445566";
    r.trackMsg = "A1B2C3D4E5F60718";
    r.cardPwd = "0123456789ABCDEF";
    r.maskedPAN = "621700*****2222";
    r.amount = amount;
    r.merchantNo = merchant->merchantNo;
    r.mac = "1122334455667788";
    r.mbsSeqNo = "2612130800" + std::to_string(10 + ++sequence);
    return r;
  }
  bool waitForReplies() {
    const bool idle = pumpUntil("the replies", [] { return platform::net::HttpClient::inFlightCount() == 0; });
    return idle;
  }
  int sequence = 0;
};

// One table for both keypads: the sale's and the WeChat one wire the same
// keys to the same digit rules.
TEST_F(SaleFlowTest, KeypadsShiftDigitsInAsFenUpToElevenCharacters) {
  struct Case {
    const char* start;
    const char* keys;  // digits; D delete, C clear
    const char* shows;
  } cases[] = {
      {"0.00", "1", "0.01"},         {"0.00", "12", "0.12"},
      {"0.00", "123", "1.23"},       {"0.00", "123D", "0.12"},
      {"0.00", "D", "0.00"},         {"0.05", "D", "0.00"},
      {"24680246.80", "5", "24680246.80"}, {"2468024.68", "1", "24680246.81"},
      {"12.34", "C", "0.00"},
  };
  const auto keyIn = [&](const char* which, const auto& keypad) {
    ASSERT_TRUE(keypad) << which;
    EXPECT_EQ(keypad->amount(), "0.00") << which;
    for (const auto& c : cases) {
      keypad->amountLabel()->setText(c.start);
      for (const char* k = c.keys; *k; ++k) {
        const std::string title = *k == 'D' ? "删除" : *k == 'C' ? "清除" : std::string(1, *k);
        ASSERT_TRUE(tapButton(title)) << which << ": " << title;
      }
      EXPECT_EQ(keypad->amount(), c.shows) << which << ": " << c.start << " + " << c.keys;
    }
  };
  keyIn("the sale's keypad", openAmountKeypad());
  keyIn("the WeChat keypad", openKeypad());
}

TEST_F(SaleFlowTest, AZeroAmountIsRefusedBeforeAnyScreenIsPushed) {
  auto keypad = openAmountKeypad();
  ASSERT_TRUE(keypad);
  ASSERT_TRUE(tapButton("刷卡"));
  EXPECT_TRUE(screenShows(QVMakeCollectionsFlow::kEnterAmountText));
  EXPECT_EQ(top<QVAmountInputViewController>(), keypad);
  toastsGone();
  // The same text reaching the flow from elsewhere.
  flow->amountInputViewController(*keypad, "0.00");
  advance(1);
  EXPECT_TRUE(screenShows(QVMakeCollectionsFlow::kEnterAmountText));
  EXPECT_EQ(top<QVAmountInputViewController>(), keypad);
}

TEST_F(SaleFlowTest, ASaleOpensTheSlipAndAsksForTheSignatureHalfASecondLater) {
  auto swipe = swipeScreenFor("12.34");
  ASSERT_TRUE(swipe);
  EXPECT_EQ(swipe->type(), QVSwipeCardViewController::kSaleType);
  EXPECT_EQ(swipe->amount(), "12.34");
  flow->swipeCardViewController(*swipe, read("12.34"));
  ASSERT_TRUE(waitForReplies());
  pump();
  auto slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip);
  ASSERT_TRUE(slip->pay());
  EXPECT_EQ(slip->pay()->type, 0u);
  EXPECT_EQ(slip->pay()->amount, "12.34");
  EXPECT_EQ(slip->delegate(), flow);
  EXPECT_FALSE(screenShows(QVMakeCollectionsFlow::kSaleSignText));
  advance(QVMakeCollectionsFlow::kToastDelay);
  EXPECT_TRUE(screenShows(QVMakeCollectionsFlow::kSaleSignText));
}

// A readable refusal; a reply without one is told as an unknown outcome (the
// swipe screen's tests).
TEST_F(SaleFlowTest, ARefusedSaleShowsTheServersWordAndDropsTheReadLater) {
  auto swipe = swipeScreenFor("5.00");
  ASSERT_TRUE(swipe);
  swipe->setSwipeResult(read("5.00"));
  sim::PaymentServer::Fault fault;
  fault.kind = sim::PaymentServer::FaultKind::FailureHeader;
  fault.errMsg = "余额不足";
  fault.remaining = 1;
  server->setFault(fault);
  flow->swipeCardViewController(*swipe, read("5.00"));
  ASSERT_TRUE(waitForReplies());
  pump();
  EXPECT_TRUE(screenShows("余额不足"));
  EXPECT_FALSE(platform::ui::Application::shared()->topAlert());
  EXPECT_EQ(top<QVSwipeCardViewController>(), swipe);
  advance(QVSwipeCardViewController::kDropDelay - 1);
  EXPECT_TRUE(swipe->swipeResult()) << "kept for 30 s";
  advance(1);
  EXPECT_FALSE(swipe->swipeResult());
}

TEST_F(SaleFlowTest, TheSignedSlipGoesUpThenTheWayLeadsHomeAndARefusalKeepsTheSlip) {
  auto swipe = swipeScreenFor("12.34");
  ASSERT_TRUE(swipe);
  auto root = navigation()->viewControllers().front();
  flow->swipeCardViewController(*swipe, read("12.34"));
  ASSERT_TRUE(waitForReplies());
  pump();
  auto slip = top<QVPosShowViewController>();
  ASSERT_TRUE(slip);
  toastsGone();
  const platform::graphics::Image picture(60, 40, 1, platform::graphics::Color::white());

  // Any status but 200, a refusal for load too, or a redirect to a page that
  // answers 200 (a Wi-Fi portal's), which is never followed: the same text,
  // and the slip stays. So too when the answer was followed by a 200 nobody
  // asked for: the next 完成 reads the server's own answer.
  for (const char* status : kuvaro::testing::kUploadRefusals) {
    SCOPED_TRACE(status);
    kuvaro::testing::RefusingManagementService refusing(status);
    for (size_t upload = 1; upload <= 2; ++upload) {
      SCOPED_TRACE(upload == 1 ? "the first upload" : "the upload after a 200 nobody asked for");
      if (upload == 2) {
        ASSERT_TRUE(refusing.answerOnceMore());
      }
      flow->posShowViewController(*slip, picture, picture);
      ASSERT_TRUE(waitForReplies());
      pump();
      EXPECT_EQ(refusing.requests(), upload);
      EXPECT_TRUE(screenShows("网络连接异常，请稍候再试"));
      EXPECT_FALSE(screenShows(QVSignedSlipUpload::kUploadedText));
      advance(2);
      EXPECT_EQ(top<QVPosShowViewController>(), slip);
    }
  }

  // Refused in the server's own shape (HTTP 200, its one header's succeed
  // false), or answered with a reply that says two things, whether the server
  // kept the picture or not: not told uploaded, and the slip stays.
  const std::string orderId = slip->pay()->orderId;
  using Fault = sim::PaymentServer::FaultKind;
  const struct {
    const char* what;
    Fault fault;
    bool kept;  // the server kept the picture
  } refusals[] = {
      {"a refusal", Fault::FailureHeader, false},
      {"a refusal followed by an approving header", Fault::FailureTwoHeaders, false},
      {"kept, then a second header saying the opposite", Fault::TwoHeadersAfterActing, true},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    server->setFault({refusal.fault, {}, 0, 1});
    flow->posShowViewController(*slip, picture, picture);
    ASSERT_TRUE(waitForReplies());
    pump();
    EXPECT_TRUE(screenShows(QVSignedSlipUpload::kUploadFailedText));
    EXPECT_FALSE(screenShows(QVSignedSlipUpload::kUploadedText));
    advance(2);
    EXPECT_EQ(top<QVPosShowViewController>(), slip);
    EXPECT_EQ(storedSignature(orderId).value_or("?").empty(), !refusal.kept);
  }

  flow->posShowViewController(*slip, picture, picture);
  ASSERT_TRUE(waitForReplies());
  pump();
  EXPECT_TRUE(screenShows(QVSignedSlipUpload::kUploadedText));
  auto window = QVApplication::sharedApplication()->window();
  EXPECT_FALSE(window->isUserInteractionEnabled());
  advance(QVSignedSlipUpload::kPopDelay);
  EXPECT_TRUE(window->isUserInteractionEnabled());
  advance(1);
  EXPECT_EQ(platform::ui::topViewController(), root);
  EXPECT_NE(storedSignature(orderId).value_or(""), "");
}

TEST_F(SaleFlowTest, TheBalanceOverlayCoversTheWindowAndATapFadesItOut) {
  auto balance = QVBalanceInquiryFlow::create();
  balance->startWithNavigationController(navigation(), false);
  advance(1);
  auto swipe = top<QVSwipeCardViewController>();
  ASSERT_TRUE(swipe);
  EXPECT_EQ(swipe->type(), QVSwipeCardViewController::kBalanceType);
  auto overlay = balance->balanceMaskView();
  ASSERT_TRUE(overlay);

  // A ZiriZav or Ostrel inquiry: the read's masked number, else the reply's.
  struct Case {
    const char* maskedPAN;
    const char* cardNo;
    const char* shows;
  } cases[] = {
      {"621700*****2222", "6217001234562222", "卡号：621700*****2222"},
      {"", "621700*****2222", "卡号：621700*****2222"},
  };
  auto window = QVApplication::sharedApplication()->window();
  for (const auto& c : cases) {
    QVSwipeResult result;
    result.maskedPAN = c.maskedPAN;
    auto reply = std::make_shared<QVBalanceResponse>();
    reply->balance = "1024.50";
    reply->cardNo = c.cardNo;
    balance->M368BlaceswipeCardViewController(*swipe, result, reply);
    EXPECT_EQ(overlay->superview().get(), window.get());
    EXPECT_EQ(overlay->frame(), window->bounds());
    EXPECT_EQ(overlay->cardNoLabel()->text(), c.shows);
    EXPECT_EQ(overlay->amountLabel()->text(), "¥ 1024.50");
    advance(QVBalanceInquiryMaskView::kFadeDuration);
    EXPECT_EQ(overlay->alpha(), 1);
    EXPECT_TRUE(platform::ui::tap(overlay));
    advance(QVBalanceInquiryMaskView::kFadeDuration / 2);
    EXPECT_TRUE(overlay->superview()) << "still fading";
    advance(QVBalanceInquiryMaskView::kFadeDuration / 2);
    EXPECT_FALSE(overlay->superview());
  }

  // An ME-series read: the inquiry goes to the server.
  QVSwipeResult read = this->read("");
  balance->swipeCardViewController(*swipe, read);
  ASSERT_TRUE(waitForReplies());
  pump();
  EXPECT_EQ(overlay->superview().get(), window.get());
  EXPECT_EQ(overlay->cardNoLabel()->text(), "卡号：621700*****2222");
  EXPECT_EQ(overlay->amountLabel()->text(), "¥ 8888.88");
}

}  // namespace
}  // namespace paymenttest
