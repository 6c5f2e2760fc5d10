/*
 * Collects analytics items in memory and writes them in batches as JSON arrays to files in a cache
 * folder, trimming that folder to a file count. It also writes crash reports and keeps a plist of
 * formatted debug lines. Items hop to the main thread, are merged with the common parameters
 * there, and are flushed when the count limit is reached, when forced, on entering the background
 * or on a memory warning. Each batch write ends by firing the scan timer, so scan then removes the
 * oldest files on a background thread. Log calls made while not running are dropped, so start
 * comes first.
 */
#include "app/shell/QVLogger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "app/model/QVJsonUtil.h"
#include "app/util/QVThreadManager.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread_checker.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::string_view kLogTag = "QVLogger";
// Seconds from 1970 to 1 January 2001, the epoch of the file names.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
constexpr const char* kDidReceiveMemoryWarning = "UIApplicationDidReceiveMemoryWarningNotification";

platform::SingleInstance<QVLogger>& sharedSlot() {
  static platform::SingleInstance<QVLogger> slot("QVLogger", &QVLogger::resetForTesting);
  return slot;
}

// A name not yet taken in the folder: two batches within one clock reading
// must not replace each other.
std::filesystem::path unusedPath(const std::filesystem::path& folder, const std::string& stem,
                                 const std::string& suffix) {
  std::filesystem::path path = folder / (stem + suffix);
  // If "700000000.123456.log" exists, the next tries are "700000000.123456-1.log", then "-2", and
  // so on.
  for (int n = 1; platform::files::exists(path); ++n) path = folder / (stem + "-" + std::to_string(n) + suffix);
  return path;
}

// If serialisation fails, nothing is written and the records are lost without an error.
void writeJsonArray(const std::filesystem::path& path, const platform::Array& records) {
  auto data = QVJsonUtil::dataWithObject(Value(records), false);
  if (data) platform::files::writeFileAtomically(path, *data);
}

}  // namespace

std::shared_ptr<QVLogger> QVLogger::sharedLogger() {
  return sharedSlot().instance([] {
    auto made = std::make_shared<QVLogger>(kDefaultCountLimit, kDefaultDiskCountLimit, kDefaultDiskPath);
    made->setScanTimeInterval(kDefaultScanTimeInterval);
    return made;
  });
}

void QVLogger::resetForTesting() {
  // The instance is taken out of the slot and then stopped, which releases its observers and timer
  // even if other owners keep it alive.
  if (auto old = sharedSlot().take()) old->stop();
}

QVLogger::QVLogger(size_t memoryCountLimit, size_t diskCountLimit, std::string diskPath)
    : countLimit_(memoryCountLimit),
      diskCountLimit_(diskCountLimit),
      diskPath_(std::move(diskPath)),
      dateFormatter_("yyyy-MM-dd HH:mm:ss.SSS") {
  // Both folders sit under the app's caches directory and are created here, before any write can
  // need them.
  const auto caches = platform::AppHome::caches();
  logDirectory_ = caches / diskPath_;
  crashDirectory_ = caches / "CrashLog";
  debugLogFileURL_ = caches / "Tevalo.log";
  platform::files::createDirectory(logDirectory_);
  platform::files::createDirectory(crashDirectory_);
}

QVLogger::~QVLogger() { stop(); }

std::string QVLogger::secondsSince2001Text() {
  char text[64];
  // "%f" gives six decimals, so one call yields a stem such as "700000000.123456".
  std::snprintf(text, sizeof text, "%f", platform::Clock::current().now().secondsSince1970 - kSecondsFrom1970To2001);
  return text;
}

void QVLogger::start() {
  // The exchange makes start idempotent, so a second call adds no duplicate observers or timer.
  if (running_.exchange(true)) return;
  // Weak captures keep the timer and observers from holding the logger alive. The logger must be
  // owned by a shared_ptr, or the lock in each callback finds nothing and the callback does
  // nothing.
  std::weak_ptr<QVLogger> weak = weak_from_this();
  // Never scheduled on a run loop: a flush fires it, so a scan follows each write.
  scanTimer_ = platform::Timer::create(platform::fromSeconds(scanTimeInterval_), true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->scan();
  });
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(kDidEnterBackground, nullptr, [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->applicationDidEnterBackground();
  }));
  observers_.push_back(center.addObserver(kDidReceiveMemoryWarning, nullptr, [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->applicationDidReceiveMemoryWarning();
  }));
}

void QVLogger::stop() {
  // Idempotent like start. The destructor relies on this, since stop may already have run.
  if (!running_.exchange(false)) return;
  for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
  observers_.clear();
  if (scanTimer_) scanTimer_->invalidate();
  scanTimer_.reset();
}

