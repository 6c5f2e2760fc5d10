/*
 * Builds and parses the ME link frame. encode writes STX, a four-digit BCD length, the code, type,
 * serial and body, then ETX and an XOR check byte. MeFrameScanner keeps a byte buffer across feed
 * calls and cuts whole frames off its head. feed first drops the STX of a stalled partial frame,
 * then appends the new bytes and calls scan, which loops until no complete frame is left at the
 * head.
 */
#include "sim/mereader/me_frame.h"

#include <algorithm>

namespace sim {

namespace {

// One BCD digit pair: the high digit in the high half.
uint8_t bcdPair(size_t tens, size_t units) { return static_cast<uint8_t>(tens << 4 | units); }

}  // namespace

uint8_t meLrc(const uint8_t* begin, const uint8_t* end) {
  uint8_t lrc = 0;
  for (const uint8_t* p = begin; p != end; ++p) lrc ^= *p;
  return lrc;
}

Bytes MeFrame::encode(bool corruptLrc) const {
  if (body.size() > kMaxBody) return {};
  // n counts the code (2), type, serial and body; a 10-byte body gives n = 14.
  const size_t n = body.size() + 4;
  Bytes out;
  out.reserve(body.size() + 9);
  out.push_back(kStx);
  // With n = 14 the first pair is 0,0 (0x00) and the next is 1,4 (0x14).
  out.push_back(bcdPair(n / 1000, n / 100 % 10));
  out.push_back(bcdPair(n / 10 % 10, n % 10));
  out.push_back(static_cast<uint8_t>(code >> 8));
  out.push_back(static_cast<uint8_t>(code & 0xFF));
  out.push_back(type);
  out.push_back(serial);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(kEtx);
  // The check starts after STX and runs through the ETX just pushed, before the check byte itself.
  uint8_t lrc = meLrc(out.data() + 1, out.data() + out.size());
  if (corruptLrc) lrc ^= 0xA5;
  out.push_back(lrc);
  return out;
}

MeFrameScanner::Result MeFrameScanner::feed(const Bytes& bytes, platform::TimeTicks now) {
  Result result;
  // This is checked before the new bytes go in. lastByte_ moves only on non-empty input, so an
  // empty feed does not restart the timer.
  if (!buffer_.empty() && now - lastByte_ > stallBound_) {
    // The partial frame at the head stalled: give up its STX and look again
    // through what followed it.
    buffer_.erase(buffer_.begin());
    ++result.skippedBytes;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (!bytes.empty()) lastByte_ = now;
  scan(result);
  return result;
}

void MeFrameScanner::scan(Result& result) {
  for (;;) {
    const auto stx = std::find(buffer_.begin(), buffer_.end(), MeFrame::kStx);
    result.skippedBytes += static_cast<size_t>(stx - buffer_.begin());
    buffer_.erase(buffer_.begin(), stx);
    // The length cannot be read without STX and both length bytes, so it waits for more.
    if (buffer_.size() < 3) return;

    const uint8_t digits[4] = {static_cast<uint8_t>(buffer_[1] >> 4), static_cast<uint8_t>(buffer_[1] & 0x0F),
                               static_cast<uint8_t>(buffer_[2] >> 4), static_cast<uint8_t>(buffer_[2] & 0x0F)};
    size_t n = 0;
    bool decimal = true;
    for (uint8_t d : digits) {
      decimal = decimal && d <= 9;
      n = n * 10 + d;
    }
    auto giveUpStart = [&] {
      buffer_.erase(buffer_.begin());
      ++result.skippedBytes;
    };
    // A length under 4 cannot hold the code, type and serial.
    if (!decimal || n < 4) {
      giveUpStart();
      continue;
    }
    // With n = 14, total is 19: ETX sits at index 17 and the LRC at 18.
    const size_t total = n + 5;  // STX, length (2), ETX, LRC around the n bytes
    if (buffer_.size() < total) return;
    if (buffer_[total - 2] != MeFrame::kEtx) {
      giveUpStart();
      continue;
    }
    const uint8_t lrc = meLrc(buffer_.data() + 1, buffer_.data() + total - 1);
    if (lrc != buffer_[total - 1]) {
      ++result.badLrc;
      // A framing fault gives up only the STX, but a bad check byte drops the whole frame.
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
      continue;
    }
    MeFrame frame;
    frame.code = static_cast<uint16_t>(buffer_[3] << 8 | buffer_[4]);
    frame.type = buffer_[5];
    frame.serial = buffer_[6];
    // The body lies between the serial (index 6) and ETX.
    frame.body.assign(buffer_.begin() + 7, buffer_.begin() + static_cast<std::ptrdiff_t>(total - 2));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    result.frames.push_back(std::move(frame));
  }
}

}  // namespace sim
