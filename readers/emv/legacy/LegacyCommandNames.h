#pragma once
// Every name the legacy drivers give a command (and the swiper's error
// codes), spelled once: the list below makes both the enumeration LegacyCmd
// and its table of texts. Driver code names a command by its enumerator
// (after `using enum LegacyCmd;`, kCmdSet_Ack_0xF1), so a misspelt name does
// not compile; the text is what the command-set dictionaries are keyed by and
// what the scratch state records.
//
// Being listed here does not make a name a member of a set: the sets
// (LegacyFormatProtocols.cpp, ZUdorar_FormatProtocol) stay data, and looking
// up a name a set does not hold (kCmdSet_GetNewDeviceInfo_0x50 is in none)
// finds nothing.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// clang-format off
#define KUVARO_LEGACY_COMMAND_NAMES(X) \
  /* the one-byte sets of the audio-jack and Bluetooth drivers */ \
  X(kCmdSet_SetAmount_0x04) \
  X(kCmdSet_SetAmount_0x05) \
  X(kCmdSet_SelectApplicationList_0x06) \
  X(kCmdSet_SelectApplicationList_0x07) \
  X(kCmdSet_GetDeviceInfo_0x08) \
  X(kCmdSet_GetDeviceInfo_0x09) \
  X(kCmdSet_EnteringPin_0x0A) \
  X(kCmdSet_EnteringPin_0x0B) \
  X(kCmdSet_RequestCheckOnlineConnectivity_0x0C) \
  X(kCmdSet_RequestCheckOnlineConnectivity_0x0D) \
  X(kCmdSet_onRequestOnlineProcess_0x0F) \
  X(kCmdSet_OutputGlobalEmvEnum_TransactionResult_0x11) \
  X(kCmdSet_OutputTransactionResult_0x11) \
  X(kCmdSet_GetDataFromServer_0x12) \
  X(kCmdSet_BatchDataCapture_0x15) \
  X(kCmdSet_TransactionLog_0x17) \
  X(kCmdSet_ReversalData_0x19) \
  X(kCmdSet_RequestAdvice_0x1B) \
  X(kCmdSet_Referral_0x1C) \
  X(kCmdSet_Referral_0x1D) \
  X(kCmdSet_DisplayMessage_0x21) \
  X(kCmdSet_ClearDisplayMessage_23) \
  X(kCmdSet_FinalConfirm_0x24) \
  X(kCmdSet_FinalConfirm_0x25) \
  X(kCmdSet_PowerOnIcc_0x26) \
  X(kCmdSet_PowerOnIcc_0x27) \
  X(kCmdSet_PowerOffIcc_0x28) \
  X(kCmdSet_PowerOffIcc_0x29) \
  X(kCmdSet_getKsn_0x2A) \
  X(kCmdSet_getKsn_0x2B) \
  X(kCmdSet_getEmvCardData_0x2C) \
  X(kCmdSet_getEmvCardData_0x2D) \
  X(kCmdSet_AmountConfirm_0x30) \
  X(kCmdSet_RequestSwipeOrInsertCard_0x32) \
  X(kCmdSet_PinEntryResult_0x33) \
  X(kCmdSet_PowerOff_0x34) \
  X(kCmdSet_RequestInsertCard_0x35) \
  X(kCmdSet_PowerOnNfc_0x36) \
  X(kCmdSet_PowerOnNfc_0x37) \
  X(kCmdSet_PowerOffNfc_0x38) \
  X(kCmdSet_PowerOffNfc_0x39) \
  X(kCmdSet_NfcDataExchange_0x3A) \
  X(kCmdSet_NfcDataExchange_0x3B) \
  X(kCmdSet_ReadFelicaCardData_0x3C) \
  X(kCmdSet_ReadFelicaCardData_0x3D) \
  X(kCmdSet_NfcDataExchange_Fast_0x3E) \
  X(kCmdSet_encryptPin_0x40) \
  X(kCmdSet_encryptPin_0x41) \
  X(kCmdSet_encryptData_0x42) \
  X(kCmdSet_encryptData_0x43) \
  X(kCmdSet_VerifyID_0x44) \
  X(kCmdSet_VerifyID_0x45) \
  X(kCmdSet_UpdateTerminalSetting_0x46) \
  X(kCmdSet_UpdateTerminalSetting_0x47) \
  X(kCmdSet_ReadTerminalSetting_0x48) \
  X(kCmdSet_ReadTerminalSetting_0x49) \
  X(kCmdSet_onReturnFailureMessage_0x4D) \
  X(kCmdSet_PowerDown_0x4E) \
  X(kCmdSet_CheckFirmwareVersion_0x50) \
  X(kCmdSet_CheckFirmwareVersion_0x51) \
  X(kCmdSet_StartPrintingMode_0x52) \
  X(kCmdSet_StartUp_0x55) \
  X(kCmdSet_DeviceReturnAmount_0x57) \
  X(kCmdSet_RequestReceipt_0x59) \
  X(kCmdSet_EndPrinterOperation_0x5B) \
  X(kCmdSet_DisableInputAmount_0x5C) \
  X(kCmdSet_EnableInputAmount_0x5C) \
  X(kCmdSet_PrintCommand_0x5E) \
  X(kCmdSet_PrintCommand_0x5F) \
  X(kCmdSet_CAPK_getCAPKList_0x60) \
  X(kCmdSet_ForceDisconnectBT_0x60) \
  X(kCmdSet_CAPK_getCAPKList_0x61) \
  X(kCmdSet_CAPK_getCAPKDetail_0x64) \
  X(kCmdSet_CAPK_getCAPKDetail_0x65) \
  X(kCmdSet_CAPK_findCAPKLocation_0x66) \
  X(kCmdSet_StartUp_0x66) \
  X(kCmdSet_CAPK_findCAPKLocation_0x67) \
  X(kCmdSet_CAPK_updateCAPK_0x68) \
  X(kCmdSet_CAPK_updateCAPK_0x69) \
  X(kCmdSet_CAPK_getEmvReportList_0x6A) \
  X(kCmdSet_CAPK_getEmvReportList_0x6B) \
  X(kCmdSet_CAPK_getEmvReport_0x6C) \
  X(kCmdSet_CAPK_getEmvReport_0x6D) \
  X(kCmdSet_EnteringPinForSwipeCard_0x70) \
  X(kCmdSet_EnteringPinForSwipeCard_0x71) \
  X(kCmdSet_GetPhoneNumber_0x72) \
  X(kCmdSet_GetPhoneNumber_0x73) \
  X(kCmdSet_CancelGetPhoneNumber_0x74) \
  X(kCmdSet_ExchangeApdu_0x76) \
  X(kCmdSet_ExchangeApdu_0x77) \
  X(kCmdSet_APDU_Send_0x78) \
  X(kCmdSet_APDU_Receive_0x79) \
  X(kCmdSet_CheckCardStatus_0x7A) \
  X(kCmdSet_CheckCardStatus_0x7B) \
  X(kCmdSet_ActiveSetAmount_0x7C) \
  X(kCmdSet_CancelCheckCard_0x7E) \
  X(kCmdSet_TerminalTime_0x80) \
  X(kCmdSet_TerminalTime_0x81) \
  X(kCmdSet_StartEMV_0x86) \
  X(kCmdSet_StartEMVResult_0x87) \
  X(kCmdSet_StartEmvWithOtherData_0x87) \
  X(kCmdSet_InjectSessionKey_0x90) \
  X(kCmdSet_KeyInjection_0x90) \
  X(kCmdSet_OTA_0x90) \
  X(kCmdSet_InjectSessionKey_0x91) \
  X(kCmdSet_KeyInjection_0x91) \
  X(kCmdSet_OTA_0x91) \
  X(kCmdSet_onReturnFinancialConfirmationMessage_0x93) \
  X(kCmdSet_onRequestAuthorisation_0x95) \
  X(kCmdSet_onRequestFinancialTransaction_0x97) \
  X(kCmdSet_Ack_0xF1) \
  X(kCmdSet_StartSwipe_0xFA) \
  /* the swiper's set */ \
  X(kCmdSet_ZUdorar_GetKsn_2k) \
  X(kCmdSet_ZUdorar_SwipeMode_Freq) \
  X(kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07) \
  X(kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C) \
  X(kCmdSet_ZUdorar_GetKsn_0x02) \
  X(kCmdSet_ZUdorar_GetFirmwareVersion_0x00) \
  X(kCmdSet_ZUdorar_GetBatteryVoltage_0x09) \
  X(kCmdSet_ZUdorar_SetMasterKey_0x1F) \
  X(kCmdSet_ZUdorar_ExchangeAPDU_0x1B) \
  X(kCmdSet_ZUdorar_BatchExchangeAPDU_0x21) \
  X(kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A) \
  X(kCmdSet_ZUdorar_EncryptDataWithWK_0x1A) \
  X(kCmdSet_ZUdorar_SetKey_0x23) \
  X(kCmdSet_Generic_0x22) \
  X(kCmdSet_EncryptData_0x22) \
  X(kCmdSet_SetMasterKey_0x22) \
  X(kCmdSet_ZUdorar_Acknowledgement_0xF1) \
  X(kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D) \
  X(kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount) \
  X(kCmdSet_CPin_SwipeMode_Freq) \
  X(kCmdSet_CPin_PinEntryMode_Freq) \
  X(kCmdSet_CPin_PinEntryMode_0x10) \
  X(kCmdSet_CPin_PinKeyResponse_0x98) \
  X(kCmdSet_CPin_EpbResult_0x99) \
  X(kCmdSet_CPin_SendPINKeyLocation_0x20) \
  X(kSwipeError_TimeoutError) \
  X(kSwipeError_CommError) \
  X(kSwipeError_CrcError) \
  X(kSwipeError_SwipeFailError) \
  /* named by the Bluetooth driver's time-out rules, in no set */ \
  X(kCmdSet_GetNewDeviceInfo_0x50)
