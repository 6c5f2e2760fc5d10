// The audio children over the simulated headset jack: the session's route,
// activation, volume and permission rules, the full-duplex player with its
// two decoders, the transport controller talking to the simulated reader on
// the jack, and the waveform and result hand-over between threads.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "controller_fakes.h"
#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/audio/volumes.h"
#include "platform/foundation/log.h"
#include "sim/emvreader/emv_audio_reader.h"

namespace {

namespace audio = platform::audio;
using platform::Bytes;
using platform::Dictionary;
using Lines = std::vector<std::string>;

// Plays queued microphone samples; a headset without a microphone line when
// `microphone` is false.
class Speaker : public audio::JackDevice {
 public:
  explicit Speaker(bool microphone = true) : microphone_(microphone) {}
  bool hasMicrophone() const override { return microphone_; }
  // Called from the test thread while the jack's audio thread drains the queue in onInput, hence
  // the mutex.
  void say(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), samples.begin(), samples.end());
  }
  // Output is ignored: this headset only speaks into the microphone line.
  void onOutput(const float*, const float*, size_t, double) override {}
  // Copies queued samples from at_ onwards and stops when the queue runs out, leaving any further
  // frames as the buffer held them; at_ never rewinds, so each queued sample is heard once.
  void onInput(float* samples, size_t frames, double) override {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < frames && at_ < queue_.size(); ++i) samples[i] = queue_[at_++];
  }

 private:
  bool microphone_;
  std::mutex mutex_;
  std::vector<float> queue_;
  size_t at_ = 0;
};

class JackAudioTest : public EmvLinkTest {
 protected:
  void SetUp() override {
    EmvLinkTest::SetUp();
    // Runs after the base setup so that every test starts with the session's initialized state
    // reset, which the hasAudioSessionInitialized checks below rely on.
    AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
  }
  void TearDown() override {
    // Cleared before the base teardown because several tests install sinks that capture their
    // local vectors by reference; left in place, the sink would outlive them.
    platform::log::setSink(nullptr);
    EmvLinkTest::TearDown();
  }
  std::shared_ptr<AE1_AudioController> session() {
    auto s = std::make_shared<AE1_AudioController>();
    // Every session's event codes land in events as decimal strings, so the tests compare them as
    // Lines such as {"202"}.
    s->setEventObserver([this](int32_t code) { events.add(std::to_string(code)); });
    return s;
  }
  EventLog events;
};

// Eight failed presence checks with a microphone-less headset raise no event. A headset with a
// microphone in between resets the count (0). The ninth failure in a row raises 202, clears the
// session-initialized state and reads as unplugged, and the count is back at 0.
TEST_F(JackAudioTest, EightHeadphoneChecksPassNineMeanARouteFailure) {
  auto s = session();
  s->setupAudioSession();
  ASSERT_TRUE(AE1_AudioController::hasAudioSessionInitialized());
  auto& jack = audio::SimulatedJack::shared();
  jack.plug(std::make_shared<Speaker>(false));
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(s->isDevicePresent());
  jack.plug(std::make_shared<Speaker>());
  EXPECT_TRUE(s->isDevicePresent());
  EXPECT_TRUE(s->IsHeadSetPluggedIn());
  EXPECT_EQ(s->wrongRouteCountHeadphone(), 0);
  EXPECT_TRUE(events.lines().empty());

  jack.plug(std::make_shared<Speaker>(false));
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(s->isDevicePresent());
  EXPECT_EQ(events.lines(), Lines{"202"});
  EXPECT_EQ(s->wrongRouteCountHeadphone(), 0);
  EXPECT_FALSE(AE1_AudioController::hasAudioSessionInitialized());
  EXPECT_FALSE(s->IsHeadSetPluggedIn());
}

