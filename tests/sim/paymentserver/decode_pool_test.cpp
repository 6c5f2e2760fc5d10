// The pool that decodes uploaded pictures away from the request workers, and
// what it counts a picture's decoding to cost.

#include "sim/paymentserver/jpeg_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "tests/sim/paymentserver/jpeg_head.h"
#include "tests/sim/paymentserver/libjpeg_picture.h"
#include "tests/support/bounded_wait.h"

namespace sim::jpeg {
namespace {

using Verdict = DecodePool::Verdict;
using sim::jpeg_test::appendU16;
using sim::jpeg_test::jpegHead;
using sim::jpeg_test::libjpegPicture;
using sim::jpeg_test::progressiveJpeg;

// What is refused unread costs nothing: too many pixels, no picture, more
// scans than encoders write. Scans are counted as libjpeg reads them: a scan
// marker inside another segment (a comment, a thumbnail) is none; past a
// segment too short to hold its length, where the count cannot follow,
// libjpeg reads on: such a picture is refused unread.
TEST(DecodeCostTest, APictureInMoreScansThanEncodersWriteIsRefusedUnreadAndOnlyRealScansCount) {
  const std::string atTheLimit = progressiveJpeg(800, 1, kMaxScans - 1);
  std::string commented = atTheLimit;
  std::string comment = "\xFF\xFE";
  appendU16(comment, 2 + 20);
  for (int i = 0; i < 10; ++i) comment += "\xFF\xDA";
  commented.insert(2, comment);
  auto behind = [](const char* segment) {
    std::string picture = progressiveJpeg(800, 1, 60);
    picture.insert(2, segment, 4);
    return picture;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool decodable;
  } cases[] = {
      {"a picture in 40 scans", atTheLimit, true},
      {"the same with scan markers in a comment", commented, true},
      {"a picture in 41 scans", progressiveJpeg(800, 1, kMaxScans), false},
      {"61 scans behind a segment of length 0", behind("\xFF\xE2\x00\x00"), false},
      {"61 scans behind a segment of length 1", behind("\xFF\xE2\x00\x01"), false},
      {"over 50 million pixels", jpegHead(8000, 7000), false},
      {"no picture", "JPEGDATA", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeCost(c.bytes) > 0, c.decodable) << c.what;
    EXPECT_EQ(isDecodableJpeg(c.bytes), c.decodable) << c.what;
  }
  EXPECT_GT(decodeCost(atTheLimit), decodeCost(progressiveJpeg(800, 1, 10))) << "a scan costs a pass over its blocks";
}

// A scan head cut to its length field at the picture's very end is read
// within the picture (a buffer of exactly its bytes: nothing after it to lean on).
TEST(DecodeCostTest, AScanHeadCutShortAtTheEndIsReadWithinThePicture) {
  std::string bytes = jpegHead(16, 16);
  bytes.resize(bytes.size() - 2);  // no end marker
  bytes += "\xFF\xDA";
  appendU16(bytes, 2);
  const std::vector<char> exact(bytes.begin(), bytes.end());
  (void)decodeCost(std::string_view(exact.data(), exact.size()));
}

// A picture as libjpeg writes it, `side` pixels square, grey or colour, of
// a gradient: Huffman- or arithmetic-coded, in one scan or progressive
// (libjpeg's own script, whose scans refine coefficients bit by bit).
std::string encoded(unsigned side, int components, bool arithmetic, bool progressive) {
  return libjpegPicture(
      side, side, components,
      [&](jpeg_compress_struct& info) {
        info.arith_code = arithmetic ? TRUE : FALSE;
        if (progressive) jpeg_simple_progression(&info);
      },
      [](size_t i, unsigned row) { return (i + row) * 3; });
}

// An arithmetic-coded picture decodes several times slower than the estimate,
// fitted to Huffman coding, says; no phone writes one, so it is refused
// unread, in one scan or progressive, where the same picture Huffman-coded passes.
TEST(DecodeCostTest, AnArithmeticCodedPictureIsRefusedUnread) {
  const struct {
    const char* what;
    std::string bytes;
    bool decodable;
  } cases[] = {
      {"Huffman-coded, one scan", encoded(64, 3, false, false), true},
      {"Huffman-coded, progressive", encoded(64, 3, false, true), true},
      {"arithmetic-coded, grey, one scan", encoded(64, 1, true, false), false},
      {"arithmetic-coded, colour, one scan", encoded(64, 3, true, false), false},
      {"arithmetic-coded, grey, progressive", encoded(64, 1, true, true), false},
      {"arithmetic-coded, colour, progressive", encoded(64, 3, true, true), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeCost(c.bytes) > 0, c.decodable) << c.what;
    EXPECT_EQ(isDecodableJpeg(c.bytes), c.decodable) << c.what;
  }
}

// A clock of a decode's CPU time that moves `step` at each reading. The decode
// reads it at every row of blocks of every scan, so a decode's time on it is
// its work, scaled, the same on any machine and under any load.
struct SteppedClock {
  std::chrono::nanoseconds step;
  std::shared_ptr<int64_t> readings = std::make_shared<int64_t>(0);
  std::chrono::nanoseconds operator()() const { return step * ++*readings; }
};

// How many times the decode of `picture` steps a SteppedClock, start to end.
int64_t stepsOf(std::string_view picture) {
  const SteppedClock counting{std::chrono::nanoseconds(0)};
  const std::atomic<bool> never{false};
  EXPECT_TRUE(isDecodableJpeg(picture, never, counting));
  return *counting.readings - 1;
}

// A decode is ended, refused, past three times its estimate, and never before
// 2 s: a 48-megapixel progressive photo as libjpeg writes it, estimated at
// some 0.8 s, passes when its decode takes 2.16 s (beside busy neighbours its
// CPU time grows past 2 s) and is ended when it takes 2.64 s; a picture
// estimated at milliseconds passes in 1.9 s and is ended in 2.1 s, on the
// thread's own CPU time too.
TEST(DecodeCostTest, ADecodeEndsPastThreeTimesItsEstimateAndNeverBefore2Seconds) {
  const std::string photo = libjpegPicture(
      8000, 6000, 3,
      [](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, 95, TRUE);
        info.optimize_coding = TRUE;
        jpeg_simple_progression(&info);
      },
      [](size_t i, unsigned row) { return (i / 3 + row) / 64 + i % 3 * 40; });
  const std::string cheap = progressiveJpeg(3000, 1, kMaxScans - 1);
  const uint64_t photoCost = decodeCost(photo);
  const std::chrono::nanoseconds withinItsLimit(photoCost * kDecodeCpuPerCost * 9 / 10);
  const std::chrono::nanoseconds pastItsLimit(photoCost * kDecodeCpuPerCost * 11 / 10);
  ASSERT_GT(withinItsLimit, kMinDecodeCpu) << "priced to decode past 2 s";
  ASSERT_LT(std::chrono::nanoseconds(decodeCost(cheap) * kDecodeCpuPerCost), kMinDecodeCpu);
  const int64_t photoSteps = stepsOf(photo), cheapSteps = stepsOf(cheap);
  const std::chrono::nanoseconds justUnder2s = std::chrono::milliseconds(1900);
  const std::chrono::nanoseconds justPast2s = std::chrono::milliseconds(2100);
  const struct {
    const char* what;
    const std::string& picture;
    CpuClock clock;
    bool decodable;
  } cases[] = {
      {"the photo within three times its estimate", photo, SteppedClock{withinItsLimit / photoSteps}, true},
      {"the photo past three times its estimate", photo, SteppedClock{pastItsLimit / photoSteps}, false},
      {"the cheap picture in 1.9 s", cheap, SteppedClock{justUnder2s / cheapSteps}, true},
      {"the cheap picture in 2.1 s", cheap, SteppedClock{justPast2s / cheapSteps}, false},
      {"the cheap picture on its thread's CPU time", cheap, threadCpuTime, true},
      {"the same a thousand times slower", cheap, [] { return threadCpuTime() * 1000; }, false},
  };
  const std::atomic<bool> never{false};
  for (const auto& c : cases) EXPECT_EQ(isDecodableJpeg(c.picture, never, c.clock), c.decodable) << c.what;
}

// Two megabytes can carry thousands of scans, each a pass over every block:
// decoded, such a picture held a thread for minutes. It is refused as soon as
// its scans are counted.
TEST(DecodeCostTest, TwoMegabytesOfScansAreRefusedWithinASecond) {
  const std::string picture = progressiveJpeg(7071, 1, 30000);
  ASSERT_GT(picture.size(), 1'500'000u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decodeCost(picture), 0u);
  EXPECT_FALSE(isDecodableJpeg(picture));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A pool on fake pictures: a picture costs its length, decodes unless it
// starts with "x", and one longer than the cheap bound waits for the gate.
class DecodePoolTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kCheap = 10;

  void TearDown() override { gate_.set(); }

  std::unique_ptr<DecodePool> makePool(uint64_t budget, size_t requestsPerClient = 8) {
    return std::make_unique<DecodePool>(
        DecodePool::Limits{1, kCheap, budget, requestsPerClient},
        [this](std::string_view picture, const std::atomic<bool>&) {
          if (picture.size() > kCheap) {
            decoding_.update([&] { decoded_.emplace_back(picture); });
            gate_.waitFor("the test to let decodes end");
          }
          return picture.front() != 'x';
        },
        [](std::string_view picture) { return picture.size(); });
  }

  // The verdict of one check, and whether it came before check() returned.
  struct Outcome {
    std::optional<Verdict> atOnce;
    std::shared_ptr<kuvaro::testing::Signal> signal = std::make_shared<kuvaro::testing::Signal>();
    std::shared_ptr<std::optional<Verdict>> later = std::make_shared<std::optional<Verdict>>();
  };
  static Outcome check(DecodePool& pool, const std::string& client, std::vector<std::string_view> pictures) {
    Outcome outcome;
    pool.check(client, std::move(pictures), [signal = outcome.signal, later = outcome.later](Verdict verdict) {
      signal->update([&] { *later = verdict; });
    });
    auto held = outcome.signal->lock();
    outcome.atOnce = *outcome.later;
    return outcome;
  }
  static Verdict verdictOf(const Outcome& outcome) {
    if (outcome.atOnce) return *outcome.atOnce;
    const auto later = outcome.later;
    outcome.signal->waitFor("a verdict", [&] { return later->has_value(); });
    auto held = outcome.signal->lock();
    return later->value_or(Verdict::Busy);
  }

  bool decodingReaches(size_t count) {
    return decoding_.waitFor("costly pictures in the decoder", [&] { return decoded_.size() >= count; });
  }
  std::vector<std::string> decoded() {
    auto held = decoding_.lock();
    return decoded_;
  }
  void open() { gate_.set(); }

 private:
  kuvaro::testing::Flag gate_;
  kuvaro::testing::Signal decoding_;
  std::vector<std::string> decoded_;  // under decoding_'s lock
};

// A request whose pictures are cheap is answered before check() returns,
// whatever the costly ones queued and under way; a costly one past the budget
// is told Busy at once; the costly ones in get their verdicts later.
TEST_F(DecodePoolTest, CheapPicturesAreDecodedAtOnceAndOnlyCostlyOnesQueueByTheirCost) {
  auto pool = makePool(100);
  const std::string first(60, 'c'), second(40, 'x'), third(20, 'c');
  Outcome decoding = check(*pool, "a", {first});
  ASSERT_TRUE(decodingReaches(1));
  Outcome queued = check(*pool, "b", {second});
  EXPECT_FALSE(decoding.atOnce);
  EXPECT_FALSE(queued.atOnce);

  Outcome past = check(*pool, "c", {third});
  EXPECT_EQ(past.atOnce, Verdict::Busy) << "the budget is full";
  for (int i = 0; i < 20; ++i) {  // as many as a busy shop sends
    Outcome cheap = check(*pool, "c", {"signed", "ok"});
    EXPECT_EQ(cheap.atOnce, Verdict::Decodable) << i;
  }
  EXPECT_EQ(check(*pool, "c", {"xbroken"}).atOnce, Verdict::Refused);

  open();
  EXPECT_EQ(verdictOf(decoding), Verdict::Decodable);
  EXPECT_EQ(verdictOf(queued), Verdict::Refused);
  EXPECT_EQ(verdictOf(decoding = check(*pool, "c", {third})), Verdict::Decodable) << "room again";
}

// One client keeps to its share of the budget (the budget over the clients
// in, plus one), so another client still gets in, and is decoded before that
// client's queue goes on.
TEST_F(DecodePoolTest, OneClientHoldsItsShareAndAnotherIsDecodedBeforeItsQueueGoesOn) {
  auto pool = makePool(120);
  const std::string hog1(20, '1'), hog2(20, '2'), hog3(20, '3'), hog4(20, '4'), honest(20, 'h');
  std::vector<Outcome> hog;
  hog.push_back(check(*pool, "hog", {hog1}));
  ASSERT_TRUE(decodingReaches(1));
  for (const auto* picture : {&hog2, &hog3, &hog4}) hog.push_back(check(*pool, "hog", {*picture}));
  EXPECT_FALSE(hog[2].atOnce) << "60 is half of 120";
  EXPECT_EQ(hog[3].atOnce, Verdict::Busy) << "80 is past its share";
  Outcome other = check(*pool, "honest", {honest});
  EXPECT_FALSE(other.atOnce);

  open();
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(verdictOf(hog[i]), Verdict::Decodable) << i;
  EXPECT_EQ(verdictOf(other), Verdict::Decodable);
  pool.reset();  // every decode done
  EXPECT_EQ(decoded(), (std::vector<std::string>{hog1, honest, hog2, hog3}));
}

// However little its requests cost, one client has a few in at most: each
// holds a connection of its own until answered.
TEST_F(DecodePoolTest, OneClientHasAFewRequestsInAtMostWhateverTheyCost) {
  auto pool = makePool(1000, 2);
  const std::string first(20, '1'), second(20, '2'), third(20, '3'), other(20, 'o');
  Outcome decoding = check(*pool, "hog", {first});
  ASSERT_TRUE(decodingReaches(1));
  Outcome queued = check(*pool, "hog", {second});
  EXPECT_FALSE(queued.atOnce);
  EXPECT_EQ(check(*pool, "hog", {third}).atOnce, Verdict::Busy) << "two are in";
  Outcome honest = check(*pool, "honest", {other});
  EXPECT_FALSE(honest.atOnce);
  open();
  for (const Outcome* outcome : {&decoding, &queued, &honest}) EXPECT_EQ(verdictOf(*outcome), Verdict::Decodable);
  EXPECT_EQ(verdictOf(check(*pool, "hog", {third})), Verdict::Decodable) << "its first two are done";
}

// A stop ends a real decode under way at once, as one nothing was decided
// of. (The picture, decoded a hundred times over, takes seconds.)
TEST(DecodePoolStopTest, AStopEndsADecodeUnderWayWithinASecond) {
  const std::string picture = progressiveJpeg(3000, 1, kMaxScans - 1);
  const uint64_t cost = decodeCost(picture);
  kuvaro::testing::Flag decoding;
  DecodePool pool(DecodePool::Limits{1, 0, cost}, [&decoding](std::string_view bytes, const std::atomic<bool>& stop) {
    decoding.set();
    for (int i = 0; i < 100; ++i) {
      if (!isDecodableJpeg(bytes, stop)) return false;
    }
    return true;
  });
  kuvaro::testing::Signal answered;
  std::optional<Verdict> verdict;  // under answered's lock
  pool.check("a", {picture}, [&](Verdict v) { answered.update([&] { verdict = v; }); });
  ASSERT_TRUE(decoding.waitFor("the decode to start"));
  const auto start = std::chrono::steady_clock::now();
  pool.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto held = answered.lock();
  EXPECT_EQ(verdict, Verdict::Busy);
}

}  // namespace
}  // namespace sim::jpeg
