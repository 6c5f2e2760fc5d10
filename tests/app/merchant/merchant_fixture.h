#pragma once
// Shared by the merchant-screen tests: a private app home, a resources folder
// with the app's nibs, pages and data (and an Info.plist of version 2.1.0), a
// manual clock with a hand-pumped main loop, the application object with its
// window, and, on demand, the local payment server in-process on a free port.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/merchant/QVMerchantScreens.h"
#include "app/merchant/QVResourceLoader.h"
#include "app/merchant/QVResourceManager.h"
#include "app/server/QVRSA.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/shell/QVLogger.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/http_client.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "sim/paymentserver/payment_server.h"

namespace merchant_testing {

namespace fs = std::filesystem;

inline const fs::path kSourceResources = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "resources";

class MerchantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::files::createUniqueDirectory(fs::temp_directory_path(), "merchant-test-");
    ASSERT_TRUE(made);
    home = *made;
    platform::AppHome::setRootForTesting(home / "home");
    resources = home / "resources";
    fs::create_directories(resources);
    fs::copy(kSourceResources / "nibs", resources / "nibs", fs::copy_options::recursive);
    fs::copy(kSourceResources / "data", resources / "data", fs::copy_options::recursive);
    fs::copy(kSourceResources / "help", resources / "help", fs::copy_options::recursive);
    ASSERT_TRUE(platform::files::writeFileAtomically(
        resources / "Info.plist",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleShortVersionString</key><string>2.1.0</string>"
                    "<key>CFBundleIdentifier</key><string>com.kuvaro.test</string></dict></plist>")));
    platform::Bundle::setMainForTesting(resources);

    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::DispatchQueue::resetForTesting();
    platform::NotificationCenter::resetForTesting();
    platform::UserDefaults::resetForTesting();
    platform::ui::Application::resetForTesting();
    platform::ui::Screen::resetForTesting();
    platform::ui::Device::resetForTesting();
    platform::ui::View::clearAnimationRecordsForTesting();
    QVDevice::resetForTesting();
    QVToast::resetForTesting();
    QVApplication::resetForTesting();
    QVLogger::resetForTesting();
    QVAppContext::resetForTesting();
    QVRSA::resetForTesting();
    QVServerSettings::resetForTesting();
    QVRequestManager::resetForTesting();
    QVResourceManager::resetForTesting();
    QVResourceLoader::resetForTesting();
    registerMerchantScreens();
    app = QVApplication::sharedApplication();
    app->startWithLaunchOptions({});
  }

  void TearDown() override {
    pump();
    platform::net::HttpClient::resetForTesting();
    if (server) server->stop();
    server.reset();
    QVToast::resetForTesting();
    QVApplication::resetForTesting();
    QVLogger::resetForTesting();
    platform::ui::Application::resetForTesting();
    pump();
    QVAppContext::resetForTesting();
    QVRSA::resetForTesting();
    QVServerSettings::resetForTesting();
    QVRequestManager::resetForTesting();
    QVResourceManager::resetForTesting();
    QVResourceLoader::resetForTesting();
    platform::DispatchQueue::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    platform::UserDefaults::resetForTesting();
    platform::Bundle::resetForTesting();
    platform::AppHome::resetForTesting();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  void pump() { platform::RunLoop::main()->runUntil(clock->now()); }
  void advance(double seconds) {
    clock->advance(seconds);
    pump();
  }
  // Pumps the main loop until the condition holds, waiting for loopback I/O
  // in real time; no clock time passes.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The local payment server with its demo merchant, and the login key the
  // version check would have handed out.
  void startServer() {
    sim::PaymentServerOptions options;
    options.dataDir = home / "sandbox";
    options.demoMobile = kMobile;
    options.demoPassword = kPassword;
    server = std::make_unique<sim::PaymentServer>(options);
    platform::Error error;
    ASSERT_TRUE(server->start(&error)) << error.localizedDescription();
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL, server->baseURL());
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

  bool screenShows(const std::string& text) {
    return platform::ui::describeScreen().find(text) != std::string::npos;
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

  static constexpr const char* kMobile = "13800138000";
  static constexpr const char* kPassword = "pass1234";

  fs::path home, resources;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<QVApplication> app;
  std::shared_ptr<platform::ui::NavigationController> nav;
  std::unique_ptr<sim::PaymentServer> server;
};

}  // namespace merchant_testing
