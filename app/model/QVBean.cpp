/*
 * Codes beans by walking their classes' property tables. Each entry point (JSON or archive, in
 * either direction) runs forEachClassInChain, which calls a per-class method for every class from
 * the root down, and that method hands codeProperties exactly one encode or decode callback.
 * codeProperties asks the bean's hooks which properties to skip and which to route through
 * valueForKey/setValueForKey. QVXmlBean instead reads each child element of a reply into the
 * property its key names, converting the text by property kind. Keyed archives first turn each
 * bean into a QVArchivedBean record of class name and coded values; BeanRestorer rebuilds beans
 * from those records.
 */
#include "app/model/QVBean.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/QVJsonUtil.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/text.h"

using platform::Array;
using platform::ClassInfo;
using platform::Dictionary;
using platform::Error;
using platform::Property;
using platform::PropertyKind;
using platform::Value;

// Both are registered with an empty field list, so these two levels of the chain add no properties
// of their own to the walk.
KUVARO_DEFINE_CLASS(QVBean, QVJsonObject, )
KUVARO_DEFINE_CLASS(QVXmlBean, QVBean, )

namespace {

// The kinds that decode to 0 (false) when the source holds null, see codeProperties.
bool isScalar(const Property& p) {
  return p.kind == PropertyKind::Bool || p.kind == PropertyKind::Int || p.kind == PropertyKind::Double;
}

// A property takes part in coding and copying only with both a getter and a setter; an entry
// without a setter is read-only.
bool isWritable(const Property& p) { return static_cast<bool>(p.get) && static_cast<bool>(p.set); }

Value objectValue(std::shared_ptr<platform::Object> o) { return Value(std::move(o)); }

}  // namespace

// ---------------------------------------------------------------- QVBean hooks

const ClassInfo* QVBean::classForKey(std::string_view) const { return nullptr; }
// Defaults: nothing is transient and nothing custom, so a plain bean codes every writable property
// through its table; the value hooks return null and ignore what they get, and matter only for
// keys a subclass marks custom.
bool QVBean::isTransientForKey(std::string_view, QVBeanType) const { return false; }
bool QVBean::isCustomForKey(std::string_view, QVBeanType) const { return false; }
Value QVBean::valueForKey(std::string_view, QVBeanType) const { return Value(); }
void QVBean::setValueForKey(const Value&, std::string_view, QVBeanType) {}

// A null class gives false.
bool QVBean::conformsToJsonObject(const ClassInfo* cls) {
  return cls && cls->isSubclassOf(QVBean::staticClass());
}

// Null when the class is no bean or when what its factory makes does not cast to QVBean.
std::shared_ptr<QVBean> QVBean::create(const ClassInfo& cls) {
  if (!conformsToJsonObject(&cls)) return nullptr;
  return std::dynamic_pointer_cast<QVBean>(cls.create());
}

// The chain is collected leaf first by following base(), then visited in reverse, so base classes
// are coded before derived ones. Each level codes only its own properties, so an inherited
// property is coded once.
template <typename Fn>
void QVBean::forEachClassInChain(Fn&& fn) const {
  std::vector<const ClassInfo*> chain;
  for (const ClassInfo* c = &classInfo(); c; c = c->base()) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) fn(**it);
}

// ---------------------------------------------------------------- the walk

namespace {

using EncodeFn = std::function<void(bool custom, const Property& p, const Value& value)>;
using DecodeFn = std::function<Value(bool custom, const Property& p)>;

}  // namespace

// Shared by the JSON and keyed-archive coding; exactly one callback is given.
static void codeProperties(QVBean& bean, const ClassInfo& cls, QVBeanType type, const EncodeFn* encode,
                           const DecodeFn* decode) {
  // Checks run in order: transient, then writable, then custom; a custom property still needs a
  // getter and setter to reach the hooks.
  for (const Property& p : cls.ownProperties()) {
    if (bean.isTransientForKey(p.name, type)) continue;
    if (!isWritable(p)) continue;
    if (bean.isCustomForKey(p.name, type)) {
      if (encode) {
        (*encode)(true, p, bean.valueForKey(p.name, type));
      } else {
        // A custom property's decoded value, null included, goes to the hook, never to the table's
        // setter.
        bean.setValueForKey((*decode)(true, p), p.name, type);
      }
      continue;
    }
    if (encode) {
      (*encode)(false, p, p.get(bean));
    } else {
      Value v = (*decode)(false, p);
      // An absent Bool, Int or Double is set to 0 (false) rather than null; strings, dates and
      // objects receive null as is.
      if (v.isNull() && isScalar(p)) v = Value(0);
      p.set(bean, v);
    }
  }
}

