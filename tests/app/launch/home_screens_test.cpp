// The home grid by open status, the side bar's rows, the image viewer's
// paging and zoom, and the crash report the delegate saves.

#include "launch_fixture.h"

#include <algorithm>
#include <fstream>

#include "app/launch/QVHomeViewController.h"
#include "app/ui/QVImageListView.h"
#include "app/launch/QVRightSidebarViewController.h"
#include "app/merchant/QVMerchantSupport.h"
#include "app/payment/QVAmountInputViewController.h"
#include "app/payment/QVPaymentScreens.h"
#include "app/payment/QVQRCodeAmountInputViewController.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "app/model/QVUser.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVNibUtil.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/files.h"
#include "platform/graphics/codec.h"
#include "platform/ui/nib.h"

namespace launchtest {
namespace {

using platform::graphics::Image;

class HomeTest : public LaunchTest {
 protected:
  bool toastShows(const std::string& text) { return screenShows(text); }
};

// Each open status chooses which status view is highlighted and which header page shows first.
TEST_F(HomeTest, OpenStatusChoosesTheHighlightedStatusAndTheHeaderPage) {
  struct Case {
    std::string status;
    int highlighted;  // -1: none
    int page;
  } cases[] = {{"1", 1, 0}, {"3", 3, 1}, {"", -1, 1}, {"9", -1, 1}};
  for (const auto& c : cases) {
    auto home = showHome(c.status);
    ASSERT_TRUE(home) << c.status;
    // The amount is the totalAmount that showHome puts on the user, whatever the status.
    EXPECT_EQ(home->tradeAmountLabel()->text(), "1234.50");
    EXPECT_EQ(home->headerPageControl()->currentPage(), c.page) << c.status;
    for (size_t i = 0; i < QVHomeViewController::kStatusViewCount; ++i) {
      auto label = std::dynamic_pointer_cast<platform::ui::Label>(home->statusView(i)->subviews().front());
      // Only the view whose index equals the case's highlighted number may be lit, so -1 leaves
      // every view unlit.
      EXPECT_EQ(label->isHighlighted(), static_cast<int>(i) == c.highlighted) << c.status << " view " << i;
    }
    EXPECT_EQ(home->numberOfItems(), 9);
    // Resets the app before the next case, so each status is shown on a home screen of its own.
    startAfresh();
  }
}

// With status "3", guarded items must toast the no-permission text and leave the home screen on
// top.
TEST_F(HomeTest, GuardedItemsRefuseUnlessOpenStatusIsOneAndPlaceholdersSaySo) {
  registerPaymentScreens();
  auto home = showHome("3");
  ASSERT_TRUE(home);
  for (const char* guarded : {"收款", "余额查询", "交易管理", "扫码支付"}) {
    ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), guarded))) << guarded;
    EXPECT_TRUE(toastShows(QVHomeViewController::kNoPermissionText)) << guarded;
    EXPECT_EQ(topName(), "QVHomeViewController") << guarded;
    // Time moves on after each tap before the next item is tried.
    advance(3);
  }
  // These items answer with the under-development toast, whatever the status.
  for (const char* development : {"话费充值", "信用卡还款"}) {
    ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), development)));
    EXPECT_TRUE(toastShows(QVHomeViewController::kUnderDevelopmentText)) << development;
    advance(3);
  }
  // Unguarded: these open whatever the merchant's status.
  ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), "设置")));
  advance(1);
  EXPECT_EQ(topName(), "QVSettingsViewController");
  // Returns to home so the next tapped cell is found in the key window.
  home->navigationController()->popViewController(false);
  advance(1);
  ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), "即时提取")));
  advance(1);
  EXPECT_EQ(topName(), "QVWithdrawViewController");
}

