#pragma once
// The combined card reader (type 14): one open waits, with a prompt on the
// reader's screen, for a card on any of the readers named (4 stripe, 5 contact
// chip, 6 contactless) and tells which reader found it; the module remembers
// that answer as lastReaderTypes.
//
// The reader takes the open's time-out (seconds, or milliseconds from 1000
// on); the module waits for the answer the seconds sent plus three.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLCardData.h"
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLMESwiper.h"
#include "platform/foundation/mutex.h"

class NLMECardReader;

// The open event of a reply: success naming the reader found, cancelled when
// none found it (or for a cancel reply), failed for an error reply.
class NLOpenCardReaderEventMaker : public NLEventMaker {
 public:
  explicit NLOpenCardReaderEventMaker(std::shared_ptr<NLMECardReader> cardReader)
      : cardReader_(std::move(cardReader)) {}
  std::shared_ptr<NLDeviceEvent> makeEvent(std::shared_ptr<NLDeviceResponse> response) override;

 private:
  std::shared_ptr<NLMECardReader> cardReader_;
};

class NLMECardReader : public NLAbstractModule, public std::enable_shared_from_this<NLMECardReader> {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMECardReader> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMECardReader>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 14; }

  // Blocking opens: the reader types found ([] when none or the exchange failed).
  std::vector<int32_t> openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types,
                                                               const std::string& screenShow, int32_t timeout);
  std::vector<int32_t> openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types, int32_t timeout);
  // With an opening rule: nullptr when the exchange failed.
  std::shared_ptr<NLCardReaderResult> openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types,
                                                                              const std::string& screenShow,
                                                                              int32_t openCardRule, int32_t timeout);
  // Opens with a listener: one NLOpenCardReaderEvent.
  void openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types, const std::string& screenShow,
                                               int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener);
  void openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types, int32_t timeout,
                                               std::shared_ptr<NLDeviceEventListener> listener);
  void openCardReaderWithCardReaderModuleTypes(const std::vector<int32_t>& types, const std::string& screenShow,
                                               int32_t openCardRule, int32_t timeout,
                                               std::shared_ptr<NLDeviceEventListener> listener);

  // Aborts the last open started with a listener, once.
  void cancelCardRead();
  void closeCardReader();
  std::vector<int32_t> supportCardReaderModule() const { return {4}; }
  // YES when the reader answers the check (E101) with success.
  bool checkCardReader();
  void communicateCardReaderWithHexCmd(const std::string& hexCmd);

  // The VU11 one-step open and read: result type 6 on the reader's own
  // time-out, 7 on any other failure.
  std::shared_ptr<NLME11SwipeResult> openCardReader(const std::vector<int32_t>& types,
                                                    const std::vector<int32_t>& readModels, uint8_t panType,
                                                    const std::string& encryptAlgorithm, const NLWorkingKey& wk,
                                                    const platform::Bytes& time, const platform::Bytes& random,
                                                    const platform::Bytes& appendData, int32_t timeout);

  // nullopt before the first open, while one runs and after a failed one.
  std::optional<std::vector<int32_t>> lastReaderTypes() const;
  void setLastReaderTypes(std::optional<std::vector<int32_t>> types);
  std::shared_ptr<NLAbortableDeviceCommand> lastCmd() const;

 private:
  std::vector<int32_t> openSync(const std::shared_ptr<NLCmdOpenCardReader>& cmd);
  void openAsync(const std::shared_ptr<NLCmdOpenCardReader>& cmd, std::shared_ptr<NLDeviceEventListener> listener);

  mutable platform::Mutex lock_;
  std::optional<std::vector<int32_t>> lastReaderTypes_ GUARDED_BY(lock_);
  std::shared_ptr<NLAbortableDeviceCommand> lastCmd_ GUARDED_BY(lock_);
};
