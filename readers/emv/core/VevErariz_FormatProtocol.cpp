/*
 * Serves the reader API's fixed command table and builds single TLV items for outgoing frames. The
 * table is one static vector of name/code pairs of string literals, made on first use and never
 * changed. The instance methods only scan it: whole, into a fresh dictionary, or linearly, for the
 * first row that matches a name or a code. The tag-name helpers do the same kind of linear lookup
 * over the transport toolbox's custom tag dictionary. getTlvData encodes tag, length and value
 * bytes without touching the command table at all.
 */
#include "readers/emv/core/VevErariz_FormatProtocol.h"

#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

// Codes are upper-case hex text with no prefix. Most names end with "0x" followed by their own
// code, but some rows do not, such as the device-here probe with code "FF" and the connectivity
// check with code "0000". The string_views point at literals, so they stay valid for the whole
// program, and the vector itself is built once, on the first call.
const std::vector<std::pair<std::string_view, std::string_view>>& VevErariz_FormatProtocol::rows() {
  // Names are kept exactly as the readers' protocol spells them.
  static const std::vector<std::pair<std::string_view, std::string_view>> kRows = {
    {"kCmdSet_BluetoothStartUp_0x55", "55"},
    {"kCmdSet_StartUp_0x66", "66"},
    {"HostCmd_IsDeviceHere_Freq_9000and5000", "FF"},
    {"HostCmd_Init_0x50", "50"},
    {"DeviceResult_Init_0x5001", "5001"},
    {"DeviceResult_PowerOff_0x0010", "0010"},
    {"HostCmd_RequestLogin_0x800A", "800A"},
    {"DeviceResult_RequestLogin_0x000B", "000B"},
    {"HostCmd_RequestLogout_0x800C", "800C"},
    {"DeviceResult_RequestLogout_0x000D", "000D"},
    {"HostCmd_PowerOffDevice_0x8004", "8004"},
    {"DeviceAck_PowerOffDevice_0x0005", "0005"},
    {"HostCmd_GenericCancel_0x8010", "8010"},
    {"DeviceResult_GenericCancel_0x0011", "0011"},
    {"HostCmd_ForceDisconnectBT_0x802A", "802A"},
    {"DeviceResult_ForceDisconnectBT_0x002B", "002B"},
    {"HostCmd_GetDeviceInfo_0x8000", "8000"},
    {"DeviceResult_GetDeviceInfo_0x0001", "0001"},
    {"HostCmd_GetKsn_0x8238", "8238"},
    {"DeviceResult_GetKsn_0x0239", "0239"},
    {"HostCmd_GetEmvCardData_0x822E", "822E"},
    {"DeviceAck_GetEmvCardData_0x022F", "022F"},
    {"DeviceResult_GetEmvCardData_0x0230", "0230"},
    {"HostAck_GetEmvCardData_0x8231", "8231"},
    {"HostCmd_GetEmvCardBalance_0x8274", "8274"},
    {"DeviceAck_GetEmvCardBalance_0x0275", "0275"},
    {"DeviceResult_GetEmvCardBalance_0x0276", "0276"},
    {"HostAck_GetEmvCardBalance_0x8277", "8277"},
    {"HostCmd_GetEmvTransactionLog_0x8278", "8278"},
    {"DeviceAck_GetEmvTransactionLog_0x0279", "0279"},
    {"DeviceResult_GetEmvTransactionLog_0x027A", "027A"},
    {"HostAck_GetEmvTransactionLog_0x827B", "827B"},
    {"HostCmd_GetEmvLoadLog_0x827C", "827C"},
    {"DeviceAck_GetEmvLoadLog_0x027D", "027D"},
    {"DeviceResult_GetEmvLoadLog_0x027E", "027E"},
    {"HostAck_GetEmvLoadLog_0x827F", "827F"},
    {"HostCmd_CheckCardMode_0x8100", "8100"},
    {"DeviceAck_EnableCheckCardModeAck_0x0101", "0101"},
    {"DeviceResult_ReturnCheckCardResult_0x0102", "0102"},
    {"HostAck_ReturnCheckCardResult_0x8103", "8103"},
    {"DeviceCmd_DeviceRequestCard_0x023E", "023E"},
    {"HostAck_DeviceRequestCard_0x823F", "823F"},
    {"DeviceCmd_RequestClearDisplay_0x0006", "0006"},
    {"HostAck_RequestClearDisplay_0x8007", "8007"},
    {"DeviceCmd_RequestDisplayText_0x0008", "0008"},
    {"HostAck_RequestDisplayTextAck_0x8009", "8009"},
    {"HostCmd_StartEmv_0x8200", "8200"},
    {"DeviceAck_StartEmv_0x0201", "0201"},
    {"HostCmd_EnableAmountMode_0x8202", "8202"},
    {"DeviceAck_EnableAmountMode_0x0203", "0203"},
    {"DeviceCmd_ReturnAmountResult_0x0204", "0204"},
    {"HostAck_ReturnAmountResult_0x8205", "8205"},
    {"DeviceCmd_ReturnAmountConfirmResult_0x0208", "0208"},
    {"HostAck_ReturnAmountConfirmResult_0x8209", "8209"},
    {"DeviceCmd_RequestSetAmount_0x0240", "0240"},
    {"HostAck_RequestSetAmount_0x8241", "8241"},
    {"HostCmd_SetAmount_0x8206", "8206"},
    {"DeviceAck_SetAmount_0x0207", "0207"},
    {"DeviceCmd_RequestTerminalTime_0x0110", "0110"},
    {"HostAck_RequestTerminalTime_0x8111", "8111"},
    {"HostCmd_sendTerminalTime_0x8114", "8114"},
    {"DeviceAck_sendTerminalTime_0x0115", "0115"},
    {"DeviceCmd_RequestSelectApplication_0x020A", "020A"},
    {"HostAck_RequestSelectApplication_0x820B", "820B"},
    {"HostResult_SelectApplication_0x820C", "820C"},
    {"DeviceAck_SelectApplication_0x020D", "020D"},
    {"DeviceCmd_RequestPinEntry_0x0212", "0212"},
    {"HostAck_RequestPinEntry_0x8213", "8213"},
    {"HostResult_sendPinEntryResult_0x8214", "8214"},
    {"DeviceAck_sendPinEntryResult_0x0215", "0215"},
    {"HostCmd_StartPinEntry_0x8104", "8104"},
    {"DeviceAck_StartPinEntry_0x0105", "0105"},
    {"DeviceResult_ReturnPinEntryResult_0x0106", "0106"},
    {"HostAck_ReturnPinEntryResult_0x8107", "8107"},
    {"DeviceResult_ReturnPinEntryResult_0x0210", "0210"},
    {"HostAck_ReturnPinEntryResult_0x8211", "8211"},
    {"DeviceCmd_RequestFinalConfirm_0x0228", "0228"},
    {"HostAck_RequestFinalConfirm_0x8229", "8229"},
    {"HostCmd_finalConfirm_0x822A", "822A"},
    {"DeviceAck_finalConfirm_0x022B", "022B"},
    {"DeviceCmd_RequestVerifyID_0x0232", "0232"},
    {"HostAck_RequestVerifyID_0x8233", "8233"},
    {"HostResult_VerifyID_0x822C", "822C"},
    {"DeviceAck_VerifyID_0x022D", "022D"},
    {"HostCmd_CheckServerConnectivity_0xXXXX", "0000"},
    {"DeviceCmd_LargeEmvData_0x0248", "0248"},
    {"HostAck_LargeEmvData_0x8249", "8249"},
    {"HostCmd_sendOnlineProcessResult_0x8218", "8218"},
    {"DeviceAck_sendOnlineProcessResult_0x0219", "0219"},
    {"DeviceCmd_ReturnTransactionResult_0x0226", "0226"},
    {"HostAck_ReturnTransactionResult_0x8227", "8227"},
    {"HostCmd_OTA_GenericCmd_0x8300", "8300"},
    {"DeviceResult_OTA_GenericCmd_0x0301", "0301"},
    {"HostCmd_Echo_0x800E", "800E"},
    {"DeviceResult_Echo_0x000F", "000F"},
    {"HostCmd_GetPhoneNumber_0x823A", "823A"},
    {"DeviceAck_GetPhoneNumber_0x023B", "023B"},
    {"DeviceResult_GetPhoneNumber_0x023C", "023C"},
    {"HostAck_GetPhoneNumber_0x823D", "823D"},
    {"HostCmd_StartPrintMode_0x8108", "8108"},
    {"DeviceAck_StartPrintMode_0x0109", "0109"},
    {"DeviceCmd_DeviceRequestPrintData_0x010A", "010A"},
    {"HostAck_DeviceRequestPrintData_0x810B", "810B"},
    {"HostCmd_SendPrintData_0x8116", "8116"},
    {"DeviceAck_SendPrintData_0x0117", "0117"},
    {"DeviceCmd_PrintResult_0x010C", "010C"},
    {"HostAck_PrintResult_0x810D", "810D"},
    {"DeviceCmd_PrintDataEnd_0x0118", "0118"},
    {"HostAck_PrintDataEnd_0x8119", "8119"},
    {"HostCmd_APDU_PowerOnIcc_0x8250", "8250"},
    {"DeviceResult_APDU_PowerOnIcc_0x0251", "0251"},
    {"HostCmd_APDU_PowerOfIcc_0x8252", "8252"},
    {"DeviceResult_APDU_PowerOffIcc_0x0253", "0253"},
    {"HostCmd_APDU_ExchangeCommand_0x8254", "8254"},
    {"DeviceResult_APDU_ExchangeCommand_0x0255", "0255"},
    {"HostCmd_EncryptPin_0x8236", "8236"},
    {"DeviceResult_EncryptPin_0x0237", "0237"},
    {"HostCmd_EncryptData_0x810E", "810E"},
    {"DeviceAck_EncryptData_0x010F", "010F"},
    {"DeviceResult_EncryptData_0x0112", "0112"},
    {"HostAck_EncryptData_0x8113", "8113"},
    {"HostCmd_InjectSessionKey_0x8306", "8306"},
    {"DeviceResult_InjectSessionKey_0x0307", "0307"},
    {"HostCmd_InjectMasterKey_SetTSK_0x8C32", "8C32"},
    {"DeviceResult_InjectMasterKey_SetTSK_0x0C33", "0C33"},
    {"HostCmd_InjectMasterKey_SetTKEK_0x8C36", "8C36"},
    {"DeviceResult_InjectMasterKey_SetTKEK_0x0C37", "0C37"},
    {"HostCmd_InjectMasterKey_SetTCMACK_0x8C3A", "8C3A"},
    {"DeviceResult_InjectMasterKey_SetTCMACK_0x0C3B", "0C3B"},
    {"HostCmd_InjectMasterKey_InjectKeybundle_0x8C3E", "8C3E"},
    {"DeviceResult_InjectMasterKey_InjectKeybundle_0x0C3F", "0C3F"},
    {"HostCmd_ReadTerminalSetting_0x8270", "8270"},
    {"DeviceResult_ReadTerminalSetting_0x0271", "0271"},
    {"HostCmd_UpdateTerminalSetting_0x8272", "8272"},
    {"DeviceResult_UpdateTerminalSetting_0x0273", "0273"},
    {"HostCmd_zozovExchangeApdu_0x8234", "8234"},
    {"DeviceResult_zozovExchangeApdu_0x0235", "0235"},
    {"HostCmd_NFC_PowerOnNfc_0x8260", "8260"},
    {"DeviceResult_NFC_PowerOnNfc_0x0261", "0261"},
    {"HostCmd_NFC_PowerOfNfc_0x8262", "8262"},
    {"DeviceResult_NFC_PowerOffNfc_0x0263", "0263"},
    {"HostCmd_NFC_ExchangeCommand_0x8264", "8264"},
    {"DeviceResult_NFC_ExchangeCommand_0x0265", "0265"},
    {"HostCmd_CAPK_getCAPKList_0x8280", "8280"},
    {"DeviceResult_CAPK_getCAPKList_0x0281", "0281"},
    {"HostCmd_CAPK_getCAPKDetail_0x8282", "8282"},
    {"DeviceResult_CAPK_getCAPKDetail_0x0283", "0283"},
    {"HostCmd_CAPK_findCAPKLocation_0x8284", "8284"},
    {"DeviceResult_CAPK_findCAPKLocation_0x0285", "0285"},
    {"HostCmd_CAPK_updateCAPK_0x8286", "8286"},
    {"DeviceResult_CAPK_updateCAPK_0x0287", "0287"},
    {"HostCmd_CAPK_getEmvReportList_0x8288", "8288"},
    {"DeviceResult_CAPK_getEmvReportList_0x0289", "0289"},
    {"HostCmd_CAPK_getEmvReport_0x828A", "828A"},
    {"DeviceResult_CAPK_getEmvReport_0x028B", "028B"},
    {"HostCmd_VerifySessionToken_0x802E", "802E"},
    {"DeviceAck_VerifySessionToken_0x002F", "002F"},
    {"HostCmd_HostRequestEnableBluetooth_0x8032", "8032"},
    {"DeviceAck_HostRequestEnableBluetooth_0x0033", "0033"},
  };
  // Returned by reference to the one static vector, so callers can keep the reference and iterate
  // it without copying.
  return kRows;
}