void QVLogger::logViewAppear(const std::string& screenName) {
  auto item = std::make_shared<QVLogItem>();
  item->type = "UI";
  item->action = "ENTER";
  item->parameters = Dictionary{{"CURRENT_MODULE_NAME", screenName}};
  item->options = QVLogItem::kOptionKeep;
  logItem(item, false);
}

void QVLogger::logViewDisappear(const std::string& screenName, double duration) {
  auto item = std::make_shared<QVLogItem>();
  item->type = "UI";
  item->action = "LEAVE";
  item->parameters = Dictionary{{"CURRENT_MODULE_NAME", screenName},
                                {"DURATION", static_cast<int64_t>(duration * 1000)}};
  item->options = QVLogItem::kOptionKeep;
  logItem(item, false);
}

void QVLogger::logEvent(const std::string& event) { logEvent(event, Dictionary{}, QVLogItem::kOptionKeep); }

void QVLogger::logEvent(const std::string& event, const Dictionary& parameters) {
  logEvent(event, parameters, QVLogItem::kOptionKeep);
}

void QVLogger::logEvent(const std::string& event, const Dictionary& parameters, uint64_t options) {
  if (!isRunning()) return;
  auto item = std::make_shared<QVLogItem>();
  item->type = "GLOBAL";
  item->action = event;
  if (!parameters.empty()) item->parameters = parameters;
  item->options = options;
  logItem(item, false);
}

// Values come in object, key order: {42, "count", 7, 3} sets count=42 and drops the pair whose key
// 3 is not a string. An odd trailing value is ignored.
void QVLogger::logEvent(const std::string& event, uint64_t options, std::initializer_list<Value> objectsAndKeys) {
  Dictionary parameters;
  const Value* pending = nullptr;
  for (const Value& v : objectsAndKeys) {
    if (!pending) {
      pending = &v;
      continue;
    }
    if (v.isString()) parameters.set(*v.string(), *pending);
    pending = nullptr;
  }
  logEvent(event, parameters, options);
}

// The console line is written at once on the caller's thread, before the main-thread append runs.
// Items without kOptionKeep still reach the console but are never stored.
void QVLogger::logItem(std::shared_ptr<QVLogItem> item, bool forceToFlush) {
  if (!item || !isRunning()) return;
  std::weak_ptr<QVLogger> weak = weak_from_this();
  QVThreadManager::asyncExecuteInMainThread([weak, item, forceToFlush] {
    if (auto self = weak.lock()) self->appendOnMain(item, forceToFlush);
  });
  if (isLogEnabled()) platform::log::info(kLogTag, item->description());
}

void QVLogger::appendOnMain(const std::shared_ptr<QVLogItem>& item, bool forceToFlush) {
  platform::assertOnMain();
  if (!(item->options & QVLogItem::kOptionKeep)) return;
  Dictionary parameters;
  if (const Dictionary* own = item->parameters.dictionary()) parameters = *own;
  // Only common parameters registered with option 1 are merged here, and they replace the item's
  // own values for the same keys.
  if (const Dictionary* common = commonParameters_.get("1").dictionary()) {
    for (const auto& [key, value] : *common) parameters.set(key, value);
  }
  if (!parameters.empty()) item->parameters = parameters;
  items_.push_back(item);
  // Reaching countLimit_ triggers the flush. A limit of 0 flushes every kept item.
  if (forceToFlush || items_.size() >= countLimit_) flush();
}

void QVLogger::flush() {
  platform::assertOnMain();
  if (items_.empty()) return;
  std::vector<std::shared_ptr<QVLogItem>> batch;
  // Swapping empties items_ on the main thread before the background write, so items logged
  // meanwhile start a new batch.
  batch.swap(items_);
  std::string stem = secondsSince2001Text();
  // A strong reference, unlike start's weak ones, keeps the logger alive until the batch is on
  // disk.
  auto self = shared_from_this();
  QVThreadManager::asyncExecuteInBackgroundThread([self, batch = std::move(batch), stem] {
    platform::Array records;
    records.reserve(batch.size());
    for (const auto& item : batch) records.emplace_back(std::shared_ptr<platform::Object>(item));
    writeJsonArray(unusedPath(self->logDirectory_, stem, ".log"), records);
    QVThreadManager::asyncExecuteInMainThread([self] {
      // After stop the timer is invalidated, so a late write triggers no scan.
      if (self->scanTimer_ && self->scanTimer_->isValid()) self->scanTimer_->fire();
    });
  });
}

