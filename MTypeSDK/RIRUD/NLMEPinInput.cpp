/*
 * Carries out the reader's PIN pad operations: PIN entry on the keypad (blocking, or through a
 * listener), PIN blocks made from a PIN the caller supplies, encryption, decryption and MAC with a
 * working key, and the loading of master, main, working, public and KSN keys. Each operation
 * builds a command, sends it through invoke and casts the reply to the class it expects. A missing
 * or wrongly typed reply becomes nullptr, nullopt, -1 or an empty result, depending on the method.
 * The keypad entry's command is kept under cmdLock_ so that cancelPinInput can abort it, and the
 * key-loading methods share loadKey.
 */
#include "MTypeSDK/RIRUD/NLMEPinInput.h"

#include <algorithm>

namespace {

// The answer code and check value of a key-loading reply, whichever its class.
struct KeyReply {
  // Both fields stay empty when the reply is of none of the three key-reply classes.
  std::optional<std::string> answerCode;
  std::optional<platform::Bytes> checkValue;
};

// Tries the three key-reply classes in turn. Any other reply, or none, gives a KeyReply with
// neither field set, which loadKey treats as not loaded and reports as AnswerCode = (null).
KeyReply keyReplyOf(const std::shared_ptr<NLDeviceResponse>& reply) {
  if (auto r = std::dynamic_pointer_cast<NLCmdLoadWorkingKeyResponse>(reply)) return {r->answerCode, r->checkvalue};
  if (auto r = std::dynamic_pointer_cast<NLCmdLoadMainKeyResponse>(reply)) return {r->answerCode, r->checkvalue};
  if (auto r = std::dynamic_pointer_cast<NLCmdLoadMasterKeyResponse>(reply)) return {r->answerCode, r->checkvalue};
  return {};
}

}  // namespace

std::shared_ptr<NLDeviceEvent> NLPinInputEventMaker::makeEvent(std::shared_ptr<NLDeviceResponse> response) {
  // An error response, such as the one the blocking form builds when no reply came, becomes a
  // failed event that carries its error.
  if (auto error = std::dynamic_pointer_cast<NLErrorResponse>(response))
    return std::make_shared<NLPinInputFinishedEvent>(error->err);
  auto reply = std::dynamic_pointer_cast<NLCmdStartStandardPinInputResponse>(response);
  // Any return key but 6 (cancel) gives the PIN block event with the cipher length, the encrypted
  // PIN block and the KSN.
  if (reply && reply->returnKey != 6)
    return std::make_shared<NLPinInputFinishedEvent>(reply->cypherLength, reply->encryptPinBlock, reply->ksn);
  // The cancel key, a reply of another class, or no reply gives the default event.
  return std::make_shared<NLPinInputFinishedEvent>();
}

std::shared_ptr<NLPinInputFinishedEvent> NLMEPinInput::startPinInputWithWorkingKey(
    const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
    int32_t inputMaxLen, const platform::Bytes& pinPadding, bool isEnterEnabled, const std::string& displayContent,
    int32_t timeout) {
  // This is the same command the listener form sends, but here invoke blocks until the reply
  // comes, at most the time-out plus 3 s.
  auto cmd = NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(
      wk, pinManageType, acctInputType, acctSymbol, inputMaxLen, pinPadding, isEnterEnabled, displayContent, timeout);
  NLErrorPtr error;
  std::shared_ptr<NLDeviceResponse> reply;
  if (cmd) {
    reply = invoke(cmd, timeout + 3, &error);
    // The command is kept once invoke has returned, so it is the one a later cancelPinInput
    // aborts.
    platform::MutexLock lock(cmdLock_);
    lastCmd_ = cmd;
  } else {
    // A command that could not be made is never sent; the refused-command error then goes into the
    // failed event.
    error = refusedCommandError();
  }
  // A failed exchange ends as the listener form reports it: failed, with its error.
  if (!reply) reply = NLErrorResponse::initWithError(error);
  // The static cast holds because every branch of NLPinInputEventMaker::makeEvent makes an
  // NLPinInputFinishedEvent.
  return std::static_pointer_cast<NLPinInputFinishedEvent>(NLPinInputEventMaker().makeEvent(reply));
}

void NLMEPinInput::startPinInputWithWorkingKey(const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType,
                                               const std::string& acctSymbol, int32_t inputMaxLen,
                                               const platform::Bytes& pinPadding, bool isEnterEnabled,
                                               const std::string& displayContent, int32_t timeout,
                                               std::shared_ptr<NLDeviceEventListener> inputListener) {
  auto cmd = NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(
      wk, pinManageType, acctInputType, acctSymbol, inputMaxLen, pinPadding, isEnterEnabled, displayContent, timeout);
  invoke(cmd, timeout + 3, std::move(inputListener), std::make_shared<NLPinInputEventMaker>());
  // Only a command that was made is kept, so when none could be made, the command an earlier entry
  // left stays the one cancelPinInput aborts.
  if (!cmd) return;
  platform::MutexLock lock(cmdLock_);
  lastCmd_ = cmd;
}

