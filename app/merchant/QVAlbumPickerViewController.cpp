/*
 * Runs the photo picker: a navigation stack that leads from the album list to a grid of
 * kPhotosPerRow photos per row, plus the preview, all sharing one selection through the picker
 * controller. The picker holds the selected assets in tap order, properties keyed by asset URL,
 * and the pick limit. Grid cells report taps to the grid controller, which checks the limit,
 * updates the picker, and refreshes the strip of selected photos and the buttons. Preselected
 * photos given as URLs are looked up asynchronously, and a notification tells the grid to redraw
 * once all of them are in. On commit, the picker builds one dictionary per selected asset for its
 * delegate.
 */
#include "app/merchant/QVAlbumPickerViewController.h"

#include <algorithm>
#include <cctype>

#include "app/merchant/QVAlbumImageUtils.h"
#include "app/merchant/QVAlbumPreviewViewController.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/application.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/nib.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
namespace photos = platform::photos;
namespace ui = platform::ui;

KUVARO_DEFINE_CLASS(QVAlbumAsset, platform::Object)
KUVARO_DEFINE_CLASS(QVAlbumGroup, platform::Object)
KUVARO_DEFINE_CLASS(QVAlbumFakeAsset, platform::Object)
KUVARO_DEFINE_CLASS(QVAlbumPickerViewController, QVNavigationController)
KUVARO_DEFINE_CLASS(QVAlbumFolderTableViewCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVAlbumFolerViewController, QVTableViewController)
KUVARO_DEFINE_CLASS(QVAlbumDetailTableViewCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVAlbumDetailViewController, QVTableViewController)

namespace {

const bool kAlbumPickerViewControllerRegistered = [] {
  {
    using C = QVAlbumFolderTableViewCell;
    ui::registerOutlet("posterImageView", &C::setPosterImageView);
    ui::registerOutlet("nameLabel", &C::setNameLabel);
    ui::registerOutlet("numberLabel", &C::setNumberLabel);
  }
  {
    using C = QVAlbumDetailTableViewCell;
    ui::registerOutlet("imageViewContainer", &C::setImageViewContainer);
    ui::registerOutlet("overlayViewContainer", &C::setOverlayViewContainer);
    // One outlet per mark, named imageSelectMarkView0 up to kPhotosPerRow − 1, each filling its
    // own slot. A source that is not a grid cell is ignored; a destination that is not an image
    // view stores an empty pointer.
    for (size_t i = 0; i < C::kPhotosPerRow; ++i) {
      ui::registerOutlet(C::staticClass().name(), "imageSelectMarkView" + std::to_string(i),
                         [i](platform::Object& source, const std::shared_ptr<platform::Object>& destination) {
                           if (auto* cell = dynamic_cast<C*>(&source))
                             cell->setImageSelectMarkView(i, std::dynamic_pointer_cast<ui::ImageView>(destination));
                         });
    }
    ui::registerAction("imageViewDidTap:", &C::imageViewDidTap);
  }
  {
    using C = QVAlbumFolerViewController;
    ui::registerAction("didCancelButtonClick:", &C::didCancelButtonClick);
  }
  {
    using C = QVAlbumDetailViewController;
    ui::registerOutlet("albumDoneButton", &C::setAlbumDoneButton);
    ui::registerOutlet("previewButton", &C::setPreviewButton);
    ui::registerOutlet("previewDoneButton", &C::setPreviewDoneButton);
    ui::registerOutlet("toolbarView", &C::setToolbarView);
    ui::registerOutlet("previewToolbarView", &C::setPreviewToolbarView);
    ui::registerOutlet("previewBadgeView", &C::setPreviewBadgeView);
    ui::registerOutlet("previewBadgeLabel", &C::setPreviewBadgeLabel);
    ui::registerAction("doneButtonDidClick:", &C::doneButtonDidClick);
    ui::registerAction("cancelButtonDidClick:", &C::cancelButtonDidClick);
    ui::registerAction("selectedImageDidTap:", &C::selectedImageDidTap);
    ui::registerAction("previewButtonDidClick:", &C::previewButtonDidClick);
  }
  return true;
}();

// Lowercases ASCII letters only. Converting to unsigned char keeps std::tolower defined for bytes
// above 127.
std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Two URLs match when they are equal or equal ignoring ASCII case; the exact comparison comes
// first and avoids making lowercase copies.
bool sameURL(const std::string& a, const std::string& b) { return a == b || lowered(a) == lowered(b); }

// Returns null when the storyboard cannot be found.
std::shared_ptr<ui::ViewController> instantiateAlbumScreen(const std::string& identifier) {
  auto storyboard = ui::Storyboard::named(QVAlbumPickerViewController::kStoryboardName);
  return storyboard ? storyboard->instantiateViewController(identifier) : nullptr;
}

// A placeholder asset carries its own thumbnail, a real asset gives the library's thumbnail, and
// any other value gives none.
std::optional<platform::graphics::Image> thumbnailOf(const Value& item) {
  if (auto fake = std::dynamic_pointer_cast<QVAlbumFakeAsset>(item.object())) return fake->thumbnail;
  if (auto asset = QVAlbumAsset::from(item)) return asset->thumbnail();
  return std::nullopt;
}

}  // namespace

