/*
 * Builds the reader's 1C-group EMV commands and reads their responses. Each command and response
 * type gets its field layout from the NL_DEFINE_FIELDS and NL_DEFINE_COMMAND definitions, and
 * static factories fill those fields in one of two ways: from bytes the caller supplies, or from a
 * record packed strictly by the shared packager. A factory that packs returns nullptr when packing
 * yields nothing, and hands its error pointer to the packager, so a half-built command is never
 * returned. Response accessors decode their byte field through the same packager on every call.
 * The WithContent variants decode into an object the caller supplies instead.
 */
#include "MTypeSDK/RIRUD/NLEmvCommands.h"

using platform::Bytes;

namespace {

using nlserializers::kInteger;
using nlserializers::kByte;
using nlserializers::kByteArr;
// Maximum length handed to every variable byte field definition below, for commands and responses
// alike.
constexpr int32_t kMaxTLV = 1024;

// Every pack and unpack in this file goes through this one shared instance, so commands and
// responses follow the same packing rules.
NLSimpleEmvPackager& packager() { return NLSimpleEmvPackager::sharedPackager(); }

// A command of class C whose one TLV field is the record packed strictly.
template <typename C>
std::shared_ptr<C> tlvCommand(const NLAbstractEmvPackage& record, Bytes C::*field, NLErrorPtr* error) {
  // Strict packing: a record the packager rejects gives an empty optional. The caller's error
  // pointer goes straight to packStrict, which reports through it.
  auto tlv = packager().packStrict(record, error);
  // Returning before make_shared means a failed pack never yields a command whose payload field is
  // empty.
  if (!tlv) return nullptr;
  auto cmd = std::make_shared<C>();
  (*cmd).*field = std::move(*tlv);
  return cmd;
}

// Nothing is cached: each accessor that calls this decodes its byte field again on every call.
template <typename T>
std::shared_ptr<T> unpackNew(const Bytes& tlv) {
  return packager().unpackAs<T>(tlv);
}

}  // namespace

// --- 1C01 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdCAPublicKeySettingResponse, NLAbstractSuccessResponse,
    .variable("params", &NLCmdCAPublicKeySettingResponse::params, 0, kMaxTLV, kByteArr, "交易相关数据"))
NL_DEFINE_COMMAND(NLCmdCAPublicKeySetting, NLCommonDeviceCommand, "1C01", NLCmdCAPublicKeySettingResponse,
    .fixed("operateCode", &NLCmdCAPublicKeySetting::operateCode, 0, 1, kInteger, "操作码")
    .variable("pkPayload", &NLCmdCAPublicKeySetting::pkPayload, 1, kMaxTLV, kByteArr, "参数"))

std::shared_ptr<NLCAPublicKey> NLCmdCAPublicKeySettingResponse::publicKey() const {
  return unpackNew<NLCAPublicKey>(params);
}

// Sends pkPayload as given. keyCommand and addAPublicKeyCmdData both end here, so the operate code
// is whichever of kRemoveAll, kAdd or kDelete the caller chose.
std::shared_ptr<NLCmdCAPublicKeySetting> NLCmdCAPublicKeySetting::initWithOperateCode(int32_t operateCode,
                                                                                      Bytes pkPayload) {
  auto cmd = std::make_shared<NLCmdCAPublicKeySetting>();
  cmd->operateCode = operateCode;
  cmd->pkPayload = std::move(pkPayload);
  return cmd;
}

namespace {

// Packs the key strictly and wraps it with op. On a packing failure it returns nullptr without
// creating a command.
std::shared_ptr<NLCmdCAPublicKeySetting> keyCommand(int32_t op, const NLCAPublicKey& key, NLErrorPtr* error) {
  auto tlv = packager().packStrict(key, error);
  return tlv ? NLCmdCAPublicKeySetting::initWithOperateCode(op, std::move(*tlv)) : nullptr;
}

}  // namespace

std::shared_ptr<NLCmdCAPublicKeySetting> NLCmdCAPublicKeySetting::removeAllCmd(const Bytes& rid, NLErrorPtr* error) {
  // A fresh record with only the RID set, so no index or key data from any other call is packed;
  // every other field keeps its default.
  NLCAPublicKey key;
  key.rid = rid;
  return keyCommand(kRemoveAll, key, error);
}

