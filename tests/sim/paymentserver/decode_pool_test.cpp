// The pool that decodes uploaded pictures away from the request workers, and
// what it counts a picture's decoding to cost.

#include "sim/paymentserver/jpeg_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim/paymentserver/jpeg_head.h"
#include "tests/support/bounded_wait.h"

namespace sim::jpeg {
namespace {

using Verdict = DecodePool::Verdict;
using sim::jpeg_test::jpegHead;

// Every component's blocks (the colour at half size), once a scan; a picture
// refused unread, or bytes without a head, cost nothing.
TEST(DecodeCostTest, CountsTheSamplesOfEveryScanAndNothingForWhatIsRefusedUnread) {
  const struct {
    const char* what;
    std::string bytes;
    uint64_t cost;
  } cases[] = {
      {"a signature", jpegHead(160, 100), (20 * 13 + 2 * 10 * 7) * 64},
      {"4000 x 3000", jpegHead(4000, 3000), (500 * 375 + 2 * 250 * 188) * 64},
      {"the same in three scans", jpegHead(4000, 3000, 3), 3 * (500 * 375 + 2 * 250 * 188) * 64},
      {"over 50 million pixels", jpegHead(8000, 7000), 0},
      {"no picture", "JPEGDATA", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeCost(c.bytes), c.cost) << c.what;
}

// A pool on fake pictures: a picture costs its length, decodes unless it
// starts with "x", and one longer than the cheap bound waits for the gate.
class DecodePoolTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kCheap = 10;

  void TearDown() override { gate_.set(); }

  std::unique_ptr<DecodePool> makePool(uint64_t budget) {
    return std::make_unique<DecodePool>(
        DecodePool::Limits{1, kCheap, budget},
        [this](std::string_view picture) {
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

}  // namespace
}  // namespace sim::jpeg