// Looks the key up in the InfoPlist table, using the key itself when it is missing, and fills the
// placeholders in order. %% becomes %, and %i, %d and %@ each take the next argument; once the
// arguments run out, these placeholders are dropped. For example, "Picked %d of %d" with {"2",
// "9"} gives "Picked 2 of 9".
std::string QVAlbumLocalizedFormat(const std::string& key, const std::vector<std::string>& arguments) {
  const std::string format = platform::Bundle::main()->localizedString(key, "InfoPlist", key);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    const char c = format[i + 1];
    if (c == '%') {
      out += '%';
    } else if (c == 'i' || c == 'd' || c == '@') {
      if (next < arguments.size()) out += arguments[next++];
    } else {
      // For any other % pair, the % is copied and the following character is handled on the next
      // pass.
      out += format[i];
      continue;
    }
    // Skips the placeholder's second character.
    ++i;
  }
  return out;
}

void registerAlbumScreens() {
  for (const platform::ClassInfo* cls : {
           &QVAlbumPickerViewController::staticClass(),
           &QVAlbumFolerViewController::staticClass(),
           &QVAlbumFolderTableViewCell::staticClass(),
           &QVAlbumDetailViewController::staticClass(),
           &QVAlbumDetailTableViewCell::staticClass(),
           &QVAlbumPreviewViewController::staticClass(),
           &QVImageListView::staticClass(),
       }) {
    (void)cls;
  }
}

// ---- Values ----

Value QVAlbumAsset::value(std::shared_ptr<photos::Asset> asset) {
  // A null asset gives a null Value, and from() reads that back as null.
  if (!asset) return Value();
  return Value(std::static_pointer_cast<platform::Object>(std::make_shared<QVAlbumAsset>(std::move(asset))));
}

std::shared_ptr<photos::Asset> QVAlbumAsset::from(const Value& value) {
  auto held = std::dynamic_pointer_cast<QVAlbumAsset>(value.object());
  return held ? held->asset() : nullptr;
}

std::shared_ptr<photos::AssetsGroup> QVAlbumGroup::from(const Value& value) {
  auto held = std::dynamic_pointer_cast<QVAlbumGroup>(value.object());
  return held ? held->group() : nullptr;
}

std::shared_ptr<QVAlbumFakeAsset> QVAlbumFakeAsset::assetWithType(int type, platform::graphics::Image thumbnail) {
  auto fake = std::make_shared<QVAlbumFakeAsset>();
  fake->type = type;
  fake->thumbnail = std::move(thumbnail);
  return fake;
}

// ---- Picker ----

void QVAlbumPickerViewController::prepareWithOriginImageList(Array originImageList, uint64_t maxPickedCount,
                                                             bool pushToAlbumDetail, bool canPickFullSizeImage) {
  // Preparing clears the previous selection and properties, then looks up the preselected URLs
  // again.
  originImageList_ = std::move(originImageList);
  maxPickCount_ = maxPickedCount;
  canPickFullSizeImage_ = canPickFullSizeImage;
  selectedAssets_.clear();
  assetProperties_.clear();
  reloadOriginImages();
  if (pushToAlbumDetail) {
    // The grid is pushed without animation.
    if (auto grid = instantiateAlbumScreen(QVAlbumDetailViewController::kStoryboardIdentifier))
      pushViewController(grid, false);
  }
}

