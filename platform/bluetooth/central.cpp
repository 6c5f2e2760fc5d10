/*
 * Implements the app-facing central, peripheral, service and characteristic objects of the
 * simulated Bluetooth radio, all guarded by the one gRadioLock. Most peripheral operations go
 * through request(): under the lock it checks the connection and the arguments, then either posts
 * the failure to the central's queue or appends an OutItem to the link's out list and schedules an
 * event. When the radio delivers that item its arrived callback runs, usually pushing an entry
 * onto link.in whose handler updates state and posts the delegate call with toCentral. Delegates
 * are held as weak pointers, copied under the lock and locked outside it.
 */
#include "platform/bluetooth/central.h"

#include <algorithm>

#include "platform/bluetooth/radio_internal.h"

namespace platform::ble {

namespace detail {

// ---------------------------------------------------------------- CharacteristicImpl

CharacteristicImpl::CharacteristicImpl(const SimulatedCharacteristic& source, size_t index,
                                       const std::shared_ptr<ServiceImpl>& service)
    : uuid_(source.uuid), properties_(source.properties), index_(index), service_(service), owner_(service.get()) {}

// Returns a copy; the value changes only when a read's answer reaches the central's queue, so it
// lags the device's own value.
Bytes CharacteristicImpl::value() const {
  MutexLock lock(gRadioLock);
  return value_;
}

// Set by the in-handler of setNotifyValue, so it turns true one event after the link already
// counts the subscription.
bool CharacteristicImpl::isNotifying() const {
  MutexLock lock(gRadioLock);
  return notifying_;
}

// service_ is weak and can give null; owner_ keeps the raw service pointer for the identity checks
// in own().
std::shared_ptr<Service> CharacteristicImpl::service() const { return service_.lock(); }

// ---------------------------------------------------------------- ServiceImpl

ServiceImpl::ServiceImpl(const SimulatedService& source, size_t index, const std::shared_ptr<PeripheralImpl>& peripheral,
                         uint64_t linkId)
    : uuid_(source.uuid),
      primary_(source.primary),
      index_(index),
      peripheral_(peripheral),
      owner_(peripheral.get()),
      linkId_(linkId) {}

// A snapshot converted to base pointers; later discoveries do not show up in a list already
// returned.
std::vector<std::shared_ptr<Characteristic>> ServiceImpl::characteristics() const {
  MutexLock lock(gRadioLock);
  return {characteristics_.begin(), characteristics_.end()};
}

std::shared_ptr<Peripheral> ServiceImpl::peripheral() const { return peripheral_.lock(); }

// ---------------------------------------------------------------- PeripheralImpl

PeripheralImpl::PeripheralImpl(uint64_t centralId, std::string device, std::optional<std::string> name)
    : centralId_(centralId), device_(std::move(device)), name_(std::move(name)) {}

// Only a device that exists and is withheld hides the identifier; if the radio no longer knows the
// device, device_ is still returned.
std::optional<std::string> PeripheralImpl::identifier() const {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  if (const DeviceImpl* device = r.device(device_); device && device->withheld_) return std::nullopt;
  return device_;
}

std::optional<std::string> PeripheralImpl::name() const {
  MutexLock lock(gRadioLock);
  return name_;
}

void PeripheralImpl::setName(std::string name) {
  MutexLock lock(gRadioLock);
  name_ = std::move(name);
}

PeripheralState PeripheralImpl::state() const {
  MutexLock lock(gRadioLock);
  return state_;
}

std::vector<std::shared_ptr<Service>> PeripheralImpl::services() const {
  MutexLock lock(gRadioLock);
  return {services_.begin(), services_.end()};
}

void PeripheralImpl::setDelegate(std::weak_ptr<PeripheralDelegate> delegate) {
  MutexLock lock(gRadioLock);
  delegate_.swap(delegate);
}

// Same pattern as PeripheralImpl::delegate: the weak pointer is copied under gRadioLock and locked
// after the lock is released.
std::shared_ptr<CentralManagerDelegate> CentralImpl::delegate() const {
  std::weak_ptr<CentralManagerDelegate> delegate;
  {
    MutexLock lock(gRadioLock);
    delegate = record_->delegate;
  }
  return delegate.lock();
}

std::shared_ptr<PeripheralDelegate> PeripheralImpl::delegate() const {
  std::weak_ptr<PeripheralDelegate> delegate;
  {
    MutexLock lock(gRadioLock);
    delegate = delegate_;
  }
  return delegate.lock();  // outside the lock: this may be the last reference
}

// Returns the central even without a link, so callers can still post an error to it; the link is
// null before a connection (linkId_ 0), with the radio off, or when r.link finds none for this
// device and linkId_.
std::pair<CentralRecord*, Link*> PeripheralImpl::connection(Radio& r) const {
  CentralRecord* central = r.central(centralId_);
  if (!central || linkId_ == 0 || !r.poweredOn()) return {central, nullptr};
  return {central, r.link(*central, device_, linkId_)};
}

// Accepts only characteristics discovered on this peripheral during the current connection: a
// service made under an older linkId_ is rejected even though its owner matches.
std::shared_ptr<CharacteristicImpl> PeripheralImpl::own(const std::shared_ptr<Characteristic>& characteristic) const {
  auto impl = std::dynamic_pointer_cast<CharacteristicImpl>(characteristic);
  if (!impl || linkId_ == 0) return nullptr;
  const ServiceImpl* service = impl->owner_;
  if (service->owner_ != this || service->linkId_ != linkId_) return nullptr;
  return impl;
}

void PeripheralImpl::request(const std::function<std::optional<int>()>& check, Arrived arrived, Fail fail) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  auto [central, link] = connection(r);
  // With no central record there is no queue to post to, so the request is dropped without any
  // delegate call.
  if (!central) return;  // the central is gone: nobody to answer
  std::optional<int> error;
  if (!link)
    error = kErrorNotConnected;
  else if (check)
    error = check();
  // Failures never touch the link: fail runs later on the central's queue, never inside this call.
  if (error) {
    r.toCentral(*central, [fail = std::move(fail), error = makeError(*error)](CentralImpl&) { fail(error); });
    return;
  }
  // One packet, no unacknowledged bytes, stamped with the current tick; scheduleEvent lets the
  // radio deliver it and run arrived with the link.
  link->out.push_back(OutItem{Clock::current().ticks(), 1, 0, std::move(arrived)});
  r.scheduleEvent(*central, device_, *link);
}

void PeripheralImpl::discoverServices(std::optional<std::vector<Uuid>> services) {
  auto self = shared_from_this();
  request(
      nullptr,
      [self, services](CentralRecord&, Link& link, TimeTicks now) REQUIRES(gRadioLock) {
        // Discovery result is computed at arrival time from the device's current configuration,
        // not when the request was made.
        link.in.push_back({now, [self, services](CentralRecord& central) REQUIRES(gRadioLock) {
                             Radio& r = radio();
                             if (const DeviceImpl* device = r.device(self->device_)) {
                               const auto& offered = device->config_.services;
                               for (size_t i = 0; i < offered.size(); ++i) {
                                 // A null filter takes every offered service; an empty vector
                                 // matches none, so nothing is added but the delegate is still
                                 // told.
                                 if (services && std::find(services->begin(), services->end(), offered[i].uuid) ==
                                                     services->end())
                                   continue;
                                 // Matching is by index in the configuration, not uuid, so
                                 // repeating a discovery keeps the existing ServiceImpl objects
                                 // and two services sharing a uuid both appear.
                                 const bool known = std::any_of(self->services_.begin(), self->services_.end(),
                                                                [&](const auto& s) { return s->index_ == i; });
                                 if (!known)
                                   self->services_.push_back(
                                       std::make_shared<ServiceImpl>(offered[i], i, self, self->linkId_));
                               }
                             }
                             // Posted after services_ is updated, so the delegate sees the new
                             // list when it reads services().
                             r.toCentral(central, [self](CentralImpl&) {
                               if (auto delegate = self->delegate()) delegate->didDiscoverServices(self, nullptr);
                             });
                           }});
      },
      [self](const ErrorPtr& error) {
        if (auto delegate = self->delegate()) delegate->didDiscoverServices(self, error);
      });
}

void PeripheralImpl::discoverCharacteristics(std::optional<std::vector<Uuid>> characteristics,
                                             const std::shared_ptr<Service>& service) {
  auto self = shared_from_this();
  auto target = std::dynamic_pointer_cast<ServiceImpl>(service);
  request(
      [this, &target]() REQUIRES(gRadioLock) -> std::optional<int> {
        // A null service, one from another peripheral, or one from an earlier connection all fail
        // with kErrorInvalidParameters.
        if (!target || target->owner_ != this || target->linkId_ != linkId_) return kErrorInvalidParameters;
        return std::nullopt;
      },
      [self, target, characteristics](CentralRecord&, Link& link, TimeTicks now) REQUIRES(gRadioLock) {
        link.in.push_back({now, [self, target, characteristics](CentralRecord& central) REQUIRES(gRadioLock) {
                             Radio& r = radio();
                             const DeviceImpl* device = r.device(self->device_);
                             // Guards the index against the device configuration before it is
                             // used; if the device is gone no characteristics are added but the
                             // delegate is still told.
                             if (device && target->index_ < device->config_.services.size()) {
                               const auto& offered = device->config_.services[target->index_].characteristics;
                               auto& found = target->characteristics_;
                               for (size_t i = 0; i < offered.size(); ++i) {
                                 if (characteristics &&
                                     std::find(characteristics->begin(), characteristics->end(), offered[i].uuid) ==
                                         characteristics->end())
                                   continue;
                                 // Same index-based merge as services: rediscovery keeps existing
                                 // CharacteristicImpl objects and their cached values.
                                 const bool known = std::any_of(found.begin(), found.end(),
                                                                [&](const auto& c) { return c->index_ == i; });
                                 if (!known) found.push_back(std::make_shared<CharacteristicImpl>(offered[i], i, target));
                               }
                             }
                             r.toCentral(central, [self, target](CentralImpl&) {
                               if (auto delegate = self->delegate())
                                 delegate->didDiscoverCharacteristics(self, target, nullptr);
                             });
                           }});
      },
      [self, target](const ErrorPtr& error) {
        if (auto delegate = self->delegate()) delegate->didDiscoverCharacteristics(self, target, error);
      });
}

void PeripheralImpl::setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) {
  auto self = shared_from_this();
  auto target = std::dynamic_pointer_cast<CharacteristicImpl>(characteristic);
  request(
      [&]() REQUIRES(gRadioLock) -> std::optional<int> {
        // Only characteristics with Notify or Indicate can be subscribed; otherwise the failure is
        // posted with the caller's pointer, even when the cast gave null.
        if (!own(target) || !(target->properties_ & (kPropertyNotify | kPropertyIndicate)))
          return kErrorInvalidParameters;
        return std::nullopt;
      },
      [self, target, enabled](CentralRecord&, Link& link, TimeTicks now) REQUIRES(gRadioLock) {
        // The peer is subscribed from this event on; the central hears it at a later one.
        Radio& r = radio();
        const Uuid& uuid = target->uuid_;
        // Comparing the radio-wide answer before and after means the device hears
        // subscriptionChanged only on a real transition, not on every enable or disable.
        const bool before = r.isSubscribedLocked(self->device_, uuid);
        if (enabled)
          link.subscribed.insert(uuid);
        else
          link.subscribed.erase(uuid);
        const bool after = r.isSubscribedLocked(self->device_, uuid);
        if (before != after)
          if (DeviceImpl* device = r.device(self->device_)) device->subscriptionChanged(uuid, after);
        link.in.push_back({now, [self, target, enabled](CentralRecord& central) REQUIRES(gRadioLock) {
                             // The central's flag follows the request as given, even when the
                             // link's set did not change.
                             target->notifying_ = enabled;
                             radio().toCentral(central, [self, target](CentralImpl&) {
                               if (auto delegate = self->delegate())
                                 delegate->didUpdateNotificationState(self, target, nullptr);
                             });
                           }});
      },
      [self, characteristic](const ErrorPtr& error) {
        if (auto delegate = self->delegate()) delegate->didUpdateNotificationState(self, characteristic, error);
      });
}

