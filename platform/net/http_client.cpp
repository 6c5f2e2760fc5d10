#include "platform/net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/work_tokens.h"

namespace platform::net {

namespace {

constexpr std::string_view kLogTag = "net";

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Scheme, host and path only: queries carry cipher texts and track data, and
// never reach the log.
std::string urlForLog(std::string_view url) {
  size_t cut = url.find_first_of("?#");
  std::string_view base = url.substr(0, cut);
  size_t at = base.find('@');
  size_t schemeEnd = base.find("://");
  if (at != std::string_view::npos && schemeEnd != std::string_view::npos && at > schemeEnd) {
    return std::string(base.substr(0, schemeEnd + 3)) + std::string(base.substr(at + 1));
  }
  return std::string(base);
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header name is an HTTP token; a value may hold no line break or NUL.
bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F && c != ':';
  });
}

bool validHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Checks the URL before anything is sent: absolute, http or https, with a host.
std::optional<Error> checkURL(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return makeError(ErrorCode::transferFailed, "out of memory");
  std::optional<Error> problem;
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
  if (rc == CURLUE_UNSUPPORTED_SCHEME) {
    problem = makeError(ErrorCode::unsupportedURL);
  } else if (rc != CURLUE_OK) {
    problem = makeError(ErrorCode::badURL, curl_url_strerror(rc));
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(handle, CURLUPART_HOST, &host, 0);
    std::string s = scheme ? lowerAscii(scheme) : std::string();
    if (s != "http" && s != "https") {
      problem = makeError(ErrorCode::unsupportedURL);
    } else if (host == nullptr || *host == '\0') {
      problem = makeError(ErrorCode::badURL, "no host");
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return problem;
}

}  // namespace

// ------------------------------------------------------------------ requests

HttpRequest HttpRequest::get(std::string url, std::optional<Duration> timeout) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

HttpRequest HttpRequest::post(std::string url, Bytes body, std::optional<Duration> timeout) {
  HttpRequest r = get(std::move(url), timeout);
  r.method = HttpMethod::post;
  r.body = std::move(body);
  return r;
}

HttpRequest HttpRequest::postFile(std::string url, std::string bodyFilePath, std::optional<Duration> timeout) {
  HttpRequest r = get(std::move(url), timeout);
  r.method = HttpMethod::post;
  r.bodyFilePath = std::move(bodyFilePath);
  return r;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

std::string HttpResponse::textEncodingName() const {
  auto type = header("Content-Type");
  if (!type) return {};
  std::string lower = lowerAscii(*type);
  size_t pos = lower.find("charset=");
  if (pos == std::string::npos) return {};
  std::string_view rest = std::string_view(lower).substr(pos + 8);
  rest = rest.substr(0, rest.find(';'));
  rest = trim(rest);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
    rest = rest.substr(1, rest.size() - 2);
  return std::string(rest);
}

// ------------------------------------------------------------------ transfer

namespace detail {

std::atomic<size_t> gInFlight{0};

// The connections libcurl opened for one engine, by socket, each marked once
// a request has gone out on it.
//
// libcurl (7.88) takes a kept-alive connection back from its pool although
// bytes came on it while no request was on it: a reply nobody asked for (a
// faulty server or proxy answering once more), or the 408 a server writes
// before it closes a connection idle for its time. The next request would
// read them as its own answer. An HTTP/1.1 connection between two requests
// has nothing to say, so whatever waits to be read on one as a request is
// about to go out on it (bytes, the peer's close, an error) makes it a
// connection that is never used again: the request goes on a new one instead,
// before a byte of it leaves (Transfer::onRequestReady). A connection made
// for the request is not looked at: a new TLS connection may still be
// bringing what follows its handshake (session tickets), which is read with
// the first reply.
//
// Worker only: libcurl calls these within the worker's calls into it, and
// within the engine's teardown once the worker has ended.
class Connections {
 public:
  struct Look {
    bool keptAlive = false;     // a request went out on it before
    bool bytesUnasked = false;  // and something waits to be read on it now
  };

  // libcurl's socket callbacks, with the registry as their data.
  static int onOpened(void* self, curl_socket_t socket, curlsocktype purpose);
  static int onClose(void* self, curl_socket_t socket);

  // The connection between these two ends, as a request is about to go out
  // on it; from now on it has carried one.
  Look take(const char* localIp, int localPort, const char* remoteIp, int remotePort);

 private:
  std::unordered_map<curl_socket_t, bool> carried_;
};

namespace {

struct End {
  std::string ip;
  int port = 0;
  bool operator==(const End&) const = default;
};

// A socket's own end, or its peer's, as libcurl names an end.
std::optional<End> endOf(curl_socket_t socket, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return End{text, ntohs(in->sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return End{text, ntohs(in6->sin6_port)};
  }
  return std::nullopt;
}

// Data, the peer's close or an error, waiting on the socket.
bool somethingToRead(curl_socket_t socket) {
  pollfd ready{socket, POLLIN, 0};
  int n = 0;
  do {
    n = ::poll(&ready, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

int Connections::onOpened(void* self, curl_socket_t socket, curlsocktype purpose) {
  // A socket number closed behind libcurl's callback and given out again
  // starts anew here.
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Connections*>(self)->carried_[socket] = false;
  return CURL_SOCKOPT_OK;
}

int Connections::onClose(void* self, curl_socket_t socket) {
  static_cast<Connections*>(self)->carried_.erase(socket);
  return ::close(socket);
}

Connections::Look Connections::take(const char* localIp, int localPort, const char* remoteIp, int remotePort) {
  const End local{localIp != nullptr ? localIp : "", localPort};
  const End remote{remoteIp != nullptr ? remoteIp : "", remotePort};
  for (auto& [socket, carried] : carried_) {
    if (endOf(socket, false) != local) continue;
    // A connection the peer reset has no peer end left to compare.
    const auto peer = endOf(socket, true);
    if (peer && *peer != remote) continue;
    const Look look{carried, carried && somethingToRead(socket)};
    carried = true;
    return look;
  }
  return {};
}

// One request from send() to its outcome. The outcome is decided once (reply,
// failure, time-out or cancel, whichever comes first) and its completion queued
// on main. The curl fields belong to whichever thread holds the transfer: the
// sender while it sets it up, the worker once it is handed over.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // deliverOnMain false: the completion runs on the thread that decides the
  // outcome (a blocking send waits for it).
  Transfer(HttpRequest request, HttpClient::Completion completion, std::weak_ptr<Engine> engine,
           HttpProgress progress = {}, bool deliverOnMain = true)
      : request_(std::move(request)),
        deliverOnMain_(deliverOnMain),
        completion_(std::move(completion)),
        engine_(std::move(engine)),
        progress_(std::make_shared<const HttpProgress>(std::move(progress))) {
    ++gInFlight;
    // Work under way until its completion has run on main. A blocking send
    // holds its caller instead.
    if (deliverOnMain_) token_ = WorkToken("server request{s} in flight");
  }
  ~Transfer() {
    releaseHandle();
    MutexLock lock(mutex_);
    if (!finished_) --gInFlight;  // dropped with its client, no completion
  }

  // Sets up the easy handle; an error means nothing can be sent.
  std::optional<Error> prepare();
  // Decides the outcome; false when it was decided already.
  bool finish(HttpResult result);
  // Decides a failure and has the worker drop the connection.
  void fail(Error error);
  bool isFinished() const {
    MutexLock lock(mutex_);
    return finished_;
  }
  void setTimer(std::shared_ptr<Timer> timer);

  // Worker side.
  CURL* easy() const { return easy_; }
  HttpResult collect(CURLcode code);
  void releaseHandle();
  // Whether the transfer, ended by `code`, goes again on a new connection:
  // see the definition. When it does, it is set up for that.
  bool goesAgainOnANewConnection(CURLcode code);
  // The engine's connections, which it looks at as its request is about to go.
  void useConnections(Connections& connections);

 private:
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onReadBody(char* buffer, size_t size, size_t count, void* self);
  static int onSeekBody(void* self, curl_off_t offset, int origin);
  static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                        curl_off_t uploaded);
  static int onRequestReady(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);
  bool onMultiplexedConnection() const;
  bool account(size_t bytes);
  Error errorFor(CURLcode code) const;
  // Queues a progress report on main unless the outcome is decided.
  void postProgress(std::function<void()> report);
  void reportUpload(curl_off_t sent, curl_off_t expected);

  HttpRequest request_;
  const bool deliverOnMain_;

  mutable Mutex mutex_;
  bool finished_ GUARDED_BY(mutex_) = false;
  HttpClient::Completion completion_ GUARDED_BY(mutex_);
  std::shared_ptr<Timer> timer_ GUARDED_BY(mutex_);
  // Moves into the completion queued on main; dropped with the transfer
  // when no completion ever comes.
  WorkToken token_ GUARDED_BY(mutex_);
  std::weak_ptr<Engine> engine_;
  const std::shared_ptr<const HttpProgress> progress_;
  curl_off_t uploadReported_ = 0;  // worker only

  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  FILE* bodyFile_ = nullptr;
  HttpResponse response_;
  size_t received_ = 0;
  bool tooLarge_ = false;
  bool bodyReadFailed_ = false;
  bool wentAgain_ = false;  // worker only
  Connections* connections_ = nullptr;  // worker only, as the fields below
  // The connection its request last went out on was a kept-alive one.
  bool onKeptAliveConnection_ = false;
  // Its request was kept from a kept-alive connection that had bytes unasked.
  bool keptFromUnaskedBytes_ = false;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  // The request has gone out on a connection. Set on the worker as libcurl
  // is about to send it, only while the outcome is open; read by whoever
  // decides the outcome (the worker, or main for a time-out or a cancel), in
  // the same step as the decision.
  bool requestSent_ GUARDED_BY(mutex_) = false;
};

namespace {
// What the tests set: the worker's hook, and the certificate peers are
// verified against.
struct TestSettings {
  Mutex mutex;
  std::function<void(WorkerPoint, size_t)> hook GUARDED_BY(mutex);
  std::atomic<bool> hookSet{false};
  std::string authorityPem GUARDED_BY(mutex);
};
TestSettings& testSettings() {
  static TestSettings slot;
  return slot;
}
void atPoint(WorkerPoint point, size_t active) {
  auto& slot = testSettings();
  if (!slot.hookSet.load(std::memory_order_acquire)) return;
  std::function<void(WorkerPoint, size_t)> hook;
  {
    MutexLock lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) hook(point, active);
}
std::string testAuthorityPem() {
  auto& slot = testSettings();
  MutexLock lock(slot.mutex);
  return slot.authorityPem;
}
}  // namespace

void setWorkerHookForTesting(std::function<void(WorkerPoint, size_t)> hook) {
  auto& slot = testSettings();
  MutexLock lock(slot.mutex);
  slot.hookSet.store(static_cast<bool>(hook), std::memory_order_release);
  slot.hook = std::move(hook);
}

void setCertificateAuthorityForTesting(std::string pem) {
  auto& slot = testSettings();
  MutexLock lock(slot.mutex);
  slot.authorityPem = std::move(pem);
}

// The worker: one thread driving a curl multi handle.
//
// A hand-over (add, drop, stop) changes the work under mutex_, then wakes the
// worker both ways it may sleep. The worker takes the work under mutex_, runs
// libcurl, and looks again under mutex_ before it sleeps:
// - work handed over meanwhile: it goes round again at once;
// - no transfer open: it awaits work on mutex_ until handed some. The look and
//   the sleep are one step under the lock, and the hand-over's release of the
//   lock wakes it, so nothing comes between them;
// - transfers open: it sleeps in curl_multi_poll on their sockets and timers.
//   A hand-over after the look writes its wake-up after it, and libcurl keeps
//   a wake-up written before the poll starts (libcurl 7.88: the next poll
//   returns at once), so that poll ends at once.
// Its sleeps in curl_multi_poll are real time, as libcurl's are, and it tells
// the platform clock so before each (its idle wait is on the clock): a
// ManualClock advance would otherwise wait for it to settle while a reply is
// held.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // How long the worker may sleep in curl_multi_poll with transfers open when
  // libcurl names no timer of its own: a safety net only, as every hand-over
  // and every timer of libcurl ends the sleep sooner.
  static constexpr long kSafetyWaitMs = 1000;
  // How long it sleeps there at most when libcurl cannot wake it (see below).
  static constexpr long kUnwakeableWaitMs = 10;

  Engine() {
    globalInit();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
      log::error(kLogTag, "cannot make the transfer engine: every request fails");
      return;
    }
    // libcurl makes a multi handle it cannot wake when no file descriptor is
    // left for its socket pair, and tells of it only here. The wake-up this
    // writes otherwise only ends the worker's first poll at once.
    if (curl_multi_wakeup(multi_) != CURLM_OK) cannotWake();
  }
  ~Engine() {
    stop();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  void start() {
    if (multi_ != nullptr) worker_ = std::thread([this] { run(); });
  }

  // Hands a prepared transfer to the worker.
  void add(std::shared_ptr<Transfer> transfer) {
    if (multi_ == nullptr) {
      transfer->releaseHandle();
      transfer->finish({std::nullopt, makeError(ErrorCode::transferFailed, "cannot start transfer")});
      return;
    }
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      incoming_.push_back(std::move(transfer));
    }
    wake();
  }

  // Asks the worker to drop a transfer whose outcome was decided elsewhere.
  void drop(std::shared_ptr<Transfer> transfer) {
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      dropped_.push_back(std::move(transfer));
    }
    wake();
  }

  // Ends the worker; open transfers are dropped without a completion. Never on
  // the worker itself (completions run on main, so the worker never owns the client).
  void stop() {
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake();
    if (worker_.joinable()) worker_.join();
    for (auto& [easy, transfer] : active_) {
      curl_multi_remove_handle(multi_, easy);
      transfer->releaseHandle();
    }
    active_.clear();
    std::vector<std::shared_ptr<Transfer>> incoming, dropped;
    {
      MutexLock lock(mutex_);
      incoming.swap(incoming_);
      dropped.swap(dropped_);
    }
    // Destroyed here, outside the lock.
  }

 private:
  void run();
  void detach(const std::shared_ptr<Transfer>& transfer);

  // After a hand-over: the worker sleeps either in its await on mutex_, which
  // the hand-over's release of the lock ended, or in libcurl.
  void wake() {
    if (multi_ != nullptr && wakeable_.load() && curl_multi_wakeup(multi_) != CURLM_OK) cannotWake();
  }
  // From now on the worker, with transfers open, looks for new work on a
  // short beat: nothing else could end its poll for a hand-over.
  void cannotWake() {
    if (wakeable_.exchange(false))
      log::warning(kLogTag, "libcurl cannot wake the transfer worker; it looks for new work every " +
                                std::to_string(kUnwakeableWaitMs) + " ms while transfers are open");
  }
  bool workPending() const REQUIRES(mutex_) { return stopping_ || !incoming_.empty() || !dropped_.empty(); }

  CURLM* multi_ = nullptr;
  std::atomic<bool> wakeable_{true};
  std::thread worker_;
  Mutex mutex_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<Transfer>> incoming_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Transfer>> dropped_ GUARDED_BY(mutex_);
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // worker only
  // Worker only, and the teardown's once the worker has ended; it outlives
  // every connection, closed by curl_multi_cleanup at the latest.
  Connections connections_;
};

void Engine::run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> adds;
    std::vector<std::shared_ptr<Transfer>> drops;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      adds.swap(incoming_);
      drops.swap(dropped_);
    }
    atPoint(WorkerPoint::tookWork, active_.size());
    for (auto& t : drops) detach(t);
    for (auto& t : adds) {
      if (t->isFinished()) {  // cancelled before the worker saw it
        t->releaseHandle();
        continue;
      }
      t->useConnections(connections_);
      if (curl_multi_add_handle(multi_, t->easy()) != CURLM_OK) {
        t->releaseHandle();
        t->finish({std::nullopt, makeError(ErrorCode::transferFailed, "cannot start transfer")});
        continue;
      }
      active_.emplace(t->easy(), t);
      atPoint(WorkerPoint::started, active_.size());
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURLcode code = msg->data.result;  // msg dies with the handle's removal
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      std::shared_ptr<Transfer> transfer = it->second;
      if (transfer->goesAgainOnANewConnection(code)) {
        curl_multi_remove_handle(multi_, transfer->easy());
        if (curl_multi_add_handle(multi_, transfer->easy()) == CURLM_OK) continue;
        active_.erase(it);
        transfer->releaseHandle();
        transfer->finish({std::nullopt, makeError(ErrorCode::transferFailed, "cannot start transfer")});
        continue;
      }
      HttpResult result = transfer->collect(code);
      detach(transfer);
      transfer->finish(std::move(result));
    }
    atPoint(WorkerPoint::performed, active_.size());
    long wait = -1;
    curl_multi_timeout(multi_, &wait);
    const long cap = wakeable_.load() ? kSafetyWaitMs : kUnwakeableWaitMs;
    if (wait < 0 || wait > cap) wait = cap;
    atPoint(WorkerPoint::aboutToSleep, active_.size());
    {
      MutexLock lock(mutex_);
      if (workPending()) continue;  // handed over since it was taken
      if (active_.empty()) {
        mutex_.await([this]() REQUIRES(mutex_) { return workPending(); });
        continue;
      }
    }
    // Its sockets are real time: a ManualClock advance must not wait for
    // this sleep (a held reply would stall it), only for its clock waits.
    Clock::current().threadWaitsOutside();
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
  }
}

