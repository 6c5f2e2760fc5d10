#pragma once
// The ME-series transport over Bluetooth LE: from a reader's UUID text to an
// open framed connection.
//
// NLBlueToothConnector (connection type 1) makes an NLBluetoothSocket, which
// finds the reader's link wrapper through the central manager, and an
// NLBlueToothV100Connection over it: a duplex connection whose transport
// reads the bytes the reader notified, writes frames in chunks, and turns the
// reader's loss into the connection's close and the event
// "EVENT_DEVICE_CONN_CLOSE_<id>" (an NLConnectionCloseEvent carrying an error
// whose domain is that name, code -1).
//
// Opening blocks the caller: up to five connect attempts of 0.8 s each, on
// the platform clock, while the caller's run loop keeps serving its default
// mode.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/RIRUD/NLPeripheral.h"
#include "MTypeSDK/RIRUD/NLQueues.h"
#include "MTypeSDK/RIRUD/NLWaiters.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"

// The connection parameters of a Bluetooth LE reader: its UUID text under
// "uuid", and optionally a listener for the reader's menu events (kept for
// the caller; nothing in the transport reads it).
class NLBlueToothV100ConnParams : public NLDeviceConnParams {
 public:
  static constexpr const char* kUuidKey = "uuid";
  static constexpr const char* kMenuEventListenerKey = "DeviceMenuEventListener";

  NLBlueToothV100ConnParams() = default;
  // nullopt: no "uuid" key.
  explicit NLBlueToothV100ConnParams(std::optional<std::string> uuid,
                                     std::shared_ptr<NLDeviceEventListener> initiativeListener = nullptr);
  static std::shared_ptr<NLBlueToothV100ConnParams> initWithUuid(
      std::optional<std::string> uuid, std::shared_ptr<NLDeviceEventListener> initiativeListener = nullptr) {
    return std::make_shared<NLBlueToothV100ConnParams>(std::move(uuid), std::move(initiativeListener));
  }

  int32_t connectType() const override { return 1; }
  std::vector<std::string> paramKeys() const override;
  // The UUID text under "uuid"; a null value for any other key (the menu
  // listener is no value: see initiativeListener()).
  platform::Value paramForKey(const std::string& key) const override;
  const std::shared_ptr<NLDeviceEventListener>& initiativeListener() const { return initiativeListener_; }

  platform::Dictionary connParams;

 private:
  std::shared_ptr<NLDeviceEventListener> initiativeListener_;
};

class NLBluetoothSocket {
 public:
  // The central manager's single instance; no reader.
  NLBluetoothSocket();
  // Finds the reader's wrapper (a second look when the first finds none).
  explicit NLBluetoothSocket(std::string connectPeripheralUUID);

  const std::shared_ptr<NLCentralManager>& bleCentral() const { return bleCentral_; }
  std::shared_ptr<NLPeripheral> connPeripheral() const;
  const std::string& connectPeripheralUUID() const { return connectPeripheralUUID_; }

  // Retrieves the reader by the text and answers the first wrapper of the
  // discovered list with that UUID text (compared in upper case).
  std::shared_ptr<NLPeripheral> fetchPeriphealWithUuid(const std::string& uuid);
  // A wrapper with its platform peripheral, and the radio powered on.
  bool canConnect();
  // Asks the central manager to connect the reader.
  void connect();
  // Cleans the wrapper's link and asks the central manager to disconnect.
  void close();
  // Hands the frame to the wrapper's send. False when the link is not ready
  // or the platform did not take the frame's first chunk.
  bool write(const platform::Bytes& data);
  bool syncWrite(const platform::Bytes& data);

 private:
  std::shared_ptr<NLCentralManager> bleCentral_;
  mutable platform::Mutex mutex_;
  std::shared_ptr<NLPeripheral> connPeripheral_ GUARDED_BY(mutex_);
  std::string connectPeripheralUUID_ GUARDED_BY(mutex_);
};

class NLBlueToothV100Connection : public NLAbstractDuplexDeviceConnection {
 public:
  static constexpr int kConnectAttempts = 5;
  static constexpr double kConnectAttemptSeconds = 0.8;
  static constexpr int32_t kReadTimeoutSeconds = 1;

