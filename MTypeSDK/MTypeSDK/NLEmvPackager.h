#pragma once
// Tag-defined records and the shared packer that turns them into BER-TLV and
// back.
//
// A record class derives from NLAbstractEmvPackage, declares its fields in its
// property table (the one reflection mechanism) and binds fields to EMV tags
// with a static map beside them (emvTagDefineds). The packer converts each
// bound field by its tag's value type and length rule (NLEmvTag.h):
//
//   field kind            b                 cn / n               text
//   bytes                 as they are       as they are          as they are
//   text                  low byte of its   digits, F fill right GB18030
//                         integer value     / zero fill left
//   32-bit integer        low byte          decimal digits       refused
//   8-bit integer         low byte          decimal digits       refused
//   64-bit integer        low byte          decimal digits       refused (never unpacks)
//
// Empty bytes and empty text count as absent and are not packed; an integer
// always is (0 too). A field that breaks its tag's rule is left out of the
// bytes and its error pushed on the shared error stack (pack); packStrict
// refuses the whole record instead, which is what every reader command uses,
// so that a command never goes out with a parameter silently missing.
//
// Fields pack in the class's emvTagFields order when it gives one, otherwise
// in declaration order (base class first). Unpacking keeps every received
// element of a bound tag in the record's external list, in received order
// (repeats too), and sets each bound field from the first element of its tag.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLEmvTag.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/object.h"

// A tag reference inside a record's declaration (stored as given).
class NLEmvTagDefined {
 public:
  NLEmvTagDefined() = default;
  explicit NLEmvTagDefined(int32_t tag) : tag_(tag) {}
  static NLEmvTagDefined emvTagdefined(int32_t tag) { return NLEmvTagDefined(tag); }
  int32_t tag() const { return tag_; }
  void setTag(int32_t tag) { tag_ = tag; }

 private:
  int32_t tag_ = 0;
};

// Field name -> tag.
using NLEmvTagDefineds = std::map<std::string, NLEmvTagDefined>;

// The record tables' shorthand, for their files to take with a using-declaration.
namespace nlemv {
inline NLEmvTagDefined tagged(int32_t tag) { return NLEmvTagDefined::emvTagdefined(tag); }
}  // namespace nlemv

// Base of every tag-defined record.
class NLAbstractEmvPackage : public platform::Object {
 public:
  NLAbstractEmvPackage();

  // The class-level declaration, reached through an instance: nullptr for a
  // class that binds no fields (the base itself).
  virtual const NLEmvTagDefineds* classEmvTagDefineds() const { return nullptr; }
  // The packing order, when the class fixes one.
  virtual const std::vector<std::string>* classEmvTagFields() const { return nullptr; }

  const std::shared_ptr<TLVPackage>& externalPackage() const { return externalPackage_; }
  void setExternalPackage(std::shared_ptr<TLVPackage> package) { externalPackage_ = std::move(package); }
  void setExternalWithTag(int32_t tag, std::optional<platform::Bytes> value);
  std::optional<platform::Bytes> externalForTag(int32_t tag) const;
  void removeExternalByTag(int32_t tag);
  // For each tag in the given order, the first external element with it;
  // tags without one are skipped. The payment request packs this as field 55.
  std::shared_ptr<TLVPackage> setExternalInfoPackageWithTags(const std::vector<int32_t>& tags) const;
  // "9f26:0102," for each external element; nullopt without an external list.
  std::optional<std::string> externalToString() const;

  // The tags of the class's own declared fields that have a binding, in
  // declaration order (as declared, known to the tag table or not).
  std::vector<int32_t> relativeTags() const;
  // nullopt for a class that is not a creatable tag-defined record.
  static std::optional<std::vector<int32_t>> relativeTagsWithEmvPackageClass(const platform::ClassInfo& cls);

  KUVARO_CLASS(NLAbstractEmvPackage)

 private:
  std::shared_ptr<TLVPackage> externalPackage_;
};

// Inside the body of a record class: its property table accessors and its
// static tag map (defined in the source as `const NLEmvTagDefineds&
// Class::emvTagDefineds()`).
#define NL_DECLARE_EMV_RECORD(Class)                                \
  KUVARO_CLASS(Class)                                               \
  static const NLEmvTagDefineds& emvTagDefineds();                  \
  const NLEmvTagDefineds* classEmvTagDefineds() const override {    \
    return &Class::emvTagDefineds();                                \
  }

class NLEmvPackager {
 public:
  virtual ~NLEmvPackager() = default;
  // Tag number -> definition (a copy).
  virtual std::map<int32_t, std::shared_ptr<const NLEmvTag>> supportTagMapping() const = 0;
  virtual platform::Bytes pack(const NLAbstractEmvPackage& record) = 0;
  virtual platform::Bytes pack(const NLAbstractEmvPackage& record, const std::vector<std::string>& fields) = 0;
  // Fills the content when it is a tag-defined record and answers it;
  // anything else gets a new empty TLV list and the bytes are not read.
  virtual std::shared_ptr<platform::Object> unpack(const platform::Bytes& data,
                                                   std::shared_ptr<platform::Object> content) = 0;
  // Into a new instance of the class.
  virtual std::shared_ptr<platform::Object> unpack(const platform::Bytes& data,
                                                   const platform::ClassInfo& contentClass) = 0;
};

