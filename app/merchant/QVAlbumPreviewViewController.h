#pragma once
// The full-screen preview of the photos selected in the album picker, paged
// sideways, with a per-photo "original image" flag that goes into the
// picker's result of that photo, and the file size of the photo on screen.
// A tap on the photo hides or shows the navigation bar, the toolbar and the
// status bar. A scene of the storyboard "QVAlbum", pushed on the picker.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/merchant/QVAlbumPickerViewController.h"
#include "app/ui/QVImageListView.h"
#include "app/ui/QVViewController.h"

class QVAlbumPreviewViewController : public QVViewController, public QVImageListViewDelegate {
 public:
  static constexpr const char* kStoryboardIdentifier = "QVAlbumPreviewViewController";
  static constexpr const char* kFileSizeKey = "Original_Image_File_Size";
  static constexpr const char* kNoFileSizeKey = "Original_Image_None_File_Size";
  static constexpr double kBarsDuration = 0.25;

  void configureView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  const std::vector<QVAlbumPickerViewController::AssetPtr>& assetList() const { return assetList_; }
  void setAssetList(std::vector<QVAlbumPickerViewController::AssetPtr> list) { assetList_ = std::move(list); }

  // The flag's action: turns the flag of the photo on screen over.
  void didChangeFullSize(const std::shared_ptr<Object>& sender);
  void setFullSizeFlag(bool on);
  // The size text of a byte count (none below 1 byte).
  void setAssetSize(int64_t bytes);
  void doneButtonDidClick(const std::shared_ptr<Object>& sender);
  bool barsHidden() const { return barsHidden_; }
  void setBarsHidden(bool hidden);
  bool prefersStatusBarHidden() const override { return barsHidden_; }

  const std::string& currentURL() const { return currentURL_; }
  const std::optional<std::string>& currentAssetSize() const { return currentAssetSize_; }

  void imageListViewDidMoveToPageAtIndex(QVImageListView&, int64_t index) override;
  void imageListViewDidTapPageAtIndex(QVImageListView&, int64_t index) override;

  std::shared_ptr<QVImageListView> imageListView() const { return imageListView_.lock(); }
  void setImageListView(std::weak_ptr<QVImageListView> v) { imageListView_ = std::move(v); }
  std::shared_ptr<platform::ui::ImageView> fullSizeFlagView() const { return fullSizeFlagView_.lock(); }
  void setFullSizeFlagView(std::weak_ptr<platform::ui::ImageView> v) { fullSizeFlagView_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> fullSizeFlagLabel() const { return fullSizeFlagLabel_.lock(); }
  void setFullSizeFlagLabel(std::weak_ptr<platform::ui::Label> v) { fullSizeFlagLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::View> toolbarView() const { return toolbarView_.lock(); }
  void setToolbarView(std::weak_ptr<platform::ui::View> v) { toolbarView_ = std::move(v); }

  KUVARO_CLASS(QVAlbumPreviewViewController)

 private:
  std::shared_ptr<QVAlbumPickerViewController> picker() const;
  void showPage(size_t index);

  std::vector<QVAlbumPickerViewController::AssetPtr> assetList_;
  std::weak_ptr<QVImageListView> imageListView_;
  std::weak_ptr<platform::ui::ImageView> fullSizeFlagView_;
  std::weak_ptr<platform::ui::Label> fullSizeFlagLabel_;
  std::weak_ptr<platform::ui::View> toolbarView_;
  std::string currentURL_;
  std::optional<std::string> currentAssetSize_;
  bool barsHidden_ = false;
};
