// The merchant's order QR code against the local payment server: refused
// orders stay on the keypad, a shown order is checked until it is paid, and
// a failed payment says so at the check.

#include "app/payment/QVWeChatConfieViewController.h"
#include "app/ui/QVToast.h"
#include "payment_fixture.h"

namespace paymenttest {
namespace {

using Screen = QVWeChatConfieViewController;

TEST_F(PaymentTest, AMerchantWithoutWeChatStaysOnTheKeypad) {
  ASSERT_TRUE(keypadWithChoices("1.91"));  // the sandbox answers "W0" for .91
  ASSERT_TRUE(tapButton("二维码收款"));
  ASSERT_TRUE(pumpUntil("the refusal", [] { return screenShows(QVMakeCollectionsFlow::kWeChatNotSupportedText); }));
  EXPECT_EQ(topName(), "QVQRCodeAmountInputViewController");
}

TEST_F(PaymentTest, AnOrderIsShownAndCheckedUntilItIsPaid) {
  ASSERT_TRUE(keypadWithChoices("1.00"));
  ASSERT_TRUE(tapButton("二维码收款"));
  ASSERT_TRUE(waitForScreen("QVWeChatConfieViewController")) << platform::ui::describeScreen();
  auto screen = top<Screen>();
  ASSERT_TRUE(screen && screen->weChatResponse());
  EXPECT_EQ(screen->title(), "微信支付");
  EXPECT_TRUE(screenShows("消费金额:￥1.00"));
  const std::string reference = screen->weChatResponse()->referenceNo;
  EXPECT_EQ(reference.size(), 20u);
  EXPECT_EQ(screen->orderIDLbl()->text(), reference);
  EXPECT_FALSE(screen->orderQRImageView()->image().isEmpty());

  // The payer has not scanned yet: the screen stays for another check.
  ASSERT_TRUE(tapButton("查询支付结果"));
  ASSERT_TRUE(pumpUntil("not paid yet", [] { return screenShows(Screen::kNotPaidYetText); }));
  EXPECT_EQ(topName(), "QVWeChatConfieViewController");
  toastsGone();

  ASSERT_TRUE(tapButton("查询支付结果"));
  ASSERT_TRUE(pumpUntil("paid", [] { return screenShows(Screen::kPaidText); }));
  EXPECT_TRUE(waitForScreen("QVHomeViewController"));
  EXPECT_EQ(navigation()->viewControllers().size(), 1u);
}

TEST_F(PaymentTest, AFailedPaymentShowsAtTheCheck) {
  ASSERT_TRUE(keypadWithChoices("2.92"));  // .92: the payment fails
  ASSERT_TRUE(tapButton("二维码收款"));
  ASSERT_TRUE(waitForScreen("QVWeChatConfieViewController"));
  ASSERT_TRUE(tapButton("查询支付结果"));
  ASSERT_TRUE(pumpUntil("the failure", [] { return screenShows(Screen::kFailedText); }));
  EXPECT_EQ(topName(), "QVWeChatConfieViewController");
}

// The order and its check are told only what a reply plainly says: one
// that says two things, or a code no screen knows with no succeed to go by,
// is the network error, never a refusal of an order made or 支付成功 of one
// not paid, and the screen stays for the merchant to look again.
TEST_F(PaymentTest, TheOrderAndItsCheckAreToldOnlyWhatTheirReplyPlainlySays) {
  using Fault = sim::PaymentServer::FaultKind;
  ASSERT_TRUE(keypadWithChoices("1.00"));
  for (const Fault fault : {Fault::TwoSucceedAfterActing, Fault::TwoHeadersAfterActing, Fault::TwoBodiesAfterActing}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const int received = server->requestsReceived("/wechat/unifiedPay");
    server->setFault({fault, {}, 0, 1});
    ASSERT_TRUE(tapButton("二维码收款"));
    ASSERT_TRUE(pumpUntil("the network error", [] { return screenShows(QVToast::kNetworkErrorText); }))
        << platform::ui::describeScreen();
    EXPECT_EQ(topName(), "QVQRCodeAmountInputViewController");
    EXPECT_EQ(server->requestsReceived("/wechat/unifiedPay"), received + 1);
    toastsGone();
  }

  ASSERT_TRUE(tapButton("二维码收款"));
  ASSERT_TRUE(waitForScreen("QVWeChatConfieViewController")) << platform::ui::describeScreen();
  // Each check is answered by the server (not paid yet, then paid) and its
  // reply spoiled on the way.
  for (const Fault fault : {Fault::TwoHeadersAfterActing, Fault::TwoCodesAfterActing,
                            Fault::OddCodeNoSucceedAfterActing, Fault::ContradictAfterActing,
                            Fault::TwoBodiesAfterActing}) {
    SCOPED_TRACE(static_cast<int>(fault));
    server->setFault({fault, {}, 0, 1});
    ASSERT_TRUE(tapButton("查询支付结果"));
    ASSERT_TRUE(pumpUntil("the network error", [] { return screenShows(QVToast::kNetworkErrorText); }))
        << platform::ui::describeScreen();
    EXPECT_EQ(topName(), "QVWeChatConfieViewController");
    toastsGone();
  }
  ASSERT_TRUE(tapButton("查询支付结果"));
  ASSERT_TRUE(pumpUntil("paid", [] { return screenShows(Screen::kPaidText); }));
}

}  // namespace
}  // namespace paymenttest
