#pragma once
// Bluetooth LE, central role: a central manager that scans, connects and
// retrieves peripherals, and the peripherals it hands out with their GATT
// services and characteristics.
//
// The radio underneath is simulated inside the process (simulated_radio.h): it
// moves on the platform clock, so tests drive it with a ManualClock.
//
// Threads: every callback of a central, and of every peripheral it handed out,
// runs on the queue the central was made with (the main queue when none), one
// at a time. The operations may be called from any thread. Any number of
// centrals share the one radio; each sees its own Peripheral object for a
// device, and the same object every time it sees that device again.
//
// Delegates are held weakly: their owner keeps them alive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::ble {

// A 16-bit assigned number, a 32-bit or a 128-bit UUID, kept as its bytes,
// most significant first. Equal when the bytes are equal (a 16-bit UUID does
// not equal its 128-bit expansion).
class Uuid {
 public:
  Uuid() = default;
  // 2, 4 or 16 bytes; any other length gives the empty UUID.
  explicit Uuid(Bytes data);
  static Uuid from16(uint16_t value);
  // "180A", "FFA0" (4 hex digits), 8 hex digits, or the 36-character form
  // "49535343-1E4D-4BD9-BA61-23C647249616" (any case); 32 hex digits without
  // hyphens are read as 128 bits too. nullopt for anything else.
  static std::optional<Uuid> fromString(std::string_view text);

  const Bytes& data() const { return data_; }
  bool empty() const { return data_.empty(); }
  // Upper case: "180A" for 16 bits, "0000180A" for 32, the hyphenated
  // 8-4-4-4-12 form for 128.
  std::string string() const;

  friend bool operator==(const Uuid& a, const Uuid& b) { return a.data_ == b.data_; }
  friend bool operator<(const Uuid& a, const Uuid& b) { return a.data_ < b.data_; }

 private:
  Bytes data_;
};

// A new random 128-bit identifier in upper-case hyphenated form.
std::string makeIdentifierString();

enum class ManagerState : int {
  Unknown = 0,
  Resetting = 1,
  Unsupported = 2,
  Unauthorized = 3,
  PoweredOff = 4,
  PoweredOn = 5,
};

enum class PeripheralState : int {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
};

enum class WriteType : int { WithResponse = 0, WithoutResponse = 1 };

// Characteristic property bits.
enum CharacteristicProperty : uint8_t {
  kPropertyRead = 0x02,
  kPropertyWriteWithoutResponse = 0x04,
  kPropertyWrite = 0x08,
  kPropertyNotify = 0x10,
  kPropertyIndicate = 0x20,
};

// Errors the radio reports, in the domain kErrorDomain.
inline constexpr std::string_view kErrorDomain = "CBErrorDomain";
enum ErrorCode : int {
  kErrorUnknown = 0,
  kErrorInvalidParameters = 1,
  kErrorInvalidHandle = 2,
  kErrorNotConnected = 3,
  kErrorOutOfSpace = 4,
  kErrorOperationCancelled = 5,
  kErrorConnectionTimeout = 6,
  kErrorPeripheralDisconnected = 7,
  kErrorUuidNotAllowed = 8,
  kErrorAlreadyAdvertising = 9,
  kErrorConnectionFailed = 10,
};
using ErrorPtr = std::shared_ptr<const Error>;

// What an advertisement carried. dictionary() gives it under the keys below.
struct Advertisement {
  std::optional<std::string> localName;
  std::vector<Uuid> serviceUuids;
  Bytes manufacturerData;
  std::optional<int> txPowerLevel;
  bool connectable = true;

  Dictionary dictionary() const;
};
inline constexpr std::string_view kAdvertisementLocalNameKey = "kCBAdvDataLocalName";
inline constexpr std::string_view kAdvertisementServiceUuidsKey = "kCBAdvDataServiceUUIDs";  // array of UUID texts
inline constexpr std::string_view kAdvertisementManufacturerDataKey = "kCBAdvDataManufacturerData";
inline constexpr std::string_view kAdvertisementTxPowerLevelKey = "kCBAdvDataTxPowerLevel";
inline constexpr std::string_view kAdvertisementIsConnectableKey = "kCBAdvDataIsConnectable";

class Peripheral;
class Service;

class Characteristic {
 public:
  virtual ~Characteristic() = default;
  virtual const Uuid& uuid() const = 0;
  virtual uint8_t properties() const = 0;
  // The last value read or notified.
  virtual Bytes value() const = 0;
  virtual bool isNotifying() const = 0;
  virtual std::shared_ptr<Service> service() const = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual const Uuid& uuid() const = 0;
  virtual bool isPrimary() const = 0;
  // Those discovered so far.
  virtual std::vector<std::shared_ptr<Characteristic>> characteristics() const = 0;
  virtual std::shared_ptr<Peripheral> peripheral() const = 0;
};

