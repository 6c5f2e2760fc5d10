/*
 * Converts between Date values (seconds since 1970 in a double) and calendar fields in a time
 * zone, and formats and parses dates by pattern. A TimeZone answers offsets through its Rules: a
 * fixed offset, the C library's local time, or a zone file from the system's zone database, whose
 * table gives way to a POSIX TZ rule after its last transition. fieldsOf turns a Date into local
 * fields that formatField writes out token by token; parsing runs the same tokens through a
 * Scanner into a Parsed record, resolves it into local seconds and maps those back to UTC with
 * localToUtc. Formatters without their own zone use a process default kept under a mutex, and
 * two-digit years are widened around the date of Clock::current().
 */
#include "platform/foundation/date_format.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"

namespace platform {

// ============================================================ calendar arithmetic

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// About 250 000 years either side of 1970: far beyond any real date, and small
// enough that microseconds and seconds-of-year never overflow int64.
constexpr double kMaxAbsSeconds = 8.0e12;
// Year bound to match the seconds bound above: localSeconds clamps years to it and date() rejects
// parsed years beyond it.
constexpr int64_t kMaxAbsYear = 250000;

// The locale's week: Sunday first, and the week holding 1 January is week 1.
constexpr int kFirstWeekday = 1;
// A week is week 1 of a year when it holds at least this many of the year's days; at 1, the week
// holding 1 January is always week 1.
constexpr int kMinDaysInFirstWeek = 1;

// Rounds toward negative infinity where C++ division truncates: floorDiv(-1, 86400) is -1, so the
// last second before 1970 falls on day -1 and not on day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
// Result has the sign of b, so floorMod(-3, 7) is 4; weekday and rule arithmetic rely on it for
// dates before 1970.
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1-12: it indexes the table directly, and every caller checks the month before calling.
int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}
int daysInYear(int64_t y) { return isLeap(y) ? 366 : 365; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and 29
  // February is the last day of its year; no month table is needed.
  y -= m <= 2 ? 1 : 0;
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  // Day of the March-based year: for January, m + 9 is 10 and (153 * 10 + 2) / 5 is 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years. For 1970-01-01: y becomes 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 is 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

// Inverse of daysFromCivil. For z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp
// 10, day 1, month 1, and the year is 369 + 1600 + 1 = 1970.
Civil civilFromDays(int64_t z) {
  z += 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  // Removes the leap days counted so far (one per four years, less one per century, plus one per
  // 400 years), so yoe stays within 0-399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // A month of January or February lies in the next calendar year, since the count started in
  // March.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Day 0 (1970-01-01) was a Thursday, so day 0 gives 5. floorMod keeps days before 1970 right: day
// -4 gives 1, a Sunday.
int weekdayOfDays(int64_t days) { return static_cast<int>(floorMod(days + 4, 7)) + 1; }  // 1 = Sunday

// Date → whole microseconds, clamped to the supported range.
int64_t toMicros(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  seconds = std::clamp(seconds, -kMaxAbsSeconds, kMaxAbsSeconds);
  return std::llround(seconds * 1e6);
}

// Floors instead of truncating, so -0.5 s becomes -1, the second it lies in; zone lookups are made
// with this value.
int64_t toWholeSeconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  return static_cast<int64_t>(std::floor(std::clamp(seconds, -kMaxAbsSeconds, kMaxAbsSeconds)));
}

}  // namespace

// ============================================================ time zones

struct TimeZone::Rules {
  std::string name;
  virtual ~Rules() = default;
  virtual int offsetAt(int64_t utcSeconds) const = 0;
};

namespace {

// The same offset at every instant.
struct FixedRules final : TimeZone::Rules {
  int offset = 0;
  int offsetAt(int64_t) const override { return offset; }
};

struct SystemRules final : TimeZone::Rules {
  // Asks the C library's local time, which follows the process's TZ setting; a failed conversion
  // reads as offset 0.
  int offsetAt(int64_t utcSeconds) const override {
    time_t t = static_cast<time_t>(utcSeconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<int>(tm.tm_gmtoff);
  }
};

// ---- the POSIX TZ rule that a zone file carries for times after its table

struct DayRule {
  char kind = 'M';  // 'J': day 1-365 without 29 Feb; 'N': day 0-365; 'M': month.week.weekday
  int a = 0, b = 0, c = 0;
  int time = 7200;  // local wall-clock seconds of the change
};

// Offsets are held as seconds east, the opposite sign to the POSIX text. With no daylight part
// only stdOffset counts.
struct PosixRule {
  int stdOffset = 0;  // seconds east of Greenwich
  bool hasDst = false;
  int dstOffset = 0;
  DayRule start, end;

  // Local day of the change in `year`, as days since 1970.
  static int64_t dayOf(const DayRule& r, int64_t year) {
    int64_t jan1 = daysFromCivil(year, 1, 1);
    // 'J' days skip 29 February, so from day 60 on a leap year moves one day later: J60 in 2024 is
    // 1 March.
    if (r.kind == 'J') return jan1 + r.a - 1 + (isLeap(year) && r.a >= 60 ? 1 : 0);
    if (r.kind == 'N') return jan1 + r.a;
    int64_t first = daysFromCivil(year, r.a, 1);
    // Moves from the month's first day to its first weekday c, then on by b - 1 weeks. For M3.2.0
    // in 2026, 1 March is a Sunday, so the change falls on 8 March.
    int64_t day = first + floorMod(r.c - (weekdayOfDays(first) - 1), 7) + int64_t{r.b - 1} * 7;
    while (day >= first + daysInMonth(year, r.a)) day -= 7;  // week 5: the last such weekday
    return day;
  }

  // The change times are taken in the year of t's standard local time. The start is written in
  // standard wall-clock time and the end in daylight time, hence the two offsets. For
  // CET-1CEST,M3.5.0,M10.5.0/3 both changes fall at 01:00 UTC.
  int offsetAt(int64_t t) const {
    if (!hasDst) return stdOffset;
    int64_t year = civilFromDays(floorDiv(t + stdOffset, kSecondsPerDay)).year;
    int64_t s = dayOf(start, year) * kSecondsPerDay + start.time - stdOffset;
    int64_t e = dayOf(end, year) * kSecondsPerDay + end.time - dstOffset;
    // When the start falls later in the year than the end, as south of the equator, daylight time
    // is everything outside the span from end to start.
    bool dst = s < e ? (t >= s && t < e) : !(t >= e && t < s);
    return dst ? dstOffset : stdOffset;
  }
};

// Reads a POSIX TZ string: standard name and offset, then optionally a daylight name, its offset
// and a start and end rule. Any malformed part or leftover text makes parse() answer nullopt.
class PosixParser {
 public:
  explicit PosixParser(std::string_view s) : s_(s) {}

