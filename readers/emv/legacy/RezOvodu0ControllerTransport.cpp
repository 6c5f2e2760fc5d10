#include "readers/emv/legacy/RezOvodu0ControllerTransport.h"

#include "readers/emv/transport/generic_audio_controller.h"

namespace {
std::shared_ptr<GA_GenericAudioController> ga() { return GA_GenericAudioController::sharedController(); }
}  // namespace

void RezOvodu0GenericAudioTransport::setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) {
  ga()->setDelegate(std::move(delegate));
}
void RezOvodu0GenericAudioTransport::setClientCode(int32_t code) {
  auto t = ga();
  t->setClientCode(code);
  // The duplicate-reply, start-EMV and background-stop tests read the history.
  t->setIsEnableCommandHistory(true);
}
void RezOvodu0GenericAudioTransport::setCmdSetDictForValidation(const platform::Dictionary& set) {
  ga()->setCmdSetDictForValidation(set);
}
void RezOvodu0GenericAudioTransport::setDetectDeviceChange(bool detect) { ga()->setDetectDeviceChange(detect); }
bool RezOvodu0GenericAudioTransport::startGA_GenericAudioController() { return ga()->startGA_GenericAudioController(); }
void RezOvodu0GenericAudioTransport::stopGA_GenericAudioController() { ga()->stopGA_GenericAudioController(); }
void RezOvodu0GenericAudioTransport::forceResetIsStartedAudioPlayerAndRecorder() {
  ga()->forceResetIsStartedAudioPlayerAndRecorder();
}
bool RezOvodu0GenericAudioTransport::isReleasedAudioResource() { return ga()->isReleasedAudioResource(); }
bool RezOvodu0GenericAudioTransport::isDevicePresent() { return ga()->isDevicePresent(); }
bool RezOvodu0GenericAudioTransport::isAllowMicrophoneUsage() { return ga()->isAllowMicrophoneUsage(); }
void RezOvodu0GenericAudioTransport::setOutputFrequency(int32_t hz) { ga()->setOutputFrequency(hz); }
double RezOvodu0GenericAudioTransport::receivedFrequency() { return ga()->receivedFrequency(); }
double RezOvodu0GenericAudioTransport::getSignalPlayingTime() { return ga()->getSignalPlayingTime(); }
void RezOvodu0GenericAudioTransport::GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) {
  ga()->GenerateCommand(cmdID, isResend, data);
}
void RezOvodu0GenericAudioTransport::GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data,
                                                     int32_t commandFormat) {
  ga()->GenerateCommand(cmdID, isResend, data, commandFormat);
}
platform::Array RezOvodu0GenericAudioTransport::commandHistory() { return ga()->commandHistory(); }
void RezOvodu0GenericAudioTransport::clearCommandHistory() { ga()->clearCommandHistory(); }
