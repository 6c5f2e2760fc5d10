#pragma once
// The launch sequence under test: a private app home, the app's real
// resources, a manual clock with a hand-pumped main loop, fresh single
// instances, and the local payment server in-process on a free port.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/launch/QVAppDelegate.h"
#include "app/launch/QVImagePreviewManager.h"
#include "app/launch/QVSplashViewController.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/shell/QVLogger.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/http_client.h"
#include "platform/net/image_cache.h"
#include "platform/services/backend_client.h"
#include "platform/services/location.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "sim/paymentserver/payment_server.h"

namespace launchtest {

namespace fs = std::filesystem;

inline constexpr const char* kMobile = "13800138000";
inline constexpr const char* kPassword = "pass1234";

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::files::createUniqueDirectory(fs::temp_directory_path(), "launch-test-");
    ASSERT_TRUE(made);
    home = *made;
    platform::AppHome::setRootForTesting(home / "home");
    platform::Bundle::setMainForTesting(fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "resources");
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    resetSingletons();
    QVSplashViewController::setExitHandler([this](int status) { exits.push_back(status); });

    sim::PaymentServerOptions options;
    options.dataDir = home / "sandbox";
    options.demoMobile = kMobile;
    options.demoPassword = kPassword;
    server = std::make_unique<sim::PaymentServer>(options);
    platform::Error error;
    ASSERT_TRUE(server->start(&error)) << error.localizedDescription();
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL, server->baseURL());
  }

  void TearDown() override {
    pump();
    platform::net::HttpClient::resetForTesting();
    if (server) server->stop();
    server.reset();
    QVSplashViewController::setExitHandler({});
    resetSingletons();
    pump();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    platform::Bundle::resetForTesting();
    platform::AppHome::resetForTesting();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  void resetSingletons() {
    platform::NotificationCenter::resetForTesting();
    platform::UserDefaults::resetForTesting();
    platform::ui::Application::resetForTesting();
    platform::ui::Screen::resetForTesting();
    platform::ui::Device::resetForTesting();
    platform::ui::View::clearAnimationRecordsForTesting();
    platform::LocationManager::resetForTesting();
    platform::BackendClient::resetForTesting();
    platform::net::ImageCache::resetForTesting();
    QVDevice::resetForTesting();
    QVToast::resetForTesting();
    QVApplication::resetForTesting();
    QVLogger::resetForTesting();
    QVAppContext::resetForTesting();
    QVRequestManager::resetForTesting();
    QVAppDelegate::resetForTesting();
    QVServerSettings::resetForTesting();
    QVImagePreviewManager::resetForTesting();
  }

  // A new process over the same home: the singletons start again.
  void relaunch() {
    pump();
    resetSingletons();
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL, server->baseURL());
    QVStartApplication();
  }

  void pump() { platform::RunLoop::main()->runUntil(clock->now()); }
  void advance(double seconds) {
    clock->advance(seconds);
    pump();
  }
  // Pumps (server replies come from another thread) until the condition holds.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string topName() const {
    auto top = platform::ui::topViewController();
    return top ? top->screenClassName() : "";
  }
  bool waitForScreen(const std::string& name) {
    const bool shown = pumpUntil([&] { return topName() == name && !platform::ui::Application::shared()->topAlert(); });
    advance(1);  // let the transition's animations end
    return shown;
  }
  std::shared_ptr<platform::ui::AlertLike> waitForAlert() {
    pumpUntil([] { return platform::ui::Application::shared()->topAlert() != nullptr; });
    return platform::ui::Application::shared()->topAlert();
  }
  bool screenShows(const std::string& text) const {
    return platform::ui::describeScreen().find(text) != std::string::npos;
  }
  // The first view of the class in the subtree whose texts contain `text` (or any, for "").
  template <typename T>
  static std::shared_ptr<T> find(const std::shared_ptr<platform::ui::View>& root, const std::string& text = "") {
    if (!root) return nullptr;
    if (auto typed = std::dynamic_pointer_cast<T>(root)) {
      std::vector<std::string> texts;
      root->collectTexts(texts);
      bool match = text.empty();
      for (const auto& t : texts) match = match || t == text;
      if (match) return typed;
    }
    for (const auto& sub : root->subviews())
      if (auto hit = find<T>(sub, text)) return hit;
    return nullptr;
  }
  static std::shared_ptr<platform::ui::View> keyWindowView() {
    return std::static_pointer_cast<platform::ui::View>(platform::ui::Application::shared()->keyWindow());
  }

  fs::path home;
  std::shared_ptr<platform::ManualClock> clock;
  std::unique_ptr<sim::PaymentServer> server;
  std::vector<int> exits;
};

}  // namespace launchtest
