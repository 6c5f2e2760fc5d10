/*
 * Drives one connected Bluetooth LE peripheral through the platform peripheral object:
 * device-information reads, transparent-data writes, connection-parameter updates and vendor
 * commands on the air-patch characteristic. The read, write and notify helpers do nothing until
 * setPeripheral and the matching characteristic are set. A parameter update writes a request, then
 * polls the characteristic every 500 ms through connectionParameterValue until the module reports
 * status 0, keeping the last accepted values in the backup. A name change runs as a chain: each
 * step queues the next, and updateAirPatchEvent starts the queued step when the module
 * acknowledges the current one.
 */
#include "readers/ostrel/ostrel_my_peripheral.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"

using platform::Bytes;
using platform::ble::WriteType;

namespace {

// Little-endian, low byte first, as the connection-parameter record stores its 16-bit values.
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Needs two bytes at `at`; for example, bytes 40 01 give 0x0140 (320).
uint16_t get16(const Bytes& in, size_t at) { return static_cast<uint16_t>(in[at] | in[at + 1] << 8); }

// The same text goes in as both the error's message and its detail.
OstrelISErrorPtr failure(std::string message, int code) {
  return std::make_shared<OstrelISError>(message, code, message);
}

}  // namespace

Bytes ConnectionParameterFormat::bytes() const {
  Bytes out{status};
  put16(out, minInterval);
  put16(out, maxInterval);
  put16(out, latency);
  put16(out, connectionTimeout);
  return out;
}

// Anything shorter than the 9-byte record is refused; bytes after byte 8 are ignored.
std::optional<ConnectionParameterFormat> ConnectionParameterFormat::parse(const Bytes& value) {
  if (value.size() < 9) return std::nullopt;
  ConnectionParameterFormat f;
  f.status = value[0];
  f.minInterval = get16(value, 1);
  f.maxInterval = get16(value, 3);
  f.latency = get16(value, 5);
  f.connectionTimeout = get16(value, 7);
  return f;
}

OstrelMyPeripheral::OstrelMyPeripheral() : transmit_(std::make_shared<ReliableBurstData>()) {}

void OstrelMyPeripheral::read(const CharPtr& characteristic) {
  if (peripheral_ && characteristic) peripheral_->readValue(characteristic);
}

void OstrelMyPeripheral::readManufactureName() { read(manufactureNameChar); }
void OstrelMyPeripheral::readModelNumber() { read(modelNumberChar); }
void OstrelMyPeripheral::readSerialNumber() { read(serialNumberChar); }
void OstrelMyPeripheral::readHardwareRevision() { read(hardwareRevisionChar); }
void OstrelMyPeripheral::readFirmwareRevision() { read(firmwareRevisionChar); }
void OstrelMyPeripheral::readSoftwareRevison() { read(softwareRevisionChar); }
void OstrelMyPeripheral::readSystemID() { read(systemIDChar); }
void OstrelMyPeripheral::readCertificationData() { read(certDataListChar); }
void OstrelMyPeripheral::readSpecificUUID1() { read(specificChar1); }
void OstrelMyPeripheral::readSpecificUUID2() { read(specificChar2); }

// The requested write type is only a preference, and the characteristic's properties decide. If
// without-response is asked but not supported, it falls back to a write with response (0 or -1).
// If with-response is asked but not supported, the data goes to the credit transmitter (1).
// Otherwise the requested kind is used.
int OstrelMyPeripheral::sendTransparentData(const Bytes& data, WriteType type) {
  if (!canSendData_ || !transparentDataWriteChar || !peripheral_) return -1;
  const uint8_t p = transparentDataWriteChar->properties();
  if (type != WriteType::WithResponse) {
    if (!(p & platform::ble::kPropertyWriteWithoutResponse))
      return peripheral_->writeValue(data, transparentDataWriteChar, WriteType::WithResponse) ? 0 : -1;
    transmit_->reliableBurstTransmit(data, transparentDataWriteChar);
    return 1;
  }
  if (!(p & platform::ble::kPropertyWrite)) {
    transmit_->reliableBurstTransmit(data, transparentDataWriteChar);
    return 1;
  }
  return peripheral_->writeValue(data, transparentDataWriteChar, WriteType::WithResponse) ? 0 : -1;
}