void QVAlbumPickerViewController::reloadOriginImages() {
  std::vector<std::string> urls;
  // Elements that are not strings are skipped. With no URLs, nothing is looked up and no
  // notification is posted.
  for (const Value& element : originImageList_)
    if (element.isString()) urls.push_back(element.asString());
  if (urls.empty()) return;
  std::weak_ptr<QVAlbumPickerViewController> weak = selfAs<QVAlbumPickerViewController>();
  // The lookups answer in any order: the grid is told once every one of them
  // is in, so the strip and the marks never miss an earlier photo. Counted on main.
  auto pending = std::make_shared<size_t>(urls.size());
  for (const auto& url : urls) {
    // The lookup callback is not assumed to run on main, so the selection and the counter are
    // touched only inside the main-queue block. A failed lookup (a null asset) is ignored by
    // selectAssetFromAlbum but still counts down.
    photos::PhotoLibrary::shared()->assetForURL(url, [weak, pending](std::shared_ptr<photos::Asset> asset) {
      platform::DispatchQueue::main()->async([weak, pending, asset] {
        if (auto picker = weak.lock()) picker->selectAssetFromAlbum(asset);
        // Posted even when the picker is gone or some lookups failed.
        if (--*pending == 0) platform::NotificationCenter::defaultCenter().post(kOriginImagesPreparedNotification);
      });
    });
  }
}

void QVAlbumPickerViewController::selectAssetFromAlbum(const AssetPtr& asset) {
  // Null assets and assets already selected (same URL in any letter case) are ignored, so the
  // selection holds each photo once, in tap order. The limit is not checked here; the grid checks
  // it before selecting.
  if (!asset || indexOfAssetInSelectedAssets(asset)) return;
  selectedAssets_.push_back(asset);
}

QVAlbumPickerViewController::AssetPtr QVAlbumPickerViewController::deselectAssetFromAlbumAtIndex(size_t index) {
  // For an index out of range, nothing is removed and null is returned.
  if (index >= selectedAssets_.size()) return nullptr;
  AssetPtr asset = selectedAssets_[index];
  selectedAssets_.erase(selectedAssets_.begin() + static_cast<std::ptrdiff_t>(index));
  return asset;
}

QVAlbumPickerViewController::AssetPtr QVAlbumPickerViewController::selectedAssetAtIndex(size_t index) const {
  return index < selectedAssets_.size() ? selectedAssets_[index] : nullptr;
}

std::string QVAlbumPickerViewController::assetURLWithAsset(const AssetPtr& asset) {
  return asset ? asset->url() : std::string();
}

std::optional<size_t> QVAlbumPickerViewController::indexOfAssetInSelectedAssets(const AssetPtr& asset) const {
  if (!asset) return std::nullopt;
  const std::string url = asset->url();
  for (size_t i = 0; i < selectedAssets_.size(); ++i)
    if (sameURL(selectedAssets_[i]->url(), url)) return i;
  return std::nullopt;
}

void QVAlbumPickerViewController::setProperty(const Value& value, const std::string& key,
                                              const std::string& assetURL) {
  // operator[] creates the URL's entry on first use. A null value removes the key instead of
  // storing it, and an entry left empty stays in the map.
  Dictionary& entries = assetProperties_[assetURL];
  if (value.isNull()) {
    entries.erase(key);
  } else {
    entries.set(key, value);
  }
}

// A URL without an entry gives a null Value.
Value QVAlbumPickerViewController::propertyForKey(const std::string& key, const std::string& assetURL) const {
  auto it = assetProperties_.find(assetURL);
  if (it == assetProperties_.end()) return Value();
  return it->second.get(key);
}

