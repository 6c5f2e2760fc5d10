#pragma once
// The QR code of a WeChat order's payment link, as a picture.
//
// The link's UTF-8 text is encoded in 8-bit mode at error-correction level L,
// case-sensitive, in the smallest version that holds it. The picture is a
// square of `side` pixels with a transparent background: a quiet zone of 3
// modules on every side, so a symbol of n modules a side has modules of
// side / (n + 6) pixels (single precision), module (row i, column j) black at
// ((j + 3) × module, (i + 3) × module), row 0 at the top.

#include <optional>
#include <string>

#include "platform/graphics/image.h"

namespace QVQRCode {

inline constexpr int kQuietZoneModules = 3;

// Modules a side of the link's symbol; nullopt for an empty link or one the
// encoder refuses (too long for any version).
std::optional<int> moduleCount(const std::string& link);
// The picture; an empty image for an empty or refused link, or a side below 1.
platform::graphics::Image imageWithLink(const std::string& link, int side);

}  // namespace QVQRCode