void PeripheralImpl::readValue(const std::shared_ptr<Characteristic>& characteristic) {
  auto self = shared_from_this();
  auto target = std::dynamic_pointer_cast<CharacteristicImpl>(characteristic);
  request(
      [&]() REQUIRES(gRadioLock) -> std::optional<int> {
        if (!own(target) || !(target->properties_ & kPropertyRead)) return kErrorInvalidParameters;
        return std::nullopt;
      },
      [self, target](CentralRecord&, Link& link, TimeTicks now) REQUIRES(gRadioLock) {
        Bytes value;
        const DeviceImpl* device = radio().device(self->device_);
        // The value is copied from the device configuration when the request arrives, so a change
        // made after that is not part of this read.
        if (device) value = device->config_.services[target->owner_->index_].characteristics[target->index_].value;
        link.in.push_back({now, [self, target, value](CentralRecord& central) REQUIRES(gRadioLock) {
                             radio().toCentral(central, [self, target, value](CentralImpl&) {
                               {
                                 // This closure runs on the central's queue without gRadioLock, so
                                 // it takes the lock itself and releases it before calling the
                                 // delegate.
                                 MutexLock lock(gRadioLock);
                                 target->value_ = value;
                               }
                               if (auto delegate = self->delegate()) delegate->didUpdateValue(self, target, nullptr);
                             });
                           }});
      },
      [self, characteristic](const ErrorPtr& error) {
        if (auto delegate = self->delegate()) delegate->didUpdateValue(self, characteristic, error);
      });
}

