#include "platform/net/http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kept_alive_server.h"
#include "net_test_support.h"
#include "support/raw_http_server.h"
#include "platform/net/url_encoding.h"

using platform::Bytes;
using platform::RunLoop;
using platform::net::ErrorCode;
using platform::net::HttpClient;
using platform::net::HttpMethod;
using platform::net::HttpRequest;
using platform::net::HttpResult;
using platform::net::isError;
using platform::net::requestWasSent;
using platform::net::detail::WorkerPoint;
using namespace std::chrono_literals;

namespace {

// Collects completions and checks that each ran on the main thread.
struct Outcome {
  int calls = 0;
  bool onMain = true;
  HttpResult result;

  HttpClient::Completion completion() {
    return [this](HttpResult r) {
      ++calls;
      onMain = onMain && RunLoop::isMainThread();
      result = std::move(r);
    };
  }
};

// Bytes that are not text, in a file of their own that goes with them: the
// body of a request that streams it from the file.
struct FileBody {
  FileBody(const std::string& name, int step, size_t size = 3000)
      : path(std::filesystem::temp_directory_path() /
             ("kuvaro-net-" + name + "-" + std::to_string(::getpid()) + ".bin")) {
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * step % 256));
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~FileBody() { std::filesystem::remove(path); }
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  std::string bytes;
  std::filesystem::path path;
};

// A request without a body and one that streams its body from a file: the
// two a connection lost under them treats apart.
struct MethodCase {
  const char* what;
  HttpMethod method;
};
constexpr MethodCase kWithAndWithoutFileBody[] = {{"a GET", HttpMethod::get}, {"a POST of a file body", HttpMethod::post}};

class HttpClientTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    auto& r = server.routes();
    r.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.set_header("X-Reply", "yes");
      res.set_content("a=" + req.get_param_value("a") + ";b=" + req.get_param_value("b") +
                          ";h=" + req.get_header_value("X-Kuvaro"),
                      "text/plain; charset=GBK");
    });
    r.Get("/fault", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 500;
      res.set_content("fault", "text/plain");
    });
    r.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100, 'x'), "text/plain");
    });
    r.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/echo?a=hopped");
    });
    r.Get("/tofile", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    r.Get("/who", [this](const httplib::Request& req, httplib::Response& res) {
      arrivals.update([&] { remotePorts.push_back(req.remote_port); });
      res.set_content("seen", "text/plain");
    });
    // A redirect to the very place asked for, with the status the path names.
    auto again = [this](const httplib::Request& req, httplib::Response& res) {
      arrivals.update([&] { againBodies.push_back(req.body); });
      res.set_redirect(req.path, std::stoi(req.matches[1]));
      res.set_content("moved", "text/plain");
    };
    r.Get(R"(/again/(\d+))", again);
    r.Post(R"(/again/(\d+))", again);
    r.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      slowEntered.set();
      release.waitFor("the test to let the slow reply go");
      res.set_content("late", "text/plain");
    });
    // It writes a reply's head and body apart: with Nagle's wait, the body of
    // a reply on a kept-alive connection would wait for the client's delayed
    // acknowledgement of the head, some tens of milliseconds.
    r.set_tcp_nodelay(true);
    server.start();
  }
  void TearDown() override {
    release.set();
    client.reset();  // joins the worker before the server goes
    server.stop();
    NetTest::TearDown();
  }

  // Sends the request and pumps main until its completion: true when it was
  // answered (the connection it took stays alive for the next one).
  bool answered(const HttpRequest& request) {
    Outcome out;
    client->send(request, out.completion());
    if (!pumpUntil("the request's completion on main", [&] { return out.calls > 0; })) return false;
    EXPECT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
    return out.result.ok();
  }

  nettest::LocalServer server;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  std::atomic<int> hits{0};
  kuvaro::testing::Signal arrivals;  // guards the two lists below
  std::vector<int> remotePorts;  // of each request to /who, in arrival order
  std::vector<std::string> againBodies;  // of each request to /again/...
  kuvaro::testing::Flag slowEntered;
  kuvaro::testing::Flag release;
};

