#pragma once
// Shared by the payment-client tests: a private app home, a ManualClock, a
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
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/http_client.h"

namespace servertest {

// 2015-06-30 13:05:09 in GMT+8.
inline constexpr platform::Date kStart{1435640709.0};

class CaptureServer {
 public:
  struct Hit {
    std::string method;
    std::string target;  // path and query as sent
    std::string contentType;
    std::string body;
  };
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  CaptureServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        hits_.push_back({req.method, req.target, req.get_header_value("Content-Type"), req.body});
        answer = answer_;
      }
      if (answer) answer(req, res);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CaptureServer() {
    server_.stop();
    thread_.join();
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  std::vector<Hit> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Hit> hits_;
  Answer answer_;
};

// A loopback server that keeps the raw bytes of each request body (a
// multipart body must be compared byte for byte, which a parsing server would
// not allow) and answers every request with one fixed reply.
class RawServer {
 public:
  using Hit = CaptureServer::Hit;

  RawServer(std::string contentType, std::string reply) : contentType_(std::move(contentType)), reply_(std::move(reply)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Hit> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      handle(fd);
      ::close(fd);
    }
  }
  void handle(int fd) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    for (;;) {
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        contentLength = std::stoul(header(data.substr(0, headerEnd), "content-length").value_or("0"));
      }
    }
    std::string head = data.substr(0, headerEnd);
    std::string requestLine = head.substr(0, head.find("\r\n"));
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    {
      std::lock_guard lock(mutex_);
      hits_.push_back({requestLine.substr(0, sp1), requestLine.substr(sp1 + 1, sp2 - sp1 - 1),
                       header(head, "content-type").value_or(""), data.substr(headerEnd + 4, contentLength)});
    }
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nContent-Length: " +
                           std::to_string(reply_.size()) + "\r\nConnection: close\r\n\r\n" + reply_;
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
  }
  static std::optional<std::string> header(const std::string& head, const std::string& lowerName) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      size_t end = head.find("\r\n", at);
      std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == lowerName) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return std::nullopt;
  }

  std::string contentType_;
  std::string reply_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Hit> hits_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("kuvaro-h14-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    platform::AppHome::setRootForTesting(home_);
    platform::UserDefaults::resetForTesting();
    platform::Clock::setCurrent(clock);
    platform::DispatchQueue::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    platform::DateFormatter::setDefaultTimeZone(*platform::TimeZone::named("GMT+8"));
    QVAppContext::resetForTesting();
    QVRSA::resetForTesting();
    QVServerSettings::resetForTesting();
    QVRequestManager::resetForTesting();
  }
  void TearDown() override {
    platform::net::HttpClient::resetForTesting();
    platform::DispatchQueue::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    QVAppContext::resetForTesting();
    QVRSA::resetForTesting();
    QVServerSettings::resetForTesting();
    QVRequestManager::resetForTesting();
    platform::UserDefaults::resetForTesting();
    platform::DateFormatter::resetForTesting();
    platform::Clock::setCurrent(nullptr);
    platform::AppHome::resetForTesting();
    std::filesystem::remove_all(home_);
  }

  void pumpMain() { platform::RunLoop::main()->runUntil(clock->now()); }
  // Pumps the main loop until done() holds, waiting for loopback I/O in real
  // time (no clock time passes).
  bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pumpMain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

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

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kStart);
  std::filesystem::path home_;
  static inline int counter_ = 0;
};

}  // namespace servertest
