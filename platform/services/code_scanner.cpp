/*
 * Emulates a camera and code scanning: one process-wide camera state holds availability, the
 * authorisation status and the list of running sessions, while sessions, inputs and metadata
 * outputs are wired together on the main thread. An output offers types only once its session has
 * a device input, so setMetadataObjectTypes keeps nothing before addInput and addOutput.
 * startRunning puts a session on the camera's list, and stopRunning or its destructor takes it
 * off. showCodes stands in for the camera seeing codes: it hands each running session's outputs
 * the objects they accept and delivers them on their callback queues before returning.
 */
#include "platform/services/code_scanner.h"

#include <algorithm>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/thread_checker.h"

namespace platform::capture {

namespace {

// The types every output offers once its session has an input; built once and never freed.
const std::vector<std::string>& knownTypes() {
  static const std::vector<std::string> types = {kMetadataObjectTypeQRCode, kMetadataObjectTypeEAN13Code,
                                                 kMetadataObjectTypeEAN8Code, kMetadataObjectTypeCode128Code};
  return types;
}

struct CameraState {
  Mutex mutex;
  bool available GUARDED_BY(mutex) = true;
  AuthorizationStatus status GUARDED_BY(mutex) = AuthorizationStatus::notDetermined;
  // The running sessions, oldest first; a session takes itself out (by its
  // address, never by making its weak reference live under the lock).
  std::vector<std::pair<const CaptureSession*, std::weak_ptr<CaptureSession>>> running GUARDED_BY(mutex);
};

// Never destroyed: a screen destroyed while the process exits still stops its
// session, after the static objects are gone.
CameraState& camera() {
  static CameraState* state = new CameraState;
  return *state;
}

// Matches by address only, so it also works from the destructor, when the weak reference can no
// longer be locked; an address not in the list leaves it unchanged.
void removeRunning(const CaptureSession* session) {
  MutexLock lock(camera().mutex);
  auto& running = camera().running;
  running.erase(std::remove_if(running.begin(), running.end(), [session](const auto& e) { return e.first == session; }),
                running.end());
}

// Registers Camera::resetForTesting under "Camera"; each setter and factory that changes camera
// state calls it first.
void registerReset() { Lifecycle::add("Camera", &Camera::resetForTesting); }

Error captureError(int64_t code, std::string description) {
  return Error::withDescription(std::string(kCaptureErrorDomain), code, std::move(description));
}

}  // namespace

// ---- Camera

bool Camera::isAvailable() {
  MutexLock lock(camera().mutex);
  return camera().available;
}

void Camera::setAvailable(bool available) {
  registerReset();
  MutexLock lock(camera().mutex);
  camera().available = available;
}

AuthorizationStatus Camera::authorizationStatus() {
  MutexLock lock(camera().mutex);
  return camera().status;
}

void Camera::setAuthorizationStatus(AuthorizationStatus status) {
  registerReset();
  MutexLock lock(camera().mutex);
  camera().status = status;
}

// Empties the running list without calling stopRunning, so sessions that were running still answer
// isRunning true.
void Camera::resetForTesting() {
  MutexLock lock(camera().mutex);
  camera().available = true;
  camera().status = AuthorizationStatus::notDetermined;
  camera().running.clear();
}

// ---- device and input

std::shared_ptr<CaptureDevice> CaptureDevice::defaultVideoDevice() {
  // nullptr when the camera is unavailable, which deviceInputWithDevice turns into kErrorNoCamera.
  return Camera::isAvailable() ? std::make_shared<CaptureDevice>() : nullptr;
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(
    const std::shared_ptr<CaptureDevice>& device, Error* error) {
  if (!device) {
    if (error) *error = captureError(kErrorNoCamera, "No video camera is available on this device");
    return nullptr;
  }
  {
    registerReset();
    MutexLock lock(camera().mutex);
    // A notDetermined status becomes authorized here, as if access were granted on first use;
    // denied and restricted both give kErrorAccessDenied, with different descriptions.
    switch (camera().status) {
      case AuthorizationStatus::denied:
        if (error) *error = captureError(kErrorAccessDenied, "Access to the camera was denied");
        return nullptr;
      case AuthorizationStatus::restricted:
        if (error) *error = captureError(kErrorAccessDenied, "Access to the camera is restricted on this device");
        return nullptr;
      case AuthorizationStatus::notDetermined:
        camera().status = AuthorizationStatus::authorized;
        break;
      case AuthorizationStatus::authorized:
        break;
    }
  }
  auto input = std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput());
  input->device_ = device;
  return input;
}

// ---- metadata output

void MetadataOutput::setMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                                std::shared_ptr<DispatchQueue> queue) {
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

std::shared_ptr<MetadataOutputObjectsDelegate> MetadataOutput::metadataObjectsDelegate() const {
  MutexLock lock(mutex_);
  // The delegate is held weakly, so this is nullptr once it has been destroyed.
  return delegate_.lock();
}

std::shared_ptr<DispatchQueue> MetadataOutput::metadataObjectsCallbackQueue() const {
  MutexLock lock(mutex_);
  return queue_;
}

std::vector<std::string> MetadataOutput::availableMetadataObjectTypes() const {
  std::shared_ptr<CaptureSession> session;
  {
    MutexLock lock(mutex_);
    session = session_.lock();
  }
  // Empty until the output belongs to a live session that has an input.
  if (!session || session->inputs().empty()) return {};
  return knownTypes();
}

void MetadataOutput::setMetadataObjectTypes(const std::vector<std::string>& types) {
  // Types not available now are dropped without an error: setting the QR type before the session
  // has an input keeps nothing.
  const auto available = availableMetadataObjectTypes();
  std::vector<std::string> kept;
  for (const auto& t : types) {
    if (std::find(available.begin(), available.end(), t) != available.end()) kept.push_back(t);
  }
  MutexLock lock(mutex_);
  types_ = std::move(kept);
}

std::vector<std::string> MetadataOutput::metadataObjectTypes() const {
  MutexLock lock(mutex_);
  return types_;
}

graphics::Rect MetadataOutput::rectOfInterest() const {
  MutexLock lock(mutex_);
  return rectOfInterest_;
}

void MetadataOutput::setRectOfInterest(const graphics::Rect& rect) {
  MutexLock lock(mutex_);
  rectOfInterest_ = rect;
}

// An object is reported only when its type was set and the centre of its bounds lies inside
// rectOfInterest; bounds spanning x 0.4 to 0.8 have centre 0.6, so a rect of interest ending at x
// 0.5 drops it.
std::vector<MetadataObject> MetadataOutput::accepted(const std::vector<MetadataObject>& seen) const {
  MutexLock lock(mutex_);
  std::vector<MetadataObject> out;
  for (const auto& object : seen) {
    if (std::find(types_.begin(), types_.end(), object.type) == types_.end()) continue;
    const graphics::Point centre{object.bounds.midX(), object.bounds.midY()};
    if (!rectOfInterest_.contains(centre)) continue;
    out.push_back(object);
  }
  return out;
}

// ---- session

std::shared_ptr<CaptureSession> CaptureSession::create() {
  registerReset();
  return std::shared_ptr<CaptureSession>(new CaptureSession());
}

CaptureSession::~CaptureSession() { removeRunning(this); }

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
  MutexLock lock(mutex_);
  // One input per session: false for a null input or once an input was added.
  return input && !input_;
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  platform::assertOnMain();
  if (!canAddInput(input)) return;
  MutexLock lock(mutex_);
  input_ = input;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<MetadataOutput>& output) const {
  if (!output) return false;
  {
    MutexLock lock(output->mutex_);
    // An output belongs to at most one live session; once that session is destroyed the weak
    // reference expires and the output can be added elsewhere.
    if (!output->session_.expired()) return false;
  }
  return true;
}

