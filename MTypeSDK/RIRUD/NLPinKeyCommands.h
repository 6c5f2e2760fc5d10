#pragma once
// PIN entry (1A01, 1A16, 1A19), key loading (1A02, 1A05, 1A17, 1A18) and the
// cipher and MAC commands (1A03, 1A04, 1A08) of the reader's PIN pad.
//
// A command made with a working key sends the key's slot always and its
// cipher text only when the key travels with the command (an empty field,
// 00 00, tells the reader to use the key it holds in that slot).
//
// The factories answer nullptr, after pushing the -106 error with the field's
// label, when an argument cannot be encoded at all (an account number that is
// not ASCII where the reader takes it as ASCII): a field that would go out
// empty is never sent. Values too long for their fields are refused when the
// command is encoded (NLPayloadSerializer.h), so nothing is sent either.
//
// Clear PINs and key material: these commands answer carriesSecrets(), so the
// link never shows their bodies and overwrites body, frame and the command's
// own copies once the exchange is over. A command is for one invocation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// --- PIN entry ---------------------------------------------------------------

// 1A01: the cardholder types the PIN on the reader's keypad.
class NLCmdStartStandardPinInputResponse : public NLAbstractSuccessResponse {
 public:
  int32_t returnKey = 0;      // function key that ended the entry; 6 = cancel
  int32_t cypherLength = 0;   // digits entered
  platform::Bytes encryptPinBlock;
  platform::Bytes ksn;
  NL_DECLARE_FIELDS(NLCmdStartStandardPinInputResponse)
};
class NLCmdStartStandardPinInput : public NLAbortableDeviceCommand {
 public:
  // Account input type 0: the account's ASCII characters; 1: a hash given as
  // hexadecimal digits; 2, 3 and others: no account (sent as 20 x 46).
  static std::shared_ptr<NLCmdStartStandardPinInput> initCmdStartStandardPinInputWithWk(
      const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
      int32_t inputMaxLen, const platform::Bytes& pinPadding, bool isEnterEnabled, const std::string& displayContent,
      int32_t timeout);

  int32_t keyIndex = 0;
  int32_t pinManageType = 0;
  int32_t acctInputType = 0;
  platform::Bytes acctSymbol;
  platform::Bytes wkBody;
  int32_t inputMaxLen = 0;
  platform::Bytes pinPadding;
  bool isEnterEnabled = false;
  int32_t timeout = 0;  // seconds, one byte
  std::string displayContent;

  std::shared_ptr<NLDeviceCommand> abortCommand() const override;
  NL_DECLARE_COMMAND(NLCmdStartStandardPinInput)
};

// 1A16, long form: a PIN typed elsewhere, enciphered by the reader.
class NLCmdPinInputWithoutKeyboardResponse : public NLAbstractSuccessResponse {
 public:
  int32_t status = 0;  // 0 when a PIN block was made
  platform::Bytes encryptPinBlock;
  platform::Bytes ksn;
  NL_DECLARE_FIELDS(NLCmdPinInputWithoutKeyboardResponse)
};
class NLCmdPinInputWithoutKeyboard : public NLAbortableDeviceCommand {
 public:
  // Account input types 0 and 2: ASCII characters; 1: hexadecimal digits;
  // others: no account (20 x 46).
  static std::shared_ptr<NLCmdPinInputWithoutKeyboard> initCmdStartStandardPinInputWithWk(
      const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
      int32_t inputMaxLen, const platform::Bytes& pinPadding, const platform::Bytes& pin);

  int32_t keyIndex = 0;
  int32_t pinManageType = 0;
  int32_t acctInputType = 0;
  platform::Bytes acctSymbol;
  platform::Bytes wkBody;
  int32_t inputMaxLen = 0;
  platform::Bytes pinPadding;
  platform::Bytes plainPin;

  std::shared_ptr<NLDeviceCommand> abortCommand() const override;
  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override;
  NL_DECLARE_COMMAND(NLCmdPinInputWithoutKeyboard)
};

