#pragma once
// The BER-TLV coding every simulated reader reads and writes its EMV data in,
// written from the coding rules apart from the product's, so that a mistake in
// one does not pass in the other.
//
// A tag is one byte, or more when its low five bits are all set: then bytes
// follow up to the first without its high bit. A length is one byte below 80,
// or 81 and one byte, or 82 and two bytes (high first). Tags stand either as
// their bytes, or as a number of up to four bytes (9F26 for 9F 26).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace sim::tlv {

using platform::Bytes;

// --- The pieces ---------------------------------------------------------------

// The tag at `at`, with `at` moved past it; nullopt when the data ends before
// or inside it.
std::optional<Bytes> readTag(const Bytes& data, size_t& at);
// The length at `at`, with `at` moved past it; nullopt when the data ends
// inside it or it is of another form (80, 83 and up). With `longForms` false
// only the one-byte form is taken.
std::optional<size_t> readLength(const Bytes& data, size_t& at, bool longForms = true);
// The shortest form of `n`: one byte, 81 xx or 82 xx xx.
void appendLength(Bytes& out, size_t n);

// A tag number's bytes, without its leading zero bytes (a zero tag is one 00).
Bytes tagBytes(uint32_t tag);
// The number of a tag of up to four bytes; nullopt for a longer one.
std::optional<uint32_t> tagNumber(const Bytes& tag);

// --- Elements with their tags as written ---------------------------------------

using Item = std::pair<Bytes, Bytes>;  // tag, value

// The element at `at`, with `at` moved past it; nullopt when it is cut short.
std::optional<Item> readItem(const Bytes& data, size_t& at, bool longForms = true);
// Every element, in order; nullopt when any runs short.
std::optional<std::vector<Item>> readItems(const Bytes& data);
// The value of the first element with `tag`; nullopt when there is none or
// any element runs short.
std::optional<Bytes> find(const Bytes& data, const Bytes& tag);
void append(Bytes& out, const Bytes& tag, const Bytes& value);
Bytes write(const std::vector<Item>& items);

// --- Elements with tag numbers ---------------------------------------------------

struct Element {
  uint32_t tag = 0;
  Bytes value;
};

// Every element, in order; 00 and FF bytes between elements are padding and
// skipped. nullopt for malformed data (a cut tag, length or value, a tag of
// more than four bytes).
std::optional<std::vector<Element>> parse(const Bytes& data);
// Tags written one after another (a tag list such as a DOL without lengths).
std::optional<std::vector<uint32_t>> parseTags(const Bytes& data);
void append(Bytes& out, uint32_t tag, const Bytes& value);
Bytes encode(uint32_t tag, const Bytes& value);
Bytes encode(const std::vector<Element>& elements);
// The first value of `tag`, if any.
std::optional<Bytes> find(const std::vector<Element>& elements, uint32_t tag);

}  // namespace sim::tlv
