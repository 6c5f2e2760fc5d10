/*
 * Tests the shared default NotificationCenter. A null sender matches any sender and an empty name
 * matches any name, and observers are called in registration order. Removals and additions made by
 * an observer during a post take effect safely, and adds, posts and removals can run from several
 * threads. Because the center is shared, TearDown resets all shared state so observers never leak
 * from one test into the next.
 */
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using platform::Dictionary;
using platform::Notification;
using platform::NotificationCenter;

namespace {

class NotificationCenterTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::resetAllForTesting(); }
  NotificationCenter& center = NotificationCenter::defaultCenter();
  std::vector<std::string> log;
};

}  // namespace

TEST_F(NotificationCenterTest, DeliversToMatchingObserversInRegistrationOrder) {
  int reader = 0, otherReader = 0;
  center.addObserver("ReaderPlugged", nullptr, [&](const Notification& n) {
    log.push_back("any sender:" + n.userInfo.get("port").asString());
  });
  center.addObserver("ReaderPlugged", &reader, [&](const Notification&) { log.push_back("reader"); });
  center.addObserver("", nullptr, [&](const Notification& n) { log.push_back("all:" + n.name); });
  center.addObserver("Other", nullptr, [&](const Notification&) { log.push_back("other"); });

  // Posted by otherReader, so the observer bound to &reader is skipped, and "Other" matches
  // nothing.
  center.post("ReaderPlugged", &otherReader, Dictionary{{"port", "jack"}});
  EXPECT_EQ(log, (std::vector<std::string>{"any sender:jack", "all:ReaderPlugged"}));
  log.clear();
  // There is no userInfo here, so reading "port" yields an empty string.
  center.post("ReaderPlugged", &reader);
  EXPECT_EQ(log, (std::vector<std::string>{"any sender:", "reader", "all:ReaderPlugged"}));
}

TEST_F(NotificationCenterTest, ObserversChangedDuringAPostTakeEffectSafely) {
  NotificationCenter::Token self = 0, later = 0;
  // self is filled in after addObserver returns, and the closure reads it by reference when the
  // post runs.
  self = center.addObserver("Tick", nullptr, [&](const Notification&) {
    log.push_back("self");
    center.removeObserver(self);
    center.removeObserver(later);
    center.addObserver("Tick", nullptr, [&](const Notification&) { log.push_back("added"); });
  });
  center.addObserver("Tick", nullptr, [&](const Notification&) { log.push_back("kept"); });
  later = center.addObserver("Tick", nullptr, [&](const Notification&) { log.push_back("later"); });

  center.post("Tick");
  // "later" was removed mid-post and is not called. The observer added mid-post is not called in
  // this post either.
  EXPECT_EQ(log, (std::vector<std::string>{"self", "kept"}));
  log.clear();
  center.post("Tick");
  // The observer added during the last post now runs, after "kept".
  EXPECT_EQ(log, (std::vector<std::string>{"kept", "added"}));
}

TEST_F(NotificationCenterTest, ObserversAndPostsFromManyThreads) {
  std::atomic<int> delivered{0};
  auto permanent = center.addObserver("Ping", nullptr, [&](const Notification&) { ++delivered; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto token = center.addObserver("Ping", nullptr, [](const Notification&) {});
        center.post("Ping");
        center.removeObserver(token);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every post reaches the permanent observer: 4 threads × 200 posts = 800.
  EXPECT_EQ(delivered, 800);
  center.removeObserver(permanent);
  // Every temporary observer was removed, so none remain once the permanent one goes too.
  EXPECT_EQ(center.observerCount(), 0u);
}
