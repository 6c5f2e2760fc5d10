// The product's ME-series stack behind QVMKDeviceManager's seam: each call
// goes to the stack's class of the same role, on the caller's thread.

#include "MTypeSDK/MTypeSDK/NLEmvParamRecords.h"
#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"
#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"
#include "MTypeSDK/RIRUD/NLBluetoothHelper.h"
#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "MTypeSDK/RIRUD/NLDeviceInfoCommands.h"
#include "MTypeSDK/RIRUD/NLEmvTransController.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMEEmvModule.h"
#include "MTypeSDK/RIRUD/NLMELCD.h"
#include "MTypeSDK/RIRUD/NLMEPinInput.h"
#include "MTypeSDK/RIRUD/NLMESeriesDriver.h"
#include "MTypeSDK/RIRUD/NLMESwiper.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "platform/foundation/decimal.h"
#include "platform/foundation/mutex.h"

namespace {

// A null stack error becomes nullopt, which is how every caller here tells success from failure;
// otherwise the domain, code and userInfo are carried over unchanged.
std::optional<platform::Error> plainError(const NLErrorPtr& error) {
  if (!error) return std::nullopt;
  return platform::Error(error->domain, error->code, error->userInfo);
}

// A null reply becomes nullopt, so the manager can tell "no reply" apart from a coded result.
// rsltType is copied as it stands, so a reader code from 1 to 7 passes through. Without an account
// object, acctId and identityHash stay empty strings.
std::optional<QVMESwipeResult> swipeOf(const std::shared_ptr<NLSwipeResult>& swipe) {
  if (!swipe) return std::nullopt;
  QVMESwipeResult out;
  out.rsltType = swipe->rsltType;
  if (swipe->account) {
    out.acctId = swipe->account->acctId;
    out.identityHash = swipe->account->identityHash;
  }
  out.firstTrackData = swipe->firstTrackData;
  out.secondTrackData = swipe->secondTrackData;
  out.thirdTrackData = swipe->thirdTrackData;
  return out;
}

// A null info gives a record with empty strings and bytes and an empty packExternal function, so
// callers must check packExternal before calling it on such a record.
QVMEEmvRecord recordOf(const std::shared_ptr<NLEmvTransInfo>& info) {
  QVMEEmvRecord record;
  if (!info) return record;
  record.cardNo = info->cardNo;
  record.onLinePin = info->onLinePin;
  record.cardSequenceNumber = info->cardSequenceNumber;
  // The lambda captures info by shared_ptr, which keeps the stack's transaction info alive as long
  // as the record's function lives, so field 55 can be packed after the listener call has
  // returned. The tags are converted one by one to the stack's int32 list; for example, 0x9F26
  // stays 40742.
  record.packExternal = [info](const std::vector<uint32_t>& tags) {
    std::vector<int32_t> list(tags.begin(), tags.end());
    auto package = info->setExternalInfoPackageWithTags(list);
    // If the stack builds no package, this yields empty bytes rather than an error.
    return package ? package->pack() : platform::Bytes{};
  };
  return record;
}

// Forwards both calls unchanged to the stack's display module.
class Lcd : public QVMELcd {
 public:
  explicit Lcd(std::shared_ptr<NLMELCD> lcd) : lcd_(std::move(lcd)) {}
  void clearScreen() override { lcd_->clearScreen(); }
  void drawWithWords(const std::string& text, int32_t showTime) override { lcd_->drawWithWords(text, showTime); }

 private:
  std::shared_ptr<NLMELCD> lcd_;
};

class CardReader : public QVMECardReader {
 public:
  explicit CardReader(std::shared_ptr<NLMECardReader> reader) : reader_(std::move(reader)) {}
  std::vector<int32_t> openCardReader(const std::vector<int32_t>& types, const std::string& screenShow,
                                      int32_t timeoutSeconds) override {
    // Returns the stack's list of card kinds as given; an empty list means no card was presented
    // within the time-out.
    return reader_->openCardReaderWithCardReaderModuleTypes(types, screenShow, timeoutSeconds);
  }
  void cancelCardRead() override { reader_->cancelCardRead(); }
  void closeCardReader() override { reader_->closeCardReader(); }

