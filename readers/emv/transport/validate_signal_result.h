#pragma once
// GA_ValidateSignalResult: checks every reply that reaches the EMV transport in the
// reply format of the current client code, extracts the command id, resend byte and
// data (or a result dictionary) and announces the outcome as a validation state.
//
// Validation states: 0 idle, 1 valid, 2 check value wrong, 3 length wrong,
// 4 format wrong, 5 channel result (C11). Every read is bounded by the reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

class GA_ValidateSignalResult;

// The hand-off to the transport controller: called synchronously, on the thread
// that validated, each time the validator announces a state (1 to 5). The state is
// already stored; the observer reads the results from the validator and resets the
// state afterwards (SetCmdOrAckValidationState(0)).
class GA_ValidateSignalResultObserver {
 public:
  virtual ~GA_ValidateSignalResultObserver() = default;
  virtual void validateSignalResultDidFinish(GA_ValidateSignalResult& validator) = 0;
};

// Delayed calls of the validator (the final validation of collected Bluetooth 2.0
// pieces). The transport controller supplies one bound to its run loop, so that the
// call runs on the thread that collected the last piece and is cancelled with the
// controller's other delayed work.
class GA_DelayedCallScheduler {
 public:
  virtual ~GA_DelayedCallScheduler() = default;
  // Replaces any pending call.
  virtual void schedule(double delaySeconds, std::function<void()> call) = 0;
  virtual void cancel() = 0;
};

class GA_ValidateSignalResult {
 public:
  enum State : int32_t { Idle = 0, Valid = 1, CheckValueWrong = 2, LengthWrong = 3, FormatWrong = 4, ChannelResult = 5 };

  GA_ValidateSignalResult() = default;
  ~GA_ValidateSignalResult();
  GA_ValidateSignalResult(const GA_ValidateSignalResult&) = delete;
  GA_ValidateSignalResult& operator=(const GA_ValidateSignalResult&) = delete;

  void setObserver(std::weak_ptr<GA_ValidateSignalResultObserver> observer) { observer_ = std::move(observer); }
  void setDelayedCallScheduler(std::shared_ptr<GA_DelayedCallScheduler> scheduler) { scheduler_ = std::move(scheduler); }

  // The driver event a state turns into: 12, 13, 14 for states 2, 3, 4; -1 otherwise.
  static int32_t eventCodeForValidationState(int32_t state);

  // ---- dispatch by client code ----
  // 0 C04; 1 C03; 3 C01; 4, 7 C05; 5 C06; 6, 9 C07; 8, 11 C08; 10 C09; 12 C10; 13 C11;
  // any other code validates nothing.
  void validateForClientCode(int32_t clientCode, int32_t subProtocolVersion, int32_t length,
                             const platform::Bytes& byteResult, bool isBTv2Data);

  // ---- current formats ----
  void validateSignalResult_C05(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_C05_WithoutSpecialChecking(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_C11(int32_t length, const platform::Bytes& byteResult, bool isBTv2Data);

  // ---- older formats ----
  void validateSignalResult_C01(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_C03(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_C04(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_ZUdorarGenericCommand(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_C06(int32_t length, const platform::Bytes& byteResult, bool isBTv2Data,
                                bool isFinalValidateBTv2Data);
  void validateSignalResult_C07(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_C08(int32_t length, const platform::Bytes& byteResult, int32_t SubProtocol);
  void validateSignalResult_C09(int32_t length, const platform::Bytes& byteResult);
  void validateSignalResult_C10(int32_t length, const platform::Bytes& byteResult);
  // Collects a C06 piece and (re)schedules the final validation 0.25 s later.
  void performSelector_StartTimeoutTimerOfAppendingBTv2Data(const platform::Bytes& piece);
  void finalValidateBTv2Data();

  // ---- state ----
  void TriggerKvo_ValidateFinished(int32_t state);  // stores and announces
  int32_t getCmdOrAckValidationState() const { return objCmdOrAckValidateStatus_; }
  void SetCmdOrAckValidationState(int32_t state) { objCmdOrAckValidateStatus_ = state; }
  void clearTempResult() { commandDataResult_.clear(); }

  // ---- helpers ----
  // Bytes 2-3 (high first) plus 5: the whole C11 channel frame; -1 before 4 bytes arrived.
  static int32_t getExpectedCommandLength_C11(const platform::Bytes& bytes);
  static bool isOldCommandProtocol(const platform::Bytes& bytes);
  static bool validateC05CommandFormat_C11(const platform::Bytes& bytes);
  static platform::Bytes removeByteStuffing(const platform::Bytes& bytes);
  // Two characters at a time; a trailing odd character is dropped.
  static platform::Bytes hexStringToBytes(std::string_view hex);

  // ---- results ----
  int32_t objCmdOrAckValidateStatus() const { return objCmdOrAckValidateStatus_; }
  uint8_t cCmdID() const { return cCmdID_; }
  void setCCmdID(uint8_t v) { cCmdID_ = v; }
  uint8_t cResendByte() const { return cResendByte_; }
  void setCResendByte(uint8_t v) { cResendByte_ = v; }
  const platform::Bytes& commandDataResult() const { return commandDataResult_; }
  const platform::Dictionary& commandDataResultDict() const { return commandDataResultDict_; }
  // Command name -> code (read as unsigned 8-bit) of the current driver.
  const platform::Dictionary& cmdSetDict() const { return cmdSetDict_; }
  void setCmdSetDict(platform::Dictionary dict) { cmdSetDict_ = std::move(dict); }
  const std::string& currReceivedByteStr() const { return currReceivedByteStr_; }
  // "[Length: %d]:%@" of the last reply (debug only; never logged here). The
  // validation thread writes it while a sender may clear it: own lock.
  std::string Debug_ReceivedHexString() const {
    platform::MutexLock lock(debugMutex_);
    return debugReceivedHexString_;
  }
  void setDebug_ReceivedHexString(std::string v) {
    platform::MutexLock lock(debugMutex_);
    debugReceivedHexString_ = std::move(v);
  }
  const platform::Bytes& tempBTv2Data() const { return tempBTv2Data_; }

 private:
  // Common opening; nullptr-free view of the first n bytes. False for an empty reply.
  bool open(int32_t length, const platform::Bytes& bytes, platform::Bytes& reply, size_t cmdIdIndex = 0);
  void finishValid(platform::Bytes result);
  void fail(int32_t state, const char* logLine);
  void channelError(const char* kind);
  void validateC08Body(const platform::Bytes& reply, int32_t subProtocol);
  void collectC06(const platform::Bytes& reply);

  int32_t objCmdOrAckValidateStatus_ = 0;
  uint8_t cCmdID_ = 0;
  uint8_t cResendByte_ = 0;
  platform::Bytes commandDataResult_;
  platform::Dictionary commandDataResultDict_;
  platform::Dictionary cmdSetDict_;
  std::string currReceivedByteStr_;
  mutable platform::Mutex debugMutex_;
  std::string debugReceivedHexString_ GUARDED_BY(debugMutex_);
  platform::Bytes tempBTv2Data_;
  std::weak_ptr<GA_ValidateSignalResultObserver> observer_;
  std::shared_ptr<GA_DelayedCallScheduler> scheduler_;
};
