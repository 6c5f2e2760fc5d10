/*
 * Implements the loosely typed Value together with its insertion-ordered Dictionary, the
 * linear-time DictionaryBuilder, number-to-text helpers, a debug renderer and base64 coding.
 * Dictionary keeps its entries in a vector and finds keys by scanning; DictionaryBuilder pairs
 * such a dictionary with a hash index so decoders can add many keys without a scan per key. Value
 * keeps its alternatives in a variant whose index is cast straight to Type, so the enum and the
 * variant's alternative order must stay in step. Arrays and dictionaries sit behind shared
 * pointers but are cloned on every copy, so two Values never share a container; object handles
 * alone end up shared.
 */
#include "platform/foundation/value.h"

#include "platform/foundation/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

#include "platform/foundation/object.h"

namespace platform {

// ---------------------------------------------------------------- Dictionary

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // Goes through set(), so a key repeated in the list keeps its first position and takes its last
  // value: {{"a",1},{"b",2},{"a",3}} yields a=3 then b=2.
  for (const auto& e : entries) set(e.first, e.second);
}

// Replacing in place keeps the key's original slot, and only a new key is appended at the end.
// Each call scans all entries, so filling n keys this way costs on the order of n squared
// comparisons.
void Dictionary::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Skips the scan entirely; a key already present would be stored twice, and find() and get() would
// see only the earlier copy.
void Dictionary::appendNew(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

void Dictionary::reserve(size_t n) { entries_.reserve(n); }

// Returns the first entry whose key matches, in insertion order; the pointer stays valid only
// until the entry vector changes shape (a new key, erase, clear or reserve).
const Value* Dictionary::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

Value* Dictionary::find(std::string_view key) {
  for (auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

// Answers the shared static null rather than a temporary, so the returned reference outlives the
// call even for a missing key.
const Value& Dictionary::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value::null();
}

// Removes the first match only and shifts later entries down, keeping the remaining order; answers
// false when the key is absent.
bool Dictionary::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Sizes must match first. When both sides list the same keys in the same order, values are
// compared pairwise by index; otherwise each key of a is looked up in b, so {a:1,b:2} equals
// {b:2,a:1}.
bool operator==(const Dictionary& a, const Dictionary& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  // Fast path: same keys in the same order.
  bool sameOrder = true;
  for (size_t i = 0; i < a.entries_.size() && sameOrder; ++i) {
    sameOrder = a.entries_[i].first == b.entries_[i].first;
  }
  if (sameOrder) {
    for (size_t i = 0; i < a.entries_.size(); ++i) {
      if (!(a.entries_[i].second == b.entries_[i].second)) return false;
    }
    return true;
  }
  for (const auto& e : a.entries_) {
    const Value* other = b.find(e.first);
    if (!other || !(*other == e.second)) return false;
  }
  return true;
}

void DictionaryBuilder::add(std::string key, Value value) {
  // The index maps each key to its slot, recorded as the size before the append. Adding "a", "b",
  // then "a" again stores a→0 and b→1, and the third call overwrites slot 0, leaving the order a,
  // b. The key is copied into the index here, before it is moved into the dictionary.
  auto [it, inserted] = index_.try_emplace(key, dictionary_.size());
  if (inserted) {
    dictionary_.appendNew(std::move(key), std::move(value));
  } else {
    (dictionary_.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
  }
}

// Clears the index before the entries leave, and reassigns dictionary_ after the move so the
// builder is back to a known empty state.
Dictionary DictionaryBuilder::finish() {
  index_.clear();
  Dictionary out = std::move(dictionary_);
  dictionary_ = Dictionary();
  return out;
}

// ---------------------------------------------------------------- number text

namespace {

using text::isSpace;


int64_t saturatingInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Shortest text that reads back as the same double, without an exponent.
std::string plainDouble(double d) {
  // NaN and the infinities have no fixed-notation form, so they get words of their own.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation of the largest finite double runs to just over 300 digits, so 400 bytes holds
  // any value. to_chars without a precision gives the shortest digits that read back exactly: 0.1
  // prints as 0.1, and 1e21 as a 1 followed by 21 zeros.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  // to_string, with its six decimal places, is used only if to_chars reports an error.
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buf, end);
}

}  // namespace

// ---------------------------------------------------------------- Value

Value::Value(const Value& other) {
  // Arrays and dictionaries get fresh containers copied element by element, each element copying
  // deeply in turn; every other alternative is copied as the variant holds it, so an object handle
  // is shared, not cloned.
  switch (other.type()) {
    case Type::Array:
      v_ = std::make_shared<platform::Array>(*std::get<std::shared_ptr<platform::Array>>(other.v_));
      break;
    case Type::Dictionary:
      v_ = std::make_shared<platform::Dictionary>(
          *std::get<std::shared_ptr<platform::Dictionary>>(other.v_));
      break;
    default:
      v_ = other.v_;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copies first and then moves the copy in, so a throwing deep copy leaves *this unchanged.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value::Value(Value&&) noexcept = default;

// These accessors hand out raw pointers into the container this Value holds; they stay valid until
// the Value is reassigned or destroyed.
const platform::Array* Value::array() const {
  auto p = std::get_if<std::shared_ptr<platform::Array>>(&v_);
  return p ? p->get() : nullptr;
}
platform::Array* Value::array() {
  auto p = std::get_if<std::shared_ptr<platform::Array>>(&v_);
  return p ? p->get() : nullptr;
}
const platform::Dictionary* Value::dictionary() const {
  auto p = std::get_if<std::shared_ptr<platform::Dictionary>>(&v_);
  return p ? p->get() : nullptr;
}
platform::Dictionary* Value::dictionary() {
  auto p = std::get_if<std::shared_ptr<platform::Dictionary>>(&v_);
  return p ? p->get() : nullptr;
}
// Returns a shared handle, adding an owner; a Value holding anything else answers null.
std::shared_ptr<Object> Value::object() const {
  auto p = std::get_if<std::shared_ptr<Object>>(&v_);
  return p ? *p : nullptr;
}

// A NaN double counts as false, as zero does; strings go through text::boolValue; null, bytes,
// containers, dates and objects answer the fallback.
bool Value::asBool(bool fallback) const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_);
    case Type::Int: return std::get<int64_t>(v_) != 0;
    case Type::Double: {
      double d = std::get<double>(v_);
      return d != 0 && !std::isnan(d);
    }
    case Type::String: return text::boolValue(std::get<std::string>(v_));
    default: return fallback;
  }
}

int64_t Value::asInt(int64_t fallback) const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Int: return std::get<int64_t>(v_);
    // Goes through saturatingInt, so 1e30 becomes the int64 maximum instead of overflowing.
    case Type::Double: return saturatingInt(std::get<double>(v_));
    case Type::String: return text::longLongValue(std::get<std::string>(v_));
    default: return fallback;
  }
}

