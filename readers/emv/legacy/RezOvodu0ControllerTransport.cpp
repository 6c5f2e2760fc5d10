#include "readers/emv/legacy/RezOvodu0ControllerTransport.h"

#include "readers/emv/transport/generic_audio_controller.h"

namespace {
std::shared_ptr<GA_GenericAudioController> rezOvodu0Ga() { return GA_GenericAudioController::sharedController(); }
}  // namespace

void RezOvodu0GenericAudioTransport::setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) {
  rezOvodu0Ga()->setDelegate(std::move(delegate));
}
void RezOvodu0GenericAudioTransport::setClientCode(int32_t code) {
  auto t = rezOvodu0Ga();
  t->setClientCode(code);
  // The duplicate-reply, start-EMV and background-stop tests read the history.
  t->setIsEnableCommandHistory(true);
}
void RezOvodu0GenericAudioTransport::setCmdSetDictForValidation(const platform::Dictionary& set) {
  rezOvodu0Ga()->setCmdSetDictForValidation(set);
}
void RezOvodu0GenericAudioTransport::setDetectDeviceChange(bool detect) { rezOvodu0Ga()->setDetectDeviceChange(detect); }
bool RezOvodu0GenericAudioTransport::startGA_GenericAudioController() { return rezOvodu0Ga()->startGA_GenericAudioController(); }
void RezOvodu0GenericAudioTransport::stopGA_GenericAudioController() { rezOvodu0Ga()->stopGA_GenericAudioController(); }
void RezOvodu0GenericAudioTransport::forceResetIsStartedAudioPlayerAndRecorder() {
  rezOvodu0Ga()->forceResetIsStartedAudioPlayerAndRecorder();
}
bool RezOvodu0GenericAudioTransport::isReleasedAudioResource() { return rezOvodu0Ga()->isReleasedAudioResource(); }
bool RezOvodu0GenericAudioTransport::isDevicePresent() { return rezOvodu0Ga()->isDevicePresent(); }
bool RezOvodu0GenericAudioTransport::isAllowMicrophoneUsage() { return rezOvodu0Ga()->isAllowMicrophoneUsage(); }
void RezOvodu0GenericAudioTransport::setOutputFrequency(int32_t hz) { rezOvodu0Ga()->setOutputFrequency(hz); }
double RezOvodu0GenericAudioTransport::receivedFrequency() { return rezOvodu0Ga()->receivedFrequency(); }
double RezOvodu0GenericAudioTransport::getSignalPlayingTime() { return rezOvodu0Ga()->getSignalPlayingTime(); }
void RezOvodu0GenericAudioTransport::GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) {
  rezOvodu0Ga()->GenerateCommand(cmdID, isResend, data);
}
void RezOvodu0GenericAudioTransport::GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data,
                                                     int32_t commandFormat) {
  rezOvodu0Ga()->GenerateCommand(cmdID, isResend, data, commandFormat);
}
platform::Array RezOvodu0GenericAudioTransport::commandHistory() { return rezOvodu0Ga()->commandHistory(); }
void RezOvodu0GenericAudioTransport::clearCommandHistory() { rezOvodu0Ga()->clearCommandHistory(); }
