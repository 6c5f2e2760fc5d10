#include "platform/foundation/decimal.h"

#include <array>
#include <stdexcept>

#include "platform/foundation/text.h"

namespace platform {

namespace {

using u128 = Decimal::UInt128;
using i128 = Decimal::Int128;

// At most 38 digits in the mantissa and 38 after the point: every intermediate
// value of + - * and compare then fits in 256 bits (10^76 < 2^256), so the
// arithmetic below never wraps.
constexpr int kMaxDigits = 38;
constexpr int kMaxScale = 38;
constexpr int kMaxParsedDigits = 30;

constexpr u128 pow10u128(int n) {
  u128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}
constexpr u128 kMantissaLimit = pow10u128(kMaxDigits);  // exclusive

// Unsigned 256-bit magnitude, little-endian 64-bit limbs. Only what the
// decimal needs: build from 128 bits, multiply, add, subtract, divide by 10.
struct U256 {
  std::array<uint64_t, 4> limb{};

  static U256 from(u128 v) {
    U256 r;
    r.limb[0] = static_cast<uint64_t>(v);
    r.limb[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }
  bool isZero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
  bool fitsU128() const { return (limb[2] | limb[3]) == 0; }
  u128 toU128() const { return (u128(limb[1]) << 64) | limb[0]; }

  // Callers guarantee the product fits (operands below 10^38 each).
  static U256 mul(const U256& a, const U256& b) {
    U256 r;
    for (int i = 0; i < 4; ++i) {
      uint64_t carry = 0;
      for (int j = 0; i + j < 4; ++j) {
        u128 cur = u128(a.limb[i]) * b.limb[j] + r.limb[i + j] + carry;
        r.limb[i + j] = static_cast<uint64_t>(cur);
        carry = static_cast<uint64_t>(cur >> 64);
      }
    }
    return r;
  }
  U256 timesPow10(int n) const {
    U256 r = *this;
    for (int i = 0; i < n; ++i) r = mul(r, from(10));
    return r;
  }
  static U256 add(const U256& a, const U256& b) {
    U256 r;
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      u128 cur = u128(a.limb[i]) + b.limb[i] + carry;
      r.limb[i] = static_cast<uint64_t>(cur);
      carry = static_cast<uint64_t>(cur >> 64);
    }
    return r;
  }
  // a - b with a >= b.
  static U256 sub(const U256& a, const U256& b) {
    U256 r;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      u128 lhs = a.limb[i];
      u128 rhs = u128(b.limb[i]) + borrow;
      borrow = lhs < rhs ? 1 : 0;
      r.limb[i] = static_cast<uint64_t>(lhs + (u128(borrow) << 64) - rhs);
    }
    return r;
  }
  static int cmp(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
  }
  // Divides in place; returns the remainder.
  uint64_t divSmall(uint64_t d) {
    u128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      u128 cur = (rem << 64) | limb[i];
      limb[i] = static_cast<uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint64_t>(rem);
  }
};

u128 magnitude(i128 v) { return v < 0 ? u128(-v) : u128(v); }

std::string digitsOf(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

using text::isSpace;

[[noreturn]] void overflow() { throw std::overflow_error("Decimal overflow: more than 38 integer digits"); }

}  // namespace

struct DecimalAccess {
  static Decimal make(bool negative, u128 magnitude, int scale) {
    return Decimal::fromParts(negative, magnitude, scale);
  }
};

// Brings a 256-bit magnitude at any non-negative scale into range: at most
// kMaxScale places and kMaxDigits digits, rounding half away from zero at the
// cut. Only the most significant dropped digit decides the rounding.
// Throws std::overflow_error when the whole part needs more than 38 digits.
static Decimal normalize(bool negative, U256 mag, int64_t scale) {
  const U256 limit = U256::from(kMantissaLimit);
  uint64_t lastDropped = 0;
  bool dropped = false;
  for (;;) {
    while (scale > 0 && (scale > kMaxScale || U256::cmp(mag, limit) >= 0)) {
      lastDropped = mag.divSmall(10);
      dropped = true;
      --scale;
    }
    if (!dropped || lastDropped < 5) break;
    mag = U256::add(mag, U256::from(1));  // the carry can reach 10^38 again
    dropped = false;
  }
  if (U256::cmp(mag, limit) >= 0) overflow();
  return DecimalAccess::make(negative, mag.toU128(), static_cast<int>(scale));
}

Decimal Decimal::fromInt(int64_t v) { return fromParts(v < 0, magnitude(v), 0); }

std::optional<Decimal> Decimal::parse(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);

  bool negative = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';

  std::string digits;  // integer and fraction digits, point removed
  int fractionDigits = 0;
  bool sawPoint = false, sawDigit = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      sawDigit = true;
      digits.push_back(c);
      if (sawPoint) ++fractionDigits;
    } else if (c == '.' && !sawPoint) {
      sawPoint = true;
    } else {
      return std::nullopt;
    }
  }
  if (!sawDigit) return std::nullopt;

  // Trailing zeros after the point carry no value; leading zeros neither.
  while (fractionDigits > 0 && digits.back() == '0') {
    digits.pop_back();
    --fractionDigits;
  }
  size_t firstNonZero = digits.find_first_not_of('0');
  std::string_view significant =
      firstNonZero == std::string::npos ? std::string_view{} : std::string_view(digits).substr(firstNonZero);
  if (significant.size() > kMaxParsedDigits || fractionDigits > kMaxScale) return std::nullopt;

  u128 m = 0;
  for (char c : significant) m = m * 10 + static_cast<unsigned>(c - '0');
  return fromParts(negative, m, m == 0 ? 0 : fractionDigits);
}

