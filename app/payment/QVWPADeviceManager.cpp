#include "app/payment/QVWPADeviceManager.h"

#include <cctype>

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVReaderBridges.h"
#include "app/payment/QVWPADeviceManagerSeam.h"
#include "app/ui/QVToast.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/hex.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/random.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread.h"

namespace {

platform::SingleInstance<QVWPADeviceManager>& defaultWpaSlot() {
  static platform::SingleInstance<QVWPADeviceManager> slot("QVWPADeviceManager", &QVWPADeviceManager::resetForTesting);
  return slot;
}

// A dictionary value as text; missing or null is "".
std::string textOf(const platform::Dictionary& dict, const std::string& key) {
  const auto value = dict.get(key);
  if (value.isString()) return value.asString();
  if (value.isInt()) return std::to_string(value.asInt());
  return "";
}

std::string randomHex(size_t bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const auto b = platform::Random::uniform(256);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string upperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The reader's masked card number of an online request: the TLV value is the
// number's characters ("621700*****0122", "X" from old firmware), which the
// decoded dictionary gives as hexadecimal text. Shown as the characters; a
// value that is not such text is kept as it came.
std::string maskedNumberText(const std::string& hex) {
  const auto bytes = platform::hex::decode(hex);
  if (hex.empty() || !bytes) return hex;
  std::string text(bytes->begin(), bytes->end());
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '*' && c != 'X') return hex;
  return text;
}

// The names of a dictionary's keys, for the log: values may be card data.
std::string keysOf(const platform::Dictionary& dict) {
  std::string out;
  for (const auto& [key, value] : dict) out += (out.empty() ? "" : ", ") + key;
  return out;
}

constexpr const char* kBadSwipeText = "刷卡或插卡不正常\n请按开始再试一次";
constexpr const char* kCardTimeoutText = "刷卡或插卡已超时\n请按开始再试一次";
constexpr const char* kLinkWaitOperation = "waitForLink";
constexpr const char* kConnectWaitOperation = "waitForConnect";
constexpr const char* kStepWaitOperation = "waitForReaderStep";

}  // namespace

std::shared_ptr<QVWPADeviceManager> QVWPADeviceManager::defaultManager() {
  return defaultWpaSlot().instance([] { return create(QVZiriZavFront::real()); });
}

void QVWPADeviceManager::setDefaultManager(std::shared_ptr<QVWPADeviceManager> manager) {
  defaultWpaSlot().exchange(std::move(manager));
}

void QVWPADeviceManager::resetForTesting() { defaultWpaSlot().reset(); }

std::shared_ptr<QVWPADeviceManager> QVWPADeviceManager::create(std::shared_ptr<QVZiriZavFront> front,
                                                               std::shared_ptr<QVMKDeviceManager> meManager) {
  auto manager = std::make_shared<QVWPADeviceManager>(std::move(front), std::move(meManager));
  if (manager->front_) manager->front_->setDelegate(manager);
  return manager;
}

QVWPADeviceManager::QVWPADeviceManager(std::shared_ptr<QVZiriZavFront> front,
                                       std::shared_ptr<QVMKDeviceManager> meManager)
    : front_(std::move(front)), meManager_(std::move(meManager)), result_(std::make_shared<QVSwipeResult>()) {}

std::shared_ptr<QVMKDeviceManager> QVWPADeviceManager::meManager() {
  return meManager_ ? meManager_ : QVMKDeviceManager::defaultManager();
}

const std::vector<std::string>& QVWPADeviceManager::filterWords() {
  static const std::vector<std::string> words = {"VOZAV", "ZiriZav", "WP",   "W+", "MPOS",
                                                 "M360",  "M368",    "Test", "M368-0000000021-LE"};
  return words;
}

bool QVWPADeviceManager::isPeripheralKnown(const std::string& name) {
  for (const auto& word : filterWords())
    if (name.find(word) != std::string::npos) return true;
  return false;
}

