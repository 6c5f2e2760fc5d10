// The controller's sends over the headset jack: the gate's events, the frame
// and waveform length handed to the generator, the history and state 2.

#include <gtest/gtest.h>

#include "controller_fakes.h"
#include "support/test_bytes.h"

namespace {

using platform::Bytes;
using platform::Dictionary;
using Lines = std::vector<std::string>;

// A session whose route and activation the test sets, and a generator that
// records what it is asked to play.
struct JackFakes {
  EventLog calls;
  // The session reads plugged, activates and otherAudio on every call, so a test can change them
  // between sends without installing again.
  bool plugged = true;
  bool activates = true;
  bool otherAudio = false;

  class Session : public FakeAudio::Session {
   public:
    Session(JackFakes& owner) : FakeAudio::Session(owner.calls), owner_(owner) {}
    bool IsHeadSetPluggedIn() override { return owner_.plugged; }
    // A refused activation raises 501 when otherAudio is set and 7 otherwise, then returns false.
    // The gate test expects the driver to hear these as events 11 and 2.
    bool activateAudioSession() override {
      if (owner_.activates) return true;
      raise(owner_.otherAudio ? 501 : 7);
      return false;
    }
    // Logged so the framed-send test can check that sending starts volume polling.
    void startPollingUpdateAudioVolume() override { owner_.calls.add("volume hold"); }

   private:
    JackFakes& owner_;
  };
  class Generator : public AE1_CommandGenerator {
   public:
    explicit Generator(EventLog& log) : log_(log) {}
    // Each line holds the data in hex, the length and the mode. generatorCalls finds these lines
    // by their "command" prefix, and the channel test reads the mode from them.
    void GenerateTone_Command(const Bytes& data, int32_t length, int32_t mode) override {
      log_.add("command " + hexOf(data) + " " + std::to_string(length) + " mode " + std::to_string(mode));
    }
    // The frequency is cut to an int, and the other tone arguments are dropped, so only the
    // frequency, the data and the length can be checked.
    void GenerateTone_FreqAndCommand(double hz, double, const Bytes& data, int32_t length, int32_t) override {
      log_.add("tone " + std::to_string(static_cast<int>(hz)) + " command " + hexOf(data) + " " +
               std::to_string(length));
    }

   private:
    EventLog& log_;
  };

  void install() {
    // The maker captures this JackFakes by reference. Every set of children it builds shares one
    // log and one set of flags, so their calls stay in one order.
    AE1_AudioChildrenFactory::setMaker([this] {
      return AE1_AudioChildren{std::make_shared<Session>(*this), std::make_shared<FakeAudio::Player>(calls),
                               std::make_shared<Generator>(calls)};
    });
  }
};

class AudioSendTest : public EmvLinkTest {
 protected:
  void SetUp() override {
    EmvLinkTest::SetUp();
    fakes.install();
    controller = GA_GenericAudioController::sharedController();
    driver = std::make_shared<RecordingDriver>();
    controller->setDelegate(driver);
  }
  void TearDown() override {
    // The maker must be cleared here, because it holds a reference to this fixture's fakes, which
    // are destroyed after the test.
    AE1_AudioChildrenFactory::setMaker(nullptr);
    EmvLinkTest::TearDown();
  }
  // rfind with position 0 is a prefix test. It keeps only the "command" and "tone" lines and
  // leaves out the session, player and volume lines.
  Lines generatorCalls() const {
    Lines out;
    for (const auto& line : fakes.calls.lines())
      if (line.rfind("command", 0) == 0 || line.rfind("tone", 0) == 0) out.push_back(line);
    return out;
  }

