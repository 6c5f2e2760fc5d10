#pragma once
// RezOvoduController: the second public front of the EMV reader stack, for
// readers on the headset jack. Built like ZiriZavController (a process-wide
// front that forwards each operation to the API core and turns the core's
// events into calls of its own delegate from blocks on the main operation
// queue) but narrower: no Bluetooth, printing, keyed amounts or phone number.
// Its defaults differ (card check mode 0, 120 s time-outs for an EMV start),
// it has the contactless and CAPK operations, its own enumeration numbers, and
// debug lines that it writes only while they are enabled.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizController.h"

// The app's side of the front. Every operation is optional: one left out does
// nothing. Operations sharing a first keyword overload; a delegate that
// overrides one of them brings in the others with a using-declaration.
class RezOvoduControllerDelegate {
 public:
  using Dict = platform::Dictionary;
  using Arr = platform::Array;
  virtual ~RezOvoduControllerDelegate() = default;

  virtual void onBatteryLow(int32_t status) {}
  virtual void onWaitingForCard() {}
  virtual void onWaitingForCard(int32_t checkCardMode) {}
  virtual void onError(int32_t error, const std::string& errorMessage) {}
  virtual void onDeviceHere(bool isHere) {}
  virtual void onReturnDeviceInfo(const Dict& info) {}
  virtual void onReturnKsn(const Dict& ksn) {}
  virtual void onReturnCheckCardResult(int32_t result, const Dict& cardData) {}
  virtual void onReturnCancelCheckCardResult(bool ok) {}
  virtual void onRequestDisplayText(int32_t text) {}
  virtual void onRequestClearDisplay() {}
  virtual void onRequestTerminalTime() {}
  virtual void onRequestSetAmount() {}
  virtual void onRequestSelectApplication(const Arr& applications) {}
  virtual void onRequestPinEntry() {}
  virtual void onRequestFinalConfirm() {}
  virtual void onRequestCheckServerConnectivity() {}
  virtual void onRequestOnlineProcess(const std::string& tlv) {}
  virtual void onReturnBatchData(const std::string& tlv) {}
  virtual void onReturnReversalData(const std::string& tlv) {}
  virtual void onRequestVerifyID(const std::string& tlv) {}
  virtual void onReturnTransactionResult(int32_t result, const Dict& data) {}
  virtual void onReturnEmvCardDataResult(const std::string& tlv) {}
  virtual void onReturnEmvCardNumber(const std::string& cardNumber) {}
  virtual void onReturnEmvCardBalance(const std::string& tlv) {}
  virtual void onReturnEmvTransactionLog(const Arr& log) {}
  virtual void onReturnEmvLoadLog(const Arr& log) {}
  virtual void onReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr, int64_t atrLength) {}
  virtual void onReturnPowerOffIccResult(bool ok) {}
  virtual void onReturnApduResult(bool ok, const std::string& apdu, int64_t apduLength) {}
  virtual void onReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) {}
  virtual void onReturnZozovExchangeApduResult(const std::string& apdu) {}
  virtual void onReturnZozovBatchExchangeApduResult(const Dict& result) {}
  virtual void onReturnEncryptPinResult(const Dict& result) {}
  virtual void onReturnEncryptPinResult(const std::string& epb, const std::string& ksn) {}
  virtual void onReturnEncryptDataResult(const std::string& data, const std::string& ksn) {}
  virtual void onReturnEncryptDataResult(const Dict& result) {}
  virtual void onReturnReadTerminalSettingResult(int32_t result, const std::string& tagValue) {}
  virtual void onReturnUpdateTerminalSettingResult(int32_t result) {}
  virtual void onReturnCAPKList(const Arr& list) {}
  virtual void onReturnCAPKDetail(const platform::Value& capk) {}
  virtual void onReturnCAPKLocation(const std::string& location) {}
  virtual void onReturnUpdateCAPKResult(bool ok) {}
  virtual void onReturnEmvReportList(const Dict& list) {}
  virtual void onReturnEmvReport(const std::string& report) {}
  virtual void onReturnInjectMasterKeyResult(bool ok, const std::string& message) {}
  virtual void onOnlineProcessDataDetected() {}
  virtual void onBatchDataDetected() {}
  virtual void onReversalDataDetected() {}
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
  virtual void onNoDeviceDetected() {}
  virtual void onInterrupted() {}
};

