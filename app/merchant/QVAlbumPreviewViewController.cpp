/*
 * Shows the picker's selected assets as full-screen pages and keeps a per-photo full-size flag in
 * the picker, keyed by each asset's URL. configureView loads every page's image and renders page
 * 0. Paging and viewWillAppear both go through showPage, which sets the current URL and size text
 * and reads the stored flag back. The flag action writes the toggled value under that URL. Taps
 * hand off to setBarsHidden.
 */
#include "app/merchant/QVAlbumPreviewViewController.h"

#include <algorithm>

#include "app/merchant/QVAlbumImageUtils.h"
#include "platform/ui/nib.h"

namespace ui = platform::ui;

KUVARO_DEFINE_CLASS(QVAlbumPreviewViewController, QVViewController)

namespace {

// Runs once at static initialisation and binds the outlet and action names used by the layout to
// this class's setters and handlers.
const bool kAlbumPreviewViewControllerRegistered = [] {
  using C = QVAlbumPreviewViewController;
  ui::registerOutlet("imageListView", &C::setImageListView);
  ui::registerOutlet("fullSizeFlagView", &C::setFullSizeFlagView);
  ui::registerOutlet("fullSizeFlagLabel", &C::setFullSizeFlagLabel);
  ui::registerOutlet("toolbarView", &C::setToolbarView);
  ui::registerAction("didChangeFullSize:", &C::didChangeFullSize);
  ui::registerAction("doneButtonDidClick:", &C::doneButtonDidClick);
  return true;
}();

}  // namespace

std::shared_ptr<QVAlbumPickerViewController> QVAlbumPreviewViewController::picker() const {
  // Null whenever the navigation controller is not an album picker; every caller then skips
  // reading or storing flags.
  return std::dynamic_pointer_cast<QVAlbumPickerViewController>(navigationController());
}

void QVAlbumPreviewViewController::configureView() {
  QVViewController::configureView();
  // The photos are dark-framed: a black bar while the preview is shown.
  setNavbarColor(platform::graphics::Color::black());
  auto list = imageListView();
  if (!list || assetList_.empty()) return;
  std::vector<QVImageSource> images;
  for (const auto& asset : assetList_) {
    // A null asset or a missing full-screen image still adds a page, as an empty std::monostate
    // source, so page indexes stay equal to indexes into assetList_.
    auto representation = asset ? asset->defaultRepresentation() : nullptr;
    auto image = representation ? representation->fullScreenImage() : std::nullopt;
    if (image) {
      images.emplace_back(std::make_shared<const platform::graphics::Image>(std::move(*image)));
    } else {
      images.emplace_back(std::monostate{});
    }
  }
  // The list holds only a weak reference, so it never keeps this controller alive.
  list->setDelegate(std::weak_ptr<QVImageListViewDelegate>(selfAs<QVAlbumPreviewViewController>()));
  list->setImageList(std::move(images));
  list->reloadData();
  // The first photo's own flag, as paging would show it: a preview opened
  // again over the same selection shows what was stored, not the layout's state.
  showPage(0);
}

void QVAlbumPreviewViewController::showPage(size_t index) {
  // Past-the-end pages are ignored, which also covers an empty asset list.
  if (index >= assetList_.size()) return;
  const auto& asset = assetList_[index];
  auto representation = asset ? asset->defaultRepresentation() : nullptr;
  // A missing representation gives 0 bytes, which setAssetSize turns into no size text.
  setAssetSize(representation ? representation->size() : 0);
  currentURL_ = QVAlbumPickerViewController::assetURLWithAsset(asset);
  auto p = picker();
  const platform::Value flag =
      p ? p->propertyForKey(QVAlbumPickerViewController::kIsFullSizeKey, currentURL_) : platform::Value();
  // Anything but a stored true, including no picker or no entry yet, shows the flag off.
  setFullSizeFlag(flag.isBool() && flag.asBool());
}

void QVAlbumPreviewViewController::viewWillAppear(bool animated) {
  QVViewController::viewWillAppear(animated);
  setNavbarColor(platform::graphics::Color::black());
  // configureView ran before the picker held this screen: read its flag now.
  if (auto list = imageListView(); list && !assetList_.empty())
    showPage(static_cast<size_t>(std::max<int64_t>(0, list->currentPageIndex())));
}

void QVAlbumPreviewViewController::viewWillDisappear(bool animated) {
  QVViewController::viewWillDisappear(animated);
  setNavbarColor(platform::graphics::Color::black());
}

void QVAlbumPreviewViewController::imageListViewDidMoveToPageAtIndex(QVImageListView&, int64_t index) {
  if (index >= 0) showPage(static_cast<size_t>(index));
}

void QVAlbumPreviewViewController::imageListViewDidTapPageAtIndex(QVImageListView&, int64_t) {
  setBarsHidden(!barsHidden_);
}

void QVAlbumPreviewViewController::setAssetSize(int64_t bytes) {
  currentAssetSize_ = QVAlbumImageUtils::fileSizeText(bytes);
}

void QVAlbumPreviewViewController::didChangeFullSize(const std::shared_ptr<Object>&) {
  auto label = fullSizeFlagLabel();
  // Toggles what the label shows; with no label bound, the flag is always turned on.
  const bool on = !(label && label->isHighlighted());
  setFullSizeFlag(on);
  if (auto p = picker()) p->setProperty(platform::Value(on), QVAlbumPickerViewController::kIsFullSizeKey, currentURL_);
}

void QVAlbumPreviewViewController::setFullSizeFlag(bool on) {
  if (auto mark = fullSizeFlagView()) mark->setHighlighted(on);
  auto label = fullSizeFlagLabel();
  if (!label) return;
  label->setHighlighted(on);
  // The size text appears only while the flag is on and the current asset has a known size.
  if (on && currentAssetSize_) {
    label->setText(QVAlbumLocalizedFormat(kFileSizeKey, {*currentAssetSize_}));
  } else {
    label->setText(QVAlbumLocalizedFormat(kNoFileSizeKey, {}));
  }
}

void QVAlbumPreviewViewController::doneButtonDidClick(const std::shared_ptr<Object>&) {
  if (auto p = picker()) p->callDelegateCommitPick();
}

void QVAlbumPreviewViewController::setBarsHidden(bool hidden) {
  // Repeating the current state returns early, so no status bar update or animation runs.
  if (hidden == barsHidden_) return;
  barsHidden_ = hidden;
  setNeedsStatusBarAppearanceUpdate();
  if (auto nav = navigationController()) nav->setNavigationBarHidden(hidden, true);
  auto bar = toolbarView();
  auto root = viewIfLoaded();
  if (!bar || !root) return;
  // The toolbar slides off below the root view or sits flush with its bottom; with height 600 and
  // a 44-point bar, y becomes 600 when hidden and 556 when shown.
  const double height = root->bounds().size.height;
  // Captured weakly so the animation block does not keep the toolbar alive; the block does nothing
  // if the bar is gone.
  std::weak_ptr<ui::View> weakBar = bar;
  ui::View::animate(kBarsDuration, [weakBar, hidden, height] {
    auto b = weakBar.lock();
    if (!b) return;
    auto frame = b->frame();
    frame.origin.y = hidden ? height : height - frame.size.height;
    b->setFrame(frame);
  });
}
