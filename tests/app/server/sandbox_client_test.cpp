// The client against the local payment server, in-process on a free port.

#include <gtest/gtest.h>

#include "app/model/QVCheckUpdate.h"
#include "app/model/QVPayResponse.h"
#include "app/model/QVTradeResponses.h"
#include "app/model/QVUser.h"
#include "app/model/QVXmlUtil.h"
#include "platform/foundation/date_format.h"
#include "server_test_support.h"
#include "sim/paymentserver/payment_server.h"

namespace {

class SandboxClientTest : public servertest::SandboxTest {
 protected:
  Delivery run(const std::function<void(QVRequestManager::Completion)>& send) {
    Delivery d;
    send(d.completion());
    EXPECT_TRUE(pumpUntil("the request's completion on main", [&] { return d.calls > 0; }));
    EXPECT_TRUE(d.onMain);
    return d;
  }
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

// The client's checksums and query shapes against the server's own reading of
// them: a sale, a balance inquiry and a void for every reader family.
TEST_F(SandboxClientTest, CardTradesOfEveryFamilyAreAcceptedAndListed) {
  Delivery update = run([&](auto c) { manager->checkUpdateWithCompletion(c); });
  ASSERT_TRUE(update.header && update.header->succeed);
  QVAppContext::sharedInstance()->setLoginPublicKey(
      std::dynamic_pointer_cast<QVCheckUpdate>(update.body.object())->loginPubkey);
  Delivery login = run([&](auto c) { manager->loginWithMobile("13800138000", "pass1234", c); });
  ASSERT_TRUE(login.header && login.header->succeed);
  auto user = std::dynamic_pointer_cast<QVUser>(login.body.object());
  ASSERT_TRUE(user);
  QVAppContext::sharedInstance()->setCurrentUser(user);

  using Send = void (QVRequestManager::*)(const QVSwipeResult&, QVRequestManager::Completion);
  using Void = void (QVRequestManager::*)(const QVSwipeResult&, const std::string&, QVRequestManager::Completion);
  struct Family {
    const char* name;
    const char* ksn;
    Send pay, balance;
    Void cancel;
  } families[] = {
      {"ME", "FF00112233445566", &QVRequestManager::payWithResult, &QVRequestManager::queryBalanceWithResult,
       &QVRequestManager::cancelWithResult},
      {"ZiriZav", "FF00112233445577", &QVRequestManager::payWithResultm368vozav,
       &QVRequestManager::queryBalancem368vozavWithResult, &QVRequestManager::M368cancelWithResult},
      {"Ostrel", "FF00112233445588", &QVRequestManager::payWithResultmAC000001,
       &QVRequestManager::queryBalanceAC0001WithResult, &QVRequestManager::AC0001cancelWithResult},
  };
  int sequence = 1;
  std::vector<std::string> orderIds;
  for (const Family& f : families) {
    QVSwipeResult read;
    read.ksn = f.ksn;  // the ME-series reader's key serial number
    read.divNo = f.ksn;  // the same for the other readers
    read.trackMsg = "A1B2C3D4E5F60718";
    read.cardPwd = "0123456789ABCDEF";
    read.amount = "12.50";
    read.merchantNo = user->merchantNo;
    read.mac = "1122334455667788";
    read.mbsSeqNo = "00000" + std::to_string(sequence++);

    Delivery sale = run([&](auto c) { (manager.get()->*f.pay)(read, c); });
    ASSERT_TRUE(sale.header) << f.name;
    ASSERT_TRUE(sale.header->succeed) << f.name << ": " << sale.header->errMsg;
    auto paid = std::dynamic_pointer_cast<QVPayResponse>(sale.body.object());
    ASSERT_TRUE(paid && !paid->orderId.empty()) << f.name;
    orderIds.push_back(paid->orderId);

    // The other readers' requests number themselves by the clock: let it move.
    advance(2);
    read.mbsSeqNo = "00000" + std::to_string(sequence++);
    Delivery balance = run([&](auto c) { (manager.get()->*f.balance)(read, c); });
    ASSERT_TRUE(balance.header) << f.name;
    EXPECT_TRUE(balance.header->succeed) << f.name << ": " << balance.header->errMsg;

    advance(2);
    read.mbsSeqNo = "00000" + std::to_string(sequence++);
    Delivery cancel = run([&](auto c) { (manager.get()->*f.cancel)(read, paid->orderId, c); });
    ASSERT_TRUE(cancel.header) << f.name;
    EXPECT_TRUE(cancel.header->succeed) << f.name << ": " << cancel.header->errMsg;
  }

  const std::string today = platform::DateFormatter("yyyy-MM-dd").string(clock->now());
  Delivery list = run([&](auto c) { manager->queryTradeListWithStatus(0, 1, today, today, c); });
  ASSERT_TRUE(list.header);
  EXPECT_TRUE(list.header->succeed) << list.header->errMsg;
  auto trades = std::dynamic_pointer_cast<QVTradeListResponse>(list.body.object());
  ASSERT_TRUE(trades);
  std::vector<std::string> listed;
  for (const auto& item : trades->items) listed.push_back(item->orderId);
  for (const auto& id : orderIds) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
  }
}

}  // namespace