class RezOvoduController : public VevErarizControllerDelegate,
                           public std::enable_shared_from_this<RezOvoduController> {
 public:
  static std::shared_ptr<RezOvoduController> sharedController();
  static void resetForTesting();
  // Enters this front into IntegratedAPI_Configuration (ZiriZavController.h).
  static void registerWithIntegratedApiConfiguration();

  // The delegate is not owned: the app keeps it alive. With a delegate the front
  // becomes the core's delegate; with none the core is reset and let go.
  void setDelegate(std::weak_ptr<RezOvoduControllerDelegate> delegate);
  std::shared_ptr<RezOvoduControllerDelegate> delegate() const;
  bool detectDeviceChange() const;
  // Debug lines name operations and events only, never their data.
  bool isDebugLogEnabled() const;
  void setDebugLogEnabled(bool enabled);

  // ---- versions and state ----
  static std::string getApiVersion() { return "2.9.2"; }
  std::string getApiBuildNumber();
  platform::Dictionary getIntegratedApiVersion();
  platform::Dictionary getIntegratedApiBuildNumber();
  // The legacy RezOvodu driver's state: 0 to 2 as it answers, anything else 1.
  int32_t getRezOvoduControllerState();
  int32_t getRezOvoduState() { return getRezOvoduControllerState(); }
  void resetRezOvoduController();
  void releaseRezOvoduController();
  void setDetectDeviceChange(bool detect);

  // ---- operations with defaults or corrections ----
  void checkCard();  // mode 0, 120 s
  void checkCard(const platform::Dictionary& input);
  void startEmvWithData(const platform::Dictionary& input);
  void startEmv(int32_t emvOption);  // five 120 s time-outs
  void startEmv(int32_t emvOption, const std::string& terminalTime);
  // Corrects checkCardMode (0 to 3, else 3) and transactionType (0 to 6, else 0), when present.
  static platform::Dictionary convertWrapperEnumToVevErarizEnum(const platform::Dictionary& input);
  bool setAmount(const platform::Value& amount, const platform::Value& cashbackAmount,
                 const platform::Value& currencyCode, int32_t transactionType);
  void getEmvCardData();
  void getEmvCardNumber();
  void sendApdu(const platform::Value& apdu, int32_t apduLength);
  void sendApduWithPkcs7Padding(const platform::Value& apdu);
  bool validateDEDevedaController(const platform::Dictionary& input);

  // ---- forwarded unchanged ----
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
  void cancelCheckCard();
  void selectApplication(int32_t index);
  void cancelSelectApplication();
  void cancelSetAmount();
  void sendTerminalTime(const std::string& terminalTime);
  void sendFinalConfirmResult(bool confirmed);
  void sendServerConnectivity(bool connected);
  void sendOnlineProcessResult(const std::string& tlvHex);
  void sendVerifyIDResult(bool verified);
  void sendPinEntryResult(const std::string& pin);
  void cancelPinEntry();
  void bypassPinEntry();
  void getEmvCardBalance(const platform::Dictionary& input);
  void getEmvTransactionLog(const platform::Dictionary& input);
  void getEmvLoadLog(const platform::Dictionary& input);
  // Chip, contactless, payment-application APDUs, security and settings.
  void powerOnIcc();
  void powerOffIcc();
  void powerOnNfc(const std::string& pollingData);
  void powerOffNfc();
  void nfcDataExchange(const std::string& data, int32_t dataLength);
  void readFelicaCardData(const std::string& data);
  void zozovExchangeApdu(const std::string& apdu);
  void zozovBatchExchangeApdu(const platform::Dictionary& batch);
  void encryptPin(const platform::Dictionary& input);
  void encryptPin(const std::string& pin, const std::string& pan);
  // The data becomes the settings' "data" (a null argument gives empty settings).
  void encryptData(const platform::Value& data);
  void encryptDataWithSettings(const platform::Dictionary& settings);
  void injectMasterKey(const platform::Dictionary& input);
  void readTerminalSetting(const std::string& tags);
  void updateTerminalSetting(const std::string& tlv);
  // CAPK and EMV reports; getCAPKDetail sends {location: the argument}.
  void getCAPKList();
  void getCAPKDetail(const platform::Value& location);
  void findCAPKLocation(const platform::Dictionary& input);
  void updateCAPK(const std::shared_ptr<CAPK>& capk);
  void getEmvReportList();
  void getEmvReport(const std::string& applicationIndex);
  std::shared_ptr<VevErarizOtaController> getOTAController();
  void setOTAController(std::shared_ptr<VevErarizOtaController> controller);
  void sendOTACommand(const platform::Dictionary& input);

  // ---- event side ----
  void onVevErarizGenericCallback(const platform::Dictionary& wrapper) override;
  // The front number of a global number; one without a front number gives 0
  // after the log line "ERROR - API Enum Mapping Error C05 (n)".
  static int32_t convertGlobalEnumToRezOvoduEnum(int64_t value);
  // A transaction result: the members 78 and 79, which have no number of the
  // table, are failures 15 and 16; a value that is no member at all is 1
  // (unsuccessful), never 0.
  static int32_t transactionResultNumber(int64_t value);

 private:
  std::shared_ptr<VevErarizController> core() const { return VevErarizController::sharedController(); }
  // The operation's debug line, while debug lines are enabled.
  void trace(std::string_view method) const;
  void traceEvent(const std::string& text) const;
  // Posts one block to the main operation queue; it reads the delegate when it runs.
  void post(std::function<void(RezOvoduControllerDelegate&)> call);

  std::weak_ptr<RezOvoduControllerDelegate> delegate_;
  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<bool> debugLogEnabled_{false};
};