void QVLogger::scan() {
  platform::assertOnMain();
  // Guards against overlapping scans. A scan asked for while one runs is skipped, not queued, and
  // the flag is cleared on the background thread.
  if (scanning_.exchange(true)) return;
  auto self = shared_from_this();
  QVThreadManager::asyncExecuteInBackgroundThread([self] {
    if (auto entries = platform::files::listDirectory(self->logDirectory_)) {
      // Oldest first: by creation date, then by path ignoring case.
      std::stable_sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
        if (a.creationDate != b.creationDate) return a.creationDate < b.creationDate;
        return platform::text::toLower(a.path.string()) < platform::text::toLower(b.path.string());
      });
      size_t limit = self->diskCountLimit_;
      // With 12 files and a limit of 10, i runs 0 and 1 and removes the two oldest. The size check
      // also keeps size - limit from wrapping below zero.
      for (size_t i = 0; entries->size() > limit && i < entries->size() - limit; ++i) {
        platform::files::remove((*entries)[i].path);
      }
    }
    self->scanning_ = false;
  });
}

void QVLogger::logCrashWithException(const platform::Exception& exception) {
  // Unlike other items, a crash is written at once on the calling thread, bypassing items_, the
  // main thread and the count limit.
  if (!isRunning() || !isCrashReportEnabled()) return;
  auto item = std::make_shared<QVLogItem>();
  item->type = "CRASH";
  item->action = "QVCrashHandler";
  item->options = QVLogItem::kOptionKeep;
  Dictionary parameters;
  // The version key is left out when the bundle gives no short version string.
  std::string version = platform::Bundle::main()->objectForInfoDictionaryKey("CFBundleShortVersionString").asString();
  if (!version.empty()) parameters.set("version", version);
  parameters.set("exceptionName", exception.name());
  parameters.set("reason", exception.reason());
  platform::Array symbols;
  for (const auto& symbol : exception.callStackSymbols()) symbols.emplace_back(symbol);
  if (!symbols.empty()) parameters.set("callStackSymbols", symbols);
  if (!exception.userInfo().empty()) parameters.set("userInfo", exception.userInfo());
  item->parameters = parameters;
  platform::log::error(kLogTag, "Crash:\r\nplatform::Exception: " + exception.name() + ": " + exception.reason() +
                                    "\r\nQVLogItem: " + item->description());
  writeJsonArray(unusedPath(crashDirectory_, secondsSince2001Text(), "_Crash.log"),
                 platform::Array{Value(std::shared_ptr<platform::Object>(item))});
}

void QVLogger::setLogView(LogView view) {
  platform::MutexLock lock(debugMutex_);
  logView_ = std::move(view);
}

void QVLogger::logWithLevel(unsigned level, const char* format, ...) {
  if (!isRunning() || !format) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Two passes: a copy of the argument list measures the length, and the second pass writes size +
  // 1 bytes so the terminator fits. A negative length from a format error yields an empty message,
  // which is still logged.
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  platform::log::info(kLogTag, message);

  char thread[32];
  // The kernel thread id is printed in hexadecimal after the process id.
  std::snprintf(thread, sizeof thread, "%x", static_cast<unsigned>(gettid()));
  std::string line = dateFormatter_.string(platform::Clock::current().now()) + " " + program_invocation_short_name +
                     "[" + std::to_string(getpid()) + ":" + thread + "] " + message;
  bool flushNow = false;
  LogView view;
  {
    platform::MutexLock lock(debugMutex_);
    view = logView_;
    // Only levels at or above kDebugLogFileLevel are cached for the file. Lower levels reach the
    // console and the view only.
    if (level >= kDebugLogFileLevel) {
      debugLogCache_.push_back(line);
      flushNow = debugLogCache_.size() >= kDebugLogCountLimit;
    }
  }
  // The view is copied under the lock and called after it is released, so the callback does not
  // run while debugMutex_ is held.
  if (view) view(line);
  if (flushNow) flushDebugLog();
}

void QVLogger::flushDebugLog() {
  std::vector<std::string> lines;
  {
    platform::MutexLock lock(debugMutex_);
    // The cache is swapped out under the lock, so the plist is written without holding
    // debugMutex_.
    lines.swap(debugLogCache_);
  }
  if (lines.empty()) return;
  platform::Array array(lines.begin(), lines.end());
  // Each write replaces the file's content with this batch alone. If plist encoding fails, the
  // lines are dropped.
  if (auto text = platform::plist::write(Value(array))) {
    platform::files::writeFileAtomically(debugLogFileURL_, *text);
  }
}

void QVLogger::applicationDidEnterBackground() {
  flush();
  flushDebugLog();
}

void QVLogger::applicationDidReceiveMemoryWarning() {
  flush();
  flushDebugLog();
}

void QVLogger::setCommonParameters(const Dictionary& parameters, uint64_t option) {
  platform::assertOnMain();
  std::string key = std::to_string(option);
  // An empty dictionary removes the entry stored for that option.
  if (parameters.empty()) {
    commonParameters_.erase(key);
  } else {
    commonParameters_.set(key, parameters);
  }
}
