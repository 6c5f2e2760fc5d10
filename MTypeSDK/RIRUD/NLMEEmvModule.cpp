/*
 * Configures the reader's EMV kernel and runs steps of the EMV process through the module's
 * invoke. Each setting method builds a command with a factory and returns true only when the
 * reader answers it with success. accountInfoWithTags runs a whole EMV process with
 * NLGetAcctInfoListener and waits for it to end. The listener stores the outcome under its lock,
 * signals done_, and treats every callback that asks for a choice, confirmation, PIN, online step
 * or fallback as a failure. waitForRslt either blocks the calling thread or, on the main thread,
 * keeps the current run loop turning until done_ is set or the deadline passes. The step commands
 * fill either a fresh info object or one passed in, and the tag queries request the caller's tags
 * plus those the result type itself reads.
 */
#include "MTypeSDK/RIRUD/NLMEEmvModule.h"

#include <chrono>

#include "MTypeSDK/RIRUD/NLEmvCommands.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"

using platform::Bytes;

std::shared_ptr<const NLEmvTag> NLMEEmvModule::systemSupportTagRef(int32_t tag) const {
  // Looks the tag up in the shared simple packager.
  return NLSimpleEmvPackager::sharedPackager().tagFor(tag);
}

bool NLMEEmvModule::succeeded(std::shared_ptr<NLDeviceCommand> cmd) {
  // A command its factory refused is not sent (its error is on the stack).
  if (!cmd) return false;
  auto reply = invoke(std::move(cmd));
  // A missing reply counts as failure as well as a reply without success.
  return reply && reply->isSuccess();
}

bool NLMEEmvModule::clearAllCAPublicKey(const Bytes& rid) { return succeeded(NLCmdCAPublicKeySetting::removeAllCmd(rid)); }

bool NLMEEmvModule::deleteCAPublicKey(const Bytes& rid, int32_t index) {
  return succeeded(NLCmdCAPublicKeySetting::delAPublicKeyCmd(rid, index));
}

bool NLMEEmvModule::addCAPublicKeyData(const Bytes& data) {
  return succeeded(NLCmdCAPublicKeySetting::addAPublicKeyCmdData(data));
}

bool NLMEEmvModule::addCAPublicKey(const std::shared_ptr<NLCAPublicKey>& key, const Bytes& rid) {
  // A null key is refused before any command is built.
  if (!key) return false;
  return succeeded(NLCmdCAPublicKeySetting::addAPublicKeyCmd(rid, key));
}

bool NLMEEmvModule::clearAllAID() { return succeeded(NLCmdAIDSetting::removeAllCmd()); }

bool NLMEEmvModule::addAIDData(const Bytes& data) { return succeeded(NLCmdAIDSetting::addAIDCmdData(data)); }

bool NLMEEmvModule::addAID(const NLAIDConfig& config) { return succeeded(NLCmdAIDSetting::addAIDCmd(config)); }

bool NLMEEmvModule::deleteAID(const Bytes& aid) { return succeeded(NLCmdAIDSetting::removeAIDCmd(aid)); }

bool NLMEEmvModule::setTrmnlParams(const NLTerminalConfig& config) {
  return succeeded(NLCmdTerminalConfigSetting::initWithConfig(config));
}

void NLMEEmvModule::setOnlinePinConfig(std::shared_ptr<NLOnlinePinConfig> config) {
  platform::MutexLock lock(lock_);
  pinConfig_ = std::move(config);
}

std::shared_ptr<NLOnlinePinConfig> NLMEEmvModule::getOnlinePinConfig() const {
  platform::MutexLock lock(lock_);
  return pinConfig_;
}

std::shared_ptr<NLEmvTransController> NLMEEmvModule::emvTransControllerWithListener(
    std::shared_ptr<NLEmvControllerListener> listener) {
  return NLSimpleEmvTransController::initWithDevice(owner(), std::move(listener), {0, 4});
}

// --- the card-data read ----------------------------------------------------------

