#include "app/payment/QVMKDeviceManagerSetup.h"

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVReaderBridges.h"
#include "app/payment/QVWPADeviceManager.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"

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
