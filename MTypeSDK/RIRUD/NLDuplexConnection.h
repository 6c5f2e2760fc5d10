#pragma once
// The duplex connection: carries one reader command at a time over a byte
// stream and answers the reader's reply as a response object, blocking the
// caller until the reply, its time-out, a cancel or the end of the link.
//
// A transport subclass supplies only read, write, buffer discard and release
// (the protected virtuals below); it calls startService() once its link is up
// and close() when the link reports a disconnection.
//
// Threads per started connection: a reader thread reading the stream into the
// frame decoder (NLLinkFrame::Decoder), and a time-out thread checking open requests every 0.3 s on the
// platform clock. Frames the reader sends on its own are handed to the
// direct-message listeners on a serial queue of the connection, in arrival
// order, once no request is in flight.
//
// A connection must be owned by a std::shared_ptr and closed (close()) to end
// its threads.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"
#include "MTypeSDK/RIRUD/NLLinkFrame.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

class NLDeviceConnection;

// Receives the frames the reader sends on its own. With a command class the
// body (without its two leading bytes) is decoded as that command's
// notification and passed to notify(); without one, notifyCmd() gets the code
// and the whole body.
class NLDirectMessageListener {
 public:
  virtual ~NLDirectMessageListener() = default;
  virtual std::string ListenerId() const = 0;
  virtual const platform::ClassInfo* ListenerCommandClass() const { return nullptr; }
  virtual void notify(std::shared_ptr<NLDeviceResponse> response) {}
  virtual void notifyCmd(const platform::Bytes& cmdCode, const platform::Bytes& body) {}
};

class NLDirectMessageListenerManager {
 public:
  virtual ~NLDirectMessageListenerManager() = default;
  // Stores the listener under its ListenerId, replacing one with the same id.
  virtual void registerDirectMessageListener(std::shared_ptr<NLDirectMessageListener> listener) = 0;
  virtual void removeDirectMessageListener(const std::shared_ptr<NLDirectMessageListener>& listener) = 0;
  virtual void removeAllListeners() = 0;
};

// Answers whether the reader is still there (only the legacy kernel asks).
class NLDeviceTouchController {
 public:
  virtual ~NLDeviceTouchController() = default;
  virtual bool isTouch(NLDeviceConnection& connection) = 0;
};

// The ME-series touch controller: it cannot tell, so it always answers no.
class NLMESeriesDeviceTouchController : public NLDeviceTouchController {
 public:
  bool isTouch(NLDeviceConnection&) override { return false; }
};

class NLDeviceConnection : public NLDirectMessageListenerManager {
 public:
  virtual std::string connectionId() const = 0;
  // Time-outs in seconds; 0 or less means none (the 120-second rule still holds).
  virtual std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd, NLErrorPtr* error = nullptr) = 0;
  virtual std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd,
                                                 std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
                                                 NLErrorPtr* error) = 0;
  virtual std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd, double timeout,
                                                 NLErrorPtr* error = nullptr) = 0;
  virtual std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd, double timeout,
                                                 std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
                                                 NLErrorPtr* error = nullptr) = 0;
  virtual bool isTouch() = 0;
  virtual bool isClosed() const = 0;
  virtual void close(NLErrorPtr* error = nullptr) = 0;
  virtual void cancelAllRequest() = 0;
};