void OstrelMyPeripheral::setTransDataNotification(bool enabled) {
  if (peripheral_ && transparentDataReadChar) peripheral_->setNotifyValue(enabled, transparentDataReadChar);
}

void OstrelMyPeripheral::checkIsAllowUpdateConnectionParameter() {
  updateConnectionParameterStep_ = 0;
  read(connectionParameterChar);
}

OstrelISErrorPtr OstrelMyPeripheral::setMaxConnectionInterval(uint16_t interval, uint16_t timeout, uint16_t latency) {
  // Status 1 in the backup marks a request still waiting for the module;
  // compareBackupConnectionParameter clears it when an accepted reply arrives.
  if (backupConnectionParameter_.status == 1) return failure("Last operation does not complete yet!", -1);
  if (!connectionParameterChar) return failure("Can't get the characteristic!", -1);
  // Limits are in milliseconds and checked in order, so the first failing rule decides the code;
  // 2000 and 6000 themselves pass.
  if (interval < 20) return failure("Max Connection Interval must not be less than 20 ms!", -1);
  if (interval >= 2001) return failure("Max Connection Interval must be less than 2000 ms!", -2);
  if (timeout < 500) return failure("Connection Timeout must not be less than 500 ms!", -3);
  if (timeout >= 6001) return failure("Connection Timeout must be less than 6000 ms!", -4);
  // For example, an interval of 1000 needs a timeout of at least 3000.
  if (timeout < 3 * interval)
    return failure("Connection Timeout must greater than three times Max Connection Interval!", -4);

  // A backup still at FF is left alone, so the first reply fills it rather than being compared
  // with it.
  if (backupConnectionParameter_.status != 0xFF) backupConnectionParameter_.status = 1;
  // The request is built in connectionParameter_, which connectionParameter() exposes afterwards.
  ConnectionParameterFormat& request = connectionParameter_;
  request.status = 0xFF;
  // Rounds to the nearest 1.25 ms unit and keeps the result at or under 2000 ms: 100 ms gives
  // 80.5, so 80 units; 2000 ms gives exactly 1600.
  int m = static_cast<int>(interval / 1.25 + 0.5);
  if (m * 1.25 > 2000.0) --m;
  request.maxInterval = static_cast<uint16_t>(m);
  // The minimum interval sits 20 ms below the maximum, with a floor of 8 units: 100 ms gives
  // 80/1.25 = 64, while 25 ms gives 4 and is raised to 8.
  request.minInterval = static_cast<uint16_t>(std::max(static_cast<int>((interval - 20) / 1.25), 8));
  // The timeout goes in 10 ms units, so both 4000 and 4005 become 400.
  request.connectionTimeout = timeout / 10;
  // Picks the largest latency, up to 4, for which (n + 1) intervals stay within 2000 ms and the
  // timeout still covers three of them; the caller's latency can only lower it. With 100 and 4000,
  // n stays 4; with 2000 and 6000 it drops to 0.
  int n = 4;
  while (n > 0 && !(interval * (n + 1) <= 2000 && timeout >= 3 * interval * (n + 1))) --n;
  request.latency = static_cast<uint16_t>(std::min<int>(n, latency));
  peripheral_->writeValue(request.bytes(), connectionParameterChar, WriteType::WithResponse);
  // Step 1 makes connectionParameterValue treat the following reads as answers to this request
  // rather than to the allow check.
  updateConnectionParameterStep_ = 1;
  checkConnectionParameterStatus();
  return nullptr;
}

void OstrelMyPeripheral::readConnectionParameters() { read(connectionParameterChar); }

void OstrelMyPeripheral::checkConnectionParameterStatus() {
  // The weak reference lets the peripheral go away during the 500 ms wait, in which case the read
  // is dropped. If the object is not owned by a shared_ptr, the lock never succeeds and no read
  // happens.
  std::weak_ptr<OstrelMyPeripheral> self = weak_from_this();
  platform::DispatchQueue::main()->after(std::chrono::milliseconds(500), [self] {
    if (auto me = self.lock()) me->readConnectionParameters();
  });
}

