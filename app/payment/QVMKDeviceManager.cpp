#include "app/payment/QVMKDeviceManager.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/model/QVKeyResponses.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "app/payment/QVReaderBridges.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVToast.h"
#include "app/util/QVCardNumber.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread.h"
#include "platform/ui/application.h"

namespace {

constexpr int32_t kReadTimeout = 60;  // seconds: card presentation and PIN share them
constexpr int32_t kPinKeySlot = 2;
constexpr int32_t kMacKeySlot = 3;
constexpr int32_t kTrackKeySlot = 4;
constexpr int32_t kDukptTrackKeySlot = 1;
constexpr int32_t kMacAlgorithm = 2;
constexpr int32_t kPinMaxLen = 6;
constexpr int32_t kChipTrack2ReadModel = 18;
constexpr const char* kUnionPayModel = "BY_UNIONPAY_MODEL";
constexpr const char* kDukptModel = "BY_DUKPT_MODEL";
constexpr const char* kDeviceErrorText = "设备返回了错误码";
// What the app says when the link to the reader is gone.
constexpr const char* kDisconnectedText = "设备已断开连接";

const std::vector<uint8_t>& pinPadding() {
  static const std::vector<uint8_t> padding(10, 0x46);
  return padding;
}

platform::SingleInstance<QVMKDeviceManager>& defaultSlot() {
  static platform::SingleInstance<QVMKDeviceManager> slot(
      "QVMKDeviceManager", &QVMKDeviceManager::resetForTesting, &QVMKDeviceManager::stopForExit);
  return slot;
}

std::string lowerHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Two digits per byte; an odd count gets a leading "0".
std::vector<uint8_t> hexBytes(std::string text) {
  if (text.size() % 2) text.insert(text.begin(), '0');
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(hexDigit(text[i]) << 4 | hexDigit(text[i + 1])));
  return out;
}

// The leading decimal number of a text; 0 when it has none.
int32_t intValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) break;
  }
  value = std::min<int64_t>(value, INT32_MAX);
  return static_cast<int32_t>(negative ? -value : value);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string bytesText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A connect that ended with no reader connected; `text` says why, when
// something did.
platform::Error notConnectedError(const std::string& text = "") {
  return QVError::errorWithCode(-9, text.empty() ? "无法连接至该设备" : text);
}

bool containsNoCase(const std::string& text, const std::string& fragment) {
  return lower(text).find(lower(fragment)) != std::string::npos;
}

}  // namespace

// One read in progress on the reader queue.
struct QVMKDeviceManager::ReadContext {
  std::string amount;
  SwipeCompletion completion;
  std::shared_ptr<QVMEDevice> device;
  std::shared_ptr<QVMELcd> lcd;
  std::shared_ptr<QVMESwiper> swiper;
  std::shared_ptr<QVMECardReader> cardReader;
  platform::TimeTicks started{};
};

// ---- the process's manager ----

std::shared_ptr<QVMKDeviceManager> QVMKDeviceManager::defaultManager() {
  return defaultSlot().instance([] { return std::make_shared<QVMKDeviceManager>(QVMEStack::real()); });
}

void QVMKDeviceManager::setDefaultManager(std::shared_ptr<QVMKDeviceManager> manager) {
  defaultSlot().exchange(std::move(manager));
}

void QVMKDeviceManager::resetForTesting() { defaultSlot().reset(); }

void QVMKDeviceManager::stopForExit() {
  std::shared_ptr<QVMKDeviceManager> manager = defaultSlot().current();
  if (!manager) return;
  {
    platform::MutexLock lock(manager->searchMutex_);
    manager->stopped_ = true;  // the release wakes the search
  }
}

std::shared_ptr<platform::DispatchQueue> QVMKDeviceManager::readerQueue() {
  static const auto queue = platform::DispatchQueue::serial("com.kuvaro.app.readerQueue");
  return queue;
}

QVMKDeviceManager::QVMKDeviceManager(std::shared_ptr<QVMEStack> stack)
    : stack_(std::move(stack)),
      l55Tags_({0x9F26, 0x9F27, 0x9F10, 0x9F37, 0x9F36, 0x95, 0x9A, 0x9C, 0x9F02, 0x5F2A, 0x82, 0x9F1A, 0x9F03,
                0x9F33, 0x9F34, 0x9F35, 0x9F1E, 0x84, 0x9F09, 0x9F41}) {
  readerQueue();  // the queue its work runs on is started (and so stopped) before the manager is
}

