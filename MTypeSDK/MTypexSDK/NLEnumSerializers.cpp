/*
 * Performs the table lookup behind every enumeration serializer. The constructor decodes each hex
 * code once. pack returns the code at a number's position in the value list, and unpack returns
 * the value whose code equals the received bytes.
 */
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"

#include <algorithm>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "platform/foundation/error.h"

using platform::Bytes;
using platform::Value;

std::vector<int64_t> nl_detail::valuesFor(size_t count) {
  std::vector<int64_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(i);
  return values;
}

NLAbstractEnumSerializer::NLAbstractEnumSerializer(std::vector<int64_t> enums, std::vector<std::string> hexCmds)
    : enums_(std::move(enums)), hexCmds_(std::move(hexCmds)) {
  if (enums_.size() != hexCmds_.size()) {
    throw platform::Exception("NSInternalInconsistencyException", "enum numbers not match!");
  }
  codes_.reserve(hexCmds_.size());
  for (const auto& hex : hexCmds_) codes_.push_back(NLISOUtils::hexStr2Data(hex));
}

std::optional<Bytes> NLAbstractEnumSerializer::pack(const Value& value) const {
  if (!value.isNumber()) return std::nullopt;
  const bool integral = !value.isDouble();
  for (size_t i = 0; i < enums_.size(); ++i) {
    // Integers compare exactly and doubles by value, so 2.0 selects the third code, while 2.5
    // selects none.
    const bool equal = integral ? value.asInt() == enums_[i] : value.asDouble() == static_cast<double>(enums_[i]);
    if (equal) return codes_[i];
  }
  return std::nullopt;
}

Value NLAbstractEnumSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  // A range outside the data gives a null Value, not the unknown code.
  if (!nlRangeInside(data, offset, len)) return {};
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = begin + static_cast<std::ptrdiff_t>(len);
  for (size_t i = 0; i < codes_.size(); ++i) {
    // The lengths must match too, so a one-byte range never matches a two-byte code; the first
    // matching code wins.
    if (std::equal(begin, end, codes_[i].begin(), codes_[i].end())) return Value(enums_[i]);
  }
  return unknownCode();
}

Value NLPrintResultSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  // Without this check, empty data would match no code and decode to 13; here it decodes to
  // nothing.
  if (data.empty()) return {};
  return NLAbstractEnumSerializer::unpack(data, offset, len);
}