// Made on the first call. Every later call returns the same pointer.
std::shared_ptr<VevErariz_FormatProtocol> VevErariz_FormatProtocol::sharedInstance() {
  // Immutable, so one instance for the life of the process needs no reset.
  static const auto instance = std::make_shared<VevErariz_FormatProtocol>();
  return instance;
}

Dictionary VevErariz_FormatProtocol::GetCmdSetDict() const {
  Dictionary d;
  // Reserves room for every row before appending, so the dictionary is filled in table order
  // without growing step by step.
  d.reserve(rows().size());
  for (const auto& [name, code] : rows()) d.appendNew(std::string(name), std::string(code));
  return d;
}

// A linear scan with an exact text comparison. "822E" gives "HostCmd_GetEmvCardData_0x822E", while
// lower-case "822e" matches no row and yields the empty string.
std::string VevErariz_FormatProtocol::getCommandNameByCommandID(std::string_view code) const {
  for (const auto& [name, c] : rows())
    if (c == code) return std::string(name);
  return {};
}

// Also an exact, case-sensitive scan. "HostCmd_Echo_0x800E" gives "800E", and any name not spelled
// exactly as in the table gives "".
std::string VevErariz_FormatProtocol::getCommandIDByName(std::string_view name) const {
  for (const auto& [n, c] : rows())
    if (n == name) return std::string(c);
  return {};
}