QVMKDeviceManager::~QVMKDeviceManager() {
  std::shared_ptr<QVMEDevice> device;
  {
    platform::MutexLock lock(mutex_);
    device = std::move(device_);
  }
  if (device) device->destroy();
}

void QVMKDeviceManager::start() {
  if (!stack_) return;
  stack_->startScan();
  auto driver = stack_->newDriver();
  platform::MutexLock lock(mutex_);
  driver_ = std::move(driver);
}

std::shared_ptr<QVMEDevice> QVMKDeviceManager::currentDevice() {
  platform::MutexLock lock(mutex_);
  return device_;
}

// ---- connection ----

const std::vector<std::pair<std::string, std::string>>& QVMKDeviceManager::knownPeripherals() {
  static const std::vector<std::pair<std::string, std::string>> known = {
      {"C-ME30", "鲁维尔刷卡器"},
      {"TY", "TY刷卡器"},
  };
  return known;
}

bool QVMKDeviceManager::isPeripheralKnown(const std::string& name, const std::string&) {
  for (const auto& [fragment, label] : knownPeripherals())
    if (containsNoCase(name, fragment)) return true;
  return false;
}

std::string QVMKDeviceManager::knowNameFromName(const std::string& name, const std::string&) {
  for (const auto& [fragment, label] : knownPeripherals())
    if (containsNoCase(name, fragment)) return label + "(" + name + ")";
  return name;
}

bool QVMKDeviceManager::isDeviceConnected() {
  auto device = currentDevice();
  return device && device->isAlive();
}

bool QVMKDeviceManager::isDeviceFound() { return stack_ && !stack_->devices().empty(); }

void QVMKDeviceManager::forgetLostDevice(const std::string& uuid) {
  if (stack_) stack_->dropLostDevice(uuid);
}

void QVMKDeviceManager::connectWithCompletion(ConnectCompletion completion) {
  // Every result reaches the caller on main.
  ConnectCompletion wrapped = [completion](bool ok, std::optional<platform::Error> error, std::string name,
                                           std::string uuid) {
    if (!completion) return;
    platform::runOnMain([completion, ok, error = std::move(error), name = std::move(name), uuid = std::move(uuid)] {
      platform::log::debug("QVMKDeviceManager", "name==>" + name + "==uuid=>==" + uuid);
      completion(ok, error, name, uuid);
    });
  };
  if (isDeviceConnected()) {
    wrapped(true, std::nullopt, "", "");
    return;
  }
  // The Bluetooth state waits on a run loop and the found list may be asked
  // while the radio works: neither runs on main.
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  readerQueue()->async([weak, wrapped] {
    auto self = weak.lock();
    if (!self || !self->stack_) return wrapped(false, QVError::errorWithCode(-2, "当前设备不支持蓝牙"), "", "");
    switch (self->stack_->bluetoothState()) {
      case QVMEStack::kBluetoothOn:
        break;
      case QVMEStack::kBluetoothOff:
        return wrapped(false, QVError::errorWithCode(-1, "请打开蓝牙"), "", "");
      default:
        return wrapped(false, QVError::errorWithCode(-2, "当前设备不支持蓝牙"), "", "");
    }
    auto devices = self->stack_->devices();
    ConnectCompletion report = wrapped;
    if (devices.empty()) {
      // A reader switched on a moment ago has not been heard yet: listen a
      // while before telling the merchant there is none. The search's
      // loading toast goes just before the caller hears the result.
      devices = self->searchForDevices();
      report = [wrapped](bool ok, std::optional<platform::Error> error, std::string name, std::string uuid) {
        platform::runOnMain([] { QVToast::hideLoadingToast(); });
        wrapped(ok, std::move(error), std::move(name), std::move(uuid));
      };
    }
    if (devices.empty()) return report(false, QVError::errorWithCode(-2, "未搜索到设备，请确认刷卡器是否开启"), "", "");
    if (devices.size() >= 2) {
      platform::runOnMain([weak, devices, report] {
        if (auto manager = weak.lock()) manager->showChoiceSheet(devices, report);
      });
      return;
    }
    self->connectOnReaderQueue(devices, report, true);
  });
}