Array QVAlbumPickerViewController::pickResult() const {
  // The screen's longest side in pixels. For example, a 320×568-point screen at scale 2 gives
  // 1136.
  const auto screen = ui::Screen::bounds().size;
  const double longest = std::max(screen.width, screen.height) * ui::Screen::scale();
  Array result;
  for (const auto& asset : selectedAssets_) {
    Dictionary info;
    info.set(kAssetKey, QVAlbumAsset::value(asset));
    // An asset without a URL gets no reference URL and no stored properties, but still gets its
    // asset and image entries.
    const std::string url = asset->url();
    if (!url.empty()) {
      info.set(kReferenceURLKey, Value(url));
      // Stored properties are merged in last, so one using the same key as the asset or URL entry
      // replaces it.
      if (auto it = assetProperties_.find(url); it != assetProperties_.end())
        for (const auto& [key, value] : it->second) info.set(key, value);
    }
    if (auto representation = asset->defaultRepresentation()) {
      auto image = QVAlbumImageUtils::editedFullResolutionImage(*representation);
      const double s = representation->scale();
      // A photo larger than the screen on both sides (or none to read)
      // gives its screen-sized image instead of the full resolution.
      const bool tooLarge = image && image->size().width * s > longest && image->size().height * s > longest;
      // With a longest side of 1136, a 3264×2448 photo at scale 1 is larger on both sides and
      // falls back to the screen-sized image, while a 3264×1000 panorama keeps its full
      // resolution. The fallback image takes the representation's scale and is marked upright.
      if (!image || image->isEmpty() || tooLarge) {
        image = representation->fullScreenImage();
        if (image) {
          image->setScale(s);
          image->setOrientation(platform::graphics::ImageOrientation::up);
        }
      }
      // When neither source gives an image, the key is left out.
      if (image) info.set(kFullScreenImageKey, ui::ImageObject::value(std::move(*image)));
    }
    result.push_back(Value(std::move(info)));
  }
  return result;
}

void QVAlbumPickerViewController::callDelegateCommitPick() {
  auto delegate = albumDelegate();
  // Without a delegate, no result is built.
  if (!delegate) return;
  delegate->albumPickerViewControllerDidFinishPickingMediaWithInfo(*this, pickResult());
}

void QVAlbumPickerViewController::callDelegateCancelPick() {
  if (auto delegate = albumDelegate()) delegate->albumPickerViewControllerDidCancel(*this);
}

// ---- Album list ----

void QVAlbumFolderTableViewCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  auto group = tag ? QVAlbumGroup::from(tag->data) : nullptr;
  if (!group) return;
  // A group without a poster shows an empty image.
  if (auto poster = posterImageView()) poster->setImage(group->posterImage().value_or(platform::graphics::Image()));
  auto name = nameLabel();
  auto number = numberLabel();
  // The count is set even when there is no name label.
  if (number) number->setText("(" + std::to_string(group->numberOfAssets()) + ")");
  if (!name) return;
  name->setText(group->name());
  // The name is shrunk to the width it needs, at most kNameMaxWidth. The count is placed
  // kNumberGap to its right, in whatever width is left of kNumberMaxWidth, never below zero. For
  // example, a name 40 narrower than kNumberMaxWidth leaves the count at most 40.
  auto frame = name->frame();
  const auto fits = name->sizeThatFits({kNameMaxWidth, frame.size.height});
  frame.size.width = std::min(fits.width, kNameMaxWidth);
  name->setFrame(frame);
  if (!number) return;
  auto numberFrame = number->frame();
  numberFrame.origin.x = frame.origin.x + frame.size.width + kNumberGap;
  const double room = std::max(0.0, kNumberMaxWidth - frame.size.width);
  numberFrame.size.width = std::min(number->sizeThatFits({room, numberFrame.size.height}).width, room);
  number->setFrame(numberFrame);
}

void QVAlbumFolerViewController::viewDidLoad() {
  platform::assertOnMain();
  QVTableViewController::viewDidLoad();
  // The system back button is hidden. The 取消 item opens the grid of the last picked group instead.
  navigationItem()->setHidesBackButton(true);
  std::weak_ptr<QVAlbumFolerViewController> weak = selfAs<QVAlbumFolerViewController>();
  navigationItem()->setRightBarButtonItem(std::make_shared<ui::BarButtonItem>("取消", [weak](ui::BarButtonItem&) {
    if (auto screen = weak.lock()) screen->didCancelButtonClick(nullptr);
  }));
  loadGroups();
}

