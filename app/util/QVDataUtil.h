#pragma once
// Input validation, date and relative-time texts, business hours, phone
// numbers and hex (QVDataUtil); float comparisons with a tolerance
// (QVNumberUtil); colours from hex RGB texts (QVColor, the colour extension).
// All static members named like the operations; "nil" is std::nullopt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

struct QVDataUtil {
  static bool isValidEmail(const std::optional<std::string>& text);
  // 6 to 16 ASCII letters, digits or the punctuation ,./<>?;:'{}`~!@#$%^&*_+=|"-
  static bool isValidPassword(const std::optional<std::string>& text);
  // An 11-digit mobile number starting with 1.
  static bool isValidPhone(const std::optional<std::string>& text);
  // 1 per UTF-16 unit of one UTF-8 byte, 2 per other unit.
  static int64_t getUnifyNickLength(std::string_view text);
  static std::string generateUnifyFileName(const std::optional<std::string>& extension);

  // "M月d日 HH:mm" (the system's zh_CN locale keeps a 24-hour clock).
  static std::string timeStringForMomentFromDate(platform::Date date);
  // "刚刚", "%ld秒前", "%ld分钟前", "%ld小时前", then the short "%d月%d日" or the
  // moment text; "未知时间" for a missing date.
  static std::string timeTillNow(const std::optional<platform::Date>& date, bool isShortFormat = false);
  static int64_t currentTimeMillis();
  static std::optional<platform::Date> dateFromString(std::string_view text);  // "yyyy-MM-dd HH:mm"
  static platform::Date dateFromTimeStamp(int64_t seconds);
  static int64_t dateToTimeStampSeconds(platform::Date date);
  static std::string dateToString(platform::Date date, const std::string& format);
  static std::string dateToString(platform::Date date);  // "yyyy-MM-dd HH:mm"

  // "Mon 9:00AM-6:00PM" -> "Mon AM9:00-EVENING6:00" (the day-part words are
  // the main bundle's translations of "MORNING", "AM", "PM", "EVENING").
  static std::string formatBizHourString(std::string_view text);
  static std::string formatAmPmTime(std::string_view text);

  // Both given and numerically equal (null Values are nil).
  static bool isEqualWithNumber(const platform::Value& a, const platform::Value& b);
  // Without "(", ")", " ", "-", "+86" and no-break spaces.
  static std::string formatPhoneNumber(std::string_view text);
  // The whole (trimmed) text read as a decimal number: an integer Value or a
  // double Value; nil when it is no number.
  static std::optional<platform::Value> stringToNumber(std::string_view text);
  static std::optional<std::string> hexStringWithData(const std::optional<platform::Bytes>& data);
};

struct QVNumberUtil {
  // 1, -1 or 0 with the tolerance 0.000001 (single precision).
  static int floatCompare(float a, float b);
  // The same with the tolerance 1e-15.
  static int doubleCompare(double a, double b);
  static bool floatIsEqual(float a, float b);
  static bool doubleIsEqual(double a, double b);
  static bool isFloatZero(float a);
  static bool isDoubleZero(double a);
};

struct QVColor {
  struct RGBA {
    float red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const RGBA&, const RGBA&) = default;
  };
  // "#ff8800", "0xFF8800", "ff8800" (blanks around allowed); black otherwise.
  static RGBA hexStringToColor(std::string_view text);
};
