#pragma once
// The ME-series reader object and its module tables.
//
// The tables are process-wide: every new reader object registers its modules
// into them, so a lookup on any reader object answers the newest reader's
// module (and each module keeps its owner alive). An optional bundle
// property list "RIRUD-Config" may add or replace modules; its entries name
// classes of a closed registry (the module classes of this stack), never
// anything loaded from outside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLMEAppUpdate.h"

inline constexpr const char* kTeluvoMEExternal = "TELUVO_ME_EXTERNAL";

class NLMESeriesDevice : public NLAbstractDevice, public std::enable_shared_from_this<NLMESeriesDevice> {
 public:
  // The reader object over the executor, its modules registered.
  static std::shared_ptr<NLMESeriesDevice> initWithDeviceExecutor(std::shared_ptr<NLDeviceExecutor> executor);
  explicit NLMESeriesDevice(std::shared_ptr<NLDeviceExecutor> executor) : NLAbstractDevice(std::move(executor)) {}

  std::vector<int32_t> supportStandardModule() const override;
  std::shared_ptr<NLModule> standardModuleWithModuleType(int32_t type) const override;
  std::vector<std::string> supportExModule() const override;
  std::shared_ptr<NLModule> exModuleWithModuleType(const std::string& name) const override;

  std::shared_ptr<NLDeviceInfo> deviceInfo() override;
  std::shared_ptr<NLME11DeviceInfo> vu11DeviceInfo() override;
  std::shared_ptr<NLBatteryDetail> batteryInfo() override;
  std::optional<platform::Date> deviceDate() override;
  void setDeviceDate(platform::Date date) override;
  // The reader's parameters under the tags (5 s): the reply's list (empty
  // when it carries none), nullptr without a reply of that kind.
  std::shared_ptr<TLVPackage> deviceParamsWithTags(const std::vector<int32_t>& tags);
  // Sends the packed list, one element per parameter (9 s); the reply is ignored.
  void setDeviceParams(const TLVPackage& params);
  void registerInitiativeListener(std::shared_ptr<NLDeviceEventListener> listener) override;

  // Application updates (see NLMEAppUpdate): progress form, and the form with
  // an error that ends the connection afterwards. Firmware updates do nothing.
  bool updateAppWithInputStream(NLInputStream& stream, int32_t fileSize, bool isForce,
                                const NLMEAppUpdate::Progress& block) {
    return NLMEAppUpdate(shared_from_this()).updateAppWithInputStream(stream, fileSize, isForce, block);
  }
  void updateAppWithInputStream(NLInputStream& stream, NLErrorPtr* error) {
    NLMEAppUpdate(shared_from_this()).updateAppWithInputStream(stream, error);
  }
  void updateFirmwareWithInputStream(NLInputStream&, NLErrorPtr*) {}

  // The module classes a property list may name, by class name: each makes a
  // module without owner.
  using ModuleFactory = std::function<std::shared_ptr<NLModule>()>;
  static const std::vector<std::pair<std::string, ModuleFactory>>& moduleClassRegistry();

  // Tests only: empties both module tables.
  static void resetForTesting();

 private:
  void initModule();
  void loadStandardModulesFromConfigFile();
};

// Hands the reader's own menu choices (A111 frames the reader sends
// unasked) to the caller's listener as NLDeviceMenuEvent, on the thread that
// delivers them. Its id is fixed when it is made.
class NLMenuDirectMessageListener : public NLDirectMessageListener {
 public:
  // The caller's listener is not kept alive by this one.
  explicit NLMenuDirectMessageListener(std::shared_ptr<NLDeviceEventListener> initiativeListener);
  static std::shared_ptr<NLMenuDirectMessageListener> initWithInitiativeListener(
      std::shared_ptr<NLDeviceEventListener> initiativeListener) {
    return std::make_shared<NLMenuDirectMessageListener>(std::move(initiativeListener));
  }
  std::string ListenerId() const override { return listenerId_; }
  const platform::ClassInfo* ListenerCommandClass() const override;
  void notify(std::shared_ptr<NLDeviceResponse> response) override;

 private:
  std::weak_ptr<NLDeviceEventListener> initiativeListener_;
  std::string listenerId_;
};

// Makes the menu event of a menu reply: key code and eCode.
class NLDeviceMenuEventMaker : public NLEventMaker {
 public:
  std::shared_ptr<NLDeviceEvent> makeEvent(std::shared_ptr<NLDeviceResponse> response) override;
};
