/*
 * Stateless helpers for text checks and conversions. Validators match the whole text against fixed
 * patterns and return false for nullopt. Date helpers go through platform::DateFormatter and the
 * clock. Business hours are split first at white space, then at '-', and each time gets a
 * localized day-part word from the main bundle. The number, comparison and colour helpers use no
 * shared state.
 */
#include "app/util/QVDataUtil.h"

#include <cctype>
#include <cmath>
#include <regex>
#include <vector>

#include "app/util/QVDate.h"
#include "app/util/QVString.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/text.h"

using platform::Date;

namespace {

bool wholeMatch(const std::optional<std::string>& text, const std::regex& pattern) {
  // nullopt never matches.
  return text && std::regex_match(*text, pattern);
}

std::string localized(const char* key) { return platform::Bundle::main()->localizedString(key, "Localizable", ""); }

// Splits at runs of white space (as the trimmed text's pieces).
std::vector<std::string> splitWhiteSpace(std::string_view text) {
  // Always returns at least one piece, even for an empty text. Example: "Mon  9-6" splits into
  // "Mon", "" and "9-6".
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      pieces.push_back(current);  // empty pieces between repeated blanks are kept, as a plain split does
      current.clear();
    } else {
      current += c;
    }
  }
  pieces.push_back(current);
  return pieces;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // Consecutive separators give empty pieces, and a text with no separator gives one piece.
    pieces.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// Reads up to two hex digits the way a hex scanner does: stops at the first
