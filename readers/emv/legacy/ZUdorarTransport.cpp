/*
 * Passes each ZUdorarTransport call, with its arguments unchanged, to the same-named method on
 * ga(), and keeps no state of its own. Only the controller version skips ga() and is read from
 * GA_GenericAudioController's static method.
 */
#include "readers/emv/legacy/ZUdorarTransport.h"

#include "readers/emv/transport/generic_audio_controller.h"

using platform::Bytes;

// Only the client code is passed on; this driver reads no command history.
void ZUdorarGenericAudioTransport::setClientCode(int32_t code) { ga()->setClientCode(code); }
void ZUdorarGenericAudioTransport::forceResetIsStartedAudioPlayerAndRecorder() {
  ga()->forceResetIsStartedAudioPlayerAndRecorder();
}
void ZUdorarGenericAudioTransport::releaseSharedController() { ga()->releaseSharedController(); }
void ZUdorarGenericAudioTransport::GenerateCommand(uint8_t cmdID, bool isResend, const Bytes& data) {
  ga()->GenerateCommand(cmdID, isResend, data);
}
void ZUdorarGenericAudioTransport::GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmdID, bool isResend,
                                                               const Bytes& data) {
  ga()->GenerateTone_FreqAndCommand(hz, seconds, cmdID, isResend, data);
}
// The same as the previous overload, with commandFormat passed on as well.
void ZUdorarGenericAudioTransport::GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmdID, bool isResend,
                                                               const Bytes& data, int32_t commandFormat) {
  ga()->GenerateTone_FreqAndCommand(hz, seconds, cmdID, isResend, data, commandFormat);
}
void ZUdorarGenericAudioTransport::GenerateTone_Frequency(double hz1, double s1, double hz2, double s2) {
  ga()->GenerateTone_Frequency(hz1, s1, hz2, s2);
}
// The frame returned here is what ZUdorarController's encryption and PIN block decoders index,
// byte 1 being its length byte.
Bytes ZUdorarGenericAudioTransport::receivedAudioData() { return ga()->receivedAudioData(); }
std::string ZUdorarGenericAudioTransport::getDebugHexString_SendByte() { return ga()->getDebugHexString_SendByte(); }
std::string ZUdorarGenericAudioTransport::getDebugHexString_ReceivedByte() {
  return ga()->getDebugHexString_ReceivedByte();
}
std::string ZUdorarGenericAudioTransport::getAudioEngineVersion() { return ga()->getAudioEngineVersion(); }
std::string ZUdorarGenericAudioTransport::getAudioDecoderVersion() { return ga()->getAudioDecoderVersion(); }
std::string ZUdorarGenericAudioTransport::getGA_GenericAudioControllerVersion() {
  // Static, so it answers without going through ga().
  return GA_GenericAudioController::getGA_GenericAudioControllerVersion();
}