TEST_F(JackAudioTest, ActivationAndDeactivationStatusesBecomeEvents) {
  auto s = session();
  s->setupAudioSession();
  auto& jack = audio::SimulatedJack::shared();
  struct Case {
    const char* name;
    bool activate;
    audio::Status status;
    bool otherAudio;
    bool answer;
    Lines events;
  } cases[] = {
      {"activation refused", true, audio::kSessionCannotActivate, false, false, {"7"}},
      {"refused with other audio", true, audio::kSessionCannotActivate, true, false, {"501"}},
      {"deactivation of an inactive session", false, audio::kSessionCannotActivate, false, true, {}},
      {"deactivation failing otherwise", false, audio::kInvalidParameter, false, false, {"8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    audio::Session::shared().setOtherAudioPlaying(c.otherAudio);
    // The injected status is what the next SessionSetActive call returns. A refused activation
    // raises 7, or 501 while other audio plays. Deactivating with kSessionCannotActivate answers
    // true without an event. Any other deactivation failure raises 8.
    jack.injectFailure(audio::AudioCall::SessionSetActive, c.status);
    EXPECT_EQ(c.activate ? s->activateAudioSession() : s->deactivateAudioSession(), c.answer);
    EXPECT_EQ(events.lines(), c.events);
  }
}

TEST_F(JackAudioTest, TheVolumeIsCorrectedOnlyAcrossATenth) {
  auto s = session();
  auto& volumes = audio::Volumes::shared();
  struct Case {
    float hardware;
    bool background, adjustInBackground;
    float expected;
  } cases[] = {
      {0.74f, false, false, 0.5f},
      {0.69f, false, false, 0.7f},
      {0.2f, true, false, 0.5f},
      {0.2f, true, true, 0.7f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hardware);
    // The application volume starts at 0.5 and the target is 0.7. A hardware 0.74 lies in the same
    // tenth as 0.7, so nothing changes. A hardware 0.69 lies in the tenth below, so it is set to
    // 0.7. In the background, 0.2 is corrected only when adjusting in the background is enabled.
    volumes.setApplicationVolume(0.5f);
    audio::Session::shared().setOutputVolume(c.hardware);
    if (c.background)
      platform::ui::Application::shared()->enterBackground();
    else
      platform::ui::Application::shared()->enterForeground();
    s->enableVolumeAdjustInBackground(c.adjustInBackground);
    s->updateAudioVolume(0.7);
    EXPECT_FLOAT_EQ(volumes.applicationVolume(), c.expected);
  }
  // Back to the foreground so that later tests do not start in the background.
  platform::ui::Application::shared()->enterForeground();
}

// The system's volume overlay is hidden on main: at once when the session
// asks there, else once main takes the hand-over; only the first ask counts.
TEST_F(JackAudioTest, TheVolumeOverlayIsHiddenOnMainAtOnceWhenAskedThere) {
  auto& volumes = audio::Volumes::shared();
  auto onMain = session();
  onMain->hideSystemVolumePopup();
  EXPECT_TRUE(volumes.overlayHidden());

  // Reset by hand; the same session asking again changes nothing even after a pump, since only its
  // first ask counts.
  volumes.setOverlayHidden(false);
  onMain->hideSystemVolumePopup();
  pump();
  EXPECT_FALSE(volumes.overlayHidden()) << "one session hides it once";

  auto elsewhere = session();
  // Asked from another thread: the flag stays false until pump() lets main run the handed-over
  // work.
  std::thread([&] { elsewhere->hideSystemVolumePopup(); }).join();
  EXPECT_FALSE(volumes.overlayHidden()) << "main has not taken it yet";
  pump();
  EXPECT_TRUE(volumes.overlayHidden());
}

TEST_F(JackAudioTest, TheMicrophonePermissionAnswersAsItStands) {
  auto s = session();
  // The first ask while undecided requests permission and answers false; the simulated grant has
  // arrived by the second ask.
  EXPECT_FALSE(s->isAllowMicrophoneUsage());  // undecided: asked, granted later
  EXPECT_TRUE(s->isAllowMicrophoneUsage());
  audio::Session::resetForTesting();
  // After a reset with a refusing answer, every ask answers false.
  audio::Session::shared().setRecordPermissionAnswer(false);
  EXPECT_FALSE(s->isAllowMicrophoneUsage());
  EXPECT_FALSE(s->isAllowMicrophoneUsage());
}

TEST_F(JackAudioTest, AUnitThatCannotBeMadeIsLoggedAndTheSessionStartsOver) {
  std::mutex mutex;
  Lines logged;
  platform::log::setSink([&](platform::log::Level, std::string_view, std::string_view m) {
    std::lock_guard lock(mutex);
    logged.emplace_back(m);
  });
  auto s = session();
  s->setupAudioSession();
  ASSERT_TRUE(AE1_AudioController::hasAudioSessionInitialized());
  // Making the unit fails, so the player does not run, the session counts as uninitialized and
  // will be set up afresh. "AudioLog - Error 8" is logged and no recoversound.mp3 is left in the
  // temporary directory.
  audio::SimulatedJack::shared().injectFailure(audio::AudioCall::UnitCreate, audio::kInvalidParameter);
  AE1_AudioPlayerAndRecorder player;
  player.startPlayerAndRecorder();
  EXPECT_FALSE(player.isRunning());
  EXPECT_FALSE(AE1_AudioController::hasAudioSessionInitialized());
  {
    // The sink may run on another thread, so the log is read under the same lock.
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "AudioLog - Error 8"), logged.end());
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "recoversound.mp3"));
}

