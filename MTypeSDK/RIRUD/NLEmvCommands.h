#pragma once
// The reader's EMV commands (code group 1C): load CA public keys (1C01) and
// per-application parameters (1C02), set the terminal configuration (1C03),
// read transaction data by tag (1C04), run one step of the reader's EMV
// process (1C05), complete it with the issuer's answer (1C06), end it (1C07)
// and run the contactless process (1C08).
//
// Every payload is BER-TLV packed from a tag-defined record by the shared
// packer, sent as one variable field (two-byte BCD length, at most 1024
// bytes). A record with a field that breaks its tag's rule makes no command:
// the factory answers nullptr and *error (when given) the -106 serialisation
// error naming the tag, so a key or an AID never reaches the reader with a
// parameter silently missing. A TLV above 1024 bytes is refused when the
// command is sent.
//
// The remove, delete and get operations of 1C01 and 1C02 pack a record made
// for that one command, so no RID, index or AID of an earlier command can leak
// into a later one, whatever thread builds them.

#include <cstdint>
#include <memory>

#include "MTypeSDK/MTypeSDK/NLEmvParamRecords.h"
#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// --- 1C01 --------------------------------------------------------------------

class NLCmdCAPublicKeySettingResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes params;
  // A new record unpacked from params on every call.
  std::shared_ptr<NLCAPublicKey> publicKey() const;
  NL_DECLARE_FIELDS(NLCmdCAPublicKeySettingResponse)
};

class NLCmdCAPublicKeySetting : public NLCommonDeviceCommand {
 public:
  static constexpr int32_t kRemoveAll = 1;
  static constexpr int32_t kAdd = 2;
  static constexpr int32_t kDelete = 3;

  static std::shared_ptr<NLCmdCAPublicKeySetting> initWithOperateCode(int32_t operateCode,
                                                                      platform::Bytes pkPayload);
  // Every key of the RID.
  static std::shared_ptr<NLCmdCAPublicKeySetting> removeAllCmd(const platform::Bytes& rid,
                                                               NLErrorPtr* error = nullptr);
  // Sets the caller's record's rid, then packs it.
  static std::shared_ptr<NLCmdCAPublicKeySetting> addAPublicKeyCmd(const platform::Bytes& rid,
                                                                   const std::shared_ptr<NLCAPublicKey>& publicKey,
                                                                   NLErrorPtr* error = nullptr);
  // TLV the caller packed, sent unchanged.
  static std::shared_ptr<NLCmdCAPublicKeySetting> addAPublicKeyCmdData(platform::Bytes data);
  static std::shared_ptr<NLCmdCAPublicKeySetting> delAPublicKeyCmd(const platform::Bytes& rid, int32_t index,
                                                                    NLErrorPtr* error = nullptr);

  int32_t operateCode = 0;
  platform::Bytes pkPayload;
  NL_DECLARE_COMMAND(NLCmdCAPublicKeySetting)
};

// --- 1C02 --------------------------------------------------------------------

class NLCmdAIDSettingResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes params;
  std::shared_ptr<NLAIDConfig> aidConfig() const;
  NL_DECLARE_FIELDS(NLCmdAIDSettingResponse)
};

class NLCmdAIDSetting : public NLCommonDeviceCommand {
 public:
  static constexpr int32_t kRemoveAll = 1;
  static constexpr int32_t kAdd = 2;
  static constexpr int32_t kRemove = 3;
  static constexpr int32_t kList = 4;
  static constexpr int32_t kGet = 5;

  static std::shared_ptr<NLCmdAIDSetting> initWithOperateCode(int32_t operateCode, platform::Bytes pkAID);
  static std::shared_ptr<NLCmdAIDSetting> removeAllCmd();
  static std::shared_ptr<NLCmdAIDSetting> addAIDCmd(const NLAIDConfig& config, NLErrorPtr* error = nullptr);
  static std::shared_ptr<NLCmdAIDSetting> addAIDCmdData(platform::Bytes data);
  static std::shared_ptr<NLCmdAIDSetting> removeAIDCmd(const platform::Bytes& aid, NLErrorPtr* error = nullptr);
  static std::shared_ptr<NLCmdAIDSetting> getAIDListCmd();
  static std::shared_ptr<NLCmdAIDSetting> getAIDCmd(const platform::Bytes& aid, NLErrorPtr* error = nullptr);

