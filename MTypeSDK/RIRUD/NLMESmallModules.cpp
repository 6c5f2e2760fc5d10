/*
 * Wraps the reader's small modules (contact chip slots, buzzer, light and named record stores) so
 * that each operation is one device exchange through the inherited invoke. Each method builds a
 * command, sends it and downcasts the reply to the response type it expects. A missing reply, or a
 * reply of another type, becomes nullopt or -1. For the store it can also become an
 * NLMEStore-domain error written through the optional error pointer. The store's text overloads
 * pack the string with NLStringSerializer and then call the byte overloads, and the text read
 * unpacks what the byte read returns.
 */
#include "MTypeSDK/RIRUD/NLMESmallModules.h"

#include "MTypeSDK/MTypexSDK/NLSerializer.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLICCardCommands.h"
#include "MTypeSDK/RIRUD/NLRecordStoreCommands.h"

// --- Contact chip ------------------------------------------------------------

void NLMEICCard::setICCardType(int32_t cardType, int32_t slot) { invoke(NLCmdSetICCardType::initWithSlot(slot, cardType)); }

std::optional<std::map<uint32_t, uint32_t>> NLMEICCard::checkSlotState() {
  // Uses invoke's default wait. A reply of any type other than the test response, or no reply,
  // gives nullopt.
  auto reply = std::dynamic_pointer_cast<NLCmdICCardTestResponse>(invoke(std::make_shared<NLCmdICCardTest>()));
  if (!reply) return std::nullopt;
  return reply->iccardState();
}

std::optional<platform::Bytes> NLMEICCard::powerOnWithSlot(int32_t slot, int32_t cardType) {
  // The answer to reset is returned only when the reply is the enable response; otherwise nullopt,
  // with nothing else reported.
  auto reply = std::dynamic_pointer_cast<NLCmdICCardEnableResponse>(invoke(NLCmdICCardEnable::initWithSlot(slot, cardType)));
  if (!reply) return std::nullopt;
  return reply->atr;
}

void NLMEICCard::powerOffWithSlot(int32_t slot, int32_t cardType) {
  // The reply is ignored, so a failed power-off cannot be seen by the caller.
  invoke(NLCmdICCardDisable::initWithSlot(slot, cardType));
}

std::optional<platform::Bytes> NLMEICCard::callWithSlot(int32_t slot, int32_t cardType, const platform::Bytes& req,
                                                        double timeout) {
  // The cast truncates fractional seconds toward zero before the 3-second margin is added. For
  // example, a timeout of 2.7 waits 5 and a timeout of 0.5 waits 3.
  auto reply = std::dynamic_pointer_cast<NLCmdICCardCallResponse>(
      invoke(NLCmdICCardCall::initWithSlot(slot, cardType, req), static_cast<int32_t>(timeout) + 3));
  if (!reply) return std::nullopt;
  return reply->response;
}

// --- Buzzer and light ----------------------------------------------------------

void NLMEBuzzer::callWithTimes(int32_t times, int32_t frequence, int32_t pertime, int32_t interval) {
  // Widening to 64 bits before the multiply keeps the product from overflowing int32. For example,
  // interval 200, pertime 300 and times 4 give (200+300)*4+3 = 2003. A larger product is clamped
  // to INT32_MAX in the call below.
  const int64_t wait = (static_cast<int64_t>(interval) + pertime) * times + 3;
  invoke(std::make_shared<NLCmdBuzzer>(times, frequence, pertime, interval),
         static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX)));
}

void NLMELight::operateLight(const std::vector<int32_t>&, int32_t times, std::shared_ptr<NLColor> color,
                             int32_t interval) {
  // The color is moved into the command; the reply is ignored.
  invoke(std::make_shared<NLCmdoperateLight>(times, std::move(color), interval));
}

// --- Record store ----------------------------------------------------------------

namespace {

// Every store failure carries this one domain; only the code differs.
NLErrorPtr storeError(int64_t code) { return NLError::errorWithDomain("NLMEStore", code); }

// The status of an add or update reply; -1 when the exchange failed.
int32_t judgeStatus(const std::shared_ptr<NLDeviceResponse>& response, NLErrorPtr* error) {
  // A null reply makes this return -1 without touching error. The same pointer was already handed
  // to invoke.
  if (!response) return -1;
  int32_t stat;
  // Both add and update replies carry a stat field. Any other reply type counts as an unexpected
  // answer.
  if (auto add = std::dynamic_pointer_cast<NLCmdAddStoreRecordResponse>(response)) {
    stat = add->stat;
  } else if (auto update = std::dynamic_pointer_cast<NLCmdUpdateStoreRecordResponse>(response)) {
    stat = update->stat;
  } else {
    if (error) *error = storeError(-7995);
    return -1;
  }
  // Status 0 leaves error untouched. For a non-zero status, the reader's raw status is still
  // returned rather than -1. For example, stat 2 writes code -7999 and returns 2.
  if (stat != 0 && error) *error = storeError(stat == 1 ? -8000 : stat == 2 ? -7999 : -7995);
  return stat;
}

std::optional<platform::Bytes> packText(const std::string& text) {
  // Packing can fail; the text overloads then send empty content rather than refusing.
  return NLStringSerializer().pack(platform::Value(text));
}

}  // namespace