namespace {

// Both magnitudes at the larger scale (at most 38), so they fit in 256 bits.
struct Aligned {
  U256 a, b;
  int scale;
};

}  // namespace

static Aligned align(i128 ma, int sa, i128 mb, int sb) {
  int s = sa > sb ? sa : sb;
  return {U256::from(magnitude(ma)).timesPow10(s - sa), U256::from(magnitude(mb)).timesPow10(s - sb), s};
}

Decimal Decimal::operator+(const Decimal& o) const {
  Aligned al = align(mantissa_, scale_, o.mantissa_, o.scale_);
  bool na = mantissa_ < 0, nb = o.mantissa_ < 0;
  if (na == nb) return normalize(na, U256::add(al.a, al.b), al.scale);
  int c = U256::cmp(al.a, al.b);
  if (c == 0) return Decimal{};
  if (c > 0) return normalize(na, U256::sub(al.a, al.b), al.scale);
  return normalize(nb, U256::sub(al.b, al.a), al.scale);
}

Decimal Decimal::operator-(const Decimal& o) const { return *this + (-o); }

Decimal Decimal::operator-() const { return fromParts(mantissa_ >= 0, magnitude(mantissa_), scale_); }

Decimal Decimal::fromParts(bool negative, u128 magnitude, int scale) {
  Decimal d;
  d.mantissa_ = static_cast<i128>(magnitude);  // below 10^38, far from the int128 limits
  if (negative) d.mantissa_ = -d.mantissa_;
  d.scale_ = magnitude == 0 ? 0 : scale;
  return d;
}

Decimal Decimal::operator*(const Decimal& o) const {
  if (mantissa_ == 0 || o.mantissa_ == 0) return Decimal{};
  U256 product = U256::mul(U256::from(magnitude(mantissa_)), U256::from(magnitude(o.mantissa_)));
  return normalize((mantissa_ < 0) != (o.mantissa_ < 0), product, int64_t{scale_} + o.scale_);
}

Decimal Decimal::multiplyByPowerOf10(int power) const {
  if (mantissa_ == 0) return Decimal{};
  bool negative = mantissa_ < 0;
  U256 mag = U256::from(magnitude(mantissa_));
  if (power < 0) {
    int64_t scale = int64_t{scale_} - power;
    // Below half a unit of the last kept place everything rounds to zero.
    if (scale - kMaxScale > kMaxDigits) return Decimal{};
    return normalize(negative, mag, scale);
  }
  int64_t shift = int64_t{power} - scale_;
  if (shift <= 0) return normalize(negative, mag, -shift);
  if (shift > kMaxDigits) overflow();
  return normalize(negative, mag.timesPow10(static_cast<int>(shift)), 0);
}

Decimal Decimal::rounded(int places) const {
  if (places >= scale_) return *this;
  if (places < -kMaxDigits) return Decimal{};  // |value| < 10^38, below half of 10^39
  U256 mag = U256::from(magnitude(mantissa_));
  uint64_t last = 0;
  for (int i = scale_ - places; i > 0; --i) last = mag.divSmall(10);
  if (last >= 5) mag = U256::add(mag, U256::from(1));
  if (places >= 0) return normalize(mantissa_ < 0, mag, places);
  return normalize(mantissa_ < 0, mag.timesPow10(-places), 0);  // back to units
}

std::string Decimal::toFixed(int places) const {
  Decimal r = rounded(places);
  size_t shown = places < 0 ? 0 : static_cast<size_t>(places);
  // The digits of value × 10^shown (r.scale_ <= shown), at least one before the point.
  std::string digits = digitsOf(magnitude(r.mantissa_));
  digits.append(shown - static_cast<size_t>(r.scale_), '0');
  if (digits.size() <= shown) digits = std::string(shown + 1 - digits.size(), '0') + digits;
  std::string out = r.mantissa_ < 0 ? "-" : "";
  out.append(digits, 0, digits.size() - shown);
  if (shown > 0) out.append(".").append(digits, digits.size() - shown, shown);
  return out;
}

std::string Decimal::toString() const {
  u128 mag = magnitude(mantissa_);
  int scale = scale_;
  while (scale > 0 && mag % 10 == 0) {
    mag /= 10;
    --scale;
  }
  return fromParts(mantissa_ < 0, mag, scale).toFixed(scale);
}

std::optional<int64_t> Decimal::toInt64() const {
  u128 mag = magnitude(mantissa_) / pow10u128(scale_);
  bool negative = mantissa_ < 0;
  constexpr u128 kMaxPositive = u128(INT64_MAX);
  if (mag > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return mag == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  return static_cast<int64_t>(mag);
}

int Decimal::compare(const Decimal& o) const {
  bool na = mantissa_ < 0, nb = o.mantissa_ < 0;
  if (na != nb) return na ? -1 : 1;
  Aligned al = align(mantissa_, scale_, o.mantissa_, o.scale_);
  int c = U256::cmp(al.a, al.b);
  return na ? -c : c;
}

}  // namespace platform