TEST_F(HttpClientTest, GetWithQueryAndHeadersCompletesOnceOnMain) {
  Outcome out;
  HttpRequest request = HttpRequest::get(server.url("/echo?a=x%20y&b=3"), 30s);
  request.headers = {{"X-Kuvaro", "1"}};
  client->send(request, out.completion());
  ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
  pump();

  EXPECT_EQ(out.calls, 1);
  EXPECT_TRUE(out.onMain);
  ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
  EXPECT_FALSE(out.result.error);
  const auto& response = *out.result.response;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.bodyText(), "a=x y;b=3;h=1");
  EXPECT_EQ(response.header("x-reply"), "yes");
  EXPECT_EQ(response.textEncodingName(), "gbk");
  EXPECT_EQ(response.url, server.url("/echo?a=x%20y&b=3"));
}

// Whoever waits on main for the requests in flight to end (the terminal front,
// the tests' pumps) is woken by the completion: the count must have dropped by
// the time it runs, or the waiter sleeps on with nothing left to wake it.
TEST_F(HttpClientTest, ACompletionOnMainRunsWithItsRequestNoLongerCounted) {
  int seenCounted = 0;
  for (int i = 0; i < 100; ++i) {
    bool done = false;
    client->send(HttpRequest::get(server.url("/echo?a=1"), 30s), [&](HttpResult) {
      seenCounted += HttpClient::inFlightCount() != 0;
      done = true;
    });
    ASSERT_TRUE(pumpUntil("the completion on main", [&] { return done; }));
  }
  EXPECT_EQ(seenCounted, 0);
}

