#pragma once
// A horizontally paged, zoomable image viewer: one QVImageItemView page per
// image, swiped left and right. Each image is a bundle image name (string),
// a web address (QVImageURL, loaded through the image download cache with a
// spinner) or a ready image. Only the current page and its two neighbours
// hold their images; the others are emptied as the user swipes. A delegate
// hears page changes, taps, long presses and the scroll phases.
//
// Views of this file are made with create() (or by the nib loader, which
// builds them at awakeFromNib), since they act as their own scroll delegates.
// Main thread only.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/graphics/image.h"
#include "platform/net/image_cache.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"

// A web address among the images (a plain string is a bundle image name).
struct QVImageURL {
  std::string url;
  friend bool operator==(const QVImageURL&, const QVImageURL&) = default;
};

// One element of an image list. std::monostate stands for an element of a
// kind the viewer does not show.
using QVImageSource =
    std::variant<std::monostate, std::string, QVImageURL, std::shared_ptr<const platform::graphics::Image>>;

// One page: zooms with pinch and double tap and centres its image.
class QVImageItemView : public platform::ui::ScrollView, public platform::ui::ScrollViewDelegate {
 public:
  using Image = platform::graphics::Image;
  using ImagePtr = std::shared_ptr<const Image>;

  static std::shared_ptr<QVImageItemView> create(platform::graphics::Rect frame);
  QVImageItemView() = default;

  // nullptr or an empty image: scales all 1.
  void setImage(ImagePtr image);
  void setImageName(const std::string& name);
  void setImageURL(const std::string& url);
  // Images are not served by id here: the page is emptied.
  void setImageId(const std::string& imageId);
  ImagePtr image() const { return image_; }

  bool zoomEnabled() const { return zoomEnabled_; }
  // A change sets the current image again so the scales are worked out anew.
  void setZoomEnabled(bool enabled);
  double preferredZoomScale() const { return preferredZoomScale_; }
  void setPreferredZoomScale(double s) { preferredZoomScale_ = s; }
  bool zoomed() const;

  void resetZoomScale();
  void centerScrollViewContents();
  void zoomToNextLevel();

  std::shared_ptr<platform::ui::ImageView> imageView() const { return imageView_; }
  std::shared_ptr<platform::ui::ActivityIndicatorView> loadingIndicator() const { return loadingIndicator_; }

  // Scroll delegate (its own).
  std::shared_ptr<platform::ui::View> viewForZooming(platform::ui::ScrollView&) override { return imageView_; }
  void scrollViewDidZoom(platform::ui::ScrollView&) override { centerScrollViewContents(); }

  KUVARO_CLASS(QVImageItemView)

 private:
  void build();
  void applyZoom(double scale);

  std::shared_ptr<platform::ui::ImageView> imageView_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> loadingIndicator_;
  std::shared_ptr<platform::net::Task> loading_;
  ImagePtr image_;
  bool zoomEnabled_ = true;
  double preferredZoomScale_ = 1;
};

class QVImageListView;

// Every operation is optional; the defaults do nothing.
class QVImageListViewDelegate {
 public:
  virtual ~QVImageListViewDelegate() = default;
  virtual void imageListViewDidMoveToPageAtIndex(QVImageListView&, int64_t index) {}
  virtual void imageListViewDidTapPageAtIndex(QVImageListView&, int64_t index) {}
  virtual void imageListViewDidLongPressPageAtIndex(QVImageListView&, int64_t index) {}
  virtual void imageListViewWillBeginDragging(QVImageListView&) {}
  virtual void imageListViewDidEndDragging(QVImageListView&, bool willDecelerate) {}
  virtual void imageListViewWillBeginDecelerating(QVImageListView&) {}
  virtual void imageListViewDidEndDecelerating(QVImageListView&) {}
};

class QVImageListView : public platform::ui::View, public platform::ui::ScrollViewDelegate {
 public:
  using Rect = platform::graphics::Rect;
  // The index reported for a tap when there is no page.
  static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

