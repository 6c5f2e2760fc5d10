#pragma once
// Readers of a decoded reply's tags, shared by the controller's decoder files
// (for them to take with using-declarations).

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/transport/transport_toolbox.h"

namespace vevtags {

inline std::string tag(const platform::Dictionary& tags, const char* t) { return tags.get(t).asString(); }
inline int64_t tagNumber(const platform::Dictionary& tags, const char* t) {
  return GA_TransportToolbox::hexStringToInt(tag(tags, t));
}
inline bool ok(const platform::Dictionary& tags, const char* t) {
  return VevErarizController::getBoolTagValue_DF35_DE(tag(tags, t));
}

}  // namespace vevtags
