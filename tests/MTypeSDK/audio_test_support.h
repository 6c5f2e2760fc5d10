#pragma once
// The audio-jack transport's tests: a fresh jack, port, engine, dispatch
// machinery, event dispatcher and user defaults (in a home of the test's own)
// on a ManualClock, and the simulated reader on the jack.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "MTypeSDK/RIRUD/NLAudioCore.h"
#include "MTypeSDK/RIRUD/NLAudioPort.h"
#include "MTypeSDK/RIRUD/NLAudioPortConnection.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/ble_test_support.h"
#include "MTypeSDK/link_test_support.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "sim/mereader/me_audio_reader.h"

namespace audiotest {

using platform::Bytes;

class AudioTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    // A folder of its own, one level deep: a parameterised test's name holds a
    // slash, which as part of the path left its parent behind.
    home_ = platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "audio_test_")
                .value_or(std::filesystem::path());
    ASSERT_FALSE(home_.empty());
    platform::AppHome::setRootForTesting(home_);
  }
  void beforeTearDown() override {
    NLAudioPort::resetForTesting();  // the port before the core it plays through
    NLAudioCore::removeInstance();
  }
  void afterTearDown() override {
    std::filesystem::remove_all(home_);
  }

  std::shared_ptr<sim::MeAudioReader> plugReader(sim::MeAudioReader::Config config = {}) {
    auto reader = sim::MeAudioReader::create(config);
    reader->plug();
    return reader;
  }

  // The shared drive with this suite's units: seconds of clock time, 10 ms
  // steps; a give-up fails the test naming `what`.
  bool advanceUntil(std::string_view what, const std::function<bool()>& done, double limit = 20.0,
                    double step = 0.01) {
    platform::ClockDrive how;
    how.step = platform::fromSeconds(step);
    return ManualClockTest::advanceUntil(what, done, platform::fromSeconds(limit), how);
  }

 private:
  std::filesystem::path home_;
};

// Records what the port hands up.
class PortListener : public NLDeviceCommunicatorListener, public NLAudioOpenCallback {
 public:
  void onReceivedMessage(const Bytes& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  void onReceivedError(NLErrorPtr error) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
  }
  void onOpenCallback(const std::optional<platform::Dictionary>& info, NLErrorPtr error) override {
    std::lock_guard lock(mutex_);
    opened_ = true;
    openInfo_ = info;
    openError_ = error;
  }
  std::vector<Bytes> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  NLErrorPtr openError() const {
    std::lock_guard lock(mutex_);
    return openError_;
  }
  std::optional<platform::Dictionary> openInfo() const {
    std::lock_guard lock(mutex_);
    return openInfo_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> messages_;
  std::vector<NLErrorPtr> errors_;
  bool opened_ = false;
  std::optional<platform::Dictionary> openInfo_;
  NLErrorPtr openError_;
};

}  // namespace audiotest
