/*
 * Builds the two legacy drivers' command dictionaries from one shared table and answers look-ups
 * over a built dictionary. Each format protocol's GetCmdSetDict passes build() a pointer to its
 * column of kEntries. build() copies every row whose id in that column is non-negative, so both
 * sets come from the same rows in the same order. The two protocol objects are function-local
 * statics made on first call. idOf and nameOf work on any name-to-number dictionary, and
 * readerGoesOnAfter tests a name against a fixed list of transaction steps.
 */
#include "readers/emv/legacy/LegacyFormatProtocols.h"

#include <cstdint>

using enum LegacyCmd;

namespace {

// The one-byte command sets of both legacy drivers, in declaration order (the
// order getCmdNameByCmdID walks): a name, its id in the audio-jack set and its
// id in the Bluetooth set; -1 where the name is not a member.
struct Entry {
  // The command whose text, through nameOf, becomes the dictionary key.
  LegacyCmd name;
  // Id in the audio-jack set, or -1 when that driver lacks the command; int rather than a byte
  // leaves room for the -1 marker beside ids up to 0xFA.
  int rezOvodu0;
  // Id in the Bluetooth set, with the same -1 rule.
  int ziriZav0;
};

// Within one column several rows may share an id, such as the two 0x5C rows and the three 0x90
// rows of the Bluetooth set. A reverse look-up of such an id returns whichever name nameOf's scan
// meets first.
constexpr Entry kEntries[] = {
    {kCmdSet_SetAmount_0x04, 0x04, 0x04},
    {kCmdSet_SetAmount_0x05, 0x05, 0x05},
    {kCmdSet_SelectApplicationList_0x06, 0x06, 0x06},
    {kCmdSet_SelectApplicationList_0x07, 0x07, 0x07},
    {kCmdSet_GetDeviceInfo_0x08, 0x08, 0x08},
    {kCmdSet_GetDeviceInfo_0x09, 0x09, 0x09},
    {kCmdSet_EnteringPin_0x0A, 0x0A, 0x0A},
    {kCmdSet_EnteringPin_0x0B, 0x0B, 0x0B},
    {kCmdSet_RequestCheckOnlineConnectivity_0x0C, 0x0C, 0x0C},
    {kCmdSet_RequestCheckOnlineConnectivity_0x0D, 0x0D, 0x0D},
    {kCmdSet_onRequestOnlineProcess_0x0F, 0x0F, 0x0F},
    {kCmdSet_OutputGlobalEmvEnum_TransactionResult_0x11, 0x11, -1},
    {kCmdSet_OutputTransactionResult_0x11, -1, 0x11},
    {kCmdSet_GetDataFromServer_0x12, 0x12, 0x12},
    {kCmdSet_BatchDataCapture_0x15, 0x15, 0x15},
    {kCmdSet_TransactionLog_0x17, 0x17, 0x17},
    {kCmdSet_ReversalData_0x19, 0x19, 0x19},
    {kCmdSet_RequestAdvice_0x1B, 0x1B, 0x1B},
    {kCmdSet_Referral_0x1C, 0x1C, 0x1C},
    {kCmdSet_Referral_0x1D, 0x1D, 0x1D},
    {kCmdSet_DisplayMessage_0x21, 0x21, 0x21},
    {kCmdSet_ClearDisplayMessage_23, 0x23, 0x23},
    {kCmdSet_FinalConfirm_0x24, 0x24, 0x24},
    {kCmdSet_FinalConfirm_0x25, 0x25, 0x25},
    {kCmdSet_PowerOnIcc_0x26, 0x26, 0x26},
    {kCmdSet_PowerOnIcc_0x27, 0x27, 0x27},
    {kCmdSet_PowerOffIcc_0x28, 0x28, 0x28},
    {kCmdSet_PowerOffIcc_0x29, 0x29, 0x29},
    {kCmdSet_getKsn_0x2A, 0x2A, -1},
    {kCmdSet_getKsn_0x2B, 0x2B, -1},
    {kCmdSet_getEmvCardData_0x2C, 0x2C, 0x2C},
    {kCmdSet_getEmvCardData_0x2D, 0x2D, 0x2D},
    {kCmdSet_AmountConfirm_0x30, -1, 0x30},
    {kCmdSet_RequestSwipeOrInsertCard_0x32, -1, 0x32},
    {kCmdSet_PinEntryResult_0x33, -1, 0x33},
    {kCmdSet_PowerOff_0x34, -1, 0x34},
    {kCmdSet_RequestInsertCard_0x35, -1, 0x35},
    {kCmdSet_PowerOnNfc_0x36, 0x36, -1},
    {kCmdSet_PowerOnNfc_0x37, 0x37, -1},
    {kCmdSet_PowerOffNfc_0x38, 0x38, -1},
    {kCmdSet_PowerOffNfc_0x39, 0x39, -1},
    {kCmdSet_NfcDataExchange_0x3A, 0x3A, -1},
    {kCmdSet_NfcDataExchange_0x3B, 0x3B, -1},
    {kCmdSet_ReadFelicaCardData_0x3C, 0x3C, -1},
    {kCmdSet_ReadFelicaCardData_0x3D, 0x3D, -1},
    {kCmdSet_NfcDataExchange_Fast_0x3E, 0x3E, -1},
    {kCmdSet_encryptPin_0x40, 0x40, -1},
    {kCmdSet_encryptPin_0x41, 0x41, -1},
    {kCmdSet_encryptData_0x42, 0x42, 0x42},
    {kCmdSet_encryptData_0x43, 0x43, 0x43},
    {kCmdSet_VerifyID_0x44, 0x44, 0x44},
    {kCmdSet_VerifyID_0x45, 0x45, 0x45},
    {kCmdSet_UpdateTerminalSetting_0x46, 0x46, 0x46},
    {kCmdSet_UpdateTerminalSetting_0x47, 0x47, 0x47},
    {kCmdSet_ReadTerminalSetting_0x48, 0x48, 0x48},
    {kCmdSet_ReadTerminalSetting_0x49, 0x49, 0x49},
    {kCmdSet_onReturnFailureMessage_0x4D, 0x4D, 0x4D},
    {kCmdSet_PowerDown_0x4E, 0x4E, 0x4E},
    {kCmdSet_CheckFirmwareVersion_0x50, 0x50, 0x50},
    {kCmdSet_CheckFirmwareVersion_0x51, 0x51, 0x51},
    {kCmdSet_StartPrintingMode_0x52, -1, 0x52},
    {kCmdSet_StartUp_0x55, -1, 0x55},
    {kCmdSet_DeviceReturnAmount_0x57, -1, 0x57},
    {kCmdSet_RequestReceipt_0x59, -1, 0x59},
    {kCmdSet_EndPrinterOperation_0x5B, -1, 0x5B},
    {kCmdSet_DisableInputAmount_0x5C, -1, 0x5C},
    {kCmdSet_EnableInputAmount_0x5C, -1, 0x5C},
    {kCmdSet_PrintCommand_0x5E, -1, 0x5E},
    {kCmdSet_PrintCommand_0x5F, -1, 0x5F},
    {kCmdSet_CAPK_getCAPKList_0x60, 0x60, -1},
    {kCmdSet_ForceDisconnectBT_0x60, -1, 0x60},
    {kCmdSet_CAPK_getCAPKList_0x61, 0x61, -1},
    {kCmdSet_CAPK_getCAPKDetail_0x64, 0x64, -1},
    {kCmdSet_CAPK_getCAPKDetail_0x65, 0x65, -1},
    {kCmdSet_CAPK_findCAPKLocation_0x66, 0x66, -1},
    {kCmdSet_StartUp_0x66, -1, 0x66},
    {kCmdSet_CAPK_findCAPKLocation_0x67, 0x67, -1},
    {kCmdSet_CAPK_updateCAPK_0x68, 0x68, -1},
    {kCmdSet_CAPK_updateCAPK_0x69, 0x69, -1},
    {kCmdSet_CAPK_getEmvReportList_0x6A, 0x6A, -1},
    {kCmdSet_CAPK_getEmvReportList_0x6B, 0x6B, -1},
    {kCmdSet_CAPK_getEmvReport_0x6C, 0x6C, -1},
    {kCmdSet_CAPK_getEmvReport_0x6D, 0x6D, -1},
    {kCmdSet_EnteringPinForSwipeCard_0x70, -1, 0x70},
    {kCmdSet_EnteringPinForSwipeCard_0x71, -1, 0x71},
    {kCmdSet_GetPhoneNumber_0x72, -1, 0x72},
    {kCmdSet_GetPhoneNumber_0x73, -1, 0x73},
    {kCmdSet_CancelGetPhoneNumber_0x74, -1, 0x74},
    {kCmdSet_ExchangeApdu_0x76, 0x76, -1},
    {kCmdSet_ExchangeApdu_0x77, 0x77, -1},
    {kCmdSet_APDU_Send_0x78, 0x78, 0x78},
    {kCmdSet_APDU_Receive_0x79, 0x79, 0x79},
    {kCmdSet_CheckCardStatus_0x7A, 0x7A, 0x7A},
    {kCmdSet_CheckCardStatus_0x7B, 0x7B, 0x7B},
    {kCmdSet_ActiveSetAmount_0x7C, -1, 0x7C},
    {kCmdSet_CancelCheckCard_0x7E, 0x7E, 0x7E},
    {kCmdSet_TerminalTime_0x80, 0x80, 0x80},
    {kCmdSet_TerminalTime_0x81, 0x81, 0x81},
    {kCmdSet_StartEMV_0x86, 0x86, 0x86},
    {kCmdSet_StartEMVResult_0x87, 0x87, 0x87},
    {kCmdSet_StartEmvWithOtherData_0x87, 0x87, -1},
    {kCmdSet_InjectSessionKey_0x90, -1, 0x90},
    {kCmdSet_KeyInjection_0x90, -1, 0x90},
    {kCmdSet_OTA_0x90, -1, 0x90},
    {kCmdSet_InjectSessionKey_0x91, -1, 0x91},
    {kCmdSet_KeyInjection_0x91, -1, 0x91},
    {kCmdSet_OTA_0x91, -1, 0x91},
    {kCmdSet_onReturnFinancialConfirmationMessage_0x93, 0x93, 0x93},
    {kCmdSet_onRequestAuthorisation_0x95, 0x95, 0x95},
    {kCmdSet_onRequestFinancialTransaction_0x97, 0x97, 0x97},
    {kCmdSet_Ack_0xF1, 0xF1, 0xF1},
    {kCmdSet_StartSwipe_0xFA, -1, 0xFA},
};

// column selects the field to read, &Entry::rezOvodu0 or &Entry::ziriZav0, and e.*column reads it
// from each row. Example: kCmdSet_getKsn_0x2A has -1 in the Bluetooth column, so the Bluetooth set
// gets no key for it.
platform::Dictionary build(int Entry::*column) {
  platform::Dictionary set;
  // A negative id marks a non-member, so the name is left out rather than stored as -1.
  for (const auto& e : kEntries)
    if (e.*column >= 0) set.set(std::string(nameOf(e.name)), e.*column);
  // Both readers' firmware lists the failure message twice; the second entry
  // is the same pair and changes nothing.
  set.set(std::string(nameOf(kCmdSet_onReturnFailureMessage_0x4D)), 0x4D);
  // Returned by value, so every caller gets its own dictionary.
  return set;
}

}  // namespace

