/*
 * Normalizes loosely typed platform values into the texts, numbers and errors the app expects. The
 * request-text helpers share one fallback rule in orFallback. The QVValue readers turn texts or
 * numbers into typed results, and the QVDictionary accessors only fetch or store a key's value,
 * delegating to those readers or to Value's constructors. The array helpers rebuild arrays and
 * dictionaries through caller-supplied callbacks. The error constructors all build a
 * platform::Error, boxing an exception into the user info so that exceptionOf can recover it
 * later.
 */
#include "app/util/QVValueUtil.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/foundation/text.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Null and empty text both become the fallback, other text comes back as the same Value, and a
// number is turned into a text Value. With fallback "0", a null gives "0", "" gives "0" and "7"
// stays "7". Any other kind is returned untouched, so a caller can still get a non-text Value
// back.
Value orFallback(const Value& value, const char* fallback) {
  if (value.isNull()) return Value(fallback);
  if (const std::string* s = value.string()) return s->empty() ? Value(fallback) : value;
  if (value.isNumber()) return Value(value.asString());
  return value;
}

}  // namespace

Value QVStringOrEmpty(const Value& value) { return orFallback(value, ""); }
std::string QVStringOrEmpty(const std::string& text) { return text; }
std::string QVStringOrEmpty(const std::optional<std::string>& text) { return text.value_or(""); }
// A null pointer becomes the empty text instead of being used to build a std::string.
std::string QVStringOrEmpty(const char* text) { return text ? text : ""; }

Value QVStringOrZero(const Value& value) { return orFallback(value, "0"); }
std::string QVStringOrZero(const std::string& text) { return text.empty() ? "0" : text; }
std::string QVStringOrZero(const std::optional<std::string>& text) {
  // A missing optional and an engaged empty text both give "0", the latter through the std::string
  // overload.
  return text ? QVStringOrZero(*text) : "0";
}
std::string QVStringOrZero(const char* text) { return text && *text ? text : "0"; }

// ---- null -------------------------------------------------------------------

std::optional<std::string> QVNull::stringValue(const Value&) { return std::nullopt; }

// The first argument is ignored and only the other side decides: 0 against a null, and -1 against
// anything else, including 0 or "".
int QVNull::compare(const Value&, const Value& other) { return other.isNull() ? 0 : -1; }

bool QVNull::isEqualToNumber(const Value& null, const Value& other) {
  return compare(null, other) == 0;
}

bool QVNull::isEqualToString(const Value& null, const Value& other) {
  return compare(null, other) == 0;
}

// ---- value messages ---------------------------------------------------------

double QVValue::doubleValue(const Value& v) { return v.asDouble(); }
float QVValue::floatValue(const Value& v) { return static_cast<float>(v.asDouble()); }

int32_t QVValue::intValue(const Value& v) {
  if (const std::string* s = v.string()) return platform::text::intValue(*s);
  // Truncates toward zero through int64, so doubles outside int32's range but inside int64's still
  // convert without undefined behaviour. The narrowing to int32 then keeps the low 32 bits in
  // practice: 3.9 gives 3, -3.9 gives -3 and 3e9 gives -1294967296.
  if (v.isDouble()) return static_cast<int32_t>(static_cast<int64_t>(v.asDouble()));
  return static_cast<int32_t>(v.asInt());
}

// Delegates to longLongValue, so the two always agree.
int64_t QVValue::integerValue(const Value& v) { return longLongValue(v); }

int64_t QVValue::longLongValue(const Value& v) {
  // Only texts are parsed; every other kind, null included, is left to Value::asInt.
  if (const std::string* s = v.string()) return platform::text::longLongValue(*s);
  return v.asInt();
}

bool QVValue::boolValue(const Value& v) {
  if (const std::string* s = v.string()) return platform::text::boolValue(*s);
  return v.asBool();
}

std::optional<std::string> QVValue::stringValue(const Value& v) {
  // Anything that is neither text nor number, null included, gives nullopt rather than an empty
  // text, so callers can tell "no text" from "".
  if (v.isString() || v.isNumber()) return v.asString();
  return std::nullopt;
}

// ---- dictionaries -----------------------------------------------------------

double QVDictionary::doubleForKey(const Dictionary& d, std::string_view key) {
  return QVValue::doubleValue(d.get(key));
}
float QVDictionary::floatForKey(const Dictionary& d, std::string_view key) {
  return QVValue::floatValue(d.get(key));
}
int32_t QVDictionary::intForKey(const Dictionary& d, std::string_view key) {
  return QVValue::intValue(d.get(key));
}
int64_t QVDictionary::integerForKey(const Dictionary& d, std::string_view key) {
  return QVValue::integerValue(d.get(key));
}
int64_t QVDictionary::longLongForKey(const Dictionary& d, std::string_view key) {
  return QVValue::longLongValue(d.get(key));
}
bool QVDictionary::boolForKey(const Dictionary& d, std::string_view key) {
  return QVValue::boolValue(d.get(key));
}

void QVDictionary::setDouble(Dictionary& d, double value, std::string key) {
  d.set(std::move(key), Value(value));
}
void QVDictionary::setFloat(Dictionary& d, float value, std::string key) {
  // Stored widened to double, so reading it back with doubleForKey shows the float's rounding;
  // 0.1f reads as about 0.100000001.
  d.set(std::move(key), Value(static_cast<double>(value)));
}
void QVDictionary::setInt(Dictionary& d, int32_t value, std::string key) {
  d.set(std::move(key), Value(value));
}
void QVDictionary::setInteger(Dictionary& d, int64_t value, std::string key) {
  // Same storage as setLongLong; the cast to long long picks that Value constructor whichever type
  // int64_t is.
  d.set(std::move(key), Value(static_cast<long long>(value)));
}
void QVDictionary::setLongLong(Dictionary& d, int64_t value, std::string key) {
  d.set(std::move(key), Value(static_cast<long long>(value)));
}
void QVDictionary::setBool(Dictionary& d, bool value, std::string key) {
  d.set(std::move(key), Value(value));
}