// 1A16, short form: no length limit or additional input, a variable account.
class NLCmdPinInputWithoutKeyboardNewResponse : public NLAbstractSuccessResponse {
 public:
  int32_t status = 0;
  platform::Bytes encryptPinBlock;
  platform::Bytes ksn;
  NL_DECLARE_FIELDS(NLCmdPinInputWithoutKeyboardNewResponse)
};
class NLCmdPinInputWithoutKeyboardNew : public NLAbortableDeviceCommand {
 public:
  static std::shared_ptr<NLCmdPinInputWithoutKeyboardNew> initCmdStartStandardPinInputWithWk(
      const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
      const platform::Bytes& pin);

  int32_t keyIndex = 0;
  int32_t pinManageType = 0;
  int32_t acctInputType = 0;
  platform::Bytes acctSymbol;
  platform::Bytes wkBody;
  platform::Bytes plainPin;

  std::shared_ptr<NLDeviceCommand> abortCommand() const override;
  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override;
  NL_DECLARE_COMMAND(NLCmdPinInputWithoutKeyboardNew)
};

// 1A19: a PIN typed elsewhere.
class NLCmdPinInputWithKeyboardlessResponse : public NLAbstractSuccessResponse {
 public:
  uint8_t readCardStatus = 0;  // 0 when a PIN block was made
  platform::Bytes pinBlock;
  platform::Bytes ksn;
  NL_DECLARE_FIELDS(NLCmdPinInputWithKeyboardlessResponse)
};
class NLCmdPinInputWithKeyboardless : public NLAbortableDeviceCommand {
 public:
  // Account input types 0 and 3: ASCII characters; 1: hexadecimal digits.
  // Any other type pushes "DeviceRTException:not support account input
  // type!..." and the command goes without account (00 00).
  static std::shared_ptr<NLCmdPinInputWithKeyboardless> initWithWorkingKey(const NLWorkingKey& wk,
                                                                           int32_t pinManageType,
                                                                           int32_t acctInputType,
                                                                           const std::string& acctSymbol,
                                                                           const platform::Bytes& pin);

  int32_t keyIndex = 0;
  int32_t pinManageType = 0;
  int32_t acctInputType = 0;
  platform::Bytes acctSymbol;
  platform::Bytes wkBody;
  platform::Bytes pin;

  std::shared_ptr<NLDeviceCommand> abortCommand() const override;
  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override;
  NL_DECLARE_COMMAND(NLCmdPinInputWithKeyboardless)
};

// --- Key loading -------------------------------------------------------------

// 1A02: a master key enciphered under a key-encryption key.
class NLCmdLoadMasterKeyResponse : public NLAbstractSuccessResponse {
 public:
  std::string answerCode;  // "00" loaded
  platform::Bytes checkvalue;  // 6 bytes
  NL_DECLARE_FIELDS(NLCmdLoadMasterKeyResponse)
};
class NLCmdLoadMasterKey : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdLoadMasterKey> initWithKEKKeyIndex(int32_t kekKeyIndex, int32_t masterKeyIndex,
                                                                 const platform::Bytes& data);

  int64_t kekKeyIndex = 0;  // value 0..3 of the key-encryption key
  int64_t masterKeyIndex = 0;
  platform::Bytes data;

  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override;
  NL_DECLARE_COMMAND(NLCmdLoadMasterKey)
};

// 1A02 with a transport key index.
class NLCmdLoadMainKeyResponse : public NLAbstractSuccessResponse {
 public:
  std::string answerCode;
  platform::Bytes checkvalue;  // 6 bytes
  NL_DECLARE_FIELDS(NLCmdLoadMainKeyResponse)
};
class NLCmdLoadMainKey : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdLoadMainKey> initWithKEKKeyIndex(int32_t kekKeyIndex, int32_t masterKeyIndex,
                                                               const platform::Bytes& data);
  static std::shared_ptr<NLCmdLoadMainKey> initWithKEKKeyIndex(int32_t kekKeyIndex, int32_t masterKeyIndex,
                                                               int32_t transportKeyIndex,
                                                               const platform::Bytes& data);

  int64_t kekKeyIndex = 0;
  int64_t masterKeyIndex = 0;
  platform::Bytes data;
  int32_t transportKeyIndex = 0;

  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override;
  NL_DECLARE_COMMAND(NLCmdLoadMainKey)
};

