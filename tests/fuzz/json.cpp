// The platform's JSON reader; what reads back must write out again. Asked
// for the top-level keys stated with values that differ, it reads the same
// value, and names only keys of its top-level object.

#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "platform/foundation/json.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Error error;
  const std::string_view text = fuzz::textOf(data, size);
  auto value = platform::json::parse(text, &error);
  if (value) {
    platform::json::write(*value, false);
    value->debugDescription();
  }
  std::vector<std::string> conflicting;
  const auto told = platform::json::parse(text, nullptr, {.conflictingKeys = &conflicting});
  if (told.has_value() != value.has_value() || (value && !(*told == *value))) std::abort();
  for (const std::string& key : conflicting) {
    if (!value || !value->dictionary() || !value->dictionary()->find(key)) std::abort();
  }
  return 0;
}
