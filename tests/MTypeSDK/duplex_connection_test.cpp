/*
 * Drives a duplex connection over an in-memory pipe and checks what each send returns. It covers
 * the bytes of a framed request, decoded replies, progress notices, reply codes, rejected input,
 * time-outs on a test clock, cancel, a lost link, commands that cannot be framed, and frames the
 * reader starts itself. Most tests call script, so each frame the connection writes is decoded and
 * answered at once by pushing reply frames back into the pipe. Others wait for the write and push
 * replies themselves. Sends run through blockingCall or on an Async thread, so a test can advance
 * the clock or push frames while the sender is still waiting.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;
using ResponsePtr = std::shared_ptr<NLDeviceResponse>;

namespace duplex_connection_test {

class DuplexConnectionTest : public PipeConnectionTest {
 protected:

  // The reader answers each request through `answer` (request -> frames to send).
  void script(std::function<std::vector<Bytes>(const ReaderFrame&)> answer) {
    // Runs on every frame the connection writes and pushes the scripted frames back for that
    // request. A frame that does not decode fails the test instead of being answered.
    conn->setWriteHandler([answer](PipeConnection& pipe, const Bytes& frame) {
      auto request = ReaderFrame::decode(frame);
      ASSERT_TRUE(request) << "malformed frame on the wire: " << hexText(frame);
      for (const auto& bytes : answer(*request)) pipe.push(bytes);
    });
  }

};

// Gives 0 for a null response and also for one with no exception error, so a 0 alone cannot tell
// those two apart.
int64_t errorCode(const ResponsePtr& r) { return r && r->exceptionError() ? r->exceptionError()->code : 0; }

// Counts only non-null notices. It signals nothing, so tests read count only after the send has
// returned.
class CountingListener : public NLInvokeStateNotifyListener {
 public:
  void notify(std::shared_ptr<NLDeviceResponse> response) override {
    if (response) ++count;
  }
  std::atomic<int> count{0};
};

TEST_F(DuplexConnectionTest, CancelAndResetFrameAndItsReplyOnTheWire) {
  // The serial is pinned so the written request can be compared byte for byte. The reply here is
  // fixed bytes, not built by replyTo.
  nextSerialIsOne();
  script([](const ReaderFrame&) { return std::vector<Bytes>{H("02 00 06 1D 08 2F 02 30 30 03 3D")}; });

  auto response = blockingCall("reply to 1D 08",
                               [&] { return conn->send(std::make_shared<NLCmdCancelAndReset>(), 5.0); });

  ASSERT_EQ(conn->written().size(), 1u);
  EXPECT_EQ(hexText(conn->written()[0]), "02 00 04 1D 08 2F 01 03 3C");
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->isSuccess());
  EXPECT_TRUE(std::dynamic_pointer_cast<NLCmdCancelAndResetResponse>(response));
  EXPECT_EQ(conn->openRequestCount(), 0u);
}

TEST_F(DuplexConnectionTest, ProgressRepliesNotifyAndThePayloadIsDecoded) {
  // Two progress replies ("08") come before the final "00" reply. The final reply's body carries
  // the echoed bytes behind their length prefix.
  script([](const ReaderFrame& req) {
    return std::vector<Bytes>{ReaderFrame::replyTo(req, "08").encode(), ReaderFrame::replyTo(req, "08").encode(),
                              ReaderFrame::replyTo(req, "00", H("00 03 AA BB CC")).encode()};
  });
  auto listener = std::make_shared<CountingListener>();

  auto response = blockingCall("reply to the echo", [&] {
    return conn->send(std::make_shared<NLCmdDeviceEcho>(H("AA BB CC")), 5.0, listener);
  });

  auto echo = std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(response);
  ASSERT_TRUE(echo);
  EXPECT_EQ(hexText(echo->data), "AA BB CC");
  // Only the two progress replies reach the listener. The final reply answers the send instead.
  EXPECT_EQ(listener->count.load(), 2);
  // The body went out with its BCD length prefix.
  auto sent = ReaderFrame::decode(conn->written()[0]);
  EXPECT_EQ(hexText(sent->body), "00 03 AA BB CC");
}

// A two-digit code other than "00" keeps its value as the error code, and "07" gets the time-out
// error class. Anything that is not two digits becomes -103.
TEST_F(DuplexConnectionTest, OnlyTheDigitsZeroZeroAreSuccess) {
  struct Case {
    std::string code;
    int64_t expected;
    const char* errorClass;
  } cases[] = {
      {"07", 7, "NLProcessTimeoutError"},  // the reader's own time-out
      {"12", 12, "NLDeviceInvokeError"},
      {"0A", -103, "NLDeviceInvokeError"},  // not two digits: a refusal, never success
      {"  ", -103, "NLDeviceInvokeError"},
  };
  for (const auto& c : cases) {
    // The handler captures c by reference and is replaced on each pass, so it only answers this
    // iteration's send.
    script([&](const ReaderFrame& req) { return std::vector<Bytes>{ReaderFrame::replyTo(req, c.code).encode()}; });
    auto response = blockingCall("reply " + c.code + " to 1D 08",
                                 [&] { return conn->send(std::make_shared<NLCmdCancelAndReset>(), 5.0); });
    ASSERT_TRUE(response) << c.code;
    EXPECT_FALSE(response->isSuccess()) << c.code;
    EXPECT_EQ(errorCode(response), c.expected) << c.code;
    auto* err = dynamic_cast<NLExceptionError*>(response->exceptionError().get());
    ASSERT_TRUE(err) << c.code;
    EXPECT_EQ(err->className(), c.errorClass) << c.code;
  }
}

TEST_F(DuplexConnectionTest, NoiseBadLengthAndBadLrcDoNotWakeTheSender) {
  script([](const ReaderFrame&) {
    // Noise before STX, then a frame whose length reads 5: the link discards its input.
    return std::vector<Bytes>{H("FF 13 37 02 00 05 1D 08 2F")};
  });
  Async<ResponsePtr> pending([&] { return conn->send(std::make_shared<NLCmdCancelAndReset>(), 5.0); });
  ASSERT_TRUE(conn->waitCleared(1));
  auto request = *ReaderFrame::decode(conn->written()[0]);
  // A reply with a corrupt LRC, then loose bytes, must each be dropped without waking the sender.
  // Only the third push completes the send.
  conn->push(ReaderFrame::replyTo(request, "00").encode(/*corruptLrc=*/true));
  conn->push(H("55 AA"));
  conn->push(ReaderFrame::replyTo(request, "00").encode());

  auto response = pending.get("the good reply to 1D 08 after the noise");
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->isSuccess());
}

