#pragma once
// How ClassBuilder<C>::field turns a member of type F into a Property: one
// FieldCodec per supported member type says its kind, its declared type name and
// how it reads and writes the member through a Value.
//
// Supported member types: bool; every integer width (int8 ... uint64, typeName
// "int32", "uint8" ...); enumerations (as their underlying integer); float and
// double; std::string; Bytes; Decimal; Date; Value; std::shared_ptr<T> and
// std::vector<std::shared_ptr<T>> for T derived from Object; and
// std::vector<std::string>.
//
// Setting converts the way loosely typed data needs:
// - null resets the member to its default (0, false, "", empty, nullptr);
// - numbers and numeric text interconvert; text is read by its leading number
//   ("12abc" gives 12, text without one gives 0); integers saturate at the
//   member's range; numbers become text in their plain form ("3.5", "12");
// - Decimal takes text and numbers, and is a string (its toString()) as a Value;
// - Date takes a date or a number of seconds since 1970;
// - an object of the wrong class, and a value of a kind with no sensible
//   conversion (bytes into an int, a dictionary into a string ...), leave the
//   member unchanged.
// This header is included by object.h; include object.h instead. Alone it
// takes object.h first, whose end brings it back here.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/foundation/decimal.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform::detail {

// Conversions shared by the codecs (object.cpp). Each answers nullopt when the
// value has no sensible conversion, so the member stays as it is.
std::optional<bool> boolFromValue(const Value& v);
std::optional<int64_t> intFromValue(const Value& v);
std::optional<uint64_t> uint64FromValue(const Value& v);
std::optional<double> doubleFromValue(const Value& v);
std::optional<std::string> stringFromValue(const Value& v);
std::optional<Decimal> decimalFromValue(const Value& v);
std::optional<Date> dateFromValue(const Value& v);

// The class's properties in table order, each name once: a subclass property
// that hides a base one of the same name takes the base one's place. What the
// coders walk when they write an object.
std::vector<const Property*> distinctProperties(const ClassInfo& info);

template <typename F>
F clampInt(int64_t v) {
  if constexpr (std::is_signed_v<F>) {
    if (v < static_cast<int64_t>(std::numeric_limits<F>::min())) return std::numeric_limits<F>::min();
    if (v > static_cast<int64_t>(std::numeric_limits<F>::max())) return std::numeric_limits<F>::max();
  } else {
    if (v < 0) return 0;
    if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<F>::max()))
      return std::numeric_limits<F>::max();
  }
  return static_cast<F>(v);
}

template <>
struct FieldCodec<bool> {
  static constexpr PropertyKind kind = PropertyKind::Bool;
  static std::string typeName() { return "bool"; }
  static Value get(bool f) { return Value(f); }
  static void set(bool& f, const Value& v) {
    if (auto b = boolFromValue(v)) f = *b;
  }
};

template <typename F>
  requires(std::is_integral_v<F> && !std::is_same_v<F, bool>)
struct FieldCodec<F> {
  static constexpr PropertyKind kind = PropertyKind::Int;
  static std::string typeName() { return intTypeName<F>(); }
  // A uint64 above the int64 range travels as its two's-complement bit pattern
  // and comes back unchanged.
  static Value get(F f) { return Value(static_cast<int64_t>(f)); }
  static void set(F& f, const Value& v) {
    if constexpr (std::is_unsigned_v<F> && sizeof(F) == 8) {
      if (auto u = uint64FromValue(v)) f = static_cast<F>(*u);
    } else {
      if (auto i = intFromValue(v)) f = clampInt<F>(*i);
    }
  }
};

template <typename F>
  requires std::is_enum_v<F>
struct FieldCodec<F> {
  using Underlying = std::underlying_type_t<F>;
  static constexpr PropertyKind kind = PropertyKind::Int;
  static std::string typeName() { return FieldCodec<Underlying>::typeName(); }
  static Value get(F f) { return FieldCodec<Underlying>::get(static_cast<Underlying>(f)); }
  static void set(F& f, const Value& v) {
    Underlying u = static_cast<Underlying>(f);
    FieldCodec<Underlying>::set(u, v);
    f = static_cast<F>(u);
  }
};

