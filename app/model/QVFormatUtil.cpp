/*
 * Writes a parameter dictionary as a query text and reads one back. formatHTTPParams gets each
 * value's text from textOfValue and percent-encodes it with QVString. parseHTTPParams splits the
 * text and decodes only the values.
 */
#include "app/model/QVFormatUtil.h"

#include <optional>
#include <vector>

#include "app/model/QVBean.h"
#include "app/model/QVJsonUtil.h"
#include "app/util/QVString.h"
#include "platform/foundation/date_format.h"

using platform::Value;

std::optional<std::string> QVFormatUtil::textOfValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::String:
      return *value.string();
    case Value::Type::Bool:
      return std::string(value.asBool() ? "1" : "0");
    case Value::Type::Int:
    case Value::Type::Double:
      return value.asString();
    case Value::Type::Date:
      return std::to_string(platform::millisecondsSince1970(*value.date()));
    case Value::Type::Dictionary:
      return QVJsonUtil::stringWithObject(value, false);
    case Value::Type::Object: {
      auto object = value.object();
      // Only QVJsonObject beans have a JSON text; any other object, or a null object pointer,
      // writes no pair.
      if (!object || !QVBean::conformsToJsonObject(&object->classInfo())) return std::nullopt;
      return QVJsonUtil::stringWithObject(value, false);
    }
    default:
      return std::nullopt;
  }
}

std::string QVFormatUtil::formatHTTPParams(const platform::Dictionary& params) {
  std::string query;
  auto append = [&query](const std::string& key, const Value& value) {
    auto text = textOfValue(value);
    if (!text) return;
    query += key;
    query += '=';
    query += QVString::stringByURLEncoding(*text);
    query += '&';
  };
  for (const auto& [key, value] : params) {
    // Arrays are flattened one level: {"a": [1, 2]} writes a=1&a=2, while an element that is
    // itself an array writes nothing.
    if (const auto* array = value.array()) {
      for (const auto& element : *array) append(key, element);
    } else {
      append(key, value);
    }
  }
  // Drops the trailing "&"; the result stays empty when no value wrote a pair.
  if (!query.empty()) query.pop_back();
  return query;
}

platform::Dictionary QVFormatUtil::parseHTTPParams(std::string_view query) {
  platform::Dictionary result;
  auto split = [](std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
      size_t at = text.find(separator, start);
      // Empty parts are kept: "a&&b" splits into "a", "" and "b".
      parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
    return parts;
  };
  if (query.empty()) return result;
  for (std::string_view item : split(query, '&')) {
    auto pair = split(item, '=');
    // "a=b=c" and "a" are skipped, while "a=" has two parts and is kept.
    if (pair.size() != 2) continue;
    auto decoded = QVString::stringByURLDecoding(pair[1]);
    // The key is stored as it is, not decoded; a value that fails decoding is stored as null.
    result.set(std::string(pair[0]), decoded ? Value(*decoded) : Value());
  }
  return result;
}