  std::optional<PosixRule> parse() {
    PosixRule r;
    if (!name()) return std::nullopt;
    auto standard = offset(24);
    if (!standard) return std::nullopt;
    // "EST5" gives a standard of 18000 and stores -18000.
    r.stdOffset = -*standard;  // POSIX counts west of Greenwich as positive
    if (done()) return r;
    if (!name()) return std::nullopt;
    r.hasDst = true;
    // Without a written daylight offset, daylight time is one hour ahead of standard.
    r.dstOffset = r.stdOffset + 3600;
    // A comma right after the daylight name means the rules follow with no offset written.
    if (!done() && peek() != ',') {
      auto dst = offset(24);
      if (!dst) return std::nullopt;
      r.dstOffset = -*dst;
    }
    if (done()) {  // no rule given: the POSIX default
      // M3.2.0 and M11.1.0: the second Sunday of March to the first Sunday of November, both at
      // 02:00.
      r.start = {'M', 3, 2, 0, 7200};
      r.end = {'M', 11, 1, 0, 7200};
      return r;
    }
    if (!eat(',') || !dayRule(r.start) || !eat(',') || !dayRule(r.end) || !done()) return std::nullopt;
    return r;
  }

 private:
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // A quoted name, <...>, may hold digits and signs and must not be empty; an unquoted name is one
  // or more ASCII letters.
  bool name() {
    if (eat('<')) {
      size_t close = s_.find('>', i_);
      if (close == std::string_view::npos || close == i_) return false;
      i_ = close + 1;
      return true;
    }
    size_t begin = i_;
    while (!done() && isAlpha(peek())) ++i_;
    return i_ - begin >= 1;
  }

  // At most maxDigits digits (three at most here, so no overflow); nullopt when no digit is at the
  // cursor.
  std::optional<int> number(int maxDigits) {
    int v = 0, n = 0;
    while (!done() && isDigit(peek()) && n < maxDigits) v = v * 10 + (s_[i_++] - '0'), ++n;
    if (n == 0) return std::nullopt;
    return v;
  }

  // [+-]h[h[h]][:mm[:ss]] in seconds, hours up to maxHours.
  std::optional<int> offset(int maxHours) {
    // A missing sign counts as plus. The answer keeps the sign as written: parse() negates
    // standard and daylight offsets, while rule times are used as they stand.
    int sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    auto h = number(3);
    if (!h || *h > maxHours) return std::nullopt;
    int secs = *h * 3600;
    if (eat(':')) {
      auto m = number(2);
      if (!m || *m > 59) return std::nullopt;
      secs += *m * 60;
      if (eat(':')) {
        auto s = number(2);
        if (!s || *s > 59) return std::nullopt;
        secs += *s;
      }
    }
    return sign * secs;
  }

  // J needs 1-365, M needs month 1-12, week 1-5 and weekday 0-6, and a bare number needs 0-365. An
  // optional /time replaces the 02:00 default.
  bool dayRule(DayRule& r) {
    if (eat('J')) {
      auto n = number(3);
      if (!n || *n < 1 || *n > 365) return false;
      r = {'J', *n, 0, 0, 7200};
    } else if (eat('M')) {
      auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !eat('.')) return false;
      auto w = number(1);
      if (!w || *w < 1 || *w > 5 || !eat('.')) return false;
      auto d = number(1);
      if (!d || *d > 6) return false;
      r = {'M', *m, *w, *d, 7200};
    } else {
      auto n = number(3);
      if (!n || *n > 365) return false;
      r = {'N', *n, 0, 0, 7200};
    }
    if (eat('/')) {
      auto t = offset(167);  // the zone-file extension allows -167..167 hours
      if (!t) return false;
      r.time = *t;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// ---- zone files of the system's zone database (TZif, RFC 8536)

struct ZoneFileRules final : TimeZone::Rules {
  std::vector<int64_t> transitions;
  std::vector<uint8_t> typeOfTransition;
  std::vector<int> offsets;  // per local time type
  std::optional<PosixRule> footer;

  int offsetAt(int64_t t) const override {
    // At or after the last transition the footer rule decides. Without a footer the table's last
    // type holds, through the search below.
    if (transitions.empty() || t >= transitions.back()) {
      if (footer) return footer->offsetAt(t);
      if (transitions.empty()) return offsets[0];
    }
    // Before the first transition, type 0 applies.
    if (t < transitions.front()) return offsets[0];
    // upper_bound finds the first transition later than t, so one before it is the last at or
    // before t: with transitions {100, 200} and t = 150 the index is 0.
    size_t i = static_cast<size_t>(std::upper_bound(transitions.begin(), transitions.end(), t) -
                                   transitions.begin()) -
               1;
    return offsets[typeOfTransition[i]];
  }
};

// Bounded big-endian reader: every read checks what is left.
class ByteReader {
 public:
  ByteReader(const std::string& data, size_t pos = 0) : d_(data), pos_(pos) {}
  // The first test keeps the subtraction from wrapping once skip() has moved the position past the
  // end.
  bool has(size_t n) const { return pos_ <= d_.size() && d_.size() - pos_ >= n; }
  uint8_t u8() { return static_cast<uint8_t>(d_[pos_++]); }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
    return v;
  }
  int64_t i64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | u8();
    return static_cast<int64_t>(v);
  }
  size_t pos() const { return pos_; }
  void skip(size_t n) { pos_ += n; }

