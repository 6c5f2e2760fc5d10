#pragma once
// The process's one instance of a legacy driver, with the transport it talks
// through: the product's (ProductTransport, made on first use) unless a test
// installed another. A test reset takes the driver out and drops the
// installed transport, so the next test starts on a fresh pair.

#include <memory>
#include <utility>

#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

template <class Driver, class Transport, class ProductTransport>
class LegacyDriverInstance {
 public:
  static LegacyDriverInstance& shared() {
    static LegacyDriverInstance in;
    return in;
  }

  // The driver, made by make() under the lock when there is none; `made` says
  // whether this call made it (what the driver does once it can hand out
  // references to itself runs after the lock is let go).
  template <class Make>
  std::shared_ptr<Driver> driver(const Make& make, bool* made = nullptr) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    if (made) *made = !driver_;
    if (!driver_) driver_ = make();
    return driver_;
  }
  // The driver if one is made.
  std::shared_ptr<Driver> current() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return driver_;
  }
  // Takes the driver out and drops the installed transport.
  std::shared_ptr<Driver> take() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    transport_.reset();
    return std::move(driver_);
  }

  void installTransport(std::shared_ptr<Transport> transport) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    transport_ = std::move(transport);
  }
  std::shared_ptr<Transport> transport() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    if (!transport_) transport_ = std::make_shared<ProductTransport>();
    return transport_;
  }

 private:
  LegacyDriverInstance() = default;

  platform::Mutex mutex_;
  std::shared_ptr<Driver> driver_ GUARDED_BY(mutex_);
  std::shared_ptr<Transport> transport_ GUARDED_BY(mutex_);
};
