// Lifecycle, registration, resets, background handling, routing and events.
#include "readers/emv/core/VevErarizController.h"

#include <algorithm>

#include "platform/foundation/log.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/device/device.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

// Declares CAPK's seven fields to the class registration under the keys location, index, size,
// rid, modulus, exponent and checksum.
KUVARO_DEFINE_CLASS(CAPK, platform::Object,
                    .field("location", &CAPK::location)
                        .field("index", &CAPK::index)
                        .field("size", &CAPK::size)
                        .field("rid", &CAPK::rid)
                        .field("modulus", &CAPK::modulus)
                        .field("exponent", &CAPK::exponent)
                        .field("checksum", &CAPK::checksum))

namespace {


// Holds the three replaceable seams behind one mutex. Readers copy the shared pointer or function
// while holding the lock and use the copy afterwards, as currentTransport, legacy() and
// decodeTlvCommandFormat do.
struct Installed {
  platform::Mutex mutex;
  std::shared_ptr<VevErarizTransport> transport GUARDED_BY(mutex);
  std::shared_ptr<VevErarizLegacyDrivers> legacy GUARDED_BY(mutex);
  VevErarizController::ReplyDecoder decoder GUARDED_BY(mutex);
};

// A function-local static, so the record is built on first use from whichever thread asks first.
Installed& installed() {
  static auto* i = new Installed;  // outlives static destruction: worker threads may still ask
  return *i;
}

// Registered before it is made, ahead of the command data its constructor makes.
platform::SingleInstance<VevErarizController>& controllerSlot() {
  // resetForTesting is handed to the slot as its reset operation.
  static platform::SingleInstance<VevErarizController> slot(
      "VevErarizController", &VevErarizController::resetForTesting, nullptr,
      platform::SingleInstance<VevErarizController>::Registration::beforeMaking);
  return slot;
}

// With nothing installed, every caller gets the same detached transport, so transport() never
// dereferences null.
std::shared_ptr<VevErarizTransport> currentTransport() {
  static const auto detached = std::make_shared<VevErarizDetachedTransport>();
  platform::MutexLock lock(installed().mutex);
  return installed().transport ? installed().transport : detached;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

std::shared_ptr<VevErarizController> VevErarizController::sharedController() {
  // Set only by the call that actually constructed the controller, so the two observers below are
  // added once per made controller.
  bool madeHere = false;
  // Made once, even when threads ask first at once: the constructor puts the
  // shared command data back to its start (comm mode 0 among it), which a
  // second making would do under the first one's users.
  auto made = controllerSlot().instance([] { return std::make_shared<VevErarizController>(); }, &madeHere);
  if (madeHere) {
    // The observers hold a weak pointer, so the notification center does not keep the controller
    // alive. After resetForTesting takes it from the slot, a late notification finds nothing and
    // does nothing.
    auto weak = std::weak_ptr<VevErarizController>(made);
    auto& center = platform::NotificationCenter::defaultCenter();
    made->resignToken_ = center.addObserver(platform::device::kWillResignActiveNotification, nullptr,
                                            [weak](const platform::Notification&) {
                                              if (auto c = weak.lock()) c->WillResignActiveNotification();
                                            });
    made->foregroundToken_ = center.addObserver(platform::device::kWillEnterForegroundNotification, nullptr,
                                                [weak](const platform::Notification&) {
                                                  if (auto c = weak.lock()) c->WillEnterForegroundNotification();
                                                });
  }
  return made;
}

void VevErarizController::resetForTesting() {
  // Emptying the slot makes the next sharedController call construct a fresh controller and add
  // new observers.
  std::shared_ptr<VevErarizController> old = controllerSlot().take();
  if (old) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(old->resignToken_);
    center.removeObserver(old->foregroundToken_);
    // Drops the old controller's delayed main-loop performs, such as stopAudioAfterPressedHome, so
    // none fires on it after the reset.
    platform::RunLoop::main()->cancelPerforms(old.get());
  }
  // The worker threads end before the seams go, so no call into them is in flight.
  VevErariz_CmdTempData::resetForTesting();
  // Once these are cleared, transport() falls back to the detached transport and legacy() returns
  // null, so the legacy calls in updateControllerState and the switch operations are skipped.
  auto& in = installed();
  platform::MutexLock lock(in.mutex);
  in.transport.reset();
  in.legacy.reset();
  in.decoder = nullptr;
}

// Only later transport() calls see the new transport. Nothing here calls updateClientSetting, so
// the new transport gets its delegate and client code at the next setDelegate or
// switchToVevErariz.
void VevErarizController::installTransport(std::shared_ptr<VevErarizTransport> transport) {
  platform::MutexLock lock(installed().mutex);
  installed().transport = std::move(transport);
}

void VevErarizController::installLegacyDrivers(std::shared_ptr<VevErarizLegacyDrivers> drivers) {
  platform::MutexLock lock(installed().mutex);
  installed().legacy = std::move(drivers);
}

// An empty decoder makes decodeTlvCommandFormat drop every frame without a call.
void VevErarizController::installReplyDecoder(ReplyDecoder decoder) {
  platform::MutexLock lock(installed().mutex);
  installed().decoder = std::move(decoder);
}

bool VevErarizController::hasInstalledTransport() {
  platform::MutexLock lock(installed().mutex);
  return installed().transport != nullptr;
}

bool VevErarizController::hasInstalledReplyDecoder() {
  platform::MutexLock lock(installed().mutex);
  return static_cast<bool>(installed().decoder);
}

// The decoder is copied under the lock and called after the lock is released, so the seam mutex is
// not held while the decoder runs.
void VevErarizController::decodeTlvCommandFormat(const Dictionary& frame) {
  ReplyDecoder decoder;
  {
    platform::MutexLock lock(installed().mutex);
    decoder = installed().decoder;
  }
  if (decoder) decoder(frame);
}

VevErarizTransport& VevErarizController::transport() const {
  // The shared pointer is kept alive by the installed record or the static
  // detached transport for as long as a call into it runs.
  return *currentTransport();
}

// Null when no drivers are installed; every caller here checks before use.
std::shared_ptr<VevErarizLegacyDrivers> VevErarizController::legacy() const {
  // Shared, so a driver call in flight keeps the drivers while they are replaced.
  platform::MutexLock lock(installed().mutex);
  return installed().legacy;
}

// The retry count is zeroed only here, not in initAllObject, so a re-initialization from
// setDelegate leaves it as it was.
VevErarizController::VevErarizController() : temp_(VevErariz_CmdTempData::sharedInstance()) {
  temp_->with([](auto& f) { f.connectRetryCountBTv4 = 0; });
  initAllObject();
}

VevErarizController::~VevErarizController() = default;

// Order matters: flags and comm mode 0 go into the shared data, then client settings (a no-op
// without a delegate), then the uninitialized state, which also sets both legacy drivers to 0,
// then setCommMode(0).
void VevErarizController::initAllObject() {
  detectDeviceChange_ = true;
  temp_->with([](auto& f) {
    f.isReleasedAudioResource = false;
    f.isConnectingBTv4Device = false;
    f.isRetryingConnectionBTv4 = false;
    f.communicationMode = 0;
  });
  updateClientSetting();
  updateControllerState(kCommLinkUninitialized);
  setCommMode(0);
}

// set is taken before the move empties delegate; an already-expired pointer counts as clearing.
// hasDelegate_ is stored before updateClientSetting runs, because that method returns at once
// without a delegate.
void VevErarizController::setDelegate(std::weak_ptr<VevErarizControllerDelegate> delegate) {
  const bool set = !delegate.expired();
  {
    platform::MutexLock lock(delegateMutex_);
    delegate_ = std::move(delegate);
  }
  hasDelegate_ = set;
  if (set) {
    // If the transport reports its audio resource released, initAllObject rebuilds the state
    // first, which also clears the released flag in the shared data.
    if (transport().isReleasedAudioResource()) initAllObject();
    updateClientSetting();
  } else {
    transport().setDelegate(nullptr);
  }
  // The name argument is ignored; callbackType always becomes 1.
  setCallbackType("VevErariz");
}

std::shared_ptr<VevErarizControllerDelegate> VevErarizController::delegate() const {
  platform::MutexLock lock(delegateMutex_);
  return delegate_.lock();
}

// Does nothing until a delegate is set. When the product's command after init is the named
// 9000/5000 tone check, client code 13 gets decoderDataRate2 2000; otherwise it gets plain 13.
void VevErarizController::updateClientSetting() {
  if (!hasDelegate_.load()) return;
  const bool toneCheckHeld = temp_->with([](auto& f) {
    f.currApiCore = "VevErariz";
    return f.deviceProductDict.get(kKey_CmdNameAfterInitCmd).asString() == "HostCmd_IsDeviceHere_Freq_9000and5000";
  });
  auto& t = transport();
  t.setDelegate(shared_from_this());
  if (toneCheckHeld)
    t.setClientCode(13, Dictionary{{"decoderDataRate2", 2000}});
  else
    t.setClientCode(13);
  t.setCmdSetDictForValidation(VevErariz_FormatProtocol::sharedInstance()->GetCmdSetDict());
  t.setDetectDeviceChange(true);
}

// Engine "1", decoder "2" and controller "3" give "1.2.3.1081.T1".
std::string VevErarizController::getApiBuildNumber() {
  auto& t = transport();
  return t.getAudioEngineVersion() + "." + t.getAudioDecoderVersion() + "." + t.getGA_GenericAudioControllerVersion() +
         ".1081.T1";
}

// Only the uninitialized state is passed on, as 0, to both legacy drivers; other states stay in
// state_.
void VevErarizController::updateControllerState(int32_t state) {
  state_ = state;
  if (state == kCommLinkUninitialized) {
    if (auto l = legacy()) {
      l->updateRezOvodu0ControllerState(0);
      l->updateZiriZav0ControllerState(0);
    }
  }
}

// Covers 0 to 3 only; for example, 4 or -1 gives "Uncatched State".
std::string VevErarizController::getControllerStateString(int32_t state) {
  switch (state) {
    case 0: return "CommLinkUninitialized";
    case 1: return "Idle";
    case 2: return "WaitingForResponse";
    case 3: return "Printing";
    default: return "Uncatched State";
  }
}

// With clearProductDetection, the core is switched back to VevErariz, which reapplies client
// settings, and the detected product is forgotten. printModeDict and the command history are
// cleared here and again inside ResetTimerAndResetTempData.
void VevErarizController::resetVevErarizController(bool clearProductDetection) {
  if (clearProductDetection) {
    switchToVevErariz();
    temp_->clearDeviceProductDict();
  }
  temp_->with([](auto& f) { f.printModeDict.clear(); });
  resetSessionTokenData();
  ResetTimerAndResetTempData();
  temp_->clearPresetAmountData();
  temp_->clearCommandHistory();
}

void VevErarizController::resetSessionTokenData() {
  temp_->with([](auto& f) {
    f.SessionToken_MK.clear();
    f.SessionToken_RandomNumber.clear();
    f.SessionToken_SK.clear();
  });
}

// Cancels performs on the calling thread's run loop only. The state moves to Idle only from an
// initialized link, so a reset before the first link keeps kCommLinkUninitialized.
void VevErarizController::ResetTimerAndResetTempData() {
  cancelAllCallbackSelector();
  stopTimerInAllThread();
  temp_->with([](auto& f) { f.receivedInvalidCommandCounter = 0; });
  temp_->clearCmdTempData();
  if (state_.load() != kCommLinkUninitialized) updateControllerState(kIdle);
  temp_->with([](auto& f) { f.printModeDict.clear(); });
  temp_->clearCommandHistory();
}

// Unlike ResetTimerAndResetTempData, this keeps scheduled performs, the invalid-command counter
// and printModeDict, and sets Idle even from uninitialized.
void VevErarizController::ResetTimerAndResetTempData_WithoutCancelPerformSelector() {
  stopTimerInAllThread();
  temp_->clearCmdTempData();
  updateControllerState(kIdle);
  temp_->clearCommandHistory();
}

void VevErarizController::stopVevErariz() {
  ResetTimerAndResetTempData();
  transport().stopGA_GenericAudioController();
}

// The flag is read and set in one with() call, so a second release returns early. Only
// initAllObject clears the flag again.
void VevErarizController::releaseAudioResource() {
  const bool already = temp_->with([](auto& f) {
    const bool was = f.isReleasedAudioResource;
    f.isReleasedAudioResource = true;
    return was;
  });
  if (already) return;
  cancelAllCallbackSelector();
  auto& t = transport();
  t.stopGA_GenericAudioController();
  t.setDelegate(nullptr);
  t.releaseSharedController();
}

// Acts only while comm mode is 1; in any other mode a plug change leaves everything as it is.
void VevErarizController::resetAfterAudioPluggedAndUnplugged() {
  if (getCurrentCommMode() == 1) resetVevErarizController(true);
}

void VevErarizController::cancelAllCallbackSelector() { platform::RunLoop::current()->cancelPerforms(this); }

bool VevErarizController::appIsInBackground() const { return platform::device::applicationInBackground(); }

// Only with a delegate set and a product that routes to the TLV core; old-firmware products start
// no background timer.
void VevErarizController::WillResignActiveNotification() {
  if (hasDelegate_.load() && getApiCoreFormat() == kApiCoreTlv) performSelector_stopAudioAfterPressedHome();
}

void VevErarizController::WillEnterForegroundNotification() {
  auto main = platform::RunLoop::main();
  main->cancelPerforms(this, "stopAudioAfterPressedHome");
  main->cancelPerforms(this, "stopAudioAfterPressedHome_WithoutBackgroundError");
}

// Runs on the main operation queue so the delayed performs land on the main run loop, where
// foregrounding and resetForTesting cancel them. Cancelling both first makes a repeated resign
// restart the timer instead of stacking. The delay is 10 s if a card flow was sent since the last
// clear, otherwise 3 s.
void VevErarizController::performSelector_stopAudioAfterPressedHome() {
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    auto main = platform::RunLoop::main();
    main->cancelPerforms(self.get(), "stopAudioAfterPressedHome");
    main->cancelPerforms(self.get(), "stopAudioAfterPressedHome_WithoutBackgroundError");
    const bool cardFlow = self->temp_->with([](auto& f) { return f.isCardFlowSentSinceClear; });
    if (cardFlow)
      main->performAfter(self.get(), "stopAudioAfterPressedHome", [self] { self->stopAudioAfterPressedHome(); },
                         platform::fromSeconds(10.0));
    else
      main->performAfter(self.get(), "stopAudioAfterPressedHome_WithoutBackgroundError",
                         [self] { self->stopAudioAfterPressedHome_WithoutBackgroundError(); },
                         platform::fromSeconds(3.0));
  });
}

