/*
 * Converts between JSON text and values or beans. Reading parses the text with
 * platform::json::parse and refuses any top level but an array or a dictionary. When a class is
 * given, it then makes beans from dictionaries through objectWithJsonValue. Writing goes through
 * jsonValueWithObject, which passes valid JSON through and replaces beans by their jsonValue, and
 * then through platform::json::write. Every app error goes through report, which writes only to a
 * non-null Error pointer.
 */
#include "app/model/QVJsonUtil.h"

#include <cmath>

#include "app/util/QVValueUtil.h"
#include "platform/foundation/json.h"

using platform::Array;
using platform::Bytes;
using platform::ClassInfo;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

// The platform reader's code for text it cannot take as a document.
constexpr int64_t kUnreadableJsonCode = 3840;

// A null error pointer means the caller wants no error, so nothing is built.
void report(Error* error, int64_t code, std::string description, Dictionary info = {}) {
  if (error) *error = QVError::errorWithCode(code, description, info);
}

bool isJsonScalar(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::String: return true;
    // NaN and infinities are not JSON scalars, so a value holding one fails isJsonValue.
    case Value::Type::Double: return std::isfinite(v.asDouble());
    default: return false;
  }
}

bool isJsonContainer(const Value& v) {
  // Checks every depth, unlike convertElement, which converts only one level.
  return (v.isArray() || v.isDictionary()) && QVJsonUtil::isJsonValue(v);
}

// Null for a value that is not an object and for an object that is not a QVJsonObject.
std::shared_ptr<QVJsonObject> asBean(const Value& v) {
  return v.isObject() ? std::dynamic_pointer_cast<QVJsonObject>(v.object()) : nullptr;
}

bool conformsToJsonObject(const ClassInfo* cls) {
  return cls && cls->isSubclassOf(QVJsonObject::staticClass());
}

// One element of a container: taken as it is, or a bean's jsonValue.
std::optional<Value> convertElement(const Value& v) {
  // A container holding a bean is neither valid JSON nor a bean itself, so an element like [bean]
  // fails the conversion.
  if (isJsonScalar(v) || isJsonContainer(v)) return v;
  if (auto bean = asBean(v)) return Value(bean->jsonValue());
  return std::nullopt;
}

constexpr const char* kNotConformingObject =
    "jsonObject must conform to QVJsonObject protocol or is a valided JSON object.";

// A byte-for-byte copy with no encoding check.
std::string toText(const Bytes& data) { return std::string(data.begin(), data.end()); }

}  // namespace

bool QVJsonUtil::isJsonValue(const Value& value) {
  // Iterative, so a deep value cannot exhaust the stack.
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (const Array* a = v->array()) {
      for (const Value& e : *a) pending.push_back(&e);
    } else if (const Dictionary* d = v->dictionary()) {
      for (const auto& [key, e] : *d) pending.push_back(&e);
    } else if (!isJsonScalar(*v)) {
      return false;
    }
  }
  return true;
}

std::optional<Value> QVJsonUtil::objectWithData(const Bytes& data, Error* error) {
  return objectWithData(data, error, platform::json::ParseOptions{});
}

std::optional<Value> QVJsonUtil::objectWithData(const Bytes& data, Error* error,
                                                const platform::json::ParseOptions& options) {
  if (data.empty()) {
    // Empty data still clears the caller's conflicting-key list, so keys from an earlier call
    // never remain.
    if (options.conflictingKeys) options.conflictingKeys->clear();
    report(error, kEmptyDataCode, "JSONData is empty.");
    return std::nullopt;
  }
  Error parseError;
  auto value = platform::json::parse(toText(data), &parseError, options);
  if (!value) {
    // The reader's error reaches the caller unchanged.
    if (error) *error = parseError;
    return std::nullopt;
  }
  // A top-level scalar such as "5" parses but is refused, with the platform reader's own code for
  // unreadable text.
  if (!value->isArray() && !value->isDictionary()) {
    if (error) {
      *error = Error::withDescription(std::string(platform::kFoundationErrorDomain), kUnreadableJsonCode,
                                      "JSON text did not start with array or object.");
    }
    return std::nullopt;
  }
  return value;
}

std::optional<Value> QVJsonUtil::objectWithString(std::string_view text, Error* error) {
  return objectWithData(Bytes(text.begin(), text.end()), error);
}

namespace {

std::optional<Value> beansFromData(const Bytes& data, const ClassInfo* cls, Error* error,
                                   const char* classMessage) {
  // Without a class this is plain reading, and the error is not cleared first.
  if (!cls) return QVJsonUtil::objectWithData(data, error);
  // Cleared, so a caller never sees a stale error after a success.
  if (error) *error = Error();
  if (!conformsToJsonObject(cls)) {
    report(error, QVJsonUtil::kNotJsonObjectCode, classMessage);
    return std::nullopt;
  }
  auto value = QVJsonUtil::objectWithData(data, error);
  if (!value) return std::nullopt;
  // Always a value at this point, though a null one when the class cannot create a QVJsonObject
  // for a dictionary.
  return QVJsonUtil::objectWithJsonValue(*value, cls);
}

}  // namespace