void Engine::detach(const std::shared_ptr<Transfer>& transfer) {
  CURL* easy = transfer->easy();
  if (easy == nullptr) return;
  auto it = active_.find(easy);
  if (it != active_.end()) {
    curl_multi_remove_handle(multi_, easy);
    active_.erase(it);
  }
  transfer->releaseHandle();
}

std::optional<Error> Transfer::prepare() {
  if (auto problem = checkURL(request_.url)) return problem;

  bool post = request_.method == HttpMethod::post;
  bool hasBody = !request_.body.empty() || !request_.bodyFilePath.empty();
  if (!post && hasBody) return makeError(ErrorCode::invalidRequest, "a GET request has a body");

  bool callerExpect = false;
  for (const auto& [name, value] : request_.headers) {
    if (!validHeaderName(name) || !validHeaderValue(value))
      return makeError(ErrorCode::invalidRequest, "malformed header field");
    const bool expect = equalsIgnoringCase(name, "Expect");
    // A request sent once carries no Expect, not even its caller's: a server
    // (or a proxy) that answers "Expect: 100-continue" with a 417 makes
    // libcurl send the whole request again without it, a second copy of a
    // request the server may act on.
    if (expect && request_.sendOnce) continue;
    callerExpect = callerExpect || expect;
    // "Name;" is how libcurl sends a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body (libcurl adds one of
  // its own to a large body unless told so).
  if (!callerExpect) headerList_ = curl_slist_append(headerList_, "Expect:");

  curl_off_t bodySize = 0;
  if (post && !request_.bodyFilePath.empty()) {
    bodyFile_ = std::fopen(request_.bodyFilePath.c_str(), "rb");
    struct stat info {};
    if (bodyFile_ == nullptr || fstat(fileno(bodyFile_), &info) != 0 || !S_ISREG(info.st_mode))
      return makeError(ErrorCode::cannotReadBody, "the body file cannot be opened");
    bodySize = static_cast<curl_off_t>(info.st_size);
  }

  easy_ = curl_easy_init();
  if (easy_ == nullptr) return makeError(ErrorCode::transferFailed, "out of memory");
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (std::string pem = testAuthorityPem(); !pem.empty()) {
    curl_blob authority{pem.data(), pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &authority);
  }
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, HttpClient::kConnectBackstopSeconds);
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (request_.sendOnce) {
    // A request the server acts on goes out once. libcurl sends a request
    // again by itself, on a new connection, when the kept-alive connection it
    // was sent on dies before any byte of the reply; a payment server may
    // have acted on it by then (a withdrawal, a sale, a password change, a
    // registration), and a second copy would do it again. On a connection of
    // its own, opened for it and closed after it, a lost connection ends the
    // request in an error instead, and the app decides. (Nor does it carry
    // an Expect header, see above.)
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    // HTTP/1.1 only: libcurl may also start an HTTP/2 stream the server
    // refused again on a new connection, and a connection that carries a
    // single request gains nothing from HTTP/2.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  // Every other request shares the kept-alive connections of the multi handle
  // and whatever libcurl shares by default, and takes libcurl's default
  // HTTP version (HTTP/2 where a TLS server offers it, so pictures and lists
  // share one connection; HTTP/1.1 otherwise). libcurl, and the client
  // itself (goesAgainOnANewConnection), may send such a request again on a
  // new connection: one is sent so only when its second copy does nothing
  // again (a read, an upload the server keeps one of), or when its sender
  // sends it again anyway until an answer says it was taken (the backend's
  // push of an entry: a copy that reached it stands as a second entry, a
  // lesser harm than an entry lost).
  //
  // A request sent once follows no redirect: a redirect to where it went,
  // after the server acted, would send it a second time. Nor does one whose
  // answer must come from where it was sent: a portal's or a moved page's
  // 200 is not the server's. The 3xx reply is their response.
  if (request_.sendOnce || !request_.followsRedirects) {
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  } else {
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, HttpClient::kMaxRedirects);
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::onRequestReady);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  if (post && progress_->upload) {
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  }
  if (!post) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (bodyFile_ != nullptr) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::onReadBody);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    // A 307 or 308 redirect sends the body on to the new place: it is read
    // again from its start. A request sent once follows none, and with no
    // way back to the body's start libcurl cannot send it a second time.
    if (!request_.sendOnce) {
      curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &Transfer::onSeekBody);
      curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
    }
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
  } else {
    static const char kEmpty[] = "";
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS,
                     request_.body.empty() ? kEmpty
                                           : reinterpret_cast<const char*>(request_.body.data()));
  }
  return std::nullopt;
}

