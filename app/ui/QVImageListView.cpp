/*
 * Shows a horizontally paged image viewer. QVImageListView keeps a list of image sources (a name,
 * a URL or an image) and, on reloadData, lays out one QVImageItemView page per source side by side
 * in a paging scroll view, with a page indicator near the bottom. Each page is a scroll view of
 * its own that fits and zooms its image. As the pager scrolls, only the page under the offset and
 * its two neighbours keep an image, and pages left behind go back to their preferred zoom. Taps
 * and long presses are reported to the delegate with the current index, and a double tap zooms the
 * current page; build must run before the pager or indicator is used, and the setters that need
 * them call it.
 */
#include "app/ui/QVImageListView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::graphics::AffineTransform;
using platform::graphics::Rect;
using platform::graphics::Size;
using platform::ui::ActivityIndicatorView;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;
using platform::ui::ImageView;
using platform::ui::PageControl;
using platform::ui::ScrollView;
using platform::ui::View;
namespace autoresizing = platform::ui::autoresizing;

KUVARO_DEFINE_CLASS(QVImageItemView, platform::ui::ScrollView)
KUVARO_DEFINE_CLASS(QVImageListView, platform::ui::View)

namespace {

// Flexible margins on all four sides (45), everything flexible (63), width and height (18).
constexpr unsigned kFlexibleMargins = autoresizing::kFlexibleLeftMargin | autoresizing::kFlexibleRightMargin |
                                      autoresizing::kFlexibleTopMargin | autoresizing::kFlexibleBottomMargin;
constexpr unsigned kFlexibleAll = kFlexibleMargins | autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight;
constexpr unsigned kFlexibleSize = autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight;

// Both values are narrowed to float before comparing, so values that differ only below float
// precision count as equal, as does any difference under 0.000001.
bool sameFloat(double a, double b) { return std::fabs(static_cast<float>(a) - static_cast<float>(b)) < 0.000001; }

// Runs once at static initialisation so a nib can wire its "delegate" outlet to setDelegate.
const bool kImageListViewRegistered = [] {
  platform::ui::registerOutlet("delegate", &QVImageListView::setDelegate);
  return true;
}();

}  // namespace

// ---- QVImageItemView ----

std::shared_ptr<QVImageItemView> QVImageItemView::create(Rect frame) {
  platform::assertOnMain();
  auto page = View::make<QVImageItemView>(frame);
  // Builds at once so the image view and spinner exist before any image setter runs.
  page->build();
  return page;
}

void QVImageItemView::build() {
  // The image view doubles as the built flag, so setImage and create may both call this safely.
  if (imageView_) return;
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
  setScrollDelegate(std::static_pointer_cast<QVImageItemView>(shared_from_this()));
  imageView_ = View::make<ImageView>();
  imageView_->setAutoresizingMask(kFlexibleMargins);
  addSubview(imageView_);
  loadingIndicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::white);
  loadingIndicator_->setHidesWhenStopped(true);
  loadingIndicator_->setAutoresizingMask(kFlexibleMargins);
  const Size page = bounds().size;
  const Size spinner{20, 20};
  // The 20 by 20 spinner is centred on the bounds at build time, e.g. a 320 by 480 page puts it at
  // (150, 230); its flexible margins keep it centred when the page resizes.
  loadingIndicator_->setFrame(
      {(page.width - spinner.width) * 0.5, (page.height - spinner.height) * 0.5, spinner.width, spinner.height});
  addSubview(loadingIndicator_);
}

void QVImageItemView::applyZoom(double scale) {
  setZoomScale(scale);
  // The platform's zoom skips an unchanged scale; keep the transform in step.
  imageView_->setTransform(AffineTransform::scaling(zoomScale(), zoomScale()));
  centerScrollViewContents();
}

