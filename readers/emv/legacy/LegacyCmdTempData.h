#pragma once
// Per-command scratch state of the three legacy drivers: plain records of the
// command in flight, its acknowledgement and resend bookkeeping, and the data
// of exchanges that span several commands. They hold no protocol logic; the
// drivers decide what goes in and when.
//
// ZiriZav0_CmdTempData also owns the Bluetooth driver's two worker threads
// (the resend timer's and the send-and-decode one) and carries `mutex`, the
// one lock under which the driver reads and writes these fields from its
// caller's thread, its workers and the transport's reply thread. The lock is
// never held while waiting for another thread.
//
// RezOvodu0_CmdTempData has no lock of its own: its driver's lock guards it
// (RezOvodu0Controller::mutex()). ZUdorar_CmdTempData is used on the
// swiper driver's one thread.

#include <cstdint>
#include <memory>
#include <atomic>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"

// The resend timer of a command in flight; not armed means no timer.
struct LegacyTimerInfo {
  bool armed = false;
  platform::TimeTicks startTime{};  // set once when armed, not renewed by resends
  int32_t maxResendCount = 0;
  float maxSecondToWait = 0;
};

class RezOvodu0_CmdTempData {
 public:
  static std::shared_ptr<RezOvodu0_CmdTempData> sharedInstance();
  static void resetForTesting();
  RezOvodu0_CmdTempData();

  void clearCmdTempData();
  void clearPresetAmountData();
  void clearunifiedDeviceInfoDict();
  void clearBatchDataTempValue();

  // Shared with the other drivers' scratch state.
  std::string currCmdName;
  uint8_t currCmdID = 0;
  platform::Bytes currCmdData;
  std::string currReceivedCmdName;
  bool isReceivedAck = false;
  bool isJustSendAck = false;
  int32_t numOfApplicationList = 0;
  platform::Array selectApplicationArray;
  int32_t resentCmdCount = 0;
  int32_t currCmdPieceNum = 0;
  std::string tlvHexString;
  int64_t currReceivedCmdID = 0;  // unset reads as 0
  platform::Bytes tempAckData;
  LegacyTimerInfo timerInfoDict;
  bool isSendApduWithPkcs7 = false;
  std::string setAmountErrorMessage;
  int32_t currSendEncryptDataIndex = 0;
  platform::Array tempEncryptDataInputArray;
  std::string tempEncryptDataResult;
  std::string tempEncryptDataKsn;
  platform::Dictionary tempTransactionResultData;
  platform::Dictionary unifiedDeviceInfoDict;
  int32_t tempCheckCardTimeout = 120;
  int32_t totalNumberOfBatch = 0;
  int32_t currNumOfSentBatch = 0;
  int32_t currNumOfReceicedBatch = 0;
  int64_t currKeyOfSentBatch = 0;  // unset reads as 0
  platform::Dictionary batchDataDict;
  platform::Dictionary batchResponseResultDict;
  bool isGettingProductInfo = false;
  int64_t currReceivedResendByte = 0;  // unset reads as 0

  // This driver's own.
  platform::Dictionary cardDataDict;
  int32_t checkCardResult = 35;
  platform::Array ignoreCmdArray;
  std::string tempOnlineProcessResult;
  bool isCalledSendOnlineProcessResult = false;
  bool isGeneratingAck = false;
  bool isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = false;
  bool isDeviceRequireLowOutputFreq = false;
  int32_t setAmountErrorType = 46;
  platform::Dictionary tempCmdResultDict;
  int32_t tempEmvOption = 33;
  std::string tempTerminalTime;
  std::string tempCmdNameAfterCheckedDeviceCommandFormat;
  bool isUsingNewCommandFormat = false;
  platform::Dictionary amountDataDict;
  platform::Dictionary tempCAPKResult;

  // ---- RezOvodu0Controller's own additions ----
  // The caller's key of the batch APDU in flight (batch keys are texts).
  std::string currKeyOfSentBatchName;
  // ---- end of RezOvodu0Controller's additions ----
};

class ZiriZav0_CmdTempData {
 public:
  // Made on first use; starts the two worker threads, which live as long as
  // the instance.
  static std::shared_ptr<ZiriZav0_CmdTempData> sharedInstance();
  // Tests: stops and joins the workers and drops the instance.
  static void resetForTesting();
  // Quitting: stops and joins the workers of the instance, when one was made.
  // The instance stays; work handed to the workers afterwards is dropped.
  static void stopForExit();
  ZiriZav0_CmdTempData();
  ~ZiriZav0_CmdTempData();
  ZiriZav0_CmdTempData(const ZiriZav0_CmdTempData&) = delete;
  ZiriZav0_CmdTempData& operator=(const ZiriZav0_CmdTempData&) = delete;

  // Both take `mutex`.
  void clearCmdTempData() EXCLUDES(mutex);
  void clearPresetAmountData() EXCLUDES(mutex);
  void clearPresetAmountDataLocked() REQUIRES(mutex);

