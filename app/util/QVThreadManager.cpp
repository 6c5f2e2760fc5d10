/*
 * Runs callbacks on the app's one serial background queue or on the main queue, and builds
 * run-loop timers around a QVBlockTimerHandler. The manager lives in a process-wide slot filled on
 * first use and cleared by resetForTesting, so the background queue appears only when first
 * needed. Each timer's callback holds its handler strongly, while a mutex-guarded registry keyed
 * by timer address keeps weak references so blockTimerHandler can find the handler without keeping
 * either alive.
 */
#include "app/util/QVThreadManager.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"

namespace {

platform::SingleInstance<QVThreadManager>& managerSlot() {
  // A function-local static is built once on the first call, even when calls race; the slot also
  // receives resetForTesting together with its name.
  static platform::SingleInstance<QVThreadManager> slot("QVThreadManager", &QVThreadManager::resetForTesting);
  return slot;
}

// Timer -> handler, for blockTimerHandler. The timer's callback owns the
// handler; entries whose timer or handler is gone are dropped as new timers
// are made.
struct Registration {
  // Both references are weak, so the registry never extends a timer's or a handler's life.
  std::weak_ptr<platform::Timer> timer;
  std::weak_ptr<QVBlockTimerHandler> handler;
};
platform::Mutex gRegistryMutex;
std::map<const platform::Timer*, Registration> gRegistry GUARDED_BY(gRegistryMutex);

void registerHandler(const std::shared_ptr<platform::Timer>& timer,
                     const std::shared_ptr<QVBlockTimerHandler>& handler) {
  platform::MutexLock lock(gRegistryMutex);
  // Pruning dead entries first keeps the map from growing with finished timers and clears stale
  // keys whose address a new timer may reuse.
  std::erase_if(gRegistry, [](const auto& entry) {
    return entry.second.timer.expired() || entry.second.handler.expired();
  });
  gRegistry[timer.get()] = Registration{timer, handler};
}

std::shared_ptr<platform::Timer> makeTimer(double seconds, bool repeats,
                                           std::shared_ptr<QVBlockTimerHandler> handler, bool schedule) {
  // The lambda captures the shared handler by value; this copy keeps the handler alive for as long
  // as the timer keeps its callback.
  auto fire = [handler](platform::Timer& timer) { handler->timerHandler(timer); };
  const platform::Duration interval = platform::fromSeconds(seconds);
  auto timer = schedule ? platform::Timer::scheduled(interval, repeats, std::move(fire))
                        : platform::Timer::create(interval, repeats, std::move(fire));
  registerHandler(timer, handler);
  return timer;
}

std::shared_ptr<platform::Timer> makeCountingTimer(double seconds, QVTimer::Block block,
                                                   platform::Dictionary userInfo, uint64_t repeatCount,
                                                   QVTimer::Completion completion, bool schedule) {
  auto handler = std::make_shared<QVBlockTimerHandler>();
  handler->block = std::move(block);
  handler->totalRepeatCount = repeatCount;
  handler->completion = std::move(completion);
  handler->userInfo = std::move(userInfo);
  // Only a count above 1 makes the timer repeat: counts 0 and 1 fire once, while 3 repeats and
  // ends at the third firing.
  return makeTimer(seconds, repeatCount > 1, std::move(handler), schedule);
}

std::shared_ptr<platform::Timer> makePlainTimer(double seconds, QVTimer::BlockWithoutBreak block,
                                                platform::Dictionary userInfo, bool repeats, bool schedule) {
  auto handler = std::make_shared<QVBlockTimerHandler>();
  handler->blockWithoutBreak = std::move(block);
  handler->userInfo = std::move(userInfo);
  return makeTimer(seconds, repeats, std::move(handler), schedule);
}

}  // namespace

QVThreadManager::QVThreadManager() : serialQueue0_(platform::DispatchQueue::serial(kSerialQueueLabel)) {}

std::shared_ptr<QVThreadManager> QVThreadManager::defaultManager() {
  return managerSlot().instance();
}

void QVThreadManager::resetForTesting() { managerSlot().reset(); }

