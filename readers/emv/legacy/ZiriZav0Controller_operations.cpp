// ZiriZav0Controller: the public operations that send one command each.
#include <cstdio>

#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/transport/transport_toolbox.h"

using enum LegacyCmd;

using platform::Bytes;
using platform::Dictionary;

namespace {

constexpr const char* kInvalidHex = "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.";
constexpr const char* kTlvEmpty = "ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty.";

// One byte followed by the rest, e.g. 0x10 then the TLV bytes.
Bytes withPrefix(uint8_t first, const Bytes& rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The text's bytes, two digits a byte; nothing for a text of odd length.
std::optional<Bytes> evenHex(const std::string& text) {
  // Only the length is checked here.
  if (text.size() % 2) return std::nullopt;
  return GA_TransportToolbox::hexStringToBytes(text);
}

bool isAllDigits(const std::string& text) {
  // An empty text passes; the caller checks the length separately.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void ZiriZav0Controller::getDeviceInfo() {
  // GetDeviceInfo alone calls testStateWithTimer before the gate.
  testStateWithTimer();
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_GetDeviceInfo_0x08)) return;
  transport()->clearCommandHistory();
  // 0x10 leads the payload of most commands in this file.
  sendCommand(kCmdSet_GetDeviceInfo_0x08, {0x10});
}

void ZiriZav0Controller::checkCard() {
  {
    platform::MutexLock lock(temp_->mutex);
    // The no-argument form clears the swipe flag first; its empty options add no mode byte.
    temp_->isWaitingForCardInSwipeMode = false;
  }
  checkCard(Dictionary{});
}

void ZiriZav0Controller::checkCard(const Dictionary& options) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CheckCardStatus_0x7A)) return;
  transport()->clearCommandHistory();
  Bytes data{0x10};
  {
    platform::MutexLock lock(temp_->mutex);
    const platform::Value& mode = options.get("checkCardMode");
    // Only a numeric checkCardMode is read: 0 adds 0x02 and sets swipe mode, 1 adds 0x01, 3 adds
    // no byte but clears the flag, and any other number or a missing value leaves the flag as it
    // was.
    if (mode.isInt() || mode.isDouble()) {
      switch (mode.asInt()) {
        case 0:
          data.push_back(0x02);
          temp_->isWaitingForCardInSwipeMode = true;
          break;
        case 1:
          data.push_back(0x01);
          temp_->isWaitingForCardInSwipeMode = false;
          break;
        case 3:
          temp_->isWaitingForCardInSwipeMode = false;
          break;
        default:
          break;
      }
    }
    // The piece counter is set to -10000 before sending, as StartSwipe and getEmvCardData also do.
    temp_->currCmdPieceNum = -10000;
  }
  sendCommand(kCmdSet_CheckCardStatus_0x7A, data);
}

void ZiriZav0Controller::startSwipe() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartSwipe_0xFA)) return;
  transport()->clearCommandHistory();
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->currCmdPieceNum = -10000;
  }
  sendCommand(kCmdSet_StartSwipe_0xFA, {0x10});
  // The swipe flag is set only after sending, and only when the gate passed.
  platform::MutexLock lock(temp_->mutex);
  temp_->isWaitingForCardInSwipeMode = true;
}

void ZiriZav0Controller::cancelCheckCard() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CancelCheckCard_0x7E)) return;
  sendCommand(kCmdSet_CancelCheckCard_0x7E, {0x10});
}

void ZiriZav0Controller::startEmv(int32_t emvOption) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartEMV_0x86)) return;
  // Option 34 sends 0x01, any other value 0x00.
  sendCommand(kCmdSet_StartEMV_0x86, {0x10, static_cast<uint8_t>(emvOption == 34 ? 0x01 : 0x00)});
}

