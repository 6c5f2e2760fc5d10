#pragma once
// Pinyin readings and initials of the CJK Unified Ideographs U+4E00..U+9FA5.
// The data is generated (tools/pinyin/make_pinyin_table.py) from Unihan.

#include <string_view>

namespace qv_pinyin {

inline constexpr char32_t kFirst = 0x4E00;
inline constexpr char32_t kLast = 0x9FA5;

// The character's toneless lower-case readings separated by "|", customary
// reading first; "" outside the range or for a character without a reading.
std::string_view readings(char32_t c);
// Its upper-case initial (A..Z); 0 outside the range or without a reading.
char initial(char32_t c);

}  // namespace qv_pinyin
