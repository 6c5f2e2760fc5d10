/*
 * Registers four transaction-time EMV records with the reflection macro and maps their fields to
 * EMV tags. The records are a step context carrying amounts, transaction type and kernel flags, a
 * wide result record of card, terminal and issuer data, a second-issuance request holding the
 * issuer's answer, and a short qPBOC input. Each map is a function-local static, built on the
 * first call and returned by reference. NLEmvTransInfo adds two helpers that read its byte fields
 * after they are filled. NLSecondIssuanceRequest also supplies an explicit ordered list of its
 * field names alongside its map.
 */
#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"

namespace {

using nlemv::tagged;

}  // namespace

// --- NLEmvTransContext ----------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLEmvTransContext, NLAbstractEmvPackage,
    .field("amountAuthorisedNumeric", &NLEmvTransContext::amountAuthorisedNumeric)
    .field("amountOtherNumeric", &NLEmvTransContext::amountOtherNumeric)
    .field("transactionType", &NLEmvTransContext::transactionType)
    .field("innerTransactionType", &NLEmvTransContext::innerTransactionType)
    .field("mediaType", &NLEmvTransContext::mediaType)
    .field("pbocTransStep", &NLEmvTransContext::pbocTransStep)
    .field("forceOnline", &NLEmvTransContext::forceOnline)
    .field("acctSelectedIndicator", &NLEmvTransContext::acctSelectedIndicator)
    .field("onlinePinParams", &NLEmvTransContext::onlinePinParams)
    .field("tagsRequired", &NLEmvTransContext::tagsRequired))

const NLEmvTagDefineds& NLEmvTransContext::emvTagDefineds() {
  // Every one of the ten registered fields has a key here. 9F02, 9C, DF7C and DF35 also key
  // NLQpbocInputInfo's smaller record, under the same field names.
  static const NLEmvTagDefineds map = {
      {"amountAuthorisedNumeric", tagged(0x9F02)},
      {"amountOtherNumeric", tagged(0x9F03)},
      {"transactionType", tagged(0x9C)},
      {"innerTransactionType", tagged(0xDF7C)},
      {"mediaType", tagged(0xDF70)},
      {"pbocTransStep", tagged(0xDF71)},
      {"forceOnline", tagged(0xDF72)},
      {"acctSelectedIndicator", tagged(0xDF73)},
      {"onlinePinParams", tagged(0xDF74)},
      {"tagsRequired", tagged(0xDF35)},
  };
  return map;
}

