#pragma once
// What ZUdorarController needs of the EMV stack's shared transport: beyond
// what every legacy driver needs (LegacyDriverTransport), the release, the
// tone senders, the last reply frame and the debug and version texts. The
// product talks to GA_GenericAudioController through
// ZUdorarGenericAudioTransport; tests install a fake with
// ZUdorarController::installTransport. The pure conversions and packet
// decoders are called on GA_TransportToolbox.

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"
#include "readers/emv/legacy/LegacyDriverTransport.h"

class ZUdorarTransport : public LegacyDriverTransport {
 public:
  virtual void forceResetIsStartedAudioPlayerAndRecorder() = 0;
  virtual void releaseSharedController() = 0;
  // Each send (GenerateCommand too) reports onAudioStateChange 2 to the
  // delegate on the sending thread once played, or raises event 0 when no
  // reader is on the jack.
  virtual void GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmdID, bool isResend,
                                           const platform::Bytes& data) = 0;
  virtual void GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmdID, bool isResend,
                                           const platform::Bytes& data, int32_t commandFormat) = 0;
  virtual void GenerateTone_Frequency(double hz1, double seconds1, double hz2, double seconds2) = 0;
  // The last validated reply frame: id, length byte, data.
  virtual platform::Bytes receivedAudioData() = 0;
  virtual std::string getDebugHexString_SendByte() = 0;
  virtual std::string getDebugHexString_ReceivedByte() = 0;
  virtual std::string getAudioEngineVersion() = 0;
  virtual std::string getAudioDecoderVersion() = 0;
  virtual std::string getGA_GenericAudioControllerVersion() = 0;
};

class ZUdorarGenericAudioTransport : public LegacyGenericAudioTransport<ZUdorarTransport> {
 public:
  // The client code alone: this driver reads no command history.
  void setClientCode(int32_t code) override;
  void forceResetIsStartedAudioPlayerAndRecorder() override;
  void releaseSharedController() override;
  void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) override;
  void GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmdID, bool isResend,
                                   const platform::Bytes& data) override;
  void GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmdID, bool isResend,
                                   const platform::Bytes& data, int32_t commandFormat) override;
  void GenerateTone_Frequency(double hz1, double seconds1, double hz2, double seconds2) override;
  platform::Bytes receivedAudioData() override;
  std::string getDebugHexString_SendByte() override;
  std::string getDebugHexString_ReceivedByte() override;
  std::string getAudioEngineVersion() override;
  std::string getAudioDecoderVersion() override;
  std::string getGA_GenericAudioControllerVersion() override;
};

extern template class LegacyGenericAudioTransport<ZUdorarTransport>;
