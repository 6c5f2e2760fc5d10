// The product's ZiriZav front behind QVWPADeviceManager's seam: the
// operations go to the shared ZiriZavController, and its delegate calls (on
// the main queue) come back to the manager.
#include "app/payment/QVWPADeviceManager.h"
#include "app/payment/QVWPADeviceManagerSeam.h"
#include "platform/bluetooth/central.h"
#include "readers/emv/core/ZiriZavController.h"

namespace {

// Adapter between the controller's delegate calls and the manager. Each override passes its
// arguments on, unchanged, to the manager method of the same meaning and does nothing else. The
// two using declarations keep the other overloads of those two names visible, because overriding
// one overload hides the rest of that name in a derived class.
class Delegate : public ZiriZavControllerDelegate {
 public:
  using ZiriZavControllerDelegate::onZiriZavBTv4Connected;
  using ZiriZavControllerDelegate::onZiriZavReturnPinEntryResult;

  // The manager is held weakly, so this adapter never keeps a dropped manager alive.
  explicit Delegate(std::weak_ptr<QVWPADeviceManager> manager) : manager_(std::move(manager)) {}

  void onZiriZavBatteryLow(int32_t status) override { with([&](auto& m) { m.onBatteryLow(status); }); }
  void onZiriZavWaitingForCard(int32_t mode) override { with([&](auto& m) { m.onWaitingForCard(mode); }); }
  void onZiriZavReturnDeviceInfo(const Dict& info) override { with([&](auto& m) { m.onReturnDeviceInfo(info); }); }
  void onZiriZavReturnCheckCardResult(int32_t result, const Dict& data) override {
    with([&](auto& m) { m.onReturnCheckCardResult(result, data); });
  }
  void onZiriZavReturnCancelCheckCardResult(bool ok) override {
    with([&](auto& m) { m.onReturnCancelCheckCardResult(ok); });
  }
  void onZiriZavReturnBatchData(const std::string& tlv) override { with([&](auto& m) { m.onReturnBatchData(tlv); }); }
  void onZiriZavReturnTransactionResult(int32_t result, const Dict& data) override {
    with([&](auto& m) { m.onReturnTransactionResult(result, data); });
  }
  void onZiriZavReturnPinEntryResult(int32_t result, const Dict& data) override {
    with([&](auto& m) { m.onReturnPinEntryResult(result, data); });
  }
  void onZiriZavError(int32_t error, const std::string& message) override {
    with([&](auto& m) { m.onError(error, message); });
  }
  void onZiriZavRequestSelectApplication(const Arr& applications) override {
    with([&](auto& m) { m.onRequestSelectApplication(applications); });
  }
  void onZiriZavRequestCheckServerConnectivity() override {
    with([](auto& m) { m.onRequestCheckServerConnectivity(); });
  }
  void onZiriZavRequestOnlineProcess(const std::string& tlv) override {
    with([&](auto& m) { m.onRequestOnlineProcess(tlv); });
  }
  void onZiriZavRequestFinalConfirm() override { with([](auto& m) { m.onRequestFinalConfirm(); }); }
  void onZiriZavRequestSetAmount() override { with([](auto& m) { m.onRequestSetAmount(); }); }
  void onZiriZavReturnEmvCardDataResult(const std::string& tlv) override {
    with([&](auto& m) { m.onReturnEmvCardDataResult(tlv); });
  }
  void onZiriZavBTv4DeviceListRefresh(const Arr& devices) override {
    with([&](auto& m) { m.onBTv4DeviceListRefresh(devices); });
  }
  // Both overloads of the connected report reach the manager: the one without a peripheral calls
  // onBTv4Connected(), the other passes the peripheral.
  void onZiriZavBTv4Connected() override { with([](auto& m) { m.onBTv4Connected(); }); }
  void onZiriZavBTv4Connected(const platform::Value& peripheral) override {
    with([&](auto& m) { m.onBTv4Connected(peripheral); });
  }
  void onZiriZavBTv4Disconnected() override { with([](auto& m) { m.onBTv4Disconnected(); }); }
  void onZiriZavBTv4ConnectTimeout() override { with([](auto& m) { m.onBTv4ConnectTimeout(); }); }