std::shared_ptr<NLCmdCAPublicKeySetting> NLCmdCAPublicKeySetting::addAPublicKeyCmd(
    const Bytes& rid, const std::shared_ptr<NLCAPublicKey>& publicKey, NLErrorPtr* error) {
  // A null key gives nullptr and leaves *error untouched, unlike a packing failure, which reports
  // through error.
  if (!publicKey) return nullptr;
  // Writes the RID into the caller's shared record, so the change is still visible to the caller
  // after the call.
  publicKey->rid = rid;
  return keyCommand(kAdd, *publicKey, error);
}

// No packing, hence no field checks: data goes out under kAdd exactly as given.
std::shared_ptr<NLCmdCAPublicKeySetting> NLCmdCAPublicKeySetting::addAPublicKeyCmdData(Bytes data) {
  return initWithOperateCode(kAdd, std::move(data));
}

std::shared_ptr<NLCmdCAPublicKeySetting> NLCmdCAPublicKeySetting::delAPublicKeyCmd(const Bytes& rid, int32_t index,
                                                                                   NLErrorPtr* error) {
  // A fresh record carrying only the RID and the index for kDelete, so nothing else is packed.
  NLCAPublicKey key;
  key.rid = rid;
  key.index = index;
  return keyCommand(kDelete, key, error);
}

// --- 1C02 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdAIDSettingResponse, NLAbstractSuccessResponse,
    .variable("params", &NLCmdAIDSettingResponse::params, 0, kMaxTLV, kByteArr, "交易相关数据"))
NL_DEFINE_COMMAND(NLCmdAIDSetting, NLCommonDeviceCommand, "1C02", NLCmdAIDSettingResponse,
    .fixed("operateCode", &NLCmdAIDSetting::operateCode, 0, 1, kInteger, "操作码")
    .variable("pkAID", &NLCmdAIDSetting::pkAID, 1, kMaxTLV, kByteArr, "AID数据"))

std::shared_ptr<NLAIDConfig> NLCmdAIDSettingResponse::aidConfig() const { return unpackNew<NLAIDConfig>(params); }

// Sends pkAID as given. aidCommand and addAIDCmdData both end here.
std::shared_ptr<NLCmdAIDSetting> NLCmdAIDSetting::initWithOperateCode(int32_t operateCode, Bytes pkAID) {
  auto cmd = std::make_shared<NLCmdAIDSetting>();
  cmd->operateCode = operateCode;
  cmd->pkAID = std::move(pkAID);
  return cmd;
}

namespace {

// Strict pack of the config. On failure it returns nullptr and the error comes from packStrict.
std::shared_ptr<NLCmdAIDSetting> aidCommand(int32_t op, const NLAIDConfig& config, NLErrorPtr* error) {
  auto tlv = packager().packStrict(config, error);
  return tlv ? NLCmdAIDSetting::initWithOperateCode(op, std::move(*tlv)) : nullptr;
}

// A fresh config holding only the AID, shared by removeAIDCmd and getAIDCmd, so neither packs
// fields from another config.
std::shared_ptr<NLCmdAIDSetting> aidOnlyCommand(int32_t op, const Bytes& aid, NLErrorPtr* error) {
  NLAIDConfig config;
  config.aid = aid;
  return aidCommand(op, config, error);
}

}  // namespace

// Removing all and listing both take an empty payload, so nothing is packed and no error can
// arise.
std::shared_ptr<NLCmdAIDSetting> NLCmdAIDSetting::removeAllCmd() { return initWithOperateCode(kRemoveAll, {}); }

std::shared_ptr<NLCmdAIDSetting> NLCmdAIDSetting::addAIDCmd(const NLAIDConfig& config, NLErrorPtr* error) {
  return aidCommand(kAdd, config, error);
}

// Caller-built TLV under kAdd with no packing or checks.
std::shared_ptr<NLCmdAIDSetting> NLCmdAIDSetting::addAIDCmdData(Bytes data) {
  return initWithOperateCode(kAdd, std::move(data));
}