double Value::asDouble(double fallback) const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Type::Double: return std::get<double>(v_);
    case Type::String: return text::doubleValue(std::get<std::string>(v_));
    default: return fallback;
  }
}

// Bool renders as "1" or "0", not true or false; doubles go through plainDouble, so 2.5 gives
// "2.5" and never an exponent.
std::string Value::asString(std::string_view fallback) const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? "1" : "0";
    case Type::Int: return std::to_string(std::get<int64_t>(v_));
    case Type::Double: return plainDouble(std::get<double>(v_));
    case Type::String: return std::get<std::string>(v_);
    default: return std::string(fallback);
  }
}

// Both subscripts return the shared null on a miss, so a chained lookup such as v["a"]["b"][0]
// ends in null rather than failing.
const Value& Value::operator[](std::string_view key) const {
  const platform::Dictionary* d = dictionary();
  return d ? d->get(key) : null();
}

const Value& Value::operator[](size_t index) const {
  const platform::Array* a = array();
  return a && index < a->size() ? (*a)[index] : null();
}

size_t Value::size() const {
  if (const platform::Array* a = array()) return a->size();
  if (const platform::Dictionary* d = dictionary()) return d->size();
  return 0;
}

// Different types are never equal, so Value(1) and Value(1.0) differ. Containers compare by
// content; everything else uses the variant's own equality, so objects match only when they are
// the same pointer, and a NaN double is unequal even to itself.
bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Array: return *a.array() == *b.array();
    case Value::Type::Dictionary: return *a.dictionary() == *b.dictionary();
    default: return a.v_ == b.v_;
  }
}

