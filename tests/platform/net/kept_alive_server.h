#pragma once
// A loopback HTTP/1.1 peer that keeps every connection open after its answer
// and serves each connection on a thread of its own, so a connection the
// client keeps idle holds up no other. Each request is read whole (the head
// and a Content-Length body) and answered 200 "stored", but for the one
// numbered hangUpOn (from 0, over all connections; none unless given): that one is counted a hit
// and its connection closed without an answer, as by a server that went away
// as it acted on it. Each hit notes the connection it came on, numbered in the
// order accepted. closeIdleConnections() closes every connection waiting for
// its next request, as a server whose idle time ran out; sayToIdleConnections()
// writes on each what no request asked for. Its threads wait on their sockets
// until the destructor wakes them all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"
#include "support/loopback_port.h"

namespace nettest {

class KeptAliveServer {
 public:
  struct Hit {
    std::string target;  // path and query as sent
    std::string body;
    int connection = 0;
  };

  static constexpr size_t kNoHangUp = SIZE_MAX;

  explicit KeptAliveServer(size_t hangUpOn = kNoHangUp) : hangUpOn_(hangUpOn) {
    listen_ = kuvaro::testing::listenOnLoopback(8, port_);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~KeptAliveServer() {
    // Never read: every wait of every thread sees it from now on.
    const char stop = 0;
    if (::write(wake_[1], &stop, 1) != 1) ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    for (auto& connection : connections_) connection.join();  // the acceptor's, ended
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  KeptAliveServer(const KeptAliveServer&) = delete;
  KeptAliveServer& operator=(const KeptAliveServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<Hit> hits() const {
    auto held = signal_.lock();
    return hits_;
  }
  // Closes each connection that waits for its next request, and returns once
  // each is closed: what the client sends on one from then on is refused.
  bool closeIdleConnections() {
    size_t ended = 0;
    signal_.update([&] {
      for (const auto& [connection, fd] : idle_) ::shutdown(fd, SHUT_RDWR);
      ended = ended_ + idle_.size();
    });
    return signal_.waitFor("the idle connections to close", [&] { return ended_ >= ended; });
  }
  // Writes `bytes` on each connection that waits for its next request (a
  // reply nobody asked for, a 408 before the close), then, when `thenEnd`,
  // ends its side of it; returns once the client's end has them. A request
  // that still comes on such a connection is counted and answered as usual
  // (after `thenEnd` the answer cannot go, and the connection closes).
  bool sayToIdleConnections(const std::string& bytes, bool thenEnd) {
    bool taken = true;
    signal_.update([&] {
      for (const auto& [connection, fd] : idle_) taken = kuvaro::testing::writeUntilTaken(fd, bytes, thenEnd) && taken;
    });
    return taken;
  }

 private:
  // Data or the peer's close on fd; false once the destructor wakes the server.
  bool readable(int fd) const {
    pollfd ready[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(ready, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && ready[1].revents == 0 && ready[0].revents != 0;
    }
  }
  void acceptAll() {
    while (readable(listen_)) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      const int connection = static_cast<int>(connections_.size());
      connections_.emplace_back([this, fd, connection] {
        std::string pending;
        signal_.update([&] { idle_[connection] = fd; });
        while (serveOne(fd, connection, pending)) {
        }
        signal_.update([&] {
          idle_.erase(connection);
          ::close(fd);
          ++ended_;
        });
      });
    }
  }
  // Reads one request and answers it; false when the connection is to close.
  bool serveOne(int fd, int connection, std::string& pending) {
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t contentLength = 0;
    while (headEnd == std::string::npos || pending.size() < headEnd + 4 + contentLength) {
      if (!readable(fd)) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      if (pending.empty()) signal_.update([&] { idle_.erase(connection); });
      pending.append(buffer, static_cast<size_t>(n));
      if (headEnd == std::string::npos && (headEnd = pending.find("\r\n\r\n")) != std::string::npos)
        contentLength = std::stoul(contentLengthOf(pending.substr(0, headEnd + 2)));
    }
    const std::string requestLine = pending.substr(0, pending.find("\r\n"));
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = requestLine.rfind(' ');
    Hit hit{requestLine.substr(sp1 + 1, sp2 - sp1 - 1), pending.substr(headEnd + 4, contentLength), connection};
    pending.erase(0, headEnd + 4 + contentLength);
    size_t index = 0;
    signal_.update([&] {
      index = hits_.size();
      hits_.push_back(std::move(hit));
    });
    if (index == hangUpOn_) return false;
    static const std::string kReply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nstored";
    // Idle from the moment its reply may reach the client.
    if (pending.empty()) signal_.update([&] { idle_[connection] = fd; });
    return ::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kReply.size());
  }
  // The Content-Length of a head whose lines each end in CRLF; "0" when none.
  static std::string contentLengthOf(const std::string& head) {
    for (size_t at = head.find("\r\n"); at != std::string::npos;) {
      at += 2;
      const size_t end = head.find("\r\n", at);
      if (end == std::string::npos) break;
      const std::string line = head.substr(at, end - at);
      at = end;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-length") return line.substr(colon + 1);
    }
    return "0";
  }

  const size_t hangUpOn_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's until it has ended
  mutable kuvaro::testing::Signal signal_;  // guards what follows
  std::vector<Hit> hits_;
  std::map<int, int> idle_;  // connection -> its socket, while it waits for a request
  size_t ended_ = 0;         // connections closed
};

}  // namespace nettest
