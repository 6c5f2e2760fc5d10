#pragma once
// The payment server's HTTP/1.1 front on 127.0.0.1 (Boost.Beast over Asio).
//
// Why not the HTTP library the tests use as a client: its server gives every
// connection a worker thread of a small pool for as long as the connection
// lasts, and its read time-out starts again with every byte, so eight clients
// sending a byte a second stop every other client for as long as they like.
// Here connections cost no thread while they wait: one accept loop and two I/O
// threads serve them all, and only a whole request goes to a worker.
//
// Every connection lives under deadlines kept on the platform clock (so a test
// moves them with a ManualClock):
// - a kept-alive connection waits at most `idleTime` for its next request;
// - from its first byte, a request's head must be whole within `requestTime`;
//   its body may take `requestTime` plus what its declared length takes at
//   `bytesPerSecond` (a chunked one: as much as it may carry), but past its
//   first `requestTime` it must keep coming at `minBytesPerSecond`, and it is
//   never silent for longer than `requestTime`;
// - the reply must be taken by the client within `requestTime` plus its
//   length at `bytesPerSecond`;
// - a connection carries at most `requestsPerConnection` requests; the last
//   reply says "Connection: close".
// A request head over `headBytes` (or a chunk's size line or trailer over it),
// an unreadable one, or one whose body is framed by a transfer coding other
// than chunked last gets "400" and the connection is closed; a body over the
// limit the hooks set for its head gets the hooks' "too large" reply without
// the body being read. Bodies are charged the bytes they hold, to their
// client (the peer's address), against `bodyBytes` for all together; one that
// would take them past it gets "503", unless room is made by letting go of a
// body that has not moved for a few seconds, or, for a client holding less
// than its fair share (`bodyBytes` over the clients holding bodies), of the
// bodies of a client over its share; a body let go gets "503". After such a
// refusal the connection reads and drops what follows for a second and a few
// kilobytes at most, then closes. A HEAD request's reply carries no body; a
// target in absolute form ("http://host/path") is taken as its path. With
// `maxConnections` open, a new connection takes the place of the one that
// makes least progress: one refused (draining, or whose last reply was a
// "503", a handler's refusal for load included, until a worker takes its
// next request); else one silent for a second (no byte
// of a request, or of its reply taken); else one whose request or reply
// moves slower than `minBytesPerSecond` past its first second; else the
// oldest in its first second; else one whose request waits for a worker,
// the last to come first (its request is withdrawn, answered "503", and
// never runs). One moving its request or reply at least at
// that pace stays, whatever its age, as does one whose request a worker
// has taken (refused before or not: the request may be acted on, and its
// reply must reach the client), or one in the second after its reply went
// out: when every one is such, the new connection is closed. A reply goes
// out as the client takes it (little of it waits unsent in the kernel), so a
// client reading steadily shows progress. An
// exception from the parser or a handler ends its own connection only, and is
// logged. Sockets have TCP_NODELAY set, so a kept-alive reply is not held back
// waiting for an acknowledgement.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/clock.h"

namespace sim::http {

struct Incoming {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (the name compared ignoring case), or "".
  std::string header(std::string_view name) const;
};

struct Outgoing {
  int status = 200;
  std::string contentType;
  std::string body;
  // The "Location" header of a redirect, when not empty. One with a line
  // break or another control character is left out.
  std::string location{};
  // No reply at all: the request's connection closes with nothing written
  // (a kept-alive one too; the others go on), as when a peer dies after
  // acting on a request. The fields above are not used.
  bool closeWithoutReply = false;
};

struct Limits {
  platform::Duration requestTime = std::chrono::seconds(10);
  uint64_t bytesPerSecond = 64 * 1024;
  // After its first requestTime a body must keep coming at this pace.
  uint64_t minBytesPerSecond = 1024;
  platform::Duration idleTime = std::chrono::seconds(5);
  unsigned requestsPerConnection = 100;
  // At the cap a new connection takes the place of the one that made least
  // progress (see Front); when every one is at work it is closed.
  size_t maxConnections = 256;
  size_t headBytes = 16 * 1024;
  // What the bodies of all requests not yet answered may hold together; a
  // body that would take more gets "503" (see Front) and its connection closes.
  uint64_t bodyBytes = 64 * 1024 * 1024;
  size_t workers = 8;           // threads that run the handler
};

// Takes a request's reply: once, from any thread.
using Answer = std::function<void(Outgoing)>;

struct Hooks {
  // Answers a whole request (on a worker thread).
  std::function<Outgoing(Incoming)> handle;
  // Instead of `handle` when set: the worker hands the request over and is
  // free again; the reply goes to the answer, at once or later (the request
  // holds its connection and its body's bytes until then). Front::stop waits
  // up to a second for every such request to be answered (its reply written)
  // or every copy of its answer to be dropped, then gives up the rest; a copy
  // kept past that may still be called (its reply is dropped) or destroyed,
  // after the front too: it reaches nothing of the front.
  std::function<void(Incoming, Answer)> handleLater;
  // The most body bytes a request with this head may carry (headers only, no body).
  std::function<uint64_t(const Incoming& head)> bodyLimit;
  // The reply to a request whose body is over its limit.
  std::function<Outgoing(const Incoming& head)> tooLarge;
};

class Front {
 public:
  Front(Limits limits, Hooks hooks);
  ~Front();  // stops
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // Binds 127.0.0.1 on the port (0: any free one). The port bound, or -1 with
  // the reason.
  int bind(int port, std::string* reason);
  // Serves on threads of its own until stop().
  void start();
  // Acts on no request from then on, and answers every one it acted on:
  // closes the listening socket and every connection without a request in
  // hand; a request still waiting for a worker is answered "503" and never
  // runs; one a worker has taken is answered and its reply written before
  // its connection closes, within a second (of the platform clock). A
  // handler should answer at once when its owner stops; one still at work
  // after that second is given up, and its reply with it (that request may
  // have been acted on without a reply). Then waits for the threads: a
  // `handle` still running holds the stop until it returns.
  void stop();
  bool running() const;
  // What the bodies of requests in hand hold now, all together.
  uint64_t bodyBytesHeld() const;
  // The connections accepted since start(), each as it is accepted: those
  // closed at once (at the cap, or as the front stops) too.
  uint64_t connectionsAccepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::http
