// XML property lists as the app reads settings and stored files; what reads
// back must write out again.

#include "fuzz_support.h"
#include "platform/foundation/plist.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Error error;
  if (auto value = platform::plist::parse(fuzz::textOf(data, size), &error)) platform::plist::write(*value, &error);
  return 0;
}
