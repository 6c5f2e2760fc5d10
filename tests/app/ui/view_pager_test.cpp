// The paged banner: paging across the ends with and without endless paging,
// reloading after the page count drops, auto-scroll on the clock and the tap
// report.

#include <chrono>

#include "app/ui/QVViewPager.h"
#include "app_ui_fixture.h"

namespace {

using app_ui_testing::AppUiTest;
using platform::graphics::Rect;
using platform::ui::Label;
using platform::ui::View;
using std::chrono::milliseconds;

// Pager width, which is also one page's step in content offset.
constexpr double kWidth = 320;

// Pages are labels "第N页" tagged with their index, reused by identifier.
class Pages : public QVViewPagerDataResource, public QVViewPagerDelegate {
 public:
  int64_t numberOfPages() override { return count; }
  // Reuses a dequeued label when the pager has one, else makes one and marks it for reuse; the tag
  // holds the index so shownPage can read it back, and asked records each request in order.
  std::shared_ptr<View> viewPagerPageAtIndex(QVViewPager& pager, int64_t index) override {
    asked.push_back(index);
    auto page = std::dynamic_pointer_cast<Label>(pager.dequeueReusableViewWithIdentifier("page"));
    if (!page) {
      page = View::make<Label>();
      QVViewPager::setReuseIdentifier(page, "page");
    }
    page->setTag(index);
    page->setText("第" + std::to_string(index + 1) + "页");
    return page;
  }
  void viewPagerDidClickAtIndex(QVViewPager&, int64_t index) override { clicks.push_back(index); }

  int64_t count = 3;
  std::vector<int64_t> asked, clicks;
};

class ViewPagerTest : public AppUiTest {
 protected:
  void SetUp() override {
    AppUiTest::SetUp();
    window = std::make_shared<platform::ui::Window>();
    window->makeKeyAndVisible();
  }

  // A pager of `count` pages put into the window (which sets it up), on page `start`.
  std::shared_ptr<QVViewPager> makePager(int64_t count, bool circular, int64_t start = 0) {
    // The index is set before reloadData, so the first load already builds the strip around start.
    pages->count = count;
    auto pager = View::make<QVViewPager>(Rect{0, 0, kWidth, 160});
    pager->setDataResource(pages);
    pager->setDelegate(pages);
    pager->setScrollCircularly(circular);
    window->addSubview(pager);
    pager->setPageIndex(start);
    pager->reloadData();
    return pager;
  }

  // The page in view: the one at the scroll view's offset.
  static int64_t shownPage(const QVViewPager& pager) {
    // Matches the content view whose x equals the current offset; -1 when none sits exactly there.
    const double x = pager.scrollView()->contentOffset().x;
    for (const auto& view : pager.contentViews())
      if (view->frame().origin.x == x) return view->tag();
    return -1;
  }

