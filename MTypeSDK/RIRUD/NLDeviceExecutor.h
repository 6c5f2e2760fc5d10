#pragma once
// The command executor of one connected ME-series reader: the object through
// which the driver, the reader object and its modules run every command.
//
// It registers the caller's lifetime listeners with the event dispatcher, has
// the connector make and open the connection, runs commands synchronously
// (blocking the caller) or asynchronously (events under
// "EVENT_EXECUTE_FINISH_<id>"), cancels the command in flight and ends the
// connection. Connection and invocation ids come from one process-wide
// generator, so no two connections or invocations share an event name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/RIRUD/NLTransferKernel.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

// Connection parameters: a type (1 Bluetooth LE, 0 audio jack) and named values.
class NLDeviceConnParams {
 public:
  virtual ~NLDeviceConnParams() = default;
  virtual int32_t connectType() const = 0;
  virtual std::vector<std::string> paramKeys() const { return {}; }
  virtual platform::Value paramForKey(const std::string& key) const { return {}; }
};

// Makes, connects and starts connections of the types it supports.
class NLDeviceConnector {
 public:
  virtual ~NLDeviceConnector() = default;
  virtual std::vector<int32_t> supportConnType() const = 0;
  // The started connection, or nullptr with *error set.
  virtual std::shared_ptr<NLDeviceConnection> createWithParams(const NLDeviceConnParams& params, int64_t connectId,
                                                               NLErrorPtr* error) = 0;
};

class NLDeviceExecutor {
 public:
  virtual ~NLDeviceExecutor() = default;
  virtual std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd,
                                                   std::shared_ptr<NLDeviceEventListener> listener) = 0;
  virtual std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                                   std::shared_ptr<NLDeviceEventListener> listener) = 0;
  virtual std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout) = 0;
  virtual std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd) = 0;
  virtual void cancelCurrentExecCmd() = 0;
  virtual void destroy() = 0;
  virtual bool isAlive() const = 0;
  virtual bool isBusy() const = 0;
  virtual int32_t deviceConnectionState() const = 0;
  virtual std::shared_ptr<NLDirectMessageListenerManager> directMessageListenerManager() const = 0;
};

class NLDefaultDeviceExecutor : public NLDeviceExecutor,
                                public NLTransferKernelOwner,
                                public std::enable_shared_from_this<NLDefaultDeviceExecutor> {
 public:
  static constexpr int32_t kStateNotPrepared = 0, kStatePrepared = 1, kStateBusy = 2, kStateDestroyed = 3;

  // The executor, or nullptr when the connector could not make the connection
  // (*error, when given, gets the connector's error). The listeners are
  // registered as once-events in the order closed, aware, launch, each only
  // when given.
  static std::shared_ptr<NLDefaultDeviceExecutor> initWithConnector(
      const std::shared_ptr<NLDeviceConnector>& connector, const NLDeviceConnParams& params,
      std::shared_ptr<NLDeviceEventListener> closedListener,
      std::shared_ptr<NLDeviceEventListener> launchListener = nullptr,
      std::shared_ptr<NLDeviceEventListener> awareListener = nullptr, NLErrorPtr* error = nullptr);

  // The next number of the process-wide connection and invocation ids (1, 2, ...).
  static int64_t generateId();

  // Without a listener: runs on the caller's thread and answers the response
  // (nullptr only for a refused call). With one: returns nullptr at once; the
  // listener gets an NLInvokeEvent for each progress reply and one for the
  // outcome. A time-out of 0 or less means none (-1 is the usual "none").
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd,
                                           std::shared_ptr<NLDeviceEventListener> listener) override;
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                           std::shared_ptr<NLDeviceEventListener> listener) override;
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout) override;
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd) override;
  std::shared_ptr<NLDeviceResponse> executeWithDeviceCmd(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                                         std::shared_ptr<NLDeviceEventListener> listener);
  // Cancels the command in flight on the caller's thread; returns once the
  // reader has answered the cancel-and-reset or it has expired.
  void cancelCurrentExecCmd() override;
  // Closes the connection and dispatches the close event, once.
  void destroy() override;
  // The kernel's busy and prepared states.
  void setKernelBusy(bool busy) override;
  bool isAlive() const override;
  bool isBusy() const override;
  int32_t deviceConnectionState() const override;
  std::shared_ptr<NLDirectMessageListenerManager> directMessageListenerManager() const override;

  int64_t connId() const { return connId_; }
  const std::string& closeEventName() const { return closeEventName_; }
  const std::string& launchEventName() const { return launchEventName_; }
  const std::string& awareEventName() const { return awareEventName_; }
  const std::shared_ptr<NLDeviceConnection>& connection() const { return connection_; }
  // The legacy kernel slot; the working system never fills it.
  std::shared_ptr<NLTransferKernel> transferKernel() const;
  void setTransferKernel(std::shared_ptr<NLTransferKernel> kernel);
  void setState(int32_t state);

  NLDefaultDeviceExecutor() = default;  // use initWithConnector

 private:
  std::string eventNameWithPrefix(const char* prefix, int64_t id) const;

  mutable platform::Mutex lock_;
  int32_t state_ GUARDED_BY(lock_) = kStateNotPrepared;
  std::shared_ptr<NLTransferKernel> transferKernel_ GUARDED_BY(lock_);
  // Set by initWithConnector before the executor is handed out, then only read.
  std::shared_ptr<NLDeviceConnection> connection_;
  int64_t connId_ = 0;
  std::string closeEventName_, launchEventName_, awareEventName_;
};
