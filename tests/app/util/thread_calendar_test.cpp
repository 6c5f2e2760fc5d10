/*
 * Drives QVThreadManager, QVTimer, QVCalendarUtil and QVAudioService in a fresh process whose main
 * queue and clock the test controls. Queued main work runs only on pump(), and timers and delays
 * fire only as advance() moves the manual clock. At reset the fixture points the app home and main
 * bundle at a per-process temporary directory, and it deletes that directory afterwards. Calendar
 * titles and sound lookups therefore see an empty test bundle plus whatever a test writes into
 * resources.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/util/QVCalendarUtil.h"
#include "app/util/QVThreadManager.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/run_loop.h"
#include "platform/services/system_sound.h"
#include "support/manual_clock.h"

using platform::RunLoop;

namespace {

class MainThreadTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    // The process id keeps parallel test processes from sharing or deleting each other's
    // directory.
    home = std::filesystem::temp_directory_path() / ("qv_util_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "resources");
    platform::AppHome::setRootForTesting(home);
    platform::Bundle::setMainForTesting(home / "resources");
  }
  void afterTearDown() override { std::filesystem::remove_all(home); }

  std::filesystem::path home;
};

using QVThreadManagerTest = MainThreadTest;
using QVCalendarUtilTest = MainThreadTest;

}  // namespace

TEST_F(QVThreadManagerTest, BackgroundWorkRunsInOrderAndMainWorkOnMain) {
  std::vector<int> order;
  auto done = std::make_shared<kuvaro::testing::Flag>();
  for (int i = 0; i < 5; ++i) QVThreadManager::asyncExecuteInBackgroundThread([&order, i] { order.push_back(i); });
  // Queued after the five blocks on the same serial queue, so once this flag is set the order
  // vector is complete and can be read.
  QVThreadManager::asyncExecuteInBackgroundThread([done] { done->set(); });
  // A null block must be accepted without disturbing the queue.
  QVThreadManager::asyncExecuteInBackgroundThread(nullptr);
  ASSERT_TRUE(done->waitFor("the background blocks to run"));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  bool onMain = false;
  QVThreadManager::asyncExecuteInMainThread([&] { onMain = RunLoop::isMainThread(); });
  pump();
  EXPECT_TRUE(onMain);

  int syncRuns = 0;
  QVThreadManager::syncExecuteInMainThread([&] { ++syncRuns; });  // on main: runs at once
  EXPECT_EQ(syncRuns, 1);
}

TEST_F(QVThreadManagerTest, DelayedMainWorkWaitsForTheClock) {
  bool ran = false;
  QVThreadManager::executeInMainThread([&] { ran = true; }, 0.5);
  // At 0.499 s the half-second delay has not elapsed, and the last millisecond makes it fire
  // exactly at 0.5 s.
  advance(0.499);
  EXPECT_FALSE(ran);
  advance(0.001);
  EXPECT_TRUE(ran);
}

TEST_F(QVThreadManagerTest, CountdownEndsByCountOrByTheBlock) {
  struct Case {
    uint64_t repeatCount;
    int stopAt;  // firing at which the block answers true; 0 never
    int firings;
    std::optional<bool> completion;
  };
  // repeatCount 60 with no stop runs all 60 firings and reports false. A block answering true at
  // firing 10 ends the timer there and reports true. A count of 0 fires once and calls the
  // completion only if the block stops it. kNoLimit runs until the block answers true at firing
  // 70.
  const Case cases[] = {
      {60, 0, 60, false}, {60, 10, 10, true}, {1, 0, 1, false}, {0, 0, 1, std::nullopt}, {0, 1, 1, true},
      {QVBlockTimerHandler::kNoLimit, 70, 70, true},
  };
  for (const Case& c : cases) {
    int fired = 0;
    std::optional<bool> completed;
    auto timer = QVTimer::scheduledTimerWithTimeInterval(
        1.0, [&](platform::Timer&) { return ++fired == c.stopAt; }, platform::Dictionary{{"k", 1}},
        c.repeatCount, [&](bool value) { completed = value; });
    auto handler = QVTimer::blockTimerHandler(*timer);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->userInfo.get("k"), platform::Value(1));
    // 80 one-second steps exceed every expected firing count, so each timer has ended before the
    // checks.
    for (int s = 0; s < 80; ++s) advance(1.0);
    EXPECT_EQ(fired, c.firings) << c.repeatCount << "/" << c.stopAt;
    EXPECT_EQ(completed, c.completion) << c.repeatCount << "/" << c.stopAt;
    EXPECT_FALSE(timer->isValid());
  }
}

TEST_F(QVThreadManagerTest, PlainBlockTimerNeverStopsItself) {
  int fired = 0;
  // This overload's block returns nothing, so with a 2 s interval it fires 5 times in 10 s and
  // stays valid until invalidated.
  auto timer = QVTimer::scheduledTimerWithTimeInterval(
      2.0, [&](platform::Timer&) { ++fired; }, {}, true);
  for (int s = 0; s < 10; ++s) advance(1.0);
  EXPECT_EQ(fired, 5);
  EXPECT_TRUE(timer->isValid());
  timer->invalidate();
  EXPECT_EQ(QVTimer::blockTimerHandler(*timer), nullptr);  // the handler went with the callback
}

TEST_F(QVCalendarUtilTest, AddsWithAlarmOnlyWhenFarEnoughAhead) {
  struct Case {
    double ahead;
    bool alarm;
  };
  // An event 10 s ahead gets an alarm, but 5 s ahead and past times do not, so the cutoff lies
  // between 5 and 10 s from now.
  for (const Case& c : {Case{10, true}, Case{5, false}, Case{-60, false}}) {
    std::optional<std::string> id;
    QVCalendarUtil::addEventWithTitle("开会", platform::Date{clock->now().secondsSince1970 + c.ahead},
                                      [&](bool saved, const std::string& eventId, const auto& error) {
                                        EXPECT_TRUE(saved);
                                        EXPECT_FALSE(error);
                                        id = eventId;
                                      });
    EXPECT_FALSE(id);  // the callback goes through the main queue
    pump();
    ASSERT_TRUE(id);
    auto event = platform::CalendarStore().eventWithIdentifier(*id);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->title, "CFBundleDisplayName:开会");  // no display name in the test bundle
    EXPECT_EQ(event->alarms.size(), c.alarm ? 1u : 0u);
    if (c.alarm) {
      // The alarm sits 3600 s, one hour, before the event.
      EXPECT_EQ(event->alarms[0].relativeOffset, -3600);
    }
  }
}

TEST_F(QVCalendarUtilTest, RemovesAndTreatsUnknownAsRemoved) {
  std::string id;
  // A missing title still produces an event, titled with the prefix and nothing after the colon.
  QVCalendarUtil::addEventWithTitle(std::nullopt, clock->now(), [&](bool, const std::string& e, const auto&) { id = e; });
  pump();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(platform::CalendarStore().eventWithIdentifier(id)->title, "CFBundleDisplayName:");
  std::vector<bool> results;
  // Removing an identifier the store does not know reports true with no error, the same as a real
  // removal.
  for (const std::string& which : {id, std::string("no-such-event")}) {
    QVCalendarUtil::removeEventWithIdentifier(which, [&](bool removed, const auto& error) {
      EXPECT_FALSE(error);
      results.push_back(removed);
    });
  }
  pump();
  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  EXPECT_FALSE(platform::CalendarStore().eventWithIdentifier(id));
}

TEST_F(QVCalendarUtilTest, RefusedAccessCallsNothingBack) {
  // When access is refused, neither the add callback nor the remove callback runs, even after
  // pumping.
  platform::CalendarStore::setAccessAnswerForTesting(false);
  bool called = false;
  QVCalendarUtil::addEventWithTitle("x", clock->now(), [&](bool, const std::string&, const auto&) { called = true; });
  QVCalendarUtil::removeEventWithIdentifier("x", [&](bool, const auto&) { called = true; });
  pump();
  EXPECT_FALSE(called);
}

TEST_F(QVCalendarUtilTest, AlertSoundIsIgnoredWhilePlaying) {
  // The sound must exist in the test bundle's resources for the player to be asked to play it.
  ASSERT_TRUE(platform::files::writeFileAtomically(home / "resources" / "ding.caf", std::string_view("snd")));
  auto player = platform::SystemSoundPlayer::shared();
  QVAudioService::playAlertSoundWithName("ding", "caf");
  QVAudioService::playAlertSoundWithName("ding", "caf");  // still playing: ignored
  ASSERT_EQ(player->played().size(), 1u);
  EXPECT_EQ(player->played()[0].resourceName, "ding.caf");
  EXPECT_TRUE(player->played()[0].asAlert);

  player->finishPlayingForTesting(player->played()[0].soundId);  // the sound ends
  EXPECT_EQ(player->liveSoundCount(), 0u);
  QVAudioService::playAlertSoundWithName("ding", "caf");
  EXPECT_EQ(player->played().size(), 2u);

  advance(3.0);  // a sound that never reports its end blocks for three seconds at most
  QVAudioService::playAlertSoundWithName("ding", "caf");
  EXPECT_EQ(player->played().size(), 3u);

  // Clears the playing state, so the missing-resource case starts idle; a sound that is not found
  // leaves it idle.
  QVAudioService::resetForTesting();
  QVAudioService::playAlertSoundWithName("missing", "caf");
  EXPECT_FALSE(QVAudioService::isPlayingForTesting());
  // Vibration goes through the same player, using the system vibrate sound id.
  QVAudioService::vibrate();
  EXPECT_EQ(player->played().back().soundId, platform::kSystemSoundVibrate);
}
