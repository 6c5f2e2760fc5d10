#pragma once
// Shared by the payment-client tests: a private app home, a ManualClock with a
// hand-pumped main loop, the device zone GMT+8, and a small HTTP server on
// 127.0.0.1 that records what it was asked and answers what the test says.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/QVUser.h"
#include "app/server/QVRSA.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/http_client.h"
#include "sim/paymentserver/payment_server.h"
#include "support/bounded_wait.h"
#include "support/local_http_server.h"
#include "support/manual_clock.h"
#include "support/raw_http_server.h"

namespace servertest {

// 2015-06-30 13:05:09 in GMT+8.
inline constexpr platform::Date kStart{1435640709.0};

class CaptureServer {
 public:
  using Hit = kuvaro::testing::RawHttpServer::Hit;
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  CaptureServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      hitsChanged_.update([&] {
        std::lock_guard lock(mutex_);
        hits_.push_back({req.method, req.target, req.get_header_value("Content-Type"), req.body, {}});
        ports_.push_back(req.remote_port);
        answer = answer_;
      });
      if (answer) answer(req, res);
    };
    server_.routes().Get(".*", handler);
    server_.routes().Post(".*", handler);
    // A kept-alive connection carries every request a test sends on it (the
    // library's default closes it after five).
    server_.routes().set_keep_alive_max_count(1000);
    server_.start();
  }
  std::string baseURL() const { return server_.url(); }
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  std::vector<Hit> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  // The client's port of each request's connection, in the order of hits():
  // requests on one connection share it.
  std::vector<int> ports() const {
    std::lock_guard lock(mutex_);
    return ports_;
  }
  // Waits until `count` requests have arrived.
  bool waitForHits(size_t count, std::string_view what) {
    return hitsChanged_.waitFor(what, [&] { return hits().size() >= count; });
  }

 private:
  kuvaro::testing::LocalHttpServer server_;
  kuvaro::testing::Signal hitsChanged_;
  mutable std::mutex mutex_;
  std::vector<Hit> hits_;
  std::vector<int> ports_;
  Answer answer_;
};

using RawServer = kuvaro::testing::RawHttpServer;

class ClientTest : public kuvaro::testing::FreshProcessTest {
 protected:
  ClientTest() : FreshProcessTest(kStart) {}

  void afterReset() override {
    home_ = std::filesystem::temp_directory_path() /
            ("kuvaro-h14-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    platform::AppHome::setRootForTesting(home_);
    platform::DateFormatter::setDefaultTimeZone(*platform::TimeZone::named("GMT+8"));
  }
  void afterTearDown() override { std::filesystem::remove_all(home_); }

  void logIn(std::string mobile = "13800138000", std::string merchantNo = "888000000000001") {
    auto user = std::make_shared<QVUser>();
    user->mobile = std::move(mobile);
    user->merchantNo = std::move(merchantNo);
    QVAppContext::sharedInstance()->setCurrentUser(user);
  }

  // What one request operation delivered.
  struct Delivery {
    int calls = 0;
    bool onMain = false;
    QVRequestManager::Response response;
    std::shared_ptr<QVHeader> header;
    platform::Value body;
    QVRequestManager::Error error;
    QVRequestManager::Completion completion() {
      return [this](const QVRequestManager::Response& r, std::shared_ptr<QVHeader> h, platform::Value b,
                    QVRequestManager::Error e) {
        ++calls;
        onMain = platform::RunLoop::isMainThread();
        response = r;
        header = std::move(h);
        body = std::move(b);
        error = std::move(e);
      };
    }
  };

  std::filesystem::path home_;
  static inline int counter_ = 0;
};

// The client against the local payment server, in-process on a free port,
// with its demo merchant; one setting points both services at it.
class SandboxTest : public ClientTest {
 protected:
  static constexpr const char* kMobile = "13800138000";
  static constexpr const char* kPassword = "pass1234";

  void SetUp() override {
    ClientTest::SetUp();
    sim::PaymentServerOptions options;
    options.dataDir = home_ / "sandbox";
    options.demoMobile = kMobile;
    options.demoPassword = kPassword;
    server = std::make_unique<sim::PaymentServer>(options);
    platform::Error error;
    ASSERT_TRUE(server->start(&error)) << error.localizedDescription();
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

  std::unique_ptr<sim::PaymentServer> server;
  std::shared_ptr<QVRequestManager> manager;
};

}  // namespace servertest
