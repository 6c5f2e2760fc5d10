#pragma once
// The multi-photo album picker over the device's photo library: a list of
// albums, a grid of one album's photos (four to a row, newest first) with a
// selection of up to maxPickCount photos, a thumbnail strip or a badge that
// shows the selection, an optional full-screen preview, and the result handed
// to a delegate as one dictionary per picked photo.
//
// The screens live in the storyboard "QVAlbum": its initial controller is the
// picker (a navigation controller) over the album list; the grid
// ("QVAlbumDetailViewController") and the preview ("QVAlbumPreviewViewController")
// are instantiated by identifier and pushed where the phone's layout has a
// segue. The picker's child screens reach it as their navigation controller.
//
// Library enumerations and lookups answer on a worker thread; every table
// update and selection change is handed to the main queue. Main thread
// otherwise.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/QVTableViewController.h"
#include "app/ui/QVViewController.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"
#include "platform/services/photo_library.h"

// A library photo held in a Value (grid rows, result dictionaries).
class QVAlbumAsset : public platform::Object {
 public:
  QVAlbumAsset() = default;
  explicit QVAlbumAsset(std::shared_ptr<platform::photos::Asset> asset) : asset_(std::move(asset)) {}
  static platform::Value value(std::shared_ptr<platform::photos::Asset> asset);
  // The photo a value holds, or nullptr.
  static std::shared_ptr<platform::photos::Asset> from(const platform::Value& value);
  const std::shared_ptr<platform::photos::Asset>& asset() const { return asset_; }
  KUVARO_CLASS(QVAlbumAsset)

 private:
  std::shared_ptr<platform::photos::Asset> asset_;
};

// An album held in a Value (rows of the album list).
class QVAlbumGroup : public platform::Object {
 public:
  QVAlbumGroup() = default;
  explicit QVAlbumGroup(std::shared_ptr<platform::photos::AssetsGroup> group) : group_(std::move(group)) {}
  static std::shared_ptr<platform::photos::AssetsGroup> from(const platform::Value& value);
  const std::shared_ptr<platform::photos::AssetsGroup>& group() const { return group_; }
  KUVARO_CLASS(QVAlbumGroup)

 private:
  std::shared_ptr<platform::photos::AssetsGroup> group_;
};

// A placeholder a grid row can show instead of a library photo; nothing in
// the app makes one yet, and what its type means is up to the caller.
class QVAlbumFakeAsset : public platform::Object {
 public:
  static std::shared_ptr<QVAlbumFakeAsset> assetWithType(int type, platform::graphics::Image thumbnail);
  int type = 0;
  platform::graphics::Image thumbnail;
  KUVARO_CLASS(QVAlbumFakeAsset)
};

class QVAlbumPickerViewController;

// Both operations are optional; the defaults do nothing. Neither is followed
// by a dismissal: closing the picker is the delegate's task.
class QVAlbumPickerViewControllerDelegate {
 public:
  virtual ~QVAlbumPickerViewControllerDelegate() = default;
  virtual void albumPickerViewControllerDidCancel(QVAlbumPickerViewController&) {}
  // One dictionary per picked photo, in the order of selecting (see the keys).
  virtual void albumPickerViewControllerDidFinishPickingMediaWithInfo(QVAlbumPickerViewController&,
                                                                      const platform::Array& info) {}
};

class QVAlbumPickerViewController : public QVNavigationController {
 public:
  using AssetPtr = std::shared_ptr<platform::photos::Asset>;
  using GroupPtr = std::shared_ptr<platform::photos::AssetsGroup>;

  static constexpr const char* kStoryboardName = "QVAlbum";
  // Keys of a result dictionary.
  static constexpr const char* kAssetKey = "QVAlbumPickerViewControllerAsset";                    // QVAlbumAsset
  static constexpr const char* kReferenceURLKey = "QVAlbumPickerViewControllerReferenceURL";      // text
  static constexpr const char* kIsFullSizeKey = "QVAlbumPickerViewControllerIsFullSize";          // bool
  static constexpr const char* kFullScreenImageKey = "QVAlbumPickerViewControllerFullScreenImage";  // ImageObject
  // Posted (no object) once every lookup of the photos picked before has answered.
  static constexpr const char* kOriginImagesPreparedNotification = "NOTIFICATION_PRIPARE_ORIGN_IMAGES_FINISH";
  static constexpr uint64_t kDefaultMaxPickCount = 4;

  QVAlbumPickerViewController() = default;

  // Stores the list (asset URLs as texts; other elements are ignored), the
  // count and the flag, starts an empty selection and property table, looks
  // the listed photos up to preselect them, and with pushToAlbumDetail
  // pushes the grid of the saved photos without animation.
  void prepareWithOriginImageList(platform::Array originImageList, uint64_t maxPickedCount, bool pushToAlbumDetail,
                                  bool canPickFullSizeImage);