void QVBean::encodePropertiesWithJsonValueContainer(Dictionary& container, const ClassInfo& cls) const {
  // Nulls are left out, so the key is missing from the container; dates are written as their
  // millisecondsSince1970 number; strings and scalars go in unchanged; anything else is handed to
  // QVJsonUtil::jsonValueWithObject and written only when that returns a value.
  EncodeFn encode = [&container](bool, const Property& p, const Value& v) {
    switch (v.type()) {
      case Value::Type::Null: return;
      case Value::Type::Date:
        container.set(p.name, Value(platform::millisecondsSince1970(*v.date())));
        return;
      case Value::Type::String:
      case Value::Type::Int:
      case Value::Type::Double:
      case Value::Type::Bool: container.set(p.name, v); return;
      default:
        if (auto json = QVJsonUtil::jsonValueWithObject(v)) container.set(p.name, std::move(*json));
        return;
    }
  };
  // The walk only reads this bean when encoding.
  codeProperties(const_cast<QVBean&>(*this), cls, QVBeanType::Json, &encode, nullptr);
}

void QVBean::decodePropertiesWithJsonValue(const Dictionary& json, const ClassInfo& cls) {
  // Dates are read through longLongForKey whatever the key holds, so a Date property is always set
  // from that number. classForKey is checked before the property's own element class and wins over
  // it.
  DecodeFn decode = [this, &json](bool, const Property& p) -> Value {
    const Value& v = json.get(p.name);
    if (p.kind == PropertyKind::Date) {
      return Value(platform::dateFromMilliseconds(QVDictionary::longLongForKey(json, p.name)));
    }
    if (const ClassInfo* element = classForKey(p.name)) return QVJsonUtil::objectWithJsonValue(v, element);
    if (p.kind == PropertyKind::Object && conformsToJsonObject(p.elementClass)) {
      Value source = v;
      // A bean sent as JSON text is parsed first; text that does not parse is passed on unchanged.
      if (const std::string* s = v.string()) {
        if (auto parsed = QVJsonUtil::objectWithString(*s)) source = std::move(*parsed);
      }
      return QVJsonUtil::objectWithJsonValue(source, p.elementClass);
    }
    // A typed array of beans names its element class itself.
    if (p.kind == PropertyKind::ObjectArray && conformsToJsonObject(p.elementClass)) {
      return QVJsonUtil::objectWithJsonValue(v, p.elementClass);
    }
    // Any other property is set from the JSON value as it stands.
    return v;
  };
  codeProperties(*this, cls, QVBeanType::Json, nullptr, &decode);
}

void QVBean::encodePropertiesWithCoder(Dictionary& coder, const ClassInfo& cls) const {
  // Beans are stored as they are here; BeanEncoder turns them into records afterwards. Nulls are
  // left out, so decoding sees the key as absent.
  EncodeFn encode = [&coder](bool, const Property& p, const Value& v) {
    if (!v.isNull()) coder.set(p.name, v);
  };
  codeProperties(const_cast<QVBean&>(*this), cls, QVBeanType::KeyedArchive, &encode, nullptr);
}

void QVBean::decodePropertiesWithDecoder(const Dictionary& coder, const ClassInfo& cls) {
  // Whatever the coder holds under the name; a missing scalar then becomes 0 in codeProperties.
  DecodeFn decode = [&coder](bool, const Property& p) -> Value { return coder.get(p.name); };
  codeProperties(*this, cls, QVBeanType::KeyedArchive, nullptr, &decode);
}

// Ignores the transient and custom hooks: every writable own property is set, nulls included, so a
// null in the receiver clears the target's value.
void QVBean::copyPropertiesTo(QVBean& target, const ClassInfo& cls) const {
  for (const Property& p : cls.ownProperties()) {
    if (isWritable(p)) p.set(target, p.get(*this));
  }
}

// Unlike copyPropertiesTo, a null source leaves the target's property unchanged, and so does any
// object that is not a bean or is a bean whose copyBean gives nullptr.
void QVBean::deepCopyPropertiesTo(QVBean& target, const ClassInfo& cls) const {
  for (const Property& p : cls.ownProperties()) {
    if (!isWritable(p)) continue;
    Value v = p.get(*this);
    if (v.isNull()) continue;
    if (v.isObject()) {
      auto bean = std::dynamic_pointer_cast<QVBean>(v.object());
      auto copy = bean ? bean->copyBean() : nullptr;
      if (copy) p.set(target, objectValue(std::move(copy)));
      continue;
    }
    // Values are copies already; an array of objects is a new array sharing them.
    p.set(target, v);
  }
}

