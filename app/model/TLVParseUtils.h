#pragma once
// Cuts a field-55 text (hexadecimal digits of concatenated BER-TLV elements)
// into an ordered list of tag, value and length. Constructed elements are not
// opened: a template's value stays one hexadecimal text. Single 00 bytes
// between elements are padding and skipped.
//
// The parser never reads past the text: an element that runs past the end (a
// tag, a length or a value cut short, an odd digit count) or a length of more
// than 8 length bytes ends the list with the records read before it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TLV {
  std::string tag;    // 2 or 4 hexadecimal digits, as in the input
  std::string value;  // hexadecimal digits, as in the input
  int64_t length = 0;  // value length in bytes
};

// A length read: the value length in bytes and the character index at which the value starts.
struct LPositon {
  int64_t vl = 0;
  int64_t position = 0;
};

class TLVParseUtils {
 public:
  std::vector<TLV> saxUnionField55_2List(std::string_view field55) const;
  std::vector<TLV> builderTLV(std::string_view field55) const;
  // The tag starting at the character position; "" when it runs past the end.
  std::string getUnionTag(std::string_view text, size_t position) const;
  // The length starting at the character position; nullopt when it runs past
  // the end or has more than 8 length bytes.
  std::optional<LPositon> getUnionLAndPosition(std::string_view text, size_t position) const;

  static constexpr size_t kMaxLengthBytes = 8;
};
