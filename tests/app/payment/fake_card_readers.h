#pragma once
// A fake of the card screens' readers: completions come on main, as the
// reader bridges deliver them; what the screens asked is kept.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVWPADeviceManager.h"
#include "platform/foundation/dispatch.h"

namespace paymenttest {

class FakeReaders : public QVSwipeCardReaders {
 public:
  // ME-series.
  bool meConnects = true;
  std::string meName, meUuid;
  std::shared_ptr<QVSwipeResult> meRead;
  std::vector<std::optional<std::string>> meAmounts;
  std::vector<std::string> macInputs;
  std::vector<uint8_t> mac = {0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02, 0x03, 0x04};
  // ZiriZav.
  std::vector<std::pair<std::string, std::string>> zirizavConnects;
  // A ZiriZav link that does not come up: the failure's text (which may be
  // empty).
  std::optional<std::string> zirizavConnectError;
  // A ZiriZav link that takes its time: it ends when the test calls it.
  bool holdZiriZavConnect = false;
  ZiriZavConnectCompletion heldZiriZavConnect;
  std::shared_ptr<QVSwipeResult> zirizavRead;
  std::vector<std::pair<std::string, uint64_t>> zirizavSwipes;
  int disconnects = 0;
  // ME-series keys: whether a reader is live, and what each load answers.
  bool meLive = false;
  std::map<KeyLoad, bool> loads;
  std::vector<KeyLoad> loaded;
  // Ostrel.
  std::vector<int> openTimeouts;

  // A failed connection: the error's text, and the name of a reader that is
  // there but not an ME-series one.
  std::string meErrorText;
  void connectME(ConnectCompletion completion) override {
    later([=, this] {
      if (meConnects) completion(true, std::nullopt, meName, meUuid);
      else completion(false, platform::Error::withDescription("QVErrorDomain", 3, meErrorText), meName, meUuid);
    });
  }
  void swipeME(const std::optional<std::string>& amount, MESwipeCompletion completion) override {
    meAmounts.push_back(amount);
    later([=, this] { completion(meRead); });
  }
  void calcMacME(const std::string& text, MacCompletion completion) override {
    macInputs.push_back(text);
    later([=, this] { completion(mac); });
  }
  void connectZiriZav(const std::string& name, const std::string& uuid,
                      ZiriZavConnectCompletion completion) override {
    zirizavConnects.emplace_back(name, uuid);
    const bool known = QVWPADeviceManager::isPeripheralKnown(name);
    if (known && holdZiriZavConnect) {
      heldZiriZavConnect = std::move(completion);
      return;
    }
    if (known && zirizavConnectError) {
      const auto error = platform::Error::withDescription("QVErrorDomain", -3, *zirizavConnectError);
      later([=] { completion(false, error); });
      return;
    }
    later([=] { completion(known, std::nullopt); });
  }
  void swipeZiriZav(const std::string& amount, uint64_t kind, ZiriZavSwipeCompletion completion) override {
    zirizavSwipes.emplace_back(amount, kind);
    later([=, this] { completion(zirizavRead && !zirizavRead->error, zirizavRead); });
  }
  void disconnectZiriZav() override { ++disconnects; }
  bool isMEConnected() override { return meLive; }
  void loadME(KeyLoad what, std::function<void(bool)> completion) override {
    loaded.push_back(what);
    const bool ok = loads.count(what) ? loads[what] : true;
    later([=] { completion(ok); });
  }
  void openOstrel(const std::string&, int timeoutMs, std::weak_ptr<QVOstrelListener>,
                  std::function<void(int)> completion) override {
    openTimeouts.push_back(timeoutMs);
    later([=] { completion(0); });
  }
  void setOstrelDelegate(std::weak_ptr<QVOstrelListener>) override {}

 private:
  static void later(std::function<void()> fn) { platform::DispatchQueue::main()->async(std::move(fn)); }
};

}  // namespace paymenttest