void NLMEStore::initStoreWithRecordName(const std::string& name, int32_t recordLen, int32_t field1Offset,
                                        int32_t field1Len, int32_t field2Offset, int32_t field2Len,
                                        NLErrorPtr* error) {
  auto cmd = std::make_shared<NLCmdInitStore>();
  cmd->recordName = name;
  cmd->recordLen = recordLen;
  cmd->field1Offset = field1Offset;
  cmd->field1Len = field1Len;
  cmd->field2Offset = field2Offset;
  cmd->field2Len = field2Len;
  // The caller's error pointer is passed to invoke. This method only overwrites it when a reply
  // arrived but is not the init response.
  auto response = invoke(cmd, kTimeoutSeconds, error);
  if (response && !std::dynamic_pointer_cast<NLCmdInitStoreResponse>(response) && error) *error = storeError(-7995);
}

int32_t NLMEStore::getStoreRecordNumWithRecordName(const std::string& name, NLErrorPtr* error) {
  auto cmd = std::make_shared<NLCmdGetStoreRecordNum>();
  cmd->recordName = name;
  auto response = invoke(cmd, kTimeoutSeconds, error);
  // With no reply at all, -1 comes back and error is not set here.
  if (!response) return -1;
  auto reply = std::dynamic_pointer_cast<NLCmdGetStoreRecordNumResponse>(response);
  if (!reply) {
    if (error) *error = storeError(-7995);
    return -1;
  }
  // The count is passed through as the reader sent it, without range checks.
  return reply->recordNum;
}

int32_t NLMEStore::addStoreRecordWithRecordName(const std::string& name, const platform::Bytes& content,
                                                NLErrorPtr* error) {
  auto cmd = std::make_shared<NLCmdAddStoreRecord>();
  cmd->recordName = name;
  cmd->recordContent = content;
  // Reply-type and status checks are shared with update through judgeStatus.
  return judgeStatus(invoke(cmd, kTimeoutSeconds, error), error);
}

int32_t NLMEStore::addStoreRecordWithRecordName(const std::string& name, const std::string& content,
                                                NLErrorPtr* error) {
  // Unpackable text is sent as empty bytes, so the reader still receives an add.
  return addStoreRecordWithRecordName(name, packText(content).value_or(platform::Bytes{}), error);
}

int32_t NLMEStore::updateStoreRecordWithRecordName(const std::string& name, int32_t recordNo,
                                                   const std::string& field1, const std::string& field2,
                                                   const platform::Bytes& content, NLErrorPtr* error) {
  auto cmd = std::make_shared<NLCmdUpdateStoreRecord>();
  cmd->recordName = name;
  cmd->recordNo = recordNo;
  cmd->field1 = field1;
  cmd->field2 = field2;
  cmd->recordContent = content;
  return judgeStatus(invoke(cmd, kTimeoutSeconds, error), error);
}

int32_t NLMEStore::updateStoreRecordWithRecordName(const std::string& name, int32_t recordNo,
                                                   const std::string& field1, const std::string& field2,
                                                   const std::string& content, NLErrorPtr* error) {
  // Same fallback as the text add: failed packing sends empty content.
  return updateStoreRecordWithRecordName(name, recordNo, field1, field2, packText(content).value_or(platform::Bytes{}),
                                         error);
}

std::optional<platform::Bytes> NLMEStore::getStoreRecordDataWithRecordName(const std::string& name, int32_t recordNo,
                                                                           const std::string& field1,
                                                                           const std::string& field2,
                                                                           NLErrorPtr* error) {
  auto cmd = std::make_shared<NLCmdGetStoreRecord>();
  cmd->recordName = name;
  cmd->recordNo = recordNo;
  cmd->field1 = field1;
  cmd->field2 = field2;
  auto response = invoke(cmd, kTimeoutSeconds, error);
  if (!response) return std::nullopt;
  auto reply = std::dynamic_pointer_cast<NLCmdGetStoreRecordResponse>(response);
  if (!reply) {
    if (error) *error = storeError(-7995);
    return std::nullopt;
  }
  // Returns the raw bytes; only the text read below interprets them.
  return reply->recordContent;
}

std::optional<std::string> NLMEStore::getStoreRecordWithRecordName(const std::string& name, int32_t recordNo,
                                                                   const std::string& field1,
                                                                   const std::string& field2, NLErrorPtr* error) {
  auto data = getStoreRecordDataWithRecordName(name, recordNo, field1, field2, error);
  if (!data) return std::nullopt;
  // The whole record, from offset 0 to its size, is unpacked as one string, mirroring the packing
  // done by the text add and update.
  return NLStringSerializer().unpack(*data, 0, data->size()).asString();
}
