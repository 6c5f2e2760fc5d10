#pragma once
// Shared test support: a loopback port that nobody listens on (bound once,
// then released), for a peer that refuses every connection; a listening
// socket on a free loopback port, for the tests' own raw peers; and a write
// that returns once the other end has what it wrote.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace kuvaro::testing {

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

// A socket listening on 127.0.0.1, on a port the system chose (given back in
// `port`).
inline int listenOnLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  ::listen(fd, backlog);
  return fd;
}

// Writes `bytes` on a connected TCP socket, then its end of the stream when
// `thenEnd`, and returns once the other end has acknowledged all of it: it
// waits there to be read, so whatever the client does next finds it. False
// when the write failed or the other end took nothing for 10 s of real time.
// The kernel tells of no acknowledgement, so this looks every millisecond.
inline bool writeUntilTaken(int fd, std::string_view bytes, bool thenEnd = false) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (thenEnd && ::shutdown(fd, SHUT_WR) != 0) return false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int unacknowledged = 0;  // the end of the stream counts one
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kuvaro::testing
