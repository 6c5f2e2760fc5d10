#pragma once
// What RezOvodu0Controller needs of the EMV stack's shared transport on the
// audio jack: beyond what both legacy drivers need (LegacyDriverTransport),
// the audio engine's reset, the output frequency, the frequency the reader
// last answered at, and the sender with a command format. The product talks to
// GA_GenericAudioController through RezOvodu0GenericAudioTransport; tests
// install a fake with RezOvodu0Controller::installTransport. The transport's
// pure conversions (hex, TLV, currency table) are called on
// GA_TransportToolbox directly.

#include <cstdint>

#include "platform/foundation/value.h"
#include "readers/emv/legacy/LegacyDriverTransport.h"

class RezOvodu0Transport : public LegacyDriverTransport {
 public:
  // Audio engine.
  virtual void forceResetIsStartedAudioPlayerAndRecorder() = 0;

  // Sending. A frame is played before GenerateCommand returns. The 0xF1
  // acknowledgement goes through the form without a command format.
  virtual void setOutputFrequency(int32_t hz) = 0;
  virtual double receivedFrequency() = 0;
  using LegacyDriverTransport::GenerateCommand;
  virtual void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat) = 0;
};

class RezOvodu0GenericAudioTransport : public LegacyGenericAudioTransport<RezOvodu0Transport> {
 public:
  void forceResetIsStartedAudioPlayerAndRecorder() override;
  void setOutputFrequency(int32_t hz) override;
  double receivedFrequency() override;
  void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) override;
  void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat) override;
};

extern template class LegacyGenericAudioTransport<RezOvodu0Transport>;
