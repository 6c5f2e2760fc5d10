// The operation-based HTTP request against a loopback server, on the manual
// clock.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/server/QVRequest.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/operation_queue.h"
#include "platform/net/net_error.h"
#include "server_test_support.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using platform::net::ErrorCode;
using platform::net::isError;
using namespace std::chrono_literals;

namespace {

// Copies the characters with no terminator, so comparing with responseData matches the reply byte
// for byte.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What the request told its completion block and its observers.
struct Watch {
  // Atomic because the observer and the blocks may be called from a thread other than the test's;
  // after a finished run the tests expect one completion, and after startSynchronously none.
  std::atomic<int> completions{0};
  // Starts true and can only drop to false, so a single completion run off main is remembered.
  std::atomic<bool> completionOnMain{true};
  std::atomic<int> finishedChanges{0};
  std::atomic<int> startBlocks{0};

  // Must be called before the request starts, or early callbacks are missed.
  void attach(QVRequest& request) {
    request.setCompletionBlock([this] {
      ++completions;
      if (!platform::RunLoop::isMainThread()) completionOnMain = false;
    });
    // Only changes into finished are counted, so a repeated finish notice would show as more than
    // one.
    request.addStateObserver([this](platform::Operation&, platform::Operation::State state) {
      if (state == platform::Operation::State::finished) ++finishedChanges;
    });
    request.setStartBlock([this](const std::shared_ptr<QVRequest>&) { ++startBlocks; });
  }
};

class QVRequestTest : public servertest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // Each test starts with the server replying "ok" until it calls answer again.
    answer("ok");
  }
  // What the server replies from now on; `held`: only once the test releases it.
  void answer(std::string reply, bool held = false) {
    // The handler runs on a server thread; when held, it blocks there, which keeps the request in
    // flight while the test moves the manual clock.
    server.answer([this, reply, held](const httplib::Request&, httplib::Response& res) {
      if (held) release.waitFor("the test to let the held reply go");
      res.set_content(reply, "text/plain");
    });
  }
  void TearDown() override {
    // Releasing first lets any handler still waiting return, so the server can shut down.
    release.set();
    ClientTest::TearDown();
  }

  // Runs the request on the queue and pumps main until it has finished.
  bool run(const std::shared_ptr<QVRequest>& request) {
    request->startAsynchronouslyInQueue(queue);
    // Returns false if pumpUntil gives up; the pumping is needed because the completion is
    // delivered on main.
    return pumpUntil("the request to finish", [&] { return request->isFinished(); });
  }

  kuvaro::testing::Flag release;
  servertest::CaptureServer server;  // stops before the flag its handler waits on goes
  std::shared_ptr<platform::OperationQueue> queue = platform::OperationQueue::create("test.requests");
};

}  // namespace

