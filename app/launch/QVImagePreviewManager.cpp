/*
 * Shows pictures full screen: showImages puts a black background and the viewer on the window,
 * then animates the viewer from its thumbnail's frame to full size while both fade in. A tap on a
 * page runs the reverse into that page's thumbnail and then removes both views. A long press opens
 * a sheet whose first button writes the current page as a PNG file. The manager is the viewer's
 * delegate and keeps the viewer, the background and the thumbnail list between these calls; the
 * background is made once and reused on later shows.
 */
#include "app/launch/QVImagePreviewManager.h"

#include <mutex>

#include "app/ui/QVApplication.h"
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "platform/graphics/codec.h"

using platform::graphics::AffineTransform;
using platform::graphics::Color;
using platform::graphics::Point;
using platform::ui::View;

namespace {

// Process-wide holder of the single manager; resetForTesting clears it through this same slot.
platform::SingleInstance<QVImagePreviewManager>& sharedSlot() {
  static platform::SingleInstance<QVImagePreviewManager> slot("QVImagePreviewManager",
                                                              &QVImagePreviewManager::resetForTesting);
  return slot;
}

std::shared_ptr<platform::ui::Window> window() { return QVApplication::sharedApplication()->window(); }

// The center of the view's bounds, converted to window coordinates (a nullptr target means the
// window).
Point centerInWindow(const View& view) {
  const auto b = view.bounds();
  return view.convertPoint({b.origin.x + b.size.width * 0.5, b.origin.y + b.size.height * 0.5}, nullptr);
}

void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

}  // namespace

std::shared_ptr<QVImagePreviewManager> QVImagePreviewManager::defaultManager() {
  return sharedSlot().instance();
}

void QVImagePreviewManager::resetForTesting() { sharedSlot().reset(); }

// Scales the viewer by thumbnail size over viewer size and shifts it by the gap between the two
// centers. Example: a thumbnail of 80x60 centered at (40,100) and a viewer of 320x480 centered at
// (160,240) give scale (0.25, 0.125) and shift (-120, -140). A missing thumbnail or a viewer with
// no width or height gives a zero scale, which shrinks the viewer to a point.
AffineTransform QVImagePreviewManager::growTransform(const View* thumbnail, const View& viewer) {
  const auto v = viewer.bounds().size;
  if (!thumbnail || v.width <= 0 || v.height <= 0) return AffineTransform::scaling(0, 0);
  const auto t = thumbnail->bounds().size;
  const Point from = centerInWindow(*thumbnail), to = centerInWindow(viewer);
  AffineTransform grow = AffineTransform::scaling(t.width / v.width, t.height / v.height);
  grow.tx = from.x - to.x;
  grow.ty = from.y - to.y;
  return grow;
}

void QVImagePreviewManager::showImages(std::vector<QVImageSource> images, int64_t index,
                                       std::vector<std::shared_ptr<View>> fromViewList) {
  platform::assertOnMain();
  auto win = window();
  if (!win) return;
  // Made once and kept; a dismiss only takes it off the window.
  if (!backgroundView_) {
    backgroundView_ = View::make(win->bounds());
    backgroundView_->setBackgroundColor(Color::black());
  }
  // The images are passed only when a new viewer is made; a viewer still held from before is
  // reused as it is.
  if (!imageListView_) imageListView_ = QVImageListView::create(win->bounds(), std::move(images));
  fromViewList_ = std::move(fromViewList);
  auto viewer = imageListView_;
  viewer->setBackgroundColor(Color::clear());
  viewer->setCurrentPageIndex(index);
  viewer->setShowPageIndicator(true);
  viewer->setShowLoadingIndicator(true);
  viewer->setDelegate(std::static_pointer_cast<QVImageListViewDelegate>(shared_from_this()));

  // Past the list the picture only fades in; with no list it grows from the origin.
  std::shared_ptr<View> thumbnail;
  if (!fromViewList_.empty())
    thumbnail = index >= 0 && index < static_cast<int64_t>(fromViewList_.size()) ? fromViewList_[index] : viewer;
  // Identity first, and the view added to the window before measuring, so growTransform sees the
  // viewer's full-screen place and no transform left from an earlier show.
  viewer->setTransform(AffineTransform());
  win->addSubview(backgroundView_);
  win->addSubview(viewer);
  viewer->setTransform(thumbnail == viewer ? AffineTransform() : growTransform(thumbnail.get(), *viewer));
  // Touches stay off until the grow animation ends; the completion holds the window weakly, so it
  // does not keep the window alive.
  win->setUserInteractionEnabled(false);
  viewer->setAlpha(0);
  backgroundView_->setAlpha(0);
  post(kStartShowImagesNotification);
  QVApplication::sharedApplication()->setStatusBarHidden(true, platform::ui::StatusBarStyle::defaultStyle,
                                                         platform::ui::StatusBarAnimation::fade, kAnimationDuration);
  auto background = backgroundView_;
  std::weak_ptr<platform::ui::Window> weakWindow = win;
  View::animate(
      kAnimationDuration,
      [viewer, background] {
        viewer->setAlpha(1);
        background->setAlpha(1);
        viewer->setTransform(AffineTransform());
      },
      [weakWindow](bool) {
        if (auto w = weakWindow.lock()) w->setUserInteractionEnabled(true);
      });
}