void Transfer::releaseHandle() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  easy_ = nullptr;
  if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  headerList_ = nullptr;
  if (bodyFile_ != nullptr) std::fclose(bodyFile_);
  bodyFile_ = nullptr;
}

bool Transfer::account(size_t bytes) {
  if (bytes > request_.maxResponseBytes - std::min(received_, request_.maxResponseBytes)) {
    tooLarge_ = true;
    return false;
  }
  received_ += bytes;
  return true;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t bytes = size * count;
  if (!t->account(bytes)) return 0;  // libcurl then ends with a write error
  t->response_.body.insert(t->response_.body.end(), data, data + bytes);
  if (t->progress_->download && bytes > 0) {
    curl_off_t expected = -1;
    curl_easy_getinfo(t->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    const auto received = static_cast<int64_t>(t->response_.body.size());
    t->postProgress([progress = t->progress_, received, expected = static_cast<int64_t>(expected)] {
      progress->download(received, expected);
    });
  }
  return bytes;
}

int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
  static_cast<Transfer*>(self)->reportUpload(uploaded, uploadTotal);
  return 0;
}

// libcurl calls this on the worker once it has a connection, just before it
// sends the request on it: from here on a failure may come after the server
// has it. A kept-alive connection on which something waits to be read is
// given up first (see Connections): the request is kept from it, unsent, and
// goes on a new connection. The look at the outcome and the mark are one step
// under the lock that finish() decides under, so a time-out or a cancel
// decided meanwhile on another thread either keeps the request from leaving
// (it is reported as never sent, truly) or finds it marked sent.
int Transfer::onRequestReady(void* self, char* remoteIp, char* localIp, int remotePort, int localPort) {
  auto* t = static_cast<Transfer*>(self);
  Connections::Look look;
  if (t->connections_ != nullptr) look = t->connections_->take(localIp, localPort, remoteIp, remotePort);
  // An HTTP/2 connection carries frames of its own between requests, and
  // replies to others at the same time: libcurl reads them itself.
  if (look.bytesUnasked && t->onMultiplexedConnection()) look.bytesUnasked = false;
  t->onKeptAliveConnection_ = look.keptAlive;
  atPoint(WorkerPoint::requestReady, 1);
  MutexLock lock(t->mutex_);
  if (t->finished_) return CURL_PREREQFUNC_ABORT;
  if (look.bytesUnasked) {
    // libcurl closes a connection whose request a callback stopped.
    t->keptFromUnaskedBytes_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->requestSent_ = true;
  return CURL_PREREQFUNC_OK;
}

// Whether the connection at hand speaks HTTP/2, as its TLS handshake agreed.
// Without TLS it speaks HTTP/1.1: nothing here asks libcurl for HTTP/2 in
// the clear.
bool Transfer::onMultiplexedConnection() const {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
      tls->internals == nullptr)
    return false;
  // A TLS library whose handshake cannot be asked: taken for HTTP/2, so its
  // connections are shared as libcurl shares them.
  if (tls->backend != CURLSSLBACKEND_OPENSSL) return true;
  const unsigned char* protocol = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(tls->internals), &protocol, &length);
  return std::string_view(reinterpret_cast<const char*>(protocol), protocol != nullptr ? length : 0) == "h2";
}

