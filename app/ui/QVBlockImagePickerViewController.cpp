/*
 * Routes the picker's two delegate answers into the stored completion; when no completion is set,
 * it dismisses the picker through the screen that presented it and then refreshes that screen's
 * status bar.
 */
#include "app/ui/QVBlockImagePickerViewController.h"

#include "app/ui/QVDevice.h"
#include "platform/foundation/thread_checker.h"

using platform::ui::StatusBarStyle;

KUVARO_DEFINE_CLASS(QVBlockImagePickerViewController, platform::ui::ImagePickerController)

std::shared_ptr<QVBlockImagePickerViewController> QVBlockImagePickerViewController::create() {
  platform::assertOnMain();
  auto picker = std::make_shared<QVBlockImagePickerViewController>();
  // The cast selects the delegate base, so the picker's own didFinishPickingMedia and didCancel
  // below receive its events.
  picker->setPickerDelegate(std::static_pointer_cast<platform::ui::ImagePickerControllerDelegate>(picker));
  return picker;
}

void QVBlockImagePickerViewController::didFinishPickingMedia(platform::ui::ImagePickerController&,
                                                             const platform::Dictionary& info) {
  if (completion_) {
    auto completion = completion_;  // the block may replace itself
    completion(false, info);
    return;
  }
  dismissSelf();
}

void QVBlockImagePickerViewController::didCancel(platform::ui::ImagePickerController&) {
  if (completion_) {
    // Copied for the same reason as in didFinishPickingMedia; a cancel passes an empty dictionary.
    auto completion = completion_;
    completion(true, {});
    return;
  }
  dismissSelf();
}

void QVBlockImagePickerViewController::dismissSelf() {
  auto presenting = presentingViewController();
  if (!presenting) return;
  std::weak_ptr<platform::ui::ViewController> weak = presenting;
  // The presenting screen is held weakly, so a screen released before the animation ends is
  // skipped rather than kept alive.
  presenting->dismissViewController(true, [weak] {
    if (auto p = weak.lock()) p->setNeedsStatusBarAppearanceUpdate();
  });
}

StatusBarStyle QVBlockImagePickerViewController::preferredStatusBarStyle() const {
  // Light status bar content above major version 6: a system version of 7 gives lightContent, and
  // 6 gives defaultStyle.
  return QVDevice::majorSystemVersion() > 6 ? StatusBarStyle::lightContent : StatusBarStyle::defaultStyle;
}
