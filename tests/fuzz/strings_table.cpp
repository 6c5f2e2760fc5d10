// .strings tables (UTF-8, or UTF-16 behind a byte-order mark).

#include "fuzz_support.h"
#include "platform/foundation/bundle.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Error error;
  platform::strings::parse(platform::Bytes(data, data + size), &error);
  return 0;
}
