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
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  void post(const Notification& notification);

  size_t observerCount() const;

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* object;
    Observer fn;
    std::atomic<bool> removed{false};
  };
  void removeAll();

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token nextToken_ = 1;
};

}  // namespace platform