  std::shared_ptr<QVAlbumPickerViewControllerDelegate> albumDelegate() const { return albumDelegate_.lock(); }
  void setAlbumDelegate(std::weak_ptr<QVAlbumPickerViewControllerDelegate> d) { albumDelegate_ = std::move(d); }
  const platform::Array& originImageList() const { return originImageList_; }
  uint64_t maxPickCount() const { return maxPickCount_; }
  void setMaxPickCount(uint64_t n) { maxPickCount_ = n; }
  bool canPickFullSizeImage() const { return canPickFullSizeImage_; }
  void setCanPickFullSizeImage(bool b) { canPickFullSizeImage_ = b; }
  const std::vector<AssetPtr>& selectedAssets() const { return selectedAssets_; }
  GroupPtr lastPickGroup() const { return lastPickGroup_; }
  void setLastPickGroup(GroupPtr g) { lastPickGroup_ = std::move(g); }

  // Appends the photo unless it is nullptr or already selected.
  void selectAssetFromAlbum(const AssetPtr& asset);
  // Removes and answers the selected photo at the index; nullptr out of range.
  AssetPtr deselectAssetFromAlbumAtIndex(size_t index);
  size_t countOfSelectedAssets() const { return selectedAssets_.size(); }
  AssetPtr selectedAssetAtIndex(size_t index) const;
  static std::string assetURLWithAsset(const AssetPtr& asset);
  // The first selected photo with the same URL (equal, or equal in lower
  // case); none for nullptr.
  std::optional<size_t> indexOfAssetInSelectedAssets(const AssetPtr& asset) const;

  // Extra entries of a photo's result, by asset URL; a null value removes the key.
  void setProperty(const platform::Value& value, const std::string& key, const std::string& assetURL);
  platform::Value propertyForKey(const std::string& key, const std::string& assetURL) const;

  // The result of the selection, as the delegate gets it.
  platform::Array pickResult() const;
  void callDelegateCommitPick();
  void callDelegateCancelPick();

  KUVARO_CLASS(QVAlbumPickerViewController)

 private:
  void reloadOriginImages();

  std::weak_ptr<QVAlbumPickerViewControllerDelegate> albumDelegate_;
  platform::Array originImageList_;
  uint64_t maxPickCount_ = kDefaultMaxPickCount;
  bool canPickFullSizeImage_ = false;
  std::vector<AssetPtr> selectedAssets_;
  GroupPtr lastPickGroup_;
  std::map<std::string, platform::Dictionary> assetProperties_;
};

// One album row: its poster, name and photo count.
class QVAlbumFolderTableViewCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVAlbumFolderTableViewCell";
  static constexpr double kRowHeight = 84;
  static constexpr double kNameMaxWidth = 220;
  static constexpr double kNumberMaxWidth = 212;
  static constexpr double kNumberGap = 8;

  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;

  std::shared_ptr<platform::ui::ImageView> posterImageView() const { return posterImageView_.lock(); }
  void setPosterImageView(std::weak_ptr<platform::ui::ImageView> v) { posterImageView_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> nameLabel() const { return nameLabel_.lock(); }
  void setNameLabel(std::weak_ptr<platform::ui::Label> v) { nameLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> numberLabel() const { return numberLabel_.lock(); }
  void setNumberLabel(std::weak_ptr<platform::ui::Label> v) { numberLabel_ = std::move(v); }
  KUVARO_CLASS(QVAlbumFolderTableViewCell)

 private:
  std::weak_ptr<platform::ui::ImageView> posterImageView_;
  std::weak_ptr<platform::ui::Label> nameLabel_, numberLabel_;
};

// The album list, the picker's first screen.
class QVAlbumFolerViewController : public QVTableViewController {
 public:
  void viewDidLoad() override;
  void didSelectRow(TableView& table, IndexPath path) override;
  // Back to a grid: the album opened last, or the saved photos.
  void didCancelButtonClick(const std::shared_ptr<Object>& sender);
  KUVARO_CLASS(QVAlbumFolerViewController)

 private:
  void loadGroups();
  void openGrid(const std::shared_ptr<platform::photos::AssetsGroup>& group, bool remember);
};

class QVAlbumDetailTableViewCell;

// Both required.
class QVAlbumDetailTableViewCellDelegate {
 public:
  virtual ~QVAlbumDetailTableViewCellDelegate() = default;
  // Whether the item (a QVAlbumAsset or QVAlbumFakeAsset value) may be selected.
  virtual bool albumDetailTableViewCellCheckSelectImageEnable(QVAlbumDetailTableViewCell& cell,
                                                              const platform::Value& item) = 0;
  // The item was selected (YES) or deselected (NO) by a tap.
  virtual void albumDetailTableViewCellDisTapImage(QVAlbumDetailTableViewCell& cell, const platform::Value& item,
                                                   bool select) = 0;
};

// One grid row of up to four photos, each with an overlay and a selection
// mark (highlighted = selected). The containers hold their four views
// tagged 1 to 4.
class QVAlbumDetailTableViewCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVAlbumDetailTableViewCell";
  static constexpr double kRowHeight = 79;
  static constexpr size_t kPhotosPerRow = 4;

  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  void setImageSelected(bool selected, size_t index);
  // NO for an index beyond the marks.
  bool isImageSelectedAtIndex(size_t index) const;
  // The action of a tap on an image view (sender: its tap recognizer or the view).
  void imageViewDidTap(const std::shared_ptr<platform::Object>& sender);

  std::shared_ptr<QVAlbumDetailTableViewCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVAlbumDetailTableViewCellDelegate> d) { delegate_ = std::move(d); }
  const platform::Array& assets() const { return assets_; }
  std::shared_ptr<platform::ui::View> imageViewContainer() const { return imageViewContainer_.lock(); }
  void setImageViewContainer(std::weak_ptr<platform::ui::View> v) { imageViewContainer_ = std::move(v); }
  std::shared_ptr<platform::ui::View> overlayViewContainer() const { return overlayViewContainer_.lock(); }
  void setOverlayViewContainer(std::weak_ptr<platform::ui::View> v) { overlayViewContainer_ = std::move(v); }
  void setImageSelectMarkView(size_t index, std::weak_ptr<platform::ui::ImageView> v);
  std::shared_ptr<platform::ui::ImageView> imageSelectMarkView(size_t index) const;
  std::vector<std::shared_ptr<platform::ui::ImageView>> markViews() const;
  std::shared_ptr<platform::ui::ImageView> imageViewAtIndex(size_t index) const;
  KUVARO_CLASS(QVAlbumDetailTableViewCell)

 private:
  std::weak_ptr<QVAlbumDetailTableViewCellDelegate> delegate_;
  platform::Array assets_;
  std::weak_ptr<platform::ui::View> imageViewContainer_, overlayViewContainer_;
  std::weak_ptr<platform::ui::ImageView> marks_[kPhotosPerRow];
};

