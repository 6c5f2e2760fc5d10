// The client against the local payment server, in-process on a free port.

#include <gtest/gtest.h>

#include "app/model/QVCheckUpdate.h"
#include "app/model/QVUser.h"
#include "server_test_support.h"
#include "sim/paymentserver/payment_server.h"

namespace {

class SandboxClientTest : public servertest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    sim::PaymentServerOptions options;
    options.dataDir = home_ / "sandbox";
    options.demoMobile = "13800138000";
    options.demoPassword = "pass1234";
    server = std::make_unique<sim::PaymentServer>(options);
    platform::Error error;
    ASSERT_TRUE(server->start(&error)) << error.localizedDescription();
    // One setting points both services at the one server.
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL, server->baseURL());
    manager = QVRequestManager::defaultManager();
  }
  void TearDown() override {
    // Close the client's kept-alive connections first, so the server need not
    // wait them out when it stops.
    platform::net::HttpClient::resetForTesting();
    if (server) server->stop();
    server.reset();
    ClientTest::TearDown();
  }

  Delivery run(const std::function<void(QVRequestManager::Completion)>& send) {
    Delivery d;
    send(d.completion());
    EXPECT_TRUE(pumpUntil([&] { return d.calls > 0; }));
    EXPECT_TRUE(d.onMain);
    return d;
  }

  std::unique_ptr<sim::PaymentServer> server;
  std::shared_ptr<QVRequestManager> manager;
};

TEST_F(SandboxClientTest, VersionCheckThenLogin) {
  Delivery update = run([&](auto c) { manager->checkUpdateWithCompletion(c); });
  ASSERT_TRUE(update.header) << (update.error ? update.error->localizedDescription() : "");
  EXPECT_TRUE(update.header->succeed);
  auto check = std::dynamic_pointer_cast<QVCheckUpdate>(update.body.object());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->downFlag, 0);
  ASSERT_FALSE(check->loginPubkey.empty());
  QVAppContext::sharedInstance()->setLoginPublicKey(check->loginPubkey);

  Delivery login = run([&](auto c) { manager->loginWithMobile("13800138000", "pass1234", c); });
  ASSERT_TRUE(login.header);
  EXPECT_TRUE(login.header->succeed) << login.header->errMsg;
  auto user = std::dynamic_pointer_cast<QVUser>(login.body.object());
  ASSERT_TRUE(user);
  EXPECT_EQ(user->merchantNo, server->demoMerchant().merchantNo);

  Delivery wrong = run([&](auto c) { manager->loginWithMobile("13800138000", "wrong-pass", c); });
  ASSERT_TRUE(wrong.header);
  EXPECT_FALSE(wrong.header->succeed);
  EXPECT_FALSE(wrong.header->errMsg.empty());
}

TEST_F(SandboxClientTest, FailureHeaderReachesTheCaller) {
  sim::PaymentServer::Fault fault;
  fault.kind = sim::PaymentServer::FaultKind::FailureHeader;
  fault.errMsg = "系统维护中";
  fault.remaining = 1;
  server->setFault(fault);
  Delivery d = run([&](auto c) { manager->checkUpdateWithCompletion(c); });
  ASSERT_TRUE(d.header);
  EXPECT_FALSE(d.header->succeed);
  EXPECT_EQ(d.header->errMsg, "系统维护中");
  EXPECT_TRUE(d.response && d.response->status == 200);
}

}  // namespace

