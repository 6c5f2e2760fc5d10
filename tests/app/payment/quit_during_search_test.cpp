// Quitting while the ME-series connect still listens for a reader, on the
// system clock: the search's window would pass in real time, so a quit that
// waited it out instead of waking it would take its five seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app/payment/QVMKDeviceManager.h"
#include "bridge_me_fakes.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/run_loop.h"
#include "support/bounded_wait.h"

namespace bridgetest {
namespace {

using namespace std::chrono_literals;

// A stack that has heard no reader and says when the search has looked at
// its found list again, so the search is in its wait.
class SilentStack : public FakeMeStack {
 public:
  std::vector<std::pair<std::string, std::string>> devices() override {
    if (++looks_ == 2) searching.set();
    return {};
  }
  kuvaro::testing::Flag searching;

 private:
  std::atomic<int> looks_{0};
};

TEST(QuitDuringSearchTest, AQuitDuringTheReaderSearchEndsWithinASecond) {
  platform::RunLoop::resetMainForTesting();  // this thread is main; nobody runs its loop
  auto stack = std::make_shared<SilentStack>();
  QVMKDeviceManager::setDefaultManager(std::make_shared<QVMKDeviceManager>(stack));
  auto reported = std::make_shared<std::atomic<bool>>(false);
  QVMKDeviceManager::defaultManager()->connectWithCompletion(
      [reported](bool, std::optional<platform::Error>, std::string, std::string) { *reported = true; });
  ASSERT_TRUE(stack->searching.waitFor("the search to listen for a reader"));

  kuvaro::testing::Flag quit;
  // The quit is main's: its thread becomes main, while this one bounds the wait.
  kuvaro::testing::TestThread quitting([&] {
    platform::RunLoop::resetMainForTesting();
    platform::stopAllForExit();
    quit.set();
  });
  EXPECT_TRUE(quit.waitFor("the quit, well inside the search's window", 1000ms));
  EXPECT_TRUE(quitting.join("the quit's thread"));
  EXPECT_FALSE(*reported) << "no result reaches a main that has quit";

  platform::resetAllForTesting();
  platform::RunLoop::resetMainForTesting();
}

}  // namespace
}  // namespace bridgetest