  // The driver lock (see the top of this file).
  mutable platform::Mutex mutex;

  // Command in flight.
  std::string currCmdName GUARDED_BY(mutex);
  uint8_t currCmdID GUARDED_BY(mutex) = 0;
  platform::Bytes currCmdData GUARDED_BY(mutex);
  std::string currReceivedCmdName GUARDED_BY(mutex);
  uint8_t currReceivedCmdID GUARDED_BY(mutex) = 0;
  uint8_t currCmdResendByte GUARDED_BY(mutex) = 0;
  int32_t currCmdPieceNum GUARDED_BY(mutex) = 0;
  int32_t currCmdPieceNumForSelectApplication GUARDED_BY(mutex) = 0;
  std::string tlvHexString GUARDED_BY(mutex);
  int32_t numOfApplicationList GUARDED_BY(mutex) = 0;
  platform::Array selectApplicationArray GUARDED_BY(mutex);
  bool isSendApduWithPkcs7 GUARDED_BY(mutex) = false;
  bool isWaitingForCardInSwipeMode GUARDED_BY(mutex) = false;
  int32_t tempCheckCardTimeout GUARDED_BY(mutex) = 120;
  platform::Dictionary tempTransactionResultData GUARDED_BY(mutex);
  platform::Dictionary unifiedDeviceInfoDict GUARDED_BY(mutex);
  platform::Dictionary deviceInfo GUARDED_BY(mutex);

  // Amount.
  bool isRequestSetAmountByDevice GUARDED_BY(mutex) = false;
  int32_t setAmountCommandFormatVersion GUARDED_BY(mutex) = 0;
  platform::Bytes presetAmountCmdData GUARDED_BY(mutex);
  platform::Bytes presetAmountCmdDataWithCurrencyCharacters GUARDED_BY(mutex);
  platform::Dictionary tempAmountDataDict GUARDED_BY(mutex);
  std::string setAmountErrorMessage GUARDED_BY(mutex);

  // Acknowledgements and resends.
  bool isReceivedAck GUARDED_BY(mutex) = false;
  bool isJustSendAck GUARDED_BY(mutex) = false;
  bool isReceivedAckAndThisFwRequireAck GUARDED_BY(mutex) = false;
  platform::Bytes tempAckData GUARDED_BY(mutex);
  int32_t resentCmdCount GUARDED_BY(mutex) = 0;
  LegacyTimerInfo timerInfoDict GUARDED_BY(mutex);

  // Connection and printing.
  int32_t communicationMode GUARDED_BY(mutex) = 0;
  bool isReleasedAudioResource GUARDED_BY(mutex) = false;
  bool isConnectingBTv4Device GUARDED_BY(mutex) = false;
  bool isRetryingConnectionBTv4 GUARDED_BY(mutex) = false;
  int32_t connectRetryCountBTv4 GUARDED_BY(mutex) = 0;
  platform::Dictionary tempConnectingPeripheral GUARDED_BY(mutex);
  int32_t currSendPrinterSplittedDataIndex GUARDED_BY(mutex) = 0;
  platform::Array tempSplittedReceiptDataArray GUARDED_BY(mutex);

  // Block-wise encryption.
  int32_t currSendEncryptDataIndex GUARDED_BY(mutex) = 0;
  platform::Array tempEncryptDataInputArray GUARDED_BY(mutex);
  std::string tempEncryptDataResult GUARDED_BY(mutex);
  std::string tempEncryptDataKsn GUARDED_BY(mutex);

  // Split replies.
  platform::Dictionary tempCommandSeparatedDataDict GUARDED_BY(mutex);
  platform::Dictionary tempCommandGeneralDataDict GUARDED_BY(mutex);

  // The workers: each runs the work handed to it one item at a time, in order.
  const std::shared_ptr<platform::Thread>& timerThread() const { return timerThread_; }
  const std::shared_ptr<platform::Thread>& sendAndDecodeThread() const { return sendAndDecodeThread_; }
  bool isKeepThreadAlive() const { return keepThreadAlive_.load(); }

 private:
  void stopThreads();

  // Read by whoever asks while a quit stops the workers.
  std::atomic<bool> keepThreadAlive_{false};
  std::shared_ptr<platform::Thread> timerThread_;
  std::shared_ptr<platform::Thread> sendAndDecodeThread_;
};

class ZUdorar_CmdTempData {
 public:
  void clearCmdTempData();

  std::string currCmdName;
  uint8_t currCmdID = 0;
  platform::Bytes currCmdData;
  std::string currReceivedCmdName;
  int32_t totalNumberOfBatch = 0;
  int32_t currNumOfSentBatch = 0;
  int32_t currNumOfReceicedBatch = 0;
  int64_t currKeyOfSentBatch = 0;
  platform::Dictionary batchDataDict;
  platform::Dictionary batchResponseResultDict;
  bool isGettingProductInfo = false;
  bool isRunningBlockFunction = false;
  bool isBlockingCommunication = false;
  std::string blockMode_ResultString;
};
