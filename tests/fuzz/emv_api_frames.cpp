// Reassembled reader frames of the EMV reader API: the frame checks of the
// receive path, the peeks taken before all blocks are in, and the reply
// utilities the decoder hands reader data to (TLV, device information, CAPK
// lists).

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "readers/emv/core/VevErarizController.h"

namespace {

std::string hexOf(const platform::Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const platform::Bytes frame = in.rest();
  VevErarizController::getCommandIdBeforeReceivedAllBlocks(frame);
  VevErarizController::getFirstTagIdBeforeReceivedAllBlocks(frame);
  static const auto core = VevErarizController::sharedController();
  core->validateChannelData(frame);
  const std::string hex = hexOf(frame);
  VevErarizController::Utility_getDeviceInfoDict(VevErarizController::decodeTlv(hex));
  VevErarizController::CAPKUtility_getCAPKListArray(hex);
  VevErarizController::zozovGetIccData(hex);
  return 0;
}