void QVAlbumFolerViewController::loadGroups() {
  std::weak_ptr<QVAlbumFolerViewController> weak = selfAs<QVAlbumFolerViewController>();
  // Collected on the library's worker and handed to main in one piece at the end.
  auto collected = std::make_shared<std::vector<std::shared_ptr<photos::AssetsGroup>>>();
  // The code treats a null group as the end of the enumeration; only that call hands the collected
  // list to main.
  photos::PhotoLibrary::shared()->enumerateGroups(
      photos::kGroupAll, [weak, collected](std::shared_ptr<photos::AssetsGroup> group, bool&) {
        if (group) {
          // The saved photos lead whatever order the library gives.
          if (group->type() == photos::kGroupSavedPhotos) {
            collected->insert(collected->begin(), group);
          } else {
            collected->push_back(group);
          }
          return;
        }
        platform::DispatchQueue::main()->async([weak, collected] {
          auto screen = weak.lock();
          if (!screen) return;
          std::vector<std::shared_ptr<QVRowTag>> rows;
          for (const auto& g : *collected)
            rows.push_back(QVRowTag::rowTagWithTag(
                0, Value(std::static_pointer_cast<platform::Object>(std::make_shared<QVAlbumGroup>(g))),
                QVAlbumFolderTableViewCell::kRowHeight, QVAlbumFolderTableViewCell::kReuseIdentifier));
          screen->setRowTags(std::move(rows), 0);
          screen->reloadData();
        });
      });
}

void QVAlbumFolerViewController::didSelectRow(TableView& table, IndexPath path) {
  QVTableViewController::didSelectRow(table, path);
  auto tag = tagForIndexPath(path);
  // Choosing a row pushes a grid for that group and remembers the group in the picker.
  if (auto group = tag ? QVAlbumGroup::from(tag->data) : nullptr) openGrid(group, true);
}

void QVAlbumFolerViewController::didCancelButtonClick(const std::shared_ptr<Object>&) {
  auto picker = std::dynamic_pointer_cast<QVAlbumPickerViewController>(navigationController());
  // Cancel opens the last picked group without remembering it again. With none, the grid falls
  // back to its default group in viewWillAppear.
  openGrid(picker ? picker->lastPickGroup() : nullptr, false);
}

void QVAlbumFolerViewController::openGrid(const std::shared_ptr<photos::AssetsGroup>& group, bool remember) {
  auto nav = navigationController();
  auto grid = std::dynamic_pointer_cast<QVAlbumDetailViewController>(
      instantiateAlbumScreen(QVAlbumDetailViewController::kStoryboardIdentifier));
  // Nothing is pushed without a navigation controller or a grid screen.
  if (!nav || !grid) return;
  if (group) grid->prepareWithAssetsGroup(group);
  if (remember)
    if (auto picker = std::dynamic_pointer_cast<QVAlbumPickerViewController>(nav)) picker->setLastPickGroup(group);
  nav->pushViewController(grid, true);
}

// ---- Grid row ----

void QVAlbumDetailTableViewCell::setImageSelectMarkView(size_t index, std::weak_ptr<ui::ImageView> v) {
  // Indexes from kPhotosPerRow up are ignored.
  if (index < kPhotosPerRow) marks_[index] = std::move(v);
}

std::shared_ptr<ui::ImageView> QVAlbumDetailTableViewCell::imageSelectMarkView(size_t index) const {
  return index < kPhotosPerRow ? marks_[index].lock() : nullptr;
}

std::vector<std::shared_ptr<ui::ImageView>> QVAlbumDetailTableViewCell::markViews() const {
  std::vector<std::shared_ptr<ui::ImageView>> out;
  for (const auto& m : marks_) out.push_back(m.lock());
  return out;
}

std::shared_ptr<ui::ImageView> QVAlbumDetailTableViewCell::imageViewAtIndex(size_t index) const {
  auto container = imageViewContainer();
  if (!container || index >= kPhotosPerRow) return nullptr;
  // Image views are found by the tags 1 to kPhotosPerRow, one more than their column index. The
  // overlays and the toolbar strip use the same tag scheme.
  return std::dynamic_pointer_cast<ui::ImageView>(container->viewWithTag(static_cast<int64_t>(index) + 1));
}

void QVAlbumDetailTableViewCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  auto images = imageViewContainer();
  auto overlays = overlayViewContainer();
  // Every slot is hidden first, so a reused cell showing a shorter row keeps no stale photos.
  for (int64_t t = 1; t <= static_cast<int64_t>(kPhotosPerRow); ++t) {
    if (images)
      if (auto v = images->viewWithTag(t)) v->setHidden(true);
    if (overlays)
      if (auto v = overlays->viewWithTag(t)) v->setHidden(true);
  }
  const Array* items = tag ? tag->data.array() : nullptr;
  // The row's items are kept for tap handling; a tag without array data gives an empty row. The
  // selection marks are set by the grid in cellForRow, not here.
  assets_ = items ? *items : Array();
  // At most kPhotosPerRow items are shown.
  for (size_t i = 0; i < assets_.size() && i < kPhotosPerRow; ++i) {
    const int64_t t = static_cast<int64_t>(i) + 1;
    if (overlays)
      if (auto v = overlays->viewWithTag(t)) v->setHidden(false);
    if (auto image = imageViewAtIndex(i)) {
      image->setHidden(false);
      image->setImage(thumbnailOf(assets_[i]).value_or(platform::graphics::Image()));
    }
  }
}

