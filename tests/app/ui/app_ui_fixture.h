#pragma once
// Shared set-up for the app's UI tests: a manual clock and a main loop pumped
// by hand, a private app home (user defaults, logger files), a resources
// folder holding the app's nibs plus the test nibs, and fresh single instances.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/QVLogger.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"

namespace app_ui_testing {

namespace fs = std::filesystem;

class AppUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* env = std::getenv("KUVARO_HOME_FOR_TESTS_ROOT");
    fs::path parent = env && *env ? fs::path(env) : fs::temp_directory_path();
    ASSERT_TRUE(platform::files::createDirectory(parent));
    auto made = platform::files::createUniqueDirectory(parent, "app-ui-test-");
    ASSERT_TRUE(made);
    home = *made;
    platform::AppHome::setRootForTesting(home / "home");
    fs::create_directories(home / "resources" / "nibs");
    const fs::path source = fs::path(__FILE__).parent_path();
    for (const fs::path& dir : {source / ".." / ".." / ".." / "resources" / "nibs", source / "fixtures" / "nibs"})
      for (const auto& entry : fs::directory_iterator(dir))
        fs::copy_file(entry.path(), home / "resources" / "nibs" / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    platform::Bundle::setMainForTesting(home / "resources");

    clock = std::make_shared<platform::ManualClock>();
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
    QVLogger::sharedLogger()->start();
  }

  void TearDown() override {
    pump();
    QVToast::resetForTesting();
    QVApplication::resetForTesting();
    QVLogger::resetForTesting();
    platform::ui::Application::resetForTesting();
    pump();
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
  // Starts the application object: a window with the root container, shown.
  std::shared_ptr<QVApplication> startApp(const platform::Dictionary& options = {}) {
    auto app = QVApplication::sharedApplication();
    app->startWithLaunchOptions(options);
    return app;
  }
  // The logger's records as "ACTION name [duration ms]".
  std::vector<std::string> screenReports() const {
    std::vector<std::string> out;
    for (const auto& item : QVLogger::sharedLogger()->items()) {
      if (item->type != "UI") continue;
      const platform::Dictionary* p = item->parameters.dictionary();
      if (!p) continue;
      std::string line = item->action + " " + p->get("CURRENT_MODULE_NAME").asString();
      if (p->contains("DURATION")) line += " " + std::to_string(p->get("DURATION").asInt());
      out.push_back(line);
    }
    return out;
  }

  fs::path home;
  std::shared_ptr<platform::ManualClock> clock;
};

}  // namespace app_ui_testing