// Background and comm mode are checked again when the timer fires; if the app has returned or the
// mode is no longer 1, nothing happens. Comm mode 1 is set explicitly at the end.
void VevErarizController::stopAudioAfterPressedHome_WithoutBackgroundError() {
  if (!appIsInBackground() || getCurrentCommMode() != 1) return;
  resetVevErarizController(true);
  stopAudio();
  updateControllerState(kIdle);
  setCommMode(1);
}

// Same sequence as the variant without the error, plus error 68 reported last. Only the card-flow
// branch schedules this one.
void VevErarizController::stopAudioAfterPressedHome() {
  if (!appIsInBackground() || getCurrentCommMode() != 1) return;
  resetVevErarizController(true);
  stopAudio();
  updateControllerState(kIdle);
  setCommMode(1);
  raiseError(68, "ErrorType_AudioBackgroundTimeout");
}

// Unlike the two timer targets, this checks no comm mode and leaves state and comm mode as
// stopAudio leaves them.
void VevErarizController::stopAudioAutomaticallyInBackground() {
  if (!appIsInBackground()) return;
  resetVevErarizController(true);
  stopAudio();
}

Dictionary VevErarizController::decodeTlv(std::string_view hex) { return GA_TransportToolbox::decodeTlv(hex); }

// Returns what filterTlv gives for these 26 tags.
std::string VevErarizController::zozovGetIccData(std::string_view hex) {
  static const std::vector<std::string> kTags = {"9F26", "9F27", "9F10", "9F37", "9F36", "95",   "9A",
                                                 "9C",   "9F02", "5F2A", "82",   "9F1A", "9F03", "9F33",
                                                 "9F34", "9F35", "9F1E", "84",   "9F09", "9F41", "91",
                                                 "71",   "72",   "DF31", "9F74", "9F63"};
  return GA_TransportToolbox::filterTlv(hex, kTags);
}

