#pragma once
// The simulated ME reader's answers for the modules the payment flow does
// not use: menus, the printer, record stores, the contact chip slot at the
// APDU level and application updates. Bodies are read and written here from
// the wire layout alone (two BCD bytes of length before a variable field).
//
// Codes installed (bodies after the two result digits):
//   A10F show menu, A111 launch the stored menu: key code(1) eCode(5 ASCII),
//        from the scripted choices in order (none left: 27, cancelled)
//   A110 load menu: load result 00; the menu body is kept
//   1B46 1B49 1B53: "00"; 1B47 status: status byte
//   1B50 print: result "00" (ASCII); a bitmap ('M') slice is recorded: its
//        header (width, rows, position in BCD) and dots
//   C101..C105 record stores: C102 count(4), C103/C104 status(1) from the
//        scripted statuses (none left: 0), C105 the last record added
//   E101 slot states(1 a slot), E102 E104 "00", E103 ATR(var),
//        E105 the scripted card's answer to the APDU (var)
//   1D09 update: state(1) code(2 ASCII) SHA-1(20) of the chunk received;
//        scripted refusals, digest mismatches and the finishing code
// The reader's own menu choice (a 3F frame of code A111) goes out with
// sendMenuChoice().

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/mereader/me_reader_core.h"
#include "platform/foundation/mutex.h"

namespace sim {

// One bitmap slice as the printer received it.
struct MePrintSlice {
  int width = 0;
  int rows = 0;
  int position = 0;
  Bytes dots;  // rows × ceil(width / 8) bytes, leftmost dot in bit 7
};

class MeModuleScripts : public std::enable_shared_from_this<MeModuleScripts> {
 public:
  static constexpr uint16_t kShowMenu = 0xA10F;
  static constexpr uint16_t kLoadMenu = 0xA110;
  static constexpr uint16_t kLaunchMenu = 0xA111;
  static constexpr uint16_t kPrint = 0x1B50;
  static constexpr uint16_t kUpdate = 0x1D09;
  static constexpr uint16_t kStoreAdd = 0xC103;
  static constexpr uint16_t kChipCall = 0xE105;

  // Installs the handlers on the core (which then keeps them and this object).
  static std::shared_ptr<MeModuleScripts> install(const std::shared_ptr<MeReaderCore>& core);

  // --- menus -----------------------------------------------------------
  // The next menu answers (A10F, A111), in order.
  void scriptMenuChoice(uint8_t keyCode, std::string eCode);
  // The reader reports a choice from its stored menu on its own.
  void sendMenuChoice(uint8_t keyCode, const std::string& eCode);
  bool menuLoaded() const;

  // --- printer -----------------------------------------------------------
  std::vector<MePrintSlice> slices() const;
  // The slices put together, one string a row, '#' black and '.' white.
  std::vector<std::string> picture() const;
  // The print request number `n` (from 1, counting 1B50 requests) is refused
  // with `result`.
  void refusePrint(int n, std::string result);

  // --- record stores -------------------------------------------------------
  void scriptStoreStatus(uint8_t status);

  // --- contact chip ----------------------------------------------------------
  // The card's answer (with its status word) to an APDU, by the APDU's bytes.
  void setChipAnswer(Bytes apdu, Bytes answer);

  // --- application update ----------------------------------------------------
  // Chunk requests (states 1 and 2 on the wire) by number from 1: refused with
  // `result`, or answered with a wrong digest.
  void refuseChunk(int n, std::string result);
  void corruptChunkDigest(int n);
  // The code the finishing request (states 3 and 4) answers ("00" by default).
  void setFinishCode(std::string code);
  // Bytes received in accepted chunks, and the finishing states received.
  Bytes image() const;
  std::vector<int> finishes() const;
  int chunks() const;

 private:
  explicit MeModuleScripts(std::weak_ptr<MeReaderCore> core) : core_(std::move(core)) {}
  void installOn(MeReaderCore& core);
  MeAction menuAnswer();
  MeAction print(const MeFrame& request);
  MeAction update(const MeFrame& request);
  MeAction chipCall(const MeFrame& request);

  std::weak_ptr<MeReaderCore> core_;
  mutable platform::Mutex mutex_;
  std::deque<std::pair<uint8_t, std::string>> menuChoices_ GUARDED_BY(mutex_);
  bool menuLoaded_ GUARDED_BY(mutex_) = false;
  std::vector<MePrintSlice> slices_ GUARDED_BY(mutex_);
  int prints_ GUARDED_BY(mutex_) = 0;
  std::map<int, std::string> printRefusals_ GUARDED_BY(mutex_);
  std::deque<uint8_t> storeStatuses_ GUARDED_BY(mutex_);
  Bytes lastRecord_ GUARDED_BY(mutex_);
  std::map<Bytes, Bytes> chipAnswers_ GUARDED_BY(mutex_);
  int chunks_ GUARDED_BY(mutex_) = 0;
  std::map<int, std::string> chunkRefusals_ GUARDED_BY(mutex_);
  std::map<int, bool> corruptDigests_ GUARDED_BY(mutex_);
  std::string finishCode_ GUARDED_BY(mutex_) = "00";
  Bytes image_ GUARDED_BY(mutex_);
  std::vector<int> finishes_ GUARDED_BY(mutex_);
};

}  // namespace sim