void QVThreadManager::asyncExecuteInBackgroundThread(std::function<void()> callback) {
  if (!callback) return;
  // Going through defaultManager creates the manager and its queue on the first background call.
  defaultManager()->serialQueue0()->async(std::move(callback));
}

void QVThreadManager::asyncExecuteInMainThread(std::function<void()> callback) {
  if (!callback) return;
  platform::DispatchQueue::main()->async(std::move(callback));
}

void QVThreadManager::syncExecuteInMainThread(const std::function<void()>& callback) {
  if (!callback) return;
  // Waiting on the main queue from the main thread would wait forever.
  if (platform::RunLoop::isMainThread()) {
    callback();
    return;
  }
  platform::DispatchQueue::main()->sync(callback);
}

void QVThreadManager::executeInMainThread(std::function<void()> callback, double seconds) {
  if (!callback) return;
  // The delay is cut to whole nanoseconds first: 1.5e-9 seconds becomes 1 ns.
  const double nanoseconds = std::trunc(seconds * 1e9);
  platform::DispatchQueue::main()->after(platform::fromSeconds(nanoseconds / 1e9), std::move(callback));
}

void QVBlockTimerHandler::timerHandler(platform::Timer& timer) {
  // Plain timers take this path, so their firings never touch the counters or the completion.
  if (blockWithoutBreak) {
    blockWithoutBreak(timer);
    return;
  }
  // The count rises before the limit test, so with a limit of 3 the third firing ends the timer
  // even when the block returns false.
  ++currentRepeatCount;
  const bool limited = totalRepeatCount != 0 && totalRepeatCount != kNoLimit;
  const bool countReached = limited && currentRepeatCount >= totalRepeatCount;
  bool result = false;
  bool ends = countReached;
  if (block) {
    result = block(timer);
    ends = ends || result;
  }
  if (!ends) return;
  timer.invalidate();
  if (completion) {
    // The completion and result are copied into the posted task, which runs on the main queue
    // after this firing returns; it receives false when there is no block.
    platform::DispatchQueue::main()->async([completion = completion, result] { completion(result); });
  }
}

std::shared_ptr<platform::Timer> QVTimer::timerWithTimeInterval(double seconds, Block block,
                                                                platform::Dictionary userInfo,
                                                                uint64_t repeatCount, Completion completion) {
  return makeCountingTimer(seconds, std::move(block), std::move(userInfo), repeatCount, std::move(completion),
                           false);
}

std::shared_ptr<platform::Timer> QVTimer::scheduledTimerWithTimeInterval(double seconds, Block block,
                                                                         platform::Dictionary userInfo,
                                                                         uint64_t repeatCount,
                                                                         Completion completion) {
  return makeCountingTimer(seconds, std::move(block), std::move(userInfo), repeatCount, std::move(completion),
                           true);
}

std::shared_ptr<platform::Timer> QVTimer::timerWithTimeInterval(double seconds, BlockWithoutBreak block,
                                                                platform::Dictionary userInfo, bool repeats) {
  return makePlainTimer(seconds, std::move(block), std::move(userInfo), repeats, false);
}

std::shared_ptr<platform::Timer> QVTimer::scheduledTimerWithTimeInterval(double seconds,
                                                                         BlockWithoutBreak block,
                                                                         platform::Dictionary userInfo,
                                                                         bool repeats) {
  return makePlainTimer(seconds, std::move(block), std::move(userInfo), repeats, true);
}

std::shared_ptr<QVBlockTimerHandler> QVTimer::blockTimerHandler(const platform::Timer& timer) {
  platform::MutexLock lock(gRegistryMutex);
  // The lookup is by address, so only timers made through this file can be found.
  auto it = gRegistry.find(&timer);
  if (it == gRegistry.end()) return nullptr;
  auto owner = it->second.timer.lock();
  // The live timer must sit at that same address; an entry whose timer is gone, even if another
  // timer now occupies its memory, gives nullptr.
  if (owner.get() != &timer) return nullptr;
  return it->second.handler.lock();
}
