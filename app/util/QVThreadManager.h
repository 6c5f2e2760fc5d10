#pragma once
// Running work at the right place and time: QVThreadManager owns the app's one
// serial background queue and posts work to the main thread; QVTimer makes
// run-loop timers that call a callback, can stop after a number of firings
// or when the callback asks, and report the end (the timer extension of the
// app, with QVBlockTimerHandler as each timer's handler).

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"

class QVThreadManager {
 public:
  static constexpr const char* kSerialQueueLabel = "com.kuvaro.app.QVThreadManager.serialQueue0";

  // The shared instance, made once (thread-safe) on first use.
  static std::shared_ptr<QVThreadManager> defaultManager();
  // The serial background queue: one callback at a time, in the order added.
  const std::shared_ptr<platform::DispatchQueue>& serialQueue0() const { return serialQueue0_; }

  // Each does nothing for an empty callback.
  static void asyncExecuteInBackgroundThread(std::function<void()> callback);
  static void asyncExecuteInMainThread(std::function<void()> callback);
  // Runs the callback on the main thread and returns when it has run; on the
  // main thread itself it runs at once instead of waiting for itself.
  static void syncExecuteInMainThread(const std::function<void()>& callback);
  // On the main thread once the delay (seconds, counted in whole nanoseconds)
  // has passed.
  static void executeInMainThread(std::function<void()> callback, double seconds);

  // Tests: forgets the shared instance (a new queue next time).
  static void resetForTesting();

  QVThreadManager();

 private:
  std::shared_ptr<platform::DispatchQueue> serialQueue0_;
};

// The handler behind one block timer.
class QVBlockTimerHandler {
 public:
  // YES = stop now.
  using Block = std::function<bool(platform::Timer&)>;
  using BlockWithoutBreak = std::function<void(platform::Timer&)>;
  // Gets the last value the block returned (NO without a block).
  using Completion = std::function<void(bool)>;

  // 0 and this value mean "no limit".
  static constexpr uint64_t kNoLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

  uint64_t totalRepeatCount = 0;
  uint64_t currentRepeatCount = 0;
  Block block;
  // When set, every firing just calls it: no counting, no stop, no completion.
  BlockWithoutBreak blockWithoutBreak;
  Completion completion;
  // The caller's user info.
  platform::Dictionary userInfo;

  // One firing of the timer.
  void timerHandler(platform::Timer& timer);
};

struct QVTimer {
  using Block = QVBlockTimerHandler::Block;
  using BlockWithoutBreak = QVBlockTimerHandler::BlockWithoutBreak;
  using Completion = QVBlockTimerHandler::Completion;

  // Repeats when the repeat count is above 1; ends after repeatCount firings
  // (0 and kNoLimit: never by count) or when the block answers true.
  static std::shared_ptr<platform::Timer> timerWithTimeInterval(double seconds, Block block,
                                                                platform::Dictionary userInfo,
                                                                uint64_t repeatCount, Completion completion);
  // The same, added to the current run loop in the default mode.
  static std::shared_ptr<platform::Timer> scheduledTimerWithTimeInterval(double seconds, Block block,
                                                                         platform::Dictionary userInfo,
                                                                         uint64_t repeatCount,
                                                                         Completion completion);
  // A timer that calls the block at each firing and never stops itself.
  static std::shared_ptr<platform::Timer> timerWithTimeInterval(double seconds, BlockWithoutBreak block,
                                                                platform::Dictionary userInfo, bool repeats);
  static std::shared_ptr<platform::Timer> scheduledTimerWithTimeInterval(double seconds,
                                                                         BlockWithoutBreak block,
                                                                         platform::Dictionary userInfo,
                                                                         bool repeats);

  // The handler of a block timer while the timer lives; nullptr for others.
  static std::shared_ptr<QVBlockTimerHandler> blockTimerHandler(const platform::Timer& timer);
};
