// The card screens' readers in the app: the reader bridges' managers (the
// ME-series and ZiriZav readers, the key store) and the Ostrel stack behind
// the screens' contract.

#include "app/payment/QVKeyManager.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVWPADeviceManager.h"

namespace {

class QVBridgeCardReaders : public QVStackCardReaders {
 public:
  void connectME(ConnectCompletion completion) override {
    QVMKDeviceManager::defaultManager()->connectWithCompletion(std::move(completion));
  }
  void swipeME(const std::optional<std::string>& amount, MESwipeCompletion completion) override {
    QVMKDeviceManager::defaultManager()->swipeCardWithAmount(amount.value_or(""), std::move(completion));
  }
  void calcMacME(const std::string& text, MacCompletion completion) override {
    QVMKDeviceManager::defaultManager()->calcMac(text, std::move(completion));
  }
  void connectZiriZav(const std::string& name, const std::string& uuid,
                      ZiriZavConnectCompletion completion) override {
    QVWPADeviceManager::defaultManager()->connectWithCompletion(name, uuid, std::move(completion));
  }
  void swipeZiriZav(const std::string& amount, uint64_t kind, ZiriZavSwipeCompletion completion) override {
    QVWPADeviceManager::defaultManager()->swipeCardWithAmount(amount, kind, std::move(completion));
  }
  // Through the manager, which then knows that the link it has is going.
  void disconnectZiriZav() override { QVWPADeviceManager::defaultManager()->disconnectBTv4(); }
  bool isMEConnected() override { return QVMKDeviceManager::defaultManager()->isDeviceConnected(); }
  // The Ostrel reader was found by the ME-series manager's search.
  void ostrelReaderLost(const std::string& uuid) override {
    QVMKDeviceManager::defaultManager()->forgetLostDevice(uuid);
  }

  void loadME(KeyLoad what, std::function<void(bool)> completion) override {
    auto keys = QVKeyManager::defaultManager();
    auto reader = QVMKDeviceManager::defaultManager();
    switch (what) {
      case KeyLoad::rids:
        keys->loadRidsWithCompletion([keys, reader, completion](bool ok, std::optional<platform::Error>) {
          if (!ok) return completion(false);
          reader->updateRids(keys->rids(), completion);
        });
        break;
      case KeyLoad::aids:
        keys->loadAidsWithCompletion([keys, reader, completion](bool ok, std::optional<platform::Error>) {
          if (!ok) return completion(false);
          reader->updateAids(keys->aids(), completion);
        });
        break;
      case KeyLoad::masterKey:
      case KeyLoad::workKey:
        // The reader's serial, read when the row is tapped.
        reader->ksn([keys, reader, what, completion](std::string ksn) {
          auto loaded = [keys, reader, what, completion](bool ok, std::optional<platform::Error>) {
            if (!ok) return completion(false);
            if (what == KeyLoad::masterKey) reader->updateMainKey(keys->masterKey(), completion);
            else reader->updateWorkKey(keys->workKey(), completion);
          };
          if (what == KeyLoad::masterKey) keys->loadMasterKeyWithKsn(ksn, loaded);
          else keys->loadWorkKeyWithKsn(ksn, loaded);
        });
        break;
    }
  }
};

}  // namespace

void QVSwipeCardReaders::installInApp() { setShared(std::make_shared<QVBridgeCardReaders>()); }