// Made once on first call; the language makes that first initialisation thread-safe. new is used
// because the constructor is private, which make_shared could not reach.
std::shared_ptr<RezOvodu0_FormatProtocol> RezOvodu0_FormatProtocol::sharedInstance() {
  static const auto instance = std::shared_ptr<RezOvodu0_FormatProtocol>(new RezOvodu0_FormatProtocol());
  return instance;
}

// Rebuilds the whole dictionary on each call, so every getCmdIdByCmdName or getCmdNameByCmdID goes
// through a full build.
platform::Dictionary RezOvodu0_FormatProtocol::GetCmdSetDict() const { return build(&Entry::rezOvodu0); }

std::shared_ptr<ZiriZav0_FormatProtocol> ZiriZav0_FormatProtocol::sharedInstance() {
  static const auto instance = std::shared_ptr<ZiriZav0_FormatProtocol>(new ZiriZav0_FormatProtocol());
  return instance;
}

platform::Dictionary ZiriZav0_FormatProtocol::GetCmdSetDict() const { return build(&Entry::ziriZav0); }

// A missing key and a non-numeric value both give nullopt. A number is narrowed to a byte; every
// id in the table fits in one.
std::optional<uint8_t> LegacyCommandSet::idOf(const platform::Dictionary& set, std::string_view name) {
  const platform::Value* v = set.find(name);
  // The value check stops asInt from being read from a value that is not a number.
  if (!v || !v->isNumber()) return std::nullopt;
  return static_cast<uint8_t>(v->asInt());
}