std::shared_ptr<NLEmvCardInfo> NLMEEmvModule::accountInfoWithTags(const std::vector<int32_t>&) {
  auto listener = std::make_shared<NLGetAcctInfoListener>();
  auto controller = NLSimpleEmvTransController::initWithDevice(owner(), listener, {0, 2});
  // Starts the process with a zero amount; the outcome arrives only through the listener's
  // callbacks.
  controller->startEmvWithAmount(platform::Decimal(), std::nullopt, false);
  // The wait allows five seconds beyond one step's time-out, counted from now.
  const auto deadline = platform::deadlineAfter(platform::Clock::current().ticks(),
                                                std::chrono::seconds(kStepTimeoutSeconds + 5));
  const bool ended = listener->waitForRslt(deadline);
  if (ended && listener->isSuccess()) return listener->cardInfo();
  // why stays empty when the process ended unsuccessfully without an error; otherwise its text
  // follows the '!' of the reason directly.
  std::string why;
  if (!ended) {
    why = "no outcome in time";
  } else if (auto err = listener->err()) {
    why = err->description();
  }
  NLExceptionErrorStack::sharedInstance().push(
      NLEmvTransferError::errorWithReason("EmvTransferException:failed to get acct info!" + why));
  return nullptr;
}

void NLGetAcctInfoListener::onEmvFinished(bool isSuccess, std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr) {
  {
    platform::MutexLock lock(lock_);
    isSuccess_ = isSuccess;
    // Card data is kept only when a context came with the result, so a success with no context
    // leaves cardInfo null.
    if (context)
      cardInfo_ = NLEmvCardInfo::initWithCardNo(context->cardNo, context->interface_device_serial_number,
                                                context->cardSequenceNumber, context->cardExpirationDate);
  }
  // Called after the lock is released, because invokeSync takes lock_ itself.
  invokeSync();
}

void NLGetAcctInfoListener::onError(std::shared_ptr<NLEmvTransController>, NLErrorPtr error) {
  {
    platform::MutexLock lock(lock_);
    err_ = std::move(error);
  }
  invokeSync();
}

void NLGetAcctInfoListener::notExpected() {
  auto error = NLEmvTransferError::errorWithReason("EmvTransferException: not expect invoking!");
  NLExceptionErrorStack::sharedInstance().push(error);
  {
    platform::MutexLock lock(lock_);
    // Keeps the first error, so one already stored by onError is not replaced.
    if (!err_) err_ = error;
  }
  invokeSync();
}

void NLGetAcctInfoListener::onRequestSelectApplication(std::shared_ptr<NLEmvTransController>,
                                                       std::shared_ptr<NLEmvTransInfo>, NLErrorPtr) {
  notExpected();
}
void NLGetAcctInfoListener::onRequestTransferConfirm(std::shared_ptr<NLEmvTransController>,
                                                     std::shared_ptr<NLEmvTransInfo>, NLErrorPtr) {
  notExpected();
}
void NLGetAcctInfoListener::onRequestPinEntry(std::shared_ptr<NLEmvTransController>, std::shared_ptr<NLEmvTransInfo>,
                                              NLErrorPtr) {
  notExpected();
}
void NLGetAcctInfoListener::onRequestOnline(std::shared_ptr<NLEmvTransController> controller,
                                            std::shared_ptr<NLEmvTransInfo>, NLErrorPtr) {
  // The reader's process stays open otherwise.
  if (controller) controller->cancelEmv();
  notExpected();
}
void NLGetAcctInfoListener::onFallback(std::shared_ptr<NLEmvTransInfo>, NLErrorPtr) { notExpected(); }

void NLGetAcctInfoListener::invokeSync() {
  std::shared_ptr<platform::RunLoop> loop;
  {
    platform::MutexLock lock(lock_);
    loop = waitingLoop_;
  }
  // done_ is set before the wake-up, so the woken loop already sees it set when it checks its
  // condition.
  done_.set();
  if (loop) loop->wakeUp();
}

bool NLGetAcctInfoListener::waitForRslt(platform::TimeTicks deadline) {
  // Off the main thread, the call simply blocks on done_ until the deadline.
  if (!platform::RunLoop::isMainThread()) return done_.waitUntil(deadline);
  // On main the main loop goes on serving its work while the read waits.
  auto loop = platform::RunLoop::current();
  {
    platform::MutexLock lock(lock_);
    // Published under lock_ so that invokeSync, called from the process's callbacks, knows which
    // loop to wake.
    waitingLoop_ = loop;
  }
  loop->addPort();
  while (!done_.isSet() && platform::Clock::current().ticks() < deadline) loop->runOnce(platform::kDefaultMode, deadline);
  loop->removePort();
  {
    platform::MutexLock lock(lock_);
    // Cleared so that a later invokeSync no longer wakes this loop.
    waitingLoop_.reset();
  }
  // The result is read from done_ itself, so an outcome that arrived during the last turn still
  // counts.
  return done_.isSet();
}

bool NLGetAcctInfoListener::isSuccess() const {
  platform::MutexLock lock(lock_);
  return isSuccess_;
}

