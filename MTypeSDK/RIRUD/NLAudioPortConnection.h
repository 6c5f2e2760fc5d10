#pragma once
// The ME-series transport over the headset jack: the framed duplex
// connection on top of the audio port.
//
// NLAudioPortConnector (connection type 0) makes an NLAudioPortV100Connection,
// which powers the reader up through the port (the launch exchange),
// publishes the reader's launch data in the event
// "EVENT_DEVICE_LAUNCH_FINISH_<id>" ({"NLDeviceLaunchDataInfo": data}), and then
// reads what the port delivers, writes frames through the port, and closes.
// Opening blocks the caller for up to eight waits of 0.8 s on the platform
// clock (a plug or unplug report ends a wait early); after the sixth the port
// is asked to open again.
//
// Pulling the reader out of an open connection closes it and dispatches
// "EVENT_DEVICE_CONN_CLOSE_<id>" (an NLConnectionCloseEvent whose error's
// domain is that name, code -1); a connection still opening is not returned.
//
// NLAudioPortHelper tells an app-side listener when a reader is plugged into
// or pulled out of the jack.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLAudioPort.h"
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "MTypeSDK/RIRUD/NLQueues.h"
#include "MTypeSDK/RIRUD/NLWaiters.h"
#include "platform/foundation/mutex.h"

class NLAudioPortV100ConnParams : public NLDeviceConnParams {
 public:
  int32_t connectType() const override { return 0; }
};

class NLAudioPortV100Connection : public NLAbstractDuplexDeviceConnection,
                                  public NLDeviceCommunicatorListener,
                                  public NLAudioHeadsetListener,
                                  public NLAudioOpenCallback {
 public:
  static constexpr const char* kLaunchDataKey = "NLDeviceLaunchDataInfo";
  static constexpr int kOpenWaits = 8;
  static constexpr int kReopenAfterWaits = 6;
  static constexpr double kOpenWaitSeconds = 0.8;
  static constexpr double kOpenDuration = 3.0;
  static constexpr int32_t kReadTimeoutSeconds = 1;

  // The open connection, or nullptr.
  static std::shared_ptr<NLAudioPortV100Connection> initWithCommandSerializer(
      std::shared_ptr<NLCommandSerializer> serializer, int64_t connectId);

  NLAudioPortV100Connection(std::shared_ptr<NLCommandSerializer> serializer, int64_t connectId);
  ~NLAudioPortV100Connection() override;

  bool isConnected() const { return isConnected_.load(); }
  bool isOpenFinish() const { return isOpenFinish_.load(); }
  std::optional<platform::Bytes> launchData() const;
  std::string launchEventName() const;
  std::string closeEventName() const;

  // As the Bluetooth connection's read: `length` bytes after skipping
  // `offset`, the time-out counting from the last byte received.
  std::optional<platform::Bytes> read(int32_t length, int32_t offset, int32_t timeout, NLErrorPtr* error);

  // Port callbacks.
  void onOpenCallback(const std::optional<platform::Dictionary>& info, NLErrorPtr error) override;
  void onReceivedMessage(const platform::Bytes& message) override;
  void onReceivedError(NLErrorPtr error) override {}
  void onHeadsetPlugged() override;
  void onHeadsetUnPlugged() override;

 protected:
  std::optional<platform::Bytes> read(int32_t count, NLErrorPtr* error) override;
  bool write(const platform::Bytes& frame, NLErrorPtr* error) override;
  void clearBuffer(int32_t count, NLErrorPtr* error) override;
  void implClose() override;
  void interruptRead() override;

 private:
  bool open();
  void invokeWaiter();

  std::atomic<bool> isConnected_{false};
  std::atomic<bool> isOpenFinish_{false};
  std::atomic<bool> returned_{false};     // handed to the caller opened
  std::atomic<bool> unplugged_{false};    // pulled out while opening
  std::atomic<bool> interrupted_{false};
  mutable platform::Mutex mutex_;
  std::shared_ptr<NLAudioPort> audioPort_ GUARDED_BY(mutex_);
  std::shared_ptr<NLDataQueue> dataQueue_ GUARDED_BY(mutex_);
  std::shared_ptr<NLOperationWaiter> connWaiter_ GUARDED_BY(mutex_);
  std::optional<platform::Bytes> launchData_ GUARDED_BY(mutex_);
};

class NLAudioPortConnector : public NLDeviceConnector {
 public:
  // With the ME-series payload serializer.
  NLAudioPortConnector();
  explicit NLAudioPortConnector(std::shared_ptr<NLCommandSerializer> serializer);
  static std::shared_ptr<NLAudioPortConnector> initWithCommandSerializer(std::shared_ptr<NLCommandSerializer> s) {
    return std::make_shared<NLAudioPortConnector>(std::move(s));
  }

  std::vector<int32_t> supportConnType() const override { return {0}; }
  std::shared_ptr<NLDeviceConnection> createWithParams(const NLDeviceConnParams& params, int64_t connectId,
                                                       NLErrorPtr* error) override;
  std::shared_ptr<NLDeviceConnection> createV100WithParams(const NLDeviceConnParams& params, int64_t connectId,
                                                           NLErrorPtr* error);
  const std::shared_ptr<NLCommandSerializer>& commandSerializer() const { return commandSerializer_; }

 private:
  std::shared_ptr<NLCommandSerializer> commandSerializer_;
};

class NLAudioPortListener {
 public:
  virtual ~NLAudioPortListener() = default;
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
};

class NLAudioPortHelper : public NLAudioHeadsetListener, public std::enable_shared_from_this<NLAudioPortHelper> {
 public:
  // Made once; switches the port's plug detection on.
  static std::shared_ptr<NLAudioPortHelper> sharedInstance();
  static bool isDevicePresent();
  // The listener is held weakly; each call registers the helper with the port
  // once more.
  static void registerAudioPortListener(std::weak_ptr<NLAudioPortListener> listener);
  static void unregisterAudioPortListener();

  void onHeadsetPlugged() override;
  void onHeadsetUnPlugged() override;

 private:
  platform::Mutex mutex_;
  std::weak_ptr<NLAudioPortListener> listener_ GUARDED_BY(mutex_);
};
