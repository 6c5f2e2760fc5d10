// Keyed archives of the app's beans (the stored merchant, logs, reference
// data), read back into beans and written again.

#include "app/model/QVBean.h"
#include "app_beans.h"
#include "fuzz_support.h"

void fuzz::setUp() {
  // Every bean class the app links, so that an archive can name each.
  for (const platform::ClassInfo* cls : fuzz::kBeanClasses)
    if (cls) cls->name();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Error error;
  if (auto value = QVKeyedUnarchiver::unarchiveObjectWithData(platform::Bytes(data, data + size), &error))
    QVKeyedArchiver::archivedDataWithRootObject(*value, &error);
  return 0;
}
