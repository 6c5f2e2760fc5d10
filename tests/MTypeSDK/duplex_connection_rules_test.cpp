// The duplex connection's rules at their edges: which reply answers which
// request, when a request times out, that progress keeps it open, and that
// every wait of a sender ends by its own bound. Every wait here is bounded, so
// a broken rule fails in seconds, never hangs.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;
using ResponsePtr = std::shared_ptr<NLDeviceResponse>;

namespace {

// Draws frame serial numbers until the next request gets `serial` (odd, 1..253).
void nextSerialIs(uint8_t serial) {
  NLSimIdGenerator generator(254);
  const int64_t before = serial == 1 ? 253 : serial - 2;
  while (generator.serialId(NLAbstractDuplexDeviceConnection::idGenSync(), 2) != before) {
  }
}

class CountingListener : public NLInvokeStateNotifyListener {
 public:
  void notify(std::shared_ptr<NLDeviceResponse> response) override {
    if (response) calls.update([this] { ++count; });
  }
  std::atomic<int> count{0};
  kuvaro::testing::Signal calls;
};

class DuplexConnectionRulesTest : public PipeConnectionTest {
 protected:
  void TearDown() override {
    conn->close();  // answers every sender whose request the link still holds
    for (auto& sender : senders) {
      // One whose request a fault dropped would wait for good: the test has
      // failed, and it is left behind rather than joined.
      if (!answered(*sender)) {
        ADD_FAILURE() << "a sender never returned";
        (void)sender.release();
      }
    }
    senders.clear();
    PipeConnectionTest::TearDown();
  }

  // Sends on a thread of its own; returns once the request is on the wire.
  Async<ResponsePtr>& sendInBackground(double timeout,
                                       std::shared_ptr<NLInvokeStateNotifyListener> listener = nullptr) {
    const size_t before = conn->written().size();
    auto link = conn;
    senders.push_back(std::make_unique<Async<ResponsePtr>>(
        [link, timeout, listener] { return link->send(std::make_shared<NLCmdCancelAndReset>(), timeout, listener); }));
    EXPECT_TRUE(conn->waitWritten(before + 1)) << "nothing written";
    return *senders.back();
  }
  ReaderFrame lastRequest() {
    auto written = conn->written();
    return written.empty() ? ReaderFrame{} : ReaderFrame::decode(written.back()).value_or(ReaderFrame{});
  }
  static bool answered(Async<ResponsePtr>& sender) { return sender.wait("the sender's answer"); }
  static int64_t errorCode(const ResponsePtr& r) {
    return r && r->exceptionError() ? r->exceptionError()->code : 0;
  }

  std::vector<std::unique_ptr<Async<ResponsePtr>>> senders;
};

TEST_F(DuplexConnectionRulesTest, OnlyTheReplyWhoseSerialIsOneMoreAnswersARequest) {
  for (uint8_t serial : {1, 253}) {
    nextSerialIs(serial);
    auto& sender = sendInBackground(-1.0);
    auto request = lastRequest();
    ASSERT_EQ(request.serial, serial);
    // Replies under other serials are late or foreign: they change nothing.
    for (int other : {0, 2, 3}) {
      auto stray = ReaderFrame::replyTo(request, "12");
      stray.serial = static_cast<uint8_t>(serial + other);
      conn->push(stray.encode());
    }
    conn->push(ReaderFrame::replyTo(request, "00").encode());

    ASSERT_TRUE(answered(sender)) << "serial " << int(serial);
    auto response = sender.get("the sender's answer");
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isSuccess()) << "serial " << int(serial) << " answered with " << errorCode(response);
  }
}

TEST_F(DuplexConnectionRulesTest, TimeOutsEndRequestsNeitherEarlyNorLate) {
  struct Step {
    double advance;  // seconds, from the previous step
    bool open;       // the request is still waiting afterwards
  };
  struct Case {
    double timeout;
    std::vector<Step> steps;
  } cases[] = {
      // Written at 0 s: ends at the first check (every 0.3 s) on or after 3 s.
      {3.0, {{2.9, true}, {0.7, false}}},
      // Written at 3.6 s, none (0 or less): only 120 seconds without a sign
      // of life end it, at the first check on or after 124 s.
      {0.0, {{10, true}, {109.9, true}, {1.0, false}}},
  };
  for (const auto& c : cases) {
    auto& sender = sendInBackground(c.timeout);
    double at = 0;
    for (const auto& step : c.steps) {
      clock->advance(step.advance);
      at += step.advance;
      if (step.open) {
        EXPECT_FALSE(sender.isDone()) << "time-out " << c.timeout << ", at " << at << " s";
      } else {
        ASSERT_TRUE(answered(sender)) << "time-out " << c.timeout << ", at " << at << " s";
        EXPECT_EQ(errorCode(sender.get("the sender's answer")), -101);
      }
    }
    EXPECT_EQ(conn->openRequestCount(), 0u);
  }
}