QVMKDeviceManager::Devices QVMKDeviceManager::searchForDevices() {
  platform::runOnMain([] { QVToast::showLoadingToastWithText(kSearchingText); });
  auto& clock = platform::Clock::current();
  const platform::TimeTicks deadline = clock.deadlineAfter(kSearchWindow);
  Devices devices;
  platform::MutexLock lock(searchMutex_);
  while (devices.empty() && !stopped_ && clock.ticks() < deadline) {
    // A sleep here once held a quit up until the window ran out: the quit
    // joins the reader queue's worker, which was still in the search.
    searchMutex_.awaitUntil([this] {
      searchMutex_.assertHeld();
      return stopped_;
    }, std::min(deadline, clock.deadlineAfter(kSearchPoll)));
    if (stopped_) return {};
    lock.unlock();
    devices = stack_->devices();
    lock.lock();
  }
  return devices;
}

void QVMKDeviceManager::connectWithUUIDs(const Devices& devices, ConnectCompletion completion, bool isAuto) {
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  ConnectCompletion wrapped = [completion](bool ok, std::optional<platform::Error> error, std::string name,
                                           std::string uuid) {
    if (!completion) return;
    platform::runOnMain([=] { completion(ok, error, name, uuid); });
  };
  if (devices.size() >= 2) {
    platform::runOnMain([weak, devices, wrapped] {
      if (auto manager = weak.lock()) manager->showChoiceSheet(devices, wrapped);
    });
    return;
  }
  readerQueue()->async([weak, devices, wrapped, isAuto] {
    if (auto self = weak.lock()) self->connectOnReaderQueue(devices, wrapped, isAuto);
  });
}

void QVMKDeviceManager::showChoiceSheet(const Devices& devices, const ConnectCompletion& completion) {
  auto sheet = std::make_shared<QVBlockActionSheet>(std::string());
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  for (const auto& [name, uuid] : devices) {
    const int index = sheet->addButtonWithTitle(knowNameFromName(name, uuid));
    Devices chosen = {{name, uuid}};
    sheet->setBlock(
        [weak, chosen, completion](QVBlockActionSheet&, int) {
          readerQueue()->async([weak, chosen, completion] {
            if (auto self = weak.lock()) self->connectOnReaderQueue(chosen, completion, false);
          });
        },
        index);
  }
  const int cancel = sheet->addButtonWithTitle("取消");
  sheet->setCancelButtonIndex(cancel);
  // Cancelling ends the connect: its caller hears, once, that nothing was
  // connected and no reader chosen, and is free to connect again. (Left
  // unanswered, a screen kept waiting for a link that never came.) The
  // merchant chose so: the error says it was a cancel, which no caller shows.
  sheet->setBlock(
      [completion](QVBlockActionSheet&, int) {
        QVToast::hideLoadingToast();
        if (completion) completion(false, QVError::errorWithCode(QVSwipeCardReaders::kErrorChoiceCancelled), "", "");
      },
      cancel);
  std::shared_ptr<platform::ui::View> view;
  if (auto window = QVApplication::sharedApplication()->window())
    if (auto root = window->rootViewController()) view = root->view();
  sheet->showInView(view);
}

void QVMKDeviceManager::connectOnReaderQueue(const Devices& devices, const ConnectCompletion& completion,
                                             bool isAuto) {
  std::shared_ptr<QVMEDevice> old;
  std::shared_ptr<QVMEDriver> driver;
  {
    platform::MutexLock lock(mutex_);
    // The reader before is let go of for the one chosen: from here on it is
    // not the manager's reader, so the close its end reports is no loss.
    old = std::exchange(device_, nullptr);
    connectedKsn_.clear();
    driver = driver_;
  }
  if (old) old->destroy();

  std::optional<platform::Error> error;
  std::string name, uuid;
  std::shared_ptr<QVMEDevice> device;
  if (!devices.empty()) {
    const auto& [entryName, entryUuid] = devices.front();
    if (isPeripheralKnown(entryName, entryUuid)) {
      if (driver) device = driver->connect(entryUuid, weak_from_this(), &error);
    } else {
      if (!isAuto) error = QVError::errorWithCode(-1, "请连接到正确的设备");
      name = entryName;
      uuid = entryUuid;
    }
  }
  // The CSN is read while still off main, so the registration form that
  // hears the connection gets it without a reader command.
  const std::string csn = device && !error ? device->deviceInfoCSN() : std::string();
  {
    platform::MutexLock lock(mutex_);
    device_ = device;
    connectedKsn_ = csn;
  }
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  platform::runOnMain([weak, completion, error, device, name, uuid] {
    auto self = weak.lock();
    if (!error && device) {
      QVToast::showWithText("设备已连接");
      platform::NotificationCenter::defaultCenter().post(QVMKDeviceDidConnectNotification, self.get());
      platform::log::debug("QVMKDeviceManager", "deviceName==>" + name + "==deviceUUID=>==" + uuid);
      if (completion) completion(true, std::nullopt, name, uuid);
      return;
    }
    std::string text = error ? error->localizedDescription() : std::string();
    if (!error || !error->userInfo.contains("NSLocalizedDescription")) text.clear();
    platform::log::debug("QVMKDeviceManager", "deviceName==>" + name + "==deviceUUID=>==" + uuid);
    if (completion) completion(false, notConnectedError(text), name, uuid);
  });
}