TEST_F(HttpClientTest, PostBodyStreamedFromFileArrivesByteExact) {
  // A multipart body as the uploads build it, with binary image bytes inside.
  const std::string boundary = "---------------------------0123456789abcdef0123456789abcdef";
  std::string body = "--" + boundary + "\r\n" +
                     "Content-Disposition: form-data; name=\"image\"; filename=\"42.png\"\r\n" +
                     "Content-Type: image/jpeg\r\n\r\n";
  for (int i = 0; i < 3000; ++i) body.push_back(static_cast<char>(i * 7 % 256));
  body += "\r\n\r\n--" + boundary + "--";
  auto path = std::filesystem::temp_directory_path() /
              ("kuvaro-net-upload-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << body;

  kuvaro::testing::RawHttpServer raw;
  Outcome out;
  HttpRequest request = HttpRequest::postFile(raw.url("/mobile/signUpload"), path.string(), 60s);
  request.headers = {{"connection", "Keep-Alive"},
                     {"Charset", "UTF-8"},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  client->send(request, out.completion());
  ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
  std::filesystem::remove(path);
  ASSERT_EQ(raw.hits().size(), 1u);
  const auto hit = raw.hits().front();

  ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
  EXPECT_EQ(out.result.response->status, 200);
  EXPECT_EQ(out.result.response->bodyText(), "stored");
  EXPECT_EQ(hit.body, body);
  EXPECT_TRUE(hit.head.starts_with("POST /mobile/signUpload HTTP/1.1\r\n")) << hit.head;
  EXPECT_NE(hit.head.find("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n"),
            std::string::npos);
  EXPECT_NE(hit.head.find("\r\nCharset: UTF-8\r\n"), std::string::npos);
  EXPECT_EQ(hit.head.find("Expect:"), std::string::npos);  // no 100-continue round trip
}

// A request sent once carries no Expect header, even one its caller set: a
// 417 answer to "Expect: 100-continue" makes libcurl send the whole request
// again without it. In memory or streamed from a file, the body goes at once.
TEST_F(HttpClientTest, ARequestSentOnceCarriesNoExpectHeaderEvenItsCallers) {
  const std::string body(3000, 'b');
  auto path = std::filesystem::temp_directory_path() /
              ("kuvaro-net-expect-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << body;
  struct Case {
    const char* what;
    bool fromFile;
    const char* name;  // of the caller's header
  };
  for (const Case& c : {Case{"a body in memory", false, "Expect"}, Case{"a file body", true, "expect"}}) {
    SCOPED_TRACE(c.what);
    kuvaro::testing::RawHttpServer raw;
    const std::string url = raw.url("/merreg/register");
    HttpRequest request = c.fromFile ? HttpRequest::postFile(url, path.string(), 60s)
                                     : HttpRequest::post(url, Bytes(body.begin(), body.end()), 60s);
    request.headers = {{c.name, "100-continue"}, {"Content-Type", "application/octet-stream"}};
    request.sendOnce = true;
    Outcome out;
    client->send(request, out.completion());
    ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
    ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
    const auto hits = raw.hits();
    ASSERT_EQ(hits.size(), 1u);
    std::string head = hits[0].head;
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(head.find("\r\nexpect:"), std::string::npos) << hits[0].head;
    EXPECT_EQ(hits[0].body, body);
  }
  std::filesystem::remove(path);
}

// A payment server may act on a request and go away before it answers. Sent
// again on a new connection, as libcurl does by itself when a kept-alive
// connection dies under a request, a withdrawal or a sale would go through
// twice. A request sent once, with a kept-alive connection to that server at
// hand, goes out on a connection of its own and ends in a lost connection,
// marked sent, with the server having had it once.
TEST_F(HttpClientTest, ARequestWhoseConnectionDiesUnderItIsNotSentAgain) {
  const FileBody body("once", 13);
  for (const MethodCase& c : kWithAndWithoutFileBody) {
    SCOPED_TRACE(c.what);
    nettest::KeptAliveServer raw(/*hangUpOn=*/1);
    ASSERT_TRUE(answered(HttpRequest::get(raw.url("/mobile/balance"), 30s)));

    Outcome out;
    const std::string url = raw.url("/mobile/withdraw");
    HttpRequest request =
        c.method == HttpMethod::get ? HttpRequest::get(url, 30s) : HttpRequest::postFile(url, body.path, 30s);
    request.sendOnce = true;
    client->send(request, out.completion());
    ASSERT_TRUE(pumpUntil("the second request's completion on main", [&] { return out.calls > 0; }));
    const auto hits = raw.hits();
    EXPECT_EQ(hits.size(), 2u) << "the server had the second request once";
    if (hits.size() >= 2) {
      EXPECT_EQ(hits[1].target, "/mobile/withdraw");
      EXPECT_EQ(hits[1].body, c.method == HttpMethod::get ? std::string() : body.bytes);
    }
    if (out.result.ok()) {
      ADD_FAILURE() << "answered " << out.result.response->status;
      continue;
    }
    EXPECT_TRUE(isError(*out.result.error, ErrorCode::connectionLost))
        << out.result.error->code << " " << out.result.error->localizedDescription();
    EXPECT_TRUE(requestWasSent(*out.result.error));
  }
}

// Does `what` to the server once, as libcurl is about to send a request on a
// connection it took from those kept alive, after the client looked at that
// connection: too late for either to see it. Letting go of it, the hook goes
// too.
class AsARequestGoes {
 public:
  explicit AsARequestGoes(std::function<void()> what) {
    // The hook is called through copies: what it remembers is shared.
    platform::net::detail::setWorkerHookForTesting(
        [what = std::move(what), done = std::make_shared<bool>(false)](WorkerPoint point, size_t) {
          // Worker only, so no lock.
          if (point != WorkerPoint::requestReady || *done) return;
          *done = true;
          what();
        });
  }
  ~AsARequestGoes() { platform::net::detail::setWorkerHookForTesting(nullptr); }
  AsARequestGoes(const AsARequestGoes&) = delete;
  AsARequestGoes& operator=(const AsARequestGoes&) = delete;
};

// What a server says on a connection kept alive for the next request, which
// no request asked for: a faulty server's or proxy's second answer, or the
// 408 a server writes before it closes a connection idle for its time.
struct UnaskedCase {
  const char* what;
  const char* bytes;
  bool thenEnd;  // the server closes its side after them
};
constexpr UnaskedCase kIdle408 = {"a 408 and the close of an idle connection",
                                  "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                                  true};
constexpr UnaskedCase kUnasked[] = {
    {"a 200 nobody asked for", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\napproved", false},
    kIdle408,
};

// The next request (a list, a signed slip's upload) must not read them as its
// answer: it goes on a new connection before a byte of it is sent on the
// old one, and reads the server's own answer.
TEST_F(HttpClientTest, AKeptAliveConnectionWithBytesNoRequestAskedForIsNotUsedAgain) {
  const FileBody body("unasked", 19);
  for (const UnaskedCase& unasked : kUnasked) {
    for (const MethodCase& c : kWithAndWithoutFileBody) {
      SCOPED_TRACE(std::string(unasked.what) + ", then " + c.what);
      nettest::KeptAliveServer raw;
      ASSERT_TRUE(answered(HttpRequest::get(raw.url("/mobile/list"), 30s)));
      ASSERT_TRUE(raw.sayToIdleConnections(unasked.bytes, unasked.thenEnd));

      Outcome out;
      const std::string url = raw.url("/mobile/signUpload");
      HttpRequest request =
          c.method == HttpMethod::get ? HttpRequest::get(url, 30s) : HttpRequest::postFile(url, body.path, 30s);
      request.followsRedirects = c.method == HttpMethod::get;
      client->send(request, out.completion());
      ASSERT_TRUE(pumpUntil("the second request's completion on main", [&] { return out.calls > 0; }));
      ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
      EXPECT_EQ(out.result.response->status, 200);
      EXPECT_EQ(out.result.response->bodyText(), "stored");
      const auto hits = raw.hits();
      ASSERT_EQ(hits.size(), 2u) << "requests the server had";
      EXPECT_EQ(hits[1].body, c.method == HttpMethod::get ? std::string() : body.bytes);
      EXPECT_NE(hits[1].connection, hits[0].connection) << "it went on a new connection";
    }
  }
}

// A server closes a kept-alive connection once it has been idle for the
// server's time, silently or saying 408 first, and may do so just as the
// client takes it for the next request, too late for the client to see it.
// A request whose second copy changes nothing (a list, the upload of a signed
// slip) then goes again once on a new connection and reads the server's own
// answer: the merchant is not told of a network error that never was.
// libcurl sends a GET again by itself when the close shows as it waits for
// the reply; the body streamed from a file is larger than what the
// connection takes at once, so the close shows as it is sent, which libcurl
// does not mend; and libcurl takes a 408 for the answer. Those go again only
// by the client's own resend.
TEST_F(HttpClientTest, AKeptAliveConnectionClosedAsTheNextRequestTakesItCostsThatRequestNothing) {
  const FileBody body("idle", 17, 1 << 20);
  struct Closing {
    const char* what;
    std::function<bool(nettest::KeptAliveServer&)> close;
    size_t hitsAtMost;  // the server may read the request it crossed with a 408
  };
  const Closing closings[] = {
      {"closed", [](nettest::KeptAliveServer& raw) { return raw.closeIdleConnections(); }, 2},
      {"closed with a 408",
       [](nettest::KeptAliveServer& raw) { return raw.sayToIdleConnections(kIdle408.bytes, kIdle408.thenEnd); }, 3},
  };
  for (const Closing& closing : closings) {
    for (const MethodCase& c : kWithAndWithoutFileBody) {
      SCOPED_TRACE(std::string(closing.what) + ", under " + c.what);
      nettest::KeptAliveServer raw;
      ASSERT_TRUE(answered(HttpRequest::get(raw.url("/mobile/list"), 30s)));

      Outcome out;
      {
        AsARequestGoes idle([&] { EXPECT_TRUE(closing.close(raw)); });
        const std::string url = raw.url("/mobile/signUpload");
        client->send(
            c.method == HttpMethod::get ? HttpRequest::get(url, 30s) : HttpRequest::postFile(url, body.path, 30s),
            out.completion());
        ASSERT_TRUE(pumpUntil("the second request's completion on main", [&] { return out.calls > 0; }));
      }
      ASSERT_TRUE(out.result.ok()) << out.result.error->code << " " << out.result.error->localizedDescription();
      EXPECT_EQ(out.result.response->status, 200);
      EXPECT_EQ(out.result.response->bodyText(), "stored");
      // Beside them the server may have read the request on the connection
      // it closed with a 408, before or after the new one.
      const auto hits = raw.hits();
      ASSERT_GE(hits.size(), 2u) << "requests the server had";
      EXPECT_LE(hits.size(), closing.hitsAtMost) << "requests the server had";
      std::vector<nettest::KeptAliveServer::Hit> again;
      std::copy_if(hits.begin(), hits.end(), std::back_inserter(again),
                   [&](const auto& hit) { return hit.connection != hits.front().connection; });
      ASSERT_EQ(again.size(), 1u) << "it went again once, on a new connection";
      EXPECT_EQ(again[0].target, "/mobile/signUpload");
      EXPECT_EQ(again[0].body, c.method == HttpMethod::get ? std::string() : body.bytes);
    }
  }
}

// A 408 on a connection made for the request is its answer, as is every
// answer of a request sent once: the server may have had it whole.
TEST_F(HttpClientTest, A408OnAConnectionMadeForTheRequestIsItsAnswer) {
  for (const bool sendOnce : {false, true}) {
    SCOPED_TRACE(sendOnce ? "sent once" : "a plain request");
    kuvaro::testing::RawHttpServer timedOut("text/plain", "", "408 Request Timeout");
    HttpRequest request = HttpRequest::get(timedOut.url("/mobile/list"), 30s);
    request.sendOnce = sendOnce;
    Outcome out;
    client->send(request, out.completion());
    ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
    ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
    EXPECT_EQ(out.result.response->status, 408);
    EXPECT_EQ(timedOut.hits().size(), 1u) << "requests the server had";
  }
}

// What a TLS connection carries besides the replies (the session tickets that
// follow its handshake) leaves a kept-alive one clean: the next request takes
// it.
TEST_F(HttpClientTest, AKeptAliveTlsConnectionIsShared) {
  nettest::SelfSignedIdentity identity;
  nettest::LocalServer tls(std::make_unique<httplib::SSLServer>(identity.cert, identity.key));
  tls.routes().Get("/who", [this](const httplib::Request& req, httplib::Response& res) {
    arrivals.update([&] { remotePorts.push_back(req.remote_port); });
    res.set_content("seen", "text/plain");
  });
  tls.start();
  struct Trusted {
    explicit Trusted(std::string pem) { platform::net::detail::setCertificateAuthorityForTesting(std::move(pem)); }
    ~Trusted() { platform::net::detail::setCertificateAuthorityForTesting(""); }
  } trusted(identity.pem());
  for (int i = 0; i < 3; ++i) {
    Outcome out;
    client->send(HttpRequest::get(tls.url("/who", "https"), 30s), out.completion());
    ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
    ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
  }
  // Its connection kept alive would hold the server's stop for some seconds.
  client.reset();
  std::vector<int> ports;
  {
    auto held = arrivals.lock();
    ports = remotePorts;
  }
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports, std::vector<int>(3, ports.front())) << "the requests came on one connection";
}

// Lists and pictures share kept-alive connections. A request sent once goes
// out on a connection of its own: none kept alive is taken for it, and its
// own is not kept for another.
TEST_F(HttpClientTest, PlainRequestsShareAConnectionAndOneSentOnceHasItsOwn) {
  const std::vector<bool> sendOnce = {true, false, true, false, true};
  for (size_t i = 0; i < sendOnce.size(); ++i) {
    Outcome out;
    HttpRequest request = HttpRequest::get(server.url("/who?n=" + std::to_string(i)), 30s);
    request.sendOnce = sendOnce[i];
    client->send(request, out.completion());
    ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
    ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
  }
  std::vector<int> ports;
  {
    auto held = arrivals.lock();
    ports = remotePorts;
  }
  ASSERT_EQ(ports.size(), sendOnce.size());
  EXPECT_EQ(ports[1], ports[3]) << "the plain requests came on one connection";
  for (size_t i = 0; i < sendOnce.size(); ++i) {
    if (sendOnce[i]) {
      EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[i]), 1) << "request " << i << " shared its connection";
    }
  }
}

// A redirect back to where a payment went, once the server has acted on it,
// would send the payment a second time. A request sent once follows none: the
// 3xx reply is its response; so does one that asks to follow none (an upload
// that stands on its own address's answer). A plain request follows, up to
// the limit.
TEST_F(HttpClientTest, ARequestSentOnceTakesARedirectForItsResponse) {
  std::string body(3000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 11 % 256);
  auto file = std::filesystem::temp_directory_path() /
              ("kuvaro-net-again-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary) << body;

  struct Case {
    const char* what;
    HttpMethod method;
    int status;
    bool sendOnce;
    bool followsRedirects = true;
  };
  const std::vector<Case> cases = {
      {"a GET sent once, answered 302", HttpMethod::get, 302, true},
      {"a GET sent once, answered 307", HttpMethod::get, 307, true},
      {"a POST of a file body sent once, answered 307", HttpMethod::post, 307, true},
      {"a POST of a file body that follows none, answered 303", HttpMethod::post, 303, false, false},
      {"a POST of a file body that follows none, answered 307", HttpMethod::post, 307, false, false},
      {"a plain GET, answered 302", HttpMethod::get, 302, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    arrivals.update([&] { againBodies.clear(); });
    const std::string path = "/again/" + std::to_string(c.status);
    const std::string url = server.url(path);
    HttpRequest request =
        c.method == HttpMethod::get ? HttpRequest::get(url, 30s) : HttpRequest::postFile(url, file, 30s);
    request.sendOnce = c.sendOnce;
    request.followsRedirects = c.followsRedirects;
    Outcome out;
    client->send(request, out.completion());
    ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
    std::vector<std::string> bodies;
    {
      auto held = arrivals.lock();
      bodies = againBodies;
    }
    if (!c.sendOnce && c.followsRedirects) {
      EXPECT_EQ(bodies.size(), static_cast<size_t>(HttpClient::kMaxRedirects + 1)) << "requests the server had";
      ASSERT_TRUE(out.result.error);
      EXPECT_TRUE(isError(*out.result.error, ErrorCode::tooManyRedirects)) << out.result.error->code;
      continue;
    }
    EXPECT_EQ(bodies, std::vector<std::string>{c.method == HttpMethod::get ? std::string() : body})
        << "the server had the request " << bodies.size() << " times";
    if (!out.result.ok()) {
      ADD_FAILURE() << "failed: " << out.result.error->localizedDescription();
      continue;
    }
    const auto& response = *out.result.response;
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Location"), path);
    EXPECT_EQ(response.bodyText(), "moved");
    EXPECT_EQ(response.url, url);
  }
  std::filesystem::remove(file);
}

// A 307 sends the request on to another place with its body: a body streamed
// from a file is read again from its start.
TEST_F(HttpClientTest, AFileBodyRedirectedWith307GoesWholeToTheNewPlace) {
  const FileBody body("moved", 7);

  kuvaro::testing::Signal received;
  std::vector<std::string> bodies;  // under received's lock
  nettest::LocalServer mover;
  mover.routes().Post("/old", [&](const httplib::Request& req, httplib::Response& res) {
    received.update([&] { bodies.push_back("old:" + req.body); });
    res.set_redirect("/new", 307);
  });
  mover.routes().Post("/new", [&](const httplib::Request& req, httplib::Response& res) {
    received.update([&] { bodies.push_back("new:" + req.body); });
    res.set_content("stored", "text/plain");
  });
  mover.start();

  Outcome out;
  client->send(HttpRequest::postFile(mover.url("/old"), body.path.string(), 30s), out.completion());
  ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
  ASSERT_TRUE(out.result.ok()) << out.result.error->localizedDescription();
  EXPECT_EQ(out.result.response->bodyText(), "stored");
  EXPECT_EQ(out.result.response->url, mover.url("/new"));
  {
    auto held = received.lock();
    EXPECT_EQ(bodies, (std::vector<std::string>{"old:" + body.bytes, "new:" + body.bytes}));
  }
  // Its connection kept alive would hold the server's stop until the server
  // gives up on it, some seconds.
  client.reset();
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseAndRedirectsStayOnHttp) {
  struct Case {
    std::string path;
    int status;  // 0: an error of `code` is expected
    ErrorCode code;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/fault", 500, {}, "fault"},
      {"/hop", 200, {}, "a=hopped;b=;h="},
      {"/tofile", 0, ErrorCode::unsupportedURL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome out;
    client->send(HttpRequest::get(server.url(c.path), 30s), out.completion());
    ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
    if (c.status == 0) {
      ASSERT_TRUE(out.result.error);
      EXPECT_TRUE(isError(*out.result.error, c.code)) << out.result.error->code;
      EXPECT_FALSE(out.result.response);
    } else {
      ASSERT_TRUE(out.result.ok());
      EXPECT_EQ(out.result.response->status, c.status);
      EXPECT_EQ(out.result.response->bodyText(), c.body);
    }
  }
}

TEST_F(HttpClientTest, TimeOutRunsThroughTheClock) {
  Outcome out;
  client->send(HttpRequest::get(server.url("/slow"), 30s), out.completion());
  ASSERT_TRUE(slowEntered.waitFor("the server to hold the slow request"));

  // The date set forward an hour does not bring the time-out on early...
  // The worker sleeps on the held request's socket meanwhile: the advance
  // does not wait for it as for a thread of the clock.
  ::testing::internal::CaptureStderr();
  clock->stepWallClock(3600);
  clock->advance(29.9);
  pump();
  EXPECT_EQ(out.calls, 0);

  // ...nor set back two hours put it off.
  clock->stepWallClock(-2 * 3600);
  clock->advance(0.2);
  pump();
  pump();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("did not settle"), std::string::npos);
  ASSERT_EQ(out.calls, 1);
  EXPECT_TRUE(out.onMain);
  ASSERT_TRUE(out.result.error);
  EXPECT_TRUE(isError(*out.result.error, ErrorCode::timedOut));
  EXPECT_EQ(out.result.error->code, -1001);
  EXPECT_TRUE(requestWasSent(*out.result.error)) << "the server had the request: its outcome is unknown";

  // The late reply, once the server lets it go, does not make a second call.
  release.set();
  client.reset();
  pump();
  EXPECT_EQ(out.calls, 1);
}

TEST_F(HttpClientTest, CancelEndsOnceWithCancelledAndLeavesADecidedOutcomeAlone) {
  Outcome slow;
  auto task = client->send(HttpRequest::get(server.url("/slow")), slow.completion());
  ASSERT_TRUE(slowEntered.waitFor("the server to hold the slow request"));
  EXPECT_FALSE(task->isFinished());
  task->cancel();
  task->cancel();
  EXPECT_TRUE(task->isFinished());
  ASSERT_TRUE(pumpUntil("the cancelled request's completion on main", [&] { return slow.calls > 0; }));
  pump();
  EXPECT_EQ(slow.calls, 1);
  ASSERT_TRUE(slow.result.error);
  EXPECT_TRUE(isError(*slow.result.error, ErrorCode::cancelled));

  Outcome done;
  auto finished = client->send(HttpRequest::get(server.url("/echo?a=1")), done.completion());
  ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return done.calls > 0; }));
  finished->cancel();
  pump();
  EXPECT_EQ(done.calls, 1);
  EXPECT_TRUE(done.result.ok());
}

TEST_F(HttpClientTest, RefusedRequestsSendNothingAndStillCompleteOnce) {
  HttpRequest injected = HttpRequest::get(server.url("/echo"));
  injected.headers = {{"X-Name", "v\r\nX-Injected: 1"}};
  HttpRequest badName = HttpRequest::get(server.url("/echo"));
  badName.headers = {{"X Name", "v"}};
  HttpRequest getWithBody = HttpRequest::get(server.url("/echo"));
  getWithBody.body = {1, 2, 3};
  struct Case {
    const char* what;
    HttpRequest request;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"file scheme", HttpRequest::get("file:///etc/passwd"), ErrorCode::unsupportedURL},
      {"ftp scheme", HttpRequest::get("ftp://127.0.0.1/x"), ErrorCode::unsupportedURL},
      {"not a URL", HttpRequest::get("not a url"), ErrorCode::badURL},
      {"line break in a header", injected, ErrorCode::invalidRequest},
      {"space in a header name", badName, ErrorCode::invalidRequest},
      {"GET with a body", getWithBody, ErrorCode::invalidRequest},
      {"missing body file", HttpRequest::postFile(server.url("/upload"), "/nonexistent/body"),
       ErrorCode::cannotReadBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out;
    auto task = client->send(c.request, out.completion());
    EXPECT_TRUE(task->isFinished());
    EXPECT_EQ(out.calls, 0);  // never from inside send()
    pump();
    ASSERT_EQ(out.calls, 1);
    ASSERT_TRUE(out.result.error);
    EXPECT_TRUE(isError(*out.result.error, c.code)) << out.result.error->code;
    EXPECT_FALSE(requestWasSent(*out.result.error));
  }
  EXPECT_EQ(hits.load(), 0);
}

TEST_F(HttpClientTest, TransportFailuresAreErrors) {
  nettest::SelfSignedIdentity identity;
  nettest::LocalServer tls(std::make_unique<httplib::SSLServer>(identity.cert, identity.key));
  tls.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  tls.start();

  std::string refused = "http://127.0.0.1:" + std::to_string(nettest::unusedLoopbackPort()) + "/x";
  kuvaro::testing::RawHttpServer hangingUp;
  hangingUp.hangUp();

  HttpRequest big = HttpRequest::get(server.url("/big"));
  big.maxResponseBytes = 10;
  // Whether the failure came after the request went out: then the server may
  // have acted on it, and a caller must not take it for one never sent.
  struct Case {
    const char* what;
    HttpRequest request;
    ErrorCode code;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"self-signed certificate", HttpRequest::get(tls.url("/x", "https"), 30s),
       ErrorCode::serverCertificateUntrusted, false},
      {"connection refused", HttpRequest::get(refused, 30s), ErrorCode::cannotConnect, false},
      {"reply above the limit", big, ErrorCode::responseTooLarge, true},
      {"server gone with the request", HttpRequest::get(hangingUp.url("/x"), 30s), ErrorCode::connectionLost, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out;
    client->send(c.request, out.completion());
    ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return out.calls > 0; }));
    ASSERT_TRUE(out.result.error);
    EXPECT_FALSE(out.result.response);
    EXPECT_TRUE(isError(*out.result.error, c.code))
        << out.result.error->code << " " << out.result.error->localizedDescription();
    EXPECT_EQ(requestWasSent(*out.result.error), c.sent);
  }
  EXPECT_EQ(hangingUp.hits().size(), 1u);
}

