#pragma once
// JSON both ways over Value (nlohmann-json underneath).
// Bytes encode as base64 strings, dates as seconds since 1970 (number), objects
// through their property tables (a dictionary of their properties).

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::json {

// Malformed text gives an Error (domain kFoundationErrorDomain), never a crash.
std::optional<Value> parse(std::string_view text, Error* error = nullptr);
// Compact unless pretty; dictionary keys keep insertion order. Non-finite
// doubles become null.
std::string write(const Value& value, bool pretty = false);

}  // namespace platform::json