 private:
  const std::string& d_;
  size_t pos_;
};

struct TzHeader {
  char version = 0;
  uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

// The header is 44 bytes: the four-byte magic, one version byte, 15 reserved bytes and six 32-bit
// counts.
std::optional<TzHeader> readTzHeader(ByteReader& r) {
  if (!r.has(44)) return std::nullopt;
  TzHeader h;
  const char magic[] = {'T', 'Z', 'i', 'f'};
  for (char m : magic) {
    if (static_cast<char>(r.u8()) != m) return std::nullopt;
  }
  h.version = static_cast<char>(r.u8());
  r.skip(15);
  h.isutcnt = r.u32();
  h.isstdcnt = r.u32();
  h.leapcnt = r.u32();
  h.timecnt = r.u32();
  h.typecnt = r.u32();
  h.charcnt = r.u32();
  // Generous bounds; they also keep the size sums below far from overflow.
  if (h.typecnt == 0 || h.typecnt > 256 || h.timecnt > 100000 || h.charcnt > 10000 || h.leapcnt > 10000 ||
      (h.isutcnt != 0 && h.isutcnt != h.typecnt) || (h.isstdcnt != 0 && h.isstdcnt != h.typecnt)) {
    return std::nullopt;
  }
  return h;
}

// Bytes of the data block after a header: transition times, one type index for each, 6-byte type
// records, the abbreviation characters, leap records of a time plus 4 bytes, and one byte per
// indicator. Two transitions, one type and four characters at 4-byte times make 8 + 2 + 6 + 4 =
// 20.
size_t tzBlockSize(const TzHeader& h, size_t timeSize) {
  return size_t{h.timecnt} * timeSize + h.timecnt + size_t{h.typecnt} * 6 + h.charcnt +
         size_t{h.leapcnt} * (timeSize + 4) + h.isstdcnt + h.isutcnt;
}

std::shared_ptr<ZoneFileRules> parseZoneFile(const std::string& data) {
  ByteReader r(data);
  auto h = readTzHeader(r);
  if (!h) return nullptr;
  size_t timeSize = 4;
  // From version '2' on, a second header with 64-bit times follows the 32-bit block, and a footer
  // follows that.
  if (h->version >= '2') {  // skip the 32-bit table for the 64-bit one behind it
    if (!r.has(tzBlockSize(*h, 4))) return nullptr;
    r.skip(tzBlockSize(*h, 4));
    h = readTzHeader(r);
    if (!h) return nullptr;
    timeSize = 8;
  }
  if (!r.has(tzBlockSize(*h, timeSize))) return nullptr;

  auto rules = std::make_shared<ZoneFileRules>();
  rules->transitions.reserve(h->timecnt);
  for (uint32_t i = 0; i < h->timecnt; ++i) {
    // 32-bit times are signed, so they pass through int32_t to keep their sign.
    int64_t t = timeSize == 8 ? r.i64() : static_cast<int32_t>(r.u32());
    // Transitions must rise strictly, since offsetAt searches them by bisection.
    if (!rules->transitions.empty() && t <= rules->transitions.back()) return nullptr;
    rules->transitions.push_back(t);
  }
  for (uint32_t i = 0; i < h->timecnt; ++i) {
    uint8_t type = r.u8();
    // A type index must name an existing type, since offsetAt indexes offsets with it.
    if (type >= h->typecnt) return nullptr;
    rules->typeOfTransition.push_back(type);
  }
  for (uint32_t i = 0; i < h->typecnt; ++i) {
    int32_t off = static_cast<int32_t>(r.u32());
    r.skip(2);  // isdst, abbreviation index
    // Offsets must lie strictly within 26 hours either way.
    if (off <= -26 * 3600 || off >= 26 * 3600) return nullptr;
    rules->offsets.push_back(off);
  }
  // Abbreviations, leap seconds and indicators are not used: the zone's name is the name it was
  // looked up by.
  r.skip(h->charcnt + size_t{h->leapcnt} * (timeSize + 4) + h->isstdcnt + h->isutcnt);

  // The footer is a POSIX TZ string between two newlines. One with no closing newline rejects the
  // file; an empty one leaves later times to the table's last type.
  if (timeSize == 8 && r.has(1) && r.u8() == '\n') {
    size_t begin = r.pos();
    size_t end = data.find('\n', begin);
    if (end == std::string::npos) return nullptr;
    std::string_view tz(data.data() + begin, end - begin);
    if (!tz.empty()) {
      rules->footer = PosixParser(tz).parse();
      if (!rules->footer) return nullptr;
    }
  }
  return rules;
}

// The name becomes a path under the zone directory, so it must be relative, hold no "..", be at
// most 255 characters and use only letters, digits and / _ - +: "Europe/Paris" passes, "../etc"
// does not.
bool isZoneIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-' || c == '+';
  });
}

// Reads in 4 KiB chunks and gives up once the data exceeds the limit. The loop also appends the
// last partial chunk, which leaves the stream failed but with a non-zero gcount.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

// TZDIR wins when it is set and not empty.
std::string zoneDirectory() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// Whole minutes only: 19800 gives "GMT+0530" and -3600 gives "GMT-0100". Hours are taken modulo
// 100 so the text fits the buffer.
std::string gmtName(int offset) {
  if (offset == 0) return "GMT";
  int a = std::abs(offset);
  char buf[16];
  std::snprintf(buf, sizeof buf, "GMT%c%02d%02d", offset < 0 ? '-' : '+', a / 3600 % 100, a / 60 % 60);
  return buf;
}

// "+8", "+08", "+0800", "+08:00", "-5:30" → seconds; whole text consumed.
std::optional<int> parseSignedOffset(std::string_view s) {
  // The forms are one or two hour digits, four digits as hhmm, or h:mm and hh:mm, with hours up to
  // 23 and minutes up to 59. "-5:30": three forms are tried, the colon is at 1, the length is
  // right, so the answer is -19800. "+123" fits no form.
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  int sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  auto digitsAt = [&](size_t from, size_t n) -> std::optional<int> {
    if (s.size() < from + n) return std::nullopt;
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // Minutes start at 0 so the hour-only forms give whole hours; a text that fits no form leaves h
  // empty.
  std::optional<int> h, m = 0;
  if (s.size() == 1 || s.size() == 2) {
    h = digitsAt(0, s.size());
  } else if (s.size() == 4 && s.find(':') == std::string_view::npos) {
    h = digitsAt(0, 2), m = digitsAt(2, 2);
  } else if (auto colon = s.find(':'); colon == 1 || colon == 2) {
    if (s.size() != colon + 3) return std::nullopt;
    h = digitsAt(0, colon), m = digitsAt(colon + 1, 2);
  }
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return sign * (*h * 3600 + *m * 60);
}

// Only the zone's name: offsets come from the C library. With TZ set, a leading ':' and the zone
// directory prefix are removed, so ":/usr/share/zoneinfo/Asia/Tokyo" gives "Asia/Tokyo", and an
// empty value gives "UTC". Otherwise the name comes from the /etc/localtime link target after
// "zoneinfo/".
std::string systemZoneName() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view v(tz);
    if (!v.empty() && v[0] == ':') v.remove_prefix(1);
    if (v.empty()) return "UTC";
    std::string dir = zoneDirectory() + "/";
    if (v.substr(0, dir.size()) == dir) v.remove_prefix(dir.size());
    return std::string(v);
  }
  char buf[512];
  // readlink writes no terminating NUL; the length it answers bounds the view.
  ssize_t n = readlink("/etc/localtime", buf, sizeof buf - 1);
  if (n > 0) {
    std::string_view target(buf, static_cast<size_t>(n));
    size_t at = target.find("zoneinfo/");
    if (at != std::string_view::npos) return std::string(target.substr(at + 9));
  }
  return "localtime";
}

}  // namespace

