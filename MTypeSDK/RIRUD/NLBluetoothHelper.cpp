#include "MTypeSDK/RIRUD/NLBluetoothHelper.h"

#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "MTypeSDK/RIRUD/NLWaiters.h"

using platform::ble::ManagerState;

void NLBluetoothHelper::startScan() { NLCentralManager::sharedInstance()->resetScanning(); }

void NLBluetoothHelper::stopScan() { NLCentralManager::sharedInstance()->stopScanning(); }

platform::Dictionary NLBluetoothHelper::syncScanWithDuration(double seconds) {
  startScan();
  NLRunLoopWaiter waiter;
  waiter.wait(seconds);
  return devices();
}

platform::Dictionary NLBluetoothHelper::devices() {
  platform::Dictionary found;
  for (const auto& wrapper : NLCentralManager::sharedInstance()->blePeripheralArray()) {
    const std::string uuid = wrapper->uuidString();
    auto peripheral = wrapper->activePeripheral();
    if (uuid.empty() || !peripheral) continue;
    auto name = peripheral->name();
    if (name) found.set(*name, uuid);
  }
  return found;
}

std::map<std::string, std::shared_ptr<platform::ble::Peripheral>> NLBluetoothHelper::devicePeripherals() {
  std::map<std::string, std::shared_ptr<platform::ble::Peripheral>> found;
  for (const auto& wrapper : NLCentralManager::sharedInstance()->blePeripheralArray()) {
    const std::string uuid = wrapper->uuidString();
    if (!uuid.empty()) found[uuid] = wrapper->activePeripheral();
  }
  return found;
}

int32_t NLBluetoothHelper::bluetoothState() {
  // This build always has a Bluetooth LE central (the platform stand-in).
  auto manager = NLCentralManager::sharedInstance();
  auto central = manager->activeCentralManager();
  (void)central->state();
  NLRunLoopWaiter waiter;
  waiter.wait(kStateWaitSeconds);
  // The central that was given time to report is the one asked: fetching it
  // anew would replace a powered-off one with a fresh central that has not
  // reported yet, and "off" could never be told.
  central = manager->currentCentral();
  switch (central ? central->state() : ManagerState::Unknown) {
    case ManagerState::PoweredOff:
      return kStatePoweredOff;
    case ManagerState::PoweredOn:
      return kStatePoweredOn;
    default:
      return kStateUnavailable;
  }
}

bool NLBluetoothHelper::isBluetoothOpened() { return NLCentralManager::sharedInstance()->isBluetoothOpen(); }

bool NLBluetoothHelper::isConnected() { return NLCentralManager::sharedInstance()->hasConnectedPeripheral(); }

void NLBluetoothHelper::clearAllDevices() { NLCentralManager::sharedInstance()->clearPeripherals(); }