// A function-local static built on first use, so every miss in get() and operator[] returns the
// same reference.
const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

namespace {

// Escapes quote and backslash with a backslash and writes each byte below 0x20 as \x plus two hex
// digits, so a newline becomes \x0a; bytes from 0x80 up pass through unchanged.
void quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

void describe(std::string& out, const Value& v, int depth) {
  // Beyond 64 levels of nesting the rest prints as "...", which bounds the recursion on deeply
  // nested input.
  if (depth > 64) {
    out += "...";
    return;
  }
  switch (v.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += v.asBool() ? "true" : "false"; break;
    case Value::Type::Int:
    case Value::Type::Double: out += v.asString(); break;
    case Value::Type::String: quoted(out, *v.string()); break;
    case Value::Type::Bytes: out += "<" + std::to_string(v.bytes()->size()) + " bytes>"; break;
    // Dates print as @ and their seconds in plain decimal, for example @1.5.
    case Value::Type::Date: out += "@" + plainDouble(v.date()->secondsSince1970); break;
    case Value::Type::Object: out += "<" + v.object()->classInfo().name() + ">"; break;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.array()) {
        if (!first) out += ", ";
        first = false;
        describe(out, e, depth + 1);
      }
      out += ']';
      break;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      // Entries render in insertion order, with each key quoted like a string.
      for (const auto& [k, e] : *v.dictionary()) {
        if (!first) out += ", ";
        first = false;
        quoted(out, k);
        out += ": ";
        describe(out, e, depth + 1);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string Value::debugDescription() const {
  std::string out;
  describe(out, *this, 0);
  return out;
}

void PrintTo(const Value& value, std::ostream* os) { *os << value.debugDescription(); }

// ---------------------------------------------------------------- base64

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a base64 character to its 6-bit value, or -1 for anything outside the alphabet, '='
// included, which the decoder handles on its own.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(const Bytes& bytes) {
  std::string out;
  // Four output characters for each started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each full group packs three bytes into 24 bits and emits four 6-bit indexes, from the top
    // down.
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte gives two characters plus "==", and two give three plus "=". The single byte
  // 0x4D packs to 0x4D0000, whose top sextets 19 and 16 spell "TQ==".
  if (rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accumulates sextets into group and flushes three bytes each time four have arrived; count and
// padding describe the open group. Input without padding, such as "TQ", leaves a two-sextet group
// at the end and is refused.
std::optional<Bytes> base64Decode(std::string_view text, bool skipWhitespace) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;    // sextets in the current group
  int padding = 0;  // '=' seen
  for (char c : text) {
    if (skipWhitespace && isSpace(c)) continue;
    if (c == '=') {
      // Padding only completes a group of two or three sextets.
      if (count + padding < 2) return std::nullopt;
      ++padding;
      // A third '=' would overfill the group of four, as in "TQ===".
      if (count + padding > 4) return std::nullopt;
      continue;
    }
    int v = sextet(c);
    if (v < 0 || padding > 0) return std::nullopt;  // data after padding
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // Empty or whitespace-only input also ends here, with an empty result.
  if (count == 0 && padding == 0) return out;
  if (count + padding != 4) return std::nullopt;
  // The leftover bits of a padded group sit at the bottom of group. Two sextets hold 12 bits,
  // whose top 8 are the byte; three sextets hold 18 bits, two bytes above 2 spare bits. For
  // "TQ==", group = 19<<6|16 = 1232, and 1232>>4 = 77 = 0x4D.
  if (count == 2) {
    out.push_back(static_cast<uint8_t>(group >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace platform
