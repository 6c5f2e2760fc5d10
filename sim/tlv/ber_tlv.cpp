/*
 * Reads and writes BER-TLV data in two views: items that keep each tag's bytes as written, and
 * elements whose tags are folded into numbers of up to four bytes. readTag and readLength each
 * move a shared cursor `at`, and readItem joins them with the value bytes. readItems and parse
 * loop readItem to the end of the data and fail as a whole on any cut element. Going the other
 * way, tagBytes, appendLength and append build tag, length and value, and write and encode chain
 * them.
 */
#include "sim/tlv/ber_tlv.h"

namespace sim::tlv {

std::optional<Bytes> readTag(const Bytes& data, size_t& at) {
  if (at >= data.size()) return std::nullopt;
  Bytes tag{data[at++]};
  // Only a first byte with its low five bits all set starts a longer tag, so 5A stays one byte.
  if ((tag[0] & 0x1F) != 0x1F) return tag;
  // Each following byte is kept, and the loop stops after the first one whose high bit is clear:
  // 9F 26 ends at 26.
  do {
    if (at >= data.size()) return std::nullopt;
    tag.push_back(data[at]);
  } while (data[at++] & 0x80);
  return tag;
}

std::optional<size_t> readLength(const Bytes& data, size_t& at, bool longForms) {
  if (at >= data.size()) return std::nullopt;
  const uint8_t first = data[at++];
  if (first < 0x80) return first;
  // Only 81 and 82 are taken as long forms, and their low seven bits give the count of length
  // bytes, 1 or 2.
  if (!longForms || (first != 0x81 && first != 0x82)) return std::nullopt;
  const size_t count = first & 0x7F;
  // `at` is at most the size here, so subtracting cannot wrap.
  if (data.size() - at < count) return std::nullopt;
  size_t length = 0;
  for (size_t k = 0; k < count; ++k) length = length << 8 | data[at++];
  return length;
}

void appendLength(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xFF) {
    // 128 to 255 take the 81 form, so 200 is written 81 C8.
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
}

Bytes tagBytes(uint32_t tag) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (const uint8_t b = static_cast<uint8_t>(tag >> shift); b || !out.empty() || shift == 0) out.push_back(b);
  return out;
}

std::optional<uint32_t> tagNumber(const Bytes& tag) {
  if (tag.size() > 4) return std::nullopt;
  uint32_t n = 0;
  for (uint8_t b : tag) n = n << 8 | b;
  return n;
}

std::optional<Item> readItem(const Bytes& data, size_t& at, bool longForms) {
  auto tag = readTag(data, at);
  if (!tag) return std::nullopt;
  const auto length = readLength(data, at, longForms);
  // The value must lie wholly inside the data; a cut one fails the item.
  if (!length || data.size() - at < *length) return std::nullopt;
  Item item{std::move(*tag), Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(at + *length))};
  at += *length;
  return item;
}

std::optional<std::vector<Item>> readItems(const Bytes& data) {
  std::vector<Item> items;
  for (size_t at = 0; at < data.size();) {
    auto item = readItem(data, at);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

std::optional<Bytes> find(const Bytes& data, const Bytes& tag) {
  // The whole data is read first, so a malformed element anywhere, even after a match, makes the
  // lookup fail.
  const auto items = readItems(data);
  if (!items) return std::nullopt;
  for (const auto& [t, v] : *items)
    if (t == tag) return v;
  return std::nullopt;
}

void append(Bytes& out, const Bytes& tag, const Bytes& value) {
  out.insert(out.end(), tag.begin(), tag.end());
  appendLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

Bytes write(const std::vector<Item>& items) {
  Bytes out;
  for (const auto& [tag, value] : items) append(out, tag, value);
  return out;
}

std::optional<std::vector<Element>> parse(const Bytes& data) {
  std::vector<Element> out;
  for (size_t at = 0; at < data.size();) {
    // 00 and FF are skipped only where a tag would begin, so neither ever starts a tag here.
    if (data[at] == 0x00 || data[at] == 0xFF) {
      ++at;
      continue;
    }
    auto item = readItem(data, at);
    const auto tag = item ? tagNumber(item->first) : std::nullopt;
    if (!tag) return std::nullopt;
    out.push_back({*tag, std::move(item->second)});
  }
  return out;
}

std::optional<std::vector<uint32_t>> parseTags(const Bytes& data) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at < data.size();) {
    const auto tag = readTag(data, at);
    const auto number = tag ? tagNumber(*tag) : std::nullopt;
    // A tag list has no lengths, so each tag follows the last directly: 9F 02 5F 2A gives 0x9F02
    // and 0x5F2A.
    if (!number) return std::nullopt;
    out.push_back(*number);
  }
  return out;
}

void append(Bytes& out, uint32_t tag, const Bytes& value) { append(out, tagBytes(tag), value); }

Bytes encode(uint32_t tag, const Bytes& value) {
  Bytes out;
  append(out, tag, value);
  return out;
}

Bytes encode(const std::vector<Element>& elements) {
  Bytes out;
  for (const auto& e : elements) append(out, e.tag, e.value);
  return out;
}

std::optional<Bytes> find(const std::vector<Element>& elements, uint32_t tag) {
  for (const auto& e : elements)
    if (e.tag == tag) return e.value;
  return std::nullopt;
}

}  // namespace sim::tlv