// Stops the worker once on a request's way out, until the test lets it go:
// as libcurl is about to send it, or once the perform that sent it is over.
// Letting go of it, the hook goes too.
class WorkerStop {
 public:
  enum class Where { asItIsAboutToGo, onceItHasGone };

  explicit WorkerStop(Where where) : state_(std::make_shared<State>()) {
    platform::net::detail::setWorkerHookForTesting([state = state_, where](WorkerPoint point, size_t) {
      // Worker only, so no lock.
      if (state->stopped) return;
      if (point == WorkerPoint::requestReady) state->ready = true;
      const bool here = where == Where::asItIsAboutToGo ? point == WorkerPoint::requestReady
                                                        : state->ready && point == WorkerPoint::performed;
      if (!here) return;
      state->stopped = true;
      state->parked.set();
      state->go.waitFor("the test to let the worker go on");
    });
  }
  ~WorkerStop() {
    platform::net::detail::setWorkerHookForTesting(nullptr);
    goOn();
  }
  WorkerStop(const WorkerStop&) = delete;
  WorkerStop& operator=(const WorkerStop&) = delete;

  bool waitStopped() { return state_->parked.waitFor("the worker to stop on the request's way out"); }
  void goOn() { state_->go.set(); }

 private:
  struct State {
    kuvaro::testing::Flag parked;
    kuvaro::testing::Flag go;
    bool ready = false;
    bool stopped = false;
  };
  std::shared_ptr<State> state_;
};