// Unlike the other requests, every rejection here is a synchronous false and no delegate is called
// for it.
bool PeripheralImpl::writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                                WriteType type) {
  auto target = std::dynamic_pointer_cast<CharacteristicImpl>(characteristic);
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  auto [central, link] = connection(r);
  if (!central || !link || !own(target)) return false;
  const bool withResponse = type == WriteType::WithResponse;
  if (!(target->properties_ & (withResponse ? kPropertyWrite : kPropertyWriteWithoutResponse))) return false;
  // Oversized values are refused outright rather than split; the limit depends only on the write
  // type.
  if (value.size() > maximumWriteValueLength(type)) return false;
  if (!withResponse) {
    // Without-response writes count their bytes as unsent; when this write would push the total
    // past kWithoutResponseBuffer, the link is marked wantsReady and the write is refused.
    if (link->unsentWithoutResponse + value.size() > kWithoutResponseBuffer) {
      link->wantsReady = true;
      return false;
    }
    link->unsentWithoutResponse += value.size();
  }
  OutItem item;
  item.queuedAt = Clock::current().ticks();
  // Ceiling division with a minimum of one: for instance with kPacketSize 20, a 45-byte value
  // takes 3 packets and an empty value takes 1.
  item.packets = std::max<size_t>(1, (value.size() + kPacketSize - 1) / kPacketSize);
  // Only without-response writes carry their size here, matching what was added to
  // unsentWithoutResponse above.
  item.unacknowledgedBytes = withResponse ? 0 : value.size();
  item.arrived = [self = shared_from_this(), target, value, type](CentralRecord&, Link& link, TimeTicks now) REQUIRES(gRadioLock) {
    DeviceImpl* device = radio().device(self->device_);
    if (!device) return;
    // The device sees every write that arrives, whichever type it is; only with-response writes go
    // on to a confirmation.
    device->writeArrived(target->uuid_, value, type);
    if (type != WriteType::WithResponse) return;
    using Confirm = SimulatedPeripheral::ConfirmBehaviour;
    // With Never the app gets no didWriteValue at all for this write.
    if (device->confirmBehaviour_ == Confirm::Never) return;
    ErrorPtr error = device->confirmBehaviour_ == Confirm::Error ? makeError(kErrorUnknown) : nullptr;
    // The confirmation is queued confirmDelay_ after arrival; with Error it carries kErrorUnknown.
    link.in.push_back({deadlineAfter(now, device->confirmDelay_), [self, target, error](CentralRecord& central) REQUIRES(gRadioLock) {
                         radio().toCentral(central, [self, target, error](CentralImpl&) {
                           if (auto delegate = self->delegate()) delegate->didWriteValue(self, target, error);
                         });
                       }});
  };
  link->out.push_back(std::move(item));
  r.scheduleEvent(*central, device_, *link);
  return true;
}

