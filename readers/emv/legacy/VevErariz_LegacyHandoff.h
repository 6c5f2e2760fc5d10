#pragma once
// VevErariz_LegacyHandoff: what the API core reaches of the legacy drivers.
//
// A reader with old firmware is served by a legacy driver (ZiriZav0Controller
// on Bluetooth, RezOvodu0Controller on the audio jack). This one object is
// both halves of that hand-off:
//  - the core's VevErarizLegacyDrivers seam: it makes a driver take the
//    session (the driver's delegate becomes this object, the driver registers
//    with the transport under its own client code), reports and sets the
//    drivers' states for the core's gate, and carries the public commands the
//    core forwards to the driver in use;
//  - the delegate of both drivers: every driver event is re-packed into a
//    wrapper dictionary and raised as the core's own PS_ event, so the fronts
//    see one stream of events whatever the firmware.
//
// A driver is made only when the core first hands a session to it: before
// that it counts as Idle and a state the core pushes is remembered, so a core
// that only ever meets current firmware starts no legacy threads.
//
// installEmvReaderStack() installs one with VevErarizController::installLegacyDrivers.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"

class VevErariz_LegacyHandoff : public VevErarizLegacyDrivers,
                                public ZiriZav0ControllerDelegate,
                                public RezOvodu0ControllerDelegate,
                                public std::enable_shared_from_this<VevErariz_LegacyHandoff> {
 public:
  // ---- the core's seam ----
  int32_t getRezOvodu0ControllerState() override;
  int32_t getZiriZav0ControllerState() override;
  void updateRezOvodu0ControllerState(int32_t state) override;
  void updateZiriZav0ControllerState(int32_t state) override;
  void switchToRezOvodu0() override;
  void switchToZiriZav0(int32_t commMode) override;
  std::optional<platform::Value> forwardCommand(int32_t apiCore, const std::string& operation,
                                                const platform::Dictionary& arguments) override;

  // ---- RezOvodu0Controller's events, as the core's ----
  // Not taken (the driver then does not call them): power down, the
  // transaction log, and the advice and referral requests.
  void onRezOvodu0BatteryLow(int32_t batteryStatus) override;
  void onRezOvodu0WaitingForCard() override;
  void onRezOvodu0ReturnCheckCardResult(int32_t result, const platform::Dictionary& cardDataDict) override;
  void onRezOvodu0ReturnCancelCheckCardResult(bool isSuccess) override;
  void onRezOvodu0ReturnBatchData(const std::string& tlv) override;
  void onRezOvodu0ReturnTransactionResult(int32_t result, const platform::Dictionary& data) override;
  void onRezOvodu0ReturnDeviceInfo(const platform::Dictionary& deviceInfo) override;
  void onRezOvodu0ReturnEmvCardNumber(const std::string& cardNumber) override;
  void onRezOvodu0ReturnReversalData(const std::string& tlv) override;
  void onRezOvodu0ReturnKsn(const platform::Dictionary& ksnDict) override;
  void onRezOvodu0RequestSelectApplication(const platform::Array& applications) override;
  void onRezOvodu0RequestSetAmount() override;
  void onRezOvodu0RequestPinEntry() override;
  void onRezOvodu0RequestCheckServerConnectivity() override;
  void onRezOvodu0RequestOnlineProcess(const std::string& tlv) override;
  void onRezOvodu0RequestTerminalTime() override;
  void onRezOvodu0RequestFinalConfirm() override;
  void onRezOvodu0RequestDisplayText(int32_t displayText) override;
  void onRezOvodu0RequestClearDisplay() override;
  void onRezOvodu0Error(int32_t errorType, const std::string& errorMessage) override;
  void onRezOvodu0Interrupted() override;
  void onRezOvodu0NoDeviceDetected() override;
  void onRezOvodu0DevicePlugged() override;
  void onRezOvodu0DeviceUnplugged() override;
  void onRezOvodu0ReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                         int32_t atrLength) override;
  void onRezOvodu0ReturnPowerOffIccResult(bool isSuccess) override;
  void onRezOvodu0ReturnApduResult(bool isSuccess, const std::string& apdu, int32_t apduLength) override;
  void onRezOvodu0ReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) override;
  void onRezOvodu0ReturnPowerOnNfcResult(bool isSuccess, const std::string& response, int32_t responseLength) override;
  void onRezOvodu0ReturnPowerOffNfcResult(bool isSuccess) override;
  void onRezOvodu0ReturnNfcDataResult(int32_t result, const std::string& data, int32_t dataLength) override;
  void onRezOvodu0ReturnFelicaCardDataResult(int32_t result, const std::string& data) override;
  void onRezOvodu0ReturnEmvCardDataResult(const std::string& tlv) override;
  void onRezOvodu0DeviceHere(bool isHere) override;
  void onRezOvodu0ReturnEncryptPinResult(const std::string& epb, const std::string& ksn) override;
  void onRezOvodu0ReturnEncryptDataResult(const std::string& encryptedData, const std::string& ksn) override;
  void onRezOvodu0ReturnDebugMessage(const std::string&) override {}
  void onRezOvodu0ReturnReadTerminalSettingResult(int32_t result, const std::string& tagValue) override;
  void onRezOvodu0ReturnUpdateTerminalSettingResult(int32_t result) override;
  void onRezOvodu0RequestVerifyID(const std::string& tlv) override;
  void onRezOvodu0ReturnZozovExchangeApduResult(const std::string& result) override;
  void onRezOvodu0ReturnZozovBatchExchangeApduResult(const platform::Dictionary& results) override;
  void onRezOvodu0ReturnCAPKList(const platform::Array& list) override;
  void onRezOvodu0ReturnCAPKDetail(const std::shared_ptr<CAPK>& capk) override;
  void onRezOvodu0ReturnCAPKLocation(const std::string& location) override;
  void onRezOvodu0ReturnUpdateCAPKResult(bool isSuccess) override;
  void onRezOvodu0ReturnEmvReportList(const platform::Dictionary& reportList) override;
  void onRezOvodu0ReturnEmvReport(const std::string& report) override;

  // ---- ZiriZav0Controller's events, as the core's ----
  // Not taken (the driver then does not call them): the amount with a currency
  // code only, and the three print-pull events.
  void onZiriZav0BatteryLow(int32_t batteryStatus) override;
  void onZiriZav0ReturnDeviceInfo(const platform::Dictionary& deviceInfo) override;
  void onZiriZav0ReturnCheckCardResult(int32_t result, const platform::Dictionary& cardDataDict) override;
  void onZiriZav0ReturnCancelCheckCardResult(bool isSuccess) override;
  void onZiriZav0ReturnBatchData(const std::string& tlv) override;
  void onZiriZav0ReturnTransactionResult(int32_t result, const platform::Dictionary& data) override;
  void onZiriZav0ReturnPinEntryResult(int32_t result, const std::string& epb, const std::string& ksn) override;
  void onZiriZav0ReturnEmvCardDataResult(const std::string& tlv) override;
  void onZiriZav0RequestSelectApplication(const platform::Array& applications) override;
  void onZiriZav0RequestPinEntry() override;
  void onZiriZav0RequestCheckServerConnectivity() override;
  void onZiriZav0RequestOnlineProcess(const std::string& tlv) override;
  void onZiriZav0RequestFinalConfirm() override;
  void onZiriZav0RequestDisplayText(int32_t displayText) override;
  void onZiriZav0RequestClearDisplay() override;
  void onZiriZav0WaitingForCard(int32_t checkCardMode) override;
  void onZiriZav0RequestConfirmAmount() override;
  void onZiriZav0Error(int32_t errorType, const std::string& errorMessage) override;
  void onZiriZav0Interrupted() override;
  void onZiriZav0ReturnReversalData(const std::string& tlv) override;
  void onZiriZav0DevicePlugged() override;
  void onZiriZav0DeviceUnplugged() override;
  void onZiriZav0NoDeviceDetected() override;
  void onZiriZav0BTv2Connected() override;
  void onZiriZav0BTv4DeviceListRefresh(const GA_PeripheralList& devices) override;
  void onZiriZav0BTv4Connected() override {}
  void onZiriZav0BTv4Connected(const GA_Peripheral& peripheral) override;
  void onZiriZav0BTv4Disconnected() override;
  void onZiriZav0BTv4ScanTimeout() override;
  void onZiriZav0BTv4ConnectTimeout() override;
  void onZiriZav0RequestEnableBluetoothInSettings() override;
  void onZiriZav0ReturnDebugMessage(const std::string&) override {}
  void onZiriZav0RequestSetAmount() override;
  void onZiriZav0ReturnAmountConfirmResult(bool isConfirmed) override;
  void onZiriZav0ReturnAmount(const platform::Dictionary& data) override;
  void onZiriZav0ReturnEnableInputAmountResult(bool isSuccess) override;
  void onZiriZav0ReturnDisableInputAmountResult(bool isSuccess) override;
  void onZiriZav0ReturnPhoneNumber(int32_t result, const std::string& phoneNumber) override;
  void onZiriZav0ReturnEncryptDataResult(const std::string& encryptedData, const std::string& ksn) override;
  void onZiriZav0ReturnReadTerminalSettingResult(int32_t result, const std::string& tagValue) override;
  void onZiriZav0ReturnUpdateTerminalSettingResult(int32_t result) override;
  void onZiriZav0RequestVerifyID(const std::string& tlv) override;
  void onZiriZav0ReturnInjectSessionKeyResult(bool isSuccess) override;
  void onZiriZav0ReturnOtaResult(const platform::Bytes& data) override;
  void onZiriZav0ReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                        int32_t atrLength) override;
  void onZiriZav0ReturnPowerOffIccResult(bool isSuccess) override;
  void onZiriZav0ReturnApduResult(bool isSuccess, const std::string& apdu, int32_t apduLength) override;
  void onZiriZav0ReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) override;
  // Of the same form, though the driver's protocol does not list them.
  void onZiriZav0ReturnZozovExchangeApduResult(const std::string& result);
  void onZiriZav0ReturnZozovBatchExchangeApduResult(const platform::Dictionary& results);

 private:
  using Event = void (VevErarizController::*)(platform::Dictionary);
  // The core the hand-off serves: the one that switched last (none before).
  std::shared_ptr<VevErarizController> core();
  void raise(Event event, platform::Dictionary wrapper = {});
  // The events both drivers raise alike, each wrapper built in one place; the
  // two drivers' overrides hand their arguments here.
  void raiseBatteryLow(int32_t status);
  void raiseWaitingForCard(int32_t mode);
  void raiseCheckCardResult(int32_t result, const platform::Dictionary& card);
  void raiseCancelCheckCardResult(bool ok);
  void raiseBatchData(const std::string& tlv);
  void raiseTransactionResult(int32_t result, const platform::Dictionary& data);
  void raiseReversalData(const std::string& tlv);
  void raiseSelectApplication(const platform::Array& applications);
  void raiseOnlineProcess(const std::string& tlv);
  void raiseDisplayText(int32_t text);
  void raiseError(int32_t type, const std::string& message);
  void raisePowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr, int32_t atrLength);
  void raisePowerOffIccResult(bool ok);
  void raiseApduResult(bool ok, const std::string& apdu, int32_t length);
  void raiseApduResultWithPkcs7Padding(bool ok, const std::string& apdu);
  void raiseEncryptDataResult(const std::string& data, const std::string& ksn);
  void raiseReadTerminalSettingResult(int32_t result, const std::string& value);
  void raiseUpdateTerminalSettingResult(int32_t result);
  void raiseVerifyID(const std::string& tlv);
  void raiseZozovExchangeApduResult(const std::string& result);
  void raiseZozovBatchExchangeApduResult(const platform::Dictionary& results);
  // What the hand-off keeps of one legacy driver: whether it has been made
  // (only after a hand-off to it), and the state the core set before that.
  struct DriverSlot {
    bool made = false;
    int32_t stateBeforeMade = 1;
  };
  template <class Driver>
  static constexpr size_t slotOf = std::is_same_v<Driver, ZiriZav0Controller> ? 0 : 1;
  // The driver (ZiriZav0Controller or RezOvodu0Controller), counted as made from now on.
  template <class Driver>
  std::shared_ptr<Driver> driver() EXCLUDES(mutex_);
  template <class Driver, int32_t (Driver::*getState)() const>
  int32_t driverState() EXCLUDES(mutex_);
  template <class Driver>
  void updateDriverState(int32_t state) EXCLUDES(mutex_);
  std::optional<platform::Value> forwardToZiriZav0(const std::string& operation, const platform::Dictionary& args);
  std::optional<platform::Value> forwardToRezOvodu0(const std::string& operation, const platform::Dictionary& args);

  // Never held while the core or a driver is asked for: the core's making
  // pushes the drivers' states through this object.
  platform::Mutex mutex_;
  std::weak_ptr<VevErarizController> core_ GUARDED_BY(mutex_);
  std::array<DriverSlot, 2> slots_ GUARDED_BY(mutex_);
};
