/*
 * Keeps a lock-guarded list of shared observer entries and delivers each post synchronously: a
 * post copies the matching entries under the lock, then calls them with the lock released. Removal
 * both drops an entry from the list and marks it removed, so a post already holding a snapshot
 * skips it.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>

#include "platform/foundation/single_instance.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: posts may come while the process ends.
  static NotificationCenter* const center =
      keptInstance(new NotificationCenter, "NotificationCenter", &NotificationCenter::resetForTesting);
  return *center;
}

void NotificationCenter::resetForTesting() { defaultCenter().removeAll(); }

void NotificationCenter::removeAll() {
  std::vector<std::shared_ptr<Entry>> dropped;
  {
    MutexLock lock(mutex_);
    // Swapping the list out under the lock and flagging the entries afterwards means a post that
    // already took its snapshot calls none of these observers.
    dropped.swap(entries_);
  }
  for (auto& e : dropped) e->removed = true;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          Observer fn) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->object = object;
  entry->fn = std::move(fn);
  MutexLock lock(mutex_);
  // Tokens come from a counter starting at 1, so each observer gets a distinct one; removeObserver
  // ignores a token that matches nothing.
  entry->token = nextToken_++;
  entries_.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
  std::shared_ptr<Entry> removed;
  {
    MutexLock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [token](const auto& e) { return e->token == token; });
    if (it == entries_.end()) return;
    removed = *it;
    entries_.erase(it);
  }
  removed->removed = true;
}

void NotificationCenter::post(std::string name, const void* object, Dictionary userInfo) {
  Notification n;
  n.name = std::move(name);
  n.object = object;
  n.userInfo = std::move(userInfo);
  post(n);
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> snapshot;
  {
    MutexLock lock(mutex_);
    for (const auto& e : entries_) {
      // An empty name or null object in the entry acts as a wildcard: an entry ("", senderA)
      // matches every name posted by senderA.
      if (!e->name.empty() && e->name != notification.name) continue;
      if (e->object && e->object != notification.object) continue;
      snapshot.push_back(e);
    }
  }
  // Observers run without the lock, so they may add, remove and post.
  for (const auto& e : snapshot) {
    // Checked just before each call, so an observer removed by an earlier observer of the same
    // post is skipped.
    if (e->removed.load()) continue;
    if (e->fn) e->fn(notification);
  }
}

size_t NotificationCenter::observerCount() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace platform