NLErrorPtr NLGetAcctInfoListener::err() const {
  platform::MutexLock lock(lock_);
  return err_;
}

std::shared_ptr<NLEmvCardInfo> NLGetAcctInfoListener::cardInfo() const {
  platform::MutexLock lock(lock_);
  return cardInfo_;
}

// --- commands of the EMV process -----------------------------------------------------

std::shared_ptr<NLEmvTransInfo> NLMEEmvModule::doEmvStep0(const NLEmvTransContext& context, NLErrorPtr* error) {
  return doEmvStep0(context, nullptr, error);
}

std::shared_ptr<NLEmvTransInfo> NLMEEmvModule::doEmvStep0(const NLEmvTransContext& context,
                                                          std::shared_ptr<NLEmvTransInfo> into, NLErrorPtr* error) {
  // A refused command returns nullptr, and whatever the factory wrote to *error stays there.
  auto cmd = NLCmdExecuteStandardProcess::initWithContext(context, error);
  if (!cmd) return nullptr;
  // Waits kStepTimeoutSeconds; a reply of another class gives nullptr.
  auto reply = std::dynamic_pointer_cast<NLCmdExecuteStandardProcessResponse>(invoke(cmd, kStepTimeoutSeconds, error));
  if (!reply) return nullptr;
  if (!into) return reply->transInfo();
  // With a target, the reply's content is written into it and that same object is returned.
  reply->transInfoWithContent(into);
  return into;
}

void NLMEEmvModule::doEmvFinish0(bool isSuccess) {
  // Sent only when the factory builds it; the reply is ignored.
  if (auto cmd = NLCmdEmvProcessEnd::initWithState(isSuccess)) invoke(cmd);
}

std::shared_ptr<NLEmvTransInfo> NLMEEmvModule::doSecondIssurance0WithRequest(const NLSecondIssuanceRequest& request) {
  return doSecondIssurance0WithRequest(request, nullptr);
}

std::shared_ptr<NLEmvTransInfo> NLMEEmvModule::doSecondIssurance0WithRequest(const NLSecondIssuanceRequest& request,
                                                                            std::shared_ptr<NLEmvTransInfo> into) {
  auto cmd = NLCmdSecondaryAuthorization::initWithRequest(request);
  if (!cmd) return nullptr;
  // Uses invoke's default wait, unlike doEmvStep0.
  auto reply = std::dynamic_pointer_cast<NLCmdSecondaryAuthorizationResponse>(invoke(cmd));
  if (!reply) return nullptr;
  if (!into) return reply->secondIssuanceRslt();
  reply->secondIssuanceRsltWithContent(into);
  return into;
}

Bytes NLMEEmvModule::tagsToBytes(const std::vector<int32_t>& tags) {
  Bytes out;
  for (int32_t signedTag : tags) {
    const auto tag = static_cast<uint32_t>(signedTag);
    // Each tag is written big-endian in the fewest bytes its value needs: 0x5A as one byte, 0x9F02
    // as 9F 02, 0xDF8101 as three bytes. A negative int32 becomes a four-byte value.
    const int width = tag < 0x100 ? 1 : tag < 0x10000 ? 2 : tag < 0x1000000 ? 3 : 4;
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(tag >> (8 * i)));
  }
  return out;
}

std::shared_ptr<NLEmvTransInfo> NLMEEmvModule::transInfoWithTags(const std::vector<int32_t>& tags) {
  std::vector<int32_t> all = tags;
  // The info type's own tags are appended so its fields can be filled; duplicates are not removed,
  // so a tag the caller also asked for is sent twice.
  const auto own = NLEmvTransInfo().relativeTags();
  all.insert(all.end(), own.begin(), own.end());
  auto reply = std::dynamic_pointer_cast<NLCmdGetTransDataResponse>(invoke(NLCmdGetTransData::initWithTransTags(tagsToBytes(all))));
  // nullptr when the reply is missing or is not a transaction-data reply.
  return reply ? reply->transInfo() : nullptr;
}

std::shared_ptr<NLEmvCardInfo> NLMEEmvModule::cardInfoWithTags(const std::vector<int32_t>& tags) {
  std::vector<int32_t> all = tags;
  // Works like transInfoWithTags, but with the card info type's tags and its cardInfo result.
  const auto own = NLEmvCardInfo().relativeTags();
  all.insert(all.end(), own.begin(), own.end());
  auto reply = std::dynamic_pointer_cast<NLCmdGetTransDataResponse>(invoke(NLCmdGetTransData::initWithTransTags(tagsToBytes(all))));
  return reply ? reply->cardInfo() : nullptr;
}