bool OstrelMyPeripheral::compareBackupConnectionParameter(const ConnectionParameterFormat& value) {
  // Resetting the status first clears the in-progress mark and leaves the comparison to the four
  // parameters, since callers pass only values with status 0.
  backupConnectionParameter_.status = 0;
  return backupConnectionParameter_ == value;
}

void OstrelMyPeripheral::updateBackupConnectionParameter(const ConnectionParameterFormat& value) {
  backupConnectionParameter_ = value;
}

void OstrelMyPeripheral::connectionParameterValue(const Bytes& raw) {
  const auto value = ConnectionParameterFormat::parse(raw);
  if (!value) return;
  // A backup still at FF takes the first parsed value and reports nothing.
  if (backupConnectionParameter_.status == 0xFF) {
    backupConnectionParameter_ = *value;
    return;
  }
  // shared_from_this needs the object to be owned by a shared_ptr.
  auto self = shared_from_this();
  auto delegate = proprietaryDelegate();
  // Step 0, set by checkIsAllowUpdateConnectionParameter, answers the allow check: status 0 means
  // updates are allowed.
  if (updateConnectionParameterStep_ == 0) {
    if (delegate) delegate->didUpdateConnectionParameterAllowStatus(self, value->status == 0);
    return;
  }
  // A nonzero status means the module has not settled the request yet, so the characteristic is
  // read again in 500 ms.
  if (value->status != 0) {
    checkConnectionParameterStatus();
    return;
  }
  const bool unchanged = compareBackupConnectionParameter(*value);
  // Converts units back to milliseconds, truncating: 80 units give 100 ms, and a timeout of 400
  // gives 4000 ms.
  const int interval = static_cast<int>(value->maxInterval * 1.25);
  const int timeout = static_cast<uint16_t>(value->connectionTimeout * 10);
  if (delegate) delegate->didUpdateConnectionParameterStatus(self, !unchanged, interval, timeout, value->latency);
  // The backup follows only a changed value, so the next comparison is against what the module
  // last accepted.
  if (!unchanged) updateBackupConnectionParameter(*value);
}

void OstrelMyPeripheral::writeAirPatch(const Bytes& command) {
  if (peripheral_ && airPatchChar) peripheral_->writeValue(command, airPatchChar, WriteType::WithResponse);
}

void OstrelMyPeripheral::sendVendorMPEnable() {
  if (!peripheral_ || !airPatchChar) return;
  // Notifications are turned on before the enable command, so the module's acknowledgement (event
  // 03) reaches updateAirPatchEvent. The flag below is set once the command is written, not when
  // it is acknowledged.
  peripheral_->setNotifyValue(true, airPatchChar);
  writeAirPatch({0x03});
  vendorMPEnable_ = true;
}

void OstrelMyPeripheral::vendorModeOnIfOff() {
  if (!vendorMPEnable_) sendVendorMPEnable();
}

void OstrelMyPeripheral::memoryCommand(uint8_t op, uint16_t address, uint16_t length, const Bytes* data) {
  if (!airPatchChar) return;
  // Vendor mode is switched on first, so the enable command goes out before the memory command.
  vendorModeOnIfOff();
  const uint8_t len = static_cast<uint8_t>(std::min<uint16_t>(length, 16));
  // Layout is op, address high byte, address low byte, length, then data. Length is capped at 16
  // and data is cut to that length: address 0x1234 with length 40 and 50 data bytes sends 12 34 10
  // followed by 16 data bytes.
  Bytes command{op, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), len};
  if (data) command.insert(command.end(), data->begin(), data->begin() + std::min<size_t>({data->size(), len}));
  writeAirPatch(command);
}

void OstrelMyPeripheral::writeE2promValue(uint16_t address, uint16_t length, const Bytes& data) {
  memoryCommand(0x0B, address, length, &data);
}
void OstrelMyPeripheral::readE2promValue(uint16_t address, uint16_t length) {
  memoryCommand(0x0A, address, length, nullptr);
}
void OstrelMyPeripheral::writeMemoryValue(uint16_t address, uint16_t length, const Bytes& data) {
  memoryCommand(0x09, address, length, &data);
}
void OstrelMyPeripheral::readMemoryValue(uint16_t address, uint16_t length) {
  memoryCommand(0x08, address, length, nullptr);
}