// Checks that each screen's delegate is the flow object owned by the home screen, not a new one.
TEST_F(HomeTest, CollectionAndBalanceOpenTheKeypadAndTheSwipeScreenThroughTheirFlows) {
  registerPaymentScreens();
  auto home = showHome("1");
  ASSERT_TRUE(home && home->makeCollectionsFlow() && home->balanceInquiryFlow());
  ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), "收款")));
  ASSERT_TRUE(waitForScreen("QVAmountInputViewController"));
  auto keypad = std::dynamic_pointer_cast<QVAmountInputViewController>(platform::ui::topViewController());
  ASSERT_TRUE(keypad);
  EXPECT_EQ(keypad->delegate(), home->makeCollectionsFlow());
  home->navigationController()->popViewController(false);
  advance(1);

  ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), "余额查询")));
  ASSERT_TRUE(waitForScreen("QVSwipeCardViewController"));
  auto swipe = std::dynamic_pointer_cast<QVSwipeCardViewController>(platform::ui::topViewController());
  ASSERT_TRUE(swipe);
  EXPECT_EQ(swipe->type(), QVSwipeCardViewController::kBalanceType);
  EXPECT_EQ(swipe->delegate(), home->balanceInquiryFlow());
  // The balance flow makes its own overlay when the inquiry starts.
  EXPECT_TRUE(home->balanceInquiryFlow()->balanceMaskView()) << "a new overlay for the inquiry";
}

// Opening the scan keypad twice must reuse the same collection flow each time.
TEST_F(HomeTest, ScanPayOpensTheWeChatKeypadThroughTheOneCollectionFlow) {
  registerPaymentScreens();
  auto home = showHome("1");
  ASSERT_TRUE(home && home->makeCollectionsFlow());
  const auto flow = home->makeCollectionsFlow();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), "扫码支付")));
    ASSERT_TRUE(waitForScreen("QVQRCodeAmountInputViewController"));
    auto keypad = std::dynamic_pointer_cast<QVQRCodeAmountInputViewController>(platform::ui::topViewController());
    ASSERT_TRUE(keypad);
    EXPECT_EQ(keypad->delegate(), flow) << "the flow made with the home screen";
    home->navigationController()->popViewController(false);
    advance(1);
  }
  // The flow is made once per home screen and returned again on later calls.
  EXPECT_EQ(home->makeCollectionsFlow(), flow);
}

// Cells come from a nib, sit three to a row, come back from reuse after a reload and are
// deselected after a tap.
TEST_F(HomeTest, GridShowsNibCellsInRowsOfThreeReusesThemAndDeselectsATappedOne) {
  auto home = showHome("1");
  ASSERT_TRUE(home);
  auto grid = home->collectionView();
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->numberOfItems(0), 9);
  std::vector<std::shared_ptr<platform::ui::CollectionViewCell>> cells;
  for (int i = 0; i < 9; ++i) {
    auto cell = home->cellAtIndex(i);
    ASSERT_TRUE(cell && cell->iconView() && cell->titleLabel()) << "cell " << i << " comes from its nib";
    EXPECT_EQ(cell->reuseIdentifier(), QVHomeViewCell::kReuseIdentifier);
    EXPECT_EQ(cell->titleLabel()->text(), home->items()[static_cast<size_t>(i)]->title);
    // The first cell of a row is i / 3 * 3: cell 5 is compared with cell 3.
    const auto frame = cell->frame(), first = home->cellAtIndex(i / 3 * 3)->frame();
    EXPECT_DOUBLE_EQ(frame.origin.y, first.origin.y) << "cell " << i << " shares its row";
    // Within a row each cell lies to the right of the one before it.
    if (i % 3) {
      EXPECT_GT(frame.origin.x, home->cellAtIndex(i - 1)->frame().origin.x) << "cell " << i;
    }
    // Each cell lies lower than the cell three places before it, in the row above.
    if (i >= 3) {
      EXPECT_GT(frame.origin.y, home->cellAtIndex(i - 3)->frame().origin.y) << "cell " << i;
    }
    cells.push_back(cell);
  }
  grid->reloadData();
  for (int i = 0; i < 9; ++i) {
    const auto again = home->cellAtIndex(i);
    // After reloadData every cell returned is one of the nine already made, so no new cell is
    // built.
    EXPECT_NE(std::find(cells.begin(), cells.end(), again), cells.end()) << "cell " << i << " is reused";
  }

  ASSERT_TRUE(platform::ui::tap(find<QVHomeViewCell>(keyWindowView(), "话费充值")));
  EXPECT_TRUE(toastShows(QVHomeViewController::kUnderDevelopmentText));
  advance(1);
  EXPECT_TRUE(grid->indexPathsForSelectedItems().empty()) << "the tapped item is deselected";
}

