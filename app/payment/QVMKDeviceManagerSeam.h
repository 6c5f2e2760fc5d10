#pragma once
// What QVMKDeviceManager uses of the ME-series reader stack: the transports'
// scan, Bluetooth state and found readers; the driver's connect; the reader
// object and its modules (display, card reader, swiper, PIN pad, EMV); the EMV
// transaction controller and its listener. The product's adapter
// (QVMKDeviceManagerStack.cpp) calls the stack's classes; the manager's tests
// run on fakes. Calls block their caller while the reader works, as the
// stack's do.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/error.h"

class QVMKDeviceManager;

// Module types of the reader.
enum : int32_t {
  kQVMEModuleDisplay = 0,
  kQVMEModulePinInput = 2,
  kQVMEModuleSwiper = 4,
  kQVMEModuleEmv = 9,
  kQVMEModuleCardReader = 14,
};
// Card kinds the card reader reports.
enum : int32_t { kQVMECardStripe = 4, kQVMECardChip = 5 };

// A swipe result of the stack: type 0 read, 1-7 the reader's codes.
struct QVMESwipeResult {
  int32_t rsltType = 7;
  std::string acctId;
  std::string identityHash;
  std::vector<uint8_t> firstTrackData, secondTrackData, thirdTrackData;
};

// The EMV result record of a transaction.
struct QVMEEmvRecord {
  std::string cardNo;
  std::vector<uint8_t> onLinePin;
  std::string cardSequenceNumber;
  // The record's external elements whose tags are listed, in the list's
  // order, absent tags skipped, packed as BER-TLV.
  std::function<std::vector<uint8_t>(const std::vector<uint32_t>& tags)> packExternal;
};

struct QVMEOnlinePinConfig {
  int32_t workingKeyIndex = 0;
  int32_t pinManageType = 0;
  std::vector<uint8_t> pinPadding;
  std::string displayContent;
  int32_t timeoutSeconds = 0;
  int32_t inputMaxLen = 0;
  bool isEnterEnabled = false;
};

struct QVMECAPublicKey {
  int32_t index = 0;
  int32_t hashAlgorithmIndicator = 0;
  int32_t publicKeyAlgorithmIndicator = 0;
  std::vector<uint8_t> modulus, exponent, sha1CheckSum;
  std::string expirationDate;
};

struct QVMEAIDConfig {
  std::vector<uint8_t> aid;
  int32_t appSelectIndicator = 0;
  std::vector<uint8_t> appVersionNumberTerminal, tacDefault, tacOnLine, tacDenial, terminalFloorLimit,
      thresholdValueForBiasedRandomSelection;
  int32_t maxTargetPercentageForBiasedRandomSelection = 0;
  int32_t targetPercentageForRandomSelection = 0;
  std::vector<uint8_t> defaultDDOL;
  int32_t onLinePinCapability = 0;
  std::vector<uint8_t> ecTransLimit, nciccOffLineFloorLimit, nciccTransLimit, nciccCVMLimit;
  int32_t ecCapability = 0;
  int32_t coreConfigType = 0;
};

class QVMELcd {
 public:
  virtual ~QVMELcd() = default;
  virtual void clearScreen() = 0;
  virtual void drawWithWords(const std::string& text, int32_t showTime) = 0;
};

class QVMECardReader {
 public:
  virtual ~QVMECardReader() = default;
  // The card kinds presented within the time-out; empty when none.
  virtual std::vector<int32_t> openCardReader(const std::vector<int32_t>& moduleTypes, const std::string& screenShow,
                                              int32_t timeoutSeconds) = 0;
  virtual void cancelCardRead() = 0;
  virtual void closeCardReader() = 0;
};

class QVMESwiper {
 public:
  virtual ~QVMESwiper() = default;
  virtual bool checkOpenSwiper(int32_t timeoutSeconds) = 0;
  // Track key slot `wk`; `algorithm` the track-encryption model name.
  virtual std::optional<QVMESwipeResult> readSimposResult(const std::vector<int32_t>& readModels, int32_t paddingType,
                                                          int32_t wk, const std::string& algorithm) = 0;
  virtual std::optional<QVMESwipeResult> readEncryptResult(const std::vector<int32_t>& readModels, int32_t wk,
                                                           const std::string& algorithm) = 0;
  virtual void closeSwiper() = 0;
};