// Always 20 bytes: the three leading bytes, 0x10, then the name's first 16 bytes padded with
// zeros, so "ABC" is followed by 13 zero bytes.
Bytes OstrelMyPeripheral::nameCommand(uint8_t b0, uint8_t b1, uint8_t b2, const std::string& name) {
  Bytes command{b0, b1, b2, 0x10};
  const size_t n = std::min<size_t>(name.size(), 16);
  for (size_t i = 0; i < 16; ++i) command.push_back(i < n ? static_cast<uint8_t>(name[i]) : 0x00);
  return command;
}

void OstrelMyPeripheral::changePeripheralName(const std::string& name) {
  if (!airPatchChar) return;
  // Until vendor mode is on, the enable command goes out and this call is queued; the module's
  // acknowledgement of it (event 03, status 0) replays the call.
  if (!vendorMPEnable_) {
    sendVendorMPEnable();
    queuedTask_.push_back([this, name] { changePeripheralName(name); });
    return;
  }
  // deviceName_ keeps the new name padded with spaces, whereas the command pads with zeros.
  std::memset(deviceName_, ' ', sizeof deviceName_);
  std::memcpy(deviceName_, name.data(), std::min<size_t>(name.size(), sizeof deviceName_));
  // The EEPROM write goes first. Action 1 makes its 0B acknowledgement run the queued memory
  // write, which sets action 5 so that the 09 acknowledgement reports the name change.
  writeAirPatch(nameCommand(0x0B, 0x00, 0x0B, name));
  airPatchAction_ = 1;
  queuedTask_.push_back([this, name] { changePeripheralNameMemory(name); });
}

void OstrelMyPeripheral::changePeripheralNameMemory(const std::string& name) {
  if (!airPatchChar) return;
  vendorModeOnIfOff();
  writeAirPatch(nameCommand(0x09, 0x4E, 0x0B, name));
  airPatchAction_ = 5;
}

void OstrelMyPeripheral::checkQueuedTask() {
  // Runs at most one queued task per call, oldest first. The task is removed before it runs, so it
  // can queue the next step.
  if (queuedTask_.empty()) return;
  auto task = std::move(queuedTask_.front());
  queuedTask_.pop_front();
  task();
}

void OstrelMyPeripheral::updateAirPatchEvent(const Bytes& event) {
  // Byte 0 is the status and byte 1 the command being acknowledged; shorter events are dropped.
  if (event.size() < 2) return;
  const uint8_t status = event[0];
  auto self = shared_from_this();
  auto delegate = proprietaryDelegate();
  switch (event[1]) {
    case 0x03:
      if (status == 0) checkQueuedTask();
      break;
    case 0x08:
      // A memory read answers with the address (bytes 2-3), the length (byte 4) and the data after
      // it; a 5-byte event gives empty data.
      if (status == 0 && event.size() >= 5 && delegate)
        delegate->didReceiveMemoryAddress(self, Bytes(event.begin() + 2, event.begin() + 4), event[4],
                                          Bytes(event.begin() + 5, event.end()));
      break;
    case 0x09:
      // While action 5 is set, a memory-write acknowledgement belongs to the name change;
      // otherwise it answers writeMemoryValue.
      if (airPatchAction_ == 5) {
        if (delegate)
          delegate->didChangePeripheralName(
              self, status == 0 ? nullptr : std::make_shared<OstrelISError>("Change peripheral name fail!", -3,
                                                                            "Write device name to Xmemory fail!"));
      } else if (delegate) {
        delegate->didWriteMemoryAddress(
            self, status == 0 ? nullptr
                              : std::make_shared<OstrelISError>("Write Memory Address fail!", -3, "Write to Xmemory fail!"));
      }
      break;
    case 0x0B:
      // EEPROM acknowledgements matter only during the name change's first step; success moves on
      // to the queued memory write.
      if (airPatchAction_ != 1) break;
      if (status == 0) {
        checkQueuedTask();
      } else if (delegate) {
        delegate->didChangePeripheralName(
            self, std::make_shared<OstrelISError>("Change peripheral name fail!", -2, "Write device name to EEPROM fail!"));
      }
      break;
    default:
      break;  // credit events go to the transmitter, not here
  }
}
