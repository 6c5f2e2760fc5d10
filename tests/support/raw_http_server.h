#pragma once
// Shared test support: a loopback HTTP peer that keeps each request exactly as
// sent (head and body bytes; a parsing server would take a multipart body
// apart) and answers every request with one fixed reply. A client that stalls
// mid-request is given up after 10 s of real time, so it cannot hang a test.
// dropOnReuse() makes it behave like a server that closed a kept-alive
// connection just as the client sent on it again: the first reply keeps the
// connection open, and the next request that comes on it is read and the
// connection closed without an answer (that request is not counted a hit).
// hangUp() makes it a server that goes away with every request it has read:
// the request is counted a hit and its connection closed without an answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_, 4);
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
  void dropOnReuse() { dropOnReuse_ = true; }
  void hangUp() { hangUp_ = true; }
  std::vector<Hit> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }

 private:
  // Waits up to `ms` for the socket to become readable.
  static bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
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
      if (handle(fd, dropOnReuse_) && dropOnReuse_) {
        dropOnReuse_ = false;
        char buffer[4096];
        if (readable(fd, 10000)) (void)::recv(fd, buffer, sizeof buffer, 0);
      }
      ::close(fd);
    }
  }
  // Answers one request; keepAlive leaves the connection open for another.
  // False when the request never came whole.
  bool handle(int fd, bool keepAlive) {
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
    {
      std::lock_guard lock(mutex_);
      hits_.push_back({requestLine.substr(0, sp1), requestLine.substr(sp1 + 1, sp2 - sp1 - 1),
                       header(head, "content-type").value_or(""), data.substr(headEnd + 4, contentLength),
                       head});
    }
    if (hangUp_) return false;
    std::string response = "HTTP/1.1 " + status_ + "\r\nContent-Type: " + contentType_ + "\r\nContent-Length: " +
                           std::to_string(reply_.size()) + (keepAlive ? "" : "\r\nConnection: close") + "\r\n\r\n" +
                           reply_;
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    return true;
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
  std::atomic<bool> dropOnReuse_{false};
  std::atomic<bool> hangUp_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Hit> hits_;
};

}  // namespace kuvaro::testing