void Transfer::useConnections(Connections& connections) {
  connections_ = &connections;
  curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &Connections::onOpened);
  curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, &connections);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &Connections::onClose);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, &connections);
}

void Transfer::reportUpload(curl_off_t sent, curl_off_t expected) {
  if (sent <= uploadReported_) return;
  uploadReported_ = sent;
  postProgress([progress = progress_, sent = static_cast<int64_t>(sent),
                expected = static_cast<int64_t>(expected > 0 ? expected : -1)] { progress->upload(sent, expected); });
}

void Transfer::postProgress(std::function<void()> report) {
  MutexLock lock(mutex_);
  if (finished_) return;
  // Queued under the lock, never run here: it comes before the completion.
  DispatchQueue::main()->async(std::move(report));
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t bytes = size * count;
  if (!t->account(bytes)) return 0;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new status line: a redirect or an interim reply came before; only the
    // final response's headers count.
    t->response_.headers.clear();
    t->response_.body.clear();
    return bytes;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return bytes;  // blank line or junk
  t->response_.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return bytes;
}

size_t Transfer::onReadBody(char* buffer, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = std::fread(buffer, 1, size * count, t->bodyFile_);
  if (n == 0 && std::ferror(t->bodyFile_)) {
    t->bodyReadFailed_ = true;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

int Transfer::onSeekBody(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(self);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return fseeko(t->bodyFile_, static_cast<off_t>(offset), SEEK_SET) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

Error Transfer::errorFor(CURLcode code) const {
  ErrorCode mapped = ErrorCode::transferFailed;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: mapped = ErrorCode::timedOut; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: mapped = ErrorCode::cannotFindHost; break;
    case CURLE_COULDNT_CONNECT: mapped = ErrorCode::cannotConnect; break;
    case CURLE_URL_MALFORMAT: mapped = ErrorCode::badURL; break;
    case CURLE_UNSUPPORTED_PROTOCOL: mapped = ErrorCode::unsupportedURL; break;
    case CURLE_TOO_MANY_REDIRECTS: mapped = ErrorCode::tooManyRedirects; break;
    case CURLE_WEIRD_SERVER_REPLY: mapped = ErrorCode::badServerResponse; break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: mapped = ErrorCode::connectionLost; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: mapped = ErrorCode::serverCertificateUntrusted; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE: mapped = ErrorCode::tlsFailure; break;
    case CURLE_WRITE_ERROR:
      if (tooLarge_) mapped = ErrorCode::responseTooLarge;
      break;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      if (bodyReadFailed_) mapped = ErrorCode::cannotReadBody;
      break;
    default: break;
  }
  std::string reason = errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_easy_strerror(code);
  Error error = makeError(mapped, reason);
  error.userInfo.set(std::string(kCurlCodeKey), Value(static_cast<int>(code)));
  return error;
}

// A transfer goes again once, on a new connection, its body from its start,
// when the kept-alive connection it took failed it:
// - something waited to be read on it as the request was about to go (see
//   Connections): the request was kept from it and never left;
// - it was lost before any byte of the reply came. A server closes a
//   kept-alive connection once it has been idle for the server's time, and
//   may do so just as libcurl takes it for the next request, too late for
//   libcurl to see it closed. libcurl then sends a request again by itself
//   on a new connection when the loss shows as it waits for the reply, but
//   not when it shows as it streams a body from a file: a signed slip's
//   upload would end in a lost connection, the server never having had it;
// - it was answered 408: the server's idle time ran out as the request went,
//   and the server says it did not take it (a 408 that comes before the
//   request left is caught by the first case).
// The last two only for a request that may go out twice (not sendOnce; one
// sendOnce never takes a kept-alive connection anyway). A connection made for
// the request and lost, or its 408, is an outcome the caller hears of.
bool Transfer::goesAgainOnANewConnection(CURLcode code) {
  if (wentAgain_) return false;
  const bool mayGoTwice = !request_.sendOnce && onKeptAliveConnection_;
  const char* what = nullptr;
  if (code == CURLE_ABORTED_BY_CALLBACK && keptFromUnaskedBytes_) {
    what = "had bytes on it that no request asked for";
  } else if (mayGoTwice && received_ == 0 &&
             (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING)) {
    what = "was closed under it";
  } else if (mayGoTwice && code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status == 408) what = "was closed as it went (408)";
  }
  if (what == nullptr) return false;
  if (isFinished()) return false;  // a time-out or a cancel came first: the worker drops it
  if (bodyFile_ != nullptr && fseeko(bodyFile_, 0, SEEK_SET) != 0) return false;
  log::debug(kLogTag, "the kept-alive connection for " + urlForLog(request_.url) + " " + what +
                          ": the request goes again on a new connection");
  wentAgain_ = true;
  keptFromUnaskedBytes_ = false;
  response_ = {};
  received_ = 0;
  errorBuffer_[0] = '\0';
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  return true;
}

HttpResult Transfer::collect(CURLcode code) {
  if (code != CURLE_OK) {
    Error error = errorFor(code);
    log::debug(kLogTag, "request to " + urlForLog(request_.url) + " failed: " +
                            error.localizedDescription());
    return {std::nullopt, std::move(error)};
  }
  if (progress_->upload) {
    // The last figures, in case the transfer ended between two progress calls.
    curl_off_t sent = 0;
    curl_off_t expected = -1;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &expected);
    reportUpload(sent, expected);
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
  HttpResponse response = std::move(response_);
  response.status = static_cast<int>(status);
  response.url = effective != nullptr ? effective : request_.url;
  return {std::move(response), std::nullopt};
}

void Transfer::setTimer(std::shared_ptr<Timer> timer) {
  MutexLock lock(mutex_);
  if (finished_) {
    lock.unlock();
    timer->invalidate();
    return;
  }
  timer_ = std::move(timer);
}

bool Transfer::finish(HttpResult result) {
  HttpClient::Completion completion;
  std::shared_ptr<Timer> timer;
  WorkToken token;
  bool queuedOnMain = false;
  {
    MutexLock lock(mutex_);
    if (finished_) return false;
    finished_ = true;
    // A failure after the request went out leaves its outcome unknown: the
    // caller must not take it for a request the server never had. Read in
    // the step that decides, so no request leaves unmarked from here on.
    if (result.error && requestSent_) result.error->userInfo.set(std::string(kRequestSentKey), Value(true));
    completion.swap(completion_);
    timer.swap(timer_);
    // Queued under the lock: every progress report queued before runs first,
    // and none is queued after.
    if (completion && deliverOnMain_) {
      // The count drops on main, as the completion runs: whoever waits on
      // main for requests to end is woken by this block and finds the count
      // down. Dropped on this thread after the block was queued, it could
      // come after main had run the block and gone back to sleep, leaving
      // the waiter asleep with nothing more to wake it.
      // A block dropped unrun (main closed for exit, a test's reset) still
      // takes its request off the count.
      // The work token goes only once the completion has run (or with the
      // block, dropped unrun): whatever the completion starts has taken its
      // own by then, so a wait for the app to be still never sees a gap.
      struct Counted {
        ~Counted() { --gInFlight; }
      };
      DispatchQueue::main()->async([completion = std::move(completion), result = std::move(result),
                                    counted = std::make_shared<Counted>(),
                                    token = std::make_shared<WorkToken>(std::move(token_))]() mutable {
        counted.reset();
        completion(std::move(result));
        completion = nullptr;
        token.reset();
      });
      completion = nullptr;
      queuedOnMain = true;
    }
    token = std::move(token_);  // still here: nothing was queued on main
  }
  if (timer) timer->invalidate();
  if (completion) completion(std::move(result));
  // Only now: whoever sees the count drop finds the completion run.
  if (!queuedOnMain) --gInFlight;
  token.release();
  return true;
}

void Transfer::fail(Error error) {
  if (!finish({std::nullopt, std::move(error)})) return;
  if (auto engine = engine_.lock()) engine->drop(shared_from_this());
}

}  // namespace detail

