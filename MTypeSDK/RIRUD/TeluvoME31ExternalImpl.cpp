/*
 * Gives a reader module that asks the device to take keypad input or a card swipe, or to compute a
 * MAC, and to keep what it reads under numeric tags. Tag numbers are sent as 1 to 3 big-endian
 * bytes, and tag lists are sent as packed TLV. Each request builds a device command, passes it to
 * invoke, and reads the typed reply back. The latest keypad command is kept under lock_ so that
 * cancelLastInput can abort it later.
 */
#include "MTypeSDK/RIRUD/TeluvoME31ExternalImpl.h"

#include "MTypeSDK/MTypeSDK/NLTrackEncryptAlgorithm.h"
#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"

std::optional<platform::Bytes> TeluvoME31ExternalImpl::transferBytesWithTagInt(int32_t tag) {
  // Zero and negative tags give nullopt and push no error. Callers turn that into empty bytes.
  if (tag <= 0) return std::nullopt;
  const auto v = static_cast<uint32_t>(tag);
  // Uses the fewest bytes that hold the value. For example, 300 (0x012C) gives {0x01, 0x2C}, and
  // 0x123456 gives three bytes.
  if (v <= 0xFF) return platform::Bytes{static_cast<uint8_t>(v)};
  if (v <= 0xFFFF) return platform::Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  if (v <= 0xFFFFFF)
    return platform::Bytes{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  NLExceptionErrorStack::sharedInstance().push(
      NLExceptionError::errorWithReason("tag of number:" + std::to_string(tag) + ",is to big."));
  return std::nullopt;
}

void TeluvoME31ExternalImpl::readInput(int32_t mode, int32_t dispType, const std::string& title,
                                       const std::string& content, int32_t minLength, int32_t maxLength,
                                       int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener,
                                       int32_t saveTag, std::shared_ptr<NLEventMaker> maker) {
  // An invalid saveTag is sent as an empty tag rather than stopping the command.
  auto cmd = NLCmdInputDataAndSaveInDevice::initWithTimeOut(timeout, mode, minLength, maxLength, dispType, title,
                                                            content, transferBytesWithTagInt(saveTag).value_or(platform::Bytes{}));
  // The exchange waits 3 longer than the time-out given to the reader. For example, 60 becomes 63.
  invoke(cmd, timeout + 3, std::move(listener), std::move(maker));
  // Only a command that was built is kept. The store happens under lock_ so that cancelLastInput
  // and lastInputCmd on another thread see either the old command or the new one.
  if (!cmd) return;
  platform::MutexLock lock(lock_);
  lastInputCmd_ = cmd;
}

void TeluvoME31ExternalImpl::readAmtWithDispType(int32_t dispType, const std::string& title,
                                                 const std::string& content, int32_t minLength, int32_t maxLength,
                                                 int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener,
                                                 int32_t saveTag) {
  readInput(NLMEKeyBoard::kModeAmount, dispType, title, content, minLength, maxLength, timeout, std::move(listener),
            saveTag, std::make_shared<TeluvoKeyBoardInputDecimalEventMaker>());
}

void TeluvoME31ExternalImpl::readNumberWithDispType(int32_t dispType, const std::string& title,
                                                    const std::string& content, int32_t minLength, int32_t maxLength,
                                                    int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener,
                                                    int32_t saveTag) {
  readInput(NLMEKeyBoard::kModeNumber, dispType, title, content, minLength, maxLength, timeout, std::move(listener),
            saveTag, std::make_shared<TeluvoKeyBoardInputNumberEventMaker>());
}

void TeluvoME31ExternalImpl::cancelLastInput() {
  std::shared_ptr<NLAbortableDeviceCommand> cmd;
  {
    platform::MutexLock lock(lock_);
    // The command is taken out under the lock but aborted after the lock is released, so abort
    // never runs while holding lock_. A second call finds nothing and does nothing.
    cmd = std::move(lastInputCmd_);
    lastInputCmd_.reset();
  }
  if (cmd) cmd->abort();
}

std::shared_ptr<NLAbortableDeviceCommand> TeluvoME31ExternalImpl::lastInputCmd() const {
  platform::MutexLock lock(lock_);
  return lastInputCmd_;
}

std::shared_ptr<NLSwipeResult> TeluvoME31ExternalImpl::readTrackWithReadModel(
    const std::vector<int32_t>& readModels, const platform::Bytes& acctMask, int32_t securitPaddingType,
    const NLWorkingKey& wk, const std::string& encryptAlgorithm, const platform::Bytes& seed,
    const platform::Bytes& flowId, int32_t acctTag, int32_t firstTrackTag, int32_t secondTrackTag,
    int32_t thirdTrackTag) {
  // Every tag goes through transferBytesWithTagInt. An invalid tag becomes empty bytes.
  auto tag = [](int32_t n) { return transferBytesWithTagInt(n).value_or(platform::Bytes{}); };
  auto cmd = NLCmdReadSimposResultAndSave::initWithReadModels(
      readModels, acctMask, securitPaddingType, std::make_shared<NLWorkingKey>(wk), seed,
      std::string(flowId.begin(), flowId.end()), encryptAlgorithm, tag(acctTag), tag(firstTrackTag),
      tag(secondTrackTag), tag(thirdTrackTag));
  // Waits 15 for the reply. A reply of any other type also counts as no reply.
  auto reply = std::dynamic_pointer_cast<NLCmdReadSimposResultAndSaveResponse>(invoke(cmd, 15));
  if (!reply) {
    NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason("response is null!"));
    return nullptr;
  }
  // A non-zero result type returns a result carrying only that type, with no account or tracks.
  if (reply->rsltType != 0) return NLSwipeResult::initWithRsltType(reply->rsltType);
  auto models = reply->readModels().value_or(std::vector<int32_t>{});
  // With this algorithm, the three track arguments are passed empty. The second track's data is
  // put into trackDatas instead.
  if (encryptAlgorithm == NLTrackEncryptAlgorithm::BY_TELUVO_MODEL()) {
    auto result = NLSwipeResult::initWithAccount(reply->accountInfo(), models, {}, {}, {});
    result->trackDatas = reply->secondTrackData;
    return result;
  }
  return NLSwipeResult::initWithAccount(reply->accountInfo(), models, reply->firstTrackData, reply->secondTrackData,
                                        reply->thirdTrackData);
}

