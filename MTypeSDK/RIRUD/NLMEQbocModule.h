#pragma once
// Two modules for cards held near the reader. NLMEQbocModule (type 10) runs
// the reader's contactless QPBOC transaction in one command (1C08) and answers
// the card's EMV data; NLMEQPCard (type 6) gives low-level access to a
// contactless card: power, APDU exchange, memory-card keys and blocks. Every
// operation blocks the calling thread for its command.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "platform/foundation/decimal.h"
#include "platform/foundation/mutex.h"

class NLMEQbocModule : public NLAbstractModule, public std::enable_shared_from_this<NLMEQbocModule> {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEQbocModule> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEQbocModule>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 10; }

  // Processing code 0.
  std::shared_ptr<NLEmvTransInfo> startQPBOCWithAmount(const std::optional<platform::Decimal>& amount, double timeout,
                                                       NLErrorPtr* error);
  // The reader's answer to 1C08, sent with the time-out's whole seconds; an
  // amount that breaks the amount rules sends nothing and answers nullptr
  // (its error pushed and in *error).
  std::shared_ptr<NLEmvTransInfo> startQPBOCWithAmount(const std::optional<platform::Decimal>& amount,
                                                       int32_t processCode, double timeout, NLErrorPtr* error);
  // The input of the last transaction.
  std::shared_ptr<NLQpbocInputInfo> context() const;
  void setContext(std::shared_ptr<NLQpbocInputInfo> context);

 private:
  mutable platform::Mutex lock_;
  std::shared_ptr<NLQpbocInputInfo> context_ GUARDED_BY(lock_);
};

// The result of a power-on.
class NLQPResult {
 public:
  static std::shared_ptr<NLQPResult> initWithCardType(uint8_t cardType, platform::Bytes serialNo, platform::Bytes atqa);
  // "A卡", "B卡", "M1卡" for the type codes 0A, 0B, 0C; nullopt for others.
  std::optional<std::string> qpCardName() const;

  uint8_t qpCardType = 0;
  platform::Bytes cardSerialNo;
  platform::Bytes ATQA;
};

class NLMEQPCard : public NLAbstractModule, public std::enable_shared_from_this<NLMEQPCard> {
 public:
  // A card answer ending in 61 xx is fetched with GET RESPONSE this many
  // times at most.
  static constexpr int kMaxGetResponses = 4;

  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEQPCard> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEQPCard>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 6; }

  // Card types 0..7 (0A, 0B, 0C, 00, 30, 50, 60, 70 on the wire).
  std::shared_ptr<NLQPResult> powerOnWithCardType(int32_t cardType, int32_t timeout);
  void powerOffWithTimeout(int32_t timeout);
  // The card's final answer to the APDU: a reply ending in the status 61 xx
  // (xx bytes still available) is followed by GET RESPONSE for xx bytes and
  // that answer taken instead. nullopt when no reply came.
  std::optional<platform::Bytes> callWithReq(const platform::Bytes& req, double timeout);
  // GET RESPONSE: 00 C0 00 00 followed by the given bytes.
  std::optional<platform::Bytes> fetchApduData(const platform::Bytes& data);
  // Key modes 0..3 (60, 00, 61, 01 on the wire).
  void storeKeyWithKeyMode(int32_t keyMode, int32_t keyIndex, const platform::Bytes& key);
  void loadKeyWithKeyMode(int32_t keyMode, int32_t keyIndex);
  void authenticateByLoadedKeyWithKeyMode(int32_t keyMode, const platform::Bytes& snr, int32_t blockNo);
  void authenticateByExtendKeyWithKeyMode(int32_t keyMode, const platform::Bytes& snr, int32_t blockNo,
                                          const platform::Bytes& key);
  std::optional<platform::Bytes> readDataBlock(int32_t blockNo);
  void writeDataBlock(int32_t blockNo, const platform::Bytes& data);
  void incrementOperationWithBlockNo(int32_t blockNo, const platform::Bytes& data);
  void decrementOperationWithBlockNo(int32_t blockNo, const platform::Bytes& data);
};
