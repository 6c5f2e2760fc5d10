#pragma once
// Keys and TLV item helpers shared by the sale commands of the API core.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "readers/emv/core/VevErariz_FormatProtocol.h"
#include "readers/emv/transport/transport_toolbox.h"

// allCommandDataDict: YES after a PIN entry started on the reader after a swipe,
// NO after a start EMV; chooses the command that cancelPinEntry cancels.
inline constexpr const char* kKey_AllCommandData_IsAfterSwipeStartPinEnty =
    "kKey_AllCommandData_IsAfterSwipeStartPinEnty";
// allCommandDataDict: YES for a card-number read, NO for a card-data read.
inline constexpr const char* kKey_AllCommandData_IsGetEmvCardNumber = "kKey_AllCommandData_IsGetEmvCardNumber";

namespace vevsale {

// Appends one item whose value is hex text; an odd text gets a leading "0".
inline void appendItem(platform::Bytes& out, std::string_view tag, std::string hexValue) {
  if (hexValue.size() % 2) hexValue.insert(hexValue.begin(), '0');
  if (const auto item = VevErariz_FormatProtocol::getTlvData(tag, platform::Value(hexValue)))
    out.insert(out.end(), item->begin(), item->end());
}

inline void appendItem(platform::Bytes& out, std::string_view tag, const platform::Bytes& value) {
  if (const auto item = VevErariz_FormatProtocol::getTlvData(tag, platform::Value(value)))
    out.insert(out.end(), item->begin(), item->end());
}

// A number written with at least `width` decimal digits and sent two digits a
// byte: 120 with width 4 is 01 20.
inline std::string packedDigits(int64_t value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  return buf;
}

// Appends tag = packed "%04d" of input[key], only when the key is present.
inline void appendSecondsIfPresent(platform::Bytes& out, const platform::Dictionary& input, std::string_view key,
                                   std::string_view tag) {
  if (const auto* v = input.find(key)) appendItem(out, tag, packedDigits(v->asInt(), 4));
}

// Appends tag = the hex text of input[key], only when the key is present.
inline void appendHexIfPresent(platform::Bytes& out, const platform::Dictionary& input, std::string_view key,
                               std::string_view tag) {
  if (const auto* v = input.find(key)) appendItem(out, tag, v->asString());
}

inline void appendFlagIfPresent(platform::Bytes& out, const platform::Dictionary& input, std::string_view key,
                                std::string_view tag) {
  if (const auto* v = input.find(key)) appendItem(out, tag, v->asBool() ? "01" : "00");
}

// The reader's code of a check-card mode: 0 → 01, 1 → 02, 2 → 04, else (or missing) 03.
inline std::string checkCardModeCode(const platform::Value* mode) {
  if (!mode) return "03";
  switch (mode->asInt()) {
    case 0: return "01";
    case 1: return "02";
    case 2: return "04";
    default: return "03";
  }
}

inline bool isAllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace vevsale