void QVMKDeviceManager::onConnectionClosed(const QVMEDevice* device) {
  {
    platform::MutexLock lock(mutex_);
    // The close of a reader the manager let go of for another one chosen
    // (its own end, asked for) leaves the reader chosen, and says nothing:
    // the merchant would take it for the loss of the reader chosen.
    if (device && device != device_.get()) return;
    device_.reset();
    connectedKsn_.clear();
  }
  QVToast::showWithText(kDisconnectedText);
  platform::NotificationCenter::defaultCenter().post(QVMKDeviceDidDisconnectNotification, this);
}

std::string QVMKDeviceManager::connectedKsn() {
  std::shared_ptr<QVMEDevice> device;
  std::string csn;
  {
    platform::MutexLock lock(mutex_);
    device = device_;
    csn = connectedKsn_;
  }
  // The reader is asked without the lock: it is another object's state.
  return device && device->isAlive() ? csn : std::string();
}

std::string QVMKDeviceManager::ksn() {
  auto device = currentDevice();
  return device ? device->deviceInfoCSN() : std::string();
}

void QVMKDeviceManager::ksn(TextCompletion completion) {
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  readerQueue()->async([weak, completion] {
    auto self = weak.lock();
    std::string value = self ? self->ksn() : std::string();
    if (completion) platform::runOnMain([completion, value] { completion(value); });
  });
}

// ---- card read ----

std::string QVMKDeviceManager::maskedCardNoWithOrigin(const std::string& cardNo) { return QVCardNumber::masked(cardNo); }

std::shared_ptr<QVSwipeResult> QVMKDeviceManager::failure(int64_t code, const std::string& text) {
  auto result = std::make_shared<QVSwipeResult>();
  result->error = QVError::errorWithCode(code, text);
  return result;
}

void QVMKDeviceManager::display(const std::shared_ptr<ReadContext>& read, const std::string& text) {
  if (!read->lcd) return;
  read->lcd->clearScreen();
  read->lcd->drawWithWords(text, 5);
}

void QVMKDeviceManager::swipeCardWithAmount(const std::string& amount, SwipeCompletion completion) {
  auto read = std::make_shared<ReadContext>();
  read->amount = amount;
  read->device = currentDevice();
  // A read cut short by the lost link (the card reader's open, the PIN, the
  // chip's dialogue) fails like any other, and the screen shows the failure
  // with its code. The close event says the reader is gone, but it comes to
  // main from the stack's own thread, at times before the failure, which then
  // stays on screen. So the read says it last itself, on main, in the one
  // task that shows the failure: the stack marks the link closed before it
  // sends the close event, so a reader found dead there has either had its
  // close event told already or will have it told next. A read that failed
  // by itself as the link dropped is no different.
  read->completion = [completion, device = read->device](std::shared_ptr<QVSwipeResult> result) {
    platform::runOnMain([completion, device, result] {
      if (completion) completion(result);
      if (result && result->error && device && !device->isAlive()) QVToast::showWithText(kDisconnectedText);
    });
  };
  if (read->device) {
    read->lcd = read->device->lcd();
    read->swiper = read->device->swiper();
    read->cardReader = read->device->cardReader();
  }
  if (!read->swiper && !read->cardReader) {
    read->completion(failure(read->lcd ? 106 : 107, "设备驱动无法初始化"));
    return;
  }
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  readerQueue()->async([weak, read] {
    if (auto self = weak.lock()) self->runRead(read);
  });
}

