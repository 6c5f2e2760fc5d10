/*
 * Tests the NLME device modules in two setups. SimReaderTest drives a simulated reader through the
 * real stack: its scripts hold reader state such as keys, the presented card and the screen, and
 * they record every request body. ScriptedModuleTest swaps in an executor that records each
 * command with its timeout and answers from a queue of replies. The tests pin the bytes sent on
 * the wire, the rule that a module waits three seconds longer than the timeout it sends, and the
 * way replies and errors become results, error codes and listener events.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMEPinInput.h"
#include "MTypeSDK/RIRUD/NLMESmallModules.h"
#include "MTypeSDK/RIRUD/NLMESwiper.h"
#include "MTypeSDK/RIRUD/NLRecordStoreCommands.h"
#include "MTypeSDK/device_test_support.h"

using namespace devicetest;
using sim::MeCommandScripts;

namespace {

// Ten bytes of 0x46, passed as the padding argument of every PIN entry below.
const Bytes kPadding(10, 0x46);

Bytes asciiBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// --- PIN input, against the simulated reader -----------------------------------

class PinInputTest : public SimReaderTest {
 protected:
  std::shared_ptr<NLMEPinInput> pin() { return module<NLMEPinInput>(2); }
  std::shared_ptr<NLPinInputFinishedEvent> enterPin(int32_t timeout, const std::string& account = {}) {
    auto pad = pin();
    // Working key 2 is used, so a test can encipher the expected PIN block with the simulator's
    // own working key 2.
    return pad->startPinInputWithWorkingKey(NLWorkingKey(2), 0, 0, account, 6, kPadding, true, "PIN", timeout);
  }
};

TEST_F(PinInputTest, TheReaderGetsTheSecondsAndTheModuleWaitsThreeMore) {
  // The reader never answers a PIN entry here, so only the module's own deadline can end the wait.
  core->setAction(MeCommandScripts::kPinEntry, sim::MeAction::silence());
  // The clock waiters present before the call are counted first, so the test can tell when the PIN
  // entry has started waiting.
  const size_t idle = clock->waitingCount();
  linktest::Async<std::shared_ptr<NLPinInputFinishedEvent>> entry(
      std::function<std::shared_ptr<NLPinInputFinishedEvent>()>([&] { return enterPin(60); }));
  // The request's deadline counts from its write: the clock moves only once
  // the reader has it and the caller waits for the answer.
  ASSERT_TRUE(waitForRequests(MeCommandScripts::kPinEntry, 1));
  ASSERT_TRUE(waitForClockWaiters("the PIN entry waiting for the reader", idle + 1));
  // Byte 37 of the request body carries the timeout in seconds: 60 is 0x3C.
  EXPECT_EQ(requestsOf(MeCommandScripts::kPinEntry)[0].body.at(37), 0x3C) << "60 s as one byte";

  // At 61 seconds the module, which waits 63, is still pending. A further 2.3 seconds takes the
  // clock past 63, and the entry fails with code -101.
  advance(61.0);
  EXPECT_FALSE(entry.isDone()) << "the module waits 63 s, not 60";
  advance(2.3);
  auto event = entry.get("the PIN entry to time out");
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->isFailed());
  ASSERT_TRUE(event->error());
  EXPECT_EQ(event->error()->code, -101);
}

TEST_F(PinInputTest, EnteredAndCancelledEntries) {
  const auto& card = sim::cards::defaultStripe();
  auto entered = blockingCall("a PIN entry", [&] { return enterPin(30, card.pan); });
  ASSERT_TRUE(entered);
  EXPECT_TRUE(entered->isSuccess());
  EXPECT_EQ(entered->inputLen, 6);
  // The simulator enters 123456 by default. The expected value is the PIN block of that PIN and
  // the card's PAN, enciphered under working key 2.
  EXPECT_EQ(entered->encrypPin, sim::mecipher::encipher(*scripts->state()->workingKey(2),
                                                        sim::mecipher::pinBlock("123456", card.pan)));

  // The next scripted entry is a cancel, which must give a user-cancel event with an empty PIN
  // block.
  scripts->state()->setPin({sim::MePinScript::Outcome::Cancel});
  auto cancelled = blockingCall("a cancelled PIN entry", [&] { return enterPin(30); });
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->isUserCanceled());
  EXPECT_TRUE(cancelled->encrypPin.empty());
}

// Data is sent in blocks of 512 bytes, and byte 3 of each request flags the block. A single block
// is 3, a non-final block is 1 and the final block is 2: 513 bytes go as 512 + 1 with flags 1, 2.
TEST_F(PinInputTest, MacsOverLongDataGoInBlocksOf512) {
  struct Case {
    size_t size;
    std::vector<uint8_t> flags;
  };
  const auto key = *scripts->state()->workingKey(3);
  for (const Case& c : {Case{512, {3}}, Case{513, {1, 2}}, Case{1025, {1, 1, 2}}}) {
    Bytes data(c.size);
    // The byte pattern i * 7 wraps modulo 256, so the MAC depends on every position of the data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Requests made before this case are skipped, so each case sees only its own blocks.
    const size_t before = requestsOf(MeCommandScripts::kMac).size();
    auto result = blockingCall("a MAC", [&] { return pin()->calcMacWithBigData(NLWorkingKey(3), data, 2, 0); });
    auto sent = requestsOf(MeCommandScripts::kMac);
    std::vector<uint8_t> flags;
    for (size_t i = before; i < sent.size(); ++i) flags.push_back(sent[i].body.at(3));
    EXPECT_EQ(flags, c.flags) << c.size << " bytes";
    ASSERT_TRUE(result) << c.size << " bytes";
    // However many blocks are sent, the result must equal the MAC over the whole data.
    EXPECT_EQ(result->mac, sim::mecipher::mac(key, data)) << c.size << " bytes";
  }
}

TEST_F(PinInputTest, KeyLoadingAnswerCodes) {
  const Bytes newKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  // The new key is enciphered under main key 1, so the simulator can recover it and store it as
  // working key 3.
  const Bytes cipher = *sim::mecipher::encipher(*scripts->state()->masterKey(1), newKey);
  NLErrorPtr error;
  auto check = blockingCall("a working key", [&] { return pin()->loadWorkingKeyWithWorkingKeyType(1, 1, 3, cipher, &error); });
  EXPECT_FALSE(error);
  EXPECT_EQ(check, sim::mecipher::checkValue(newKey));
  EXPECT_EQ(scripts->state()->workingKey(3), newKey);

  // A refusal is carried in the body: the ASCII answer code "01" followed by eight check bytes,
  // even though the reply code itself is "00".
  Bytes refused = asciiBytes("01");
  for (uint8_t b : {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}) refused.push_back(b);
  core->queueAction(MeCommandScripts::kLoadWorkingKey, sim::MeAction::reply("00", refused));
  check = blockingCall("a refused working key",
                       [&] { return pin()->loadWorkingKeyWithWorkingKeyType(1, 1, 3, cipher, &error); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "load working key failed: AnswerCode = 01");
  EXPECT_EQ(error->code, -103);
  // Even when the key is refused, the bytes after the answer code are returned as the check value
  // and the error is set.
  EXPECT_EQ(check, Bytes(refused.begin() + 2, refused.end())) << "the check value comes back all the same";

  error.reset();
  // The main-key refusal carries "01" and only six further bytes. This load returns no check
  // value, only the error.
  core->queueAction(MeCommandScripts::kLoadMasterKey,
                    sim::MeAction::reply("00", Bytes(refused.begin(), refused.begin() + 8)));
  auto mainCheck =
      blockingCall("a refused main key", [&] { return pin()->loadMainKeyWithKeyUsingType(2, 1, cipher, &error); });
  EXPECT_FALSE(mainCheck);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "load main key failed: AnswerCode = 01");
}

// --- The stripe road through the card reader and the swiper ----------------------

using StripeRoadTest = SimReaderTest;

TEST_F(StripeRoadTest, OpenReadAndClose) {
  const auto& card = sim::cards::defaultStripe();
  // A stripe card is presented before the open, so of the requested types 4 and 5 only 4 is found.
  scripts->state()->presentCard(sim::MeCardScript::stripe(card));
  auto reader = module<NLMECardReader>(14);
  auto swiper = module<NLMESwiper>(4);
  auto found = blockingCall("the open", [&] { return reader->openCardReaderWithCardReaderModuleTypes({4, 5}, "请刷卡", 60); });
  EXPECT_EQ(found, std::vector<int32_t>{4});
  EXPECT_EQ(reader->lastReaderTypes(), std::vector<int32_t>{4});
  EXPECT_EQ(scripts->state()->screenText(), "请刷卡");

  auto result = blockingCall("the enciphered read", [&] {
    return swiper->readEncryptResultWithReadModel({2, 4}, NLWorkingKey(4), NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL());
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->rsltType, 0);
  ASSERT_TRUE(result->account);
  // The account is identified by the hex of the SHA-1 of the PAN, never by the PAN itself.
  EXPECT_EQ(result->account->identityHash, NLISOUtils::hexStringWithData(sim::mecipher::sha1(card.pan)));
  auto track2 = sim::mecipher::decipher(*scripts->state()->workingKey(4), result->secondTrackData);
  ASSERT_TRUE(track2);
  // Track 2 comes back enciphered under working key 4. After deciphering it starts with the card's
  // track 2, and anything after that is not compared.
  EXPECT_EQ(std::string(track2->begin(), track2->begin() + static_cast<std::ptrdiff_t>(card.track2.size())),
            card.track2);
  const std::string text = result->description();
  // The result's description must contain neither the PAN nor track 2 in clear text.
  EXPECT_EQ(text.find(card.pan), std::string::npos) << text;
  EXPECT_EQ(text.find(card.track2), std::string::npos) << text;

  blockingCall("the close", [&] {
    reader->closeCardReader();
    swiper->closeSwiper();
    return true;
  });
  // Closing the card reader and closing the swiper each send one close-card-reader request.
  EXPECT_EQ(requestsOf(MeCommandScripts::kCloseCardReader).size(), 2u);
}

// --- Argument and reply mapping, against a scripted executor ----------------------

class CardModulesTest : public ScriptedModuleTest {};

TEST_F(CardModulesTest, TheChipTrackTwoReadGoesUnderTheUnionPayModel) {
  NLMESwiper swiper(device);
  // No reply is queued, so this exercises only how the arguments are mapped and what a failed
  // exchange returns.
  auto result = swiper.readEncryptResultWithReadModel({18}, NLWorkingKey(4), NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL());
  auto cmd = executor->cmdAt<NLCmdReadSimposResult>(0);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->readModel, 18);
  EXPECT_EQ(cmd->keyIndex, 4);
  EXPECT_TRUE(cmd->random.empty());
  EXPECT_EQ(cmd->encryptAlgorithm, 1);
  EXPECT_EQ(cmd->encryptModel, 0);
  EXPECT_EQ(cmd->publicKeyIndex, 255);
  ASSERT_TRUE(result) << "a failed exchange still answers a result";
  // A failed exchange gives a result with rsltType 7 rather than null.
  EXPECT_EQ(result->rsltType, 7);
}

TEST_F(CardModulesTest, OpensWaitTheSecondsSentPlusThree) {
  NLMECardReader reader(device);
  struct Case {
    int32_t timeout;
    int32_t sent;
  };
  // A timeout of 60 is sent as 60, and a timeout of 30000 is sent as 30. The executor then waits
  // the sent value plus three: 63 and 33.
  for (const Case& c : {Case{60, 60}, Case{30000, 30}}) {
    auto reply = std::make_shared<NLCmdOpenCardReaderResponse>();
    reply->modelMask = 0x02;
    executor->replies = {reply};
    EXPECT_EQ(reader.openCardReaderWithCardReaderModuleTypes({4, 5}, "", c.timeout), std::vector<int32_t>{5});
    EXPECT_EQ(reader.lastReaderTypes(), std::vector<int32_t>{5});
    auto cmd = std::dynamic_pointer_cast<NLCmdOpenCardReader>(executor->calls.back().cmd);
    ASSERT_TRUE(cmd);
    // Type 4 maps to bit 0 and type 5 to bit 1, so {4, 5} is sent as 0x03, and a reply mask of
    // 0x02 comes back as {5}.
    EXPECT_EQ(cmd->modelMask, 0x03);
    EXPECT_EQ(cmd->timeout, c.sent);
    EXPECT_EQ(executor->calls.back().timeout, c.sent + 3);
  }

  // A cancel reply gives an empty list and clears the types remembered from the earlier opens.
  executor->replies = {std::make_shared<NLCancelResponse>()};
  EXPECT_TRUE(reader.openCardReaderWithCardReaderModuleTypes({4, 5}, "", 60).empty());
  EXPECT_EQ(reader.lastReaderTypes(), std::nullopt);
  reader.cancelCardRead();  // only synchronous opens so far: nothing to cancel
  EXPECT_FALSE(reader.lastCmd());
}

TEST_F(CardModulesTest, OpenEventsOfTheListenerForm) {
  auto reader = std::make_shared<NLMECardReader>(device);
  // An open reply with no mask counts as a user cancel. An error reply gives a failed event that
  // carries the same error object.
  auto none = std::make_shared<NLCmdOpenCardReaderResponse>();
  auto failure = NLDeviceInvokeError::errorWithReason("link lost");
  executor->replies = {none, NLErrorResponse::initWithError(failure)};
  auto log = std::make_shared<PumpedEventLog>();
  reader->openCardReaderWithCardReaderModuleTypes({4, 5}, "", 60, log);
  reader->openCardReaderWithCardReaderModuleTypes({4, 5}, "", 60, log);
  // Listener events are delivered only as the test pumps, so it pumps until both events are in.
  ASSERT_TRUE(pumpUntil("two open events", [&] { return log->events.size() == 2; }));
  auto cancelled = std::dynamic_pointer_cast<NLOpenCardReaderEvent>(log->events[0]);
  auto failed = std::dynamic_pointer_cast<NLOpenCardReaderEvent>(log->events[1]);
  ASSERT_TRUE(cancelled && failed);
  EXPECT_TRUE(cancelled->isUserCanceled());
  EXPECT_TRUE(failed->isFailed());
  EXPECT_EQ(failed->error(), failure);
  EXPECT_TRUE(reader->lastCmd()) << "an open with a listener can be cancelled";
}

TEST_F(CardModulesTest, TheOneStepReadTellsTheReadersTimeOutFromOtherFailures) {
  NLMECardReader reader(device);
  struct Case {
    NLErrorPtr error;
    int32_t rsltType;
  };
  // A process timeout maps to rsltType 6, and any other invoke error maps to rsltType 7.
  for (const Case& c : {Case{NLProcessTimeoutError::errorWithCode(7, "timeout"), 6},
                        Case{NLDeviceInvokeError::errorWithReason("link lost"), 7}}) {
    executor->replies = {NLErrorResponse::initWithError(c.error)};
    auto result = reader.openCardReader({4}, {2}, 0, NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL(), NLWorkingKey(4),
                                        asciiBytes("20261213020000"), Bytes(8, 0x11), {}, 30);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rsltType, c.rsltType);
  }
}

TEST_F(CardModulesTest, SmallModulesWaitsAndStoreStatuses) {
  NLMEBuzzer buzzer(device);
  // The test pins a wait of 603 for this call.
  buzzer.callWithTimes(3, 2000, 100, 100);
  EXPECT_EQ(executor->calls.back().timeout, 603);

  NLMEICCard chip(device);
  // A timeout of 2.5 gives a wait of 5.
  chip.callWithSlot(0, 0, {0x00, 0xA4, 0x04, 0x00}, 2.5);
  EXPECT_EQ(executor->calls.back().timeout, 5);

  NLMEStore store(device);
  auto tooLong = std::make_shared<NLCmdAddStoreRecordResponse>();
  // A store status of 2 is returned to the caller and also raises an error with domain NLMEStore
  // and code -7999.
  tooLong->stat = 2;
  executor->replies = {tooLong};
  NLErrorPtr error;
  EXPECT_EQ(store.addStoreRecordWithRecordName("trades", Bytes(300, 0x41), &error), 2);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "NLMEStore");
  EXPECT_EQ(error->code, -7999);
  EXPECT_EQ(executor->calls.back().timeout, 10);

  error.reset();
  // With no reply queued, the count is -1 and the error is the one from the exchange itself.
  EXPECT_EQ(store.getStoreRecordNumWithRecordName("trades", &error), -1) << "no reply";
  ASSERT_TRUE(error) << "the exchange's own error";
}

}  // namespace
