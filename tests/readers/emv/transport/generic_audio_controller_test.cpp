// The transport controller with fake audio children and a recording driver:
// its start state, the audio-state rule, the history cap, the decoder rates,
// the reactions to validation states and audio events, release, and the
// block pacing of the Bluetooth 2.0 layer.

#include <gtest/gtest.h>

#include "controller_fakes.h"
#include "platform/foundation/lifecycle.h"
#include "support/test_bytes.h"

namespace {

using platform::Bytes;
using platform::Dictionary;
using Lines = std::vector<std::string>;

// The fake maker is installed before sharedController is called, so the controller builds its
// audio children through it. TearDown clears the maker because the maker refers to this fixture's
// FakeAudio.
class GenericAudioControllerTest : public EmvLinkTest {
 protected:
  void SetUp() override {
    EmvLinkTest::SetUp();
    audio.install();
    controller = GA_GenericAudioController::sharedController();
    driver = std::make_shared<RecordingDriver>();
    controller->setDelegate(driver);
  }
  void TearDown() override {
    AE1_AudioChildrenFactory::setMaker(nullptr);
    EmvLinkTest::TearDown();
  }

  // Appends CRC-8 from the toolbox, making frames that pass the check-byte test.
  static Bytes withCrc(Bytes b) {
    b.push_back(GA_TransportToolbox::CalculateCrc8(b));
    return b;
  }

  FakeAudio audio;
  std::shared_ptr<GA_GenericAudioController> controller;
  std::shared_ptr<RecordingDriver> driver;
};

TEST_F(GenericAudioControllerTest, StartsStoppedOnClientCodeTwoAndSurvivesARelease) {
  EXPECT_EQ(controller->audioState(), 0);
  EXPECT_EQ(controller->objClientCode(), 2);
  EXPECT_FALSE(controller->isEnableCommandHistory());
  EXPECT_TRUE(controller->commandHistory().empty());
  EXPECT_EQ(GA_GenericAudioController::getGA_GenericAudioControllerVersion(), "267.A1B0B1");

  controller->setClientCode(7);
  // Release puts the controller in the released state and resets its client code from 7 back to 2.
  // A null delegate leaves it released, and setting a real delegate again clears the released
  // flag; a builder still exists afterwards.
  controller->releaseSharedController();
  EXPECT_TRUE(controller->isReleasedAudioResource());
  controller->setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate>{});
  EXPECT_TRUE(controller->isReleasedAudioResource());
  controller->setDelegate(driver);
  EXPECT_FALSE(controller->isReleasedAudioResource());
  EXPECT_EQ(controller->objClientCode(), 2);
  EXPECT_TRUE(controller->objCommandFormatBuilder());
}

TEST_F(GenericAudioControllerTest, EverySendIsAnnouncedButOnlyChangesOfOtherStates) {
  // While stopped, a state change to 1 is neither stored nor announced. The only lines are two
  // "state 2" (each send is announced even when unchanged) and one "state 0" for two stops.
  controller->TriggerCallback_AudioStateChange(1);  // stopped: stays 0, silently
  EXPECT_EQ(controller->audioState(), 0);
  ASSERT_TRUE(controller->startGA_GenericAudioController());
  EXPECT_EQ(controller->audioState(), 1);
  controller->TriggerCallback_AudioStateChange(2);
  controller->TriggerCallback_AudioStateChange(2);
  controller->stopPlayerAndRecorderAndReset();
  controller->stopPlayerAndRecorderAndReset();
  EXPECT_EQ(driver->log.lines(), (Lines{"state 2", "state 2", "state 0"}));

  driver->log.clear();
  controller->stopGA_GenericAudioController();
  // Stopping the controller reports event 8 and no state line.
  EXPECT_EQ(driver->log.lines(), Lines{"event 8"});
}

TEST_F(GenericAudioControllerTest, TheTwoHundredthHistoryEntryLeavesTheNewestHundred) {
  controller->setClientCode(7);
  ASSERT_TRUE(controller->isEnableCommandHistory());
  // 200 frames are validated: the first 100 with id 10, the next 100 with id 20. Only 100 entries
  // remain, all id 20, so the cap keeps the newest ones.
  for (int i = 0; i < 200; ++i)
    controller->validateSignalResult(6, withCrc({static_cast<uint8_t>(i < 100 ? 0x10 : 0x20), 0, 0, 1, 0xAB}), false);
  const auto history = controller->commandHistory();
  ASSERT_EQ(history.size(), 100u);
  for (const auto& entry : history) {
    EXPECT_EQ(entry["cCmdID"].asInt(), 0x20);
    EXPECT_TRUE(entry["isReceived"].asBool());
  }
}