void QVMKDeviceManager::runRead(const std::shared_ptr<ReadContext>& read) {
  read->started = platform::Clock::current().ticks();
  if (read->cardReader) readThroughCardReader(read);
  else readThroughSwiper(read);
}

void QVMKDeviceManager::readThroughCardReader(const std::shared_ptr<ReadContext>& read) {
  const std::string prompt =
      read->amount.empty() ? "请刷卡或者插入IC卡" : "输入金额为: " + read->amount + ", 请刷卡或者插入IC卡";
  const auto types = read->cardReader->openCardReader({kQVMECardStripe, kQVMECardChip}, prompt, kReadTimeout);
  if (types.empty()) {
    read->cardReader->cancelCardRead();
    display(read, "刷卡失败");
    return read->completion(failure(200, "无法打开设备中的读卡模块"));
  }
  if (types.size() >= 2) {
    read->cardReader->cancelCardRead();
    display(read, "请不要同时使用多种类型的卡");
    return read->completion(failure(300, "设备打开了过多的读卡模块"));
  }
  if (types.front() == kQVMECardChip) return startEmv(read);
  if (types.front() != kQVMECardStripe || !read->swiper) return read->completion(failure(400, kDeviceErrorText));

  auto swipe = read->swiper->readEncryptResult({2, 4}, kTrackKeySlot, kUnionPayModel);
  read->cardReader->closeCardReader();
  read->swiper->closeSwiper();
  if (!swipe) return read->completion(failure(400, kDeviceErrorText));
  if (swipe->rsltType != 0) return read->completion(failure(400 + swipe->rsltType, kDeviceErrorText));
  finishStripe(read, *swipe);
}

void QVMKDeviceManager::readThroughSwiper(const std::shared_ptr<ReadContext>& read) {
  display(read, read->amount.empty() ? "请刷卡" : "输入金额为: " + read->amount + ", 请刷卡");
  if (!read->swiper->checkOpenSwiper(kReadTimeout)) {
    display(read, "读卡失败");
    return read->completion(failure(400, kDeviceErrorText));
  }
  auto swipe = read->swiper->readSimposResult({2, 4}, 0, kDukptTrackKeySlot, kDukptModel);
  read->swiper->closeSwiper();
  if (!swipe) {
    display(read, "读卡失败");
    return read->completion(failure(400, kDeviceErrorText));
  }
  if (swipe->rsltType != 0) {
    display(read, "读卡失败");
    // Without an account number there is nothing to sell: 501, a code of ours.
    if (swipe->acctId.empty()) return read->completion(failure(kErrorNoAccount, kDeviceErrorText));
    return read->completion(failure(400 + swipe->rsltType, kDeviceErrorText));
  }
  finishStripe(read, *swipe);
}

void QVMKDeviceManager::finishStripe(const std::shared_ptr<ReadContext>& read, const QVMESwipeResult& swipe) {
  auto result = std::make_shared<QVSwipeResult>();
  result->cardType = 0;
  result->accountHash = swipe.identityHash;
  result->cardNo = swipe.acctId;
  result->maskedPAN = maskedCardNoWithOrigin(swipe.acctId);
  result->ksn = ksn();
  result->firstTrackString = bytesText(swipe.firstTrackData);
  result->secondTrackString = bytesText(swipe.secondTrackData);
  result->thirdTrackString = bytesText(swipe.thirdTrackData);

  const double spent = platform::toSeconds(platform::Clock::current().ticks() - read->started);
  const std::string pin =
      readPasswordWithAccountHash(swipe.identityHash, kReadTimeout - spent, "读卡成功，请输入交易密码:");
  if (pin.empty()) {
    display(read, "读取交易密码失败");
    return read->completion(failure(502, kDeviceErrorText));
  }
  display(read, "密码输入完成");
  result->cardPwd = pin;
  read->completion(result);
}

std::string QVMKDeviceManager::readPasswordWithAccountHash(const std::string& accountHash, double timeoutSeconds,
                                                           const std::string& displayContent) {
  // The reader takes whole seconds; under one second left no entry starts.
  if (!(timeoutSeconds >= 1)) return "";
  auto device = currentDevice();
  auto pinInput = device ? device->pinInput() : nullptr;
  if (!pinInput) return "";
  QVMEPinInputRequest request;
  request.workingKeyIndex = kPinKeySlot;
  request.pinManageType = 0;
  request.acctInputType = 1;
  request.acctSymbol = accountHash;
  request.inputMaxLen = kPinMaxLen;
  request.pinPadding = pinPadding();
  request.isEnterEnabled = true;
  request.displayContent = displayContent;
  request.timeoutSeconds = static_cast<int32_t>(std::min(timeoutSeconds, 255.0));
  return lowerHex(pinInput->startPinInput(request));
}

