/*
 * Forwards each ZiriZav0Transport call to the controller that ga() returns, passing arguments
 * through unchanged and returning its answers, so the driver reaches that controller only through
 * this interface and tests can install a fake instead. GenerateCommand is the one method that does
 * not forward.
 */
#include "readers/emv/legacy/ZiriZav0Transport.h"

#include "readers/emv/transport/generic_audio_controller.h"

void ZiriZav0GenericAudioTransport::releaseSharedController() { ga()->releaseSharedController(); }
// The transport plays no one-byte command frames on the audio jack in this
// build: nothing is written, so nothing is announced and the driver's reply
// timer never starts for it.
void ZiriZav0GenericAudioTransport::GenerateCommand(uint8_t, bool, const platform::Bytes&) {}
// The arguments pass through in order; commandFormat and isWithResponse are read by the
// controller, not here.
void ZiriZav0GenericAudioTransport::sendBTv4Data(uint8_t cmdID, bool isResend, const platform::Bytes& data,
                                                 int32_t commandFormat, bool isWithResponse) {
  ga()->sendBTv4Data(cmdID, isResend, data, commandFormat, isWithResponse);
}
void ZiriZav0GenericAudioTransport::sendBTv2Data_OldCmdFormat(const platform::Dictionary& command) {
  ga()->sendBTv2Data_OldCmdFormat(command);
}
void ZiriZav0GenericAudioTransport::disconnectBTv4() { ga()->disconnectBTv4(); }
std::string ZiriZav0GenericAudioTransport::getDebugHexString_SendByte() { return ga()->getDebugHexString_SendByte(); }
std::string ZiriZav0GenericAudioTransport::getDebugHexString_ReceivedByte() {
  return ga()->getDebugHexString_ReceivedByte();
}
// Link-state queries answer from the controller at the moment of the call; this class caches
// nothing.
bool ZiriZav0GenericAudioTransport::isConnectedBTv2Device() { return ga()->isConnectedBTv2Device(); }
bool ZiriZav0GenericAudioTransport::isBTv4DeviceConnected() { return ga()->isBTv4DeviceConnected(); }
bool ZiriZav0GenericAudioTransport::isCBCentralManagerStatePoweredOff() {
  return ga()->isCBCentralManagerStatePoweredOff();
}
bool ZiriZav0GenericAudioTransport::isFoundCharacteristic_SendDataWithoutResponse() {
  return ga()->isFoundCharacteristic_SendDataWithoutResponse();
}
GA_Peripheral ZiriZav0GenericAudioTransport::getConnectedPeripheral() { return ga()->getConnectedPeripheral(); }
