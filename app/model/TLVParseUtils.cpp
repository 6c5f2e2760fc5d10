#include "app/model/TLVParseUtils.h"

#include "platform/foundation/log.h"

namespace {

constexpr std::string_view kTlvLogTag = "TLVParseUtils";

// Any character that is no hexadecimal digit counts as 0 (platform::hex::decode
// would refuse the whole text; field 55 is cut as it comes).
uint8_t digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

// The byte of the two digits at position; the caller checks the bounds.
uint8_t byteAt(std::string_view text, size_t position) {
  return static_cast<uint8_t>(digit(text[position]) << 4 | digit(text[position + 1]));
}

}  // namespace

std::string TLVParseUtils::getUnionTag(std::string_view text, size_t position) const {
  if (position > text.size() || text.size() - position < 2) return {};
  size_t length = (byteAt(text, position) & 0x1F) == 0x1F ? 4 : 2;
  if (text.size() - position < length) return {};
  return std::string(text.substr(position, length));
}

std::optional<LPositon> TLVParseUtils::getUnionLAndPosition(std::string_view text, size_t position) const {
  if (position > text.size() || text.size() - position < 2) return std::nullopt;
  uint8_t b = byteAt(text, position);
  if (!(b & 0x80)) return LPositon{b, static_cast<int64_t>(position + 2)};
  size_t count = b & 0x7F;
  if (count > kMaxLengthBytes) return std::nullopt;
  size_t start = position + 2;
  if (text.size() - start < 2 * count) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | byteAt(text, start + 2 * i);
  // A length beyond the int64 range cannot be a value in any text.
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return LPositon{static_cast<int64_t>(value), static_cast<int64_t>(start + 2 * count)};
}

std::vector<TLV> TLVParseUtils::builderTLV(std::string_view text) const {
  std::vector<TLV> out;
  size_t position = 0;
  while (position < text.size()) {
    std::string tag = getUnionTag(text, position);
    if (tag.empty()) break;
    platform::log::debug(kTlvLogTag, "hex tag :" + tag);
    if (tag == "00" || tag == "0000") {
      position += tag.size();
      continue;
    }
    auto length = getUnionLAndPosition(text, position + tag.size());
    if (!length) break;
    platform::log::debug(kTlvLogTag, "value len :" + std::to_string(length->vl));
    size_t start = static_cast<size_t>(length->position);
    uint64_t digits = static_cast<uint64_t>(length->vl);
    if (digits > (text.size() - start) / 2) break;  // the value runs past the end
    digits *= 2;
    // The value itself is not logged: field 55 may carry card data.
    out.push_back(TLV{std::move(tag), std::string(text.substr(start, digits)), length->vl});
    position = start + digits;
  }
  return out;
}

std::vector<TLV> TLVParseUtils::saxUnionField55_2List(std::string_view field55) const {
  return builderTLV(field55);
}
