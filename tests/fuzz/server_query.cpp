// The local payment server's reading of a request's query and of the values
// in it (amounts, hex, ids).

#include "fuzz_support.h"
#include "sim/paymentserver/wire.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::textOf(data, size);
  std::string reason;
  sim::wire::percentDecode(text);
  if (auto query = sim::wire::Query::parse(text, &reason)) {
    query->duplicateKey();
    for (const auto& item : query->items()) {
      sim::wire::parseAmountFen(item.value);
      sim::wire::fromHex(item.value);
      sim::wire::isMobile(item.value);
      sim::wire::isPlainId(item.value, 32);
      sim::wire::maskCardNumber(item.value);
      sim::wire::xmlEscape(item.value);
    }
  }
  return 0;
}
