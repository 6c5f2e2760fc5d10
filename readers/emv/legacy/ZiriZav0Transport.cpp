#include "readers/emv/legacy/ZiriZav0Transport.h"

#include "readers/emv/transport/generic_audio_controller.h"

namespace {
std::shared_ptr<GA_GenericAudioController> ziriZav0Ga() { return GA_GenericAudioController::sharedController(); }
}  // namespace

void ZiriZav0GenericAudioTransport::setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) {
  ziriZav0Ga()->setDelegate(std::move(delegate));
}
void ZiriZav0GenericAudioTransport::setClientCode(int32_t code) {
  auto t = ziriZav0Ga();
  t->setClientCode(code);
  // The driver's duplicate-reply and card-check tests read the history.
  t->setIsEnableCommandHistory(true);
}
void ZiriZav0GenericAudioTransport::setCmdSetDictForValidation(const platform::Dictionary& set) {
  ziriZav0Ga()->setCmdSetDictForValidation(set);
}
void ZiriZav0GenericAudioTransport::setDetectDeviceChange(bool detect) { ziriZav0Ga()->setDetectDeviceChange(detect); }
bool ZiriZav0GenericAudioTransport::startGA_GenericAudioController() { return ziriZav0Ga()->startGA_GenericAudioController(); }
void ZiriZav0GenericAudioTransport::stopGA_GenericAudioController() { ziriZav0Ga()->stopGA_GenericAudioController(); }
void ZiriZav0GenericAudioTransport::releaseSharedController() { ziriZav0Ga()->releaseSharedController(); }
bool ZiriZav0GenericAudioTransport::isReleasedAudioResource() { return ziriZav0Ga()->isReleasedAudioResource(); }
// The transport plays no one-byte command frames on the audio jack in this
// build: nothing is written, so nothing is announced and the driver's reply
// timer never starts for it.
void ZiriZav0GenericAudioTransport::GenerateCommand(uint8_t, bool, const platform::Bytes&) {}
void ZiriZav0GenericAudioTransport::sendBTv4Data(uint8_t cmdID, bool isResend, const platform::Bytes& data,
                                                 int32_t commandFormat, bool isWithResponse) {
  ziriZav0Ga()->sendBTv4Data(cmdID, isResend, data, commandFormat, isWithResponse);
}
void ZiriZav0GenericAudioTransport::sendBTv2Data_OldCmdFormat(const platform::Dictionary& command) {
  ziriZav0Ga()->sendBTv2Data_OldCmdFormat(command);
}
void ZiriZav0GenericAudioTransport::disconnectBTv4() { ziriZav0Ga()->disconnectBTv4(); }
platform::Array ZiriZav0GenericAudioTransport::commandHistory() { return ziriZav0Ga()->commandHistory(); }
void ZiriZav0GenericAudioTransport::clearCommandHistory() { ziriZav0Ga()->clearCommandHistory(); }
double ZiriZav0GenericAudioTransport::getSignalPlayingTime() { return ziriZav0Ga()->getSignalPlayingTime(); }
std::string ZiriZav0GenericAudioTransport::getDebugHexString_SendByte() { return ziriZav0Ga()->getDebugHexString_SendByte(); }
std::string ZiriZav0GenericAudioTransport::getDebugHexString_ReceivedByte() {
  return ziriZav0Ga()->getDebugHexString_ReceivedByte();
}
bool ZiriZav0GenericAudioTransport::isDevicePresent() { return ziriZav0Ga()->isDevicePresent(); }
bool ZiriZav0GenericAudioTransport::isConnectedBTv2Device() { return ziriZav0Ga()->isConnectedBTv2Device(); }
bool ZiriZav0GenericAudioTransport::isBTv4DeviceConnected() { return ziriZav0Ga()->isBTv4DeviceConnected(); }
bool ZiriZav0GenericAudioTransport::isCBCentralManagerStatePoweredOff() {
  return ziriZav0Ga()->isCBCentralManagerStatePoweredOff();
}
bool ZiriZav0GenericAudioTransport::isFoundCharacteristic_SendDataWithoutResponse() {
  return ziriZav0Ga()->isFoundCharacteristic_SendDataWithoutResponse();
}
bool ZiriZav0GenericAudioTransport::isAllowMicrophoneUsage() { return ziriZav0Ga()->isAllowMicrophoneUsage(); }
GA_Peripheral ZiriZav0GenericAudioTransport::getConnectedPeripheral() { return ziriZav0Ga()->getConnectedPeripheral(); }