TEST_F(DuplexConnectionTest, SilentReaderTimesOutOnTheClock) {
  Async<ResponsePtr> pending([&] { return conn->send(std::make_shared<NLCmdCancelAndReset>(), 3.0); });
  ASSERT_TRUE(conn->waitWritten(1));

  // The date set forward an hour, then back two, neither ends the wait early
  // nor stretches it: the time-out counts clock time, not dates.
  clock->stepWallClock(3600);
  // At 2.9 s of clock time the 3 s bound has not passed, whatever the wall-clock jump.
  clock->advance(2.9);
  EXPECT_FALSE(pending.isDone());
  clock->stepWallClock(-2 * 3600);
  // 3.4 s of clock time in total passes the 3 s bound, so the send answers -101 even though the
  // date is now an hour behind.
  clock->advance(0.5);
  auto response = pending.get("the time-out answer to 1D 08");
  EXPECT_EQ(errorCode(response), -101);
  EXPECT_EQ(conn->openRequestCount(), 0u);
}

TEST_F(DuplexConnectionTest, WithoutTimeOutTheLastSignOfLifePlus120SecondsEndsTheRequest) {
  Async<ResponsePtr> pending([&] { return conn->send(std::make_shared<NLCmdCancelAndReset>(), -1.0); });
  ASSERT_TRUE(conn->waitWritten(1));
  auto request = *ReaderFrame::decode(conn->written()[0]);

  // The 120 s window first runs from the write. Progress at 100 s moves its end to 220 s, so the
  // request is still open at exactly 220 s and has ended with -101 by 221.5 s.
  clock->advance(100);
  conn->push(ReaderFrame::replyTo(request, "08").encode());  // a sign of life at 100 s
  clock->advance(120);
  EXPECT_FALSE(pending.isDone()) << "progress restarts the 120-second rule";
  clock->advance(1.5);
  EXPECT_EQ(errorCode(pending.get("the time-out answer to 1D 08")), -101);
}

TEST_F(DuplexConnectionTest, CancelAnswersTheSenderAndResetsTheReader) {
  script([](const ReaderFrame& req) {
    if (req.code == H("1D 08")) return std::vector<Bytes>{ReaderFrame::replyTo(req, "00").encode()};
    return std::vector<Bytes>{};  // the reader keeps the first command waiting
  });
  conn->cancelAllRequest();
  EXPECT_TRUE(conn->written().empty()) << "nothing to cancel, nothing sent";

  Async<ResponsePtr> pending([&] { return conn->send(std::make_shared<NLCmdDeviceEcho>(H("01")), -1.0); });
  ASSERT_TRUE(conn->waitWritten(1));
  // The cancel resets the reader and waits for its reply.
  EXPECT_TRUE(blockingCall("the cancel to end", [&] {
    conn->cancelAllRequest();
    return true;
  }));

  auto response = pending.get("the cancelled echo's answer");
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->isUserCanceled());
  auto written = conn->written();
  ASSERT_EQ(written.size(), 2u);
  auto first = *ReaderFrame::decode(written[0]);
  auto reset = *ReaderFrame::decode(written[1]);
  EXPECT_EQ(hexText(reset.code), "1D 08");
  EXPECT_TRUE(reset.body.empty());
  // The reset takes the next odd serial after the echo's and wraps from 253 to 1. For example,
  // echo 5 gives reset 7, and echo 253 gives reset 1.
  EXPECT_EQ(reset.serial, static_cast<uint8_t>(first.serial == 253 ? 1 : first.serial + 2));
  EXPECT_EQ(conn->openRequestCount(), 0u);
}

