#pragma once
// The simulated ME-series reader on the simulated Bluetooth LE radio: it
// advertises its name ("C-ME30-…", "TY-…"), offers the transparent-UART
// service the readers use and answers through its core (me_reader_core.h).
//
// GATT layout:
//   service 49535343-FE7D-4AE5-8FA9-9FAFD205E455 (128-bit, advertised)
//     receive 49535343-1E4D-4BD9-BA61-23C647249616  notify: the reader's bytes
//     send    49535343-8841-43F4-A8D4-ECBE34729BB3  write, write without
//             response: the phone's bytes
//   service 180A (16-bit device information, a decoy for link discovery)
//     2A29 manufacturer name, 2A24 model number (read)
//
// Whatever reaches the send characteristic goes to the core as it came; what
// the core sends goes back in notifications of at most 20 bytes, in order. A
// reply sent while no central listens is lost (counted). A dropped link
// resets the core (partial request and replies on their way are gone). The
// core's link faults act on the radio: link loss and connection time-out drop
// the link with codes 7 and 6, radio off switches the radio off.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/mutex.h"
#include "sim/mereader/me_reader_core.h"

namespace sim {

class MeBleReader : public std::enable_shared_from_this<MeBleReader> {
 public:
  static constexpr std::string_view kServiceUuid = "49535343-FE7D-4AE5-8FA9-9FAFD205E455";
  static constexpr std::string_view kReceiveUuid = "49535343-1E4D-4BD9-BA61-23C647249616";
  static constexpr std::string_view kSendUuid = "49535343-8841-43F4-A8D4-ECBE34729BB3";
  static constexpr uint16_t kDecoyService = 0x180A;
  static constexpr size_t kNotificationSize = 20;

  struct Config {
    std::string name = "C-ME30-0001";
    // Default: identifierFor(name). Two readers that share a name need one each.
    std::optional<std::string> identifier;
    int rssi = -55;
    platform::Duration advertisingInterval = std::chrono::milliseconds(100);
    // The link characteristics sit in the 16-bit service instead (and no
    // 128-bit service is offered): a reader the stack must never find ready.
    bool linkInDecoyService = false;
  };

  // Adds the reader to the process's radio; it advertises from then on.
  static std::shared_ptr<MeBleReader> create(Config config);
  // Takes the reader off the air.
  ~MeBleReader();
  MeBleReader(const MeBleReader&) = delete;
  MeBleReader& operator=(const MeBleReader&) = delete;

  // A stable upper-case UUID text made from the name: the same name gives the
  // same identifier in every run.
  static std::string identifierFor(std::string_view name);

  const std::string& name() const { return name_; }
  const std::string& identifier() const;
  const std::shared_ptr<MeReaderCore>& core() const { return core_; }
  const std::shared_ptr<platform::ble::SimulatedPeripheral>& peripheral() const { return peripheral_; }
  // Notifications the radio refused (nobody subscribed, link gone).
  size_t lostNotifications() const;

 private:
  explicit MeBleReader(std::string name);
  void send(const Bytes& bytes);
  void linkFault(MeLinkFault fault);

  const std::string name_;
  std::shared_ptr<MeReaderCore> core_;
  std::shared_ptr<platform::ble::SimulatedPeripheral> peripheral_;
  platform::ble::Uuid receive_;
  platform::ble::Uuid send_;
  mutable platform::Mutex mutex_;
  size_t lost_ GUARDED_BY(mutex_) = 0;
};

}  // namespace sim
