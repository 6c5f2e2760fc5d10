#pragma once
// The WeChat screens under test: the app screen fixture over the app's real
// resources, the local payment server with its demo merchant signed in, and
// a stand-in for the home grid under its name, so that the screens that start
// the main flow again have a home to go to.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/model/QVTradeResponses.h"
#include "app/model/QVUser.h"
#include "app/payment/QVMakeCollectionsFlow.h"
#include "app/payment/QVPaymentScreens.h"
#include "app/payment/QVQRCodeAmountInputViewController.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVFlowUtil.h"
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/foundation/date_format.h"
#include "platform/ui/nib.h"
#include "support/payment_server_test.h"

// The home grid lives in a layer above the payment screens: a screen of
// that name stands in for it here (home_stand_in.cpp), loaded from the real
// home nib, whose outlets it leaves unbound.
class QVHomeViewController : public QVViewController {
  KUVARO_CLASS(QVHomeViewController)
};

namespace paymenttest {

class PaymentTest : public kuvaro::testing::PaymentServerTest {
 protected:
  void SetUp() override {
    PaymentServerTest::SetUp();
    if (HasFatalFailure()) return;
    registerPaymentScreens();
    startServer();
    if (HasFatalFailure()) return;
    signIn();
  }

  // The demo merchant is the current user, and the main flow shows the home.
  void signIn() {
    const auto demo = server->demoMerchant();
    merchant = std::make_shared<QVUser>();
    merchant->merchantNo = demo.merchantNo;
    merchant->mobile = demo.mobile;
    merchant->openStatus = "1";
    QVAppContext::sharedInstance()->setCurrentUser(merchant);
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    QVFlowUtil::startMainFlow();
    advance(1);
  }

  static std::shared_ptr<platform::ui::NavigationController> navigation() {
    auto top = platform::ui::topViewController();
    return top ? top->navigationController() : nullptr;
  }
  template <typename T>
  static std::shared_ptr<T> top() {
    return std::dynamic_pointer_cast<T>(platform::ui::topViewController());
  }

  // The WeChat keypad, opened by a collection flow of the test's own.
  std::shared_ptr<QVQRCodeAmountInputViewController> openKeypad() {
    flow = QVMakeCollectionsFlow::create();
    flow->startWithNavigationControllerForQrScord(navigation(), false);
    advance(1);
    return top<QVQRCodeAmountInputViewController>();
  }
  // Taps a button of that title on the screen; false when there is none.
  static bool tapButton(const std::string& title) {
    auto button = find<platform::ui::Button>(keyWindowView(), title);
    return button && platform::ui::tap(button);
  }
  // Keys the digits of `amount` ("1.00": 1, 0, 0) on the keypad.
  static bool key(const std::string& amount) {
    for (char c : amount) {
      if (c != '.' && !tapButton(std::string(1, c))) return false;
    }
    return true;
  }
  // The keypad with `amount` keyed and the two WeChat ways shown.
  std::shared_ptr<QVQRCodeAmountInputViewController> keypadWithChoices(const std::string& amount) {
    auto keypad = openKeypad();
    if (!keypad || !key(amount) || !tapButton("下一步")) return nullptr;
    advance(QVQRCodeAmountInputViewController::kRevealDuration);
    return keypad;
  }
  // Lets a shown toast go, so the next one is the only one on screen.
  void toastsGone() { advance(3); }

  // The merchant's card sales of today as the server has stored them; none
  // when the list did not come.
  std::optional<int> salesToday() {
    const std::string today = platform::DateFormatter("yyyy-MM-dd").string(clock->now());
    auto list = std::make_shared<std::optional<int>>();
    auto done = std::make_shared<bool>(false);
    QVRequestManager::defaultManager()->queryTradeListWithStatus(
        1, 1, today, today,
        [list, done](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, platform::Value body,
                     QVRequestManager::Error) {
          *done = true;
          auto trades = std::dynamic_pointer_cast<QVTradeListResponse>(body.object());
          if (header && header->succeed && trades) *list = trades->allCount;
        });
    if (!pumpUntil("the trade list", [done] { return *done; })) return std::nullopt;
    return *list;
  }

  std::shared_ptr<QVMakeCollectionsFlow> flow;
  std::shared_ptr<QVUser> merchant;
};

}  // namespace paymenttest