void NLMEPinInput::cancelPinInput() {
  // The command is taken out under cmdLock_ and aborted after the lock is released; a second call
  // finds nothing and aborts nothing.
  std::shared_ptr<NLAbortableDeviceCommand> cmd;
  {
    platform::MutexLock lock(cmdLock_);
    cmd = std::move(lastCmd_);
    lastCmd_.reset();
  }
  if (cmd) cmd->abort();
}

// A finished entry is not cleared, so this can return a command that has already ended; it returns
// nullptr before any entry and after a cancel.
std::shared_ptr<NLAbortableDeviceCommand> NLMEPinInput::lastCmd() const {
  platform::MutexLock lock(cmdLock_);
  return lastCmd_;
}

std::shared_ptr<NLPinEncryptResult> NLMEPinInput::startPinInputWithoutKeyboard(
    const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
    int32_t inputMaxLen, const platform::Bytes& pinPadding, const platform::Bytes& pin) {
  auto reply = std::dynamic_pointer_cast<NLCmdPinInputWithoutKeyboardResponse>(
      invoke(NLCmdPinInputWithoutKeyboard::initCmdStartStandardPinInputWithWk(wk, pinManageType, acctInputType,
                                                                             acctSymbol, inputMaxLen, pinPadding,
                                                                             pin)));
  // Status 0 is the only success; any other status, or no reply of this class, answers nullptr.
  if (!reply || reply->status != 0) return nullptr;
  return std::make_shared<NLPinEncryptResult>(reply->encryptPinBlock, reply->ksn);
}

std::shared_ptr<NLPinEncryptResult> NLMEPinInput::startPinInputWithoutKeyboardNew(const NLWorkingKey& wk,
                                                                                  int32_t pinManageType,
                                                                                  int32_t acctInputType,
                                                                                  const std::string& acctSymbol,
                                                                                  const platform::Bytes& pin) {
  auto reply = std::dynamic_pointer_cast<NLCmdPinInputWithoutKeyboardNewResponse>(invoke(
      NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(wk, pinManageType, acctInputType,
                                                                         acctSymbol, pin)));
  // The same rule as above, applied to the reply class of the new command: only status 0 gives a
  // PIN block and KSN.
  if (!reply || reply->status != 0) return nullptr;
  return std::make_shared<NLPinEncryptResult>(reply->encryptPinBlock, reply->ksn);
}

std::shared_ptr<NLPinEncryptResult> NLMEPinInput::startPinInputWithoutKeyboard(const NLWorkingKey& wk,
                                                                               int32_t pinManageType,
                                                                               int32_t acctInputType,
                                                                               const std::string& acctSymbol,
                                                                               const platform::Bytes& pin) {
  // This overload sends the keyboardless command and takes success from readCardStatus instead of
  // status; its PIN block is in the reply's pinBlock field.
  auto reply = std::dynamic_pointer_cast<NLCmdPinInputWithKeyboardlessResponse>(
      invoke(NLCmdPinInputWithKeyboardless::initWithWorkingKey(wk, pinManageType, acctInputType, acctSymbol, pin)));
  if (!reply || reply->readCardStatus != 0) return nullptr;
  return std::make_shared<NLPinEncryptResult>(reply->pinBlock, reply->ksn);
}

std::optional<platform::Bytes> NLMEPinInput::encryptWithWorkingKey(const NLWorkingKey& wk, int32_t encryptType,
                                                                   const platform::Bytes& input,
                                                                   const platform::Bytes& cbcInit) {
  auto reply = std::dynamic_pointer_cast<NLCmdEncryptResponse>(
      invoke(NLCmdEncrypt::initWithWorkingKey(wk, encryptType, input, cbcInit)));
  // Answers nullopt only when no encrypt reply came; otherwise it answers the reply's encrypted
  // bytes.
  if (!reply) return std::nullopt;
  return reply->encryptedPassword;
}

std::optional<platform::Bytes> NLMEPinInput::decryptWithWorkingKey(const NLWorkingKey& wk, int32_t encryptType,
                                                                   const platform::Bytes& input,
                                                                   const platform::Bytes& cbcInit) {
  auto reply = std::dynamic_pointer_cast<NLCmdDecryptResponse>(
      invoke(NLCmdDecrypt::initWithWorkingKey(wk, encryptType, input, cbcInit)));
  // Answers nullopt only when no decrypt reply came; otherwise it answers the reply's decrypted
  // bytes.
  if (!reply) return std::nullopt;
  return reply->decryptedPassword;
}

