/*
 * Date arithmetic, comparison and formatting. The instant is the shared platform::Date. Calendar
 * fields come from the formatter's default time zone, except dates built from explicit parts,
 * which use a fixed zone eight hours ahead of UTC. Hours, days and weeks are added as fixed counts
 * of seconds. Months are added on the calendar with the day clamped to the month's end. Day
 * distance and month offsets are found by stepping on the calendar, while the before/after counts
 * divide truncated second differences.
 */
#include "app/util/QVDate.h"

#include <cmath>

#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text.h"

using platform::CalendarComponents;
using platform::Date;
using platform::DateFormatter;
using platform::TimeZone;

namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 86400;
// Fixed lengths in seconds. Adding "days" ignores daylight-saving shifts, so the wall-clock time
// can move across such a change.
constexpr double kWeek = 604800;

Date now() { return platform::Clock::current().now(); }
TimeZone zone() { return DateFormatter::defaultTimeZone(); }
// Splits an instant into fields in the default zone; every field query and comparison goes through
// this.
CalendarComponents parts(Date d) { return CalendarComponents::fromDate(d, zone()); }
Date plus(Date d, double seconds) { return Date{d.secondsSince1970 + seconds}; }

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Months are added on the calendar; a day past the new month's end is moved
// back to that end (31 January plus one month is 28 or 29 February).
Date addMonths(Date d, int64_t months) {
  CalendarComponents c = parts(d);
  const int64_t total = c.year * 12 + (c.month - 1) + months;
  // Counts whole months from year 0, with floor division for negative totals. Example: January
  // 2024 plus 1 gives total 24289, which is year 2024, month 2.
  c.year = total >= 0 ? total / 12 : -((-total + 11) / 12);
  c.month = static_cast<int>(total - c.year * 12) + 1;
  // Example: day 31 becomes 29 in February 2024.
  c.day = std::min(c.day, QVDate::daysOfMonth(c.month, c.year));
  return c.toDate(zone());
}

// The time zone of the dates made from parts: China's, a fixed eight hours.
TimeZone partsZone() { return TimeZone::fixed(8 * 3600); }

int64_t truncatedSeconds(Date from, Date to) {
  // Truncates toward zero; the callers' integer divisions truncate toward zero as well.
  return static_cast<int64_t>(std::trunc(to.secondsSince1970 - from.secondsSince1970));
}

}  // namespace

Date QVDate::dateWithTimeMillisSince1970(int64_t milliseconds) {
  // Fractional seconds are kept: 1500 ms gives 1.5 s.
  return Date{static_cast<double>(milliseconds) / 1000.0};
}
int64_t QVDate::timeMillisSince1970(Date date) { return platform::millisecondsSince1970(date); }
int64_t QVDate::timeMillisSince1970() { return timeMillisSince1970(now()); }

