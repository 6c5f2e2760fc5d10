/*
 * Image helpers. The full-resolution image is taken from the representation with its scale and
 * orientation set; fixOrientation redraws a turned or scaled image as an upright image at scale 1;
 * and fileSizeText picks the unit and the number of decimals from the size band.
 */
#include "app/merchant/QVAlbumImageUtils.h"

#include <cmath>
#include <cstdio>

namespace QVAlbumImageUtils {

std::optional<platform::graphics::Image> editedFullResolutionImage(
    const platform::photos::AssetRepresentation& representation) {
  auto image = representation.fullResolutionImage();
  if (!image) return std::nullopt;
  image->setScale(representation.scale());
  image->setOrientation(representation.orientation());
  return image;
}

platform::graphics::Image fixOrientation(const platform::graphics::Image& image) {
  if (image.orientation() == platform::graphics::ImageOrientation::up) return image;
  platform::graphics::Image up = image.upright();
  // The image is redrawn only when its scale is not 1, and the point size becomes the pixel size.
  // For example, a 100×50-point image at scale 2 comes back as 100×50 pixels.
  if (up.scale() == 1) return up;
  const auto points = up.size();
  return up.resized(static_cast<int>(std::lround(points.width)), static_cast<int>(std::lround(points.height)))
      .withScale(1);
}

std::optional<std::string> fileSizeText(int64_t bytes) {
  if (bytes < 1) return std::nullopt;
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lldB", static_cast<long long>(bytes));
  } else if (bytes < 10240) {
    std::snprintf(text, sizeof text, "%.1fKB", bytes / 1024.0);
  } else if (bytes < 1048576) {
    std::snprintf(text, sizeof text, "%.0fKB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.2fMB", bytes / 1024.0 / 1024.0);
  }
  return std::string(text);
}

}  // namespace QVAlbumImageUtils
