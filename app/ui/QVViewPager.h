#pragma once
// A banner strip that pages horizontally through views handed out by a data
// source, optionally without end (after the last page comes the first) and
// optionally by itself on a timer, with page dots and a tap report.
//
// Only three page views sit in the scroll view at a time: the previous, the
// current and the next page, the current one always in the middle, so the
// strip can be paged either way at the same offset. Each move of one page
// rebuilds the three. Page views with a reuse identifier are kept and handed
// back through dequeueReusableViewWithIdentifier. Main thread only; the
// auto-scroll timer runs on the main run loop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"

class QVViewPager;

class QVViewPagerDataResource {
 public:
  virtual ~QVViewPagerDataResource() = default;
  virtual int64_t numberOfPages() = 0;
  virtual std::shared_ptr<platform::ui::View> viewPagerPageAtIndex(QVViewPager& pager, int64_t index) = 0;
};

// Optional: the default does nothing.
class QVViewPagerDelegate {
 public:
  virtual ~QVViewPagerDelegate() = default;
  virtual void viewPagerDidClickAtIndex(QVViewPager& pager, int64_t index) {}
};

class QVViewPager : public platform::ui::View, public platform::ui::ScrollViewDelegate {
 public:
  using View = platform::ui::View;

  QVViewPager() = default;
  ~QVViewPager() override;

  // A page view's reuse identifier (the platform's views carry none of their
  // own); views without one are not kept for reuse.
  static void setReuseIdentifier(const std::shared_ptr<View>& view, std::string identifier);
  static std::string reuseIdentifier(const View& view);

  // Asks the data source again and lays the pages out around pageIndex.
  void reloadData();
  // A kept page view with the identifier that is not in the strip now; nullptr otherwise.
  std::shared_ptr<View> dequeueReusableViewWithIdentifier(const std::string& identifier) const;
  // Moves one page on every `seconds` (there is no default period).
  void startAutoScroll(double seconds);
  void stopAutoScroll();

  std::shared_ptr<QVViewPagerDataResource> dataResource() const { return dataResource_.lock(); }
  void setDataResource(std::weak_ptr<QVViewPagerDataResource> d) { dataResource_ = std::move(d); }
  std::shared_ptr<QVViewPagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVViewPagerDelegate> d) { delegate_ = std::move(d); }

  std::shared_ptr<platform::ui::ScrollView> scrollView() const { return scrollView_; }
  std::shared_ptr<platform::ui::PageControl> pageControl() const { return pageControl_; }
  const std::vector<std::shared_ptr<View>>& reuseViews() const { return reuseViews_; }
  // The page views in the strip: previous, current, next (the current one
  // alone for a single page that may not be dragged).
  const std::vector<std::shared_ptr<View>>& contentViews() const { return contentViews_; }

  int64_t pageIndex() const { return pageIndex_; }
  void setPageIndex(int64_t index);
  uint64_t pageCount() const { return pageCount_; }
  void setPageCount(uint64_t count);
  bool scrollCircularly() const { return scrollCircularly_; }
  void setScrollCircularly(bool c) { scrollCircularly_ = c; }
  bool onePageScrollEnable() const { return onePageScrollEnable_; }
  void setOnePageScrollEnable(bool e) { onePageScrollEnable_ = e; }
  bool showPageControl() const { return showPageControl_; }
  void setShowPageControl(bool show);
  std::shared_ptr<platform::Timer> timer() const { return timer_; }
  double timeInterval() const { return timeInterval_; }
  bool isAutoScrolling() const { return isAutoScrolling_; }
  double pageWidth() const { return bounds().size.width; }
  double pageHeight() const { return bounds().size.height; }

  // The view the data source gives for the page, kept when it has a reuse identifier.
  std::shared_ptr<View> viewAtPage(int64_t index);
  // The index brought into 0 … pageCount − 1 (0 when there are no pages).
  int64_t getFixedIndex(int64_t index) const;
  bool isOnePageAndScrollDisable() const { return pageCount_ == 1 && !onePageScrollEnable_; }
  void scrollToNextPage();
  // While auto-scrolling: a new timer, so the period starts again now.
  void resetAutoScroll();
  void loadView();
  void initUi();
  void checkAndAddTapGesture(const std::shared_ptr<View>& view);
  void onTap();

  void didMoveToWindow() override;
  // Only the page in view and the dots are seen.
  void describe(platform::ui::ScreenDescription& out) const override;

  void scrollViewDidScroll(platform::ui::ScrollView&) override;
  void scrollViewWillBeginDragging(platform::ui::ScrollView&) override;
  void scrollViewDidEndDragging(platform::ui::ScrollView&, bool willDecelerate) override;

  KUVARO_CLASS(QVViewPager)

 private:
  void updatePageControlVisibility();
  void scheduleTimer(double seconds);

  std::weak_ptr<QVViewPagerDataResource> dataResource_;
  std::weak_ptr<QVViewPagerDelegate> delegate_;
  std::shared_ptr<platform::ui::ScrollView> scrollView_;
  std::shared_ptr<platform::ui::PageControl> pageControl_;
  std::vector<std::shared_ptr<View>> reuseViews_, contentViews_;
  int64_t pageIndex_ = 0;
  uint64_t pageCount_ = 0;
  bool scrollCircularly_ = false;
  bool onePageScrollEnable_ = false;
  bool showPageControl_ = false;
  std::shared_ptr<platform::Timer> timer_;
  double timeInterval_ = 0;
  bool isAutoScrolling_ = false;
};
