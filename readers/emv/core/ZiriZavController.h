#pragma once
// ZiriZavController: the public front of the EMV reader stack, and the only class
// of the stack the app talks to. It holds no reader state: each operation goes to
// the API core (some after building an input dictionary with fixed defaults or
// clamping a value), and every event of the core comes back through
// onVevErarizGenericCallback, which turns it into calls of ZiriZavControllerDelegate
// made from blocks on the main operation queue, with the core's flat enumeration
// numbers converted into the front's own numbers. Built on VevErarizFront, which
// also declares IntegratedAPI_Configuration.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizFront.h"

// The app's side of the front. Every operation is optional: one left out does
// nothing. Operations sharing a first keyword overload; a delegate that
// overrides one of them brings in the others with a using-declaration.
class ZiriZavControllerDelegate {
 public:
  using Dict = platform::Dictionary;
  using Arr = platform::Array;
  virtual ~ZiriZavControllerDelegate() = default;

  virtual void onZiriZavBatteryLow(int32_t status) {}
  virtual void onZiriZavWaitingForCard(int32_t checkCardMode) {}
  virtual void onZiriZavReturnDeviceInfo(const Dict& info) {}
  virtual void onZiriZavReturnCheckCardResult(int32_t result, const Dict& cardData) {}
  virtual void onZiriZavReturnCancelCheckCardResult(bool ok) {}
  virtual void onZiriZavReturnBatchData(const std::string& tlv) {}
  virtual void onZiriZavReturnTransactionResult(int32_t result, const Dict& data) {}
  virtual void onZiriZavReturnReversalData(const std::string& tlv) {}
  virtual void onZiriZavReturnPinEntryResult(int32_t result, const Dict& data) {}
  virtual void onZiriZavReturnPinEntryResult(int32_t result, const std::string& epb, const std::string& ksn) {}
  virtual void onZiriZavRequestTerminalTime() {}
  virtual void onZiriZavRequestSelectApplication(const Arr& applications) {}
  virtual void onZiriZavRequestPinEntry() {}
  virtual void onZiriZavRequestPinEntry(int32_t keySource) {}
  virtual void onZiriZavRequestCheckServerConnectivity() {}
  virtual void onZiriZavRequestOnlineProcess(const std::string& tlv) {}
  virtual void onZiriZavRequestFinalConfirm() {}
  virtual void onZiriZavRequestDisplayText(int32_t text) {}
  virtual void onZiriZavRequestClearDisplay() {}
  virtual void onZiriZavError(int32_t error, const std::string& errorMessage) {}
  virtual void onZiriZavRequestSetAmount() {}
  virtual void onZiriZavReturnAmountConfirmResult(bool confirmed) {}
  virtual void onZiriZavReturnAmount(const std::string& amount, const std::string& currencyCode) {}
  virtual void onZiriZavReturnAmount(const Dict& amount) {}
  virtual void onZiriZavReturnEnableInputAmountResult(bool ok) {}
  virtual void onZiriZavReturnDisableInputAmountResult(bool ok) {}
  virtual void onZiriZavRequestPrintData(int32_t index, bool isReprint) {}
  virtual void onZiriZavWaitingReprintOrPrintNext() {}
  virtual void onZiriZavReturnPrintResult(int32_t result) {}
  virtual void onZiriZavPrintDataEnd() {}
  virtual void onZiriZavPrintCancelled() {}  // never called: see onZiriZavPrintDataCancelled
  virtual void onZiriZavReturnPhoneNumber(int32_t result, const std::string& phoneNumber) {}
  virtual void onZiriZavReturnEncryptPinResult(const Dict& result) {}
  virtual void onZiriZavReturnEncryptDataResult(const Dict& result) {}
  virtual void onZiriZavReturnEncryptDataResult(const std::string& data, const std::string& ksn) {}
  virtual void onZiriZavRequestVerifyID(const std::string& tlv) {}
  virtual void onZiriZavReturnReadTerminalSettingResult(int32_t result, const std::string& tagValue) {}
  virtual void onZiriZavReturnUpdateTerminalSettingResult(int32_t result) {}
  virtual void onZiriZavReturnZozovExchangeApduResult(const std::string& apdu) {}
  virtual void onZiriZavReturnZozovBatchExchangeApduResult(const Dict& result) {}
  virtual void onZiriZavReturnInjectSessionKeyResult(bool ok) {}
  virtual void onZiriZavReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr,
                                               int64_t atrLength) {}
  virtual void onZiriZavReturnPowerOffIccResult(bool ok) {}
  virtual void onZiriZavReturnApduResult(bool ok, const std::string& apdu, int64_t apduLength) {}
  virtual void onZiriZavReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) {}
  virtual void onZiriZavReturnEmvCardDataResult(const std::string& tlv) {}
  virtual void onZiriZavReturnEmvCardNumber(const std::string& cardNumber) {}
  virtual void onZiriZavReturnEmvCardBalance(const std::string& tlv) {}
  virtual void onZiriZavReturnEmvTransactionLog(const Arr& log) {}
  virtual void onZiriZavReturnEmvLoadLog(const Arr& log) {}
  virtual void onZiriZavReturnMagStripeCardNumber(int32_t result, const std::string& cardNumber) {}
  virtual void onZiriZavDevicePlugged() {}
  virtual void onZiriZavDeviceUnplugged() {}
  virtual void onZiriZavAudioInterrupted() {}
  virtual void onZiriZavNoAudioDeviceDetected() {}
  virtual void onZiriZavBTv4DeviceListRefresh(const Arr& devices) {}
  virtual void onZiriZavBTv4Connected() {}
  virtual void onZiriZavBTv4Connected(const platform::Value& peripheral) {}
  virtual void onZiriZavBTv4Disconnected() {}
  virtual void onZiriZavBTv4ScanTimeout() {}
  virtual void onZiriZavBTv4ConnectTimeout() {}
  virtual void onZiriZavRequestEnableBluetoothInSettings() {}
  // Called all the same, though outside the protocol's own list.
  virtual void onZiriZavReturnInjectMasterKeyResult(bool ok, const std::string& message) {}
  virtual void onZiriZavBTv2ScanTimeout() {}
  virtual void onZiriZavBTv2DeviceListRefresh(const Arr& devices) {}
  virtual void onZiriZavBTv2Connected() {}
  virtual void onZiriZavBTv2Connected(const platform::Value& device) {}
  virtual void onZiriZavBTv2Disconnected() {}
  virtual void onZiriZavPrintDataCancelled() {}
};

