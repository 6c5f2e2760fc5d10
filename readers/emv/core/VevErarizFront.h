#pragma once
// VevErarizFront: what the stack's two public fronts, RezOvoduController and
// ZiriZavController, have in common. A front is a process-wide object that
// holds no reader state: each operation goes to the API core, and every event
// of the core comes back through onVevErarizGenericCallback and becomes a call
// of the front's own delegate, made from a block on the main operation queue.
// This base holds the instance, the delegate, the event plumbing and the
// operations both fronts forward alike; each front adds its defaults and
// corrections, its own operations, its enumeration numbers and its table of
// events.
//
// A front F names itself for the base:
//   static constexpr std::string_view kClassName;    // "RezOvoduController"
//   static constexpr std::string_view kApiName;      // "RezOvodu": its key in IntegratedAPI_Configuration,
//                                                    // its legacy driver's state query and its log tag
//   static constexpr std::string_view kBuildPrefix;  // "W135.", before the core's build number
//   static constexpr bool kDebugLines;               // writes debug lines while they are enabled
//   static std::string getApiVersion();

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizController.h"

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

template <class Front, class Delegate>
class VevErarizFront : public VevErarizControllerDelegate, public std::enable_shared_from_this<Front> {
 public:
  static std::shared_ptr<Front> sharedController();
  static void resetForTesting();
  // Enters this front into IntegratedAPI_Configuration.
  static void registerWithIntegratedApiConfiguration();

  // The delegate is not owned: the app keeps it alive. With a delegate the front
  // becomes the core's delegate; with none the core is reset and let go.
  void setDelegate(std::weak_ptr<Delegate> delegate) EXCLUDES(delegateMutex_);
  std::shared_ptr<Delegate> delegate() const EXCLUDES(delegateMutex_);

  // ---- versions ----
  std::string getApiBuildNumber();
  platform::Dictionary getIntegratedApiVersion() { return IntegratedAPI_Configuration::getIntegratedApiVersion(); }
  platform::Dictionary getIntegratedApiBuildNumber() {
    return IntegratedAPI_Configuration::getIntegratedApiBuildNumber();
  }

  // ---- operations with fixed inputs ----
  void getEmvCardData();
  void getEmvCardNumber();
  // Through the core's generic function; its answer is not looked at.
  void sendApdu(const platform::Value& apdu, int32_t apduLength);
  void sendApduWithPkcs7Padding(const platform::Value& apdu);
  bool validateDEDevedaController(const platform::Dictionary& input);

  // ---- forwarded unchanged ----
  // Keys, PINs and card numbers go to the core only; debug lines name the operation.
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
  void powerOnIcc();
  void powerOffIcc();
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
  std::shared_ptr<VevErarizOtaController> getOTAController();
  void setOTAController(std::shared_ptr<VevErarizOtaController> controller);
  void sendOTACommand(const platform::Dictionary& input);

 protected:
  using Dictionary = platform::Dictionary;
  // One event's work: the front, the wrapper and the event's name.
  using Handler = std::function<void(Front&, const Dictionary&, const std::string&)>;
  using Events = std::map<std::string, Handler, std::less<>>;

  static std::shared_ptr<VevErarizController> core() { return VevErarizController::sharedController(); }
  // The operation's debug line ("-[F selector]"), for a front with debug lines
  // while they are enabled; traceEvent likewise for an event.
  void trace(std::string_view selector) const;
  void traceEvent(const std::string& text) const;
  // Posts one block to the main operation queue; it reads the delegate when it runs.
  void post(std::function<void(Delegate&)> call);
  // An event that makes its calls in one block.
  static Handler one(std::function<void(Delegate&, const Dictionary&)> call);
  // Runs the event's row of the table; an event without a row is dropped.
  void dispatch(const Events& events, const Dictionary& wrapper, const std::string& name);

  // The legacy driver's state ("get<kApiName>ControllerState"): 0 to 2 as it answers, anything else 1.
  int32_t legacyDriverState();
  // The core's input for setAmount: an absent (null) argument becomes an absent
  // key, so the core's checks report it; a transaction type past 6 becomes 0.
  static Dictionary amountInput(const platform::Value& amount, const platform::Value& cashbackAmount,
                                const platform::Value& currencyCode, int32_t transactionType);

  // What an event's wrapper carries.
  static std::string eventName(const Dictionary& wrapper);
  static std::string replaceAll(std::string text, std::string_view from, std::string_view to);
  static std::string text1(const Dictionary& w);
  static std::string text2(const Dictionary& w);
  static std::string text3(const Dictionary& w);
  static bool flag(const Dictionary& w);
  static int64_t intValue(const Dictionary& w);
  static platform::Array array(const Dictionary& w);
  static Dictionary dict(const Dictionary& w);
  static int64_t rawEnum(const Dictionary& w);

  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<bool> debugLogEnabled_{false};

 private:
  mutable platform::Mutex delegateMutex_;
  std::weak_ptr<Delegate> delegate_ GUARDED_BY(delegateMutex_);
};
