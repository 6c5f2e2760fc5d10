/*
 * FakeAudio owns one EventLog that its three child fakes write into. install() registers a maker
 * that builds a new Session, Player and Generator on that log each time it runs and keeps the
 * latest Session, so a test can raise events through whatever observer the controller set on it.
 * RecordingDriver implements both controller delegates, turning each call into one short text line
 * and keeping received dictionaries and found peripherals under its mutex for the test thread to
 * read. Tests compare these lines to exact expected sequences, so the line texts are part of what
 * the tests check.
 */
#pragma once
// Fakes for the transport controller's tests: audio children that record what
// the controller asks of them (and can raise session events), and a driver
// that records every delegate call as a line.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bt_link_fixture.h"
#include "readers/emv/transport/audio_children.h"
#include "readers/emv/transport/generic_audio_controller.h"

inline std::string hexOf(const platform::Bytes& bytes) { return GA_TransportToolbox::nsDataToHexString(bytes); }

class FakeAudio {
 public:
  EventLog calls;

  class Generator : public AE1_CommandGenerator {
   public:
    // Each child holds a reference to FakeAudio::calls, so the FakeAudio must outlive every child
    // the maker built.
    explicit Generator(EventLog& log) : log_(log) {}
    void setAudioCallbackCode(int32_t) override {}
    void setCmdOutputFrequency(double) override {}
    void GenerateTone_PlayZero() override { log_.add("generator silence"); }

   private:
    EventLog& log_;
  };
  class Player : public AE1_AudioPlayerAndRecorder {
   public:
    explicit Player(EventLog& log) : log_(log) {}
    void SetCommandGenerator(std::shared_ptr<AE1_CommandGenerator>) override {}
    void startPlayerAndRecorder() override { log_.add("player start"); }
    void stopPlayerAndRecorderAndReset() override { log_.add("player stop"); }
    void setDecodeMethod_EndDetectByLength() override {}
    void setDecodeMethod_EndDetectBySlience() override {}
    // The rate is truncated to an int in the log. "rate" and "rates" let tests tell the one-rate
    // overload from the two-rate one.
    void SetDataRate(double rate) override { log_.add("rate " + std::to_string(static_cast<int>(rate))); }
    void SetDataRate(double rate, double rate2) override {
      log_.add("rates " + std::to_string(static_cast<int>(rate)) + " " + std::to_string(static_cast<int>(rate2)));
    }
    double getSignalFrequency() const override { return 7350; }
    platform::Bytes getSignalResult() const override { return {}; }
    std::string getVersion() const override { return "fake"; }

   private:
    EventLog& log_;
  };
  class Session : public AE1_AudioController {
   public:
    explicit Session(EventLog& log) : log_(log) {}
    void setEventObserver(EventObserver o) override {
      std::lock_guard lock(mutex_);
      observer_ = std::move(o);
    }
    // The observer is copied under the lock and called outside it. An observer that calls
    // setEventObserver therefore does not deadlock on the non-recursive mutex_.
    void raise(int32_t event) {
      EventObserver o;
      {
        std::lock_guard lock(mutex_);
        o = observer_;
      }
      if (o) o(event);
    }
    void setupAudioSession() override { log_.add("session setup"); }
    void setupAudioVolume(double) override {}
    bool activateAudioSession() override { return true; }
    bool deactivateAudioSession() override {
      log_.add("session deactivate");
      return true;
    }
    void setVolume(double) override {}
    void hideSystemVolumePopup() override {}
    void enableVolumeAdjustInBackground(bool) override {}
    void stopPollingUpdateAudioVolume() override {}
    bool isDevicePresent() const override { return true; }
    bool isAllowMicrophoneUsage() const override { return true; }
    bool IsOtherAudioIsPlaying() const override { return false; }
    void setDetectDeviceChange(bool) override {}
    void removePropertyListener() override {}
    std::string getVersion() const override { return "fake"; }

   private:
    EventLog& log_;
    std::mutex mutex_;
    EventObserver observer_;
  };

  // Replaced each time the maker runs, so it refers to the session of the controller built most
  // recently.
  std::shared_ptr<Session> session;

  // Installs a maker whose children record here.
  void install() {
    // The maker captures this, so it has to be cleared (setMaker(nullptr)) before the FakeAudio is
    // destroyed.
    AE1_AudioChildrenFactory::setMaker([this] {
      session = std::make_shared<Session>(calls);
      return AE1_AudioChildren{session, std::make_shared<Player>(calls), std::make_shared<Generator>(calls)};
    });
  }
};

class RecordingDriver : public GA_GenericAudioControllerDelegate, public GA_BTv4ScanAndConnectionDelegate {
 public:
  EventLog log;
  std::mutex mutex;
  std::vector<platform::Dictionary> dicts;
  GA_PeripheralList found;

  void onEvent(int32_t event) override { log.add("event " + std::to_string(event)); }
  void onAudioStateChange(int32_t state) override { log.add("state " + std::to_string(state)); }
  // Each overload logs a different prefix, so tests can tell which one the controller chose. Only
  // this one logs the id and the hex data.
  void onDataReceived(uint8_t id, const platform::Bytes& data) override {
    log.add("data " + std::to_string(id) + " " + hexOf(data));
  }
  void onDataReceived(uint8_t id, const platform::Bytes&, uint8_t resend) override {
    log.add("data+resend " + std::to_string(resend));
  }
  void onDataReceived(uint8_t, const platform::Bytes&, const platform::Dictionary&) override { log.add("data+dict"); }
  // The dictionary is stored before "dict" is logged. A test that waits for "dict" and then reads
  // dictionaries() therefore finds it.
  void onDataReceived(const platform::Dictionary& dict) override {
    {
      std::lock_guard lock(mutex);
      dicts.push_back(dict);
    }
    log.add("dict");
  }
  void onDevicePlugged() override { log.add("plugged"); }
  void onDeviceUnplugged() override { log.add("unplugged"); }

  // The found list is replaced as a whole under the same mutex that connect() reads it under.
  void onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) override {
    std::lock_guard lock(mutex);
    found = lists.foundPeripherals;
  }
  void onBTv4DeviceConnected() override { log.add("connected"); }
  void onBTv4DeviceDisconnectedWithDict(const std::optional<platform::Dictionary>& d) override {
    log.add(d ? "disconnected" : "disconnected nil");
  }
  void onBTv4Error(int32_t code) override { log.add("bt error " + std::to_string(code)); }

  // Returns a copy taken under the lock, so callers can iterate it while new callbacks keep
  // arriving.
  std::vector<platform::Dictionary> dictionaries() {
    std::lock_guard lock(mutex);
    return dicts;
  }
};
