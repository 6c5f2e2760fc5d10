/*
 * Keypad amount arithmetic. Each edit converts the text to whole fen, shifts the value by a
 * decimal place, and formats it back with two decimals.
 */
#include "app/payment/QVAmountDigits.h"

#include <cstdio>
#include <optional>

#include "platform/foundation/decimal.h"

namespace QVAmountDigits {

int64_t fenOf(const std::string& text) {
  const std::optional<platform::Decimal> value = platform::Decimal::parse(text);
  if (!value) return 0;
  // The text is scaled by 100 and rounded to a whole fen, e.g. "1.235" gives 123.5, then 124. A
  // value outside the int64 range gives 0.
  return value->multiplyByPowerOf10(2).rounded(0).toInt64().value_or(0);
}

std::string textOf(int64_t fen) {
  char out[48];
  // 123 gives "1.23" and 5 gives "0.05".
  std::snprintf(out, sizeof out, "%lld.%02lld", static_cast<long long>(fen / 100), static_cast<long long>(fen % 100));
  return out;
}

std::string appendingDigit(const std::string& text, int digit) {
  if (text.size() >= kMaxLength || digit < 0 || digit > 9) return text;
  // For "1.23" and 4: 123 × 10 + 4 = 1234, which gives "12.34".
  return textOf(fenOf(text) * 10 + digit);
}

std::string deletingDigit(const std::string& text) {
  const int64_t fen = fenOf(text);
  // Zero returns the text as it is, so "0.00" stays.
  if (fen == 0) return text;
  // 1234 / 10 = 123, which gives "1.23".
  return textOf(fen / 10);
}

}  // namespace QVAmountDigits
