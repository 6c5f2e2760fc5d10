#pragma once
// Picture helpers of the photo screens: a library photo's full-resolution
// image with its saved edit, an image redrawn upright, and the size text of a
// photo file.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/graphics/image.h"
#include "platform/services/photo_library.h"

namespace QVAlbumImageUtils {

// The representation's full-resolution image with its scale and orientation;
// none without one. A saved edit ("AdjustmentXMP" in the metadata) cannot be
// applied here (there is no image-filter engine), so such a photo gives its
// unadjusted full-resolution image, as when its edit cannot be read.
std::optional<platform::graphics::Image> editedFullResolutionImage(
    const platform::photos::AssetRepresentation& representation);

// The image's pixels redrawn so that they stand upright, one pixel a point
// (scale 1, orientation up); an upright image comes back unchanged.
platform::graphics::Image fixOrientation(const platform::graphics::Image& image);

// "1023B", "1.0KB" (below 10 KB), "10KB", "1.00MB"; none below 1 byte.
std::optional<std::string> fileSizeText(int64_t bytes);

}  // namespace QVAlbumImageUtils
