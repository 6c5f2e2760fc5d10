/*
 * Checks the date and text helpers against a manual clock frozen at one instant: QVDate's
 * millisecond conversions, calendar arithmetic and execution counts, and QVDataUtil's
 * relative-time text. It also covers input validation, formatting, QVNumberUtil comparisons and
 * QVColor hex parsing. Only the DateTextTest cases rely on the fixture's clock and zone.
 */
#include <gtest/gtest.h>

#include "app/util/QVDataUtil.h"
#include "app/util/QVDate.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "support/manual_clock.h"

using platform::Date;

namespace {

// Now is 2015-03-07 12:00:00 in China.
class DateTextTest : public kuvaro::testing::FreshProcessTest {
 protected:
  // 1425700800 is 2015-03-07 04:00:00 UTC, which the UTC+8 zone set in afterReset turns into noon
  // local time.
  DateTextTest() : FreshProcessTest(Date{1425700800.0}) {}
  void afterReset() override {
    // Set after each reset so that the day boundaries behind isToday, isYesterday and the relative
    // texts fall on China midnight, not on the host's zone.
    platform::DateFormatter::setDefaultTimeZone(platform::TimeZone::fixed(8 * 3600));
  }
  // Counts back from the manual clock, so a negative argument gives a future date, as the -5 case
  // below uses.
  Date ago(double seconds) const { return Date{clock->now().secondsSince1970 - seconds}; }
};

}  // namespace

TEST_F(DateTextTest, MillisecondsSince1970) {
  EXPECT_EQ(QVDate::dateWithTimeMillisSince1970(1500), Date{1.5});
  // 1.2345 s is 1234.5 ms and comes back as 1234, so the conversion truncates rather than rounds.
  EXPECT_EQ(QVDate::timeMillisSince1970(Date{1.2345}), 1234);
  EXPECT_EQ(QVDate::timeMillisSince1970(), 1425700800000);
}

TEST_F(DateTextTest, CalendarRules) {
  // 2000 divides by 400 and is a leap year, while 1900 divides by 100 but not by 400 and gets 28.
  // Month 13 is not refused and answers 30.
  EXPECT_EQ(QVDate::daysOfMonth(2, 2000), 29);
  EXPECT_EQ(QVDate::daysOfMonth(2, 2016), 29);
  EXPECT_EQ(QVDate::daysOfMonth(2, 1900), 28);
  EXPECT_EQ(QVDate::daysOfMonth(13, 2015), 30);
  ASSERT_TRUE(QVDate::dateWithString("2015/03/05"));
  EXPECT_EQ(QVDate::dateString(*QVDate::dateWithString("2015/03/05 14:30:00")), "2015/03/05");
  EXPECT_EQ(QVDate::dateWithString("2015-03-05"), std::nullopt);
  EXPECT_EQ(QVDate::weekday(*QVDate::dateWithString("2015/03/08")), 0);  // a Sunday
  EXPECT_FALSE(QVDate::isSameWeekAsDate(*QVDate::dateWithString("2015/03/05"),
                                        *QVDate::dateWithString("2014/03/06")));
  // An hour back is 11:00 on the same local day, and a full day back is noon on 2015-03-06.
  EXPECT_TRUE(QVDate::isToday(ago(3600)));
  EXPECT_TRUE(QVDate::isYesterday(ago(86400)));
  // January 31 plus one month clamps to the last day of February 2015 rather than spilling into
  // March.
  EXPECT_EQ(QVDate::dateTimeString(QVDate::monthsLater(*QVDate::dateWithString("2015/01/31"), 1)),
            "2015/02/28 00:00:00");
  const Date jan1 = QVDate::dateWithYear(2015, 1, 1);
  // Type 1 from Jan 1 to Mar 1 counts 3. Equal start and end give 1 for types 1 to 3, type 4 gives
  // 0, and an end before the start gives 0.
  EXPECT_EQ(QVDate::executeTimes(jan1, QVDate::dateWithYear(2015, 3, 1), 1), 3);
  for (int type : {1, 2, 3}) EXPECT_EQ(QVDate::executeTimes(jan1, jan1, type), 1);
  EXPECT_EQ(QVDate::executeTimes(jan1, jan1, 4), 0);
  EXPECT_EQ(QVDate::executeTimes(QVDate::dateWithYear(2015, 3, 1), jan1, 1), 0);
}

