#pragma once
// The process's one instance of a legacy driver (platform::SingleInstance),
// with the transport it talks through: the product's (ProductTransport, made
// on first use) unless a test installed another. A test reset takes the
// driver out and drops the installed transport, so the next test starts on a
// fresh pair. Kept, like a SingleInstance, where it is never destroyed (a
// function-local static pointer): the driver's threads may still ask for the
// transport while the process ends.

#include <memory>
#include <utility>

#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_annotations.h"

template <class Driver, class Transport, class ProductTransport>
class LegacyDriverInstance {
 public:
  using Hook = typename platform::SingleInstance<Driver>::Hook;
  using Registration = typename platform::SingleInstance<Driver>::Registration;
  // Registers with the lifecycle as SingleInstance does.
  explicit LegacyDriverInstance(const char* name, Hook reset, Hook stop = nullptr,
                                Registration registration = Registration::asMade)
      : driver_(name, reset, stop, registration) {}

  // The driver, made by make() under the lock when there is none; `made` says
  // whether this call made it (what the driver does once it can hand out
  // references to itself runs after the lock is let go).
  template <class Make>
  std::shared_ptr<Driver> driver(const Make& make, bool* made = nullptr) {
    return driver_.instance(make, made);
  }
  // The driver if one is made.
  std::shared_ptr<Driver> current() { return driver_.current(); }
  // Takes the driver out and drops the installed transport.
  std::shared_ptr<Driver> take() EXCLUDES(mutex_) {
    std::shared_ptr<Transport> installed;
    {
      platform::MutexLock lock(mutex_);
      installed = std::move(transport_);
    }
    return driver_.take();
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
  platform::SingleInstance<Driver> driver_;
  platform::Mutex mutex_;
  std::shared_ptr<Transport> transport_ GUARDED_BY(mutex_);
};
