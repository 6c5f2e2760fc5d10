/*
 * Copies fields out of a reply frame into caller buffers and gives read access to a kept raw
 * reply; every stated length is checked before anything is copied.
 */
#include "readers/ostrel/ostrel_reply_access.h"

#include <algorithm>

int OstrelReplyAccess::getEn23CiDao(std::span<const uint8_t> frame, std::span<uint8_t> cdbuf, int& cdbufLen,
                                    std::span<uint8_t> pan, std::span<uint8_t> rand, int& randLen) {
  if (frame.size() < 9) return 0;
  const size_t n = size_t{frame[7]} << 8 | frame[8];
  if (9 + n + 8 > frame.size() || n > cdbuf.size() || pan.size() < 8) return -1;
  size_t r = 0;
  // R sits right after the 8 PAN bytes and counts only when at least one byte follows it. With N
  // of 16, data is at 9-24, the PAN at 25-32 and R at 33, so a 34-byte frame has no random.
  const bool hasRand = n + 18 < frame.size();
  if (hasRand) {
    r = frame[n + 17];
    if (n + 18 + r > frame.size() || r > rand.size()) return -1;
  }
  std::copy_n(frame.begin() + 9, n, cdbuf.begin());
  cdbufLen = static_cast<int>(n);
  std::copy_n(frame.begin() + 9 + n, 8, pan.begin());
  randLen = 0;
  if (hasRand) {
    std::copy_n(frame.begin() + n + 18, r, rand.begin());
    randLen = static_cast<int>(r);
  }
  return 0;
}

int OstrelRetData::GetExtKsnRetData(std::span<uint8_t, 8> psam, std::span<uint8_t, 10> hardNo) const {
  // Needs 27 bytes, the end of the 10-byte hardware number that starts at 17.
  if (retdata_.size() < 27) return -1;
  std::copy_n(retdata_.begin() + 9, 8, psam.begin());
  std::copy_n(retdata_.begin() + 17, 10, hardNo.begin());
  return 0;
}

std::string OstrelRetData::GetKsnRetData() const { return {}; }

platform::Bytes OstrelRetData::SetNullToRetData() {
  std::fill_n(retdata_.begin(), std::min<size_t>(32, retdata_.size()), 0);
  return retdata_;
}
