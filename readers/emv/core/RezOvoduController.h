#pragma once
// RezOvoduController: the second public front of the EMV reader stack, for
// readers on the headset jack. Built on VevErarizFront like ZiriZavController
// (a process-wide front that forwards each operation to the API core and turns
// the core's events into calls of its own delegate from blocks on the main
// operation queue) but narrower: no Bluetooth, printing, keyed amounts or phone number.
// Its defaults differ (card check mode 0, 120 s time-outs for an EMV start),
// it has the contactless and CAPK operations, its own enumeration numbers, and
// debug lines that it writes only while they are enabled.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizFront.h"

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

// The operations both fronts have (the instance, the delegate, versions, the
// forwarded ones) are VevErarizFront's; these are the RezOvodu front's own.
class RezOvoduController : public VevErarizFront<RezOvoduController, RezOvoduControllerDelegate> {
 public:
  bool detectDeviceChange() const { return detectDeviceChange_.load(); }
  // Debug lines name operations and events only, never their data.
  bool isDebugLogEnabled() const { return debugLogEnabled_.load(); }
  void setDebugLogEnabled(bool enabled) { debugLogEnabled_ = enabled; }

  // ---- versions and state ----
  static std::string getApiVersion() { return "2.9.2"; }
  // The legacy RezOvodu driver's state: 0 to 2 as it answers, anything else 1.
  int32_t getRezOvoduControllerState();
  int32_t getRezOvoduState() { return getRezOvoduControllerState(); }
  void resetRezOvoduController();
  void releaseRezOvoduController();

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

  // ---- forwarded unchanged: contactless, CAPK and EMV reports ----
  void powerOnNfc(const std::string& pollingData);
  void powerOffNfc();
  void nfcDataExchange(const std::string& data, int32_t dataLength);
  void readFelicaCardData(const std::string& data);
  // getCAPKDetail sends {location: the argument}.
  void getCAPKList();
  void getCAPKDetail(const platform::Value& location);
  void findCAPKLocation(const platform::Dictionary& input);
  void updateCAPK(const std::shared_ptr<CAPK>& capk);
  void getEmvReportList();
  void getEmvReport(const std::string& applicationIndex);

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
  friend class VevErarizFront<RezOvoduController, RezOvoduControllerDelegate>;
  static constexpr std::string_view kClassName = "RezOvoduController";
  static constexpr std::string_view kApiName = "RezOvodu";
  static constexpr std::string_view kBuildPrefix = "W135.";
  static constexpr bool kDebugLines = true;

  static int32_t enumValue(const platform::Dictionary& wrapper) {
    return convertGlobalEnumToRezOvoduEnum(rawEnum(wrapper));
  }
};