TEST_F(DuplexConnectionTest, LostLinkAndFailedWritesAnswerNotConnected) {
  Async<ResponsePtr> pending([&] { return conn->send(std::make_shared<NLCmdCancelAndReset>(), -1.0); });
  ASSERT_TRUE(conn->waitWritten(1));
  conn->linkLost();
  auto response = pending.get("the answer to 1D 08 once the link is lost");
  // The waiting sender gets -102 with the out-of-line domain, and the connection is left closed.
  EXPECT_EQ(errorCode(response), -102);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->exceptionError()->domain, "NLDeviceOutofLineException");
  EXPECT_TRUE(conn->isClosed());
  EXPECT_EQ(errorCode(blockingCall("the closed link's answer",
                                   [&] { return conn->send(std::make_shared<NLCmdCancelAndReset>(), 1.0); })),
            -102);
  // The lost link closed the implementation once, and the later send on the closed link did not
  // close it again.
  EXPECT_EQ(conn->implCloseCount(), 1);

  // A fresh connection is needed because conn is now closed. Every write on this one fails, so the
  // send answers -102 without leaving a request open.
  auto other = std::make_shared<PipeConnection>();
  other->startService();
  other->setWriteFails(true);
  EXPECT_EQ(errorCode(blockingCall("the failed write's answer",
                                   [&] { return other->send(std::make_shared<NLCmdCancelAndReset>(), -1.0); })),
            -102);
  EXPECT_EQ(other->openRequestCount(), 0u);
  other->close();
}

TEST_F(DuplexConnectionTest, CommandsThatCannotBeFramedSendNothing) {
  NLErrorPtr error;
  auto bare = std::make_shared<NLCommonDeviceCommand>();  // declares no code
  // With an error pointer passed, the pack failure is reported both there and in the response.
  auto response = blockingCall("the answer to a command with no code", [&] { return conn->send(bare, 1.0, &error); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -103);
  EXPECT_EQ(error->domain, "request cmd[] pack error!");
  EXPECT_EQ(errorCode(response), -103);

  error.reset();
  response = blockingCall("the answer to an echo too long to frame", [&] {
    // 2000 bytes do not fit the length field, so this gives -106 rather than the -103 of a missing
    // code.
    return conn->send(std::make_shared<NLCmdDeviceEcho>(Bytes(2000, 0x11)), 1.0, &error);
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -106);  // the field did not fit
  EXPECT_EQ(errorCode(response), -106);

  // Neither refused command reached the wire or left a request open.
  EXPECT_TRUE(conn->written().empty());
  EXPECT_EQ(conn->openRequestCount(), 0u);
}

// Records each reader-initiated frame as "code|body" in hex, under a Signal so a test can wait for
// a count.
class RecordingDirectListener : public NLDirectMessageListener {
 public:
  explicit RecordingDirectListener(std::string id) : id_(std::move(id)) {}
  std::string ListenerId() const override { return id_; }
  void notifyCmd(const Bytes& code, const Bytes& body) override {
    changed_.update([&] { frames_.push_back(hexText(code) + "|" + hexText(body)); });
  }
  std::vector<std::string> waitFor(size_t n) {
    changed_.waitFor(std::to_string(n) + " reader-initiated frame(s) at listener " + id_,
                    [&] { return frames_.size() >= n; });
    // Copies the list under the lock, so the caller gets a snapshot while the connection thread
    // may still append.
    auto lock = changed_.lock();
    return frames_;
  }
  std::vector<std::string> received() {
    auto lock = changed_.lock();
    return frames_;
  }

 private:
  kuvaro::testing::Signal changed_;
  std::vector<std::string> frames_;
  std::string id_;
};

TEST_F(DuplexConnectionTest, ReaderInitiatedFramesReachListenersOnlyWithAGoodLrc) {
  auto replaced = std::make_shared<RecordingDirectListener>("dm");
  auto listener = std::make_shared<RecordingDirectListener>("dm");
  conn->registerDirectMessageListener(replaced);
  // A second listener with the same id replaces the first, so only listener may receive frames.
  conn->registerDirectMessageListener(listener);  // same id: replaces the first

  ReaderFrame bad{0x3F, H("1A 07"), 0x00, H("30 30 01")};
  ReaderFrame good{0x5F, H("1A 07"), 0x00, H("30 30 02")};
  // The frame with the corrupt LRC must be dropped before dispatch. Only the good frame arrives,
  // and the replaced listener gets nothing.
  conn->push(bad.encode(/*corruptLrc=*/true));
  conn->push(good.encode());

  EXPECT_EQ(listener->waitFor(1), std::vector<std::string>{"1A 07|30 30 02"});
  EXPECT_TRUE(replaced->received().empty());
}

}  // namespace duplex_connection_test