void QVImageItemView::setImage(ImagePtr image) {
  build();
  // An empty image counts as no image, so image_ is either null or has a size.
  image_ = image && !image->isEmpty() ? image : nullptr;
  imageView_->setImage(image ? *image : Image());
  // Start again from scale 1 so the frame reads the image's own size.
  setMinimumZoomScale(1);
  setMaximumZoomScale(1);
  setZoomScale(1);
  imageView_->setTransform(AffineTransform());
  // Without an image the page has no content and its preferred scale is 1.
  if (!image_) {
    setContentSize({});
    preferredZoomScale_ = 1;
    return;
  }
  const Size size = image_->size();
  imageView_->setFrame({0, 0, size.width, size.height});
  setContentSize(size);
  const Size page = bounds().size;
  // w and h are the scales that fit the width and the height; e.g. page 320 by 480 and image 640
  // by 480 give w 0.5 and h 1, so the minimum is 0.5 and the whole image fits. The minimum is
  // capped at 1 so small images are not enlarged at minimum scale.
  const double w = page.width / size.width, h = page.height / size.height;
  const double minimum = std::min(std::min(w, h), 1.0);
  setMinimumZoomScale(minimum);
  if (zoomEnabled_) {
    // With zoom on, the image can grow to fill the page or at least to 2, and opens fitted to the
    // width; in the example above, maximum 2 and preferred 0.5.
    setMaximumZoomScale(std::max(std::max(w, h), 2.0));
    preferredZoomScale_ = w;
  } else {
    // With zoom off, minimum, maximum and preferred are equal, so the image stays fitted and
    // cannot be zoomed.
    preferredZoomScale_ = minimum;
    setMaximumZoomScale(minimum);
  }
  resetZoomScale();
}

void QVImageItemView::setImageName(const std::string& name) {
  auto image = platform::ui::imageNamed(name);
  // A name that finds no image leaves the page empty.
  setImage(image.isEmpty() ? nullptr : std::make_shared<const Image>(std::move(image)));
}

void QVImageItemView::setImageURL(const std::string& url) {
  // The shown image goes and any earlier load is cancelled and its handle dropped, so only the
  // newest request is tracked.
  setImage(nullptr);
  if (loading_) loading_->cancel();
  loading_.reset();
  // An empty URL leaves the page blank and the spinner stopped.
  if (url.empty()) return;
  loadingIndicator_->startAnimating();
  std::weak_ptr<QVImageItemView> weak = std::static_pointer_cast<QVImageItemView>(shared_from_this());
  // The callback holds the page weakly, so a page gone before the image arrives is not kept alive
  // and the reply is ignored.
  loading_ = platform::net::ImageCache::shared()->load(url, [weak](ImagePtr image) {
    auto page = weak.lock();
    if (!page) return;
    page->loading_.reset();
    page->loadingIndicator_->stopAnimating();
    page->setImage(image);
  });
}

// The id is not used; the page is only emptied.
void QVImageItemView::setImageId(const std::string&) { setImage(nullptr); }

void QVImageItemView::setZoomEnabled(bool enabled) {
  if (enabled == zoomEnabled_) return;
  zoomEnabled_ = enabled;
  // Re-running setImage with the current image recomputes the zoom limits for the new setting.
  setImage(image_);
}

bool QVImageItemView::zoomed() const {
  // With zoom off the maximum equals the minimum, so this is always false then.
  return !sameFloat(zoomScale(), minimumZoomScale()) && !sameFloat(maximumZoomScale(), minimumZoomScale());
}

void QVImageItemView::resetZoomScale() {
  if (!imageView_) return;
  applyZoom(preferredZoomScale_);
}

void QVImageItemView::centerScrollViewContents() {
  if (!imageView_ || !image_) return;
  const Size page = bounds().size;
  const Size size = image_->size();
  const double width = size.width * zoomScale(), height = size.height * zoomScale();
  // A scaled image smaller than the page is inset by half the difference; e.g. width 160 on a
  // 320-wide page gives x 80 and a centre x of 160.
  const double x = width < page.width ? (page.width - width) * 0.5 : 0;
  const double y = height < page.height ? (page.height - height) * 0.5 : 0;
  imageView_->setCenter({x + width * 0.5, y + height * 0.5});
  setContentSize({width, height});
}

void QVImageItemView::zoomToNextLevel() {
  if (!zoomEnabled_) return;
  // Double taps toggle between a base and the maximum; the base is the preferred scale unless that
  // already is the maximum, then the minimum.
  const double base = sameFloat(preferredZoomScale_, maximumZoomScale()) ? minimumZoomScale() : preferredZoomScale_;
  const double current = zoomScale();
  // E.g. preferred 0.5, maximum 2: at 0.5 it goes to 2, at 2 back to 0.5, and below 0.5 (pinched
  // smaller) it returns to 0.5.
  const bool toBase = current < base || sameFloat(current, maximumZoomScale());
  applyZoom(toBase ? base : maximumZoomScale());
}

// ---- QVImageListView ----

std::shared_ptr<QVImageListView> QVImageListView::create(Rect frame, std::vector<QVImageSource> imageList) {
  auto list = View::make<QVImageListView>(frame);
  list->imageList_ = std::move(imageList);
  list->build();
  // Pages are made only when there is something to show.
  if (!list->imageList_.empty()) list->reloadData();
  return list;
}

