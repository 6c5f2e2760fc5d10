/*
 * Checks the amount typed for a demo sale and returns "" when it passes, or a one-line refusal
 * naming the option.
 */
#include "tools/demo/demo_amount.h"

#include <algorithm>

namespace demo {
namespace {

constexpr size_t kMaxWholeDigits = 10;

// Holds only for 1 to `most` characters, all of them ASCII digits, so "1." and ".5" fail on their
// empty side.
bool digits(std::string_view text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string amountRefusal(std::string_view text) {
  const size_t point = text.find('.');
  const bool plain = digits(text.substr(0, point), kMaxWholeDigits) &&
                     (point == std::string_view::npos || digits(text.substr(point + 1), 2));
  // Rejects text made only of zeros and points, such as "0.00" or "000".
  if (plain && text.find_first_not_of("0.") != std::string_view::npos) return "";
  return "--amount " + std::string(text) +
         ": not an amount above zero with at most two decimals and 10 digits before the point, such as 12.30";
}

}  // namespace demo
