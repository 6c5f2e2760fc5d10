// Progress reports and the blocking send of the HTTP client.

#include <atomic>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "platform/net/http_client.h"

using platform::RunLoop;
using platform::net::ErrorCode;
using platform::net::HttpClient;
using platform::net::HttpProgress;
using platform::net::HttpRequest;
using platform::net::HttpResult;
using platform::net::isError;
using namespace std::chrono_literals;

namespace {

// 307200 bytes, so /chunked writes 18 chunks of 16 KiB and then a last one of 12 KiB before it
// calls done().
constexpr size_t kReplySize = 300 * 1024;

class HttpProgressTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    auto& r = server.routes();
    // set_content gives this reply a known length, which the download progress is expected to
    // report as its expected total.
    r.Post("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(kReplySize, 'r'), "application/octet-stream");
    });
    r.Post("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // The provider is called again with the offset written so far. While the offset is below
      // kReplySize, it writes the next chunk. Once the offset reaches kReplySize, it ends the
      // stream. It returns true every time, so the reply is never cut short. No length is set,
      // which is why this case expects -1.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset < kReplySize) {
          std::string chunk(std::min<size_t>(16 * 1024, kReplySize - offset), 'c');
          sink.write(chunk.data(), chunk.size());
        } else {
          sink.done();
        }
        return true;
      });
    });
    r.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("a=" + req.get_param_value("a"), "text/plain");
    });
    // Holds the server's handler thread until the test sets release. slowEntered tells the test
    // that the request has reached the server.
    r.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      slowEntered.set();
      release.waitFor("the test to let the slow reply go");
      res.set_content("late", "text/plain");
    });
    server.start();
  }
  void TearDown() override {
    // Sets release before the client and server go, so a /slow handler that is still held returns
    // instead of waiting out its bound.
    release.set();
    client.reset();
    server.stop();
    NetTest::TearDown();
  }

  nettest::LocalServer server;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  kuvaro::testing::Flag slowEntered;
  kuvaro::testing::Flag release;
};

// One progress report as main saw it.
struct Report {
  int64_t bytes;
  int64_t expected;
  // Whether the report ran on the main run loop's thread.
  bool onMain;
  // Whether the completion had already run when this report came; each report should have false.
  bool afterCompletion;
};

}  // namespace

TEST_F(HttpProgressTest, ProgressRunsOnMainInOrderAndEndsBeforeTheCompletion) {
  const platform::Bytes body(200 * 1024, 0x5A);
  struct Case {
    const char* path;
    // -1 marks a reply whose length is not announced, as the chunked route sends.
    int64_t announced;  // what the reply announces as its length
  };
  for (const Case& c : {Case{"/sized", static_cast<int64_t>(kReplySize)}, Case{"/chunked", -1}}) {
    SCOPED_TRACE(c.path);
    std::vector<Report> sent;
    std::vector<Report> received;
    int completions = 0;
    HttpResult result;
    HttpProgress progress;
    // Both callbacks capture completions by reference, so any report that comes after the
    // completion is flagged.
    progress.upload = [&](int64_t bytes, int64_t expected) {
      sent.push_back({bytes, expected, RunLoop::isMainThread(), completions > 0});
    };
    progress.download = [&](int64_t bytes, int64_t expected) {
      received.push_back({bytes, expected, RunLoop::isMainThread(), completions > 0});
    };
    // Not a form: the server would hold a form body to a few kilobytes.
    HttpRequest request = HttpRequest::post(server.url(c.path), body, 30s);
    request.headers = {{"Content-Type", "application/octet-stream"}};
    client->send(request,
                 [&](HttpResult r) {
                   ++completions;
                   result = std::move(r);
                 },
                 progress);
    // pump() after the completion lets any report still queued behind it run, so a late report
    // shows up as afterCompletion.
    ASSERT_TRUE(pumpUntil("the upload's completion on main", [&] { return completions > 0; }));
    pump();
    ASSERT_TRUE(result.ok()) << result.error->localizedDescription();
    ASSERT_EQ(result.response->status, 200);
    ASSERT_EQ(result.response->body.size(), kReplySize);

    ASSERT_FALSE(sent.empty());
    ASSERT_FALSE(received.empty());
    // The last upload report should cover the whole 204800-byte body, with that same size as its
    // expected total.
    EXPECT_EQ(sent.back().bytes, static_cast<int64_t>(body.size()));
    EXPECT_EQ(sent.back().expected, static_cast<int64_t>(body.size()));
    EXPECT_EQ(received.back().bytes, static_cast<int64_t>(kReplySize));
    EXPECT_EQ(received.back().expected, c.announced);
    // For both lists: every report ran on main, came before the completion, and counted strictly
    // more bytes than the report before it.
    for (const auto* reports : {&sent, &received}) {
      for (size_t i = 0; i < reports->size(); ++i) {
        const Report& report = (*reports)[i];
        EXPECT_TRUE(report.onMain);
        EXPECT_FALSE(report.afterCompletion);
        if (i > 0) {
          EXPECT_GT(report.bytes, (*reports)[i - 1].bytes);
        }
      }
    }
  }
}

TEST_F(HttpProgressTest, SendSynchronouslyBlocksUntilTheOutcomeWithoutMain) {
  // On main itself: nothing is queued there, the reply comes all the same.
  HttpResult reply = client->sendSynchronously(HttpRequest::get(server.url("/echo?a=7"), 30s));
  ASSERT_TRUE(reply.ok()) << reply.error->localizedDescription();
  EXPECT_EQ(reply.response->status, 200);
  EXPECT_EQ(reply.response->bodyText(), "a=7");
  // The blocking send leaves no task queued on main.
  EXPECT_EQ(RunLoop::main()->pendingTaskCount(), 0u);

  HttpRequest injected = HttpRequest::get(server.url("/echo"), 30s);
  // The value is three bytes with a NUL in the middle; the send is expected to refuse it as an
  // invalid request.
  injected.headers = {{"X-Name", std::string("v\0w", 3)}};
  HttpResult refused = client->sendSynchronously(injected);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(isError(*refused.error, ErrorCode::invalidRequest));

  // The time-out is a deadline on the clock.
  kuvaro::testing::Async<HttpResult> slow(
      [this] { return client->sendSynchronously(HttpRequest::get(server.url("/slow"), 30s)); });
  // Waiting until the server holds the request means the clock moves only after the request has
  // gone out.
  ASSERT_TRUE(slowEntered.waitFor("the server to hold the slow request"));
  // The deadline was taken before the request went out; the sender may or may
  // not be waiting yet, the time-out comes at 30 s either way.
  clock->advance(29.9);
  // 0.1 s short of the 30 s deadline, the send must still be blocked.
  EXPECT_FALSE(slow.isDone());
  // This brings the fake clock to exactly 30 s, which should end the wait with timedOut.
  clock->advance(0.1);
  HttpResult late = slow.get("the blocking send to time out");
  ASSERT_TRUE(late.error);
  EXPECT_TRUE(isError(*late.error, ErrorCode::timedOut));
}
