// The one-byte command sets of both legacy drivers and their scratch records.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "platform/foundation/lifecycle.h"
#include "readers/emv/legacy/LegacyCmdTempData.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"

namespace {

using platform::Bytes;
using platform::Dictionary;

// Both sets map command names to one-byte ids; names found in both sets must carry the same id.
TEST(LegacyCommandSets, SizesOverlapAndEveryNameEndsInItsId) {
  const Dictionary rez = RezOvodu0_FormatProtocol::sharedInstance()->GetCmdSetDict();
  const Dictionary zz = ZiriZav0_FormatProtocol::sharedInstance()->GetCmdSetDict();
  // Fixed sizes, so an entry added to or dropped from either table makes this test fail.
  EXPECT_EQ(rez.size(), 82u);
  EXPECT_EQ(zz.size(), 83u);
  size_t shared = 0;
  for (const auto& [name, id] : zz) {
    if (const auto* other = rez.find(name)) {
      ++shared;
      EXPECT_EQ(other->asInt(), id.asInt()) << name;
    }
  }
  EXPECT_EQ(shared, 53u);
  // The suffix is the wire byte: a typo in either column shows here.
  for (const Dictionary* set : {&rez, &zz}) {
    for (const auto& [name, id] : *set) {
      char suffix[8];
      // The one name without the 0x prefix is checked with "_%02X". Ids are printed as two
      // uppercase hex digits, so a name's suffix must match its id exactly, case included.
      std::snprintf(suffix, sizeof suffix, name == "kCmdSet_ClearDisplayMessage_23" ? "_%02X" : "_0x%02X",
                    static_cast<unsigned>(id.asInt()));
      EXPECT_TRUE(name.ends_with(suffix)) << name;
    }
  }
  // Same id, different meaning in the two sets.
  EXPECT_EQ(LegacyCommandSet::nameOf(rez, 0x60), "kCmdSet_CAPK_getCAPKList_0x60");
  // Because of such clashes, a lookup by id is only meaningful within one set.
  EXPECT_EQ(LegacyCommandSet::nameOf(zz, 0x60), "kCmdSet_ForceDisconnectBT_0x60");
}

TEST(LegacyCommandSets, LookUpsBothWays) {
  const Dictionary zz = ZiriZav0_FormatProtocol::sharedInstance()->GetCmdSetDict();
  // Ids that are not in the set answer an empty name.
  EXPECT_EQ(LegacyCommandSet::nameOf(zz, 0x00), "");
  EXPECT_EQ(LegacyCommandSet::nameOf(zz, 0xFF), "");
  // Shared ids answer the first name in declaration order.
  EXPECT_EQ(LegacyCommandSet::nameOf(zz, 0x90), "kCmdSet_InjectSessionKey_0x90");
  EXPECT_EQ(LegacyCommandSet::nameOf(zz, 0x5C), "kCmdSet_DisableInputAmount_0x5C");
  EXPECT_EQ(LegacyCommandSet::nameOf(zz, 0x7B), "kCmdSet_CheckCardStatus_0x7B");
  // A name from the other set, or one not present, gives no id even when its suffix names an id
  // that exists (0x50).
  EXPECT_FALSE(LegacyCommandSet::idOf(zz, "kCmdSet_GetNewDeviceInfo_0x50"));
  EXPECT_EQ(LegacyCommandSet::idOf(zz, "kCmdSet_CheckFirmwareVersion_0x50"), 0x50);
  // Each call of GetCmdSetDict returns an equal dictionary, so a copy taken earlier stays valid.
  EXPECT_EQ(ZiriZav0_FormatProtocol::sharedInstance()->GetCmdSetDict(), zz);
}

TEST(LegacyScratch, ZiriZav0ClearsKeepWhatSpansCommands) {
  // Starts from a new singleton, so the defaults checked below are not left over from another
  // test.
  platform::resetAllForTesting();
  auto t = ZiriZav0_CmdTempData::sharedInstance();
  EXPECT_EQ(ZiriZav0_CmdTempData::sharedInstance(), t);
  EXPECT_EQ(t->communicationMode, 0);
  EXPECT_FALSE(t->isConnectingBTv4Device);
  EXPECT_EQ(t->tempCheckCardTimeout, 120);
  EXPECT_TRUE(t->isKeepThreadAlive());
  // Kept so the test can check that clears leave the timer thread in place and that the final
  // reset finishes it.
  const auto timer = t->timerThread();

  // Sets every per-command field and every field that spans commands, so the clear below shows
  // which is which.
  t->currCmdName = "kCmdSet_PrintCommand_0x5E";
  t->currCmdID = 0x5E;
  t->currCmdData = Bytes{1, 2};
  t->isReceivedAck = true;
  t->isJustSendAck = true;
  t->setAmountCommandFormatVersion = 1;
  t->numOfApplicationList = 3;
  t->resentCmdCount = 2;
  t->currCmdPieceNum = -10000;
  t->tlvHexString = "9F34";
  t->currReceivedCmdName = "kCmdSet_PrintCommand_0x5F";
  t->isWaitingForCardInSwipeMode = true;
  t->currSendEncryptDataIndex = 2;
  t->tempEncryptDataResult = "AB";
  t->currSendPrinterSplittedDataIndex = 3;
  t->tempSplittedReceiptDataArray = {"00"};
  t->presetAmountCmdData = Bytes{4};
  t->isRequestSetAmountByDevice = true;
  t->clearCmdTempData();
  EXPECT_EQ(t->currCmdName, "");
  EXPECT_EQ(t->currCmdID, 0);
  EXPECT_TRUE(t->currCmdData.empty());
  EXPECT_FALSE(t->isReceivedAck || t->isJustSendAck);
  // Each of the four integer fields has to come back to 0, including the piece number that was set
  // to -10000.
  EXPECT_EQ(t->setAmountCommandFormatVersion + t->numOfApplicationList + t->resentCmdCount + t->currCmdPieceNum, 0);
  EXPECT_EQ(t->tlvHexString + t->currReceivedCmdName, "");
  // Kept: the swipe flag, block-wise exchanges and the preset amount.
  EXPECT_TRUE(t->isWaitingForCardInSwipeMode);
  EXPECT_EQ(t->currSendEncryptDataIndex, 2);
  EXPECT_EQ(t->tempEncryptDataResult, "AB");
  EXPECT_EQ(t->currSendPrinterSplittedDataIndex, 3);
  EXPECT_EQ(t->tempSplittedReceiptDataArray.size(), 1u);
  EXPECT_EQ(t->presetAmountCmdData, Bytes{4});

  // Clearing the presets also drops the flag that the reader requested the amount.
  t->clearPresetAmountData();
  EXPECT_TRUE(t->presetAmountCmdData.empty());
  EXPECT_FALSE(t->isRequestSetAmountByDevice);
  // The same timer thread survives both clears and is still what the singleton hands out.
  EXPECT_EQ(ZiriZav0_CmdTempData::sharedInstance()->timerThread(), timer);
  // The reset ends the singleton's timer thread.
  platform::resetAllForTesting();
  EXPECT_TRUE(timer->isFinished());
}

TEST(LegacyScratch, RezOvodu0AndZUdorarClears) {
  RezOvodu0_CmdTempData r;
  // The defaults: command format -1 in the device-info dictionary, a set-amount error type of 46
  // and a check-card result of 35.
  EXPECT_EQ(r.unifiedDeviceInfoDict.get("commandFormat").asInt(), -1);
  EXPECT_EQ(r.setAmountErrorType, 46);
  EXPECT_EQ(r.checkCardResult, 35);
  r.unifiedDeviceInfoDict.set("firmwareVersion", "3.34");
  r.unifiedDeviceInfoDict.set("productID", "X");
  // This clear keeps the firmware version and empties the product id.
  r.clearunifiedDeviceInfoDict();
  EXPECT_EQ(r.unifiedDeviceInfoDict.get("firmwareVersion").asString(), "3.34");
  EXPECT_EQ(r.unifiedDeviceInfoDict.get("productID").asString(), "");
  r.amountDataDict.set("kKey_AmountDataDict_PresetAmountDict", Dictionary{});
  r.amountDataDict.set("other", 1);
  r.tempTerminalTime = "150918093005";
  // Only the preset-amount key is removed from the amount data; other keys stay, and the terminal
  // time is emptied.
  r.clearPresetAmountData();
  EXPECT_EQ(r.amountDataDict.keys(), std::vector<std::string>{"other"});
  EXPECT_EQ(r.tempTerminalTime, "");
  r.isGettingProductInfo = true;
  r.currCmdName = "x";
  // The per-command clear also resets the product-info flag.
  r.clearCmdTempData();
  EXPECT_FALSE(r.isGettingProductInfo);
  EXPECT_EQ(r.currCmdName, "");

  ZUdorar_CmdTempData z;
  z.isBlockingCommunication = true;
  z.isRunningBlockFunction = true;
  z.blockMode_ResultString = "r";
  z.totalNumberOfBatch = 4;
  z.clearCmdTempData();
  EXPECT_TRUE(z.isBlockingCommunication && z.isRunningBlockFunction);  // a blocking getter keeps waiting
  // The per-command fields, unlike the blocking flags, are reset.
  EXPECT_EQ(z.blockMode_ResultString, "");
  EXPECT_EQ(z.totalNumberOfBatch, 0);
}

}  // namespace