// Without a headset the session notes the missing input in the log, at debug
// level, and prints nothing on the terminal.
TEST_F(JackAudioTest, NoInputIsADebugLogLineNotATerminalLine) {
  std::vector<std::pair<platform::log::Level, std::string>> logged;
  platform::log::setSink([&](platform::log::Level level, std::string_view, std::string_view m) {
    if (m.find("No Input") != std::string_view::npos) logged.emplace_back(level, m);
  });
  // The level is saved and restored around the Debug setting so that it does not leak into later
  // tests.
  const auto level = platform::log::level();
  platform::log::setLevel(platform::log::Level::Debug);
  // Stdout is captured to prove that nothing reaches the terminal while the line still goes to the
  // sink.
  testing::internal::CaptureStdout();
  session()->setupAudioSession();
  const std::string printed = testing::internal::GetCapturedStdout();
  platform::log::setLevel(level);
  EXPECT_EQ(printed, "");
  const decltype(logged) expected{{platform::log::Level::Debug, "MagRecorder - init - No Input Available"}};
  EXPECT_EQ(logged, expected);
}

// Counts the output cycles the unit asks for.
class CountingGenerator : public AE1_CommandGenerator {
 public:
  void playerCallbackHandler(uint32_t frames, uint8_t* out) override {
    // Counted, then handed to the base handler so that the output is unchanged.
    ++cycles;
    AE1_CommandGenerator::playerCallbackHandler(frames, out);
  }
  std::atomic<int> cycles{0};
};

TEST_F(JackAudioTest, StartingTwiceLeavesOneUnitAndStoppingEndsItsCycles) {
  auto generator = std::make_shared<CountingGenerator>();
  AE1_AudioPlayerAndRecorder player;
  player.SetCommandGenerator(generator);
  player.startPlayerAndRecorder();
  // A second start must not add a unit: two units would count 16 cycles below.
  player.startPlayerAndRecorder();
  ASSERT_TRUE(player.isRunning());
  // At 44100 Hz, 0.1 s is 4410 frames, or eight whole cycles of 512 (4096 frames); the remaining
  // 314 frames make no cycle.
  advance(0.1);  // 4410 frames: eight whole cycles of 512
  EXPECT_EQ(generator->cycles, 8);
  player.stopPlayerAndRecorderAndReset();
  // Once stopped, advancing the clock must not ask for any more cycles.
  advance(0.1);
  EXPECT_EQ(generator->cycles, 8);
}