TimeZone TimeZone::utc() { return fixed(0, "GMT"); }

// An empty name becomes a GMT name built from the offset.
TimeZone TimeZone::fixed(int secondsFromGMT, std::string name) {
  auto rules = std::make_shared<FixedRules>();
  rules->offset = secondsFromGMT;
  rules->name = name.empty() ? gmtName(secondsFromGMT) : std::move(name);
  return TimeZone(std::move(rules));
}

// tzset runs once per process; each call builds new rules and reads the zone's name again.
TimeZone TimeZone::system() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
  auto rules = std::make_shared<SystemRules>();
  rules->name = systemZoneName();
  return TimeZone(std::move(rules));
}

// A GMT, UTC or UT prefix with nothing after it or a signed offset gives a fixed zone that keeps
// the name as given: "UTC+8" has offset 28800. Anything else is read from a zone file of at most 1
// MiB.
std::optional<TimeZone> TimeZone::named(std::string_view name) {
  for (std::string_view prefix : {"GMT", "UTC", "UT"}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    if (rest.empty()) return fixed(0, std::string(name));
    if (auto off = parseSignedOffset(rest)) return fixed(*off, std::string(name));
  }
  if (!isZoneIdentifier(name)) return std::nullopt;
  auto data = readSmallFile(zoneDirectory() + "/" + std::string(name), 1 << 20);
  if (!data) return std::nullopt;
  auto rules = parseZoneFile(*data);
  if (!rules) return std::nullopt;
  rules->name = std::string(name);
  return TimeZone(std::move(rules));
}

const std::string& TimeZone::name() const { return rules_->name; }

// The date is floored to whole seconds before the rules are asked.
int TimeZone::secondsFromGMT(Date date) const {
  return rules_->offsetAt(toWholeSeconds(date.secondsSince1970));
}

// ============================================================ calendar fields

namespace {

// The instant whose wall-clock time in `zone` is `local` (seconds since 1970
// read as if the zone were UTC). A repeated hour gives the later of its two
// instants; a skipped hour is read with the offset before the jump, so it
// lands after it (the platform calendar does both the same way).
int64_t localToUtc(int64_t local, const TimeZone& zone) {
  // Each candidate offset o gives the instant local - o, which is kept only if the zone really has
  // offset o there. In CET on its spring-forward day, local 02:30 fits neither 3600 nor 7200, so
  // the smaller offset gives 01:30 UTC, which is 03:30 local. In the repeated autumn hour, 02:30
  // fits both, and the later instant, 01:30 UTC, wins.
  auto offsetAt = [&](int64_t t) { return zone.secondsFromGMT(Date{static_cast<double>(t)}); };
  // The true instant lies within a day of `local`; any change of offset that
  // matters shows between these samples.
  std::array<int, 3> offsets = {offsetAt(local - kSecondsPerDay), offsetAt(local),
                                offsetAt(local + kSecondsPerDay)};
  std::optional<int64_t> best;
  for (int o : offsets) {
    int64_t t = local - o;
    if (offsetAt(t) == o && (!best || t > *best)) best = t;
  }
  if (best) return *best;
  return local - *std::min_element(offsets.begin(), offsets.end());
}

// Broken-down local time: weekday 1 is Sunday, dayOfYear counts from 1, micros lies in 0-999999
// and offset is seconds east.
struct Fields {
  int64_t year;
  int month, day, hour, minute, second, weekday, dayOfYear;
  int64_t micros;  // within the second
  int offset;
};

Fields fieldsOf(Date date, const TimeZone& zone) {
  // Floor division keeps the fraction non-negative for dates before 1970: -0.25 s gives second -1
  // and 750000 micros. The offset is looked up at that whole second.
  int64_t us = toMicros(date.secondsSince1970);
  int64_t secs = floorDiv(us, 1000000);
  int offset = zone.secondsFromGMT(Date{static_cast<double>(secs)});
  int64_t local = secs + offset;
  int64_t days = floorDiv(local, kSecondsPerDay);
  int64_t sod = local - days * kSecondsPerDay;
  Civil c = civilFromDays(days);
  Fields f{};
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  f.hour = static_cast<int>(sod / 3600);
  f.minute = static_cast<int>(sod / 60 % 60);
  f.second = static_cast<int>(sod % 60);
  f.weekday = weekdayOfDays(days);
  f.dayOfYear = static_cast<int>(days - daysFromCivil(c.year, 1, 1)) + 1;
  f.micros = us - secs * 1000000;
  f.offset = offset;
  return f;
}

}  // namespace

CalendarComponents CalendarComponents::fromDate(Date date, const TimeZone& zone) {
  Fields f = fieldsOf(date, zone);
  CalendarComponents c;
  c.year = f.year;
  c.month = f.month;
  c.day = f.day;
  c.hour = f.hour;
  c.minute = f.minute;
  c.second = f.second;
  c.weekday = f.weekday;
  // Precision stops at the microsecond, since the fields hold micros.
  c.nanosecond = f.micros * 1000;
  return c;
}

namespace {

// Wall-clock seconds since 1970 of possibly out-of-range fields, rolled over.
int64_t localSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
  year = std::clamp<int64_t>(year, -kMaxAbsYear, kMaxAbsYear);
  year += floorDiv(month - 1, 12);
  int m = static_cast<int>(floorMod(month - 1, 12)) + 1;
  int64_t days = daysFromCivil(year, m, 1) + (day - 1);
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

}  // namespace

Date CalendarComponents::toDate(const TimeZone& zone) const {
  int64_t local = localSeconds(year, month, day, hour, minute, second);
  // The nanoseconds are added as a fraction after the whole seconds are mapped to UTC.
  return Date{static_cast<double>(localToUtc(local, zone)) + static_cast<double>(nanosecond) / 1e9};
}

int64_t millisecondsSince1970(Date date) {
  // NaN gives 0, values beyond the int64 range saturate at its ends, and the rest truncate toward
  // zero, so -1.5 ms gives -1.
  double ms = date.secondsSince1970 * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775807.0) return INT64_MAX;
  if (ms <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(ms);  // truncates toward zero
}

