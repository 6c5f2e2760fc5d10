#include "platform/graphics/color.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/hex.h"

namespace platform::graphics {
namespace {

uint8_t toByte(float v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 1) return 255;
  // Rounds half away from zero like lround, without the library call: the
  // float product plus one half is exact in double, so truncating it rounds.
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(v * 255.0f) + 0.5));
}

}  // namespace

Color Color::fromBytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

Color Color::fromHex(uint32_t rgb, float alpha) {
  return {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f,
          alpha};
}

std::optional<Color> Color::fromHexString(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int d = hex::digitValue(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  if (text.size() == 6) return fromHex(value);
  return fromHex(value >> 8, (value & 0xFF) / 255.0f);
}

Pixel Color::toPixel() const { return {toByte(r), toByte(g), toByte(b), toByte(a)}; }

}  // namespace platform::graphics