 private:
  std::shared_ptr<NLMECardReader> reader_;
};

class Swiper : public QVMESwiper {
 public:
  explicit Swiper(std::shared_ptr<NLMESwiper> swiper) : swiper_(std::move(swiper)) {}
  // The timeout is passed through in seconds, as the seam declares.
  bool checkOpenSwiper(int32_t timeoutSeconds) override { return swiper_->checkOpenSwiperWithTimeout(timeoutSeconds); }
  std::optional<QVMESwipeResult> readSimposResult(const std::vector<int32_t>& readModels, int32_t paddingType,
                                                  int32_t wk, const std::string& algorithm) override {
    // The two braced arguments between the working key and the algorithm are always passed empty;
    // the key slot is wrapped as an NLWorkingKey.
    return swipeOf(swiper_->readSimposResultWithReadModel(readModels, paddingType, NLWorkingKey(wk), {}, {}, algorithm));
  }
  std::optional<QVMESwipeResult> readEncryptResult(const std::vector<int32_t>& readModels, int32_t wk,
                                                   const std::string& algorithm) override {
    return swipeOf(swiper_->readEncryptResultWithReadModel(readModels, NLWorkingKey(wk), algorithm));
  }
  void closeSwiper() override { swiper_->closeSwiper(); }

 private:
  std::shared_ptr<NLMESwiper> swiper_;
};

class PinInput : public QVMEPinInput {
 public:
  explicit PinInput(std::shared_ptr<NLMEPinInput> pin) : pin_(std::move(pin)) {}
  // Each request field is passed positionally, so the argument order here must match the request
  // struct field for field.
  std::vector<uint8_t> startPinInput(const QVMEPinInputRequest& r) override {
    auto event = pin_->startPinInputWithWorkingKey(NLWorkingKey(r.workingKeyIndex), r.pinManageType, r.acctInputType,
                                                   r.acctSymbol, r.inputMaxLen, r.pinPadding, r.isEnterEnabled,
                                                   r.displayContent, r.timeoutSeconds);
    // A null event becomes empty bytes, which matches the seam's rule of empty on cancel or no
    // reply.
    return event ? event->encrypPin : platform::Bytes{};
  }
  std::vector<uint8_t> calcMac(int32_t wk, const std::vector<uint8_t>& input, int32_t algorithm) override {
    // An absent MAC becomes empty bytes; the manager treats empty as a reader failure.
    return pin_->calcMac(NLWorkingKey(wk), input, algorithm).value_or(platform::Bytes{});
  }
  bool loadMasterKey(int32_t kekIndex, int32_t masterKeyIndex, const std::vector<uint8_t>& data) override {
    // Success is judged only by whether the stack set an error; the call's own return is not
    // consulted.
    NLErrorPtr error;
    pin_->loadMasterKeyWithKEKKeyIndex(kekIndex, masterKeyIndex, data, &error);
    return !error;
  }
  std::vector<uint8_t> loadWorkingKey(int32_t type, int32_t mainKeyIndex, int32_t slot,
                                      const std::vector<uint8_t>& data) override {
    // The error is collected, but the result comes from the check value alone; an absent value
    // becomes empty bytes, meaning refused.
    NLErrorPtr error;
    auto check = pin_->loadWorkingKeyWithWorkingKeyType(type, mainKeyIndex, slot, data, &error);
    return check.value_or(platform::Bytes{});
  }

 private:
  std::shared_ptr<NLMEPinInput> pin_;
};

// The stack's listener: hands each call to the manager with the controller
// that made it.
class Listener;

// Wraps one stack controller. The listener builds one on its own stack frame for each call, so the
// manager's reference to it is valid only for that call's duration.
class EmvController : public QVMEEmvController {
 public:
  explicit EmvController(std::shared_ptr<NLEmvTransController> controller) : controller_(std::move(controller)) {}
  void startEmv(const std::string& amountYuan, bool forceOnline) override {
    // If the amount string does not parse, a default-constructed Decimal is sent instead. The
    // second amount is always a default Decimal.
    auto amount = platform::Decimal::parse(amountYuan);
    controller_->startEmvWithAmount(amount ? *amount : platform::Decimal(), platform::Decimal(), forceOnline);
  }
  void secondIssuance(const std::string& code) override {
    // Only the authorisation response code is set on the request; every other field keeps the
    // stack's default.
    NLSecondIssuanceRequest request;
    request.authorisationResponseCode = code;
    controller_->secondIssuance(request);
  }
  void cancelEmv() override { controller_->cancelEmv(); }

