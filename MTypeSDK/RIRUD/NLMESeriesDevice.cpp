/*
 * Registers each reader object's modules into two process-wide tables and answers the reader's own
 * queries by sending commands through its executor. One table is keyed by module type and the
 * other by name; the queries cover information, battery, clock and parameters.
 * initWithDeviceExecutor makes the reader and then runs initModule, which puts in the built-in
 * modules, then the property-list ones, then the external module. Every table read and write takes
 * the tables' single mutex. The menu listener and event maker turn the reader's unasked menu
 * frames into events for the caller's listener.
 */
#include "MTypeSDK/RIRUD/NLMESeriesDevice.h"

#include <map>

#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMEEmvModule.h"
#include "MTypeSDK/RIRUD/NLMEKeyBoard.h"
#include "MTypeSDK/RIRUD/NLMELCD.h"
#include "MTypeSDK/RIRUD/NLMEPinInput.h"
#include "MTypeSDK/RIRUD/NLMEPrinter.h"
#include "MTypeSDK/RIRUD/NLMEQbocModule.h"
#include "MTypeSDK/RIRUD/NLMESecurity.h"
#include "MTypeSDK/RIRUD/NLMESmallModules.h"
#include "MTypeSDK/RIRUD/NLMESwiper.h"
#include "MTypeSDK/RIRUD/NLMenuCommands.h"
#include "MTypeSDK/RIRUD/TeluvoME31ExternalImpl.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/single_instance.h"

namespace {

// The two process-wide module tables. Made on first use and never destroyed:
// the modules hold reader objects, whose connections must not be torn down by
// static destruction at exit.
struct ModuleTables {
  // Guards both maps and is held only around map reads and writes, never while a module is made or
  // a command is sent.
  platform::Mutex lock;
  // Module type to module; being a std::map, it makes supportStandardModule list the types in
  // ascending order.
  std::map<int32_t, std::shared_ptr<NLModule>> standard GUARDED_BY(lock);
  // Name to module, such as the kTeluvoMEExternal entry; supportExModule lists the names in sorted
  // order.
  std::map<std::string, std::shared_ptr<NLModule>> external GUARDED_BY(lock);
};

// Built on the first call, under the language's thread-safe initialisation of function statics.
ModuleTables& tables() {
  static ModuleTables* const instance =
      platform::keptInstance(new ModuleTables, "NLMESeriesDevice", &NLMESeriesDevice::resetForTesting);
  return *instance;
}

template <typename M>
NLMESeriesDevice::ModuleFactory factoryOf() {
  // The module is made without an owner; loadStandardModulesFromConfigFile gives it one with
  // setOwner right after calling the factory.
  return [] { return std::static_pointer_cast<NLModule>(std::make_shared<M>()); };
}

}  // namespace

const std::vector<std::pair<std::string, NLMESeriesDevice::ModuleFactory>>& NLMESeriesDevice::moduleClassRegistry() {
  // Built once and never freed; the vector's order is the search order of makeModule, which takes
  // the first class name equal to the entry's module string.
  static const auto* registry = new std::vector<std::pair<std::string, ModuleFactory>>{
      {"NLMELCD", factoryOf<NLMELCD>()},
      {"NLMEKeyBoard", factoryOf<NLMEKeyBoard>()},
      {"NLMEPinInput", factoryOf<NLMEPinInput>()},
      {"NLMESecurity", factoryOf<NLMESecurity>()},
      {"NLMESwiper", factoryOf<NLMESwiper>()},
      {"NLMECardReader", factoryOf<NLMECardReader>()},
      {"NLMEPrinter", factoryOf<NLMEPrinter>()},
      {"NLMEEmvModule", factoryOf<NLMEEmvModule>()},
      {"NLMEQbocModule", factoryOf<NLMEQbocModule>()},
      {"NLMEQPCard", factoryOf<NLMEQPCard>()},
      {"NLMEStore", factoryOf<NLMEStore>()},
      {"NLMEBuzzer", factoryOf<NLMEBuzzer>()},
      {"NLMEICCard", factoryOf<NLMEICCard>()},
      {"NLMELight", factoryOf<NLMELight>()},
      {"TeluvoME31ExternalImpl", factoryOf<TeluvoME31ExternalImpl>()},
  };
  return *registry;
}

