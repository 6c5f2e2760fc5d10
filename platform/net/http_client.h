#pragma once
// The HTTP client: URL loading over libcurl.
//
// One background thread drives every transfer (a curl multi handle); each
// completion is delivered once, on the main run loop. The request's time-out is
// a timer on the main run loop, so it goes through the platform clock's
// monotonic ticks: a test with a ManualClock advances 30 s, pumps the main loop
// and sees the time-out, with nothing waiting in real time, and a date set on
// the system neither cuts nor stretches it. While main is busy (or runs a private
// mode) the time-out waits too; the completion could not be delivered sooner
// anyway. libcurl's own timer only backs up the connect phase
// (kConnectBackstopSeconds).
//
// The client never sends a request marked sendOnce (a payment, a password
// change, a registration: anything whose second copy would act again) twice
// by itself: the server may have acted on it already. libcurl sends a request
// again by itself, on a new connection, when the kept-alive connection it went
// out on dies under it, so such a request goes out on a connection of its
// own, opened for it and closed after it (HTTP/1.1). A lost connection ends it
// in an error instead (connectionLost, marked sent by requestWasSent when it
// had gone out), and the caller decides whether to try again. A redirect
// followed would send it again too (a 302 or 307 back to where it went), so
// it follows none: a 3xx reply is handed over as its response. Nor does it
// carry an Expect header, its caller's included: libcurl answers a 417 to
// "Expect: 100-continue" by sending the request again without it.
// Every other request shares kept-alive connections with the others, which
// spares lists, pictures and uploads a handshake each, and follows redirects
// unless it says otherwise (followsRedirects: a 3xx then is its response; a
// 307 or 308 followed sends the body on to the new place); libcurl may send
// it again on a new connection, so it must be one whose second copy changes
// nothing.
// The client sends it again too, once, on a new connection, when the
// kept-alive connection it went out on was lost before any byte of the reply
// came, or answered it 408: a server closes a connection idle for its time
// (saying 408 first, or not), and may do so just as the next request takes
// it, and libcurl does not send again by itself a body it was streaming from
// a file.
// A kept-alive HTTP/1.1 connection on which bytes came while no request was
// on it (a reply nobody asked for, a server's 408 before it closes, its
// close) is never used again: the request about to go out on it goes on a new
// connection instead, before a byte of it is sent, and reads the server's own
// answer.
// For every request, a time-out or a cancel decided as it is about to go
// either keeps it from leaving or finds it marked sent.
//
// Only http and https are spoken, also across redirects. https peers are always
// verified (certificate chain and host name); there is no switch to turn that off.
// Loopback addresses never go through a proxy.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/net_error.h"

namespace platform::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { get, post };

struct HttpRequest {
  static constexpr size_t kDefaultMaxResponseBytes = 64u << 20;

  HttpMethod method = HttpMethod::get;
  std::string url;  // absolute http or https URL, query included
  // Sent in this order. A name or value holding CR, LF or NUL (or a name with
  // ":" or a space) is refused with ErrorCode::invalidRequest, nothing is sent.
  HeaderList headers;
  // POST body: the bytes, or, when bodyFilePath is set, the file's content
  // streamed from disk (a multipart body built in a file). A GET must have neither.
  Bytes body;
  std::string bodyFilePath;
  // From send() to the completion; none: no time-out.
  std::optional<Duration> timeout;
  // A reply whose headers and body together pass this size fails with
  // responseTooLarge (nothing of it is kept).
  size_t maxResponseBytes = kDefaultMaxResponseBytes;
  // A request the server acts on that must never reach it twice (a payment,
  // a password change, a registration). It goes out on a connection of its
  // own, follows no redirect (a 3xx reply is its response, with url the URL
  // requested) and carries no Expect header, even one in `headers`.
  bool sendOnce = false;
  // Whether a 3xx reply is followed to the place it names. A request whose
  // answer must come from the address it was sent to (an upload that stands
  // on its reply) sets it false: the 3xx reply is its response, with url the
  // URL requested. A request sent once follows none, whatever this says.
  bool followsRedirects = true;

