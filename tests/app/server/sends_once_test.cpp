// Requests whose second copy would act again, against the local server that
// acts on them and then loses the answer.

#include <gtest/gtest.h>

#include "app/model/QVCheckUpdate.h"
#include "app/model/QVUser.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/image.h"
#include "platform/net/net_error.h"
#include "server_test_support.h"
#include "sim/paymentserver/payment_server.h"

namespace sends_once_test {

using platform::Dictionary;
using platform::Value;

class SendsOnceTest : public servertest::SandboxTest {
 protected:
  // A request made through `send`, which calls `done` with the error its
  // completion got; waits for that one call.
  using Send = std::function<void(std::function<void(QVRequestManager::Error)> done)>;
  struct Ended {
    int calls = 0;
    QVRequestManager::Error error;
  };
  Ended run(const Send& send) {
    Ended ended;
    send([&ended](QVRequestManager::Error error) {
      ++ended.calls;
      ended.error = std::move(error);
    });
    EXPECT_TRUE(pumpUntil("the request's completion on main", [&] { return ended.calls > 0; }));
    pump();
    EXPECT_EQ(ended.calls, 1);
    return ended;
  }
  // A plain request that leaves a kept-alive connection to the server.
  void checkForUpdate() {
    Delivery d;
    manager->checkUpdateWithCompletion(d.completion());
    ASSERT_TRUE(pumpUntil("the version check's completion", [&] { return d.calls > 0; }));
    ASSERT_TRUE(d.header && d.header->succeed);
    auto check = std::dynamic_pointer_cast<QVCheckUpdate>(d.body.object());
    ASSERT_TRUE(check);
    QVAppContext::sharedInstance()->setLoginPublicKey(check->loginPubkey);
  }
  // An SMS code the server sent to the mobile number, as its outbox has it.
  std::string smsCode(const std::string& mobile) {
    Ended sent = run([&](auto done) {
      manager->requestSmsVerifyCodeWithMobile(
          mobile, [done](const QVRequestManager::Response&, std::optional<std::string>, QVRequestManager::Error e) {
            done(std::move(e));
          });
    });
    EXPECT_FALSE(sent.error);
    return server->smsCodeFor(mobile).value_or("");
  }
  // The five photos a registration needs, as the form writes them.
  std::vector<std::filesystem::path> photos() {
    const auto jpeg =
        platform::graphics::encodeJPEG(platform::graphics::Image(40, 30, 1, platform::graphics::Color::fromHex(0x336699)), 0.5);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 5; ++i) {
      files.push_back(platform::AppHome::documents() / ("photo" + std::to_string(photoCount_++) + ".jpg"));
      EXPECT_TRUE(platform::files::writeFileAtomically(files.back(), jpeg));
    }
    return files;
  }
  // A registration whose form would pass: its SMS code is asked for now.
  Send registration(const std::string& mobile, const std::string& name, const std::string& sn, bool resubmit) {
    Dictionary params{{"merchantShortName", Value(name)}, {"mobileUserName", Value(mobile)},
                      {"mobilePassword", Value("shop5678")}, {"sn", Value(sn)}, {"captcha", Value(smsCode(mobile))}};
    if (resubmit) params.set("merchantNo", Value(server->demoMerchant().merchantNo));
    return [this, params, resubmit, images = photos()](auto done) {
      manager->registerWithParams(params, images, resubmit,
                                  [done](const QVRequestManager::Response&, QVRequestManager::TradeOutcome,
                                         std::optional<std::string>,
                                         QVRequestManager::Error e) { done(std::move(e)); });
    };
  }

 private:
  int photoCount_ = 0;
};

