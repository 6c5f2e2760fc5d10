/*
 * Builds the reflection tables. Each ClassInfo copies its base's property pointers ahead of its
 * own and records itself in a name registry. Element classes of object properties are filled
 * lazily, once per class, before any read of the table. Object's key access goes through that
 * table, and the detail conversions turn loosely typed Values into what the field codecs write,
 * answering nullopt where no conversion fits.
 */
#include "platform/foundation/object.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/mutex.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

struct Registry {
  Mutex mutex;
  // std::less<> lets named() look up a string_view without building a std::string.
  std::map<std::string, const ClassInfo*, std::less<>> byName GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry r;
  return r;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- ClassInfo

ClassInfo::ClassInfo(std::string name, const ClassInfo* base, std::vector<Property> own,
                     std::function<std::shared_ptr<Object>()> factory)
    : name_(std::move(name)), base_(base), own_(std::move(own)), factory_(std::move(factory)) {
  // The base's list is taken as it stands: reading it through properties()
  // would resolve element classes, which may need this very class.
  if (base_) all_ = base_->all_;
  // These pointers into own_ stay valid because own_ is only modified element by element
  // afterwards, never resized.
  for (const Property& p : own_) all_.push_back(&p);
  auto& r = registry();
  MutexLock lock(r.mutex);
  // emplace leaves an existing entry in place, so the first class to register a name keeps it.
  r.byName.emplace(name_, this);
}

void ClassInfo::resolve() const {
  // Bases resolve first, since their properties also appear in all_.
  if (base_) base_->resolve();
  // call_once makes concurrent first reads fill the element classes only once.
  std::call_once(resolved_, [this] {
    for (Property& p : own_) {
      if (!p.elementClassResolver || p.elementClass) continue;
      p.elementClass = p.elementClassResolver();
      // A typeName already given is kept; otherwise an ObjectArray of class Item gets
      // "std::vector<Item>".
      if (!p.elementClass || !p.typeName.empty()) continue;
      p.typeName = p.kind == PropertyKind::ObjectArray
                       ? "std::vector<" + p.elementClass->name() + ">"
                       : p.elementClass->name();
    }
  });
}

const std::vector<Property>& ClassInfo::ownProperties() const {
  resolve();
  return own_;
}

const std::vector<const Property*>& ClassInfo::properties() const {
  resolve();
  return all_;
}

const Property* ClassInfo::find(std::string_view name) const {
  resolve();
  // Searching from the back meets the most derived property of a name first, so a subclass's hides
  // its base's.
  for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
    if ((*it)->name == name) return *it;
  }
  return nullptr;
}

const Property* ClassInfo::findCaseInsensitive(std::string_view name) const {
  if (const Property* exact = find(name)) return exact;
  // all_ is already resolved here because find() ran first.
  for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
    if (equalsIgnoreCaseAscii((*it)->name, name)) return *it;
  }
  return nullptr;
}

bool ClassInfo::isSubclassOf(const ClassInfo& other) const {
  for (const ClassInfo* c = this; c; c = c->base_) {
    if (c == &other) return true;
  }
  return false;
}

