/*
 * Drives the combined card reader. It builds open commands, sends them through the module's
 * invoke, and keeps the reader types of the last answer in lastReaderTypes_. Blocking opens return
 * the types or a result directly. Opens with a listener hand the reply to
 * NLOpenCardReaderEventMaker, which turns it into one event and writes the types back through its
 * reference to this module. Every open clears lastReaderTypes_ before sending, so it stays nullopt
 * while an open runs and after one that failed. Only listener opens are remembered in lastCmd_,
 * which cancelCardRead takes out and aborts; both fields are read and written only under lock_.
 */
#include "MTypeSDK/RIRUD/NLMECardReader.h"

#include "MTypeSDK/RIRUD/NLICCardCommands.h"

// Matching is by exact class, which is what makes the static casts below valid; a subclass of
// either reply falls through to the error check.
std::shared_ptr<NLDeviceEvent> NLOpenCardReaderEventMaker::makeEvent(std::shared_ptr<NLDeviceResponse> response) {
  // Exact classes: a rule reply also carries the card result type and SNR.
  if (response && &response->classInfo() == &NLCmdOpenCardReaderWithRuleResponse::staticClass()) {
    auto reply = std::static_pointer_cast<NLCmdOpenCardReaderWithRuleResponse>(response);
    auto types = reply->moduleTypes();
    // The module's types are updated before the event is built, so lastReaderTypes holds this
    // answer whatever the event says.
    if (cardReader_) cardReader_->setLastReaderTypes(types);
    // When no reader type was found, the event is built with no arguments.
    if (types.empty()) return std::make_shared<NLOpenCardReaderEvent>();
    auto result = reply->cardReaderResult();
    // The rule reply adds the result type and SNR taken from cardReaderResult.
    return std::make_shared<NLOpenCardReaderEvent>(types, result->resultType, result->snr);
  }
  if (response && &response->classInfo() == &NLCmdOpenCardReaderResponse::staticClass()) {
    auto types = std::static_pointer_cast<NLCmdOpenCardReaderResponse>(response)->moduleTypes();
    if (cardReader_) cardReader_->setLastReaderTypes(types);
    if (types.empty()) return std::make_shared<NLOpenCardReaderEvent>();
    return std::make_shared<NLOpenCardReaderEvent>(types);
  }
  // Any other reply carrying an exception error yields an event with that error; everything else,
  // including a null reply, yields an event with no arguments.
  if (response && response->exceptionError()) return std::make_shared<NLOpenCardReaderEvent>(response->exceptionError());
  return std::make_shared<NLOpenCardReaderEvent>();
}

namespace {
// The wait is the command's time-out plus three, e.g. 30 gives 33.
int32_t waitFor(const NLCmdOpenCardReader& cmd) { return cmd.timeout + 3; }
}  // namespace

std::vector<int32_t> NLMECardReader::openSync(const std::shared_ptr<NLCmdOpenCardReader>& cmd) {
  // Cleared first, so a null command or a failed exchange leaves nullopt.
  setLastReaderTypes(std::nullopt);
  if (!cmd) return {};
  // A reply of another class, or none, gives an empty list while lastReaderTypes stays nullopt.
  auto reply = std::dynamic_pointer_cast<NLCmdOpenCardReaderResponse>(invoke(cmd, waitFor(*cmd)));
  if (!reply) return {};
  auto types = reply->moduleTypes();
  setLastReaderTypes(types);
  return types;
}

std::vector<int32_t> NLMECardReader::openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types,
                                                                             const std::string& screenShow,
                                                                             int32_t timeout) {
  setLastReaderTypes(std::nullopt);
  return openSync(NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes(types, timeout, screenShow));
}

std::vector<int32_t> NLMECardReader::openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types,
                                                                             int32_t timeout) {
  setLastReaderTypes(std::nullopt);
  return openSync(NLCmdOpenCardReader::initWithModuleTypes(types, timeout));
}

std::shared_ptr<NLCardReaderResult> NLMECardReader::openCardReaderWithCardReaderModuleTypes(
    const std::vector<int32_t>& types, const std::string& screenShow, int32_t openCardRule, int32_t timeout) {
  setLastReaderTypes(std::nullopt);
  auto cmd = NLCmdOpenCardReaderWithRule::initWithModuleTypes(types, timeout, screenShow, openCardRule);
  if (!cmd) return nullptr;
  // The wait follows the same rule. Only a rule reply counts, and its types are stored before its
  // result is returned.
  auto reply = std::dynamic_pointer_cast<NLCmdOpenCardReaderWithRuleResponse>(invoke(cmd, waitFor(*cmd)));
  if (!reply) return nullptr;
  setLastReaderTypes(reply->moduleTypes());
  return reply->cardReaderResult();
}

void NLMECardReader::openAsync(const std::shared_ptr<NLCmdOpenCardReader>& cmd,
                               std::shared_ptr<NLDeviceEventListener> listener) {
  setLastReaderTypes(std::nullopt);
  // The event maker holds a shared_ptr to this module through shared_from_this. The module must
  // therefore itself be owned by a shared_ptr, as initWithDevice makes it, and it stays alive
  // while the maker is held.
  invoke(cmd, cmd ? waitFor(*cmd) : -1, std::move(listener),
         std::make_shared<NLOpenCardReaderEventMaker>(shared_from_this()));
  if (!cmd) return;
  // Stored under the lock only after invoke returns, so cancelCardRead can reach the command only
  // from this point on.
  platform::MutexLock lock(lock_);
  lastCmd_ = cmd;
}

