// The reader core: requests in (however they are cut), scripted frames out
// through the output callback, on the clock.

#include "sim/mereader/me_reader_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "me_test_bytes.h"

namespace {

using metest::ascii;
using metest::cat;
using metest::byteByByte;

using namespace std::chrono_literals;
using platform::Bytes;
using sim::MeAction;
using sim::MeFrame;
using sim::MeLinkFault;
using sim::MeReaderCore;
using sim::MeResponse;

// Replies are built with kRequestType as well; their body is the ASCII result code followed by the
// payload.
Bytes request(uint16_t code, uint8_t serial, Bytes body = {}) {
  return MeFrame{code, MeFrame::kRequestType, serial, std::move(body)}.encode();
}
Bytes reply(uint16_t code, uint8_t serial, std::string_view result, Bytes payload = {}) {
  return MeFrame{code, MeFrame::kRequestType, serial, cat({ascii(result), payload})}.encode();
}

// The fixture gathers every byte the core sends, the size of each output call and every link fault
// with its elapsed() time, all under signal.
class MeReaderCoreTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    core = MeReaderCore::create("test.mereader");
    core->setOutput([this](const Bytes& bytes) {
      signal.update([&] {
        out.insert(out.end(), bytes.begin(), bytes.end());
        // One entry per output call, so a test can check how a frame was cut on its way out.
        chunks.push_back(bytes.size());
      });
    });
    core->setFaultHandler([this](MeLinkFault fault) { signal.update([&] { faults.push_back({fault, elapsed()}); }); });
  }
  void beforeTearDown() override {
    core.reset();
  }

  // Waits until `count` bytes came out, then lets anything else due now come
  // too, and answers all of it.
  Bytes output(size_t count) {
    // After at least `count` bytes have come, a zero advance runs anything due at the same
    // instant, so output sent alongside the awaited bytes is also in the copy.
    signal.waitFor(std::to_string(count) + " bytes from the reader", [&] { return out.size() >= count; });
    clock->advance(platform::Duration::zero());
    auto held = signal.lock();
    return out;
  }
  // Does not wait: only what is due by the current clock time is included.
  Bytes outputNow() {
    clock->advance(platform::Duration::zero());
    auto held = signal.lock();
    return out;
  }

  struct Fault {
    MeLinkFault fault;
    // Seconds, as given by elapsed() when the fault was reported.
    double at;
  };

  std::shared_ptr<MeReaderCore> core;
  kuvaro::testing::Signal signal;
  Bytes out;
  std::vector<size_t> chunks;
  std::vector<Fault> faults;
};

struct ScriptCase {
  const char* name;
  std::function<void(MeReaderCore&)> script;
  std::vector<Bytes> input;  // fed in turn
  Bytes expected;            // everything the reader sends, in order
};

class MeReaderCoreScript : public MeReaderCoreTest, public ::testing::WithParamInterface<ScriptCase> {};

// The echo body is a var field: length 00 03, then "ABC".
const Bytes kEchoBody = cat({Bytes{0x00, 0x03}, ascii("ABC")});

auto none = [](MeReaderCore&) {};