void QVWPADeviceManager::scanBTv4() {
  deviceNameArray_ = filterWords();
  if (front_) front_->scanBTv4(deviceNameArray_, kScanTimeout);
}

void QVWPADeviceManager::connectWithCompletion(const std::string& name, const std::string& uuid,
                                               ConnectCompletion completion) {
  auto report = [completion](bool ok, std::optional<platform::Error> error) {
    if (completion) platform::runOnMain([completion, ok, error] { completion(ok, error); });
  };
  if (!isPeripheralKnown(name) || !front_) return report(false, QVError::errorWithCode(-2, ""));
  // The reader picked is the one connected: a link, or a connect under way,
  // of another reader is let go of first, and never answers for this one.
  const bool another = !platform::text::equalsIgnoreCase(uuid, linkUuid_);
  if (another && (linkUp() || linkComing() || deviceInfoPending_)) letGoForAnotherReader();
  // Ready is said only of a link its reader reads from (it has answered the
  // device information over it): a screen that says so sooner would send its
  // reader a read that may never reach it.
  if (!linkComing() && linkReady()) return report(true, std::nullopt);
  if (completion) connectWaiters_.push_back(std::move(report));
  if (linkComing()) return;  // the connect under way answers this one too
  connecting_ = true;
  ownLinkUp_ = false;
  std::weak_ptr<QVWPADeviceManager> weak = weak_from_this();
  auto loop = platform::RunLoop::main();
  loop->cancelPerforms(this, kConnectWaitOperation);
  // The connect's time-out is its last word: whatever came meanwhile, it is
  // answered now, ready over a link its reader has answered on, else failed.
  // (Every other end of the connect cancels it.)
  loop->performAfter(
      this, kConnectWaitOperation,
      [weak] {
        auto self = weak.lock();
        if (!self || !self->connecting_) return;
        if (self->linkReady()) return self->endConnect(true);
        self->failConnect();
      },
      std::chrono::seconds(kLinkWaitSeconds));
  // A link up whose device information is on its way: the connect waits for it.
  if (linkUp()) return;
  linkUuid_ = uuid;
  front_->connectBTv4withUUID(uuid, kConnectTimeout);
}

// As a screen leaving lets go of the reader, but for the reader picked
// instead: whoever waited for the connect let go of hears nothing (the
// merchant picked another reader), and a read waiting for the link keeps
// waiting, now for the reader picked. The stack connects the reader picked
// only once it has handled the end of the link let go of, so that end comes
// while the new connect's own link is not up yet: it ends nothing of it.
void QVWPADeviceManager::letGoForAnotherReader() {
  platform::log::debug("QVWPADeviceManager", "another reader picked: the reader before is let go of");
  letGo_ = linkUp();
  front_->disconnectBTv4();
  deviceInfoPending_ = false;
  dropConnect();
}

void QVWPADeviceManager::disconnectBTv4() {
  if (!front_) return;
  letGo_ = linkUp();
  front_->disconnectBTv4();
  // The connect under way is let go by whoever asked for it (a screen
  // leaving): it ends, but reports no failure to a screen that is going.
  if (linkComing() || !connectWaiters_.empty()) endConnect(false, /*quietly=*/true);
}

bool QVWPADeviceManager::linkUp() {
  return front_ && !letGo_ && !connectedPeripheral_.isNull() && front_->isPeripheralConnected(connectedPeripheral_);
}

std::vector<QVWPADeviceManager::ConnectCompletion> QVWPADeviceManager::dropConnect() {
  platform::RunLoop::main()->cancelPerforms(this, kConnectWaitOperation);
  connecting_ = false;
  ownLinkUp_ = false;
  return std::exchange(connectWaiters_, {});
}

void QVWPADeviceManager::endConnect(bool linked, bool quietly) {
  auto waiters = dropConnect();
  if (quietly) waiters.clear();
  // A read waiting for this link cannot start now (one waiting for the
  // device information of a link that is up goes on waiting for it).
  if (!linked && waitingForLink_ && !deviceInfoPending_) endWithLinkLost();
  for (auto& waiter : waiters)
    waiter(linked, linked ? std::nullopt
                          : std::optional<platform::Error>(QVError::errorWithCode(kConnectFailedCode, kConnectFailedText)));
}

