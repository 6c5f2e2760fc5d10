#pragma once
// One Bluetooth LE peripheral as the Ostrel transport uses it: its
// characteristics, how a frame is written (with response when the command
// characteristic takes it, else through the credit transmitter), notifications,
// device-information reads, connection parameters within fixed limits and the
// module's vendor commands on the air-patch characteristic (memory and EEPROM
// access, name change).
//
// Runs on the central's queue (main) with the transport's callbacks; the
// credit transmitter guards itself.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bluetooth/central.h"
#include "readers/ostrel/ostrel_delegates.h"
#include "readers/ostrel/reliable_burst_data.h"

// As read from and written to the connection-parameter characteristic: 9
// bytes, 16-bit values little-endian.
struct ConnectionParameterFormat {
  uint8_t status = 0;            // 0 accepted; FF in a request
  uint16_t minInterval = 0;      // 1.25 ms
  uint16_t maxInterval = 0;      // 1.25 ms
  uint16_t latency = 0;          // connection events
  uint16_t connectionTimeout = 0;  // 10 ms

  platform::Bytes bytes() const;
  static std::optional<ConnectionParameterFormat> parse(const platform::Bytes& value);
  friend bool operator==(const ConnectionParameterFormat&, const ConnectionParameterFormat&) = default;
};

class OstrelMyPeripheral : public std::enable_shared_from_this<OstrelMyPeripheral> {
 public:
  using CharPtr = std::shared_ptr<platform::ble::Characteristic>;
  enum ConnectStatus : uint8_t { kNotConnected = 0, kConnecting = 1, kConnected = 2 };

  OstrelMyPeripheral();

  // Device information.
  void readManufactureName();
  void readModelNumber();
  void readSerialNumber();
  void readHardwareRevision();
  void readFirmwareRevision();
  void readSoftwareRevison();
  void readSystemID();
  void readCertificationData();
  void readSpecificUUID1();
  void readSpecificUUID2();

  // 0 written with response, 1 without (or handed to the credit transmitter),
  // -1 nothing written (not usable, no write characteristic, or the link
  // refused the write).
  int sendTransparentData(const platform::Bytes& data, platform::ble::WriteType type);
  void setTransDataNotification(bool enabled);

  // Connection parameters.
  void checkIsAllowUpdateConnectionParameter();
  // nullptr when the request went out.
  OstrelISErrorPtr setMaxConnectionInterval(uint16_t intervalMs, uint16_t timeoutMs, uint16_t latency);
  void readConnectionParameters();
  void checkConnectionParameterStatus();
  ConnectionParameterFormat* retrieveBackupConnectionParameter() { return &backupConnectionParameter_; }
  bool compareBackupConnectionParameter(const ConnectionParameterFormat& value);
  void updateBackupConnectionParameter(const ConnectionParameterFormat& value);
  const ConnectionParameterFormat& connectionParameter() const { return connectionParameter_; }
  // A value of the connection-parameter characteristic arrived.
  void connectionParameterValue(const platform::Bytes& value);

  // Vendor commands.
  void sendVendorMPEnable();
  void writeE2promValue(uint16_t address, uint16_t length, const platform::Bytes& data);
  void readE2promValue(uint16_t address, uint16_t length);
  void writeMemoryValue(uint16_t address, uint16_t length, const platform::Bytes& data);
  void readMemoryValue(uint16_t address, uint16_t length);
  void changePeripheralName(const std::string& name);
  void changePeripheralNameMemory(const std::string& name);
  void checkQueuedTask();
  // An event notified by the air-patch characteristic.
  void updateAirPatchEvent(const platform::Bytes& event);

  // Properties.
  std::shared_ptr<platform::ble::Peripheral> peripheral() const { return peripheral_; }
  void setPeripheral(std::shared_ptr<platform::ble::Peripheral> p) { peripheral_ = std::move(p); }
  const std::string& advName() const { return advName_; }
  void setAdvName(std::string name) { advName_ = std::move(name); }
  uint8_t connectStaus() const { return connectStaus_; }
  void setConnectStaus(uint8_t s) { connectStaus_ = s; }
  bool canSendData() const { return canSendData_; }
  void setCanSendData(bool can) { canSendData_ = can; }
  bool vendorMPEnable() const { return vendorMPEnable_; }
  bool isNotifying() const { return isNotifying_; }
  void setIsNotifying(bool on) { isNotifying_ = on; }
  uint8_t updateConnectionParameterStep() const { return updateConnectionParameterStep_; }
  int16_t airPatchAction() const { return airPatchAction_; }
  const std::shared_ptr<ReliableBurstData>& transmit() const { return transmit_; }

  void setTransDataDelegate(std::weak_ptr<MyPeripheralDelegate> d) { transDataDelegate_ = std::move(d); }
  void setProprietaryDelegate(std::weak_ptr<MyPeripheralDelegate> d) { proprietaryDelegate_ = std::move(d); }
  void setDeviceInfoDelegate(std::weak_ptr<MyPeripheralDelegate> d) { deviceInfoDelegate_ = std::move(d); }
  std::shared_ptr<MyPeripheralDelegate> transDataDelegate() const { return transDataDelegate_.lock(); }
  std::shared_ptr<MyPeripheralDelegate> proprietaryDelegate() const { return proprietaryDelegate_.lock(); }
  std::shared_ptr<MyPeripheralDelegate> deviceInfoDelegate() const { return deviceInfoDelegate_.lock(); }

  CharPtr airPatchChar, transparentDataWriteChar, transparentDataReadChar, connectionParameterChar;
  CharPtr manufactureNameChar, modelNumberChar, serialNumberChar, hardwareRevisionChar, firmwareRevisionChar,
      softwareRevisionChar, systemIDChar, certDataListChar, specificChar1, specificChar2;

 private:
  void read(const CharPtr& characteristic);
  void writeAirPatch(const platform::Bytes& command);
  void vendorModeOnIfOff();
  void memoryCommand(uint8_t op, uint16_t address, uint16_t length, const platform::Bytes* data);
  platform::Bytes nameCommand(uint8_t b0, uint8_t b1, uint8_t b2, const std::string& name);

  uint8_t deviceName_[16] = {};
  std::deque<std::function<void()>> queuedTask_;
  uint8_t connectStaus_ = kNotConnected;
  bool canSendData_ = false;
  uint8_t updateConnectionParameterStep_ = 0;
  bool vendorMPEnable_ = false;
  bool isNotifying_ = false;
  int16_t airPatchAction_ = 0;
  std::shared_ptr<platform::ble::Peripheral> peripheral_;
  std::weak_ptr<MyPeripheralDelegate> transDataDelegate_, proprietaryDelegate_, deviceInfoDelegate_;
  std::string advName_;
  std::shared_ptr<ReliableBurstData> transmit_;
  ConnectionParameterFormat backupConnectionParameter_;
  ConnectionParameterFormat connectionParameter_;
};