std::shared_ptr<NLMESeriesDevice> NLMESeriesDevice::initWithDeviceExecutor(std::shared_ptr<NLDeviceExecutor> executor) {
  // Modules are registered only after construction, because initModule needs shared_from_this,
  // which works only once a shared_ptr owns the object.
  auto device = std::make_shared<NLMESeriesDevice>(std::move(executor));
  device->initModule();
  return device;
}

void NLMESeriesDevice::initModule() {
  auto self = shared_from_this();
  // Made outside the lock; a module holds its owner.
  // The family's order; a later module of a type replaces an earlier one.
  const std::vector<std::pair<int32_t, std::shared_ptr<NLModule>>> builtIn = {
      {0, NLMELCD::initWithDevice(self)},
      {1, NLMEKeyBoard::initWithDevice(self)},
      {2, NLMEPinInput::initWithDevice(self)},
      {7, NLMESecurity::initWithDevice(self)},
      {4, NLMESwiper::initWithDevice(self)},
      {14, NLMECardReader::initWithDevice(self)},
      {8, NLMEPrinter::initWithDevice(self)},
      {9, NLMEEmvModule::initWithDevice(self)},
      {15, NLMEStore::initWithDevice(self)},
      {10, NLMEQbocModule::initWithDevice(self)},
      {12, NLMEBuzzer::initWithDevice(self)},
      {5, NLMEICCard::initWithDevice(self)},
      {12, NLMEBuzzer::initWithDevice(self)},
      {6, NLMEQPCard::initWithDevice(self)},
  };
  {
    auto& t = tables();
    platform::MutexLock lock(t.lock);
    // Assigning over the shared table drops a previous reader's module of each listed type; types
    // this list lacks keep whatever an earlier reader or property list put there.
    for (const auto& [type, module] : builtIn) t.standard[type] = module;
  }
  // Runs after the built-in modules are in, so a StandardModules entry with the same type replaces
  // the built-in module.
  loadStandardModulesFromConfigFile();
  // Stored after the property list is applied, so this module replaces any ExternalModules entry
  // keyed kTeluvoMEExternal.
  auto external = TeluvoME31ExternalImpl::initWithDevice(self);
  auto& t = tables();
  platform::MutexLock lock(t.lock);
  t.external[kTeluvoMEExternal] = external;
}

void NLMESeriesDevice::loadStandardModulesFromConfigFile() {
  auto path = platform::Bundle::main()->pathForResource("RIRUD-Config", "plist");
  // A bundle without this resource leaves the tables as initModule built them, without a warning.
  if (!path) return;
  auto text = platform::files::readTextFile(*path);
  // An unreadable file and text that does not parse both fall through to the warning below.
  auto root = text ? platform::plist::parse(*text) : std::nullopt;
  if (!root || !root->isDictionary()) {
    platform::log::warning("RIRUD", "RIRUD-Config is not a property list dictionary; no module loaded from it");
    return;
  }
  auto self = shared_from_this();
  // Returns a new module owned by this reader when the entry's module string names a registry
  // class, else nullptr with a warning. The key is checked only once the class is found, so an
  // entry with an unknown name and no key gets the unknown-class warning.
  auto makeModule = [&](const platform::Value& entry) -> std::shared_ptr<NLModule> {
    const std::string name = entry["module"].asString();
    for (const auto& [className, factory] : moduleClassRegistry()) {
      if (className != name) continue;
      if (entry["key"].isNull()) {
        platform::log::warning("RIRUD", "RIRUD-Config entry " + name + " has no key; skipped");
        return nullptr;
      }
      auto module = factory();
      module->setOwner(self);
      return module;
    }
    platform::log::warning("RIRUD", "RIRUD-Config names no known module class: \"" + name + "\"; skipped");
    return nullptr;
  };
  // Modules are collected first and applied under the lock at the end, so the lock is not held
  // while the file is walked or modules are made.
  std::vector<std::pair<int32_t, std::shared_ptr<NLModule>>> standard;
  std::vector<std::pair<std::string, std::shared_ptr<NLModule>>> external;
  const platform::Value& standardEntries = (*root)["StandardModules"];
  // Standard keys are read as integers and narrowed to int32_t; two entries with the same key
  // leave the later one in the table, since they are applied in file order.
  for (size_t i = 0; i < standardEntries.size(); ++i)
    if (auto module = makeModule(standardEntries[i]))
      standard.emplace_back(static_cast<int32_t>(standardEntries[i]["key"].asInt()), module);
  const platform::Value& externalEntries = (*root)["ExternalModules"];
  // External keys are read as strings and, like standard ones, a later entry with the same key
  // wins.
  for (size_t i = 0; i < externalEntries.size(); ++i)
    if (auto module = makeModule(externalEntries[i]))
      external.emplace_back(externalEntries[i]["key"].asString(), module);
  auto& t = tables();
  platform::MutexLock lock(t.lock);
  for (auto& [type, module] : standard) t.standard[type] = module;
  for (auto& [name, module] : external) t.external[name] = module;
}