// The server acts on each of these and the connection is cut before its
// answer. The request came on a fresh connection, so the HTTP client does
// not send it again: the server has it once, and the caller is told of a
// request that went out and got no answer (a second copy would have told of
// a password no longer right, an SMS code used, a second order; would have
// counted a second PIN try on the card, or a second wrong password).
TEST_F(SendsOnceTest, ARequestThatActsIsNotSentAgainWhenItsAnswerIsCut) {
  checkForUpdate();
  {
    Delivery login;
    manager->loginWithMobile(kMobile, kPassword, login.completion());
    ASSERT_TRUE(pumpUntil("the login's completion", [&] { return login.calls > 0; }));
    ASSERT_TRUE(login.header && login.header->succeed);
    auto user = std::dynamic_pointer_cast<QVUser>(login.body.object());
    ASSERT_TRUE(user);
    QVAppContext::sharedInstance()->setCurrentUser(user);
  }
  ASSERT_TRUE(server->setOpenStatus(kMobile, "3"));  // refused: its application may come again

  const struct {
    const char* what;
    const char* path;
    Send send;
  } cases[] = {
      {"a password change", "/boss/mobile/merUpdateLoginPwd",
       [&](auto done) {
         manager->changePasswordWithOldPassword(
             kPassword, "next9012",
             [done](const QVRequestManager::Response&, std::shared_ptr<QVHeader>, QVRequestManager::Error e) {
               done(std::move(e));
             });
       }},
      {"a registration", "/boss/merreg/register", registration("13900139000", "一次小店", "SN-ONCE-0001", false)},
      {"a re-submission", "/boss/merreg/reSubmit", registration(kMobile, "再次小店", "SN-ONCE-0002", true)},
      {"an SMS code", "/boss/merreg/generateCaptcha",
       [&](auto done) {
         manager->requestSmsVerifyCodeWithMobile(
             "13700137000",
             [done](const QVRequestManager::Response&, std::optional<std::string>, QVRequestManager::Error e) {
               done(std::move(e));
             });
       }},
      {"a balance inquiry, which carries the card and its PIN block", "/mer/merQueryBalnce.do",
       [&](auto done) {
         QVSwipeResult read;
         read.ksn = "FF00112233445566";
         read.trackMsg = "A1B2C3D4E5F60718";
         read.cardPwd = "0123456789ABCDEF";
         read.merchantNo = server->demoMerchant().merchantNo;
         read.mac = "1122334455667788";
         read.mbsSeqNo = "000001";
         manager->queryBalanceWithResult(read, [done](const QVRequestManager::Response&, std::shared_ptr<QVHeader>,
                                                      Value, QVRequestManager::Error e) { done(std::move(e)); });
       }},
      {"a login, which carries the merchant's password", "/boss/mobile/merLoginMbs",
       [&](auto done) {
         manager->loginWithMobile(kMobile, "wrong999", [done](const QVRequestManager::Response&,
                                                             std::shared_ptr<QVHeader>, Value,
                                                             QVRequestManager::Error e) { done(std::move(e)); });
       }},
      {"a WeChat order", "/wechat/unifiedPay",
       [&](auto done) {
         manager->wechatUnifiedPay("1.00", [done](const QVRequestManager::Response&, std::shared_ptr<QVHeader>,
                                                  Value, QVRequestManager::Error e) { done(std::move(e)); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    checkForUpdate();  // a kept-alive connection the request could take
    const int received = server->requestsReceived(c.path);
    server->setFault({sim::PaymentServer::FaultKind::CutAfterActing, {}, 0, 1});
    const Ended ended = run(c.send);
    EXPECT_EQ(server->requestsReceived(c.path), received + 1) << "the server had it once";
    server->clearFault();
    if (!ended.error) {
      ADD_FAILURE() << "answered";
      continue;
    }
    EXPECT_TRUE(platform::net::requestWasSent(*ended.error)) << ended.error->localizedDescription();
  }
}

// The signature upload is not sent once: the server keeps one signature per
// order, so a second copy changes nothing, and it goes on the kept-alive
// connection like the reads, while a registration opens one of its own.
TEST_F(SendsOnceTest, TheSignatureUploadSharesTheKeptAliveConnectionARegistrationDoesNot) {
  checkForUpdate();
  const Send registering = registration("13900139000", "一次小店", "SN-ONCE-0001", false);
  const uint64_t before = server->connectionsAccepted();
  const Ended upload = run([&](auto done) {
    manager->signUploadWithJPEGData(
        platform::graphics::encodeJPEG(platform::graphics::Image(40, 30, 1, platform::graphics::Color::fromHex(0)), 0.25),
        "20150630000001", [done](const QVRequestManager::Response& r, platform::Bytes, QVRequestManager::Error e) {
          EXPECT_TRUE(r);
          done(std::move(e));
        });
  });
  EXPECT_FALSE(upload.error);
  EXPECT_EQ(server->requestsReceived("/boss/mobile/signUpload"), 1);
  EXPECT_EQ(server->connectionsAccepted(), before) << "the upload on the version check's connection";
  EXPECT_FALSE(run(registering).error);
  EXPECT_EQ(server->connectionsAccepted(), before + 1) << "the registration on one of its own";
}

}  // namespace sends_once_test
