#pragma once
// The app's entry to reader discovery over Bluetooth LE: starts and stops the
// central manager's scan, lists the discovered readers by name and UUID text,
// and reports the radio's state as a small number. Class operations only; any
// thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/bluetooth/central.h"
#include "platform/foundation/value.h"

class NLBluetoothHelper {
 public:
  // bluetoothState values.
  static constexpr int32_t kStateUnavailable = 0, kStatePoweredOn = 1, kStatePoweredOff = 2;
  // How long bluetoothState lets a central that was just made report its state.
  static constexpr double kStateWaitSeconds = 0.01;

  // Empties the discovered list and restarts the scan.
  static void startScan();
  static void stopScan();
  // startScan, then a wait of exactly `seconds` (on the platform clock, the
  // caller's run loop serving its default mode meanwhile), then devices().
  static platform::Dictionary syncScanWithDuration(double seconds);
  // Reader name -> UUID text, in list order, for every discovered reader with
  // both; a later reader of the same name replaces the earlier one's text.
  static platform::Dictionary devices();
  // UUID text -> platform peripheral, for every discovered reader with a UUID text.
  static std::map<std::string, std::shared_ptr<platform::ble::Peripheral>> devicePeripherals();
  // 1 powered on, 2 powered off, 0 anything else (or no Bluetooth LE).
  static int32_t bluetoothState();
  static bool isBluetoothOpened();
  // Whether the platform reports one of the central manager's readers connected.
  static bool isConnected();
  static void clearAllDevices();
};
