// The local payment server's HTTP front as a client meets it: each input is
// sent as raw bytes on a loopback connection to a front serving in this
// process, the sending side then closes, and the reply is read until the
// server closes. Whatever comes, the server must answer or close, and serve
// the next client.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz_support.h"
#include "sim/paymentserver/http_front.h"

namespace {

std::unique_ptr<sim::http::Front> front;
int port = 0;

int connectToFront() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "fuzz: cannot connect to the front\n");
    std::abort();
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Sends `bytes` while reading what comes back, then closes the sending side
// and reads until the server closes. Bounded: 5 s of real time.
void exchange(std::string_view bytes) {
  const int fd = connectToFront();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t sent = 0;
  bool sending = true;
  for (;;) {
    if (sending && sent == bytes.size()) {
      ::shutdown(fd, SHUT_WR);
      sending = false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "fuzz: the front neither answered nor closed within 5 s\n");
      std::abort();
    }
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16384];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    if (sending && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sending = false;  // the server closed first
    }
  }
  ::close(fd);
}

}  // namespace

void fuzz::setUp() {
  sim::http::Hooks hooks;
  hooks.handle = [](sim::http::Incoming in) {
    return sim::http::Outgoing{200, "text/plain", in.method + " " + in.target + " " + std::to_string(in.body.size())};
  };
  hooks.bodyLimit = [](const sim::http::Incoming&) { return uint64_t{1024 * 1024}; };
  hooks.tooLarge = [](const sim::http::Incoming&) { return sim::http::Outgoing{413, "text/plain", "too large"}; };
  front = std::make_unique<sim::http::Front>(sim::http::Limits{}, std::move(hooks));
  std::string reason;
  port = front->bind(0, &reason);
  if (port <= 0) {
    std::fprintf(stderr, "fuzz: cannot bind: %s\n", reason.c_str());
    std::abort();
  }
  front->start();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exchange(fuzz::textOf(data, size));
  // The server goes on: a whole request of another client is answered.
  exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return 0;
}
