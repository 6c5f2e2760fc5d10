/*
 * Keeps the device's last known network status under a mutex, taken from probe() of the interfaces
 * or given to setStatus, and posts each change on the default NotificationCenter. setStatus queues
 * changes in unposted_ and lets one thread at a time post them with the lock released, so changes
 * go out in the order they were made, even when observers or other threads change the status
 * meanwhile.
 */
#include "platform/net/reachability.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <string>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/single_instance.h"

namespace platform::net {

namespace {
SingleInstance<Reachability>& sharedMonitor() {
  static SingleInstance<Reachability> slot("Reachability", &Reachability::resetForTesting);
  return slot;
}

// A prefix match: "wwan0", "wwp0s20u4" and "ppp0" count as broadband, and every other name counts
// as WiFi.
bool isWirelessBroadband(std::string_view name) {
  return name.starts_with("wwan") || name.starts_with("wwp") || name.starts_with("ppp");
}
}  // namespace

Reachability::Reachability(NetworkStatus initial) : status_(initial) {}

std::shared_ptr<Reachability> Reachability::shared() {
  return sharedMonitor().instance([] { return std::make_shared<Reachability>(probe()); });
}

void Reachability::resetForTesting() { sharedMonitor().reset(); }

NetworkStatus Reachability::probe() {
  ifaddrs* list = nullptr;
  // When the interface list cannot be read, the status is not reachable and there is nothing to
  // free.
  if (getifaddrs(&list) != 0) return NetworkStatus::notReachable;
  NetworkStatus found = NetworkStatus::notReachable;
  // The list holds one node per address; a broadband one sets WWAN but the search goes on, so a
  // qualifying "wlan0" anywhere in the list gives WiFi even after a "wwan0".
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_name == nullptr) continue;
    int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    unsigned flags = it->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
    if (!isWirelessBroadband(it->ifa_name)) {
      found = NetworkStatus::reachableViaWiFi;
      break;
    }
    found = NetworkStatus::reachableViaWWAN;
  }
  freeifaddrs(list);
  return found;
}

NetworkStatus Reachability::status() const {
  MutexLock lock(mutex_);
  return status_;
}

void Reachability::setStatus(NetworkStatus status) {
  MutexLock lock(mutex_);
  // Setting the status it already has queues nothing and posts nothing.
  if (status_ == status) return;
  status_ = status;
  unposted_.push_back(status);
  // The posting thread's loop below picks this change up after the one it is posting.
  if (posting_) return;  // the thread posting now posts this one after its own
  posting_ = true;
  while (!unposted_.empty()) {
    const NetworkStatus next = unposted_.front();
    unposted_.pop_front();
    // The lock is released while posting, so an observer that calls setStatus queues its change
    // instead of waiting on the lock; this loop posts it next.
    lock.unlock();
    Dictionary info;
    info.set(std::string(kReachabilityStatusKey), Value(static_cast<int>(next)));
    NotificationCenter::defaultCenter().post(std::string(kReachabilityChangedNotification), this,
                                             std::move(info));
    lock.lock();
  }
  posting_ = false;
}

void Reachability::refresh() { setStatus(probe()); }

}  // namespace platform::net
