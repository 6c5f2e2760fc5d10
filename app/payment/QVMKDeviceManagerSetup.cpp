#include "app/payment/QVMKDeviceManagerSetup.h"

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVReaderBridges.h"
#include "app/payment/QVWPADeviceManager.h"
#include "MTypeSDK/RIRUD/NLAudioPort.h"
#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "MTypeSDK/RIRUD/NLTimers.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "readers/ostrel/ostrel_communication_manager.h"
#include "readers/ostrel/vcom.h"

namespace {

// The registration form's view of the two managers.
class ManagerBridges : public QVReaderBridges {
 public:
  void connectMEReader(ConnectCompletion completion) override {
    QVMKDeviceManager::defaultManager()->connectWithCompletion(std::move(completion));
  }
  std::optional<std::string> meReaderKsn() const override {
    auto ksn = QVMKDeviceManager::defaultManager()->connectedKsn();
    if (ksn.empty()) return std::nullopt;
    return ksn;
  }
  void connectZiriZavReader(const std::string& name, const std::string& uuid, ZiriZavCompletion completion) override {
    QVWPADeviceManager::defaultManager()->connectWithCompletion(name, uuid, std::move(completion));
  }
};

}  // namespace

std::shared_ptr<QVReaderBridges> QVMKDeviceManager::makeReaderBridges() { return std::make_shared<ManagerBridges>(); }

void QVSetUpReaderManagers() {
  installEmvReaderStack();
  if (!std::dynamic_pointer_cast<ManagerBridges>(QVReaderBridges::shared()))
    QVReaderBridges::setShared(QVMKDeviceManager::makeReaderBridges());
}

void QVStartMKDeviceManager() {
  QVSetUpReaderManagers();
  QVMKDeviceManager::defaultManager()->start();
}

void QVStartWPADeviceManager() {
  // The EMV core reaches a ZiriZav reader only through a transport that does
  // the link work, and reads a sale's replies only with the sale decoder.
  QVSetUpReaderManagers();
  installEmvReaderProductLink();
  QVWPADeviceManager::defaultManager()->scanBTv4();
}

void QVStopReaderStacks() {
  NLCentralManager::stopForExit();
  NLAudioPort::stopForExit();
  // The paced writes' timers last: the links they write into are closed.
  NLTimer::stopForExit();
  stopEmvReaderStack();
  OstrelCommunicationManagerBase::stopForExit();
  vcom::stopForExit();
}
