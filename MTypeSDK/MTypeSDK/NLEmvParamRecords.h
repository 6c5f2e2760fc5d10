#pragma once
// The EMV parameters the terminal loads into the reader (CA public keys,
// per-application parameters, the terminal configuration) and the card data
// it reads back, as tag-defined records (NLEmvPackager.h). Fields stand in
// declaration order, which is their packing order.

#include <cstdint>
#include <memory>
#include <string>

#include "MTypeSDK/MTypeSDK/NLEmvPackager.h"
#include "platform/foundation/value.h"

// One certification-authority public key (command 1C01).
class NLCAPublicKey : public NLAbstractEmvPackage {
 public:
  platform::Bytes rid;                  // 9F06, set by the command that loads the key
  int32_t index = 0;                    // 9F22
  std::string expirationDate;           // DF05, "yyyyMMdd"
  int32_t hashAlgorithmIndicator = 0;   // DF06
  int32_t publicKeyAlgorithmIndicator = 0;  // DF07
  platform::Bytes modulus;              // DF02
  platform::Bytes exponent;             // DF04
  platform::Bytes sha1CheckSum;         // DF03

  static std::shared_ptr<NLCAPublicKey> initWithIndex(int32_t index, int32_t hashAlgorithmIndicator,
                                                      int32_t publicKeyAlgorithmIndicator, platform::Bytes modulus,
                                                      platform::Bytes exponent, platform::Bytes sha1CheckSum,
                                                      std::string expirationDateString);
  // The date as "yyyyMMdd" in the device's time zone.
  static std::shared_ptr<NLCAPublicKey> initWithIndex(int32_t index, int32_t hashAlgorithmIndicator,
                                                      int32_t publicKeyAlgorithmIndicator, platform::Bytes modulus,
                                                      platform::Bytes exponent, platform::Bytes sha1CheckSum,
                                                      const platform::Date& expirationDate);
  // "CA Public Key:[KeySize: 1024-bit,Exponent:...,Modulus:...,Checksum:...]"
  std::string description() const;

  NL_DECLARE_EMV_RECORD(NLCAPublicKey)
};

// One application's terminal parameters (command 1C02). The 64-bit fields
// pack as integers but can never be set from bytes.
class NLAIDConfig : public NLAbstractEmvPackage {
 public:
  platform::Bytes aid;                                    // 9F06
  int64_t appSelectIndicator = 0;                         // DF01
  platform::Bytes appVersionNumberTerminal;               // 9F09
  platform::Bytes tacDefault;                             // DF11
  platform::Bytes tacOnLine;                              // DF12
  platform::Bytes tacDenial;                              // DF13
  platform::Bytes terminalFloorLimit;                     // 9F1B
  platform::Bytes thresholdValueForBiasedRandomSelection;  // DF15
  int64_t maxTargetPercentageForBiasedRandomSelection = 0;  // DF16
  int64_t targetPercentageForRandomSelection = 0;         // DF17
  platform::Bytes defaultDDOL;                            // DF14
  int64_t onLinePinCapability = 0;                        // DF18
  platform::Bytes ecTransLimit;                           // 9F7B
  platform::Bytes nciccOffLineFloorLimit;                 // DF19
  platform::Bytes nciccTransLimit;                        // DF20
  platform::Bytes nciccCVMLimit;                          // DF21
  int64_t ecCapability = 0;                               // DF24
  int64_t coreConfigType = 0;                             // DF25
  int32_t transactionType = 0;                            // 9C

  NL_DECLARE_EMV_RECORD(NLAIDConfig)
};

// The terminal's EMV configuration (command 1C03).
class NLTerminalConfig : public NLAbstractEmvPackage {
 public:
  platform::Bytes trmnlICSConfig;                 // DF7A
  int32_t terminalType = 0;                       // 9F35
  platform::Bytes terminalCapabilities;           // 9F33
  platform::Bytes additionalTerminalCapabilities;  // 9F40
  int32_t pointOfServiceEntryMode = 0;            // 9F39
  std::string acquirerIdentifier;                 // 9F01
  std::string merchantCategryCode;                // 9F15
  std::string merchantIdentifier;                 // 9F16, exactly 15 bytes
  std::string transactionCurrencyCode;            // 5F2A
  std::string transactionCurrencyExp;             // 5F36
  std::string transationReferenceCurrencyCode;    // 9F3C
  std::string transationReferenceCurrencyExp;     // 9F3D
  platform::Bytes terminalCountryCode;            // 9F1A
  std::string interfaceDeviceSerialNumber;        // 9F1E, exactly 8 bytes
  std::string terminalIdentification;             // 9F1C, exactly 8 bytes
  platform::Bytes defaultTDOL;                    // DF45
  uint8_t aidPartlyMatchSupported = 0;            // DF01
  platform::Bytes fallbackPosentry;               // DF40

  NL_DECLARE_EMV_RECORD(NLTerminalConfig)
};

// Card data read through the reader's EMV kernel.
class NLEmvCardInfo : public NLAbstractEmvPackage {
 public:
  std::string cardNo;                          // 5A
  std::string interface_device_serial_number;  // 9F1E
  std::string card_sequence_number;            // 5F34
  std::string cardExpirationDate;              // 5F24
  std::string cardBalance;                     // 9F79

  static std::shared_ptr<NLEmvCardInfo> initWithCardNo(std::string cardNo, std::string interfaceDeviceSerialNumber,
                                                       std::string cardSequenceNumber,
                                                       std::string cardExpirationDate);

  NL_DECLARE_EMV_RECORD(NLEmvCardInfo)
};
