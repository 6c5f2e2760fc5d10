// The local payment server's multipart/form-data reading: the Content-Type
// line, then the body with the boundary it names.

#include "fuzz_support.h"
#include "sim/paymentserver/multipart.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string contentType = in.textUntil('\n');
  std::string body = in.restText();
  auto boundary = sim::multipart::boundaryOf(contentType);
  if (!boundary) return 0;
  std::string reason;
  sim::multipart::parse(body, *boundary, &reason);
  return 0;
}