// Callbacks of a peripheral, on its central's queue.
class PeripheralDelegate {
 public:
  virtual ~PeripheralDelegate() = default;
  virtual void didDiscoverServices(const std::shared_ptr<Peripheral>&, const ErrorPtr&) {}
  virtual void didDiscoverCharacteristics(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Service>&,
                                          const ErrorPtr&) {}
  // A read answered, or a notification arrived.
  virtual void didUpdateValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                              const ErrorPtr&) {}
  // The confirmation of a write with response.
  virtual void didWriteValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                             const ErrorPtr&) {}
  virtual void didUpdateNotificationState(const std::shared_ptr<Peripheral>&,
                                          const std::shared_ptr<Characteristic>&, const ErrorPtr&) {}
  virtual void didReadRssi(const std::shared_ptr<Peripheral>&, int rssi, const ErrorPtr&) {}
  virtual void didUpdateName(const std::shared_ptr<Peripheral>&) {}
  // Room again for writes without response after writeValue refused one for
  // want of it.
  virtual void isReadyToSendWriteWithoutResponse(const std::shared_ptr<Peripheral>&) {}
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // Upper-case hyphenated UUID text, stable for the device; nullopt while the
  // radio withholds the device's identity.
  virtual std::optional<std::string> identifier() const = 0;
  // The name the platform holds: the advertised local name, or one set here.
  virtual std::optional<std::string> name() const = 0;
  virtual void setName(std::string name) = 0;
  virtual PeripheralState state() const = 0;
  // Those discovered so far.
  virtual std::vector<std::shared_ptr<Service>> services() const = 0;

  virtual void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) = 0;
  virtual std::shared_ptr<PeripheralDelegate> delegate() const = 0;

  // nullopt: all. Answered through the delegate at a later connection event;
  // not connected: an error of kErrorNotConnected.
  virtual void discoverServices(std::optional<std::vector<Uuid>> services) = 0;
  virtual void discoverCharacteristics(std::optional<std::vector<Uuid>> characteristics,
                                       const std::shared_ptr<Service>& service) = 0;
  virtual void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) = 0;
  virtual void readValue(const std::shared_ptr<Characteristic>& characteristic) = 0;
  // Queues the value for the link. False when the radio does not take it: not
  // connected, radio off, a characteristic of another peripheral or without
  // the property for that write type, or no room for a write without response.
  virtual bool writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                          WriteType type) = 0;
  virtual bool canSendWriteWithoutResponse() const = 0;
  virtual size_t maximumWriteValueLength(WriteType type) const = 0;
  virtual void readRssi() = 0;
};

// Callbacks of a central, on its queue.
class CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate() = default;
  virtual void centralManagerDidUpdateState(class CentralManager& central) = 0;
  virtual void didDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const Advertisement&,
                                     int rssi) {}
  virtual void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) {}
  virtual void didFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const ErrorPtr&) {}
  // error: none when the central cancelled the connection itself, else the
  // loss (kErrorConnectionTimeout, kErrorPeripheralDisconnected).
  virtual void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const ErrorPtr&) {}
  // Answers of the asynchronous retrievals.
  virtual void didRetrievePeripherals(CentralManager&, const std::vector<std::shared_ptr<Peripheral>>&) {}
  virtual void didRetrieveConnectedPeripherals(CentralManager&, const std::vector<std::shared_ptr<Peripheral>>&) {}
};

struct CentralOptions {
  // With the radio off, the platform asks the user to switch it on (the
  // simulated radio counts these requests).
  bool showPowerAlert = false;
};

struct ScanOptions {
  // Report every advertisement, not only the first of each device per scan.
  bool allowDuplicates = false;
};

struct ConnectOptions {
  bool notifyOnDisconnection = false;
};

class CentralManager {
 public:
  // queue nullptr: the main queue. The first state report follows soon after
  // on that queue (always, also when the state is unknown).
  static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                std::shared_ptr<DispatchQueue> queue,
                                                CentralOptions options = {});
  virtual ~CentralManager() = default;

  virtual ManagerState state() const = 0;
  virtual std::shared_ptr<DispatchQueue> queue() const = 0;

  // services nullopt: every advertiser; else those advertising one of them.
  // A new scan replaces the running one.
  virtual void scanForPeripherals(std::optional<std::vector<Uuid>> services, ScanOptions options = {}) = 0;
  virtual void stopScan() = 0;
  virtual bool isScanning() const = 0;

  // Stays pending until the device connects (didConnectPeripheral), fails
  // (didFailToConnectPeripheral) or is cancelled. Asked again while connected,
  // it reports didConnectPeripheral again.
  virtual void connect(const std::shared_ptr<Peripheral>& peripheral, ConnectOptions options = {}) = 0;
  // Ends a connection or a pending connect; a connected one reports
  // didDisconnectPeripheral without an error.
  virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;

  // Synchronous: the devices the radio knows by these identifier texts (any
  // case; texts that are no identifier are skipped), in the order asked.
  virtual std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(
      const std::vector<std::string>& identifiers) = 0;
  // Synchronous: the devices connected to the system (by any central) that
  // offer one of the services; an empty list asks for every connected device.
  virtual std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
      const std::vector<Uuid>& services) = 0;
  // The older asynchronous forms: the answer comes through the delegate.
  virtual void retrievePeripheralsAsync(const std::vector<std::string>& identifiers) = 0;
  virtual void retrieveConnectedPeripheralsAsync(const std::vector<Uuid>& services) = 0;
};

}  // namespace platform::ble
