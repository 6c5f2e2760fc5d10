/*
 * Implements the records' external TLV list, the shared packer that turns tag-bound record fields
 * into TLV bytes and back, and type queries over a class's property table. Packing fetches the
 * class's field-to-definition map, which is built once per class name from a freshly created
 * instance and cached under a lock. It then orders the fields, converts each by its property kind
 * and the tag's value type, checks the tag's length rule and appends the external elements last.
 * Unpacking parses the bytes, keeps each element of a bound tag in the external list and converts
 * its value into the bound field. Conversion failures push a text on the shared error stack;
 * packing also records them as Failures, which packStrict turns into a refusal.
 */
#include "MTypeSDK/MTypeSDK/NLEmvPackager.h"

#include <set>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "platform/foundation/text.h"

using platform::Bytes;
using platform::ClassInfo;
using platform::Property;
using platform::PropertyKind;
using platform::Value;

namespace {

// The serialisation error code as decimal text, embedded in each reason text this file pushes.
const std::string kCode = std::to_string(kNLErrorCodeSerialization);

// Tags appear in this hexadecimal form both in externalToString and in the error texts.
std::string lowerHexTag(int32_t tag) { return NLISOUtils::integerToHexString(tag); }

// The one-character type code of an integer, bool or floating field.
std::string scalarCode(const Property& p) {
  // Keyed by the property's typeName. An integer property with a typeName not listed here gets
  // "@", so isInteger and isByte reject it and unpacking numbers into it is refused.
  static const std::map<std::string, std::string> codes = {
      {"int8", "c"},  {"uint8", "C"},  {"int16", "s"}, {"uint16", "S"}, {"int32", "i"},
      {"uint32", "I"}, {"int64", "q"}, {"uint64", "Q"}, {"bool", "B"},  {"float", "f"}, {"double", "d"},
  };
  auto it = codes.find(p.typeName);
  return it == codes.end() ? "@" : it->second;
}

// Only bytes, text and scalar properties get a specific code; every other kind is "@".
std::string typeCode(const Property& p) {
  switch (p.kind) {
    case PropertyKind::Bytes: return "NSData";
    case PropertyKind::String: return "NSString";
    case PropertyKind::Int:
    case PropertyKind::Bool:
    case PropertyKind::Double: return scalarCode(p);
    default: return "@";
  }
}

// Class-level declarations are virtual on instances, so reaching them needs an instance. This
// answers nullptr when the class cannot be created or is not a record.
std::shared_ptr<NLAbstractEmvPackage> newRecord(const ClassInfo& cls) {
  return std::dynamic_pointer_cast<NLAbstractEmvPackage>(cls.create());
}

}  // namespace

// --- NLAbstractEmvPackage ------------------------------------------------------------

NLAbstractEmvPackage::NLAbstractEmvPackage() : externalPackage_(NLTLVPackageUtils::tlvPackage()) {}

KUVARO_DEFINE_ABSTRACT_CLASS(NLAbstractEmvPackage, platform::Object)

void NLAbstractEmvPackage::setExternalWithTag(int32_t tag, std::optional<Bytes> value) {
  // A record whose list was set to null through setExternalPackage gets a fresh list here, so
  // appending still works.
  if (!externalPackage_) externalPackage_ = NLTLVPackageUtils::tlvPackage();
  externalPackage_->appendWithTag(tag, std::move(value));
}

std::optional<Bytes> NLAbstractEmvPackage::externalForTag(int32_t tag) const {
  // A missing list answers the same as a missing tag.
  return externalPackage_ ? externalPackage_->valueForTag(tag) : std::nullopt;
}

void NLAbstractEmvPackage::removeExternalByTag(int32_t tag) {
  if (externalPackage_) externalPackage_->deleteByTag(tag);
}

