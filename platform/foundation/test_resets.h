#pragma once
// One reset for every process-wide single instance. Each instance registers its
// resetForTesting() here when it is first made (or its state first set), and a
// test puts the whole process back to a fresh state with resetAllForTesting()
// instead of keeping its own list of them.
//
// Resets run last-registered first: an instance made later may lean on one
// made before it (a settings object on the user defaults it reads, the app
// object on the notification center it observes), so it goes first, while what
// it leans on is still there. A test points the process at its own home and
// bundle before it makes anything that reads them, so those go after the
// instances that use them. A kind keeps the place of its first making for the
// life of the process.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class ResetRegistry {
 public:
  // Registers `reset` under `name`. A name already registered keeps its place
  // and its reset: an instance made again after a reset is the same kind of
  // thing in the same place of the order.
  void add(std::string name, std::function<void()> reset);
  // Runs every reset, last registered first. Resets that register something
  // new (a reset whose clean-up makes another instance) have those run too.
  void resetAll();
  // The registered names, in registration order.
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::function<void()>>> entries_;
};

namespace TestResets {
// The process's registry.
ResetRegistry& registry();
inline void add(std::string name, std::function<void()> reset) {
  registry().add(std::move(name), std::move(reset));
}
}  // namespace TestResets

// Tests: every registered single instance back to its fresh state.
void resetAllForTesting();

}  // namespace platform
