#pragma once
// Credit-based writes without response for a reader module whose command
// characteristic cannot take writes with response. The module grants credit in
// events on its vendor (air-patch) characteristic: 00 24, MTU (2 bytes,
// big-endian), count. Until the first event the credit is unlimited and every
// frame is written with response; from then on each write without response
// takes one credit, and a write made at no credit waits, in order, for the next
// grant instead of going out regardless.
//
// Any thread: the credit state is guarded by the object's own lock; the
// delegate hears of new credit on the main queue.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/bluetooth/central.h"
#include "platform/foundation/mutex.h"
#include "readers/ostrel/ostrel_delegates.h"

class ReliableBurstData : public std::enable_shared_from_this<ReliableBurstData> {
 public:
  static constexpr uint32_t kUnlimited = 0x7FFFFFFF;

  uint32_t transmitSize() const;
  uint32_t credit() const;
  // Writes waiting for credit.
  size_t waitingCount() const;

  bool canSendReliableBurstTransmit() const;
  bool canDisconnect() const;
  void decodeReliableBurstTransmitEvent(const platform::Bytes& event);
  // Vendor mode on (if it is off) and the credit mode switch (24), both with response.
  void enableReliableBurstTransmit(std::shared_ptr<platform::ble::Peripheral> peripheral,
                                   std::shared_ptr<platform::ble::Characteristic> airPatch);
  void reliableBurstTransmit(const platform::Bytes& data,
                             const std::shared_ptr<platform::ble::Characteristic>& characteristic);
  void sendVendorMPEnable();
  bool isReliableBurstTransmit(const std::shared_ptr<platform::ble::Characteristic>& characteristic);
  std::string version() const { return "1.0"; }

  void setDelegate(std::weak_ptr<ReliableBurstDataDelegate> delegate);

 private:
  void sendVendorMPEnableLocked() REQUIRES(mutex_);
  void tellDelegate() EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  uint32_t maxMtu_ GUARDED_BY(mutex_) = 20;
  uint32_t credit_ GUARDED_BY(mutex_) = kUnlimited;
  uint32_t maxCredit_ GUARDED_BY(mutex_) = 0;
  std::shared_ptr<platform::ble::Characteristic> airPatch_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Characteristic> writeChar_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Peripheral> peripheral_ GUARDED_BY(mutex_);
  bool vendorMPEnable_ GUARDED_BY(mutex_) = false;
  bool sendData_ GUARDED_BY(mutex_) = true;
  std::deque<platform::Bytes> waiting_ GUARDED_BY(mutex_);
  std::weak_ptr<ReliableBurstDataDelegate> delegate_ GUARDED_BY(mutex_);
};
