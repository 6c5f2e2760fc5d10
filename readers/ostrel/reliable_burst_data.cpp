/*
 * Tracks the credit a reader module grants on its air-patch characteristic and gates command
 * writes on it. enableReliableBurstTransmit switches the module into credit mode.
 * decodeReliableBurstTransmitEvent adds each grant and drains queued writes. reliableBurstTransmit
 * spends one credit per write without response, or queues the frame. All state sits under mutex_,
 * and tellDelegate tells the delegate on the main queue once the lock is released. Before the
 * first grant, canSendReliableBurstTransmit stays false after each with-response write until
 * isReliableBurstTransmit sees that write complete on the same characteristic.
 */
#include "readers/ostrel/reliable_burst_data.h"

#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"

using platform::ble::WriteType;

uint32_t ReliableBurstData::transmitSize() const {
  platform::MutexLock lock(mutex_);
  return maxMtu_;
}

uint32_t ReliableBurstData::credit() const {
  platform::MutexLock lock(mutex_);
  return credit_;
}

size_t ReliableBurstData::waitingCount() const {
  platform::MutexLock lock(mutex_);
  return waiting_.size();
}

bool ReliableBurstData::canSendReliableBurstTransmit() const {
  platform::MutexLock lock(mutex_);
  // In unlimited mode the gate is whether the last with-response write has been acknowledged
  // through isReliableBurstTransmit; in credit mode any credit left will do.
  return credit_ == kUnlimited ? sendData_ : credit_ != 0;
}

bool ReliableBurstData::canDisconnect() const {
  platform::MutexLock lock(mutex_);
  // maxCredit_ is the count of the first grant, so credit back at or above it means every credit
  // handed out has come back; before any grant nothing is outstanding.
  return credit_ == kUnlimited || credit_ >= maxCredit_;
}

void ReliableBurstData::decodeReliableBurstTransmitEvent(const platform::Bytes& event) {
  bool tell = false;
  {
    platform::MutexLock lock(mutex_);
    // Only events that start 00 24 and carry a count byte are grants; anything shorter or
    // different returns without touching state.
    if (event.size() < 5 || event[0] != 0x00 || event[1] != 0x24) return;
    const uint32_t mtu = uint32_t{event[2]} << 8 | event[3];
    // Usable payload is the MTU less 3 bytes: 00 24 00 17 05 gives MTU 23 and transmitSize 20; an
    // MTU of 3 or less gives 0.
    maxMtu_ = mtu > 3 ? mtu - 3 : 0;
    // The first grant leaves unlimited mode: credit restarts from zero and its count becomes the
    // ceiling that canDisconnect compares against.
    if (credit_ == kUnlimited) {
      credit_ = 0;
      maxCredit_ = event[4];
    }
    credit_ += event[4];
    // Writes that waited for credit go first, in the order they were made.
    while (credit_ != 0 && !waiting_.empty() && peripheral_ && writeChar_) {
      --credit_;
      peripheral_->writeValue(waiting_.front(), writeChar_, WriteType::WithoutResponse);
      waiting_.pop_front();
    }
    // The delegate hears only when credit is left after the queue has drained and there is a
    // characteristic to write to.
    tell = credit_ != 0 && writeChar_ != nullptr;
  }
  if (tell) tellDelegate();
}

void ReliableBurstData::enableReliableBurstTransmit(std::shared_ptr<platform::ble::Peripheral> peripheral,
                                                    std::shared_ptr<platform::ble::Characteristic> airPatch) {
  // A missing air-patch characteristic returns before anything is stored, keeping any earlier
  // peripheral.
  if (!airPatch) return;
  platform::MutexLock lock(mutex_);
  peripheral_ = std::move(peripheral);
  airPatch_ = std::move(airPatch);
  // The vendor-mode enable goes out once per object; vendorMPEnable_ is only ever set, never
  // cleared.
  if (!vendorMPEnable_) sendVendorMPEnableLocked();
  peripheral_->writeValue({0x24}, airPatch_, WriteType::WithResponse);
}

void ReliableBurstData::reliableBurstTransmit(const platform::Bytes& data,
                                              const std::shared_ptr<platform::ble::Characteristic>& characteristic) {
  platform::MutexLock lock(mutex_);
  // The last characteristic written to is the one that queued frames and the delegate use.
  writeChar_ = characteristic;
  if (!peripheral_) {
    // Without a peripheral from enableReliableBurstTransmit it is taken from the characteristic's
    // service; if that also fails the frame is dropped.
    if (auto service = characteristic ? characteristic->service() : nullptr) peripheral_ = service->peripheral();
  }
  if (!peripheral_) return;
  if (credit_ == kUnlimited) {
    // Before any grant the frame goes with response; a characteristic that
    // cannot take that gets it without, rather than not at all.
    const bool withResponse = characteristic->properties() & platform::ble::kPropertyWrite;
    peripheral_->writeValue(data, characteristic, withResponse ? WriteType::WithResponse : WriteType::WithoutResponse);
    sendData_ = false;
    return;
  }
  // A frame also queues behind earlier queued frames, so a new grant sends them in the order they
  // were made.
  if (credit_ == 0 || !waiting_.empty()) {
    waiting_.push_back(data);
    return;
  }
  --credit_;
  peripheral_->writeValue(data, characteristic, WriteType::WithoutResponse);
}

void ReliableBurstData::sendVendorMPEnable() {
  platform::MutexLock lock(mutex_);
  sendVendorMPEnableLocked();
}

void ReliableBurstData::sendVendorMPEnableLocked() {
  if (!peripheral_ || !airPatch_) return;
  peripheral_->setNotifyValue(true, airPatch_);
  peripheral_->writeValue({0x03}, airPatch_, WriteType::WithResponse);
  vendorMPEnable_ = true;
}

bool ReliableBurstData::isReliableBurstTransmit(const std::shared_ptr<platform::ble::Characteristic>& characteristic) {
  {
    platform::MutexLock lock(mutex_);
    // Returns false unless a with-response write on this same characteristic is still awaiting its
    // acknowledgement; only the first matching completion counts.
    if (!writeChar_ || sendData_ || characteristic != writeChar_) return false;
    sendData_ = true;
  }
  tellDelegate();
  return true;
}

void ReliableBurstData::setDelegate(std::weak_ptr<ReliableBurstDataDelegate> delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

void ReliableBurstData::tellDelegate() {
  // The posted block holds only a weak reference, so a destroyed object is not revived; delegate
  // and characteristic are read under the lock and the delegate is called outside it.
  std::weak_ptr<ReliableBurstData> self = weak_from_this();
  platform::DispatchQueue::main()->async([self] {
    auto me = self.lock();
    if (!me) return;
    std::shared_ptr<ReliableBurstDataDelegate> delegate;
    std::shared_ptr<platform::ble::Characteristic> characteristic;
    {
      platform::MutexLock lock(me->mutex_);
      delegate = me->delegate_.lock();
      characteristic = me->writeChar_;
    }
    if (delegate) delegate->reliableBurstData(*me, characteristic);
  });
}