void ZiriZav0Controller::selectApplication(int32_t index) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SelectApplicationList_0x06)) return;
  bool outOfRange;
  {
    platform::MutexLock lock(temp_->mutex);
    // The index is zero-based and checked against the count kept from the last application list;
    // an accepted index clears that count, so a second call is out of range for any index ≥ 0.
    outOfRange = index >= temp_->numOfApplicationList;
    if (outOfRange)
      state_ = kIdle;
    else
      temp_->numOfApplicationList = 0;
  }
  if (outOfRange) return deliverError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange 06");
  // The reader counts from 1, so index 0 goes out as 1; 0x00 is the cancel sent by
  // cancelSelectApplication.
  sendCommand(kCmdSet_SelectApplicationList_0x06, {static_cast<uint8_t>(index + 1)});
}

void ZiriZav0Controller::cancelSelectApplication() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SelectApplicationList_0x06)) return;
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->numOfApplicationList = 0;
  }
  sendCommand(kCmdSet_SelectApplicationList_0x06, {0x00});
}

void ZiriZav0Controller::startPinEntry() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnteringPinForSwipeCard_0x70)) return;
  sendCommand(kCmdSet_EnteringPinForSwipeCard_0x70, {0x10});
}

void ZiriZav0Controller::bypassPinEntry() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnteringPin_0x0A)) return;
  // Bypass and cancel share this command: 0xFF bypasses, 0xFE cancels.
  sendCommand(kCmdSet_EnteringPin_0x0A, {0xFF});
}

void ZiriZav0Controller::cancelPinEntry() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnteringPin_0x0A)) return;
  sendCommand(kCmdSet_EnteringPin_0x0A, {0xFE});
}

void ZiriZav0Controller::getEmvCardData() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_getEmvCardData_0x2C)) return;
  transport()->clearCommandHistory();
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->currCmdPieceNum = -10000;
  }
  sendCommand(kCmdSet_getEmvCardData_0x2C, {0x10});
}

void ZiriZav0Controller::sendServerConnectivity(bool isConnected) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_RequestCheckOnlineConnectivity_0x0C)) return;
  // Connected goes out as 0x00 and not connected as 0x01.
  sendCommand(kCmdSet_RequestCheckOnlineConnectivity_0x0C, {static_cast<uint8_t>(isConnected ? 0x00 : 0x01)});
}

void ZiriZav0Controller::sendOnlineProcessResult(const std::optional<std::string>& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_GetDataFromServer_0x12)) return;
  Bytes data;
  // A missing or empty TLV sends the command with no data.
  if (tlv && !tlv->empty()) {
    auto bytes = evenHex(*tlv);
    if (!bytes) {
      deliverError(49, kInvalidHex);
      return;
    }
    data = std::move(*bytes);
  }
  sendCommand(kCmdSet_GetDataFromServer_0x12, std::move(data));
}

void ZiriZav0Controller::sendReferProcessResult(int32_t referralResult) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_Referral_0x1C)) return;
  // 97 sends 0x01, any other value 0x00; cancelReferProcess uses 0x02 on the same command.
  sendCommand(kCmdSet_Referral_0x1C, {static_cast<uint8_t>(referralResult == 97 ? 0x01 : 0x00)});
}

void ZiriZav0Controller::cancelReferProcess() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_Referral_0x1C)) return;
  sendCommand(kCmdSet_Referral_0x1C, {0x02});
}

void ZiriZav0Controller::sendFinalConfirmResult(bool isConfirmed) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_FinalConfirm_0x24)) return;
  // True goes out as 0x00, as in sendVerifyIDResult.
  sendCommand(kCmdSet_FinalConfirm_0x24, {static_cast<uint8_t>(isConfirmed ? 0x00 : 0x01)});
}

void ZiriZav0Controller::sendVerifyIDResult(bool isSuccess) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_VerifyID_0x44)) return;
  sendCommand(kCmdSet_VerifyID_0x44, {static_cast<uint8_t>(isSuccess ? 0x00 : 0x01)});
}