  JackFakes fakes;
  std::shared_ptr<GA_GenericAudioController> controller;
  std::shared_ptr<RecordingDriver> driver;
};

TEST_F(AudioSendTest, TheGateRaisesItsEventAndNothingIsPlayedOrAnnounced) {
  struct Case {
    const char* name;
    bool plugged, activates, otherAudio;
    Lines driverCalls;
  } cases[] = {
      {"no headset route", false, true, false, {"event 0"}},
      {"activation refused", true, false, false, {"event 2"}},
      {"activation refused, other audio", true, false, true, {"event 11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The controller is shared across the cases, so its history, both logs and the flags are reset
    // before each send. Otherwise one case would see another's events.
    controller->setClientCode(7);
    controller->clearCommandHistory();
    driver->log.clear();
    fakes.calls.clear();
    fakes.plugged = c.plugged;
    fakes.activates = c.activates;
    fakes.otherAudio = c.otherAudio;
    // The gate is checked before anything is played. Each refusal leaves the generator untouched
    // and the history empty, and sends only its single event.
    controller->GenerateCommand(0x10, false, Bytes{0x01});
    EXPECT_EQ(driver->log.lines(), c.driverCalls);
    EXPECT_TRUE(generatorCalls().empty());
    EXPECT_TRUE(controller->commandHistory().empty());
  }
}

TEST_F(AudioSendTest, WaveLengthFollowsTheOutputFrequency) {
  struct Case {
    int32_t hz;
    int32_t length;
  } cases[] = {{11025, 640}, {3000, 2352}};
  for (const auto& c : cases) {
    controller->setOutputFrequency(c.hz);
    EXPECT_EQ(controller->waveLengthFor(10), c.length) << c.hz;
  }
}

TEST_F(AudioSendTest, AFramedCommandIsPlayedRecordedAndAnnouncedEachTime) {
  controller->setClientCode(7);
  // The same command is sent first as new and then as a resend. Both are played, recorded and
  // announced with state 2.
  for (bool resend : {false, true}) {
    controller->GenerateCommand(0x10, resend, Bytes{0x01, 0x02});
  }
  const Lines played = generatorCalls();
  ASSERT_EQ(played.size(), 2u);
  const auto history = controller->commandHistory();
  ASSERT_EQ(history.size(), 2u);
  // Entry 1 is the resend: it keeps the command id, isReceived is false and isResend is true.
  EXPECT_EQ(history[1].dictionary()->get("cCmdID").asInt(), 0x10);
  EXPECT_FALSE(history[1].dictionary()->get("isReceived").asBool());
  EXPECT_TRUE(history[1].dictionary()->get("isResend").asBool());
  EXPECT_EQ(driver->log.count("state 2"), 2);
  EXPECT_TRUE(fakes.calls.has("volume hold"));
  EXPECT_FALSE(controller->getDebugHexString_SendByte().empty());
}

TEST_F(AudioSendTest, ClientThirteenFramesOnlyItsInitCommandWithPreambleAndDummy) {
  controller->setClientCode(13);
  controller->GenerateCommand(0x50, false, Bytes{0x01});
  controller->GenerateCommand(0x51, false, Bytes{0x01});
  const Lines played = generatorCalls();
  ASSERT_EQ(played.size(), 1u);
  // The line starts with the 8 characters of "command ", then the 16 zero preamble bytes as 32 hex
  // zeros, then the data byte 01.
  EXPECT_EQ(played[0].substr(0, 8 + 16 * 2), "command " + std::string(32, '0'));  // 16 preamble zeros
  EXPECT_EQ(played[0].substr(8 + 32, 2), "01");
  // Only 0x50 is played under client code 13. The 0x51 send plays nothing and sends no state 2.
  EXPECT_EQ(driver->log.count("state 2"), 1);
}

TEST_F(AudioSendTest, TheChannelCommandPicksItsCodeAndActsForClientThirteenOnly) {
  const Dictionary command{{"apiCommandID", "10"}, {"isResend", false}, {"isFSK", true}};
  controller->setClientCode(7);
  fakes.calls.clear();
  controller->GenerateAudioCommand(command);
  // Under client code 7 the channel command does nothing at all: there is no fake call and no
  // driver event.
  EXPECT_TRUE(fakes.calls.lines().empty());
  EXPECT_TRUE(driver->log.lines().empty());

  controller->setClientCode(13);
  controller->objCommandFormatBuilder()->setIsEnableCommandHistory(true);
  controller->GenerateAudioCommand(command);
  Dictionary square = command;
  square.set("isFSK", false);
  // isFSK true is played in mode 2, and the copy with isFSK false is played in mode 0. The history
  // keeps apiCommandID as the string "10".
  controller->GenerateAudioCommand(square);
  const Lines played = generatorCalls();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_NE(played[0].find("mode 2"), std::string::npos);
  EXPECT_NE(played[1].find("mode 0"), std::string::npos);
  ASSERT_EQ(controller->commandHistory().size(), 2u);
  EXPECT_EQ(controller->commandHistory()[0].dictionary()->get("cCmdID").asString(), "10");
  EXPECT_EQ(driver->log.count("state 2"), 2);
}

TEST_F(AudioSendTest, FormatTwoDataIsPaddedToWholeBlocksWithItsCheckByte) {
  struct Case {
    Bytes data;
    Bytes padding;  // before the CRC-8
  } cases[] = {
      {{1, 2, 3, 4}, {0xFF, 0x02, 0x00}},
      {{1, 2, 3, 4, 5}, {0xFF, 0x09, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3, 4, 5, 6}, {0xFF, 0x08, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Bytes expected = c.data;
    expected.insert(expected.end(), c.padding.begin(), c.padding.end());
    // The CRC-8 covers the data and the padding. For example, 4 data bytes plus 3 padding bytes
    // make 7, and the check byte brings this to 8. With 5 or 6 data bytes, 10 or 9 padding bytes
    // make 15, and the check byte makes 16.
    expected.push_back(GA_TransportToolbox::CalculateCrc8(expected));
    EXPECT_EQ(GA_GenericAudioController::padFormat2Data(c.data), expected) << c.data.size();
    EXPECT_EQ(expected.size() % 8, 0u);
  }

  // Under client code 0 the padded block goes out enciphered, after the tone.
  controller->setClientCode(0);
  // The data goes out as getTempData3 of the padded block, after "tone 9000 command ". This path
  // writes no history but still sends one state 2.
  controller->GenerateTone_FreqAndCommand(9000, 0.2, 0x10, false, Bytes{1, 2, 3, 4}, 2);
  const Lines played = generatorCalls();
  ASSERT_EQ(played.size(), 1u);
  const std::string cipher = hexOf(GA_TransportToolbox::getTempData3(GA_GenericAudioController::padFormat2Data({1, 2, 3, 4})));
  EXPECT_EQ(played[0].rfind("tone 9000 command ", 0), 0u);
  EXPECT_NE(played[0].find(cipher), std::string::npos);
  EXPECT_TRUE(controller->commandHistory().empty());
  EXPECT_EQ(driver->log.count("state 2"), 1);
}

TEST_F(AudioSendTest, TonesSetTheirDebugText) {
  controller->setClientCode(13);
  controller->GenerateTone_Frequency(9000, 0.8, 5000, 0.1);
  EXPECT_EQ(controller->getDebugHexString_SendByte(), "9000 + 5000");
  // Two frequencies show as "9000 + 5000". A single 4410.4 shows as "4410", because the fraction
  // is dropped.
  controller->GenerateTone_Frequency(4410.4, 0.1);
  EXPECT_EQ(controller->getDebugHexString_SendByte(), "4410");
  EXPECT_EQ(driver->log.count("state 2"), 2);
}

}  // namespace
