#pragma once
// The ME-series link frame as the simulated reader sees it, written from the
// wire format alone (the reader never links the stack it answers, so a framing
// mistake cannot pass twice):
//
//   STX 02 | length: 4 BCD digits, code through body | code (2) | type | serial
//   | body | ETX 03 | LRC: XOR of every byte from the length through ETX
//
// A request and the reply to it carry type 2F; the reply's serial is the
// request's plus one and its body starts with two ASCII result digits. Frames
// the reader sends on its own carry type 3F (or 5F).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"

namespace sim {

using platform::Bytes;

struct MeFrame {
  static constexpr uint8_t kStx = 0x02;
  static constexpr uint8_t kEtx = 0x03;
  static constexpr uint8_t kRequestType = 0x2F;
  static constexpr uint8_t kOwnType = 0x3F;
  static constexpr uint8_t kOwnTypeAlt = 0x5F;
  // Four BCD digits count the code, type, serial and body.
  static constexpr size_t kMaxBody = 9999 - 4;

  uint16_t code = 0;  // 0x1D08 for the bytes 1D 08
  uint8_t type = kRequestType;
  uint8_t serial = 0;
  Bytes body;

  // The whole frame; empty when the body is longer than kMaxBody. corruptLrc
  // sends a check byte that does not match (a fault for the stack to meet).
  Bytes encode(bool corruptLrc = false) const;
};

// The check byte: XOR of the bytes given.
uint8_t meLrc(const uint8_t* begin, const uint8_t* end);

// Finds frames in a byte stream however it is split: bytes before an STX are
// skipped, a start that is no frame (a length that is not four decimal
// digits, no ETX where the length says) gives up that STX and looks for the
// next one, and a frame whose LRC does not match is dropped whole. A frame
// left incomplete for longer than the stall bound is given up when the next
// bytes come, as a reader's inter-byte time-out would, so a lost tail cannot
// swallow the frames after it.
class MeFrameScanner {
 public:
  struct Result {
    std::vector<MeFrame> frames;
    size_t skippedBytes = 0;  // noise, and starts that were no frame
    size_t badLrc = 0;        // frames dropped for their check byte
  };

  explicit MeFrameScanner(platform::Duration stallBound = std::chrono::seconds(1)) : stallBound_(stallBound) {}

  Result feed(const Bytes& bytes, platform::TimeTicks now);
  // Forgets a partial frame.
  void reset() { buffer_.clear(); }
  size_t pendingBytes() const { return buffer_.size(); }

 private:
  void scan(Result& result);

  platform::Duration stallBound_;
  Bytes buffer_;
  platform::TimeTicks lastByte_{};
};

}  // namespace sim