TEST_F(GenericAudioControllerTest, TheSecondDecoderRateHoldsUntilTheNextApply) {
  // The override 3000 appears only in the rates applied by this call. setOutputFrequency then
  // re-applies with 4000, and client 3 uses the one-rate form at 2000. The filter keeps both
  // "rate" and "rates" lines.
  controller->setClientCode(7, Dictionary{{"decoderDataRate2", 3000}});
  controller->setOutputFrequency(11025);
  controller->setClientCode(3);
  auto rates = audio.calls.lines();
  rates.erase(std::remove_if(rates.begin(), rates.end(), [](const std::string& l) { return l.rfind("rate", 0) != 0; }),
              rates.end());
  EXPECT_EQ(rates, (Lines{"rates 7350 3000", "rates 7350 4000", "rate 2000"}));
}

TEST_F(GenericAudioControllerTest, ValidationStatesBecomeDriverCallsInOrder) {
  struct Case {
    int32_t clientCode;
    Bytes reply;
    Lines calls;
  } cases[] = {
      {7, H("F1 50 00 0B"), {"data 241 5000", "data+resend 0", "data+dict", "dict"}},
      {7, H("F1 50 00 0C"), {"event 12"}},
      {7, withCrc(H("10 00 01 00 AB AB")), {"event 13"}},
      {3, H("10 20 30 40"), {"event 14"}},
      {13, H("00 00 00 00 00"), {"dict"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexOf(c.reply));
    controller->setClientCode(c.clientCode);
    driver->log.clear();
    controller->validateSignalResult(static_cast<int32_t>(c.reply.size()), c.reply, false);
    EXPECT_EQ(driver->log.lines(), c.calls);
    // Whatever the outcome, the validation state is back to 0 after each reply.
    EXPECT_EQ(controller->objValidateSignalResult()->getCmdOrAckValidationState(), 0);
  }
  ASSERT_FALSE(driver->dictionaries().empty());
  EXPECT_EQ(driver->dictionaries().back().get("channelDataLength").asInt(), 0);
}

TEST_F(GenericAudioControllerTest, AudioSessionEventsOnAFakeChild) {
  ASSERT_TRUE(controller->startGA_GenericAudioController());
  // Device-change detection is turned on so events 300 and 301 reach the driver. Once it is off,
  // 301 produces no driver call.
  controller->setDetectDeviceChange(true);
  struct Case {
    int32_t event;
    Lines driverCalls;
    Lines childCalls;
  } cases[] = {
      {103, {"event 5", "state 0"}, {"generator silence", "player stop", "session deactivate"}},
      {202, {"event 9"}, {"session setup"}},
      {301, {"unplugged"}, {"generator silence"}},
      {300, {"plugged"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    driver->log.clear();
    audio.calls.clear();
    // Each event must produce exactly the listed driver calls and child calls in order. For 103,
    // that is silence, player stop and session deactivate on the children, with event 5 and state
    // 0 at the driver.
    audio.session->raise(c.event);
    EXPECT_EQ(driver->log.lines(), c.driverCalls);
    EXPECT_EQ(audio.calls.lines(), c.childCalls);
  }
  controller->setDetectDeviceChange(false);
  driver->log.clear();
  audio.session->raise(301);
  EXPECT_TRUE(driver->log.lines().empty());
}

TEST(InertAudioChildren, ActivationFailsWithEventTwoAndNoRoute) {
  AE1_AudioChildrenFactory::setMaker(&AE1_AudioChildrenFactory::makeInert);
  // Resetting after setting the inert maker makes sharedController build a new controller with
  // inert children. The second reset and the null maker leave later tests a fresh controller.
  platform::resetAllForTesting();
  auto controller = GA_GenericAudioController::sharedController();
  auto driver = std::make_shared<RecordingDriver>();
  controller->setDelegate(driver);
  EXPECT_FALSE(controller->startGA_GenericAudioController());
  EXPECT_FALSE(controller->isDevicePresent());
  EXPECT_EQ(driver->log.lines(), Lines{"event 2"});
  platform::resetAllForTesting();
  AE1_AudioChildrenFactory::setMaker(nullptr);
}

TEST_F(GenericAudioControllerTest, Bluetooth2BlocksLeaveAStepApart) {
  std::vector<std::pair<double, size_t>> blocks;
  GA_GenericBTv2Controller::sharedInstance()->setBlockObserver([&](const Bytes& block, int32_t) {
    blocks.emplace_back(elapsed(), block.size());
  });
  // 250 bytes in blocks of 100 go out at about 0.15, 0.30 and 0.45 s, the last block holding the
  // remaining 50. Time is advanced in 1 ms steps for 0.6 s, and 1.5 ms of tolerance is allowed.
  controller->sendBTv2DataByBlock(Bytes(250, 1), 100, 0.12);
  for (int i = 0; i < 600; ++i) advance(0.001);
  ASSERT_EQ(blocks.size(), 3u);
  const std::pair<double, size_t> expected[] = {{0.15, 100}, {0.30, 100}, {0.45, 50}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(blocks[i].first, expected[i].first, 0.0015);
    EXPECT_EQ(blocks[i].second, expected[i].second);
  }
  blocks.clear();
  controller->sendBTv2DataByBlock(Bytes(100, 1), 100, 0.12);
  // Data that fits in one block is handed over before any time is advanced.
  EXPECT_EQ(blocks.size(), 1u);  // one block goes at once
}

}  // namespace