// The link did not come, or the stack could not start its connect: the
// attempt is let go of in the stack too (its pending connect and its
// retries), so that the next connect is not refused as a second one or
// left waiting behind it.
void QVWPADeviceManager::failConnect() {
  // Let go of first: a waiter told of the failure may connect again at once.
  if (front_) front_->disconnectBTv4();
  // No answer comes over a link let go of: a read waiting for one ends.
  deviceInfoPending_ = false;
  endConnect(false);
}

// ---- card read ----

void QVWPADeviceManager::swipeCardWithAmount(const std::string& amount, uint64_t swipeCardType,
                                             SwipeCompletion completion) {
  QVToast::showLoadingToastWithText("刷卡中...");
  acoumt_ = amount;
  swipeCardType_ = swipeCardType;
  wrapperCardBlock_ = std::move(completion);
  stopWaitingForLink();
  stopReading();
  if (linkReady()) return checkCardWithData();
  // A reader on its way (the screen connects as it appears): the read starts
  // once the link is up, instead of finding none.
  if (linkComing() || deviceInfoPending_) return waitForLink();
  if (!connectedPeripheral_.isNull()) {
    // The recorded reader is gone: say so instead of leaving the blocking toast up.
    auto result = std::make_shared<QVSwipeResult>();
    result->error = QVError::errorWithCode(0, kDisconnectedText);
    result_ = result;
    QVToast::hideLoadingToast();
    if (wrapperCardBlock_) wrapperCardBlock_(false, result);
    return;
  }
  std::weak_ptr<QVWPADeviceManager> weak = weak_from_this();
  meManager()->connectWithCompletion([weak](bool, std::optional<platform::Error>, std::string name, std::string uuid) {
    auto self = weak.lock();
    if (!self) return;
    self->connectWithCompletion(name, uuid, [](bool ok, std::optional<platform::Error> error) {
      QVToast::hideLoadingToast();
      if (ok) {
        QVToast::showWithText("设备已连接，请刷卡");
        return;
      }
      std::string text = error ? error->localizedDescription() : std::string();
      if (!error || !error->userInfo.contains("NSLocalizedDescription") || text.empty())
        text = platform::Bundle::main()->localizedString("device_not_connected", "InfoPlist");
      QVToast::showWithText(text);
    });
  });
}

void QVWPADeviceManager::checkCardWithData() {
  if (!front_->isDevicePresent()) {
    QVToast::hideLoadingToast();
    QVToast::showWithText("设备已断开连接，请连接设备");
    return;
  }
  platform::Dictionary input;
  input.set("checkCardTimeout", platform::Value(int64_t{kCheckCardTimeout}));
  input.set("checkCardMode", platform::Value(int64_t{kCheckCardMode}));
  awaitStep(Step::card);
  front_->checkCard(input);
}

void QVWPADeviceManager::report(bool success, const std::shared_ptr<QVSwipeResult>& result) {
  if (wrapperCardBlock_) wrapperCardBlock_(success, result);
}

void QVWPADeviceManager::finish(bool success, const std::shared_ptr<QVSwipeResult>& result) {
  stopReading();
  report(success, result);
}

// A reply lost between the reader and the manager (the reader has moved on,
// nothing comes) would leave the read, and the blocking loading toast over
// the screen, waiting for good: each step ends by itself a little after the
// reader's own time-out of it, as that time-out would have ended it.
void QVWPADeviceManager::awaitStep(Step step) {
  reading_ = true;
  std::weak_ptr<QVWPADeviceManager> weak = weak_from_this();
  auto loop = platform::RunLoop::main();
  loop->cancelPerforms(this, kStepWaitOperation);
  const int32_t seconds = step == Step::card ? kCheckCardTimeout : step == Step::pin ? kPinEntryTimeout : kEmvStepTimeout;
  loop->performAfter(
      this, kStepWaitOperation,
      [weak, step] {
        auto self = weak.lock();
        if (!self || !self->reading_) return;
        platform::log::info("QVWPADeviceManager", "no answer from the reader to its step: the read ends");
        switch (step) {
          case Step::card:
            return self->fail(std::make_shared<QVSwipeResult>(), 0, kCardTimeoutText);
          case Step::pin:
            return self->fail(self->result_, 1, "输入密码超时");
          case Step::chip:
            return self->fail(self->result_, 5, "交易停止 - 已取消或超时");
        }
      },
      std::chrono::seconds(seconds + kStepGraceSeconds));
}

