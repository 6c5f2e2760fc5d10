/*
 * Classifies characters by fixed code-point ranges and literal sets. mayBreakBetween allows a
 * break after a blank or beside an ideograph, but only where staysTogether does not hold the pair
 * together.
 */
#include "platform/graphics/line_break.h"

#include <string_view>

namespace platform::graphics {

bool isBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

bool isIdeographic(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool neverStartsALine(char32_t c) {
  static constexpr std::u32string_view kClosers =
      U",.;:?!)]}%"
      U"、。，；：？！）」』》〉】〕〗〙〛］｝．｡､｣｠”’…‥·"
      U"％々";
  return kClosers.find(c) != std::u32string_view::npos;
}

bool neverEndsALine(char32_t c) {
  static constexpr std::u32string_view kOpeners =
      U"([{（《「『【〈〔〖〘〚［｛｟｢“‘"
      U"$¥￥";
  return kOpeners.find(c) != std::u32string_view::npos;
}

bool staysTogether(char32_t before, char32_t after) {
  return isBlank(after) || neverStartsALine(after) || neverEndsALine(before);
}

bool mayBreakBetween(char32_t before, char32_t after) {
  // A space followed by "b" may break. "a" followed by a space never breaks, and "（" followed by
  // an ideograph stays joined.
  if (staysTogether(before, after)) return false;
  return isBlank(before) || isIdeographic(before) || isIdeographic(after);
}

}  // namespace platform::graphics