// A time-out or a cancel decided on main while the worker sends the request:
// decided before the request leaves, it keeps the request from leaving (it is
// then reported as never sent, and the app may let the merchant try again);
// decided after, it finds the request marked sent. A request reported as never
// sent that reached the server would be charged twice.
TEST_F(HttpClientTest, AnOutcomeDecidedAsTheRequestGoesOutStopsItOrFindsItSent) {
  using Where = WorkerStop::Where;
  struct Case {
    const char* what;
    Where where;
    ErrorCode decided;
  };
  const std::vector<Case> cases = {
      {"time-out as it is about to go", Where::asItIsAboutToGo, ErrorCode::timedOut},
      {"cancel as it is about to go", Where::asItIsAboutToGo, ErrorCode::cancelled},
      {"time-out once it has gone", Where::onceItHasGone, ErrorCode::timedOut},
      {"cancel once it has gone", Where::onceItHasGone, ErrorCode::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kuvaro::testing::RawHttpServer raw;
    raw.neverAnswer();
    WorkerStop stop(c.where);
    Outcome out;
    auto task = client->send(HttpRequest::post(raw.url("/mobile/withdraw"), Bytes{'1', '0', '0'}, 30s),
                             out.completion());
    ASSERT_TRUE(stop.waitStopped());
    if (c.decided == ErrorCode::timedOut)
      advance(30.0);
    else
      task->cancel();
    ASSERT_TRUE(pumpUntil("the outcome's completion on main", [&] { return out.calls > 0; }));
    stop.goOn();
    ASSERT_TRUE(raw.waitForConnectionsEnded(1, "the request's connection to end"));

    ASSERT_TRUE(out.result.error);
    EXPECT_TRUE(isError(*out.result.error, c.decided)) << out.result.error->code;
    const bool gone = c.where == Where::onceItHasGone;
    EXPECT_EQ(requestWasSent(*out.result.error), gone);
    EXPECT_EQ(raw.hits().size(), gone ? 1u : 0u) << "requests the server had";
  }
}

TEST(PercentEncodeTest, KeepsOnlyTheUnreservedSet) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
      {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"", ""},
      {"中", "%E4%B8%AD"},
      {"{\"k\":1}/?#%", "%7B%22k%22%3A1%7D%2F%3F%23%25"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::net::percentEncode(c.in), c.out) << c.in;
}

}  // namespace