void QVWPADeviceManager::stopReading() {
  reading_ = false;
  platform::RunLoop::main()->cancelPerforms(this, kStepWaitOperation);
}

void QVWPADeviceManager::fail(const std::shared_ptr<QVSwipeResult>& result, int64_t code, const std::string& text) {
  result->error = QVError::errorWithCode(code, text);
  result_ = result;
  QVToast::hideLoadingToast();
  finish(false, result);
}

// ---- the link a read needs ----

bool QVWPADeviceManager::linkReady() { return linkUp() && !deviceInfoPending_; }

bool QVWPADeviceManager::linkComing() const { return connecting_; }

void QVWPADeviceManager::waitForLink() {
  waitingForLink_ = true;
  std::weak_ptr<QVWPADeviceManager> weak = weak_from_this();
  auto loop = platform::RunLoop::main();
  loop->cancelPerforms(this, kLinkWaitOperation);
  loop->performAfter(
      this, kLinkWaitOperation,
      [weak] {
        if (auto self = weak.lock(); self && self->waitingForLink_) self->endWithLinkLost();
      },
      std::chrono::seconds(kLinkWaitSeconds));
}

void QVWPADeviceManager::stopWaitingForLink() {
  if (!waitingForLink_) return;
  waitingForLink_ = false;
  platform::RunLoop::main()->cancelPerforms(this, kLinkWaitOperation);
}

void QVWPADeviceManager::endWithLinkLost() {
  stopWaitingForLink();
  auto result = std::make_shared<QVSwipeResult>();
  result->error = QVError::errorWithCode(0, kDisconnectedText);
  result_ = result;
  QVToast::hideLoadingToast();
  finish(false, result);
}

void QVWPADeviceManager::onReturnCheckCardResult(int32_t value, const platform::Dictionary& data) {
  auto result = std::make_shared<QVSwipeResult>();
  result_ = result;
  switch (value) {
    case 0:
      return fail(result, 0, kCardTimeoutText);
    case 1:
      return startEmvWithData();
    case 2:
      return fail(result, 0, "请使用IC卡");
    case 3:
      return fail(result, 3, "刷卡不良好");
    case 4:
    case 7:
      break;
    case 6:
      return fail(result, 6, kBadSwipeText);
    default:
      return fail(result, 5, kBadSwipeText);
  }
  result->formatID = textOf(data, "formatID");
  result->PAN = textOf(data, "PAN");
  if (result->PAN.empty()) result->PAN = textOf(data, "maskedPAN");
  result->maskedPAN = textOf(data, "maskedPAN");
  result->expiryDate = textOf(data, "expiryDate");
  result->cardholderName = textOf(data, "cardholderName");
  result->serviceCode = textOf(data, "serviceCode");
  // The reader's device number; the current stack names it "ksn".
  std::string psamNo = textOf(data, "psamNo");
  if (psamNo.empty()) psamNo = textOf(data, "ksn");
  result->ksn = psamNo;
  result->encTrack1 = textOf(data, "encTrack1");
  result->encTrack2 = textOf(data, "encTrack2");
  result->encTrack3 = textOf(data, "encTrack3");
  result->encTracks = textOf(data, "encTracks");
  result->finalMessage = textOf(data, "finalMessage");
  result->iccNo = textOf(data, "iccNo");
  result->psamNo = psamNo;
  result->randomNumber = textOf(data, "randomNumber");
  result->divNo = result->psamNo.size() >= 16 ? result->psamNo.substr(0, 16) : result->psamNo;
  result->trackMsg = result->encTrack2 + result->encTrack3;
  result->terminalNo = textOf(data, "terminalNo");
  result->track2Length = textOf(data, "track2Length");
  result->track3Length = textOf(data, "track3Length");
  result->cardType = 0;
  result->error.reset();

  // A stripe without a readable service code cannot be judged: read again.
  if (result->serviceCode.size() != 3) return fail(result, 5, kBadSwipeText);
  const char first = result->serviceCode[0];
  if (first == '2' || first == '6') return fail(result, 0, "请使用IC类型进行操作");
  platform::log::debug("QVWPADeviceManager", std::string("service code third digit ") + result->serviceCode[2]);
  awaitStep(Step::pin);
  front_->startPinEntry();
}