// 1A02 with the expected check value.
class NLCmdLoadMainKeyAndVerify : public NLCmdLoadMainKey {
 public:
  static std::shared_ptr<NLCmdLoadMainKeyAndVerify> initWithKEKKeyIndex(int32_t kekKeyIndex,
                                                                        int32_t masterKeyIndex,
                                                                        int32_t transportKeyIndex,
                                                                        const platform::Bytes& data,
                                                                        const platform::Bytes& checkValue);
  platform::Bytes checkValue;
  NL_DECLARE_COMMAND(NLCmdLoadMainKeyAndVerify)
};

// 1A05: a working key enciphered under a master key.
class NLCmdLoadWorkingKeyResponse : public NLAbstractSuccessResponse {
 public:
  std::string answerCode;
  platform::Bytes checkvalue;  // 8 bytes
  NL_DECLARE_FIELDS(NLCmdLoadWorkingKeyResponse)
};
class NLCmdLoadWorkingKey : public NLCommonDeviceCommand {
 public:
  // Type 0 track data key, 1 PIN key, 2 MAC key, 3 the reader's fourth kind.
  static std::shared_ptr<NLCmdLoadWorkingKey> initWithWorkingKey(int32_t type, int32_t mainKeyIndex,
                                                                 int32_t workingKeyIndex,
                                                                 const platform::Bytes& data);
  int32_t type = 0;
  int32_t mainKeyIndex = 0;
  int32_t workingKeyIndex = 0;
  platform::Bytes data;

  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override;
  NL_DECLARE_COMMAND(NLCmdLoadWorkingKey)
};

class NLCmdLoadWorkingKeyAndVerify : public NLCmdLoadWorkingKey {
 public:
  static std::shared_ptr<NLCmdLoadWorkingKeyAndVerify> initWithWorkingKey(int32_t type, int32_t mainKeyIndex,
                                                                          int32_t workingKeyIndex,
                                                                          const platform::Bytes& data,
                                                                          const platform::Bytes& checkValue);
  platform::Bytes checkValue;
  NL_DECLARE_COMMAND(NLCmdLoadWorkingKeyAndVerify)
};

// 1A17: a DUKPT key serial number with its initial key.
class NLCmdKSNLoadResponse : public NLAbstractSuccessResponse {
 public:
  int32_t answerCode = 0;  // 0 is "00"; an unknown code reads as -1
  platform::Bytes checkValue;
  NL_DECLARE_FIELDS(NLCmdKSNLoadResponse)
};
class NLCmdKSNLoad : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdKSNLoad> initWithKSNKeyType(int32_t keytype, int32_t ksnIndex,
                                                          const platform::Bytes& ksn,
                                                          const platform::Bytes& defaultKeyData,
                                                          int32_t mainKeyIndex, const platform::Bytes& checkValue);
  int32_t keytype = 0;
  int32_t ksnIndex = 0;
  platform::Bytes ksn;  // 10 bytes
  platform::Bytes defaultKeyData;
  int32_t mainKeyIndex = 0;
  platform::Bytes checkValue;  // 8 bytes

  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override;
  NL_DECLARE_COMMAND(NLCmdKSNLoad)
};

// 1A18: an RSA public key.
class NLCmdLoadPublicKeyResponse : public NLAbstractSuccessResponse {
 public:
  int32_t answerCode = 0;  // 0 is "00"; an unknown code reads as -1
  NL_DECLARE_FIELDS(NLCmdLoadPublicKeyResponse)
};
class NLCmdLoadPublicKey : public NLCommonDeviceCommand {
 public:
  // pkLength 0: 1024 bits, 1: 2048 bits.
  static std::shared_ptr<NLCmdLoadPublicKey> initWithLoadPKType(int32_t keytype, int32_t pkIndex, int32_t pkLength,
                                                                const platform::Bytes& pkModule,
                                                                const platform::Bytes& pkExponent,
                                                                const platform::Bytes& index,
                                                                const platform::Bytes& mac);
  int32_t keytype = 0;
  int32_t pkIndex = 0;
  int32_t pkLength = 0;
  platform::Bytes pkModule;
  platform::Bytes pkExponent;
  platform::Bytes index;  // a master key index as one byte, or empty
  platform::Bytes mac;    // reserved

