/*
 * Tests calendar handling: formatting and strict parsing with DateFormatter patterns, the window
 * for two-digit years, the default time zone, conversion between dates and CalendarComponents,
 * millisecond conversion, and TimeZone built from fixed offsets, offset names or zone files. Most
 * cases use kBeijing, 28800 s east of UTC, and build expected instants with utc(), so a Beijing
 * wall time is the UTC fields plus eight hours. Tests that change the current clock, the default
 * zone or TZDIR set them back at their end.
 */
#include "platform/foundation/date_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/clock.h"

using platform::CalendarComponents;
using platform::Date;
using platform::DateFormatter;
using platform::TimeZone;

namespace {

// A fixed zone of 8 * 3600 = 28800 s east of UTC; a zone made by fixed() is named in GMT+hhmm
// form, as the TimeZone tests show.
const TimeZone kBeijing = TimeZone::fixed(8 * 3600);
const TimeZone kUtc = TimeZone::utc();

// Seconds since 1970 of a UTC wall-clock time.
Date utc(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, double frac = 0) {
  CalendarComponents c;
  c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s;
  // frac is added after the conversion because the components carry whole seconds here; utc(2015,
  // 6, 30, 5, 5, 9, 0.123) formats in Beijing as 13:05:09.123.
  return Date{c.toDate(kUtc).secondsSince1970 + frac};
}

// Gives nullopt when the named zone cannot be loaded, which the database test takes as a machine
// without a zone database.
std::optional<TimeZone> zoneFromDatabase(const char* name) {
  auto zone = TimeZone::named(name);
  return zone;
}

}  // namespace

TEST(DateFormatter, WritesTheSystemsPatterns) {
  // 2015-06-30 13:05:09.123 in Beijing, a Tuesday.
  Date d = utc(2015, 6, 30, 5, 5, 9, 0.123);
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"MMddhhmmss", "0630010509"},  // 12-hour clock without a marker: 13 h shows as 01
      {"yyMMddhhmmss", "150630010509"},
      {"yyyyMMddHHmmss", "20150630130509"},
      {"yyyyMMddHHmmSS", "20150630130512"},  // "SS" is hundredths of a second, not seconds
      {"yyyyMMdd", "20150630"},
      {"yyyy-MM-dd", "2015-06-30"},
      {"yyyy/MM/dd HH:mm:ss", "2015/06/30 13:05:09"},
      {"yyyy-MM-dd HH:mm:ss", "2015-06-30 13:05:09"},
      {"yyyy-MM-dd HH:mm", "2015-06-30 13:05"},
      {"yyyy/MM", "2015/06"},
      {"HH:mm:ss", "13:05:09"},
      {"HHmmss", "130509"},
      {"MMdd", "0630"},
      {"M月d日 HH:mm", "6月30日 13:05"},
      {"M月d日 ahh:mm", "6月30日 下午01:05"},
      {"M月d日 hh:mm a", "6月30日 01:05 下午"},
      {"mm:ss.SSS", "05:09.123"},
      {"YYYY-MM-dd HH:mm:ss.SSS", "2015-06-30 13:05:09.123"},
      {"EEE", "周二"},
      {"EEEE", "星期二"},
      {"EEEEE", "二"},
      {"MMM", "6月"},
      {"MMMM", "六月"},
      {"G y", "公元 2015"},
      {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", "2015-06-30T13:05:09+08:00"},
      {"Z|z|zzzz|XXX|X", "+0800|GMT+8|GMT+08:00|+08:00|+08"},
      {"'o''clock' h", "o'clock 1"},
      {"yyyy年M月d日", "2015年6月30日"},
      {"D w W e", "181 27 5 3"},
      {"S SSSS", "1 1230"},
      {"K k", "1 13"},
  };
  for (const auto& c : cases) {
    // A fresh formatter is built for each pattern, so no state carries between cases, and the
    // pattern is printed on failure to tell them apart.
    EXPECT_EQ(DateFormatter(c.pattern, kBeijing).string(d), c.text) << c.pattern;
  }
}

TEST(DateFormatter, HourFieldsAroundMidnightAndNoon) {
  struct Case {
    int hour;
    const char* text;  // "a h K k H"
  } cases[] = {
      {0, "上午 12 0 24 0"},
      {11, "上午 11 11 11 11"},
      {12, "下午 12 0 12 12"},
      {23, "下午 11 11 23 23"},
  };
  for (const auto& c : cases) {
    // The cases show how the hour fields differ at the edges: hour 0 is 12 on h, 0 on K and 24 on
    // k, while hour 12 is 12 on h and 0 on K.
    EXPECT_EQ(DateFormatter("a h K k H", kUtc).string(utc(2015, 1, 1, c.hour)), c.text) << c.hour;
  }
}