// --- NLEmvTransInfo --------------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLEmvTransInfo, NLAbstractEmvPackage,
    .field("cardNo", &NLEmvTransInfo::cardNo)
    .field("interface_device_serial_number", &NLEmvTransInfo::interface_device_serial_number)
    .field("cardSequenceNumber", &NLEmvTransInfo::cardSequenceNumber)
    .field("cardExpirationDate", &NLEmvTransInfo::cardExpirationDate)
    .field("appCryptogram", &NLEmvTransInfo::appCryptogram)
    .field("executeRslt", &NLEmvTransInfo::executeRslt)
    .field("cryptogramInformationData", &NLEmvTransInfo::cryptogramInformationData)
    .field("issuerApplicationData", &NLEmvTransInfo::issuerApplicationData)
    .field("unpredictableNumber", &NLEmvTransInfo::unpredictableNumber)
    .field("appTransactionCounter", &NLEmvTransInfo::appTransactionCounter)
    .field("terminalVerificationResults", &NLEmvTransInfo::terminalVerificationResults)
    .field("transactionDate", &NLEmvTransInfo::transactionDate)
    .field("transactionType", &NLEmvTransInfo::transactionType)
    .field("amountAuthorisedNumeric", &NLEmvTransInfo::amountAuthorisedNumeric)
    .field("transactionCurrencyCode", &NLEmvTransInfo::transactionCurrencyCode)
    .field("applicationInterchangeProfile", &NLEmvTransInfo::applicationInterchangeProfile)
    .field("terminalCountryCode", &NLEmvTransInfo::terminalCountryCode)
    .field("amountOtherNumeric", &NLEmvTransInfo::amountOtherNumeric)
    .field("additionalTerminalCapabilities", &NLEmvTransInfo::additionalTerminalCapabilities)
    .field("ecIssuerAuthorizationCode", &NLEmvTransInfo::ecIssuerAuthorizationCode)
    .field("cvmRslt", &NLEmvTransInfo::cvmRslt)
    .field("terminalType", &NLEmvTransInfo::terminalType)
    .field("dedicatedFileName", &NLEmvTransInfo::dedicatedFileName)
    .field("appVersionNumberTerminalData", &NLEmvTransInfo::appVersionNumberTerminalData)
    .field("transactionSequenceCounter", &NLEmvTransInfo::transactionSequenceCounter)
    .field("issuerAuthenticationData", &NLEmvTransInfo::issuerAuthenticationData)
    .field("issuerScriptTemplate1", &NLEmvTransInfo::issuerScriptTemplate1)
    .field("issuerScriptTemplate2", &NLEmvTransInfo::issuerScriptTemplate2)
    .field("scriptExecuteRslt", &NLEmvTransInfo::scriptExecuteRslt)
    .field("cardProductIdatification", &NLEmvTransInfo::cardProductIdatification)
    .field("authorisationResponseCode", &NLEmvTransInfo::authorisationResponseCode)
    .field("chipSerialNo", &NLEmvTransInfo::chipSerialNo)
    .field("sessionKeyData", &NLEmvTransInfo::sessionKeyData)
    .field("terminalReadingTime", &NLEmvTransInfo::terminalReadingTime)
    .field("onLinePin", &NLEmvTransInfo::onLinePin)
    .field("pbocCardFunds", &NLEmvTransInfo::pbocCardFunds)
    .field("qpbocCardFunds", &NLEmvTransInfo::qpbocCardFunds)
    .field("terminal_capabilities", &NLEmvTransInfo::terminal_capabilities)
    .field("inner_transaction_type", &NLEmvTransInfo::inner_transaction_type)
    .field("track_2_eqv_data", &NLEmvTransInfo::track_2_eqv_data)
    .field("aid_card", &NLEmvTransInfo::aid_card)
    .field("transaction_time", &NLEmvTransInfo::transaction_time)
    .field("errorcode", &NLEmvTransInfo::errorcode)
    .field("point_of_service_entry_mode", &NLEmvTransInfo::point_of_service_entry_mode)
    .field("transaction_status_information", &NLEmvTransInfo::transaction_status_information)
    .field("app_preferred_name", &NLEmvTransInfo::app_preferred_name)
    .field("application_label", &NLEmvTransInfo::application_label)
    .field("encrypt_data", &NLEmvTransInfo::encrypt_data)
    .field("ksn", &NLEmvTransInfo::ksn)
    .field("e_cash_details", &NLEmvTransInfo::e_cash_details))

const NLEmvTagDefineds& NLEmvTransInfo::emvTagDefineds() {
  // Keys must match the registered field names exactly, including the mix of camelCase and
  // snake_case spellings such as interface_device_serial_number next to cardSequenceNumber.
  static const NLEmvTagDefineds map = {
      {"cardNo", tagged(0x5A)},
      {"interface_device_serial_number", tagged(0x9F1E)},
      {"cardSequenceNumber", tagged(0x5F34)},
      {"cardExpirationDate", tagged(0x5F24)},
      {"appCryptogram", tagged(0x9F26)},
      {"executeRslt", tagged(0xDF75)},
      {"cryptogramInformationData", tagged(0x9F27)},
      {"issuerApplicationData", tagged(0x9F10)},
      {"unpredictableNumber", tagged(0x9F37)},
      {"appTransactionCounter", tagged(0x9F36)},
      {"terminalVerificationResults", tagged(0x95)},
      {"transactionDate", tagged(0x9A)},
      {"transactionType", tagged(0x9C)},
      {"amountAuthorisedNumeric", tagged(0x9F02)},
      {"transactionCurrencyCode", tagged(0x5F2A)},
      {"applicationInterchangeProfile", tagged(0x82)},
      {"terminalCountryCode", tagged(0x9F1A)},
      {"amountOtherNumeric", tagged(0x9F03)},
      {"additionalTerminalCapabilities", tagged(0x9F40)},
      {"ecIssuerAuthorizationCode", tagged(0x9F74)},
      {"cvmRslt", tagged(0x9F34)},
      {"terminalType", tagged(0x9F35)},
      {"dedicatedFileName", tagged(0x84)},
      {"appVersionNumberTerminalData", tagged(0x9F09)},
      {"transactionSequenceCounter", tagged(0x9F41)},
      {"issuerAuthenticationData", tagged(0x91)},
      {"issuerScriptTemplate1", tagged(0x71)},
      {"issuerScriptTemplate2", tagged(0x72)},
      {"scriptExecuteRslt", tagged(0xDF31)},
      {"cardProductIdatification", tagged(0x9F63)},
      {"authorisationResponseCode", tagged(0x8A)},
      {"chipSerialNo", tagged(0xDF32)},
      {"sessionKeyData", tagged(0xDF33)},
      {"terminalReadingTime", tagged(0xDF34)},
      {"onLinePin", tagged(0xDF36)},
      {"pbocCardFunds", tagged(0x9F79)},
      {"terminal_capabilities", tagged(0x9F33)},
      {"inner_transaction_type", tagged(0xDF7C)},
      {"track_2_eqv_data", tagged(0x57)},
      {"aid_card", tagged(0x4F)},
      {"transaction_time", tagged(0x9F21)},
      {"errorcode", tagged(0xDF76)},
      {"point_of_service_entry_mode", tagged(0x9F39)},
      {"transaction_status_information", tagged(0x9B)},
      {"app_preferred_name", tagged(0x9F12)},
      {"application_label", tagged(0x50)},
      {"encrypt_data", tagged(0xDF78)},
      {"ksn", tagged(0xDF79)},
      {"e_cash_details", tagged(0xDF77)},
  };
  return map;
}

