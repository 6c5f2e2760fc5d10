#include "fuzz_support.h"

// Every target starts the same way: the log formats each line and drops it,
// then the target's own set-up, if it has one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLog();
  if (fuzz::setUp) fuzz::setUp();
  return 0;
}