std::shared_ptr<NLCmdAIDSetting> NLCmdAIDSetting::removeAIDCmd(const Bytes& aid, NLErrorPtr* error) {
  return aidOnlyCommand(kRemove, aid, error);
}

std::shared_ptr<NLCmdAIDSetting> NLCmdAIDSetting::getAIDListCmd() { return initWithOperateCode(kList, {}); }

std::shared_ptr<NLCmdAIDSetting> NLCmdAIDSetting::getAIDCmd(const Bytes& aid, NLErrorPtr* error) {
  return aidOnlyCommand(kGet, aid, error);
}

// --- 1C03 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdSetTerminalParamsResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdSetTerminalParams, NLCommonDeviceCommand, "1C03", NLCmdSetTerminalParamsResponse,
    .variable("tagData", &NLCmdSetTerminalParams::tagData, 0, kMaxTLV, kByteArr, "标签数据"))

std::shared_ptr<NLCmdSetTerminalParams> NLCmdSetTerminalParams::initWithTagData(Bytes tagData) {
  // tagData is sent unchanged; compare NLCmdTerminalConfigSetting, which packs a record instead.
  auto cmd = std::make_shared<NLCmdSetTerminalParams>();
  cmd->tagData = std::move(tagData);
  return cmd;
}

// A second command on code 1C03 with the same layout as NLCmdSetTerminalParams. Its tagData comes
// from packing an NLTerminalConfig strictly instead of from caller bytes.
NL_DEFINE_FIELDS(NLCmdTerminalConfigSettingResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdTerminalConfigSetting, NLCommonDeviceCommand, "1C03", NLCmdTerminalConfigSettingResponse,
    .variable("tagData", &NLCmdTerminalConfigSetting::tagData, 0, kMaxTLV, kByteArr, "标签数据"))

std::shared_ptr<NLCmdTerminalConfigSetting> NLCmdTerminalConfigSetting::initWithConfig(const NLTerminalConfig& config,
                                                                                       NLErrorPtr* error) {
  return tlvCommand(config, &NLCmdTerminalConfigSetting::tagData, error);
}

// --- 1C04 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdGetTransDataResponse, NLAbstractSuccessResponse,
    .variable("transData", &NLCmdGetTransDataResponse::transData, 0, kMaxTLV, kByteArr, "交易相关数据"))
NL_DEFINE_COMMAND(NLCmdGetTransData, NLCommonDeviceCommand, "1C04", NLCmdGetTransDataResponse,
    .variable("transTags", &NLCmdGetTransData::transTags, 0, kMaxTLV, kByteArr, "交易相关标签列表对象"))

std::shared_ptr<NLEmvTransInfo> NLCmdGetTransDataResponse::transInfo() const {
  // transInfo and cardInfo decode the same transData bytes as two different record types, so
  // calling both decodes twice.
  return unpackNew<NLEmvTransInfo>(transData);
}
std::shared_ptr<NLEmvCardInfo> NLCmdGetTransDataResponse::cardInfo() const {
  return unpackNew<NLEmvCardInfo>(transData);
}

// transTags goes out unchanged, with no packing.
std::shared_ptr<NLCmdGetTransData> NLCmdGetTransData::initWithTransTags(Bytes transTags) {
  auto cmd = std::make_shared<NLCmdGetTransData>();
  cmd->transTags = std::move(transTags);
  return cmd;
}

// --- 1C05 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdExecuteStandardProcessResponse, NLAbstractSuccessResponse,
    .variable("params", &NLCmdExecuteStandardProcessResponse::params, 0, kMaxTLV, kByteArr, "交易相关数据"))
NL_DEFINE_COMMAND(NLCmdExecuteStandardProcess, NLCommonDeviceCommand, "1C05", NLCmdExecuteStandardProcessResponse,
    .variable("transData", &NLCmdExecuteStandardProcess::transData, 0, kMaxTLV, kByteArr, "交易相关数据"))

