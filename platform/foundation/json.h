#pragma once
// JSON both ways over Value (nlohmann-json underneath).
// Bytes encode as base64 strings, dates as seconds since 1970 (number), objects
// through their property tables (a dictionary of their properties).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::json {

// Malformed text gives an Error (domain kFoundationErrorDomain), never a crash.
// A key an object states more than once keeps its last value.
std::optional<Value> parse(std::string_view text, Error* error = nullptr);

// What a caller may ask the reader to tell beside the value. Asked for
// nothing, it reads as parse above.
struct ParseOptions {
  // Set to each key that the top-level object states more than once with
  // values that are not all the same (compared as read: 1 and 1.0 differ, as
  // do 1 and "1"), once, in the order found; emptied for malformed text. For
  // a reader that must not act on a document that says two things where the
  // value read would say only the last. It names no key for a top level
  // that is no object, nor a key of an object within it. The value read is
  // the same as without the option.
  std::vector<std::string>* conflictingKeys = nullptr;
};
std::optional<Value> parse(std::string_view text, Error* error, const ParseOptions& options);
// Compact unless pretty; dictionary keys keep insertion order. Non-finite
// doubles become null.
std::string write(const Value& value, bool pretty = false);

}  // namespace platform::json