TEST_F(DateTextTest, RelativeTime) {
  // Ten seconds back and five seconds ahead both read as just now. 59 s stays in seconds, 60 s
  // moves to minutes, 7200 s to hours, and two days back switches to a month, day and time.
  const std::pair<double, const char*> cases[] = {
      {10, "刚刚"}, {-5, "刚刚"}, {59, "59秒前"}, {60, "1分钟前"}, {7200, "2小时前"}, {2 * 86400, "3月5日 12:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(QVDataUtil::timeTillNow(ago(seconds)), text) << seconds;
  EXPECT_EQ(QVDataUtil::timeTillNow(ago(2 * 86400), true), "3月5日");
  EXPECT_EQ(QVDataUtil::timeTillNow(std::nullopt), "未知时间");
}

TEST(QVDataUtilTest, Validation) {
  // Only an 11-digit number starting with 1 passes. A leading 2, ten or twelve digits, an inner
  // space or a missing value all fail.
  EXPECT_TRUE(QVDataUtil::isValidPhone("13800138000"));
  for (const char* bad : {"23800138000", "1380013800", "138001380001", "138 0013800"}) {
    EXPECT_FALSE(QVDataUtil::isValidPhone(bad)) << bad;
  }
  EXPECT_FALSE(QVDataUtil::isValidPhone(std::nullopt));
  // Passwords need 6 to 16 characters, so 5 and 17 fail. Punctuation is accepted, but a space or a
  // non-ASCII character fails.
  EXPECT_FALSE(QVDataUtil::isValidPassword("ab123"));
  EXPECT_TRUE(QVDataUtil::isValidPassword("ab1234"));
  EXPECT_TRUE(QVDataUtil::isValidPassword("a\"b-c|d"));
  EXPECT_FALSE(QVDataUtil::isValidPassword("abcdefghij1234567"));
  EXPECT_FALSE(QVDataUtil::isValidPassword("ab 1234"));
  EXPECT_FALSE(QVDataUtil::isValidPassword("ab1234中"));
  EXPECT_TRUE(QVDataUtil::isValidEmail("a.b+c@example.com"));
  EXPECT_FALSE(QVDataUtil::isValidEmail("a@b"));
  EXPECT_FALSE(QVDataUtil::isValidEmail(""));
}

TEST(QVDataUtilTest, Formatting) {
  // The CJK character counts as two, so a, b and 中 total 4.
  EXPECT_EQ(QVDataUtil::getUnifyNickLength("ab中"), 4);
  EXPECT_EQ(QVDataUtil::formatPhoneNumber("+86 (138)0013-8000"), "13800138000");
  EXPECT_EQ(QVDataUtil::formatBizHourString("09:00-18:00"), "09:00-18:00");
  EXPECT_EQ(QVDataUtil::formatBizHourString(" Mon 9:00AM-6:00PM "), "Mon AM9:00-EVENING6:00");
  // Noon exactly is labelled EVENING while 12:30PM stays PM, and 3:00AM becomes MORNING. Text
  // without a time passes through unchanged.
  EXPECT_EQ(QVDataUtil::formatAmPmTime("12:00PM"), "EVENING12:00");
  EXPECT_EQ(QVDataUtil::formatAmPmTime("12:30PM"), "PM12:30");
  EXPECT_EQ(QVDataUtil::formatAmPmTime("3:00AM"), "MORNING3:00");
  EXPECT_EQ(QVDataUtil::formatAmPmTime("AM"), "AM");
  EXPECT_EQ(QVDataUtil::stringToNumber("12"), platform::Value(12));
  EXPECT_EQ(QVDataUtil::stringToNumber("x1"), std::nullopt);
  EXPECT_TRUE(QVDataUtil::isEqualWithNumber(platform::Value(1), platform::Value(1.0)));
  EXPECT_FALSE(QVDataUtil::isEqualWithNumber(platform::Value(), platform::Value(1)));
  // 36 characters before the extension plus ".jpg" give 40.
  const std::string name = QVDataUtil::generateUnifyFileName("jpg");
  EXPECT_EQ(name.size(), 40u);
  EXPECT_EQ(name.substr(36), ".jpg");
}

TEST(QVDataUtilTest, NumbersAndColours) {
  // A gap of 5e-7 counts as equal and a gap of 1e-4 does not.
  EXPECT_TRUE(QVNumberUtil::floatIsEqual(0.1f, 0.1000005f));
  EXPECT_FALSE(QVNumberUtil::floatIsEqual(0.1f, 0.1001f));
  EXPECT_EQ(QVNumberUtil::doubleCompare(1.0, 0.5), 1);
  using RGBA = QVColor::RGBA;
  const RGBA orange{1.0f, 136 / 255.0f, 0, 1};
  EXPECT_EQ(QVColor::hexStringToColor(" #ff8800 "), orange);
  EXPECT_EQ(QVColor::hexStringToColor("0xff8800"), orange);
  // Three-digit shorthand is not expanded and yields opaque black.
  EXPECT_EQ(QVColor::hexStringToColor("#FFF"), (RGBA{0, 0, 0, 1}));
  // Parsing stops at the first non-hex digit: GG reads as 0, and FG reads only the F, giving
  // 15/255.
  EXPECT_EQ(QVColor::hexStringToColor("GG0000").red, 0);
  EXPECT_EQ(QVColor::hexStringToColor("F00000").red, 240 / 255.0f);
  EXPECT_EQ(QVColor::hexStringToColor("FG0000").red, 15 / 255.0f);  // stops at the bad digit
}
