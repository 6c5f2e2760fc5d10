#pragma once
// The entry of the ME-series stack: the driver knows one connector per
// connection type, connects through the device executor and wraps the
// executor in a reader object (NLMESeriesDevice).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLDevice.h"
#include "platform/foundation/mutex.h"

class NLDeviceDriver {
 public:
  virtual ~NLDeviceDriver() = default;
  // The reader object, or nullptr. A type without connector sets *error
  // ("not support conntype:<type>", code -1); a link that cannot be opened
  // sets it to the connector's error.
  virtual std::shared_ptr<NLDevice> connectWithConnParams(const NLDeviceConnParams& params,
                                                          std::shared_ptr<NLDeviceEventListener> closedListener,
                                                          NLErrorPtr* error) = 0;
  // The same, with a listener for the reader's keypad-aware event.
  virtual std::shared_ptr<NLDevice> connectWithConnParamsAwareListener(
      const NLDeviceConnParams& params, std::shared_ptr<NLDeviceEventListener> closedListener,
      std::shared_ptr<NLDeviceEventListener> awareListener, NLErrorPtr* error) = 0;
  // The same, with a listener for the reader's launch event.
  virtual std::shared_ptr<NLDevice> connectWithConnParamsLaunchListener(
      const NLDeviceConnParams& params, std::shared_ptr<NLDeviceEventListener> closedListener,
      std::shared_ptr<NLDeviceEventListener> launchListener, NLErrorPtr* error) = 0;
  virtual int32_t majorVersion() const { return -1; }
  virtual int32_t minorVersion() const { return -1; }
  virtual bool isSupportedConnType(int32_t type) const = 0;
  virtual std::string description() const = 0;
};

class NLAbstractDeviceDriver : public NLDeviceDriver {
 public:
  std::shared_ptr<NLDevice> connectWithConnParams(const NLDeviceConnParams& params,
                                                  std::shared_ptr<NLDeviceEventListener> closedListener,
                                                  NLErrorPtr* error) override;
  std::shared_ptr<NLDevice> connectWithConnParamsAwareListener(const NLDeviceConnParams& params,
                                                               std::shared_ptr<NLDeviceEventListener> closedListener,
                                                               std::shared_ptr<NLDeviceEventListener> awareListener,
                                                               NLErrorPtr* error) override;
  std::shared_ptr<NLDevice> connectWithConnParamsLaunchListener(
      const NLDeviceConnParams& params, std::shared_ptr<NLDeviceEventListener> closedListener,
      std::shared_ptr<NLDeviceEventListener> launchListener, NLErrorPtr* error) override;
  bool isSupportedConnType(int32_t type) const override;
  std::string description() const override;

  // Maps each type the connector supports to it; a later connector wins a type.
  void registerConnector(std::shared_ptr<NLDeviceConnector> connector);
  std::vector<int32_t> supportTypes() const;
  std::shared_ptr<NLDeviceConnector> connectorForType(int32_t type) const;

  // The reader object over a connected executor; nullptr in the base.
  virtual std::shared_ptr<NLDevice> createDevice(std::shared_ptr<NLDeviceExecutor> executor) { return nullptr; }

 protected:
  // Rebuilds the mapping from the connectors given.
  void initConnectorsAndSupportTypes(const std::vector<std::shared_ptr<NLDeviceConnector>>& connectors);

 private:
  std::shared_ptr<NLDevice> connect(const NLDeviceConnParams& params,
                                    std::shared_ptr<NLDeviceEventListener> closedListener,
                                    std::shared_ptr<NLDeviceEventListener> launchListener,
                                    std::shared_ptr<NLDeviceEventListener> awareListener, NLErrorPtr* error);

  mutable platform::Mutex lock_;
  std::map<int32_t, std::shared_ptr<NLDeviceConnector>> connectorMapping_ GUARDED_BY(lock_);
};

class NLMESeriesDriver : public NLAbstractDeviceDriver {
 public:
  // Logs its description and maps the connectors of connectorsInitialized().
  NLMESeriesDriver();
  static std::shared_ptr<NLMESeriesDriver> create() { return std::make_shared<NLMESeriesDriver>(); }

  int32_t majorVersion() const override { return 1; }
  int32_t minorVersion() const override { return 3; }
  std::shared_ptr<NLDevice> createDevice(std::shared_ptr<NLDeviceExecutor> executor) override;

  // Fresh connectors, one per transport the stack carries.
  static std::vector<std::shared_ptr<NLDeviceConnector>> connectorsInitialized();
  static std::shared_ptr<NLDeviceConnector> blueToothConnector();
};
