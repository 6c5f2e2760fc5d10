#include "app/payment/QVSwipeCardReaders.h"

#include "platform/foundation/dispatch.h"
#include "platform/foundation/single_instance.h"
#include "readers/ostrel/ostrel_communication_manager.h"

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

void QVSwipeCardReaders::openOstrel(const std::string&, int, std::weak_ptr<CommunicationCallBack>,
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

void QVStackCardReaders::openOstrel(const std::string& uuid, int timeoutMs,
                                    std::weak_ptr<CommunicationCallBack> delegate,
                                    std::function<void(int)> completion) {
  ostrelQueue()->async([uuid, timeoutMs, delegate = std::move(delegate), completion = std::move(completion)] {
    const int result = OstrelCommunicationManagerBase::getInstance()->openDevice(uuid, delegate, timeoutMs);
    platform::DispatchQueue::main()->async([completion, result] {
      if (completion) completion(result);
    });
  });
}

void QVStackCardReaders::setOstrelDelegate(std::weak_ptr<CommunicationCallBack> delegate) {
  ostrelQueue()->async([delegate = std::move(delegate)] {
    auto manager = OstrelCommunicationManagerBase::getInstance();
    manager->setCommunication(delegate);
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
