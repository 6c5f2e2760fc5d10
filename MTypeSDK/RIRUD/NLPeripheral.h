#pragma once
// One ME-series reader seen over Bluetooth LE: a transparent serial link made
// of two characteristics, one on which the reader notifies the bytes it sends
// and one into which the phone writes. NLPeripheral finds both, subscribes to
// the first, queues every received value for the connection to read, and
// writes outgoing frames in chunks whose size and write type depend on the
// frame's length and the system version:
//   - 20 bytes or less, or a system before 8: unacknowledged chunks, all at
//     once (20 bytes before 8, 120 from 8 on);
//   - longer frames from system 8 on: 90-byte chunks with response, each
//     written once the one before is confirmed.
//
// With it: the reader's UUID text and connected test on a platform
// peripheral, BLEUtility (UUID texts and characteristic lookups) and the
// notification names of the Bluetooth transport.
//
// Threads: the platform's callbacks arrive on the central manager's serial
// queue; sends start on the caller's thread. The fields are locked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MTypeSDK/RIRUD/NLQueues.h"
#include "MTypeSDK/RIRUD/NLTimers.h"
#include "MTypeSDK/RIRUD/NLWaiters.h"
#include "platform/bluetooth/central.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

// Notifications of the transport, on the default notification center. Those
// about one reader carry its UUID text in the user information under
// kNLDeviceUUIDKey (the object is the platform peripheral, by identity).
inline constexpr const char* kNLCentralStateChangeNotification = "nCBCentralStateChange";
inline constexpr const char* kNLDeviceDidDiscoverNotification = "NLDeviceDidDiscoverNotification";
inline constexpr const char* kNLDeviceConnectedNotification = "NLDeviceConnectedNotification";
inline constexpr const char* kNLDeviceDisconnectedNotification = "NLDeviceDisconnectedNotification";
inline constexpr const char* kNLPeripheralStateChangeNotification = "CBPeripheralStateChange";
inline constexpr const char* kNLUpdateShowStringBufferNotification = "CBUpdataShowStringBuffer";
inline constexpr const char* kNLDeviceUUIDKey = "uuid";
inline constexpr const char* kNLDeviceNameKey = "name";

// The reader's UUID text: the platform identifier in upper case; nullopt while
// the platform withholds the device's identity.
std::optional<std::string> extUUIDString(const platform::ble::Peripheral& peripheral);
// Whether the platform reports the peripheral connected.
bool extIsConnected(const platform::ble::Peripheral& peripheral);

class BLEUtility {
 public:
  // 16 bits: four lower-case hex digits ("180a"); 128 bits: the lower-case
  // hyphenated form; 32 bits: eight lower-case hex digits.
  static std::string CBUUIDToString(const platform::ble::Uuid& uuid);
  // The 128-bit UUID F0000000-0451-4000-B000-000000000000 with bytes 2 and 3
  // taken from a 16-bit one (empty for any other size).
  static platform::ble::Uuid expandToTIUUID(const platform::ble::Uuid& uuid);

  // Over the services and characteristics the peripheral has discovered: acts
  // on every characteristic of that UUID inside every service of that UUID.
  // Texts that are no UUID match nothing.
  static void writeCharacteristic(platform::ble::Peripheral& peripheral, std::string_view sUUID,
                                  std::string_view cUUID, const platform::Bytes& data);
  static void writeCharacteristic(platform::ble::Peripheral& peripheral, const platform::ble::Uuid& sUUID,
                                  const platform::ble::Uuid& cUUID, const platform::Bytes& data);
  static void readCharacteristic(platform::ble::Peripheral& peripheral, std::string_view sUUID,
                                 std::string_view cUUID);
  static void readCharacteristic(platform::ble::Peripheral& peripheral, const platform::ble::Uuid& sUUID,
                                 const platform::ble::Uuid& cUUID);
  static void setNotificationForCharacteristic(platform::ble::Peripheral& peripheral, std::string_view sUUID,
                                               std::string_view cUUID, bool enable);
  static void setNotificationForCharacteristic(platform::ble::Peripheral& peripheral,
                                               const platform::ble::Uuid& sUUID, const platform::ble::Uuid& cUUID,
                                               bool enable);
  // Whether the first match can notify; false when nothing matches.
  static bool isCharacteristicNotifiable(platform::ble::Peripheral& peripheral, const platform::ble::Uuid& sUUID,
                                         const platform::ble::Uuid& cUUID);
};

