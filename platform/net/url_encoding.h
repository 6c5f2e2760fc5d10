#pragma once
// Percent-encoding of one query value.

#include <string>
#include <string_view>

namespace platform::net {

// Every byte of the UTF-8 text is written as itself when it is one of the
// RFC 3986 unreserved characters (ASCII letters, digits, "-", ".", "_", "~")
// and as "%" with two upper-case hexadecimal digits otherwise. So a space gives
// "%20" (never "+"), "+" gives "%2B", "中" gives "%E4%B8%AD". Bytes that are
// not valid UTF-8 are encoded the same way, one "%XX" each.
std::string percentEncode(std::string_view text);

}  // namespace platform::net
