/*
 * A view that shows one image in a zooming scroll view and cuts out the part under a rectangle.
 * setImage sets the zoom range so the image always covers the view, and resetZoomScale applies the
 * preferred scale and centres the content. cropImageInRect maps view coordinates back into image
 * units through the content offset and the zoom. getFixedImage rescales large cut-outs. initUi
 * must run before any image is shown, because every step needs the scroll view and image view it
 * makes.
 */
#include "app/merchant/QVCropableImageView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/thread_checker.h"

using platform::graphics::Point;
using platform::graphics::Rect;
using platform::graphics::Size;

KUVARO_DEFINE_CLASS(QVCropableImageView, platform::ui::View)

std::shared_ptr<QVCropableImageView> QVCropableImageView::create(Rect frame) {
  platform::assertOnMain();
  auto view = std::make_shared<QVCropableImageView>();
  // Only the base frame is set here; initUi then sizes the scroll view to these bounds.
  view->View::setFrame(frame);
  view->initUi();
  return view;
}

void QVCropableImageView::initUi() {
  // A width that is not positive becomes the default, so getFixedImage always has a limit to apply
  // after initUi.
  if (minSideMaxWidth_ <= 0) minSideMaxWidth_ = kDefaultMinSideMaxWidth;
  zoomEnabled_ = true;
  // These guards let initUi run more than once without adding duplicate subviews.
  if (!scrollView_) {
    scrollView_ = std::make_shared<platform::ui::ScrollView>(Rect(0, 0, bounds().width(), bounds().height()));
    scrollView_->setScrollDelegate(std::static_pointer_cast<QVCropableImageView>(shared_from_this()));
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    addSubview(scrollView_);
  }
  if (!imageView_) {
    imageView_ = std::make_shared<platform::ui::ImageView>(Rect(0, 0, 0, 0));
    using namespace platform::ui::autoresizing;
    imageView_->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin |
                                    kFlexibleBottomMargin);
    scrollView_->addSubview(imageView_);
  }
}

void QVCropableImageView::setFrame(const Rect& frame) {
  View::setFrame(frame);
  if (scrollView_) scrollView_->setFrame({0, 0, frame.width(), frame.height()});
  // The preferred zoom is applied again so the image still fills the new size.
  resetZoomScale();
}

void QVCropableImageView::setImage(Image image) {
  image_ = std::move(image);
  if (!imageView_ || !scrollView_) return;
  imageView_->setImage(image_);
  const Size size = image_.size();
  // An empty or zero-sized image locks the zoom at 1, which also avoids dividing by zero below.
  if (image_.isEmpty() || size.width <= 0 || size.height <= 0) {
    scrollView_->setMinimumZoomScale(1);
    scrollView_->setMaximumZoomScale(1);
    scrollView_->setZoomScale(1);
    return;
  }
  // The image covers the view.
  scrollView_->setZoomScale(1);
  imageView_->setFrame({0, 0, size.width, size.height});
  scrollView_->setContentSize(size);
  // The larger of the two ratios makes the image cover the view; a 300x400 view and a 600x600
  // image give max(0.5, 0.667) = 0.667, so the image shows at 400x400.
  const double minimum = std::max(bounds().width() / size.width, bounds().height() / size.height);
  scrollView_->setMinimumZoomScale(minimum);
  scrollView_->setMaximumZoomScale(zoomEnabled_ ? minimum * 2 : minimum);
  preferredZoomScale_ = minimum;
  resetZoomScale();
}

void QVCropableImageView::setZoomEnabled(bool enabled) {
  if (enabled == zoomEnabled_) return;
  zoomEnabled_ = enabled;
  // The image is set again so the maximum zoom is recomputed with the new setting.
  setImage(image_);
}

void QVCropableImageView::setClipSubviews(bool clip) {
  clipSubviews_ = clip;
  if (scrollView_) scrollView_->setClipsToBounds(clip);
  if (imageView_) imageView_->setClipsToBounds(clip);
}