INSTANTIATE_TEST_SUITE_P(
    Answers, MeReaderCoreScript,
    ::testing::Values(
        ScriptCase{"CancelAndReset", none, {request(0x1D08, 1)}, reply(0x1D08, 2, "00")},
        ScriptCase{"EchoSendsTheBodyBack", none, {request(0x1D0A, 3, kEchoBody)}, reply(0x1D0A, 4, "00", kEchoBody)},
        ScriptCase{"Battery", none, {request(0x1D0C, 5)}, reply(0x1D0C, 6, "00", cat({ascii("85"), {0x00, 0x01}}))},
        ScriptCase{"ClockKeepsWhatWasSet", none,
                   {request(0x1D04, 7, ascii("20250304050607")), request(0x1D05, 9)},
                   cat({reply(0x1D04, 8, "00"), reply(0x1D05, 10, "00", ascii("20250304050607"))})},
        ScriptCase{"UnknownCodeRefused", none, {request(0x1D01, 1, {0, 3, 7, 0xD0})}, reply(0x1D01, 2, "99")},
        ScriptCase{"QueuedTimeOutOnceThenNormal",
                   [](MeReaderCore& c) { c.queueAction(0x1D08, MeAction::reply("07")); },
                   {request(0x1D08, 1), request(0x1D08, 3)},
                   cat({reply(0x1D08, 2, "07"), reply(0x1D08, 4, "00")})},
        ScriptCase{"ProgressThenFinal",
                   [](MeReaderCore& c) {
                     // The "08" reply goes first, then the final response; both carry serial 12,
                     // the request's 11 plus one.
                     c.queueAction(0x1D0C, MeAction::reply("08").then(MeResponse::with("00", ascii("42"))));
                   },
                   {request(0x1D0C, 11)},
                   cat({reply(0x1D0C, 12, "08"), reply(0x1D0C, 12, "00", ascii("42"))})},
        ScriptCase{"SilenceOnce", [](MeReaderCore& c) { c.queueAction(0x1D08, MeAction::silence()); },
                   {request(0x1D08, 1), request(0x1D08, 3)}, reply(0x1D08, 4, "00")},
        ScriptCase{"RefusalUntilChanged", [](MeReaderCore& c) { c.setAction(0x1D05, MeAction::reply("05")); },
                   {request(0x1D05, 1), request(0x1D05, 3)},
                   cat({reply(0x1D05, 2, "05"), reply(0x1D05, 4, "05")})},
        // Noise, a request with a bad LRC and one cut into single bytes: only
        // the good request is answered.
        ScriptCase{"BadInputUnanswered", none,
                   [] {
                     // The first chunk holds three noise bytes and a cancel frame with a bad LRC;
                     // then the echo request follows one byte per chunk.
                     std::vector<Bytes> in{cat({Bytes{0xFF, 0x30, 0x00},
                                                MeFrame{0x1D08, MeFrame::kRequestType, 1, {}}.encode(true)})};
                     for (auto& b : byteByByte(request(0x1D0A, 3, kEchoBody))) in.push_back(b);
                     return in;
                   }(),
                   reply(0x1D0A, 4, "00", kEchoBody)},
        // A frame of the reader's own kind is no command.
        ScriptCase{"OwnFrameTypeUnanswered", none,
                   {MeFrame{0x1D08, MeFrame::kOwnType, 1, ascii("00")}.encode(), request(0x1D08, 3)},
                   reply(0x1D08, 4, "00")}),
    [](const auto& info) { return std::string(info.param.name); });

// The script runs before any input, so queued or set actions are already in place when the
// requests arrive.
TEST_P(MeReaderCoreScript, AnswersAsScripted) {
  const ScriptCase& c = GetParam();
  c.script(*core);
  for (const Bytes& chunk : c.input) core->receive(chunk);
  EXPECT_EQ(output(c.expected.size()), c.expected);
}

TEST_F(MeReaderCoreTest, LateFrameTricklesInOnTheClock) {
  const Bytes body(25, 0x5A);
  // The reply is held for 2 s, then sent 10 bytes at a time, 100 ms apart.
  core->queueAction(0x1D0A, MeAction{}.then(MeResponse::with("00", body).late(2s).inChunks(10, 100ms)));
  core->receive(request(0x1D0A, 1, body));
  // The 36 bytes are the 27-byte body ("00" plus 25 bytes) plus 9 framing bytes.
  const Bytes frame = reply(0x1D0A, 2, "00", body);  // 36 bytes: chunks of 10, 10, 10, 6

  advance(1.999);
  EXPECT_TRUE(outputNow().empty());
  advance(0.001);
  EXPECT_EQ(output(10).size(), 10u);
  // At 2.15 s only the chunks due at 2.0 and 2.1 s are out; the next advance reaches 2.3 s, which
  // passes the chunks due at 2.2 and 2.3 s.
  advance(0.150);
  EXPECT_EQ(outputNow().size(), 20u);
  advance(0.150);
  EXPECT_EQ(outputNow(), frame);
  auto held = signal.lock();
  EXPECT_EQ(chunks, (std::vector<size_t>{10, 10, 10, 6}));
}