struct QVMEPinInputRequest {
  int32_t workingKeyIndex = 0;
  int32_t pinManageType = 0;
  int32_t acctInputType = 0;
  std::string acctSymbol;
  int32_t inputMaxLen = 0;
  std::vector<uint8_t> pinPadding;
  bool isEnterEnabled = false;
  std::string displayContent;
  int32_t timeoutSeconds = 0;
};

class QVMEPinInput {
 public:
  virtual ~QVMEPinInput() = default;
  // The enciphered PIN block; empty on cancel or no reply.
  virtual std::vector<uint8_t> startPinInput(const QVMEPinInputRequest& request) = 0;
  // Empty on failure.
  virtual std::vector<uint8_t> calcMac(int32_t workingKeyIndex, const std::vector<uint8_t>& input,
                                       int32_t macAlgorithm) = 0;
  virtual bool loadMasterKey(int32_t kekIndex, int32_t masterKeyIndex, const std::vector<uint8_t>& data) = 0;
  // The check value of the reply; empty when refused.
  virtual std::vector<uint8_t> loadWorkingKey(int32_t workingKeyType, int32_t mainKeyIndex, int32_t workingKeyIndex,
                                              const std::vector<uint8_t>& data) = 0;
};

class QVMEEmvController {
 public:
  virtual ~QVMEEmvController() = default;
  virtual void startEmv(const std::string& amountYuan, bool forceOnline) = 0;
  virtual void secondIssuance(const std::string& authorisationResponseCode) = 0;
  virtual void cancelEmv() = 0;
};

class QVMEEmvModule {
 public:
  virtual ~QVMEEmvModule() = default;
  virtual void setOnlinePinConfig(const QVMEOnlinePinConfig& config) = 0;
  // A controller reporting to `listener` (held weakly) on its serial queue.
  virtual std::shared_ptr<QVMEEmvController> emvTransController(std::weak_ptr<QVMKDeviceManager> listener) = 0;
  virtual bool addCAPublicKey(const QVMECAPublicKey& key, const std::vector<uint8_t>& rid) = 0;
  virtual bool addAID(const QVMEAIDConfig& aid) = 0;
};

class QVMEDevice {
 public:
  virtual ~QVMEDevice() = default;
  virtual bool isAlive() = 0;
  virtual void destroy() = 0;
  // The reader's CSN, read with one command; "" when it did not answer.
  virtual std::string deviceInfoCSN() = 0;
  virtual std::shared_ptr<QVMELcd> lcd() = 0;
  virtual std::shared_ptr<QVMECardReader> cardReader() = 0;
  virtual std::shared_ptr<QVMESwiper> swiper() = 0;
  virtual std::shared_ptr<QVMEPinInput> pinInput() = 0;
  virtual std::shared_ptr<QVMEEmvModule> emvModule() = 0;
};

class QVMEDriver {
 public:
  virtual ~QVMEDriver() = default;
  // Bluetooth LE connect to the identifier; the manager (held weakly) hears
  // the close on main (onConnectionClosed with the device). nullptr with or
  // without an error on failure.
  virtual std::shared_ptr<QVMEDevice> connect(const std::string& uuid, std::weak_ptr<QVMKDeviceManager> closedListener,
                                              std::optional<platform::Error>* error) = 0;
};

class QVMEStack {
 public:
  static constexpr int32_t kBluetoothUnavailable = 0, kBluetoothOn = 1, kBluetoothOff = 2;
  virtual ~QVMEStack() = default;
  virtual void startScan() = 0;
  virtual int32_t bluetoothState() = 0;
  // Found readers: name and identifier, in discovery order.
  virtual std::vector<std::pair<std::string, std::string>> devices() = 0;
  // The reader of that identifier lost its link under another stack: it is
  // no longer among the devices until it is heard again.
  virtual void dropLostDevice(const std::string& uuid) {}
  virtual std::shared_ptr<QVMEDriver> newDriver() = 0;
  // The product's stack.
  static std::shared_ptr<QVMEStack> real();
};
