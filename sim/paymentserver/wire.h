#pragma once
// The server's own reading and writing of the wire: query strings, percent
// escapes, hex, amounts in yuan, the XML reply writer and MD5 texts. Nothing here
// is shared with the app's client, so a mistake in one cannot hide in the other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::wire {

// Percent escapes decoded; "+" stays "+" (the client percent-encodes, it does not
// form-encode). A "%" not followed by two hex digits is malformed: nullopt.
std::optional<std::string> percentDecode(std::string_view text);

// A request's query, pairs kept in wire order.
class Query {
 public:
  struct Item {
    std::string key;
    std::string value;
  };

  // Splits at "&", each pair at its first "=" (a pair without "=" is a key with
  // an empty value), decodes keys and values. Empty pairs are skipped. Nullopt
  // (with a reason) for a malformed escape or more than kMaxItems pairs.
  static std::optional<Query> parse(std::string_view text, std::string* reason = nullptr);
  static constexpr size_t kMaxItems = 64;

  // The first value of the key, or nullptr.
  const std::string* find(std::string_view key) const;
  // The first value, or "" when absent.
  std::string value(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The first key that appears more than once, or nullptr.
  const std::string* duplicateKey() const;
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

// The peer's own hex code, not platform::hex: the client it tests uses that one.
std::string toHex(std::string_view bytes, bool upper = false);
// Even length and hex digits only (either case), else nullopt.
std::optional<std::string> fromHex(std::string_view hex);
bool isHex(std::string_view text);

// 32 hex digits of the MD5 of the text, upper case.
std::string md5UpperHex(std::string_view text);

// An amount in yuan: 1 to 10 integer digits, optionally "." and 1 or 2 digits.
// Answers fen; nullopt for anything else (signs, blanks, exponents, "1.").
std::optional<int64_t> parseAmountFen(std::string_view text);
// Fen as yuan with two decimals ("0.05", "1024.50").
std::string formatFen(int64_t fen);

// "^1[0-9]{10}$": the mobile numbers the merchant accounts use.
bool isMobile(std::string_view text);
// Digits only, 1 to maxLength of them.
bool isDigits(std::string_view text, size_t maxLength);
// Letters, digits, "-" and "_" only, 1 to maxLength of them: ids that may become
// part of a file name.
bool isPlainId(std::string_view text, size_t maxLength);
// First 6 and last 4 characters with "*" between; 10 or fewer characters show
// only the last 4.
std::string maskCardNumber(std::string_view number);

// Text made safe as XML character data or attribute value: markup characters
// escaped, characters that XML 1.0 forbids (controls, broken UTF-8) dropped.
std::string xmlEscape(std::string_view text);

// A small XML writer: elements, text leaves and one optional attribute.
class XmlWriter {
 public:
  XmlWriter();  // starts with the XML declaration
  XmlWriter& open(std::string_view name, std::string_view attribute = {},
                  std::string_view attributeValue = {});
  XmlWriter& close();
  XmlWriter& leaf(std::string_view name, std::string_view text);
  // Closes what is still open and answers the document.
  std::string finish();

 private:
  std::string out_;
  std::vector<std::string> open_;
};

// An edit of a document as XmlWriter writes it: every element at `path`, its
// names from the root down ("response/header/succeed"), taken out (Remove),
// emptied of what it holds ("<errMsg></errMsg>", Empty), what it holds put
// between whitespace, a newline and an indent before and a newline after
// (Pad; a self-closing one stays), what it holds replaced by `text` (Replace),
// or followed by a second element of its name holding `text` (Follow); `text`
// is escaped as the writer escapes it. Or followed by a copy of itself,
// attributes and all it holds as written, named `text` (Copy; empty: its own
// name), so that later edits can reach the copy alone by that name. The rest
// stays byte for byte: since the writer escapes every "<" and ">" of a text,
// each one in the document is markup, and tags alone need reading. The
// document unchanged when no element is at the path (or for Follow and Copy,
// the root: a second root); nullopt when it is not such a document (empty,
// plain text, JSON, tags that do not match, markup the writer never writes)
// or a Copy's `text` is no element name.
enum class XmlEdit { Remove, Empty, Pad, Replace, Follow, Copy };
std::optional<std::string> editXml(std::string_view document, std::string_view path, XmlEdit edit,
                                   std::string_view text = {});
// What the first element at `path` holds, as written (escapes kept); nullopt
// without one or for a document editXml does not take.
std::optional<std::string> xmlText(std::string_view document, std::string_view path);

}  // namespace sim::wire
