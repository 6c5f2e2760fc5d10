#pragma once
// Shared test support: an HTTP server on 127.0.0.1 (any free port) for tests
// that need a peer on loopback. Link the test with PkgConfig::HTTPLIB: Debian's
// cpp-httplib is a compiled build whose flags change the layout of its types.

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/bounded_wait.h"

namespace kuvaro::testing {

class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Handlers are added here before start().
  httplib::Server& routes() { return *server_; }

  // Binds and starts listening; returns once the server accepts connections.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // A stop() that comes before the accept loop runs is lost and would leave
    // listen_after_bind() blocked for good, so wait for the loop. The server
    // makes its task queue as the loop starts (once it counts as running):
    // that is the moment to hear of.
    auto running = std::make_shared<Flag>();
    auto makeQueue = server_->new_task_queue;
    server_->new_task_queue = [makeQueue, running] {
      auto* queue = makeQueue();
      running->set();
      return queue;
    };
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    ASSERT_TRUE(running->waitFor("the loopback server's accept loop"));
    ASSERT_TRUE(server_->is_running());
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path = {}, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kuvaro::testing
