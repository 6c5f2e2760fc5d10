/*
 * Implements the shared text helpers over UTF-8 input, converting to UTF-16 units or code points
 * where a check needs them. Pinyin readings come from the qv_pinyin table; when a character has
 * several readings, its GB18030 code picks one through the initial ranges below. Emoji detection
 * groups each code point with the combining marks after it and judges each group. Digests and
 * random bytes come from OpenSSL, and hex text from platform::hex.
 */
#include "app/util/QVString.h"

#include "platform/net/url_encoding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <random>

#include "app/util/pinyin_table.h"
#include "platform/foundation/hex.h"
#include "platform/foundation/text.h"

namespace {

// The first-level GB 2312 characters are laid out in pinyin order, so a
// character's two-byte GB code tells its initial.
struct GbRange {
  char letter;
  unsigned first, last;
};
// Both ends of each range are inclusive and the ranges are scanned in order, so the first range
// holding a code decides; a code outside every range has no initial.
constexpr GbRange kGbInitials[] = {
    {'a', 0xB0A1, 0xB0C4}, {'b', 0xB0C5, 0xB2C0}, {'c', 0xB2C1, 0xB4ED}, {'d', 0xB4EE, 0xB6E9},
    {'e', 0xB6EA, 0xB7A1}, {'f', 0xB7A2, 0xB8C0}, {'g', 0xB8C1, 0xB9FD}, {'h', 0xB9FE, 0xBBF6},
    {'j', 0xBBF7, 0xBFA5}, {'k', 0xBFA6, 0xC0AB}, {'l', 0xC0AC, 0xC2E7}, {'m', 0xC2E8, 0xC4C2},
    {'n', 0xC4C3, 0xC5B5}, {'o', 0xC5B6, 0xC5BD}, {'p', 0xC5BE, 0xC6D9}, {'q', 0xC6DA, 0xC8BA},
    {'r', 0xC8BB, 0xC8F5}, {'s', 0xC8F6, 0xCBF9}, {'t', 0xCBFA, 0xCDD9}, {'w', 0xCDDA, 0xCEF3},
    {'x', 0xCEF4, 0xD1B8}, {'y', 0xD1B9, 0xD4D0}, {'z', 0xD4D1, 0xD7F9},
};

// Lower-case initial from the GB code, 0 when the character has none there.
char gbInitial(char16_t unit) {
  std::string utf8;
  platform::text::appendUtf8(utf8, unit);
  auto gb = platform::text::encode(utf8, platform::text::Encoding::GB18030);
  // Only a two-byte encoding is looked up, so a character the encoder cannot map, or encodes in
  // one or four bytes, gives 0.
  if (!gb || gb->size() != 2) return 0;
  const unsigned code = (unsigned{(*gb)[0]} << 8) | (*gb)[1];
  for (const GbRange& r : kGbInitials) {
    if (code >= r.first && code <= r.last) return r.letter;
  }
  return 0;
}

// Among several readings the one matching the GB initial wins; the last
// reading is the fallback.
std::string_view chooseReading(std::string_view readings, char initial) {
  // Each pass tests the text before the next '|' and then drops it; once no '|' remains, the rest
  // is returned unchecked. With "a|b" and initial 'b', "a" is skipped and "b" returned; with
  // initial 0 the last reading always wins.
  while (true) {
    const size_t bar = readings.find('|');
    if (bar == std::string_view::npos) return readings;
    std::string_view candidate = readings.substr(0, bar);
    if (initial != 0 && !candidate.empty() && candidate[0] == initial) return candidate;
    readings.remove_prefix(bar + 1);
  }
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Marks that join the character before them into one composed sequence.
bool isCombining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

bool isEmojiSequence(const std::u16string& seq) {
  const char16_t h = seq[0];
  if (h >= 0xD800 && h <= 0xDBFF) {
    if (seq.size() < 2) return false;
    // A high surrogate and the unit after it are joined back into one code point before the range
    // check.
    const char32_t cp = (char32_t{h} - 0xD800) * 0x400 + (char32_t{seq[1]} - 0xDC00) + 0x10000;
    return cp >= 0x1D000 && cp <= 0x1F77F;
  }
  // A BMP base followed by marks counts only when the first mark is U+20E3, the combining
  // enclosing keycap.
  if (seq.size() > 1) return seq[1] == 0x20E3;
  return (h >= 0x2100 && h <= 0x27FF) || (h >= 0x2934 && h <= 0x2935) || (h >= 0x2B05 && h <= 0x2B07) ||
         (h >= 0x3297 && h <= 0x3299) || h == 0x00A9 || h == 0x00AE || h == 0x2B1B || h == 0x2B1C ||
         h == 0x2B50 || h == 0x2B55 || h == 0x3030 || h == 0x303D;
}

}  // namespace

std::string QVString::stringByURLEncoding(std::string_view text) { return platform::net::percentEncode(text); }

std::optional<std::string> QVString::stringByURLDecoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // '+' becomes a space before escapes are read, so an escaped "%2B" still yields a literal '+':
    // "a%2Bb+c" gives "a+b c".
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Fewer than three characters from the '%' is a truncated escape, such as a trailing "%4",
      // and fails the whole decode.
      if (text.size() - i < 3) return std::nullopt;
      const int hi = platform::hex::digitValue(text[i + 1]);
      const int lo = platform::hex::digitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  // UTF-8 validity is checked once at the end, so a character split over several escapes is
  // assembled before it is judged.
  if (!platform::text::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> QVString::stringByMD5Encoding(std::string_view text) {
  // The empty check comes before the cut at the first zero byte, so a text starting with '\0' is
  // hashed as empty input rather than giving nil.
  if (text.empty()) return std::nullopt;
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  return platform::hex::encode(std::span(digest.data(), length), platform::hex::Letters::Lower);
}

std::string QVString::pinyin(std::string_view text) {
  std::string out;
  // Works on UTF-16 units, so the two halves of a character outside the BMP are looked up one at a
  // time.
  for (char16_t unit : platform::text::toUtf16(text)) {
    std::string_view readings = qv_pinyin::readings(unit);
    if (readings.empty()) {
      platform::text::appendUtf8(out, unit);  // a lone surrogate adds nothing
      continue;
    }
    std::string reading(chooseReading(readings, gbInitial(unit)));
    // Capitalises by shifting from 'a' to 'A', which needs every chosen reading to begin with a
    // lower-case ASCII letter.
    reading[0] = static_cast<char>(reading[0] - 'a' + 'A');
    out += reading;
  }
  return out;
}

std::optional<std::string> QVString::pinyinFirstLetters(std::string_view text, bool all) {
  if (text.empty()) return std::nullopt;
  std::u16string units = platform::text::toUtf16(text);
  // Keeps only the first UTF-16 unit, so only the first character's initial is produced.
  if (!all) units.resize(1);
  std::string out;
  for (char16_t unit : units) {
    const char initial = qv_pinyin::initial(unit);
    if (initial != 0) {
      out += initial;
    } else {
      platform::text::appendUtf8(out, unit);
    }
  }
  return out;
}

bool QVString::isPinyinMatch(std::string_view text, std::string_view other) {
  // Both texts go through pinyin and lower-casing before the substring search, so letter case
  // never affects the match.
  const std::string needle = platform::text::toLower(pinyin(text));
  if (needle.empty()) return false;
  return platform::text::toLower(pinyin(other)).find(needle) != std::string::npos;
}

std::string QVString::stringByRemovingBlankCharacters(std::string_view text) {
  std::string out;
  for (char32_t c : platform::text::codePoints(text)) {
    if (!isWhiteSpace(c)) platform::text::appendUtf8(out, c);
  }
  return out;
}

bool QVString::containsEmoji(std::string_view text) {
  const std::u32string cps = platform::text::codePoints(text);
  // Each group is a base code point plus the combining marks that follow it, rebuilt as UTF-16
  // because isEmojiSequence reads surrogate form.
  for (size_t i = 0; i < cps.size();) {
    std::u16string sequence;
    platform::text::appendUtf16(sequence, cps[i++]);
    while (i < cps.size() && isCombining(cps[i])) platform::text::appendUtf16(sequence, cps[i++]);
    if (isEmojiSequence(sequence)) return true;
  }
  return false;
}

std::string QVString::UUIDString() {
  std::array<unsigned char, 16> b{};
  // When OpenSSL cannot supply the bytes, std::random_device fills them instead.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out = platform::hex::encode(b);
  // Each insertion shifts the later text by one, so these positions already count the dashes
  // before them: 32 digits become groups of 8-4-4-4-12, 36 characters.
  for (size_t at : {8, 13, 18, 23}) out.insert(at, 1, '-');
  return out;
}

std::optional<std::string> QVString::hexStringWithData(const std::optional<platform::Bytes>& data) {
  if (!data) return std::nullopt;
  return platform::hex::encode(*data, platform::hex::Letters::Lower);
}
