/*
 * Exercises QVLogger on a clock the test advances, in a fresh home folder for each test. Records
 * gather in memory, are written as JSON batch files, and the batch folder is trimmed to a fixed
 * count. Crash reports and debug lines go to files of their own. Recording, writing and trimming
 * move between the main queue and the serial queue of QVThreadManager, so each test calls settle()
 * before looking at files. The logger is built with 50 and 100, the batch size and file limit the
 * tests below expect, and is stopped before teardown.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/model/QVJsonUtil.h"
#include "app/shell/QVLogger.h"
#include "app/util/QVThreadManager.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/run_loop.h"
#include "support/manual_clock.h"

using platform::Value;

namespace {

class LoggerTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    // The folder name carries the process id so that separate test processes do not share it. It
    // is wiped first in case an earlier run left files.
    home_ = std::filesystem::temp_directory_path() / ("kuvaro-h14-logger-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    platform::AppHome::setRootForTesting(home_);
    logger = std::make_shared<QVLogger>(50, 100, "QVLogger");
    logger->start();
  }
  void beforeTearDown() override {
    logger->stop();
    logger.reset();
  }
  void afterTearDown() override { std::filesystem::remove_all(home_); }

  // Runs the main-queue steps and the serial queue until both are idle:
  // record -> main -> write (serial) -> scan (main) -> trim (serial).
  void settle() {
    // Four rounds cover the longest chain above. Each round runs pending main work, then waits on
    // an empty block so that everything queued before it on the serial queue has run.
    for (int i = 0; i < 4; ++i) {
      pump();
      QVThreadManager::defaultManager()->serialQueue0()->sync([] {});
    }
  }
  std::vector<platform::files::FileInfo> logFiles() {
    return platform::files::listDirectory(logger->logDirectory()).value_or(std::vector<platform::files::FileInfo>{});
  }
  platform::Array records(const std::filesystem::path& file) {
    auto value = platform::json::parse(platform::files::readTextFile(file).value_or(""));
    // Anything that is not a JSON array, including a file that cannot be read, counts as no
    // records.
    return value && value->array() ? *value->array() : platform::Array{};
  }

  std::filesystem::path home_;
  std::shared_ptr<QVLogger> logger;
};

TEST_F(LoggerTest, FiftyRecordsMakeOneBatchFileOldestFirst) {
  // The 49 records stay in memory; the 50th one sets off the write.
  for (int i = 0; i < 49; ++i) logger->logViewAppear("Screen" + std::to_string(i));
  settle();
  EXPECT_TRUE(logFiles().empty());
  EXPECT_EQ(logger->items().size(), 49u);

  // The flush happens 1.5 s after the clock's start, which gives the .500000 in the file name.
  clock->advance(1.5);
  logger->logViewDisappear("Screen49", 2.9996);
  settle();
  EXPECT_TRUE(logger->items().empty());
  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  // Seconds since 2001 at the flush, six decimals.
  EXPECT_EQ(files[0].name, "788918401.500000.log");
  platform::Array batch = records(files[0].path);
  ASSERT_EQ(batch.size(), 50u);
  EXPECT_EQ(batch[0]["type"], Value("UI"));
  EXPECT_EQ(batch[0]["action"], Value("ENTER"));
  EXPECT_EQ(batch[0]["parameters"], Value("CURRENT_MODULE_NAME=Screen0"));
  // This is milliseconds since 1970: the clock's 788918400 s since 2001 plus the 978307200 s
  // between the two epochs is 1767225600 s.
  EXPECT_EQ(batch[0]["timestamp"], Value(int64_t{1767225600000}));
  // 2.9996 s becomes 2999 ms, so the duration is cut off, not rounded.
  EXPECT_EQ(batch[49]["parameters"], Value("CURRENT_MODULE_NAME=Screen49&DURATION=2999"));
  EXPECT_FALSE(batch[0].dictionary()->contains("options"));
  EXPECT_FALSE(batch[0].dictionary()->contains("referer"));
}

TEST_F(LoggerTest, BackgroundFlushesWhatIsKeptAndTheFolderKeepsTheNewestHundredFiles) {
  // 100 older batch files already on disk, oldest first.
  for (int i = 0; i < 100; ++i) {
    auto path = logger->logDirectory() / ("old" + std::to_string(1000 + i) + ".log");
    ASSERT_TRUE(platform::files::writeFileAtomically(path, std::string_view("[]")));
  }
  logger->logEvent("dropped", {}, 0);  // keep bit clear: never written
  logger->logEvent("paid", {{"amount", "1.00"}});
  logger->logEvent("empty");
  settle();
  platform::NotificationCenter::defaultCenter().post("UIApplicationDidEnterBackgroundNotification");
  settle();

  auto files = logFiles();
  // There are 101 files after the write, trimmed back to 100 by removing old1000.
  ASSERT_EQ(files.size(), 100u);
  EXPECT_FALSE(platform::files::exists(logger->logDirectory() / "old1000.log"));  // the oldest went
  EXPECT_TRUE(platform::files::exists(logger->logDirectory() / "old1001.log"));
  auto written = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.name.rfind("old", 0) != 0; });
  ASSERT_NE(written, files.end());
  platform::Array batch = records(written->path);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["action"], Value("paid"));
  EXPECT_EQ(batch[0]["type"], Value("GLOBAL"));
  EXPECT_EQ(batch[0]["parameters"], Value("amount=1.00"));
  // An event logged without parameters gets no parameters key at all.
  EXPECT_FALSE(batch[1].dictionary()->contains("parameters"));

  // Nothing in memory: no file, no scan.
  platform::NotificationCenter::defaultCenter().post("UIApplicationDidEnterBackgroundNotification");
  settle();
  EXPECT_EQ(logFiles().size(), 100u);
}

// The clock does not move between the flushes, so both batches meet the same reading. Two files
// means the second batch did not overwrite the first.
TEST_F(LoggerTest, TwoBatchesAtOneClockReadingBothSurvive) {
  logger->logEvent("a");
  settle();
  logger->flush();
  logger->logEvent("b");
  settle();
  logger->flush();
  settle();
  EXPECT_EQ(logFiles().size(), 2u);
}

TEST_F(LoggerTest, CrashReportAndCalendarYearInDebugLines) {
  logger->logCrashWithException(platform::Exception("NSRangeException", "index 3 beyond bounds"));
  auto crashes = platform::files::listDirectory(logger->crashDirectory()).value_or(std::vector<platform::files::FileInfo>{});
  ASSERT_EQ(crashes.size(), 1u);
  // Crash files are named by the clock reading, here the untouched start, with a _Crash suffix.
  EXPECT_EQ(crashes[0].name, "788918400.000000_Crash.log");
  platform::Array report = records(crashes[0].path);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["action"], Value("QVCrashHandler"));

  logger->setCrashReportEnabled(false);
  // The clock moves so that a second report would get a new name instead of replacing the first. A
  // count still at 1 shows that disabling wrote nothing.
  clock->advance(1);
  logger->logCrashWithException(platform::Exception("X", "y"));
  EXPECT_EQ(platform::files::listDirectory(logger->crashDirectory())->size(), 1u);

  // 2024-12-30 is in the first week of 2025: a week-based year would say 2025.
  EXPECT_EQ(logger->dateFormatter().string(platform::Date{1735560000.0}).substr(0, 10), "2024-12-30");
  std::vector<std::string> shown;
  logger->setLogView([&](const std::string& line) { shown.push_back(line); });
  logger->logWithLevel(99, "only shown %d", 1);
  for (int i = 0; i < 100; ++i) logger->logWithLevel(100, "line %d", i);
  // 101 lines were shown, one of them at level 99, while the debug file holds a plist array of 100
  // entries.
  EXPECT_EQ(shown.size(), 101u);
  auto lines = platform::plist::parse(platform::files::readTextFile(logger->debugLogFileURL()).value_or(""));
  ASSERT_TRUE(lines && lines->array());
  EXPECT_EQ(lines->array()->size(), 100u);
}

}  // namespace