TEST_F(DuplexConnectionRulesTest, AProgressReplyKeepsTheRequestOpen) {
  auto listener = std::make_shared<CountingListener>();
  auto& sender = sendInBackground(-1.0, listener);
  auto request = lastRequest();

  conn->push(ReaderFrame::replyTo(request, "08").encode());
  ASSERT_TRUE(listener->calls.waitFor("the progress reply's notice", [&] { return listener->count.load() == 1; }));
  EXPECT_FALSE(sender.isDone());
  EXPECT_EQ(conn->openRequestCount(), 1u);

  conn->push(ReaderFrame::replyTo(request, "00").encode());
  ASSERT_TRUE(answered(sender));
  EXPECT_TRUE(sender.get("the sender's answer")->isSuccess());
  EXPECT_EQ(listener->count.load(), 1);
}

// A request's own wait ends by its time-out (or the life cap), moved on by
// progress, even with no connection thread to expire it.
TEST_F(DuplexConnectionRulesTest, ARequestsWaitEndsByItsOwnBoundAlone) {
  struct Case {
    double timeout;
    double progressAt;  // seconds after the start; 0: none
    double openUntil;   // still waiting just before this
  } cases[] = {
      {2.0, 0, 2.0},
      {2.0, 1.5, 3.5},
      {-1.0, 0, 120.0},
  };
  for (const auto& c : cases) {
    auto record = NLDataFramePackage::initWithDeviceCmd(std::make_shared<NLCmdCancelAndReset>(), nullptr);
    record->setTimeout(c.timeout);
    Async<ResponsePtr> waiter([record] {
      record->awaitFinished();
      return record->waitResult();
    });
    double at = 0;
    if (c.progressAt > 0) {
      clock->advance(c.progressAt);
      at = c.progressAt;
      record->refreshedTime();
    }
    clock->advance(c.openUntil - at - 0.01);
    EXPECT_FALSE(waiter.isDone()) << "time-out " << c.timeout << ", progress at " << c.progressAt;
    clock->advance(0.02);
    ASSERT_TRUE(waiter.wait("the request's own time-out")) << "time-out " << c.timeout;
    EXPECT_EQ(errorCode(waiter.get("the request's answer")), -101);
  }
}

// One request at a time: a second sender waits for the link, but no longer
// than its own time-out, and not at all once the link closes.
TEST_F(DuplexConnectionRulesTest, ASenderWaitingForTheLinkEndsByItsTimeOutOrTheClose) {
  enum class End { kTimeOut, kClose };
  for (End end : {End::kTimeOut, End::kClose}) {
    SCOPED_TRACE(end == End::kTimeOut ? "its time-out" : "the close");
    if (conn->isClosed()) {  // a pipe closed once stays closed: a new link
      conn = std::make_shared<PipeConnection>();
      conn->startService();
    }
    auto& first = sendInBackground(-1.0);  // the reader never answers
    auto link = conn;
    Async<ResponsePtr> second([link] { return link->send(std::make_shared<NLCmdCancelAndReset>(), 2.0); });
    if (end == End::kTimeOut) {
      clock->advance(1.9);
      EXPECT_FALSE(second.isDone());
      clock->advance(0.2);
      ASSERT_TRUE(second.wait("the waiting sender's time-out"));
      EXPECT_EQ(errorCode(second.get("the waiting sender's answer")), -101);
      EXPECT_FALSE(first.isDone()) << "the request on the wire keeps its own bound";
      EXPECT_EQ(conn->written().size(), 1u) << "the second request never went out";
    } else {
      clock->advance(0.5);  // returns once the second sender waits on the clock
      EXPECT_FALSE(second.isDone());
      conn->close();
      ASSERT_TRUE(second.wait("the waiting sender's answer to the close"));
      EXPECT_EQ(errorCode(second.get("the waiting sender's answer")), -102);
    }
    conn->close();
    ASSERT_TRUE(answered(first));
    EXPECT_EQ(errorCode(first.get("the first sender's answer")), -102);
  }
}

}  // namespace
