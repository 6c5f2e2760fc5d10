#pragma once
// A simulated Ostrel card reader on the simulated radio. It advertises a name
// with "AC000", serves the device information service (a hardware revision
// that does or does not ask for the module memory patch at 0xD97E) and the
// module's transparent-data service:
//   8841 written with command frames, 1E4D notifying reply frames,
//   6DAA connection parameters (a written request is accepted, status 0),
//   ACA3 vendor commands and their events.
// Command frames are 'M', length (2, big-endian), packet, XOR of all before;
// replies are 'm' frames of the same shape, sent in 20-byte notifications,
// paced by the clock. A frame whose check byte is wrong is ignored.
//
// Scripts: key serial number (02/00) and extended KSN (02/80); the card read
// with PIN (02/A0) answering "waiting for card" (80), "EMV in progress" (84)
// and the card (00) with the chosen card of sim/cards: a stripe card, or a
// chip card with sequence number, CVM result and field 55; print packages
// (0B/01), asking for each next one and keeping the lines it printed;
// terminal type (09/1B), parameter pages (09/22), second issuance (09/23).
//
// Card data in replies is made up and enciphered by a fixed XOR here; nothing
// a reply carries is a real account.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/value.h"

namespace sim {

class OstrelReader : public std::enable_shared_from_this<OstrelReader> {
 public:
  enum class Fault {
    None,
    Silence,       // no reply to any command
    BadCheck,      // replies with a wrong check byte
    Status01,      // every reply carries status 01 (the reader timed out)
    LinkDrop,      // the link drops when the first command arrives
    BluetoothOff,  // the radio goes off when the first command arrives
  };

  struct Options {
    std::string name = "AC000-0001";
    std::optional<std::string> identifier;
    std::string card = "chip";    // a profile of sim/cards (stripe or chip)
    bool patchedModule = false;   // revisions of the module kind that needs the memory patch
    Fault fault = Fault::None;
  };

  static std::shared_ptr<OstrelReader> create(Options options);
  ~OstrelReader();

  const std::string& identifier() const;
  std::shared_ptr<platform::ble::SimulatedPeripheral> device() const { return device_; }

  void setFault(Fault fault);
  void setCard(std::string name);

  // Every print line, in print order (a slip printed twice is here twice), as
  // UTF-8: the attribute as two digits, then the text.
  std::vector<std::string> printedLines() const;
  // The command packets received, in order.
  std::vector<platform::Bytes> commands() const;
  // The module memory word at the patch address.
  uint16_t patchWord() const;

 private:
  explicit OstrelReader(Options options);
  void attach();
  void onWrite(const platform::ble::Uuid& characteristic, const platform::Bytes& value);
  void onFrame(const platform::Bytes& frame);
  void onVendor(const platform::Bytes& command);
  void answer(const platform::Bytes& packet);
  void reply(uint8_t cls, uint8_t code, uint8_t status, const platform::Bytes& data, platform::Duration after);
  platform::Bytes cardReadData(const platform::Bytes& packet) const;
  void print(const platform::Bytes& packet);

  mutable std::mutex mutex_;
  Options options_;
  std::shared_ptr<platform::ble::SimulatedPeripheral> device_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  platform::Bytes pending_;  // a command frame arriving in pieces
  std::vector<platform::Bytes> commands_;
  std::vector<std::string> printed_;
  std::vector<std::string> job_;  // lines of the packages of the slip in progress
  uint16_t patchWord_ = 0x0001;
  bool faultDone_ = false;
};

}  // namespace sim