 private:
  std::shared_ptr<NLEmvTransController> controller_;
};

// Holds the manager weakly. Once the manager is gone, every call is dropped without a reply to the
// stack.
class Listener : public NLEmvControllerListener {
 public:
  explicit Listener(std::weak_ptr<QVMKDeviceManager> manager) : manager_(std::move(manager)) {}
  void onRequestSelectApplication(std::shared_ptr<NLEmvTransController> controller, std::shared_ptr<NLEmvTransInfo>,
                                  NLErrorPtr) override {
    EmvController wrapped(std::move(controller));
    if (auto m = manager_.lock()) m->onRequestSelectApplication(wrapped);
  }
  void onRequestTransferConfirm(std::shared_ptr<NLEmvTransController> controller, std::shared_ptr<NLEmvTransInfo>,
                                NLErrorPtr) override {
    EmvController wrapped(std::move(controller));
    if (auto m = manager_.lock()) m->onRequestTransferConfirm(wrapped);
  }
  void onRequestPinEntry(std::shared_ptr<NLEmvTransController> controller, std::shared_ptr<NLEmvTransInfo>,
                         NLErrorPtr) override {
    EmvController wrapped(std::move(controller));
    if (auto m = manager_.lock()) m->onRequestPinEntry(wrapped);
  }
  void onRequestOnline(std::shared_ptr<NLEmvTransController> controller, std::shared_ptr<NLEmvTransInfo> context,
                       NLErrorPtr) override {
    EmvController wrapped(std::move(controller));
    // The context is turned into a record before the manager is called, so the manager never
    // touches stack types.
    if (auto m = manager_.lock()) m->onRequestOnline(wrapped, recordOf(context));
  }
  // The finished and fallback events carry no controller, so the manager gets only the record and
  // the converted error.
  void onEmvFinished(bool isSuccess, std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) override {
    if (auto m = manager_.lock()) m->onEmvFinished(isSuccess, recordOf(context), plainError(error));
  }
  void onFallback(std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) override {
    if (auto m = manager_.lock()) m->onFallback(recordOf(context), plainError(error));
  }
  void onError(std::shared_ptr<NLEmvTransController> controller, NLErrorPtr error) override {
    EmvController wrapped(std::move(controller));
    if (auto m = manager_.lock()) m->onError(wrapped, plainError(error));
  }

 private:
  std::weak_ptr<QVMKDeviceManager> manager_;
};

// The controller keeps its listener weakly or strongly as the stack decides;
// the adapter keeps it alive with the controller.
class ListenedController : public QVMEEmvController {
 public:
  // Holds the listener strongly beside the controller, so the listener lives at least as long as
  // this object. inner_ is held by value and forwards every call.
  ListenedController(std::shared_ptr<Listener> listener, std::shared_ptr<NLEmvTransController> controller)
      : listener_(std::move(listener)), inner_(std::move(controller)) {}
  void startEmv(const std::string& amountYuan, bool forceOnline) override { inner_.startEmv(amountYuan, forceOnline); }
  void secondIssuance(const std::string& code) override { inner_.secondIssuance(code); }
  void cancelEmv() override { inner_.cancelEmv(); }

