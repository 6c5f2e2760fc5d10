/*
 * Drives one EMV transaction on the reader. NLEmvTransContextRules first validates the reader
 * state, amounts and PIN settings into a context. NLSimpleEmvTransController then walks the kernel
 * steps through the EMV module, using each step's executeRslt to decide whether to continue, go
 * online, finish or fall back. The shared state (currentStep_, needToOnline_, context_ and
 * emvTransInfo_) is read and written only in short sections under lock_, so calls into the module
 * run outside the lock. All listener calls go through publish, which queues them on a
 * one-at-a-time operation queue. The expected order is a startEmv call, then secondIssuance once
 * onRequestOnline has arrived; cancelEmv only ends the device process.
 */
#include "MTypeSDK/RIRUD/NLEmvTransController.h"

#include <algorithm>

#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMEEmvModule.h"
#include "platform/foundation/text.h"

using platform::Bytes;
using platform::Decimal;

// --- context rules --------------------------------------------------------------

NLErrorPtr NLEmvTransContextRules::refuse(const std::string& reason) {
  // Every rejection is both pushed onto the shared exception stack and returned, so callers can
  // also hand it to the listener.
  auto error = NLEmvTransferError::errorWithReason(reason);
  NLExceptionErrorStack::sharedInstance().push(error);
  return error;
}

namespace {

template <typename T>
std::optional<T> failWith(NLErrorPtr* failure, const std::string& reason) {
  // The error is already pushed by refuse; it is copied out only when a failure pointer is given.
  auto error = NLEmvTransContextRules::refuse(reason);
  if (failure) *failure = error;
  return std::nullopt;
}

// A length as two bytes of four BCD digits.
void appendBcdLength(Bytes& out, size_t n) {
  // Four decimal digits, two per byte, thousands first: n = 1234 gives 0x12 0x34. Only the last
  // four digits survive, which is why onlinePinParams caps lengths at 9999.
  out.push_back(static_cast<uint8_t>((n / 1000 % 10) << 4 | (n / 100 % 10)));
  out.push_back(static_cast<uint8_t>((n / 10 % 10) << 4 | (n % 10)));
}

// Only amounts below this are accepted, so the amount string has at most twelve digits.
constexpr int64_t kAmountLimit = 1000000000000LL;  // fen

}  // namespace

std::optional<std::string> NLEmvTransContextRules::decimalNumber2Amount(const std::optional<Decimal>& amount,
                                                                        NLErrorPtr* failure) {
  if (!amount) return failWith<std::string>(failure, "IllegalArgumentException:amt should not be null!");
  // Rounds to two decimals and shifts by two places, e.g. 12.3 becomes 12.30 and then 1230,
  // returned as "1230".
  const Decimal fen = amount->rounded(2).multiplyByPowerOf10(2);
  const auto value = fen.toInt64();
  // When no int64 comes back, the refusal reports the shifted value written without decimals.
  if (!value) return failWith<std::string>(failure, "IllegalArgumentException:amt out of range:" + fen.toFixed(0));
  // Negative amounts and amounts of kAmountLimit or more are refused; zero passes and gives "0".
  if (*value < 0 || *value >= kAmountLimit)
    return failWith<std::string>(failure, "IllegalArgumentException:amt out of range:" + std::to_string(*value));
  return std::to_string(*value);
}