std::shared_ptr<TLVPackage> NLAbstractEmvPackage::setExternalInfoPackageWithTags(
    const std::vector<int32_t>& tags) const {
  auto out = NLTLVPackageUtils::tlvPackage();
  // Without an external list the answer is an empty package, never null.
  if (!externalPackage_) return out;
  // Output order follows the tags argument, not the external list. For example, tags {0x9F26,
  // 0x95} with only 95 present give a package holding just 95.
  for (int32_t tag : tags) {
    if (auto msg = externalPackage_->findForTag(tag)) out->appendWithTag(tag, msg->value());
  }
  return out;
}

std::optional<std::string> NLAbstractEmvPackage::externalToString() const {
  if (!externalPackage_) return std::nullopt;
  std::string s;
  // Each element adds "tag:hex," with a trailing comma; an existing but empty list gives "" rather
  // than nullopt.
  for (const auto& msg : externalPackage_->elements()) s += lowerHexTag(msg->tag()) + ":" + msg->hexString() + ",";
  return s;
}

std::vector<int32_t> NLAbstractEmvPackage::relativeTags() const {
  std::vector<int32_t> tags;
  const NLEmvTagDefineds* defineds = classEmvTagDefineds();
  if (!defineds) return tags;
  // Walks ownProperties only, so fields declared in a base class contribute no tags here.
  for (const auto& p : classInfo().ownProperties()) {
    auto it = defineds->find(p.name);
    if (it != defineds->end()) tags.push_back(it->second.tag());
  }
  return tags;
}

std::optional<std::vector<int32_t>> NLAbstractEmvPackage::relativeTagsWithEmvPackageClass(const ClassInfo& cls) {
  auto record = newRecord(cls);
  // The instance answers nullptr for a class without bindings, which this turns into nullopt.
  if (!record || !record->classEmvTagDefineds()) return std::nullopt;
  return record->relativeTags();
}

// --- NLSimpleEmvPackager ----------------------------------------------------------------

NLSimpleEmvPackager::NLSimpleEmvPackager() : tagList_(NLEmvTagTable::initEmvTagsList()) {
  for (const auto& t : tagList_) tagMap_[t->tag()] = t;  // a later row replaces an earlier one
}

NLSimpleEmvPackager& NLSimpleEmvPackager::sharedPackager() {
  static NLSimpleEmvPackager instance;
  return instance;
}

// Returns a copy, so callers cannot alter the packer's map.
std::map<int32_t, std::shared_ptr<const NLEmvTag>> NLSimpleEmvPackager::supportTagMapping() const { return tagMap_; }

std::shared_ptr<const NLEmvTag> NLSimpleEmvPackager::tagFor(int32_t tag) const {
  auto it = tagMap_.find(tag);
  return it == tagMap_.end() ? nullptr : it->second;
}

std::optional<NLSimpleEmvPackager::TagRefs> NLSimpleEmvPackager::supportTagRefsForClass(const ClassInfo& cls) {
  platform::MutexLock guard(tagRefsLock_);
  // The lock is held across creating the instance, so concurrent callers compute a class's refs
  // once. A class without bindings is not cached and is re-created on each call.
  if (auto it = tagRefsCache_.find(cls.name()); it != tagRefsCache_.end()) return it->second;
  auto record = newRecord(cls);
  const NLEmvTagDefineds* defineds = record ? record->classEmvTagDefineds() : nullptr;
  if (!defineds) return std::nullopt;
  TagRefs refs;
  for (const auto& [field, defined] : *defineds) {
    // Bindings to tags missing from the tag table are dropped here, so such fields are never
    // packed, because packRecord skips names absent from refs.
    if (auto def = tagFor(defined.tag())) refs[field] = def;
  }
  tagRefsCache_[cls.name()] = refs;
  return refs;
}