void QVWPADeviceManager::onReturnPinEntryResult(int32_t value, const platform::Dictionary& data) {
  auto& result = result_;
  bool success = false;
  switch (value) {
    case 0:  // PinEntered
    case 5:  // NoPin
      result->error.reset();
      success = true;
      break;
    case 1:
      result->error = QVError::errorWithCode(1, "用户取消密码输入");
      break;
    case 2:
      result->error = QVError::errorWithCode(1, "输入密码超时");
      break;
    case 3:
      result->error = QVError::errorWithCode(1, "密码输入不对");
      break;
    case 6:
      result->error = QVError::errorWithCode(1, "密码长度不对");
      break;
    default:
      // ByPass, an incorrect PIN or a result without a name: a failure the
      // swipe screen can show.
      if (!result->error) result->error = QVError::errorWithCode(1, "密码输入失败");
      break;
  }
  result->epb = textOf(data, "epb");
  if (data.contains("encWorkingKey")) result->randomNumberBack = textOf(data, "encWorkingKey");
  else if (data.contains("randomNumber")) result->randomNumberBack = textOf(data, "randomNumber");
  else if (data.contains("ksn")) result->randomNumberBack = textOf(data, "ksn");
  else result->randomNumberBack = "";
  finish(success, result);
}

void QVWPADeviceManager::startEmvWithData() {
  platform::Dictionary input;
  for (const char* key : {"checkCardTimeout", "setAmountTimeout", "selectApplicationTimeout", "pinEntryTimeout",
                          "onlineProcessTimeout", "finalConfirmTimeout"})
    input.set(key, platform::Value(int64_t{240}));
  input.set("emvOption", platform::Value(int64_t{1}));
  // Fresh for every transaction, so that no cryptogram of the reader can be replayed.
  input.set("orderID", platform::Value(randomHex(16)));
  input.set("randomNumber", platform::Value(randomHex(8)));
  input.set("checkCardMode", platform::Value(int64_t{kCheckCardMode}));
  awaitStep(Step::chip);
  front_->startEmvWithData(input);
}

void QVWPADeviceManager::onRequestSetAmount() {
  std::string amount = acoumt_;
  int32_t type = 0;
  if (swipeCardType_ == 1) {
    amount = "0.00";
    type = 3;
  } else if (swipeCardType_ == 2) {
    type = 6;
  }
  if (reading_) awaitStep(Step::chip);
  front_->setAmount(amount, "", getCurrencyCodeForSetAmount(), type, getCurrencyCharacterArray());
}

void QVWPADeviceManager::onRequestCheckServerConnectivity() {
  if (reading_) awaitStep(Step::chip);
  front_->sendServerConnectivity(true);
}

void QVWPADeviceManager::onRequestSelectApplication(const platform::Array&) {
  // The reader is to choose the card's application itself: one that leaves
  // the choice to the phone cannot be served. Say so and cancel the choice at
  // once, as the ME-series manager does, instead of leaving the blocking
  // loading toast up until the reader gives up on the read.
  stopReading();
  QVToast::hideLoadingToast();
  QVToast::showWithText(kSelectApplicationRefusal);
  front_->cancelSelectApplication();
}

