/*
 * Checks the album image helpers and the cropping view: the size text chosen for each byte range,
 * turning a rotated image upright, reading an adjusted photo back as its unadjusted pixels, and
 * the crop view's zoom, edge clipping and scale for large images.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/merchant/QVAlbumImageUtils.h"
#include "app/merchant/QVCropableImageView.h"
#include "platform/foundation/files.h"
#include "platform/graphics/codec.h"

using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::ImageOrientation;

TEST(QVAlbumImageUtils, FileSizeTextsByRange) {
  struct Case {
    int64_t bytes;
    std::optional<std::string> text;
  };
  // The cases sit on each side of the unit bounds: below 10 KB one decimal is kept and from 10240
  // none, so 10239 bytes (9.999 KB) rounds up to 10.0KB; 1048575 bytes is 1023.999 KB and shows as
  // 1024KB; megabytes take two decimals; zero gives no text at all.
  for (const Case& c : {Case{0, std::nullopt}, Case{1, "1B"}, Case{1023, "1023B"}, Case{1024, "1.0KB"},
                        Case{10239, "10.0KB"}, Case{10240, "10KB"}, Case{1048575, "1024KB"},
                        Case{1048576, "1.00MB"}}) {
    EXPECT_EQ(QVAlbumImageUtils::fileSizeText(c.bytes), c.text) << c.bytes;
  }
}

TEST(QVAlbumImageUtils, FixOrientationTurnsOnlyWhatIsNotUpright) {
  Image upright(3, 2, 1, Color::white());
  upright.setPixel(0, 0, {255, 0, 0, 255});
  // An image already upright comes back equal, pixel for pixel.
  EXPECT_EQ(QVAlbumImageUtils::fixOrientation(upright), upright);

  Image turned = upright;
  turned.setOrientation(ImageOrientation::right);
  Image fixed = QVAlbumImageUtils::fixOrientation(turned);
  EXPECT_EQ(fixed.orientation(), ImageOrientation::up);
  EXPECT_EQ(fixed.width(), 2);
  EXPECT_EQ(fixed.height(), 3);
  // A 3×2 image marked right becomes 2×3, and its red top-left pixel ends at x = 1, the right
  // column of the new first row.
  EXPECT_EQ(fixed.pixel(1, 0), (platform::graphics::Pixel{255, 0, 0, 255})) << "turned a quarter clockwise";
}

TEST(QVAlbumImageUtils, AnAdjustedPhotoGivesItsUnadjustedFullResolutionImage) {
  // The folder name carries the process id, so two test runs at once write to different folders.
  const auto dir = std::filesystem::temp_directory_path() / ("kuvaro-album-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Image photo(20, 10, 1, Color::fromHex(0x336699));
  ASSERT_TRUE(platform::files::writeFileAtomically(dir / "a.png", platform::graphics::encodePNG(photo)));
  // The sidecar's content is not readable XMP, yet the representation still reports the adjustment
  // key, and the helper is expected to hand back the PNG's own pixels.
  ASSERT_TRUE(platform::files::writeFileAtomically(dir / "a.png.xmp", std::string_view("<x:xmpmeta>unreadable")));
  platform::photos::AssetRepresentation representation(dir / "a.png");
  ASSERT_TRUE(representation.metadata().contains(platform::photos::kAdjustmentXMPKey));
  auto image = QVAlbumImageUtils::editedFullResolutionImage(representation);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, photo);
  std::filesystem::remove_all(dir);
}

TEST(QVCropableImageView, CutsAtTheImagesEdgesAndScalesLargeCutOutsDown) {
  auto view = QVCropableImageView::create({0, 0, 100, 100});
  Image picture(400, 200, 1, Color::white());
  view->setImage(picture);
  // Covering a 100×100 view with a 400×200 image takes the larger of 100/400 and 100/200, so the
  // zoom is 0.5.
  EXPECT_EQ(view->scrollView()->zoomScale(), 0.5) << "the image covers the view";
  EXPECT_EQ(view->scrollView()->maximumZoomScale(), 1.0);
  auto whole = view->cropImageInRect({0, 0, 100, 100});
  ASSERT_TRUE(whole);
  // At zoom 0.5 a 100-point crop spans 200 image pixels.
  EXPECT_EQ(whole->width(), 200);
  auto edge = view->cropImageInRect({150, 0, 100, 100});
  ASSERT_TRUE(edge);
  // The rect from x 150 maps to image x 300, and 200 pixels from there would reach 500, so the
  // crop is cut at the 400-pixel edge to 100 wide; the height is 100 / 0.5 = 200.
  EXPECT_EQ(edge->width(), 100) << "a crop past the right edge is cut";
  EXPECT_EQ(edge->height(), 200);

  Image large(3000, 2048, 1, Color::white());
  EXPECT_EQ(view->getFixedImage(large).scale(), 2) << "2048 points on the shorter side, 1024 at most";
  EXPECT_EQ(view->getFixedImage(picture).scale(), 1);
}