std::optional<Bytes> VevErariz_FormatProtocol::getTlvData(std::string_view tagHex, const Value& value) {
  Bytes data;
  // Hex text is cut to an even length before conversion, so "0A1" becomes "0A" and yields the
  // single byte 0A. An empty string skips the conversion and gives no value bytes, which later
  // encodes as length 00.
  if (const auto* s = value.string())
    data = s->empty() ? Bytes{} : GA_TransportToolbox::hexStringToBytes(s->substr(0, s->size() / 2 * 2));
  else if (const auto* b = value.bytes())
    data = *b;
  else
    return std::nullopt;
  // Empty tag text writes no tag bytes, so the item then starts directly with its length.
  Bytes out = tagHex.empty() ? Bytes{} : GA_TransportToolbox::hexStringToBytes(tagHex);
  const size_t n = data.size();
  // The length form is chosen by the value's byte count. 5 bytes gives 05, 200 bytes gives 81 C8,
  // and 300 bytes falls to the last branch and gives 82 01 2C.
  if (n <= 126) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n >= 128 && n <= 255) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    // Writes the high byte first, then the low byte. Each cast keeps only the low 8 bits of what
    // it is given.
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  // The result is tag, then length, then value. For example, tag "9F02" with the 12-character text
  // "000000001000" gives 9F 02 06 00 00 00 00 10 00.
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::string VevErariz_FormatProtocol::getTagIdByTagName(std::string_view name) {
  // Looks the name up directly as a key of the transport's custom tag dictionary and returns the
  // tag ID stored under it, as text.
  return GA_TransportToolbox::getCustomTagDict().get(name).asString();
}

std::string VevErariz_FormatProtocol::getTagNameByTagID(std::string_view tagId) {
  // The reverse lookup has to walk every entry, comparing each stored ID as text. The first match
  // wins, and an ID that appears nowhere gives "".
  for (const auto& [name, id] : GA_TransportToolbox::getCustomTagDict())
    if (id.asString() == tagId) return name;
  return {};
}

Dictionary VevErariz_FormatProtocol::getTlvDictWithKeyName(const Dictionary& tagDict) {
  Dictionary out;
  // Each tag-ID key is replaced by its name through getTagNameByTagID. A tag with no name there is
  // written under the empty-string key instead.
  for (const auto& [tag, value] : tagDict) out.set(getTagNameByTagID(tag), value);
  return out;
}