// What one chunk step of a send did.
enum class NLSendStep {
  kQueueEmpty,  // nothing left to write
  kWritten,     // a chunk went to the platform
  kNoRoom,      // the platform has no room for an unacknowledged write yet; the chunk waits
  kRefused,     // the platform did not take the chunk (not ready, not connected, radio off)
};

class NLPeripheral : public platform::ble::PeripheralDelegate, public std::enable_shared_from_this<NLPeripheral> {
 public:
  static constexpr const char* kReceiveCharacteristicUUID = "49535343-1E4D-4BD9-BA61-23C647249616";
  static constexpr const char* kSendCharacteristicUUID = "49535343-8841-43F4-A8D4-ECBE34729BB3";
  static constexpr size_t kSmallChunk = 20;
  static constexpr size_t kLargeChunk = 120;
  static constexpr size_t kAcknowledgedChunk = 90;
  // How long a synchronous acknowledged send waits for each confirmation.
  static constexpr double kSyncConfirmSeconds = 0.5;
  // The pacing of the timed send.
  static constexpr double kSendTimerInterval = 0.001;

  // Link progress codes (currentPeripheralState) and their texts.
  static constexpr uint64_t kStateInit = 0, kStateDiscoverServices = 1, kStateDiscoverCharacteristics = 2,
                            kStateConnectedFinish = 3;

  // A fresh wrapper with no platform peripheral (init).
  static std::shared_ptr<NLPeripheral> create();
  NLPeripheral() = default;  // use create()

  // The process-wide large-chunk flag: system version 8 or later, read each
  // time a wrapper is (re)initialised.
  static bool largeChunkFlag();

  void initPeripheralWithSeviceAndCharacteristic();
  void initPropert();

  bool connectedFinish() const;
  bool isDecelerateSend() const;
  bool isSyncSend() const;
  std::shared_ptr<platform::ble::Peripheral> activePeripheral() const;
  // Keeps the peripheral and takes the name and UUID texts from it.
  void setActivePeripheral(std::shared_ptr<platform::ble::Peripheral> peripheral);
  std::shared_ptr<platform::ble::Characteristic> Receive20BytesDataCharateristic() const;
  std::shared_ptr<platform::ble::Characteristic> Send20BytesDataCharateristic() const;
  uint64_t currentPeripheralState() const;
  std::string staticString() const;
  // The platform peripheral's name, "Error Name" when it has none.
  std::string nameString() const;
  // The reader's UUID text; empty when it has none.
  std::string uuidString() const;
  platform::Bytes receiveData() const;
  std::shared_ptr<NLDataQueue> receiveQueue() const;
  std::shared_ptr<NLDataQueue> sendQueue() const;

