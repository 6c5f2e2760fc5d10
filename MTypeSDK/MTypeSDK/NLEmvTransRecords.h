#pragma once
// The records exchanged with the reader's EMV kernel during a transaction:
// the step context (1C05), the kernel's answers (1C05, 1C06, 1C04, 1C08), the
// issuer's answer handed back to the card (1C06), the contactless input (1C08)
// and the online PIN configuration the EMV module keeps.
//
// Unpacking an answer into a record that already holds one appends the
// answer's elements to its external list after the earlier ones and
// overwrites the fields. So after the second issuance an NLEmvTransInfo holds
// the second answer's values in its fields, while its external list (which
// field 55 is built from) still answers the first answer's value for a tag
// both answers carry: field 55 carries what the card produced in the step
// that went online.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLEmvPackager.h"
#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"

// The context of one standard-process step.
class NLEmvTransContext : public NLAbstractEmvPackage {
 public:
  std::string amountAuthorisedNumeric;  // 9F02, fen as decimal digits
  std::string amountOtherNumeric;       // 9F03
  int32_t transactionType = 0;          // 9C
  int32_t innerTransactionType = 0;     // DF7C
  int32_t mediaType = 0;                // DF70: 0 contact, 1 contactless
  int32_t pbocTransStep = 0;            // DF71
  int32_t forceOnline = 0;              // DF72
  int32_t acctSelectedIndicator = 0;    // DF73
  platform::Bytes onlinePinParams;      // DF74
  platform::Bytes tagsRequired;         // DF35, tags concatenated

  NL_DECLARE_EMV_RECORD(NLEmvTransContext)
};

// The kernel's answer, and the context the listener receives.
class NLEmvTransInfo : public NLAbstractEmvPackage {
 public:
  std::string cardNo;                          // 5A
  std::string interface_device_serial_number;  // 9F1E
  std::string cardSequenceNumber;              // 5F34
  std::string cardExpirationDate;              // 5F24
  platform::Bytes appCryptogram;               // 9F26
  int32_t executeRslt = 0;                     // DF75
  uint8_t cryptogramInformationData = 0;       // 9F27
  platform::Bytes issuerApplicationData;       // 9F10
  platform::Bytes unpredictableNumber;         // 9F37
  platform::Bytes appTransactionCounter;       // 9F36
  platform::Bytes terminalVerificationResults;  // 95
  std::string transactionDate;                 // 9A
  int32_t transactionType = 0;                 // 9C
  std::string amountAuthorisedNumeric;         // 9F02
  std::string transactionCurrencyCode;         // 5F2A
  platform::Bytes applicationInterchangeProfile;  // 82
  std::string terminalCountryCode;             // 9F1A
  std::string amountOtherNumeric;              // 9F03
  platform::Bytes additionalTerminalCapabilities;  // 9F40
  platform::Bytes ecIssuerAuthorizationCode;   // 9F74
  platform::Bytes cvmRslt;                     // 9F34
  std::string terminalType;                    // 9F35
  platform::Bytes dedicatedFileName;           // 84
  platform::Bytes appVersionNumberTerminalData;  // 9F09
  platform::Bytes transactionSequenceCounter;  // 9F41
  platform::Bytes issuerAuthenticationData;    // 91
  platform::Bytes issuerScriptTemplate1;       // 71
  platform::Bytes issuerScriptTemplate2;       // 72
  platform::Bytes scriptExecuteRslt;           // DF31
  platform::Bytes cardProductIdatification;    // 9F63
  std::string authorisationResponseCode;       // 8A
  platform::Bytes chipSerialNo;                // DF32
  platform::Bytes sessionKeyData;              // DF33
  std::string terminalReadingTime;             // DF34
  platform::Bytes onLinePin;                   // DF36
  std::string pbocCardFunds;                   // 9F79
  std::string qpbocCardFunds;                  // no tag: never filled from an answer
  platform::Bytes terminal_capabilities;       // 9F33
  platform::Bytes inner_transaction_type;      // DF7C
  platform::Bytes track_2_eqv_data;            // 57
  platform::Bytes aid_card;                    // 4F
  std::string transaction_time;                // 9F21
  platform::Bytes errorcode;                   // DF76
  std::string point_of_service_entry_mode;     // 9F39
  platform::Bytes transaction_status_information;  // 9B
  std::string app_preferred_name;              // 9F12
  std::string application_label;               // 50
  platform::Bytes encrypt_data;                // DF78
  platform::Bytes ksn;                         // DF79
  platform::Bytes e_cash_details;              // DF77

  // The terminal's application version as one big-endian number: 0 for no
  // bytes, -1 for five or more.
  int32_t appVersionNumberTerminal() const;
  bool isCancel() const { return executeRslt == 252; }
  // Bit 08 of the third byte of the terminal verification results.
  bool isRequestOnlineCancel() const;

  NL_DECLARE_EMV_RECORD(NLEmvTransInfo)
};

// The issuer's answer handed back to the card.
class NLSecondIssuanceRequest : public NLAbstractEmvPackage {
 public:
  std::string authorisationResponseCode;    // 8A, two characters
  platform::Bytes issuerScriptTemplate1;     // 71
  platform::Bytes issuerScriptTemplate2;     // 72
  platform::Bytes issuerAuthenticationData;  // 91

  static const std::vector<std::string>& emvTagFields();
  const std::vector<std::string>* classEmvTagFields() const override { return &emvTagFields(); }

  NL_DECLARE_EMV_RECORD(NLSecondIssuanceRequest)
};

// The input of the contactless process (1C08).
class NLQpbocInputInfo : public NLAbstractEmvPackage {
 public:
  std::string amountAuthorisedNumeric;  // 9F02
  int32_t transactionType = 0;          // 9C
  int32_t innerTransactionType = 0;     // DF7C
  platform::Bytes tagsRequired;         // DF35

  NL_DECLARE_EMV_RECORD(NLQpbocInputInfo)
};

// The online PIN parameters (not tag-defined): the controller turns them into
// the context's PIN parameter block.
class NLOnlinePinConfig {
 public:
  std::shared_ptr<NLWorkingKey> workingKey;
  int32_t pinManageType = 0;   // 0, 1 or 2
  int32_t inputMaxLen = 0;
  platform::Bytes pinPadding;  // 10 bytes; empty counts as ten zero bytes
  bool isEnterEnabled = false;
  int32_t timeout = -1;        // seconds
  std::string displayContent;
};