std::optional<Bytes> NLEmvTransContextRules::onlinePinParams(const NLOnlinePinConfig& config, NLErrorPtr* failure) {
  if (!config.workingKey) return failWith<Bytes>(failure, "IllegalArgumentException:wk should not be null!");
  Bytes padding = config.pinPadding;
  // An empty padding defaults to ten zero bytes; any other length but ten is refused.
  if (padding.empty()) padding = Bytes(10, 0x00);
  if (padding.size() != 10) return failWith<Bytes>(failure, "EmvTransferException:pin padding length should be 10!");
  // Only manage types 0 to 2 pass, and the value is then written as one byte.
  if (config.pinManageType < 0 || config.pinManageType > 2)
    return failWith<Bytes>(failure,
                           "IllegalArgumentException:unknown pin manage type:" + std::to_string(config.pinManageType));
  Bytes text;
  // Display text is optional. When present it is sent as GB18030 bytes, and text that cannot be
  // encoded is refused rather than sent in part.
  if (!config.displayContent.empty()) {
    auto encoded = platform::text::encode(config.displayContent, platform::text::Encoding::GB18030);
    if (!encoded) return failWith<Bytes>(failure, "IllegalArgumentException:display content is not GB18030 text!");
    text = std::move(*encoded);
  }
  // The working key's bytes are sent only when isUsingOutWK is set; otherwise the key field is
  // empty and its length reads 0000.
  const Bytes key = config.workingKey->isUsingOutWK ? config.workingKey->wk : Bytes{};
  // Both lengths must fit in four BCD digits, because appendBcdLength keeps only the last four.
  if (key.size() > 9999 || text.size() > 9999)
    return failWith<Bytes>(failure, "IllegalArgumentException:pin parameters too long!");

  // Layout: key index, manage type, a zero byte, twenty fixed bytes, BCD key length and key, max
  // input length, ten padding bytes, enter flag, timeout, then BCD text length and text. With no
  // key and no text the block is 40 bytes.
  Bytes out;
  // The casts keep only the low byte of index, inputMaxLen and timeout.
  out.push_back(static_cast<uint8_t>(config.workingKey->index));
  out.push_back(static_cast<uint8_t>(config.pinManageType));
  out.push_back(0x00);
  out.insert(out.end(), 20, 0x46);
  appendBcdLength(out, key.size());
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(static_cast<uint8_t>(config.inputMaxLen));
  out.insert(out.end(), padding.begin(), padding.end());
  out.push_back(config.isEnterEnabled ? 0x01 : 0x00);
  out.push_back(static_cast<uint8_t>(config.timeout));
  appendBcdLength(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

const Bytes& NLEmvTransContextRules::requiredTags() {
  // A function-local static is built once, even with concurrent callers, and never freed. Later
  // calls return the same tag bytes, made from a default NLEmvTransInfo's relativeTags.
  static const Bytes* tags = new Bytes(NLMEEmvModule::tagsToBytes(NLEmvTransInfo().relativeTags()));
  return *tags;
}

std::shared_ptr<NLEmvTransContext> NLEmvTransContextRules::buildContext(
    const std::optional<std::vector<int32_t>>& lastReaderTypes, int32_t processingCode, int32_t innerProcessingCode,
    const std::optional<Decimal>& amount, const std::optional<Decimal>& cashback, bool forceOnline,
    const std::shared_ptr<NLOnlinePinConfig>& pinConfig, NLErrorPtr* failure) {
  // Pushes and reports the reason the same way failWith does, but returns a null context.
  auto fail = [&](const std::string& reason) -> std::shared_ptr<NLEmvTransContext> {
    auto error = refuse(reason);
    if (failure) *failure = error;
    return nullptr;
  };
  auto context = std::make_shared<NLEmvTransContext>();
  // Refused when the reader gave no types, including when no card reader module exists.
  if (!lastReaderTypes || lastReaderTypes->empty()) return fail("EmvTransferException:get last cardread state failed!");
  auto holds = [&](int32_t type) {
    return std::find(lastReaderTypes->begin(), lastReaderTypes->end(), type) != lastReaderTypes->end();
  };
  // Type 5 is checked before type 6, so a list holding both gives mediaType 0; a list holding
  // neither is refused.
  if (holds(5)) {
    context->mediaType = 0;
  } else if (holds(6)) {
    context->mediaType = 1;
  } else {
    return fail("EmvTransferException:Magnetic card should not start an emv transfer flow!");
  }
  context->transactionType = processingCode;
  context->innerTransactionType = innerProcessingCode;
  // The same failure pointer is passed on, so an amount refusal reaches the caller directly;
  // decimalNumber2Amount has already pushed it.
  auto amountText = decimalNumber2Amount(amount, failure);
  if (!amountText) return nullptr;
  context->amountAuthorisedNumeric = *amountText;
  // Cashback is optional, and only a present value is checked and set.
  if (cashback) {
    auto cashbackText = decimalNumber2Amount(cashback, failure);
    if (!cashbackText) return nullptr;
    context->amountOtherNumeric = *cashbackText;
  }
  context->forceOnline = forceOnline ? 1 : 0;
  // Without a PIN config, onlinePinParams keeps its default.
  if (pinConfig) {
    auto block = onlinePinParams(*pinConfig, failure);
    if (!block) return nullptr;
    context->onlinePinParams = std::move(*block);
  }
  context->tagsRequired = requiredTags();
  return context;
}

// --- the controller --------------------------------------------------------------

namespace {

const std::map<int32_t, int32_t>& kernelSteps() {
  // Maps a controller step to the kernel's pbocTransStep: 1 to 0, 2 to 1, 3 to 4 and 4 to 6. Any
  // other step has no kernel step.
  static const auto* steps = new std::map<int32_t, int32_t>{{1, 0}, {2, 1}, {3, 4}, {4, 6}};
  return *steps;
}

}  // namespace

std::optional<int32_t> NLSimpleEmvTransController::pbocTransStep(int32_t step) {
  auto found = kernelSteps().find(step);
  if (found == kernelSteps().end()) return std::nullopt;
  return found->second;
}

// The listener is only ever used through lock(), so its calls are dropped once it is gone.
// emvModule_ is looked up once here and stays null without a device or when module type 9 is not
// an NLMEEmvModule, so every later module call checks it.
NLSimpleEmvTransController::NLSimpleEmvTransController(std::shared_ptr<NLDevice> device,
                                                       std::shared_ptr<NLEmvControllerListener> listener,
                                                       std::optional<std::set<int32_t>> expectedSteps)
    : listener_(std::move(listener)),
      owner_(std::move(device)),
      emvModule_(owner_ ? std::dynamic_pointer_cast<NLMEEmvModule>(owner_->standardModuleWithModuleType(9)) : nullptr),
      expectedSteps_(std::move(expectedSteps)),
      operationQueue_(platform::OperationQueue::create("NLSimpleEmvTransController")) {
  // One listener call at a time, in publishing order.
  operationQueue_->setMaxConcurrentOperationCount(1);
}

std::shared_ptr<NLSimpleEmvTransController> NLSimpleEmvTransController::initWithDevice(
    std::shared_ptr<NLDevice> device, std::shared_ptr<NLEmvControllerListener> listener) {
  return std::make_shared<NLSimpleEmvTransController>(std::move(device), std::move(listener), std::nullopt);
}

std::shared_ptr<NLSimpleEmvTransController> NLSimpleEmvTransController::initWithDevice(
    std::shared_ptr<NLDevice> device, std::shared_ptr<NLEmvControllerListener> listener,
    const std::vector<int32_t>& expectedSteps) {
  // The set removes duplicates and orders the steps ascending, as nextStep's upper_bound needs.
  return std::make_shared<NLSimpleEmvTransController>(
      std::move(device), std::move(listener), std::set<int32_t>(expectedSteps.begin(), expectedSteps.end()));
}

int32_t NLSimpleEmvTransController::currentStep() const {
  // Each getter copies its value under lock_, so it never sees a step half-updated.
  platform::MutexLock lock(lock_);
  return currentStep_;
}

bool NLSimpleEmvTransController::needToOnline() const {
  platform::MutexLock lock(lock_);
  return needToOnline_;
}

std::shared_ptr<NLEmvTransContext> NLSimpleEmvTransController::context() const {
  platform::MutexLock lock(lock_);
  return context_;
}

std::shared_ptr<NLEmvTransInfo> NLSimpleEmvTransController::emvTransInfo() const {
  platform::MutexLock lock(lock_);
  return emvTransInfo_;
}

std::shared_ptr<NLMECardReader> NLSimpleEmvTransController::cardReader() const {
  // Looked up again on every call, unlike emvModule_.
  return owner_ ? std::dynamic_pointer_cast<NLMECardReader>(owner_->standardModuleWithModuleType(14)) : nullptr;
}

void NLSimpleEmvTransController::startEmvWithAmount(std::optional<Decimal> amount, std::optional<Decimal> cashback,
                                                    bool forceOnline) {
  // Cashback counts only when it is strictly positive. Then processing code 4 is used and the
  // cashback is passed on; otherwise code 0 is used with no cashback. The inner code is 1 in both
  // cases.
  const bool withCashback = cashback && *cashback > Decimal();
  startEmv0(withCashback ? 4 : 0, 1, amount, withCashback ? cashback : std::nullopt, forceOnline);
}

void NLSimpleEmvTransController::startEmvWithProcessingCode(int32_t processingCode, int32_t innerProcessingCode,
                                                            std::optional<Decimal> amount, bool forceOnline) {
  startEmv0(processingCode, innerProcessingCode, amount, std::nullopt, forceOnline);
}

void NLSimpleEmvTransController::startEmv0(int32_t processingCode, int32_t innerProcessingCode,
                                           const std::optional<Decimal>& amount,
                                           const std::optional<Decimal>& cashback, bool forceOnline) {
  auto reader = cardReader();
  NLErrorPtr failure;
  // A missing reader becomes nullopt, which buildContext refuses. A missing module becomes a null
  // PIN config, which just leaves the PIN block out.
  auto context = NLEmvTransContextRules::buildContext(
      reader ? reader->lastReaderTypes() : std::nullopt, processingCode, innerProcessingCode, amount, cashback,
      forceOnline, emvModule_ ? emvModule_->getOnlinePinConfig() : nullptr, &failure);
  if (!context) {
    // A context that breaks a rule is never sent: the process ends as on any error.
    doEmvErrorHappens(failure);
    return;
  }
  {
    platform::MutexLock lock(lock_);
    // Stored before the first step, because doStandardEmvStep reads context_ under the lock.
    context_ = context;
  }
  // The first step has no earlier result to pass on.
  doStandardEmvStep(nullptr);
}

int32_t NLSimpleEmvTransController::nextStep() const {
  // After step 4 the expected set is not consulted: the flow goes online or finishes, depending on
  // needToOnline_.
  if (currentStep_ == 4) return needToOnline_ ? kStepOnline : kStepFinished;
  if (!expectedSteps_) return 0;
  // Picks the smallest expected step above the current one, e.g. expected {1,2,3,4} with current 2
  // gives 3. Past the last step it gives -1.
  auto next = expectedSteps_->upper_bound(currentStep_);
  return next == expectedSteps_->end() ? -1 : *next;
}

void NLSimpleEmvTransController::doStandardEmvStep(std::shared_ptr<NLEmvTransInfo> previous) {
  int32_t step = 0;
  std::shared_ptr<NLEmvTransContext> context;
  std::shared_ptr<NLEmvTransInfo> held;
  {
    platform::MutexLock lock(lock_);
    if (currentStep_ == -1) {
      step = -2;
    } else {
      step = nextStep();
      // The terminal targets never become currentStep_; doEmvFinish, doOnlineRequest and
      // secondIssuance set the step themselves.
      if (step != -1 && step != kStepFinished && step != kStepOnline && step != kStepSecondIssuance)
        currentStep_ = step;
    }
    context = context_;
    held = emvTransInfo_;
  }
  if (step == -2) return reportError("EmvTransferException:current step should not be null!", true);
  // -1, meaning no expected step is left, finishes successfully, just like kStepFinished.
  if (step == -1 || step == kStepFinished) return doEmvFinish(true, previous);
  if (step == kStepOnline) return doOnlineRequest(previous);
  // Second issuance runs only through secondIssuance(). Reaching it here is recorded on the error
  // stack and stops without a listener call.
  if (step == kStepSecondIssuance) {
    NLExceptionErrorStack::sharedInstance().push(
        NLEmvTransferError::errorWithReason("EmvTransferException:second issuance request should not be null!"));
    return;
  }
  const auto kernelStep = pbocTransStep(step);
  if (!kernelStep) return reportError("EmvTransferException:unknown step to execute:" + std::to_string(step), true);
  if (!emvModule_ || !context) return reportError("EmvTransferException:unknown error!,why callback is null!", true);
  // Writes into the shared context object itself, so the context_ the controller holds changes as
  // well.
  context->pbocTransStep = *kernelStep;

  NLErrorPtr error;
  // When an earlier result is held, it is passed along with the context.
  auto info = held ? emvModule_->doEmvStep0(*context, held, &error) : emvModule_->doEmvStep0(*context, &error);
  {
    platform::MutexLock lock(lock_);
    // Stored even when it is null or an error came back, so emvTransInfo() reflects the last
    // module answer.
    emvTransInfo_ = info;
  }
  if (error) return doEmvErrorHappens(error);
  onStepFinished(info);
}

void NLSimpleEmvTransController::onStepFinished(std::shared_ptr<NLEmvTransInfo> info) {
  // A null result is reported without pushing to the error stack.
  if (!info) return reportError("processing meet unknown rslt:transInfo == null", false);
  const int32_t result = info->executeRslt;
  int32_t step = 0;
  {
    platform::MutexLock lock(lock_);
    step = currentStep_;
    // Result 3 at step 4 is the only case that marks the transaction as online. The next
    // doStandardEmvStep then sees step 4 with needToOnline_ set and goes to doOnlineRequest.
    if (step == 4 && result == 3) needToOnline_ = true;
  }
  if (step == 4 && result == 3) return doStandardEmvStep(info);
  // Results 2, 252 and 255 end the flow unsuccessfully at any step; result 1 counts as success
  // only at step 4.
  if (result == 2 || result == 252 || result == 255) return doEmvFinish(false, info);
  if (step == 4 && result == 1) return doEmvFinish(true, info);
  if (result == 254) return doEmvFallback(info);
  if (result != 0)
    return reportError("ProcessEmvStepException:unknown processingCode:" + std::to_string(result) +
                           ",currentStep:" + std::to_string(step),
                       false);
  // Result 0 moves on to the next step. The steps chain by direct recursion on the calling thread.
  doStandardEmvStep(info);
}

void NLSimpleEmvTransController::doOnlineRequest(std::shared_ptr<NLEmvTransInfo> info) {
  int32_t step = 0;
  {
    platform::MutexLock lock(lock_);
    step = currentStep_;
    // Only step 4 can go online. Moving to kStepOnline is what lets secondIssuance accept.
    if (step == 4) currentStep_ = kStepOnline;
  }
  if (step != 4) {
    NLExceptionErrorStack::sharedInstance().push(
        NLEmvTransferError::errorWithReason("EmvTransferException:not accepted step:" + std::to_string(step)));
    return;
  }
  // The info that needed going online goes to the listener, which is expected to answer through
  // secondIssuance.
  publish([info](NLEmvControllerListener& listener, const std::shared_ptr<NLSimpleEmvTransController>& self) {
    listener.onRequestOnline(self, info, nullptr);
  });
}

std::shared_ptr<NLEmvTransInfo> NLSimpleEmvTransController::secondIssuance(const NLSecondIssuanceRequest& request) {
  std::shared_ptr<NLEmvTransInfo> held;
  int32_t step = 0;
  {
    platform::MutexLock lock(lock_);
    step = currentStep_;
    // Checking and moving the step in one locked section means that of two concurrent calls, only
    // one is accepted.
    if (step == kStepOnline) currentStep_ = kStepSecondIssuance;
    held = emvTransInfo_;
  }
  if (step != kStepOnline) {
    NLExceptionErrorStack::sharedInstance().push(
        NLEmvTransferError::errorWithReason("EmvTransferException:not accepted step:" + std::to_string(step)));
    return nullptr;
  }
  // Runs on the caller's thread. Without a module, info is null and the unknown-result error
  // follows.
  auto info = emvModule_ ? (held ? emvModule_->doSecondIssurance0WithRequest(request, held)
                                 : emvModule_->doSecondIssurance0WithRequest(request))
                         : nullptr;
  {
    platform::MutexLock lock(lock_);
    emvTransInfo_ = info;
  }
  if (!info) {
    reportError("ProcessEmvStepException:processing meet unknown rslt: processCode == null", true);
    return nullptr;
  }
  // 1 finishes successfully and 2 or 4 unsuccessfully; any other result is reported as an error
  // and gives nullptr.
  switch (info->executeRslt) {
    case 1:
      doEmvFinish(true, info);
      return info;
    case 2:
    case 4:
      doEmvFinish(false, info);
      return info;
    default:
      reportError("ProcessEmvStepException:unknown processingCode:" + std::to_string(info->executeRslt) +
                      ",currentStep:" + std::to_string(kStepSecondIssuance),
                  true);
      return nullptr;
  }
}

bool NLSimpleEmvTransController::doDeviceEmvFinish(bool isSuccess) {
  {
    platform::MutexLock lock(lock_);
    // A test-and-set under lock_ means the module's finish runs once until the step changes again:
    // a second call, e.g. cancelEmv after a finish, returns false and sends nothing.
    if (currentStep_ == kStepFinished) return false;
    currentStep_ = kStepFinished;
  }
  if (emvModule_) emvModule_->doEmvFinish0(isSuccess);
  return true;
}

void NLSimpleEmvTransController::doEmvFinish(bool isSuccess, std::shared_ptr<NLEmvTransInfo> info) {
  // The return value is ignored, so the listener is told even when the device was already
  // finished.
  doDeviceEmvFinish(isSuccess);
  publish([isSuccess, info](NLEmvControllerListener& listener, const std::shared_ptr<NLSimpleEmvTransController>&) {
    listener.onEmvFinished(isSuccess, info, nullptr);
  });
}

void NLSimpleEmvTransController::doEmvFallback(std::shared_ptr<NLEmvTransInfo> info) {
  // Ends the device process as unsuccessful before the listener hears of the fallback.
  doDeviceEmvFinish(false);
  publish([info](NLEmvControllerListener& listener, const std::shared_ptr<NLSimpleEmvTransController>&) {
    listener.onFallback(info, nullptr);
  });
}

void NLSimpleEmvTransController::doEmvErrorHappens(NLErrorPtr error) {
  // Every error path ends the device process first, then queues onError.
  doDeviceEmvFinish(false);
  publish([error](NLEmvControllerListener& listener, const std::shared_ptr<NLSimpleEmvTransController>& self) {
    listener.onError(self, error);
  });
}

void NLSimpleEmvTransController::reportError(const std::string& text, bool push) {
  if (push) NLExceptionErrorStack::sharedInstance().push(NLEmvTransferError::errorWithReason(text));
  // The listener gets an error with code -1 carrying the same text, whether or not it was pushed.
  doEmvErrorHappens(NLError::errorWithDomain(text, -1));
}

// Only ends the device process; no listener call is published.
void NLSimpleEmvTransController::cancelEmv() { doDeviceEmvFinish(false); }

void NLSimpleEmvTransController::publish(
    std::function<void(NLEmvControllerListener&, const std::shared_ptr<NLSimpleEmvTransController>&)> call) {
  // Capturing self keeps the controller alive until queued calls have run. The listener is locked
  // at run time, and the call is skipped if it is gone.
  auto self = shared_from_this();
  operationQueue_->addOperation([self, call = std::move(call)] {
    if (auto listener = self->listener_.lock()) call(*listener, self);
  });
}

std::shared_ptr<NLEmvTransInfo> NLSimpleEmvTransController::transferInfoWithTags(const std::vector<int32_t>& tags) {
  // Without a module, the answer is nullptr.
  return emvModule_ ? emvModule_->transInfoWithTags(tags) : nullptr;
}

std::shared_ptr<NLEmvCardInfo> NLSimpleEmvTransController::cardInfoWithTags(const std::vector<int32_t>& tags) {
  return emvModule_ ? emvModule_->cardInfoWithTags(tags) : nullptr;
}

namespace {
// Records the refusal on the error stack; callers get no return value and no listener call.
void unsupported() {
  NLExceptionErrorStack::sharedInstance().push(
      NLExceptionError::errorWithReason("UnsupportedOperationException:not support this application yet!"));
}
}  // namespace

// These three operations are all refused the same way.
void NLSimpleEmvTransController::selectApplicationWithAid(const Bytes&) { unsupported(); }
void NLSimpleEmvTransController::sendPinInputResult(const Bytes&) { unsupported(); }
void NLSimpleEmvTransController::transferConfirm(bool) { unsupported(); }
