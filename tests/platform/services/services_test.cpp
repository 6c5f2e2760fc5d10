/*
 * Tests the calendar store and the system sound player against a temporary app home. Saving needs
 * granted access, a new store reads saved events back from its file, a corrupt file reads as
 * empty, and saves from several threads all land. The sound cases cover making a sound from a
 * file, the record of what was played, and the completion callback.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/services/calendar_store.h"
#include "platform/services/system_sound.h"

using platform::CalendarEvent;
using platform::CalendarStore;

namespace {

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id and removed again in TearDown.
    home = std::filesystem::temp_directory_path() / ("services_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    // Reset runs on both sides of each test, because access answers and authorisation are set
    // through static calls.
    platform::resetAllForTesting();
    platform::AppHome::setRootForTesting(home);
  }
  void TearDown() override {
    platform::resetAllForTesting();
    std::filesystem::remove_all(home);
  }
  std::filesystem::path home;
};

}  // namespace

TEST_F(ServicesTest, CalendarNeedsAccessAndPersistsEvents) {
  CalendarStore store;
  // The empty identifier is filled in by the first successful save, as checked below.
  CalendarEvent event{"", CalendarStore::kDefaultCalendarIdentifier, "t", {100}, {200}, false, "n",
                      {{std::nullopt, -3600}, {platform::Date{50}, 0}}};
  platform::Error error;
  EXPECT_FALSE(store.saveEvent(event, &error));  // not asked yet
  EXPECT_EQ(error.code, platform::kCalendarErrorNoAccess);

  bool granted = false;
  // granted is read right after the call, so the callback has run by the time
  // requestAccessToEvents returns. With no answer set, access is granted.
  store.requestAccessToEvents([&](bool g, const auto&) { granted = g; });
  ASSERT_TRUE(granted);
  ASSERT_TRUE(store.saveEvent(event, &error));
  ASSERT_FALSE(event.eventIdentifier.empty());
  // The new store starts with nothing in memory, so equality shows every field survived the round
  // trip through the file.
  EXPECT_EQ(CalendarStore().eventWithIdentifier(event.eventIdentifier), event);  // read back from the file

  EXPECT_TRUE(store.removeEvent(event, &error));
  // Removing the same event a second time fails with kCalendarErrorNoSuchEvent.
  EXPECT_FALSE(store.removeEvent(event, &error));
  EXPECT_EQ(error.code, platform::kCalendarErrorNoSuchEvent);
}

TEST_F(ServicesTest, CalendarAccessFollowsTheAnswerAndACorruptFileReadsEmpty) {
  CalendarStore::setAccessAnswerForTesting(false);
  bool granted = true;
  CalendarStore().requestAccessToEvents([&](bool g, const auto&) { granted = g; });
  EXPECT_FALSE(granted);
  EXPECT_EQ(CalendarStore::authorizationStatus(), platform::CalendarAuthorizationStatus::Denied);

  CalendarStore::setAuthorizationStatusForTesting(platform::CalendarAuthorizationStatus::Authorized);
  std::filesystem::create_directories(CalendarStore::storePath().parent_path());
  // The text stops in the middle of a key, so it is not valid JSON, and the store then lists no
  // events.
  ASSERT_TRUE(platform::files::writeFileAtomically(CalendarStore::storePath(), std::string_view("[{\"eventIdent")));
  EXPECT_TRUE(CalendarStore().events().empty());
}

TEST_F(ServicesTest, CalendarSavesFromSeveralThreads) {
  CalendarStore::setAuthorizationStatusForTesting(platform::CalendarAuthorizationStatus::Authorized);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each save five events through their own store into one file. A total of 20
    // shows that no save lost another's.
    threads.emplace_back([] {
      CalendarStore store;
      for (int i = 0; i < 5; ++i) {
        CalendarEvent e;
        e.calendarIdentifier = CalendarStore::kDefaultCalendarIdentifier;
        EXPECT_TRUE(store.saveEvent(e));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(CalendarStore().events().size(), 20u);
}

TEST_F(ServicesTest, SoundPlayerRecordsAndCompletes) {
  auto player = platform::SystemSoundPlayer::shared();
  EXPECT_FALSE(player->createSound(home / "missing.caf"));
  ASSERT_TRUE(platform::files::writeFileAtomically(home / "a.caf", std::string_view("x")));
  auto id = player->createSound(home / "a.caf");
  ASSERT_TRUE(id);
  int ended = 0;
  player->addCompletion(*id, [&](platform::SystemSoundID) { ++ended; });
  player->playAlertSound(*id);
  player->playSystemSound(platform::kSystemSoundVibrate);
  ASSERT_EQ(player->played().size(), 2u);
  EXPECT_EQ(player->played()[0].resourceName, "a.caf");
  // The vibrate sound has no resource file, so its recorded name is empty.
  EXPECT_EQ(player->played()[1].resourceName, "");
  // Playing records the sound but does not end it here; finishPlayingForTesting ends it. The
  // completion fires once, and after removeCompletion it fires no more.
  player->finishPlayingForTesting(*id);
  EXPECT_EQ(ended, 1);
  player->removeCompletion(*id);
  player->finishPlayingForTesting(*id);
  EXPECT_EQ(ended, 1);
}
