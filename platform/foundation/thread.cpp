/*
 * Gives each Thread a run loop and, once start() is called, an OS thread whose lambda holds a
 * shared reference to the object, so the object outlives its own run. threadMain binds the
 * thread-local Thread and the run loop, runs either the body or the keep-alive loop, then closes
 * the loop so work queued later is not run. Threads not started here are adopted on their first
 * call to current(). The main thread's object lives in a process-long slot and is remade whenever
 * RunLoop names a different main thread. performOn sends work to a thread's loop, or runs it at
 * once when a waiting caller is already on that thread.
 */
#include "platform/foundation/thread.h"

namespace platform {

namespace {

// The calling thread's own Thread object, set by threadMain or by adoption; a started thread
// clears it as it ends.
thread_local std::shared_ptr<Thread> tlsThread;

struct MainThreadSlot {
  Mutex mutex;
  std::shared_ptr<Thread> thread GUARDED_BY(mutex);
};

MainThreadSlot& mainSlot() {
  static auto* slot = new MainThreadSlot;  // outlives every thread
  return *slot;
}

}  // namespace

Thread::Thread(Tag, std::string name, std::function<void()> body, bool keepAlive, bool adopted)
    : name_(std::move(name)), body_(std::move(body)), keepAlive_(keepAlive), adopted_(adopted) {
  // Adopted threads take their loop from RunLoop::current() instead, so only threads started here
  // own a fresh loop.
  if (!adopted_) loop_ = std::make_shared<RunLoop>(RunLoop::Tag{});
}

Thread::~Thread() {
  if (!started_.load() && loop_) loop_->close();  // nobody will ever run what was queued
  MutexLock lock(joinMutex_);
  if (!thread_.joinable()) return;
  // A running thread holds a reference to itself, so it has finished its work by now.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

std::shared_ptr<Thread> Thread::create(std::string name, std::function<void()> body) {
  return std::make_shared<Thread>(Tag{}, std::move(name), std::move(body), false, false);
}

std::shared_ptr<Thread> Thread::startWithRunLoop(std::string name) {
  auto thread = std::make_shared<Thread>(Tag{}, std::move(name), nullptr, true, false);
  thread->start();
  return thread;
}

std::shared_ptr<Thread> Thread::adoptCurrent() {
  auto thread = std::make_shared<Thread>(Tag{}, std::string(), nullptr, false, true);
  // An adopted thread counts as started and executing at once, so start() on it does nothing.
  thread->id_ = std::this_thread::get_id();
  thread->started_ = true;
  thread->executing_ = true;
  thread->loop_ = RunLoop::current();
  return thread;
}

void Thread::start() {
  // exchange lets only the first of several concurrent start() calls spawn a thread.
  if (adopted_ || started_.exchange(true)) return;
  MutexLock lock(joinMutex_);
  auto clock = Clock::currentShared();
  clock->threadStarting();
  // This copy of self keeps the object alive until threadMain returns, which is why the destructor
  // finds the work already done.
  thread_ = std::thread([self = shared_from_this(), clock] {
    clock->threadStarted();
    self->threadMain();
  });
}

void Thread::threadMain() {
  id_ = std::this_thread::get_id();
  tlsThread = shared_from_this();
  RunLoop::bindToCurrentThread(loop_);
  executing_ = true;
  if (keepAlive_)
    runKeepAlive();
  else if (body_)
    body_();
  // Dropping the body here releases whatever its captures hold as the thread ends, not when the
  // last outside reference goes.
  body_ = nullptr;
  executing_ = false;
  finished_ = true;
  // A closed loop lets a performAndWait that arrives late drop its work instead of hanging.
  loop_->close();
  RunLoop::bindToCurrentThread(nullptr);
  tlsThread.reset();
}

void Thread::runKeepAlive() {
  loop_->addPort(kDefaultMode);
  while (!stopRequested_.load() && !cancelled_.load()) loop_->run();
  loop_->removePort(kDefaultMode);
}

std::shared_ptr<Thread> Thread::current() {
  if (tlsThread) return tlsThread;
  // The main thread is never cached in tlsThread, so current() follows a test's change of main
  // thread.
  if (RunLoop::isMainThread()) return mainThread();
  // Any other foreign thread is adopted once and cached for the rest of its life.
  tlsThread = adoptCurrent();
  return tlsThread;
}

std::shared_ptr<Thread> Thread::mainThread() {
  auto& slot = mainSlot();
  auto id = RunLoop::mainThreadId();
  MutexLock lock(slot.mutex);
  // Remade when there is no object yet or when the main thread's id has changed.
  if (!slot.thread || slot.thread->id_.load() != id) {
    slot.thread = std::make_shared<Thread>(Tag{}, "main", nullptr, false, true);
    slot.thread->id_ = id;
    slot.thread->started_ = true;
    slot.thread->executing_ = true;
  }
  return slot.thread;
}

bool Thread::isMainThread() { return RunLoop::isMainThread(); }

bool Thread::isMain() const { return id_.load() == RunLoop::mainThreadId(); }

bool Thread::isCurrent() const { return id_.load() == std::this_thread::get_id(); }

void Thread::cancel() {
  cancelled_ = true;
  if (keepAlive_) stopRunLoop();
}

std::shared_ptr<RunLoop> Thread::runLoop() const {
  if (adopted_ && isMain()) return RunLoop::main();
  return loop_;
}

void Thread::stopRunLoop() {
  stopRequested_ = true;
  // An adopted thread with no loop only gets the flag.
  if (!loop_) return;
  loop_->stop();
  // The stop above is lost when the loop is between two runs; this one is not.
  loop_->perform([] { RunLoop::current()->stop(); });
}

void Thread::join() {
  // Joining from the thread itself could never return.
  if (isCurrent()) return;
  MutexLock lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void Thread::sleepFor(Duration d) { Clock::current().sleepFor(d); }

void Thread::sleepUntil(TimeTicks deadline) { Clock::current().sleepUntil(deadline); }

bool performOn(const std::shared_ptr<Thread>& thread, std::function<void()> fn,
               bool waitUntilDone) {
  if (!thread || !fn) return false;
  // Queuing and waiting here would block the one thread that could run fn.
  if (waitUntilDone && thread->isCurrent()) {
    fn();
    return true;
  }
  auto loop = thread->runLoop();
  if (!waitUntilDone) {
    loop->perform(std::move(fn));
    return true;
  }
  return loop->performAndWait(std::move(fn));
}

}  // namespace platform