void QVWPADeviceManager::onRequestOnlineProcess(const std::string& tlv) {
  const auto decoded = front_->decodeTlv(tlv);
  platform::log::debug("QVWPADeviceManager", "online step: " + keysOf(decoded));
  auto& result = result_;
  const std::string c0 = textOf(decoded, "C0");
  result->cardPwd = textOf(decoded, "encOnlineMessage");
  result->pinRandom = textOf(decoded, "encTrack2EqRandomNumber");
  result->sn = c0.size() >= 19 ? upperAscii(c0.substr(0, 16)) : c0;
  result->f23 = "0" + textOf(decoded, "5F34");
  result->f55 = textOf(decoded, "C2");
  result->trackRandom = textOf(decoded, "CA");
  result->maskedPAN = maskedNumberText(textOf(decoded, "maskedPAN"));
  result->PAN = maskedNumberText(textOf(decoded, "C4"));
  result->encTrack2Eq = textOf(decoded, "encTrack2Eq");
  result->encBatchMessage = textOf(decoded, "encBatchMessage");
  result->batchKsn = textOf(decoded, "batchKsn");
  result->divNo = c0.size() >= 19 ? c0.substr(0, 16) : c0;
  result->trackMsg = textOf(decoded, "C8");
  result->cardType = 1;
  // Approved at once, before any server contact: the server decides the sale.
  if (reading_) awaitStep(Step::chip);
  front_->sendOnlineProcessResult("8A023030");
}

void QVWPADeviceManager::onRequestFinalConfirm() {
  platform::log::debug("QVWPADeviceManager", "final confirm");
  if (reading_) awaitStep(Step::chip);
  front_->sendFinalConfirmResult(true);
}

void QVWPADeviceManager::onReturnTransactionResult(int32_t value, const platform::Dictionary&) {
  auto& result = result_;
  bool success = false;
  switch (value) {
    case 0:
    case 2:
      result->error.reset();
      success = true;
      break;
    case 1:
      result->error = QVError::errorWithCode(5, "交易不成功");
      break;
    case 3:
      result->error = QVError::errorWithCode(5, "交易停止 - 已取消或超时");
      break;
    case 4:
    case 8:
      result->error = QVError::errorWithCode(5, "读卡失败");
      break;
    case 5:
      result->error = QVError::errorWithCode(5, "交易不成功 - 不是ICC卡");
      break;
    case 6:
      result->error = QVError::errorWithCode(5, "交易已取消");
      break;
    case 7:
      result->error = QVError::errorWithCode(5, "Transaction TDK Error");
      break;
    case 9:
      result->error = QVError::errorWithCode(5, "卡已拔出");
      break;
    default:
      // A result the front cannot name is never a success.
      result->error = QVError::errorWithCode(5, "交易不成功");
      break;
  }
  QVToast::hideLoadingToast();
  finish(success, result);
}

void QVWPADeviceManager::onError(int32_t errorType, const std::string& message) {
  // No answer to the device information follows an error.
  deviceInfoPending_ = false;
  // An error while a connect is under way is that connect's: it could not
  // start, or gave up.
  if (linkComing()) return failConnect();
  // Whatever stopped the link from coming up (the device information was
  // refused), the waiting read cannot start.
  if (waitingForLink_) return endWithLinkLost();
  QVToast::hideLoadingToast();
  std::string text;
  switch (errorType) {
    case 0: text = "Invalid input. "; break;
    case 1: text = "Not numeric. "; break;
    case 2: text = "Input value out of range. "; break;
    case 3: text = message + " \n"; break;
    case 4: text = "NoAcceptAmountForThisTransactionType "; break;
    case 5: text = "NotAcceptCashbackForThisTransactionType "; break;
    case 6: text = "ZiriZavErrorType_DeviceReset. "; break;
    case 8: text = "ZiriZavErrorType_CommError "; break;
    case 9: text = "ZiriZavErrorType_Unknown "; break;
    case 10: text = "Can only perform one single task each time. "; break;
    case 13: text = "Please stop Audio before connecting BTv4 device."; break;
    case 14: text = "Please stop BTv4 before connecting Audio device."; break;
    case 15: text = "Please connect the device."; break;
    default: text = message; break;
  }
  auto result = std::make_shared<QVSwipeResult>();
  result->error = QVError::errorWithCode(errorType, text);
  finish(false, result);
}