class NLAbstractDeviceConnection : public NLDeviceConnection,
                                   public std::enable_shared_from_this<NLAbstractDeviceConnection> {
 public:
  NLAbstractDeviceConnection(std::shared_ptr<NLDeviceTouchController> touchController,
                             std::shared_ptr<NLCommandSerializer> serializer, int64_t connectId);

  std::string connectionId() const override { return connectionId_; }
  const std::shared_ptr<NLDeviceTouchController>& touchController() const { return touchController_; }
  const std::shared_ptr<NLCommandSerializer>& cmdSerializer() const { return cmdSerializer_; }

  using NLDeviceConnection::send;
  std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd, NLErrorPtr* error = nullptr) override;
  std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd,
                                         std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
                                         NLErrorPtr* error) override;
  std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd, double timeout,
                                         NLErrorPtr* error = nullptr) override;
  std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd, double timeout,
                                         std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
                                         NLErrorPtr* error = nullptr) override;
  bool isTouch() override;
  bool isClosed() const override { return true; }
  void close(NLErrorPtr* error = nullptr) override {}
  void cancelAllRequest() override {}

  // The serializer bridge.
  std::optional<platform::Bytes> requestToPayload(const NLDeviceCommand& cmd, NLErrorPtr* error = nullptr);
  std::shared_ptr<NLDeviceResponse> loadDeviceResponseWithCmd(const NLDeviceCommand& cmd, const platform::Bytes& payload);
  std::shared_ptr<NLDeviceResponse> loadNotifiedDeviceResponseWithCmd(const NLDeviceCommand& cmd,
                                                                     const platform::Bytes& payload);
  std::shared_ptr<const NLCommandDescription> descriptionForDeviceCmd(const NLDeviceCommand& cmd);

 private:
  const std::string connectionId_;
  std::shared_ptr<NLDeviceTouchController> touchController_;
  std::shared_ptr<NLCommandSerializer> cmdSerializer_;
};

class NLAbstractDuplexDeviceConnection : public NLAbstractDeviceConnection {
 public:
  NLAbstractDuplexDeviceConnection(std::shared_ptr<NLDeviceTouchController> touchController,
                                   std::shared_ptr<NLCommandSerializer> serializer, int64_t connectId);
  ~NLAbstractDuplexDeviceConnection() override;

  // Starts the reader and time-out threads and opens the connection. On an
  // open connection it first ends it as closing does (open requests get the
  // disconnect response, the old reader thread has ended before the new one
  // reads).
  void startService();
  // Ends both threads and marks the connection closed; open requests get the
  // disconnect response. Idempotent.
  void stopService();

  using NLAbstractDeviceConnection::send;
  std::shared_ptr<NLDeviceResponse> send(std::shared_ptr<NLDeviceCommand> cmd, double timeout,
                                         std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
                                         NLErrorPtr* error = nullptr) override;
  bool isClosed() const override { return closed_.load(); }
  void close(NLErrorPtr* error = nullptr) override { executeClose(false); }
  // fromReader: the reader thread itself ends the connection.
  void executeClose(bool fromReader);
  // Every open request gets the cancel response; the request written last is
  // also cancelled on the reader with cancel-and-reset (1D08, 0.5 s), and this
  // call returns once that has been answered or has expired. The cancelled
  // sender returns after that too, so its next command follows the reset.
  void cancelAllRequest() override;

  void registerDirectMessageListener(std::shared_ptr<NLDirectMessageListener> listener) override;
  void removeDirectMessageListener(const std::shared_ptr<NLDirectMessageListener>& listener) override;
  void removeAllListeners() override;

  // The key of the process-wide frame serial numbers.
  static const std::string& idGenSync();
  // The serial numbers of the running service (nullptr when stopped).
  std::shared_ptr<NLSimIdGenerator> simIdGenerator() const;
  // Serial number of the last request written.
  int64_t lastCmdSerial() const;
  // Number of open requests.
  size_t openRequestCount() const;

  // The frame from the length field through ETX (NLLinkFrame::encode);
  // nullopt when the serial number is empty, the command code is not two
  // bytes, or the body is too long for the length field.
  static std::optional<platform::Bytes> makeupPayload(const platform::Bytes& serial, const platform::Bytes& cmdcode,
                                                      const platform::Bytes& body);
  // Compares the LRC of a frame from the length field through ETX with the
  // received one; on a mismatch *error (when given) gets
  // "lrc not match!expected;XX,but is YY", code -1.
  static bool validateLRC(const platform::Bytes& frame, uint8_t lrc, NLErrorPtr* error = nullptr);

  // Time-out check period (the single-precision 0.3 s).
  static constexpr double kTimeoutCheckInterval = static_cast<double>(0.3f);
  // A request ends at most this long after its last sign of life.
  static constexpr int64_t kLifeCapSeconds = NLDataFramePackage::kLifeCapSeconds;

