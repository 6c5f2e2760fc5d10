#pragma once
// The one place where the app turns values and beans into JSON text and back.
// Reading and writing the text is the platform's JSON; this adds the bean
// conversion and the app's errors (domain "QVErrorDomain"):
//   2000 "JSONData is empty."
//   2001 "... must conform to QVJsonObject protocol ..." (user info "obj", and
//        "key" for a dictionary entry)
// A "JSON value" is null, a bool, a number, a text, or an array or dictionary
// of JSON values. Every operation answers nothing on failure; the error is
// written only when a place is given.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/QVJsonObject.h"
#include "platform/foundation/error.h"
#include "platform/foundation/json.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class QVJsonUtil {
 public:
  static constexpr int64_t kEmptyDataCode = 2000;
  static constexpr int64_t kNotJsonObjectCode = 2001;

  // The JSON value read from the data; only an array or a dictionary may stand
  // at the top. Empty data gives code 2000; unreadable data the platform's error.
  static std::optional<platform::Value> objectWithData(const platform::Bytes& data,
                                                       platform::Error* error = nullptr);
  // The same, with the reader told what else to say (the top-level keys
  // stated twice with values that differ: platform::json::ParseOptions);
  // empty data names no key.
  static std::optional<platform::Value> objectWithData(const platform::Bytes& data, platform::Error* error,
                                                       const platform::json::ParseOptions& options);
  static std::optional<platform::Value> objectWithString(std::string_view text,
                                                         platform::Error* error = nullptr);
  // Beans of the class (a QVJsonObject) from the JSON read: one bean for a
  // dictionary, an array of beans for an array (elements that are not
  // dictionaries are skipped). Without a class, the value read itself.
  static std::optional<platform::Value> objectWithData(const platform::Bytes& data,
                                                       const platform::ClassInfo* cls,
                                                       platform::Error* error);
  static std::optional<platform::Value> objectWithString(std::string_view text,
                                                         const platform::ClassInfo* cls,
                                                         platform::Error* error);
  // A bean for a dictionary, an array of beans for an array; null for any other
  // value or a class that is no bean.
  static platform::Value objectWithJsonValue(const platform::Value& value, const platform::ClassInfo* cls);

  // A JSON value for the object: valid JSON as it is; beans as their
  // jsonValue; arrays and dictionaries converted one level deep.
  static std::optional<platform::Value> jsonValueWithObject(const platform::Value& object,
                                                            platform::Error* error = nullptr);
  static std::optional<platform::Bytes> dataWithObject(const platform::Value& object, bool prettyPrinted,
                                                       platform::Error* error = nullptr);
  static std::optional<std::string> stringWithObject(const platform::Value& object, bool prettyPrinted,
                                                     platform::Error* error = nullptr);
  // The value written without any bean conversion; nothing unless it is a
  // JSON value with an array or a dictionary at the top.
  static std::optional<std::string> stringWithRawJsonObject(const platform::Value& object, bool prettyPrinted,
                                                            platform::Error* error = nullptr);
  // A new bean of the same class, through compact JSON.
  static std::shared_ptr<QVJsonObject> copyJsonObject(const std::shared_ptr<QVJsonObject>& bean);

  // True for a JSON value throughout (containers at any level; finite numbers).
  static bool isJsonValue(const platform::Value& value);
};
