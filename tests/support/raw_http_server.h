#pragma once
// Shared test support: a loopback HTTP peer that keeps each request exactly as
// sent (head and body bytes; a parsing server would take a multipart body
// apart) and answers every request with one fixed reply, closing the
// connection after it. It serves one connection at a time. A client that
// stalls mid-request is given up after 10 s of real time, so it cannot hang a
// test; a connection the client closes ends at once.
// hangUpOnTheSecond() makes it a server that went away as it acted on a
// request: the first request is answered with its connection kept open, the
// second, on whichever connection it comes, is read, counted a hit and its
// connection closed without an answer, and later ones are answered as usual.
// hangUp() makes it a server that goes away with every request it has read:
// the request is counted a hit and its connection closed without an answer.
// neverAnswer() makes it a server that keeps every request it has read
// unanswered: the request is counted a hit and the connection ends when the
// client closes it.
// redirectTo(path) makes every reply a redirect there (the status as given,
// with a Location header), but for a request to that path itself, which is
// answered 200 with the reply: a page the redirect names, as a Wi-Fi
// portal's.
// keepConnectionsOpen() keeps each connection open after its answer for the
// client's next request, and sayUnasked(bytes) writes on the connection kept
// open what no request asked for: a faulty server's or proxy's second answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"
#include "support/loopback_port.h"

namespace kuvaro::testing {

class RawHttpServer {
 public:
  struct Hit {
    std::string method;
    std::string target;  // path and query as sent
    std::string contentType;
    std::string body;
    std::string head;  // request line and headers, ending with the blank line
  };

  explicit RawHttpServer(std::string contentType = "text/plain", std::string reply = "stored",
                         std::string status = "200 OK")
      : contentType_(std::move(contentType)), reply_(std::move(reply)), status_(std::move(status)) {
    listen_ = kuvaro::testing::listenOnLoopback(4, port_);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpServer() {
    const char stop = 0;
    if (::write(wake_[1], &stop, 1) != 1) ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return baseURL() + path; }
  void hangUpOnTheSecond() { hangUpOnTheSecond_ = true; }
  void hangUp() { hangUp_ = true; }
  void neverAnswer() { neverAnswer_ = true; }
  void keepConnectionsOpen() { keepOpen_ = true; }
  // Returns once the client's end has the bytes; false when no connection is
  // open or they could not be written.
  bool sayUnasked(std::string_view bytes) {
    bool taken = false;
    signal_.update([&] { taken = open_ >= 0 && writeUntilTaken(open_, bytes); });
    return taken;
  }
  void redirectTo(std::string path) {
    signal_.update([&] { location_ = std::move(path); });
  }
  std::vector<Hit> hits() const {
    auto held = signal_.lock();
    return hits_;
  }
  // Waits (under the watchdog) until `count` connections have ended, by the
  // server or by the client, with whatever came on them counted.
  bool waitForConnectionsEnded(size_t count, std::string_view what) {
    return signal_.waitFor(what, [&] { return connectionsEnded_ >= count; });
  }

 private:
  // Waits up to `ms` for the socket to become readable (data, or the peer's
  // close); false at once when the destructor wakes the server.
  bool readable(int fd, int ms) const {
    pollfd ready[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(ready, 2, ms);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && ready[1].revents == 0 && ready[0].revents != 0;
    }
  }
  // Serves one connection at a time until the destructor wakes it.
  void serve() {
    for (;;) {
      pollfd ready[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0 || (ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      if ((ready[0].revents & POLLIN) == 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      signal_.update([&] { open_ = fd; });
      while (handle(fd)) {
      }
      signal_.update([&] {
        open_ = -1;
        ::close(fd);
        ++connectionsEnded_;
      });
    }
  }
  // Reads one request and answers it. True when the connection stays open for
  // another; false when it is to be closed, or the request never came whole.
  bool handle(int fd) {
    std::string data;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t contentLength = 0;
    while (headEnd == std::string::npos || data.size() < headEnd + 4 + contentLength) {
      if (!readable(fd, 10000)) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<size_t>(n));
      if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
        contentLength = std::stoul(header(data.substr(0, headEnd), "content-length").value_or("0"));
      }
    }
    std::string head = data.substr(0, headEnd + 4);
    std::string requestLine = head.substr(0, head.find("\r\n"));
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t index = 0;
    std::string location;
    signal_.update([&] {
      location = location_;
      index = hits_.size();
      hits_.push_back({requestLine.substr(0, sp1), target, header(head, "content-type").value_or(""),
                       data.substr(headEnd + 4, contentLength), head});
    });
    if (hangUp_ || (hangUpOnTheSecond_ && index == 1)) return false;
    if (neverAnswer_) {
      while (readable(fd, 10000) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return false;
    }
    const bool keepAlive = keepOpen_ || (hangUpOnTheSecond_ && index == 0);
    const bool toPage = !location.empty() && target == location;
    const std::string moved = location.empty() || toPage ? "" : "\r\nLocation: " + location;
    std::string response = "HTTP/1.1 " + (toPage ? std::string("200 OK") : status_) + moved +
                           "\r\nContent-Type: " + contentType_ + "\r\nContent-Length: " +
                           std::to_string(reply_.size()) + (keepAlive ? "" : "\r\nConnection: close") + "\r\n\r\n" +
                           reply_;
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    return keepAlive;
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
      if (name == lowerName) return line.substr(std::min(line.size(), line.find_first_not_of(' ', colon + 1)));
    }
    return std::nullopt;
  }

  std::string contentType_;
  std::string reply_;
  std::string status_;  // "code reason" of every reply
  int listen_ = -1;
  int wake_[2] = {-1, -1};  // a byte on this pipe ends serve()
  int port_ = 0;
  std::atomic<bool> hangUpOnTheSecond_{false};
  std::atomic<bool> hangUp_{false};
  std::atomic<bool> neverAnswer_{false};
  std::atomic<bool> keepOpen_{false};
  std::thread thread_;
  mutable Signal signal_;  // guards what follows; its release wakes the waits
  std::vector<Hit> hits_;
  std::string location_;  // where every reply redirects; empty: none
  int open_ = -1;          // the connection being served
  size_t connectionsEnded_ = 0;
};

}  // namespace kuvaro::testing