// ------------------------------------------------------------------ task

Task::Task(uint64_t identifier, std::weak_ptr<detail::Transfer> transfer)
    : identifier_(identifier), transfer_(std::move(transfer)) {}

void Task::cancel() {
  if (auto transfer = transfer_.lock()) transfer->fail(makeError(ErrorCode::cancelled));
}

bool Task::isFinished() const {
  auto transfer = transfer_.lock();
  return !transfer || transfer->isFinished();
}

// ------------------------------------------------------------------ client

namespace {
// The stop joins the worker, as the reset does.
SingleInstance<HttpClient>& sharedClient() {
  static SingleInstance<HttpClient> slot("HttpClient", &HttpClient::resetForTesting, &HttpClient::resetForTesting);
  return slot;
}
std::atomic<uint64_t> nextTaskId{1};
}  // namespace

HttpClient::HttpClient() : engine_(std::make_shared<detail::Engine>()) { engine_->start(); }

HttpClient::~HttpClient() { engine_->stop(); }

std::shared_ptr<HttpClient> HttpClient::shared() {
  // libcurl (and OpenSSL under it) first: their exit-time cleanup then runs
  // after the shared client's destructor has joined the worker.
  globalInit();
  return sharedClient().instance();
}

// Drops the client outside the lock: its destructor joins the old worker.
void HttpClient::resetForTesting() { sharedClient().reset(); }