 private:
  std::shared_ptr<Listener> listener_;
  EmvController inner_;
};

class EmvModule : public QVMEEmvModule {
 public:
  explicit EmvModule(std::shared_ptr<NLMEEmvModule> emv) : emv_(std::move(emv)) {}
  // Each field is copied into a fresh stack config; timeoutSeconds lands in the config's timeout
  // field.
  void setOnlinePinConfig(const QVMEOnlinePinConfig& c) override {
    auto config = std::make_shared<NLOnlinePinConfig>();
    config->workingKey = NLWorkingKey::initWithIndex(c.workingKeyIndex);
    config->pinManageType = c.pinManageType;
    config->pinPadding = c.pinPadding;
    config->displayContent = c.displayContent;
    config->timeout = c.timeoutSeconds;
    config->inputMaxLen = c.inputMaxLen;
    config->isEnterEnabled = c.isEnterEnabled;
    emv_->setOnlinePinConfig(config);
  }
  std::shared_ptr<QVMEEmvController> emvTransController(std::weak_ptr<QVMKDeviceManager> manager) override {
    // A new listener is made for each controller. If the module returns no controller, nullptr
    // comes back and the listener is released.
    auto listener = std::make_shared<Listener>(std::move(manager));
    auto controller = emv_->emvTransControllerWithListener(listener);
    if (!controller) return nullptr;
    return std::make_shared<ListenedController>(listener, controller);
  }
  bool addCAPublicKey(const QVMECAPublicKey& k, const std::vector<uint8_t>& rid) override {
    auto key = NLCAPublicKey::initWithIndex(k.index, k.hashAlgorithmIndicator, k.publicKeyAlgorithmIndicator, k.modulus,
                                            k.exponent, k.sha1CheckSum, k.expirationDate);
    // If the stack refuses to build the key, the result is false and the module is never called.
    return key && emv_->addCAPublicKey(key, rid);
  }
  bool addAID(const QVMEAIDConfig& a) override {
    // Copied field by field. A field added to QVMEAIDConfig must also be copied here, or the
    // reader receives the stack's default value for it.
    NLAIDConfig config;
    config.aid = a.aid;
    config.appSelectIndicator = a.appSelectIndicator;
    config.appVersionNumberTerminal = a.appVersionNumberTerminal;
    config.tacDefault = a.tacDefault;
    config.tacOnLine = a.tacOnLine;
    config.tacDenial = a.tacDenial;
    config.terminalFloorLimit = a.terminalFloorLimit;
    config.thresholdValueForBiasedRandomSelection = a.thresholdValueForBiasedRandomSelection;
    config.maxTargetPercentageForBiasedRandomSelection = a.maxTargetPercentageForBiasedRandomSelection;
    config.targetPercentageForRandomSelection = a.targetPercentageForRandomSelection;
    config.defaultDDOL = a.defaultDDOL;
    config.onLinePinCapability = a.onLinePinCapability;
    config.ecTransLimit = a.ecTransLimit;
    config.nciccOffLineFloorLimit = a.nciccOffLineFloorLimit;
    config.nciccTransLimit = a.nciccTransLimit;
    config.nciccCVMLimit = a.nciccCVMLimit;
    config.ecCapability = a.ecCapability;
    config.coreConfigType = a.coreConfigType;
    return emv_->addAID(config);
  }

 private:
  std::shared_ptr<NLMEEmvModule> emv_;
};

class Device : public QVMEDevice {
 public:
  explicit Device(std::shared_ptr<NLDevice> device) : device_(std::move(device)) {}
  bool isAlive() override { return device_->isAlive(); }
  void destroy() override { device_->destroy(); }
  std::string deviceInfoCSN() override {
    auto info = device_->deviceInfo();
    // A missing device info or an absent CSN both give "", which the manager reads as no reader.
    return info ? info->CSN().value_or("") : std::string();
  }
  std::shared_ptr<QVMELcd> lcd() override { return wrap<NLMELCD, Lcd>(kQVMEModuleDisplay); }
  std::shared_ptr<QVMECardReader> cardReader() override {
    return wrap<NLMECardReader, CardReader>(kQVMEModuleCardReader);
  }
  std::shared_ptr<QVMESwiper> swiper() override { return wrap<NLMESwiper, Swiper>(kQVMEModuleSwiper); }
  std::shared_ptr<QVMEPinInput> pinInput() override { return wrap<NLMEPinInput, PinInput>(kQVMEModulePinInput); }
  std::shared_ptr<QVMEEmvModule> emvModule() override { return wrap<NLMEEmvModule, EmvModule>(kQVMEModuleEmv); }