// ---- EMV ----

void QVMKDeviceManager::startEmv(const std::shared_ptr<ReadContext>& read) {
  auto emv = read->device->emvModule();
  if (!emv) {
    // A chip card on a reader without EMV: nothing can read it.
    read->cardReader->closeCardReader();
    return read->completion(failure(kErrorNoEmvModule, kDeviceErrorText));
  }
  QVMEOnlinePinConfig config;
  config.workingKeyIndex = kPinKeySlot;
  config.pinManageType = 0;
  config.pinPadding = pinPadding();
  config.displayContent = "请输入交易密码:";
  config.timeoutSeconds = kReadTimeout;
  config.inputMaxLen = kPinMaxLen;
  config.isEnterEnabled = true;
  emv->setOnlinePinConfig(config);
  {
    platform::MutexLock lock(mutex_);
    emvModule_ = emv;
    swipeHanlder_ = read->completion;
  }
  auto controller = emv->emvTransController(weak_from_this());
  if (!controller) return endEmv(failure(800, "emv发回了Error错误码"));
  {
    platform::MutexLock lock(mutex_);
    emvController_ = controller;
  }
  controller->startEmv(read->amount.empty() ? "0" : read->amount, false);
}

void QVMKDeviceManager::endEmv(const std::optional<std::shared_ptr<QVSwipeResult>>& result) {
  SwipeCompletion handler;
  std::shared_ptr<QVMEEmvController> controller;  // let go outside the lock
  {
    platform::MutexLock lock(mutex_);
    handler = std::move(swipeHanlder_);
    swipeHanlder_ = nullptr;
    emvModule_.reset();
    controller = std::move(emvController_);
  }
  // Let go off the controller's own queue, which may be the one calling here.
  if (controller) readerQueue()->async([controller] {});
  if (handler && result) handler(*result);
}

// A request this configuration never makes: the transaction is cancelled
// (a reader command, on the reader queue) and the read reports nothing.
void QVMKDeviceManager::refuseEmvRequest(const std::string& text) {
  platform::runOnMain([text] { QVToast::showWithText(text); });
  std::shared_ptr<QVMEEmvController> controller;
  {
    platform::MutexLock lock(mutex_);
    controller = emvController_;
  }
  endEmv(std::nullopt);
  if (controller) readerQueue()->async([controller] { controller->cancelEmv(); });
}

void QVMKDeviceManager::onRequestSelectApplication(QVMEEmvController&) {
  refuseEmvRequest("错误的事件返回，不可能要求应用选择！");
}

void QVMKDeviceManager::onRequestTransferConfirm(QVMEEmvController&) {
  refuseEmvRequest("错误的事件返回，不可能要求交易确认！");
}

void QVMKDeviceManager::onRequestPinEntry(QVMEEmvController&) {
  refuseEmvRequest("错误的事件返回，不可能要求密码输入！");
}

void QVMKDeviceManager::onRequestOnline(QVMEEmvController&, const QVMEEmvRecord&) {
  // Approved at once, before any server contact; the server decides the sale.
  // The rest of the card's dialogue runs on the caller's thread, and it is
  // reader commands: it goes on the reader queue, where no other command can
  // overlap it.
  std::shared_ptr<QVMEEmvController> controller;
  {
    platform::MutexLock lock(mutex_);
    controller = emvController_;
  }
  if (controller) readerQueue()->async([controller] { controller->secondIssuance("00"); });
}

