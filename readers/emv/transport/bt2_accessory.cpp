/*
 * Implements the accessory layer's two controllers. GA_EADSessionController is a singleton that
 * lives as long as the process and only buffers incoming bytes for readData.
 * GA_GenericBTv2Controller lives in a named single-instance slot. Under one mutex it keeps
 * connection state, the client code and the target names. It strips the framing from received data
 * for the delegate and shows every outgoing block to the block observer. The delegate is held
 * weakly and is always called without the mutex held.
 */
#include "readers/emv/transport/bt2_accessory.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/single_instance.h"
#include "readers/emv/transport/bt_support.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;

namespace {

platform::SingleInstance<GA_GenericBTv2Controller>& controllerSlot() {
  // A function-local static, so the slot is built on first use.
  static platform::SingleInstance<GA_GenericBTv2Controller> slot("GA_GenericBTv2Controller",
                                                                 &GA_GenericBTv2Controller::releaseSharedController);
  return slot;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps negative char values out of std::tolower.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::shared_ptr<GA_EADSessionController> GA_EADSessionController::sharedController() {
  // The holder is allocated and never deleted, so every caller shares one instance and it outlives
  // static destruction.
  static auto* shared = new std::shared_ptr<GA_EADSessionController>(std::make_shared<GA_EADSessionController>());
  return *shared;
}

void GA_EADSessionController::closeSession() {
  platform::MutexLock lock(mutex_);
  writeData_.reset();
  readData_.reset();
}

std::optional<Bytes> GA_EADSessionController::readData(size_t n) {
  platform::MutexLock lock(mutex_);
  // All or nothing: with 5 bytes buffered, readData(8) returns nullopt and keeps them, while
  // readData(3) returns the first 3 and leaves 2. Before the first append, even readData(0)
  // returns nullopt.
  if (!readData_ || readData_->size() < n) return std::nullopt;
  Bytes out(readData_->begin(), readData_->begin() + static_cast<long>(n));
  readData_->erase(readData_->begin(), readData_->begin() + static_cast<long>(n));
  return out;
}

size_t GA_EADSessionController::readBytesAvailable() const {
  platform::MutexLock lock(mutex_);
  return readData_ ? readData_->size() : 0;
}

void GA_EADSessionController::appendReadData(const Bytes& bytes) {
  platform::MutexLock lock(mutex_);
  // The buffer is created on the first append and dropped by closeSession.
  if (!readData_) readData_.emplace();
  readData_->insert(readData_->end(), bytes.begin(), bytes.end());
}

std::shared_ptr<GA_GenericBTv2Controller> GA_GenericBTv2Controller::sharedInstance() {
  return controllerSlot().instance();
}

void GA_GenericBTv2Controller::releaseSharedController() {
  // Only an instance actually taken from the slot is reset.
  if (auto old = controllerSlot().take()) old->closeBTv2SessionAndReset();
}

void GA_GenericBTv2Controller::setDelegate(std::weak_ptr<GA_GenericBTv2ControllerDelegate> d) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(d);
}

std::shared_ptr<GA_GenericBTv2ControllerDelegate> GA_GenericBTv2Controller::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_.lock();
}

bool GA_GenericBTv2Controller::isConnectedBTv2Device() const {
  platform::MutexLock lock(mutex_);
  return connected_;
}

int32_t GA_GenericBTv2Controller::objClientCode() const {
  platform::MutexLock lock(mutex_);
  return clientCode_;
}

void GA_GenericBTv2Controller::setObjClientCode(int32_t code) {
  platform::MutexLock lock(mutex_);
  clientCode_ = code;
}

int32_t GA_GenericBTv2Controller::pollingScanTimeout() const {
  platform::MutexLock lock(mutex_);
  return pollingScanTimeout_;
}

void GA_GenericBTv2Controller::setTargetDeviceNameArray(std::vector<std::string> names) {
  platform::MutexLock lock(mutex_);
  names_ = std::move(names);
}

void GA_GenericBTv2Controller::closeBTv2SessionAndReset() {
  platform::MutexLock lock(mutex_);
  names_.clear();
  protocols_.clear();
  // Restores the initial values, except that the client code, delegate and observer stay as they
  // were.
  pollingScanTimeout_ = 1;
  connected_ = false;
}

void GA_GenericBTv2Controller::performSelector_onBTv2DeviceConnectedAndOpenedSession() {
  {
    platform::MutexLock lock(mutex_);
    connected_ = true;
  }
  // delegate() takes the lock itself, so it is called after the scope above has released it.
  if (auto d = delegate()) d->onBTv2DeviceConnectedAndOpenedSession();
}

void GA_GenericBTv2Controller::onBTv2Error(int32_t code) {
  // Only codes 0 and 1 mark the link as disconnected; every code is passed on to the delegate.
  if (code == 0 || code == 1) {
    platform::MutexLock lock(mutex_);
    connected_ = false;
  }
  if (auto d = delegate()) d->onBTv2Error(code);
}

// An accessory of another protocol (always, here) frames its data with 8
// leading bytes and one trailing byte.
void GA_GenericBTv2Controller::onBTv2RawDataReceived(const Bytes& data) {
  const int32_t code = objClientCode();
  auto d = delegate();
  if (data.size() < 10) {
    platform::log::debug(kGALogTag, "ERROR - BTv2 - Invalid command format (9519)");
    return;
  }
  // Example: a 12-byte frame yields the 3 bytes at indexes 8 to 10, and a 9-byte frame is refused
  // above. Only client codes 5 (the default), 7 and 13 deliver the result.
  const Bytes inner(data.begin() + 8, data.end() - 1);
  if (code == 7 || code == 13 || code == 5) {
    if (d) d->onBTv2DataReceived(inner);
  } else {
    platform::log::debug(kGALogTag, "*** Not yet implemented ***");
  }
}

void GA_GenericBTv2Controller::setBlockObserver(BlockObserver observer) {
  platform::MutexLock lock(mutex_);
  observer_ = std::move(observer);
}

void GA_GenericBTv2Controller::sendBTv2Data(const Bytes& data, int32_t maxSendDataBlockSize) {
  BlockObserver observer;
  {
    platform::MutexLock lock(mutex_);
    observer = observer_;
  }
  // The observer sees the block before the protocol check and whatever its outcome.
  if (observer) observer(data, maxSendDataBlockSize);
  if (isConnectedBTv2DeviceWithProtocolOfVOZAV())
    GA_EADSessionController::sharedController()->writeData(data, maxSendDataBlockSize);
}

bool GA_GenericBTv2Controller::isAccessoryNameValid(const std::string& name) const {
  platform::MutexLock lock(mutex_);
  // With no target names, every name is valid, and an empty target also accepts every name.
  // Otherwise both sides are lower-cased before isContainString compares them.
  if (names_.empty()) return true;
  for (const auto& target : names_)
    if (target.empty() || ga_bt::isContainString(lower(name), lower(target))) return true;
  return false;
}
