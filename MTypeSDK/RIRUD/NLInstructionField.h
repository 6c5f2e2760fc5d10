#pragma once
// How reader commands and replies declare their bodies: as data, not code.
//
// Each command or response class lists its body fields once, next to its
// property table. A field names the property (its key), its place in the body
// (index), its length (fixed N bytes, or variable with a two-byte BCD length
// prefix and at most maxLen bytes), its padding, its serializer and its label
// (the Chinese text that error messages show). The payload serializer reads
// these declarations alone; no class writes or reads its own body bytes.
//
// Declaring a command (header):
//
//   class NLCmdDeviceEcho : public NLCommonDeviceCommand {
//    public:
//     platform::Bytes data;
//     NL_DECLARE_COMMAND(NLCmdDeviceEcho)
//   };
//
// and (source):
//
//   NL_DEFINE_COMMAND(NLCmdDeviceEcho, NLCommonDeviceCommand, "1D0A", NLCmdDeviceEchoResponse,
//       .variable("data", &NLCmdDeviceEcho::data, 0, 1024, NLSerializerOf<NLByteArrSerializer>, "数据"))
//
// Each .fixed / .variable adds both the property (to the class's property
// table) and the body field; .property adds a property that is not sent.
// A class starts from its base class's fields; .replaceField and .removeField
// change inherited ones. Responses use NL_DECLARE_FIELDS / NL_DEFINE_FIELDS.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MTypeSDK/MTypexSDK/NLSerializer.h"
#include "platform/foundation/object.h"

// Padding of a fixed field: type 0 none, 1 left, 2 right, with its byte.
struct NLPadding {
  int32_t type = 0;
  uint8_t byte = 0;
  static constexpr NLPadding left(uint8_t b) { return {1, b}; }
  static constexpr NLPadding right(uint8_t b) { return {2, b}; }
};

// The declaration of one body field.
class NLInstructionField {
 public:
  std::string name;                  // the label shown in error texts
  int32_t index = 0;                 // place in the body, ascending
  platform::Bytes type{0x00};        // carried, never read
  int32_t maxLen = 0;                // largest byte count of a variable field
  int32_t fixLen = -1;               // >= 1: fixed; -1: variable
  uint8_t padding = 0;               // filling byte of a padded fixed field
  int32_t paddingType = 0;           // 0 none, 1 left, 2 right
  NLSerializerClass serializer = nullptr;

  // A variable field.
  static NLInstructionField fieldWithName(std::string name, int32_t index, int32_t maxLen,
                                          NLSerializerClass serializer);
  // All five set.
  static NLInstructionField fieldWithName(std::string name, int32_t index, int32_t fixLen, int32_t maxLen,
                                          NLSerializerClass serializer);

  friend bool operator==(const NLInstructionField&, const NLInstructionField&) = default;
};

// A class's fields by property name, in declaration order (a replaced key
// keeps its place).
class NLInstructionFieldMap {
 public:
  using Entry = std::pair<std::string, NLInstructionField>;

  void set(std::string key, NLInstructionField field);
  const NLInstructionField* find(std::string_view key) const;
  bool erase(std::string_view key);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// Builds one class's property table and body fields from one declaration.
template <typename C>
class NLDeclaration {
 public:
  NLDeclaration(std::string className, const platform::ClassInfo* base, NLInstructionFieldMap inherited)
      : classBuilder_(std::move(className), base), fields_(std::move(inherited)) {}

  // A fixed field of exactly `fixLen` bytes (maxLen takes the same value).
  template <typename F>
  NLDeclaration& fixed(std::string key, F C::*member, int32_t index, int32_t fixLen, NLSerializerClass serializer,
                       std::string label, NLPadding padding = {}) {
    NLInstructionField f = NLInstructionField::fieldWithName(std::move(label), index, fixLen, fixLen, serializer);
    f.paddingType = padding.type;
    f.padding = padding.byte;
    classBuilder_.field(key, member);
    fields_.set(std::move(key), std::move(f));
    return *this;
  }

  // A variable field: a two-byte BCD length, then at most `maxLen` bytes.
  template <typename F>
  NLDeclaration& variable(std::string key, F C::*member, int32_t index, int32_t maxLen,
                          NLSerializerClass serializer, std::string label) {
    classBuilder_.field(key, member);
    fields_.set(std::move(key), NLInstructionField::fieldWithName(std::move(label), index, maxLen, serializer));
    return *this;
  }

  // A property that is not part of the body.
  template <typename F>
  NLDeclaration& property(std::string key, F C::*member) {
    classBuilder_.field(std::move(key), member);
    return *this;
  }

  // Changes or drops an inherited field (the property stays the base's).
  NLDeclaration& replaceField(std::string key, NLInstructionField field) {
    fields_.set(std::move(key), std::move(field));
    return *this;
  }
  NLDeclaration& removeField(std::string_view key) {
    fields_.erase(key);
    return *this;
  }

  platform::ClassInfo buildClass() { return classBuilder_.build(); }
  const NLInstructionFieldMap& fields() const { return fields_; }

 private:
  platform::ClassBuilder<C> classBuilder_;
  NLInstructionFieldMap fields_;
};

// Inside the class body of a response (or any class with body fields).
#define NL_DECLARE_FIELDS(Class)                                  \
  KUVARO_CLASS(Class)                                             \
  static NLInstructionFieldMap instructionFields();               \
  NLInstructionFieldMap classInstructionFields() const override { \
    return Class::instructionFields();                            \
  }

// Inside the class body of a command.
#define NL_DECLARE_COMMAND(Class)                                              \
  NL_DECLARE_FIELDS(Class)                                                     \
  static std::shared_ptr<NLCommandEntity> commandEntity();                     \
  std::shared_ptr<NLCommandEntity> classCommandEntity() const override {       \
    return Class::commandEntity();                                             \
  }

// In one source file: the property table and the fields of Class.
#define NL_DEFINE_FIELDS(Class, Base, ...)                                                     \
  namespace {                                                                                  \
  ::NLDeclaration<Class> nlDeclarationOf##Class() {                                            \
    return ::NLDeclaration<Class>(#Class, &Base::staticClass(), Base::instructionFields())     \
        __VA_ARGS__;                                                                           \
  }                                                                                            \
  }                                                                                            \
  const ::platform::ClassInfo& Class::staticClass() {                                          \
    static const ::platform::ClassInfo info = nlDeclarationOf##Class().buildClass();           \
    return info;                                                                               \
  }                                                                                            \
  NLInstructionFieldMap Class::instructionFields() {                                           \
    static const NLInstructionFieldMap fields = nlDeclarationOf##Class().fields();             \
    return fields;                                                                             \
  }

// In one source file: a command's code, response class, properties and fields.
#define NL_DEFINE_COMMAND(Class, Base, Code, Response, ...)                          \
  NL_DEFINE_FIELDS(Class, Base, __VA_ARGS__)                                         \
  std::shared_ptr<NLCommandEntity> Class::commandEntity() {                          \
    return NLCommandEntity::commandEntityWithCode(Code, Response::staticClass());    \
  }

// The same for a command whose reader sends in-progress notifications.
#define NL_DEFINE_NOTIFIED_COMMAND(Class, Base, Code, Response, Notification, ...)                       \
  NL_DEFINE_FIELDS(Class, Base, __VA_ARGS__)                                                             \
  std::shared_ptr<NLCommandEntity> Class::commandEntity() {                                              \
    return NLCommandEntity::commandEntityWithCode(Code, Response::staticClass(),                         \
                                                  Notification::staticClass());                          \
  }