TEST_F(MeReaderCoreTest, NoiseAndBadLrcGoOutAsScripted) {
  // The noise bytes go out ahead of the reply frame, and the frame carries a bad LRC.
  core->queueAction(0x1D08, MeAction{}.then(MeResponse::with("00").withNoise({0xEE, 0x00, 0x41}).withBadLrc()));
  core->receive(request(0x1D08, 1));
  const Bytes good = reply(0x1D08, 2, "00");
  Bytes bad = good;
  // The expected bad frame is the good one with its last byte XORed with 0xA5.
  bad.back() ^= 0xA5;
  // Three noise bytes plus the 11-byte reply, which is a 2-byte body and 9 framing bytes.
  EXPECT_EQ(output(3 + good.size()), cat({Bytes{0xEE, 0x00, 0x41}, bad}));
}

TEST_F(MeReaderCoreTest, LinkFaultFollowsTheReplyOnTheClock) {
  // The "08" reply is sent at once, and the LinkLoss fault is reported 500 ms after it.
  MeAction drop = MeAction::reply("08");
  drop.fault = MeLinkFault::LinkLoss;
  drop.faultDelay = 500ms;
  core->queueAction(0x1D0C, drop);
  core->receive(request(0x1D0C, 1));
  EXPECT_EQ(output(11), reply(0x1D0C, 2, "08"));
  advance(0.499);
  {
    auto held = signal.lock();
    EXPECT_TRUE(faults.empty());
  }
  advance(0.001);
  auto held = signal.lock();
  // No fault is reported by 0.499 s, and exactly one is reported at 0.5 s.
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].fault, MeLinkFault::LinkLoss);
  EXPECT_DOUBLE_EQ(faults[0].at, 0.5);
}

TEST_F(MeReaderCoreTest, ResetDropsWhatIsOnItsWayAndAPartialRequest) {
  core->queueAction(0x1D08, MeAction{}.then(MeResponse::with("00").late(1s)));
  core->receive(request(0x1D08, 1));
  const Bytes next = request(0x1D0A, 3, kEchoBody);
  // Only the first 5 bytes of the echo request arrive before the reset.
  core->receive(Bytes(next.begin(), next.begin() + 5));
  // The reset drops both the 1 s late reply and the buffered partial request.
  core->reset();
  advance(2.0);
  EXPECT_TRUE(outputNow().empty());
  // The tail of the cut request is noise now; a whole request is answered.
  core->receive(Bytes(next.begin() + 5, next.end()));
  // The reply to serial 5 carries serial 6.
  core->receive(request(0x1D08, 5));
  EXPECT_EQ(output(11), reply(0x1D08, 6, "00"));
  // The two entries are the cancel sent before the reset and the one with serial 5; the reset
  // leaves the log in place, and the cut echo request counts in neither half.
  EXPECT_EQ(core->requests().size(), 2u);
}

TEST_F(MeReaderCoreTest, OwnFramesQueueBehindRepliesOnTheirWay) {
  core->queueAction(0x1D08, MeAction{}.then(MeResponse::with("00").late(1s)));
  core->receive(request(0x1D08, 1));
  // The own frame is sent while the late reply is still pending, and it comes out after that
  // reply.
  core->sendOwn(0x1A01, MeResponse::with("00", ascii("OK")));
  advance(1.0);
  // 24 bytes are the 11-byte reply and a 13-byte own frame with type kOwnType, serial 0 and body
  // "00OK".
  EXPECT_EQ(output(24), cat({reply(0x1D08, 2, "00"), MeFrame{0x1A01, MeFrame::kOwnType, 0, ascii("00OK")}.encode()}));
}

TEST_F(MeReaderCoreTest, ObserverSeesEachFrameInAndOut) {
  struct Seen {
    bool fromReader;
    uint16_t code;
    uint8_t serial;
    Bytes body;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  // fromReader is false for the incoming request and true for each frame the core sends.
  core->setFrameObserver([&](bool fromReader, const MeFrame& frame) {
    signal.update([&] { seen.push_back({fromReader, frame.code, frame.serial, frame.body}); });
  });
  // The final frame goes out in 5-byte chunks 10 ms apart, yet the observer reports it once, as a
  // whole frame.
  core->queueAction(0x1D0C, MeAction::reply("08").then(MeResponse::with("00", ascii("42")).inChunks(5, 10ms)));
  core->receive(request(0x1D0C, 7));
  advance(0.1);
  auto held = signal.lock();
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {false, 0x1D0C, 7, {}}, {true, 0x1D0C, 8, ascii("08")}, {true, 0x1D0C, 8, ascii("0042")}}));
}

}  // namespace