std::shared_ptr<QVSwipeResult> QVMKDeviceManager::chipResult(const QVMEEmvRecord& record) {
  auto result = std::make_shared<QVSwipeResult>();
  result->cardType = 1;
  result->cardNo = record.cardNo;
  result->maskedPAN = maskedCardNoWithOrigin(record.cardNo);
  result->cardPwd = lowerHex(record.onLinePin);
  result->ksn = ksn();
  auto device = currentDevice();
  if (auto swiper = device ? device->swiper() : nullptr) {
    auto track = swiper->readEncryptResult({kChipTrack2ReadModel}, kTrackKeySlot, kUnionPayModel);
    if (track && track->rsltType == 0) {
      std::string text = bytesText(track->secondTrackData);
      std::replace(text.begin(), text.end(), '=', 'D');
      result->secondTrackString = text + "F";
    }
  }
  if (record.packExternal) result->f55 = lowerHex(record.packExternal(l55Tags_));
  std::string sequence = record.cardSequenceNumber;
  if (sequence.size() < 3) sequence.insert(0, 3 - sequence.size(), '0');
  result->f23 = sequence;
  return result;
}

void QVMKDeviceManager::onEmvFinished(bool approved, const QVMEEmvRecord& record,
                                      const std::optional<platform::Error>&) {
  // The result takes the chip's track 2 and the CSN from the reader: on the
  // reader queue, after the dialogue that ended here.
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  readerQueue()->async([weak, approved, record] {
    auto self = weak.lock();
    if (!self) return;
    bool reading;
    {
      platform::MutexLock lock(self->mutex_);
      reading = static_cast<bool>(self->swipeHanlder_);
    }
    if (!reading) return self->endEmv(std::nullopt);
    // A card that declined its transaction gives no sale to send.
    if (!approved) return self->endEmv(failure(kErrorCardDeclined, kCardDeclinedText));
    self->endEmv(self->chipResult(record));
  });
}

void QVMKDeviceManager::onFallback(const QVMEEmvRecord&, const std::optional<platform::Error>& error) {
  const int64_t code = error ? error->code : 0;
  endEmv(failure(700 + code % 100, "emv发回了Fallback错误码"));
}

void QVMKDeviceManager::onError(QVMEEmvController&, const std::optional<platform::Error>& error) {
  const int64_t code = error ? error->code : 0;
  endEmv(failure(800 + code % 100, "emv发回了Error错误码"));
}

// ---- MAC ----

std::vector<uint8_t> QVMKDeviceManager::calcMac(const std::string& text) {
  auto device = currentDevice();
  auto pinInput = device ? device->pinInput() : nullptr;
  if (!pinInput) return {};
  return pinInput->calcMac(kMacKeySlot, std::vector<uint8_t>(text.begin(), text.end()), kMacAlgorithm);
}

void QVMKDeviceManager::calcMac(const std::string& text, BytesCompletion completion) {
  std::weak_ptr<QVMKDeviceManager> weak = weak_from_this();
  readerQueue()->async([weak, text, completion] {
    auto self = weak.lock();
    auto mac = self ? self->calcMac(text) : std::vector<uint8_t>();
    if (completion) platform::runOnMain([completion, mac] { completion(mac); });
  });
}

// ---- key and parameter loading ----

bool QVMKDeviceManager::updateRids(const std::vector<std::shared_ptr<QVRidResponse>>& rids) {
  if (rids.empty()) return true;
  auto device = currentDevice();
  auto emv = device ? device->emvModule() : nullptr;
  if (!emv) return false;
  for (const auto& bean : rids) {
    if (!bean || bean->ind.empty() || bean->hashAlg.empty() || bean->ridAlg.empty()) return false;
    QVMECAPublicKey key;
    key.index = intValue(bean->ind);
    key.hashAlgorithmIndicator = intValue(bean->hashAlg);
    key.publicKeyAlgorithmIndicator = intValue(bean->ridAlg);
    key.modulus = hexBytes(bean->modx);
    key.exponent = hexBytes(bean->idx);
    key.sha1CheckSum = hexBytes(bean->ck);
    key.expirationDate = bean->exp;
    if (!emv->addCAPublicKey(key, hexBytes(bean->rid))) return false;
  }
  return true;
}

