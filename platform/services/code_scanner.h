#pragma once
// The camera as a code scanner: the video camera and its permission, a
// capture session with one camera input and a metadata output that reports
// the codes it detects, and a preview view.
//
// There is no image sensor here. What the camera "sees" is handed to it:
// Camera::showCodes() (tests, the kuvaro front) puts codes in front of every
// running session, and each session's metadata output passes on those of the
// kinds it was asked for whose centre lies in its rect of interest, on the
// serial queue its delegate named.
//
// Whether the device has a camera, and what the person answered when asked
// for it, are settings of the camera (a camera, access granted, unless said
// otherwise). Without a camera, or with access denied or restricted, no input
// can be made: the error says why.
//
// Sessions, outputs and preview views are used on the main thread; the
// delegate runs on its queue; showCodes() may be called from any thread but
// the delegate queues.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/graphics/geometry.h"
#include "platform/ui/view.h"

namespace platform::capture {

// Kinds of code a metadata output can report.
inline constexpr const char* kMetadataObjectTypeQRCode = "org.iso.QRCode";
inline constexpr const char* kMetadataObjectTypeEAN13Code = "org.gs1.EAN-13";
inline constexpr const char* kMetadataObjectTypeEAN8Code = "org.gs1.EAN-8";
inline constexpr const char* kMetadataObjectTypeCode128Code = "org.iso.Code128";

inline constexpr std::string_view kCaptureErrorDomain = "platform.capture";
inline constexpr int64_t kErrorNoCamera = -11814;      // the device has no video camera
inline constexpr int64_t kErrorAccessDenied = -11852;  // the person refused (or may not grant) access

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

// The device's camera and its permission. Process-wide.
class Camera {
 public:
  static bool isAvailable();
  static void setAvailable(bool available);
  static AuthorizationStatus authorizationStatus();
  // What the person answered; notDetermined becomes authorized once an input
  // is made (the person agrees when asked).
  static void setAuthorizationStatus(AuthorizationStatus status);
  // A camera, access not yet asked for.
  static void resetForTesting();
};

// One code in the picture. `bounds` is where it lies, in fractions of the
// capture frame (0..1 each way).
struct MetadataObject {
  std::string type;
  std::string stringValue;
  graphics::Rect bounds{0.4, 0.4, 0.2, 0.2};
};

class CaptureDevice {
 public:
  // The back camera; nullptr when the device has none.
  static std::shared_ptr<CaptureDevice> defaultVideoDevice();
  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& localizedName() const { return name_; }

 private:
  std::string uniqueID_ = "camera.back";
  std::string name_ = "Back Camera";
};

class CaptureDeviceInput {
 public:
  // An input from the device; nullptr and the reason in *error when there is
  // no device or access is denied or restricted.
  static std::shared_ptr<CaptureDeviceInput> deviceInputWithDevice(const std::shared_ptr<CaptureDevice>& device,
                                                                   Error* error = nullptr);
  const std::shared_ptr<CaptureDevice>& device() const { return device_; }

 private:
  std::shared_ptr<CaptureDevice> device_;
};

class MetadataOutput;

class MetadataOutputObjectsDelegate {
 public:
  virtual ~MetadataOutputObjectsDelegate() = default;
  // The codes of one picture, on the delegate's queue.
  virtual void captureOutput(MetadataOutput& output, const std::vector<MetadataObject>& objects) = 0;
};

class CaptureSession;

class MetadataOutput : public std::enable_shared_from_this<MetadataOutput> {
 public:
  // Held weakly; called on `queue`, which must be a serial queue.
  void setMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                  std::shared_ptr<DispatchQueue> queue);
  std::shared_ptr<MetadataOutputObjectsDelegate> metadataObjectsDelegate() const;
  std::shared_ptr<DispatchQueue> metadataObjectsCallbackQueue() const;

  // Every kind above once the output is in a session with a camera input;
  // none before.
  std::vector<std::string> availableMetadataObjectTypes() const;
  // Kinds not available now are left out.
  void setMetadataObjectTypes(const std::vector<std::string>& types);
  std::vector<std::string> metadataObjectTypes() const;
  // Fractions of the capture frame; the whole frame by default.
  graphics::Rect rectOfInterest() const;
  void setRectOfInterest(const graphics::Rect& rect);

 private:
  friend class CaptureSession;
  friend size_t showCodes(const std::vector<MetadataObject>& objects);
  // The objects this output reports of those seen, in order.
  std::vector<MetadataObject> accepted(const std::vector<MetadataObject>& seen) const;

  mutable Mutex mutex_;
  std::weak_ptr<MetadataOutputObjectsDelegate> delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<DispatchQueue> queue_ GUARDED_BY(mutex_);
  std::vector<std::string> types_ GUARDED_BY(mutex_);
  graphics::Rect rectOfInterest_ GUARDED_BY(mutex_){0, 0, 1, 1};
  std::weak_ptr<CaptureSession> session_ GUARDED_BY(mutex_);
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  static std::shared_ptr<CaptureSession> create();
  ~CaptureSession();

  // One camera input a session.
  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  void addInput(const std::shared_ptr<CaptureDeviceInput>& input);
  bool canAddOutput(const std::shared_ptr<MetadataOutput>& output) const;
  void addOutput(const std::shared_ptr<MetadataOutput>& output);
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;
  std::vector<std::shared_ptr<MetadataOutput>> outputs() const;

  void startRunning();
  void stopRunning();
  bool isRunning() const;

  // The sessions running now, oldest first.
  static std::vector<std::shared_ptr<CaptureSession>> runningSessions();

 private:
  CaptureSession() = default;
  mutable Mutex mutex_;
  std::shared_ptr<CaptureDeviceInput> input_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<MetadataOutput>> outputs_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
};

// Puts the codes in front of the camera: every running session's outputs
// report what they accept. Returns once each delegate call this caused has
// run on its queue; answers how many sessions were running (0: nothing saw
// the codes).
size_t showCodes(const std::vector<MetadataObject>& objects);

enum class VideoGravity { resizeAspect, resizeAspectFill, resize };

// What the camera films, as a view: dark while its session runs.
class VideoPreviewView : public ui::View {
 public:
  std::shared_ptr<CaptureSession> session() const { return session_; }
  void setSession(std::shared_ptr<CaptureSession> session) { session_ = std::move(session); }
  VideoGravity videoGravity() const { return gravity_; }
  void setVideoGravity(VideoGravity g) { gravity_ = g; }

  void draw(graphics::BitmapContext& ctx) const override;
  // "camera preview (scanning)" while the session runs, else "camera preview
  // (off)"; then what lies over it.
  void describe(ui::ScreenDescription& out) const override;

  KUVARO_CLASS(VideoPreviewView)

 private:
  std::shared_ptr<CaptureSession> session_;
  VideoGravity gravity_ = VideoGravity::resizeAspect;
};

}  // namespace platform::capture