void QVImagePreviewManager::imageListViewDidTapPageAtIndex(QVImageListView&, int64_t index) {
  auto viewer = imageListView_;
  auto win = window();
  if (!viewer || !win) return;
  // An index out of range, which is every index when the list is empty, gives the viewer itself,
  // so the picture fades out without shrinking.
  std::shared_ptr<View> thumbnail =
      index >= 0 && index < static_cast<int64_t>(fromViewList_.size()) ? fromViewList_[index] : viewer;
  const AffineTransform shrink =
      thumbnail == viewer ? AffineTransform() : growTransform(thumbnail.get(), *viewer);
  post(kEndShowImagesNotification);
  QVApplication::sharedApplication()->resetStatusBarWithAnimated(true, kAnimationDuration);
  win->setUserInteractionEnabled(false);
  auto background = backgroundView_;
  // Held weakly so the animation's completion does not keep the manager alive.
  std::weak_ptr<QVImagePreviewManager> weak = shared_from_this();
  std::weak_ptr<platform::ui::Window> weakWindow = win;
  View::animate(
      kAnimationDuration,
      [viewer, background, shrink] {
        viewer->setAlpha(0);
        if (background) background->setAlpha(0);
        viewer->setTransform(shrink);
      },
      [weak, weakWindow, viewer, background](bool) {
        viewer->setDelegate({});
        viewer->removeFromSuperview();
        if (background) background->removeFromSuperview();
        // Cleared only if no newer show has replaced the viewer during the animation; the
        // background stays held for reuse.
        if (auto self = weak.lock(); self && self->imageListView_ == viewer) self->imageListView_.reset();
        if (auto w = weakWindow.lock()) w->setUserInteractionEnabled(true);
      });
}

void QVImagePreviewManager::imageListViewDidLongPressPageAtIndex(QVImageListView& view, int64_t) {
  // The save button gets index 0 and cancel index 1; actionSheetClickedButtonAtIndex acts only on
  // 0.
  auto sheet = std::make_shared<QVBlockActionSheet>(std::string());
  sheet->addButtonWithTitle("保存照片");
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  std::weak_ptr<QVImagePreviewManager> weak = shared_from_this();
  sheet->setBlock(
      [weak](QVBlockActionSheet&, int index) {
        if (auto self = weak.lock()) self->actionSheetClickedButtonAtIndex(index);
      },
      0);
  sheet->showInView(std::static_pointer_cast<View>(view.shared_from_this()));
}

void QVImagePreviewManager::actionSheetClickedButtonAtIndex(int index) {
  if (index == 0) savePhoto();
}

void QVImagePreviewManager::savePhoto() {
  auto viewer = imageListView_;
  auto image = viewer ? viewer->imageAtIndex(viewer->currentPageIndex()) : nullptr;
  if (!image) return;
  const auto folder = platform::AppHome::documents() / "Saved Photos";
  // The file name is the current time in whole milliseconds: for example, 12.3456 seconds gives
  // "12345.png".
  const auto name = std::to_string(static_cast<int64_t>(platform::Clock::current().now().secondsSince1970 * 1000));
  // An empty encoding skips both the folder creation and the write and reports failure.
  const auto png = platform::graphics::encodePNG(*image);
  // The album's answer is the write itself, known at once: a failed save must
  // not read as a saved one.
  const bool saved = !png.empty() && platform::files::createDirectory(folder) &&
                     platform::files::writeFileAtomically(folder / (name + ".png"), png);
  platform::DispatchQueue::main()->async([saved] { QVToast::showWithText(saved ? "保存成功" : "保存失败"); });
}