int QVDate::daysOfMonth(int month, int64_t year) {
  switch (month) {
    // February follows the leap rule for the given year.
    case 2: return leap(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    default: return month == 0 || month > 12 ? 30 : 31;
  }
}
// Uses the current year in the default zone.
int QVDate::daysOfMonth(int month) { return daysOfMonth(month, parts(now()).year); }

std::optional<Date> QVDate::dateWithString(std::string_view text) {
  const bool withTime = text.find(':') != std::string_view::npos;
  // A ':' anywhere in the text selects the format with a time.
  return DateFormatter(withTime ? "yyyy/MM/dd HH:mm:ss" : "yyyy/MM/dd").date(text);
}
std::string QVDate::dateTimeString(Date d) { return DateFormatter("yyyy/MM/dd HH:mm:ss").string(d); }
std::string QVDate::dateString(Date d) { return DateFormatter("yyyy/MM/dd").string(d); }
std::string QVDate::dateMonthString(Date d) { return DateFormatter("yyyy/MM").string(d); }
std::string QVDate::timeString(Date d) { return DateFormatter("HH:mm:ss").string(d); }
Date QVDate::dateWithTimeIntervalString(std::string_view text) {
  // The text is read as an integer count of milliseconds.
  return dateWithTimeMillisSince1970(platform::text::longLongValue(text));
}

Date QVDate::tomorrow() { return dateWithDaysFromNow(1); }
Date QVDate::yesterday() { return dateWithDaysBeforeNow(1); }
Date QVDate::dateWithDaysFromNow(int64_t n) { return dateByAddingDays(now(), n); }
Date QVDate::dateWithDaysBeforeNow(int64_t n) { return dateBySubtractingDays(now(), n); }
Date QVDate::dateWithHoursFromNow(int64_t n) { return dateByAddingHours(now(), n); }
Date QVDate::dateWithHoursBeforeNow(int64_t n) { return dateBySubtractingHours(now(), n); }
Date QVDate::dateWithMinutesFromNow(int64_t n) { return dateByAddingMinutes(now(), n); }
Date QVDate::dateWithMinutesBeforeNow(int64_t n) { return dateBySubtractingMinutes(now(), n); }
Date QVDate::dateWithMonthsFromNow(int64_t n) { return addMonths(now(), n); }
Date QVDate::dateWithMonthsBeforeNow(int64_t n) { return addMonths(now(), -n); }

Date QVDate::dateWithYear(int64_t year, int month, int day) { return dateWithYear(year, month, day, 0, 0, 0); }
Date QVDate::dateWithYear(int64_t year, int month, int day, int hour, int minute, int second) {
  CalendarComponents c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  // Built in the fixed +8 zone, not the default zone.
  return c.toDate(partsZone());
}

Date QVDate::daysLater(Date d, int64_t n) { return dateByAddingDays(d, n); }
Date QVDate::daysAgo(Date d, int64_t n) { return dateBySubtractingDays(d, n); }
Date QVDate::hoursLater(Date d, int64_t n) { return dateByAddingHours(d, n); }
Date QVDate::hoursAgo(Date d, int64_t n) { return dateBySubtractingHours(d, n); }
Date QVDate::minutesLater(Date d, int64_t n) { return dateByAddingMinutes(d, n); }
Date QVDate::minutesAgo(Date d, int64_t n) { return dateBySubtractingMinutes(d, n); }
Date QVDate::dateByAddingDays(Date d, int64_t n) { return plus(d, kDay * static_cast<double>(n)); }
Date QVDate::dateBySubtractingDays(Date d, int64_t n) { return plus(d, -kDay * static_cast<double>(n)); }
Date QVDate::dateByAddingHours(Date d, int64_t n) { return plus(d, kHour * static_cast<double>(n)); }
Date QVDate::dateBySubtractingHours(Date d, int64_t n) { return plus(d, -kHour * static_cast<double>(n)); }
Date QVDate::dateByAddingMinutes(Date d, int64_t n) { return plus(d, kMinute * static_cast<double>(n)); }
Date QVDate::dateBySubtractingMinutes(Date d, int64_t n) { return plus(d, -kMinute * static_cast<double>(n)); }
Date QVDate::monthsLater(Date d, int64_t n) { return addMonths(d, n); }
Date QVDate::monthsAgo(Date d, int64_t n) { return addMonths(d, -n); }
Date QVDate::dateAtStartOfDay(Date d) {
  CalendarComponents c = parts(d);
  c.hour = c.minute = c.second = 0;
  c.nanosecond = 0;
  // Midnight of that day in the default zone.
  return c.toDate(zone());
}

bool QVDate::isEqualToDateIgnoringTime(Date d, Date other) {
  const CalendarComponents a = parts(d), b = parts(other);
  // Calendar days in the default zone, so two instants minutes apart can fall on different days.
  return a.year == b.year && a.month == b.month && a.day == b.day;
}
bool QVDate::isToday(Date d) { return isEqualToDateIgnoringTime(d, now()); }
bool QVDate::isTomorrow(Date d) { return isEqualToDateIgnoringTime(d, tomorrow()); }
bool QVDate::isYesterday(Date d) { return isEqualToDateIgnoringTime(d, yesterday()); }
bool QVDate::isSameWeekAsDate(Date d, Date other) {
  if (week(d) != week(other)) return false;
  // The week number repeats every year, so the two dates must also be less than 7 days apart.
  return std::llabs(truncatedSeconds(d, other)) < static_cast<int64_t>(kWeek);
}
bool QVDate::isThisWeek(Date d) { return isSameWeekAsDate(d, now()); }
// Compared against the date exactly one week from now.
bool QVDate::isNextWeek(Date d) { return isSameWeekAsDate(d, plus(now(), kWeek)); }
bool QVDate::isLastWeek(Date d) { return isSameWeekAsDate(d, plus(now(), -kWeek)); }
bool QVDate::isSameMonthAsDate(Date d, Date other) {
  const CalendarComponents a = parts(d), b = parts(other);
  return a.year == b.year && a.month == b.month;
}
bool QVDate::isThisMonth(Date d) { return isSameMonthAsDate(d, now()); }
bool QVDate::isSameYearAsDate(Date d, Date other) { return year(d) == year(other); }
bool QVDate::isThisYear(Date d) { return isSameYearAsDate(d, now()); }
// Compares year numbers only.
bool QVDate::isNextYear(Date d) { return year(d) == year(now()) + 1; }
bool QVDate::isLastYear(Date d) { return year(d) == year(now()) - 1; }
bool QVDate::isEarlierThanDate(Date d, Date other) { return d.secondsSince1970 < other.secondsSince1970; }
bool QVDate::isLaterThanDate(Date d, Date other) { return d.secondsSince1970 > other.secondsSince1970; }
bool QVDate::isInFuture(Date d) { return isLaterThanDate(d, now()); }
bool QVDate::isInPast(Date d) { return isEarlierThanDate(d, now()); }
bool QVDate::isLeapYear(Date d) { return leap(year(d)); }
bool QVDate::isTypicallyWeekend(Date d) {
  const int w = weekday(d);
  // weekday() counts 0 for Sunday through 6 for Saturday.
  return w == 0 || w == 6;
}
bool QVDate::isTypicallyWorkday(Date d) { return !isTypicallyWeekend(d); }

// Positive when d is later. Example: 150 s gives 2 minutes.
int64_t QVDate::minutesAfterDate(Date d, Date other) { return truncatedSeconds(other, d) / 60; }
int64_t QVDate::minutesBeforeDate(Date d, Date other) { return truncatedSeconds(d, other) / 60; }
int64_t QVDate::hoursAfterDate(Date d, Date other) { return truncatedSeconds(other, d) / 3600; }
int64_t QVDate::hoursBeforeDate(Date d, Date other) { return truncatedSeconds(d, other) / 3600; }
int64_t QVDate::daysAfterDate(Date d, Date other) { return truncatedSeconds(other, d) / 86400; }
int64_t QVDate::daysBeforeDate(Date d, Date other) { return truncatedSeconds(d, other) / 86400; }

int64_t QVDate::distanceInDaysToDate(Date d, Date other) {
  // Whole days as the calendar counts them: step day by day in the zone.
  const bool forward = other.secondsSince1970 >= d.secondsSince1970;
  Date from = forward ? d : other;
  const Date to = forward ? other : d;
  const int64_t estimate = truncatedSeconds(from, to) / 86400;
  CalendarComponents c = parts(from);
  c.day += static_cast<int>(estimate);
  int64_t days = estimate;
  // Steps back when the estimate overshoots, for instance on a day shortened by a time-zone
  // change.
  while (c.toDate(zone()).secondsSince1970 > to.secondsSince1970 && days > 0) {
    --c.day;
    --days;
  }
  // Steps forward while another whole calendar day still fits before the end.
  for (;;) {
    CalendarComponents next = c;
    ++next.day;
    if (next.toDate(zone()).secondsSince1970 > to.secondsSince1970) break;
    c = next;
    ++days;
  }
  // Example: from 10:00 one day to 09:00 three days later gives 2, because the third day is not
  // complete.
  return forward ? days : -days;
}

QVDate::Offset QVDate::componentsWithOffsetFromDate(Date d, Date other) {
  const bool forward = d.secondsSince1970 >= other.secondsSince1970;
  const Date from = forward ? other : d;
  const Date to = forward ? d : other;
  Offset o;
  int64_t months = 0;
  while (addMonths(from, months + 1).secondsSince1970 <= to.secondsSince1970) ++months;
  Date base = addMonths(from, months);
  o.year = months / 12;
  o.month = months % 12;
  // Continuing that example, the rest is 2 days and 2 hours: week 0, day 2, hour 2.
  int64_t rest = truncatedSeconds(base, to);
  const int64_t days = rest / 86400;
  rest %= 86400;
  o.week = days / 7;
  o.day = days % 7;
  o.hour = rest / 3600;
  o.minute = rest % 3600 / 60;
  o.second = rest % 60;
  if (!forward) {
    // When d is earlier, every field is made negative.
    for (int64_t* f : {&o.year, &o.month, &o.day, &o.hour, &o.minute, &o.second, &o.week}) *f = -*f;
  }
  return o;
}

int QVDate::executeTimes(Date start, Date end, int type) {
  const CalendarComponents s = parts(start), e = parts(end);
  // Both ends are cut to dates in the +8 zone, built from their default-zone fields.
  const Date first = dateWithYear(s.year, s.month, s.day);
  const Date last = dateWithYear(e.year, e.month, e.day);
  if (first.secondsSince1970 > last.secondsSince1970) {
    platform::log::info("QVDate", "error: 结束日期不能早于开始日期");
    return 0;
  }
  int times = 0;
  if (type >= 1 && type <= 3) {
    for (int step = 0;; ++step) {
      // Type 1 steps by calendar months, type 2 by 14 days and type 3 by 7 days. Other types count
      // 0. Example: type 3 from the 1st to the 15th counts days 1, 8 and 15, giving 3.
      const Date at = type == 1 ? addMonths(first, step) : plus(first, (type == 2 ? 14 : 7) * kDay * step);
      if (at.secondsSince1970 > last.secondsSince1970) break;
      ++times;
    }
  }
  platform::log::info("QVDate", "times:" + std::to_string(times));
  return times;
}

int64_t QVDate::year(Date d) { return parts(d).year; }
int QVDate::month(Date d) { return parts(d).month; }
int QVDate::day(Date d) { return parts(d).day; }
int QVDate::hour(Date d) { return parts(d).hour; }
int QVDate::minute(Date d) { return parts(d).minute; }
int QVDate::seconds(Date d) { return parts(d).second; }
// Shifts the 1-based field so that Sunday is 0.
int QVDate::weekday(Date d) { return parts(d).weekday - 1; }

int QVDate::week(Date d) {
  // Weeks start on Sunday and week 1 is the week holding 1 January, so the
  // last days of December can already be week 1 of the next year.
  const CalendarComponents c = parts(d);
  CalendarComponents jan1 = c;
  jan1.month = 1;
  jan1.day = 1;
  const int jan1Weekday = CalendarComponents::fromDate(jan1.toDate(zone()), zone()).weekday;  // 1 = Sunday
  int dayOfYear = c.day;
  for (int m = 1; m < c.month; ++m) dayOfYear += daysOfMonth(m, c.year);
  // With 1 meaning Sunday, Sunday is 6 days from Saturday. Example: Monday 30 December in a
  // non-leap year gives 364+5 > 365, so week 1.
  const int daysToSaturday = 7 - c.weekday;
  const int yearLength = leap(c.year) ? 366 : 365;
  if (dayOfYear + daysToSaturday > yearLength) return 1;  // the week of next 1 January
  // The weekday offset of 1 January shifts the count so weeks break on Sunday. Example: 8 January
  // with 1 January on a Tuesday gives (7+2)/7+1 = 2.
  return (dayOfYear - 1 + (jan1Weekday - 1)) / 7 + 1;
}