 private:
  template <typename Module, typename Adapter>
  std::shared_ptr<Adapter> wrap(int32_t type) {
    // The module is looked up by type and downcast. A missing module or a wrong type gives
    // nullptr; for example, a reader without EMV makes emvModule() return nullptr.
    auto module = std::dynamic_pointer_cast<Module>(device_->standardModuleWithModuleType(type));
    return module ? std::make_shared<Adapter>(module) : nullptr;
  }
  std::shared_ptr<NLDevice> device_;
};

// The connection's closed-listener: tells the manager which reader object closed.
class ClosedListener : public NLDeviceEventListener {
 public:
  explicit ClosedListener(std::weak_ptr<QVMKDeviceManager> manager) : manager_(std::move(manager)) {}
  // Stores only the pointer and owns nothing. It is set after the connect returns, on the
  // connecting thread.
  void setDevice(const QVMEDevice* device) {
    platform::MutexLock lock(mutex_);
    device_ = device;
  }
  // Every event other than a connection close is ignored.
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override {
    if (!std::dynamic_pointer_cast<NLConnectionCloseEvent>(event)) return;
    const QVMEDevice* device;
    {
      platform::MutexLock lock(mutex_);
      device = device_;
    }
    if (auto m = manager_.lock()) m->onConnectionClosed(device);
  }

 private:
  std::weak_ptr<QVMKDeviceManager> manager_;
  platform::Mutex mutex_;
  const QVMEDevice* device_ GUARDED_BY(mutex_) = nullptr;
};

// A reader object that keeps its closed-listener alive with it.
class ListenedDevice : public Device {
 public:
  // Keeps the closed-listener alive for as long as this reader object lives.
  ListenedDevice(std::shared_ptr<NLDevice> device, std::shared_ptr<ClosedListener> listener)
      : Device(std::move(device)), listener_(std::move(listener)) {}

 private:
  std::shared_ptr<ClosedListener> listener_;
};

class Driver : public QVMEDriver {
 public:
  std::shared_ptr<QVMEDevice> connect(const std::string& uuid, std::weak_ptr<QVMKDeviceManager> manager,
                                      std::optional<platform::Error>* error) override {
    // The listener must exist before the connect so it can be passed in. The device it reports is
    // set only after a successful connect, because the wrapper does not exist until then.
    auto listener = std::make_shared<ClosedListener>(std::move(manager));
    auto params = NLBlueToothV100ConnParams::initWithUuid(uuid);
    NLErrorPtr failure;
    // If the UUID yields no parameters, no connect is attempted; the result is nullptr with no
    // error, which is the seam's "without an error" case.
    auto device = params ? driver_->connectWithConnParams(*params, listener, &failure) : nullptr;
    // The out-parameter is written on success too, as nullopt.
    if (error) *error = plainError(failure);
    if (!device) return nullptr;
    auto wrapped = std::make_shared<ListenedDevice>(device, listener);
    // From this point on, a close reports this wrapper, which is the same pointer the manager
    // receives from connect.
    listener->setDevice(wrapped.get());
    return wrapped;
  }

 private:
  // Each Driver creates its own stack driver, so every call to newDriver starts fresh.
  std::shared_ptr<NLMESeriesDriver> driver_ = NLMESeriesDriver::create();
};

class Stack : public QVMEStack {
 public:
  void startScan() override { NLBluetoothHelper::startScan(); }
  int32_t bluetoothState() override { return NLBluetoothHelper::bluetoothState(); }
  std::vector<std::pair<std::string, std::string>> devices() override {
    // A reader switched off and on comes back under a new identity; the one
    // it had must not be offered in its place.
    NLCentralManager::sharedInstance()->dropUnheardPeripherals();
    std::vector<std::pair<std::string, std::string>> out;
    // Each identifier is turned into its string form; discovery order is kept.
    for (const auto& [name, uuid] : NLBluetoothHelper::devices()) out.emplace_back(name, uuid.asString());
    return out;
  }
  void dropLostDevice(const std::string& uuid) override {
    // Passes the identifier unchanged to the stack's central manager.
    NLCentralManager::sharedInstance()->dropLostPeripheral(uuid);
  }
  std::shared_ptr<QVMEDriver> newDriver() override { return std::make_shared<Driver>(); }
};

}  // namespace

// Returns a new Stack on each call; the stack's own state sits behind its shared instances and
// static helpers.
std::shared_ptr<QVMEStack> QVMEStack::real() { return std::make_shared<Stack>(); }
