#pragma once
// A zoomable image view that cuts out the part of its image under a
// rectangle: the image covers the view (the smaller zoom scale that fills
// it), may zoom in to twice that, and a cut-out whose shorter side exceeds
// minSideMaxWidth points comes back with a scale that brings it down to that.
// Made from a layout (initUi at awakeFromNib) or with create(). Main thread.

#include <memory>
#include <optional>

#include "platform/graphics/image.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"

class QVCropableImageView : public platform::ui::View, public platform::ui::ScrollViewDelegate {
 public:
  using Image = platform::graphics::Image;
  static constexpr double kDefaultMinSideMaxWidth = 1024;

  static std::shared_ptr<QVCropableImageView> create(platform::graphics::Rect frame);

  void awakeFromNib() override { initUi(); }
  void initUi();
  void setFrame(const platform::graphics::Rect& frame) override;

  const Image& image() const { return image_; }
  void setImage(Image image);
  bool zoomEnabled() const { return zoomEnabled_; }
  void setZoomEnabled(bool enabled);
  double preferredZoomScale() const { return preferredZoomScale_; }
  double minSideMaxWidth() const { return minSideMaxWidth_; }
  void setMinSideMaxWidth(double w) { minSideMaxWidth_ = w; }
  bool clipSubviews() const { return clipSubviews_; }
  void setClipSubviews(bool clip);

  void resetZoomScale();
  void centerScrollViewContents();
  void setScale(double scale);
  // Fits the image's shorter side to the view (the argument is not read).
  void setScaleRatioReferView(double);
  // The part of the image under `rect` (view coordinates), cut at the
  // image's edges; none when the scales are 0.
  std::optional<Image> cropImageInRect(const platform::graphics::Rect& rect) const;
  Image getFixedImage(const Image& image) const;

  std::shared_ptr<platform::ui::ScrollView> scrollView() const { return scrollView_; }
  std::shared_ptr<platform::ui::ImageView> imageView() const { return imageView_; }

  std::shared_ptr<platform::ui::View> viewForZooming(platform::ui::ScrollView&) override { return imageView_; }
  void scrollViewDidZoom(platform::ui::ScrollView&) override { centerScrollViewContents(); }

  KUVARO_CLASS(QVCropableImageView)

 private:
  Image image_;
  bool zoomEnabled_ = true;
  double preferredZoomScale_ = 1;
  double minSideMaxWidth_ = 0;
  bool clipSubviews_ = false;
  std::shared_ptr<platform::ui::ScrollView> scrollView_;
  std::shared_ptr<platform::ui::ImageView> imageView_;
};
