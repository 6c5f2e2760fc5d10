#pragma once
// Shared test support for app screens that talk to the backend: the app screen
// fixture plus the local payment server, in-process on a free loopback port,
// with a demo merchant, and the app's server URL pointed at it. Link the test
// with sim_paymentserver.

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/QVTradeResponses.h"
#include "app/server/QVRSA.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/net/http_client.h"
#include "platform/ui/application.h"
#include "sim/paymentserver/payment_server.h"
#include "support/app_screen_test.h"

namespace kuvaro::testing {

class PaymentServerTest : public AppScreenTest {
 protected:
  static constexpr const char* kMobile = "13800138000";
  static constexpr const char* kPassword = "pass1234";

  void TearDown() override {
    {
      platform::MutexLock lock(slow_->mutex);
      slow_->released = true;  // a slow reply still held goes now
    }
    stopServer();
    AppScreenTest::TearDown();
  }

  // Past the app's 30 s request time-out.
  static constexpr double kLateReply = 45;
  // The server's next reply comes `seconds` of clock time after it has the
  // request, which it acts on then: the advance that reaches that time
  // returns once the server has done so.
  void slowNextReply(double seconds) {
    {
      platform::MutexLock lock(slow_->mutex);
      slow_->holding = false;
    }
    server->setDelayFunction([slow = slow_](double delay) {
      auto clock = platform::Clock::currentShared();
      const auto until = clock->deadlineAfter(platform::fromSeconds(delay));
      platform::MutexLock lock(slow->mutex);
      // Seen by the test only once this thread waits on the clock (the wait
      // lets go of the lock), so an advance from then on reaches it.
      slow->holding = true;
      slow->mutex.awaitUntil([&] { return slow->released; }, until);
    });
    server->setFault({sim::PaymentServer::FaultKind::Slow, {}, seconds, 1});
  }
  // Ways the answer to a money request is lost once the server has it: no
  // reply in time (the server acts once the app has given up), or the server
  // acts and its reply is spoiled on the way back, or sends the app back to
  // the very place (an app that followed would send it again).
  struct LostAnswer {
    const char* what;
    sim::PaymentServer::FaultKind fault;
  };
  static constexpr LostAnswer kLostAnswers[] = {
      {"no reply in time", sim::PaymentServer::FaultKind::Slow},
      {"a gateway's 502 after the server acted", sim::PaymentServer::FaultKind::Http502AfterActing},
      {"a 500 after the server acted", sim::PaymentServer::FaultKind::Http500AfterActing},
      {"an empty 200 after the server acted", sim::PaymentServer::FaultKind::EmptyAfterActing},
      {"its kept-alive connection cut after the server acted", sim::PaymentServer::FaultKind::CutAfterActing},
      {"a 302 back to the same place after the server acted", sim::PaymentServer::FaultKind::Redirect302AfterActing},
      {"a 307 back to the same place after the server acted", sim::PaymentServer::FaultKind::Redirect307AfterActing},
  };
  // Replies that look like answers and are not, each after the server acted:
  // for the requests that read "succeed" (card trades, withdrawals) a header
  // without it; for the WeChat requests, which read a result code, a header
  // without one.
  static constexpr LostAnswer kWithoutSucceed = {"a header without succeed after the server acted",
                                                 sim::PaymentServer::FaultKind::NoSucceedAfterActing};
  static constexpr LostAnswer kWithoutResultCode = {"a WeChat header without its result code after the server acted",
                                                    sim::PaymentServer::FaultKind::NoMessageAfterActing};
  // Replies that say two things, each after the server acted: a header with
  // a second succeed saying the opposite of the first, and a second header
  // saying the opposite of the first (every money request); for the WeChat
  // requests also a second result code that differs, a succeed false under
  // the "00" of a payment made, a code no screen knows under a succeed
  // true or with no succeed at all, and a second body (the reference a
  // screen goes on with stated twice).
  static constexpr LostAnswer kTwoSucceed = {"a header with a second succeed saying the opposite after the server acted",
                                             sim::PaymentServer::FaultKind::TwoSucceedAfterActing};
  static constexpr LostAnswer kTwoHeaders = {"a second header saying the opposite after the server acted",
                                             sim::PaymentServer::FaultKind::TwoHeadersAfterActing};
  static constexpr LostAnswer kWeChatSaysTwoThings[] = {
      {"a WeChat header with a second result code after the server acted",
       sim::PaymentServer::FaultKind::TwoCodesAfterActing},
      {"a WeChat header whose succeed denies its code after the server acted",
       sim::PaymentServer::FaultKind::ContradictAfterActing},
      {"a WeChat header with a code no screen knows under succeed true after the server acted",
       sim::PaymentServer::FaultKind::OddCodeAfterActing},
      {"a WeChat header with a code no screen knows and no succeed after the server acted",
       sim::PaymentServer::FaultKind::OddCodeNoSucceedAfterActing},
      {"a WeChat reply with a second body after the server acted", sim::PaymentServer::FaultKind::TwoBodiesAfterActing},
  };
  // What a request of each kind can be left with: the ways above and those
  // replies it cannot act on.
  enum class MoneyRequest { cardTrade, withdrawal, weChat };
  static std::vector<LostAnswer> lostAnswers(MoneyRequest request) {
    std::vector<LostAnswer> ways(std::begin(kLostAnswers), std::end(kLostAnswers));
    ways.push_back(request == MoneyRequest::weChat ? kWithoutResultCode : kWithoutSucceed);
    ways.push_back(kTwoSucceed);
    ways.push_back(kTwoHeaders);
    if (request == MoneyRequest::weChat) ways.insert(ways.end(), std::begin(kWeChatSaysTwoThings), std::end(kWeChatSaysTwoThings));
    if (request == MoneyRequest::cardTrade) {
      // An approval whose body holds no order: nothing for the slip.
      ways.push_back({"an approval with an empty body after the server acted",
                      sim::PaymentServer::FaultKind::NoBodyAfterActing});
      ways.push_back({"an approval without its order id after the server acted",
                      sim::PaymentServer::FaultKind::NoOrderAfterActing});
    }
    return ways;
  }
  // Arms the server so that the next request's answer is lost that way.
  void loseNextAnswer(const LostAnswer& lost) {
    if (lost.fault == sim::PaymentServer::FaultKind::Slow) slowNextReply(kLateReply);
    else server->setFault({lost.fault, {}, 0, 1});
  }
  // Once the request is sent: the app's time-out runs out on the clock for a
  // reply held, and every request in flight ends.
  bool answerLost(const LostAnswer& lost) {
    if (lost.fault == sim::PaymentServer::FaultKind::Slow) {
      if (!serverHolds()) return false;
      advance(QVRequestManager::kRequestTimeoutSeconds);
    }
    return pumpUntil("the outcome", [] { return platform::net::HttpClient::inFlightCount() == 0; });
  }
  // A reply held: the server acts on its request now, as the merchant looks.
  void serverActsLate(const LostAnswer& lost) {
    if (lost.fault == sim::PaymentServer::FaultKind::Slow) advance(kLateReply - QVRequestManager::kRequestTimeoutSeconds);
  }
  // The message of the alert for a request that moves money and got no
  // reply ("交易结果未知"), when it is the one on top; else "".
  static std::string outcomeUnknownMessage() {
    auto alert = platform::ui::Application::shared()->topAlert();
    return alert && alert->alertTitle() == "交易结果未知" ? alert->alertMessage() : std::string();
  }
  // Runs main until a request is on its way, then waits (main idle) until
  // the server holds it.
  bool serverHolds() {
    if (!pumpUntil("a request sent", [] { return platform::net::HttpClient::inFlightCount() > 0; })) return false;
    platform::MutexLock lock(slow_->mutex);
    return kuvaro::testing::waitFor("the server to hold the request", slow_->mutex, [&] { return slow_->holding; });
  }
  // The path of the signature the server keeps for the order ("" for none),
  // as the trade's detail gives it; nullopt when the detail did not come.
  std::optional<std::string> storedSignature(const std::string& orderId) {
    auto path = std::make_shared<std::optional<std::string>>();
    auto done = std::make_shared<bool>(false);
    QVRequestManager::defaultManager()->queryTradeDetailWithOrderId(
        orderId, [path, done](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header,
                              platform::Value body, QVRequestManager::Error) {
          *done = true;
          auto detail = std::dynamic_pointer_cast<QVTradeDetailResponse>(body.object());
          if (header && header->succeed && detail) *path = detail->mobilePhoneSignPath;
        });
    if (!pumpUntil("the trade's detail", [done] { return *done; })) return std::nullopt;
    return *path;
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

 private:
  // Shared with the server's thread that holds a slow reply.
  struct SlowReply {
    platform::Mutex mutex;
    bool holding = false;   // under mutex
    bool released = false;  // under mutex
  };
  std::shared_ptr<SlowReply> slow_ = std::make_shared<SlowReply>();
};

}  // namespace kuvaro::testing
