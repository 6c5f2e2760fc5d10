#pragma once
// Query texts of the payment protocol: a parameter dictionary written as
// "key=value&key=value", and the reverse. Shared by the request manager and the
// event logger (which stores a record's parameters as such a text).

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

class QVFormatUtil {
 public:
  // The pairs in the dictionary's order, joined by "&", no "&" at the end;
  // "" for an empty dictionary. Every value is percent-encoded, the key is
  // written as it is. An array writes one pair per element under the repeated
  // key. Value texts: a text as it is, a number its plain decimal form (a bool
  // 1 or 0), a date its whole milliseconds since 1970, a dictionary or a bean
  // its compact JSON; any other value (bytes, null) writes no pair.
  static std::string formatHTTPParams(const platform::Dictionary& params);
  // The text of one value as formatHTTPParams writes it before encoding;
  // nullopt for a value that writes no pair.
  static std::optional<std::string> textOfValue(const platform::Value& value);
  // Splits at "&" and then "="; an item with exactly two parts adds the first
  // as key and the second, decoded, as value; other items are skipped.
  static platform::Dictionary parseHTTPParams(std::string_view query);
};