std::optional<NLSimpleEmvPackager::FieldRefs> NLSimpleEmvPackager::supportFieldRefsForClass(const ClassInfo& cls) {
  platform::MutexLock guard(fieldRefsLock_);
  if (auto it = fieldRefsCache_.find(cls.name()); it != fieldRefsCache_.end()) return it->second;
  auto record = newRecord(cls);
  const NLEmvTagDefineds* defineds = record ? record->classEmvTagDefineds() : nullptr;
  if (!defineds) return std::nullopt;
  // Of two fields bound to one tag, the first declared receives it.
  FieldRefs refs;
  // Uses the whole property list rather than ownProperties. A binding whose name is no property
  // never enters FieldRefs, so unpack cannot fill it.
  for (const Property* p : cls.properties()) {
    auto it = defineds->find(p->name);
    if (it == defineds->end()) continue;
    if (auto def = tagFor(it->second.tag())) refs.emplace(def->tag(), p->name);
  }
  fieldRefsCache_[cls.name()] = refs;
  return refs;
}

std::vector<std::string> NLSimpleEmvPackager::packingOrder(const NLAbstractEmvPackage& record,
                                                           const TagRefs& refs) const {
  // A class-fixed order wins outright: bound fields it omits are not packed, and names it lists
  // without a binding are skipped later.
  if (const auto* fields = record.classEmvTagFields()) return *fields;
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const Property* p : record.classInfo().properties()) {
    // For example, properties [amount, date] with bindings {date, amount, extra} give the order
    // [amount, date, extra]; extra has no property, so packing it reports a failed field read.
    if (refs.count(p->name) && seen.insert(p->name).second) order.push_back(p->name);
  }
  // A binding of a name that is no field: packTagForPackage reports it.
  for (const auto& [field, def] : refs) {
    if (!seen.count(field)) order.push_back(field);
  }
  return order;
}

Bytes NLSimpleEmvPackager::pack(const NLAbstractEmvPackage& record) {
  auto refs = supportTagRefsForClass(record.classInfo());
  const auto order = refs ? packingOrder(record, *refs) : std::vector<std::string>{};
  // Failures are pushed but otherwise ignored; only an aborting failure makes this answer empty
  // bytes.
  return packRecord(record, order, true, nullptr).value_or(Bytes{});
}

Bytes NLSimpleEmvPackager::pack(const NLAbstractEmvPackage& record, const std::vector<std::string>& fields) {
  // An explicit field list, without external elements.
  return packRecord(record, fields, false, nullptr).value_or(Bytes{});
}

std::optional<Bytes> NLSimpleEmvPackager::packStrict(const NLAbstractEmvPackage& record, NLErrorPtr* error) {
  auto refs = supportTagRefsForClass(record.classInfo());
  const auto order = refs ? packingOrder(record, *refs) : std::vector<std::string>{};
  std::vector<Failure> failures;
  auto bytes = packRecord(record, order, true, &failures);
  // Any failure, even one that did not abort, refuses the record. The error carries the first
  // failure's text, or "pack failed" when none was recorded.
  if (bytes && failures.empty()) return bytes;
  if (error) {
    const std::string reason = failures.empty() ? std::string("pack failed") : failures.front().reason;
    *error = NLDeviceRTError::errorWithCode(kNLErrorCodeSerialization, reason);
  }
  return std::nullopt;
}

std::optional<Bytes> NLSimpleEmvPackager::packRecord(const NLAbstractEmvPackage& record,
                                                     const std::vector<std::string>& fields, bool withExternal,
                                                     std::vector<Failure>* failures) {
  std::vector<Failure> local;
  // Non-strict callers still need a vector, because packTagForPackage and msgSetting write
  // failures through the pointer unconditionally.
  std::vector<Failure>& seen = failures ? *failures : local;
  auto refs = supportTagRefsForClass(record.classInfo());
  NLSimpleTLVPackage list;
  for (const auto& field : fields) {
    // Without refs no field is packed, but the external elements are still appended below.
    if (!refs) break;
    auto it = refs->find(field);
    if (it == refs->end()) continue;  // a name without a known tag takes no part
    packTagForPackage(record, field, *it->second, list, &seen);
    // Rescans every failure after each field, so an abort from any field ends the pack at once
    // with nullopt. Earlier non-abort failures do not stop it.
    for (const auto& f : seen) {
      if (f.abort) return std::nullopt;
    }
  }
  // External elements go after the fields, also under a tag a field produced.
  if (withExternal && record.externalPackage()) {
    for (const auto& msg : record.externalPackage()->elements()) list.appendWithMsg(msg);
  }
  return list.pack();
}

