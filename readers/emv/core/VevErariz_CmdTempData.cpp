/*
 * Holds the reader core's single scratch-state instance and the helpers that change it under its
 * lock. The instance is made lazily through a registered slot, which also gives tests a reset and
 * shutdown a stop; both end the two run-loop threads that the constructor starts. Each clear and
 * add method makes one with() call, so all of its field changes happen under a single hold of the
 * lock and no other thread sees them half done.
 */
#include "readers/emv/core/VevErariz_CmdTempData.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/single_instance.h"
#include "readers/emv/core/VevErariz_Keys.h"

namespace {

// Registered before it is made, ahead of the threads it starts.
platform::SingleInstance<VevErariz_CmdTempData>& instanceSlot() {
  // A function-local static, so the slot is built once on the first call, even when several
  // threads call at the same time.
  static platform::SingleInstance<VevErariz_CmdTempData> slot(
      "VevErariz_CmdTempData", &VevErariz_CmdTempData::resetForTesting, &VevErariz_CmdTempData::stopForExit,
      platform::SingleInstance<VevErariz_CmdTempData>::Registration::beforeMaking);
  return slot;
}

// Takes the name by value so it can lower-case its own copy. For example,
// "HostCmd_StartEmv_0x8200" becomes "hostcmd_startemv_0x8200" and matches, and "CheckCard" in any
// casing matches the same way.
bool startsCardFlow(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("startemv") != std::string::npos || name.find("checkcard") != std::string::npos;
}

void appendCapped(std::vector<std::string>& history, const std::string& name) {
  history.push_back(name);
  // The check runs after the push, so the 200th entry starts the trim. With 199 entries, one more
  // makes 200, the oldest 100 are erased and the newest 100 remain.
  if (history.size() >= VevErariz_CmdTempData::kHistoryCap)
    history.erase(history.begin(), history.end() - VevErariz_CmdTempData::kHistoryKeep);
}

}  // namespace

std::shared_ptr<VevErariz_CmdTempData> VevErariz_CmdTempData::sharedInstance() {
  return instanceSlot().instance();
}

void VevErariz_CmdTempData::resetForTesting() {
  std::shared_ptr<VevErariz_CmdTempData> old = instanceSlot().take();
  // Queued work may hold the controller, which holds this state: ending the
  // threads drops that work and so the cycle.
  if (old) old->stopThreads();
}

void VevErariz_CmdTempData::stopForExit() {
  if (auto instance = instanceSlot().current()) instance->stopThreads();
}

VevErariz_CmdTempData::VevErariz_CmdTempData() {
  // Both threads keep their run loops alive for the life of the instance; work
  // reaches them only as performs and delayed calls on those loops.
  timerThread_ = platform::Thread::startWithRunLoop("VevErariz.timerThread");
  sendAndDecodeThread_ = platform::Thread::startWithRunLoop("VevErariz.sendAndDecodeThread");
}

VevErariz_CmdTempData::~VevErariz_CmdTempData() { stopThreads(); }

void VevErariz_CmdTempData::stopThreads() {
  // Iterates over copies of both thread pointers. A thread that was never started is skipped.
  for (const auto& t : {timerThread_, sendAndDecodeThread_}) {
    if (!t) continue;
    t->stopRunLoop();
    // A thread cannot join itself. When the destructor or a reset runs on one of these two
    // threads, that thread is only told to stop and is not joined.
    if (!t->isCurrent()) t->join();
  }
}

void VevErariz_CmdTempData::clearDeviceProductDict() {
  with([](Fields& f) {
    f.deviceProductDict = {};
    f.isDeviceRequireLowOutputFreq = false;
  });
}

void VevErariz_CmdTempData::clearCmdTempData() {
  with([](Fields& f) {
    f.numOfApplicationList = 0;
    f.sendTryLeft = 0;
    f.currReceivedCmdName.clear();
  });
}

void VevErariz_CmdTempData::clearPresetAmountData() {
  with([](Fields& f) {
    f.amountDataDict.erase(kKey_AmountDataDict_PresetAmountDict);
    f.amountDataDict.erase(kKey_AmountDataDict_isRequestSetAmountByDevice);
  });
}

void VevErariz_CmdTempData::clearZozovBatchExApduTempData() {
  with([](Fields& f) {
    f.totalNumberOfBatch = 0;
    f.currNumOfSentBatch = 0;
    f.currNumOfReceicedBatch = 0;
    f.currKeyOfSentBatch = 0;
    f.batchDataDict.clear();
    f.batchResponseResultDict.clear();
  });
}

void VevErariz_CmdTempData::clearCommandHistory() {
  with([](Fields& f) {
    f.commandHistoryArray_Sent.clear();
    f.commandHistoryArray_Received.clear();
    f.isCardFlowSentSinceClear = false;
  });
}

void VevErariz_CmdTempData::addCommandHistory_Sent(const std::string& name) {
  with([&](Fields& f) {
    appendCapped(f.commandHistoryArray_Sent, name);
    if (startsCardFlow(name)) f.isCardFlowSentSinceClear = true;
  });
}

void VevErariz_CmdTempData::addCommandHistory_Received(const std::string& name) {
  with([&](Fields& f) { appendCapped(f.commandHistoryArray_Received, name); });
}