  bool carriesSecrets() const override { return true; }
  NL_DECLARE_COMMAND(NLCmdLoadPublicKey)
};

// --- MAC and ciphers ---------------------------------------------------------

// Reply of both MAC commands.
class NLCmdCalcMacResponse : public NLAbstractSuccessResponse {
 public:
  int32_t keyIndex = 0;
  std::string answerCode;
  platform::Bytes mac;
  platform::Bytes ksn;  // absent when the key has none
  NL_DECLARE_FIELDS(NLCmdCalcMacResponse)
};

// 1A04. Block flag 3: the data is the whole input; longer inputs go in
// consecutive commands flagged 1 and, for the last, 2.
class NLCmdCalcMac : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdCalcMac> initCmdCalcMacWithWk(const NLWorkingKey& wk, const platform::Bytes& input);
  static std::shared_ptr<NLCmdCalcMac> initCmdCalcMacWithWk(const NLWorkingKey& wk, const platform::Bytes& input,
                                                            int32_t algorithm);
  static std::shared_ptr<NLCmdCalcMac> initCmdCalcMacWithWk(const NLWorkingKey& wk, const platform::Bytes& input,
                                                            int32_t algorithm, int32_t pinManageType);
  static std::shared_ptr<NLCmdCalcMac> initCmdCalcMacWithWk(const NLWorkingKey& wk, const platform::Bytes& input,
                                                            int32_t algorithm, int32_t pinManageType,
                                                            uint8_t blockFlag);
  int32_t keyIndex = 0;
  int32_t pinManageType = 0;
  int32_t macModule = 1;
  uint8_t blockFlag = 3;
  platform::Bytes macData;
  platform::Bytes key;
  NL_DECLARE_COMMAND(NLCmdCalcMac)
};

// 1A08: a MAC over data the reader holds, chosen by the indicator content.
class NLCmdCalMacDataFromPos : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdCalMacDataFromPos> initCmdCalcMacWithWk(const NLWorkingKey& wk,
                                                                      int32_t macAlgorithm,
                                                                      const platform::Bytes& input,
                                                                      const platform::Bytes& indicativeContent);
  int32_t keyIndex = 0;
  int32_t pinManageType = 0;
  int32_t macAlgorithm = 0;
  uint8_t blockFlag = 3;
  platform::Bytes macData;
  platform::Bytes key;
  platform::Bytes indicativeContent;
  NL_DECLARE_COMMAND(NLCmdCalMacDataFromPos)
};

// 1A03 encipher. The mode byte tells it from the decipher command.
class NLCmdEncryptResponse : public NLAbstractSuccessResponse {
 public:
  int32_t keyIndex = 0;
  int32_t answerCode = 0;  // two bytes, big-endian
  platform::Bytes encryptedPassword;
  NL_DECLARE_FIELDS(NLCmdEncryptResponse)
};
class NLCmdEncrypt : public NLCommonDeviceCommand {
 public:
  // cbcInit must be 8 bytes whatever the mode; any other length is refused
  // when the command is encoded.
  static std::shared_ptr<NLCmdEncrypt> initWithWorkingKey(const NLWorkingKey& wk, int32_t encryptType,
                                                          const platform::Bytes& input,
                                                          const platform::Bytes& cbcInit);
  int32_t keyIndex = 0;
  int32_t encryptType = 0;
  platform::Bytes input;
  platform::Bytes wk;
  platform::Bytes cbcInit;
  NL_DECLARE_COMMAND(NLCmdEncrypt)
};

// 1A03 decipher.
class NLCmdDecryptResponse : public NLAbstractSuccessResponse {
 public:
  int32_t keyIndex = 0;
  int32_t answerCode = 0;
  platform::Bytes decryptedPassword;
  NL_DECLARE_FIELDS(NLCmdDecryptResponse)
};
class NLCmdDecrypt : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdDecrypt> initWithWorkingKey(const NLWorkingKey& wk, int32_t decryptType,
                                                          const platform::Bytes& input,
                                                          const platform::Bytes& cbcInit);
  int32_t keyIndex = 0;
  int32_t decryptType = 0;
  platform::Bytes input;
  platform::Bytes wk;
  platform::Bytes cbcInit;
  NL_DECLARE_COMMAND(NLCmdDecrypt)
};
