// The album picker over a photo library folder: the grid's selection and its
// limit, the rows of four, the album list, photos picked before, the result,
// and the preview's full-size flag and bars.

#include <algorithm>
#include <atomic>
#include <set>

#include "app/merchant/QVAlbumImageUtils.h"
#include "app/merchant/QVAlbumPickerViewController.h"
#include "app/merchant/QVAlbumPreviewViewController.h"
#include "merchant_fixture.h"
#include "platform/graphics/codec.h"
#include "platform/services/photo_library.h"
#include "platform/ui/image_picker.h"

namespace merchant_testing {
namespace {

namespace photos = platform::photos;
namespace ui = platform::ui;
using platform::Value;

// Tests the album picker against a photo library folder on disk. Each test writes PNG files there
// and presents the picker from a host screen inside a navigation controller. It then taps grid
// photos, strip thumbnails and preview controls as a finger would. RecordingAlbumDelegate counts
// cancels and keeps every finished result. A test can then read what the picker handed back, and
// the picker itself never closes. The fixture keeps the picker and its grid between helpers.
// openPicker sets grid only when asked to land on the saved photos' grid, and row, tapPhoto and
// openPreview all need that grid.
class RecordingAlbumDelegate : public QVAlbumPickerViewControllerDelegate {
 public:
  void albumPickerViewControllerDidCancel(QVAlbumPickerViewController&) override { ++cancels; }
  void albumPickerViewControllerDidFinishPickingMediaWithInfo(QVAlbumPickerViewController&,
                                                              const platform::Array& info) override {
    results.push_back(info);
  }
  int cancels = 0;
  std::vector<platform::Array> results;
};

class AlbumPickerTest : public MerchantTest {
 protected:
  // Storyboards, images and the zh-Hans strings are copied in first. Then the main bundle points
  // at them, so the picker's screens and texts load from the test resources.
  void setUpBundle() override {
    MerchantTest::setUpBundle();
    copyResources({"storyboards", "images", "zh-Hans.lproj"});
    platform::Bundle::setMainForTesting(resources);
  }

  void SetUp() override {
    MerchantTest::SetUp();
    // After a fatal failure in the base setup, the rest would act on a half-built app, so it is
    // skipped.
    if (HasFatalFailure()) return;
    library = photos::PhotoLibrary::folder();
    // The folder must exist even for tests that write no photos, so enumerating albums finds a
    // library.
    fs::create_directories(library);
    host = std::make_shared<QVViewController>();
    // The host sits in a navigation controller that becomes the root. This gives the picker a
    // shown screen to be presented from.
    nav = QVFlowUtil::navigationControllerWithRootViewController(host);
    app->setRootViewController(nav, false);
    pump();
  }

  // A picture of the size at the path under the library folder; its URL.
  std::string writePhoto(const fs::path& relative, int width = 40, int height = 30) {
    // Parent folders are created, so a path such as "Aardvark/a.png" makes a photo in the album of
    // that folder.
    fs::create_directories((library / relative).parent_path());
    // Each photo is a single-colour image of the given size in points, at scale 1.
    platform::graphics::Image picture(width, height, 1, platform::graphics::Color::fromHex(0x3366CC));
    EXPECT_TRUE(platform::files::writeFileAtomically(library / relative, platform::graphics::encodePNG(picture)));
    return photos::Asset(library / relative).url();
  }
  // Photos p0.png ... in the saved photos; their URLs, oldest first.
  std::vector<std::string> writeSavedPhotos(int count) {
    std::vector<std::string> urls;
    // Photos are written at the library's top level, which the picker lists as its saved photos.
    // p0 is written first and counts as oldest.
    for (int i = 0; i < count; ++i) urls.push_back(writePhoto("p" + std::to_string(i) + ".png"));
    return urls;
  }

  // Presents the picker as the app's entry does; on the grid of the saved
  // photos when asked, with its rows in.
  void openPicker(platform::Array origin, uint64_t max, bool toGrid, bool fullSize) {
    auto shown = QVFlowUtil::startAlbumPickerWithPresentingViewController<QVAlbumPickerViewController>(
        host, origin, max, toGrid, fullSize, std::weak_ptr<RecordingAlbumDelegate>(delegate), true);
    picker = std::dynamic_pointer_cast<QVAlbumPickerViewController>(shown);
    ASSERT_TRUE(picker);
    if (toGrid) {
      ASSERT_TRUE(pumpUntil("the saved photos' grid", [&] {
        grid = std::dynamic_pointer_cast<QVAlbumDetailViewController>(picker->topViewController());
        // The wait ends only when the grid has its album and at least one row. Landing on the grid
        // therefore needs at least one saved photo.
        return grid && grid->assetsGroup() && grid->tableView() && grid->tableView()->numberOfRows(0) > 0;
      }));
    }
    advance(1);
  }

