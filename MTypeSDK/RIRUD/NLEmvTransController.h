#pragma once
// One chip-card transaction on an ME-series reader. The reader holds the EMV
// kernel; the controller drives it step by step through the EMV module: the
// standard-process step (1C05), the second issuance with the issuer's answer
// (1C06) and the process end (1C07). After each step the reader's result code
// (DF75) decides: the next step, the online request to the listener, a finish
// with success or failure, a fallback or an error.
//
// Threads: the start runs the reader steps on the caller's thread (each up to
// 65 s) up to the online request or the end. Listener calls go to a serial
// operation queue of the controller's own, one at a time and in the order they
// were published, never on main; so onEmvFinished never starts before the
// onRequestOnline that led to it has returned, whatever thread the listener
// answered the online request on.
//
// The process end (1C07) goes out at most once per controller, cancelEmv
// included. The outcome the card gave is reported faithfully: a declined card
// finishes with NO, so the caller can fail the read.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLEmvParamRecords.h"
#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "platform/foundation/decimal.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/operation_queue.h"

class NLMEEmvModule;
class NLMECardReader;
class NLEmvTransController;

// What the controller tells its listener. The controller raises only the
// online request, the finish, the fallback and the error; the other three
// belong to kernel steps this system never asks for.
class NLEmvControllerListener {
 public:
  virtual ~NLEmvControllerListener() = default;
  virtual void onRequestSelectApplication(std::shared_ptr<NLEmvTransController> controller,
                                          std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) {}
  virtual void onRequestTransferConfirm(std::shared_ptr<NLEmvTransController> controller,
                                        std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) {}
  virtual void onRequestPinEntry(std::shared_ptr<NLEmvTransController> controller,
                                 std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) {}
  // The card asks for online authorisation; answer with secondIssuance.
  virtual void onRequestOnline(std::shared_ptr<NLEmvTransController> controller,
                               std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) = 0;
  virtual void onEmvFinished(bool isSuccess, std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) = 0;
  // The chip cannot be used; the card is to be read another way.
  virtual void onFallback(std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) = 0;
  virtual void onError(std::shared_ptr<NLEmvTransController> controller, NLErrorPtr error) = 0;
};

class NLEmvTransController {
 public:
  virtual ~NLEmvTransController() = default;
  virtual void startEmvWithProcessingCode(int32_t processingCode, int32_t innerProcessingCode,
                                          std::optional<platform::Decimal> amount, bool forceOnline) = 0;
  virtual void startEmvWithAmount(std::optional<platform::Decimal> amount, std::optional<platform::Decimal> cashback,
                                  bool forceOnline) = 0;
  virtual std::shared_ptr<NLEmvTransInfo> transferInfoWithTags(const std::vector<int32_t>& tags) = 0;
  virtual std::shared_ptr<NLEmvCardInfo> cardInfoWithTags(const std::vector<int32_t>& tags) = 0;
  virtual void selectApplicationWithAid(const platform::Bytes& aid) = 0;
  virtual void sendPinInputResult(const platform::Bytes& pin) = 0;
  virtual void transferConfirm(bool confirmed) = 0;
  virtual std::shared_ptr<NLEmvTransInfo> secondIssuance(const NLSecondIssuanceRequest& request) = 0;
  virtual void cancelEmv() = 0;
};

// The rules of the context every step carries: amounts in fen, the online
// PIN parameter block, the tags the reader is to answer. A value that breaks
// a rule makes no context: its error (-107, with the reason) is pushed on the
// shared error stack and handed back, and no step is sent for it.
class NLEmvTransContextRules {
 public:
  // Yuan to fen as decimal digits: two places, halves away from zero. A
  // missing, negative or 10^12-fen-and-above amount is refused.
  static std::optional<std::string> decimalNumber2Amount(const std::optional<platform::Decimal>& amount,
                                                         NLErrorPtr* failure = nullptr);
  // The DF74 block; refused without a working key, with a padding of another
  // length than 10 bytes, an unknown management type or a display text
  // GB18030 cannot carry.
  static std::optional<platform::Bytes> onlinePinParams(const NLOnlinePinConfig& config,
                                                        NLErrorPtr* failure = nullptr);
  // The tags of NLEmvTransInfo in declaration order, each in its fewest bytes
  // (84 bytes).
  static const platform::Bytes& requiredTags();
  // The context of a transaction: the medium from the last card-reader
  // opening (5 contact chip before 6 contactless; none or a stripe read is
  // refused), codes, amounts, force-online, PIN block, required tags.
  static std::shared_ptr<NLEmvTransContext> buildContext(const std::optional<std::vector<int32_t>>& lastReaderTypes,
                                                         int32_t processingCode, int32_t innerProcessingCode,
                                                         const std::optional<platform::Decimal>& amount,
                                                         const std::optional<platform::Decimal>& cashback,
                                                         bool forceOnline,
                                                         const std::shared_ptr<NLOnlinePinConfig>& pinConfig,
                                                         NLErrorPtr* failure = nullptr);
  // Pushes the -107 error with the reason and answers it.
  static NLErrorPtr refuse(const std::string& reason);
};

