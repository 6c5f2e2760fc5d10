#include "readers/emv/core/VevErarizController.h"

bool VevErarizController::decodeDataReply(const std::string&, const platform::Dictionary&, platform::Dictionary&) {
  return false;
}