void QVAlbumDetailTableViewCell::setImageSelected(bool selected, size_t index) {
  if (auto mark = imageSelectMarkView(index)) mark->setHighlighted(selected);
}

bool QVAlbumDetailTableViewCell::isImageSelectedAtIndex(size_t index) const {
  auto mark = imageSelectMarkView(index);
  return mark && mark->isHighlighted();
}

void QVAlbumDetailTableViewCell::imageViewDidTap(const std::shared_ptr<platform::Object>& sender) {
  std::shared_ptr<ui::View> view = std::dynamic_pointer_cast<ui::View>(sender);
  // The sender may be the tapped view or its gesture recognizer; either way, the view's tag gives
  // the column.
  if (auto gesture = std::dynamic_pointer_cast<ui::GestureRecognizer>(sender)) view = gesture->view();
  if (!view || view->tag() < 1) return;
  const size_t index = static_cast<size_t>(view->tag() - 1);
  // Taps on slots beyond the row's items are ignored.
  if (index >= assets_.size()) return;
  const Value item = assets_[index];
  auto d = delegate();
  // Deselecting needs no check, but selecting asks the delegate first, so without a delegate no
  // photo can be selected.
  if (isImageSelectedAtIndex(index)) {
    setImageSelected(false, index);
    if (d) d->albumDetailTableViewCellDisTapImage(*this, item, false);
    return;
  }
  if (!d || !d->albumDetailTableViewCellCheckSelectImageEnable(*this, item)) return;
  setImageSelected(true, index);
  // The delegate may be gone by now; the mark stays as the finger left it.
  if (auto again = delegate()) again->albumDetailTableViewCellDisTapImage(*this, item, true);
}

// ---- Grid ----

QVAlbumDetailViewController::~QVAlbumDetailViewController() {
  // Removes the observer if it is still registered.
  if (prepareObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*prepareObserver_);
}

std::shared_ptr<QVAlbumPickerViewController> QVAlbumDetailViewController::picker() const {
  return std::dynamic_pointer_cast<QVAlbumPickerViewController>(navigationController());
}

void QVAlbumDetailViewController::viewDidLoad() {
  platform::assertOnMain();
  QVTableViewController::viewDidLoad();
  initUi();
}

void QVAlbumDetailViewController::initUi() {
  // Runs only once, so the gestures and the cancel item are never added twice.
  if (uiReady_) return;
  uiReady_ = true;
  std::weak_ptr<QVAlbumDetailViewController> weak = selfAs<QVAlbumDetailViewController>();
  if (auto bar = toolbarView()) {
    // Each image view in the selected-photo strip gets a tap that removes that photo from the
    // selection.
    for (const auto& sub : bar->subviews()) {
      if (!std::dynamic_pointer_cast<ui::ImageView>(sub)) continue;
      sub->setUserInteractionEnabled(true);
      auto tap = ui::GestureRecognizer::tap([weak](ui::GestureRecognizer& g) {
        if (auto screen = weak.lock()) screen->selectedImageDidTap(g.shared_from_this());
      });
      tap->addActionName("selectedImageDidTap:");
      sub->addGestureRecognizer(tap);
    }
  }
  navigationItem()->setRightBarButtonItem(std::make_shared<ui::BarButtonItem>("取消", [weak](ui::BarButtonItem&) {
    if (auto screen = weak.lock()) screen->cancelButtonDidClick(nullptr);
  }));
}

