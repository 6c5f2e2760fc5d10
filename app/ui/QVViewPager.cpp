/*
 * Implements the paging strip. On each arrival in a window, didMoveToWindow runs initUi, which
 * builds the scroll view and page dots once and then calls reloadData. reloadData takes the page
 * count from the data source, clamps the index and calls loadView, which lays out the previous,
 * current and next pages in three slots of one page width each and shows the middle slot.
 * scrollViewDidScroll moves the index by one and rebuilds the slots when the offset reaches either
 * outer slot. Auto-scroll is a repeating main-run-loop timer that animates towards the right slot;
 * it is dropped while a finger drags and while the pager is off screen. Reuse identifiers live in
 * one table shared by all pagers, keyed by view address.
 */
#include "app/ui/QVViewPager.h"

#include <algorithm>
#include <map>

#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::graphics::Point;
using platform::graphics::Rect;
using platform::ui::GestureRecognizer;
using platform::ui::PageControl;
using platform::ui::ScrollView;
using platform::ui::View;
namespace autoresizing = platform::ui::autoresizing;

KUVARO_DEFINE_CLASS(QVViewPager, platform::ui::View)

namespace {

constexpr unsigned kPagerFlexibleAll = autoresizing::kFlexibleLeftMargin | autoresizing::kFlexibleWidth |
                                  autoresizing::kFlexibleRightMargin | autoresizing::kFlexibleTopMargin |
                                  autoresizing::kFlexibleHeight | autoresizing::kFlexibleBottomMargin;

// Registers the nib outlet setters once, during static initialisation; the bool exists only so the
// lambda runs.
const bool kViewPagerRegistered = [] {
  platform::ui::registerOutlet("dataResource", &QVViewPager::setDataResource);
  platform::ui::registerOutlet("delegate", &QVViewPager::setDelegate);
  return true;
}();

// View -> reuse identifier. An entry counts only while its view lives, so an
// address taken over by a new view never inherits an old identifier.
struct Identified {
  std::weak_ptr<View> view;
  std::string identifier;
};
std::map<const View*, Identified>& identifiers() {
  static std::map<const View*, Identified> table;
  return table;
}

}  // namespace

void QVViewPager::setReuseIdentifier(const std::shared_ptr<View>& view, std::string identifier) {
  if (!view) return;
  auto& table = identifiers();
  // Entries of views that have died are purged on every set, so the table holds only live views.
  std::erase_if(table, [](const auto& entry) { return entry.second.view.expired(); });
  // An empty identifier removes the entry, so viewAtPage stops keeping that view for reuse.
  if (identifier.empty()) {
    table.erase(view.get());
  } else {
    table[view.get()] = Identified{view, std::move(identifier)};
  }
}

std::string QVViewPager::reuseIdentifier(const View& view) {
  const auto& table = identifiers();
  auto it = table.find(&view);
  // Comparing the locked pointer with the view rejects an entry left by a dead view whose address
  // a new view now has; such a lookup gives an empty identifier.
  if (it == table.end() || it->second.view.lock().get() != &view) return {};
  return it->second.identifier;
}

QVViewPager::~QVViewPager() {
  // The run loop keeps the timer alive, so it has to be invalidated here to stop it.
  if (timer_) timer_->invalidate();
}

// ---- Set-up ----

void QVViewPager::didMoveToWindow() {
  View::didMoveToWindow();
  if (window()) {
    initUi();
    resetAutoScroll();
  } else if (timer_) {
    // Off screen the strip does not move; it starts again when it is back.
    timer_->invalidate();
    timer_.reset();
  }
}