platform::Bytes TeluvoME31ExternalImpl::transferBytesWithTlvDictionary(const platform::Dictionary& tagLists) {
  NLSimpleTLVPackage package;
  // Walks the dictionary in its own order. An entry is skipped when its value is not an array or
  // does not hold exactly two elements.
  for (const auto& [key, value] : tagLists) {
    const platform::Array* pair = value.array();
    if (!pair || pair->size() != 2) continue;
    const auto first = static_cast<uint32_t>((*pair)[0].asInt());
    // Only the low 16 bits of each number are sent. For example, key "10" with [1, 300] gives tag
    // 10 with {0x00, 0x01, 0x01, 0x2C}.
    const auto second = static_cast<uint32_t>((*pair)[1].asInt());
    package.appendWithTag(static_cast<int32_t>(platform::Value(key).asInt()),
                          platform::Bytes{static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
                                          static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)});
  }
  return package.pack();
}

std::optional<platform::Bytes> TeluvoME31ExternalImpl::calcMac(const NLWorkingKey& wk, const platform::Bytes& input,
                                                               int32_t macAlgorithm,
                                                               const platform::Dictionary& tagLists) {
  auto cmd = NLCmdCalMacDataFromPos::initCmdCalcMacWithWk(wk, macAlgorithm, input,
                                                          transferBytesWithTlvDictionary(tagLists));
  // invoke is called without a time-out argument. A reply of another type gives nullopt.
  auto reply = std::dynamic_pointer_cast<NLCmdCalcMacResponse>(invoke(cmd));
  if (!reply) return std::nullopt;
  return reply->mac;
}
