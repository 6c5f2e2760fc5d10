/*
 * Drives the shared NLAudioCore with no reader on the jack. Each test gives the engine a delegate
 * and a power-on waveform, starts it, feeds it command waveforms and stops it while the
 * ManualClock moves the simulated jack. EngineDelegate counts send completions and gathers errors.
 * Recorder, plugged into the jack, turns each left-channel sample back into a byte, so a test can
 * see which waveform played at which frame.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/audio_test_support.h"
#include "platform/audio/volumes.h"

using namespace audiotest;

namespace {

// Delegate callbacks can come from the engine's threads, so the error list sits behind a mutex and
// the completion count is atomic.
class EngineDelegate : public NLAudioCoreDelegate {
 public:
  void onAudioCoreError(NLErrorPtr error) override {
    std::lock_guard lock(mutex);
    errors.push_back(error);
  }
  void onReceivedMessage(const Bytes&) override {}
  void onAudioSendCompleted() override { ++completions; }
  std::mutex mutex;
  std::vector<NLErrorPtr> errors;
  std::atomic<int> completions{0};
};

// Hears the left channel as the phone's bytes again (0x00 low, 0xFF high).
class Recorder : public platform::audio::JackDevice {
 public:
  explicit Recorder(bool microphone = true) : microphone_(microphone) {}
  bool hasMicrophone() const override { return microphone_; }
  void onOutput(const float* left, const float*, size_t frames, double) override {
    std::lock_guard lock(mutex_);
    // Each left sample x becomes lround(x*128+128), so silence (0.0) reads 0x80 and heard_ holds
    // one byte per frame, in play order.
    for (size_t i = 0; i < frames; ++i) heard_.push_back(static_cast<uint8_t>(std::lround(left[i] * 128.0f + 128.0f)));
  }
  void onInput(float*, size_t, double) override {}
  Bytes heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  const bool microphone_;
  std::mutex mutex_;
  Bytes heard_;
};

class AudioEngineTest : public AudioTest {
 protected:
  // Sets the delegate and power-on data again on every call, so a loop that removes the instance
  // can call this once per pass.
  std::shared_ptr<NLAudioCore> engine(const Bytes& powerOn) {
    auto core = NLAudioCore::sharedInstance();
    core->setDelegate(delegate);
    core->setPowerOnData(powerOn);
    return core;
  }
  std::shared_ptr<EngineDelegate> delegate = std::make_shared<EngineDelegate>();
};

// Stereo frames whose left byte is `left`.
Bytes frames(size_t bytes, uint8_t left) {
  Bytes out(bytes);
  // Even bytes carry `left` and odd bytes carry its complement, so 9600 bytes make 4800 stereo
  // frames; for example, frames(4, 0xFF) is FF 00 FF 00.
  for (size_t i = 0; i < bytes; ++i) out[i] = (i % 2 == 0) ? left : static_cast<uint8_t>(255 - left);
  return out;
}

TEST_F(AudioEngineTest, AWaveformOfOneByteMoreThanABufferNeedsTwo) {
  // A 9600-byte command fills exactly one buffer and completes after the first refill. A 9601-byte
  // command leaves one byte for a second buffer, so its completion only comes after the second
  // advance.
  for (size_t size : {9600u, 9601u}) {
    SCOPED_TRACE(size);
    delegate->completions = 0;
    auto core = engine(frames(9600, 0x00));
    core->startOutgoingAudio();
    EXPECT_EQ(delegate->completions.load(), 1);  // the power-on waveform, in the first buffer
    core->sendCommand(frames(size, 0xFF));
    advance(0.1);  // the first buffer played and refilled: the command's first 9600 bytes
    EXPECT_EQ(delegate->completions.load(), size == 9600 ? 2 : 1);
    advance(0.1);
    EXPECT_EQ(delegate->completions.load(), 2);
    core->stopOutgoingAudio();
    NLAudioCore::removeInstance();
  }
}

TEST_F(AudioEngineTest, AWaveformHandedInWhileOnePlaysIsPlayedNext) {
  auto recorder = std::make_shared<Recorder>();
  platform::audio::SimulatedJack::shared().plug(recorder);
  auto core = engine(frames(19200, 0x00));  // 200 ms
  core->startOutgoingAudio();
  advance(0.05);
  core->sendCommand(frames(9600, 0xFF));
  core->sendCommand(frames(9600, 0x00));
  advance(0.6);
  const Bytes heard = recorder->heard();
  // Per-frame indexes: power-on ends at 9599, silence fills 9600 to 14399, the two commands follow
  // at 4800 frames each, and silence resumes at 24000.
  ASSERT_GE(heard.size(), 28800u);
  // Power-on (9600 frames), the silence queued with it at the start (4800),
  // then the two waveforms whole (4800 each), then silence.
  EXPECT_EQ(heard[9599], 0x00);
  EXPECT_EQ(heard[9600], 0x80);
  EXPECT_EQ(heard[14400], 0xFF);
  EXPECT_EQ(heard[19199], 0xFF);
  EXPECT_EQ(heard[19200], 0x00);
  EXPECT_EQ(heard[23999], 0x00);
  EXPECT_EQ(heard[24000], 0x80);
  EXPECT_EQ(delegate->completions.load(), 3);
}

TEST_F(AudioEngineTest, AFailedStartLeavesNothingRunning) {
  auto core = engine(frames(9600, 0x00));
  // The next queue start fails with -1. The engine reports this to the delegate as code 2 and
  // leaves output off. The second start has no injected failure, so it runs and adds no error.
  platform::audio::SimulatedJack::shared().injectFailure(platform::audio::AudioCall::QueueStart, -1);
  core->startOutgoingAudio();
  EXPECT_FALSE(core->isOutputRunning());
  ASSERT_EQ(delegate->errors.size(), 1u);
  EXPECT_EQ(delegate->errors[0]->code, 2);
  core->startOutgoingAudio();
  EXPECT_TRUE(core->isOutputRunning());
  EXPECT_EQ(delegate->errors.size(), 1u);
}

TEST_F(AudioEngineTest, OnlyAHeadsetWithAMicrophoneIsAReader) {
  auto core = engine({});
  EXPECT_FALSE(core->isDetectedDevice());
  // A device without a microphone is not taken for a reader; only the one with a microphone is
  // detected.
  platform::audio::SimulatedJack::shared().plug(std::make_shared<Recorder>(false));  // "Headphone"
  EXPECT_FALSE(core->isDetectedDevice());
  platform::audio::SimulatedJack::shared().plug(std::make_shared<Recorder>(true));  // "HeadsetInOut"
  EXPECT_TRUE(core->isDetectedDevice());
}

TEST_F(AudioEngineTest, TheMediaVolumeIsRaisedWhilePlayingAndRestoredAfter) {
  struct Case {
    const char* machine;
    const char* version;
    float target;
  } cases[] = {{"iPhone6,2", "8.0", 0.85f}, {"iPhone3,1", "7.0", 0.75f}, {"iPhone3,1", "6.1", 0.85f}};
  auto& volumes = platform::audio::Volumes::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine + std::string(" ") + c.version);
    platform::ui::Device::setMachine(c.machine);
    platform::ui::Device::setSystemVersion(c.version);
    volumes.setApplicationVolume(0.3f);
    auto core = engine(frames(9600, 0x00));
    core->startOutgoingAudio();
    EXPECT_FLOAT_EQ(volumes.applicationVolume(), c.target);
    EXPECT_FLOAT_EQ(platform::UserDefaults::standard()->floatForKey("NLAudioCoreUserDefaultsVolumeKey"), 0.3f);
    // Saved once: a second start keeps the user's volume, not the raised one.
    core->stopOutgoingAudio();
    core->startOutgoingAudio();
    EXPECT_FLOAT_EQ(platform::UserDefaults::standard()->floatForKey("NLAudioCoreUserDefaultsVolumeKey"), 0.3f);
    NLAudioCore::removeInstance();
    // Removing the instance restores the saved volume and stops the engine, even though the test
    // still holds it.
    EXPECT_FLOAT_EQ(volumes.applicationVolume(), 0.3f);
    EXPECT_FALSE(core->isOutputRunning());  // the forgotten engine was stopped
  }
}

}  // namespace
