/*
 * Converts and inspects text held as UTF-8 byte strings. nextCodePoint is the one decoder
 * underneath length, slicing, validation, code-point and UTF-16 output, trimming and blank
 * skipping; each malformed byte counts as one unit and comes out as U+FFFD where text is produced.
 * Conversion to and from other encodings goes through iconv, one descriptor per call, and decoded
 * output is checked again as UTF-8. The number and boolean readers skip leading blanks, read only
 * a leading prefix and return 0 or false when none is found. The only shared state is the cached C
 * locale.
 */
#include "platform/foundation/text.h"

#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace platform::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`. Malformed input (stray or
// missing continuation bytes, overlong forms, surrogates, values above
// U+10FFFF, a sequence cut by the end) yields nullopt and advances by one byte.
std::optional<char32_t> nextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t need;
  char32_t cp;
  char32_t min;
  // The lead byte's high bits give the sequence length and its payload bits; min is the smallest
  // value that length may encode, so overlong forms can be rejected below.
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // s.size() - i counts the lead byte too, so a 2-byte lead as the last byte gives 1 <= 1 and is
  // reported as cut short.
  if (s.size() - i <= need) {
    ++i;
    return std::nullopt;
  }
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // All rejects advance by one byte only, so a following valid sequence is still decoded on the
  // next call.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += need + 1;
  return cp;
}

size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Index of the first byte after leading white space.
size_t skipSpaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    auto cp = nextCodePoint(s, next);
    // Stops at the first non-blank or malformed byte; i only moves past whole blank code points.
    if (!cp || !isBlank(*cp)) break;
    i = next;
  }
  return i;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading integer, saturated at [lo, hi].
int64_t leadingInteger(std::string_view s, int64_t lo, int64_t hi) {
  size_t i = skipSpaces(s);
  bool negative = false;
  // A sign right after the blanks is consumed; no digits after it yields 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate toward the sign so the most negative value needs no special case.
  int64_t v = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    int d = s[i] - '0';
    // (lo + d) / 10 truncates toward zero, i.e. rounds up: the exact bound.
    if (negative) {
      if (v < (lo + d) / 10) return lo;
      v = v * 10 - d;
    } else {
      if (v > (hi - d) / 10) return hi;
      v = v * 10 + d;
    }
  }
  return v;
}

const char* iconvName(Encoding e) {
  switch (e) {
    case Encoding::UTF8: return "UTF-8";
    case Encoding::ASCII: return "ASCII";
    case Encoding::GB18030: return "GB18030";
    case Encoding::GBK: return "GBK";
    case Encoding::Latin1: return "ISO-8859-1";
    case Encoding::UTF16BE: return "UTF-16BE";
    case Encoding::UTF16LE: return "UTF-16LE";
  }
  return "UTF-8";
}

// One whole conversion through a descriptor of its own (descriptors keep shift
// state and are not shared between threads). nullopt on any unconvertible or
// incomplete input.
std::optional<std::string> convert(const char* to, const char* from, const char* data, size_t size) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes per input byte plus slack covers most conversions; E2BIG below doubles the
  // buffer and resumes where iconv stopped.
  std::string out(size * 4 + 16, '\0');
  char* in = const_cast<char*>(data);  // iconv's signature; the input is not written
  size_t inLeft = size;
  size_t used = 0;
  bool ok = true;
  for (bool flushing = false;;) {
    char* dst = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t r =
        flushing ? iconv(cd, nullptr, nullptr, &dst, &outLeft) : iconv(cd, &in, &inLeft, &dst, &outLeft);
    // Recomputed before errno is checked, so bytes written before an E2BIG are kept when the
    // buffer grows.
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    ok = false;  // EILSEQ (not representable / malformed) or EINVAL (cut short)
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}

locale_t cLocale() {
  // Made once and kept for the process; strtod_l reads through it whatever locale the thread has.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

size_t utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto cp = nextCodePoint(utf8, i);
    // For "é" followed by U+1F600 this gives 1 + 2 = 3.
    n += cp ? unitsOf(*cp) : 1;
  }
  return n;
}