  // A finger moves the content most of a page (+1: towards the next page) and lifts.
  static void swipe(const QVViewPager& pager, int direction) {
    auto scroll = pager.scrollView();
    scroll->beginDragging();
    // 0.6 of a width is more than half a page, enough for the pager to turn; endDragging(false)
    // lifts with no fling.
    scroll->dragBy({direction * kWidth * 0.6, 0});
    scroll->endDragging(false);
  }

  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<Pages> pages = std::make_shared<Pages>();
};

TEST_F(ViewPagerTest, PagingAcrossTheEnds) {
  struct Case {
    const char* what;
    int64_t count;
    bool circular;
    int64_t start;
    int direction;
    int64_t page;
    // In a strip of three views the current page is the middle one at one width; a single page has
    // only itself, at 0.
    double offset;  // in page widths
  };
  const Case cases[] = {
      {"endless, on from the last page", 3, true, 2, +1, 0, 1},
      {"endless, back from the first page", 3, true, 0, -1, 2, 1},
      {"ends kept, back from the first page snaps back", 3, false, 0, -1, 0, 1},
      {"ends kept, on from the last page snaps back", 3, false, 2, +1, 2, 1},
      {"ends kept, between the ends", 3, false, 1, +1, 2, 1},
      {"one page that may not be dragged", 1, true, 0, +1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a fresh pager and removes it at the end, so no state carries over between
    // cases.
    auto pager = makePager(c.count, c.circular, c.start);
    swipe(*pager, c.direction);
    EXPECT_EQ(pager->pageIndex(), c.page);
    EXPECT_EQ(shownPage(*pager), c.page);
    EXPECT_EQ(pager->pageControl()->currentPage(), c.page);
    EXPECT_EQ(pager->scrollView()->contentOffset().x, c.offset * kWidth);
    pager->removeFromSuperview();
  }
}

TEST_F(ViewPagerTest, ReloadKeepsThePageInRangeAndTwoPagesFlankTheCurrentWithTheOther) {
  auto pager = makePager(5, true, 4);
  pager->setShowPageControl(true);
  EXPECT_FALSE(pager->pageControl()->isHidden());

  pages->count = 2;
  pages->asked.clear();
  pager->reloadData();
  // From page 4 of 5, dropping to two pages clamps the index to 1, the last; the strip asks for
  // the pages before, at and after it, which with two pages are 0, 1 and 0.
  EXPECT_EQ(pager->pageIndex(), 1);
  EXPECT_EQ(shownPage(*pager), 1);
  EXPECT_EQ(pages->asked, (std::vector<int64_t>{0, 1, 0}));
  ASSERT_EQ(pager->contentViews().size(), 3u);
  // The two views for page 0 at each side of the strip are distinct objects.
  EXPECT_NE(pager->contentViews()[0], pager->contentViews()[2]) << "a page view in the strip is not handed out again";
  EXPECT_EQ(pager->pageControl()->numberOfPages(), 2);

  pages->count = 1;
  // With one page the strip is that page alone, at offset 0.
  pager->reloadData();
  EXPECT_EQ(pager->pageIndex(), 0);
  EXPECT_TRUE(pager->pageControl()->isHidden()) << "no dots for a single page";
  ASSERT_EQ(pager->contentViews().size(), 1u);
  EXPECT_EQ(pager->scrollView()->contentOffset().x, 0);

  pages->count = 0;
  pager->reloadData();
  EXPECT_TRUE(pager->contentViews().empty());
  pages->count = 3;
  pages->asked.clear();
  pager->reloadData();
  // After zero pages the index restarts at 0, so the strip asks for previous 2, current 0 and next
  // 1.
  EXPECT_EQ(pages->asked, (std::vector<int64_t>{2, 0, 1})) << "pages that come back start at the first";
}

TEST_F(ViewPagerTest, AutoScrollMovesEveryPeriodAndADragStartsThePeriodAgain) {
  auto pager = makePager(3, true);
  pager->startAutoScroll(3);
  // Period of 3 s: at 2999 ms nothing has moved, at 3000 ms the pager is on page 1.
  advance(milliseconds(2999));
  EXPECT_EQ(shownPage(*pager), 0);
  advance(milliseconds(1));
  EXPECT_EQ(shownPage(*pager), 1);

  advance(milliseconds(1500));
  auto scroll = pager->scrollView();
  // While the finger is down no tick moves the page, and the period restarts at the lift.
  scroll->beginDragging();
  advance(milliseconds(10000));
  EXPECT_EQ(shownPage(*pager), 1) << "no move under the finger";
  scroll->endDragging(false);
  advance(milliseconds(2999));
  EXPECT_EQ(shownPage(*pager), 1) << "the period starts again at the lift";
  advance(milliseconds(1));
  EXPECT_EQ(shownPage(*pager), 2);

  // With ends kept and already on the last page, the next tick does not wrap.
  pager->setScrollCircularly(false);
  advance(milliseconds(3000));
  EXPECT_EQ(shownPage(*pager), 2) << "with the ends kept the moves stop at the last page";

  pager->setScrollCircularly(true);
  // Off the window no ticks move the page; once added back, the next tick wraps from page 2 to
  // page 0.
  pager->removeFromSuperview();
  advance(milliseconds(6000));
  EXPECT_EQ(pager->pageIndex(), 2) << "no moves off screen";
  window->addSubview(pager);
  advance(milliseconds(3000));
  EXPECT_EQ(shownPage(*pager), 0);

  pager->stopAutoScroll();
  advance(milliseconds(6000));
  EXPECT_EQ(shownPage(*pager), 0);
}

TEST_F(ViewPagerTest, TapReportsThePageInViewAndOnlyItIsSeen) {
  auto pager = makePager(3, true);
  pager->setShowPageControl(true);
  swipe(*pager, +1);
  // After one swipe the middle view of the strip is page 1, the current one.
  auto current = pager->contentViews().at(1);
  ASSERT_TRUE(platform::ui::tap(current));
  EXPECT_EQ(pages->clicks, std::vector<int64_t>{1});

  platform::ui::ScreenDescription out;
  // Only the page in view and the one-based page dots are described, not the views at either side.
  pager->describeTree(out);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"label \"第2页\"", "page 2/3"}));
}

}  // namespace
