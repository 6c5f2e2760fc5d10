// Keyed archives as stored files hold them: plain values and objects of any
// registered class, read back and written again.

#include "fuzz_support.h"
#include "platform/foundation/keyed_archive.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Bytes bytes(data, data + size);
  platform::Error error;
  if (auto value = platform::keyed_archive::unarchive(bytes, &error)) platform::keyed_archive::archive(*value, &error);
  platform::keyed_archive::unarchiveObject(bytes, &error);
  return 0;
}