// The photo grid of one album, with the selection's toolbar: a strip of the
// selected thumbnails (a tap removes one) and the done button, or, when the
// picker may pick full-size images, the preview bar with its badge.
class QVAlbumDetailViewController : public QVTableViewController, public QVAlbumDetailTableViewCellDelegate {
 public:
  static constexpr const char* kStoryboardIdentifier = "QVAlbumDetailViewController";
  // Reads texts of the "InfoPlist" table.
  static constexpr const char* kPickLimitKey = "Upload_%i_Pic_At_Most";
  static constexpr const char* kDoneTitleKey = "Image_Select_Confirm";

  ~QVAlbumDetailViewController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void initUi();

  // Shows the album (its photos newest first, four to a row).
  void prepareWithAssetsGroup(const std::shared_ptr<platform::photos::AssetsGroup>& group);
  // The saved photos.
  void prepareWithDefaultGroup();
  std::shared_ptr<platform::photos::AssetsGroup> assetsGroup() const { return assetsGroup_; }
  void orignImagePrepareFinish();
  void resetSeletedAlbumToolbar();
  void adjustAlbumDoneSize();

  std::shared_ptr<platform::ui::TableViewCell> cellForRow(TableView& table, IndexPath path) override;
  bool albumDetailTableViewCellCheckSelectImageEnable(QVAlbumDetailTableViewCell& cell,
                                                      const platform::Value& item) override;
  void albumDetailTableViewCellDisTapImage(QVAlbumDetailTableViewCell& cell, const platform::Value& item,
                                           bool select) override;

  void doneButtonDidClick(const std::shared_ptr<Object>& sender);
  void cancelButtonDidClick(const std::shared_ptr<Object>& sender);
  void selectedImageDidTap(const std::shared_ptr<Object>& sender);
  // Opens the preview of the selection.
  void previewButtonDidClick(const std::shared_ptr<Object>& sender);

#define QV_OUTLET(Type, name, Name)                                                 std::shared_ptr<platform::ui::Type> name() const { return name##_.lock(); }        void set##Name(std::weak_ptr<platform::ui::Type> v) { name##_ = std::move(v); }                                                                                     private:                                                                            std::weak_ptr<platform::ui::Type> name##_;                                                                                                                           public:
  QV_OUTLET(Button, albumDoneButton, AlbumDoneButton)
  QV_OUTLET(Button, previewButton, PreviewButton)
  QV_OUTLET(Button, previewDoneButton, PreviewDoneButton)
  QV_OUTLET(View, toolbarView, ToolbarView)
  QV_OUTLET(View, previewToolbarView, PreviewToolbarView)
  QV_OUTLET(View, previewBadgeView, PreviewBadgeView)
  QV_OUTLET(Label, previewBadgeLabel, PreviewBadgeLabel)
#undef QV_OUTLET

  KUVARO_CLASS(QVAlbumDetailViewController)

 private:
  std::shared_ptr<QVAlbumPickerViewController> picker() const;

  std::shared_ptr<platform::photos::AssetsGroup> assetsGroup_;
  std::optional<platform::NotificationCenter::Token> prepareObserver_;
  bool uiReady_ = false;
};

// Registers the album screens' classes, outlets and actions.
void registerAlbumScreens();

// The localized text of the key in the "InfoPlist" table (the key itself
// when there is none) with its %i, %d and %@ replaced by the arguments in
// order and %% by %.
std::string QVAlbumLocalizedFormat(const std::string& key, const std::vector<std::string>& arguments);