void QVWPADeviceManager::onBatteryLow(int32_t status) {
  result_->error = QVError::errorWithCode(status, "电量过低");
  report(false, result_);
}

void QVWPADeviceManager::onReturnCancelCheckCardResult(bool) {
  stopReading();
  QVToast::hideLoadingToast();
  QVToast::showWithText("取消刷卡");
}

// ---- link and device information ----

void QVWPADeviceManager::onBTv4DeviceListRefresh(const platform::Array& devices) {
  platform::log::debug("QVWPADeviceManager", "found " + std::to_string(devices.size()) + " reader(s)");
}

void QVWPADeviceManager::onWaitingForCard(int32_t checkCardMode) {
  platform::log::debug("QVWPADeviceManager", "waiting for card, mode " + std::to_string(checkCardMode));
}

void QVWPADeviceManager::onReturnDeviceInfo(const platform::Dictionary& info) {
  platform::Dictionary userInfo;
  userInfo.set(QVDeviceKSNKey, platform::Value(textOf(info, "pinKsn")));
  platform::NotificationCenter::defaultCenter().post(QVGetDeviceKSNNotification, this, userInfo);
  deviceInfoPending_ = false;
  // The reader has answered over the link: a connect waiting for that is
  // done (before a read waiting for it starts, as the screen says ready first).
  if (linkComing() && linkReady()) endConnect(true);
  if (waitingForLink_ && linkReady()) {
    stopWaitingForLink();
    checkCardWithData();
  }
}

void QVWPADeviceManager::onReturnBatchData(const std::string& tlv) {
  if (front_) platform::log::debug("QVWPADeviceManager", "batch data: " + keysOf(front_->decodeTlv(tlv)));
}

void QVWPADeviceManager::onReturnEmvCardDataResult(const std::string& tlv) {
  if (front_) platform::log::debug("QVWPADeviceManager", "card data: " + keysOf(front_->decodeTlv(tlv)));
}

void QVWPADeviceManager::onBTv4Connected() {
  if (!front_) return;
  deviceInfoPending_ = true;
  front_->getDeviceInfo();
}

void QVWPADeviceManager::onBTv4Connected(const platform::Value& peripheral) {
  connectedPeripheral_ = peripheral;
  letGo_ = false;
  if (waitingForLink_ && linkReady()) {
    stopWaitingForLink();
    checkCardWithData();
  }
  // A link whose device information is on its way is not ready yet: the
  // connect ends once the reader has answered it (or fails in its time).
  if (deviceInfoPending_ && linkComing()) {
    ownLinkUp_ = true;
    return;
  }
  endConnect(true);
}

// The link gone while the reader had a card, a PIN or a reply to give: the
// stack stops its command timers with the link, so nothing else would ever
// end the read, and its blocking loading toast would stay up for good. So
// too a read that waits for the device information of a link that came up
// (the screen says it is ready as soon as the link is asked for, so a swipe
// may come before the phone has it): that link is the one gone. A read that
// waits for a link still on its way keeps waiting: the drop may be the end
// of the link before it (its own limit ends it otherwise).
void QVWPADeviceManager::onBTv4Disconnected() {
  deviceInfoPending_ = false;
  letGo_ = false;
  // The connect's own link gone before its reader answered: it failed.
  if (ownLinkUp_ && linkComing()) return failConnect();
  if (reading_ || (waitingForLink_ && !linkComing())) endWithLinkLost();
}

void QVWPADeviceManager::onBTv4ConnectTimeout() {
  if (linkComing() || !connectWaiters_.empty()) return failConnect();
  if (waitingForLink_) endWithLinkLost();
}