  // Acts only on the active peripheral while the platform reports it
  // connected: becomes its delegate and discovers the services (nullopt: all).
  void startPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                       std::optional<std::vector<platform::ble::Uuid>> services);
  // For the active peripheral: the full reset of init (new queues, progress 0).
  void disconnectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  // After a disconnection: forgets both characteristics and the bytes not yet
  // sent (only when the receive characteristic was known); connectedFinish
  // keeps its value.
  void disConnectCleanup();

  // Asynchronous send, the connection's path. True when the platform took the
  // first chunk (acknowledged mode) or every chunk so far (unacknowledged
  // mode; chunks waiting for room follow when the platform has it); false
  // when it refused one, so the caller learns at once that the link is gone.
  bool setSendData(const platform::Bytes& data) EXCLUDES(sendMutex_);
  // Synchronous send: true once every chunk went to the platform.
  bool syncSendData(const platform::Bytes& data) EXCLUDES(sendMutex_);

  // Chunk steps, each under the send lock.
  NLSendStep sendWithResponse() EXCLUDES(sendMutex_);
  bool sendWithoutResponse() EXCLUDES(sendMutex_);
  NLSendStep sendData2ActivePeripheral() EXCLUDES(sendMutex_);
  bool send20BytesData() EXCLUDES(sendMutex_);
  bool writeWithResponse() EXCLUDES(sendMutex_);
  NLSendStep writeWithResponse2ActivePeripheral() EXCLUDES(sendMutex_);
  bool writeWithoutResponse() EXCLUDES(sendMutex_);
  NLSendStep writeWithoutResponse2ActivePeripheral() EXCLUDES(sendMutex_);
  void startSendTimer();
  void stopSendTimer();

  // Platform writes, each only when isWritable holds and a characteristic is
  // given; true when the platform took the value.
  bool writeValue(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                  const std::shared_ptr<platform::ble::Characteristic>& characteristic, const platform::Bytes& data);
  bool writeValueWithResponse(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                              const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                              const platform::Bytes& data);
  bool writeValueWithoutResponse(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                                 const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                                 const platform::Bytes& data);
  void readValue(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                 const std::shared_ptr<platform::ble::Characteristic>& characteristic);
  void notification(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                    const std::shared_ptr<platform::ble::Characteristic>& characteristic, bool state);
  // The active peripheral, connected, with the radio powered on.
  bool isWritable(const std::shared_ptr<platform::ble::Peripheral>& peripheral) const;
  bool isBluetoothOpen() const;

  // Platform callbacks (on the central manager's queue).
  void didDiscoverServices(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                           const platform::ble::ErrorPtr& error) override;
  void didDiscoverCharacteristics(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                                  const std::shared_ptr<platform::ble::Service>& service,
                                  const platform::ble::ErrorPtr& error) override;
  void didUpdateValue(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                      const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                      const platform::ble::ErrorPtr& error) override;
  void didWriteValue(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                     const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                     const platform::ble::ErrorPtr& error) override;
  void isReadyToSendWriteWithoutResponse(const std::shared_ptr<platform::ble::Peripheral>& peripheral) override;

  void onFinishConnected();
  void receiveData(const platform::Bytes& data);

 private:
  void setProgress(uint64_t code, const char* text);
  // Starts a send: flags, queue, and the chunk size of unacknowledged writes.
  void beginSend(const platform::Bytes& data, bool sync) REQUIRES(sendMutex_);
  // Writes unacknowledged chunks until the queue is empty, the platform has
  // no room, or it refuses one (false then).
  bool pumpWithoutResponse() REQUIRES(sendMutex_);
  size_t unacknowledgedChunk() const;
  NLSendStep writeChunk(size_t size, platform::ble::WriteType type, bool counted) REQUIRES(sendMutex_);
  NLSendStep sendData2ActivePeripheralLocked() REQUIRES(sendMutex_);
  bool writeWithResponseLocked() REQUIRES(sendMutex_);
  NLSendStep writeWithResponseStepLocked() REQUIRES(sendMutex_);
  bool writeWithoutResponseLocked() REQUIRES(sendMutex_);
  NLSendStep writeWithoutResponseStepLocked() REQUIRES(sendMutex_);

  // Serialises the send steps (taking a chunk and writing it), so the caller's
  // send and the queue's confirmations never interleave chunks. Taken before
  // mutex_.
  mutable platform::Mutex sendMutex_ ACQUIRED_BEFORE(mutex_);

  // Never held while calling the platform or posting.
  mutable platform::Mutex mutex_;
  bool connectedFinish_ GUARDED_BY(mutex_) = false;
  bool isDecelerateSend_ GUARDED_BY(mutex_) = false;
  bool isSyncSend_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<platform::ble::Peripheral> activePeripheral_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Characteristic> receiveCharacteristic_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Characteristic> sendCharacteristic_ GUARDED_BY(mutex_);
  uint64_t currentPeripheralState_ GUARDED_BY(mutex_) = kStateInit;
  std::string staticString_ GUARDED_BY(mutex_) = "Init";
  std::string nameString_ GUARDED_BY(mutex_) = "Error Name";
  std::string uuidString_ GUARDED_BY(mutex_);
  platform::Bytes receiveData_ GUARDED_BY(mutex_);
  std::shared_ptr<NLDataQueue> receiveQueue_ GUARDED_BY(mutex_) = std::make_shared<NLDataQueue>();
  std::shared_ptr<NLDataQueue> sendQueue_ GUARDED_BY(mutex_) = std::make_shared<NLDataQueue>();
  std::shared_ptr<NLTimer> sendTimer_ GUARDED_BY(mutex_);
  std::shared_ptr<NLOperationWaiter> writeRespWaiter_ GUARDED_BY(mutex_);
  bool waitingForRoom_ GUARDED_BY(mutex_) = false;  // unacknowledged chunks wait for the platform's room
  int outstandingConfirmations_ GUARDED_BY(mutex_) = 0;  // acknowledged writes not yet confirmed
};
