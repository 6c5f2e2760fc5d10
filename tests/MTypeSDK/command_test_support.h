#pragma once
// Small helpers of the command tests: bodies are written and compared as
// plain upper-case hex.

#include <optional>
#include <string>
#include <string_view>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "platform/foundation/value.h"

namespace cmdtest {

inline platform::Bytes hexBytes(std::string_view hex) { return NLISOUtils::hexStr2Data(hex); }
inline std::string hexOf(const std::optional<platform::Bytes>& b) {
  return b ? NLISOUtils::hexStringWithData(*b) : "nil";
}
// `hexByte` repeated n times ("00", 3 → "000000").
inline std::string rep(std::string_view hexByte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += hexByte;
  return s;
}

}  // namespace cmdtest