// ---- arrays -----------------------------------------------------------------

Array QVArray::arrayWithArray(const Array& array, const Converter& converter, const Value& nilValue) {
  // With nothing to convert or no converter, the input comes back as it is: nilValue is unused and
  // no null elements are dropped.
  if (array.empty() || !converter) return array;
  Array out;
  out.reserve(array.size());
  bool stop = false;
  // The converter may set stop, and the element it returned on that call is still kept before the
  // loop ends. Setting stop at index 2 of five elements yields at most three results.
  for (size_t i = 0; i < array.size() && !stop; ++i) {
    Value converted = converter(array[i], i, stop);
    // A null result falls back to nilValue; when that is null as well the element is dropped, so
    // the output can be shorter than the input.
    if (converted.isNull()) converted = nilValue;
    if (!converted.isNull()) out.push_back(std::move(converted));
  }
  return out;
}

Dictionary QVArray::dictionaryWithKeyGenerator(const Array& array, const Generator& keyGenerator) {
  // The identity value generator makes each element its own value, so an element is left out only
  // when its key is null or the element itself is null.
  return dictionaryWithKeyGenerator(array, keyGenerator,
                                    [](const Value& element, size_t) { return element; });
}

Dictionary QVArray::dictionaryWithKeyGenerator(const Array& array, const Generator& keyGenerator,
                                               const Generator& valueGenerator) {
  Dictionary out;
  // If either generator is missing, an empty dictionary is returned before any element is visited.
  if (!keyGenerator || !valueGenerator) return out;
  for (size_t i = 0; i < array.size(); ++i) {
    Value key = keyGenerator(array[i], i);
    Value value = valueGenerator(array[i], i);
    if (key.isNull() || value.isNull()) continue;
    // Keys are texts in this system's dictionaries; a number key uses its text.
    out.set(key.asString(key.debugDescription()), std::move(value));
  }
  return out;
}

// ---- errors -----------------------------------------------------------------

platform::Error QVError::errorWithCode(int64_t code) {
  return platform::Error(std::string(QVErrorDomain), code);
}

platform::Error QVError::errorWithCode(int64_t code, const std::optional<std::string>& localizedDescription) {
  return errorWithDomain(std::string(QVErrorDomain), code, localizedDescription, Dictionary{});
}

platform::Error QVError::errorWithCode(int64_t code, const std::optional<std::string>& localizedDescription,
                                       const Dictionary& userInfo) {
  return errorWithDomain(std::string(QVErrorDomain), code, localizedDescription, userInfo);
}

platform::Error QVError::errorWithDomain(std::string domain, int64_t code,
                                         const std::optional<std::string>& localizedDescription,
                                         const Dictionary& userInfo) {
  // Copies the caller's dictionary, so the set or erase below never changes the caller's user
  // info.
  Dictionary info = userInfo;
  if (localizedDescription) {
    info.set(std::string(platform::kLocalizedDescriptionKey), *localizedDescription);
  } else {
    // Erasing matters when the given user info already holds a description: a missing description
    // removes it rather than keeping the old one.
    info.erase(platform::kLocalizedDescriptionKey);
  }
  return platform::Error(std::move(domain), code, std::move(info));
}

platform::Error QVError::errorWithCodeFormat(int64_t code, const char* format, ...) {
  std::string text;
  if (format) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first pass with a null buffer and size 0 only measures. It uses a copy because vsnprintf
    // consumes the va_list, and args is still needed for the real write.
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative count (an encoding error) or an empty result leaves text empty.
    if (needed > 0) {
      // The buffer is one byte longer than the measured length to hold the terminator vsnprintf
      // writes; "code %d" with 42 measures 7 and allocates 8.
      std::vector<char> buffer(static_cast<size_t>(needed) + 1);
      std::vsnprintf(buffer.data(), buffer.size(), format, args);
      // Only the measured characters are taken, which leaves the terminator out of the text.
      text.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(args);
  }
  // text always converts to an engaged optional, so even a null format or an empty result sets the
  // description to an empty text rather than leaving it out.
  return errorWithCode(code, text);
}

platform::Error QVError::errorWithException(const platform::Exception* exception) {
  if (!exception) return errorWithCode(QVErrorCodeException);
  Dictionary info;
  // The exception is copied into a QVExceptionObject and stored as a platform::Object, since a
  // Value carries objects rather than exceptions.
  info.set(std::string(QVErrorExceptionKey),
           Value(std::static_pointer_cast<platform::Object>(std::make_shared<QVExceptionObject>(*exception))));
  // An empty reason adds neither key, so such an error holds only the boxed exception in its user
  // info.
  if (!exception->reason().empty()) {
    info.set(std::string(platform::kLocalizedDescriptionKey), exception->reason());
    info.set(std::string(platform::kLocalizedFailureReasonKey), exception->reason());
  }
  return platform::Error(std::string(QVErrorDomain), QVErrorCodeException, std::move(info));
}

const platform::Exception* QVError::exceptionOf(const platform::Error& error) {
  // The box lives in the error's user info, so the pointer stays valid as
  // long as the error does.
  auto object = error.userInfo.get(QVErrorExceptionKey).object();
  // Anything under the key that is not a QVExceptionObject, including no object at all, gives
  // nullptr.
  auto box = std::dynamic_pointer_cast<QVExceptionObject>(object);
  return box ? &box->exception : nullptr;
}