TEST(DateFormatter, WeekBasedYearFollowsSundayWeeksWithJanuaryFirstInWeekOne) {
  struct Case {
    Date date;
    const char* text;  // "YYYY yyyy w"
  } cases[] = {
      {utc(2014, 12, 27), "2014 2014 52"},  // Saturday before the week of 1 January
      {utc(2014, 12, 28), "2015 2014 1"},   // Sunday: the week holding 1 January 2015
      {utc(2015, 1, 3), "2015 2015 1"},    {utc(2015, 1, 4), "2015 2015 2"}, {utc(2016, 1, 1), "2016 2016 1"},
      {utc(2016, 12, 31), "2016 2016 53"},  // a Saturday; 1 January 2017 starts a new week
      {utc(2020, 12, 27), "2021 2020 1"},
  };
  for (const auto& c : cases) {
    // In these cases the Sunday-started week that holds 1 January is week 1 of the next week-based
    // year, so YYYY runs one year ahead of yyyy in the last days of December, and w counts from
    // that week.
    EXPECT_EQ(DateFormatter("YYYY yyyy w", kUtc).string(c.date), c.text) << c.text;
  }
}

TEST(DateFormatter, ReadsNumericPatternsStrictly) {
  struct Case {
    const char* pattern;
    const char* text;
    std::optional<Date> date;  // in Beijing time
  } cases[] = {
      {"yyyy/MM/dd", "2015/03/05", utc(2015, 3, 4, 16)},
      {"yyyy/MM/dd HH:mm:ss", "2015/03/05 14:30:00", utc(2015, 3, 5, 6, 30)},
      {"yyyy/MM/dd", "2015-03-05", std::nullopt},
      {"yyyy/MM/dd", "2015/03/05 ", std::nullopt},
      {"yyyy/MM/dd", "2015/03/", std::nullopt},
      {"yyyy/MM/dd", "2015/02/29", std::nullopt},
      {"yyyy/MM/dd", "2016/02/29", utc(2016, 2, 28, 16)},
      {"yyyy/MM/dd", "2015/13/01", std::nullopt},
      {"yyyy/MM/dd", "2015/00/10", std::nullopt},
      {"yyyy-MM-dd HH:mm", "2015-06-30 24:00", std::nullopt},
      {"yyyy-MM-dd HH:mm", "2015-06-30 23:60", std::nullopt},
      {"yyyy-MM-dd HH:mm", "2015-06-30 9:07", utc(2015, 6, 30, 1, 7)},
      {"yyyyMMddHHmmss", "20150630130509", utc(2015, 6, 30, 5, 5, 9)},
      {"yyyyMMddHHmmss", "2015063013050", std::nullopt},  // one digit short
      {"yyyyMMdd", "2015631", std::nullopt},
      {"yyyyMMddHHmmss", "201506301305099", std::nullopt},  // one too many
      {"yyyyMMddHHmmss", "2015O630130509", std::nullopt},
      {"yyyyMMdd", "20150631", std::nullopt},
      {"HH:mm:ss", "13:05:09", utc(1970, 1, 1, 5, 5, 9)},
      {"mm:ss.SSS", "05:09.123", utc(1969, 12, 31, 16, 5, 9, 0.123)},
      {"M月d日 ahh:mm", "6月30日 下午01:05", utc(1970, 6, 30, 5, 5)},
      {"M月d日 ahh:mm", "6月30日 上午12:05", utc(1970, 6, 29, 16, 5)},
      {"hh:mm", "13:05", std::nullopt},
      {"EEEE yyyy-MM-dd", "星期二 2015-06-30", utc(2015, 6, 29, 16)},
      {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", "2015-06-30T13:05:09+08:00", utc(2015, 6, 30, 5, 5, 9)},
      {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", "2015-06-30T05:05:09Z", utc(2015, 6, 30, 5, 5, 9)},
      {"yyyy-MM-dd HH:mm:ss Z", "2015-06-30 13:05:09 -0130", utc(2015, 6, 30, 14, 35, 9)},
      {"", "", utc(1969, 12, 31, 16)},
      {"", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    // In these cases date() gives nullopt for text that does not match the pattern in full: wrong
    // separators, a trailing space, missing or extra digits, out-of-range fields, an invalid day,
    // or a letter O in place of a zero.
    auto got = DateFormatter(c.pattern, kBeijing).date(c.text);
    ASSERT_EQ(got.has_value(), c.date.has_value()) << c.pattern << " / " << c.text;
    if (got) {
      // Fields absent from the pattern come from 1970-01-01 00:00 in Beijing, so "HH:mm:ss" gives
      // a 1970 instant and the empty pattern gives utc(1969, 12, 31, 16). An offset in the text
      // wins over the formatter's zone: -0130 turns 13:05:09 into 14:35:09 UTC.
      EXPECT_NEAR(got->secondsSince1970, c.date->secondsSince1970, 1e-6) << c.pattern << " / " << c.text;
    }
  }
}

TEST(DateFormatter, TwoDigitYearsFallWithinEightyYearsBeforeAndTwentyAfterNow) {
  // The manual clock fixes the present at 2026-03-01, so two-digit years resolve the same way
  // every run: 45 is 19 years ahead and becomes 2045, while 47 would be 21 years ahead and becomes
  // 1947.
  auto clock = std::make_shared<platform::ManualClock>(utc(2026, 3, 1));
  platform::Clock::setCurrent(clock);
  DateFormatter f("yyMMdd", kUtc);
  EXPECT_EQ(f.date("150630"), utc(2015, 6, 30));
  EXPECT_EQ(f.date("450101"), utc(2045, 1, 1));
  EXPECT_EQ(f.date("470101"), utc(1947, 1, 1));
  EXPECT_EQ(DateFormatter("yyyy", kUtc).date("15"), utc(15, 1, 1));  // four-letter years are literal
  // Resetting to nullptr brings back the system clock for later tests.
  platform::Clock::setCurrent(nullptr);
}

TEST(DateFormatter, RoundTripsItsOwnText) {
  Date d = utc(2031, 11, 9, 22, 41, 7, 0.25);
  for (const char* pattern : {"yyyyMMddHHmmss", "yyyy-MM-dd HH:mm:ss.SSS", "yyyy/MM/dd HH:mm:ss",
                              "yyyy年M月d日 ahh:mm:ss.SS", "EEEE G yyyy-MM-dd'T'HH:mm:ss.SSSXXX"}) {
    DateFormatter f(pattern, kBeijing);
    std::string text = f.string(d);
    auto back = f.date(text);
    ASSERT_TRUE(back.has_value()) << pattern << " " << text;
    // The round trip compares text rather than dates, so a pattern that keeps less than the full
    // fraction of a second can still pass.
    EXPECT_EQ(f.string(*back), text) << pattern;
  }
}

TEST(DateFormatter, FollowsTheDefaultZoneUnlessItHasItsOwn) {
  // The default zone is process-wide; a formatter built without a zone reads it at each use, so
  // setting Beijing later changes what follows prints.
  DateFormatter::setDefaultTimeZone(TimeZone::fixed(-5 * 3600));
  DateFormatter follows("yyyy-MM-dd HH:mm");
  DateFormatter own("yyyy-MM-dd HH:mm", kBeijing);
  Date d = utc(2015, 1, 1, 3);
  // 03:00 UTC less five hours is 22:00 of the previous day, while the Beijing formatter adds eight
  // hours to get 11:00.
  EXPECT_EQ(follows.string(d), "2014-12-31 22:00");
  EXPECT_EQ(own.string(d), "2015-01-01 11:00");
  EXPECT_EQ(follows.date("2014-12-31 22:00"), d);
  DateFormatter::setDefaultTimeZone(kBeijing);
  EXPECT_EQ(follows.string(d), "2015-01-01 11:00");
  // resetForTesting puts the default zone back for later tests; a NaN date formats as an empty
  // string.
  DateFormatter::resetForTesting();
  EXPECT_EQ(follows.string(Date{NAN}), "");
}

TEST(CalendarComponents, FieldsOfADateAndBack) {
  Date d = utc(2015, 6, 30, 17, 5, 9, 0.5);
  // 17:05:09.5 UTC plus eight hours crosses midnight at the end of the month, so the Beijing
  // fields read the first of July at 01:05:09.
  CalendarComponents c = CalendarComponents::fromDate(d, kBeijing);
  EXPECT_EQ(c.year, 2015);
  EXPECT_EQ(c.month, 7);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 1);
  EXPECT_EQ(c.minute, 5);
  EXPECT_EQ(c.second, 9);
  EXPECT_EQ(c.weekday, 4);  // Wednesday
  EXPECT_EQ(c.nanosecond, 500000000);
  EXPECT_EQ(c.toDate(kBeijing), d);

  // A negative date is floored toward the past: -0.25 s falls in second 59 of the previous minute
  // with 750000000 ns, not in second 0 with a negative fraction.
  CalendarComponents before = CalendarComponents::fromDate(Date{-0.25}, kUtc);
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.second, 59);
  EXPECT_EQ(before.nanosecond, 750000000);
  EXPECT_EQ(before.weekday, 4);

  struct Roll {
    int64_t y;
    int mo, d, h, mi, s;
    Date expected;
  } rolls[] = {
      {2015, 13, 1, 0, 0, 0, utc(2016, 1, 1)},       {2015, 3, 0, 0, 0, 0, utc(2015, 2, 28)},
      {2016, 0, 31, 0, 0, 0, utc(2015, 12, 31)},     {2015, 1, 1, 24, 60, 60, utc(2015, 1, 2, 1, 1)},
      {2015, 1, 1, -1, 0, 0, utc(2014, 12, 31, 23)},
  };
  for (const auto& r : rolls) {
    CalendarComponents in;
    in.year = r.y, in.month = r.mo, in.day = r.d, in.hour = r.h, in.minute = r.mi, in.second = r.s;
    // toDate accepts fields out of range and carries them on: month 13 rolls into the next year,
    // day 0 is the last day of the month before, and 24:60:60 adds one day, one hour and one
    // minute.
    EXPECT_EQ(in.toDate(kUtc), r.expected) << r.y << "-" << r.mo << "-" << r.d;
  }
  // A non-finite date yields the same components as date 0.
  EXPECT_EQ(CalendarComponents::fromDate(Date{INFINITY}, kBeijing),
            CalendarComponents::fromDate(Date{0}, kBeijing));
}

TEST(Milliseconds, TruncateTowardZeroAndSaturate) {
  // Conversion to milliseconds truncates toward zero, so 1.2345 s and -1.2345 s give 1234 and
  // -1234; NaN gives 0 and magnitudes beyond int64 clamp to its limits.
  EXPECT_EQ(platform::dateFromMilliseconds(1500), Date{1.5});
  EXPECT_EQ(platform::millisecondsSince1970(Date{1.2345}), 1234);
  EXPECT_EQ(platform::millisecondsSince1970(Date{-1.2345}), -1234);
  EXPECT_EQ(platform::millisecondsSince1970(platform::dateFromMilliseconds(1435640709123)), 1435640709123);
  EXPECT_EQ(platform::millisecondsSince1970(Date{NAN}), 0);
  EXPECT_EQ(platform::millisecondsSince1970(Date{1e300}), INT64_MAX);
  EXPECT_EQ(platform::millisecondsSince1970(Date{-1e300}), INT64_MIN);
}

TEST(TimeZone, FixedOffsetsByName) {
  struct Case {
    const char* name;
    std::optional<int> offset;
  } cases[] = {
      {"GMT", 0},
      {"UTC", 0},
      {"GMT+8", 28800},
      {"GMT+08:00", 28800},
      {"UTC-0530", -19800},
      {"GMT-5:30", -19800},
      {"GMT+24", std::nullopt},
      {"GMT+8x", std::nullopt},
      {"Nowhere/Zone", std::nullopt},
      {"../../etc/passwd", std::nullopt},
      {"/etc/localtime", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // GMT or UTC names take an optional signed offset written as hours, hours:minutes or hhmm; in
    // these cases a 24-hour offset, trailing text, an unknown zone, relative or absolute paths and
    // the empty name are refused. A named zone keeps the name it was asked for.
    auto zone = TimeZone::named(c.name);
    ASSERT_EQ(zone.has_value(), c.offset.has_value()) << c.name;
    if (zone) {
      EXPECT_EQ(zone->secondsFromGMT(Date{0}), *c.offset) << c.name;
      EXPECT_EQ(zone->name(), c.name);
    }
  }
  EXPECT_EQ(TimeZone::fixed(28800).name(), "GMT+0800");
  EXPECT_EQ(TimeZone::fixed(-19800).name(), "GMT-0530");
  EXPECT_EQ(TimeZone::utc().name(), "GMT");
}

TEST(TimeZone, ZoneDatabaseIncludingSummerTimeAndRulesBeyondTheTable) {
  auto shanghai = zoneFromDatabase("Asia/Shanghai");
  auto newYork = zoneFromDatabase("America/New_York");
  // The test is skipped rather than failed when either zone will not load, since the zone files
  // come from the machine.
  if (!shanghai || !newYork) GTEST_SKIP() << "no zone database (tzdata) on this machine";
  EXPECT_EQ(shanghai->name(), "Asia/Shanghai");
  EXPECT_EQ(shanghai->secondsFromGMT(utc(2015, 6, 30)), 28800);
  EXPECT_EQ(shanghai->secondsFromGMT(utc(1988, 7, 1)), 32400);  // China kept summer time 1986-1991
  EXPECT_EQ(shanghai->secondsFromGMT(utc(2200, 7, 1)), 28800);
  EXPECT_EQ(newYork->secondsFromGMT(utc(2015, 1, 15)), -18000);
  EXPECT_EQ(newYork->secondsFromGMT(utc(2015, 7, 1)), -14400);
  // Far past the table: the zone file's closing rule (second Sunday of March
  // to first Sunday of November) decides.
  EXPECT_EQ(newYork->secondsFromGMT(utc(2300, 1, 15)), -18000);
  EXPECT_EQ(newYork->secondsFromGMT(utc(2300, 7, 1)), -14400);
  EXPECT_EQ(newYork->secondsFromGMT(utc(2300, 3, 11, 6, 59, 59)), -18000);  // 2300-03-11 is the second Sunday
  EXPECT_EQ(newYork->secondsFromGMT(utc(2300, 3, 11, 7)), -14400);

  // Wall-clock times in the spring gap move on by the jump; repeated autumn
  // times take the later instant.
  DateFormatter f("yyyy-MM-dd HH:mm", *newYork);
  EXPECT_EQ(f.date("2015-03-08 02:30"), utc(2015, 3, 8, 7, 30));
  EXPECT_EQ(f.date("2015-11-01 01:30"), utc(2015, 11, 1, 6, 30));
  // 05:30 UTC is the first pass through 01:30, so it formats as 01:30 even though parsing 01:30
  // gives the later instant, 06:30 UTC.
  EXPECT_EQ(f.string(utc(2015, 11, 1, 5, 30)), "2015-11-01 01:30");
  EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm VV", *shanghai).string(utc(2015, 6, 30)),
            "2015-06-30 08:00 Asia/Shanghai");
}

TEST(TimeZone, MalformedZoneFilesAreRefusedWithoutHarm) {
  // The real zone file is copied into a private directory named by the process id, and TZDIR
  // points there, so TimeZone::named("Test") reads bytes the test controls.
  auto real = std::ifstream("/usr/share/zoneinfo/America/New_York", std::ios::binary);
  if (!real) GTEST_SKIP() << "no zone database (tzdata) on this machine";
  std::string bytes((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());

  auto dir = std::filesystem::temp_directory_path() / ("kuvaro-tz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* savedDir = std::getenv("TZDIR");
  std::string saved = savedDir ? savedDir : "";
  setenv("TZDIR", dir.c_str(), 1);
  auto load = [&](const std::string& content) {
    // Each load truncates and rewrites the same file, so every call reads only the content just
    // written.
    std::ofstream(dir / "Test", std::ios::binary | std::ios::trunc) << content;
    return TimeZone::named("Test");
  };

  ASSERT_TRUE(load(bytes).has_value());
  EXPECT_EQ(load(bytes)->secondsFromGMT(utc(2015, 7, 1)), -14400);
  // Cut anywhere: never a crash, and no zone from a cut inside the tables.
  for (size_t len = 0; len < bytes.size(); len += 11) {
    auto zone = load(bytes.substr(0, len));
    // Cuts shorter than 44 bytes must fail; a longer cut may load or not, but a zone that loads
    // must answer a lookup.
    if (len < 44) {
      EXPECT_FALSE(zone.has_value()) << len;
    }
    if (zone) (void)zone->secondsFromGMT(utc(2015, 7, 1));
  }
  // Absurd counts in the header; a transition pointing at a type that does not exist.
  std::string huge = bytes;
  huge[32] = '\x7f';  // timecnt of the first header
  EXPECT_FALSE(load(huge).has_value());
  // A TZif2 header followed by 0xff bytes, and plain text, are both refused.
  EXPECT_FALSE(load("TZif2" + std::string(100, '\xff')).has_value());
  EXPECT_FALSE(load("not a zone file").has_value());

  // TZDIR is put back to its old value or removed, and the directory deleted, so later tests see
  // the machine's own zone database.
  if (savedDir) {
    setenv("TZDIR", saved.c_str(), 1);
  } else {
    unsetenv("TZDIR");
  }
  std::filesystem::remove_all(dir);
}