void NLSimpleEmvPackager::packTagForPackage(const NLAbstractEmvPackage& record, const std::string& field,
                                            const NLEmvTag& tagRef, TLVPackage& list,
                                            std::vector<Failure>* failures) {
  const Property* p = record.classInfo().find(field);
  // A bound name with no property is a non-aborting failure: the field is left out and packing
  // continues.
  if (!p) {
    const std::string reason = "DeviceRTExceptiond:" + kCode + ", get field value failed,when pack up " +
                               record.classInfo().name() + "!" + field;
    pushReason(reason);
    failures->push_back({false, reason});
    return;
  }
  const Value v = p->get(record);
  // Bytes go out as they are, whatever the tag's value type; null or empty bytes count as absent
  // and append nothing.
  if (p->kind == PropertyKind::Bytes) {
    const Bytes* b = v.bytes();
    if (b && !b->empty()) msgSetting(tagRef, *b, list, failures);
    return;
  }
  const bool isText = p->kind == PropertyKind::String;
  if (isText && v.asString().empty()) return;  // absent
  // A property that is neither text nor a number, such as an object, is skipped silently.
  if (!isText && !v.isNumber()) return;
  const std::string text = isText ? v.asString() : std::to_string(v.asInt());
  // m is the target byte count: the fixed length, or else the digit count rounded up to whole
  // bytes. "12345" on a scope tag gives m = 3, so n pads to "012345" (01 23 45) and cn pads to
  // "12345F" (12 34 5F).
  const int32_t m = tagRef.isModelFixedLen() ? tagRef.fixedLen() : static_cast<int32_t>((text.size() + 1) / 2);

  switch (tagRef.tagValueType()) {
    case kNLEmvValueB:
      // Always one byte, the low byte of the text's integer value: "300" gives 300 & 0xFF = 0x2C.
      // A fixed length other than 1 then fails the length check.
      msgSetting(tagRef, Bytes{static_cast<uint8_t>(Value(text).asInt() & 0xFF)}, list, failures);
      return;
    case kNLEmvValueN: {
      auto padded = NLISOUtils::padleft(text, 2 * m, '0');
      // When padding answers nothing, msgSetting sees a count of 0 and applies the length rules to
      // that.
      msgSetting(tagRef, padded ? std::optional<Bytes>(NLISOUtils::hexStr2Data(*padded)) : std::nullopt, list,
                 failures);
      return;
    }
    case kNLEmvValueCn: {
      auto padded = NLISOUtils::padright(text, 2 * m, 'F');
      msgSetting(tagRef, padded ? std::optional<Bytes>(NLISOUtils::hexStr2Data(*padded)) : std::nullopt, list,
                 failures);
      return;
    }
    case kNLEmvValueText: {
      // A number bound to a text tag is a declaration error, so this failure aborts the whole
      // pack.
      if (!isText) {
        const std::string reason = "DeviceRTExceptiond:" + kCode + ", not support type![" +
                                   lowerHexTag(tagRef.tag()) + "]" + "NSNumber";
        pushReason(reason);
        failures->push_back({true, reason});
        return;
      }
      // Text tags carry the GB18030 bytes of the string, with no padding.
      msgSetting(tagRef, platform::text::encode(text, platform::text::Encoding::GB18030), list, failures);
      return;
    }
    default: {
      const std::string reason =
          "DeviceRTExceptiond:" + kCode + ", not support emv tag type!" + std::to_string(tagRef.tagValueType());
      pushReason(reason);
      // An unknown value type also aborts.
      failures->push_back({true, reason});
      return;
    }
  }
}