const ClassInfo* ClassInfo::named(std::string_view name) {
  auto& r = registry();
  MutexLock lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- Object

const ClassInfo& Object::staticClass() {
  // The root has no properties and is never created by name.
  static const ClassInfo info("Object", nullptr, {}, nullptr);
  return info;
}

Value Object::valueForKey(std::string_view key) const {
  const Property* p = classInfo().find(key);
  return p && p->get ? p->get(*this) : Value();
}

void Object::setValueForKey(std::string_view key, const Value& value) {
  const Property* p = classInfo().find(key);
  if (p && p->set) p->set(*this, value);
}

// ---------------------------------------------------------------- conversions

namespace detail {

namespace {

using text::isSpace;
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading unsigned integer of a text, saturating; a leading '-' gives 0.
uint64_t leadingUnsigned(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  bool any = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    any = any || digit != 0;
    // If value*10+digit would pass the maximum, the result sticks at the maximum and later digits
    // keep it there.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  // A leading minus gives 0: "-12" gives 0, and "42abc" gives 42.
  return negative && any ? 0 : value;
}

// Leading plain decimal of a text: spaces, sign, digits, point, digits.
std::string leadingDecimalText(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // Text with no digit, such as "abc" or "-.", gives "0"; " -3.5x" gives "-3.5".
  return digits == 0 ? std::string("0") : std::string(s.substr(start, i - start));
}

}  // namespace

std::vector<const Property*> distinctProperties(const ClassInfo& info) {
  std::vector<const Property*> out;
  for (const Property* p : info.properties()) {
    // find() returns the most derived property of the name, placed at its first occurrence: a
    // subclass "id" hiding a base "id" takes the base one's position.
    const Property* visible = info.find(p->name);
    if (visible && std::find(out.begin(), out.end(), visible) == out.end()) out.push_back(visible);
  }
  return out;
}

std::optional<bool> boolFromValue(const Value& v) {
  if (v.isNull()) return false;
  if (v.isNumber() || v.isString()) return v.asBool();
  return std::nullopt;
}

std::optional<int64_t> intFromValue(const Value& v) {
  if (v.isNull()) return 0;
  if (v.isNumber() || v.isString()) return v.asInt();
  return std::nullopt;
}

std::optional<uint64_t> uint64FromValue(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return 0;
    case Value::Type::Bool: return v.asBool() ? 1 : 0;
    // The bit pattern: how a uint64 above the int64 range travels in a Value.
    case Value::Type::Int: return static_cast<uint64_t>(v.asInt());
    case Value::Type::Double: {
      double d = v.asDouble();
      // NaN and non-positive doubles give 0; doubles at or beyond the uint64 range give the
      // maximum.
      if (std::isnan(d) || d <= 0) return 0;
      if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
      return static_cast<uint64_t>(d);
    }
    case Value::Type::String: return leadingUnsigned(*v.string());
    default: return std::nullopt;
  }
}

std::optional<double> doubleFromValue(const Value& v) {
  if (v.isNull()) return 0.0;
  if (v.isNumber() || v.isString()) return v.asDouble();
  return std::nullopt;
}

std::optional<std::string> stringFromValue(const Value& v) {
  if (v.isNull()) return std::string();
  if (v.isNumber() || v.isString()) return v.asString();
  return std::nullopt;
}

std::optional<Decimal> decimalFromValue(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return Decimal();
    case Value::Type::Bool:
    // Bool takes the same path as Int.
    case Value::Type::Int: return Decimal::fromInt(v.asInt());
    case Value::Type::Double: {
      double d = v.asDouble();
      // Non-finite doubles answer nullopt, leaving the member unchanged.
      if (!std::isfinite(d)) return std::nullopt;
      // The shortest text that reads back as d: 0.1 becomes exactly 0.1.
      return Decimal::parse(v.asString());
    }
    // Only the leading decimal is parsed: "12.5kg" parses "12.5".
    case Value::Type::String: return Decimal::parse(leadingDecimalText(*v.string()));
    default: return std::nullopt;
  }
}

std::optional<Date> dateFromValue(const Value& v) {
  if (v.isNull()) return Date{};
  if (const Date* d = v.date()) return *d;
  // Numbers are taken as seconds.
  if (v.isInt() || v.isDouble()) return Date{v.asDouble()};
  return std::nullopt;
}

// The conversion to std::function is instantiated here once, so each declaring file pays only for
// MemberGetter and MemberSetter.
std::function<Value(const Object&)> getterFunction(const MemberGetter& getter) { return getter; }
std::function<void(Object&, const Value&)> setterFunction(const MemberSetter& setter) { return setter; }

}  // namespace detail

}  // namespace platform
