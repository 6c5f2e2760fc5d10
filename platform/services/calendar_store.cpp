/*
 * Keeps calendar events as one JSON array in a file under the app home, guarded by one
 * process-wide lock that also holds the authorisation status and the answer a first access request
 * gets. Each read or write reloads the whole file through loadLocked, edits the vector and writes
 * it all back through storeLocked, so stores on different threads see the latest file. Reading,
 * saving and removing events first check that the status is Authorized. The testing setters and
 * the first request register resetForTesting with Lifecycle before changing the globals.
 */
#include "platform/services/calendar_store.h"

#include <chrono>

#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"

namespace platform {

namespace {

// One lock for the file and the settings: every store of the process shares them.
Mutex gMutex;
// Starts NotDetermined; only the first access request and setAuthorizationStatusForTesting change
// it, and resetForTesting puts it back.
CalendarAuthorizationStatus gStatus GUARDED_BY(gMutex) = CalendarAuthorizationStatus::NotDetermined;
// The answer a request gets while the status is NotDetermined: true becomes Authorized, false
// becomes Denied.
bool gAnswer GUARDED_BY(gMutex) = true;

Error calendarError(int64_t code, std::string text) {
  return Error::withDescription(std::string(kCalendarErrorDomain), code, std::move(text));
}

// Dates go in as seconds since 1970; an alarm without an absolute date gets no absoluteDate key at
// all, which decodeEvent reads back as no date.
Value encodeEvent(const CalendarEvent& e) {
  Array alarms;
  for (const CalendarAlarm& a : e.alarms) {
    Dictionary d;
    if (a.absoluteDate) d.set("absoluteDate", a.absoluteDate->secondsSince1970);
    d.set("relativeOffset", a.relativeOffset);
    alarms.push_back(Value(std::move(d)));
  }
  return Value(Dictionary{{"eventIdentifier", e.eventIdentifier},
                          {"calendarIdentifier", e.calendarIdentifier},
                          {"title", e.title},
                          {"startDate", e.startDate.secondsSince1970},
                          {"endDate", e.endDate.secondsSince1970},
                          {"allDay", e.allDay},
                          {"notes", e.notes},
                          {"alarms", Value(std::move(alarms))}});
}

CalendarEvent decodeEvent(const Value& v) {
  CalendarEvent e;
  e.eventIdentifier = v["eventIdentifier"].asString();
  e.calendarIdentifier = v["calendarIdentifier"].asString();
  e.title = v["title"].asString();
  e.startDate = Date{v["startDate"].asDouble()};
  e.endDate = Date{v["endDate"].asDouble()};
  e.allDay = v["allDay"].asBool();
  e.notes = v["notes"].asString();
  if (const Array* alarms = v["alarms"].array()) {
    for (const Value& a : *alarms) {
      CalendarAlarm alarm;
      // A null absoluteDate leaves the alarm relative to the event's start.
      if (!a["absoluteDate"].isNull()) alarm.absoluteDate = Date{a["absoluteDate"].asDouble()};
      alarm.relativeOffset = a["relativeOffset"].asDouble();
      e.alarms.push_back(alarm);
    }
  }
  return e;
}

// A missing or unreadable file reads as no events.
std::vector<CalendarEvent> loadLocked() REQUIRES(gMutex) {
  std::vector<CalendarEvent> out;
  auto text = files::readTextFile(CalendarStore::storePath());
  if (!text) return out;
  auto value = json::parse(*text);
  if (!value || !value->array()) return out;
  for (const Value& v : *value->array()) {
    // Non-dictionary entries and entries without an identifier are dropped, so every loaded event
    // has a non-empty identifier that save and remove can match on.
    if (v.isDictionary() && !v["eventIdentifier"].asString().empty()) out.push_back(decodeEvent(v));
  }
  return out;
}

bool storeLocked(const std::vector<CalendarEvent>& events, Error* error) REQUIRES(gMutex) {
  Array array;
  for (const CalendarEvent& e : events) array.push_back(encodeEvent(e));
  const auto path = CalendarStore::storePath();
  Error ioError;
  // The Calendar folder is made first so the first save in a fresh app home can write; either
  // failure becomes kCalendarErrorNotSaved and ioError's detail is not passed on.
  if (!files::createDirectory(path.parent_path(), files::Protection::Private, &ioError) ||
      !files::writeFileAtomically(path, json::write(Value(std::move(array))), files::Protection::Private,
                                  &ioError)) {
    if (error) *error = calendarError(kCalendarErrorNotSaved, "The calendar could not be saved.");
    return false;
  }
  return true;
}

bool hasAccessLocked() REQUIRES(gMutex) { return gStatus == CalendarAuthorizationStatus::Authorized; }

// Random enough for identifiers that only have to differ within one store.
std::string newIdentifier() REQUIRES(gMutex) {  // the counter is the lock's
  // The counter makes two identifiers made within one clock tick differ: the same stamp gives
  // event-<stamp>-1, then event-<stamp>-2. It is only touched under gMutex.
  static uint64_t counter = 0;
  const uint64_t stamp = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  return "event-" + std::to_string(stamp) + "-" + std::to_string(++counter);
}

}  // namespace

std::filesystem::path CalendarStore::storePath() { return AppHome::library() / "Calendar" / "events.json"; }

CalendarAuthorizationStatus CalendarStore::authorizationStatus() {
  MutexLock lock(gMutex);
  return gStatus;
}

void CalendarStore::requestAccessToEvents(
    const std::function<void(bool granted, std::optional<Error>)>& completion) {
  bool granted = false;
  {
    MutexLock lock(gMutex);
    // Only a NotDetermined status changes, so a denied or restricted status stays refused and
    // later requests repeat the first answer.
    if (gStatus == CalendarAuthorizationStatus::NotDetermined) {
      gStatus = gAnswer ? CalendarAuthorizationStatus::Authorized : CalendarAuthorizationStatus::Denied;
      Lifecycle::add("CalendarStore", &CalendarStore::resetForTesting);
    }
    granted = hasAccessLocked();
  }
  // Called on the calling thread after the lock is released, so a completion that calls the store
  // again does not wait on this call's lock; the error is always nullopt.
  if (completion) completion(granted, std::nullopt);
}

std::optional<std::string> CalendarStore::defaultCalendarForNewEvents() const {
  MutexLock lock(gMutex);
  if (!hasAccessLocked()) return std::nullopt;
  return std::string(kDefaultCalendarIdentifier);
}

bool CalendarStore::saveEvent(CalendarEvent& event, Error* error) {
  MutexLock lock(gMutex);
  if (!hasAccessLocked()) {
    if (error) *error = calendarError(kCalendarErrorNoAccess, "No access to the calendar.");
    return false;
  }
  if (event.calendarIdentifier.empty()) {
    if (error) *error = calendarError(kCalendarErrorNoCalendar, "The event has no calendar.");
    return false;
  }
  std::vector<CalendarEvent> events = loadLocked();
  // Works on a copy so the caller's event receives its new identifier only after the file was
  // written; a failed write leaves it as it was.
  CalendarEvent stored = event;
  if (stored.eventIdentifier.empty()) stored.eventIdentifier = newIdentifier();
  bool replaced = false;
  // There is no break: every stored entry with this identifier is replaced; when none matches, the
  // event is appended, keeping first-save order.
  for (CalendarEvent& e : events) {
    if (e.eventIdentifier == stored.eventIdentifier) {
      e = stored;
      replaced = true;
    }
  }
  if (!replaced) events.push_back(stored);
  if (!storeLocked(events, error)) return false;
  event.eventIdentifier = stored.eventIdentifier;
  return true;
}

bool CalendarStore::removeEvent(const CalendarEvent& event, Error* error) {
  MutexLock lock(gMutex);
  if (!hasAccessLocked()) {
    if (error) *error = calendarError(kCalendarErrorNoAccess, "No access to the calendar.");
    return false;
  }
  std::vector<CalendarEvent> events = loadLocked();
  const auto before = events.size();
  // An empty identifier never matches, since loaded events always have one, so it ends as
  // kCalendarErrorNoSuchEvent.
  std::erase_if(events, [&](const CalendarEvent& e) { return e.eventIdentifier == event.eventIdentifier; });
  if (events.size() == before) {
    if (error) *error = calendarError(kCalendarErrorNoSuchEvent, "No such event.");
    return false;
  }
  return storeLocked(events, error);
}

std::optional<CalendarEvent> CalendarStore::eventWithIdentifier(const std::string& identifier) const {
  MutexLock lock(gMutex);
  // An empty identifier returns nullopt without reading the file.
  if (!hasAccessLocked() || identifier.empty()) return std::nullopt;
  for (CalendarEvent& e : loadLocked()) {
    if (e.eventIdentifier == identifier) return e;
  }
  return std::nullopt;
}

std::vector<CalendarEvent> CalendarStore::events() const {
  MutexLock lock(gMutex);
  if (!hasAccessLocked()) return {};
  return loadLocked();
}

void CalendarStore::setAuthorizationStatusForTesting(CalendarAuthorizationStatus status) {
  // Registered before the lock is taken, on every call.
  Lifecycle::add("CalendarStore", &CalendarStore::resetForTesting);
  MutexLock lock(gMutex);
  gStatus = status;
}

void CalendarStore::setAccessAnswerForTesting(bool granted) {
  Lifecycle::add("CalendarStore", &CalendarStore::resetForTesting);
  MutexLock lock(gMutex);
  gAnswer = granted;
}

void CalendarStore::resetForTesting() {
  MutexLock lock(gMutex);
  gStatus = CalendarAuthorizationStatus::NotDetermined;
  gAnswer = true;
}

}  // namespace platform