  std::shared_ptr<QVAlbumDetailTableViewCell> row(int index) {
    auto table = grid->tableView();
    // Layout is forced first, so the table has created the row's cell before it is asked for.
    table->layoutIfNeeded();
    return std::dynamic_pointer_cast<QVAlbumDetailTableViewCell>(table->cellForRow({0, index}));
  }
  // Taps photo `column` of grid row `rowIndex` as a finger would.
  void tapPhoto(int rowIndex, size_t column) {
    auto cell = row(rowIndex);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(ui::tap(cell->imageViewAtIndex(column))) << rowIndex << "," << column;
    pump();
  }
  // The URLs come back in the picker's selection order, not grid order.
  std::vector<std::string> selectedURLs() const {
    std::vector<std::string> out;
    for (const auto& a : picker->selectedAssets()) out.push_back(a->url());
    return out;
  }
  std::shared_ptr<QVAlbumPreviewViewController> openPreview() {
    // The tap must enable the preview button first, so at least one photo must be selected.
    EXPECT_TRUE(ui::tap(grid->previewButton()));
    std::shared_ptr<QVAlbumPreviewViewController> preview;
    EXPECT_TRUE(pumpUntil("the preview", [&] {
      preview = std::dynamic_pointer_cast<QVAlbumPreviewViewController>(picker->topViewController());
      return preview != nullptr;
    }));
    advance(1);
    return preview;
  }

  fs::path library;
  std::shared_ptr<QVViewController> host;
  std::shared_ptr<RecordingAlbumDelegate> delegate = std::make_shared<RecordingAlbumDelegate>();
  std::shared_ptr<QVAlbumPickerViewController> picker;
  std::shared_ptr<QVAlbumDetailViewController> grid;
};

TEST_F(AlbumPickerTest, TheGridKeepsToTheMostAndTheStripRemovesWhatItShows) {
  // Six photos fill two rows: four in the first, two in the second.
  auto urls = writeSavedPhotos(6);  // newest first: row 0 holds p5 p4 p3 p2, row 1 p1 p0
  openPicker({}, 4, true, false);
  EXPECT_EQ(grid->title(), "Camera Roll");
  // Done stays disabled while nothing is selected.
  EXPECT_FALSE(grid->albumDoneButton()->isEnabled());

  for (size_t c = 0; c < 4; ++c) tapPhoto(0, c);
  EXPECT_EQ(selectedURLs(), (std::vector<std::string>{urls[5], urls[4], urls[3], urls[2]}));
  EXPECT_EQ(grid->albumDoneButton()->titleForState({}), "完成(4/4)");

  // A fifth pick when the maximum is 4 shows the limit toast. The count stays 4 and the cell stays
  // unmarked.
  tapPhoto(1, 0);
  EXPECT_TRUE(screenShows("最多只能选择4张照片")) << ui::describeScreen();
  EXPECT_EQ(picker->countOfSelectedAssets(), 4u);
  EXPECT_FALSE(row(1)->isImageSelectedAtIndex(0));

  // Unpicking p4 frees a place. p1 is then added at the end of the selection, not in p4's old
  // position.
  tapPhoto(0, 1);  // deselecting frees a place
  tapPhoto(1, 0);
  EXPECT_EQ(selectedURLs(), (std::vector<std::string>{urls[5], urls[3], urls[2], urls[1]}));
  EXPECT_FALSE(row(0)->isImageSelectedAtIndex(1));
  EXPECT_TRUE(row(1)->isImageSelectedAtIndex(0));

  // The strip shows the selection in order; its first thumbnail drops p5.
  auto strip = grid->toolbarView();
  // Strip thumbnails carry tags 1 to 4 in selection order, and all four are visible with four
  // picks.
  for (int64_t t = 1; t <= 4; ++t) EXPECT_FALSE(strip->viewWithTag(t)->isHidden()) << t;
  // Tag 1 holds the first pick, p5. Tapping it removes p5 from the selection, so the rest move up
  // and tag 4 is hidden.
  ASSERT_TRUE(ui::tap(strip->viewWithTag(1)));
  pump();
  EXPECT_EQ(selectedURLs(), (std::vector<std::string>{urls[3], urls[2], urls[1]}));
  EXPECT_TRUE(strip->viewWithTag(4)->isHidden());
  EXPECT_FALSE(row(0)->isImageSelectedAtIndex(0)) << "the grid's mark goes with it";
  EXPECT_EQ(grid->albumDoneButton()->titleForState({}), "完成(3/4)");
}

TEST_F(AlbumPickerTest, AnAlbumFillsRowsOfFourEndingWithTheRest) {
  struct Case {
    int photos;
    std::vector<size_t> rows;
  };
  // Photos fill rows of four, and the last row holds the remainder. Nine gives 4, 4, 1. Eight
  // gives 4, 4 and an empty last row. An empty album gives one empty row.
  const std::vector<Case> cases = {{9, {4, 4, 1}}, {8, {4, 4, 0}}, {0, {0}}};
  for (const Case& c : cases) {
    const std::string name = "A" + std::to_string(c.photos);
    fs::create_directories(library / name);
    for (int i = 0; i < c.photos; ++i) writePhoto(fs::path(name) / ("q" + std::to_string(i) + ".png"));
  }
  std::vector<std::shared_ptr<photos::AssetsGroup>> groups;
  std::atomic<bool> ended = false;
  photos::PhotoLibrary::shared()->enumerateGroups(photos::kGroupAll, [&](std::shared_ptr<photos::AssetsGroup> g, bool&) {
    // Group callbacks may arrive off the main thread, so each is moved to main before touching the
    // vector. A null group marks the end.
    platform::DispatchQueue::main()->async([&, g] { g ? groups.push_back(g) : void(ended = true); });
  });
  ASSERT_TRUE(pumpUntil("the albums", [&] { return ended.load(); }));
  for (const Case& c : cases) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g->name() == "A" + std::to_string(c.photos); });
    ASSERT_NE(group, groups.end()) << c.photos;
    auto screen = std::dynamic_pointer_cast<QVAlbumDetailViewController>(
        ui::Storyboard::named("QVAlbum")->instantiateViewController("QVAlbumDetailViewController"));
    // The grid's rows are built from the album without showing the screen, and are read straight
    // from its first section.
    screen->prepareWithAssetsGroup(*group);
    std::vector<size_t> sizes;
    for (const auto& r : screen->tags().at(0)->rows) sizes.push_back(r->data.array()->size());
    EXPECT_EQ(sizes, c.rows) << c.photos << " photos";
  }
}