void CaptureSession::addOutput(const std::shared_ptr<MetadataOutput>& output) {
  platform::assertOnMain();
  if (!canAddOutput(output)) return;
  {
    MutexLock lock(output->mutex_);
    // The output holds the session weakly while the session holds the output strongly, so the two
    // do not keep each other alive.
    output->session_ = weak_from_this();
  }
  MutexLock lock(mutex_);
  outputs_.push_back(output);
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
  MutexLock lock(mutex_);
  if (!input_) return {};
  return {input_};
}

std::vector<std::shared_ptr<MetadataOutput>> CaptureSession::outputs() const {
  MutexLock lock(mutex_);
  return outputs_;
}

void CaptureSession::startRunning() {
  platform::assertOnMain();
  {
    MutexLock lock(mutex_);
    // Without a camera input there is nothing to film.
    if (running_ || !input_) return;
    running_ = true;
  }
  // The session's lock was released before the camera's is taken, so this path never holds both.
  MutexLock lock(camera().mutex);
  camera().running.emplace_back(this, weak_from_this());
}

void CaptureSession::stopRunning() {
  platform::assertOnMain();
  {
    MutexLock lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  removeRunning(this);
}

bool CaptureSession::isRunning() const {
  MutexLock lock(mutex_);
  return running_;
}

std::vector<std::shared_ptr<CaptureSession>> CaptureSession::runningSessions() {
  std::vector<std::shared_ptr<CaptureSession>> out;
  {
    MutexLock lock(camera().mutex);
    for (const auto& [session, weak] : camera().running) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
  }
  // Outside the lock: a session whose last reference goes here takes itself out.
  return out;
}

size_t showCodes(const std::vector<MetadataObject>& objects) {
  const auto sessions = CaptureSession::runningSessions();
  // Each distinct queue is listed once so it is waited on once below.
  std::vector<std::shared_ptr<DispatchQueue>> used;
  for (const auto& session : sessions) {
    for (const auto& output : session->outputs()) {
      auto reported = output->accepted(objects);
      auto queue = output->metadataObjectsCallbackQueue();
      std::weak_ptr<MetadataOutputObjectsDelegate> delegate;
      {
        MutexLock lock(output->mutex_);
        delegate = output->delegate_;
      }
      // Outputs that accept nothing, have no callback queue or whose delegate is gone are skipped,
      // and their queue is not waited on.
      if (reported.empty() || !queue || delegate.expired()) continue;
      // The block keeps the output alive and locks the delegate again when it runs, so a delegate
      // destroyed in between receives nothing.
      queue->async([delegate, output, reported = std::move(reported)] {
        if (auto d = delegate.lock()) d->captureOutput(*output, reported);
      });
      if (std::find(used.begin(), used.end(), queue) == used.end()) used.push_back(queue);
    }
  }
  // The queues are serial: an empty block behind each delivery returns once it ran.
  for (const auto& queue : used) queue->sync([] {});
  // Counts running sessions, including those whose outputs delivered nothing.
  return sessions.size();
}

// ---- preview

KUVARO_DEFINE_CLASS(VideoPreviewView, ui::View)

void VideoPreviewView::draw(graphics::BitmapContext& ctx) const {
  // Dark gray while its session runs; black when there is no session or it is stopped.
  ctx.setFillColor(session_ && session_->isRunning() ? graphics::Color::gray(0.18f) : graphics::Color::black());
  ctx.fillRect(bounds());
}

void VideoPreviewView::describe(ui::ScreenDescription& out) const {
  out.add(std::string("camera preview ") + (session_ && session_->isRunning() ? "(scanning)" : "(off)"));
  describeSubviews(out);
}

}  // namespace platform::capture
