/*
 * Implements RezOvodu0GenericAudioTransport by passing each call unchanged to the controller
 * returned by ga(). The calls are the audio reset, the output frequency, the last received
 * frequency and both GenerateCommand forms, and a result is returned where there is one.
 */
#include "readers/emv/legacy/RezOvodu0ControllerTransport.h"

#include "readers/emv/transport/generic_audio_controller.h"

void RezOvodu0GenericAudioTransport::forceResetIsStartedAudioPlayerAndRecorder() {
  ga()->forceResetIsStartedAudioPlayerAndRecorder();
}
void RezOvodu0GenericAudioTransport::setOutputFrequency(int32_t hz) { ga()->setOutputFrequency(hz); }
double RezOvodu0GenericAudioTransport::receivedFrequency() { return ga()->receivedFrequency(); }
void RezOvodu0GenericAudioTransport::GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) {
  ga()->GenerateCommand(cmdID, isResend, data);
}
void RezOvodu0GenericAudioTransport::GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data,
                                                     int32_t commandFormat) {
  ga()->GenerateCommand(cmdID, isResend, data, commandFormat);
}