// ---------------------------------------------------------------- hand-off

void VevErarizController::switchToVevErariz() {
  temp_->with([](auto& f) { f.currApiCore = "VevErariz"; });
  updateClientSetting();
}

// The core name is recorded even when no legacy drivers are installed; only the hand-off itself is
// then skipped.
void VevErarizController::switchToRezOvodu0() {
  temp_->with([](auto& f) { f.currApiCore = "RezOvodu0"; });
  if (auto l = legacy()) l->switchToRezOvodu0();
}

void VevErarizController::switchToZiriZav0_BTv2() {
  temp_->with([](auto& f) { f.currApiCore = "ZiriZav0"; });
  if (auto l = legacy()) l->switchToZiriZav0(2);
}

// Differs from the BTv2 variant only in the number passed to the drivers: 3 instead of 2.
void VevErarizController::switchToZiriZav0_BTv4() {
  temp_->with([](auto& f) { f.currApiCore = "ZiriZav0"; });
  if (auto l = legacy()) l->switchToZiriZav0(3);
}

// ---------------------------------------------------------------- routing and products

int32_t VevErarizController::getApiCoreFormat() {
  const std::string id =
      temp_->with([](auto& f) { return f.deviceProductDict.get(kKey_deviceProductDict_deviceProductID).asString(); });
  // Only these two exact old-firmware ids route to the legacy cores; any other id gives the TLV
  // core.
  if (id == kProductID_OldFW_RezOvodu) return kApiCoreRezOvodu0;
  if (id == kProductID_OldFW_ZiriZav) return kApiCoreZiriZav0;
  return kApiCoreTlv;
}

