// The platform's JSON reader; what reads back must write out again.

#include "fuzz_support.h"
#include "platform/foundation/json.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Error error;
  if (auto value = platform::json::parse(fuzz::textOf(data, size), &error)) {
    platform::json::write(*value, false);
    value->debugDescription();
  }
  return 0;
}