// clang-format on

enum class LegacyCmd : uint16_t {
#define KUVARO_LEGACY_COMMAND_ENUMERATOR(name) name,
  KUVARO_LEGACY_COMMAND_NAMES(KUVARO_LEGACY_COMMAND_ENUMERATOR)
#undef KUVARO_LEGACY_COMMAND_ENUMERATOR
};

namespace legacy_cmd_detail {
inline constexpr std::string_view kNames[] = {
#define KUVARO_LEGACY_COMMAND_TEXT(name) #name,
    KUVARO_LEGACY_COMMAND_NAMES(KUVARO_LEGACY_COMMAND_TEXT)
#undef KUVARO_LEGACY_COMMAND_TEXT
};
}  // namespace legacy_cmd_detail

#undef KUVARO_LEGACY_COMMAND_NAMES

// The text of a command's name ("kCmdSet_Ack_0xF1").
constexpr std::string_view nameOf(LegacyCmd cmd) { return legacy_cmd_detail::kNames[static_cast<size_t>(cmd)]; }

// A recorded or looked-up name compared with a command.
constexpr bool operator==(std::string_view name, LegacyCmd cmd) { return name == nameOf(cmd); }

// Whether the name is one of the commands.
constexpr bool isOneOf(std::string_view name, std::initializer_list<LegacyCmd> cmds) {
  for (LegacyCmd cmd : cmds)
    if (name == cmd) return true;
  return false;
}
template <size_t N>
constexpr bool isAmong(std::string_view name, const LegacyCmd (&cmds)[N]) {
  for (LegacyCmd cmd : cmds)
    if (name == cmd) return true;
  return false;
}
