/*
 * Builds and clears the three legacy drivers' scratch records. The RezOvodu0 and ZiriZav0 records
 * each live in a platform::SingleInstance holder that a function-local static makes on first use.
 * sharedInstance hands out the holder's instance, and resetForTesting goes through the same
 * holder. The ZiriZav0 record starts its two run-loop threads in its constructor, and stopThreads
 * ends them from resetForTesting, stopForExit or its destructor. The clear methods set fields back
 * to their declared defaults; the ZiriZav0 ones do it under the record's mutex.
 */
#include "readers/emv/legacy/LegacyCmdTempData.h"

#include "platform/foundation/single_instance.h"

namespace {

// The two drivers' shared scratch states, made on first use.
platform::SingleInstance<RezOvodu0_CmdTempData>& rezOvodu0() {
  static platform::SingleInstance<RezOvodu0_CmdTempData> s("RezOvodu0_CmdTempData",
                                                           [] { RezOvodu0_CmdTempData::resetForTesting(); });
  return s;
}
platform::SingleInstance<ZiriZav0_CmdTempData>& ziriZav0() {
  // Unlike the RezOvodu0 holder, this one gets a second callback, which stops the threads without
  // dropping the instance.
  static platform::SingleInstance<ZiriZav0_CmdTempData> s("ZiriZav0_CmdTempData",
                                                          [] { ZiriZav0_CmdTempData::resetForTesting(); },
                                                          [] { ZiriZav0_CmdTempData::stopForExit(); });
  return s;
}

}  // namespace

// ---- RezOvodu0_CmdTempData ----

std::shared_ptr<RezOvodu0_CmdTempData> RezOvodu0_CmdTempData::sharedInstance() { return rezOvodu0().instance(); }

void RezOvodu0_CmdTempData::resetForTesting() { rezOvodu0().reset(); }

// A new record starts with the same device-info values that a later clear puts back.
RezOvodu0_CmdTempData::RezOvodu0_CmdTempData() { clearunifiedDeviceInfoDict(); }

void RezOvodu0_CmdTempData::clearCmdTempData() {
  isReceivedAck = false;
  isJustSendAck = false;
  numOfApplicationList = 0;
  resentCmdCount = 0;
  currCmdPieceNum = 0;
  tlvHexString.clear();
  selectApplicationArray.clear();
  currReceivedCmdName.clear();
  currCmdName.clear();
  currCmdID = 0;
  currCmdData.clear();
  isGettingProductInfo = false;
}

void RezOvodu0_CmdTempData::clearPresetAmountData() {
  // Only these two keys leave amountDataDict; any other entries stay.
  amountDataDict.erase("kKey_AmountDataDict_PresetAmountDict");
  amountDataDict.erase("kKey_AmountDataDict_isRequestSetAmountByDevice");
  tempTerminalTime.clear();
}

void RezOvodu0_CmdTempData::clearunifiedDeviceInfoDict() {
  unifiedDeviceInfoDict.set("commandFormat", -1);
  unifiedDeviceInfoDict.set("productID", "");
  unifiedDeviceInfoDict.set("productName", "");
}

void RezOvodu0_CmdTempData::clearBatchDataTempValue() {
  totalNumberOfBatch = 0;
  currNumOfSentBatch = 0;
  currNumOfReceicedBatch = 0;
  currKeyOfSentBatch = 0;
  batchDataDict.clear();
  batchResponseResultDict.clear();
}

// ---- ZiriZav0_CmdTempData ----

std::shared_ptr<ZiriZav0_CmdTempData> ZiriZav0_CmdTempData::sharedInstance() { return ziriZav0().instance(); }

void ZiriZav0_CmdTempData::resetForTesting() {
  // The taken instance's workers are stopped and joined here, before that instance is released.
  if (auto old = ziriZav0().take()) old->stopThreads();
}

void ZiriZav0_CmdTempData::stopForExit() {
  // current() leaves the instance in the holder, so later callers still reach it with its threads
  // stopped.
  if (auto instance = ziriZav0().current()) instance->stopThreads();
}

ZiriZav0_CmdTempData::ZiriZav0_CmdTempData() {
  keepThreadAlive_ = true;
  timerThread_ = platform::Thread::startWithRunLoop("ZiriZav0.timer");
  sendAndDecodeThread_ = platform::Thread::startWithRunLoop("ZiriZav0.sendAndDecode");
}

ZiriZav0_CmdTempData::~ZiriZav0_CmdTempData() { stopThreads(); }

void ZiriZav0_CmdTempData::stopThreads() {
  // Set false before the loops stop, so isKeepThreadAlive already reads false while the workers
  // wind down.
  keepThreadAlive_ = false;
  for (auto* t : {&timerThread_, &sendAndDecodeThread_}) {
    if (!*t) continue;
    (*t)->stopRunLoop();
    // A worker that reaches stopThreads itself is not joined, because a thread cannot join itself.
    if (!(*t)->isCurrent()) (*t)->join();
  }
}

void ZiriZav0_CmdTempData::clearCmdTempData() {
  // The reply thread and the workers read these fields under the same lock, so they never see a
  // half-cleared command.
  platform::MutexLock lock(mutex);
  isReceivedAck = false;
  isJustSendAck = false;
  setAmountCommandFormatVersion = 0;
  numOfApplicationList = 0;
  resentCmdCount = 0;
  currCmdPieceNum = 0;
  currCmdPieceNumForSelectApplication = 0;
  tlvHexString.clear();
  selectApplicationArray.clear();
  currReceivedCmdName.clear();
  currCmdName.clear();
  currCmdID = 0;
  currCmdData.clear();
}

void ZiriZav0_CmdTempData::clearPresetAmountData() {
  platform::MutexLock lock(mutex);
  clearPresetAmountDataLocked();
}

// For callers that already hold mutex; clearPresetAmountData takes the lock and then calls this.
void ZiriZav0_CmdTempData::clearPresetAmountDataLocked() {
  isRequestSetAmountByDevice = false;
  presetAmountCmdData.clear();
  presetAmountCmdDataWithCurrencyCharacters.clear();
}

// ---- ZUdorar_CmdTempData ----

void ZUdorar_CmdTempData::clearCmdTempData() {
  // No lock is taken here: the swiper driver uses this record on its one thread.
  currReceivedCmdName.clear();
  currCmdName.clear();
  currCmdID = 0;
  currCmdData.clear();
  totalNumberOfBatch = 0;
  currNumOfSentBatch = 0;
  currNumOfReceicedBatch = 0;
  currKeyOfSentBatch = 0;
  batchDataDict.clear();
  batchResponseResultDict.clear();
  blockMode_ResultString.clear();
  isGettingProductInfo = false;
}
