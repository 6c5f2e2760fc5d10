/*
 * Runs a QPBOC contactless transaction and works a contactless card through one reader command per
 * call. The QPBOC input built for each transaction is kept as the module's context, read and
 * written under lock_. Card exchanges that answer 61 xx are continued with GET RESPONSE commands
 * until the card gives a final answer or the round limit is reached.
 */
#include "MTypeSDK/RIRUD/NLMEQbocModule.h"

#include "MTypeSDK/RIRUD/NLEmvCommands.h"
#include "MTypeSDK/RIRUD/NLEmvTransController.h"
#include "MTypeSDK/RIRUD/NLQPCardCommands.h"

using platform::Bytes;

// --- QPBOC ------------------------------------------------------------------------

std::shared_ptr<NLEmvTransInfo> NLMEQbocModule::startQPBOCWithAmount(const std::optional<platform::Decimal>& amount,
                                                                     double timeout, NLErrorPtr* error) {
  // Process code 0 when the caller gives none.
  return startQPBOCWithAmount(amount, 0, timeout, error);
}

std::shared_ptr<NLEmvTransInfo> NLMEQbocModule::startQPBOCWithAmount(const std::optional<platform::Decimal>& amount,
                                                                     int32_t processCode, double timeout,
                                                                     NLErrorPtr* error) {
  auto input = std::make_shared<NLQpbocInputInfo>();
  input->transactionType = processCode;
  input->innerTransactionType = processCode;
  input->tagsRequired = NLEmvTransContextRules::requiredTags();
  // The context is stored before the amount is checked, so context() answers this input even when
  // the amount is refused and nothing is sent.
  setContext(input);
  // An amount the reader would take for another one is never sent.
  auto text = NLEmvTransContextRules::decimalNumber2Amount(amount, error);
  if (!text) return nullptr;
  input->amountAuthorisedNumeric = *text;
  auto cmd = NLCmdQPBOCProcess::initWithInputInfo(*input, error);
  if (!cmd) return nullptr;
  NLErrorPtr failure;
  auto reply =
      std::dynamic_pointer_cast<NLCmdQPBOCProcessResponse>(invoke(cmd, static_cast<int32_t>(timeout), &failure));
  // An invoke error wins over any reply and is copied to *error when given. A reply of another
  // class answers nullptr with *error untouched.
  if (failure) {
    if (error) *error = failure;
    return nullptr;
  }
  return reply ? reply->transInfo() : nullptr;
}

// Returns the shared pointer and not a copy, so callers see later changes made to the same input.
std::shared_ptr<NLQpbocInputInfo> NLMEQbocModule::context() const {
  platform::MutexLock lock(lock_);
  return context_;
}

void NLMEQbocModule::setContext(std::shared_ptr<NLQpbocInputInfo> context) {
  platform::MutexLock lock(lock_);
  context_ = std::move(context);
}

// --- the contactless card --------------------------------------------------------------

std::shared_ptr<NLQPResult> NLQPResult::initWithCardType(uint8_t cardType, Bytes serialNo, Bytes atqa) {
  auto result = std::make_shared<NLQPResult>();
  result->qpCardType = cardType;
  result->cardSerialNo = std::move(serialNo);
  result->ATQA = std::move(atqa);
  return result;
}

std::optional<std::string> NLQPResult::qpCardName() const {
  // Card types other than these three have no name.
  switch (qpCardType) {
    case 0x0A:
      return "A卡";
    case 0x0B:
      return "B卡";
    case 0x0C:
      return "M1卡";
    default:
      return std::nullopt;
  }
}

std::shared_ptr<NLQPResult> NLMEQPCard::powerOnWithCardType(int32_t cardType, int32_t timeout) {
  auto reply = std::dynamic_pointer_cast<NLCmdQPCardEnableResponse>(
      invoke(NLCmdQPCardEnable::initWithCardType(cardType, timeout)));
  // No reply, or a reply that is not an enable reply, means no card result.
  if (!reply) return nullptr;
  return NLQPResult::initWithCardType(reply->qpCardType, reply->cardSerialNo, reply->ATQA);
}

