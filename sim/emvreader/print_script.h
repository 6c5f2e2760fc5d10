#pragma once
// The simulated ZiriZav reader's printer, as a script of its API layer: the
// reader pulls each receipt from the phone piece by piece.
//
//   8108 start print mode (DF19 receipts)  -> 0109 (DF52 00), then 010A for
//                                            receipt 0, piece 0 (DF1A 00,
//                                            DF1B 00, DF8222 00)
//   8116 one piece (DF8222 its index,      -> 0117, then 010A for the next
//        DF8223 the last, DF1C its bytes)     piece; after the last piece of a
//                                            receipt 010C (DF52 printer status),
//                                            then 010A for the next receipt's
//                                            piece 0, or 0118 (DF8216 00) after
//                                            the last receipt
//   810B, 810D, 8119 (the phone's acks)    -> nothing
// Faults: paper out (010C with DF52 01 after the first receipt, then 0118 with
// DF8216 01), a request for a piece past the last one (after piece 0), and
// silence at 8108.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/emvreader/api_reader.h"
#include "platform/foundation/mutex.h"

namespace sim {

class EmvPrintScript {
 public:
  struct Config {
    bool paperOut = false;
    bool askPastLastPiece = false;
    bool silent = false;
    uint8_t batteryBits = 0;
  };

  explicit EmvPrintScript(Config config) : config_(config) {}

  // The frames that answer one command of the print pull; nullopt for a
  // command that is not one of them.
  std::optional<std::vector<EmvApiReader::ScriptedFrame>> answer(uint16_t code, const platform::Bytes& data);

  // The receipts printed whole, each the bytes of its pieces in order.
  std::vector<platform::Bytes> printed() const;

 private:
  platform::Bytes frame(uint16_t code, const std::vector<std::pair<platform::Bytes, platform::Bytes>>& items) const REQUIRES(mutex_);
  platform::Bytes requestPiece(uint8_t receipt, uint8_t piece) const REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  Config config_ GUARDED_BY(mutex_);
  int receipts_ GUARDED_BY(mutex_) = 0;
  int receipt_ GUARDED_BY(mutex_) = 0;
  platform::Bytes current_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> printed_ GUARDED_BY(mutex_);
};

}  // namespace sim
