#pragma once
// Network reachability: whether the device has a network, and which kind.
//
// Linux has no radio to ask, so the monitor answers what it last learned: a
// probe of the network interfaces at creation and on refresh(), or the status a
// test (or the app's stand-in for a device) set. Each change is posted as
// kReachabilityChangedNotification on the default NotificationCenter, on the
// thread that made the change (or by a thread posting an earlier change at
// that moment, right after it), with the monitor as the sender and the new
// status (as an integer) under kReachabilityStatusKey.

#include <memory>
#include <deque>
#include <string_view>

#include "platform/foundation/mutex.h"

namespace platform::net {

enum class NetworkStatus { notReachable = 0, reachableViaWiFi = 1, reachableViaWWAN = 2 };

inline constexpr std::string_view kReachabilityChangedNotification = "kReachabilityChangedNotification";
inline constexpr std::string_view kReachabilityStatusKey = "status";

class Reachability {
 public:
  explicit Reachability(NetworkStatus initial);

  // The process-wide monitor, made on first use with the probed status.
  static std::shared_ptr<Reachability> shared();
  // Tests: the next shared() makes a new monitor.
  static void resetForTesting();

  // What the interfaces say now: a wireless-broadband interface (wwan*, wwp*,
  // ppp*) up with an address counts as WWAN, any other non-loopback interface up
  // with an address as WiFi, none as not reachable.
  static NetworkStatus probe();

  NetworkStatus status() const;
  bool isReachable() const { return status() != NetworkStatus::notReachable; }
  bool isReachableViaWiFi() const { return status() == NetworkStatus::reachableViaWiFi; }
  bool isReachableViaWWAN() const { return status() == NetworkStatus::reachableViaWWAN; }

  // Sets the status; posts the notification when it changed. Changes are
  // posted in the order they are made, also when threads race, and with no
  // lock held, so an observer may set the status again: that change is posted
  // once the post under way has reached every observer.
  void setStatus(NetworkStatus status) EXCLUDES(mutex_);
  // setStatus(probe()).
  void refresh();

 private:
  mutable Mutex mutex_;
  NetworkStatus status_ GUARDED_BY(mutex_);
  std::deque<NetworkStatus> unposted_ GUARDED_BY(mutex_);  // changes made, not posted yet
  bool posting_ GUARDED_BY(mutex_) = false;               // a thread is posting them
};

}  // namespace platform::net
