#include "app/payment/QVSwipeCardReaders.h"

#include <cstring>
#include <utility>

#include "app/util/QVValueUtil.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "readers/ostrel/ostrel_communication_manager.h"
#include "readers/ostrel/ostrel_delegates.h"
#include "readers/ostrel/ostrel_result_data.h"

namespace {

platform::SingleInstance<QVSwipeCardReaders>& sharedReaders() {
  static platform::SingleInstance<QVSwipeCardReaders> readers("QVSwipeCardReaders");
  return readers;
}

platform::Error noDevice() {
  return platform::Error::withDescription(QVSwipeCardReaders::kErrorDomain, QVSwipeCardReaders::kErrorNoDevice,
                                          "未搜索到设备，请确认刷卡器是否开启");
}

}  // namespace

bool QVSwipeCardReaders::choiceCancelled(const std::optional<platform::Error>& error) {
  return error && error->domain == QVErrorDomain && error->code == kErrorChoiceCancelled;
}

void QVSwipeCardReaders::connectME(ConnectCompletion completion) {
  platform::DispatchQueue::main()->async([completion = std::move(completion)] {
    if (completion) completion(false, noDevice(), "", "");
  });
}

void QVSwipeCardReaders::swipeME(const std::optional<std::string>&, MESwipeCompletion completion) {
  platform::DispatchQueue::main()->async([completion = std::move(completion)] {
    if (completion) completion(nullptr);
  });
}

void QVSwipeCardReaders::calcMacME(const std::string&, MacCompletion completion) {
  platform::DispatchQueue::main()->async([completion = std::move(completion)] {
    if (completion) completion({});
  });
}

void QVSwipeCardReaders::connectZiriZav(const std::string&, const std::string&, ZiriZavConnectCompletion completion) {
  platform::DispatchQueue::main()->async([completion = std::move(completion)] {
    if (completion) completion(false, platform::Error::withDescription(kErrorDomain, kErrorNoDevice, ""));
  });
}

void QVSwipeCardReaders::swipeZiriZav(const std::string&, uint64_t, ZiriZavSwipeCompletion completion) {
  platform::DispatchQueue::main()->async([completion = std::move(completion)] {
    if (completion) completion(false, nullptr);
  });
}

void QVSwipeCardReaders::openOstrel(const std::string&, int, std::weak_ptr<QVOstrelListener>,
                                    std::function<void(int)> completion) {
  platform::DispatchQueue::main()->async([completion = std::move(completion)] {
    if (completion) completion(-1);
  });
}

// The app's calls into the Ostrel stack go through this one queue, in the
// order made: two opens (the settings screen's and the swipe screen's) never
// overlap, and a request made while the reader opens waits until it is open
// instead of finding no link.
std::shared_ptr<platform::DispatchQueue> QVStackCardReaders::ostrelQueue() {
  static const auto queue = platform::DispatchQueue::serial("kuvaro.app.ostrel");
  return queue;
}

namespace {

// The identifier of the reader the stack opened last: the one whose link a
// loss the stack reports was. Set on the Ostrel queue, read on main.
class OpenedReader {
 public:
  static OpenedReader& shared() {
    // Never destroyed: the Ostrel queue may still open while the process ends.
    static auto* const opened = new OpenedReader;
    return *opened;
  }
  void set(const std::string& uuid) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    uuid_ = uuid;
  }
  std::string get() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return uuid_;
  }

 private:
  mutable platform::Mutex mutex_;
  std::string uuid_ GUARDED_BY(mutex_);
};

template <size_t N>
void copyField(uint8_t (&to)[N], const uint8_t (&from)[N]) {
  std::memcpy(to, from, N);
}

// The stack's receiver for one delegate (or none): hands on the reports the
// screens use, on the stack's thread, the record copied during the call (the
// stack's record is valid only then, and so is the copy); the others it
// ignores, as every screen's receiver did. A loss of the link it also tells
// the readers in use, with or without a delegate.
class OstrelRelay : public CommunicationCallBack {
 public:
  explicit OstrelRelay(std::weak_ptr<QVOstrelListener> delegate) : delegate_(std::move(delegate)) {}