std::shared_ptr<NLEmvTransInfo> NLCmdExecuteStandardProcessResponse::transInfo() const {
  return unpackNew<NLEmvTransInfo>(params);
}
std::shared_ptr<platform::Object> NLCmdExecuteStandardProcessResponse::transInfoWithContent(
    std::shared_ptr<platform::Object> content) const {
  // Decodes params into the caller's content object rather than a new one, and returns whatever
  // the packager returns.
  return packager().unpack(params, std::move(content));
}

std::shared_ptr<NLCmdExecuteStandardProcess> NLCmdExecuteStandardProcess::initWithContext(
    const NLEmvTransContext& context, NLErrorPtr* error) {
  return tlvCommand(context, &NLCmdExecuteStandardProcess::transData, error);
}

// --- 1C06 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdSecondaryAuthorizationResponse, NLAbstractSuccessResponse,
    .variable("transData", &NLCmdSecondaryAuthorizationResponse::transData, 0, kMaxTLV, kByteArr, "交易相关数据"))
NL_DEFINE_COMMAND(NLCmdSecondaryAuthorization, NLCommonDeviceCommand, "1C06", NLCmdSecondaryAuthorizationResponse,
    .variable("transData", &NLCmdSecondaryAuthorization::transData, 0, kMaxTLV, kByteArr, "交易相关数据"))

std::shared_ptr<NLEmvTransInfo> NLCmdSecondaryAuthorizationResponse::secondIssuanceRslt() const {
  return unpackNew<NLEmvTransInfo>(transData);
}
std::shared_ptr<platform::Object> NLCmdSecondaryAuthorizationResponse::secondIssuanceRsltWithContent(
    std::shared_ptr<platform::Object> content) const {
  // Same as transInfoWithContent, applied to the second-issuance result bytes.
  return packager().unpack(transData, std::move(content));
}

std::shared_ptr<NLCmdSecondaryAuthorization> NLCmdSecondaryAuthorization::initWithRequest(
    const NLSecondIssuanceRequest& request, NLErrorPtr* error) {
  // An empty result means packStrict refused the request, and no command is built.
  return tlvCommand(request, &NLCmdSecondaryAuthorization::transData, error);
}

// --- 1C07 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdProcessEndResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdEmvProcessEnd, NLCommonDeviceCommand, "1C07", NLCmdProcessEndResponse,
    .fixed("endState", &NLCmdEmvProcessEnd::endState, 0, 1, kByte, "结束状态"))

std::shared_ptr<NLCmdEmvProcessEnd> NLCmdEmvProcessEnd::initWithState(bool state) {
  // true maps to end state 0 and false to 1, e.g. initWithState(false) sends endState 1.
  return initWithEndState(state ? 0 : 1);
}

std::shared_ptr<NLCmdEmvProcessEnd> NLCmdEmvProcessEnd::initWithEndState(uint8_t endState) {
  auto cmd = std::make_shared<NLCmdEmvProcessEnd>();
  cmd->endState = endState;
  return cmd;
}

// --- 1C08 -------------------------------------------------------------------------

NL_DEFINE_FIELDS(NLCmdQPBOCProcessResponse, NLAbstractSuccessResponse,
    .variable("transData", &NLCmdQPBOCProcessResponse::transData, 0, kMaxTLV, kByteArr, "交易相关数据"))
NL_DEFINE_COMMAND(NLCmdQPBOCProcess, NLCommonDeviceCommand, "1C08", NLCmdQPBOCProcessResponse,
    .variable("tagData", &NLCmdQPBOCProcess::tagData, 0, kMaxTLV, kByteArr, "标签数据"))

std::shared_ptr<NLEmvTransInfo> NLCmdQPBOCProcessResponse::transInfo() const {
  return unpackNew<NLEmvTransInfo>(transData);
}

std::shared_ptr<NLCmdQPBOCProcess> NLCmdQPBOCProcess::initWithInputInfo(const NLQpbocInputInfo& inputInfo,
                                                                        NLErrorPtr* error) {
  // The QPBOC input is packed strictly into tagData, and a failed pack gives nullptr.
  return tlvCommand(inputInfo, &NLCmdQPBOCProcess::tagData, error);
}