void QVAlbumDetailViewController::viewWillAppear(bool animated) {
  QVTableViewController::viewWillAppear(animated);
  // Full-size picking shows the preview toolbar and hides the strip toolbar; otherwise it is the
  // other way round.
  const bool fullSize = picker() && picker()->canPickFullSizeImage();
  if (auto v = previewToolbarView()) v->setHidden(!fullSize);
  if (auto v = toolbarView()) v->setHidden(fullSize);
  // With no group yet (opened directly, or by cancel with no group remembered), the saved-photos
  // group is looked up.
  if (!assetsGroup_) prepareWithDefaultGroup();
  reloadData();
  resetSeletedAlbumToolbar();
  // The observer is added on each appearance and removed on each disappearance, so the redraw
  // notification reaches only a visible grid.
  if (!prepareObserver_) {
    std::weak_ptr<QVAlbumDetailViewController> weak = selfAs<QVAlbumDetailViewController>();
    prepareObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        QVAlbumPickerViewController::kOriginImagesPreparedNotification, nullptr, [weak](const platform::Notification&) {
          if (auto screen = weak.lock()) screen->orignImagePrepareFinish();
        });
  }
}

void QVAlbumDetailViewController::viewWillDisappear(bool animated) {
  QVTableViewController::viewWillDisappear(animated);
  if (prepareObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*prepareObserver_);
  prepareObserver_.reset();
}

void QVAlbumDetailViewController::prepareWithDefaultGroup() {
  std::weak_ptr<QVAlbumDetailViewController> weak = selfAs<QVAlbumDetailViewController>();
  photos::PhotoLibrary::shared()->enumerateGroups(
      photos::kGroupAll, [weak](std::shared_ptr<photos::AssetsGroup> group, bool& stop) {
        // Enumeration stops at the first saved-photos group; every other call is passed over.
        if (!group || group->type() != photos::kGroupSavedPhotos) return;
        stop = true;
        platform::DispatchQueue::main()->async([weak, group] {
          auto screen = weak.lock();
          // An album opened meanwhile stays.
          if (screen && !screen->assetsGroup()) screen->prepareWithAssetsGroup(group);
        });
      });
}

// The rows are built during the enumeration, each holding up to kPhotosPerRow asset values and
// closed when full. For example, 10 photos at 4 per row give rows of 4, 4 and 2.
void QVAlbumDetailViewController::prepareWithAssetsGroup(const std::shared_ptr<photos::AssetsGroup>& group) {
  if (!group) return;
  assetsGroup_ = group;
  setTitle(group->name());
  std::vector<std::shared_ptr<QVRowTag>> rows;
  Array row;
  auto closeRow = [&rows, &row] {
    rows.push_back(QVRowTag::rowTagWithTag(0, Value(row), QVAlbumDetailTableViewCell::kRowHeight,
                                           QVAlbumDetailTableViewCell::kReuseIdentifier));
    row.clear();
  };
  group->enumerateAssets(true, [&](std::shared_ptr<photos::Asset> asset, size_t, bool&) {
    if (!asset) return;
    row.push_back(QVAlbumAsset::value(asset));
    if (row.size() == QVAlbumDetailTableViewCell::kPhotosPerRow) closeRow();
  });
  // What is left forms one more row, also when nothing is: an album whose
  // count is a multiple of four ends with an empty row.
  closeRow();
  setRowTags(std::move(rows), 0);
  reloadData();
}

void QVAlbumDetailViewController::orignImagePrepareFinish() {
  // Once the preselected photos are in, the marks and the strip are redrawn from the picker's
  // selection.
  reloadData();
  resetSeletedAlbumToolbar();
}

std::shared_ptr<ui::TableViewCell> QVAlbumDetailViewController::cellForRow(TableView& table, IndexPath path) {
  auto cell = QVTableViewController::cellForRow(table, path);
  auto grid = std::dynamic_pointer_cast<QVAlbumDetailTableViewCell>(cell);
  if (!grid) return cell;
  // The marks come from the picker's selection each time a cell is handed out, not from the cell
  // itself, so they stay right when cells are reused. Slots without an asset are unmarked.
  grid->setDelegate(std::weak_ptr<QVAlbumDetailTableViewCellDelegate>(selfAs<QVAlbumDetailViewController>()));
  auto p = picker();
  for (size_t i = 0; i < QVAlbumDetailTableViewCell::kPhotosPerRow; ++i) {
    const auto asset = i < grid->assets().size() ? QVAlbumAsset::from(grid->assets()[i]) : nullptr;
    grid->setImageSelected(p && asset && p->indexOfAssetInSelectedAssets(asset).has_value(), i);
  }
  return cell;
}