  // The open connection, or nullptr when the reader did not become ready;
  // then `why` (when given) says what stood in the way.
  static std::shared_ptr<NLBlueToothV100Connection> initWithTouchController(
      std::shared_ptr<NLDeviceTouchController> touchController, std::shared_ptr<NLCommandSerializer> serializer,
      std::shared_ptr<NLBluetoothSocket> socket, int64_t connectId, std::string* why = nullptr);

  NLBlueToothV100Connection(std::shared_ptr<NLDeviceTouchController> touchController,
                            std::shared_ptr<NLCommandSerializer> serializer, int64_t connectId);
  ~NLBlueToothV100Connection() override;

  bool isConnected() const { return isConnected_.load(); }
  std::shared_ptr<NLBluetoothSocket> socket() const;
  std::shared_ptr<NLDataQueue> dataQueue() const;
  // The name of the event dispatched when the reader is lost.
  std::string closeEventName() const;

  // `length` bytes after skipping `offset`, waiting for them through the
  // clock. The time-out counts from the last byte received, so a frame that
  // trickles in is not cut; when it runs out, or a close interrupts the read,
  // the bytes taken go back to the head of the queue and the read fails
  // ("read buffer timeout!", code -1).
  std::optional<platform::Bytes> read(int32_t length, int32_t offset, int32_t timeout, NLErrorPtr* error);

  // Reader notifications (on the posting thread).
  void onDeviceConnected(const platform::Notification& notification);
  void onDeviceDisconnected(const platform::Notification& notification);

 protected:
  std::optional<platform::Bytes> read(int32_t count, NLErrorPtr* error) override;
  bool write(const platform::Bytes& frame, NLErrorPtr* error) override;
  void clearBuffer(int32_t count, NLErrorPtr* error) override;
  void implClose() override;
  void interruptRead() override;

 private:
  // Empty when open, else why not.
  std::string open(std::shared_ptr<NLBluetoothSocket> socket);
  bool isThisReader(const platform::Notification& notification) const;
  void stopObserving();

  std::atomic<bool> isConnected_{false};
  std::atomic<bool> interrupted_{false};
  mutable platform::Mutex mutex_;
  std::shared_ptr<NLBluetoothSocket> socket_ GUARDED_BY(mutex_);
  std::shared_ptr<NLDataQueue> dataQueue_ GUARDED_BY(mutex_);
  std::shared_ptr<NLRunLoopWaiter> connWaiter_ GUARDED_BY(mutex_);
  std::string uuid_ GUARDED_BY(mutex_);  // of this reader, upper case
  std::vector<platform::NotificationCenter::Token> observers_ GUARDED_BY(mutex_);
};

class NLBlueToothConnector : public NLDeviceConnector {
 public:
  // With the ME-series touch controller and payload serializer.
  NLBlueToothConnector();
  NLBlueToothConnector(std::shared_ptr<NLDeviceTouchController> touchController,
                       std::shared_ptr<NLCommandSerializer> serializer);
  static std::shared_ptr<NLBlueToothConnector> initWithTouchController(
      std::shared_ptr<NLDeviceTouchController> touchController, std::shared_ptr<NLCommandSerializer> serializer) {
    return std::make_shared<NLBlueToothConnector>(std::move(touchController), std::move(serializer));
  }

  std::vector<int32_t> supportConnType() const override { return {1}; }
  std::shared_ptr<NLDeviceConnection> createWithParams(const NLDeviceConnParams& params, int64_t connectId,
                                                       NLErrorPtr* error) override;
  std::shared_ptr<NLDeviceConnection> createV100WithParams(const NLDeviceConnParams& params, int64_t connectId,
                                                           NLErrorPtr* error);

  const std::shared_ptr<NLDeviceTouchController>& deviceTouchController() const { return deviceTouchController_; }
  const std::shared_ptr<NLCommandSerializer>& commandSerializer() const { return commandSerializer_; }

 private:
  std::shared_ptr<NLDeviceTouchController> deviceTouchController_;
  std::shared_ptr<NLCommandSerializer> commandSerializer_;
};