template <typename F>
  requires std::is_floating_point_v<F>
struct FieldCodec<F> {
  static constexpr PropertyKind kind = PropertyKind::Double;
  static std::string typeName() { return std::is_same_v<F, float> ? "float" : "double"; }
  static Value get(F f) { return Value(static_cast<double>(f)); }
  static void set(F& f, const Value& v) {
    auto d = doubleFromValue(v);
    if (!d) return;
    if constexpr (sizeof(F) < sizeof(double)) {
      // Out of the narrower range is undefined for a cast; go to infinity instead.
      if (*d > std::numeric_limits<F>::max()) {
        f = std::numeric_limits<F>::infinity();
        return;
      }
      if (*d < std::numeric_limits<F>::lowest()) {
        f = -std::numeric_limits<F>::infinity();
        return;
      }
    }
    f = static_cast<F>(*d);
  }
};

template <>
struct FieldCodec<std::string> {
  static constexpr PropertyKind kind = PropertyKind::String;
  static std::string typeName() { return "std::string"; }
  static Value get(const std::string& f) { return Value(f); }
  static void set(std::string& f, const Value& v) {
    if (auto s = stringFromValue(v)) f = std::move(*s);
  }
};

template <>
struct FieldCodec<Bytes> {
  static constexpr PropertyKind kind = PropertyKind::Bytes;
  static std::string typeName() { return "Bytes"; }
  static Value get(const Bytes& f) { return Value(f); }
  static void set(Bytes& f, const Value& v) {
    if (v.isNull()) f.clear();
    if (const Bytes* b = v.bytes()) f = *b;
  }
};

template <>
struct FieldCodec<Decimal> {
  static constexpr PropertyKind kind = PropertyKind::Decimal;
  static std::string typeName() { return "Decimal"; }
  static Value get(const Decimal& f) { return Value(f.toString()); }
  static void set(Decimal& f, const Value& v) {
    if (auto d = decimalFromValue(v)) f = *d;
  }
};

template <>
struct FieldCodec<Date> {
  static constexpr PropertyKind kind = PropertyKind::Date;
  static std::string typeName() { return "Date"; }
  static Value get(const Date& f) { return Value(f); }
  static void set(Date& f, const Value& v) {
    if (auto d = dateFromValue(v)) f = *d;
  }
};

template <>
struct FieldCodec<Value> {
  static constexpr PropertyKind kind = PropertyKind::Value;
  static std::string typeName() { return "Value"; }
  static Value get(const Value& f) { return f; }
  static void set(Value& f, const Value& v) { f = v; }
};

// Object-valued codecs name their element class; their typeName ("" here) is
// filled from it when the owning table is first read.
template <typename T>
  requires std::is_base_of_v<Object, T>
struct FieldCodec<std::shared_ptr<T>> {
  static constexpr PropertyKind kind = PropertyKind::Object;
  static std::string typeName() { return {}; }
  static const ClassInfo* elementClass() { return &T::staticClass(); }
  static Value get(const std::shared_ptr<T>& f) { return Value(std::shared_ptr<Object>(f)); }
  static void set(std::shared_ptr<T>& f, const Value& v) {
    if (v.isNull()) {
      f.reset();
    } else if (auto typed = std::dynamic_pointer_cast<T>(v.object())) {
      f = std::move(typed);
    }
  }
};

template <typename T>
  requires std::is_base_of_v<Object, T>
struct FieldCodec<std::vector<std::shared_ptr<T>>> {
  static constexpr PropertyKind kind = PropertyKind::ObjectArray;
  static std::string typeName() { return {}; }
  static const ClassInfo* elementClass() { return &T::staticClass(); }
  static Value get(const std::vector<std::shared_ptr<T>>& f) {
    Array out;
    out.reserve(f.size());
    for (const auto& e : f) out.emplace_back(std::shared_ptr<Object>(e));
    return Value(std::move(out));
  }
  // Elements that are not objects of class T (nulls included) are dropped.
  static void set(std::vector<std::shared_ptr<T>>& f, const Value& v) {
    if (v.isNull()) {
      f.clear();
      return;
    }
    const Array* a = v.array();
    if (!a) return;
    std::vector<std::shared_ptr<T>> out;
    out.reserve(a->size());
    for (const Value& e : *a) {
      if (auto typed = std::dynamic_pointer_cast<T>(e.object())) out.push_back(std::move(typed));
    }
    f = std::move(out);
  }
};

