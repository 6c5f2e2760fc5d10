#pragma once
// Shared by the net tests: a local HTTP(S) server on 127.0.0.1 (any free port),
// a fixture with a ManualClock and a hand-pumped main loop, and a self-signed
// certificate for the TLS case. httplib is Debian's compiled build; its
// pkg-config flags turn on the OpenSSL support this file needs.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "build with the cpp-httplib pkg-config flags"
#endif
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace nettest {

class LocalServer {
 public:
  explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
  ~LocalServer() { stop(); }

  httplib::Server& routes() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the loop runs would be lost and leave listen blocked.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A loopback socket that accepts one connection, reads one request (head and,
// by Content-Length, body) exactly as sent, answers 200 "stored" and closes.
// Every wait is bounded by real time, so a faulty client cannot hang the test.
class RawCaptureServer {
 public:
  RawCaptureServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~RawCaptureServer() {
    join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // After join().
  const std::string& head() const { return head_; }
  const std::string& body() const { return body_; }

 private:
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
  }
  void serveOne() {
    if (!readable(fd_)) return;
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string data;
    size_t headEnd = std::string::npos;
    size_t want = 0;
    char buf[4096];
    while (readable(conn)) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
        std::string lower = data.substr(0, headEnd);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find("content-length:");
        want = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
      }
      if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
    }
    if (headEnd != std::string::npos) {
      head_ = data.substr(0, headEnd + 4);
      body_ = data.substr(headEnd + 4);
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nstored";
    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(conn);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
  std::string body_;
};

// A loopback port that nobody listens on (bound once, then released).
inline int unusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A one-shot flag with a real-time bound, for server handlers that must wait
// for the test and must also end by themselves if the test never says so.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitOpen(double seconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setCurrent(clock);
    platform::DispatchQueue::resetForTesting();
    platform::RunLoop::resetMainForTesting();
  }
  void TearDown() override {
    platform::DispatchQueue::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }

  // Runs what is queued on the main loop, without waiting.
  void pumpMain() { platform::RunLoop::main()->runUntil(clock->now()); }

  // Pumps the main loop until done() holds, waiting for loopback I/O for at
  // most `seconds` of real time (no clock time passes).
  bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pumpMain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

// A self-signed certificate for 127.0.0.1 that no trust store knows.
struct SelfSignedIdentity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  SelfSignedIdentity() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSignedIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  SelfSignedIdentity(const SelfSignedIdentity&) = delete;
  SelfSignedIdentity& operator=(const SelfSignedIdentity&) = delete;
};

}  // namespace nettest
