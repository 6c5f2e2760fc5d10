#pragma once
// Threads with run loops.
//
// A Thread is made with a body (create + start) or as a run-loop worker
// (startWithRunLoop) that keeps its loop running with a port until stopRunLoop()
// or cancel(). Threads the system did not make (the main thread, pool workers,
// a test's own threads) get a Thread object on first use of Thread::current().
//
// A running thread keeps its own Thread object alive, so dropping the last
// outside reference does not end it: stop a run-loop worker with stopRunLoop()
// (or cancel()) and join() it. The Thread object of a finished thread joins it
// when destroyed (or detaches, when that happens on the thread itself).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"

namespace platform {

class Thread : public std::enable_shared_from_this<Thread> {
  struct Tag {};

 public:
  Thread(Tag, std::string name, std::function<void()> body, bool keepAlive, bool adopted);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Made, not started.
  static std::shared_ptr<Thread> create(std::string name, std::function<void()> body);
  // Made and started: runs its run loop, kept alive by a port, until
  // stopRunLoop() or cancel().
  static std::shared_ptr<Thread> startWithRunLoop(std::string name);

  void start();  // once; later calls do nothing
  static std::shared_ptr<Thread> current();
  static std::shared_ptr<Thread> mainThread();
  static bool isMainThread();  // is the calling thread the main thread

  bool isMain() const;
  bool isCurrent() const;
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }
  // Marks the thread cancelled (its body should look at isCancelled()); a
  // run-loop worker also stops its loop.
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }
  const std::string& name() const { return name_; }

  // The thread's run loop; work can be queued on it before the thread starts.
  // For the main thread this is RunLoop::main().
  std::shared_ptr<RunLoop> runLoop() const;
  // Ends the keep-alive loop of a run-loop worker; the thread then finishes.
  void stopRunLoop();
  // Waits until the thread has finished. Not from the thread itself.
  void join();

  // Sleeps through the clock.
  static void sleepFor(Duration d);
  static void sleepUntil(TimeTicks deadline);

 private:
  void threadMain();
  void runKeepAlive();
  static std::shared_ptr<Thread> adoptCurrent();

  const std::string name_;
  std::function<void()> body_;
  const bool keepAlive_;
  const bool adopted_;
  std::shared_ptr<RunLoop> loop_;
  std::atomic<bool> started_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::thread::id> id_{};
  Mutex joinMutex_;
  std::thread thread_ GUARDED_BY(joinMutex_);
};

// Queues fn on the thread's run loop. With waitUntilDone the caller blocks until
// fn has run there, or has been dropped because the thread ended without running
// it (answers false then: a finished thread never runs queued work, and the
// caller must not hang on it); on the thread itself fn then runs at once.
bool performOn(const std::shared_ptr<Thread>& thread, std::function<void()> fn,
               bool waitUntilDone);

}  // namespace platform