void NLSimpleEmvPackager::msgSetting(const NLEmvTag& tagRef, const std::optional<Bytes>& value, TLVPackage& list,
                                     std::vector<Failure>* failures) {
  // A missing value counts as 0 bytes.
  const int32_t count = value ? static_cast<int32_t>(value->size()) : 0;
  if (tagRef.isModelFixedLen() && count != tagRef.fixedLen()) {
    const std::string reason = "DeviceRTException:" + kCode + ", fixed len not match!TagName[" + tagRef.name() +
                               "] expected:" + std::to_string(tagRef.fixedLen()) +
                               ",but is:" + std::to_string(count);
    pushReason(reason);
    failures->push_back({false, reason});
    return;
  }
  // The scope bounds are inclusive: with [1,6], six bytes pass and seven are refused.
  if (tagRef.isModelScopeLen() && (count > tagRef.maxLen() || count < tagRef.minLen())) {
    const std::string reason = "DeviceRTExceptiond:" + kCode + ", scope len not match!TagName[" + tagRef.name() +
                               "] expected:[" + std::to_string(tagRef.minLen()) + "," +
                               std::to_string(tagRef.maxLen()) + "],but is:" + std::to_string(count);
    pushReason(reason);
    failures->push_back({false, reason});
    return;
  }
  // Appended only after both checks pass; length failures never abort, so the field is just left
  // out.
  list.appendWithTag(tagRef.tag(), value);
}

std::shared_ptr<platform::Object> NLSimpleEmvPackager::unpack(const Bytes& data,
                                                              std::shared_ptr<platform::Object> content) {
  auto record = std::dynamic_pointer_cast<NLAbstractEmvPackage>(content);
  auto refs = record ? supportFieldRefsForClass(record->classInfo()) : std::nullopt;
  // A non-record, or a class with no usable bindings, gets a new empty TLV package and the data is
  // never parsed.
  if (!record || !refs || refs->empty()) return NLTLVPackageUtils::tlvPackage();
  NLSimpleTLVPackage list;
  list.unpackWithBuff(data);
  for (const auto& msg : list.elements()) {
    auto field = refs->find(msg->tag());
    if (field == refs->end()) continue;  // a tag the class does not bind is dropped
    // Every element of a bound tag lands in the external list, repeats too, even when converting
    // it into the field fails below.
    record->setExternalWithTag(msg->tag(), msg->value());
    auto tagRef = tagFor(msg->tag());
    if (!tagRef) continue;
    // valueForTag answers the tag's first element, so a repeated tag sets its field again from
    // that same first value.
    unpackTagForPackage(*record, field->second, *tagRef, list.valueForTag(msg->tag()).value_or(Bytes{}));
  }
  return record;
}

std::shared_ptr<platform::Object> NLSimpleEmvPackager::unpack(const Bytes& data, const ClassInfo& contentClass) {
  // The new instance is filled when its class is a record; otherwise the empty TLV package comes
  // back.
  return unpack(data, contentClass.create());
}

