#pragma once
// Full-screen picture preview: the picture grows out of the thumbnail the
// user tapped, on black, in the paged and zoomable viewer; a tap shrinks it
// back into its thumbnail; a long press offers to save it to the photo album
// (here: a PNG in the app's Documents/Saved Photos folder). Touches are off
// during both 0.35 s animations. One instance per process. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/ui/QVImageListView.h"
#include "platform/ui/view.h"

class QVImagePreviewManager : public QVImageListViewDelegate, public std::enable_shared_from_this<QVImagePreviewManager> {
 public:
  static constexpr const char* kStartShowImagesNotification = "NOTIFICATION_START_SHOW_IMAGES";
  static constexpr const char* kEndShowImagesNotification = "NOTIFICATION_END_SHOW_IMAGES";
  static constexpr double kAnimationDuration = 0.35;

  static std::shared_ptr<QVImagePreviewManager> defaultManager();
  static void resetForTesting();

  void showImages(std::vector<QVImageSource> images, int64_t index,
                  std::vector<std::shared_ptr<platform::ui::View>> fromViewList);
  void imageListViewDidTapPageAtIndex(QVImageListView& view, int64_t index) override;
  void imageListViewDidLongPressPageAtIndex(QVImageListView& view, int64_t index) override;
  // The sheet's answer: index 0 saves.
  void actionSheetClickedButtonAtIndex(int index);
  void savePhoto();

  std::shared_ptr<QVImageListView> imageListView() const { return imageListView_; }
  void setImageListView(std::shared_ptr<QVImageListView> v) { imageListView_ = std::move(v); }
  std::shared_ptr<platform::ui::View> backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<platform::ui::View> v) { backgroundView_ = std::move(v); }
  const std::vector<std::shared_ptr<platform::ui::View>>& fromViewList() const { return fromViewList_; }
  void setFromViewList(std::vector<std::shared_ptr<platform::ui::View>> list) { fromViewList_ = std::move(list); }

  // The transform that lays `viewer` exactly over `thumbnail` (window coordinates).
  static platform::graphics::AffineTransform growTransform(const platform::ui::View* thumbnail,
                                                           const platform::ui::View& viewer);

 private:
  std::shared_ptr<QVImageListView> imageListView_;
  std::shared_ptr<platform::ui::View> backgroundView_;
  std::vector<std::shared_ptr<platform::ui::View>> fromViewList_;
};
