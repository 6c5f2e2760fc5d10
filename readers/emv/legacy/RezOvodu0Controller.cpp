// RezOvodu0Controller: instance, registration and the transport's events.
#include "readers/emv/legacy/RezOvodu0Controller.h"

#include <mutex>

#include "platform/foundation/operation_queue.h"
#include "platform/foundation/test_resets.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"

struct RezOvodu0Controller::Impl {};

namespace {
struct Installed {
  std::mutex mutex;
  std::shared_ptr<RezOvodu0Controller> driver;
  std::shared_ptr<RezOvodu0Transport> transport;
  std::function<void()> endSession;
};
Installed& installed() {
  static Installed in;
  return in;
}
}  // namespace

std::shared_ptr<RezOvodu0Controller> RezOvodu0Controller::sharedController() {
  auto& in = installed();
  std::lock_guard lock(in.mutex);
  if (!in.driver) {
    in.driver = std::shared_ptr<RezOvodu0Controller>(new RezOvodu0Controller());
    platform::TestResets::add("RezOvodu0Controller", [] { RezOvodu0Controller::resetForTesting(); });
  }
  return in.driver;
}

void RezOvodu0Controller::resetForTesting() {
  std::shared_ptr<RezOvodu0Controller> old;
  {
    auto& in = installed();
    std::lock_guard lock(in.mutex);
    old = std::move(in.driver);
    in.transport.reset();
    in.endSession = nullptr;
  }
  if (old) old->stopThreads();
  RezOvodu0_CmdTempData::resetForTesting();
}

void RezOvodu0Controller::installTransport(std::shared_ptr<RezOvodu0Transport> transport) {
  auto& in = installed();
  std::lock_guard lock(in.mutex);
  in.transport = std::move(transport);
}

void RezOvodu0Controller::installSessionEnd(std::function<void()> endSession) {
  auto& in = installed();
  std::lock_guard lock(in.mutex);
  in.endSession = std::move(endSession);
}

std::shared_ptr<RezOvodu0Transport> RezOvodu0Controller::transport() const {
  auto& in = installed();
  std::lock_guard lock(in.mutex);
  if (!in.transport) in.transport = std::make_shared<RezOvodu0GenericAudioTransport>();
  return in.transport;
}

RezOvodu0Controller::RezOvodu0Controller() : temp_(RezOvodu0_CmdTempData::sharedInstance()) {}

RezOvodu0Controller::~RezOvodu0Controller() { stopThreads(); }

void RezOvodu0Controller::stopThreads() {}

void RezOvodu0Controller::setDelegate(std::weak_ptr<RezOvodu0ControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<RezOvodu0ControllerDelegate> RezOvodu0Controller::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void RezOvodu0Controller::updateControllerDelegateSetting() {}
bool RezOvodu0Controller::startAudio() { return false; }
void RezOvodu0Controller::stopAudio() {}
void RezOvodu0Controller::resetRezOvodu0Controller() {}

int32_t RezOvodu0Controller::getRezOvodu0ControllerState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void RezOvodu0Controller::updateControllerState(int32_t state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void RezOvodu0Controller::onEvent(int32_t) {}
void RezOvodu0Controller::onAudioStateChange(int32_t) {}
void RezOvodu0Controller::onDataReceived(uint8_t, const platform::Bytes&, uint8_t) {}
void RezOvodu0Controller::onDevicePlugged() {}
void RezOvodu0Controller::onDeviceUnplugged() {}