  void dataArrive(const OstrelResultData* record, int status) override {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (!record) return delegate->dataArrive(nullptr, status);
    QVOstrelRecord copy{};
    copyField(copy.rawFrame, record->rawFrame);
    copy.rawFrameLen = record->rawFrameLen;
    copy.status = record->status;
    copyField(copy.command, record->command);
    copyField(copy.psamno, record->psamno);
    copy.psamnoLen = record->psamnoLen;
    copyField(copy.cardPlaintext, record->cardPlaintext);
    copyField(copy.trackEncryption, record->trackEncryption);
    copy.trackEncryptionLen = record->trackEncryptionLen;
    copyField(copy.pin, record->pin);
    copy.pinLen = record->pinLen;
    copyField(copy.data55, record->data55);
    copy.data55Len = record->data55Len;
    copyField(copy.xulieData, record->xulieData);
    copy.xulieDataLen = record->xulieDataLen;
    copyField(copy.cardType, record->cardType);
    copy.cardTypeLen = record->cardTypeLen;
    delegate->dataArrive(&copy, status);
  }
  void onTimeout() override {
    if (auto delegate = delegate_.lock()) delegate->onTimeout();
  }
  void onWaitingForCardSwipe() override {
    if (auto delegate = delegate_.lock()) delegate->onWaitingForCardSwipe();
  }
  void onError(int64_t code, const std::string& message) override {
    const std::string lost = OpenedReader::shared().get();
    auto readers = std::dynamic_pointer_cast<QVStackCardReaders>(QVSwipeCardReaders::shared());
    if (readers && !lost.empty()) readers->ostrelReaderLost(lost);
    if (auto delegate = delegate_.lock()) delegate->onError(code, message);
  }
  void EmvOperationWaitiing() override {}
  void onICResponse(int, const std::string&, const std::string&) override {}
  void onLoadParam(const std::string&) override {}
  void onDeviceKind(int) override {}
  void closeOk() override {}
  void onGetKsnCompleted(const std::string&) override {}
  void onGetKsnAndVersionCompleted(const std::vector<std::string>&) override {}
  void onDecodeCompleted(const std::string&, const OstrelDecodeCompleted&) override {}

 private:
  const std::weak_ptr<QVOstrelListener> delegate_;
};

// Hands the stack a relay for the delegate through `handOver`; with no
// delegate too, so that a lost link is heard while no screen listens. The
// stack holds its receiver weakly, so the relay it hears is kept here until
// the next one has taken over: the stack reaches the delegate exactly while
// the delegate lives, as it would holding the delegate itself. On the Ostrel
// queue only, which every hand-over goes through.
void handOverRelay(const std::weak_ptr<QVOstrelListener>& delegate,
                   const std::function<void(std::weak_ptr<CommunicationCallBack>)>& handOver) {
  platform::assertOn(*QVStackCardReaders::ostrelQueue());
  // Never destroyed: the Ostrel queue may still hand over while the process ends.
  static auto* const heard = new std::shared_ptr<CommunicationCallBack>;
  std::shared_ptr<CommunicationCallBack> relay = std::make_shared<OstrelRelay>(delegate);
  // The one heard so far lives until the stack has let go of it.
  const auto previous = std::exchange(*heard, relay);
  handOver(relay);
}

}  // namespace

void QVStackCardReaders::openOstrel(const std::string& uuid, int timeoutMs, std::weak_ptr<QVOstrelListener> delegate,
                                    std::function<void(int)> completion) {
  ostrelQueue()->async([uuid, timeoutMs, delegate = std::move(delegate), completion = std::move(completion)] {
    int result = -1;
    handOverRelay(delegate, [&](std::weak_ptr<CommunicationCallBack> relay) {
      result = OstrelCommunicationManagerBase::getInstance()->openDevice(uuid, std::move(relay), timeoutMs);
    });
    if (result == 0) OpenedReader::shared().set(uuid);
    platform::DispatchQueue::main()->async([completion, result] {
      if (completion) completion(result);
    });
  });
}

void QVStackCardReaders::setOstrelDelegate(std::weak_ptr<QVOstrelListener> delegate) {
  ostrelQueue()->async([delegate = std::move(delegate)] {
    auto manager = OstrelCommunicationManagerBase::getInstance();
    handOverRelay(delegate, [&](std::weak_ptr<CommunicationCallBack> relay) { manager->setCommunication(relay); });
    manager->setDebug(1);
  });
}

void QVStackCardReaders::ostrelRequestKsn() {
  ostrelQueue()->async([] { OstrelCommunicationManagerBase::getInstance()->Request_GetExtKsn(); });
}

void QVStackCardReaders::ostrelReadCard(const std::string& cash, const std::vector<uint8_t>& random) {
  ostrelQueue()->async([cash, random] {
    // Mode 1, key indexes 1, 1, 1, control mode A7 69 00 00, no append data,
    // 30 seconds, the stack's default transaction information.
    static constexpr uint8_t kControlMode[] = {0xA7, 0x69, 0x00, 0x00};
    const std::vector<uint8_t> cashBytes(cash.begin(), cash.end());
    OstrelCommunicationManagerBase::getInstance()->stat_RezOvodur(1, 1, 1, 1, OstrelField(kControlMode),
                                                                  OstrelField(random), OstrelField(cashBytes),
                                                                  OstrelField(), 30, Transactioninfo());
  });
}

void QVStackCardReaders::ostrelPrint(const std::vector<std::string>& lines, int copies) {
  ostrelQueue()->async(
      [lines, copies] { OstrelCommunicationManagerBase::getInstance()->rmPrint3(lines, copies, 1000); });
}

void QVSwipeCardReaders::loadME(KeyLoad, std::function<void(bool)> completion) {
  platform::DispatchQueue::main()->async([completion = std::move(completion)] {
    if (completion) completion(false);
  });
}

std::shared_ptr<QVSwipeCardReaders> QVSwipeCardReaders::shared() { return sharedReaders().instance(); }

void QVSwipeCardReaders::setShared(std::shared_ptr<QVSwipeCardReaders> readers) {
  sharedReaders().exchange(std::move(readers));
}
