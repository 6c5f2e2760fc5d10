#pragma once
// The simulated radio under platform::ble: one per process. Peers (sim/) add
// simulated peripherals to it; centrals (central.h) see them advertise, connect
// to them and exchange GATT operations with them.
//
// Timing, all on the platform clock:
// - A peripheral advertises once per its advertising interval; a scanning
//   central hears every advertisement (or the first per scan without
//   duplicates).
// - A connection has a connection event every kConnectionInterval. Each event
//   carries up to packetsPerEvent() packets of kPacketSize bytes each way:
//   a write longer than a packet crosses in several and reaches the peripheral
//   whole, after its last packet; a write with response is confirmed at the
//   event after its last packet. Discovery answers, notify switches, reads and
//   notifications each take one packet.
// - Connecting takes connectDelay (default one connection interval). A connect
//   to a device that is not on the air or not connectable stays pending.
// - Advertisements fall on a grid that starts when the device was added (its
//   power-on: a device added while a central scans advertises at once), and
//   only while some central scans: a scan hears a device first within one
//   advertising interval.
// - Connection events fall on a grid that starts when the link came up, and
//   only while something waits to cross. What is queued at an event (a write
//   from a callback, a notification from a write handler) crosses at the next.
// - A write takes at most 512 bytes with response, 182 without. Writes without
//   response share 4096 bytes of room per link until their packets have
//   crossed; a write that does not fit is refused and isReadyToSendWrite-
//   WithoutResponse follows once 182 bytes fit again.
// - A central's peripheral takes the device's local name when the central
//   first meets the device; later advertisements leave it alone (a central
//   that wants the advertised name sets it), a new local name reaches the
//   centrals connected at the time (didUpdateName).
//
// Radio off (and any other state but PoweredOn): every central reports the
// state and every link is gone without a disconnect callback (the platform
// does not report them); pending connects and operations are dropped, scans
// stop. Scans and connects asked while the radio is not on are ignored, and
// retrieval finds nothing.
//
// Peer-side callbacks (write handler, subscription changes) run on the radio's
// own serial queue, never on a central's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/foundation/clock.h"

namespace platform::ble {

inline constexpr Duration kConnectionInterval = std::chrono::milliseconds(30);
inline constexpr size_t kPacketSize = 20;
// The label of the radio's serial queue, where the peer-side callbacks run.
inline constexpr std::string_view kRadioQueueLabel = "kuvaro.bluetooth.radio";

struct SimulatedCharacteristic {
  Uuid uuid;
  uint8_t properties = 0;
  Bytes value;  // what a read answers until the peer sets another
};

struct SimulatedService {
  Uuid uuid;
  std::vector<SimulatedCharacteristic> characteristics;
  bool primary = true;
};

class SimulatedPeripheral {
 public:
  struct Config {
    std::string localName;  // advertised; empty: no local name in the advertisement
    std::optional<std::string> identifier;  // nullopt: a new random one
    std::vector<Uuid> advertisedServices;
    int rssi = -55;
    Duration advertisingInterval = std::chrono::milliseconds(100);
    std::vector<SimulatedService> services;
    Bytes manufacturerData;
    bool connectable = true;
  };

  enum class ConnectBehaviour { Normal, Never, Fail };
  enum class ConfirmBehaviour { Normal, Error, Never };

  struct WriteRecord {
    Uuid characteristic;
    size_t size = 0;
    WriteType type = WriteType::WithResponse;
  };

  using WriteHandler = std::function<void(const Uuid& characteristic, const Bytes& value, WriteType type)>;
  using SubscriptionHandler = std::function<void(const Uuid& characteristic, bool subscribed)>;
  using ConnectionHandler = std::function<void(bool connected)>;

  virtual ~SimulatedPeripheral() = default;

  virtual const std::string& identifier() const = 0;
  virtual Config config() const = 0;

  // A whole write as it arrived (after its last packet).
  virtual void setWriteHandler(WriteHandler handler) = 0;
  virtual void setSubscriptionHandler(SubscriptionHandler handler) = 0;
  virtual void setConnectionHandler(ConnectionHandler handler) = 0;

  // Sends a notification to every subscribed connected central. False (and
  // nothing sent) when the value is longer than kPacketSize, the
  // characteristic cannot notify, or no central is subscribed.
  virtual bool notify(const Uuid& characteristic, const Bytes& value) = 0;
  // The value a read answers from now on.
  virtual void setValue(const Uuid& characteristic, Bytes value) = 0;

  virtual void setAdvertising(bool on) = 0;
  virtual void setLocalName(std::string name) = 0;
  virtual void setRssi(int rssi) = 0;

  // Ends every link from the peripheral's side: centrals get
  // didDisconnectPeripheral with this code (kErrorConnectionTimeout or
  // kErrorPeripheralDisconnected).
  virtual void dropLink(int errorCode = kErrorPeripheralDisconnected) = 0;
  virtual bool isConnected() const = 0;
  virtual bool isSubscribed(const Uuid& characteristic) const = 0;

  // Knobs.
  virtual void setConnectBehaviour(ConnectBehaviour behaviour,
                                   Duration delay = kConnectionInterval) = 0;
  // Write confirmations: normal (the event after the last packet, plus
  // delay), with an error (kErrorUnknown), or never.
  virtual void setConfirmBehaviour(ConfirmBehaviour behaviour, Duration delay = Duration{}) = 0;
  // While withheld, centrals see the device without an identifier.
  virtual void setIdentityWithheld(bool withheld) = 0;

  // Every write that reached the peripheral, in order.
  virtual std::vector<WriteRecord> writeLog() const = 0;
  virtual void clearWriteLog() = 0;
};

class SimulatedRadio {
 public:
  static SimulatedRadio& shared();
  // Tests: removes every peripheral and central link, state PoweredOn, knobs
  // back to their defaults, counters to zero.
  static void resetForTesting();

  virtual ~SimulatedRadio() = default;

  // Injected at any time; every live central reports the change.
  virtual void setState(ManagerState state) = 0;
  virtual ManagerState state() const = 0;

  virtual std::shared_ptr<SimulatedPeripheral> addPeripheral(SimulatedPeripheral::Config config) = 0;
  // Gone from the air; its links drop with kErrorConnectionTimeout.
  virtual void removePeripheral(const std::shared_ptr<SimulatedPeripheral>& peripheral) = 0;
  virtual std::vector<std::shared_ptr<SimulatedPeripheral>> peripherals() const = 0;

  virtual void setPacketsPerEvent(int packets) = 0;  // default 4
  virtual int packetsPerEvent() const = 0;

  // Centrals alive (made and not yet destroyed).
  virtual size_t centralCount() const = 0;
  // Power-alert requests: centrals made with showPowerAlert while the radio
  // was not powered on.
  virtual int powerAlertCount() const = 0;
  // Connection events that carried at least one packet, since the reset.
  virtual uint64_t connectionEventCount() const = 0;
};

}  // namespace platform::ble
