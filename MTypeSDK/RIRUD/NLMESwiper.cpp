/*
 * Turns the magnetic-stripe module's replies into NLSwipeResult objects. Each read method sends
 * one command through invoke and downcasts the reply to the expected response type. A read reply
 * copies the account, read models and three tracks into a new result. A non-zero reply rsltType
 * instead gives a result holding only that type. The plain read and the five-argument enciphered
 * read share shortResultOf. The six-argument enciphered read also copies the validity date,
 * service code, KSN and extra info. Descriptions show only a masked account number and track
 * lengths.
 */
#include "MTypeSDK/RIRUD/NLMESwiper.h"

std::shared_ptr<NLSwipeResult> NLSwipeResult::initWithAccount(std::shared_ptr<NLAccount> account,
                                                              std::vector<int32_t> readModels, platform::Bytes first,
                                                              platform::Bytes second, platform::Bytes third) {
  // Starts at type 0, the value the result type uses for a completed read, before the fields are
  // filled.
  auto result = std::make_shared<NLSwipeResult>(0);
  result->account = std::move(account);
  result->readModels = std::move(readModels);
  result->firstTrackData = std::move(first);
  result->secondTrackData = std::move(second);
  result->thirdTrackData = std::move(third);
  return result;
}

std::string NLMaskedAccountNumber(const std::string& number) {
  // For example, '12345678' gives '****5678'. A number of 4 or fewer characters is returned
  // unchanged, since there would be nothing to hide.
  if (number.size() <= 10) return number.size() <= 4 ? number : std::string(number.size() - 4, '*') + number.substr(number.size() - 4);
  // Longer numbers keep 6 leading and 4 trailing characters. For example, the 16-character
  // '1234567890123456' becomes '123456******3456'.
  return number.substr(0, 6) + std::string(number.size() - 10, '*') + number.substr(number.size() - 4);
}

std::string NLSwipeResult::description() const {
  std::string text = "swipRslt(rsltType:" + std::to_string(rsltType) + ",acct:";
  text += account ? NLMaskedAccountNumber(account->acctId) : "(null)";
  text += ",readModels:";
  // Every model, the last included, is followed by '|'. For example, models 1 and 2 print as
  // '1|2|'.
  for (int32_t model : readModels) text += std::to_string(model) + "|";
  text += ",firstTrackData:" + std::to_string(firstTrackData.size()) + " bytes";
  text += ",secondTrackData:" + std::to_string(secondTrackData.size()) + " bytes";
  text += ",thirdTrackData:" + std::to_string(thirdTrackData.size()) + " bytes)";
  return text;
}

bool NLMESwiper::checkOpenSwiperWithTimeout(int32_t timeout) {
  // Only a success-type reply counts as opened. No reply, or any other reply type, gives false.
  auto reply = invoke(NLCmdOpenSwiper::initWithReadModel(2, timeout));
  return std::dynamic_pointer_cast<NLAbstractSuccessResponse>(reply) != nullptr;
}

// The reply is discarded, so closing reports nothing.
void NLMESwiper::closeSwiper() { invoke(std::make_shared<NLCmdCloseSwiper>()); }

std::shared_ptr<NLSwipeResult> NLMESwiper::readPlainResultWithReadModel(int32_t readModel) {
  // Wraps the single model in a one-element list for the multi-model read.
  return readPlainResultWithReadModels({readModel});
}

namespace {

// Steps 2 and 3 of turning a read reply into a result (the five-field form).
std::shared_ptr<NLSwipeResult> shortResultOf(const NLCmdReadPlainResultResponse& reply) {
  // The track fields of a result built here stay empty.
  if (reply.rsltType != 0) return NLSwipeResult::initWithRsltType(reply.rsltType);
  // A reply that carries no read models gives an empty list rather than a failure.
  return NLSwipeResult::initWithAccount(reply.accountInfo(), reply.readModels().value_or(std::vector<int32_t>{}),
                                        reply.firstTrackData, reply.secondTrackData, reply.thirdTrackData);
}

}  // namespace

std::shared_ptr<NLSwipeResult> NLMESwiper::readPlainResultWithReadModels(const std::vector<int32_t>& readModels) {
  // This read is given an explicit 15-second wait.
  auto reply = std::dynamic_pointer_cast<NLCmdReadPlainResultResponse>(
      invoke(NLCmdReadPlainResult::initWithReadModels(readModels), 15));
  // No reply, or a reply of another type, gives nullptr rather than a result.
  return reply ? shortResultOf(*reply) : nullptr;
}

std::shared_ptr<NLSwipeResult> NLMESwiper::readPKIResultWithReadModel(int32_t readModel, const platform::Bytes& flowId,
                                                                     const platform::Bytes& random) {
  // The account and track data of this reply are not read. A reply with rsltType 0 and a missing
  // reply both give nullptr; only a non-zero type yields a result.
  auto reply = std::dynamic_pointer_cast<NLCmdSymmetricEncryptSwiperResponse>(
      invoke(NLCmdSymmetricEncryptSwiper::initWithReadModels({readModel}, random, flowId, "RSA")));
  if (!reply || reply->rsltType == 0) return nullptr;
  return NLSwipeResult::initWithRsltType(reply->rsltType);
}

std::shared_ptr<NLSwipeResult> NLMESwiper::readSimposResultWithReadModel(const std::vector<int32_t>& readModels,
                                                                        const NLWorkingKey& wk,
                                                                        const platform::Bytes& seed,
                                                                        const platform::Bytes& flowId,
                                                                        const std::string& encryptAlgorithm) {
  // Padding type 0 is sent fixed. The working key is copied into a new shared object owned by the
  // command.
  auto reply = std::dynamic_pointer_cast<NLCmdReadSimposResultResponse>(invoke(NLCmdReadSimposResult::initWithReadModels(
      readModels, 0, std::make_shared<NLWorkingKey>(wk), seed, flowId, encryptAlgorithm)));
  return reply ? shortResultOf(*reply) : nullptr;
}

std::shared_ptr<NLSwipeResult> NLMESwiper::readSimposResultWithReadModel(const std::vector<int32_t>& readModels,
                                                                        int32_t trackSecurityPaddingType,
                                                                        const NLWorkingKey& wk,
                                                                        const platform::Bytes& seed,
                                                                        const platform::Bytes& flowId,
                                                                        const std::string& encryptAlgorithm) {
  auto reply = std::dynamic_pointer_cast<NLCmdReadSimposResultResponse>(invoke(NLCmdReadSimposResult::initWithReadModels(
      readModels, trackSecurityPaddingType, std::make_shared<NLWorkingKey>(wk), seed, flowId, encryptAlgorithm)));
  // A missing reply maps to result type 7, so this form always answers with a result.
  if (!reply) return NLSwipeResult::initWithRsltType(7);
  if (reply->rsltType != 0) return NLSwipeResult::initWithRsltType(reply->rsltType);
  auto result = NLSwipeResult::initWithAccount(reply->accountInfo(),
                                               reply->readModels().value_or(std::vector<int32_t>{}),
                                               reply->firstTrackData, reply->secondTrackData, reply->thirdTrackData);
  // These four fields are copied only by this form; the shared helper leaves them unset.
  result->validDate = reply->validDate;
  result->serviceCode = reply->serviceCode;
  result->ksn = reply->ksn;
  result->extInfo = reply->extInfo;
  return result;
}