namespace {
// All three calcMac overloads share this reply check; they differ only in the arguments given to
// the command maker.
std::optional<platform::Bytes> macOf(const std::shared_ptr<NLDeviceResponse>& response) {
  auto reply = std::dynamic_pointer_cast<NLCmdCalcMacResponse>(response);
  if (!reply) return std::nullopt;
  return reply->mac;
}
}  // namespace

std::optional<platform::Bytes> NLMEPinInput::calcMac(const NLWorkingKey& wk, const platform::Bytes& input) {
  return macOf(invoke(NLCmdCalcMac::initCmdCalcMacWithWk(wk, input)));
}

std::optional<platform::Bytes> NLMEPinInput::calcMac(const NLWorkingKey& wk, const platform::Bytes& input,
                                                     int32_t macAlgorithm) {
  return macOf(invoke(NLCmdCalcMac::initCmdCalcMacWithWk(wk, input, macAlgorithm)));
}

std::optional<platform::Bytes> NLMEPinInput::calcMac(const NLWorkingKey& wk, const platform::Bytes& input,
                                                     int32_t macAlgorithm, int32_t pinManageType) {
  return macOf(invoke(NLCmdCalcMac::initCmdCalcMacWithWk(wk, input, macAlgorithm, pinManageType)));
}

std::shared_ptr<NLMacResult> NLMEPinInput::calcMacWithKsn(const NLWorkingKey& wk, const platform::Bytes& input,
                                                          int32_t macAlgorithm, int32_t pinManageType) {
  auto reply = std::dynamic_pointer_cast<NLCmdCalcMacResponse>(
      invoke(NLCmdCalcMac::initCmdCalcMacWithWk(wk, input, macAlgorithm, pinManageType)));
  // Without a reply the result holds an empty MAC and an empty KSN rather than nullptr, so a
  // caller has to check the bytes to see that it failed.
  if (!reply) return std::make_shared<NLMacResult>(platform::Bytes{}, platform::Bytes{});
  return std::make_shared<NLMacResult>(reply->mac, reply->ksn);
}

std::shared_ptr<NLMacResult> NLMEPinInput::calcMacWithBigData(const NLWorkingKey& wk, const platform::Bytes& input,
                                                              int32_t macAlgorithm, int32_t pinManageType) {
  // Data of one block or less goes as a single command through calcMacWithKsn, so a missing reply
  // gives the empty result there instead of nullptr.
  if (input.size() <= static_cast<size_t>(kMacBlockSize)) return calcMacWithKsn(wk, input, macAlgorithm, pinManageType);
  std::shared_ptr<NLDeviceResponse> last;
  // Blocks of kMacBlockSize bytes are sent in order, each flagged 1 except the last, which is
  // flagged 2. For a block size of 8, 20 bytes go as blocks of 8, 8 and 4 bytes, flagged 1, 1 and
  // 2.
  for (size_t offset = 0; offset < input.size(); offset += kMacBlockSize) {
    const size_t end = std::min(input.size(), offset + kMacBlockSize);
    const bool isLast = end == input.size();
    platform::Bytes block(input.begin() + static_cast<std::ptrdiff_t>(offset),
                          input.begin() + static_cast<std::ptrdiff_t>(end));
    last = invoke(NLCmdCalcMac::initCmdCalcMacWithWk(wk, block, macAlgorithm, pinManageType, isLast ? 2 : 1));
    // A missing reply or a nonzero processRslt stops the loop, and last keeps that reply.
    if (!last || last->processRslt() != 0) break;
    if (isLast) break;
  }
  auto reply = std::dynamic_pointer_cast<NLCmdCalcMacResponse>(last);
  // A block that failed before the last one leaves no MAC of the whole data.
  if (!reply) return nullptr;
  return std::make_shared<NLMacResult>(reply->mac, reply->ksn);
}

std::optional<platform::Bytes> NLMEPinInput::loadKey(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                                     const char* what, bool checkValueOnlyWhenLoaded,
                                                     NLErrorPtr* error) {
  // Master and working keys pass -1 to invoke as the time-out, and main keys pass 5.
  const KeyReply reply = keyReplyOf(invoke(std::move(cmd), timeout));
  // Only the answer code "00" counts as loaded; a missing reply or an unknown reply class has no
  // code and so counts as a failed load.
  const bool loaded = reply.answerCode && *reply.answerCode == "00";
  // *error is written only on a failed load, so on success it keeps its earlier value.
  if (!loaded && error)
    *error = NLError::errorWithDomain(std::string("load ") + what + " key failed: AnswerCode = " +
                                          reply.answerCode.value_or("(null)"),
                                      -103);
  // Main keys answer nullopt when the load failed. Master and working keys answer whatever check
  // value the reply carried, even on a failed load.
  if (checkValueOnlyWhenLoaded && !loaded) return std::nullopt;
  return reply.checkValue;
}

