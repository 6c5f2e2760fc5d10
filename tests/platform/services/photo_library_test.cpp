/*
 * Tests the photo library over a Photos folder under a temporary app home. It covers how files and
 * subfolders become groups and assets, how asset URLs are looked up and kept inside that folder,
 * how a denied authorisation is reported, and how an .xmp sidecar shows up as metadata. The
 * library answers through callbacks, so the fixture's helpers move each answer onto the main queue
 * and pump it until the answer arrives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/graphics/codec.h"
#include "platform/services/photo_library.h"
#include "support/manual_clock.h"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;

class PhotoLibraryTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    // The process id makes the folder distinct per test process. Removing it first clears anything
    // left by an earlier run with the same id.
    home = fs::temp_directory_path() / ("kuvaro-photos-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Photos" / "Cards");
    AppHome::setRootForTesting(home);
  }
  void afterTearDown() override { fs::remove_all(home); }
  // Encodes a white picture as PNG or JPEG, chosen by the path's extension, so the library sees
  // real image files of a known size.
  void write(const fs::path& relative, int width, int height) {
    graphics::Image picture(width, height, 1, graphics::Color::white());
    auto bytes = relative.extension() == ".png" ? graphics::encodePNG(picture) : graphics::encodeJPEG(picture, 0.8);
    ASSERT_TRUE(files::writeFileAtomically(home / "Photos" / relative, bytes));
  }
  std::vector<std::shared_ptr<AssetsGroup>> groups(uint32_t types) {
    std::vector<std::shared_ptr<AssetsGroup>> out;
    std::atomic<bool> ended = false;
    // Each group arrives through the callback, followed by a null group that ends the enumeration.
    // Both are moved onto main, so out and ended are only touched where pumpUntil runs.
    PhotoLibrary::shared()->enumerateGroups(types, [&](std::shared_ptr<AssetsGroup> g, bool&) {
      DispatchQueue::main()->async([&, g] {
        if (g) {
          out.push_back(g);
        } else {
          ended = true;
        }
      });
    });
    // A missing end fails the test, but whatever groups arrived are still returned.
    EXPECT_TRUE(pumpUntil("the enumeration's end", [&] { return ended.load(); }));
    return out;
  }
  std::shared_ptr<Asset> lookUp(const std::string& url) {
    std::shared_ptr<Asset> found;
    std::atomic<bool> answered = false;
    PhotoLibrary::shared()->assetForURL(url, [&](std::shared_ptr<Asset> a) {
      // Copies the asset into the block and sets found before answered, so the pump stops only
      // once found holds the answer.
      DispatchQueue::main()->async([&, a] {
        found = a;
        answered = true;
      });
    });
    EXPECT_TRUE(pumpUntil("the lookup", [&] { return answered.load(); }));
    return found;
  }
  fs::path home;
};

TEST_F(PhotoLibraryTest, TheFolderGivesSavedPhotosFirstThenItsAlbums) {
  write("b.png", 40, 20);
  write("a.jpg", 3000, 2000);
  write("Cards/front.jpg", 10, 10);
  ASSERT_TRUE(files::writeFileAtomically(home / "Photos" / "notes.txt", std::string_view("no picture")));
  // notes.txt is not counted. Saved photos hold only b.png and a.jpg, and the Cards subfolder is
  // the second group.
  auto all = groups(kGroupAll);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->type(), kGroupSavedPhotos);
  EXPECT_EQ(all[0]->numberOfAssets(), 2u);
  EXPECT_EQ(all[1]->type(), kGroupAlbum);
  EXPECT_EQ(all[1]->name(), "Cards");
  EXPECT_EQ(groups(kGroupSavedPhotos).size(), 1u);

  std::vector<std::string> order;
  all[0]->enumerateAssets(true, [&](std::shared_ptr<Asset> a, size_t, bool&) {
    if (a) order.push_back(a->url());
  });
  // With the flag set to true, the order is b.png then a.jpg. A null asset passed to the callback
  // is skipped.
  EXPECT_EQ(order, (std::vector<std::string>{"assets-library://asset/b.png", "assets-library://asset/a.jpg"}));

  auto big = lookUp("assets-library://asset/a.jpg")->defaultRepresentation();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->fullResolutionImage()->width(), 3000);
  // The full-resolution image keeps the 3000 width, while the full-screen image comes out
  // kFullScreenSide wide, as the thumbnail below comes out kThumbnailSide wide.
  EXPECT_EQ(big->fullScreenImage()->width(), kFullScreenSide);
  EXPECT_GT(big->size(), 0);
  EXPECT_EQ(lookUp("assets-library://asset/Cards/front.jpg")->thumbnail()->width(), kThumbnailSide);
}

TEST_F(PhotoLibraryTest, MissingOrOutsideURLsFindNothingAndRefusalIsReported) {
  write("a.jpg", 10, 10);
  // Each URL is a missing file, a path that climbs out of the Photos folder through .., or another
  // scheme. None of them may find an asset.
  for (const char* url : {"assets-library://asset/gone.jpg", "assets-library://asset/../secret.jpg",
                          "assets-library://asset/Cards/../../x.jpg", "file:///etc/passwd"}) {
    EXPECT_FALSE(lookUp(url)) << url;
  }
  // Once access is denied, the group callback must not run, and the failure callback must get
  // kErrorAccessDenied.
  PhotoLibrary::setAuthorizationStatus(AuthorizationStatus::denied);
  std::atomic<bool> failed = false;
  PhotoLibrary::shared()->enumerateGroups(kGroupAll, [](std::shared_ptr<AssetsGroup>, bool&) { ADD_FAILURE(); },
                                          [&](const Error& e) {
                                            const bool refused = e.code == kErrorAccessDenied;
                                            // Only a bool is carried to main, so the error object
                                            // is not used after the failure callback returns.
                                            DispatchQueue::main()->async([&, refused] { failed = refused; });
                                          });
  EXPECT_TRUE(pumpUntil("the refusal", [&] { return failed.load(); }));
}

TEST_F(PhotoLibraryTest, AnAdjustmentSidecarBecomesMetadata) {
  write("edited.jpg", 10, 10);
  // A sidecar named after the picture with .xmp appended holds this text, and the representation's
  // metadata returns it under kAdjustmentXMPKey.
  ASSERT_TRUE(files::writeFileAtomically(home / "Photos" / "edited.jpg.xmp", std::string_view("<x:xmpmeta/>")));
  auto rep = lookUp("assets-library://asset/edited.jpg")->defaultRepresentation();
  EXPECT_EQ(rep->metadata().get(kAdjustmentXMPKey).asString(), "<x:xmpmeta/>");
}

}  // namespace
}  // namespace platform::photos