// Scans every entry and compares each numeric value with id, passing over non-numeric ones. An id
// that no name maps to, such as 0x01, ends the scan with the empty string.
std::string LegacyCommandSet::nameOf(const platform::Dictionary& set, uint8_t id) {
  for (const auto& [name, value] : set)
    if (value.isNumber() && value.asInt() == id) return name;
  return "";
}

// Eleven commands count, each listed by the first id of its pair; any other name,
// kCmdSet_CheckCardStatus_0x7A for instance, gives false.
bool LegacyCommandSet::readerGoesOnAfter(std::string_view name) {
  static constexpr LegacyCmd kSteps[] = {
      kCmdSet_StartEMV_0x86,          kCmdSet_StartEmvWithOtherData_0x87,
      kCmdSet_SetAmount_0x04,         kCmdSet_SelectApplicationList_0x06,
      kCmdSet_EnteringPin_0x0A,       kCmdSet_RequestCheckOnlineConnectivity_0x0C,
      kCmdSet_GetDataFromServer_0x12, kCmdSet_Referral_0x1C,
      kCmdSet_FinalConfirm_0x24,      kCmdSet_VerifyID_0x44,
      kCmdSet_TerminalTime_0x80,
  };
  // A name that is not a member of either set also gives false.
  return isAmong(name, kSteps);
}
