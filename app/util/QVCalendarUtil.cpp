/*
 * Calendar reminder events and short alert sounds. Every calendar operation first asks a fresh
 * CalendarStore for access. Adding or removing then works on that store, and the outcome is handed
 * to the caller on the main thread; when access is refused the caller's callback is never run.
 * Sounds go through one atomic flag shared by all callers, so only one alert plays at a time. The
 * flag is cleared when the sound ends, when loading it fails, or three seconds after it starts.
 */
#include "app/util/QVCalendarUtil.h"

#include <atomic>

#include "app/util/QVDate.h"
#include "app/util/QVThreadManager.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/lifecycle.h"
#include "platform/services/system_sound.h"

using platform::CalendarEvent;
using platform::CalendarStore;
using platform::Date;

void QVCalendarUtil::requestPermisson(const PermissionCallback& callback) {
  auto store = std::make_shared<CalendarStore>();
  // The lambda captures the store, which keeps it alive until access is answered; the callback
  // then receives that same store.
  store->requestAccessToEvents([store, callback](bool granted, const std::optional<platform::Error>&) {
    if (callback) callback(granted, store);
  });
}

// Only triggers the access prompt; the answer is discarded.
void QVCalendarUtil::requestPermession() { requestPermisson(nullptr); }

void QVCalendarUtil::addEventWithTitle(const std::optional<std::string>& title, Date date, AddCallback completion) {
  requestPermisson([title, date, completion](bool granted, std::shared_ptr<CalendarStore> store) {
    // When access is refused, the completion is never called.
    if (!granted || !store) return;
    CalendarEvent event = generateEventInStore(*store, title, date);
    platform::Error error;
    const bool saved = store->saveEvent(event, &error);
    std::optional<platform::Error> reported;
    // An error is reported only when the save failed.
    if (!saved) reported = error;
    // The identifier is read after saveEvent, and the completion is hopped to the main thread.
    QVThreadManager::asyncExecuteInMainThread([completion, saved, id = event.eventIdentifier, reported] {
      if (completion) completion(saved, id, reported);
    });
  });
}

void QVCalendarUtil::removeEventWithIdentifier(const std::string& identifier, RemoveCallback completion) {
  requestPermisson([identifier, completion](bool granted, std::shared_ptr<CalendarStore> store) {
    if (!granted || !store) return;
    // Starts as true, so an identifier with no event counts as removed with no error.
    bool removed = true;
    std::optional<platform::Error> reported;
    if (auto event = store->eventWithIdentifier(identifier)) {
      platform::Error error;
      removed = store->removeEvent(*event, &error);
      if (!removed) reported = error;
    }
    QVThreadManager::asyncExecuteInMainThread([completion, removed, reported] {
      if (completion) completion(removed, reported);
    });
  });
}

CalendarEvent QVCalendarUtil::generateEventInStore(const CalendarStore& store,
                                                   const std::optional<std::string>& title, Date date) {
  const std::string appName = platform::Bundle::main()->localizedString("CFBundleDisplayName", "InfoPlist", "");
  CalendarEvent event;
  // Left empty when the store has no default calendar.
  event.calendarIdentifier = store.defaultCalendarForNewEvents().value_or("");
  event.title = appName + ":" + title.value_or("");
  event.startDate = date;
  event.endDate = date;
  event.allDay = false;
  if (checkNeedAlarm(date)) {
    // Made for the date, then moved to an offset: it rings an hour before.
    event.alarms.push_back(platform::CalendarAlarm{std::nullopt, -3600});
  }
  return event;
}

bool QVCalendarUtil::checkNeedAlarm(Date date) {
  // The difference is in milliseconds. Example: a date 7200 ms ahead gets an alarm; one 7199 ms
  // ahead does not.
  return QVDate::timeMillisSince1970(date) - QVDate::timeMillisSince1970() > 7199;
}

// ---- alert sounds -----------------------------------------------------------

namespace {

// One gate shared by every alert call.
std::atomic<bool> gPlaying{false};

}  // namespace

void QVAudioService::vibrate() { platform::SystemSoundPlayer::shared()->playSystemSound(platform::kSystemSoundVibrate); }

void QVAudioService::playNewChatMessageSound() { vibrate(); }

void QVAudioService::playAlertSoundWithName(const std::string& name, const std::string& extension) {
  bool expected = false;
  // The exchange succeeds for only one caller while the flag is false; every other caller returns
  // at once.
  if (!gPlaying.compare_exchange_strong(expected, true)) return;
  platform::Lifecycle::add("QVAudioService", &QVAudioService::resetForTesting);
  auto player = platform::SystemSoundPlayer::shared();
  auto path = platform::Bundle::main()->pathForResource(name, extension);
  std::optional<platform::SystemSoundID> sound;
  if (path) sound = player->createSound(*path);
  // A missing resource or a failed load reopens the gate right away.
  if (!sound) {
    gPlaying = false;
    return;
  }
  std::weak_ptr<platform::SystemSoundPlayer> weakPlayer = player;
  // The player is held weakly. On completion the gate reopens, then the handler is removed and the
  // sound disposed.
  player->addCompletion(*sound, [weakPlayer](platform::SystemSoundID id) {
    gPlaying = false;
    if (auto p = weakPlayer.lock()) {
      p->removeCompletion(id);
      p->disposeSound(id);
    }
  });
  player->playAlertSound(*sound);
  // A sound that never reports its end must not block new ones for long.
  QVThreadManager::executeInMainThread([] { gPlaying = false; }, 3.0);
}

bool QVAudioService::isPlayingForTesting() { return gPlaying; }

// Reopens the gate; also registered with Lifecycle at each play.
void QVAudioService::resetForTesting() { gPlaying = false; }