// non-hex character (where platform::hex::decode would refuse the pair).
int scanHexPair(std::string_view pair) {
  int value = 0;
  for (char c : pair) {
    // Letters are lowered with 0x20 before the subtraction. Example: "1G" stops at G and gives 1;
    // "G1" gives 0.
    int digit = std::isxdigit(static_cast<unsigned char>(c)) ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10) : -1;
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

bool QVDataUtil::isValidEmail(const std::optional<std::string>& text) {
  static const std::regex pattern(
      "^[a-zA-Z0-9!#$%&'*+\\-/=?^_`{|}~]+(\\.[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+)*@"
      "([a-zA-Z0-9]([a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z0-9]([a-zA-Z0-9-]*[a-zA-Z0-9])?$");
  // The local part is dot-separated runs of allowed characters. The domain needs at least one dot,
  // and its labels cannot start or end with '-'.
  return text && !text->empty() && wholeMatch(text, pattern);
}

bool QVDataUtil::isValidPassword(const std::optional<std::string>& text) {
  static const std::regex pattern("^[A-Z0-9a-z,./<>?;:'{}`~!@#$%^&*_+=|\"-]{6,16}$");
  return wholeMatch(text, pattern);
}

bool QVDataUtil::isValidPhone(const std::optional<std::string>& text) {
  static const std::regex pattern("^1[0-9]{10}$");
  return wholeMatch(text, pattern);
}

int64_t QVDataUtil::getUnifyNickLength(std::string_view text) {
  int64_t length = 0;
  // Example: "ab中" gives 1+1+2 = 4; a character that is a surrogate pair counts 4.
  for (char16_t unit : platform::text::toUtf16(text)) length += unit < 0x80 ? 1 : 2;
  return length;
}

std::string QVDataUtil::generateUnifyFileName(const std::optional<std::string>& extension) {
  std::string name = QVString::UUIDString();
  // An empty extension still adds a trailing dot.
  if (extension) name += "." + *extension;
  return name;
}

std::string QVDataUtil::timeStringForMomentFromDate(Date date) {
  return platform::DateFormatter("M月d日 HH:mm").string(date);
}

std::string QVDataUtil::timeTillNow(const std::optional<Date>& date, bool isShortFormat) {
  if (!date) return "未知时间";
  const Date now = platform::Clock::current().now();
  // Truncated seconds. A date in the future gives a negative value, which falls into "刚刚".
  const auto s = static_cast<int64_t>(std::trunc(now.secondsSince1970 - date->secondsSince1970));
  if (s <= 10) return "刚刚";
  if (s < 60) return std::to_string(s) + "秒前";
  // Example: 125 s gives "2分钟前"; 90000 s is past a day, so the month-day or moment text is used.
  if (s < 3600) return std::to_string(s / 60) + "分钟前";
  if (s < 86400) return std::to_string(s / 3600) + "小时前";
  if (isShortFormat) {
    return std::to_string(QVDate::month(*date)) + "月" + std::to_string(QVDate::day(*date)) + "日";
  }
  return timeStringForMomentFromDate(*date);
}

int64_t QVDataUtil::currentTimeMillis() { return QVDate::timeMillisSince1970(); }

std::optional<Date> QVDataUtil::dateFromString(std::string_view text) {
  return platform::DateFormatter("yyyy-MM-dd HH:mm").date(text);
}

Date QVDataUtil::dateFromTimeStamp(int64_t seconds) { return Date{static_cast<double>(seconds)}; }

int64_t QVDataUtil::dateToTimeStampSeconds(Date date) {
  // NaN or infinity gives 0; otherwise the value is truncated toward zero, so -1.5 becomes -1.
  if (!std::isfinite(date.secondsSince1970)) return 0;
  return static_cast<int64_t>(std::trunc(date.secondsSince1970));
}

std::string QVDataUtil::dateToString(Date date, const std::string& format) {
  return platform::DateFormatter(format).string(date);
}

std::string QVDataUtil::dateToString(Date date) { return dateToString(date, "yyyy-MM-dd HH:mm"); }

std::string QVDataUtil::formatBizHourString(std::string_view text) {
  const std::string trimmed = platform::text::trim(text);
  const std::vector<std::string> pieces = splitWhiteSpace(trimmed);
  // With two blanks in a row, pieces[1] is empty. That has no '-', so the trimmed text comes back
  // unchanged.
  const std::string& part = pieces.size() > 1 ? pieces[1] : pieces[0];
  const std::vector<std::string> times = split(part, '-');
  if (times.size() < 2) return trimmed;
  // Example: "Mon 9:00AM-6:00PM" gives the times "9:00AM" and "6:00PM", each formatted, then put
  // back after "Mon ".
  const std::string range = formatAmPmTime(times[0]) + "-" + formatAmPmTime(times[1]);
  return pieces.size() > 1 ? pieces[0] + " " + range : range;
}

std::string QVDataUtil::formatAmPmTime(std::string_view text) {
  // When both markers are present, AM is chosen.
  const bool am = text.find("AM") != std::string_view::npos;
  if (!am && text.find("PM") == std::string_view::npos) return std::string(text);
  if (text.find(':') == std::string_view::npos) return std::string(text);
  const std::vector<std::string> parts = split(text, ':');
  const int hour = platform::text::intValue(parts[0]);
  std::string prefix;
  if (am) {
    // AM hours 0 to 3 take the "MORNING" key; other AM hours take "AM".
    prefix = localized(hour >= 0 && hour <= 3 ? "MORNING" : "AM");
  } else {
    const int minute = platform::text::intValue(parts[1]);
    // Example: "12:30PM" takes the "PM" key, while "12:00PM" and "6:00PM" take "EVENING". Minutes
    // are read only for PM.
    prefix = localized((hour >= 0 && hour <= 5) || (hour == 12 && minute >= 1) ? "PM" : "EVENING");
  }
  // The marker is removed and the localized word goes in front: "9:00AM" becomes the "AM"
  // translation followed by "9:00".
  return prefix + platform::text::replaceAll(text, am ? "AM" : "PM", "");
}

bool QVDataUtil::isEqualWithNumber(const platform::Value& a, const platform::Value& b) {
  if (!a.isNumber() || !b.isNumber()) return false;
  // Ints and bools are compared as integers; any other pair is compared as doubles, so 1 equals
  // 1.0.
  if ((a.isInt() || a.isBool()) && (b.isInt() || b.isBool())) return a.asInt() == b.asInt();
  return a.asDouble() == b.asDouble();
}

std::string QVDataUtil::formatPhoneNumber(std::string_view text) {
  std::string out(text);
  // Blanks are removed before "+86", so "+86 (138) 1234-5678" becomes "13812345678".
  for (const char* remove : {"(", ")", " ", "-", "+86", "\u00A0"}) out = platform::text::replaceAll(out, remove, "");
  return out;
}

std::optional<platform::Value> QVDataUtil::stringToNumber(std::string_view text) {
  const std::string trimmed = platform::text::trim(text);
  static const std::regex integer("^[-+]?[0-9]+$");
  static const std::regex decimal("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$");
  // Texts of 19 or more characters, sign included, skip the integer branch and become doubles.
  // "+1" is an integer; "1e3" gives 1000.0.
  if (std::regex_match(trimmed, integer) && trimmed.size() < 19) {
    return platform::Value(static_cast<long long>(platform::text::longLongValue(trimmed)));
  }
  if (std::regex_match(trimmed, decimal)) return platform::Value(platform::text::doubleValue(trimmed));
  // An empty text or a lone "." matches neither pattern.
  return std::nullopt;
}

std::optional<std::string> QVDataUtil::hexStringWithData(const std::optional<platform::Bytes>& data) {
  return QVString::hexStringWithData(data);
}

int QVNumberUtil::floatCompare(float a, float b) {
  const float d = a - b;
  // An absolute tolerance: 1.0000005 and 1.0 compare equal.
  if (d > 0.000001f) return 1;
  if (d < -0.000001f) return -1;
  return 0;
}

int QVNumberUtil::doubleCompare(double a, double b) {
  const double d = a - b;
  // Also absolute, so large doubles that differ only in their last bits still compare as
  // different.
  if (d > 1e-15) return 1;
  if (d < -1e-15) return -1;
  return 0;
}

bool QVNumberUtil::floatIsEqual(float a, float b) { return floatCompare(a, b) == 0; }
bool QVNumberUtil::doubleIsEqual(double a, double b) { return doubleCompare(a, b) == 0; }
bool QVNumberUtil::isFloatZero(float a) { return floatIsEqual(a, 0); }
bool QVNumberUtil::isDoubleZero(double a) { return doubleIsEqual(a, 0); }

QVColor::RGBA QVColor::hexStringToColor(std::string_view text) {
  const RGBA black{0, 0, 0, 1};
  std::string s = platform::text::toUpper(platform::text::trim(text));
  // The length check runs before the prefix is stripped, and the stripped text must then be
  // exactly 6 long.
  if (s.size() < 6) return black;
  if (platform::text::startsWith(s, "0X")) s.erase(0, 2);
  if (platform::text::startsWith(s, "#")) s.erase(0, 1);
  if (s.size() != 6) return black;
  // Example: "#FF8800" gives red 1, green 136/255 ≈ 0.533, blue 0. A non-hex pair reads as 0.
  const auto channel = [&](size_t at) { return static_cast<float>(scanHexPair(std::string_view(s).substr(at, 2))) / 255.0f; };
  return RGBA{channel(0), channel(2), channel(4), 1};
}
