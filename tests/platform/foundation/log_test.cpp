/*
 * Tests platform::log: dropping lines below the level, delivery to a replaced sink, calls from
 * many threads, a sink that logs from inside itself, and the level taken from KUVARO_LOG_LEVEL
 * together with the default stderr format. LogTest captures every line into a vector in SetUp.
 * TearDown clears the sink and restores the level saved at the start, so no test leaks its level
 * into the next one.
 */
#include "platform/foundation/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// In a namespace of its own: ::log, the logarithm, is a global name.
namespace log_test {

namespace log = platform::log;
using log::Level;

namespace {

struct Line {
  Level level;
  std::string tag, message;
};

// Installs a capturing sink for one test and restores the defaults after it.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = log::level();
    log::setSink([this](Level l, std::string_view tag, std::string_view m) {
      lines.push_back({l, std::string(tag), std::string(m)});  // no lock: the log serialises sinks
    });
  }
  void TearDown() override {
    log::setSink(nullptr);
    log::setLevel(saved_);
  }
  std::vector<Line> lines;
  Level saved_ = Level::Info;
};

}  // namespace

TEST_F(LogTest, DropsLinesBelowTheLevel) {
  log::setLevel(Level::Warning);
  log::debug("t", "d");
  log::info("t", "i");
  log::warning("t", "w");
  log::error("t", "e");
  // Debug and Info fall below Warning, so only two of the four calls reach the sink.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::Warning);
  EXPECT_EQ(lines[0].tag, "t");
  EXPECT_EQ(lines[0].message, "w");
  EXPECT_EQ(lines[1].level, Level::Error);
  EXPECT_FALSE(log::enabled(Level::Info));
  EXPECT_TRUE(log::enabled(Level::Error));

  // Lowering the level takes effect on the very next call.
  log::setLevel(Level::Debug);
  log::debug("t", "d2");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].message, "d2");
}

TEST_F(LogTest, SinkSeesEveryLineFromManyThreadsOneAtATime) {
  log::setLevel(Level::Info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) log::info("thread", "line");
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads × 200 lines = 800. The sink's unlocked push_back depends on the log calling sinks
  // one at a time.
  EXPECT_EQ(lines.size(), 800u);
}

TEST_F(LogTest, SinkMayLogItself) {
  log::setLevel(Level::Info);
  log::setSink([this](Level l, std::string_view tag, std::string_view m) {
    lines.push_back({l, std::string(tag), std::string(m)});
    // Only "outer" triggers a nested line, so this stops after one level. The log must accept a
    // call from inside its own sink and deliver "inner" as the second line.
    if (m == "outer") log::info("t", "inner");
  });
  log::info("t", "outer");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, "inner");
}

// The environment is read when the log is first used, so these run in a fresh
// process each.
TEST(LogDeathTest, EnvironmentSetsTheLevel) {
  // The threadsafe style runs each death test in a freshly started process. The level must be read
  // anew from the environment there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KUVARO_LOG_LEVEL", "debug", 1);
        std::exit(log::level() == Level::Debug && log::enabled(Level::Debug) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // "Error" is accepted in a capitalisation different from "debug".
  EXPECT_EXIT(
      {
        setenv("KUVARO_LOG_LEVEL", "Error", 1);
        std::exit(log::level() == Level::Error ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogDeathTest, DefaultSinkWritesWarningsAndUpToStderr) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchored pattern requires that Info is dropped with the variable unset, and that each
  // shown line is a level letter, the tag in brackets, the message and a newline.
  EXPECT_EXIT(
      {
        unsetenv("KUVARO_LOG_LEVEL");
        log::info("reader", "not shown");
        log::warning("reader", "time-out");
        log::error("reader", "link lost");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^W \\[reader\\] time-out\nE \\[reader\\] link lost\n$");
}

}  // namespace log_test