// ---------------------------------------------------------------- the fixed pattern

void QVBean::initWithJsonValue(const Dictionary& json) {
  forEachClassInChain([&](const ClassInfo& cls) { decodePropertiesWithJsonValue(json, cls); });
}

void QVBean::encodeWithJsonValueContainer(Dictionary& container) const {
  forEachClassInChain([&](const ClassInfo& cls) { encodePropertiesWithJsonValueContainer(container, cls); });
}

// Starts empty, so every key comes from this bean's own walk.
Dictionary QVBean::jsonValue() const {
  Dictionary container;
  encodeWithJsonValueContainer(container);
  return container;
}

// BeanEncoder calls the virtual encodeWithCoder and BeanRestorer the virtual initWithCoder, so a
// subclass override of either decides what an archive keeps and how it is read back.
void QVBean::initWithCoder(const Dictionary& coder) {
  forEachClassInChain([&](const ClassInfo& cls) { decodePropertiesWithDecoder(coder, cls); });
}

void QVBean::encodeWithCoder(Dictionary& coder) const {
  forEachClassInChain([&](const ClassInfo& cls) { encodePropertiesWithCoder(coder, cls); });
}

// ---------------------------------------------------------------- QVXmlBean

bool QVXmlBean::conformsToXmlBean(const ClassInfo* cls) {
  return cls && cls->isSubclassOf(QVXmlBean::staticClass());
}

// The bean is filled through the virtual initWithXmlRootElement, so a subclass override runs
// before the bean is returned.
std::shared_ptr<QVXmlBean> QVXmlBean::createWithXmlRootElement(const ClassInfo& cls,
                                                               const platform::xml::Node& element) {
  if (!conformsToXmlBean(&cls)) return nullptr;
  auto bean = std::dynamic_pointer_cast<QVXmlBean>(cls.create());
  if (bean) bean->initWithXmlRootElement(element);
  return bean;
}

void QVXmlBean::initWithXmlRootElement(const platform::xml::Node& element) {
  decodePropertiesWithXmlNode(element);
}

void QVXmlBean::decodePropertiesWithXmlNode(const platform::xml::Node& element) {
  // Only direct children are read; a later element of the same name sets its property again, so
  // the last one wins.
  for (const platform::xml::Node& child : element.children()) setValueWithXmlNode(child);
}

// By default an element fills the property of its own name, e.g. an orderId element fills orderId.
std::string QVXmlBean::keyWithXmlNode(const platform::xml::Node& node) const { return node.name(); }

namespace {

// The integer widths the platform reads with intValue; wider ones use longLongValue.
bool readsAsInt32(const std::string& typeName) {
  // Any other Int type name, e.g. "int64" or "uint32", is read with longLongValue.
  return typeName == "int8" || typeName == "int16" || typeName == "int32" || typeName == "uint8" ||
         typeName == "uint16";
}

// An object property whose element class the bean names: a bean made from the
// element itself, or for an array one bean per child element. Null when the
// combination does not fit.
std::optional<Value> xmlBeanValue(const Property& p, const ClassInfo& element, const platform::xml::Node& node) {
  // The bean class must be an XML bean and derive from the property's declared element class, so
  // the new bean fits the property; a property without an element class never fits. An ObjectArray
  // gets one bean per element child, e.g. an items element with two item children yields two
  // beans.
  if (!QVXmlBean::conformsToXmlBean(&element) || !p.elementClass || !element.isSubclassOf(*p.elementClass)) {
    return std::nullopt;
  }
  if (p.kind == PropertyKind::Object) {
    return objectValue(QVXmlBean::createWithXmlRootElement(element, node));
  }
  if (p.kind == PropertyKind::ObjectArray) {
    Array items;
    for (const platform::xml::Node& child : node.elementChildren()) {
      items.push_back(objectValue(QVXmlBean::createWithXmlRootElement(element, child)));
    }
    return Value(std::move(items));
  }
  return std::nullopt;
}

}  // namespace