  int32_t operateCode = 0;
  platform::Bytes pkAID;
  NL_DECLARE_COMMAND(NLCmdAIDSetting)
};

// --- 1C03 --------------------------------------------------------------------

class NLCmdSetTerminalParamsResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetTerminalParamsResponse)
};
// TLV the caller built, sent unchanged.
class NLCmdSetTerminalParams : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdSetTerminalParams> initWithTagData(platform::Bytes tagData);
  platform::Bytes tagData;
  NL_DECLARE_COMMAND(NLCmdSetTerminalParams)
};

class NLCmdTerminalConfigSettingResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdTerminalConfigSettingResponse)
};
class NLCmdTerminalConfigSetting : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdTerminalConfigSetting> initWithConfig(const NLTerminalConfig& config,
                                                                    NLErrorPtr* error = nullptr);
  platform::Bytes tagData;
  NL_DECLARE_COMMAND(NLCmdTerminalConfigSetting)
};

// --- 1C04 --------------------------------------------------------------------

class NLCmdGetTransDataResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes transData;
  std::shared_ptr<NLEmvTransInfo> transInfo() const;
  std::shared_ptr<NLEmvCardInfo> cardInfo() const;
  NL_DECLARE_FIELDS(NLCmdGetTransDataResponse)
};
class NLCmdGetTransData : public NLCommonDeviceCommand {
 public:
  // The wanted tags, each in its shortest big-endian form, concatenated.
  static std::shared_ptr<NLCmdGetTransData> initWithTransTags(platform::Bytes transTags);
  platform::Bytes transTags;
  NL_DECLARE_COMMAND(NLCmdGetTransData)
};

// --- 1C05 --------------------------------------------------------------------

class NLCmdExecuteStandardProcessResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes params;
  std::shared_ptr<NLEmvTransInfo> transInfo() const;
  // Unpacks into the given record (earlier answers stay in its external list)
  // and answers what the packer answers: the record, or an empty TLV list for
  // something that is not a tag-defined record.
  std::shared_ptr<platform::Object> transInfoWithContent(std::shared_ptr<platform::Object> content) const;
  NL_DECLARE_FIELDS(NLCmdExecuteStandardProcessResponse)
};
class NLCmdExecuteStandardProcess : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdExecuteStandardProcess> initWithContext(const NLEmvTransContext& context,
                                                                      NLErrorPtr* error = nullptr);
  platform::Bytes transData;
  NL_DECLARE_COMMAND(NLCmdExecuteStandardProcess)
};

// --- 1C06 --------------------------------------------------------------------

class NLCmdSecondaryAuthorizationResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes transData;
  std::shared_ptr<NLEmvTransInfo> secondIssuanceRslt() const;
  std::shared_ptr<platform::Object> secondIssuanceRsltWithContent(std::shared_ptr<platform::Object> content) const;
  NL_DECLARE_FIELDS(NLCmdSecondaryAuthorizationResponse)
};
class NLCmdSecondaryAuthorization : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdSecondaryAuthorization> initWithRequest(const NLSecondIssuanceRequest& request,
                                                                      NLErrorPtr* error = nullptr);
  platform::Bytes transData;
  NL_DECLARE_COMMAND(NLCmdSecondaryAuthorization)
};

// --- 1C07 --------------------------------------------------------------------

class NLCmdProcessEndResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdProcessEndResponse)
};
class NLCmdEmvProcessEnd : public NLCommonDeviceCommand {
 public:
  // 00 the flow ran to its end, 01 it ended by decline, error or cancel.
  static std::shared_ptr<NLCmdEmvProcessEnd> initWithState(bool state);
  static std::shared_ptr<NLCmdEmvProcessEnd> initWithEndState(uint8_t endState);
  uint8_t endState = 0;
  NL_DECLARE_COMMAND(NLCmdEmvProcessEnd)
};

// --- 1C08 --------------------------------------------------------------------

class NLCmdQPBOCProcessResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes transData;
  std::shared_ptr<NLEmvTransInfo> transInfo() const;
  NL_DECLARE_FIELDS(NLCmdQPBOCProcessResponse)
};
class NLCmdQPBOCProcess : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPBOCProcess> initWithInputInfo(const NLQpbocInputInfo& inputInfo,
                                                              NLErrorPtr* error = nullptr);
  platform::Bytes tagData;
  NL_DECLARE_COMMAND(NLCmdQPBOCProcess)
};