void QVViewPager::initUi() {
  // On later arrivals in a window the controls already exist, and only the data is reloaded.
  if (scrollView_ && pageControl_) {
    reloadData();
    return;
  }
  // The first subview is an empty one, so no container adjusts the scroll
  // view's insets for a bar above it.
  insertSubview(View::make(), 0);
  reuseViews_.clear();
  contentViews_.clear();
  const double w = pageWidth(), h = pageHeight();
  if (!scrollView_) {
    scrollView_ = View::make<ScrollView>(Rect{0, 0, w, h});
    // Three pages wide with the offset at one width shows the middle slot; with w = 320 the slots
    // start at 0, 320 and 640 and the offset is 320.
    scrollView_->setContentSize({3 * w, h});
    scrollView_->setContentOffset({w, 0});
    scrollView_->setPagingEnabled(true);
    scrollView_->setAutoresizesSubviews(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setAutoresizingMask(kPagerFlexibleAll);
    scrollView_->setScrollDelegate(std::weak_ptr<platform::ui::ScrollViewDelegate>(selfAs<QVViewPager>()));
    addSubview(scrollView_);
  }
  if (!pageControl_) {
    pageControl_ = View::make<PageControl>(Rect{0, h * 0.8, w, h * 0.2});
    pageControl_->setUserInteractionEnabled(false);
    addSubview(pageControl_);
    setPageIndex(0);
  }
  reloadData();
}

// ---- Data ----

void QVViewPager::reloadData() {
  platform::assertOnMain();
  auto source = dataResource();
  // A negative count from the data source counts as zero pages.
  setPageCount(source ? static_cast<uint64_t>(std::max<int64_t>(0, source->numberOfPages())) : 0);
  // With no pages the index stays 0, so pages that come back later start at
  // the first instead of asking for page -1.
  if (pageIndex_ >= static_cast<int64_t>(pageCount_)) setPageIndex(pageCount_ > 0 ? pageCount_ - 1 : 0);
  loadView();
}

std::shared_ptr<View> QVViewPager::dequeueReusableViewWithIdentifier(const std::string& identifier) const {
  if (identifier.empty()) return nullptr;
  for (const auto& view : reuseViews_) {
    if (reuseIdentifier(*view) != identifier) continue;
    // Views in the strip are skipped, so dequeuing never takes a page out of a visible slot.
    if (std::find(contentViews_.begin(), contentViews_.end(), view) == contentViews_.end()) return view;
  }
  return nullptr;
}

std::shared_ptr<View> QVViewPager::viewAtPage(int64_t index) {
  auto source = dataResource();
  auto view = source ? source->viewPagerPageAtIndex(*this, index) : nullptr;
  // Only views with a reuse identifier are kept, and each is kept at most once.
  if (view && !reuseIdentifier(*view).empty() &&
      std::find(reuseViews_.begin(), reuseViews_.end(), view) == reuseViews_.end())
    reuseViews_.push_back(view);
  return view;
}

int64_t QVViewPager::getFixedIndex(int64_t index) const {
  if (pageCount_ == 0) return 0;
  const auto count = static_cast<int64_t>(pageCount_);
  // The double modulo also wraps negative indexes: with 5 pages, −1 gives ((−1 % 5) + 5) % 5 = 4,
  // and 5 gives 0.
  return ((index % count) + count) % count;
}

void QVViewPager::setPageCount(uint64_t count) {
  pageCount_ = count;
  if (pageControl_) pageControl_->setNumberOfPages(static_cast<int>(count));
  updatePageControlVisibility();
}

void QVViewPager::setPageIndex(int64_t index) {
  pageIndex_ = index;
  if (pageControl_) pageControl_->setCurrentPage(static_cast<int>(index));
}

void QVViewPager::setShowPageControl(bool show) {
  showPageControl_ = show;
  updatePageControlVisibility();
}

void QVViewPager::updatePageControlVisibility() {
  if (pageControl_) pageControl_->setHidden(pageCount_ < 2 || !showPageControl_);
}

// ---- Pages ----

void QVViewPager::loadView() {
  if (!scrollView_) return;
  auto keep = selfAs<QVViewPager>();
  // Iterates over a copy, because removeFromSuperview changes the subview list.
  for (const auto& sub : std::vector(scrollView_->subviews())) sub->removeFromSuperview();
  contentViews_.clear();
  // No pages: the strip is left empty rather than showing pages that are gone.
  if (pageCount_ == 0) return;
  const double w = pageWidth(), h = pageHeight();
  if (isOnePageAndScrollDisable()) {
    if (auto view = viewAtPage(0)) {
      contentViews_.push_back(view);
      view->setFrame({0, 0, w, h});
      checkAndAddTapGesture(view);
      scrollView_->addSubview(view);
    }
    scrollView_->setContentOffset({0, 0});
    return;
  }
  // With two pages and index 0 this asks for pages 1, 0, 1; with one page that may be dragged,
  // every slot asks for page 0.
  const int64_t pages[3] = {getFixedIndex(pageIndex_ - 1), pageIndex_, getFixedIndex(pageIndex_ + 1)};
  for (int k = 0; k < 3; ++k) {
    auto view = viewAtPage(pages[k]);
    // A page without a view leaves its slot empty; the other pages keep their slot positions.
    if (!view) continue;
    contentViews_.push_back(view);
    view->setFrame({k * w, 0, w, h});
    checkAndAddTapGesture(view);
    scrollView_->addSubview(view);
  }
  // Putting the offset back at one width shows the new current page in the middle slot.
  scrollView_->setContentOffset({w, 0});
}

void QVViewPager::checkAndAddTapGesture(const std::shared_ptr<View>& view) {
  // Pages are laid out again on every rebuild, so a view that already has a tap recognizer is not
  // given another.
  for (const auto& g : view->gestureRecognizers())
    if (g->kind() == GestureRecognizer::Kind::tap) return;
  view->setUserInteractionEnabled(true);
  std::weak_ptr<QVViewPager> weak = selfAs<QVViewPager>();
  view->addGestureRecognizer(GestureRecognizer::tap([weak](GestureRecognizer&) {
    if (auto pager = weak.lock()) pager->onTap();
  }));
}

void QVViewPager::onTap() {
  // The middle slot is the one in view, so the current index is the tapped page.
  if (auto d = delegate()) d->viewPagerDidClickAtIndex(*this, pageIndex_);
}

// ---- Scrolling ----

void QVViewPager::scrollViewDidScroll(ScrollView& scrollView) {
  if (&scrollView != scrollView_.get() || pageCount_ == 0) return;
  const double x = scrollView.contentOffset().x;
  const double w = pageWidth();
  // With no width, no offset can be told apart from the slot edges.
  if (w <= 0) return;
  if (isOnePageAndScrollDisable()) {
    scrollView.setContentOffset({0, 0});
    return;
  }
  const bool onFirst = pageIndex_ == 0;
  const bool onLast = pageIndex_ == static_cast<int64_t>(pageCount_) - 1;
  // Without circular scrolling, a drag towards the side that has no page is snapped back to the
  // middle, for example x below w on the first page.
  if (!scrollCircularly_ && ((onFirst && x < w) || (onLast && x > w))) {
    scrollView.setContentOffset({w, 0});
    return;
  }
  // Once the right slot is fully in view, the index advances with wrap-around, and loadView sets
  // the offset back to w; the resulting call at x = w changes nothing.
  if (x >= 2 * w) {
    setPageIndex(getFixedIndex(pageIndex_ + 1));
    loadView();
  } else if (x <= 0) {
    setPageIndex(getFixedIndex(pageIndex_ - 1));
    loadView();
  }
}

void QVViewPager::scrollViewWillBeginDragging(ScrollView&) {
  // The finger leads; auto-scroll stays on and starts its period again at the lift.
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void QVViewPager::scrollViewDidEndDragging(ScrollView&, bool) { resetAutoScroll(); }

void QVViewPager::scrollToNextPage() {
  if (isOnePageAndScrollDisable() || !scrollView_) return;
  // Bringing the next page's slot into view pages on in scrollViewDidScroll.
  scrollView_->setContentOffset({2 * pageWidth(), 0}, true);
}

// ---- Auto-scroll ----

void QVViewPager::scheduleTimer(double seconds) {
  if (timer_) timer_->invalidate();
  timer_.reset();
  // A period of no time would fire without end.
  if (!(seconds > 0)) return;
  std::weak_ptr<QVViewPager> weak = selfAs<QVViewPager>();
  // A repeating timer; its weak capture means it never keeps the pager alive.
  timer_ = platform::Timer::create(platform::fromSeconds(seconds), true, [weak](platform::Timer&) {
    if (auto pager = weak.lock()) pager->scrollToNextPage();
  });
  platform::RunLoop::main()->addTimer(timer_);
}

void QVViewPager::startAutoScroll(double seconds) {
  // With seconds not above zero no timer runs, yet auto-scroll still counts as on and keeps that
  // interval.
  scheduleTimer(seconds);
  isAutoScrolling_ = true;
  timeInterval_ = seconds;
}

void QVViewPager::stopAutoScroll() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  isAutoScrolling_ = false;
}

void QVViewPager::resetAutoScroll() {
  // Called at the end of a drag and on each arrival in a window, so the period restarts then.
  if (isAutoScrolling_) scheduleTimer(timeInterval_);
}

// ---- Description ----

void QVViewPager::describe(platform::ui::ScreenDescription& out) const {
  if (scrollView_) {
    const double x = scrollView_->contentOffset().x;
    for (const auto& view : contentViews_)
      if (view->frame().origin.x == x) view->describeTree(out);
  }
  if (pageControl_) pageControl_->describeTree(out);
}