// The maps are swapped into locals under the lock and destroyed on return, after the lock is
// released, so no module's destructor runs while the tables' mutex is held.
void NLMESeriesDevice::resetForTesting() {
  auto& t = tables();
  std::map<int32_t, std::shared_ptr<NLModule>> standard;
  std::map<std::string, std::shared_ptr<NLModule>> external;
  {
    platform::MutexLock lock(t.lock);
    standard.swap(t.standard);
    external.swap(t.external);
  }
}

std::vector<int32_t> NLMESeriesDevice::supportStandardModule() const {
  auto& t = tables();
  platform::MutexLock lock(t.lock);
  // Copies the keys under the lock; the caller gets a snapshot that later registrations don't
  // change.
  std::vector<int32_t> types;
  for (const auto& entry : t.standard) types.push_back(entry.first);
  return types;
}

std::shared_ptr<NLModule> NLMESeriesDevice::standardModuleWithModuleType(int32_t type) const {
  auto& t = tables();
  platform::MutexLock lock(t.lock);
  auto it = t.standard.find(type);
  // nullptr for a type that no reader or property list registered.
  return it == t.standard.end() ? nullptr : it->second;
}

std::vector<std::string> NLMESeriesDevice::supportExModule() const {
  auto& t = tables();
  platform::MutexLock lock(t.lock);
  std::vector<std::string> names;
  for (const auto& entry : t.external) names.push_back(entry.first);
  return names;
}

std::shared_ptr<NLModule> NLMESeriesDevice::exModuleWithModuleType(const std::string& name) const {
  auto& t = tables();
  platform::MutexLock lock(t.lock);
  auto it = t.external.find(name);
  return it == t.external.end() ? nullptr : it->second;
}

std::shared_ptr<NLDeviceInfo> NLMESeriesDevice::deviceInfo() {
  // Looks up type 7 in the shared table, so this asks the newest registered security module; no
  // module of that type, or one of another class, answers nullptr.
  auto security = std::dynamic_pointer_cast<NLMESecurity>(standardModuleWithModuleType(7));
  return security ? security->deviceInfo() : nullptr;
}

std::shared_ptr<NLME11DeviceInfo> NLMESeriesDevice::vu11DeviceInfo() {
  auto executor = deviceExecutor();
  if (!executor) return nullptr;
  auto reply = std::dynamic_pointer_cast<NLME11CmdGetDeviceInfoResponse>(
      executor->invoke(NLME11CmdGetDeviceInfo::initWithReserve(0), 5));
  return reply ? reply->deviceInfo() : nullptr;
}

std::shared_ptr<NLBatteryDetail> NLMESeriesDevice::batteryInfo() {
  auto executor = deviceExecutor();
  if (!executor) return nullptr;
  auto reply =
      std::dynamic_pointer_cast<NLCmdGetBatteryInfoResponse>(executor->invoke(std::make_shared<NLCmdGetBatteryInfo>(), 4));
  return reply ? NLBatteryDetail::initWithResponse(reply) : nullptr;
}

std::optional<platform::Date> NLMESeriesDevice::deviceDate() {
  auto executor = deviceExecutor();
  if (!executor) return std::nullopt;
  auto reply = executor->invoke(std::make_shared<NLCmdDeviceGetTime>());
  auto time = std::dynamic_pointer_cast<NLCmdDeviceGetTimeResponse>(reply);
  // Unlike the other queries, the reply must also report success; a failed reply of the right kind
  // answers nullopt.
  if (!time || !time->isSuccess()) return std::nullopt;
  return time->deviceDate;
}

