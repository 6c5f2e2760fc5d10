#pragma once
// Small helpers of the command tests: bodies are written and compared as
// plain upper-case hex.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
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

// The reasons on the SDK's error stack, oldest first.
inline std::vector<std::string> stackReasons() {
  std::vector<std::string> out;
  for (const auto& e : NLExceptionErrorStack::sharedInstance().errors()) out.push_back(e->reason());
  return out;
}

}  // namespace cmdtest