void NLMEPinInput::loadMasterKeyWithKEKKeyIndex(int32_t kekKeyIndex, int32_t masterKeyIndex,
                                                const platform::Bytes& data, NLErrorPtr* error) {
  // The master key's check value is dropped, so only *error tells the caller whether the load
  // worked.
  loadKey(NLCmdLoadMasterKey::initWithKEKKeyIndex(kekKeyIndex, masterKeyIndex, data), -1, "master", false, error);
}

std::optional<platform::Bytes> NLMEPinInput::loadWorkingKeyWithWorkingKeyType(int32_t workingKeyType,
                                                                              int32_t mainKeyIndex,
                                                                              int32_t workingKeyIndex,
                                                                              const platform::Bytes& data,
                                                                              NLErrorPtr* error) {
  // The working key loads pass false, so they answer the reply's check value even when the answer
  // code was not "00".
  return loadKey(NLCmdLoadWorkingKey::initWithWorkingKey(workingKeyType, mainKeyIndex, workingKeyIndex, data), -1,
                 "working", false, error);
}

std::optional<platform::Bytes> NLMEPinInput::loadWorkingKeyWithWorkingKeyType(
    int32_t workingKeyType, int32_t mainKeyIndex, int32_t workingKeyIndex, const platform::Bytes& data,
    const platform::Bytes& checkValue, NLErrorPtr* error) {
  return loadKey(NLCmdLoadWorkingKeyAndVerify::initWithWorkingKey(workingKeyType, mainKeyIndex, workingKeyIndex, data,
                                                                  checkValue),
                 -1, "working", false, error);
}

std::optional<platform::Bytes> NLMEPinInput::loadMainKeyWithKeyUsingType(int32_t keyUsingType, int32_t mainIndex,
                                                                         const platform::Bytes& data,
                                                                         NLErrorPtr* error) {
  // The main key loads pass true, so they answer a check value only after a load that answered
  // "00".
  return loadKey(NLCmdLoadMainKey::initWithKEKKeyIndex(keyUsingType, mainIndex, data), 5, "main", true, error);
}

std::optional<platform::Bytes> NLMEPinInput::loadMainKeyWithKeyUsingType(int32_t keyUsingType, int32_t mainIndex,
                                                                         int32_t transportKeyIndex,
                                                                         const platform::Bytes& data,
                                                                         NLErrorPtr* error) {
  return loadKey(NLCmdLoadMainKey::initWithKEKKeyIndex(keyUsingType, mainIndex, transportKeyIndex, data), 5, "main",
                 true, error);
}

std::optional<platform::Bytes> NLMEPinInput::loadMainKeyWithKeyUsingType(int32_t keyUsingType, int32_t mainIndex,
                                                                         int32_t transportKeyIndex,
                                                                         const platform::Bytes& data,
                                                                         const platform::Bytes& checkValue,
                                                                         NLErrorPtr* error) {
  return loadKey(
      NLCmdLoadMainKeyAndVerify::initWithKEKKeyIndex(keyUsingType, mainIndex, transportKeyIndex, data, checkValue), 5,
      "main", true, error);
}

int32_t NLMEPinInput::loadPublicKeyWithLoadPKType(int32_t loadPKType, int32_t pkIndex, int32_t pkLength,
                                                  const platform::Bytes& pkModule, const platform::Bytes& pkExponent,
                                                  const platform::Bytes& index, const platform::Bytes& mac) {
  auto reply = std::dynamic_pointer_cast<NLCmdLoadPublicKeyResponse>(invoke(
      NLCmdLoadPublicKey::initWithLoadPKType(loadPKType, pkIndex, pkLength, pkModule, pkExponent, index, mac), 30));
  // Waits 30 s and answers the reader's answer code, or -1 when no reply of this class came.
  return reply ? reply->answerCode : -1;
}

int32_t NLMEPinInput::ksnLoadWithKSNKeyType(int32_t ksnKeyType, int32_t ksnIndex, const platform::Bytes& ksn,
                                            const platform::Bytes& defaultKeyData, int32_t mainKeyIndex,
                                            const platform::Bytes& checkValue) {
  auto reply = std::dynamic_pointer_cast<NLCmdKSNLoadResponse>(invoke(
      NLCmdKSNLoad::initWithKSNKeyType(ksnKeyType, ksnIndex, ksn, defaultKeyData, mainKeyIndex, checkValue), 30));
  // Waits 30 s and answers the reader's answer code, or -1 when no KSN load reply came.
  return reply ? reply->answerCode : -1;
}