 private:
  template <typename Fn>
  void with(Fn fn) {
    // The weak pointer is locked again on each report. Once the manager is gone, the report is
    // dropped unanswered. While it runs, the locked pointer keeps the manager alive even if the
    // call lets go of the manager's last other owner.
    if (auto m = manager_.lock()) fn(*m);
  }
  std::weak_ptr<QVWPADeviceManager> manager_;
};

// Forwards each seam operation to the shared controller. It converts arguments into the
// controller's value types where they differ, and otherwise adds no state beyond the delegate it
// keeps.
class Front : public QVZiriZavFront {
 public:
  // Each call makes a new Delegate, replaces delegate_ with it and hands it to the controller. The
  // Front's own reference keeps the current one alive for as long as the Front lives.
  void setDelegate(std::weak_ptr<QVWPADeviceManager> manager) override {
    // The front does not own its delegate: the adapter does.
    delegate_ = std::make_shared<Delegate>(std::move(manager));
    controller()->setDelegate(delegate_);
  }
  void scanBTv4(const std::vector<std::string>& names, int32_t timeout) override {
    controller()->scanBTv4(names, timeout);
  }
  void connectBTv4withUUID(const std::string& uuid, int32_t timeout) override {
    // The controller takes the identifier as a value, so the text is wrapped here.
    controller()->connectBTv4withUUID(platform::Value(uuid), timeout);
  }
  void disconnectBTv4() override {
    // The scan is stopped before the disconnect, so a scan started by scanBTv4 does not go on
    // after the reader is let go.
    controller()->stopScanBTv4();
    controller()->disconnectBTv4();
  }
  bool isDevicePresent() override { return controller()->isDevicePresent(); }
  // The front names the connected peripheral by its identifier text.
  bool isPeripheralConnected(const platform::Value& peripheral) override {
    // There are three cases. A peripheral object answers with its own state. Otherwise the
    // controller's answer is either text, which must equal the peripheral's text (for example "A1"
    // against "A1" gives true), or a flag, which counts only while a device is also present.
    if (auto p = std::dynamic_pointer_cast<platform::ble::Peripheral>(peripheral.object()))
      return p->state() == platform::ble::PeripheralState::Connected;
    const auto connected = controller()->isConnectedBTv4Device();
    if (connected.isString()) return connected.asString() == peripheral.asString();
    return connected.asBool() && controller()->isDevicePresent();
  }
  void getDeviceInfo() override { controller()->getDeviceInfo(); }
  void checkCard(const platform::Dictionary& input) override { controller()->checkCard(input); }
  void startEmvWithData(const platform::Dictionary& input) override { controller()->startEmvWithData(input); }
  void startPinEntry() override { controller()->startPinEntry(); }
  bool setAmount(const std::string& amount, const std::string& cashback, const std::string& currencyCode,
                 int32_t transactionType, const std::vector<int32_t>& characters) override {
    // Each character code becomes a 64-bit integer value. For example, {35} becomes a one-element
    // array holding 35.
    platform::Array glyphs;
    for (int32_t c : characters) glyphs.push_back(platform::Value(int64_t{c}));
    return controller()->setAmount(platform::Value(amount), platform::Value(cashback), platform::Value(currencyCode),
                                   transactionType, platform::Value(glyphs));
  }
  void cancelSelectApplication() override { controller()->cancelSelectApplication(); }
  void sendServerConnectivity(bool connected) override { controller()->sendServerConnectivity(connected); }
  platform::Dictionary decodeTlv(const std::string& tlv) override { return controller()->decodeTlv(tlv); }
  void sendOnlineProcessResult(const std::string& tlv) override { controller()->sendOnlineProcessResult(tlv); }
  void sendFinalConfirmResult(bool confirmed) override { controller()->sendFinalConfirmResult(confirmed); }

 private:
  // The shared controller is fetched on every call rather than kept, so each operation reaches
  // whatever instance sharedController returns at that moment.
  static std::shared_ptr<ZiriZavController> controller() { return ZiriZavController::sharedController(); }
  std::shared_ptr<Delegate> delegate_;
};

}  // namespace

// Each call makes a new Front. It reaches the manager only after setDelegate is called on it.
std::shared_ptr<QVZiriZavFront> QVZiriZavFront::real() { return std::make_shared<Front>(); }
