#pragma once
// Run loops and their timers.
//
// Every thread has one RunLoop (RunLoop::current()). A loop holds FIFO tasks,
// timers, delayed calls keyed by (target, operation) and keep-alive ports, each
// registered in one or more modes. Running a loop in a mode serves only the items
// of that mode: tasks (perform) and items added in kCommonModes are served in the
// default mode and in any mode marked common with addCommonMode(); a custom mode
// such as a waiter's private one serves only what was added in that mode.
//
// Time comes from Clock::current(), in monotonic ticks: a date set on the system
// moves no timer. A loop waiting for its next timer waits through the clock, so
// a ManualClock advance fires it.
//
// Thread-safety: perform, addTimer, performAfter, cancelPerforms, stop, wakeUp,
// addPort/removePort and Timer::invalidate may be called from any thread.
// The run operations are for the loop's own thread (for the main loop, the main
// thread: in tests the test thread, which pumps it by hand).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/work_tokens.h"

namespace platform {

inline constexpr const char* kDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr const char* kCommonModes = "kCFRunLoopCommonModes";

class RunLoop;

// A one-shot or repeating timer. Its first fire time is fixed when it is made
// (now + interval); a repeating timer then fires every interval, skipping the
// firings it missed while its loop was not running. A one-shot timer is invalid
// once it has fired.
class Timer : public std::enable_shared_from_this<Timer> {
  struct Tag {};

 public:
  using Callback = std::function<void(Timer&)>;

  Timer(Tag, TimeTicks fireTime, Duration interval, bool repeats, Callback fn);

  // Not yet on any run loop.
  static std::shared_ptr<Timer> create(Duration interval, bool repeats, Callback fn);
  static std::shared_ptr<Timer> create(TimeTicks fireTime, Duration interval, bool repeats, Callback fn);
  // Made and added to the current thread's loop in the default mode.
  static std::shared_ptr<Timer> scheduled(Duration interval, bool repeats, Callback fn);

  // Stops the timer for good and drops its callback and user info. Any thread.
  void invalidate();
  bool isValid() const { return valid_.load(); }
  Duration interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  TimeTicks fireTime() const;
  void setFireTime(TimeTicks when);
  // Runs the callback now, off schedule; a one-shot timer is then invalid.
  void fire();
  // Whatever the maker wants to keep with the timer (null once invalidated).
  Value userInfo() const;
  void setUserInfo(Value info);

 private:
  friend class RunLoop;
  std::shared_ptr<Callback> callback() const;
  void scheduleNextAfter(TimeTicks now);
  // Binds the timer to `loop`; false when it belongs to another loop. A
  // one-shot timer on the main loop due within the settle horizon takes
  // `token` (work under way until it fires or goes).
  bool bindTo(const std::shared_ptr<RunLoop>& loop, WorkToken token);

  mutable Mutex mutex_;
  std::atomic<bool> valid_{true};
  std::atomic<bool> firing_{false};  // a nested run must not fire it again
  TimeTicks fireTime_ GUARDED_BY(mutex_);
  const Duration interval_;
  const bool repeats_;
  std::shared_ptr<Callback> fn_ GUARDED_BY(mutex_);
  Value userInfo_ GUARDED_BY(mutex_);
  std::weak_ptr<RunLoop> loop_ GUARDED_BY(mutex_);
  WorkToken token_ GUARDED_BY(mutex_);
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
  struct Tag {};

 public:
  enum class RunResult { Finished, Stopped, TimedOut, HandledSource };

  explicit RunLoop(Tag);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The calling thread's loop, made on first use.
  static std::shared_ptr<RunLoop> current();
  // The main thread's loop. The main thread is the process's first thread
  // unless resetMainForTesting() designated another.
  static std::shared_ptr<RunLoop> main();
  static bool isMainThread();
  static std::thread::id mainThreadId();
  // Tests: a fresh main loop (pending main work is dropped), and the calling
  // thread becomes the main thread.
  static void resetMainForTesting();
  // Quitting, once main has stopped running its loop: the main loop drops
  // what is queued on it and refuses new work, so that no thread waits for
  // main (a sync onto the main queue) while main waits for that thread.
  static void closeMainForExit();

  // Queues fn to run on this loop, in FIFO order, in the default and common modes.
  void perform(std::function<void()> fn);
  // The same, served only in the given modes.
  void perform(std::function<void()> fn, std::vector<std::string> modes);
  // Queues fn holding no work token: a wake-up for whoever pumps the loop and
  // waits for the app to be still (work_tokens.h), not work of the app.
  void performQuietly(std::function<void()> fn);
  // Queues fn and blocks the caller until it has run, or until it was dropped
  // because the loop's thread ended (answers false then). Never call it for a
  // loop that only the calling thread runs.
  bool performAndWait(std::function<void()> fn);