// start and length are in UTF-16 units. The end is clamped so an oversized length cannot wrap. A
// code point is copied only when all its units lie in [start, end), so a surrogate pair cut by
// either bound is dropped rather than split.
std::string utf16Substring(std::string_view utf8, size_t start, size_t length) {
  size_t end = length > SIZE_MAX - start ? SIZE_MAX : start + length;
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < utf8.size() && pos < end;) {
    size_t begin = i;
    auto cp = nextCodePoint(utf8, i);
    size_t units = cp ? unitsOf(*cp) : 1;
    if (pos >= start && pos + units <= end) {
      if (cp) {
        out.append(utf8.substr(begin, i - begin));
      } else {
        // A malformed byte in range takes one unit and is written as U+FFFD, so the result is
        // always valid UTF-8.
        appendUtf8(out, kReplacement);
      }
    }
    pos += units;
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (!nextCodePoint(bytes, i)) return false;
  }
  return true;
}

std::u32string codePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out.push_back(nextCodePoint(utf8, i).value_or(kReplacement));
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) appendUtf16(out, nextCodePoint(utf8, i).value_or(kReplacement));
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF append nothing.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendUtf16(std::u16string& out, char32_t cp) {
  // U+1F600 becomes 0xF600, giving 0xD800 + 0x3D and 0xDC00 + 0x200.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

std::optional<Bytes> encode(std::string_view utf8, Encoding to) {
  // Invalid UTF-8 fails before iconv is reached, even when the target is UTF-8.
  if (!isValidUtf8(utf8)) return std::nullopt;
  if (to == Encoding::UTF8) return Bytes(utf8.begin(), utf8.end());
  auto out = convert(iconvName(to), "UTF-8", utf8.data(), utf8.size());
  if (!out) return std::nullopt;
  return Bytes(out->begin(), out->end());
}

std::optional<std::string> decode(const Bytes& bytes, Encoding from) {
  return decode(bytes.data(), bytes.size(), from);
}

std::optional<std::string> decode(const uint8_t* data, size_t size, Encoding from) {
  // Empty input succeeds before the null check, so a null pointer with size 0 gives an empty
  // string.
  if (size == 0) return std::string();
  if (data == nullptr) return std::nullopt;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (from == Encoding::UTF8) {
    if (!isValidUtf8(in)) return std::nullopt;
    return std::string(in);
  }
  auto out = convert("UTF-8", iconvName(from), in.data(), in.size());
  // The iconv output is checked again, so the result is always valid UTF-8.
  if (!out || !isValidUtf8(*out)) return std::nullopt;
  return out;
}

// Saturated at the int32 bounds before the cast, so the cast never wraps.
int32_t intValue(std::string_view s) { return static_cast<int32_t>(leadingInteger(s, INT32_MIN, INT32_MAX)); }

int64_t longLongValue(std::string_view s) { return leadingInteger(s, INT64_MIN, INT64_MAX); }

double doubleValue(std::string_view s) {
  size_t i = skipSpaces(s);
  size_t begin = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent counts only with at least one digit: "1e" reads as 1.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  // Only the checked prefix reaches strtod, so "inf", "nan" and hex floats
  // never parse; the C locale keeps '.' the decimal point. Overflow gives
  // ±HUGE_VAL, underflow 0 (or the nearest subnormal).
  std::string prefix(s.substr(begin, i - begin));
  return strtod_l(prefix.c_str(), nullptr, cLocale());
}

bool boolValue(std::string_view s) {
  size_t i = skipSpaces(s);
  if (i >= s.size()) return false;
  char c = s[i];
  // Only the first non-blank character is looked at for these letters, so "yes", "true" and "t"
  // are all true.
  if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
  if (c == '+' || c == '-') ++i;
  while (i < s.size() && s[i] == '0') ++i;
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

bool isBlank(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trimBlanks(std::string_view utf8) {
  size_t begin = utf8.size();
  size_t end = 0;
  for (size_t i = 0; i < utf8.size();) {
    const size_t at = i;
    const std::optional<char32_t> cp = nextCodePoint(utf8, i);
    // Malformed bytes count as non-blank, so they are kept inside the result.
    if (cp && isBlank(*cp)) continue;
    if (begin == utf8.size()) begin = at;
    end = i;
  }
  return begin < end ? std::string(utf8.substr(begin, end - begin)) : std::string();
}

std::string trim(std::string_view s) {
  // Only these four ASCII characters are stripped, unlike trimBlanks, which uses isBlank.
  auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view ascii) {
  std::string out(ascii);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpper(std::string_view ascii) {
  std::string out(ascii);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // Compares by ASCII case folding only; other bytes must match exactly.
  return a.size() == b.size() && toLower(a) == toLower(b);
}

// substr clamps to s's length, so a prefix longer than s simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  // Matches are found left to right without overlap: replacing "aa" in "aaa" hits only at 0 and
  // keeps the last "a".
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace platform::text
