/*
 * Manages one reader's GATT link: initWithPeripheral makes the object the reader's delegate,
 * startDiscoverServices asks for "FFA0", didDiscoverServices asks for its characteristics, and
 * assignCharacteristics stores them, reports each to the controller and turns on reply
 * notifications. Replies reach the controller through didUpdateValue and write completions through
 * didWriteValue. Sends are serialized by sendMutex_. A client code 11 send with response blocks in
 * the caller's run loop until didWriteValue, reset or linkChanged calls wake. Two process-wide
 * settings, response mode and pacing factor, apply to every instance.
 */
#include "readers/emv/transport/bt_peripheral_service.h"

#include <algorithm>

#include "platform/foundation/lifecycle.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_support.h"

namespace ble = platform::ble;
using platform::Bytes;
using platform::Dictionary;

namespace {

std::atomic<bool> gWithoutResponse{false};
// Multiplied by kPacingUnit, so the default 45 gives a pause of 45 × 0.00125 = 0.05625 s.
std::atomic<double> gPacingFactor{GA_BTv4PeripheralService::kDefaultWritePacingFactor};

constexpr size_t kClient11Chunk = 18;
constexpr size_t kOldSystemChunk = 18;
constexpr double kPacingUnit = 0.00125;

// Splits data into consecutive pieces of size bytes, with a shorter last piece: 40 bytes at size
// 18 give 18, 18 and 4. Empty data gives no pieces. size must be nonzero.
std::vector<Bytes> chunks(const Bytes& data, size_t size) {
  std::vector<Bytes> out;
  for (size_t at = 0; at < data.size(); at += size)
    out.emplace_back(data.begin() + static_cast<long>(at),
                     data.begin() + static_cast<long>(std::min(data.size(), at + size)));
  return out;
}

// The write settings are process-wide: tests put them back once one is set.
void registerSettingsReset() {
  // Registers resetForTesting so the lifecycle can restore both settings to their defaults.
  platform::Lifecycle::add("GA_BTv4PeripheralService", &GA_BTv4PeripheralService::resetForTesting);
}

}  // namespace

// The lock covers only the field stores; setDelegate runs after it. A null peripheral gets no
// delegate.
std::shared_ptr<GA_BTv4PeripheralService> GA_BTv4PeripheralService::initWithPeripheral(
    const GA_Peripheral& peripheral, std::weak_ptr<::PeripheralDelegate> controller) {
  std::shared_ptr<GA_BTv4PeripheralService> service(new GA_BTv4PeripheralService());
  {
    platform::MutexLock lock(service->mutex_);
    service->peripheral_ = peripheral;
    service->delegate_ = std::move(controller);
  }
  if (peripheral) peripheral->setDelegate(service);
  return service;
}

GA_BTv4PeripheralService::~GA_BTv4PeripheralService() {
  // The reader goes back to the discovery, which owns the central.
  if (peripheral_) peripheral_->setDelegate(std::weak_ptr<ble::PeripheralDelegate>{});
}

void GA_BTv4PeripheralService::setWriteResponseMode(bool withoutResponse) {
  registerSettingsReset();
  gWithoutResponse = withoutResponse;
}
bool GA_BTv4PeripheralService::writeResponseMode() { return gWithoutResponse; }
void GA_BTv4PeripheralService::setWriteWithoutResponseDelayInterval(double factor) {
  registerSettingsReset();
  gPacingFactor = factor;
}
double GA_BTv4PeripheralService::writeWithoutResponseDelayInterval() { return gPacingFactor; }
void GA_BTv4PeripheralService::resetForTesting() {
  gWithoutResponse = false;
  gPacingFactor = kDefaultWritePacingFactor;
}

GA_Peripheral GA_BTv4PeripheralService::peripheral() const {
  platform::MutexLock lock(mutex_);
  return peripheral_;
}

std::string GA_BTv4PeripheralService::characteristicUUID_ReceiveData() const {
  platform::MutexLock lock(mutex_);
  return receiveText_;
}

std::shared_ptr<::PeripheralDelegate> GA_BTv4PeripheralService::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_.lock();
}

