#pragma once
// The keypads' amount text: yuan with exactly two decimals, digits shifting
// in from the right as fen. The arithmetic is done in whole fen, so every text
// the keypads show is exact (no binary fractions).

#include <cstdint>
#include <string>

namespace QVAmountDigits {

// A keypad's text never grows past this many characters (eight digits before
// the point).
inline constexpr size_t kMaxLength = 11;
inline constexpr const char* kZero = "0.00";

// The text's value in fen, to the nearest fen (halves away from zero); 0 for
// a text that is not a plain decimal number.
int64_t fenOf(const std::string& text);
// "%lld.%02lld" of the fen value: 123 gives "1.23".
std::string textOf(int64_t fen);
// The digit shifted in at the right; the text unchanged once it has
// kMaxLength characters or more.
std::string appendingDigit(const std::string& text, int digit);
// The last fen digit dropped; "0.00" stays "0.00".
std::string deletingDigit(const std::string& text);

}  // namespace QVAmountDigits
