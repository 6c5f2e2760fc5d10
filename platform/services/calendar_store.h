#pragma once
// A small calendar store: events with a title, start and end, notes and
// alarms, in one default calendar, kept in the app home
// (Library/Calendar/events.json). All stores of the process share the file
// and one lock, so stores made on different threads see each other's events.
//
// Access follows the device's answer: the authorisation status starts "not
// determined"; the first request asks the person, whose answer tests set
// with setAccessAnswerForTesting (granted unless set). The answer is given
// on the calling thread before requestAccessToEvents returns.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

inline constexpr std::string_view kCalendarErrorDomain = "platform.calendar";
enum CalendarErrorCode : int64_t {
  kCalendarErrorNoAccess = 1,
  kCalendarErrorNoSuchEvent = 2,
  kCalendarErrorNoCalendar = 3,
  kCalendarErrorNotSaved = 4,  // the store file could not be written
};

// An alarm rings at its absolute date when it has one, else relativeOffset
// seconds from the event's start (negative: before).
struct CalendarAlarm {
  std::optional<Date> absoluteDate;
  double relativeOffset = 0;
  friend bool operator==(const CalendarAlarm&, const CalendarAlarm&) = default;
};

struct CalendarEvent {
  std::string eventIdentifier;  // given by the store when first saved
  std::string calendarIdentifier;
  std::string title;
  Date startDate;
  Date endDate;
  bool allDay = false;
  std::string notes;
  std::vector<CalendarAlarm> alarms;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

enum class CalendarAuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

class CalendarStore {
 public:
  static constexpr const char* kDefaultCalendarIdentifier = "calendar.default";

  CalendarStore() = default;

  static CalendarAuthorizationStatus authorizationStatus();
  // Granted when authorised, refused when denied or restricted; when not
  // determined the person is asked and the status follows the answer.
  void requestAccessToEvents(const std::function<void(bool granted, std::optional<Error>)>& completion);

  // The calendar new events go to; nullopt without access.
  std::optional<std::string> defaultCalendarForNewEvents() const;

  // Saves (adds or replaces) the event; a new event gets its identifier. Needs
  // access and a calendar.
  bool saveEvent(CalendarEvent& event, Error* error = nullptr);
  // Removes the event with the event's identifier.
  bool removeEvent(const CalendarEvent& event, Error* error = nullptr);
  std::optional<CalendarEvent> eventWithIdentifier(const std::string& identifier) const;
  // Every event, in the order they were first saved.
  std::vector<CalendarEvent> events() const;

  static std::filesystem::path storePath();

  // Tests.
  static void setAuthorizationStatusForTesting(CalendarAuthorizationStatus status);
  static void setAccessAnswerForTesting(bool granted);
  // Status back to "not determined", answer back to granted; the store file
  // is left alone (tests point AppHome at their own folder).
  static void resetForTesting();
};

}  // namespace platform