  static HttpRequest get(std::string url, std::optional<Duration> timeout = std::nullopt);
  static HttpRequest post(std::string url, Bytes body, std::optional<Duration> timeout = std::nullopt);
  static HttpRequest postFile(std::string url, std::string bodyFilePath,
                              std::optional<Duration> timeout = std::nullopt);
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;  // of the final response, in arrival order
  Bytes body;
  std::string url;  // the final URL, after the redirects followed

  // The first header of that name, compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The lower-case charset parameter of Content-Type ("gbk", "utf-8"), or "".
  std::string textEncodingName() const;
  std::string bodyText() const { return std::string(body.begin(), body.end()); }
};

// Progress of one request, each call on the main run loop, in the order the
// transfer made them, all of them before the completion and none after it.
struct HttpProgress {
  // Body bytes handed to the connection so far, and the body's size as the
  // connection knows it (-1 when it does not). Only requests with a body.
  std::function<void(int64_t sent, int64_t expected)> upload;
  // Bytes of the reply's body received so far, and the length the reply
  // announced (-1 when it announced none).
  std::function<void(int64_t received, int64_t expected)> download;
};

// Exactly one of the two is set: a reply of any status (500 is a response, not
// an error), or the failure.
struct HttpResult {
  std::optional<HttpResponse> response;
  std::optional<Error> error;
  bool ok() const { return response.has_value(); }
};

namespace detail {
class Transfer;
class Engine;

// The points of the worker's loop, for tests that hand work over at each.
enum class WorkerPoint {
  tookWork,      // has taken what was handed over, under the lock
  started,       // has handed a transfer to libcurl
  performed,     // libcurl has run the transfers
  aboutToSleep,  // about to sleep until handed work, libcurl's timers or sockets
  requestReady,  // libcurl has a connection for a transfer and is about to send
                 // its request; the transfer has looked whether bytes wait on
                 // that connection, not yet whether its outcome is decided
};
// Runs on the worker thread at each point, with the number of transfers
// libcurl holds for it (at requestReady: 1, the transfer about to send);
// nullptr: none. Tests only.
void setWorkerHookForTesting(std::function<void(WorkerPoint, size_t active)> hook);
// The one certificate (PEM) that https peers are verified against from now
// on, in place of the system's trust store; "": the trust store again. Peers
// are verified all the same. Tests only: a loopback TLS peer of their own.
void setCertificateAuthorityForTesting(std::string pem);
}  // namespace detail

// A request in flight. Dropping the handle does not cancel it.
class Task {
 public:
  explicit Task(uint64_t identifier, std::weak_ptr<detail::Transfer> transfer = {});
  uint64_t identifier() const { return identifier_; }
  // Ends the request: its completion then runs once, on main, with an error of
  // code cancelled. Once the outcome is decided (the reply came, the time-out
  // ran out) a cancel does nothing and the completion carries that outcome.
  // Any thread, any number of times.
  void cancel();
  // The outcome is decided (the completion is queued on main or has run).
  bool isFinished() const;

 private:
  uint64_t identifier_;
  std::weak_ptr<detail::Transfer> transfer_;
};

class HttpClient {
 public:
  using Completion = std::function<void(HttpResult)>;
  static constexpr long kConnectBackstopSeconds = 120;
  static constexpr long kMaxRedirects = 10;

  HttpClient();
  ~HttpClient();  // ends the worker; transfers still open get no completion
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The process-wide client, made on first use.
  static std::shared_ptr<HttpClient> shared();
  // Tests: ends the shared client's worker and makes a new client on next use.
  static void resetForTesting();

  // Starts the request and returns at once. The completion runs exactly once on
  // the main run loop, also for a request refused before it was sent (bad URL,
  // bad header, unreadable body file). Any thread.
  std::shared_ptr<Task> send(HttpRequest request, Completion completion, HttpProgress progress = {});

  // Sends the request and blocks the calling thread until its outcome, which
  // it returns. Nothing goes through the main run loop, so any thread may
  // call it, main included (main's work waits meanwhile). The request's
  // time-out is a deadline of this wait on the platform clock. Refusals are
  // those of send().
  HttpResult sendSynchronously(HttpRequest request);

  // Requests of every client whose completion is not yet queued on main (the
  // reply, failure, time-out or cancel is still to come). Once it drops, the
  // completions are tasks of the main run loop. Any thread.
  static size_t inFlightCount();

 private:
  std::shared_ptr<detail::Engine> engine_;
};

}  // namespace platform::net