void QVImageListView::awakeFromNib() {
  platform::assertOnMain();
  View::awakeFromNib();
  build();
  if (!imageList_.empty()) reloadData();
}

void QVImageListView::build() {
  // The pager doubles as the built flag.
  if (scrollView_) return;
  auto self = std::static_pointer_cast<QVImageListView>(shared_from_this());
  scrollView_ = View::make<ScrollView>();
  scrollView_->setAutoresizingMask(kFlexibleSize);
  scrollView_->setPagingEnabled(true);
  scrollView_->setShowsHorizontalScrollIndicator(false);
  scrollView_->setShowsVerticalScrollIndicator(false);
  scrollView_->setScrollDelegate(std::static_pointer_cast<platform::ui::ScrollViewDelegate>(self));
  frameScrollView();
  addSubview(scrollView_);

  // The recognizers and the indicator hold the view weakly so their closures do not keep it alive.
  std::weak_ptr<QVImageListView> weak = self;
  auto tap = GestureRecognizer::tap([weak](GestureRecognizer&) {
    if (auto s = weak.lock()) s->didTap();
  });
  auto doubleTap = GestureRecognizer::tap(
      [weak](GestureRecognizer&) {
        if (auto s = weak.lock()) s->didDoubleTap();
      },
      2);
  // A single tap waits for the double tap to fail, so a double tap does not also report a tap.
  tap->requireToFail(doubleTap);
  auto press = GestureRecognizer::longPress([weak](GestureRecognizer& g) {
    // Reported once per press, when it begins.
    if (g.state() != GestureState::began) return;
    if (auto s = weak.lock()) s->didLongPress();
  });
  scrollView_->addGestureRecognizer(tap);
  scrollView_->addGestureRecognizer(doubleTap);
  scrollView_->addGestureRecognizer(press);

  const Size size = bounds().size;
  // The indicator is 36 high and ends 20 above the bottom edge, e.g. y 424 to 460 in a view 480
  // high.
  pageIndicator_ = View::make<PageControl>({0, size.height - 56, size.width, 36});
  pageIndicator_->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleTopMargin);
  pageIndicator_->setHidesForSinglePage(true);
  // Picking a page on the indicator scrolls the pager there, animated.
  pageIndicator_->addTarget(platform::ui::control_event::kValueChanged, [weak](platform::ui::Control& c) {
    if (auto s = weak.lock()) s->setCurrentPageIndex(static_cast<PageControl&>(c).currentPage(), true);
  });
  addSubview(pageIndicator_);
  updateIndicatorVisibility();
}

// E.g. width 320 and spacing 20 give a pager frame from x -10 to 330, 340 wide.
void QVImageListView::frameScrollView() {
  if (!scrollView_) return;
  const Size size = bounds().size;
  // The pager reaches half a gap beyond each side, so every page ends in a
  // gap that scrolls with it.
  scrollView_->setFrame({-pageSpacing_ * 0.5, 0, size.width + pageSpacing_, size.height});
}

void QVImageListView::updateIndicatorVisibility() {
  // Hidden when switched off or when there are fewer than two pages.
  if (pageIndicator_) pageIndicator_->setHidden(!showPageIndicator_ || numberOfPages() < 2);
}

void QVImageListView::layoutSubviews() {
  if (!scrollView_) return;
  const Size content = scrollView_->contentSize();
  // Keeps the content as high as the pager so a resize leaves no vertical scrolling; the width is
  // kept.
  scrollView_->setContentSize({content.width, scrollView_->bounds().size.height});
}

void QVImageListView::setImageNames(const std::vector<std::string>& names) {
  // Only replaces the list; pages change on the next reloadData.
  imageList_.assign(names.begin(), names.end());
}