void NLMECardReader::openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types,
                                                             const std::string& screenShow, int32_t timeout,
                                                             std::shared_ptr<NLDeviceEventListener> listener) {
  setLastReaderTypes(std::nullopt);
  openAsync(NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes(types, timeout, screenShow), std::move(listener));
}

void NLMECardReader::openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types, int32_t timeout,
                                                             std::shared_ptr<NLDeviceEventListener> listener) {
  setLastReaderTypes(std::nullopt);
  openAsync(NLCmdOpenCardReader::initWithModuleTypes(types, timeout), std::move(listener));
}

void NLMECardReader::openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types,
                                                             const std::string& screenShow, int32_t openCardRule,
                                                             int32_t timeout,
                                                             std::shared_ptr<NLDeviceEventListener> listener) {
  setLastReaderTypes(std::nullopt);
  openAsync(NLCmdOpenCardReaderWithRule::initWithModuleTypes(types, timeout, screenShow, openCardRule),
            std::move(listener));
}

// Takes lastCmd_ out under the lock and calls abort only after releasing it. A second call finds
// nothing, so each listener open is aborted at most once; blocking opens are never stored and
// cannot be cancelled here.
void NLMECardReader::cancelCardRead() {
  std::shared_ptr<NLAbortableDeviceCommand> cmd;
  {
    platform::MutexLock lock(lock_);
    cmd = std::move(lastCmd_);
    lastCmd_.reset();
  }
  if (cmd) cmd->abort();
}

// The reply is ignored; the caller learns nothing about the outcome.
void NLMECardReader::closeCardReader() { invoke(std::make_shared<NLCmdCloseCardReader>()); }

bool NLMECardReader::checkCardReader() {
  auto reply = invoke(std::make_shared<NLCmdCheckCardReader>());
  // False both when no reply arrives and when the reply is not a success.
  return reply && reply->isSuccess();
}

void NLMECardReader::communicateCardReaderWithHexCmd(const std::string& hexCmd) {
  invoke(NLCmdComCardReader::initWithCardType(0, hexCmd));
}

std::shared_ptr<NLME11SwipeResult> NLMECardReader::openCardReader(const std::vector<int32_t>& types,
                                                                  const std::vector<int32_t>& readModels,
                                                                  uint8_t panType, const std::string& encryptAlgorithm,
                                                                  const NLWorkingKey& wk,
                                                                  const platform::Bytes& time,
                                                                  const platform::Bytes& random,
                                                                  const platform::Bytes& appendData, int32_t timeout) {
  // The working key is copied into a new shared object owned by the command.
  auto cmd = NLME11CmdOpenAndReadSimposResult::initWithModuleTypes(
      types, timeout, readModels, panType, encryptAlgorithm, std::make_shared<NLWorkingKey>(wk), time, random,
      appendData);
  setLastReaderTypes(std::nullopt);
  NLErrorPtr error;
  // A refused command is not invoked; its error becomes the refused-command error instead.
  auto response = cmd ? invoke(cmd, timeout + 3, &error) : nullptr;
  if (!cmd) error = refusedCommandError();
  if (auto reply = std::dynamic_pointer_cast<NLME11CmdOpenAndReadSimposResultResponse>(response)) {
    setLastReaderTypes(reply->moduleTypes());
    // A nonzero result type is returned on its own, without track or account data.
    if (reply->rsltType() != 0) return std::make_shared<NLME11SwipeResult>(reply->rsltType());
    auto result = std::make_shared<NLME11SwipeResult>(0);
    result->firstTrackData = reply->firstTrackData;
    result->secondTrackData = reply->secondTrackData;
    result->thirdTrackData = reply->thirdTrackData;
    result->validDate = reply->validDate();
    result->serviceCode = reply->serviceCode();
    result->ksn = reply->ksn;
    result->extInfo = reply->extInfo;
    result->acctId = reply->account;
    result->moduleTypes = reply->moduleTypes();
    return result;
  }
  // Every failure path leaves no reader types.
  setLastReaderTypes(std::nullopt);
  // An exception error on the reply replaces the invoke error. For example, a reply carrying
  // NLProcessTimeoutError gives result type 6, while a null reply with any other error gives 7.
  if (response && response->exceptionError()) error = response->exceptionError();
  const bool readerTimedOut = std::dynamic_pointer_cast<NLProcessTimeoutError>(error) != nullptr;
  return std::make_shared<NLME11SwipeResult>(readerTimedOut ? 6 : 7);
}

std::optional<std::vector<int32_t>> NLMECardReader::lastReaderTypes() const {
  platform::MutexLock lock(lock_);
  return lastReaderTypes_;
}

void NLMECardReader::setLastReaderTypes(std::optional<std::vector<int32_t>> types) {
  platform::MutexLock lock(lock_);
  lastReaderTypes_ = std::move(types);
}

// Read under lock_, the same lock cancelCardRead uses when it takes the command out.
std::shared_ptr<NLAbortableDeviceCommand> NLMECardReader::lastCmd() const {
  platform::MutexLock lock(lock_);
  return lastCmd_;
}
