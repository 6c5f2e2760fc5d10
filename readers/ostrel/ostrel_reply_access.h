#pragma once
// Accessors over a received reply that callers can use besides the decoded
// record. Each stays within the frame it is given and the room the caller
// gives it; nothing is copied when a stated length does not fit.

#include <cstdint>
#include <span>
#include <string>

#include "platform/foundation/value.h"

struct OstrelReplyAccess {
  // The encrypted card data of a reply (frame counted from 'm'): N (bytes 7-8)
  // bytes from 9 into cdbuf, the 8 bytes after them into pan, and when a
  // length byte R follows at N + 17, R bytes of random after it into rand.
  // 0 done; 0 with nothing written for a frame without a header; -1 with
  // nothing written when a stated length runs past the frame or the room.
  static int getEn23CiDao(std::span<const uint8_t> frame, std::span<uint8_t> cdbuf, int& cdbufLen,
                          std::span<uint8_t> pan, std::span<uint8_t> rand, int& randLen);
};

// The last raw reply kept for the accessors below. The Bluetooth path never
// fills it; while it is empty (or too short) they write nothing.
class OstrelRetData {
 public:
  void set(platform::Bytes reply) { retdata_ = std::move(reply); }
  const platform::Bytes& retdata() const { return retdata_; }

  // The PSAM number (8 bytes from 9) and hardware number (10 bytes from 17)
  // of an extended KSN reply. 0 done, -1 with nothing written.
  int GetExtKsnRetData(std::span<uint8_t, 8> psam, std::span<uint8_t, 10> hardNo) const;
  // Always empty: the reply carries no KSN the Bluetooth path keeps here.
  std::string GetKsnRetData() const;
  // Zeroes the first 32 bytes kept (fewer when fewer are kept) and answers them.
  platform::Bytes SetNullToRetData();

 private:
  platform::Bytes retdata_;
};