void QVImageListView::reloadData() {
  build();
  // The pages are filled from this snapshot, so later changes to imageList_ show only after the
  // next reload.
  tags_ = imageList_;
  const auto count = static_cast<int64_t>(tags_.size());
  pageIndicator_->setNumberOfPages(static_cast<int>(count));
  updateIndicatorVisibility();
  while (!scrollView_->subviews().empty()) {
    auto last = scrollView_->subviews().back();
    last->removeFromSuperview();
  }
  if (count == 0) {
    scrollView_->setContentSize({});
    return;
  }
  // A single page cannot be scrolled; this overrides any earlier setScrollEnabled.
  scrollView_->setScrollEnabled(count > 1);
  const Size pager = scrollView_->bounds().size;
  for (int64_t i = 0; i < count; ++i) {
    auto page = QVImageItemView::create(
        {pageSpacing_ * 0.5 + pager.width * static_cast<double>(i), 0, pager.width - pageSpacing_, pager.height});
    page->setAutoresizingMask(kFlexibleAll);
    page->setZoomEnabled(zoomEnabled_);
    page->loadingIndicator()->setHidden(!showLoadingIndicator_);
    scrollView_->addSubview(page);
  }
  scrollView_->setContentSize({pager.width * static_cast<double>(count), pager.height});
  // An index past the new end is clamped to the last page; a negative index sets no offset.
  if (currentPageIndex_ >= count) currentPageIndex_ = count - 1;
  if (currentPageIndex_ >= 0) {
    pageIndicator_->setCurrentPage(static_cast<int>(currentPageIndex_));
    scrollView_->setContentOffset({static_cast<double>(currentPageIndex_) * pager.width, 0});
  }
  resetImageWithCenterIndex(currentPageIndex_);
}

void QVImageListView::setCurrentPageIndex(int64_t index, bool animated) {
  build();
  if (index == currentPageIndex_) return;
  pageIndicator_->setCurrentPage(static_cast<int>(index));
  scrollView_->setContentOffset({static_cast<double>(index) * scrollView_->bounds().size.width, 0}, animated);
  // An animated move ends in scrollViewDidEndScrollingAnimation, which calls endOfScrolling; an
  // immediate one is settled here.
  if (!animated) {
    // A list not loaded yet only keeps the index for the load.
    if (scrollView_->subviews().empty()) currentPageIndex_ = index;
    else endOfScrolling();
  }
}

std::shared_ptr<QVImageItemView> QVImageListView::pageAtIndex(int64_t index) const {
  // Page index i is taken to be the pager's i-th subview, in the order reloadData adds them.
  if (!scrollView_ || index < 0 || index >= static_cast<int64_t>(scrollView_->subviews().size())) return nullptr;
  return std::dynamic_pointer_cast<QVImageItemView>(scrollView_->subviews()[static_cast<size_t>(index)]);
}

QVImageItemView::ImagePtr QVImageListView::imageAtIndex(int64_t index) const {
  auto page = pageAtIndex(index);
  return page ? page->image() : nullptr;
}

void QVImageListView::setImageAtPageIndex(int64_t index, const std::shared_ptr<View>& view, bool overwrite) {
  auto page = std::dynamic_pointer_cast<QVImageItemView>(view);
  if (index < 0 || !page || index >= static_cast<int64_t>(tags_.size())) return;
  // Without overwrite a page that already has an image is left as it is, so scrolling back to it
  // does not load it again.
  if (!overwrite && page->image()) return;
  std::visit(
      [&](const auto& element) {
        using T = std::decay_t<decltype(element)>;
        if constexpr (std::is_same_v<T, std::string>) page->setImageName(element);
        else if constexpr (std::is_same_v<T, QVImageURL>) page->setImageURL(element.url);
        else if constexpr (std::is_same_v<T, std::shared_ptr<const platform::graphics::Image>>) page->setImage(element);
      },
      tags_[static_cast<size_t>(index)]);
}

void QVImageListView::resetImageWithCenterIndex(int64_t center) {
  if (!scrollView_) return;
  const auto pages = scrollView_->subviews();  // a copy: filling may not change it, but stay safe
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto index = static_cast<int64_t>(i);
    // A window of three pages is filled, e.g. centre 4 fills pages 3, 4 and 5; every other page is
    // emptied.
    if (index >= center - 1 && index <= center + 1) {
      setImageAtPageIndex(index, pages[i], false);
    } else if (auto page = std::dynamic_pointer_cast<QVImageItemView>(pages[i]); page && page->image()) {
      // A page without an image is already as emptying leaves it.
      page->setImage(nullptr);
    }
  }
}

void QVImageListView::resetZoomScale() {
  if (!scrollView_) return;
  for (size_t i = 0; i < scrollView_->subviews().size(); ++i) {
    // The current page keeps its zoom; all others go back to their preferred scale.
    if (static_cast<int64_t>(i) == currentPageIndex_) continue;
    if (auto page = std::dynamic_pointer_cast<QVImageItemView>(scrollView_->subviews()[i])) page->resetZoomScale();
  }
}

