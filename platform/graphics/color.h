#pragma once
// RGBA colours, components 0..1 with straight (not premultiplied) alpha.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::graphics {

// One pixel as stored in an Image: 8-bit RGBA, straight alpha.
struct Pixel {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;

  static Color rgba(float r, float g, float b, float a = 1) { return {r, g, b, a}; }
  static Color fromBytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
  static Color fromPixel(Pixel p) { return fromBytes(p.r, p.g, p.b, p.a); }
  // 0xRRGGBB with a separate alpha.
  static Color fromHex(uint32_t rgb, float alpha = 1);
  // "#RRGGBB" or "#RRGGBBAA" (the '#' is optional, digits in either case);
  // nothing for any other text.
  static std::optional<Color> fromHexString(std::string_view text);
  static Color gray(float white, float alpha = 1) { return {white, white, white, alpha}; }

  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color red() { return {1, 0, 0, 1}; }
  static Color green() { return {0, 1, 0, 1}; }
  static Color blue() { return {0, 0, 1, 1}; }

  Color withAlpha(float alpha) const { return {r, g, b, alpha}; }
  // Components clamped to 0..1 and rounded to bytes.
  Pixel toPixel() const;

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::graphics