  static std::shared_ptr<QVImageListView> create(Rect frame, std::vector<QVImageSource> imageList = {});
  QVImageListView() = default;

  void awakeFromNib() override;
  void layoutSubviews() override;

  const std::vector<QVImageSource>& imageList() const { return imageList_; }
  void setImageList(std::vector<QVImageSource> list) { imageList_ = std::move(list); }
  // Bundle image names.
  void setImageNames(const std::vector<std::string>& names);
  const std::vector<QVImageSource>& tags() const { return tags_; }
  std::shared_ptr<QVImageListViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVImageListViewDelegate> d) { delegate_ = std::move(d); }

  void reloadData();
  int64_t currentPageIndex() const { return currentPageIndex_; }
  void setCurrentPageIndex(int64_t index) { setCurrentPageIndex(index, false); }
  void setCurrentPageIndex(int64_t index, bool animated);
  std::shared_ptr<QVImageItemView> pageAtIndex(int64_t index) const;
  QVImageItemView::ImagePtr imageAtIndex(int64_t index) const;
  void setImageAtPageIndex(int64_t index, const std::shared_ptr<platform::ui::View>& view, bool overwrite);
  void resetImageWithCenterIndex(int64_t center);
  // Resets every page but the current one.
  void resetZoomScale();

  double pageSpacing() const { return pageSpacing_; }
  void setPageSpacing(double spacing);
  bool showPageIndicator() const { return showPageIndicator_; }
  void setShowPageIndicator(bool show);
  bool showLoadingIndicator() const { return showLoadingIndicator_; }
  void setShowLoadingIndicator(bool show) { showLoadingIndicator_ = show; }
  bool zoomEnabled() const { return zoomEnabled_; }
  void setZoomEnabled(bool enabled);
  bool tapEnabled() const { return tapEnabled_; }
  void setTapEnabled(bool e) { tapEnabled_ = e; }
  bool doubleTapEnabled() const { return doubleTapEnabled_; }
  void setDoubleTapEnabled(bool e) { doubleTapEnabled_ = e; }
  bool longPressEnabled() const { return longPressEnabled_; }
  void setLongPressEnabled(bool e) { longPressEnabled_ = e; }
  bool scrollEnabled() const;
  void setScrollEnabled(bool e);
  int64_t numberOfPages() const;
  bool zoomed() const;
  bool isDragging() const;

  std::shared_ptr<platform::ui::ScrollView> scrollView() const { return scrollView_; }
  std::shared_ptr<platform::ui::PageControl> pageIndicator() const { return pageIndicator_; }

  // Scroll delegate of the pager.
  void scrollViewDidScroll(platform::ui::ScrollView&) override;
  void scrollViewWillBeginDragging(platform::ui::ScrollView&) override;
  void scrollViewDidEndDragging(platform::ui::ScrollView&, bool willDecelerate) override;
  void scrollViewWillBeginDecelerating(platform::ui::ScrollView&) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView&) override;
  void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView&) override;

  KUVARO_CLASS(QVImageListView)

 private:
  void build();
  void frameScrollView();
  void updateIndicatorVisibility();
  int64_t pageUnderOffset() const;
  void endOfScrolling();
  void didTap();
  void didDoubleTap();
  void didLongPress();

  std::vector<QVImageSource> imageList_, tags_;
  std::weak_ptr<QVImageListViewDelegate> delegate_;
  std::shared_ptr<platform::ui::ScrollView> scrollView_;
  std::shared_ptr<platform::ui::PageControl> pageIndicator_;
  int64_t currentPageIndex_ = 0;
  double pageSpacing_ = 20;
  bool showPageIndicator_ = false, showLoadingIndicator_ = false, zoomEnabled_ = true;
  bool tapEnabled_ = true, doubleTapEnabled_ = true, longPressEnabled_ = true;
};