TEST_F(AlbumPickerTest, TheAlbumListLeadsWithTheSavedPhotosAndOpensAGrid) {
  writePhoto("Aardvark/a.png");
  writeSavedPhotos(3);
  openPicker({}, 4, false, false);
  auto folders = std::dynamic_pointer_cast<QVAlbumFolerViewController>(picker->topViewController());
  ASSERT_TRUE(folders);
  // Two rows are expected: the saved photos and the Aardvark album. The saved photos come first.
  ASSERT_TRUE(pumpUntil("the album rows", [&] { return folders->tableView()->numberOfRows(0) == 2; }));
  folders->tableView()->layoutIfNeeded();
  auto first = std::dynamic_pointer_cast<QVAlbumFolderTableViewCell>(folders->tableView()->cellForRow({0, 0}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->nameLabel()->text(), "Camera Roll");
  EXPECT_EQ(first->numberLabel()->text(), "(3)");
  // The count label starts 8 points after the name label's right edge, so it follows the name's
  // width.
  EXPECT_EQ(first->numberLabel()->frame().origin.x, first->nameLabel()->frame().origin.x +
                                                        first->nameLabel()->frame().size.width + 8);

  ASSERT_TRUE(ui::tap(folders->tableView()->cellForRow({0, 1})));
  ASSERT_TRUE(waitForScreen("QVAlbumDetailViewController"));
  grid = std::dynamic_pointer_cast<QVAlbumDetailViewController>(picker->topViewController());
  EXPECT_EQ(grid->title(), "Aardvark");
  // The picker records the album last opened.
  EXPECT_EQ(picker->lastPickGroup(), grid->assetsGroup());
}

TEST_F(AlbumPickerTest, PhotosPickedBeforeAreMarkedAndADeletedOneIsSkipped) {
  auto urls = writeSavedPhotos(3);
  const std::string gone = writePhoto("gone.png");
  fs::remove(library / "gone.png");
  // Four earlier picks are passed: p0, a URL whose file was deleted, a number rather than a URL,
  // and p2. Only p0 and p2 should end up selected.
  openPicker({Value(urls[0]), Value(gone), Value(7), Value(urls[2])}, 4, true, false);
  // Earlier picks are marked after the grid loads, so the test waits for the count to reach 2.
  ASSERT_TRUE(pumpUntil("the earlier photos marked", [&] { return picker->countOfSelectedAssets() == 2; }));
  pump();
  const auto selected = selectedURLs();
  EXPECT_EQ(std::set<std::string>(selected.begin(), selected.end()), (std::set<std::string>{urls[0], urls[2]}));
  // Newest first: p2 p1 p0.
  EXPECT_TRUE(row(0)->isImageSelectedAtIndex(0));
  EXPECT_FALSE(row(0)->isImageSelectedAtIndex(1));
  EXPECT_TRUE(row(0)->isImageSelectedAtIndex(2));
  // Tag 2 shows that the strip holds the second earlier pick.
  EXPECT_FALSE(grid->toolbarView()->viewWithTag(2)->isHidden());
}

TEST_F(AlbumPickerTest, TheBarsFollowTheSelectionAndDoneGivesScreenSizedLargePhotos) {
  const std::string small = writePhoto("a-small.png", 300, 200);
  const std::string large = writePhoto("b-large.png", 2400, 1800);
  openPicker({}, 4, true, true);
  // With the full-size option, the preview toolbar replaces the strip. It starts disabled, and its
  // count badge is hidden.
  EXPECT_TRUE(grid->toolbarView()->isHidden());
  EXPECT_FALSE(grid->previewToolbarView()->isHidden());
  EXPECT_FALSE(grid->previewButton()->isEnabled());
  EXPECT_FALSE(grid->previewDoneButton()->isEnabled());
  EXPECT_TRUE(grid->previewBadgeView()->isHidden());

  // b-large was written after a-small, so it is newest and sits in column 0.
  tapPhoto(0, 0);  // the large one (newest first)
  tapPhoto(0, 1);
  EXPECT_TRUE(grid->previewDoneButton()->isEnabled());
  EXPECT_FALSE(grid->previewBadgeView()->isHidden());
  // The badge shows how many photos are selected.
  EXPECT_EQ(grid->previewBadgeLabel()->text(), "2");

  ASSERT_TRUE(ui::tap(grid->previewDoneButton()));
  ASSERT_EQ(delegate->results.size(), 1u);
  const auto& result = delegate->results[0];
  ASSERT_EQ(result.size(), 2u);
  struct Expect {
    std::string url;
    int width;
  };
  // The large photo comes back scaled to the library's full-screen side. The 300-point-wide one
  // keeps its width.
  const Expect expected[] = {{large, photos::kFullScreenSide}, {small, 300}};
  for (size_t i = 0; i < 2; ++i) {
    const auto& info = *result[i].dictionary();
    EXPECT_EQ(info.get(QVAlbumPickerViewController::kReferenceURLKey).asString(), expected[i].url);
    EXPECT_EQ(QVAlbumAsset::from(info.get(QVAlbumPickerViewController::kAssetKey))->url(), expected[i].url);
    auto image = ui::ImageObject::from(info.get(QVAlbumPickerViewController::kFullScreenImageKey));
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(image->width(), expected[i].width) << i;
    // Photos never flagged for full size carry no flag key at all, rather than a false value.
    EXPECT_FALSE(info.contains(QVAlbumPickerViewController::kIsFullSizeKey));
  }
  EXPECT_TRUE(picker->presentingViewController()) << "closing the picker is the delegate's task";

  ASSERT_TRUE(grid->navigationItem()->rightBarButtonItem());
  // The grid's right bar item cancels, and the delegate counts one cancel.
  ASSERT_TRUE(ui::tapBarButtonItem(grid->navigationItem()->rightBarButtonItem()));
  EXPECT_EQ(delegate->cancels, 1);
}

TEST_F(AlbumPickerTest, ThePreviewKeepsAFlagPerPhotoThatReachesTheResult) {
  const std::string first = writePhoto("a.png", 64, 64);
  writePhoto("b.png", 32, 32);
  openPicker({}, 4, true, true);
  // b was written after a, so it is newest and occupies column 0.
  tapPhoto(0, 0);  // b
  tapPhoto(0, 1);  // a
  auto preview = openPreview();
  ASSERT_TRUE(preview);
  auto label = preview->fullSizeFlagLabel();
  auto list = preview->imageListView();
  EXPECT_EQ(label->text(), "原图");
  EXPECT_EQ(list->numberOfPages(), 2);

  // Subview 2 of the preview toolbar is the full-size flag's button.
  ASSERT_TRUE(ui::tap(preview->toolbarView()->subviews().at(2)));  // the flag's button
  const auto size = QVAlbumImageUtils::fileSizeText(fs::file_size(library / "b.png"));
  // Turning the flag on adds b's file size, in the form fileSizeText gives.
  EXPECT_EQ(label->text(), "原图(" + *size + ")");
  EXPECT_TRUE(preview->fullSizeFlagView()->isHighlighted());

  list->setCurrentPageIndex(1);
  // Setting the page does not notify the preview, so the page-moved callback is called by hand, as
  // a swipe would trigger.
  preview->imageListViewDidMoveToPageAtIndex(*list, 1);
  EXPECT_EQ(preview->currentURL(), first);
  // The flag is kept per photo. a was never flagged, so the label is not highlighted on its page.
  EXPECT_FALSE(label->isHighlighted());
  list->setCurrentPageIndex(0);
  preview->imageListViewDidMoveToPageAtIndex(*list, 0);
  EXPECT_TRUE(label->isHighlighted());

  ASSERT_TRUE(ui::tap(buttonTitled(preview->toolbarView(), "完成")));
  ASSERT_EQ(delegate->results.size(), 1u);
  const auto& result = delegate->results[0];
  // Result order follows selection, so b comes first with its flag true, while a carries no flag
  // key.
  EXPECT_TRUE(result[0].dictionary()->get(QVAlbumPickerViewController::kIsFullSizeKey).asBool());
  EXPECT_FALSE(result[1].dictionary()->contains(QVAlbumPickerViewController::kIsFullSizeKey));
}

TEST_F(AlbumPickerTest, TheFlagShowsTheSizeTextOnlyWhenThereIsOne) {
  writePhoto("a.png");
  openPicker({}, 4, true, true);
  tapPhoto(0, 0);
  auto preview = openPreview();
  ASSERT_TRUE(preview);
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // Under 1024 bytes the size shows as whole bytes. Kilobytes show one decimal below 10KB and none
  // from 10KB up, while megabytes show two decimals. A size of 0 leaves the label without any size
  // text.
  for (const Case& c : {Case{1023, "原图(1023B)"}, Case{1024, "原图(1.0KB)"}, Case{10240, "原图(10KB)"},
                        Case{1048576, "原图(1.00MB)"}, Case{0, "原图"}}) {
    preview->setAssetSize(c.bytes);
    // Setting the flag after the size redraws the label with the new size.
    preview->setFullSizeFlag(true);
    EXPECT_EQ(preview->fullSizeFlagLabel()->text(), c.text) << c.bytes;
  }
}

TEST_F(AlbumPickerTest, ATapOnThePhotoTogglesTheBars) {
  writePhoto("a.png");
  openPicker({}, 4, true, true);
  tapPhoto(0, 0);
  auto preview = openPreview();
  ASSERT_TRUE(preview);
  auto bar = preview->toolbarView();
  auto height = [&] { return preview->view()->bounds().size.height; };
  // A tap on the shown photo hides the bars, the status bar and the picker's navigation bar
  // together.
  ASSERT_TRUE(ui::tap(preview->imageListView()->pageAtIndex(0)));
  advance(1);
  EXPECT_TRUE(preview->barsHidden());
  EXPECT_TRUE(preview->prefersStatusBarHidden());
  EXPECT_TRUE(picker->isNavigationBarHidden());
  // Hidden, the toolbar moves just below the bottom edge of the preview's view.
  EXPECT_EQ(bar->frame().origin.y, height()) << "below the screen";

  // Hiding bars that are already hidden leaves the toolbar where it is.
  preview->setBarsHidden(true);  // already hidden: nothing moves
  EXPECT_EQ(bar->frame().origin.y, height());

  ASSERT_TRUE(ui::tap(preview->imageListView()->pageAtIndex(0)));
  advance(1);
  EXPECT_FALSE(preview->barsHidden());
  EXPECT_FALSE(picker->isNavigationBarHidden());
  // A second tap brings the toolbar back so that its bottom meets the view's bottom.
  EXPECT_EQ(bar->frame().origin.y, height() - bar->frame().size.height);
}

}  // namespace
}  // namespace merchant_testing
