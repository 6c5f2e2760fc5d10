#pragma once
// The external module of the ME31 reader as the payment company Teluvo uses
// it (registered under "TELUVO_ME_EXTERNAL"): the reader also keeps what it
// reads, filed under numeric tags (an amount or number typed on the keypad,
// the account and tracks of a swipe).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLMEKeyBoard.h"
#include "MTypeSDK/RIRUD/NLMESwiper.h"
#include "platform/foundation/mutex.h"

class TeluvoKeyBoardInputDecimalEventMaker : public NLKeyBoardInputAmountDecimalEventMaker {};
class TeluvoKeyBoardInputNumberEventMaker : public NLKeyBoardInputNumberEventMaker {};

class TeluvoME31ExternalImpl : public NLAbstractModule {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<TeluvoME31ExternalImpl> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<TeluvoME31ExternalImpl>(std::move(owner));
  }
  static std::optional<std::string> MODULE_NAME() { return std::nullopt; }

  // Keypad entries kept in the reader under the tag; one event each (a failed
  // exchange: the failed event with its error).
  void readAmtWithDispType(int32_t dispType, const std::string& title, const std::string& content, int32_t minLength,
                           int32_t maxLength, int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener,
                           int32_t saveTag);
  void readNumberWithDispType(int32_t dispType, const std::string& title, const std::string& content,
                              int32_t minLength, int32_t maxLength, int32_t timeout,
                              std::shared_ptr<NLDeviceEventListener> listener, int32_t saveTag);
  void cancelLastInput();
  std::shared_ptr<NLAbortableDeviceCommand> lastInputCmd() const;

  // A swipe read and kept (D106, 15 s); nullptr without a reply ("response is
  // null!" on the error stack).
  std::shared_ptr<NLSwipeResult> readTrackWithReadModel(const std::vector<int32_t>& readModels,
                                                        const platform::Bytes& acctMask, int32_t securitPaddingType,
                                                        const NLWorkingKey& wk, const std::string& encryptAlgorithm,
                                                        const platform::Bytes& seed, const platform::Bytes& flowId,
                                                        int32_t acctTag, int32_t firstTrackTag, int32_t secondTrackTag,
                                                        int32_t thirdTrackTag);

  // A tag number as 1 to 3 bytes, big-endian; nullopt for 0 or less, and for
  // 16777216 or more (its reason on the error stack).
  static std::optional<platform::Bytes> transferBytesWithTagInt(int32_t tag);

  // A MAC by the reader over the input and the data it holds under the listed
  // tags (1A08, no time-out); nullopt without a reply.
  std::optional<platform::Bytes> calcMac(const NLWorkingKey& wk, const platform::Bytes& input, int32_t macAlgorithm,
                                         const platform::Dictionary& tagLists);
  // The tag list as packed BER-TLV: for each entry, in order, whose value is
  // an array of exactly two numbers, one element under the key's tag number
  // (its numeric text) holding both numbers as two bytes big-endian each.
  // Other entries are left out.
  static platform::Bytes transferBytesWithTlvDictionary(const platform::Dictionary& tagLists);

 private:
  void readInput(int32_t mode, int32_t dispType, const std::string& title, const std::string& content,
                 int32_t minLength, int32_t maxLength, int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener,
                 int32_t saveTag, std::shared_ptr<NLEventMaker> maker);

  mutable platform::Mutex lock_;
  std::shared_ptr<NLAbortableDeviceCommand> lastInputCmd_ GUARDED_BY(lock_);
};
