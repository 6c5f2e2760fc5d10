#pragma once
// Date conveniences (the date extensions of the app): milliseconds since 1970
// as the server protocol carries them, texts, relative dates, comparisons,
// differences and calendar components.
//
// Style: static members of QVDate named like the operations; the receiver
// date is the first argument. "Now" is platform::Clock::current().now(); the
// current calendar is the Gregorian calendar in the device time zone
// (platform::DateFormatter::defaultTimeZone()).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/date_format.h"
#include "platform/foundation/value.h"

struct QVDate {
  using Date = platform::Date;

  // ---- milliseconds since 1970 ----
  static Date dateWithTimeMillisSince1970(int64_t milliseconds);
  // Seconds times 1000, truncated toward zero.
  static int64_t timeMillisSince1970(Date date);
  static int64_t timeMillisSince1970();  // now

  // ---- month lengths ----
  static int daysOfMonth(int month, int64_t year);
  static int daysOfMonth(int month);  // this year

  // ---- texts (device time zone) ----
  // "yyyy/MM/dd HH:mm:ss" when the text contains ":", else "yyyy/MM/dd".
  static std::optional<Date> dateWithString(std::string_view text);
  static std::string dateTimeString(Date date);   // "yyyy/MM/dd HH:mm:ss"
  static std::string dateString(Date date);       // "yyyy/MM/dd"
  static std::string dateMonthString(Date date);  // "yyyy/MM"
  static std::string timeString(Date date);       // "HH:mm:ss"
  // The text's integer value as milliseconds since 1970.
  static Date dateWithTimeIntervalString(std::string_view text);

  // ---- dates from now ----
  static Date tomorrow();
  static Date yesterday();
  static Date dateWithDaysFromNow(int64_t days);
  static Date dateWithDaysBeforeNow(int64_t days);
  static Date dateWithHoursFromNow(int64_t hours);
  static Date dateWithHoursBeforeNow(int64_t hours);
  static Date dateWithMinutesFromNow(int64_t minutes);
  static Date dateWithMinutesBeforeNow(int64_t minutes);
  static Date dateWithMonthsFromNow(int64_t months);
  static Date dateWithMonthsBeforeNow(int64_t months);

  // ---- dates from parts (fixed zone GMT+8, see QVDate.cpp) ----
  static Date dateWithYear(int64_t year, int month, int day);
  static Date dateWithYear(int64_t year, int month, int day, int hour, int minute, int second);

  // ---- dates from a date ----
  static Date daysLater(Date d, int64_t n);
  static Date daysAgo(Date d, int64_t n);
  static Date hoursLater(Date d, int64_t n);
  static Date hoursAgo(Date d, int64_t n);
  static Date minutesLater(Date d, int64_t n);
  static Date minutesAgo(Date d, int64_t n);
  static Date dateByAddingDays(Date d, int64_t n);
  static Date dateBySubtractingDays(Date d, int64_t n);
  static Date dateByAddingHours(Date d, int64_t n);
  static Date dateBySubtractingHours(Date d, int64_t n);
  static Date dateByAddingMinutes(Date d, int64_t n);
  static Date dateBySubtractingMinutes(Date d, int64_t n);
  static Date monthsLater(Date d, int64_t n);
  static Date monthsAgo(Date d, int64_t n);
  static Date dateAtStartOfDay(Date d);

  // ---- comparisons ----
  static bool isEqualToDateIgnoringTime(Date d, Date other);
  static bool isToday(Date d);
  static bool isTomorrow(Date d);
  static bool isYesterday(Date d);
  static bool isSameWeekAsDate(Date d, Date other);
  static bool isThisWeek(Date d);
  static bool isNextWeek(Date d);
  static bool isLastWeek(Date d);
  static bool isSameMonthAsDate(Date d, Date other);
  static bool isThisMonth(Date d);
  static bool isSameYearAsDate(Date d, Date other);
  static bool isThisYear(Date d);
  static bool isNextYear(Date d);
  static bool isLastYear(Date d);
  static bool isEarlierThanDate(Date d, Date other);
  static bool isLaterThanDate(Date d, Date other);
  static bool isInFuture(Date d);
  static bool isInPast(Date d);
  static bool isLeapYear(Date d);
  static bool isTypicallyWeekend(Date d);
  static bool isTypicallyWorkday(Date d);

  // ---- differences ----
  static int64_t minutesAfterDate(Date d, Date other);
  static int64_t minutesBeforeDate(Date d, Date other);
  static int64_t hoursAfterDate(Date d, Date other);
  static int64_t hoursBeforeDate(Date d, Date other);
  static int64_t daysAfterDate(Date d, Date other);
  static int64_t daysBeforeDate(Date d, Date other);
  // Whole calendar days from d to other (device time zone).
  static int64_t distanceInDaysToDate(Date d, Date other);
  struct Offset {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, week = 0, weekday = 0,
            weekdayOrdinal = 0;
  };
  // The calendar components from other to d.
  static Offset componentsWithOffsetFromDate(Date d, Date other);
  // Repetitions of a plan from start to end: type 1 monthly, 2 every 14
  // days, 3 weekly; other types and an end before the start count 0.
  static int executeTimes(Date start, Date end, int type);

  // ---- components (current calendar) ----
  static int64_t year(Date d);
  static int month(Date d);
  static int week(Date d);  // week of the year
  static int day(Date d);
  static int hour(Date d);
  static int minute(Date d);
  static int seconds(Date d);
  static int weekday(Date d);  // 0 Sunday .. 6 Saturday
};
