// The local payment server's check of an uploaded picture: its reading of
// the picture's segments and scans for the cost estimate, and the decode.

#include "fuzz_support.h"
#include "sim/paymentserver/jpeg_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::textOf(data, size);
  const uint64_t cost = sim::jpeg::decodeCost(bytes);
  // What is refused unread is never taken as a picture.
  if (sim::jpeg::isDecodableJpeg(bytes) && cost == 0) __builtin_trap();
  return 0;
}
