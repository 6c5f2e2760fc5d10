#pragma once
// The core's scratch state: the command in flight, the resend timer's settings,
// the block buffers of both directions, what is known of the connected reader,
// the comm mode and link flags, the histories, and the two worker threads.
//
// Four threads touch it (the caller's, the timer thread, the send-and-decode
// thread and the transport's), so every field lives in Fields behind one lock.
// Callers take the lock for a short read or write with with(); it is never held
// across a call out of the core's data (the transport, a wait for another
// thread, an event), so no thread ever waits on a thread that waits for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"

class VevErariz_CmdTempData {
 public:
  struct Fields {
    int32_t numOfApplicationList = 0;
    int32_t sendTryLeft = 0;
    std::string currReceivedCmdName;
    platform::Dictionary timerInfoDict;
    bool isMonitoringBTv2 = false;
    bool isMonitoringBTv4 = false;
    bool isDeviceRequireLowOutputFreq = false;
    platform::Dictionary tempConnectingPeripheral;
    int32_t connectBTv4Timeout = 10;
    int32_t communicationMode = 0;
    bool isReleasedAudioResource = false;
    bool isConnectingBTv4Device = false;
    bool isRetryingConnectionBTv4 = false;
    int32_t connectRetryCountBTv4 = 0;
    bool isKeepThreadAlive = true;
    int32_t totalNumberOfBatch = 0;
    int32_t currNumOfSentBatch = 0;
    int32_t currNumOfReceicedBatch = 0;
    platform::Value currKeyOfSentBatch = 0;
    platform::Dictionary batchDataDict;
    platform::Dictionary batchResponseResultDict;
    platform::Dictionary allCommandDataDict;
    platform::Dictionary allReceivedDataDict;
    platform::Dictionary deviceProductDict;
    platform::Dictionary amountDataDict;
    platform::Dictionary ackCommandDataDict;
    platform::Bytes allBlockData;
    std::vector<std::string> commandHistoryArray_Sent;
    std::vector<std::string> commandHistoryArray_Received;
    // Set when a card check or a start EMV is sent, cleared with the histories:
    // the background rule reads it, so capping the history never changes its answer.
    bool isCardFlowSentSinceClear = false;
    std::string currApiCore;
    int32_t receivedInvalidCommandCounter = 0;
    platform::Dictionary printerCommandDataDict;
    platform::Value OTAController;
    platform::Dictionary connectBTv4TimerDict;
    platform::Array emvTransactionLogResultArray;
    int32_t continuousNackCounter = 0;
    platform::Dictionary oneTimeCallbackDict;
    platform::Dictionary injectMasterKeyInputDict;
    std::string SessionToken_MK;
    std::string SessionToken_RandomNumber;
    std::string SessionToken_SK;
    platform::Dictionary printModeDict;
    int32_t callbackType = 0;
  };

  // At 200 entries a history keeps its newest 100.
  static constexpr size_t kHistoryCap = 200;
  static constexpr size_t kHistoryKeep = 100;

  // The single instance, made (with its threads started) on first use.
  static std::shared_ptr<VevErariz_CmdTempData> sharedInstance();
  // Tests: stops and joins both threads and forgets the instance.
  static void resetForTesting();
  // Quitting: stops and joins both threads of the instance, when one was made.
  // The instance stays; work handed to its threads afterwards is dropped.
  static void stopForExit();

  VevErariz_CmdTempData();
  ~VevErariz_CmdTempData();
  // Ends both threads; work still queued on them is dropped. Tests and teardown.
  void stopThreads();

  template <class F>
  auto with(F&& f) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return f(fields_);
  }
  // A copy of every field, for tests and diagnostics.
  Fields snapshot() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return fields_;
  }

  void clearDeviceProductDict();
  void clearCmdTempData();
  void clearPresetAmountData();
  void clearZozovBatchExApduTempData();
  void clearCommandHistory();
  void addCommandHistory_Sent(const std::string& name);
  void addCommandHistory_Received(const std::string& name);

  const std::shared_ptr<platform::Thread>& timerThread() const { return timerThread_; }
  const std::shared_ptr<platform::Thread>& sendAndDecodeThread() const { return sendAndDecodeThread_; }

 private:
  platform::Mutex mutex_;
  Fields fields_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::Thread> timerThread_;
  std::shared_ptr<platform::Thread> sendAndDecodeThread_;
};