  // Adds a timer in a mode (kCommonModes allowed). Adding it again in another
  // mode adds that mode. A timer belongs to one loop.
  void addTimer(const std::shared_ptr<Timer>& timer, std::string mode = kDefaultMode);
  // Runs fn once `delay` has passed, keyed by (target, operation) for cancelPerforms.
  void performAfter(const void* target, std::string operation, std::function<void()> fn,
                    Duration delay, std::vector<std::string> modes = {kDefaultMode});
  // Cancels the pending delayed calls of target (and operation) on this loop only.
  void cancelPerforms(const void* target, std::string_view operation);
  void cancelPerforms(const void* target);

  // A keep-alive source: while a port is in the mode, a run in that mode does not
  // return for lack of work.
  void addPort(std::string mode = kDefaultMode);
  void removePort(std::string mode = kDefaultMode);
  // Items added in kCommonModes are also served in this mode from now on.
  void addCommonMode(std::string mode);

  // Runs in the default mode until stopped or until nothing is left to run.
  void run();
  // Runs until the deadline passes, stop() is called, or the mode has nothing left.
  RunResult runUntil(TimeTicks deadline, std::string_view mode = kDefaultMode);
  // One pass: fires due timers and runs the batch of queued tasks; when there was
  // no task, waits for one (firing timers as they fall due) until the deadline.
  // Answers Finished at once when the mode has nothing at all.
  RunResult runOnce(std::string_view mode = kDefaultMode, TimeTicks deadline = kNoDeadline);
  // Ends the innermost run in progress. Any thread. A stop while the loop is not
  // running is not remembered.
  void stop();
  // Makes a waiting run look at its work again.
  void wakeUp();

  // The mode of the innermost run in progress, or "" when not running.
  std::string currentMode() const;
  bool isRunning() const;
  // Number of pending delayed calls and valid timers (all modes).
  size_t timerCount() const;
  size_t pendingTaskCount() const;
  // A task is queued for the mode, or one of its timers or delayed calls falls
  // due within `within` from now (zero: is due already). Any thread.
  bool hasWorkDueWithin(Duration within, std::string_view mode = kDefaultMode) const;
  // The earliest fire time of the mode's timers and delayed calls, or
  // kNoDeadline when it has none. Any thread.
  TimeTicks nextFireTime(std::string_view mode = kDefaultMode) const;

  // For a loop pumped by hand (a test's main loop) whose work comes from other
  // threads: blocks the caller in real time until at least `count` tasks that
  // a run in `mode` serves are queued, or a timer of the mode is due, or until
  // `bound` has passed (answers false then).
  bool waitForWork(std::chrono::steady_clock::duration bound, size_t count = 1,
                   std::string_view mode = kDefaultMode);

 private:
  friend class Timer;
  friend class Thread;

  struct Task {
    std::function<void()> fn;
    std::vector<std::string> modes;
    WorkToken token;  // held until fn has run or was dropped
  };
  struct TimerEntry {
    std::shared_ptr<Timer> timer;
    std::set<std::string> modes;
    uint64_t seq;
    bool keyed;  // a delayed call made by performAfter
    const void* target;
    std::string operation;
  };
  struct Frame {
    std::string mode;
    bool stopped = false;
  };

  RunResult runInternal(std::string_view mode, TimeTicks deadline, bool returnAfterSource) EXCLUDES(mutex_);
  bool servesLocked(const std::set<std::string>& modes, std::string_view mode) const REQUIRES(mutex_);
  bool servesLocked(const std::vector<std::string>& modes, std::string_view mode) const REQUIRES(mutex_);
  bool hasWorkLocked(std::string_view mode) const REQUIRES(mutex_);
  TimeTicks nextTimerLocked(std::string_view mode) const REQUIRES(mutex_);
  void fireDueTimers(std::string_view mode) EXCLUDES(mutex_);
  bool runTasks(std::string_view mode, Frame& frame) EXCLUDES(mutex_);
  void removeTimer(const Timer* timer) EXCLUDES(mutex_);
  void enqueue(Task task) EXCLUDES(mutex_);
  // The token a one-shot timer of this loop, due at `fireTime` and served in
  // `modes`, holds: work under way when the main loop runs it within the
  // settle horizon; none otherwise.
  WorkToken timerToken(TimeTicks fireTime, bool repeats, const std::set<std::string>& modes) const;
  void changedLocked() REQUIRES(mutex_);
  // The owning thread ended: drop everything queued, refuse new work.
  void close();
  static void bindToCurrentThread(std::shared_ptr<RunLoop> loop);

  mutable Mutex mutex_;
  std::condition_variable_any cv_;
  uint64_t changes_ GUARDED_BY(mutex_) = 0;
  uint64_t nextSeq_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  std::vector<TimerEntry> timers_ GUARDED_BY(mutex_);
  std::map<std::string, int> ports_ GUARDED_BY(mutex_);
  std::set<std::string> commonModes_ GUARDED_BY(mutex_){kDefaultMode};
  // The runs in progress, innermost last; their `stopped` is guarded too.
  std::vector<Frame*> frames_ GUARDED_BY(mutex_);
};

}  // namespace platform
