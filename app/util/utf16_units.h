#pragma once
// UTF-8 text as the UTF-16 code units the app's text operations walk.
// Internal to app/util.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_detail {

// Malformed UTF-8 bytes read as U+FFFD.
std::vector<char32_t> codePoints(std::string_view utf8);
std::vector<char16_t> utf16Units(std::string_view utf8);
// A lone surrogate unit has no UTF-8 form and appends nothing.
void appendUtf8(std::string& out, char32_t c);

}  // namespace qv_detail