void NLMEQPCard::powerOffWithTimeout(int32_t timeout) { invoke(NLCmdQPCardDisable::initWithTimeout(timeout)); }

std::optional<Bytes> NLMEQPCard::callWithReq(const Bytes& req, double timeout) {
  auto reply = std::dynamic_pointer_cast<NLCmdQPCardCallResponse>(
      invoke(NLCmdQPCardCall::initWithReq(req), static_cast<int32_t>(timeout)));
  if (!reply) return std::nullopt;
  Bytes answer = reply->data;
  // 61 xx: xx more bytes wait on the card; the caller wants the card's final answer.
  for (int round = 0; round < kMaxGetResponses && answer.size() >= 2 && answer[answer.size() - 2] == 0x61; ++round) {
    // Example: an answer ending 61 10 sends 00 C0 00 00 10 next.
    auto more = fetchApduData(Bytes{answer.back()});
    // One failed follow-up loses the whole exchange, including the answers already received.
    if (!more) return std::nullopt;
    answer = std::move(*more);
  }
  return answer;
}

std::optional<Bytes> NLMEQPCard::fetchApduData(const Bytes& data) {
  // The GET RESPONSE header (class 00, instruction C0, P1 and P2 zero). The given bytes are
  // appended after it as the length.
  Bytes apdu = {0x00, 0xC0, 0x00, 0x00};
  apdu.insert(apdu.end(), data.begin(), data.end());
  auto reply = std::dynamic_pointer_cast<NLCmdQPCardCallResponse>(invoke(NLCmdQPCardCall::initWithReq(apdu)));
  if (!reply) return std::nullopt;
  return reply->data;
}

void NLMEQPCard::storeKeyWithKeyMode(int32_t keyMode, int32_t keyIndex, const Bytes& key) {
  invoke(NLCmdQPCardStoreKey::initWithKeyMode(keyMode, keyIndex, key));
}

void NLMEQPCard::loadKeyWithKeyMode(int32_t keyMode, int32_t keyIndex) {
  invoke(NLCmdQPCardLoadKey::initWithKeyMode(keyMode, keyIndex));
}

void NLMEQPCard::authenticateByLoadedKeyWithKeyMode(int32_t keyMode, const Bytes& snr, int32_t blockNo) {
  // The factory takes the block number before the serial number, the reverse of this method's
  // parameter order.
  invoke(NLCmdQPAuthByLoadKey::initWithKeyMode(keyMode, blockNo, snr));
}

void NLMEQPCard::authenticateByExtendKeyWithKeyMode(int32_t keyMode, const Bytes& snr, int32_t blockNo,
                                                    const Bytes& key) {
  invoke(NLCmdQPAuthByExtendKey::initWithKeyMode(keyMode, blockNo, snr, key));
}

std::optional<Bytes> NLMEQPCard::readDataBlock(int32_t blockNo) {
  // nullopt when there is no read-data reply.
  auto reply = std::dynamic_pointer_cast<NLCmdQPCardReadDataResponse>(invoke(NLCmdQPCardReadData::initWithBlockNo(blockNo)));
  if (!reply) return std::nullopt;
  return reply->data;
}

void NLMEQPCard::writeDataBlock(int32_t blockNo, const Bytes& data) {
  invoke(NLCmdQPCardWriteData::initWithBlockNo(blockNo, data));
}

void NLMEQPCard::incrementOperationWithBlockNo(int32_t blockNo, const Bytes& data) {
  invoke(NLCmdQPCardIncrement::initWithBlockNo(blockNo, data));
}

void NLMEQPCard::decrementOperationWithBlockNo(int32_t blockNo, const Bytes& data) {
  invoke(NLCmdQPCardDecrement::initWithBlockNo(blockNo, data));
}