void NLMESeriesDevice::setDeviceDate(platform::Date date) {
  // With no executor nothing is sent; the reply is not looked at.
  if (auto executor = deviceExecutor()) executor->invoke(std::make_shared<NLCmdDeviceSetTime>(date));
}

std::shared_ptr<TLVPackage> NLMESeriesDevice::deviceParamsWithTags(const std::vector<int32_t>& tags) {
  auto executor = deviceExecutor();
  if (!executor) return nullptr;
  auto reply = std::dynamic_pointer_cast<NLCmdGetDeviceParamsResponse>(
      executor->invoke(std::make_shared<NLCmdGetDeviceParams>(tags), 5));
  return reply ? reply->paramsPackage() : nullptr;
}

void NLMESeriesDevice::setDeviceParams(const TLVPackage& params) {
  if (auto executor = deviceExecutor()) executor->invoke(std::make_shared<NLCmdSetDeviceParams>(params.pack()), 9);
}

void NLMESeriesDevice::registerInitiativeListener(std::shared_ptr<NLDeviceEventListener> listener) {
  // Without a direct-message manager the listener is dropped with no error; each call registers
  // another menu listener with a fresh id.
  auto manager = directMessageListenerManager();
  if (!manager) return;
  manager->registerDirectMessageListener(NLMenuDirectMessageListener::initWithInitiativeListener(std::move(listener)));
}

// --- Menu listener -------------------------------------------------------------

namespace {
NLSimIdGenerator& menuListenerIds() {
  // Process-wide and never freed, so the serial ids keep counting across readers.
  static auto* generator = new NLSimIdGenerator(255);
  return *generator;
}
}  // namespace

NLMenuDirectMessageListener::NLMenuDirectMessageListener(std::shared_ptr<NLDeviceEventListener> initiativeListener)
    : initiativeListener_(initiativeListener),
      listenerId_("DM-Menu-Listener-" + std::to_string(menuListenerIds().serialId("DM-Menu-Listener"))) {}

const platform::ClassInfo* NLMenuDirectMessageListener::ListenerCommandClass() const {
  // Tells the manager which command's frames this listener takes: those of the launch-menu
  // command.
  return &NLCmdLaunchMenu::staticClass();
}

void NLMenuDirectMessageListener::notify(std::shared_ptr<NLDeviceResponse> response) {
  // Replies of any other kind are ignored here.
  if (!std::dynamic_pointer_cast<NLCmdLaunchMenuResponse>(response)) return;
  auto listener = initiativeListener_.lock();
  // The caller's listener is held weakly; once it is gone, menu frames are dropped.
  if (!listener) return;
  listener->onEvent(NLDeviceMenuEventMaker().makeEvent(response));
}

std::shared_ptr<NLDeviceEvent> NLDeviceMenuEventMaker::makeEvent(std::shared_ptr<NLDeviceResponse> response) {
  auto reply = std::dynamic_pointer_cast<NLCmdLaunchMenuResponse>(response);
  if (!reply) {
    // Not a menu answer: failed with its error, else cancelled. The menu event
    // cannot carry an error, so a failure is a plain process event.
    if (response && response->exceptionError())
      return std::make_shared<NLAbstractProcessDeviceEvent>(std::string(), NLAbstractProcessDeviceEvent::kFailed,
                                                            response->exceptionError());
    // No response at all, or a non-menu response without error, becomes a cancelled menu event
    // with key code 0 and an empty eCode.
    auto cancelled = std::make_shared<NLDeviceMenuEvent>(0, std::string());
    cancelled->setState(NLAbstractProcessDeviceEvent::kUserCanceled);
    return cancelled;
  }
  // A key code that NLMenuKeyCodeError maps to an error is checked before any menu event is made,
  // and answers a failed process event instead.
  if (auto failure = NLMenuKeyCodeError(reply->keycode))
    return std::make_shared<NLAbstractProcessDeviceEvent>(std::string(), NLAbstractProcessDeviceEvent::kFailed, failure);
  auto event = std::make_shared<NLDeviceMenuEvent>(reply->keycode, reply->eCode);
  // A cancel on the reader still carries the key code and eCode, only with the cancelled state.
  if (reply->isDeviceCanceled()) event->setState(NLAbstractProcessDeviceEvent::kUserCanceled);
  return event;
}
