// The HTTP front on its own, with handlers of the test's, its limits small and
// its deadlines on a ManualClock: who keeps a place at the connection cap, and
// who holds the budget for request bodies.

#include "sim/paymentserver/http_front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "tests/sim/paymentserver/raw_client.h"
#include "tests/support/bounded_wait.h"

namespace sim::http {
namespace {

// Longer than the kernel queues for a socket: the server writes it as it is read.
constexpr size_t kLongReply = 8 * 1024 * 1024;

// A reply as "status line body" (the head's fields left out).
std::string statusAndBody(const std::string& reply) {
  const size_t head = reply.find("\r\n\r\n");
  if (head == std::string::npos) return reply;
  return reply.substr(0, reply.find("\r\n")) + " " + reply.substr(head + 4);
}

std::string uploadHead(size_t length) {
  return "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}
const std::string kGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class HttpFrontTest : public ::testing::Test {
 protected:
  // With `later`, the handler answers through handleLater: "/park" is kept
  // unanswered (see parked()), "/busy" is refused for load at once.
  void start(Limits limits, bool later = false) {
    clock_ = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock_);
    Hooks hooks;
    hooks.handle = [](Incoming in) {
      if (in.target == "/long") return Outgoing{200, "text/plain", std::string(kLongReply, 'r')};
      return Outgoing{200, "text/plain", "got " + std::to_string(in.body.size())};
    };
    if (later) {
      hooks.handleLater = [this, handle = hooks.handle](Incoming in, Answer answer) {
        if (in.target == "/park") return parking_.update([&] { parked_.push_back(std::move(answer)); });
        if (in.target == "/busy") return answer(Outgoing{503, "text/plain", "busy"});
        if (in.target == "/hold") {
          holding_.set();
          release_.waitFor("the test to let the worker go");
        }
        parking_.update([&] { ran_.push_back(in.target); });
        answer(handle(std::move(in)));
      };
    }
    hooks.bodyLimit = [](const Incoming&) { return uint64_t{16} << 20; };
    hooks.tooLarge = [](const Incoming&) { return Outgoing{413, "text/plain", "too large"}; };
    front_ = std::make_unique<Front>(limits, std::move(hooks));
    port_ = front_->bind(0, nullptr);
    ASSERT_GT(port_, 0);
    front_->start();
  }
  void TearDown() override {
    release_.set();
    dropParked();  // the stop waits for them
    front_.reset();
    platform::Clock::setCurrent(nullptr);
  }

  // Whether the bodies in hand come to hold `bytes` (the front reads on its
  // own threads), or at least that many.
  bool holds(uint64_t bytes, bool atLeast = false) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto there = [&] {
      const uint64_t held = front_->bodyBytesHeld();
      return held == bytes || (atLeast && held > bytes);
    };
    while (!there() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return there();
  }

  // Uploads of `length` bytes that send 50 KB at once and 50 KB every half
  // second for two seconds: at work, past their first second.
  void uploadForTwoSeconds(const std::vector<RawClient*>& uploads, size_t length) {
    const std::string piece(50000, 'u');
    uint64_t sent = 0;
    for (RawClient* upload : uploads) ASSERT_TRUE(upload->send(uploadHead(length)));
    for (int step = 0; step <= 4; ++step) {
      if (step > 0) clock_->advance(0.5);
      for (RawClient* upload : uploads) ASSERT_TRUE(upload->send(piece));
      sent += uploads.size() * piece.size();
      ASSERT_TRUE(holds(sent, true)) << front_->bodyBytesHeld() << " of " << sent;
    }
  }

  // The answers of the requests parked so far, once `count` have come.
  std::vector<Answer> parked(size_t count) {
    EXPECT_TRUE(parking_.waitFor("parked requests", [&] { return parked_.size() >= count; }));
    auto held = parking_.lock();
    return parked_;
  }
  void dropParked() {
    parking_.update([&] { parked_.clear(); });
  }

  // The targets a handler ran, in order (not "/park" nor "/busy").
  std::vector<std::string> ran() {
    auto held = parking_.lock();
    return ran_;
  }

  kuvaro::testing::Signal parking_;
  std::vector<Answer> parked_;  // under parking_'s lock; outlives the front
  std::vector<std::string> ran_;  // under parking_'s lock
  // "/hold" keeps its worker until release_ is set.
  kuvaro::testing::Flag holding_, release_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::unique_ptr<Front> front_;
  int port_ = 0;
};

// However fresh the silent connections around it, an upload that moves keeps
// its place past its first second: a newcomer takes a silent one's.
TEST_F(HttpFrontTest, AtTheCapAnUploadAtWorkOutlastsSilentConnectionsStillInTheirFirstSecond) {
  Limits limits;
  limits.maxConnections = 4;  // the newcomer comes to a full table
  start(limits);
  RawClient upload(port_);
  uploadForTwoSeconds({&upload}, 400000);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<RawClient>(port_));  // opened just now
  RawClient newcomer(port_);
  ASSERT_TRUE(newcomer.send(kGet));
  EXPECT_EQ(statusAndBody(newcomer.reply()), "HTTP/1.1 200 OK got 0");
  ASSERT_TRUE(upload.send(std::string(150000, 'u')));
  EXPECT_EQ(statusAndBody(upload.reply()), "HTTP/1.1 200 OK got 400000");
}

// With every place taken by a client at work, the newcomer is the one turned away.
TEST_F(HttpFrontTest, AtTheCapWithEveryConnectionAtWorkTheNewcomerIsClosed) {
  Limits limits;
  limits.maxConnections = 2;
  start(limits);
  RawClient first(port_), second(port_);
  uploadForTwoSeconds({&first, &second}, 400000);
  RawClient newcomer(port_);
  EXPECT_TRUE(newcomer.closedByServer());
  for (RawClient* upload : {&first, &second}) {
    ASSERT_TRUE(upload->send(std::string(150000, 'u')));
    EXPECT_EQ(statusAndBody(upload->reply()), "HTTP/1.1 200 OK got 400000");
  }
}

// A reply being taken is progress: a client reading a long reply steadily
// keeps its place past the reply's first second.
TEST_F(HttpFrontTest, AtTheCapAClientReadingALongReplySteadilyKeepsItsPlace) {
  Limits limits;
  limits.maxConnections = 2;
  start(limits);
  // A small receive window, so what the server has written is at most a
  // little ahead of what was read.
  RawClient reader(port_, "127.0.0.1", 64 * 1024);
  ASSERT_TRUE(reader.send("GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  for (size_t step = 1; step <= 4; ++step) {
    clock_->advance(0.5);
    ASSERT_TRUE(reader.receive(step * 512 * 1024)) << step;
  }
  RawClient silent(port_);
  RawClient newcomer(port_);
  ASSERT_TRUE(newcomer.send(kGet));
  EXPECT_EQ(statusAndBody(newcomer.reply()), "HTTP/1.1 200 OK got 0");
  EXPECT_EQ(statusAndBody(reader.reply()), "HTTP/1.1 200 OK " + std::string(kLongReply, 'r'));
}

// Bodies are charged the bytes that came, not what the strings holding them
// reserve: three of 300 KB fit in a budget of 1 MB.
TEST_F(HttpFrontTest, ABodyIsChargedTheBytesThatCame) {
  Limits limits;
  limits.bodyBytes = 1000000;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> uploads;
  for (int i = 1; i <= 3; ++i) {
    uploads.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(uploads.back()->send(uploadHead(300000) + std::string(299000, 'u')));
    ASSERT_TRUE(holds(i * 299000u)) << front_->bodyBytesHeld();
  }
  for (auto& upload : uploads) {
    ASSERT_TRUE(upload->send(std::string(1000, 'u')));
    EXPECT_EQ(statusAndBody(upload->reply()), "HTTP/1.1 200 OK got 300000");
  }
  EXPECT_TRUE(holds(0));
}

// A body that has stopped coming holds its bytes only while no one else
// needs them: after a few seconds still it is let go for another.
TEST_F(HttpFrontTest, ABodyThatStoppedComingIsLetGoForAnotherThatWaits) {
  Limits limits;
  limits.bodyBytes = 1000000;
  start(limits);
  RawClient holder(port_);
  ASSERT_TRUE(holder.send(uploadHead(1000000) + std::string(900000, 'h')));
  ASSERT_TRUE(holds(900000, true));
  const std::string upload = uploadHead(300000) + std::string(300000, 'u');
  RawClient early(port_);  // the holder moved just now: it keeps its bytes
  ASSERT_TRUE(early.send(upload));
  EXPECT_EQ(early.reply().rfind("HTTP/1.1 503", 0), 0u);
  clock_->advance(3.5);
  RawClient later(port_);
  ASSERT_TRUE(later.send(upload));
  EXPECT_EQ(statusAndBody(later.reply()), "HTTP/1.1 200 OK got 300000");
  EXPECT_EQ(holder.reply().rfind("HTTP/1.1 503", 0), 0u);
}

// One client (an address) holding the budget over several connections
// leaves room for another's body, down to a fair share.
TEST_F(HttpFrontTest, AClientOverItsFairShareOfTheBodyBudgetMakesRoomForAnother) {
  Limits limits;
  limits.bodyBytes = 1000000;
  start(limits);
  RawClient first(port_, "127.0.0.2"), second(port_, "127.0.0.2");
  ASSERT_TRUE(first.send(uploadHead(460000) + std::string(450000, 'a')));
  ASSERT_TRUE(holds(450000, true));
  ASSERT_TRUE(second.send(uploadHead(460000) + std::string(450000, 'a')));
  ASSERT_TRUE(holds(900000, true));
  RawClient other(port_, "127.0.0.3");
  ASSERT_TRUE(other.send(uploadHead(300000) + std::string(300000, 'b')));
  EXPECT_EQ(statusAndBody(other.reply()), "HTTP/1.1 200 OK got 300000");
  // The first one's body, still the longest, went; the second goes on.
  EXPECT_EQ(first.reply().rfind("HTTP/1.1 503", 0), 0u);
  ASSERT_TRUE(second.send(std::string(10000, 'a')));
  EXPECT_EQ(statusAndBody(second.reply()), "HTTP/1.1 200 OK got 460000");
}

// What came early buys a body no long silence: it is dropped requestTime
// after its last byte, however much it sent.
TEST_F(HttpFrontTest, ABodySentFastThenSilentIsDroppedRequestTimeAfterItsLastByte) {
  start(Limits{});
  RawClient upload(port_);
  ASSERT_TRUE(upload.send(uploadHead(2000000) + std::string(1000000, 'u')));
  ASSERT_TRUE(holds(1000000, true));
  clock_->advance(10.5);
  EXPECT_TRUE(upload.closedByServer());
  EXPECT_TRUE(holds(0));
}

// A client refused for load ("503") is the first to make room at the cap
// until its next request goes to its handler: from then on it stays, as any
// whose request a handler has, and gets its reply (a sale sent right after a
// refusal may be stored: its reply must not be lost).
TEST_F(HttpFrontTest, AtTheCapAClientRefusedForLoadMakesRoomUntilItsNextRequestIsWithItsHandler) {
  Limits limits;
  limits.maxConnections = 4;
  start(limits, true);
  const std::string park = "GET /park HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string busy = "GET /busy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawClient waiting(port_), refusedThenParked(port_), refused(port_), refusedToo(port_);
  ASSERT_TRUE(waiting.send(park));
  parked(1);
  ASSERT_TRUE(refusedThenParked.send(busy + park));  // pipelined
  EXPECT_EQ(statusAndBody(refusedThenParked.reply()), "HTTP/1.1 503 Service Unavailable busy");
  const auto answers = parked(2);
  for (RawClient* client : {&refused, &refusedToo}) {
    ASSERT_TRUE(client->send(busy));
    EXPECT_EQ(statusAndBody(client->reply()), "HTTP/1.1 503 Service Unavailable busy");
  }

  // Both newcomers stay connected, so the table stays full: the second one
  // must make room too, whenever the server hears of the first's end.
  RawClient first(port_), second(port_);
  int i = 0;
  for (RawClient* newcomer : {&first, &second}) {
    ASSERT_TRUE(newcomer->send(kGet));
    EXPECT_EQ(statusAndBody(newcomer->reply()), "HTTP/1.1 200 OK got 0") << i++;
  }
  EXPECT_TRUE(refused.closedByServer());
  EXPECT_TRUE(refusedToo.closedByServer());
  answers[1](Outgoing{200, "text/plain", "sold"});
  EXPECT_EQ(statusAndBody(refusedThenParked.reply()), "HTTP/1.1 200 OK sold");
  answers[0](Outgoing{200, "text/plain", "parked"});
  EXPECT_EQ(statusAndBody(waiting.reply()), "HTTP/1.1 200 OK parked");
}

// A request waiting for a worker has not been acted on: at the cap its
// connection makes room (one refused for load before goes first), and the
// request is withdrawn, never to run.
TEST_F(HttpFrontTest, AtTheCapARequestWaitingForAWorkerIsWithdrawnToMakeRoom) {
  Limits limits;
  limits.maxConnections = 3;
  limits.workers = 1;
  start(limits, true);
  RawClient refusedThenWaiting(port_), withHandler(port_), waiting(port_);
  ASSERT_TRUE(refusedThenWaiting.send("GET /busy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(statusAndBody(refusedThenWaiting.reply()), "HTTP/1.1 503 Service Unavailable busy");
  ASSERT_TRUE(withHandler.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(holding_.waitFor("the only worker to take a request"));
  // Both wait for the worker, bodies read (their bytes are held until answered).
  ASSERT_TRUE(refusedThenWaiting.send(uploadHead(10) + std::string(10, 'a')));
  ASSERT_TRUE(holds(10));
  ASSERT_TRUE(waiting.send(uploadHead(20) + std::string(20, 'b')));
  ASSERT_TRUE(holds(30));

  RawClient newcomer(port_);
  ASSERT_TRUE(newcomer.send(kGet));
  EXPECT_EQ(refusedThenWaiting.reply().rfind("HTTP/1.1 503", 0), 0u);
  EXPECT_TRUE(refusedThenWaiting.closedByServer());
  release_.set();
  EXPECT_EQ(statusAndBody(withHandler.reply()), "HTTP/1.1 200 OK got 0");
  EXPECT_EQ(statusAndBody(waiting.reply()), "HTTP/1.1 200 OK got 20");
  EXPECT_EQ(statusAndBody(newcomer.reply()), "HTTP/1.1 200 OK got 0");
  // One upload ran, in whichever order the two came to the worker: the withdrawn one never did.
  auto ran = this->ran();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"/", "/hold", "/up"}));
}

// A stop acts on nothing more and answers what it acted on: idle connections
// close at once, a request no worker took yet gets "503" and never runs, and
// the reply of one with its handler is written before its connection closes.
TEST_F(HttpFrontTest, AStopRefusesWhatNoWorkerTookAndWritesTheReplyOfWhatAHandlerHas) {
  Limits limits;
  limits.workers = 1;
  start(limits, true);
  RawClient idle(port_), withHandler(port_), waiting(port_);
  ASSERT_TRUE(withHandler.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(holding_.waitFor("the only worker to take a request"));
  ASSERT_TRUE(waiting.send(uploadHead(10) + std::string(10, 'a')));
  ASSERT_TRUE(holds(10));
  kuvaro::testing::Async<bool> stopped([this] {
    front_->stop();
    return true;
  });
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_EQ(statusAndBody(waiting.reply()), "HTTP/1.1 503 Service Unavailable Service Unavailable\n");
  EXPECT_TRUE(waiting.closedByServer());
  EXPECT_FALSE(stopped.isDone()) << "a request is still with its handler";
  release_.set();
  const std::string reply = withHandler.reply();
  EXPECT_EQ(statusAndBody(reply), "HTTP/1.1 200 OK got 0");
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_TRUE(withHandler.closedByServer());
  EXPECT_TRUE(stopped.get("the stop"));
  EXPECT_EQ(ran(), std::vector<std::string>{"/hold"});
}

// The stop waits for every request handed over to be answered, its reply
// written, or its answer dropped; an answer given again after the front's
// end reaches nothing of it.
TEST_F(HttpFrontTest, AStopWaitsForEveryRequestWithItsHandlerAndAnAnswerAfterTheFrontReachesNothing) {
  start(Limits{}, true);
  RawClient first(port_), second(port_);
  size_t count = 0;
  for (RawClient* client : {&first, &second}) {  // parked in this order
    ASSERT_TRUE(client->send("GET /park HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    parked(++count);
  }
  auto answers = parked(2);
  dropParked();  // the test holds them now
  kuvaro::testing::Async<bool> stopped([this] {
    front_->stop();
    return true;
  });
  answers[0](Outgoing{200, "text/plain", "late"});
  EXPECT_EQ(statusAndBody(first.reply()), "HTTP/1.1 200 OK late");
  EXPECT_TRUE(first.closedByServer());
  EXPECT_FALSE(stopped.isDone()) << "a request is still with its handler";
  answers.pop_back();  // the other one is never answered
  EXPECT_TRUE(stopped.get("the stop"));
  EXPECT_TRUE(second.closedByServer());
  front_.reset();
  answers[0](Outgoing{200, "text/plain", "again"});
  answers.clear();
}

// A handler that keeps its answer holds the stop a second at most; answered
// after the front is gone, the answer reaches nothing of it.
TEST_F(HttpFrontTest, AStopGivesUpAnAnswerHeldPastItsBoundAndALateAnswerReachesNothing) {
  start(Limits{}, true);
  RawClient client(port_);
  ASSERT_TRUE(client.send("GET /park HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto answers = parked(1);
  dropParked();  // the test holds it now
  kuvaro::testing::Async<bool> stopped([this] {
    front_->stop();
    return true;
  });
  // The stop's wait puts the clock's next deadline a second off at most.
  const auto bounded = [&] { return clock_->nextDeadline() - clock_->ticks() <= std::chrono::seconds(1); };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!bounded() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (bounded()) {
    clock_->advanceTo(clock_->nextDeadline());
  } else {
    ADD_FAILURE() << "the stop waits with no bound";
    answers[0](Outgoing{200, "text/plain", "to end the stop"});
  }
  EXPECT_TRUE(stopped.get("the stop"));
  EXPECT_TRUE(client.closedByServer());
  front_.reset();
  answers[0](Outgoing{200, "text/plain", "late"});
  answers.clear();
}

}  // namespace
}  // namespace sim::http