TEST_F(JackAudioTest, TheSecondDecoderHearsItsRateOnlyWhileItRuns) {
  const Bytes reply{0x00, 0x00, 0x00, 0x02, 0x90, 0x00, 0x5A};
  struct Case {
    const char* name;
    double rate2;
    double replyRate;
    Bytes expected;
    double frequency;
  } cases[] = {
      {"second decoder idle", -1, 4000, {}, -1},
      {"second decoder at 4000", 4000, 4000, reply, 4000},
      {"first decoder at 7350", 4000, 7350, reply, 7350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto speaker = std::make_shared<Speaker>();
    audio::SimulatedJack::shared().plug(speaker);
    AE1_AudioPlayerAndRecorder player;
    player.setDecodeMethod_EndDetectBySlience();
    if (c.rate2 > 0)
      player.SetDataRate(7350, c.rate2);
    else
      player.SetDataRate(7350);
    player.startPlayerAndRecorder();
    speaker->say(sim::EmvAudioReader::manchesterSamples(reply, c.replyRate, 120, 0.6f));
    advance(0.3);
    // Stopped before reading, so the result and frequency are those of the finished run.
    player.stopPlayerAndRecorderAndReset();
    EXPECT_EQ(player.getSignalResult(), c.expected);
    EXPECT_EQ(player.getSignalFrequency(), c.frequency);
  }
}

// The synthesizer's line codes as the simulated reader's own demodulators
// read them.
TEST(AudioLineCodes, TheReaderReadsEveryCodeThePhonePlays) {
  // Each case plays the 12-byte frame in one line code and checks that the reader's demodulators
  // recover it.
  const Bytes frame{0x00, 0x00, 0x01, 0x50, 0x80, 0x00, 0x03, 0x10, 0x03, 0xE8, 0x4B, 0x00};
  struct Case {
    double hz;
    int mode;
    int callbackCode;
  } cases[] = {{11025, 0, 4}, {11025, 1, 3}, {11025, 2, 4}, {11025, 3, 4}, {11025, 4, 4}, {3000, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.hz)) + " mode " + std::to_string(c.mode));
    AE1_CommandGenerator g;
    g.setCmdOutputFrequency(c.hz);
    g.setAudioCallbackCode(c.callbackCode);
    // The length is the frame's samples, doubled: at 11025 Hz, 4 × 8 × 12 = 768, so 1536; at 3000
    // Hz, 14.7 × 8 × 12 truncates to 1411, so 2822.
    g.GenerateTone_Command(frame, static_cast<int32_t>(44100 / c.hz * 8 * static_cast<double>(frame.size())) * 2,
                           c.mode);
    std::vector<float> heard;
    std::vector<uint8_t> out(4 * 512);
    for (int cycle = 0; cycle < 16; ++cycle) {
      g.playerCallbackHandler(512, out.data());
      for (size_t j = 0; j < 512; ++j)
        heard.push_back(static_cast<float>(static_cast<int16_t>((out[4 * j + 2] << 8) | out[4 * j + 3])) / 32768.0f);
    }
    bool found = false;
    for (const Bytes& reading : sim::EmvAudioReader::demodulateAll(heard))
      found = found || (reading.size() >= frame.size() && Bytes(reading.begin(), reading.begin() + 12) == frame);
    EXPECT_TRUE(found);
  }
}

class JackControllerTest : public JackAudioTest {
 protected:
  void SetUp() override {
    JackAudioTest::SetUp();
    // Clears any child maker an earlier test installed before the shared controller is taken.
    AE1_AudioChildrenFactory::setMaker(nullptr);
    controller = GA_GenericAudioController::sharedController();
    driver = std::make_shared<RecordingDriver>();
    controller->setDelegate(driver);
    controller->setClientCode(13);
    reader = sim::EmvAudioReader::create({});
    reader->plug();
  }
  static Dictionary channelCommand() {
    // API command 10 with two data bytes, sent as an audio command, not a resend, in a single
    // block (index 0 of 0).
    return Dictionary{{"apiCommandID", "10"},   {"apiCommandData", Bytes{0x01, 0x02}}, {"isAudioCommand", true},
                      {"isResend", false},      {"intChannelStatus", 0},               {"maxBlockIndex", 0},
                      {"currentBlockIndex", 0}, {"cCommandStatus", 0}};
  }
  std::shared_ptr<GA_GenericAudioController> controller;
  std::shared_ptr<RecordingDriver> driver;
  std::shared_ptr<sim::EmvAudioReader> reader;
};

TEST_F(JackControllerTest, AChannelCommandIsAnsweredOnTheJackAndValidated) {
  controller->GenerateAudioCommand(channelCommand());
  // One send puts exactly one frame on the jack. The delegate gets channelData 90 00 heard at
  // 7350, and the state lines come in the order 2, 3, 4.
  ASSERT_TRUE(runUntil("the channel answer", [&] { return !driver->dictionaries().empty(); }));
  ASSERT_EQ(reader->receivedFrames().size(), 1u);
  const auto dict = driver->dictionaries().back();
  ASSERT_TRUE(dict.get("channelData").bytes());
  EXPECT_EQ(*dict.get("channelData").bytes(), (Bytes{0x90, 0x00}));
  EXPECT_EQ(controller->receivedFrequency(), 7350);
  const Lines states{"state 2", "state 3", "state 4"};
  Lines seen;
  for (const auto& line : driver->log.lines())
    if (line.rfind("state", 0) == 0) seen.push_back(line);
  EXPECT_EQ(seen, states);
}