 protected:
  // --- What a transport supplies -----------------------------------------
  // Exactly `count` bytes, or nullopt (with *error) when they did not come
  // within the transport's read time-out or the link is being closed. Must
  // return once interruptRead() has been called.
  virtual std::optional<platform::Bytes> read(int32_t count, NLErrorPtr* error) = 0;
  // Writes one whole frame; false (with *error) when it could not.
  virtual bool write(const platform::Bytes& frame, NLErrorPtr* error) = 0;
  // Discards up to `count` bytes of buffered input.
  virtual void clearBuffer(int32_t count, NLErrorPtr* error) {}
  // Releases the transport. Called once, when the connection is closed from
  // outside the reader thread; the service is stopped right after.
  virtual void implClose() {}
  // Makes a read in progress return (stopping the service waits for the
  // reader thread to end).
  virtual void interruptRead() {}

  // Used by the reader thread.
  void processRslt(uint8_t serial, const platform::Bytes& body);
  void notifyCmd(const platform::Bytes& cmdCode, const platform::Bytes& body);
  void checkTimeoutFrame();

 private:
  std::shared_ptr<NLDeviceResponse> sendInFlight(const std::shared_ptr<NLDeviceCommand>& cmd, double timeout,
                                                 std::shared_ptr<NLInvokeStateNotifyListener> eventListener,
                                                 NLErrorPtr* error);
  void readerRun(uint64_t generation);
  // What the decoder made of the bytes read: a frame to route, or a discard.
  void received(const NLLinkFrame::Decoder::Output& output);
  bool stillRunning(uint64_t generation) const;
  enum class GateWait { kTaken, kClosed, kTimedOut };
  // A sender takes the link (one request at a time); a delivery waits for it
  // to be idle without taking it. Either gives up when the connection closes
  // or the deadline passes.
  GateWait acquireGate(bool forDelivery, platform::TimeTicks deadline) EXCLUDES(gate_);
  void releaseGate() EXCLUDES(gate_);
  // Wakes every gate wait to look at the closed flag again.
  void wakeGateWaiters() EXCLUDES(gate_);
  std::vector<std::shared_ptr<NLDataFramePackage>> takeAllRequests();

  std::atomic<bool> closed_{true};
  std::atomic<uint64_t> generation_{0};

  // Guards the service's state below (requests, serial numbers, threads); no
  // call-out, wait or join happens under it.
  mutable platform::Mutex stateMutex_;
  std::shared_ptr<NLSimIdGenerator> simIdGenerator_ GUARDED_BY(stateMutex_);
  std::map<int64_t, std::shared_ptr<NLDataFramePackage>> requestDataFrameMapping_ GUARDED_BY(stateMutex_);
  int64_t lastCmdSerial_ GUARDED_BY(stateMutex_) = -1;
  std::shared_ptr<platform::Thread> readerThread_ GUARDED_BY(stateMutex_);  // of the running service
  std::shared_ptr<platform::Thread> lastReader_ GUARDED_BY(stateMutex_);    // of the latest service, running or ended
  std::shared_ptr<platform::Thread> timeoutCheckThread_ GUARDED_BY(stateMutex_);
  std::shared_ptr<platform::Timer> timeoutCheckTimer_ GUARDED_BY(stateMutex_);
  std::shared_ptr<platform::DispatchQueue> deliveryQueue_ GUARDED_BY(stateMutex_);
  std::atomic<bool> implClosed_{false};

  // One request in flight: senders and deliveries wait here through the
  // clock, each no longer than its own bound, and all of them wake when the
  // connection closes.
  platform::Mutex gate_;
  bool inFlight_ GUARDED_BY(gate_) = false;
  int resetPending_ GUARDED_BY(gate_) = 0;  // cancel-and-reset sends under way

  mutable platform::Mutex listenersMutex_ ACQUIRED_AFTER(stateMutex_);
  std::vector<std::pair<std::string, std::shared_ptr<NLDirectMessageListener>>> dmListenerMaps_ GUARDED_BY(listenersMutex_);
};