bool QVXmlBean::readTrimmed(const platform::xml::Node& node, std::string_view name, std::string& field) {
  // On the first read of a name, the name is only recorded. On a later read, the text is compared
  // with the field's current value. Reading " 42 " and then "43" leaves "43" and sets
  // decidingTextsDiffer; reading "42" twice sets nothing.
  if (!node.isElement() || node.name() != name) return false;
  std::string text = platform::text::trimBlanks(node.textContent());
  if (std::find(trimmedRead_.begin(), trimmedRead_.end(), name) == trimmedRead_.end()) {
    trimmedRead_.emplace_back(name);
  } else if (text != field) {
    decidingTextsDiffer = true;
  }
  field = std::move(text);
  return true;
}

void QVXmlBean::setValueWithXmlNode(const platform::xml::Node& node) {
  if (!node.isElement()) return;
  std::string key = keyWithXmlNode(node);
  // isCustomForKey is not asked here; only transient keys and an empty key are skipped.
  if (key.empty() || isTransientForKey(key, QVBeanType::Xml)) return;
  const Property* p = classInfo().find(key);
  if (!p || !isWritable(*p)) return;
  // The text is not trimmed: the converters see blanks around it as they are.
  const std::string text = node.textContent();
  namespace t = platform::text;

  // When classForKey names a class, the element becomes a bean, an array of beans or nothing, and
  // is never read as text.
  if (const ClassInfo* element = classForKey(key)) {
    if (auto v = xmlBeanValue(*p, *element, node)) p->set(*this, *v);
    return;
  }
  switch (p->kind) {
    case PropertyKind::Bool:
      // Only "true" in any case or exactly "1" is true; " true " with blanks is false.
      p->set(*this, Value(t::equalsIgnoreCase(text, "true") || text == "1"));
      return;
    case PropertyKind::Int:
      p->set(*this, readsAsInt32(p->typeName) ? Value(t::intValue(text)) : Value(t::longLongValue(text)));
      return;
    case PropertyKind::Double: p->set(*this, Value(t::doubleValue(text))); return;
    case PropertyKind::String: p->set(*this, Value(text)); return;
    case PropertyKind::Date:
      // The text counts milliseconds since 1970: "1500" becomes a date 1.5 s after 1970; empty
      // text sets null.
      p->set(*this, text.empty() ? Value() : Value(platform::Date{static_cast<double>(t::longLongValue(text)) / 1000.0}));
      return;
    case PropertyKind::Decimal:
      // Money: the text read exactly; an empty element clears it, one that is
      // no plain decimal leaves it as it was.
      if (text.empty()) {
        p->set(*this, Value());
      } else if (auto d = platform::Decimal::parse(text)) {
        // What is stored is the parsed decimal's toString, a string, not the element's raw text.
        p->set(*this, Value(d->toString()));
      }
      return;
    default: return;  // bytes, loose values, plain objects: nothing is set
  }
}

// ---------------------------------------------------------------- keyed archives

namespace {

// How a bean travels inside the platform's archive: its class name and the
// values its encodeWithCoder wrote. Only this file makes them.
class QVArchivedBean : public platform::Object {
 public:
  // The registry name; ClassInfo::named finds the class by it when restoring.
  std::string className;
  // The bean's coder dictionary after conversion, so any bean nested in it is a record too.
  Value values;
  KUVARO_CLASS(QVArchivedBean)
};

}  // namespace

KUVARO_DEFINE_CLASS(QVArchivedBean, platform::Object,
    .field("className", &QVArchivedBean::className)
    .field("values", &QVArchivedBean::values))

namespace {

// A non-bean object is stored only when its class can be created and the registry maps its name
// back to this same ClassInfo; otherwise it is dropped as null.
bool isArchivableObject(const platform::Object& o) {
  const ClassInfo& info = o.classInfo();
  return info.isCreatable() && ClassInfo::named(info.name()) == &info;
}

class BeanEncoder {
 public:
  // Set by the first failure only; once set, every later convert returns null at once.
  std::optional<Error> error;

