#pragma once
// Value utilities the whole app leans on: request text of any value, the
// harmless answers of the null value, typed dictionary access, array
// converters and the constructors of the app's errors.
//
// Style of the app's extensions of platform types: each extended type has a
// struct named QV<Type> (QVNull, QVDictionary, QVArray, QVError; QVString and
// QVDate in their own headers) whose static members carry the operation
// names, the receiver being the first argument. "nil" is std::nullopt or a
// null platform::Value.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

// ---- request text -----------------------------------------------------------

// Missing, null and empty text give ""; text stays; a number gives its
// stringValue; anything else (a date, a dictionary) is answered unchanged.
platform::Value QVStringOrEmpty(const platform::Value& value);
std::string QVStringOrEmpty(const std::string& text);
std::string QVStringOrEmpty(const std::optional<std::string>& text);
std::string QVStringOrEmpty(const char* text);
// The same with "0" in place of "".
platform::Value QVStringOrZero(const platform::Value& value);
std::string QVStringOrZero(const std::string& text);
std::string QVStringOrZero(const std::optional<std::string>& text);
std::string QVStringOrZero(const char* text);

// ---- the null value ---------------------------------------------------------

// A null Value answers number and collection reads with 0 through Value's own
// typed reads (asInt, asDouble, asBool, size); these are the answers that need
// more than that.
struct QVNull {
  // nil: the null value has no string value.
  static std::optional<std::string> stringValue(const platform::Value& null);
  // 0 (same order) for a missing or null argument, -1 (ascending) otherwise.
  static int compare(const platform::Value& null, const platform::Value& other);
  static bool isEqualToNumber(const platform::Value& null, const platform::Value& other);
  static bool isEqualToString(const platform::Value& null, const platform::Value& other);
};

// The value messages of a loosely typed value (numbers, texts, null):
// texts are read the way the platform's intValue/doubleValue read them, a
// null or anything else gives 0 / false.
struct QVValue {
  static double doubleValue(const platform::Value& v);
  static float floatValue(const platform::Value& v);
  static int32_t intValue(const platform::Value& v);
  static int64_t integerValue(const platform::Value& v);
  static int64_t longLongValue(const platform::Value& v);
  static bool boolValue(const platform::Value& v);
  // Numbers and texts: their text; else nil.
  static std::optional<std::string> stringValue(const platform::Value& v);
};

// ---- dictionaries -----------------------------------------------------------

struct QVDictionary {
  // Typed getters: a missing key or a null value gives 0 / false.
  static double doubleForKey(const platform::Dictionary& d, std::string_view key);
  static float floatForKey(const platform::Dictionary& d, std::string_view key);
  static int32_t intForKey(const platform::Dictionary& d, std::string_view key);
  static int64_t integerForKey(const platform::Dictionary& d, std::string_view key);
  static int64_t longLongForKey(const platform::Dictionary& d, std::string_view key);
  static bool boolForKey(const platform::Dictionary& d, std::string_view key);

  // Typed setters: store a number under the key.
  static void setDouble(platform::Dictionary& d, double value, std::string key);
  static void setFloat(platform::Dictionary& d, float value, std::string key);
  static void setInt(platform::Dictionary& d, int32_t value, std::string key);
  static void setInteger(platform::Dictionary& d, int64_t value, std::string key);
  static void setLongLong(platform::Dictionary& d, int64_t value, std::string key);
  static void setBool(platform::Dictionary& d, bool value, std::string key);
};

// ---- arrays -----------------------------------------------------------------

struct QVArray {
  // Called with the element, its index and the stop flag; a null result is
  // replaced by the replacement, and skipped when that is null too.
  using Converter = std::function<platform::Value(const platform::Value&, size_t, bool& stop)>;
  // Called with the element and its index; a null result means "none".
  using Generator = std::function<platform::Value(const platform::Value&, size_t)>;

  static platform::Array arrayWithArray(const platform::Array& array, const Converter& converter,
                                        const platform::Value& nilValue = {});
  // The element's key and value; elements with a null key or value are left
  // out, a later element replaces an earlier one of the same key. A missing
  // key generator gives an empty dictionary; without a value generator the
  // element itself is the value.
  static platform::Dictionary dictionaryWithKeyGenerator(const platform::Array& array,
                                                         const Generator& keyGenerator);
  static platform::Dictionary dictionaryWithKeyGenerator(const platform::Array& array,
                                                         const Generator& keyGenerator,
                                                         const Generator& valueGenerator);
};

// ---- errors -----------------------------------------------------------------

inline constexpr std::string_view QVErrorDomain = "QVErrorDomain";
inline constexpr std::string_view QVErrorExceptionKey = "QVErrorExceptionKey";
// The code of an error made from an exception.
inline constexpr int64_t QVErrorCodeException = -2;

// Carries an exception inside an error's user info (a Value holds objects).
class QVExceptionObject : public platform::Object {
 public:
  explicit QVExceptionObject(platform::Exception e) : exception(std::move(e)) {}
  platform::Exception exception;
};

struct QVError {
  static platform::Error errorWithCode(int64_t code);
  // No user info when the description is missing.
  static platform::Error errorWithCode(int64_t code, const std::optional<std::string>& localizedDescription);
  static platform::Error errorWithCode(int64_t code, const std::optional<std::string>& localizedDescription,
                                       const platform::Dictionary& userInfo);
  // The user info is a copy of the given one with the localized description
  // set to the text, or removed when there is none.
  static platform::Error errorWithDomain(std::string domain, int64_t code,
                                         const std::optional<std::string>& localizedDescription,
                                         const platform::Dictionary& userInfo);
  // errorWithCode:format: — the description is the filled printf format.
  // (A name of its own so that a plain description is never read as a format.)
  static platform::Error errorWithCodeFormat(int64_t code, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  // Code -2 with the exception under QVErrorExceptionKey and, when it has a
  // reason, that reason as description and failure reason. A missing
  // exception gives an error without user info.
  static platform::Error errorWithException(const platform::Exception* exception);
  // The exception an error was made from, or nullptr.
  static const platform::Exception* exceptionOf(const platform::Error& error);
};
