#pragma once
// The merchant records under test: the merchant screens over the app's
// resources, the local payment server with the demo merchant signed in, and
// the clock's wall time set to a chosen moment of the device's day.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/model/QVUser.h"
#include "app/shell/QVAppContext.h"
#include "merchant_fixture.h"
#include "platform/foundation/date_format.h"
#include "platform/ui/application.h"
#include "platform/ui/view_controller.h"

namespace records_testing {

class RecordsTest : public merchant_testing::MerchantTest {
 protected:
  void SetUp() override {
    MerchantTest::SetUp();
    if (HasFatalFailure()) return;
    startServer();
    if (HasFatalFailure()) return;
    const auto demo = server->demoMerchant();
    merchant = std::make_shared<QVUser>();
    merchant->merchantNo = demo.merchantNo;
    merchant->mobile = demo.mobile;
    merchant->posName = "演示商户";
    merchant->openStatus = "1";
    QVAppContext::sharedInstance()->setCurrentUser(merchant);
  }

  // The wall clock at "yyyy-MM-dd HH:mm" of the device's zone.
  void setWallTime(const std::string& text) {
    auto date = platform::DateFormatter("yyyy-MM-dd HH:mm").date(text);
    ASSERT_TRUE(date) << text;
    clock->setWallClock(*date);
  }
  std::string today() const { return platform::DateFormatter("yyyy-MM-dd").string(clock->now()); }

  template <typename T>
  static std::shared_ptr<T> top() {
    return std::dynamic_pointer_cast<T>(platform::ui::topViewController());
  }
  // Runs the app until the screen shows the text (a reply from the server).
  bool waitForText(const std::string& text) {
    return pumpUntil("the screen shows " + text, [&] { return screenShows(text); });
  }
  // Runs the app until no request is in flight and the loading toast is gone.
  bool waitForReplies() {
    const bool idle = pumpUntil("the replies", [] {
      return platform::net::HttpClient::inFlightCount() == 0 &&
             !platform::ui::Application::shared()->isIgnoringInteractionEvents();
    });
    advance(1);
    return idle;
  }

  std::shared_ptr<QVUser> merchant;
};

}  // namespace records_testing