template <>
struct FieldCodec<std::vector<std::string>> {
  static constexpr PropertyKind kind = PropertyKind::StringArray;
  static std::string typeName() { return "std::vector<std::string>"; }
  static Value get(const std::vector<std::string>& f) {
    Array out(f.begin(), f.end());
    return Value(std::move(out));
  }
  // Texts and numbers (in their plain form) are kept; other elements are dropped.
  static void set(std::vector<std::string>& f, const Value& v) {
    if (v.isNull()) {
      f.clear();
      return;
    }
    const Array* a = v.array();
    if (!a) return;
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const Value& e : *a) {
      if (e.isNull()) continue;
      if (auto s = stringFromValue(e)) out.push_back(std::move(*s));
    }
    f = std::move(out);
  }
};

template <typename F>
concept HasFieldCodec = requires { FieldCodec<F>::kind; };

// A member pointer kept as bytes, so that every property's accessors are of
// two types (MemberGetter, MemberSetter) whatever their class and member:
// a std::function made from a lambda per member instantiated its whole
// handler machinery for each of the thousand declared members, and that code
// dominated the compile time of every file declaring classes. Each member now
// instantiates only the two small functions readMember and writeMember.
struct MemberSlot {
  alignas(std::max_align_t) unsigned char bytes[2 * sizeof(void*)];
};

template <typename C, typename F>
F C::*memberIn(const MemberSlot& slot) {
  F C::*member;
  std::memcpy(&member, slot.bytes, sizeof member);
  return member;
}

// The accessors check the object's class: a property handed an object of
// another class reads null and writes nothing.
template <typename C, typename F>
Value readMember(const Object& o, const MemberSlot& slot) {
  const C* c = dynamic_cast<const C*>(&o);
  return c ? FieldCodec<F>::get(c->*memberIn<C, F>(slot)) : Value();
}

template <typename C, typename F>
void writeMember(Object& o, const Value& v, const MemberSlot& slot) {
  if (C* c = dynamic_cast<C*>(&o)) FieldCodec<F>::set(c->*memberIn<C, F>(slot), v);
}

struct MemberGetter {
  Value (*read)(const Object&, const MemberSlot&);
  MemberSlot slot;
  Value operator()(const Object& o) const { return read(o, slot); }
};

struct MemberSetter {
  void (*write)(Object&, const Value&, const MemberSlot&);
  MemberSlot slot;
  void operator()(Object& o, const Value& v) const { write(o, v, slot); }
};

// Made once, in object.cpp, for every file that declares properties.
std::function<Value(const Object&)> getterFunction(const MemberGetter& getter);
std::function<void(Object&, const Value&)> setterFunction(const MemberSetter& setter);

}  // namespace platform::detail

namespace platform {

template <typename C>
template <typename F>
ClassBuilder<C>& ClassBuilder<C>::field(std::string name, F C::*member) {
  static_assert(detail::HasFieldCodec<F>,
                "this member type has no property codec (see object_detail.h for the list)");
  using Codec = detail::FieldCodec<F>;
  static_assert(sizeof member <= sizeof(detail::MemberSlot) && std::is_trivially_copyable_v<F C::*>);
  Property p;
  p.name = std::move(name);
  p.kind = Codec::kind;
  p.typeName = Codec::typeName();
  if constexpr (requires { Codec::elementClass(); }) p.elementClassResolver = &Codec::elementClass;
  detail::MemberSlot slot{};
  std::memcpy(slot.bytes, &member, sizeof member);
  p.get = detail::getterFunction({&detail::readMember<C, F>, slot});
  p.set = detail::setterFunction({&detail::writeMember<C, F>, slot});
  props_.push_back(std::move(p));
  return *this;
}

}  // namespace platform
