#pragma once
// The reader's record stores (code group C1): a store holds records of one
// fixed length, each with two search fields at fixed offsets. The store module
// makes these with plain construction and fills them field by field.
//
// A name over its limit (12 bytes in GB18030 for C101, 24 elsewhere), search
// fields over 32 bytes or a record over 1024 are refused when the command is
// encoded, so nothing is sent.

#include <cstdint>
#include <string>

#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// C101: create a store.
class NLCmdInitStoreResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdInitStoreResponse)
};
class NLCmdInitStore : public NLCommonDeviceCommand {
 public:
  std::string recordName;
  int32_t recordLen = 0;
  int32_t field1Offset = 0;
  int32_t field1Len = 0;
  int32_t field2Offset = 0;
  int32_t field2Len = 0;
  NL_DECLARE_COMMAND(NLCmdInitStore)
};

// C102: count a store's records.
class NLCmdGetStoreRecordNumResponse : public NLAbstractSuccessResponse {
 public:
  int32_t recordNum = 0;
  NL_DECLARE_FIELDS(NLCmdGetStoreRecordNumResponse)
};
class NLCmdGetStoreRecordNum : public NLCommonDeviceCommand {
 public:
  std::string recordName;
  NL_DECLARE_COMMAND(NLCmdGetStoreRecordNum)
};

// C103: append a record. `stat` 0 success; 1, 2 and others are the reader's
// failures (file system, content length, unknown).
class NLCmdAddStoreRecordResponse : public NLAbstractSuccessResponse {
 public:
  int32_t stat = 0;
  NL_DECLARE_FIELDS(NLCmdAddStoreRecordResponse)
};
class NLCmdAddStoreRecord : public NLCommonDeviceCommand {
 public:
  std::string recordName;
  platform::Bytes recordContent;
  NL_DECLARE_COMMAND(NLCmdAddStoreRecord)
};

// C104: rewrite a record chosen by number and search fields.
class NLCmdUpdateStoreRecordResponse : public NLAbstractSuccessResponse {
 public:
  int32_t stat = 0;
  NL_DECLARE_FIELDS(NLCmdUpdateStoreRecordResponse)
};
class NLCmdUpdateStoreRecord : public NLCommonDeviceCommand {
 public:
  std::string recordName;
  int32_t recordNo = 0;
  std::string field1;
  std::string field2;
  platform::Bytes recordContent;
  NL_DECLARE_COMMAND(NLCmdUpdateStoreRecord)
};

// C105: read a record chosen as for C104.
class NLCmdGetStoreRecordResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes recordContent;
  NL_DECLARE_FIELDS(NLCmdGetStoreRecordResponse)
};
class NLCmdGetStoreRecord : public NLCommonDeviceCommand {
 public:
  std::string recordName;
  int32_t recordNo = 0;
  std::string field1;
  std::string field2;
  NL_DECLARE_COMMAND(NLCmdGetStoreRecord)
};
