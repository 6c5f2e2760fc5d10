#pragma once
// ZiriZavController: the public front of the EMV reader stack, and the only class
// of the stack the app talks to. It holds no reader state: each operation goes to
// the API core (some after building an input dictionary with fixed defaults or
// clamping a value), and every event of the core comes back through
// onVevErarizGenericCallback, which turns it into calls of ZiriZavControllerDelegate
// made from blocks on the main operation queue, with the core's flat enumeration
// numbers converted into the front's own numbers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizController.h"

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

// Versions of the stack's public controllers. Each front is entered by an
// explicit call at set-up (nothing registers itself from a static initialiser);
// the answers hold the keys "ZUdorar", "RezOvodu", "ZiriZav" in that order, each
// only when its front has been registered.
class IntegratedAPI_Configuration {
 public:
  struct Front {
    std::function<std::string()> apiVersion;
    std::function<std::string()> apiBuildNumber;
  };
  static void registerFront(const std::string& name, Front front);
  static platform::Dictionary getIntegratedApiVersion();
  static platform::Dictionary getIntegratedApiBuildNumber();
  static void resetForTesting();
};

class ZiriZavController : public VevErarizControllerDelegate,
                          public std::enable_shared_from_this<ZiriZavController> {
 public:
  static std::shared_ptr<ZiriZavController> sharedController();
  static void resetForTesting();
  // Enters this front into IntegratedAPI_Configuration.
  static void registerWithIntegratedApiConfiguration();

  // The delegate is not owned: the app keeps it alive. With a delegate the front
  // becomes the core's delegate; with none the core is reset and let go.
  void setDelegate(std::weak_ptr<ZiriZavControllerDelegate> delegate);
  std::shared_ptr<ZiriZavControllerDelegate> delegate() const;

  // ---- versions ----
  static std::string getApiVersion() { return "2.9.0"; }
  std::string getApiBuildNumber();
  platform::Dictionary getIntegratedApiVersion() { return IntegratedAPI_Configuration::getIntegratedApiVersion(); }
  platform::Dictionary getIntegratedApiBuildNumber() {
    return IntegratedAPI_Configuration::getIntegratedApiBuildNumber();
  }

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
  void getEmvCardData();
  void getEmvCardNumber();
  void resetZiriZavController();
  bool validateDEDevedaController(const platform::Dictionary& input);
  // The legacy ZiriZav driver's state: 0 to 2 as it answers, anything else 1.
  int32_t getZiriZavControllerState();
  int32_t getZiriZavState() { return getZiriZavControllerState(); }
  // Through the core's generic function; its answer is not looked at.
  void sendApdu(const platform::Value& apdu, int32_t apduLength);
  void sendApduWithPkcs7Padding(const platform::Value& apdu);
  void cancelReferProcess() {}
  void powerOnNfc(const platform::Dictionary&) {}
  void powerOffNfc() {}
  void nfcDataExchange(const platform::Dictionary&, int32_t) {}
  void readFelicaCardData(const platform::Dictionary&) {}

  // ---- forwarded unchanged ----
  void setDetectDeviceChange(bool detect);
  bool isAllowMicrophoneUsage();
  bool isDevicePresent();
  bool startAudio();
  void stopAudio();
  int32_t getCurrentCommMode();
  void isDeviceHere();
  void getDeviceInfo();
  void getKsn();
  platform::Dictionary decodeTlv(const std::string& hex);
  std::string zozovGetIccData(const std::string& hex);
  void forceDisconnectBT();
  void getMagStripeCardNumber();
  void cancelCheckCard();
  void selectApplication(int32_t index);
  void cancelSelectApplication();
  void sendTerminalTime(const std::string& terminalTime);
  void sendFinalConfirmResult(bool confirmed);
  void sendServerConnectivity(bool connected);
  void sendOnlineProcessResult(const std::string& tlvHex);
  void sendVerifyIDResult(bool verified);
  void startPinEntry();
  void startPinEntry(const platform::Dictionary& input);
  void sendPinEntryResult(const std::string& pin);
  void cancelPinEntry();
  void bypassPinEntry();
  void getEmvCardBalance(const platform::Dictionary& input);
  void getEmvTransactionLog(const platform::Dictionary& input);
  void getEmvLoadLog(const platform::Dictionary& input);
  void cancelSetAmount();
  void enableInputAmount(const std::string& currencyCode, const platform::Array& currencyCharacters);
  void disableInputAmount();
  void startGetPhoneNumber();
  void cancelGetPhoneNumber();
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
  std::shared_ptr<VevErarizOtaController> getOTAController();
  void setOTAController(std::shared_ptr<VevErarizOtaController> controller);
  void sendOTACommand(const platform::Dictionary& input);

  // ==== card data, chip, security and settings forwards (begin) ====
  // Forwarded unchanged, but for encryptData, which wraps its argument as the
  // settings' "data" (a null argument gives empty settings).
  void powerOnIcc();
  void powerOffIcc();
  void zozovExchangeApdu(const std::string& apdu);
  void zozovBatchExchangeApdu(const platform::Dictionary& batch);
  void encryptPin(const platform::Dictionary& input);
  void encryptPin(const std::string& pin, const std::string& pan);
  void encryptData(const platform::Value& data);
  void encryptDataWithSettings(const platform::Dictionary& settings);
  void injectSessionKey(const platform::Dictionary& input);
  void injectMasterKey(const platform::Dictionary& input);
  void readTerminalSetting(const std::string& tags);
  void updateTerminalSetting(const std::string& tlv);
  // ==== card data, chip, security and settings forwards (end) ====

  // ---- event side ----
  void onVevErarizGenericCallback(const platform::Dictionary& wrapper) override;
  static int32_t getEnumByPsDataDict(const platform::Dictionary& dict, std::string_view keyName);
  // The front number of a global number; one without a front number gives 0
  // after the log line "ERROR - API Enum Mapping Error 05".
  static int32_t convertGlobalEnumToZiriZavEnum(int64_t value);

 private:
  std::shared_ptr<VevErarizController> core() const { return VevErarizController::sharedController(); }
  // Posts one block to the main operation queue; it reads the delegate when it runs.
  void post(std::function<void(ZiriZavControllerDelegate&)> call);

  std::weak_ptr<ZiriZavControllerDelegate> delegate_;

 public:
  // ---- printing (forwarded unchanged) ----
  void startPrinting(int32_t receipts, int32_t printNextDataTimeout);
  void sendPrintData(const platform::Bytes& data);
  std::string getBarcodeCommand(const platform::Dictionary& input);
  std::string getImageCommand(const platform::graphics::Image& picture);
  std::string getUnicodeCommand(const std::string& text);
  // ---- printing (end) ----
};