std::optional<Value> QVJsonUtil::objectWithData(const Bytes& data, const ClassInfo* cls, Error* error) {
  return beansFromData(data, cls, error, "JSONObjectClass must conform to QVJsonObject protocol.");
}

std::optional<Value> QVJsonUtil::objectWithString(std::string_view text, const ClassInfo* cls, Error* error) {
  return beansFromData(Bytes(text.begin(), text.end()), cls, error,
                       "objectClass must conform to QVJsonObject protocol.");
}

Value QVJsonUtil::objectWithJsonValue(const Value& value, const ClassInfo* cls) {
  if (!conformsToJsonObject(cls)) return Value();
  auto make = [cls](const Dictionary& d) -> Value {
    // When create() does not give a QVJsonObject, the result is null.
    auto bean = std::dynamic_pointer_cast<QVJsonObject>(cls->create());
    if (!bean) return Value();
    bean->initWithJsonValue(d);
    return Value(std::shared_ptr<platform::Object>(bean));
  };
  if (const Dictionary* d = value.dictionary()) return make(*d);
  if (const Array* a = value.array()) {
    Array out;
    for (const Value& e : *a) {
      if (const Dictionary* d = e.dictionary()) {
        Value bean = make(*d);
        // Elements that are not dictionaries, or whose bean could not be made, are left out: [{},
        // 1, {}] gives two beans.
        if (!bean.isNull()) out.push_back(std::move(bean));
      }
    }
    return Value(std::move(out));
  }
  return Value();
}

std::optional<Value> QVJsonUtil::jsonValueWithObject(const Value& object, Error* error) {
  if (error) *error = Error();
  // Valid JSON at every depth holds no beans, so it is returned unchanged.
  if (isJsonContainer(object)) return object;
  if (const Array* a = object.array()) {
    Array out;
    out.reserve(a->size());
    for (const Value& e : *a) {
      auto converted = convertElement(e);
      if (!converted) {
        // The first element that fails stops the conversion, and the user info holds the whole
        // array.
        report(error, kNotJsonObjectCode, kNotConformingObject, Dictionary{{"obj", object}});
        return std::nullopt;
      }
      out.push_back(std::move(*converted));
    }
    return Value(std::move(out));
  }
  if (const Dictionary* d = object.dictionary()) {
    Dictionary out;
    for (const auto& [key, e] : *d) {
      auto converted = convertElement(e);
      if (!converted) {
        // For a dictionary, the failing key and its own value are reported, not the whole
        // dictionary.
        report(error, kNotJsonObjectCode, kNotConformingObject, Dictionary{{"key", Value(key)}, {"obj", e}});
        return std::nullopt;
      }
      out.appendNew(key, std::move(*converted));
    }
    return Value(std::move(out));
  }
  // A bean at the top becomes its jsonValue, which is not checked any further.
  if (auto bean = asBean(object)) return Value(bean->jsonValue());
  report(error, kNotJsonObjectCode, kNotConformingObject, Dictionary{{"obj", object}});
  return std::nullopt;
}

std::optional<Bytes> QVJsonUtil::dataWithObject(const Value& object, bool prettyPrinted, Error* error) {
  auto value = jsonValueWithObject(object, error);
  if (!value) {
    // The error names the object the caller passed, whatever part failed.
    report(error, kNotJsonObjectCode, kNotConformingObject, Dictionary{{"obj", object}});
    return std::nullopt;
  }
  std::string text = platform::json::write(*value, prettyPrinted);
  return Bytes(text.begin(), text.end());
}

std::optional<std::string> QVJsonUtil::stringWithObject(const Value& object, bool prettyPrinted, Error* error) {
  auto data = dataWithObject(object, prettyPrinted, error);
  if (!data) return std::nullopt;
  return toText(*data);
}

std::optional<std::string> QVJsonUtil::stringWithRawJsonObject(const Value& object, bool prettyPrinted,
                                                               Error* error) {
  // Beans are refused even at the top; only plain containers that are valid JSON throughout are
  // written.
  if (!isJsonContainer(object)) {
    report(error, kNotJsonObjectCode, kNotConformingObject, Dictionary{{"obj", object}});
    return std::nullopt;
  }
  return platform::json::write(object, prettyPrinted);
}

std::shared_ptr<QVJsonObject> QVJsonUtil::copyJsonObject(const std::shared_ptr<QVJsonObject>& bean) {
  if (!bean) return nullptr;
  auto data = dataWithObject(Value(std::shared_ptr<platform::Object>(bean)), false);
  if (!data) return nullptr;
  // Reads the compact text back as the bean's own class, so the copy holds only what jsonValue
  // wrote and initWithJsonValue reads; it is null when no bean could be made.
  auto value = objectWithData(*data, &bean->classInfo(), nullptr);
  return value ? asBean(*value) : nullptr;
}
