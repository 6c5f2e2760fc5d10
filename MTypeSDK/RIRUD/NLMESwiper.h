#pragma once
// The magnetic-stripe module (type 4): open and close the swiper and read the
// last swipe, plain or enciphered by the reader, into an NLSwipeResult.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLCardData.h"
#include "MTypeSDK/MTypeSDK/NLTrackEncryptAlgorithm.h"
#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"
#include "MTypeSDK/RIRUD/NLDevice.h"

// One swipe as the reader gave it. rsltType 0: read; any other value is the
// reader's result type (7 when no reply came back).
class NLSwipeResult {
 public:
  virtual ~NLSwipeResult() = default;
  NLSwipeResult() = default;
  explicit NLSwipeResult(int32_t rsltType) : rsltType(rsltType) {}
  static std::shared_ptr<NLSwipeResult> initWithRsltType(int32_t rsltType) {
    return std::make_shared<NLSwipeResult>(rsltType);
  }
  static std::shared_ptr<NLSwipeResult> initWithAccount(std::shared_ptr<NLAccount> account,
                                                        std::vector<int32_t> readModels, platform::Bytes first,
                                                        platform::Bytes second, platform::Bytes third);

  // "swipRslt(" with the type, the account masked (first 6, last 4 of its
  // number), the read models and each track's length; never track bytes.
  virtual std::string description() const;

  int32_t rsltType = 0;
  std::shared_ptr<NLAccount> account;
  std::vector<int32_t> readModels;
  platform::Bytes firstTrackData, secondTrackData, thirdTrackData;
  std::optional<platform::Bytes> trackDatas;
  std::optional<std::string> validDate, serviceCode;
  platform::Bytes ksn, extInfo;
};

// The VU11 reader's one-step read adds the readers that read and the account text.
class NLME11SwipeResult : public NLSwipeResult {
 public:
  using NLSwipeResult::NLSwipeResult;
  std::vector<int32_t> moduleTypes;
  std::string acctId;
};

// The account number shown as its first 6 and last 4 characters; 10 or fewer
// characters show only the last 4.
std::string NLMaskedAccountNumber(const std::string& number);

class NLMESwiper : public NLAbstractModule {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMESwiper> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMESwiper>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 4; }

  // D101 for track 2; the reader waits for the swipe up to `timeout` seconds.
  bool checkOpenSwiperWithTimeout(int32_t timeout);
  void closeSwiper();
  std::shared_ptr<NLSwipeResult> readPlainResultWithReadModel(int32_t readModel);
  std::shared_ptr<NLSwipeResult> readPlainResultWithReadModels(const std::vector<int32_t>& readModels);
  std::shared_ptr<NLSwipeResult> readPKIResultWithReadModel(int32_t readModel, const platform::Bytes& flowId,
                                                           const platform::Bytes& random);
  // Enciphered reads (D105). The five-argument form answers nullptr without
  // a reply; the six-argument forms answer result type 7 then, never nullptr.
  std::shared_ptr<NLSwipeResult> readSimposResultWithReadModel(const std::vector<int32_t>& readModels,
                                                              const NLWorkingKey& wk, const platform::Bytes& seed,
                                                              const platform::Bytes& flowId,
                                                              const std::string& encryptAlgorithm);
  std::shared_ptr<NLSwipeResult> readSimposResultWithReadModel(const std::vector<int32_t>& readModels,
                                                              int32_t trackSecurityPaddingType,
                                                              const NLWorkingKey& wk, const platform::Bytes& seed,
                                                              const platform::Bytes& flowId,
                                                              const std::string& encryptAlgorithm);
  std::shared_ptr<NLSwipeResult> readEncryptResultWithReadModel(const std::vector<int32_t>& readModels,
                                                               int32_t securePaddingType, const NLWorkingKey& wk,
                                                               const std::string& encryptAlgorithm,
                                                               const platform::Bytes& seed,
                                                               const platform::Bytes& flowId) {
    return readSimposResultWithReadModel(readModels, securePaddingType, wk, seed, flowId, encryptAlgorithm);
  }
  std::shared_ptr<NLSwipeResult> readEncryptResultWithReadModel(const std::vector<int32_t>& readModels,
                                                               const NLWorkingKey& wk,
                                                               const std::string& encryptAlgorithm) {
    return readEncryptResultWithReadModel(readModels, 0, wk, encryptAlgorithm, {}, {});
  }
};
