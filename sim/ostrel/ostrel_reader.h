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
// The card read runs one of two ways. With a scripted card (Options::card)
// the card is read at once and the PIN is a fixed one. Without one the
// reader waits for a person: a card presented (swiped or inserted; a swiped
// chip card is refused with "请插入IC卡"), then, in PIN mode, the digits keyed
// on its keypad; the cancel key ends the read with status 0E, and a read
// nobody finished ends with status 01 once the command's time-out has
// passed. A card presented before the reader asks waits in the slot; digits
// keyed before it asks are kept for that PIN entry. An inserted card stays in
// the slot until it is removed; a swipe is read once. Its display says what
// it waits for ("请刷卡或者插入IC卡", "请输入密码") and when it prints
// ("正在打印...", or "打印机缺纸" out of paper); the shown observer is told of
// each change of the display and of each slip printed.
//
// Card data in replies is made up and enciphered by a fixed XOR here; nothing
// a reply carries is a real account.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/simulated_radio.h"
#include "sim/cards/cardholder.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"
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
    PaperOut,      // print packages are answered with status 40 and nothing prints
  };

  struct Options {
    std::string name = "AC000-0001";
    std::optional<std::string> identifier;
    std::string card = "chip";    // a profile of sim/cards (stripe or chip); "": the card a person presents
    bool patchedModule = false;   // revisions of the module kind that needs the memory patch
    Fault fault = Fault::None;
    // The PSAM number its key serial number and card reads carry (8 bytes).
    platform::Bytes psam{0x50, 0x53, 0x41, 0x4D, 0x00, 0x00, 0x00, 0x01};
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
  // What came out of the printer, as a person reads it: one entry a printed
  // line (a line feed inside a slip line starts a new one), without the
  // attributes. The first line of a slip is its title on every copy; other
  // lines with attribute 1x are copy captions: 11 on the first copy only (the
  // merchant's), 12 on the others (the cardholder's). Attribute 22 closes a
  // copy with an empty line.
  std::vector<std::string> printedText() const;
  // The reader's display ("" when blank).
  std::string displayText() const;
  // Called after the display changes or a slip is printed, on the thread that
  // did it, without the reader's lock (one at a time; empty: none). Once this
  // returns, the one it replaced is no longer running or called.
  void setShownObserver(std::function<void()> observer);

  // What a person does at the reader (see the card read above). False, with
  // the reason, when nothing was presented: an unknown profile, a chip entry
  // with a stripe-only card, or a tap (the reader has no contactless antenna).
  bool presentCard(cards::CardEntry entry, const std::string& profile, std::string& why);
  void removeCard();
  void keyPin(const std::string& digits);
  void cancelPin();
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
  std::optional<platform::Bytes> frameOf(uint8_t cls, uint8_t code, uint8_t status, const platform::Bytes& data);
  void notifyFrame(const platform::Bytes& frame);
  // Runs fn on the reader's queue after the delay, while the reader lives.
  void later(platform::Duration after, std::function<void(OstrelReader&)> fn);
  platform::Bytes cardReadData(const platform::Bytes& packet, const std::string& cardName,
                               const std::optional<std::string>& pin) const;
  void print(const platform::Bytes& packet);
  // The card read waiting for a person.
  void startRead(const platform::Bytes& packet);
  void waitForCard(uint64_t read);
  void step();
  void endRead(uint64_t read, uint8_t status, const platform::Bytes& data, std::string display);
  void readTimedOut(uint64_t read);
  // Tells the observer: the display changed or a slip was printed.
  void shown();

  mutable platform::Mutex mutex_;
  Options options_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::SimulatedPeripheral> device_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  platform::Bytes pending_ GUARDED_BY(mutex_);  // a command frame arriving in pieces
  std::vector<platform::Bytes> commands_ GUARDED_BY(mutex_);
  std::vector<std::string> printed_ GUARDED_BY(mutex_);
  struct PrintJob {
    std::vector<std::string> lines;
    int copies = 1;
  };
  std::vector<PrintJob> jobs_ GUARDED_BY(mutex_);    // slips printed, each once however many copies
  std::vector<std::string> job_ GUARDED_BY(mutex_);  // lines of the packages of the slip in progress
  std::string display_ GUARDED_BY(mutex_);

  // The card read waiting for a person: what stage it is at, the command it
  // serves, the card in the slot, what was keyed.
  enum class Stage { idle, card, reading, pin };
  struct Slot {
    cards::CardEntry entry;
    std::string profile;
    bool chip = false;
  };
  Stage stage_ GUARDED_BY(mutex_) = Stage::idle;
  uint64_t read_ GUARDED_BY(mutex_) = 0;  // the number of the read in progress (a late time-out of an earlier one is stale)
  platform::Bytes readPacket_ GUARDED_BY(mutex_);
  std::string readProfile_ GUARDED_BY(mutex_);
  std::optional<Slot> slot_ GUARDED_BY(mutex_);
  std::optional<std::string> pin_ GUARDED_BY(mutex_);
  bool cancelled_ GUARDED_BY(mutex_) = false;
  uint16_t patchWord_ GUARDED_BY(mutex_) = 0x0001;
  bool faultDone_ GUARDED_BY(mutex_) = false;

  platform::Mutex observerMutex_;
  std::function<void()> observer_ GUARDED_BY(observerMutex_);
};

}  // namespace sim
