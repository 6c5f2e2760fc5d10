#pragma once
// XML property lists both ways over Value (libxml2 underneath): dict, array,
// string, integer, real, true/false, date (ISO 8601 UTC), data (base64).
// Null and object handles have no plist form: write() fails on them.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::plist {

std::optional<Value> parse(std::string_view xml, Error* error = nullptr);
std::optional<std::string> write(const Value& value, Error* error = nullptr);

}  // namespace platform::plist
