// ME-series EMV data from the reader: the BER-TLV list, and the packer filling
// the transaction answer and card-information records from it, then packing
// them again.

#include "fuzz_support.h"
#include "MTypeSDK/MTypeSDK/NLEmvPackager.h"
#include "MTypeSDK/MTypeSDK/NLEmvParamRecords.h"
#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"
#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Bytes bytes(data, data + size);
  NLSimpleTLVPackage list;
  list.unpackWithBuff(bytes);
  (void)list.pack();
  if (size > 2) list.unpackWithBuff(bytes, data[0], data[1]);

  auto& packager = NLSimpleEmvPackager::sharedPackager();
  if (auto info = packager.unpackAs<NLEmvTransInfo>(bytes)) (void)packager.pack(*info);
  if (auto card = packager.unpackAs<NLEmvCardInfo>(bytes)) (void)packager.pack(*card);
  return 0;
}