namespace {
// An id shorter than four characters gets an empty prefix, which matches no listed prefix, so only
// the exact old-firmware id counts. For example, "0C001234" has prefix "0C00" and matches.
bool hasZiriZavPrefix(const std::string& id) {
  static const char* kPrefixes[] = {"0300", "0500", "0900", "0C00", "0D00", "0E00", "0F00"};
  const std::string prefix = id.size() >= 4 ? id.substr(0, 4) : std::string();
  return std::find(std::begin(kPrefixes), std::end(kPrefixes), prefix) != std::end(kPrefixes) ||
         id == kProductID_OldFW_ZiriZav;
}
}  // namespace

bool VevErarizController::isZiriZav() {
  return hasZiriZavPrefix(
      temp_->with([](auto& f) { return f.deviceProductDict.get(kKey_deviceProductDict_deviceProductID).asString(); }));
}

// ZiriZav products give 207, the five listed prefixes give 206, and anything else gives 207. For
// example, "0700AB" gives 206 and "0300AB" gives 207.
int32_t VevErarizController::getDefaultValueByProductID_pinEntryKeySource() {
  const std::string id =
      temp_->with([](auto& f) { return f.deviceProductDict.get(kKey_deviceProductDict_deviceProductID).asString(); });
  if (hasZiriZavPrefix(id)) return 207;
  static const char* kSource0[] = {"0100", "0200", "0700", "0800", "0B00"};
  const std::string prefix = id.size() >= 4 ? id.substr(0, 4) : std::string();
  if (std::find(std::begin(kSource0), std::end(kSource0), prefix) != std::end(kSource0)) return 206;
  return 207;
}

