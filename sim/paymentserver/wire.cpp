/*
 * Converts between wire texts and values: query strings into ordered key and value items, bytes to
 * and from hex, MD5 digests, yuan text to and from fen, plus checks for digits, mobiles and plain
 * ids and a card mask. XmlWriter appends to one string and keeps a stack of open element names;
 * every text and attribute value it writes goes through xmlEscape, which keeps only well-formed
 * UTF-8 that XML allows. elementsAt reads back only the narrow XML the writer produces and finds
 * elements by a slash-separated path from the root. xmlText returns the first match's raw content,
 * and editXml rewrites every match.
 */
#include "sim/paymentserver/wire.h"

#include <openssl/evp.h>

#include <array>

namespace sim::wire {
namespace {

// Value of one hex digit in either case; -1 marks any other character, which every caller here
// treats as a refusal.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence at text[i] and its code point, or 0 when the bytes
// there are not a well-formed sequence.
size_t decodeUtf8(std::string_view text, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused rather than read past the end.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point each length may carry, indexed by len, so overlong forms are refused: C0
  // 80 decodes to 0, below kMin[2] = 0x80, and gives 0. Surrogates and values past 0x10FFFF are
  // refused too.
  static constexpr std::array<uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The characters XML 1.0 permits; xmlEscape drops all others, such as control characters below
// 0x20 other than tab, newline and carriage return.
bool allowedInXml(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

// Turns each %XY into the byte XY and copies everything else, '+' included, unchanged. A '%'
// without two hex digits after it fails the whole text: "a%4" and "a%zz" both give nullopt, while
// "a%41" gives "aA".
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Splits on '&' and then on the first '=' of each pair, keeping order and duplicates. Empty pairs,
// as from "a=1&&b=2" or a trailing '&', are skipped; a pair without '=' gets an empty value, and
// "a=b=c" gives key "a" and value "b=c". An empty text gives an empty query. More than kMaxItems
// pairs or a bad escape fails, with a reason when one is asked for.
std::optional<Query> Query::parse(std::string_view text, std::string* reason) {
  Query query;
  size_t start = 0;
  // <= so the last pair, which has no '&' after it, is also read; start then passes the end and
  // the loop stops.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    // Checked before adding, so exactly kMaxItems pairs are accepted and one more fails.
    if (query.items_.size() == kMaxItems) {
      if (reason) *reason = "too many parameters";
      return std::nullopt;
    }
    const size_t eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq));
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) {
      if (reason) *reason = "malformed escape";
      return std::nullopt;
    }
    query.items_.push_back({std::move(*key), std::move(*value)});
  }
  return query;
}

// Linear search returning the first item with the key, so with duplicates the earliest wins; the
// pointer is valid only while the query is alive and unchanged.
const std::string* Query::find(std::string_view key) const {
  for (const auto& item : items_) {
    if (item.key == key) return &item.value;
  }
  return nullptr;
}

// A missing key and an empty value both give an empty string; find tells them apart.
std::string Query::value(std::string_view key) const {
  const std::string* v = find(key);
  return v ? *v : std::string();
}

// Compares every pair of items and returns the first key that appears again later, or null;
// quadratic, but bounded by kMaxItems.
const std::string* Query::duplicateKey() const {
  for (size_t i = 0; i < items_.size(); ++i) {
    for (size_t j = i + 1; j < items_.size(); ++j) {
      if (items_[i].key == items_[j].key) return &items_[i].key;
    }
  }
  return nullptr;
}

// Each byte becomes two digits, high nibble first: byte 0x3A gives "3A" or "3a".
std::string toHex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

// Odd length or any non-hex digit fails the whole text; an empty text gives an empty string.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexValue(hex[i]);
    const int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// True for an empty text, since no character fails.
bool isHex(std::string_view text) {
  for (char c : text) {
    if (hexValue(c) < 0) return false;
  }
  return true;
}

// The 16-byte MD5 digest as 32 uppercase hex characters.
std::string md5UpperHex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return toHex(std::string_view(reinterpret_cast<const char*>(digest), length), true);
}

// Accepts 1 to 10 whole digits and, after a dot, 1 or 2 fraction digits; signs, spaces, "12." and
// ".5" fail. One fraction digit counts as tenths: "12.5" gives 1200 + 50 = 1250 fen, "12.05" gives
// 1205. Ten digits times 100 stays far below the int64 limit.
std::optional<int64_t> parseAmountFen(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (!isDigits(whole, 10)) return std::nullopt;
  if (dot != std::string_view::npos && !isDigits(fraction, 2)) return std::nullopt;
  int64_t fen = 0;
  for (char c : whole) fen = fen * 10 + (c - '0');
  fen *= 100;
  if (!fraction.empty()) fen += (fraction[0] - '0') * 10;
  if (fraction.size() == 2) fen += fraction[1] - '0';
  return fen;
}

