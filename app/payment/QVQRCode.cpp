/*
 * Turns a link into a libqrencode symbol and either reports its width in modules or paints it as a
 * square picture with a three-module quiet zone. Both public calls encode afresh, and the deleter
 * frees the symbol when it goes out of scope.
 */
#include "app/payment/QVQRCode.h"

#include <qrencode.h>

#include <memory>

#include "platform/graphics/context.h"

namespace QVQRCode {

namespace {

// Lets unique_ptr release libqrencode's symbol with QRcode_free.
struct SymbolDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using Symbol = std::unique_ptr<QRcode, SymbolDeleter>;

Symbol encode(const std::string& link) {
  if (link.empty()) return nullptr;
  // Version 0: the smallest that holds the text.
  return Symbol(QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
}

}  // namespace

std::optional<int> moduleCount(const std::string& link) {
  Symbol symbol = encode(link);
  if (!symbol) return std::nullopt;
  return symbol->width;
}

platform::graphics::Image imageWithLink(const std::string& link, int side) {
  if (side < 1) return {};
  Symbol symbol = encode(link);
  if (!symbol || symbol->width <= 0) return {};
  const int n = symbol->width;
  // Example: side 300 and a 21-module symbol give 300 / 27 ≈ 11.11 pixels per module. The division
  // is done in float.
  const double module = static_cast<float>(side) / static_cast<float>(n + 2 * kQuietZoneModules);
  platform::graphics::BitmapContext ctx({static_cast<double>(side), static_cast<double>(side)}, 1, false);
  ctx.setFillColor(platform::graphics::Color::black());
  // One path for every dark module, so neighbours join without seams.
  ctx.beginPath();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Bit 0 of each module byte: dark.
      if (!(symbol->data[i * n + j] & 1)) continue;
      ctx.addRect({(j + kQuietZoneModules) * module, (i + kQuietZoneModules) * module, module, module});
    }
  }
  ctx.fillPath();
  return ctx.makeImage();
}

}  // namespace QVQRCode
