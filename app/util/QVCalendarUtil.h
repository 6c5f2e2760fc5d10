#pragma once
// QVCalendarUtil adds a reminder event (with an alarm one hour ahead) to the
// calendar and removes it again; QVAudioService plays a short resource sound
// as an alert, or vibrates. Both are ready for use; no screen calls them yet.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/services/calendar_store.h"

struct QVCalendarUtil {
  using PermissionCallback = std::function<void(bool granted, std::shared_ptr<platform::CalendarStore> store)>;
  using AddCallback =
      std::function<void(bool saved, const std::string& eventIdentifier, const std::optional<platform::Error>&)>;
  using RemoveCallback = std::function<void(bool removed, const std::optional<platform::Error>&)>;

  // A new store asks for access; the answer and the store go to the callback
  // on the thread the store answers on.
  static void requestPermisson(const PermissionCallback& callback);
  static void requestPermession();
  // With access: the event is built and saved, and the callback gets the
  // result on the main queue. Without access nothing happens.
  static void addEventWithTitle(const std::optional<std::string>& title, platform::Date date,
                                AddCallback completion);
  // With access: a found event is removed; an unknown identifier counts as
  // removed. The callback runs on the main queue.
  static void removeEventWithIdentifier(const std::string& identifier, RemoveCallback completion);
  // Title "<display name>:<title>", start and end at the date, an alarm an
  // hour ahead when checkNeedAlarm says so.
  static platform::CalendarEvent generateEventInStore(const platform::CalendarStore& store,
                                                      const std::optional<std::string>& title,
                                                      platform::Date date);
  // More than 7199 ms from now.
  static bool checkNeedAlarm(platform::Date date);
};

struct QVAudioService {
  static void vibrate();
  static void playNewChatMessageSound();
  // Plays the main bundle's resource "<name>.<extension>" as an alert. While
  // a sound plays (until it ends, three seconds at most) new ones are ignored.
  static void playAlertSoundWithName(const std::string& name, const std::string& extension);

  static bool isPlayingForTesting();
  static void resetForTesting();
};
