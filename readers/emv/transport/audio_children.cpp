/*
 * Builds the three audio children the transport controller uses: the real classes, the inert ones,
 * or whatever a test-installed maker returns. The maker lives in a file-wide variable guarded by
 * gMakerMutex. make() copies it under the lock and calls it after the lock is released, falling
 * back to makeReal when none is installed. The inert controller reports no device and refuses
 * activation, telling its observer event 7.
 */
#include "readers/emv/transport/audio_children.h"

#include "platform/foundation/mutex.h"


namespace {

// Every operation does nothing and every query answers zero, empty or "none", so nothing plays or
// records.
class InertPlayer : public AE1_AudioPlayerAndRecorder {
 public:
  void SetCommandGenerator(std::shared_ptr<AE1_CommandGenerator>) override {}
  void startPlayerAndRecorder() override {}
  void stopPlayerAndRecorderAndReset() override {}
  void setDecodeMethod_EndDetectByLength() override {}
  void setDecodeMethod_EndDetectBySlience() override {}
  void SetDataRate(double) override {}
  void SetDataRate(double, double) override {}
  double getSignalFrequency() const override { return 0; }
  platform::Bytes getSignalResult() const override { return {}; }
  std::string getVersion() const override { return "none"; }
};

// No headset route, and a session that cannot be activated.
class InertAudioController : public AE1_AudioController {
 public:
  void setEventObserver(EventObserver observer) override {
    platform::MutexLock lock(mutex_);
    observer_ = std::move(observer);
  }
  void setupAudioSession() override {}
  void setupAudioVolume(double) override {}
  // The observer is copied under the lock and called after it is released, so it never runs while
  // mutex_ is held; a concurrent setEventObserver only changes which observer a later activation
  // sees.
  bool activateAudioSession() override {
    EventObserver observer;
    {
      platform::MutexLock lock(mutex_);
      observer = observer_;
    }
    if (observer) observer(7);
    return false;
  }
  bool deactivateAudioSession() override { return true; }
  void setVolume(double) override {}
  void hideSystemVolumePopup() override {}
  void enableVolumeAdjustInBackground(bool) override {}
  void stopPollingUpdateAudioVolume() override {}
  bool isDevicePresent() const override { return false; }
  bool isAllowMicrophoneUsage() const override { return false; }
  bool IsOtherAudioIsPlaying() const override { return false; }
  void setDetectDeviceChange(bool) override {}
  void removePropertyListener() override {}
  std::string getVersion() const override { return "none"; }

 private:
  platform::Mutex mutex_;
  EventObserver observer_ GUARDED_BY(mutex_);
};

platform::Mutex gMakerMutex;
AE1_AudioChildrenFactory::Maker gMaker GUARDED_BY(gMakerMutex);

}  // namespace

// Each call gives fresh objects, and even here the command generator is the real one.
AE1_AudioChildren AE1_AudioChildrenFactory::makeInert() {
  return {std::make_shared<InertAudioController>(), std::make_shared<InertPlayer>(),
          std::make_shared<AE1_CommandGenerator>()};
}

AE1_AudioChildren AE1_AudioChildrenFactory::makeReal() {
  return {std::make_shared<AE1_AudioController>(), std::make_shared<AE1_AudioPlayerAndRecorder>(),
          std::make_shared<AE1_CommandGenerator>()};
}

AE1_AudioChildren AE1_AudioChildrenFactory::make() {
  Maker maker;
  {
    platform::MutexLock lock(gMakerMutex);
    maker = gMaker;
  }
  // An empty Maker, including one set to nullptr, tests false, so the real children are built.
  return maker ? maker() : makeReal();
}

void AE1_AudioChildrenFactory::setMaker(Maker maker) {
  platform::MutexLock lock(gMakerMutex);
  gMaker = std::move(maker);
}
