#include "readers/emv/legacy/ZiriZav0Transport.h"

#include "readers/emv/transport/generic_audio_controller.h"

namespace {
std::shared_ptr<GA_GenericAudioController> ga() { return GA_GenericAudioController::sharedController(); }
}  // namespace

void ZiriZav0GenericAudioTransport::setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) {
  ga()->setDelegate(std::move(delegate));
}
void ZiriZav0GenericAudioTransport::setClientCode(int32_t code) {
  auto t = ga();
  t->setClientCode(code);
  // The driver's duplicate-reply and card-check tests read the history.
  t->setIsEnableCommandHistory(true);
}
void ZiriZav0GenericAudioTransport::setCmdSetDictForValidation(const platform::Dictionary& set) {
  ga()->setCmdSetDictForValidation(set);
}
void ZiriZav0GenericAudioTransport::setDetectDeviceChange(bool detect) { ga()->setDetectDeviceChange(detect); }
bool ZiriZav0GenericAudioTransport::startGA_GenericAudioController() { return ga()->startGA_GenericAudioController(); }
void ZiriZav0GenericAudioTransport::stopGA_GenericAudioController() { ga()->stopGA_GenericAudioController(); }
void ZiriZav0GenericAudioTransport::releaseSharedController() { ga()->releaseSharedController(); }
bool ZiriZav0GenericAudioTransport::isReleasedAudioResource() { return ga()->isReleasedAudioResource(); }
// The transport plays no one-byte command frames on the audio jack in this
// build: nothing is written, so nothing is announced and the driver's reply
// timer never starts for it.
void ZiriZav0GenericAudioTransport::GenerateCommand(uint8_t, bool, const platform::Bytes&) {}
void ZiriZav0GenericAudioTransport::sendBTv4Data(uint8_t cmdID, bool isResend, const platform::Bytes& data,
                                                 int32_t commandFormat, bool isWithResponse) {
  ga()->sendBTv4Data(cmdID, isResend, data, commandFormat, isWithResponse);
}
void ZiriZav0GenericAudioTransport::sendBTv2Data_OldCmdFormat(const platform::Dictionary& command) {
  ga()->sendBTv2Data_OldCmdFormat(command);
}
void ZiriZav0GenericAudioTransport::disconnectBTv4() { ga()->disconnectBTv4(); }
platform::Array ZiriZav0GenericAudioTransport::commandHistory() { return ga()->commandHistory(); }
void ZiriZav0GenericAudioTransport::clearCommandHistory() { ga()->clearCommandHistory(); }
double ZiriZav0GenericAudioTransport::getSignalPlayingTime() { return ga()->getSignalPlayingTime(); }
std::string ZiriZav0GenericAudioTransport::getDebugHexString_SendByte() { return ga()->getDebugHexString_SendByte(); }
std::string ZiriZav0GenericAudioTransport::getDebugHexString_ReceivedByte() {
  return ga()->getDebugHexString_ReceivedByte();
}
bool ZiriZav0GenericAudioTransport::isDevicePresent() { return ga()->isDevicePresent(); }
bool ZiriZav0GenericAudioTransport::isConnectedBTv2Device() { return ga()->isConnectedBTv2Device(); }
bool ZiriZav0GenericAudioTransport::isBTv4DeviceConnected() { return ga()->isBTv4DeviceConnected(); }
bool ZiriZav0GenericAudioTransport::isCBCentralManagerStatePoweredOff() {
  return ga()->isCBCentralManagerStatePoweredOff();
}
bool ZiriZav0GenericAudioTransport::isFoundCharacteristic_SendDataWithoutResponse() {
  return ga()->isFoundCharacteristic_SendDataWithoutResponse();
}
bool ZiriZav0GenericAudioTransport::isAllowMicrophoneUsage() { return ga()->isAllowMicrophoneUsage(); }
GA_Peripheral ZiriZav0GenericAudioTransport::getConnectedPeripheral() { return ga()->getConnectedPeripheral(); }