void QVImageListView::setPageSpacing(double spacing) {
  // Equal values, to float precision, change nothing.
  if (sameFloat(spacing, pageSpacing_)) return;
  pageSpacing_ = spacing;
  frameScrollView();
}

void QVImageListView::setShowPageIndicator(bool show) {
  if (show == showPageIndicator_) return;
  showPageIndicator_ = show;
  updateIndicatorVisibility();
}

void QVImageListView::setZoomEnabled(bool enabled) {
  if (enabled == zoomEnabled_) return;
  zoomEnabled_ = enabled;
  if (!scrollView_) return;
  // New pages get the setting from reloadData.
  for (auto& v : scrollView_->subviews())
    if (auto page = std::dynamic_pointer_cast<QVImageItemView>(v)) page->setZoomEnabled(enabled);
}

bool QVImageListView::scrollEnabled() const { return scrollView_ && scrollView_->isScrollEnabled(); }

void QVImageListView::setScrollEnabled(bool e) {
  build();
  scrollView_->setScrollEnabled(e);
}

// Read from the indicator, which reloadData sets to the page count; 0 before build.
int64_t QVImageListView::numberOfPages() const { return pageIndicator_ ? pageIndicator_->numberOfPages() : 0; }

bool QVImageListView::zoomed() const {
  auto page = pageAtIndex(currentPageIndex_);
  return page && page->zoomed();
}

bool QVImageListView::isDragging() const { return scrollView_ && scrollView_->isDragging(); }

int64_t QVImageListView::pageUnderOffset() const {
  const double width = scrollView_->bounds().size.width;
  if (width <= 0) return 0;
  // Rounds to the nearest page; e.g. pager width 340: offset 500 gives page 1, offset 520 gives
  // page 2. A zero-width pager gives 0.
  return static_cast<int64_t>(std::floor(scrollView_->contentOffset().x / width + 0.5));
}

void QVImageListView::endOfScrolling() {
  const int64_t page = pageUnderOffset();
  // Updates the index and indicator and tells the delegate only when the page has changed.
  if (page == currentPageIndex_) return;
  currentPageIndex_ = page;
  pageIndicator_->setCurrentPage(static_cast<int>(page));
  if (auto d = delegate()) d->imageListViewDidMoveToPageAtIndex(*this, page);
}

void QVImageListView::scrollViewDidScroll(ScrollView& scroll) {
  if (!zoomEnabled_) {
    const auto offset = scroll.contentOffset();
    // With zoom off, vertical movement is cancelled.
    if (offset.y != 0) scroll.setContentOffset({offset.x, 0});
  }
  // The filled window follows the page under the offset during the scroll, not only at its end.
  resetImageWithCenterIndex(pageUnderOffset());
  resetZoomScale();
}

void QVImageListView::scrollViewWillBeginDragging(ScrollView&) {
  if (auto d = delegate()) d->imageListViewWillBeginDragging(*this);
}

void QVImageListView::scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
  if (auto d = delegate()) d->imageListViewDidEndDragging(*this, willDecelerate);
}

void QVImageListView::scrollViewWillBeginDecelerating(ScrollView&) {
  if (auto d = delegate()) d->imageListViewWillBeginDecelerating(*this);
}

void QVImageListView::scrollViewDidEndDecelerating(ScrollView&) {
  // Holds the view alive for the rest of the call in case a delegate call drops its last
  // reference.
  auto keep = shared_from_this();
  endOfScrolling();
  if (auto d = delegate()) d->imageListViewDidEndDecelerating(*this);
}

void QVImageListView::scrollViewDidEndScrollingAnimation(ScrollView&) {
  auto keep = shared_from_this();
  endOfScrolling();
}

void QVImageListView::didTap() {
  if (!tapEnabled_) return;
  auto d = delegate();
  if (!d) return;
  // An index not below the page count, e.g. on an empty list, is reported as kNotFound.
  d->imageListViewDidTapPageAtIndex(*this, currentPageIndex_ < numberOfPages() ? currentPageIndex_ : kNotFound);
}

void QVImageListView::didDoubleTap() {
  if (!doubleTapEnabled_) return;
  // Zooms the current page to its next level; a page with zoom off ignores it.
  if (auto page = pageAtIndex(currentPageIndex_)) page->zoomToNextLevel();
}

void QVImageListView::didLongPress() {
  if (!longPressEnabled_) return;
  auto d = delegate();
  if (!d) return;
  d->imageListViewDidLongPressPageAtIndex(*this, currentPageIndex_ < numberOfPages() ? currentPageIndex_ : kNotFound);
}
