#pragma once
// What RezOvodu0Controller needs of the EMV stack's shared transport on the
// audio jack: its registration, the audio engine, the one sender, the output
// frequency, the frequency the reader last answered at, and the command
// history. The product talks to GA_GenericAudioController through
// RezOvodu0GenericAudioTransport; tests install a fake with
// RezOvodu0Controller::installTransport. The transport's pure conversions
// (hex, TLV, currency table) are called on GA_TransportToolbox directly.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

class GA_GenericAudioControllerDelegate;

class RezOvodu0Transport {
 public:
  virtual ~RezOvodu0Transport() = default;

  // Registration.
  virtual void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) = 0;
  virtual void setClientCode(int32_t code) = 0;
  virtual void setCmdSetDictForValidation(const platform::Dictionary& set) = 0;
  virtual void setDetectDeviceChange(bool detect) = 0;

  // Audio engine.
  virtual bool startGA_GenericAudioController() = 0;
  virtual void stopGA_GenericAudioController() = 0;
  virtual void forceResetIsStartedAudioPlayerAndRecorder() = 0;
  virtual bool isReleasedAudioResource() = 0;
  virtual bool isDevicePresent() = 0;
  virtual bool isAllowMicrophoneUsage() = 0;

  // Sending. A frame that is played reports onAudioStateChange 2 to the
  // delegate on the sending thread before the call returns. The 0xF1
  // acknowledgement goes through the form without a command format.
  virtual void setOutputFrequency(int32_t hz) = 0;
  virtual double receivedFrequency() = 0;
  virtual double getSignalPlayingTime() = 0;
  virtual void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) = 0;
  virtual void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat) = 0;

  // One entry per frame played and per reply accepted: {"cCmdID", "isReceived"}.
  virtual platform::Array commandHistory() = 0;
  virtual void clearCommandHistory() = 0;
};

// The product's transport: GA_GenericAudioController's shared instance, asked
// afresh on every call (a release makes a new one).
class RezOvodu0GenericAudioTransport : public RezOvodu0Transport {
 public:
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) override;
  void setClientCode(int32_t code) override;
  void setCmdSetDictForValidation(const platform::Dictionary& set) override;
  void setDetectDeviceChange(bool detect) override;
  bool startGA_GenericAudioController() override;
  void stopGA_GenericAudioController() override;
  void forceResetIsStartedAudioPlayerAndRecorder() override;
  bool isReleasedAudioResource() override;
  bool isDevicePresent() override;
  bool isAllowMicrophoneUsage() override;
  void setOutputFrequency(int32_t hz) override;
  double receivedFrequency() override;
  double getSignalPlayingTime() override;
  void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) override;
  void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat) override;
  platform::Array commandHistory() override;
  void clearCommandHistory() override;
};
