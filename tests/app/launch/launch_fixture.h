#pragma once
// The launch sequence under test: the app screen fixture over the app's real
// resources, the local payment server started for every test, and the
// process exits the splash asks for, recorded instead of taken.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/launch/QVAppDelegate.h"
#include "app/launch/QVHomeViewController.h"
#include "app/launch/QVImagePreviewManager.h"
#include "app/launch/QVSplashViewController.h"
#include "app/model/QVUser.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVFlowUtil.h"
#include "platform/net/image_cache.h"
#include "platform/services/backend_client.h"
#include "platform/services/location.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "support/payment_server_test.h"

namespace launchtest {

namespace fs = std::filesystem;

class LaunchTest : public kuvaro::testing::PaymentServerTest {
 protected:
  void SetUp() override {
    PaymentServerTest::SetUp();
    if (HasFatalFailure()) return;
    QVSplashViewController::setExitHandler([this](int status) { exits.push_back(status); });
    startServer();
  }

  void TearDown() override {
    stopServer();
    QVSplashViewController::setExitHandler({});
    PaymentServerTest::TearDown();
  }

  // A new process over the same home: the singletons start again.
  void relaunch() {
    pump();
    startAfresh();
    pointAppAtServer();
    QVStartApplication();
  }


  // The main flow for a merchant of that open status, without the server.
  std::shared_ptr<QVHomeViewController> showHome(const std::string& openStatus) {
    auto user = std::make_shared<QVUser>();
    user->openStatus = openStatus;
    user->totalAmount = "1234.50";
    user->totalCount = "7";
    QVAppContext::sharedInstance()->setCurrentUser(user);
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    // Straight to the main flow: a splash started here would send its version
    // check and, when the reply came, take the screen away mid-test.
    registerLaunchScreens();
    QVFlowUtil::startMainFlow();
    advance(1);
    return std::dynamic_pointer_cast<QVHomeViewController>(platform::ui::topViewController());
  }

  std::vector<int> exits;
};

}  // namespace launchtest