Date dateFromMilliseconds(int64_t milliseconds) { return Date{static_cast<double>(milliseconds) / 1000.0}; }

// ============================================================ patterns

namespace {

using Token = DateFormatter::Token;

bool isPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A run of one letter becomes one field token counting its letters; everything else joins literal
// tokens, which have letter 0. "yyyy-MM-dd 'at' HH" gives y×4, "-", M×2, "-", d×2, " at ", H×2.
std::vector<Token> tokenize(std::string_view p) {
  std::vector<Token> out;
  auto literal = [&](std::string_view s) {
    // Consecutive literal pieces, quoted or not, go into one token.
    if (out.empty() || out.back().letter != 0) out.push_back(Token{});
    out.back().literal.append(s);
  };
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\'') {
      if (i + 1 < p.size() && p[i + 1] == '\'') {  // '' is one quote
        literal("'");
        i += 2;
        continue;
      }
      ++i;  // quoted run; '' inside it is one quote; an open quote runs to the end
      std::string text;
      while (i < p.size()) {
        if (p[i] == '\'') {
          if (i + 1 < p.size() && p[i + 1] == '\'') {
            text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text.push_back(p[i++]);
      }
      literal(text);
    } else if (isPatternLetter(c)) {
      size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      out.push_back(Token{c, static_cast<int>(j - i), {}});
      i = j;
    } else {
      literal(p.substr(i, 1));
      ++i;
    }
  }
  return out;
}

// Chinese-locale names, indexed by weekday - 1 (0 is Sunday), month - 1 and quarter - 1.
constexpr std::array<const char*, 7> kWeekdayShort = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
constexpr std::array<const char*, 7> kWeekdayLong = {"星期日", "星期一", "星期二", "星期三",
                                                     "星期四", "星期五", "星期六"};
constexpr std::array<const char*, 7> kWeekdayNarrow = {"日", "一", "二", "三", "四", "五", "六"};
constexpr std::array<const char*, 12> kMonthLong = {"一月", "二月", "三月", "四月", "五月",   "六月",
                                                    "七月", "八月", "九月", "十月", "十一月", "十二月"};
constexpr std::array<const char*, 4> kQuarterLong = {"第一季度", "第二季度", "第三季度", "第四季度"};
constexpr const char* kAm = "上午";
constexpr const char* kPm = "下午";
constexpr const char* kEraAd = "公元";
constexpr const char* kEraBc = "公元前";

// The sign goes before the padding: padded(-5, 3) is "-005". Width is a minimum; longer numbers
// are never cut.
std::string padded(int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

struct WeekOfYear {
  int64_t year;
  int week;
};

// Week numbering of the locale (Sunday first, week 1 holds 1 January).
WeekOfYear weekOfYear(int64_t year, int dayOfYear, int weekday) {
  // rel is the day's place in the week, 0 for the first weekday; jan1Rel is that of 1 January. For
  // 2026-01-01, a Thursday, both are 4 and the week is (0 + 4) / 7 + 1 = 1.
  int rel = (weekday - kFirstWeekday + 7) % 7;  // days since the start of the week
  int jan1Rel = static_cast<int>(floorMod(rel - (dayOfYear - 1), 7));
  int week = (dayOfYear - 1 + jan1Rel) / 7 + (7 - jan1Rel >= kMinDaysInFirstWeek ? 1 : 0);
  if (week == 0) {  // belongs to the last week of the previous year
    int64_t prev = year - 1;
    int doy = dayOfYear + daysInYear(prev);
    int prevJan1Rel = static_cast<int>(floorMod(rel - (doy - 1), 7));
    return {prev, (doy - 1 + prevJan1Rel) / 7 + (7 - prevJan1Rel >= kMinDaysInFirstWeek ? 1 : 0)};
  }
  // Late December days whose week also holds the next 1 January belong to week 1 of the next year.
  // 2025-12-31, a Wednesday, has dayOfYear 365 and rel 3, so its week starts at 362 and gives
  // {2026, 1}.
  int weekStart = dayOfYear - rel;
  int nextJan1 = daysInYear(year) + 1;
  if (nextJan1 - weekStart < 7 && 7 - (nextJan1 - weekStart) >= kMinDaysInFirstWeek) return {year + 1, 1};
  return {year, week};
}

// The same count within a month: 2026-03-08, a Sunday, has firstRel 0 and is week (7 + 0) / 7 + 1
// = 2.
int weekOfMonth(int day, int weekday) {
  int rel = (weekday - kFirstWeekday + 7) % 7;
  int firstRel = static_cast<int>(floorMod(rel - (day - 1), 7));
  return (day - 1 + firstRel) / 7 + (7 - firstRel >= kMinDaysInFirstWeek ? 1 : 0);
}

// "GMT+8", "GMT+5:30" (short) or "GMT+08:00" (long); "GMT" at zero.
std::string localizedGmt(int offset, bool longForm) {
  // Seconds of the offset are dropped in both forms.
  if (offset == 0) return "GMT";
  int a = std::abs(offset);
  int h = a / 3600, m = a / 60 % 60;
  std::string s = offset < 0 ? "GMT-" : "GMT+";
  if (longForm) return s + padded(h, 2) + ":" + padded(m, 2);
  return s + std::to_string(h) + (m ? ":" + padded(m, 2) : "");
}

// ISO 8601 forms: basic "+0800" / extended "+08:00"; hoursOnly "+08" when the
// minutes are zero. "Z" at zero when allowed.
std::string isoOffset(int offset, bool extended, bool hoursOnlyIfWhole, bool zForZero) {
  // 19800 extended gives "+05:30"; -28800 in basic form with whole hours allowed gives "-08".
  if (offset == 0 && zForZero) return "Z";
  int a = std::abs(offset);
  int h = a / 3600, m = a / 60 % 60;
  std::string s = std::string(offset < 0 ? "-" : "+") + padded(h, 2);
  if (hoursOnlyIfWhole && m == 0) return s;
  return s + (extended ? ":" : "") + padded(m, 2);
}

// Appends one field; the letter count n chooses the width or the form. eraYear counts before the
// era from 1: year 0 is 1 BC and year -1 is 2 BC.
void formatField(std::string& out, const Token& t, const Fields& f, const std::string& zoneName) {
  int n = t.count;
  int64_t eraYear = f.year > 0 ? f.year : 1 - f.year;
  switch (t.letter) {
    case 'G': out += f.year > 0 ? kEraAd : kEraBc; break;
    // "yy" keeps the last two digits of the era year; any other count pads to at least n digits.
    case 'y': out += n == 2 ? padded(eraYear % 100, 2) : padded(eraYear, n); break;
    case 'Y': {
      int64_t wy = weekOfYear(f.year, f.dayOfYear, f.weekday).year;
      // The week-based year, which differs from the calendar year in the last days of December or
      // the first of January.
      out += n == 2 ? padded(floorMod(wy, 100), 2) : padded(wy, n);
      break;
    }
    case 'u': out += padded(f.year, n); break;
    case 'Q':
    case 'q': {
      int q = (f.month - 1) / 3 + 1;
      // One or two letters give the number, three give the number with a suffix, four or more the
      // long name.
      out += n <= 2 ? padded(q, n) : n == 3 ? std::to_string(q) + "季度" : kQuarterLong[q - 1];
      break;
    }
    case 'M':
    case 'L':
      // One or two letters give the number, three the number with a suffix, four the long name,
      // five or more the bare number.
      if (n <= 2) {
        out += padded(f.month, n);
      } else if (n == 3) {
        out += std::to_string(f.month) + "月";
      } else if (n == 4) {
        out += kMonthLong[f.month - 1];
      } else {
        out += std::to_string(f.month);
      }
      break;
    case 'w': out += padded(weekOfYear(f.year, f.dayOfYear, f.weekday).week, n); break;
    case 'W': out += padded(weekOfMonth(f.day, f.weekday), n); break;
    case 'd': out += padded(f.day, n); break;
    case 'D': out += padded(f.dayOfYear, n); break;
    // Which occurrence of its weekday the day is in the month: days 1-7 give 1, days 8-14 give 2.
    case 'F': out += padded((f.day - 1) / 7 + 1, n); break;
    case 'e':
    case 'c':
      if (n <= 2) {
        // A numeric weekday counted from the locale's first day, so Sunday is 1.
        out += padded((f.weekday - kFirstWeekday + 7) % 7 + 1, n);
        break;
      }
      // Three or more letters of e or c take E's text forms: four letters long, five narrow,
      // others short.
      [[fallthrough]];
    case 'E':
      out += n == 4   ? kWeekdayLong[f.weekday - 1]
             : n == 5 ? kWeekdayNarrow[f.weekday - 1]
                      : kWeekdayShort[f.weekday - 1];
      break;
    case 'a': out += f.hour < 12 ? kAm : kPm; break;
    // h runs 1-12, K 0-11, k 1-24 with midnight as 24.
    case 'h': out += padded(f.hour % 12 == 0 ? 12 : f.hour % 12, n); break;
    case 'H': out += padded(f.hour, n); break;
    case 'K': out += padded(f.hour % 12, n); break;
    case 'k': out += padded(f.hour == 0 ? 24 : f.hour, n); break;
    case 'm': out += padded(f.minute, n); break;
    case 's': out += padded(f.second, n); break;
    case 'S': {
      // Fractions are truncated, never rounded up into the next second, and
      // shown to the millisecond like the platform; further places are zeros.
      std::string frac =
          padded(f.micros / 1000, 3) + std::string(static_cast<size_t>(std::max(0, n - 3)), '0');
      // With 123456 micros, n = 2 gives "12" and n = 5 gives "12300".
      out += frac.substr(0, static_cast<size_t>(n));
      break;
    }
    case 'A':
      // Milliseconds into the day: 01:00:00.250 gives 3600250.
      out += padded((int64_t{f.hour} * 3600 + f.minute * 60 + f.second) * 1000 + f.micros / 1000, n);
      break;
    case 'z':
    case 'O':
    case 'v': out += localizedGmt(f.offset, n == 4); break;
    case 'Z':
      // Up to three letters give basic ISO "+0800", four the long GMT form, five the extended form
      // with Z at zero.
      out += n <= 3   ? isoOffset(f.offset, false, false, false)
             : n == 4 ? localizedGmt(f.offset, true)
                      : isoOffset(f.offset, true, false, true);
      break;
    case 'X':
    case 'x': {
      bool z = t.letter == 'X';
      // One letter gives hours alone when the minutes are zero; three and five letters use the
      // colon. Only X writes Z for zero.
      out += n == 1 ? isoOffset(f.offset, false, true, z) : isoOffset(f.offset, n == 3 || n == 5, false, z);
      break;
    }
    case 'V': out += zoneName; break;
    default: out.append(static_cast<size_t>(n), t.letter); break;  // not a field letter: itself
  }
}

// ---- parsing

bool isNumericToken(const Token& t) {
  switch (t.letter) {
    case 'y':
    case 'Y':
    case 'u':
    case 'd':
    case 'D':
    case 'F':
    case 'w':
    case 'W':
    case 'H':
    case 'h':
    case 'K':
    case 'k':
    case 'm':
    case 's':
    case 'S':
    case 'A': return true;
    case 'M':
    case 'L':
    case 'e':
    case 'c':
    case 'Q':
    case 'q': return t.count <= 2;
    default: return false;
  }
}

// The widest digit run a field reads when no digits abut it.
int maxDigits(const Token& t) {
  switch (t.letter) {
    case 'y':
    case 'Y':
    case 'u':
    case 'S': return std::max(9, t.count);
    case 'A': return std::max(8, t.count);
    case 'D': return std::max(3, t.count);
    default: return std::max(2, t.count);
  }
}

// What scanning found; each hour letter keeps its own slot because they resolve differently, and
// unset fields take defaults when the date is built.
struct Parsed {
  std::optional<int64_t> year, extendedYear, weekYear;
  bool twoDigitYear = false, twoDigitWeekYear = false, bc = false;
  std::optional<int> month, day, dayOfYear, hourH, hourh, hourK, hourk, minute, second;
  std::optional<bool> pm;
  std::optional<int64_t> fractionNanos;
  std::optional<TimeZone> zone;
};

// A cursor over the input text; literal and oneOf move only on a match.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool atEnd() const { return i_ >= s_.size(); }
  size_t pos() const { return i_; }
  bool literal(std::string_view lit) {
    if (s_.substr(i_, lit.size()) != lit) return false;
    i_ += lit.size();
    return true;
  }
  bool literalIgnoringCase(std::string_view lit) {
    if (s_.size() - i_ < lit.size()) return false;
    for (size_t k = 0; k < lit.size(); ++k) {
      char a = s_[i_ + k], b = lit[k];
      // ASCII letters are folded to upper case; other bytes must match exactly.
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      if (a != b) return false;
    }
    i_ += lit.size();
    return true;
  }
  // Between minDigits and maxDigits ASCII digits; the count read goes to *n.
  std::optional<int64_t> digits(int minDigits, int maxDigits, int* n) {
    // 18 digits always fit int64. Digits read stay consumed even when too few were found; the
    // whole parse then fails.
    maxDigits = std::min(maxDigits, 18);  // stays within int64
    int64_t v = 0;
    int k = 0;
    while (k < maxDigits && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      v = v * 10 + (s_[i_++] - '0');
      ++k;
    }
    *n = k;
    if (k < minDigits) return std::nullopt;
    return v;
  }
  // Index of the first of `names` found at the cursor (longest match wins).
  template <size_t N>
  std::optional<int> oneOf(const std::array<const char*, N>& names) {
    std::optional<int> best;
    size_t bestLen = 0;
    for (size_t k = 0; k < N; ++k) {
      std::string_view name(names[k]);
      if (name.size() > bestLen && s_.substr(i_, name.size()) == name) {
        best = static_cast<int>(k);
        bestLen = name.size();
      }
    }
    if (best) i_ += bestLen;
    return best;
  }
  std::string_view rest() const { return s_.substr(i_); }
  void advance(size_t n) { i_ += n; }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// "Z", "GMT", "UTC", "GMT+8", "+0800", "+08:00", "+08".
std::optional<int> scanOffset(Scanner& sc) {
  // A bare GMT, UTC or UT with no signed part means offset 0; "UTC" is tried before "UT".
  if (sc.literal("Z")) return 0;
  bool prefixed = sc.literal("GMT") || sc.literal("UTC") || sc.literal("UT");
  std::string_view rest = sc.rest();
  if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) {
    if (prefixed) return 0;
    return std::nullopt;
  }
  // Longest offset form first: +hh:mm, +hhmm, +h:mm, +hh, +h.
  for (size_t len : {6u, 5u, 4u, 3u, 2u}) {
    if (rest.size() < len) continue;
    if (auto off = parseSignedOffset(rest.substr(0, len))) {
      sc.advance(len);
      return off;
    }
  }
  return std::nullopt;
}

// Digits abutting other numeric fields take exactly the pattern's count: "yyyyMMdd" on "20260308"
// reads 2026, 03, 08. Otherwise 1 up to maxDigits are read.
bool scanNumeric(Scanner& sc, const Token& t, bool abutting, Parsed& p) {
  int n = 0;
  auto v = abutting ? sc.digits(t.count, t.count, &n) : sc.digits(1, maxDigits(t), &n);
  if (!v) return false;
  // Capped so int fields cannot overflow; the range checks in date() reject such values later.
  int iv = static_cast<int>(std::min<int64_t>(*v, 999999999));
  switch (t.letter) {
    // A year counts as two-digit only when the pattern has at most two letters and exactly two
    // digits were read: "yy" with "26" is widened, "yy" with "2026" is not.
    case 'y': p.year = *v, p.twoDigitYear = t.count <= 2 && n == 2; break;
    case 'Y': p.weekYear = *v, p.twoDigitWeekYear = t.count <= 2 && n == 2; break;
    case 'u': p.extendedYear = *v; break;
    case 'M':
    case 'L': p.month = iv; break;
    case 'd': p.day = iv; break;
    case 'D': p.dayOfYear = iv; break;
    case 'H': p.hourH = iv; break;
    case 'h': p.hourh = iv; break;
    case 'K': p.hourK = iv; break;
    case 'k': p.hourk = iv; break;
    case 'm': p.minute = iv; break;
    case 's': p.second = iv; break;
    case 'S': {
      // "5" gives 500000000 nanoseconds; more than nine digits are cut down to nine.
      int64_t nanos = *v;  // n digits of fraction → nanoseconds
      for (int k = n; k < 9; ++k) nanos *= 10;
      for (int k = 9; k < n; ++k) nanos /= 10;
      p.fractionNanos = nanos;
      break;
    }
    default: break;  // week numbers, quarters, numeric weekdays: read, not used
  }
  return true;
}

// Reads a text field. Weekday names are consumed but not used; zone letters store a fixed zone for
// the offset read.
bool scanText(Scanner& sc, const Token& t, Parsed& p) {
  switch (t.letter) {
    case 'G':
      // The BC text is tried before the AD text because the AD text is its prefix; the other order
      // would match AD and leave a character over.
      if (sc.literal(kEraBc) || sc.literalIgnoringCase("BC")) {
        p.bc = true;
        return true;
      }
      return sc.literal(kEraAd) || sc.literalIgnoringCase("AD");
    case 'a':
      if (sc.literal(kAm) || sc.literalIgnoringCase("AM")) {
        p.pm = false;
        return true;
      }
      if (sc.literal(kPm) || sc.literalIgnoringCase("PM")) {
        p.pm = true;
        return true;
      }
      return false;
    case 'E':
    case 'e':
    case 'c':
      return sc.oneOf(kWeekdayLong).has_value() || sc.oneOf(kWeekdayShort).has_value() ||
             sc.oneOf(kWeekdayNarrow).has_value();
    case 'M':
    case 'L': {
      if (auto m = sc.oneOf(kMonthLong)) {
        p.month = *m + 1;
        return true;
      }
      int n = 0;
      auto v = sc.digits(1, 2, &n);
      if (!v || !sc.literal("月")) return false;
      p.month = static_cast<int>(*v);
      return true;
    }
    case 'Q':
    case 'q': {
      if (sc.oneOf(kQuarterLong)) return true;
      int n = 0;
      return sc.digits(1, 1, &n) && sc.literal("季度");
    }
    case 'z':
    case 'Z':
    case 'X':
    case 'x':
    case 'O':
    case 'v': {
      auto off = scanOffset(sc);
      if (!off) return false;
      p.zone = TimeZone::fixed(*off);
      return true;
    }
    case 'V': {
      std::string_view rest = sc.rest();
      size_t len = 0;
      while (len < rest.size() && rest[len] != ' ' && len < 64) ++len;
      auto zone = TimeZone::named(rest.substr(0, len));
      if (!zone) return false;
      sc.advance(len);
      p.zone = std::move(zone);
      return true;
    }
    default: {  // not a field letter: itself
      // Must appear as count copies of the letter itself.
      return sc.literal(std::string(static_cast<size_t>(t.count), t.letter));
    }
  }
}

// Two-digit years land within 80 years before and 20 after now.
int64_t widenTwoDigitYear(int64_t yy, const TimeZone& zone) {
  // The current year is read in the formatter's zone from Clock::current(), so a ManualClock
  // decides it in tests. With 2026: start 1946, century 1900, "45" gives 1945, below the start, so
  // 2045; "50" gives 1950.
  int64_t nowYear = CalendarComponents::fromDate(Clock::current().now(), zone).year;
  int64_t start = nowYear - 80;
  int64_t century = floorDiv(start, 100) * 100;
  int64_t y = century + yy;
  return y < start ? y + 100 : y;
}

// H wins over k, k over h and K. h = 12 with AM gives 0 and with PM gives 12; k = 24 gives 0; with
// no hour field the hour is 0, or 12 when PM alone was read.
std::optional<int> resolveHour(const Parsed& p) {
  if (p.hourH) return *p.hourH <= 23 ? p.hourH : std::nullopt;
  if (p.hourk) {
    if (*p.hourk < 1 || *p.hourk > 24) return std::nullopt;
    return *p.hourk % 24;
  }
  int base;
  if (p.hourh) {
    if (*p.hourh < 1 || *p.hourh > 12) return std::nullopt;
    base = *p.hourh % 12;
  } else if (p.hourK) {
    if (*p.hourK > 11) return std::nullopt;
    base = *p.hourK;
  } else {
    base = 0;
  }
  return base + (p.pm.value_or(false) ? 12 : 0);
}

Mutex gDefaultZoneMutex;
// The slot is allocated on first call and kept in a function-local static; every access holds
// gDefaultZoneMutex.
std::optional<TimeZone>& defaultZoneSlot() REQUIRES(gDefaultZoneMutex) {
  static auto* const zone = keptInstance(new std::optional<TimeZone>, "DateFormatter", &DateFormatter::resetForTesting);
  return *zone;
}

}  // namespace