// Splits the magnitude into yuan and two-digit fen: 1250 gives "12.50", 5 gives "0.05", -5 gives
// "-0.05". The magnitude is taken in unsigned arithmetic so the most negative int64 does not
// overflow when negated.
std::string formatFen(int64_t fen) {
  const bool negative = fen < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(fen) : static_cast<uint64_t>(fen);
  std::string cents = std::to_string(magnitude % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + cents;
}

// Empty text and text longer than maxLength fail; only ASCII digits pass.
bool isDigits(std::string_view text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Eleven digits beginning with '1'.
bool isMobile(std::string_view text) {
  return text.size() == 11 && text[0] == '1' && isDigits(text, 11);
}

// Non-empty, at most maxLength, and made only of ASCII letters, digits, '-' and '_'; signature
// file names rely on this to hold no path separator or dot.
bool isPlainId(std::string_view text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Keeps the first six and last four of a number longer than ten: a 16-digit number shows six '*'
// between them. Numbers of 5 to 10 keep only the last four, and 4 or fewer are all '*'.
std::string maskCardNumber(std::string_view number) {
  if (number.size() <= 4) return std::string(number.size(), '*');
  if (number.size() <= 10) {
    return std::string(number.size() - 4, '*') + std::string(number.substr(number.size() - 4));
  }
  return std::string(number.substr(0, 6)) + std::string(number.size() - 10, '*') +
         std::string(number.substr(number.size() - 4));
}

// Walks the text by UTF-8 sequence: broken sequences and characters XML does not allow are
// dropped, the five markup characters become entities, and everything else is copied byte for
// byte, so any input yields text fit to place in an element or attribute.
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t len = decodeUtf8(text, i, cp);
    if (len == 0) {  // a broken byte is dropped, the rest goes on
      ++i;
      continue;
    }
    if (allowedInXml(cp)) {
      switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.append(text.substr(i, len));
      }
    }
    i += len;
  }
  return out;
}

// Every document starts with the UTF-8 XML declaration, which elementsAt skips when reading it
// back.
XmlWriter::XmlWriter() : out_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {}

// The name goes out as given and only the attribute value is escaped; the name is pushed on open_
// so close and finish know which end tag to write.
XmlWriter& XmlWriter::open(std::string_view name, std::string_view attribute,
                           std::string_view attributeValue) {
  out_ += "<";
  out_ += name;
  if (!attribute.empty()) {
    out_ += " ";
    out_ += attribute;
    out_ += "=\"";
    out_ += xmlEscape(attributeValue);
    out_ += "\"";
  }
  out_ += ">";
  open_.emplace_back(name);
  return *this;
}

// Closes the element opened last; with nothing open it does nothing.
XmlWriter& XmlWriter::close() {
  if (!open_.empty()) {
    out_ += "</" + open_.back() + ">";
    open_.pop_back();
  }
  return *this;
}

// A complete element in one call, not pushed on open_; its text is escaped.
XmlWriter& XmlWriter::leaf(std::string_view name, std::string_view text) {
  out_ += "<";
  out_ += name;
  out_ += ">";
  out_ += xmlEscape(text);
  out_ += "</";
  out_ += name;
  out_ += ">";
  return *this;
}

// Closes every element still open, innermost first, and hands over the text; out_ is moved out, so
// only the first finish returns the document.
std::string XmlWriter::finish() {
  while (!open_.empty()) close();
  return std::move(out_);
}