class NLSimpleEmvPackager : public NLEmvPackager {
 public:
  // Made once, on first use, from any thread.
  static NLSimpleEmvPackager& sharedPackager();

  std::map<int32_t, std::shared_ptr<const NLEmvTag>> supportTagMapping() const override;
  const std::vector<std::shared_ptr<const NLEmvTag>>& tagList() const { return tagList_; }
  // The definition of a tag, nullptr for one the table lacks.
  std::shared_ptr<const NLEmvTag> tagFor(int32_t tag) const;

  platform::Bytes pack(const NLAbstractEmvPackage& record) override;
  platform::Bytes pack(const NLAbstractEmvPackage& record, const std::vector<std::string>& fields) override;
  // As pack, but a field that breaks its tag's rule refuses the whole record:
  // nullopt, and *error (when given) is the -106 serialisation error carrying
  // the pushed text (with the tag's name).
  std::optional<platform::Bytes> packStrict(const NLAbstractEmvPackage& record, NLErrorPtr* error = nullptr);

  std::shared_ptr<platform::Object> unpack(const platform::Bytes& data,
                                           std::shared_ptr<platform::Object> content) override;
  std::shared_ptr<platform::Object> unpack(const platform::Bytes& data,
                                           const platform::ClassInfo& contentClass) override;
  // Typed form of unpack into a new record; nullptr when T is not a record.
  template <typename T>
  std::shared_ptr<T> unpackAs(const platform::Bytes& data) {
    return std::dynamic_pointer_cast<T>(unpack(data, T::staticClass()));
  }

  using TagRefs = std::map<std::string, std::shared_ptr<const NLEmvTag>>;  // field -> definition
  using FieldRefs = std::map<int32_t, std::string>;                        // tag -> field
  // Cached per class name; nullopt for a class that declares no bindings.
  std::optional<TagRefs> supportTagRefsForClass(const platform::ClassInfo& cls);
  std::optional<FieldRefs> supportFieldRefsForClass(const platform::ClassInfo& cls);

 private:
  NLSimpleEmvPackager();

  struct Failure {
    bool abort = false;           // a declaration error: the whole pack stops
    std::string reason;           // the pushed text
  };
  std::optional<platform::Bytes> packRecord(const NLAbstractEmvPackage& record,
                                            const std::vector<std::string>& fields, bool withExternal,
                                            std::vector<Failure>* failures);
  std::vector<std::string> packingOrder(const NLAbstractEmvPackage& record, const TagRefs& refs) const;
  // Appends the field's element, converted by its kind and the tag's value
  // type; an absent value appends nothing, a failure is recorded.
  void packTagForPackage(const NLAbstractEmvPackage& record, const std::string& field, const NLEmvTag& tagRef,
                         TLVPackage& list, std::vector<Failure>* failures);
  void msgSetting(const NLEmvTag& tagRef, const std::optional<platform::Bytes>& value, TLVPackage& list,
                  std::vector<Failure>* failures);
  void unpackTagForPackage(NLAbstractEmvPackage& record, const std::string& field, const NLEmvTag& tagRef,
                           const platform::Bytes& value);

  std::vector<std::shared_ptr<const NLEmvTag>> tagList_;
  std::map<int32_t, std::shared_ptr<const NLEmvTag>> tagMap_;
  platform::Mutex tagRefsLock_;
  std::map<std::string, TagRefs> tagRefsCache_ GUARDED_BY(tagRefsLock_);
  platform::Mutex fieldRefsLock_;
  std::map<std::string, FieldRefs> fieldRefsCache_ GUARDED_BY(fieldRefsLock_);
};

// Facts about a record class's declared fields, read from its property table.
class NLClassUtils {
 public:
  // The declared type: "NSData" for bytes, "NSString" for text, else the
  // one-character code ("i" int32, "I" uint32, "c"/"C" 8-bit, "q"/"Q" 64-bit,
  // "s"/"S" 16-bit, "B" bool, "d" floating, "@" any other object); empty for
  // an unknown field.
  static std::string propertyObjectCType(const std::string& name, const platform::ClassInfo& cls);
  static bool isByteArray(const std::string& name, const platform::ClassInfo& cls);
  static bool isString(const std::string& name, const platform::ClassInfo& cls);
  static bool isInteger(const std::string& typeCode) { return typeCode == "i" || typeCode == "I"; }
  static bool isByte(const std::string& typeCode) { return typeCode == "c" || typeCode == "C"; }
  // The class's own fields, in declaration order, without names beginning "_".
  static std::vector<std::string> propertyNamesForClass(const platform::ClassInfo& cls);
  static std::map<std::string, std::string> propertyTypesForClass(const platform::ClassInfo& cls);
};