bool PeripheralImpl::canSendWriteWithoutResponse() const {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  auto [central, link] = connection(r);
  // True only while a maximum-size without-response write would still fit; the subtraction cannot
  // wrap because writeValue never lets unsentWithoutResponse exceed the buffer.
  return link && kWithoutResponseBuffer - link->unsentWithoutResponse >= kMaxWriteWithoutResponse;
}

size_t PeripheralImpl::maximumWriteValueLength(WriteType type) const {
  return type == WriteType::WithResponse ? kMaxWriteWithResponse : kMaxWriteWithoutResponse;
}

void PeripheralImpl::readRssi() {
  auto self = shared_from_this();
  request(
      nullptr,
      [self](CentralRecord&, Link& link, TimeTicks now) REQUIRES(gRadioLock) {
        const DeviceImpl* device = radio().device(self->device_);
        // A device no longer known to the radio reports 0 rather than an error.
        const int rssi = device ? device->config_.rssi : 0;
        link.in.push_back({now, [self, rssi](CentralRecord& central) REQUIRES(gRadioLock) {
                             radio().toCentral(central, [self, rssi](CentralImpl&) {
                               if (auto delegate = self->delegate()) delegate->didReadRssi(self, rssi, nullptr);
                             });
                           }});
      },
      [self](const ErrorPtr& error) {
        if (auto delegate = self->delegate()) delegate->didReadRssi(self, 0, error);
      });
}

