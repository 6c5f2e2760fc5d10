/*
 * Implements the picker as a navigation controller with a single page whose title and hint label
 * follow the source type and camera device. Which sources and cameras exist is a set of
 * process-wide flags, all true by default; each setter calls registerReset before writing a flag,
 * and resetForTesting restores the defaults. pickImage() builds the media dictionary and cancel()
 * reports a cancel, both to a weakly held delegate. visiblePicker() walks the key window's
 * presentation chain.
 */
#include "platform/ui/image_picker.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/controls.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(ImageObject, platform::Object)
KUVARO_DEFINE_CLASS(ImagePickerController, NavigationController)

namespace {

// Flags of the simulated device, all true until a setter changes them.
struct DeviceSources {
  bool library = true, camera = true, saved = true, rear = true, front = true;
};
// A function-local static, made on first use and shared by every picker.
DeviceSources& sources() {
  static DeviceSources s;
  return s;
}

// Runs on each flag write, so resetForTesting is listed with Lifecycle under the class name before
// any flag leaves its default.
void registerReset() { Lifecycle::add("ImagePickerController", &ImagePickerController::resetForTesting); }

// Returns a reference so setters write through it; photoLibrary, and any value outside the enum,
// use the library flag.
bool& sourceFlag(ImagePickerController::SourceType type) {
  switch (type) {
    case ImagePickerController::SourceType::camera: return sources().camera;
    case ImagePickerController::SourceType::savedPhotosAlbum: return sources().saved;
    case ImagePickerController::SourceType::photoLibrary: break;
  }
  return sources().library;
}

// The one page of the picker: what the camera films, or the library's photos.
std::shared_ptr<ViewController> makePage() {
  // The view fills the screen, and the hint label is its only Label subview, which refreshTitle
  // finds by type.
  auto page = std::make_shared<ViewController>();
  auto view = View::make(Screen::bounds());
  view->setBackgroundColor(Color::black());
  auto hint = std::make_shared<Label>(Rect(20, 200, Screen::bounds().width() - 40, 40));
  hint->setTextColor(Color::white());
  hint->setTextAlignment(TextAlignment::center);
  view->addSubview(hint);
  page->setView(view);
  return page;
}

}  // namespace

// Gives none when the value holds no object or an object of another class.
std::optional<graphics::Image> ImageObject::from(const Value& value) {
  auto object = std::dynamic_pointer_cast<ImageObject>(value.object());
  if (!object) return std::nullopt;
  return object->image();
}

Value ImageObject::value(graphics::Image image) {
  return Value(std::shared_ptr<Object>(std::make_shared<ImageObject>(std::move(image))));
}

// makePage builds the root page before the base constructor runs; page_ then takes it back from
// the stack.
ImagePickerController::ImagePickerController() : NavigationController(makePage()) {
  platform::assertOnMain();
  page_ = viewControllers().front();
  refreshTitle();
  // The button captures the page weakly and finds the picker through the page's navigation
  // controller at tap time, so the closure holds no strong reference back to the page that owns
  // the button.
  std::weak_ptr<ViewController> weakPage = page_;
  page_->navigationItem()->setRightBarButtonItem(std::make_shared<BarButtonItem>("取消", [weakPage](BarButtonItem&) {
    auto page = weakPage.lock();
    if (auto picker = std::dynamic_pointer_cast<ImagePickerController>(page ? page->navigationController() : nullptr))
      picker->cancel();
  }));
}

// Static: answers from the shared flags, not from any picker.
bool ImagePickerController::isSourceTypeAvailable(SourceType type) { return sourceFlag(type); }
void ImagePickerController::setSourceTypeAvailable(SourceType type, bool available) {
  registerReset();
  sourceFlag(type) = available;
}

bool ImagePickerController::isCameraDeviceAvailable(CameraDevice device) {
  // A camera device counts only when the camera source does: with the camera source off, both
  // front and rear report false.
  if (!sources().camera) return false;
  return device == CameraDevice::front ? sources().front : sources().rear;
}

void ImagePickerController::setCameraDeviceAvailable(CameraDevice device, bool available) {
  registerReset();
  (device == CameraDevice::front ? sources().front : sources().rear) = available;
}

std::vector<std::string> ImagePickerController::availableMediaTypes(SourceType type) {
  if (!isSourceTypeAvailable(type)) return {};
  return {kMediaTypeImage};
}

void ImagePickerController::resetForTesting() { sources() = DeviceSources{}; }

// Both setters refresh the page at once, so the title and hint follow every change.
void ImagePickerController::setSourceType(SourceType t) {
  sourceType_ = t;
  refreshTitle();
}

void ImagePickerController::setCameraDevice(CameraDevice d) {
  cameraDevice_ = d;
  refreshTitle();
}

// The title and hint depend only on the source type and camera device; showsCameraControls plays
// no part.
void ImagePickerController::refreshTitle() {
  const bool camera = sourceType_ == SourceType::camera;
  page_->setTitle(camera ? "相机" : "照片");
  for (const auto& sub : page_->view()->subviews()) {
    if (auto hint = std::dynamic_pointer_cast<Label>(sub)) {
      hint->setText(camera ? (cameraDevice_ == CameraDevice::front ? "取景中（前置摄像头）" : "取景中（后置摄像头）")
                           : "请选择一张照片");
    }
  }
}

// Returns false for an empty image or when mediaTypes_ lacks kMediaTypeImage, for example after
// setMediaTypes({}); the availability flags are not consulted here.
bool ImagePickerController::pickImage(const graphics::Image& image, const std::optional<std::string>& referenceURL) {
  if (image.isEmpty() ||
      std::find(mediaTypes_.begin(), mediaTypes_.end(), std::string(kMediaTypeImage)) == mediaTypes_.end()) {
    return false;
  }
  Dictionary info;
  info.set(kPickerMediaType, Value(std::string(kMediaTypeImage)));
  info.set(kPickerOriginalImage, ImageObject::value(image));
  // The edited image is the whole picture turned upright, not a crop.
  if (allowsEditing_) info.set(kPickerEditedImage, ImageObject::value(image.upright()));
  // A camera picture never carries a reference URL, even when one is passed.
  if (referenceURL && sourceType_ != SourceType::camera) info.set(kPickerReferenceURL, Value(*referenceURL));
  // Holds the picker while the delegate runs, since the delegate may dismiss it and drop its last
  // other owner.
  auto keep = selfAs<ImagePickerController>();
  if (auto d = pickerDelegate()) d->didFinishPickingMedia(*this, info);
  return true;
}

void ImagePickerController::cancel() {
  auto keep = selfAs<ImagePickerController>();
  if (auto d = pickerDelegate()) d->didCancel(*this);
}

// Follows presentedViewController from the root and keeps the last picker met, which is the
// front-most; the guard stops after 64 steps if the chain loops.
std::shared_ptr<ImagePickerController> ImagePickerController::visiblePicker() {
  auto window = Application::shared()->keyWindow();
  std::shared_ptr<ViewController> vc = window ? window->rootViewController() : nullptr;
  std::shared_ptr<ImagePickerController> found;
  for (int guard = 0; vc && guard < 64; ++guard) {
    if (auto picker = std::dynamic_pointer_cast<ImagePickerController>(vc)) found = picker;
    vc = vc->presentedViewController();
  }
  return found;
}

}  // namespace platform::ui
