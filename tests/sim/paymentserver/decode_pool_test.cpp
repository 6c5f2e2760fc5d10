// The pool that decodes uploaded pictures away from the request workers.

#include "sim/paymentserver/jpeg_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"

namespace sim::jpeg {
namespace {

// Callers past the threads and the queue are told at once, while the pictures
// before them are still decoding; the ones that got in have their verdict.
TEST(DecodePoolTest, PastItsThreadsAndQueueACallerIsToldBusyAtOnce) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  struct RestoreClock {
    ~RestoreClock() { platform::Clock::setCurrent(nullptr); }
  } restoreClock;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> decoding{0};
  // Bounded: true once `count` pictures are in the decoder.
  auto decodingReaches = [&](int count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (decoding.load() < count && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    return decoding.load() >= count;
  };
  {
    DecodePool pool(2, 1, [&decoding, released](std::string_view picture) {
      ++decoding;
      released.wait();
      return picture == "good";
    });
    std::vector<std::future<DecodePool::Verdict>> callers;
    const std::vector<std::vector<std::string_view>> pictures = {{"good"}, {"good", "bad"}, {"good"}};
    // Released on every way out, before the callers and the pool are waited for.
    struct Release {
      std::promise<void>& promise;
      bool done = false;
      void operator()() {
        if (!std::exchange(done, true)) promise.set_value();
      }
      ~Release() { (*this)(); }
    } releaseAll{release};
    auto call = [&](size_t i) {
      callers.push_back(std::async(std::launch::async, [&pool, &pictures, i] { return pool.check(pictures[i]); }));
    };
    call(0);
    ASSERT_TRUE(decodingReaches(1));
    call(1);
    ASSERT_TRUE(decodingReaches(2));
    // The third waits in the queue, as do the first two for their verdicts.
    call(2);
    ASSERT_TRUE(clock->waitForWaiting(3, std::chrono::seconds(5)));
    EXPECT_EQ(pool.check({"good"}), DecodePool::Verdict::Busy);
    releaseAll();
    EXPECT_EQ(callers[0].get(), DecodePool::Verdict::Decodable);
    EXPECT_EQ(callers[1].get(), DecodePool::Verdict::Refused);
    EXPECT_EQ(callers[2].get(), DecodePool::Verdict::Decodable);
    EXPECT_EQ(pool.check({"bad"}), DecodePool::Verdict::Refused);
  }
}

}  // namespace
}  // namespace sim::jpeg