// False after reset (peripheral cleared) or once the reader leaves Connected. This ends a write
// wait.
bool GA_BTv4PeripheralService::isLinked() const {
  auto p = peripheral();
  return p && p->state() == ble::PeripheralState::Connected;
}

bool GA_BTv4PeripheralService::hasSendCharacteristic() const {
  platform::MutexLock lock(mutex_);
  return sendData_ != nullptr;
}

bool GA_BTv4PeripheralService::hasSendWithoutResponseCharacteristic() const {
  platform::MutexLock lock(mutex_);
  return sendDataWithoutResponse_ != nullptr;
}

bool GA_BTv4PeripheralService::hasReceiveCharacteristic() const {
  platform::MutexLock lock(mutex_);
  return receiveData_ != nullptr;
}

void GA_BTv4PeripheralService::startDiscoverServices() {
  if (auto p = peripheral()) p->discoverServices(std::vector<ble::Uuid>{ga_bt::uuid16(kService)});
}

void GA_BTv4PeripheralService::didDiscoverServices(const GA_Peripheral& p, const ble::ErrorPtr& error) {
  // Callbacks with an error, or from a reader other than the current one, are ignored.
  if (error || p != peripheral()) return;
  std::shared_ptr<ble::Service> found;
  for (auto& service : p->services())
    if (service->uuid() == ga_bt::uuid16(kService)) {
      found = service;
      break;
    }
  std::string receive;
  {
    platform::MutexLock lock(mutex_);
    // Stored even when "FFA0" is absent, so an earlier service is cleared and later characteristic
    // callbacks fail the service check.
    service_ = found;
    // The receive UUID is copied under the lock so the discovery request can be built without
    // holding it.
    receive = receiveText_;
  }
  if (found)
    p->discoverCharacteristics(
        std::vector<ble::Uuid>{ga_bt::uuid16(kSendData), ga_bt::uuid16(kSendDataWithoutResponse), ga_bt::uuid16(receive)},
        found);
}

void GA_BTv4PeripheralService::didDiscoverCharacteristics(const GA_Peripheral& p,
                                                          const std::shared_ptr<ble::Service>& service,
                                                          const ble::ErrorPtr& error) {
  {
    platform::MutexLock lock(mutex_);
    // Accepts only the current reader and the service stored by didDiscoverServices.
    if (error || p != peripheral_ || service != service_) return;
  }
  assignCharacteristics(service, false);
}

// Each characteristic passes the three tests in turn, in the order delivered.
void GA_BTv4PeripheralService::assignCharacteristics(const std::shared_ptr<ble::Service>& service, bool restoring) {
  auto d = delegate();
  auto p = peripheral();
  for (auto& c : service->characteristics()) {
    if (c->uuid() == ga_bt::uuid16(kSendData)) {
      {
        platform::MutexLock lock(mutex_);
        sendData_ = c;
        // Switches the receive UUID to "FFA2". The third test below then matches this same
        // characteristic, so it becomes both the send and the receive characteristic.
        if (clientCode_ == 11 && c->properties() == 0x1C) receiveText_ = kSendData;
      }
      if (d) restoring ? d->onCharacteristicFound_SendData_RestoreState() : d->onCharacteristicFound_SendData();
    }
    if (c->uuid() == ga_bt::uuid16(kSendDataWithoutResponse)) {
      {
        platform::MutexLock lock(mutex_);
        sendDataWithoutResponse_ = c;
      }
      // No restore callback exists for this characteristic, so nothing is reported while
      // restoring.
      if (d && !restoring) d->onCharacteristicFound_SendDataWithoutResponse();
    }
    if (c->uuid() == ga_bt::uuid16(characteristicUUID_ReceiveData())) {
      {
        platform::MutexLock lock(mutex_);
        receiveData_ = c;
      }
      if (d) restoring ? d->onCharacteristicFound_ReceiveData_RestoreState() : d->onCharacteristicFound_ReceiveData();
      // Notifications are requested only on fresh discovery, not while restoring.
      if (!restoring && p) p->setNotifyValue(true, c);
    }
  }
}

