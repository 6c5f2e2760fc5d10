#pragma once
// Shared by the merchant-screen tests: the app screen fixture with a resources
// folder holding the app's nibs, pages and data (and an Info.plist of version
// 2.1.0), the application object with its window and the merchant screens
// registered, and, on demand, the local payment server.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/merchant/QVMerchantScreens.h"
#include "app/merchant/QVResourceLoader.h"
#include "app/merchant/QVResourceManager.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVFlowUtil.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "support/payment_server_test.h"

namespace merchant_testing {

namespace fs = std::filesystem;

class MerchantTest : public kuvaro::testing::PaymentServerTest {
 protected:
  void SetUp() override {
    PaymentServerTest::SetUp();
    if (HasFatalFailure()) return;
    registerMerchantScreens();
    app = QVApplication::sharedApplication();
    app->startWithLaunchOptions({});
  }

  void setUpBundle() override {
    copyResources({"nibs", "data", "help"});
    ASSERT_TRUE(platform::files::writeFileAtomically(
        resources / "Info.plist",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleShortVersionString</key><string>2.1.0</string>"
                    "<key>CFBundleIdentifier</key><string>com.kuvaro.test</string></dict></plist>")));
    platform::Bundle::setMainForTesting(resources);
  }

  // The local payment server, and the login key the version check would have
  // handed out.
  void startServer() {
    PaymentServerTest::startServer();
    if (HasFatalFailure()) return;
    QVAppContext::sharedInstance()->setLoginPublicKey(server->publicKeyText());
  }

  // The screen of the nib as the root container's content, in a navigation controller.
  template <typename T>
  std::shared_ptr<T> showScreen(const std::string& nibName) {
    auto screen = QVNibUtil::loadMainObject<T>(nibName);
    EXPECT_TRUE(screen) << nibName;
    if (!screen) return nullptr;
    nav = QVFlowUtil::navigationControllerWithRootViewController(screen);
    app->setRootViewController(nav, false);
    pump();
    return screen;
  }

  // The first button in the tree with that title.
  static std::shared_ptr<platform::ui::Button> buttonTitled(const std::shared_ptr<platform::ui::View>& root,
                                                            const std::string& title) {
    if (!root) return nullptr;
    if (auto b = std::dynamic_pointer_cast<platform::ui::Button>(root); b && b->titleForState({}) == title) return b;
    for (const auto& sub : root->subviews())
      if (auto found = buttonTitled(sub, title)) return found;
    return nullptr;
  }

  std::shared_ptr<QVApplication> app;
  std::shared_ptr<platform::ui::NavigationController> nav;
};

}  // namespace merchant_testing