TEST_F(HomeTest, HeaderPageFollowsItsScrollOnly) {
  auto home = showHome("1");
  auto header = home->headerScrollView();
  // An offset of 0.6 of a page selects page 1, so the page rounds past the half rather than
  // truncating to 0.
  header->setContentOffset({header->frame().size.width * 0.6, 0});
  EXPECT_EQ(home->headerPageControl()->currentPage(), 1);
}

// Each of the three side bar rows must be 64 high and open its page as the root of the side
// navigation controller.
TEST_F(HomeTest, SideBarListsThreePagesAndOpensEachInTheSidePosition) {
  ASSERT_TRUE(showHome("1"));
  auto bar = std::dynamic_pointer_cast<QVRightSidebarViewController>(
      QVApplication::sharedApplication()->rightSidebarViewController());
  ASSERT_TRUE(bar);
  // Loads the view so the table and its rows exist before they are read.
  bar->view();
  const auto& rows = bar->tags().at(0)->rows;
  ASSERT_EQ(rows.size(), 3u);
  const char* titles[] = {"关于Orlenta", "帮助中心", "版本信息"};
  const char* pages[] = {"QVAboutViewController", "QVHelpViewController", "QVInfoViewController"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i]->data.dictionary()->get("title").asString(), titles[i]);
    EXPECT_EQ(rows[i]->height, 64);
    auto table = bar->tableView();
    // Selects row i of section 0 as a tap on the table would.
    bar->didSelectRow(*table, {0, static_cast<int>(i)});
    advance(1);
    auto side = std::dynamic_pointer_cast<platform::ui::NavigationController>(
        QVApplication::sharedApplication()->shownSideViewController());
    ASSERT_TRUE(side) << titles[i];
    EXPECT_EQ(side->viewControllers().front()->classInfo().name(), pages[i]);
    // Hides the side page so the next row opens onto an empty side position.
    QVApplication::sharedApplication()->hideSideViewController();
    advance(1);
  }
}

// ---- image viewer

std::shared_ptr<const Image> image(int w, int h) { return std::make_shared<const Image>(w, h); }

// In a 320 by 480 page the preferred scale equals the page width over the image width: 320/640
// gives 0.5 and 320/100 gives 3.2.
TEST_F(HomeTest, PagesFitTheirImagesAndDoubleTapsToggleTheZoom) {
  struct Case {
    int w, h;
    double minimum, maximum, preferred;
  } cases[] = {{640, 480, 0.5, 2, 0.5}, {100, 100, 1, 4.8, 3.2}};
  for (const auto& c : cases) {
    auto page = QVImageItemView::create({0, 0, 320, 480});
    page->setImage(image(c.w, c.h));
    EXPECT_DOUBLE_EQ(page->minimumZoomScale(), c.minimum) << c.w;
    EXPECT_DOUBLE_EQ(page->maximumZoomScale(), c.maximum) << c.w;
    EXPECT_DOUBLE_EQ(page->preferredZoomScale(), c.preferred) << c.w;
    EXPECT_DOUBLE_EQ(page->zoomScale(), c.preferred);
    // A double tap goes from the preferred scale to the maximum, and a second one goes back.
    page->zoomToNextLevel();
    EXPECT_DOUBLE_EQ(page->zoomScale(), c.maximum);
    page->zoomToNextLevel();
    EXPECT_DOUBLE_EQ(page->zoomScale(), c.preferred);
  }
  auto fixed = QVImageItemView::create({0, 0, 320, 480});
  // With zoom off, a double tap leaves the scale at the fitted 0.5.
  fixed->setZoomEnabled(false);
  fixed->setImage(image(640, 480));
  fixed->zoomToNextLevel();
  EXPECT_DOUBLE_EQ(fixed->zoomScale(), 0.5);
  // With no image the maximum scale falls back to 1.
  fixed->setImage(nullptr);
  EXPECT_DOUBLE_EQ(fixed->maximumZoomScale(), 1);
}