size_t HttpClient::inFlightCount() { return detail::gInFlight.load(); }

std::shared_ptr<Task> HttpClient::send(HttpRequest request, Completion completion, HttpProgress progress) {
  const std::optional<Duration> timeout = request.timeout;
  auto transfer = std::make_shared<detail::Transfer>(std::move(request), std::move(completion), engine_,
                                                     std::move(progress));
  auto task = std::make_shared<Task>(nextTaskId.fetch_add(1), transfer);
  if (auto problem = transfer->prepare()) {
    transfer->releaseHandle();
    transfer->finish({std::nullopt, std::move(*problem)});
    return task;
  }
  if (timeout) {
    std::weak_ptr<detail::Transfer> weak = transfer;
    auto timer = Timer::create(*timeout, false, [weak](Timer&) {
      if (auto t = weak.lock()) t->fail(makeError(ErrorCode::timedOut));
    });
    RunLoop::main()->addTimer(timer, kCommonModes);
    transfer->setTimer(timer);
  }
  engine_->add(std::move(transfer));
  return task;
}

HttpResult HttpClient::sendSynchronously(HttpRequest request) {
  struct Outcome {
    Mutex mutex;
    std::optional<HttpResult> result GUARDED_BY(mutex);
  };
  auto outcome = std::make_shared<Outcome>();
  auto clock = Clock::currentShared();
  const TimeTicks deadline = request.timeout ? clock->deadlineAfter(*request.timeout) : kNoDeadline;
  auto transfer = std::make_shared<detail::Transfer>(
      std::move(request),
      [outcome](HttpResult result) {
        MutexLock lock(outcome->mutex);
        outcome->result = std::move(result);  // the release wakes the waiter
      },
      engine_, HttpProgress{}, false);
  if (auto problem = transfer->prepare()) {
    transfer->releaseHandle();
    transfer->finish({std::nullopt, std::move(*problem)});
  } else {
    engine_->add(transfer);
  }
  MutexLock lock(outcome->mutex);
  auto decided = [&] {
    outcome->mutex.assertHeld();
    return outcome->result.has_value();
  };
  if (!outcome->mutex.awaitUntil(decided, deadline)) {
    // Not under the lock: the time-out's completion may run on this thread.
    lock.unlock();
    transfer->fail(makeError(ErrorCode::timedOut));
    lock.lock();
    // The worker may have decided first and be about to deliver.
    outcome->mutex.await(decided);
  }
  return std::move(*outcome->result);
}

}  // namespace platform::net