// ============================================================ DateFormatter

DateFormatter::DateFormatter(std::string pattern) { setDateFormat(std::move(pattern)); }

// A formatter built without a zone reads the default zone at each call, so setDefaultTimeZone
// reaches it later.
DateFormatter::DateFormatter(std::string pattern, TimeZone zone) : zone_(std::move(zone)) {
  setDateFormat(std::move(pattern));
}

void DateFormatter::setDateFormat(std::string pattern) {
  pattern_ = std::move(pattern);
  // Formatting and parsing use only the tokens, rebuilt here on each new pattern.
  tokens_ = tokenize(pattern_);
}

TimeZone DateFormatter::timeZone() const { return zone_ ? *zone_ : defaultTimeZone(); }

std::string DateFormatter::string(Date date) const {
  // Non-finite dates format as an empty string. The zone is read once per call, so all fields
  // share it.
  if (!std::isfinite(date.secondsSince1970)) return "";
  TimeZone zone = timeZone();
  Fields f = fieldsOf(date, zone);
  std::string out;
  for (const Token& t : tokens_) {
    if (t.letter == 0) {
      out += t.literal;
    } else {
      formatField(out, t, f, zone.name());
    }
  }
  return out;
}

// The year comes from y, else u, else Y, and missing fields default to 1970-01-01 00:00:00. A zone
// read from the text replaces the formatter's zone.
std::optional<Date> DateFormatter::date(std::string_view text) const {
  TimeZone zone = timeZone();
  Parsed p;
  Scanner sc(text);
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    bool ok;
    if (t.letter == 0) {
      ok = sc.literal(t.literal);
    } else if (isNumericToken(t)) {
      // Numbers with no separator between them ("yyyyMMddHHmmss") take
      // exactly their pattern's width, the last one of the run too.
      bool abutting = (i + 1 < tokens_.size() && isNumericToken(tokens_[i + 1])) ||
                      (i > 0 && isNumericToken(tokens_[i - 1]));
      ok = scanNumeric(sc, t, abutting, p);
    } else {
      ok = scanText(sc, t, p);
    }
    if (!ok) return std::nullopt;
  }
  // Text left over after the last token fails the parse.
  if (!sc.atEnd()) return std::nullopt;

  int64_t year = 1970;
  if (p.year) {
    year = p.twoDigitYear ? widenTwoDigitYear(*p.year, zone) : *p.year;
    // A BC year n becomes 1 - n: 1 BC is year 0.
    if (p.bc) year = 1 - year;
  } else if (p.extendedYear) {
    year = *p.extendedYear;
  } else if (p.weekYear) {  // a week-based year alone is read as the year
    year = p.twoDigitWeekYear ? widenTwoDigitYear(*p.weekYear, zone) : *p.weekYear;
  }
  if (year > kMaxAbsYear || year < -kMaxAbsYear) return std::nullopt;

  int month = p.month.value_or(1);
  int day = p.day.value_or(1);
  // Unlike toDate, out-of-range days are rejected and not rolled over: 2025-02-29 fails.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  int64_t dayIndex = daysFromCivil(year, month, day);
  // Day of the year is used only when neither month nor day was read.
  if (p.dayOfYear && !p.month && !p.day) {
    if (*p.dayOfYear < 1 || *p.dayOfYear > daysInYear(year)) return std::nullopt;
    dayIndex = daysFromCivil(year, 1, 1) + *p.dayOfYear - 1;
  }
  auto hour = resolveHour(p);
  int minute = p.minute.value_or(0), second = p.second.value_or(0);
  // Seconds above 59 are rejected, so a leap second 60 does not parse.
  if (!hour || minute > 59 || second > 59) return std::nullopt;

  int64_t local = dayIndex * kSecondsPerDay + int64_t{*hour} * 3600 + minute * 60 + second;
  int64_t utc = localToUtc(local, p.zone ? *p.zone : zone);
  // The fraction is added after the local time is mapped to UTC.
  return Date{static_cast<double>(utc) + static_cast<double>(p.fractionNanos.value_or(0)) / 1e9};
}

void DateFormatter::setDefaultTimeZone(TimeZone zone) {
  MutexLock lock(gDefaultZoneMutex);
  defaultZoneSlot() = std::move(zone);
}

// The system zone is read on first use and cached until setDefaultTimeZone or resetForTesting
// replaces or clears it.
TimeZone DateFormatter::defaultTimeZone() {
  MutexLock lock(gDefaultZoneMutex);
  auto& slot = defaultZoneSlot();
  if (!slot) slot = TimeZone::system();
  return *slot;
}

// The next defaultTimeZone call reads the system zone again.
void DateFormatter::resetForTesting() {
  MutexLock lock(gDefaultZoneMutex);
  defaultZoneSlot().reset();
}

}  // namespace platform