// The operations both fronts have (the instance, the delegate, versions, the
// forwarded ones) are VevErarizFront's; these are the ZiriZav front's own.
class ZiriZavController : public VevErarizFront<ZiriZavController, ZiriZavControllerDelegate> {
 public:
  static std::string getApiVersion() { return "2.9.0"; }

  // ---- operations with defaults or clamps ----
  void checkCard();  // mode 3 (any entry), 120 s
  void startSwipe();  // mode 0 (stripe), 120 s
  void checkCard(const platform::Dictionary& input);
  void startEmvWithData(const platform::Dictionary& input);
  void startEmv(int32_t emvOption);  // five 30 s time-outs
  // An absent (null) argument becomes an absent key, so the core's checks report it.
  bool setAmount(const platform::Value& amount, const platform::Value& cashbackAmount,
                 const platform::Value& currencyCode, int32_t transactionType);
  bool setAmount(const platform::Value& amount, const platform::Value& cashbackAmount,
                 const platform::Value& currencyCode, int32_t transactionType,
                 const platform::Value& currencyCharacters);
  void enableInputAmount(const platform::Dictionary& input);
  void resetZiriZavController();
  // The legacy ZiriZav driver's state: 0 to 2 as it answers, anything else 1.
  int32_t getZiriZavControllerState();
  int32_t getZiriZavState() { return getZiriZavControllerState(); }
  void cancelReferProcess() {}
  void powerOnNfc(const platform::Dictionary&) {}
  void powerOffNfc() {}
  void nfcDataExchange(const platform::Dictionary&, int32_t) {}
  void readFelicaCardData(const platform::Dictionary&) {}

  // ---- forwarded unchanged ----
  void forceDisconnectBT();
  void getMagStripeCardNumber();
  void startPinEntry();
  void startPinEntry(const platform::Dictionary& input);
  void enableInputAmount(const std::string& currencyCode, const platform::Array& currencyCharacters);
  void disableInputAmount();
  void startGetPhoneNumber();
  void cancelGetPhoneNumber();
  void injectSessionKey(const platform::Dictionary& input);
  // Bluetooth: a reader (peripheral, accessory) is named by its identifier text.
  void scanBTv4(const std::vector<std::string>& names);
  void scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout);
  void stopScanBTv4();
  void connectBTv4(const platform::Value& peripheral);
  void connectBTv4(const platform::Value& peripheral, int32_t connectTimeout);
  void connectBTv4withUUID(const platform::Value& uuid, int32_t connectTimeout);
  void disconnectBTv4();
  std::string getPeripheralUUID(const platform::Value& peripheral);
  void scanBTv2(const std::vector<std::string>& names, const std::vector<std::string>& protocols);
  void stopScanBTv2();
  void connectBTv2(const platform::Value& accessory);
  void disconnectBTv2();
  platform::Value isConnectedBTv2Device();
  platform::Value isConnectedBTv4Device();

  // ---- printing (forwarded unchanged) ----
  void startPrinting(int32_t receipts, int32_t printNextDataTimeout);
  void sendPrintData(const platform::Bytes& data);
  std::string getBarcodeCommand(const platform::Dictionary& input);
  std::string getImageCommand(const platform::graphics::Image& picture);
  std::string getUnicodeCommand(const std::string& text);

  // ---- event side ----
  void onVevErarizGenericCallback(const platform::Dictionary& wrapper) override;
  static int32_t getEnumByPsDataDict(const platform::Dictionary& dict, std::string_view keyName);
  // The front number of a global number; one without a front number gives 0
  // after the log line "ERROR - API Enum Mapping Error 05".
  static int32_t convertGlobalEnumToZiriZavEnum(int64_t value);

 private:
  friend class VevErarizFront<ZiriZavController, ZiriZavControllerDelegate>;
  static constexpr std::string_view kClassName = "ZiriZavController";
  static constexpr std::string_view kApiName = "ZiriZav";
  static constexpr std::string_view kBuildPrefix = "W137.";
  static constexpr bool kDebugLines = false;

  static int32_t enumValue(const platform::Dictionary& wrapper) {
    return getEnumByPsDataDict(wrapper, kKey_Wrapper_EnumValue1);
  }
};
