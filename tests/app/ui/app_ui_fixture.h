#pragma once
// Shared set-up for the app's UI tests: the app screen fixture with a
// resources folder holding the app's nibs plus the test nibs, and the logger
// started.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/QVLogger.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "support/app_screen_test.h"
#include "support/source_root.h"

namespace app_ui_testing {

namespace fs = std::filesystem;

class AppUiTest : public kuvaro::testing::AppScreenTest {
 protected:
  void SetUp() override {
    AppScreenTest::SetUp();
    if (HasFatalFailure()) return;
    QVLogger::sharedLogger()->start();
  }

  void setUpBundle() override {
    copyResources({"nibs"});
    fs::copy(kuvaro::testing::sourceRoot() / "tests/app/ui/fixtures/nibs", resources / "nibs",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    platform::Bundle::setMainForTesting(resources);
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
};

}  // namespace app_ui_testing
