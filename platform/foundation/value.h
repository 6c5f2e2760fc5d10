#pragma once
// Value: the dynamic dictionary/array/number stand-in used wherever the system
// passes loosely typed data (server replies, settings, reader callbacks).
// Dictionaries keep insertion order.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using Bytes = std::vector<uint8_t>;

class Object;  // object.h

// A point in time: seconds since 1970-01-01T00:00:00Z (may carry fractions).
struct Date {
  double secondsSince1970 = 0;
  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

class Value;

// Insertion-ordered string-keyed map. Lookups are linear: the dictionaries the
// system passes around hold a handful to a few dozen keys.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  // Inserts or replaces; a replaced key keeps its original position.
  void set(std::string key, Value value);
  // Appends without looking for the key first: only for a caller that knows the
  // key is new (decoders tracking their keys), as set() is linear.
  void appendNew(std::string key, Value value);
  void reserve(size_t n);
  // nullptr when absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The value, or a null Value when absent.
  const Value& get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);
  void clear();
  size_t size() const;
  bool empty() const;
  std::vector<std::string> keys() const;

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  std::vector<Entry> entries_;
};

using Array = std::vector<Value>;

// Builds a dictionary from decoded entries in linear time: a repeated key
// replaces the earlier value and keeps the earlier position, as set() does.
class DictionaryBuilder {
 public:
  void add(std::string key, Value value);
  size_t size() const { return index_.size(); }
  Dictionary finish();  // leaves the builder empty

 private:
  Dictionary dictionary_;
  std::unordered_map<std::string, size_t> index_;
};

class Value {
 public:
  enum class Type { Null, Bool, Int, Double, String, Bytes, Array, Dictionary, Date, Object };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned u) : v_(int64_t{u}) {}
  Value(unsigned long u) : v_(static_cast<int64_t>(u)) {}
  Value(unsigned long long u) : v_(static_cast<int64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(platform::Bytes b) : v_(std::move(b)) {}
  Value(platform::Array a) : v_(std::make_shared<platform::Array>(std::move(a))) {}
  Value(platform::Dictionary d) : v_(std::make_shared<platform::Dictionary>(std::move(d))) {}
  Value(platform::Date d) : v_(d) {}
  // A null object pointer makes a null Value, never an "object" without one.
  Value(std::shared_ptr<Object> o) {
    if (o) v_ = std::move(o);
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt() const { return type() == Type::Int; }
  bool isDouble() const { return type() == Type::Double; }
  bool isNumber() const { return isInt() || isDouble() || isBool(); }
  bool isString() const { return type() == Type::String; }
  bool isBytes() const { return type() == Type::Bytes; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isDate() const { return type() == Type::Date; }
  bool isObject() const { return type() == Type::Object; }

  // Typed reads. Numbers convert among bool/int/double; strings are parsed as
  // leading numbers the way the platform's intValue/doubleValue do (0 when none).
  // Anything else answers the fallback.
  bool asBool(bool fallback = false) const;
  int64_t asInt(int64_t fallback = 0) const;
  double asDouble(double fallback = 0) const;
  // Strings as they are; numbers in their plain decimal form; else the fallback.
  std::string asString(std::string_view fallback = {}) const;

  // Exact accessors: nullptr when the value is of another type.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const platform::Bytes* bytes() const { return std::get_if<platform::Bytes>(&v_); }
  const platform::Array* array() const;
  platform::Array* array();
  const platform::Dictionary* dictionary() const;
  platform::Dictionary* dictionary();
  const platform::Date* date() const { return std::get_if<platform::Date>(&v_); }
  std::shared_ptr<Object> object() const;

  // Dictionary member access; a null Value when this is not a dictionary or
  // the key is absent.
  const Value& operator[](std::string_view key) const;
  // Array element; a null Value when out of range or not an array.
  const Value& operator[](size_t index) const;
  size_t size() const;  // array or dictionary count, else 0

  // Deep equality (object handles compare by identity). Types must match:
  // Value(1) != Value(1.0). Dictionaries compare as maps, whatever their order.
  friend bool operator==(const Value& a, const Value& b);

  // Short, human-readable rendering for logs and test failures. Byte strings show
  // only their length, so key material never reaches a log through a Value.
  std::string debugDescription() const;

  static const Value& null();

 private:
  // Containers are held by shared pointer so Value stays small and recursive;
  // copies are deep (copy-on-copy), see value.cpp.
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, platform::Bytes,
                               std::shared_ptr<platform::Array>, std::shared_ptr<platform::Dictionary>,
                               platform::Date, std::shared_ptr<Object>>;
  Variant v_;

 public:
  Value(const Value& other);
  Value& operator=(const Value& other);
  // Out of line: g++ 12 at -O2, inlining the variant's move into callers,
  // reports alternatives of a just-built Value as maybe uninitialized.
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept = default;
  ~Value() = default;
};

// Defined here, where Value is complete: the entry type needs it.
inline void Dictionary::clear() { entries_.clear(); }
inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }

// Lets test frameworks print values readably.
void PrintTo(const Value& value, std::ostream* os);

// Standard base64 (RFC 4648, with padding). Decoding skips ASCII white space when
// asked to (property lists wrap their data lines) and answers nullopt for any
// other character outside the alphabet, for bad padding or a truncated group.
std::string base64Encode(const Bytes& bytes);
std::optional<Bytes> base64Decode(std::string_view text, bool skipWhitespace = true);

}  // namespace platform