// Uses the services the reader already holds, with no discovery request, and reports through the
// RestoreState callbacks.
void GA_BTv4PeripheralService::restoreCharacteristics() {
  auto p = peripheral();
  if (!p) return;
  for (auto& service : p->services())
    if (service->uuid() == ga_bt::uuid16(kService)) {
      {
        platform::MutexLock lock(mutex_);
        service_ = service;
      }
      assignCharacteristics(service, true);
    }
}

void GA_BTv4PeripheralService::didUpdateValue(const GA_Peripheral& p, const std::shared_ptr<ble::Characteristic>& c,
                                              const ble::ErrorPtr& error) {
  std::shared_ptr<ble::Characteristic> receive;
  {
    platform::MutexLock lock(mutex_);
    // An error with code 0 still passes.
    if (p != peripheral_ || (error && error->code != 0)) return;
    if (c->uuid() != ga_bt::uuid16(receiveText_)) return;
    // Prefers the stored receive characteristic and falls back to the one in the callback. Its
    // value is read after the lock is released.
    receive = receiveData_ ? receiveData_ : c;
  }
  if (auto d = delegate()) d->onReceivedBTv4Data(receive->value(), shared_from_this());
}

void GA_BTv4PeripheralService::didWriteValue(const GA_Peripheral&, const std::shared_ptr<ble::Characteristic>& c,
                                             const ble::ErrorPtr&) {
  // Only "FFA2" completions are counted, and errors are not checked, so a failed write also
  // releases a waiting send.
  if (c->uuid() != ga_bt::uuid16(kSendData)) return;
  // Starts at -1. A send compares against the value it read before writing.
  ++writeCount_;
  wake();
  if (auto d = delegate()) d->onDidWriteValue();
}

void GA_BTv4PeripheralService::didReadRssi(const GA_Peripheral&, int rssi, const ble::ErrorPtr&) {
  if (auto d = delegate()) d->onReceivedRSSI(rssi);
}

void GA_BTv4PeripheralService::readRSSI() {
  if (auto p = peripheral()) p->readRssi();
}

// Walks the reader's current services, so it acts only once "FFA0" has been discovered. The
// background and foreground hooks use it.
void GA_BTv4PeripheralService::setCharacteristicNotifications(bool enabled) {
  auto p = peripheral();
  if (!p) return;
  const auto receive = ga_bt::uuid16(characteristicUUID_ReceiveData());
  for (auto& service : p->services())
    if (service->uuid() == ga_bt::uuid16(kService))
      for (auto& c : service->characteristics())
        if (c->uuid() == receive) p->setNotifyValue(enabled, c);
}

void GA_BTv4PeripheralService::setupReadCharacteristicNotify() {
  GA_Peripheral p;
  std::shared_ptr<ble::Characteristic> c;
  {
    platform::MutexLock lock(mutex_);
    p = peripheral_;
    c = receiveData_;
  }
  if (p && c) p->setNotifyValue(true, c);
}

void GA_BTv4PeripheralService::reset() {
  GA_Peripheral p;
  {
    platform::MutexLock lock(mutex_);
    // The reader is taken out under the lock and its delegate is cleared outside it. isLinked then
    // turns false, so the wake below ends any write wait.
    p = std::move(peripheral_);
    peripheral_.reset();
  }
  if (p) p->setDelegate(std::weak_ptr<ble::PeripheralDelegate>{});
  wake();
}

void GA_BTv4PeripheralService::linkChanged() { wake(); }

// Posts an empty block to the waiting loop so its runOnce returns and done() is checked again.
// Without a waiter it does nothing.
void GA_BTv4PeripheralService::wake() {
  std::shared_ptr<platform::RunLoop> loop;
  {
    platform::MutexLock lock(mutex_);
    loop = waitingLoop_.lock();
  }
  if (loop) loop->perform([] {});
}