// ---------------------------------------------------------------- CentralImpl

CentralImpl::~CentralImpl() {
  // record_ can be null, in which case there is nothing to detach.
  if (record_) radio().detach(record_);
}

ManagerState CentralImpl::state() const {
  MutexLock lock(gRadioLock);
  return record_->state;
}

// Read without gRadioLock.
std::shared_ptr<DispatchQueue> CentralImpl::queue() const { return record_->queue; }

std::shared_ptr<PeripheralImpl> CentralImpl::own(const std::shared_ptr<Peripheral>& peripheral) const {
  auto impl = std::dynamic_pointer_cast<PeripheralImpl>(peripheral);
  // A peripheral belongs to this central only when its centralId_ matches the record's id; any
  // other gives null.
  return impl && impl->centralId_ == record_->id ? impl : nullptr;
}

void CentralImpl::scanForPeripherals(std::optional<std::vector<Uuid>> services, ScanOptions options) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  CentralRecord& central = *record_;
  if (!central.attached || !r.poweredOn()) return;  // the platform ignores a scan with the radio not on
  // The filter and duplicate option replace those of any running scan, and heard is emptied so
  // this scan starts afresh.
  central.scanning = true;
  central.scanServices = std::move(services);
  central.allowDuplicates = options.allowDuplicates;
  central.heard.clear();
  r.armAllAdvertising();
}