TEST_F(JackControllerTest, ReplyFaultsAreSurvivedOrMissedAsTheSignalAllows) {
  struct Case {
    sim::EmvAudioFault fault;
    bool answered;
  } cases[] = {
      {sim::EmvAudioFault::Noise, true},          {sim::EmvAudioFault::WrongRate, false},
      {sim::EmvAudioFault::ShortPreamble, false}, {sim::EmvAudioFault::Silence, false},
      {sim::EmvAudioFault::Clipped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sim::emvAudioFaultName(c.fault));
    reader->setFault(c.fault);
    driver->log.clear();
    const size_t before = driver->dictionaries().size();
    controller->GenerateAudioCommand(channelCommand());
    // A fixed half second rather than a wait, since most faults never produce an answer.
    runFor(0.5);
    bool valid = false;
    for (size_t i = before; i < driver->dictionaries().size(); ++i)
      valid = valid || driver->dictionaries()[i].find("channelData") != nullptr;
    EXPECT_EQ(valid, c.answered);
    // A broken answer may still be heard as a signal (zero bytes of a frame
    // read like a preamble); only a whole one is validated.
    if (c.answered) {
      EXPECT_TRUE(driver->log.has("state 4"));
    }
    if (c.fault == sim::EmvAudioFault::Silence) {
      // A silent reply is never heard as a signal, so state 3 is never logged.
      EXPECT_FALSE(driver->log.has("state 3"));
    }
  }
}

TEST_F(JackControllerTest, AReaderLeavingMidAnswerIsUnpluggedAndTheNextSendFindsNoReader) {
  // With device-change detection on, a reader leaving mid-reply is logged as unplugged and no
  // dictionary reaches the delegate.
  controller->setDetectDeviceChange(true);
  reader->setFault(sim::EmvAudioFault::UnplugMidReply);
  controller->GenerateAudioCommand(channelCommand());
  ASSERT_TRUE(runUntil("the reader to leave", [&] { return driver->log.has("unplugged"); }));
  EXPECT_TRUE(driver->dictionaries().empty());
  driver->log.clear();
  controller->GenerateAudioCommand(channelCommand());
  // The next send finds no reader and logs only "event 0".
  EXPECT_EQ(driver->log.lines(), Lines{"event 0"});
}

TEST_F(JackAudioTest, WaveformsAndResultsChangeHandsWhileTheAudioThreadRuns) {
  AE1_CommandGenerator generator;
  generator.setAudioCallbackCode(4);
  generator.setCmdOutputFrequency(11025);
  AE1_DecoderController decoder;
  decoder.SetDataRate(7350);
  decoder.setDecodeMethod_EndDetectBySlience();
  std::vector<int16_t> replySamples;
  for (float v : sim::EmvAudioReader::manchesterSamples({0x42, 0x24}, 7350, 120, 0.6f))
    replySamples.push_back(static_cast<int16_t>(v * 32767));
  // The 512 zeros after the reply let silence end the packet within the first cycles.
  replySamples.insert(replySamples.end(), 512, 0);

  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  // The audio thread renders and hears the reply once, then silence.
  std::thread audioThread([&] {
    std::vector<uint8_t> out(4 * 512);
    const std::vector<int16_t> silence(512, 0);
    size_t at = 0;
    while (!stop) {
      generator.playerCallbackHandler(512, out.data());
      // Once the reply is used up, n is 0 and every later cycle decodes 512 samples of silence.
      const size_t n = std::min<size_t>(512, replySamples.size() - at);
      decoder.decodeSignal(n ? replySamples.data() + at : silence.data(), n ? static_cast<uint32_t>(n) : 512u);
      at += n;
      ++cycles;
    }
  });
  Bytes result;
  for (int i = 0; i < 200; ++i) {
    // The main thread swaps in commands of 1 to 7 bytes at 64 samples a byte, and clears every
    // fifth one, while the audio thread renders; the decoder's result is collected from this
    // thread.
    generator.GenerateTone_Command(Bytes(static_cast<size_t>(1 + i % 7), static_cast<uint8_t>(i)), 64 * (1 + i % 7));
    if (i % 5 == 0) generator.GenerateTone_PlayZero();
    if (result.empty()) result = decoder.getSignalResult();
  }
  // A wall-clock deadline, since the audio thread runs in real time, not on the manual clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result.empty() && std::chrono::steady_clock::now() < deadline) {
    result = decoder.getSignalResult();
    std::this_thread::yield();
  }
  stop = true;
  // Joined before the checks so that cycles and the decoder are no longer touched.
  audioThread.join();
  EXPECT_EQ(result, (Bytes{0x42, 0x24}));
  EXPECT_GT(cycles, 0);
}

}  // namespace
