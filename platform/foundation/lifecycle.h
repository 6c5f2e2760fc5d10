#pragma once
// The lifetime of every process-wide single instance, in one place. Each
// instance registers here when it is first made (or its state first set): its
// stop, when it owns threads, timers or queues, and its test reset. Quitting
// stops them all (stopAllForExit) and tests put the whole process back to a
// fresh state (resetAllForTesting) through the same list, instead of each
// keeping a hand-made list of its own.
//
// Both run last-registered first. An instance made later may lean on one made
// before it (a reader stack on the dispatch queues it hands work to, a
// settings object on the user defaults it reads, the app object on the
// notification center it observes), so it goes first, while what it leans on
// is still there: a stop may still hand its last work to a queue that is not
// stopped yet, and that queue then drops or finishes it. A test points the
// process at its own home and bundle before it makes anything that reads them,
// so those go after the instances that use them. A kind keeps the place of its
// first making for the life of the process.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

namespace platform {

class LifecycleRegistry {
 public:
  // Registers an instance that owns no thread, timer or queue: tests reset it,
  // quitting leaves it to the statics' end.
  void add(std::string name, std::function<void()> reset);
  // Registers an instance that owns threads, timers or queues. `stop` ends
  // them, joins its threads and wakes every wait it has under way, so that it
  // returns promptly whatever the instance was doing; what is handed to the
  // instance afterwards is dropped. A name already registered keeps its place
  // and what it registered (a stop it had none of is taken): an instance made
  // again after a reset is the same kind of thing in the same place.
  void add(std::string name, std::function<void()> stop, std::function<void()> reset);

  // Runs every stop once, last registered first. An instance a stop makes
  // (one not registered before) is stopped too.
  void stopAll() EXCLUDES(mutex_);
  // Runs every reset, last registered first. Resets that register something
  // new (a reset whose clean-up makes another instance) have those run too.
  // A registry that was stopped may stop again afterwards.
  void resetAll() EXCLUDES(mutex_);
  // The registered names, in registration order.
  std::vector<std::string> names() const EXCLUDES(mutex_);
  // The names that have a stop, in the order stopAll() stops them.
  std::vector<std::string> stopOrder() const EXCLUDES(mutex_);

 private:
  struct Entry {
    std::string name;
    std::function<void()> stop;
    std::function<void()> reset;
  };
  using Pick = std::function<std::function<void()>(const Entry&)>;
  // Runs what `pick` takes of each entry, last first, then of those that came
  // in meanwhile, until none comes in; calls run outside the lock (they may
  // register). Each call is logged at debug level as `what` and its name.
  void runFromLast(const Pick& pick, const char* what) EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

namespace Lifecycle {
// The process's registry.
LifecycleRegistry& registry();
inline void add(std::string name, std::function<void()> reset) {
  registry().add(std::move(name), std::move(reset));
}
inline void add(std::string name, std::function<void()> stop, std::function<void()> reset) {
  registry().add(std::move(name), std::move(stop), std::move(reset));
}
}  // namespace Lifecycle

// Quitting, on the main thread once it no longer runs its loop: the main run
// loop is closed first (the thread that stops everything serves it no more,
// and a thread waiting for main while main joins that thread would wait for
// ever), then every registered stop runs, last started first. Once it returns
// no thread of the process's instances runs: main may return.
void stopAllForExit();

// Tests: every registered single instance back to its fresh state.
void resetAllForTesting();

}  // namespace platform