void CentralImpl::stopScan() {
  MutexLock lock(gRadioLock);
  record_->scanning = false;
  record_->heard.clear();
}

bool CentralImpl::isScanning() const {
  MutexLock lock(gRadioLock);
  return record_->scanning;
}

// ConnectOptions are ignored; unknown or foreign peripherals and a detached central are silently
// ignored.
void CentralImpl::connect(const std::shared_ptr<Peripheral>& peripheral, ConnectOptions) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  auto impl = own(peripheral);
  if (!impl || !record_->attached) return;
  r.startConnect(*record_, impl);
}

void CentralImpl::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  auto impl = own(peripheral);
  if (!impl || !record_->attached) return;
  // A live link is torn down through the radio; a connection still pending is just dropped and
  // marked Disconnected, with no delegate call.
  if (record_->links.count(impl->device_)) {
    r.teardown(*record_, impl->device_, std::nullopt, true);
  } else if (record_->pending.erase(impl->device_)) {
    impl->state_ = PeripheralState::Disconnected;
  }
}

std::vector<std::shared_ptr<Peripheral>> CentralImpl::retrievePeripherals(const std::vector<std::string>& identifiers) {
  std::vector<std::shared_ptr<PeripheralImpl>> found;
  {
    Radio& r = radio();
    MutexLock lock(gRadioLock);
    // A detached central gets an empty list; the conversion to base pointers happens after the
    // lock is released.
    if (record_->attached) r.retrieveLocked(*record_, identifiers, found);
  }
  return {found.begin(), found.end()};
}

std::vector<std::shared_ptr<Peripheral>> CentralImpl::retrieveConnectedPeripherals(const std::vector<Uuid>& services) {
  std::vector<std::shared_ptr<PeripheralImpl>> found;
  {
    Radio& r = radio();
    MutexLock lock(gRadioLock);
    if (record_->attached) r.retrieveConnectedLocked(*record_, services, found);
  }
  return {found.begin(), found.end()};
}

void CentralImpl::retrievePeripheralsAsync(const std::vector<std::string>& identifiers) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  if (!record_->attached) return;
  std::vector<std::shared_ptr<PeripheralImpl>> found;
  r.retrieveLocked(*record_, identifiers, found);
  // The result is delivered on the central's queue; when detached nothing is posted at all.
  r.toCentral(*record_, [found = std::vector<std::shared_ptr<Peripheral>>(found.begin(), found.end())](
                            CentralImpl& central) {
    if (auto delegate = central.delegate()) delegate->didRetrievePeripherals(central, found);
  });
}

void CentralImpl::retrieveConnectedPeripheralsAsync(const std::vector<Uuid>& services) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  if (!record_->attached) return;
  std::vector<std::shared_ptr<PeripheralImpl>> found;
  r.retrieveConnectedLocked(*record_, services, found);
  // Like retrievePeripheralsAsync but matched by service uuids and reported through
  // didRetrieveConnectedPeripherals.
  r.toCentral(*record_, [found = std::vector<std::shared_ptr<Peripheral>>(found.begin(), found.end())](
                            CentralImpl& central) {
    if (auto delegate = central.delegate()) delegate->didRetrieveConnectedPeripherals(central, found);
  });
}

}  // namespace detail

std::shared_ptr<CentralManager> CentralManager::create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       std::shared_ptr<DispatchQueue> queue, CentralOptions options) {
  auto central = std::make_shared<detail::CentralImpl>();
  // A null queue means the main dispatch queue.
  detail::radio().attach(central, std::move(delegate), queue ? std::move(queue) : DispatchQueue::main(),
                         options.showPowerAlert);
  return central;
}

}  // namespace platform::ble
