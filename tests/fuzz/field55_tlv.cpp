// The field-55 splitter over any text: it must end, read inside the text and
// give records whose value matches its stated length.

#include <cstdlib>

#include "app/model/TLVParseUtils.h"
#include "fuzz_support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::textOf(data, size);
  TLVParseUtils utils;
  for (const auto& records : {utils.saxUnionField55_2List(text), utils.builderTLV(text)}) {
    for (const TLV& tlv : records) {
      if (tlv.length < 0 || tlv.value.size() != static_cast<size_t>(tlv.length) * 2) abort();
    }
  }
  for (size_t position = 0; position <= text.size() && position < 64; ++position) {
    utils.getUnionTag(text, position);
    utils.getUnionLAndPosition(text, position);
  }
  return 0;
}