// Traced: "/q?a=1" with get {b: 2} reaches the server as "/q?b=2", dropping the URL's own query; a
// body, even empty Bytes{} rather than no data, makes the request a POST; form parameters are
// percent-encoded, so "v w" is sent as "v%20w".
TEST_F(QVRequestTest, TheQueryIsReplacedAndTheBodyIsChosenInOrder) {
  struct Case {
    const char* what;
    std::string path;
    Dictionary get;
    Dictionary post;
    std::optional<Bytes> data;
    std::string method;
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET parameters replace the query", "/q?a=1", {{"b", 2}}, {}, {}, "GET", "/q?b=2", ""},
      {"no GET parameters, no query", "/q?a=1", {}, {}, {}, "GET", "/q", ""},
      {"data beats form parameters", "/q", {}, {{"k", "v"}}, bytesOf("raw"), "POST", "/q", "raw"},
      {"form parameters as a query text", "/q", {}, {{"k", "v w"}, {"n", 3}}, {}, "POST", "/q", "k=v%20w&n=3"},
      {"empty data is still a body", "/q", {}, {}, Bytes{}, "POST", "/q", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = server.hits().size();
    auto request = QVRequest::initWithURL(server.baseURL() + c.path);
    request->setHTTPGetParams(c.get);
    request->setHTTPPostParams(c.post);
    request->setHTTPPostData(c.data);
    Watch watch;
    watch.attach(*request);
    ASSERT_TRUE(run(request));
    // The extra pump runs main-thread callbacks queued after finishing, before the counts are
    // read.
    pump();

    ASSERT_EQ(server.hits().size(), before + 1);
    const auto hit = server.hits().back();
    EXPECT_EQ(hit.method, c.method);
    EXPECT_EQ(hit.target, c.target);
    EXPECT_EQ(hit.body, c.body);
    EXPECT_FALSE(request->error());
    ASSERT_TRUE(request->response());
    EXPECT_EQ(request->response()->status, 200);
    EXPECT_EQ(request->responseData(), bytesOf("ok"));
    EXPECT_EQ(watch.completions, 1);
    EXPECT_TRUE(watch.completionOnMain);
    EXPECT_EQ(watch.finishedChanges, 1);
    EXPECT_EQ(watch.startBlocks, 1);
  }
}

// The body file is 150 * 1024 = 153600 bytes and the reply 90 * 1024 = 92160; the last progress
// call of each direction must report the full size as both sent and expected.
TEST_F(QVRequestTest, AFileBodyReportsTheFileSizeAndProgressRunsOnMainBeforeTheEnd) {
  const std::string content(150 * 1024, 'f');
  const auto path = home_ / "body.bin";
  std::ofstream(path, std::ios::binary) << content;
  const std::string reply(90 * 1024, 'r');
  answer(reply);

  auto request = QVRequest::initWithURL(server.baseURL() + "/upload");
  request->setHTTPPostFilePath(path.string());
  // Not a form: the server would hold a form body to a few kilobytes.
  request->setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
  std::vector<std::pair<int64_t, int64_t>> sent;
  std::vector<std::pair<int64_t, int64_t>> received;
  bool offMainOrLate = false;
  // Builds a progress block that appends to the given vector and notes any call made off main or
  // after the request reports finished, either of which fails the test.
  auto record = [&offMainOrLate](std::vector<std::pair<int64_t, int64_t>>* into) {
    return [&offMainOrLate, into](const std::shared_ptr<QVRequest>& r, int64_t bytes, int64_t expected) {
      offMainOrLate = offMainOrLate || !platform::RunLoop::isMainThread() || r->isFinished();
      into->emplace_back(bytes, expected);
    };
  };
  request->setSendProgressBlock(record(&sent));
  request->setDownloadProgressBlock(record(&received));
  ASSERT_TRUE(run(request));
  pump();

  ASSERT_TRUE(request->responseData());
  EXPECT_EQ(request->responseData()->size(), reply.size());
  EXPECT_EQ(server.hits().back().body, content);
  ASSERT_FALSE(sent.empty());
  ASSERT_FALSE(received.empty());
  const auto size = static_cast<int64_t>(content.size());
  EXPECT_EQ(sent.back(), std::make_pair(size, size));
  EXPECT_EQ(received.back(), std::make_pair(static_cast<int64_t>(reply.size()), static_cast<int64_t>(reply.size())));
  EXPECT_FALSE(offMainOrLate);
}

// A timeout of 0 reads back as 30 on the request and as 30 s on the underlying request; on the
// manual clock the request still runs at 30.9 s, and the step to 31.0 ends it cancelled with a
// timedOut error.
TEST_F(QVRequestTest, ATimeOutOfZeroIsThirtySecondsAndTheTimerEndsTheRequestOnceAt31) {
  answer("late", true);
  auto request = QVRequest::initWithURL(server.baseURL() + "/held");
  request->setTimeoutInterval(0);
  Watch watch;
  watch.attach(*request);
  request->startAsynchronouslyInQueue(queue);
  // The start block is delivered on main, so main has to be pumped before it counts.
  ASSERT_TRUE(pumpUntil("the start block on main", [&] { return watch.startBlocks == 1; }));
  ASSERT_TRUE(server.waitForHits(1, "the held request to reach the server"));
  EXPECT_EQ(request->timeoutInterval(), 30);
  ASSERT_TRUE(request->request());
  EXPECT_EQ(request->request()->timeout, 30s);

  advance(30.9);
  EXPECT_FALSE(request->isFinished());
  EXPECT_TRUE(request->isExecuting());
  advance(0.1);
  ASSERT_TRUE(request->isFinished());
  EXPECT_FALSE(request->isExecuting());
  EXPECT_TRUE(request->isCancelled());
  ASSERT_TRUE(request->error());
  EXPECT_TRUE(isError(*request->error(), ErrorCode::timedOut));
  EXPECT_EQ(request->usedTimeInterval(), 31);

  // A late cancel and the late reply change nothing.
  request->cancelWithError(platform::net::makeError(ErrorCode::cancelled));
  release.set();
  // Waiting until no load is in flight makes sure the late reply has really arrived and been
  // dropped before the counts are checked.
  ASSERT_TRUE(pumpUntil("the dropped load to end", [] { return platform::net::HttpClient::inFlightCount() == 0; }));
  pump();
  EXPECT_EQ(watch.completions, 1);
  EXPECT_TRUE(watch.completionOnMain);
  EXPECT_EQ(watch.finishedChanges, 1);
  EXPECT_TRUE(isError(*request->error(), ErrorCode::timedOut));
  EXPECT_FALSE(request->response());
}

// Used time comes from a monotonic clock: the wall clock is stepped back an hour, yet 1.5 s of
// manual time gives a used time of 1.5, while endTime falls before startTime because those two
// follow the wall clock.
TEST_F(QVRequestTest, UsedTimeIsTheMonotonicTimeFromStartToEnd) {
  answer("late", true);
  auto request = QVRequest::initWithURL(server.baseURL() + "/held");
  request->startAsynchronouslyInQueue(queue);
  ASSERT_TRUE(server.waitForHits(1, "the held request to reach the server"));
  EXPECT_EQ(request->usedTimeInterval(), 0);

  // The date set back an hour meanwhile.
  clock->stepWallClock(-3600);
  advance(1.5);
  release.set();
  ASSERT_TRUE(pumpUntil("the reply", [&] { return request->isFinished(); }));
  EXPECT_EQ(request->response()->status, 200);
  EXPECT_EQ(request->usedTimeInterval(), 1.5);
  EXPECT_LT(request->endTime(), request->startTime());
}

// A suspended queue keeps the request from starting. Cancelled there, it finishes only once the
// queue resumes, with no underlying request built, no start block and one completion on main,
// carrying the given error or none for a plain cancel.
TEST_F(QVRequestTest, CancelledBeforeItStartsItFinishesWithoutBuildingOrSending) {
  const platform::Error given("test", 7);
  for (const bool withError : {false, true}) {
    SCOPED_TRACE(withError ? "cancelWithError" : "cancel");
    queue->setSuspended(true);
    auto request = QVRequest::initWithURL(server.baseURL() + "/never");
    Watch watch;
    watch.attach(*request);
    request->startAsynchronouslyInQueue(queue);
    EXPECT_TRUE(queue->isSuspended());
    if (withError)
      request->cancelWithError(given);
    else
      request->cancel();
    EXPECT_FALSE(request->isFinished());
    queue->setSuspended(false);
    ASSERT_TRUE(pumpUntil("the cancelled request to finish", [&] { return request->isFinished(); }));
    pump();

    EXPECT_FALSE(request->request());
    EXPECT_EQ(watch.startBlocks, 0);
    EXPECT_EQ(watch.completions, 1);
    EXPECT_TRUE(watch.completionOnMain);
    EXPECT_EQ(watch.finishedChanges, 1);
    EXPECT_EQ(request->error(), withError ? std::optional<platform::Error>(given) : std::nullopt);
  }
  // Neither request, plain cancel or cancel with an error, reached the server.
  EXPECT_TRUE(server.hits().empty());
}

// Each case is rejected before any byte is sent: a CR LF, NUL or LF in a header, or an empty URL,
// gives invalidRequest, and a missing body file gives cannotReadBody; the completion still runs
// once.
TEST_F(QVRequestTest, ARequestTheClientRefusesEndsWithItsErrorAndSendsNothing) {
  struct Case {
    const char* what;
    std::string url;
    platform::net::HeaderList headers;
    std::string file;
    ErrorCode code;
  };
  const std::string url = server.baseURL() + "/refused";
  const std::vector<Case> cases = {
      {"CR LF in a header value", url, {{"X-Note", "a\r\nX-Injected: 1"}}, "", ErrorCode::invalidRequest},
      {"NUL in a header value", url, {{"X-Note", std::string("a\0b", 3)}}, "", ErrorCode::invalidRequest},
      {"LF in a header name", url, {{"X-\nNote", "a"}}, "", ErrorCode::invalidRequest},
      {"no URL", "", {}, "", ErrorCode::invalidRequest},
      {"a body file that is not there", url, {}, (home_ / "missing.bin").string(), ErrorCode::cannotReadBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = QVRequest::initWithURL(c.url);
    request->setHTTPHeaderFields(c.headers);
    request->setHTTPPostFilePath(c.file);
    Watch watch;
    watch.attach(*request);
    ASSERT_TRUE(run(request));
    pump();
    ASSERT_TRUE(request->error());
    EXPECT_TRUE(isError(*request->error(), c.code)) << request->error()->code;
    EXPECT_EQ(watch.completions, 1);
  }
  EXPECT_TRUE(server.hits().empty());
}

// The request is run first so the archive is taken from a finished request. The restored copy
// keeps URL, parameters, body, file path, headers, timeout and storage policy, but not userInfo,
// run state, start time or response.
TEST_F(QVRequestTest, AnArchivedRequestComesBackWithItsSettingsAndNothingElse) {
  auto original = QVRequest::initWithURL(server.baseURL() + "/a?x=1");
  original->setHTTPGetParams({{"b", 2}, {"list", platform::Array{"x", "y"}}});
  original->setHTTPPostParams({{"k", "v"}});
  original->setHTTPPostData(bytesOf("body"));
  original->setHTTPPostFilePath("/tmp/upload.bin");
  original->setHTTPHeaderFields({{"X-One", "1"}, {"X-Two", "2"}});
  original->setTimeoutInterval(12.5);
  original->setStoragePolicy(QVRequest::kStorageAllowedInMemoryOnly);
  original->setUserInfo({{"mine", true}});
  ASSERT_TRUE(run(original));

  platform::Error error;
  auto restored = QVRequest::unarchive(original->archivedData(), &error);
  ASSERT_TRUE(restored) << error.localizedDescription();
  EXPECT_EQ(restored->URL(), original->URL());
  EXPECT_EQ(restored->HTTPGetParams(), original->HTTPGetParams());
  EXPECT_EQ(restored->HTTPPostParams(), original->HTTPPostParams());
  EXPECT_EQ(restored->HTTPPostData(), original->HTTPPostData());
  EXPECT_EQ(restored->HTTPPostFilePath(), original->HTTPPostFilePath());
  EXPECT_EQ(restored->HTTPHeaderFields(), original->HTTPHeaderFields());
  EXPECT_EQ(restored->timeoutInterval(), 12.5);
  EXPECT_EQ(restored->storagePolicy(), QVRequest::kStorageAllowedInMemoryOnly);
  EXPECT_TRUE(restored->userInfo().empty());
  EXPECT_FALSE(restored->isExecuting());
  EXPECT_FALSE(restored->isFinished());
  EXPECT_EQ(restored->startTime(), 0);
  EXPECT_FALSE(restored->response());
  EXPECT_TRUE(QVRequest::supportsSecureCoding());
}

// Keys the request does not know are ignored whatever their kind, and missing ones take defaults:
// no headers and kStorageNotAllowed. Each case then gives one known key a value of the wrong kind,
// such as 2.0 for storagePolicy, and decoding must fail as corrupt, with the key's name as the
// failure reason.
TEST_F(QVRequestTest, ARestoredRequestTakesOnlyItsKeysWithTheirKinds) {
  Dictionary good;
  good.set("URL", "http://127.0.0.1/x");
  good.set("timeoutInterval", 5);
  good.set("someoneElsesKey", Value(std::make_shared<QVUser>()));
  auto fromGood = QVRequest::initWithCoder(good);
  ASSERT_TRUE(fromGood);
  EXPECT_EQ(fromGood->timeoutInterval(), 5);
  EXPECT_TRUE(fromGood->HTTPHeaderFields().empty());
  EXPECT_EQ(fromGood->storagePolicy(), QVRequest::kStorageNotAllowed);

  struct Case {
    std::string key;
    Value value;
  };
  const std::vector<Case> cases = {
      {"URL", 5},
      {"HTTPGetParams", "b=2"},
      {"HTTPPostParams", Dictionary{{"user", Value(std::make_shared<QVUser>())}}},
      {"HTTPPostData", "body"},
      {"HTTPPostFilePath", bytesOf("/tmp/x")},
      {"HTTPHeaderFields", Dictionary{{"X-Count", 1}}},
      {"timeoutInterval", "30"},
      {"storagePolicy", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Dictionary coder = good;
    coder.set(c.key, c.value);
    platform::Error error;
    EXPECT_FALSE(QVRequest::initWithCoder(coder, &error));
    EXPECT_EQ(error.code, platform::keyed_archive::kArchiveCorruptCode);
    EXPECT_EQ(error.userInfo.get(platform::kLocalizedFailureReasonKey), Value(c.key));
  }
}

// startSynchronously returns with the response in hand and replaces the query ("dropped=1" becomes
// "a=1"). It runs the start block but neither the progress block nor the completion, and leaves
// the request unfinished with an end time set.
TEST_F(QVRequestTest, StartSynchronouslyBlocksAndRunsOnlyTheStartBlock) {
  auto request = QVRequest::initWithURL(server.baseURL() + "/sync?dropped=1");
  request->setHTTPGetParams({{"a", "1"}});
  Watch watch;
  watch.attach(*request);
  int progress = 0;
  request->setDownloadProgressBlock([&](const std::shared_ptr<QVRequest>&, int64_t, int64_t) { ++progress; });

  request->startSynchronously();
  ASSERT_TRUE(request->response());
  EXPECT_EQ(request->response()->status, 200);
  EXPECT_EQ(request->responseData(), bytesOf("ok"));
  EXPECT_EQ(server.hits().back().target, "/sync?a=1");
  pump();
  EXPECT_EQ(watch.startBlocks, 1);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(watch.completions, 0);
  EXPECT_FALSE(request->isFinished());
  EXPECT_GT(request->endTime(), 0);
}
