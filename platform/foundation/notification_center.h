#pragma once
// Notifications: named broadcasts delivered synchronously, on the posting
// thread, to every matching observer in registration order.
//
// During a post, observers added by an observer do not get that post, and
// observers removed before their turn are not called. Observers may be added,
// removed and posted to from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

namespace platform {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity
  Dictionary userInfo;
};

class NotificationCenter {
 public:
  using Token = uint64_t;
  using Observer = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();
  // Tests: forgets every observer of the default centre.
  static void resetForTesting();

  // name "" observes every name; object nullptr observes every sender.
  Token addObserver(std::string name, const void* object, Observer fn);
  void removeObserver(Token token);
  void post(std::string name, const void* object = nullptr, Dictionary userInfo = {});
  // Observers run after the lock is released, so they may add, remove and post.
  void post(const Notification& notification) EXCLUDES(mutex_);

  size_t observerCount() const;

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* object;
    Observer fn;
    std::atomic<bool> removed{false};
  };
  void removeAll() EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
  Token nextToken_ GUARDED_BY(mutex_) = 1;
};

}  // namespace platform