bool QVAlbumDetailViewController::albumDetailTableViewCellCheckSelectImageEnable(QVAlbumDetailTableViewCell&,
                                                                                 const Value&) {
  auto p = picker();
  if (!p) return false;
  // The limit is checked against the count before this pick. At the limit, a toast names the limit
  // and the pick is refused, so a limit of 0 refuses every pick.
  if (p->countOfSelectedAssets() >= p->maxPickCount()) {
    QVToast::showWithText(QVAlbumLocalizedFormat(kPickLimitKey, {std::to_string(p->maxPickCount())}));
    return false;
  }
  return true;
}

void QVAlbumDetailViewController::albumDetailTableViewCellDisTapImage(QVAlbumDetailTableViewCell&, const Value& item,
                                                                      bool select) {
  auto p = picker();
  // Selecting a photo that is already selected changes nothing, and so does deselecting one that
  // is not in the selection.
  auto asset = QVAlbumAsset::from(item);
  if (!p) return;
  if (select) {
    p->selectAssetFromAlbum(asset);
  } else if (auto index = p->indexOfAssetInSelectedAssets(asset)) {
    p->deselectAssetFromAlbumAtIndex(*index);
  }
  resetSeletedAlbumToolbar();
}

void QVAlbumDetailViewController::resetSeletedAlbumToolbar() {
  auto p = picker();
  // The strip shows the first kPhotosPerRow selected photos under the tags 1 and up; later
  // selections get no slot. All three buttons are enabled only when at least one photo is
  // selected.
  const size_t count = p ? p->countOfSelectedAssets() : 0;
  if (auto bar = toolbarView()) {
    for (size_t i = 0; i < QVAlbumDetailTableViewCell::kPhotosPerRow; ++i) {
      auto view = std::dynamic_pointer_cast<ui::ImageView>(bar->viewWithTag(static_cast<int64_t>(i) + 1));
      if (!view) continue;
      auto asset = p ? p->selectedAssetAtIndex(i) : nullptr;
      view->setImage(asset ? asset->thumbnail().value_or(platform::graphics::Image()) : platform::graphics::Image());
      view->setHidden(!asset);
    }
  }
  for (const auto& button : {albumDoneButton(), previewButton(), previewDoneButton()})
    if (button) button->setEnabled(count > 0);
  adjustAlbumDoneSize();
  if (auto badge = previewBadgeView()) badge->setHidden(count == 0);
  if (auto label = previewBadgeLabel()) label->setText(std::to_string(count));
}

void QVAlbumDetailViewController::adjustAlbumDoneSize() {
  auto button = albumDoneButton();
  auto p = picker();
  if (!button || !p) return;
  // The title is built from the localized format with the count first and the limit second.
  button->setTitle(
      QVAlbumLocalizedFormat(kDoneTitleKey, {std::to_string(p->countOfSelectedAssets()), std::to_string(p->maxPickCount())}));
}

void QVAlbumDetailViewController::doneButtonDidClick(const std::shared_ptr<Object>&) {
  if (auto p = picker()) p->callDelegateCommitPick();
}

void QVAlbumDetailViewController::cancelButtonDidClick(const std::shared_ptr<Object>&) {
  if (auto p = picker()) p->callDelegateCancelPick();
}

void QVAlbumDetailViewController::selectedImageDidTap(const std::shared_ptr<Object>& sender) {
  std::shared_ptr<ui::View> view = std::dynamic_pointer_cast<ui::View>(sender);
  if (auto gesture = std::dynamic_pointer_cast<ui::GestureRecognizer>(sender)) view = gesture->view();
  auto p = picker();
  if (!view || !p || view->tag() < 1) return;
  // The strip's tag minus one is the photo's index in the selection, because the slots show the
  // selection in order; an index past the end removes nothing. The grid is reloaded so that the
  // photo's mark goes away.
  p->deselectAssetFromAlbumAtIndex(static_cast<size_t>(view->tag() - 1));
  resetSeletedAlbumToolbar();
  reloadData();
}

void QVAlbumDetailViewController::previewButtonDidClick(const std::shared_ptr<Object>&) {
  auto p = picker();
  // The preview opens only when something is selected, and it shows the selected assets in the
  // order they were picked.
  if (!p || p->countOfSelectedAssets() == 0) return;
  auto preview = std::dynamic_pointer_cast<QVAlbumPreviewViewController>(
      instantiateAlbumScreen(QVAlbumPreviewViewController::kStoryboardIdentifier));
  if (!preview) return;
  preview->setAssetList(p->selectedAssets());
  p->pushViewController(preview, true);
}