void ZiriZav0Controller::sendTerminalTime(const std::string& terminalTime) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_TerminalTime_0x80)) return;
  // Twelve decimal digits only: a "." would pass a looser numeric test and go
  // out as a wrong byte.
  if (terminalTime.size() != 12 || !isAllDigits(terminalTime)) {
    updateControllerState(kIdle);
    deliverError(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat");
    return;
  }
  Bytes data;
  // Each pair of digits becomes one binary byte, not BCD: "12" -> 12 (0x0C).
  for (size_t i = 0; i < 12; i += 2)
    data.push_back(static_cast<uint8_t>((terminalTime[i] - '0') * 10 + (terminalTime[i + 1] - '0')));
  sendCommand(kCmdSet_TerminalTime_0x80, std::move(data));
}

void ZiriZav0Controller::powerOnIcc() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOnIcc_0x26)) return;
  sendCommand(kCmdSet_PowerOnIcc_0x26, {0x10});
}

void ZiriZav0Controller::powerOffIcc() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOffIcc_0x28)) return;
  sendCommand(kCmdSet_PowerOffIcc_0x28, {0x10});
}

void ZiriZav0Controller::sendApdu(const std::string& apdu, int32_t apduLength) {
  // Checked before the gate. A negative length is refused as well: its low
  // 16 bits would go out as a length.
  if (apduLength < 0 || apduLength >= 65536 || apdu.size() % 2) {
    deliverError(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.");
    return;
  }
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->isSendApduWithPkcs7 = false;
  }
  // The length goes out big-endian in two bytes, e.g. 300 -> 0x01 0x2C.
  Bytes data{static_cast<uint8_t>(apduLength >> 8), static_cast<uint8_t>(apduLength)};
  const Bytes body = GA_TransportToolbox::hexStringToBytes(apdu);
  data.insert(data.end(), body.begin(), body.end());
  sendCommand(kCmdSet_APDU_Send_0x78, std::move(data));
}

void ZiriZav0Controller::sendApduWithPkcs7Padding(const std::string& apdu) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->isSendApduWithPkcs7 = true;
  }
  // Differs from sendApdu only by the flag set above and a zero length field.
  Bytes data{0x00, 0x00};
  const Bytes body = GA_TransportToolbox::hexStringToBytes(apdu);
  data.insert(data.end(), body.begin(), body.end());
  sendCommand(kCmdSet_APDU_Send_0x78, std::move(data));
}

void ZiriZav0Controller::readTerminalSetting(const std::string& tags) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ReadTerminalSetting_0x48)) return;
  // The history is cleared even when the input is then rejected.
  transport()->clearCommandHistory();
  if (tags.empty()) return deliverError(48, kTlvEmpty);
  auto bytes = evenHex(tags);
  if (!bytes) return deliverError(49, kInvalidHex);
  sendCommand(kCmdSet_ReadTerminalSetting_0x48, withPrefix(0x10, *bytes));
}

void ZiriZav0Controller::updateTerminalSetting(const std::string& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_UpdateTerminalSetting_0x46)) return;
  transport()->clearCommandHistory();
  if (tlv.empty()) return deliverError(48, kTlvEmpty);
  // 241 or more hex characters is over 120 bytes; 240 characters is the most accepted.
  if (tlv.size() >= 241)
    return deliverError(48, "ErrorType_InvalidInput_InputValueOutOfRange: Max TLV length is 120 bytes.");
  auto bytes = evenHex(tlv);
  if (!bytes) return deliverError(49, kInvalidHex);
  sendCommand(kCmdSet_UpdateTerminalSetting_0x46, withPrefix(0x10, *bytes));
}

void ZiriZav0Controller::startGetPhoneNumber() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_GetPhoneNumber_0x72)) return;
  transport()->clearCommandHistory();
  sendCommand(kCmdSet_GetPhoneNumber_0x72, {});
}

void ZiriZav0Controller::cancelGetPhoneNumber() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CancelGetPhoneNumber_0x74)) return;
  sendCommand(kCmdSet_CancelGetPhoneNumber_0x74, {0x02});
}

