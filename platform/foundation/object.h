#pragma once
// Object and the one reflection mechanism of the system.
//
// Every class whose fields must be walked by name (reply beans coded to and from
// XML/JSON/archives, tag-defined EMV records, reader command fields) declares one
// static property table next to its fields:
//
//   class Point : public platform::Object {
//    public:
//     int64_t x = 0;
//     std::string label;
//     KUVARO_CLASS(Point)
//   };
//   KUVARO_DEFINE_CLASS(Point, platform::Object,
//       .field("x", &Point::x)
//       .field("label", &Point::label))
//
// The table lists the base class's properties first, then the class's own in
// declaration order. Classes are registered by name so loaders can create them
// (a class registers while the program starts, provided its defining source
// file is linked in). The member types a field may have, and how setting
// converts values, are listed in object_detail.h.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/foundation/decimal.h"
#include "platform/foundation/value.h"

namespace platform {

class Object;
class ClassInfo;

// What a property holds; the coders decide the wire form from this.
enum class PropertyKind {
  Bool,
  Int,       // any integer width; see Property::typeName for the declared one
  Double,    // float or double
  String,
  Bytes,
  Decimal,   // exact money; a string in Value form
  Date,
  Value,     // loosely typed (dictionary, array, anything)
  Object,    // one object of Property::elementClass (or a subclass)
  ObjectArray,  // array of objects of Property::elementClass
  StringArray,
};

struct Property {
  std::string name;
  PropertyKind kind = PropertyKind::Value;
  std::string typeName;  // declared C++ type, e.g. "int32", "uint8", "std::string", "QVUser"
  const ClassInfo* elementClass = nullptr;  // Object / ObjectArray only
  // Fills elementClass (and an object property's typeName) the first time the
  // owning table is read, so classes whose fields refer to each other, or to
  // themselves, can build their tables without recursing into each other.
  const ClassInfo* (*elementClassResolver)() = nullptr;
  std::function<Value(const Object&)> get;
  // Converts the value to the declared type (numbers and numeric strings
  // interconvert; an object of the wrong class is ignored).
  std::function<void(Object&, const Value&)> set;
};

// One per class, built once (a function-local static) and never copied: the
// registry and the property pointers refer to it by address.
class ClassInfo {
 public:
  ClassInfo(std::string name, const ClassInfo* base, std::vector<Property> own,
            std::function<std::shared_ptr<Object>()> factory);
  ClassInfo(const ClassInfo&) = delete;
  ClassInfo& operator=(const ClassInfo&) = delete;

  const std::string& name() const { return name_; }
  const ClassInfo* base() const { return base_; }
  // Own properties only, in declaration order.
  const std::vector<Property>& ownProperties() const;
  // Base class first, then each subclass's own, in declaration order.
  const std::vector<const Property*>& properties() const;
  // A subclass's property hides a base property of the same name.
  const Property* find(std::string_view name) const;
  // Case-insensitive lookup (XML element names vs. property names); an exact
  // match wins over a case-insensitive one.
  const Property* findCaseInsensitive(std::string_view name) const;
  // True for the class itself and for every class derived from `other`.
  bool isSubclassOf(const ClassInfo& other) const;
  // A new default instance, or nullptr for abstract classes.
  std::shared_ptr<Object> create() const { return factory_ ? factory_() : nullptr; }
  bool isCreatable() const { return static_cast<bool>(factory_); }

  // Registry by class name. Classes defined with KUVARO_DEFINE_CLASS register
  // while the program starts; any class also registers when its table is first
  // built. The first class to take a name keeps it.
  static const ClassInfo* named(std::string_view name);

 private:
  void resolve() const;

  std::string name_;
  const ClassInfo* base_;
  mutable std::vector<Property> own_;  // element classes filled by resolve()
  std::vector<const Property*> all_;
  std::function<std::shared_ptr<Object>()> factory_;
  mutable std::once_flag resolved_;
};

// The root of reflective classes. Everything a Value can hold as an object handle.
class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  static const ClassInfo& staticClass();
  virtual const ClassInfo& classInfo() const { return staticClass(); }

  // Property access by name; a null Value / no effect for an unknown name.
  Value valueForKey(std::string_view key) const;
  void setValueForKey(std::string_view key, const Value& value);
};

namespace detail {

template <typename T> struct IsSharedPtr : std::false_type {};
template <typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type { using element = T; };
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type { using element = T; };

template <typename F> std::string intTypeName() {
  std::string n = std::is_signed_v<F> ? "int" : "uint";
  return n + std::to_string(sizeof(F) * 8);
}

// Reads/writes one field of type F, converting from/to Value.
template <typename F> struct FieldCodec;

}  // namespace detail

template <typename C>
class ClassBuilder {
 public:
  ClassBuilder(std::string name, const ClassInfo* base) : name_(std::move(name)), base_(base) {}

  template <typename F>
  ClassBuilder& field(std::string name, F C::*member);

  // A property computed by the class itself.
  ClassBuilder& property(Property p) {
    props_.push_back(std::move(p));
    return *this;
  }

  // Meant to initialise a function-local static directly: ClassInfo is never
  // copied or moved.
  ClassInfo build(bool abstract = false) {
    // A plain function pointer: one std::function handler serves every class.
    std::function<std::shared_ptr<Object>()> factory;
    if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
      if (!abstract) factory = &makeShared;
    }
    return ClassInfo(std::move(name_), base_, std::move(props_), std::move(factory));
  }

 private:
  static std::shared_ptr<Object> makeShared() { return std::make_shared<C>(); }

  std::string name_;
  const ClassInfo* base_;
  std::vector<Property> props_;
};

}  // namespace platform

#include "platform/foundation/object_detail.h"

// Declares the class's table accessors inside the class body. Leaves the
// class body in "public:".
#define KUVARO_CLASS(Class)                                       \
 public:                                                          \
  static const ::platform::ClassInfo& staticClass();              \
  const ::platform::ClassInfo& classInfo() const override {       \
    return staticClass();                                         \
  }

#define KUVARO_DETAIL_CONCAT2(a, b) a##b
#define KUVARO_DETAIL_CONCAT(a, b) KUVARO_DETAIL_CONCAT2(a, b)

// Defines the table in one source file, at namespace scope: base is the direct
// base class. The class registers by name while the program starts (through a
// flag numbered by __COUNTER__, unique even when several source files are
// compiled as one, as in a unity build).
#define KUVARO_DEFINE_CLASS(Class, Base, ...) \
  KUVARO_DETAIL_DEFINE_CLASS(Class, Base, false, __VA_ARGS__)

// The same for a class that must never be created by name (create() answers
// nullptr), e.g. a base class that only shares properties.
#define KUVARO_DEFINE_ABSTRACT_CLASS(Class, Base, ...) \
  KUVARO_DETAIL_DEFINE_CLASS(Class, Base, true, __VA_ARGS__)

#define KUVARO_DETAIL_DEFINE_CLASS(Class, Base, abstract, ...)                     \
  const ::platform::ClassInfo& Class::staticClass() {                              \
    static const ::platform::ClassInfo info =                                      \
        ::platform::ClassBuilder<Class>(#Class, &Base::staticClass()) __VA_ARGS__  \
            .build(abstract);                                                      \
    return info;                                                                   \
  }                                                                                \
  namespace {                                                                      \
  [[maybe_unused]] const bool KUVARO_DETAIL_CONCAT(kuvaroClassRegistered_,         \
                                                   __COUNTER__) =                  \
      (Class::staticClass(), true);                                                \
  }
