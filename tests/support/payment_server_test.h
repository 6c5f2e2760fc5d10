#pragma once
// Shared test support for app screens that talk to the backend: the app screen
// fixture plus the local payment server, in-process on a free loopback port,
// with a demo merchant, and the app's server URL pointed at it. Link the test
// with sim_paymentserver.

#include <memory>

#include "app/server/QVRSA.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "platform/foundation/error.h"
#include "platform/net/http_client.h"
#include "sim/paymentserver/payment_server.h"
#include "support/app_screen_test.h"

namespace kuvaro::testing {

class PaymentServerTest : public AppScreenTest {
 protected:
  static constexpr const char* kMobile = "13800138000";
  static constexpr const char* kPassword = "pass1234";

  void TearDown() override {
    stopServer();
    AppScreenTest::TearDown();
  }
  // Runs what is due, ends the requests in flight, then stops the server they
  // talk to.
  void stopServer() {
    pump();
    platform::net::HttpClient::resetForTesting();
    if (server) server->stop();
    server.reset();
  }

  // Starts the server (its data under the test's home) and points the app at it.
  void startServer() {
    sim::PaymentServerOptions options;
    options.dataDir = home / "sandbox";
    options.demoMobile = kMobile;
    options.demoPassword = kPassword;
    server = std::make_unique<sim::PaymentServer>(options);
    platform::Error error;
    ASSERT_TRUE(server->start(&error)) << error.localizedDescription();
    pointAppAtServer();
  }
  // Settings are per process: a fresh QVServerSettings needs this again.
  void pointAppAtServer() {
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL, server->baseURL());
  }

  std::unique_ptr<sim::PaymentServer> server;
};

}  // namespace kuvaro::testing