bool QVMKDeviceManager::updateAids(const std::vector<std::shared_ptr<QVAidResponse>>& aids) {
  if (aids.empty()) return true;
  auto device = currentDevice();
  auto emv = device ? device->emvModule() : nullptr;
  if (!emv) return false;
  for (const auto& bean : aids) {
    if (!bean || bean->asi.empty() || bean->thresholdVal.empty() || bean->thresholdPercent.empty() ||
        bean->onlinePin.empty())
      return false;
    QVMEAIDConfig config;
    config.aid = hexBytes(bean->aid);
    config.appSelectIndicator = intValue(bean->asi);
    config.appVersionNumberTerminal = hexBytes(bean->ver);
    config.tacDefault = hexBytes(bean->tacDefault);
    config.tacOnLine = hexBytes(bean->tacOnline);
    config.tacDenial = hexBytes(bean->tacDeninal);
    config.terminalFloorLimit = hexBytes(bean->floorLimit);
    config.thresholdValueForBiasedRandomSelection = hexBytes(bean->threshold);
    config.maxTargetPercentageForBiasedRandomSelection = intValue(bean->thresholdVal);
    config.targetPercentageForRandomSelection = intValue(bean->thresholdPercent);
    config.defaultDDOL = hexBytes(bean->ddol);
    config.onLinePinCapability = intValue(bean->onlinePin);
    config.ecTransLimit = hexBytes(bean->elecCashLimit);
    config.nciccOffLineFloorLimit = hexBytes(bean->nonContactOfflineLimit);
    config.nciccTransLimit = hexBytes(bean->nonContactLimit);
    config.nciccCVMLimit = hexBytes(bean->checkMethod);
    config.ecCapability = 0;
    config.coreConfigType = 1;
    if (!emv->addAID(config)) return false;
  }
  return true;
}

bool QVMKDeviceManager::updateMainKey(const std::shared_ptr<QVMasterKeyResponse>& masterKey) {
  if (!masterKey || masterKey->masterKey.size() < 40) return false;
  auto device = currentDevice();
  auto pinInput = device ? device->pinInput() : nullptr;
  if (!pinInput) return false;
  return pinInput->loadMasterKey(1, 1, hexBytes(masterKey->masterKey.substr(0, 32)));
}

bool QVMKDeviceManager::updateWorkKey(const std::shared_ptr<QVWorkKeyResponse>& workKey) {
  if (!workKey || workKey->macKey.size() < 24 || workKey->pinKey.size() < 24 || workKey->trackKey.size() < 24)
    return false;
  auto device = currentDevice();
  auto pinInput = device ? device->pinInput() : nullptr;
  if (!pinInput) return false;
  struct Load {
    const std::string* text;
    int32_t type;
    int32_t slot;
  };
  for (const Load& load : {Load{&workKey->macKey, 2, kMacKeySlot}, Load{&workKey->pinKey, 1, kPinKeySlot},
                           Load{&workKey->trackKey, 0, kTrackKeySlot}}) {
    const auto check = lowerHex(pinInput->loadWorkingKey(load.type, 1, load.slot, hexBytes(load.text->substr(0, 16))));
    // A refused key shows as a missing or different check value.
    if (check.rfind(lower(load.text->substr(16, 8)), 0) != 0) return false;
  }
  return true;
}

namespace {

template <typename Sync>
void loadOnReaderQueue(std::weak_ptr<QVMKDeviceManager> weak, Sync sync, QVMKDeviceManager::LoadCompletion completion) {
  QVMKDeviceManager::readerQueue()->async([weak, sync = std::move(sync), completion] {
    auto self = weak.lock();
    const bool ok = self && sync(*self);
    if (completion) platform::runOnMain([completion, ok] { completion(ok); });
  });
}

}  // namespace

void QVMKDeviceManager::updateRids(std::vector<std::shared_ptr<QVRidResponse>> rids, LoadCompletion completion) {
  loadOnReaderQueue(weak_from_this(), [rids](QVMKDeviceManager& m) { return m.updateRids(rids); }, completion);
}

void QVMKDeviceManager::updateAids(std::vector<std::shared_ptr<QVAidResponse>> aids, LoadCompletion completion) {
  loadOnReaderQueue(weak_from_this(), [aids](QVMKDeviceManager& m) { return m.updateAids(aids); }, completion);
}

void QVMKDeviceManager::updateMainKey(std::shared_ptr<QVMasterKeyResponse> masterKey, LoadCompletion completion) {
  loadOnReaderQueue(weak_from_this(), [masterKey](QVMKDeviceManager& m) { return m.updateMainKey(masterKey); },
                    completion);
}

void QVMKDeviceManager::updateWorkKey(std::shared_ptr<QVWorkKeyResponse> workKey, LoadCompletion completion) {
  loadOnReaderQueue(weak_from_this(), [workKey](QVMKDeviceManager& m) { return m.updateWorkKey(workKey); },
                    completion);
}
