#pragma once
// The event logger: records of screens shown and left, named events, crash
// reports and optional debug lines.
//
// Records gather on the main thread (50 by default) and are then written as
// one compact JSON array per file, "<seconds since 2001, 6 decimals>.log", in
// Caches/QVLogger/, on the app's one serial background queue; after each
// write the folder is trimmed to the newest 100 files (oldest by creation date
// go first). A crash report goes at once to Caches/CrashLog/<secs>_Crash.log;
// debug lines of level 100 and above to Caches/Tevalo.log (a property list of
// lines, rewritten per 100 lines). Moving to the background and a memory
// warning flush both.
//
// Time comes from the platform clock. Failures to write are dropped silently:
// the logger must never disturb the app. Never pass secrets to it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/QVLogItem.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

class QVLogger : public std::enable_shared_from_this<QVLogger> {
 public:
  static constexpr size_t kDefaultCountLimit = 50;
  static constexpr size_t kDefaultDiskCountLimit = 100;
  static constexpr const char* kDefaultDiskPath = "QVLogger";
  static constexpr double kDefaultScanTimeInterval = 30;
  static constexpr size_t kDebugLogCountLimit = 100;
  // Debug lines of this level and above are kept in the debug file.
  static constexpr unsigned kDebugLogFileLevel = 100;

  // Appends one debug line to a text view of the UI, when one is attached.
  using LogView = std::function<void(const std::string& line)>;

  // The shared logger (50, 100, "QVLogger", scan interval 30 s); not running
  // until start().
  static std::shared_ptr<QVLogger> sharedLogger();
  // Stops and forgets the shared logger. Tests only.
  static void resetForTesting();

  // Creates Caches/<diskPath>/ and Caches/CrashLog/ when missing.
  QVLogger(size_t memoryCountLimit, size_t diskCountLimit, std::string diskPath);
  ~QVLogger();
  QVLogger(const QVLogger&) = delete;
  QVLogger& operator=(const QVLogger&) = delete;

  // Starts recording and observes the background and memory-warning notifications.
  void start();
  void stop();
  bool isRunning() const { return running_.load(); }

  void logViewAppear(const std::string& screenName);
  // The time on screen in seconds; written as whole milliseconds, truncated.
  void logViewDisappear(const std::string& screenName, double duration);
  void logEvent(const std::string& event);
  void logEvent(const std::string& event, const platform::Dictionary& parameters);
  void logEvent(const std::string& event, const platform::Dictionary& parameters, uint64_t options);
  // Pairs of value then key; an odd value at the end is ignored.
  void logEvent(const std::string& event, uint64_t options, std::initializer_list<platform::Value> objectsAndKeys);
  // Queues a record (on the main thread); a record without the keep bit is dropped.
  void logItem(std::shared_ptr<QVLogItem> item, bool forceToFlush);
  // Writes the records in memory (main thread).
  void flush();
  void logCrashWithException(const platform::Exception& exception);
  void logWithLevel(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void flushDebugLog();
  // Trims the log folder to diskCountLimit files (main thread).
  void scan();
  void applicationDidEnterBackground();
  void applicationDidReceiveMemoryWarning();
  // A non-empty dictionary is added to every record of that option; an empty one removes it.
  void setCommonParameters(const platform::Dictionary& parameters, uint64_t option);
  // No vendor identifier on this platform: "".
  std::string idfvString() const { return {}; }

  bool isLogEnabled() const { return logEnabled_.load(); }
  void setLogEnabled(bool enabled) { logEnabled_ = enabled; }
  bool isCrashReportEnabled() const { return crashReportEnabled_.load(); }
  void setCrashReportEnabled(bool enabled) { crashReportEnabled_ = enabled; }
  void setLogView(LogView view);
  size_t countLimit() const { return countLimit_; }
  void setCountLimit(size_t limit) { countLimit_ = limit; }
  size_t diskCountLimit() const { return diskCountLimit_; }
  void setDiskCountLimit(size_t limit) { diskCountLimit_ = limit; }
  const std::string& diskPath() const { return diskPath_; }
  double scanTimeInterval() const { return scanTimeInterval_; }
  void setScanTimeInterval(double seconds) { scanTimeInterval_ = seconds; }
  const std::filesystem::path& logDirectory() const { return logDirectory_; }
  const std::filesystem::path& crashDirectory() const { return crashDirectory_; }
  const std::filesystem::path& debugLogFileURL() const { return debugLogFileURL_; }
  // "yyyy-MM-dd HH:mm:ss.SSS" (calendar year: "YYYY" would be the week-based year).
  const platform::DateFormatter& dateFormatter() const { return dateFormatter_; }
  // The records in memory (main thread).
  const std::vector<std::shared_ptr<QVLogItem>>& items() const { return items_; }

 private:
  void appendOnMain(const std::shared_ptr<QVLogItem>& item, bool forceToFlush);
  static std::string secondsSince2001Text();

  std::atomic<bool> running_{false};
  std::atomic<bool> scanning_{false};
  std::atomic<bool> logEnabled_{false};
  std::atomic<bool> crashReportEnabled_{true};
  size_t countLimit_;
  size_t diskCountLimit_;
  std::string diskPath_;
  double scanTimeInterval_ = 0;
  std::shared_ptr<platform::Timer> scanTimer_;
  std::filesystem::path logDirectory_;
  std::filesystem::path crashDirectory_;
  std::filesystem::path debugLogFileURL_;
  platform::DateFormatter dateFormatter_;
  std::vector<std::shared_ptr<QVLogItem>> items_;  // main thread
  platform::Dictionary commonParameters_;  // main thread; option number as text -> dictionary
  platform::Mutex debugMutex_;
  std::vector<std::string> debugLogCache_ GUARDED_BY(debugMutex_);
  LogView logView_ GUARDED_BY(debugMutex_);
  std::vector<platform::NotificationCenter::Token> observers_;
};