void NLSimpleEmvPackager::unpackTagForPackage(NLAbstractEmvPackage& record, const std::string& field,
                                              const NLEmvTag& tagRef, const Bytes& value) {
  const int32_t len = static_cast<int32_t>(value.size());
  // Unlike packing, a length mismatch leaves the field unchanged and only pushes the text.
  if (tagRef.isModelFixedLen() && len != tagRef.fixedLen()) {
    pushReason("DeviceRTException:" + kCode + ", fixed len not match!Field[" + field +
               "] expected:" + std::to_string(tagRef.fixedLen()) + ",but is:" + std::to_string(len));
    return;
  }
  if (tagRef.isModelScopeLen() && (len > tagRef.maxLen() || len < tagRef.minLen())) {
    pushReason("DeviceRTExceptiond:" + kCode + ", scope len not match!Field[" + field + "] expected:[" +
               std::to_string(tagRef.minLen()) + "," + std::to_string(tagRef.maxLen()) +
               "],but is:" + std::to_string(len));
    return;
  }
  const Property* p = record.classInfo().find(field);
  if (!p) {
    pushReason("DeviceRTException:" + kCode + " set msg into field:" + field + "(" + record.classInfo().name() +
               "),tag:[" + lowerHexTag(tagRef.tag()) + "] failed!");
    return;
  }
  // Bytes fields take the raw value, whatever the tag's value type.
  if (p->kind == PropertyKind::Bytes) {
    p->set(record, Value(value));
    return;
  }
  const std::string code = typeCode(*p);
  const bool isText = p->kind == PropertyKind::String;
  auto refuse = [&](const char* form) {
    pushReason("DeviceRTExceptiond:" + kCode + ", " + form + " not support field type![" +
               lowerHexTag(tagRef.tag()) + "]" + field + "(" + code + ")");
  };
  switch (tagRef.tagValueType()) {
    case kNLEmvValueText: {
      if (!isText) return refuse("text");
      // A decoding failure leaves the field unchanged without pushing anything.
      if (auto text = platform::text::decode(value, platform::text::Encoding::GB18030)) p->set(record, Value(*text));
      return;
    }
    case kNLEmvValueN:
    case kNLEmvValueCn: {
      const bool n = tagRef.tagValueType() == kNLEmvValueN;
      // n reads BCD digits and strips leading zeros; cn reads hex digits and strips trailing F. So
      // 00 01 23 gives "123", and 12 34 5F gives "12345".
      const std::string digits =
          n ? NLISOUtils::unpadStringLeft(NLISOUtils::bcd2str(value, 0, 2 * value.size(), false), '0')
            : NLISOUtils::unpadStringRight(NLISOUtils::hexStringWithData(value), 'F');
      if (isText) {
        p->set(record, Value(digits));
      } else if (NLClassUtils::isInteger(code)) {
        p->set(record, Value(Value(digits).asInt()));
      } else {
        refuse(n ? "num" : "cn");
      }
      return;
    }
    case kNLEmvValueB: {
      // Only 8-bit and 32-bit integer fields accept a b value. The first byte is read unsigned
      // (0..255), and an empty value leaves the field unchanged.
      if (!NLClassUtils::isByte(code) && !NLClassUtils::isInteger(code)) return refuse("bin");
      if (value.empty()) return;
      p->set(record, Value(static_cast<int64_t>(value[0])));
      return;
    }
    default:
      pushReason("DeviceRTExceptiond:" + kCode + ", not support emv tag type!" +
                 std::to_string(tagRef.tagValueType()));
  }
}

// --- NLClassUtils -------------------------------------------------------------------------

std::string NLClassUtils::propertyObjectCType(const std::string& name, const ClassInfo& cls) {
  const Property* p = cls.find(name);
  // An unknown name gives an empty string, which matches none of the type tests.
  return p ? typeCode(*p) : std::string();
}

bool NLClassUtils::isByteArray(const std::string& name, const ClassInfo& cls) {
  return propertyObjectCType(name, cls) == "NSData";
}

bool NLClassUtils::isString(const std::string& name, const ClassInfo& cls) {
  return propertyObjectCType(name, cls) == "NSString";
}

std::vector<std::string> NLClassUtils::propertyNamesForClass(const ClassInfo& cls) {
  std::vector<std::string> names;
  for (const auto& p : cls.ownProperties()) {
    // Own properties only, in declaration order; names that are empty or begin with "_" are
    // skipped.
    if (!p.name.empty() && p.name[0] != '_') names.push_back(p.name);
  }
  return names;
}

std::map<std::string, std::string> NLClassUtils::propertyTypesForClass(const ClassInfo& cls) {
  std::map<std::string, std::string> types;
  for (const auto& name : propertyNamesForClass(cls)) types[name] = propertyObjectCType(name, cls);
  return types;
}