class NLSimpleEmvTransController : public NLEmvTransController,
                                   public std::enable_shared_from_this<NLSimpleEmvTransController> {
 public:
  // Steps: 0 not started, 1..4 kernel steps, 5 online request handed to the
  // listener, 6 second issuance driven by the controller, 7 finished.
  static constexpr int32_t kStepOnline = 5;
  static constexpr int32_t kStepSecondIssuance = 6;
  static constexpr int32_t kStepFinished = 7;

  // Without expected steps the first step is 0, which the reader has no step
  // for: the start ends in an error.
  static std::shared_ptr<NLSimpleEmvTransController> initWithDevice(std::shared_ptr<NLDevice> device,
                                                                    std::shared_ptr<NLEmvControllerListener> listener);
  static std::shared_ptr<NLSimpleEmvTransController> initWithDevice(std::shared_ptr<NLDevice> device,
                                                                    std::shared_ptr<NLEmvControllerListener> listener,
                                                                    const std::vector<int32_t>& expectedSteps);

  void startEmvWithProcessingCode(int32_t processingCode, int32_t innerProcessingCode,
                                  std::optional<platform::Decimal> amount, bool forceOnline) override;
  // Processing code 4 with a cashback above zero, else 0 without one; inner code 1.
  void startEmvWithAmount(std::optional<platform::Decimal> amount, std::optional<platform::Decimal> cashback,
                          bool forceOnline) override;
  std::shared_ptr<NLEmvTransInfo> transferInfoWithTags(const std::vector<int32_t>& tags) override;
  std::shared_ptr<NLEmvCardInfo> cardInfoWithTags(const std::vector<int32_t>& tags) override;
  void selectApplicationWithAid(const platform::Bytes& aid) override;
  void sendPinInputResult(const platform::Bytes& pin) override;
  void transferConfirm(bool confirmed) override;
  // Only while the online request is out (step 5); at any other step
  // "EmvTransferException:not accepted step:%d" is pushed, nothing is sent
  // and the answer is nullptr.
  std::shared_ptr<NLEmvTransInfo> secondIssuance(const NLSecondIssuanceRequest& request) override;
  // Ends the reader's process (1C07, end state 1) unless it has ended; no
  // listener call.
  void cancelEmv() override;

  int32_t currentStep() const;
  bool needToOnline() const;
  std::shared_ptr<NLEmvTransContext> context() const;
  std::shared_ptr<NLEmvTransInfo> emvTransInfo() const;
  std::shared_ptr<NLMEEmvModule> emvModule() const { return emvModule_; }
  // Held weakly: a listener that is gone hears nothing.
  std::shared_ptr<NLEmvControllerListener> listener() const { return listener_.lock(); }
  std::shared_ptr<NLDevice> owner() const { return owner_; }
  // The reader's step number (DF71) of a controller step; nullopt outside 1..4.
  static std::optional<int32_t> pbocTransStep(int32_t step);

  // Public for make_shared; use initWithDevice.
  NLSimpleEmvTransController(std::shared_ptr<NLDevice> device, std::shared_ptr<NLEmvControllerListener> listener,
                             std::optional<std::set<int32_t>> expectedSteps);

 private:
  void startEmv0(int32_t processingCode, int32_t innerProcessingCode, const std::optional<platform::Decimal>& amount,
                 const std::optional<platform::Decimal>& cashback, bool forceOnline);
  void doStandardEmvStep(std::shared_ptr<NLEmvTransInfo> previous);
  void onStepFinished(std::shared_ptr<NLEmvTransInfo> info);
  void doOnlineRequest(std::shared_ptr<NLEmvTransInfo> info);
  void doEmvFinish(bool isSuccess, std::shared_ptr<NLEmvTransInfo> info);
  void doEmvFallback(std::shared_ptr<NLEmvTransInfo> info);
  void doEmvErrorHappens(NLErrorPtr error);
  void reportError(const std::string& text, bool push);
  // 1C07 once: false when the process had ended already.
  bool doDeviceEmvFinish(bool isSuccess);
  int32_t nextStep() const REQUIRES(lock_);
  void publish(std::function<void(NLEmvControllerListener&, const std::shared_ptr<NLSimpleEmvTransController>&)> call);
  std::shared_ptr<NLMECardReader> cardReader() const;

  const std::weak_ptr<NLEmvControllerListener> listener_;
  const std::shared_ptr<NLDevice> owner_;
  const std::shared_ptr<NLMEEmvModule> emvModule_;
  const std::optional<std::set<int32_t>> expectedSteps_;
  const std::shared_ptr<platform::OperationQueue> operationQueue_;
  mutable platform::Mutex lock_;
  int32_t currentStep_ GUARDED_BY(lock_) = 0;
  bool needToOnline_ GUARDED_BY(lock_) = false;
  std::shared_ptr<NLEmvTransContext> context_ GUARDED_BY(lock_);
  std::shared_ptr<NLEmvTransInfo> emvTransInfo_ GUARDED_BY(lock_);
};