  Value convert(const Value& v, size_t depth) {
    if (error) return Value();
    // A bean costs two levels: a bean met at depth d has its coder dictionary converted at d + 1
    // and that dictionary's entries at d + 2; each array or dictionary adds one.
    if (depth > platform::keyed_archive::kMaxArchiveDepth) return fail("nesting too deep");
    if (v.isObject()) {
      auto object = v.object();
      auto bean = std::dynamic_pointer_cast<QVBean>(object);
      if (!bean) return isArchivableObject(*object) ? v : Value();  // left out
      // A bean reached again is the same record, which the archive stores once.
      if (auto it = converted_.find(bean.get()); it != converted_.end()) return it->second.second;
      // active_ holds the beans on the current path, so meeting one of them again means a bean
      // contains itself.
      if (!active_.insert(bean.get()).second) return fail("a cycle of beans cannot be archived");
      Dictionary coder;
      bean->encodeWithCoder(coder);
      auto record = std::make_shared<QVArchivedBean>();
      record->className = bean->classInfo().name();
      record->values = convert(Value(std::move(coder)), depth + 1);
      active_.erase(bean.get());
      Value result = objectValue(std::move(record));
      converted_.emplace(bean.get(), std::make_pair(bean, result));
      return result;
    }
    if (const Array* a = v.array()) {
      Array out;
      out.reserve(a->size());
      for (const Value& e : *a) out.push_back(convert(e, depth + 1));
      return Value(std::move(out));
    }
    if (const Dictionary* d = v.dictionary()) {
      Dictionary out;
      out.reserve(d->size());
      for (const auto& [key, e] : *d) {
        Value c = convert(e, depth + 1);
        // Null results are dropped from dictionaries, but arrays keep them, so positions stay the
        // same.
        if (!c.isNull()) out.appendNew(key, std::move(c));
      }
      return Value(std::move(out));
    }
    return v;
  }

 private:
  // Keeps the first message and always returns null, so the caller's convert returns null too.
  Value fail(std::string message) {
    if (!error) {
      error = Error::withDescription(std::string(platform::kFoundationErrorDomain),
                                     platform::keyed_archive::kArchiveUnencodableCode, std::move(message));
    }
    return Value();
  }
  std::unordered_set<const QVBean*> active_;
  // Beans converted so far and their records. The bean is held, so that a
  // bean a hook made for the moment cannot leave its address to another.
  std::unordered_map<const QVBean*, std::pair<std::shared_ptr<QVBean>, Value>> converted_;
};

// Turns the archive's records back into beans. A record the archive shares
// (stored once, referenced again) becomes one bean, shared the same way; the
// archive refuses a reference to a record that is not complete yet, so the
// records form no cycle. The archive's own depth limit bounds the recursion.
class BeanRestorer {
 public:
  Value restore(const Value& v) {
    if (v.isObject()) {
      auto record = std::dynamic_pointer_cast<QVArchivedBean>(v.object());
      if (!record) return v;
      // The same record always gives the same Value, so a bean shared in the archive comes back as
      // one shared bean.
      if (auto it = restored_.find(record.get()); it != restored_.end()) return it->second;
      Value result = restoreRecord(*record);
      restored_.emplace(record.get(), result);
      return result;
    }
    if (const Array* a = v.array()) {
      Array out;
      out.reserve(a->size());
      for (const Value& e : *a) out.push_back(restore(e));
      return Value(std::move(out));
    }
    if (const Dictionary* d = v.dictionary()) {
      Dictionary out;
      out.reserve(d->size());
      for (const auto& [key, e] : *d) out.appendNew(key, restore(e));
      return Value(std::move(out));
    }
    return v;
  }

 private:
  // An unknown class name or a non-bean class gives null. Nested records are restored before
  // initWithCoder reads them; values that are not a dictionary become an empty coder, so every
  // scalar property reads 0.
  Value restoreRecord(const QVArchivedBean& record) {
    const ClassInfo* cls = ClassInfo::named(record.className);
    auto bean = cls ? QVBean::create(*cls) : nullptr;
    if (!bean) return Value();
    Value values = restore(record.values);
    bean->initWithCoder(values.dictionary() ? *values.dictionary() : Dictionary());
    return objectValue(std::move(bean));
  }

  // Records of the archive being restored, which holds them alive meanwhile.
  std::unordered_map<const QVArchivedBean*, Value> restored_;
};

}  // namespace

platform::Bytes QVKeyedArchiver::archivedDataWithRootObject(const Value& root, Error* error) {
  BeanEncoder encoder;
  Value converted = encoder.convert(root, 0);
  // A cycle or too-deep nesting stops before the platform archive runs: error is set and the bytes
  // come back empty.
  if (encoder.error) {
    if (error) *error = *encoder.error;
    return {};
  }
  return platform::keyed_archive::archive(converted, error);
}

std::optional<Value> QVKeyedUnarchiver::unarchiveObjectWithData(const platform::Bytes& data, Error* error) {
  auto value = platform::keyed_archive::unarchive(data, error);
  if (!value) return std::nullopt;
  // The whole unarchived value is walked, so beans inside arrays and dictionaries are rebuilt, not
  // only a root bean.
  return BeanRestorer().restore(*value);
}
