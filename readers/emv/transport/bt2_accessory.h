#pragma once
// The Bluetooth 2.0 accessory layer of the EMV transport. It is switched off
// in this system: scanning and connecting do nothing, the reader maker's
// protocol is never seen, so no accessory is ever connected and every send
// stops at the first connection test. The framing, block pacing and receive
// trimming around it are complete, so the link behaves the same once a
// session exists.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

// Link events of the accessory controller (implemented by the transport controller).
class GA_GenericBTv2ControllerDelegate {
 public:
  virtual ~GA_GenericBTv2ControllerDelegate() = default;
  virtual void onBTv2ScanTimeout() {}
  virtual void onBTv2DeviceListRefresh(const std::vector<std::string>& names, const platform::Array& foundDevices) {}
  virtual void onBTv2DeviceConnectedAndOpenedSession() {}
  virtual void onBTv2DeviceDisconnected() {}
  virtual void onBTv2RawDataSent(const platform::Bytes& data) {}
  virtual void onBTv2RawDataReceived(const platform::Bytes& data) {}
  virtual void onBTv2DataReceived(const platform::Bytes& data) {}
  virtual void onBTv2Error(int32_t code) {}
};

// What a driver hears of the accessory link. Every operation is optional.
class GA_BTv2ScanAndConnectionDelegate {
 public:
  virtual ~GA_BTv2ScanAndConnectionDelegate() = default;
  virtual void onBTv2ScanTimeout() {}
  virtual void onBTv2DeviceConnected() {}
  virtual void onBTv2DeviceDisconnected() {}
  virtual void onBTv2DeviceListRefresh(const std::vector<std::string>& names, const platform::Array& foundDevices) {}
  virtual void onBTv2Error(int32_t code) {}
};

class GA_EADSessionController {
 public:
  static std::shared_ptr<GA_EADSessionController> sharedController();
  bool openSession() { return false; }
  void closeSession();
  void writeData(const platform::Bytes&, int32_t) {}
  // nullopt when fewer than n bytes are buffered; else the first n, removed.
  std::optional<platform::Bytes> readData(size_t n);
  size_t readBytesAvailable() const;
  // Tests and a future session: bytes that came in from the stream.
  void appendReadData(const platform::Bytes& bytes);

 private:
  mutable platform::Mutex mutex_;
  std::optional<platform::Bytes> writeData_ GUARDED_BY(mutex_);
  std::optional<platform::Bytes> readData_ GUARDED_BY(mutex_);
};

class GA_GenericBTv2Controller {
 public:
  static std::shared_ptr<GA_GenericBTv2Controller> sharedInstance();
  static void releaseSharedController();

  void setDelegate(std::weak_ptr<GA_GenericBTv2ControllerDelegate> d);
  std::shared_ptr<GA_GenericBTv2ControllerDelegate> delegate() const;
  bool isConnectedBTv2Device() const;
  int32_t objClientCode() const;
  void setObjClientCode(int32_t code);
  int32_t pollingScanTimeout() const;

  void scanBTv2Device(const std::vector<std::string>&, const std::vector<std::string>&, int32_t) {}
  void connectBTv2Device(const platform::Value&) {}
  platform::Value getConnectedEAAccessory() const { return {}; }
  bool isConnectedBTv2DeviceWithProtocolOfVOZAV() const { return false; }
  void stopScanBTv2() {}
  void closeBTv2SessionAndReset();
  void performSelector_onBTv2DeviceConnectedAndOpenedSession();
  void onBTv2Error(int32_t code);
  void onBTv2RawDataReceived(const platform::Bytes& data);
  // Hands data to the session when the accessory speaks the reader maker's
  // protocol (never, here). Every block passes the hand-over observer first.
  void sendBTv2Data(const platform::Bytes& data, int32_t maxSendDataBlockSize);
  bool isAccessoryNameValid(const std::string& name) const;
  void setTargetDeviceNameArray(std::vector<std::string> names);

  // Sees every block handed over for sending (tests, diagnostics).
  using BlockObserver = std::function<void(const platform::Bytes& block, int32_t maxSendDataBlockSize)>;
  void setBlockObserver(BlockObserver observer);

 private:
  mutable platform::Mutex mutex_;
  std::weak_ptr<GA_GenericBTv2ControllerDelegate> delegate_ GUARDED_BY(mutex_);
  bool connected_ GUARDED_BY(mutex_) = false;
  int32_t clientCode_ GUARDED_BY(mutex_) = 5;
  std::vector<std::string> names_ GUARDED_BY(mutex_);
  std::vector<std::string> protocols_ GUARDED_BY(mutex_);
  int32_t pollingScanTimeout_ GUARDED_BY(mutex_) = 1;
  BlockObserver observer_ GUARDED_BY(mutex_);
};