// Unpacks the whole 9F09 buffer, from offset 0 through its full length, as one integer; the tag
// table fixes 9F09 at 2 bytes. The last argument, true, is passed through unchanged to
// NLISOUtils::unPackIntFromBytes.
int32_t NLEmvTransInfo::appVersionNumberTerminal() const {
  const auto& data = appVersionNumberTerminalData;
  // The size is narrowed to int32_t for the helper. An empty buffer is passed as a zero length.
  return NLISOUtils::unPackIntFromBytes(data, 0, static_cast<int32_t>(data.size()), true);
}

bool NLEmvTransInfo::isRequestOnlineCancel() const {
  // Tests bit 0x08 of the third TVR byte (index 2). A TVR of 00 00 08 00 00 gives true, and 00 00
  // 80 00 00 gives false. A TVR shorter than three bytes, including an empty one, gives false
  // without indexing.
  return terminalVerificationResults.size() >= 3 && (terminalVerificationResults[2] & 0x08) != 0;
}

// --- NLSecondIssuanceRequest ------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLSecondIssuanceRequest, NLAbstractEmvPackage,
    .field("authorisationResponseCode", &NLSecondIssuanceRequest::authorisationResponseCode)
    .field("issuerScriptTemplate1", &NLSecondIssuanceRequest::issuerScriptTemplate1)
    .field("issuerScriptTemplate2", &NLSecondIssuanceRequest::issuerScriptTemplate2)
    .field("issuerAuthenticationData", &NLSecondIssuanceRequest::issuerAuthenticationData))

const NLEmvTagDefineds& NLSecondIssuanceRequest::emvTagDefineds() {
  // The four tags 8A, 71, 72 and 91 also appear in NLEmvTransInfo's map under the same field
  // names.
  static const NLEmvTagDefineds map = {
      {"authorisationResponseCode", tagged(0x8A)},
      {"issuerScriptTemplate1", tagged(0x71)},
      {"issuerScriptTemplate2", tagged(0x72)},
      {"issuerAuthenticationData", tagged(0x91)},
  };
  return map;
}

const std::vector<std::string>& NLSecondIssuanceRequest::emvTagFields() {
  // Lists the same four names, in the same order, as the class registration and the tag map, so
  // the order of tags is 8A, 71, 72 and then 91. A field added to the class has to be added here
  // as well as in the map.
  static const std::vector<std::string> fields = {"authorisationResponseCode", "issuerScriptTemplate1",
                                                  "issuerScriptTemplate2", "issuerAuthenticationData"};
  return fields;
}

// --- NLQpbocInputInfo ---------------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLQpbocInputInfo, NLAbstractEmvPackage,
    .field("amountAuthorisedNumeric", &NLQpbocInputInfo::amountAuthorisedNumeric)
    .field("transactionType", &NLQpbocInputInfo::transactionType)
    .field("innerTransactionType", &NLQpbocInputInfo::innerTransactionType)
    .field("tagsRequired", &NLQpbocInputInfo::tagsRequired))

const NLEmvTagDefineds& NLQpbocInputInfo::emvTagDefineds() {
  // This is a subset of NLEmvTransContext's tags, with the same field names. There is no
  // amountOtherNumeric, mediaType or kernel flag fields here.
  static const NLEmvTagDefineds map = {
      {"amountAuthorisedNumeric", tagged(0x9F02)},
      {"transactionType", tagged(0x9C)},
      {"innerTransactionType", tagged(0xDF7C)},
      {"tagsRequired", tagged(0xDF35)},
  };
  return map;
}