void ZiriZav0Controller::encryptData(const std::string& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_encryptData_0x42)) return;
  // Up to 255 blocks of 480 characters each, since the block count and index each travel as one
  // byte.
  constexpr size_t kBlock = 480;
  constexpr size_t kMaxBlocks = 255;
  if (data.size() > kBlock * kMaxBlocks) {
    updateControllerState(kIdle);
    deliverError(49, "ErrorType_InvalidInput_InvalidDataFormat: Data is too long.");
    return;
  }
  platform::Array blocks;
  // E.g. 1000 characters -> blocks of 480, 480 and 40; empty data still sends one empty block.
  for (size_t at = 0; at < data.size(); at += kBlock) blocks.emplace_back(data.substr(at, kBlock));
  if (blocks.empty()) blocks.emplace_back(std::string());
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->tempEncryptDataResult.clear();
    // Blocks are numbered from 1, and this index picks the block sendCommand_encryptData sends.
    temp_->currSendEncryptDataIndex = 1;
    temp_->tempEncryptDataInputArray = std::move(blocks);
  }
  sendCommand_encryptData(1);
}

void ZiriZav0Controller::sendCommand_encryptData(int32_t blockIndex) {
  Bytes data;
  {
    platform::MutexLock lock(temp_->mutex);
    // The block is picked by currSendEncryptDataIndex, while the header's index byte is the
    // blockIndex argument; an index outside 1..count sends nothing.
    const int32_t k = temp_->currSendEncryptDataIndex;
    const platform::Array blocks = temp_->tempEncryptDataInputArray;
    if (k <= 0 || static_cast<size_t>(k) > blocks.size()) return;
    data = {0x10, static_cast<uint8_t>(blocks.size()), static_cast<uint8_t>(blockIndex)};
    const Bytes body = GA_TransportToolbox::hexStringToBytes(blocks[static_cast<size_t>(k - 1)].asString());
    data.insert(data.end(), body.begin(), body.end());
  }
  sendCommand(kCmdSet_encryptData_0x42, std::move(data));
}

void ZiriZav0Controller::keyInjection(const std::string& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_KeyInjection_0x90)) return;
  auto bytes = evenHex(data);
  if (!bytes) return deliverError(49, kInvalidHex);
  sendCommand(kCmdSet_KeyInjection_0x90, std::move(*bytes));
}

void ZiriZav0Controller::injectSessionKey(const Dictionary& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_InjectSessionKey_0x90)) return;
  const std::string encSK = data.get("encSK").asString();
  const std::string kcv = data.get("kcv").asString();
  const int64_t index = data.get("index").asInt();
  char head[16];
  // First header byte: the byte length of encSK plus kcv plus one. Second: the low byte of index.
  // E.g. a 16-byte encSK and 3-byte kcv give "14".
  std::snprintf(head, sizeof head, "%02X%02X", static_cast<unsigned>((encSK.size() / 2 + kcv.size() / 2 + 1) & 0xFF),
                static_cast<unsigned>(index & 0xFF));
  const std::string block = "A8000101" + std::string(head) + encSK + kcv;
  sendCommand(kCmdSet_InjectSessionKey_0x90, withPrefix(0x10, GA_TransportToolbox::hexStringToBytes(block)));
}

void ZiriZav0Controller::ziriZav0Ota(const std::string& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_OTA_0x90)) return;
  auto bytes = evenHex(data);
  if (!bytes) return deliverError(49, kInvalidHex);
  sendCommand(kCmdSet_OTA_0x90, withPrefix(0x10, *bytes));
}

void ZiriZav0Controller::BTv4PowerOff() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOff_0x34)) return;
  sendCommand(kCmdSet_PowerOff_0x34, {});
}

// The one public operation here that skips isPassedCheckingBeforeSendCommand.
void ZiriZav0Controller::forceDisconnectBTv2_OldCmdFormat() { sendCommand(kCmdSet_ForceDisconnectBT_0x60, {0x10}); }

void ZiriZav0Controller::cancelSetAmount() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SetAmount_0x04)) return;
  // 0xF4 on the SetAmount command is the cancel.
  sendCommand(kCmdSet_SetAmount_0x04, {0xF4});
}
