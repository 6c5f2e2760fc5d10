#pragma once
// A client on a plain socket, for what an HTTP library will not do: send a
// request a byte at a time, stop halfway, read a reply at its own pace, come
// from another loopback address, or watch the server close. Every read waits
// 5 s of real time at most, and so does a send the server does not take.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace sim {

class RawClient {
 public:
  // From the loopback address `from`; a receive buffer of that many bytes when
  // not 0 (a small one keeps what the server sent close to what was read).
  explicit RawClient(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval fiveSeconds{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &fiveSeconds, sizeof fiveSeconds);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in mine{};
    mine.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &mine.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&mine), sizeof mine) != 0) ADD_FAILURE() << "cannot bind " << from;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "cannot connect";
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return fd_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void finishSending() { ::shutdown(fd_, SHUT_WR); }
  // One reply with its Content-Length body; "" when none comes whole.
  std::string reply() {
    for (;;) {
      const size_t head = in_.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t at = in_.find("Content-Length: ");
        const size_t length = at < head ? std::stoul(in_.substr(at + 16)) : 0;
        if (in_.size() >= head + 4 + length) {
          std::string reply = in_.substr(0, head + 4 + length);
          in_.erase(0, reply.size());
          return reply;
        }
      }
      if (!readSome()) return "";
    }
  }
  // A reply's head alone (a HEAD reply has no body); what follows stays unread.
  std::string head() {
    for (;;) {
      const size_t end = in_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = in_.substr(0, end + 4);
        in_.erase(0, head.size());
        return head;
      }
      if (!readSome()) return "";
    }
  }
  // Reads until `bytes` have come in all (kept for reply()); false if they do not.
  bool receive(size_t bytes) {
    while (in_.size() < bytes) {
      if (!readSome()) return false;
    }
    return true;
  }
  // Whether the server closes the connection (what else it sends is dropped).
  bool closedByServer() {
    while (readSome()) in_.clear();
    return closed_;
  }

 private:
  bool readSome() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char buffer[64 * 1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    in_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string in_;
  bool closed_ = false;
};

}  // namespace sim