// Pages must hold the very pixel buffer of the bundled image, so buffer addresses are compared,
// not contents.
TEST_F(HomeTest, PagesShowTheBundleImagesWithoutCopyingTheirPixels) {
  const std::vector<std::string> names{"userguide_01-568h", "userguide_02-568h", "userguide_03-568h",
                                       "userguide_04-568h"};
  auto view = QVImageListView::create({0, 0, 320, 480});
  view->setImageNames(names);
  view->reloadData();
  auto pager = view->scrollView();
  const double width = pager->bounds().size.width;
  // Swiped to the last page and back, a quarter page a step.
  for (int step = 0; step <= 12; ++step) pager->setContentOffset({width * step / 4, 0});
  for (int step = 12; step >= 0; --step) pager->setContentOffset({width * step / 4, 0});
  for (int i = 0; i < 2; ++i) {
    auto page = view->pageAtIndex(i);
    ASSERT_TRUE(page && page->image()) << i;
    const uint8_t* bundled = platform::ui::imageNamed(names[static_cast<size_t>(i)]).data().data();
    ASSERT_NE(bundled, nullptr) << names[static_cast<size_t>(i)];
    EXPECT_EQ(page->image()->data().data(), bundled) << i;
    EXPECT_EQ(page->imageView()->image().data().data(), bundled) << i;
  }
  // Back on page 0 only page 0 and its neighbour keep images, so page 3's image has been released.
  EXPECT_FALSE(view->imageAtIndex(3));
}

// After settling on page 3 of 5, pages 2 to 4 hold images and pages 0 and 1 do not.
TEST_F(HomeTest, OnlyTheCurrentPageAndItsNeighboursHoldImages) {
  std::vector<QVImageSource> list(5, QVImageSource(image(32, 32)));
  auto view = QVImageListView::create({0, 0, 320, 480}, list);
  auto pager = view->scrollView();
  pager->setContentOffset({pager->bounds().size.width * 3, 0});
  pager->beginDragging();
  pager->endDragging(true);
  pager->endDecelerating();
  EXPECT_EQ(view->currentPageIndex(), 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(view->imageAtIndex(i) != nullptr, i >= 2) << i;

  // Index 7 of five pages is out of range and is clamped to 4 on reload.
  view->setCurrentPageIndex(7);
  view->reloadData();
  EXPECT_EQ(view->currentPageIndex(), 4) << "clamped to the last page";

  // Records the index of the page tapped, starting from -1 so a missing callback shows.
  struct Tapper : QVImageListViewDelegate {
    int64_t tapped = -1;
    void imageListViewDidTapPageAtIndex(QVImageListView&, int64_t index) override { tapped = index; }
  };
  auto empty = QVImageListView::create({0, 0, 320, 480});
  auto tapper = std::make_shared<Tapper>();
  empty->setDelegate(tapper);
  empty->reloadData();
  // Fires every single-tap recognizer of the empty list, which has no page to report.
  for (const auto& g : empty->scrollView()->gestureRecognizers())
    if (g->numberOfTapsRequired() == 1 && g->kind() == platform::ui::GestureRecognizer::Kind::tap)
      g->fire(platform::ui::GestureState::ended, {});
  EXPECT_EQ(tapper->tapped, QVImageListView::kNotFound);
  EXPECT_TRUE(empty->pageIndicator()->isHidden());
}

// Saving reports success only when the PNG file really exists on disk.
TEST_F(HomeTest, SavingAPhotoSaysSavedOnlyWhenThePictureWasWritten) {
  ASSERT_TRUE(showHome("1"));
  auto preview = QVImagePreviewManager::defaultManager();
  preview->showImages({QVImageSource(image(32, 24))}, 0, {});
  advance(1);
  const fs::path folder = platform::AppHome::documents() / "Saved Photos";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  {  // A file where the folder should be: nothing can be written.
    // A plain file at the folder's path keeps the folder from being created, so the save fails.
    std::ofstream(folder) << "in the way";
    preview->actionSheetClickedButtonAtIndex(0);
    pump();
    EXPECT_TRUE(toastShows("保存失败"));
    EXPECT_FALSE(toastShows("保存成功"));
    advance(3);
    // Removing the blocking file lets the next save create the folder.
    fs::remove(folder);
  }
  preview->actionSheetClickedButtonAtIndex(0);
  pump();
  EXPECT_TRUE(toastShows("保存成功"));
  std::vector<fs::path> saved;
  // Exactly one file must have been written, and it must decode as a PNG as wide as the 32-pixel
  // source.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].extension(), ".png");
  const auto bytes = platform::files::readFile(saved[0]);
  ASSERT_TRUE(bytes);
  const auto picture = platform::graphics::decodePNG(*bytes);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 32);
}