namespace {

// An element of a document as XmlWriter writes it: where it begins and ends,
// and what it holds (nothing for a self-closing one).
struct Span {
  // Offsets into the document: begin at '<' of the start tag, contentBegin just past its '>',
  // contentEnd at '<' of the end tag, end just past that tag's '>'. A self-closing element has the
  // last three equal, just past its '/>'.
  size_t begin = 0, contentBegin = 0, contentEnd = 0, end = 0;
  bool selfClosing = false;
};

// The element names the writer writes and this reading takes.
bool isName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The elements at the path, in document order; nullopt when the document is
// not one the writer writes (see editXml).
std::optional<std::vector<Span>> elementsAt(std::string_view document, std::string_view path) {
  std::vector<Span> found;
  std::string current;          // the path of the element open last ("response/header")
  std::vector<size_t> lengths;  // of `current` before each open element was added
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t at = 0;
  const auto skipSpace = [&] {
    while (at < document.size() && isSpace(document[at])) ++at;
  };

  skipSpace();
  if (document.substr(at, 5) == "<?xml") {  // the declaration the writer starts with
    const size_t end = document.find("?>", at);
    if (end == std::string_view::npos) return std::nullopt;
    at = end + 2;
    skipSpace();
  }
  if (at >= document.size()) return std::nullopt;
  bool rootDone = false;
  while (at < document.size()) {
    // Text goes up to the next tag: none outside the root, no bare ">".
    const size_t open = document.find_first_of("<>", at);
    if (open == std::string_view::npos || document[open] == '>') return std::nullopt;
    // Text is allowed only inside the root: any non-space character before the root or after it
    // makes the document unreadable.
    if (lengths.empty() && open != at) return std::nullopt;
    const size_t close = document.find_first_of("<>", open + 1);
    if (close == std::string_view::npos || document[close] != '>') return std::nullopt;
    std::string_view tag = document.substr(open + 1, close - open - 1);
    while (!tag.empty() && isSpace(tag.back())) tag.remove_suffix(1);
    if (tag.empty()) return std::nullopt;
    if (tag.front() == '/') {  // an end tag: of the element open last
      if (lengths.empty()) return std::nullopt;
      // The name of the element open last is what follows the '/' added with it; at the root there
      // is no '/', so it starts at 0.
      const size_t from = lengths.back() == 0 ? 0 : lengths.back() + 1;
      if (std::string_view(current).substr(from) != tag.substr(1)) return std::nullopt;
      // An element at the path cannot hold another at the same path, so the one closing here is
      // the last one pushed to found.
      if (current == path) {
        found.back().contentEnd = open;
        found.back().end = close + 1;
      }
      current.resize(lengths.back());
      lengths.pop_back();
    } else {
      if (rootDone) return std::nullopt;  // a second root
      const bool selfClosing = tag.back() == '/';
      if (selfClosing) tag.remove_suffix(1);
      const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
      if (!isName(name)) return std::nullopt;  // "<!--", "<?", "<![CDATA[" and the like
      lengths.push_back(current.size());
      if (!current.empty()) current += '/';
      current += name;
      // Content offsets start equal at the end of the start tag; an end tag, if one comes, moves
      // contentEnd and end.
      if (current == path) found.push_back(Span{open, close + 1, close + 1, close + 1, selfClosing});
      if (selfClosing) {
        current.resize(lengths.back());
        lengths.pop_back();
      }
    }
    at = close + 1;
    // Back at depth zero after the root's end tag or a self-closing root; only spaces may follow,
    // and any further tag fails as a stray end tag or a second root.
    if (lengths.empty()) {
      rootDone = true;
      skipSpace();
    }
  }
  // An unclosed root leaves rootDone false and fails.
  if (!rootDone) return std::nullopt;
  return found;
}

}  // namespace

// Content of the first element at the path exactly as it stands, entities included, and empty for
// a self-closing one; nullopt when the document is unreadable or holds no such element.
std::optional<std::string> xmlText(std::string_view document, std::string_view path) {
  const auto found = elementsAt(document, path);
  if (!found || found->empty()) return std::nullopt;
  const Span& first = found->front();
  return std::string(document.substr(first.contentBegin, first.contentEnd - first.contentBegin));
}

// Applies one edit to every element at the path and returns the new document; no match returns it
// unchanged, an unreadable document gives nullopt. text is the new content for Replace and Follow
// and the copy's name for Copy, where empty means the same name; Remove, Empty and Pad ignore it.
std::optional<std::string> editXml(std::string_view document, std::string_view path, XmlEdit edit,
                                   std::string_view text) {
  const auto found = elementsAt(document, path);
  if (!found) return std::nullopt;
  // The last name of the path: "response/header" gives "header"; a one-name path gives the whole
  // path, which the root tests below use.
  const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::string_view copyName = text.empty() ? name : text;
  if (edit == XmlEdit::Copy && !isName(copyName)) return std::nullopt;
  const std::string element = "<" + std::string(name) + ">" + xmlEscape(text) + "</" + std::string(name) + ">";
  // From the last, so the places of those before stay.
  std::string out(document);
  for (auto it = found->rbegin(); it != found->rend(); ++it) {
    switch (edit) {
      case XmlEdit::Remove:
        out.erase(it->begin, it->end - it->begin);
        break;
      case XmlEdit::Empty:
        out.erase(it->contentBegin, it->contentEnd - it->contentBegin);
        break;
      case XmlEdit::Pad:
        if (it->selfClosing) break;  // nothing to pad
        out.insert(it->contentEnd, "\n");
        // Inserted at contentEnd first so that the later insertion at contentBegin does not shift
        // it.
        out.insert(it->contentBegin, "\n  ");
        break;
      case XmlEdit::Replace:
        if (it->selfClosing) {
          // A self-closing element has no content to replace, so it becomes a full element holding
          // the text.
          out.replace(it->begin, it->end - it->begin, element);
        } else {
          out.replace(it->contentBegin, it->contentEnd - it->contentBegin, xmlEscape(text));
        }
        break;
      case XmlEdit::Follow:
        if (name.size() == path.size()) break;  // beside the root: a second root
        out.insert(it->end, element);
        break;
      case XmlEdit::Copy: {
        if (name.size() == path.size()) break;  // beside the root: a second root
        // Its start tag past the name (attributes, "/>" or ">"), then what it
        // holds and an end tag of the copy's name.
        const size_t afterName = it->begin + 1 + name.size();
        std::string copy = "<" + std::string(copyName);
        copy += document.substr(afterName, it->contentBegin - afterName);
        if (!it->selfClosing) {
          copy += document.substr(it->contentBegin, it->contentEnd - it->contentBegin);
          copy += "</" + std::string(copyName) + ">";
        }
        out.insert(it->end, copy);
        break;
      }
    }
  }
  return out;
}

}  // namespace sim::wire
