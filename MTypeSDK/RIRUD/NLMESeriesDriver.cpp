/*
 * Connects a reader. The driver maps each connection type to one connector and builds a device
 * executor over the connector for the requested type. It then hands the executor to createDevice,
 * which the ME-series driver answers with an NLMESeriesDevice. The three public connect forms
 * differ only in which of the launch and aware listeners they pass on, the other being nullptr.
 * The mapping is read and written under the driver's mutex; the ME-series constructor fills it
 * from a Bluetooth and an audio-port connector, each with its own ME payload serializer.
 */
#include "MTypeSDK/RIRUD/NLMESeriesDriver.h"

#include "MTypeSDK/RIRUD/NLAudioPortConnection.h"
#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"
#include "MTypeSDK/RIRUD/NLMESeriesDevice.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/log.h"

std::shared_ptr<NLDevice> NLAbstractDeviceDriver::connectWithConnParams(
    const NLDeviceConnParams& params, std::shared_ptr<NLDeviceEventListener> closedListener, NLErrorPtr* error) {
  return connect(params, std::move(closedListener), nullptr, nullptr, error);
}

std::shared_ptr<NLDevice> NLAbstractDeviceDriver::connectWithConnParamsAwareListener(
    const NLDeviceConnParams& params, std::shared_ptr<NLDeviceEventListener> closedListener,
    std::shared_ptr<NLDeviceEventListener> awareListener, NLErrorPtr* error) {
  return connect(params, std::move(closedListener), nullptr, std::move(awareListener), error);
}

std::shared_ptr<NLDevice> NLAbstractDeviceDriver::connectWithConnParamsLaunchListener(
    const NLDeviceConnParams& params, std::shared_ptr<NLDeviceEventListener> closedListener,
    std::shared_ptr<NLDeviceEventListener> launchListener, NLErrorPtr* error) {
  return connect(params, std::move(closedListener), std::move(launchListener), nullptr, error);
}

std::shared_ptr<NLDevice> NLAbstractDeviceDriver::connect(const NLDeviceConnParams& params,
                                                          std::shared_ptr<NLDeviceEventListener> closedListener,
                                                          std::shared_ptr<NLDeviceEventListener> launchListener,
                                                          std::shared_ptr<NLDeviceEventListener> awareListener,
                                                          NLErrorPtr* error) {
  const int32_t type = params.connectType();
  auto connector = connectorForType(type);
  if (!connector) {
    // *error is written only when error is non-null; the message carries the type, e.g. "not
    // support conntype:3".
    if (error) *error = NLError::errorWithDomain("not support conntype:" + std::to_string(type), -1);
    return nullptr;
  }
  auto executor = NLDefaultDeviceExecutor::initWithConnector(connector, params, std::move(closedListener),
                                                             std::move(launchListener), std::move(awareListener),
                                                             error);
  // When the executor cannot be made, nullptr is returned as it is and *error is left as the
  // executor set it.
  if (!executor) return nullptr;
  // In the base class createDevice answers nullptr, so only a subclass that overrides it gives a
  // reader object.
  return createDevice(std::move(executor));
}

bool NLAbstractDeviceDriver::isSupportedConnType(int32_t type) const { return connectorForType(type) != nullptr; }

std::string NLAbstractDeviceDriver::description() const {
  // With the ME-series versions this reads "RIRUD version 1.3.1 release"; the base versions give
  // "RIRUD version -1.-1.1 release".
  return "RIRUD version " + std::to_string(majorVersion()) + "." + std::to_string(minorVersion()) + ".1 release";
}

void NLAbstractDeviceDriver::registerConnector(std::shared_ptr<NLDeviceConnector> connector) {
  if (!connector) return;
  platform::MutexLock lock(lock_);
  // A later connector claiming the same type replaces the earlier mapping for that type.
  for (int32_t type : connector->supportConnType()) connectorMapping_[type] = connector;
}

void NLAbstractDeviceDriver::initConnectorsAndSupportTypes(
    const std::vector<std::shared_ptr<NLDeviceConnector>>& connectors) {
  {
    platform::MutexLock lock(lock_);
    // The old mapping is dropped first, so types that only the old connectors supported are no
    // longer accepted.
    connectorMapping_.clear();
  }
  for (const auto& connector : connectors) registerConnector(connector);
}

std::vector<int32_t> NLAbstractDeviceDriver::supportTypes() const {
  platform::MutexLock lock(lock_);
  std::vector<int32_t> types;
  // Ascending type order, taken from the std::map under the lock.
  for (const auto& entry : connectorMapping_) types.push_back(entry.first);
  return types;
}

std::shared_ptr<NLDeviceConnector> NLAbstractDeviceDriver::connectorForType(int32_t type) const {
  platform::MutexLock lock(lock_);
  auto it = connectorMapping_.find(type);
  return it == connectorMapping_.end() ? nullptr : it->second;
}

// --- ME series ---------------------------------------------------------------

NLMESeriesDriver::NLMESeriesDriver() {
  // Runs in the derived constructor's body, so description() already sees the ME-series versions 1
  // and 3.
  platform::log::info("RIRUD", description());
  initConnectorsAndSupportTypes(connectorsInitialized());
}

std::vector<std::shared_ptr<NLDeviceConnector>> NLMESeriesDriver::connectorsInitialized() {
  // Bluetooth first, audio port second, so a type both claim goes to the audio-port connector;
  // each call makes new connectors and serializers.
  return {blueToothConnector(),
          NLAudioPortConnector::initWithCommandSerializer(std::make_shared<NLMEPayloadSerializer>())};
}

std::shared_ptr<NLDeviceConnector> NLMESeriesDriver::blueToothConnector() {
  return NLBlueToothConnector::initWithTouchController(std::make_shared<NLMESeriesDeviceTouchController>(),
                                                       std::make_shared<NLMEPayloadSerializer>());
}

std::shared_ptr<NLDevice> NLMESeriesDriver::createDevice(std::shared_ptr<NLDeviceExecutor> executor) {
  return NLMESeriesDevice::initWithDeviceExecutor(std::move(executor));
}