void VevErarizController::setCallbackType(std::string_view) {
  temp_->with([](auto& f) { f.callbackType = 1; });
}

// Always 1, matching what setCallbackType stores.
int32_t VevErarizController::getApiCallbackFormat() { return 1; }

// Shares delegateMutex_ with the delegate pointer.
void VevErarizController::setOTAController(std::shared_ptr<VevErarizOtaController> controller) {
  platform::MutexLock lock(delegateMutex_);
  ota_ = std::move(controller);
}

std::shared_ptr<VevErarizOtaController> VevErarizController::getOTAController() const {
  platform::MutexLock lock(delegateMutex_);
  return ota_;
}

// The controller is copied out under the lock, so forceStop runs without the lock held.
void VevErarizController::forceStopOtaController() {
  if (auto ota = getOTAController()) ota->forceStop();
}

// ---------------------------------------------------------------- events

void VevErarizController::scheduleOnCurrentLoop(const std::string& operation, std::function<void()> fn,
                                                double delaySeconds) {
  // Targets this object on the calling thread's loop, so cancelAllCallbackSelector called on that
  // same loop removes it.
  platform::RunLoop::current()->performAfter(this, operation, std::move(fn), platform::fromSeconds(delaySeconds));
}

// The main operation queue, not the main queue: the fronts' delegate calls
// and the legacy drivers' events go there too, one at a time in the order
// made, and a block on the main queue would overtake those still waiting.
void VevErarizController::postToMain(std::function<void()> fn) {
  platform::OperationQueue::main()->addOperation(std::move(fn));
}

// The last callback name is recorded at once, before the post, so it names the newest event while
// older ones still wait in the queue. The wrapper is copied into the block, and the delegate is
// looked up only when the block runs, so a delegate cleared in between receives nothing.
void VevErarizController::TriggerCallback_onVevErarizGenericCallback(Dictionary& wrapper) {
  const Value name = wrapper.get(kKey_Wrapper_CallbackName);
  temp_->with([&](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_LastCallbackName, name); });
  auto self = shared_from_this();
  postToMain([self, copy = wrapper] {
    if (auto d = self->delegate()) d->onVevErarizGenericCallback(copy);
  });
}

// The event operations themselves live in VevErarizController_dispatch.cpp.
