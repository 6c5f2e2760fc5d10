/*
 * Tests Decimal, an exact decimal number parsed from plain text: which texts parse and how they
 * print in shortest form, rounding half away from zero, exact sums and products, rounding or
 * overflow beyond 38 digits, shifting by powers of ten, conversion to int64, and comparison across
 * scales. The helper D parses text that must be valid and reports a gtest failure otherwise, so
 * the other tests can write their values as strings.
 */
#include "platform/foundation/decimal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using platform::Decimal;

namespace {

Decimal D(std::string_view s) {
  auto d = Decimal::parse(s);
  EXPECT_TRUE(d.has_value()) << s;
  // On a failed parse the test is marked failed and the default Decimal is returned, which equals
  // zero, so the test goes on.
  return d.value_or(Decimal{});
}

}  // namespace

TEST(Decimal, ParseAcceptsPlainDecimalTextOnly) {
  struct Case {
    const char* text;
    const char* shortest;  // nullptr: rejected
  } cases[] = {
      {"12", "12"},
      {"-0.5", "-0.5"},
      {"12.345", "12.345"},
      {".5", "0.5"},
      {"5.", "5"},
      {"  +7.10 ", "7.1"},
      {"-0", "0"},
      {"000120.000", "120"},
      {"", nullptr},
      {"   ", nullptr},
      {"-", nullptr},
      {".", nullptr},
      {"1e5", nullptr},
      {"1.2.3", nullptr},
      {"12a", nullptr},
      {"1 2", nullptr},
      {"--1", nullptr},
      {"0x10", nullptr},
      // 30 significant digits are fine, 31 are not; leading zeros do not count.
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0000.123456789012345678901234567890", "0.12345678901234567890123456789"},
      {"1234567890123456789012345678901", nullptr},
      // 38 places at most.
      {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
      {"0.000000000000000000000000000000000000001", nullptr},
  };
  for (const auto& c : cases) {
    auto d = Decimal::parse(c.text);
    // A null expected string marks text that must be refused; otherwise the value must print in
    // shortest form, with leading and trailing zeros and a plus sign dropped and -0 printed as 0.
    if (c.shortest == nullptr) {
      EXPECT_FALSE(d.has_value()) << '"' << c.text << '"';
    } else {
      ASSERT_TRUE(d.has_value()) << '"' << c.text << '"';
      EXPECT_EQ(d->toString(), c.shortest) << '"' << c.text << '"';
    }
  }
}

TEST(Decimal, ToFixedRoundsHalfAwayFromZero) {
  struct Case {
    const char* text;
    int places;
    const char* fixed;
  } cases[] = {
      {"0.005", 2, "0.01"},   {"-0.005", 2, "-0.01"}, {"0.0049999", 2, "0.00"}, {"-0.004", 2, "0.00"},
      {"2.5", 0, "3"},        {"-2.5", 0, "-3"},      {"3.5", 1, "3.5"},        {"-3.5", 2, "-3.50"},
      {"100", 2, "100.00"},   {"100", 0, "100"},      {"0.995", 2, "1.00"},     {"9.9999", 3, "10.000"},
      {"1234.5", -2, "1200"}, {"1250", -2, "1300"},   {"-49", -2, "0"},         {"0.5", 0, "1"},
      {"12.345", 2, "12.35"}, {"0.1", 5, "0.10000"},
  };
  for (const auto& c : cases) {
    // Negative places round to the left of the point: 1250 to -2 gives 1300 and -49 gives 0; a
    // result that rounds to zero prints without a sign, as -0.004 to 2 places shows.
    EXPECT_EQ(D(c.text).toFixed(c.places), c.fixed) << c.text << " to " << c.places;
  }
  EXPECT_EQ(D("-0.005").rounded(2), D("-0.01"));
  // rounded returns a Decimal rather than text, so its toString drops the trailing zeros that
  // toFixed keeps.
  EXPECT_EQ(D("0.004").rounded(2).toString(), "0");
}

TEST(Decimal, ArithmeticIsExact) {
  EXPECT_EQ((D("12.345") * D("100")).toString(), "1234.5");
  // 0.1 + 0.2 comes out as exactly 0.3 here, unlike binary doubles.
  EXPECT_EQ((D("0.1") + D("0.2")).toString(), "0.3");
  EXPECT_EQ((D("0.3") - D("0.1")).toString(), "0.2");
  EXPECT_EQ((D("1") - D("1.01")).toString(), "-0.01");
  EXPECT_EQ((D("-1.5") * D("-2")).toString(), "3");
  EXPECT_EQ((D("-1.5") * D("2.25")).toString(), "-3.375");
  EXPECT_EQ((-D("4.2")).toString(), "-4.2");
  EXPECT_EQ((D("5") - D("5.000")).toString(), "0");
  EXPECT_TRUE((D("5") - D("5.000")).isZero());
  // Thirty nines plus one gives 31 digits, more than parse accepts, so arithmetic results can go
  // beyond the 30 significant digits allowed when parsing.
  EXPECT_EQ((D("999999999999999999999999999999") + D("1")).toString(), "1000000000000000000000000000000");
}

TEST(Decimal, ProductsBeyondThirtyEightDigitsRoundAtTheLastPlace) {
  // 29 places squared are 58; the product keeps 38, rounded.
  Decimal x = D("0.12345678901234567890123456789");
  Decimal sq = x * x;
  EXPECT_EQ(sq.toString(), "0.01524157875323883675049535156253619879");
  // A sum needing 39 digits loses the last one.
  EXPECT_EQ((D("999999999999999999999999999999") + D("0.000000005")).toString(),
            "999999999999999999999999999999.00000001");
  // A whole part beyond 38 digits cannot be represented.
  Decimal big = D("100000000000000000000");  // 10^20
  // 10^20 squared needs 41 whole digits and 10^38 needs 39, so both throw overflow_error, while
  // 10^37 with 38 digits still fits.
  EXPECT_THROW((void)(big * big), std::overflow_error);
  EXPECT_THROW((void)D("1").multiplyByPowerOf10(38), std::overflow_error);
  EXPECT_EQ(D("1").multiplyByPowerOf10(37).toString(), "10000000000000000000000000000000000000");
}

TEST(Decimal, MultiplyByPowerOf10ShiftsThePoint) {
  struct Case {
    const char* text;
    int power;
    const char* result;
  } cases[] = {
      {"12.34", 2, "1234"},
      {"0.01", 2, "1"},
      {"1234", -2, "12.34"},
      {"-5", -3, "-0.005"},
      {"1.5", 0, "1.5"},
      {"0", 40, "0"},
      {"7", 3, "7000"},
      {"0.0000001", 10, "1000"},
      {"5", -38, "0.00000000000000000000000000000000000005"},
      {"5", -39, "0.00000000000000000000000000000000000001"},  // rounds at the 38th place
      {"4", -39, "0"},
      {"9", -2147483647, "0"},
  };
  for (const auto& c : cases) {
    // Shifts past 38 places round at the last place: 5e-39 rounds up to 1e-38 and 4e-39 down to 0,
    // and a huge negative power gives 0 instead of overflowing.
    EXPECT_EQ(D(c.text).multiplyByPowerOf10(c.power).toString(), c.result) << c.text << " e" << c.power;
  }
}

TEST(Decimal, ToInt64TruncatesAndRefusesWhatDoesNotFit) {
  // toInt64 drops the fraction toward zero and returns nullopt one step past either int64 limit.
  EXPECT_EQ(D("12.99").toInt64(), 12);
  EXPECT_EQ(D("-12.99").toInt64(), -12);
  EXPECT_EQ(D("9223372036854775807").toInt64(), INT64_MAX);
  EXPECT_EQ(D("-9223372036854775808").toInt64(), INT64_MIN);
  EXPECT_EQ(D("9223372036854775808").toInt64(), std::nullopt);
  EXPECT_EQ(D("-9223372036854775809").toInt64(), std::nullopt);
  EXPECT_EQ(Decimal::fromInt(INT64_MIN).toString(), "-9223372036854775808");
}

TEST(Decimal, ComparesByValueAcrossScales) {
  // Equality and ordering compare values, so 1.50 equals 1.5, and -0.0 counts as zero and not as
  // negative.
  EXPECT_EQ(D("1.50"), D("1.5"));
  EXPECT_LT(D("-2"), D("-1.999"));
  EXPECT_GT(D("0.001"), D("-0.001"));
  EXPECT_LT(D("99999999999999999999999999999.9"), D("100000000000000000000000000000"));
  EXPECT_TRUE(D("-0.0").isZero());
  EXPECT_FALSE(D("-0.0").isNegative());
  EXPECT_EQ(Decimal{}, Decimal::fromInt(0));
}