// done() is checked before each runOnce. A completion that arrives before waitingLoop_ is set,
// when wake finds no loop, still ends the wait.
void GA_BTv4PeripheralService::waitInLoop(const std::function<bool()>& done) {
  auto loop = platform::RunLoop::current();
  {
    platform::MutexLock lock(mutex_);
    waitingLoop_ = loop;
  }
  loop->addPort();
  while (!done()) loop->runOnce(platform::kDefaultMode, platform::kNoDeadline);
  loop->removePort();
  platform::MutexLock lock(mutex_);
  waitingLoop_.reset();
}

void GA_BTv4PeripheralService::sendBTv4Data(const Bytes& data) { sendBTv4DataWithDict(Dictionary{{"data", data}}); }

void GA_BTv4PeripheralService::sendBTv4DataWithDict(const Dictionary& dict) {
  // Held through chunking and every completion wait, so a second send waits for the first to
  // finish.
  platform::MutexLock send(sendMutex_);
  GA_Peripheral p;
  std::shared_ptr<ble::Characteristic> write, withoutResponse;
  {
    platform::MutexLock lock(mutex_);
    p = peripheral_;
    write = sendData_;
    withoutResponse = sendDataWithoutResponse_;
  }
  if (!p || !write) return;  // "FFA2" not found: nothing is written
  const Bytes* found = dict.get("data").bytes();
  // A missing "data" entry becomes empty bytes. Client code 11 then writes nothing, and other
  // codes write one empty value.
  const Bytes data = found ? *found : Bytes{};
  const int32_t code = clientCode_;

  // Client code 11 ignores "isWithResponse" and "FFA3" and always writes to "FFA2" in 18-byte
  // chunks.
  if (code == 11) {
    int written = 0;
    for (const Bytes& chunk : chunks(data, kClient11Chunk)) {
      if (gWithoutResponse) {
        p->writeValue(chunk, write, ble::WriteType::WithoutResponse);
        // Pauses after every fourth chunk: 80 bytes make 5 chunks (four of 18, one of 8), with one
        // pause after the fourth.
        if (++written % 4 == 0) ga_bt::runCurrentLoopFor(gPacingFactor * kPacingUnit);
      } else {
        // The count is read before writing, so a completion for this chunk is seen even if it
        // arrives before the wait starts.
        const int32_t before = writeCount_;
        p->writeValue(chunk, write, ble::WriteType::WithResponse);
        waitInLoop([&] { return writeCount_ > before || !isLinked(); });
      }
      if (!isLinked()) return;  // the rest is dropped
    }
    return;
  }

  const platform::Value* withResponseValue = dict.find("isWithResponse");
  // A missing "isWithResponse" means with response: the whole data goes to "FFA2" in one write.
  const bool withResponse = withResponseValue ? withResponseValue->asBool() : true;
  if (withResponse) {
    p->writeValue(data, write, ble::WriteType::WithResponse);
    return;
  }
  // Without "FFA3", a send without response writes nothing.
  if (!withoutResponse) return;
  if (code == 7 || code == 13) {
    const platform::Value* mtu = dict.find("withoutResponseMTU");
    // The MTU is clamped to at least 1. Without an MTU, 250 bytes on 7.0 or later go out as 100,
    // 100 and 50.
    const size_t size = mtu ? static_cast<size_t>(std::max<int64_t>(1, mtu->asInt()))
                            : (ga_bt::isIosVersionLargerOrEqual("7.0") ? 100 : kOldSystemChunk);
    for (const Bytes& chunk : chunks(data, size)) p->writeValue(chunk, withoutResponse, ble::WriteType::WithoutResponse);
    return;
  }
  // Other client codes send the whole data in one write without response.
  p->writeValue(data, withoutResponse, ble::WriteType::WithoutResponse);
}

std::string GA_BTv4PeripheralService::Convert128bitUUID2PunctuatedByHyphens(const std::string& text) {
  // Only a 32-character string is split 8-4-4-4-12 with hyphens. Any other length is returned
  // unchanged.
  if (text.size() != 32) return text;
  return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
         text.substr(20, 12);
}

Bytes GA_BTv4PeripheralService::hexStringToBytes(const std::string& hex) {
  Bytes out;
  // Reads two characters at a time as hex. A trailing odd character is dropped, so "0A1" gives one
  // byte 0x0A, and a pair with no leading hex digit becomes 0.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}