// ---- crash report

TEST_F(HomeTest, CrashReportIsALogObjectNamedByTheDateWithoutSecrets) {
  platform::Exception e("NSRangeException", "card 6222021234567890123 index 5 beyond bounds");
  // The fixed +8 hour zone fixes the date used in the log file name.
  platform::DateFormatter::setDefaultTimeZone(platform::TimeZone::fixed(8 * 3600));
  const platform::Date june30{1435640709.0};  // 2015-06-30 13:05:09 +0800
  auto withName = QVAppDelegate::crashLogObject(e, std::string("13800138000"), june30);
  EXPECT_EQ(withName->className(), "log");
  ASSERT_TRUE(withName->fileForKey("logfile"));
  EXPECT_EQ(withName->fileForKey("logfile")->name(), "ios-2015-06-30.txt");
  EXPECT_EQ(withName->objectForKey("phonenumber").asString(), "13800138000");
  const auto& data = withName->fileForKey("logfile")->data();
  const std::string text(data.begin(), data.end());
  // The 19-digit card number keeps its first six and last four digits, with nine stars between.
  EXPECT_EQ(text.rfind("========异常错误报告========\nname:NSRangeException\nreason:\ncard 622202*********0123 index 5", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\ncallStackSymbols:\n"), std::string::npos);
  // A missing login name and an empty one both leave out the phonenumber field.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_FALSE(QVAppDelegate::crashLogObject(e, none, june30)->fields().contains("phonenumber"));
}

// After launch, the installed handler saves one log object carrying the login name, and nothing
// goes to the logger's crash folder.
TEST_F(HomeTest, UncaughtExceptionAfterLaunchIsSavedAsLogObject) {
  QVStartApplication();
  QVAppContext::sharedInstance()->setLoginUserName(std::string("13800138000"));
  ASSERT_TRUE(QVGetUncaughtExceptionHandler());
  QVGetUncaughtExceptionHandler()(platform::Exception("E", "boom"));
  const auto logs = platform::BackendClient::shared()->localObjects("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]->objectForKey("phonenumber").asString(), "13800138000");
  const auto crashes = QVLogger::sharedLogger()->crashDirectory();
  EXPECT_TRUE(!fs::exists(crashes) || fs::is_empty(crashes)) << "the logger's handler was replaced";
  // The launch also records one app-opened event.
  EXPECT_EQ(platform::BackendClient::shared()->localEvents(platform::BackendClient::kAppOpenedEvent).size(), 1u);
}

TEST_F(HomeTest, LocationAuthorisationFromSystemEightAndOneFixKept) {
  // Authorisation is requested from version 8.0 on, including the patch versions 8.0.2 and 8.1,
  // and not on 7.1.
  for (auto [version, asks] : {std::pair{"7.1", false}, {"8.0", true}, {"8.0.2", true}, {"8.1", true}})
    EXPECT_EQ(QVAppDelegate::shouldRequestLocationAuthorization(version), asks) << version;

  platform::ui::Device::setSystemVersion("8.1");
  // The simulated fix is what the delegate stores as latitude and the longitude saved in user
  // defaults.
  platform::LocationManager::setSimulatedFix(platform::LocationCoordinate{31.2304, 121.4737});
  QVStartApplication();
  pump();
  auto delegate = QVAppDelegate::sharedDelegate();
  EXPECT_TRUE(delegate->manager()->whenInUseAuthorizationRequested());
  EXPECT_FLOAT_EQ(delegate->latitude(), 31.2304f);
  EXPECT_FLOAT_EQ(platform::UserDefaults::standard()->floatForKey("longitude"), 121.4737f);
  EXPECT_FALSE(delegate->manager()->isUpdatingLocation()) << "updates stop after the first fix";
}

}  // namespace
}  // namespace launchtest