void QVCropableImageView::resetZoomScale() {
  if (!scrollView_) return;
  scrollView_->setZoomScale(preferredZoomScale_);
  if (!image_.isEmpty()) centerScrollViewContents();
}

void QVCropableImageView::centerScrollViewContents() {
  if (!imageView_) return;
  auto frame = imageView_->frame();
  const Size shown{frame.width() * scrollView_->zoomScale(), frame.height() * scrollView_->zoomScale()};
  // Each axis is centred only while the scaled image is smaller than the view; a 200-wide image in
  // a 300-wide view gets x = 50, and a wider one starts at 0.
  frame.origin.x = shown.width < bounds().width() ? (bounds().width() - shown.width) / 2 : 0;
  frame.origin.y = shown.height < bounds().height() ? (bounds().height() - shown.height) / 2 : 0;
  imageView_->setFrame(frame);
}

void QVCropableImageView::setScale(double scale) {
  preferredZoomScale_ = scale;
  resetZoomScale();
}

void QVCropableImageView::setScaleRatioReferView(double) {
  const Size size = image_.size();
  if (image_.isEmpty() || size.width <= 0 || size.height <= 0) return;
  Size fitted;
  double scale;
  // Landscape and square images fit their height and portrait images fit their width; an 800x400
  // image in a 300x300 view gets a 600x300 frame and scale 0.75.
  if (size.height <= size.width) {
    fitted = {bounds().height() * size.width / size.height, bounds().height()};
    scale = bounds().height() / size.height;
  } else {
    fitted = {bounds().width(), bounds().width() * size.height / size.width};
    scale = bounds().width() / size.width;
  }
  imageView_->setFrame({0, 0, fitted.width, fitted.height});
  scrollView_->setContentSize(fitted);
  // The negative half-difference centres the overflowing side, so the 600-wide frame above gets
  // offset x = 150.
  scrollView_->setContentOffset({-(bounds().width() - fitted.width) / 2, -(bounds().height() - fitted.height) / 2});
  setScale(scale);
}

std::optional<QVCropableImageView::Image> QVCropableImageView::cropImageInRect(const Rect& rect) const {
  if (!scrollView_ || image_.isEmpty()) return std::nullopt;
  const Point offset = scrollView_->contentOffset();
  // One view point equals this many image units, so adding the content offset and dividing by s
  // maps the rect into the image; with zoom 0.5 and image scale 1, rect x 10 plus offset 90 gives
  // x = 200.
  const double s = scrollView_->zoomScale() * image_.scale();
  if (s == 0) return std::nullopt;
  // In image units, cut at the image's right and bottom edges.
  const double widthUnits = image_.width(), heightUnits = image_.height();
  const double x = (rect.origin.x + offset.x) / s, y = (rect.origin.y + offset.y) / s;
  double w = rect.width() / s, h = rect.height() / s;
  if (x + w > widthUnits) w = widthUnits - x;
  if (y + h > heightUnits) h = heightUnits - y;
  // A rect that lies wholly past the right or bottom edge ends up with a size of 0 or less and
  // yields no image.
  if (w <= 0 || h <= 0) return std::nullopt;
  // Edges are rounded to whole units, and the cut-out is reset to scale 1 before getFixedImage
  // applies any limit.
  Image cut = image_.cropped({std::round(x), std::round(y), std::round(w), std::round(h)}).withScale(1);
  return getFixedImage(cut);
}

QVCropableImageView::Image QVCropableImageView::getFixedImage(const Image& image) const {
  const double shorter = std::min(image.size().width, image.size().height);
  if (minSideMaxWidth_ > 0 && shorter > minSideMaxWidth_) {
    // Raising the scale shrinks the size in points without resampling; a shorter side of 2048 with
    // a limit of 1024 gives scale 2. The orientation is then set from the source image.
    Image fixed = image.withScale(shorter / minSideMaxWidth_);
    fixed.setOrientation(image.orientation());
    return fixed;
  }
  return image;
}
