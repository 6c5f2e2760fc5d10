#pragma once
// The system image picker: the camera or the photo library as a screen that
// is presented like any other and answers its delegate with the media
// dictionary of the picture taken or chosen, or with a cancel.
//
// There is no camera sensor and no library browser here. What the person
// takes or chooses is handed to the picker on screen: pickImage() (tests,
// the kuvaro front's "photo FILE") stands for the shutter or the choice,
// cancel() for the cancel button. Which sources and cameras the device has
// are settings (all of them unless said otherwise).
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/graphics/image.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

// Keys of the media dictionary.
inline constexpr const char* kPickerMediaType = "platform.picker.mediaType";          // kMediaTypeImage
inline constexpr const char* kPickerOriginalImage = "platform.picker.originalImage";  // an ImageObject
inline constexpr const char* kPickerEditedImage = "platform.picker.editedImage";      // an ImageObject
inline constexpr const char* kPickerReferenceURL = "platform.picker.referenceURL";    // text, library only
// The one media type: still images.
inline constexpr const char* kMediaTypeImage = "public.image";

// An image held in a Value (dictionaries, arrays).
class ImageObject : public Object {
 public:
  ImageObject() = default;
  explicit ImageObject(graphics::Image image) : image_(std::move(image)) {}
  const graphics::Image& image() const { return image_; }
  // The image a value holds, or none.
  static std::optional<graphics::Image> from(const Value& value);
  static Value value(graphics::Image image);
  KUVARO_CLASS(ImageObject)

 private:
  graphics::Image image_;
};

class ImagePickerController;

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void didFinishPickingMedia(ImagePickerController& picker, const Dictionary& info) = 0;
  virtual void didCancel(ImagePickerController& picker) = 0;
};

class ImagePickerController : public NavigationController {
 public:
  enum class SourceType { photoLibrary = 0, camera = 1, savedPhotosAlbum = 2 };
  enum class CameraDevice { rear = 0, front = 1 };

  ImagePickerController();

  // Device facts.
  static bool isSourceTypeAvailable(SourceType type);
  static void setSourceTypeAvailable(SourceType type, bool available);
  static bool isCameraDeviceAvailable(CameraDevice device);
  static void setCameraDeviceAvailable(CameraDevice device, bool available);
  // {kMediaTypeImage} for an available source, else none.
  static std::vector<std::string> availableMediaTypes(SourceType type);
  static void resetForTesting();

  SourceType sourceType() const { return sourceType_; }
  void setSourceType(SourceType t);
  const std::vector<std::string>& mediaTypes() const { return mediaTypes_; }
  void setMediaTypes(std::vector<std::string> types) { mediaTypes_ = std::move(types); }
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool e) { allowsEditing_ = e; }
  bool showsCameraControls() const { return showsCameraControls_; }
  void setShowsCameraControls(bool s) { showsCameraControls_ = s; }
  CameraDevice cameraDevice() const { return cameraDevice_; }
  void setCameraDevice(CameraDevice d);
  std::shared_ptr<ImagePickerControllerDelegate> pickerDelegate() const { return pickerDelegate_.lock(); }
  void setPickerDelegate(std::weak_ptr<ImagePickerControllerDelegate> d) { pickerDelegate_ = std::move(d); }

  // The person takes (camera) or chooses (library) `image`. The delegate gets
  // the media type, the original image, with editing allowed the edited one
  // (the whole picture: the person keeps the crop frame as offered) and, for
  // a library picture that has one, its reference URL. False when the picker
  // takes no still images.
  bool pickImage(const graphics::Image& image, const std::optional<std::string>& referenceURL = std::nullopt);
  // The cancel button.
  void cancel();

  // The front-most picker presented in the key window, or none.
  static std::shared_ptr<ImagePickerController> visiblePicker();

  KUVARO_CLASS(ImagePickerController)

 private:
  void refreshTitle();
  SourceType sourceType_ = SourceType::photoLibrary;
  std::vector<std::string> mediaTypes_{kMediaTypeImage};
  bool allowsEditing_ = false;
  bool showsCameraControls_ = true;
  CameraDevice cameraDevice_ = CameraDevice::rear;
  std::weak_ptr<ImagePickerControllerDelegate> pickerDelegate_;
  std::shared_ptr<ViewController> page_;
};

}  // namespace platform::ui
