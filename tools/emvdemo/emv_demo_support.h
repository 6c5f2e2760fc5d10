#pragma once
// What the emv-demo subcommands share: the clock step, hex texts of frames
// that carry no card data, and the scan-and-connect delegate that remembers
// the first reader found.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "readers/emv/transport/bt_delegates.h"

namespace emvdemo {

inline constexpr platform::Duration kStep = std::chrono::milliseconds(10);

// Upper-case hex, a space between bytes.
inline std::string spaced(const platform::Bytes& bytes) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
  return out;
}

inline std::string hex2(uint8_t b) {
  char two[3];
  std::snprintf(two, sizeof two, "%02X", b);
  return two;
}

class Scanner : public GA_BTv4ScanAndConnectionDelegate {
 public:
  void onBTv4DeviceListRefresh(const GA_Peripheral&, const GA_PeripheralList& found, const std::vector<int32_t>&) override {
    platform::MutexLock lock(mutex_);
    if (!found.empty() && !found_) found_ = found.front();
  }
  void onBTv4DeviceConnected() override {
    platform::MutexLock lock(mutex_);
    connected_ = true;
  }
  GA_Peripheral found() {
    platform::MutexLock lock(mutex_);
    return found_;
  }
  bool connected() {
    platform::MutexLock lock(mutex_);
    return connected_;
  }

 private:
  platform::Mutex mutex_;
  GA_Peripheral found_ GUARDED_BY(mutex_);
  bool connected_ GUARDED_BY(mutex_) = false;
};

}  // namespace emvdemo
