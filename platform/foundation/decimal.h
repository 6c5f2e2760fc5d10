#pragma once
// Exact decimal numbers for money. Never float or double.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Decimal {
 public:
  // 128-bit integers are a compiler extension; __extension__ keeps -Wpedantic quiet.
  __extension__ typedef __int128 Int128;
  __extension__ typedef unsigned __int128 UInt128;

  Decimal() = default;  // zero
  static Decimal fromInt(int64_t v);

  // Plain decimal text: optional sign, digits, optional '.' and digits
  // ("12", "-0.5", "12.345", ".5", "5."); surrounding spaces allowed.
  // nullopt for anything else (empty, letters, exponents, several points),
  // more than 30 significant digits or more than 38 digits after the point.
  static std::optional<Decimal> parse(std::string_view text);

  // Precision: 38 significant digits and 38 places after the point. A result
  // with more places is rounded half away from zero at the 38th place (or where
  // the 38 digits end); a whole part of more than 38 digits throws
  // std::overflow_error. Results of at most 38 digits are exact.

  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  Decimal operator-() const;
  // Shifts the point: multiplyByPowerOf10(2) turns yuan into fen exactly.
  Decimal multiplyByPowerOf10(int power) const;

  // Rounds to `places` digits after the point, half away from zero.
  Decimal rounded(int places) const;
  // Fixed places after rounding half away from zero: "0.01", "-3.50", "100".
  std::string toFixed(int places) const;
  // Shortest exact form: "12.345", "1200", "0.5", "-2".
  std::string toString() const;
  // Whole part; nullopt if it does not fit in int64. Truncates toward zero.
  std::optional<int64_t> toInt64() const;

  bool isZero() const { return mantissa_ == 0; }
  bool isNegative() const { return mantissa_ < 0; }

  friend bool operator==(const Decimal& a, const Decimal& b) { return a.compare(b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less
                 : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  // value = mantissa_ × 10^-scale_, with |mantissa_| < 10^38 and 0 <= scale_ <= 38.
  Int128 mantissa_ = 0;
  int scale_ = 0;
  int compare(const Decimal& o) const;
  static Decimal fromParts(bool negative, UInt128 magnitude, int scale);
  friend struct DecimalAccess;
};

}  // namespace platform
