#pragma once
// What a card read hands back: the (masked) account and the card readers that
// an open found a card in.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

class NLAccount {
 public:
  NLAccount() = default;
  NLAccount(std::string acctId, std::string identityHash)
      : acctId(std::move(acctId)), identityHash(std::move(identityHash)) {}
  static std::shared_ptr<NLAccount> initWithAcctId(std::string acctId, std::string identityHash) {
    return std::make_shared<NLAccount>(std::move(acctId), std::move(identityHash));
  }

  std::string acctId;        // masked digits as '*'
  std::string identityHash;  // hexadecimal digits
};

class NLCardReaderResult {
 public:
  NLCardReaderResult() = default;
  NLCardReaderResult(std::vector<int32_t> openedCardReaders, int32_t resultType, platform::Bytes snr)
      : openedCardReaders(std::move(openedCardReaders)), resultType(resultType), snr(std::move(snr)) {}
  static std::shared_ptr<NLCardReaderResult> initWithCardReaders(std::vector<int32_t> readers, int32_t resultType,
                                                                 platform::Bytes snr) {
    return std::make_shared<NLCardReaderResult>(std::move(readers), resultType, std::move(snr));
  }

  std::vector<int32_t> openedCardReaders;  // module types 4, 5, 6
  int32_t resultType = 0;
  platform::Bytes snr;  // of the contactless card found
};
