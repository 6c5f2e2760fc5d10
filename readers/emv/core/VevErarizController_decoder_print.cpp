#include "readers/emv/core/VevErarizController.h"

bool VevErarizController::decodePrintReply(const std::string&, const platform::Dictionary&, platform::Dictionary&) {
  return false;
}
