/*
 * Checks that a Reachability monitor posts its changed notification once for each real change of
 * status, with the new status as an integer under the status key. It also checks that the
 * reachability queries follow the status it was last given.
 */
#include "platform/net/reachability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"

using platform::Notification;
using platform::NotificationCenter;
using platform::net::NetworkStatus;
using platform::net::Reachability;

namespace {

TEST(ReachabilityTest, PostsEachChangeOnceWithTheNewStatus) {
  Reachability monitor(NetworkStatus::notReachable);
  std::vector<int64_t> seen;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(platform::net::kReachabilityChangedNotification), &monitor,
      [&](const Notification& n) {
        seen.push_back(n.userInfo.get(platform::net::kReachabilityStatusKey).asInt(-1));
      });

  monitor.setStatus(NetworkStatus::reachableViaWiFi);
  EXPECT_TRUE(monitor.isReachable());
  EXPECT_TRUE(monitor.isReachableViaWiFi());
  monitor.setStatus(NetworkStatus::reachableViaWiFi);  // no change, no post
  monitor.setStatus(NetworkStatus::reachableViaWWAN);
  EXPECT_TRUE(monitor.isReachableViaWWAN());
  monitor.setStatus(NetworkStatus::notReachable);
  EXPECT_FALSE(monitor.isReachable());

  // The posts are WiFi, WWAN and not reachable, in that order. The repeated WiFi set posted
  // nothing. A post without the status key would have shown up here as -1.
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 0}));
  NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
