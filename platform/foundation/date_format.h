#pragma once
// Dates as text and as calendar fields, in the one locale the system speaks
// (zh_CN, Gregorian calendar, weeks starting on Sunday, a first week of the
// year that needs one day) and in a time zone.
//
//   DateFormatter f("yyyy-MM-dd HH:mm:ss");          // the default (device) zone
//   std::string s = f.string(Clock::current().now());
//   std::optional<Date> d = f.date("2015-06-30 14:05:09");
//
// Patterns follow the Unicode date-pattern letters: runs of one ASCII letter are
// fields ("yyyy", "MM", "hh", "a", "EEEE", "SSS", "YYYY" ...), text in single
// quotes is literal ('T'; '' is one quote), and every other character (":",
// "-", "月", " ") stands for itself. Texts are those of zh_CN: "上午"/"下午",
// "周一"/"星期一", "1月"/"一月", "公元".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

// A rule giving the offset from UTC for each instant. Copies share the rules.
class TimeZone {
 public:
  // "GMT", offset 0.
  static TimeZone utc();
  // A constant offset in seconds east of Greenwich; the name defaults to the
  // "GMT+0800" form.
  static TimeZone fixed(int secondsFromGMT, std::string name = {});
  // The process's local zone as the C library sees it (TZ, else /etc/localtime),
  // read through localtime_r; its name is the zone's identifier when known.
  static TimeZone system();
  // "UTC"/"GMT", "GMT+8", "GMT+08:00", "UTC-0530", or a zone identifier of the
  // system's zone database ("Asia/Shanghai"), read from its file. nullopt for
  // an unknown name or an unreadable or malformed zone file.
  static std::optional<TimeZone> named(std::string_view name);

  const std::string& name() const;
  int secondsFromGMT(Date date) const;

  struct Rules;  // date_format.cpp

 private:
  explicit TimeZone(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const Rules> rules_;
};

// A date's fields in a time zone. weekday: 1 = Sunday … 7 = Saturday.
struct CalendarComponents {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 5;  // 1970-01-01 was a Thursday
  int64_t nanosecond = 0;

  // Dates carry about a microsecond of precision; nanosecond is rounded to it.
  // A non-finite date is read as 1970-01-01T00:00:00Z.
  static CalendarComponents fromDate(Date date, const TimeZone& zone);
  // The instant of these fields (weekday is ignored). Fields out of range roll
  // over as a calendar adds them: month 13 is January of the next year, day 0
  // the last day of the previous month, minute 60 the next hour.
  Date toDate(const TimeZone& zone) const;

  friend bool operator==(const CalendarComponents&, const CalendarComponents&) = default;
};

// Milliseconds since 1970 as the server protocol carries them: the seconds
// times 1000, truncated toward zero (saturated at the int64 range; 0 for NaN).
int64_t millisecondsSince1970(Date date);
Date dateFromMilliseconds(int64_t milliseconds);

class DateFormatter {
 public:
  DateFormatter() = default;
  explicit DateFormatter(std::string pattern);
  DateFormatter(std::string pattern, TimeZone zone);

  void setDateFormat(std::string pattern);
  const std::string& dateFormat() const { return pattern_; }
  // Without a zone of its own the formatter follows defaultTimeZone() at each use.
  void setTimeZone(std::optional<TimeZone> zone) { zone_ = std::move(zone); }
  TimeZone timeZone() const;

  // The date written with the pattern; "" for a non-finite date.
  std::string string(Date date) const;
  // The text read with the pattern: the whole text must match, literals
  // exactly, numbers within their field's range (no 30 February, no hour 24
  // for "HH"). Fields the pattern lacks come from 1970-01-01 00:00:00. Two-digit
  // "yy" years fall within 80 years before and 20 after the clock's now.
  // A zone in the text ("+0800", "GMT+8", "Z") overrides the formatter's.
  std::optional<Date> date(std::string_view text) const;

  // The device time zone every formatter without its own zone uses
  // (TimeZone::system() until set). Thread-safe.
  static void setDefaultTimeZone(TimeZone zone);
  static TimeZone defaultTimeZone();
  // Back to TimeZone::system(). Tests only.
  static void resetForTesting();

  struct Token {
    char letter = 0;  // 0 for a literal
    int count = 0;
    std::string literal;
  };

 private:
  std::string pattern_;
  std::vector<Token> tokens_;
  std::optional<TimeZone> zone_;
};

}  // namespace platform
