#pragma once
// The system image picker (camera or photo library) reporting through one
// completion instead of a delegate: (cancelled, media dictionary). With a
// completion the picker never dismisses itself (its caller, or the wrapper of
// QVFlowUtil's picker starters, does); without one it dismisses itself,
// animated, and then lets the screen that presented it update its status bar.
// Main thread only.

#include <functional>
#include <memory>

#include "platform/foundation/value.h"
#include "platform/ui/image_picker.h"

class QVBlockImagePickerViewController : public platform::ui::ImagePickerController,
                                         public platform::ui::ImagePickerControllerDelegate {
 public:
  // Cancelled, and the media dictionary (empty on cancel).
  using Completion = std::function<void(bool cancelled, const platform::Dictionary& info)>;

  // The picker becomes its own delegate.
  static std::shared_ptr<QVBlockImagePickerViewController> create();

  const Completion& completion() const { return completion_; }
  void setCompletion(Completion c) { completion_ = std::move(c); }

  void didFinishPickingMedia(platform::ui::ImagePickerController& picker, const platform::Dictionary& info) override;
  void didCancel(platform::ui::ImagePickerController& picker) override;

  platform::ui::StatusBarStyle preferredStatusBarStyle() const override;
  bool prefersStatusBarHidden() const override { return false; }
  platform::ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override {
    return platform::ui::StatusBarAnimation::slide;
  }

  KUVARO_CLASS(QVBlockImagePickerViewController)

 private:
  void dismissSelf();
  Completion completion_;
};
