/*
 * Gives the wire layout of the record-store commands C101 to C105 and of their replies; the
 * classes have no factories, so callers set the members directly before sending. Fields are
 * numbered from 0 in wire order: integers take two or four bytes, names and search fields are
 * strings, and record content is a byte array of at most 1024. C104 and C105 pick a record by
 * store name, record number and both search fields. C103 and C104 reply with a one-byte stat, and
 * C102 with a four-byte count.
 */
#include "MTypeSDK/RIRUD/NLRecordStoreCommands.h"

namespace {

using nlserializers::kString;
using nlserializers::kByteArr;
using nlserializers::kInteger;
using nlserializers::kInteger2;
using nlserializers::kInteger4;

}  // namespace

// C101 fixes a store's shape: a name of at most 12 bytes, then the record length and the offset
// and length of each search field, each as a two-byte integer.
NL_DEFINE_FIELDS(NLCmdInitStoreResponse, NLAbstractSuccessResponse)
NL_DEFINE_COMMAND(NLCmdInitStore, NLCommonDeviceCommand, "C101", NLCmdInitStoreResponse,
    .variable("recordName", &NLCmdInitStore::recordName, 0, 12, kString, "记录名")
    .fixed("recordLen", &NLCmdInitStore::recordLen, 1, 2, kInteger2, "每条记录长度")
    .fixed("field1Offset", &NLCmdInitStore::field1Offset, 2, 2, kInteger2, "检索字段 1 在记录中的 偏移")
    .fixed("field1Len", &NLCmdInitStore::field1Len, 3, 2, kInteger2, "检索字段 1 的长度")
    .fixed("field2Offset", &NLCmdInitStore::field2Offset, 4, 2, kInteger2, "检索字段 2 在记录中的 偏移")
    .fixed("field2Len", &NLCmdInitStore::field2Len, 5, 2, kInteger2, "检索字段 2 的长度"))

// The reply's label repeats the name's.
NL_DEFINE_FIELDS(NLCmdGetStoreRecordNumResponse, NLAbstractSuccessResponse,
    .fixed("recordNum", &NLCmdGetStoreRecordNumResponse::recordNum, 0, 4, kInteger4, "记录名"))
NL_DEFINE_COMMAND(NLCmdGetStoreRecordNum, NLCommonDeviceCommand, "C102", NLCmdGetStoreRecordNumResponse,
    .variable("recordName", &NLCmdGetStoreRecordNum::recordName, 0, 24, kString, "记录名"))

NL_DEFINE_FIELDS(NLCmdAddStoreRecordResponse, NLAbstractSuccessResponse,
    .fixed("stat", &NLCmdAddStoreRecordResponse::stat, 0, 1, kInteger, "执行结果"))
NL_DEFINE_COMMAND(NLCmdAddStoreRecord, NLCommonDeviceCommand, "C103", NLCmdAddStoreRecordResponse,
    .variable("recordName", &NLCmdAddStoreRecord::recordName, 0, 24, kString, "记录名")
    .variable("recordContent", &NLCmdAddStoreRecord::recordContent, 1, 1024, kByteArr, "记录内容"))

NL_DEFINE_FIELDS(NLCmdUpdateStoreRecordResponse, NLAbstractSuccessResponse,
    .fixed("stat", &NLCmdUpdateStoreRecordResponse::stat, 0, 1, kInteger, "执行结果"))
NL_DEFINE_COMMAND(NLCmdUpdateStoreRecord, NLCommonDeviceCommand, "C104", NLCmdUpdateStoreRecordResponse,
    .variable("recordName", &NLCmdUpdateStoreRecord::recordName, 0, 24, kString, "记录名")
    .fixed("recordNo", &NLCmdUpdateStoreRecord::recordNo, 1, 4, kInteger4, "记录号")
    .variable("field1", &NLCmdUpdateStoreRecord::field1, 2, 32, kString, "检索字段 1")
    .variable("field2", &NLCmdUpdateStoreRecord::field2, 3, 32, kString, "检索字段 2")
    .variable("recordContent", &NLCmdUpdateStoreRecord::recordContent, 4, 1024, kByteArr, "记录内容"))

NL_DEFINE_FIELDS(NLCmdGetStoreRecordResponse, NLAbstractSuccessResponse,
    .variable("recordContent", &NLCmdGetStoreRecordResponse::recordContent, 0, 1024, kByteArr, "记录内容"))
NL_DEFINE_COMMAND(NLCmdGetStoreRecord, NLCommonDeviceCommand, "C105", NLCmdGetStoreRecordResponse,
    .variable("recordName", &NLCmdGetStoreRecord::recordName, 0, 24, kString, "记录名")
    .fixed("recordNo", &NLCmdGetStoreRecord::recordNo, 1, 4, kInteger4, "记录号")
    .variable("field1", &NLCmdGetStoreRecord::field1, 2, 32, kString, "检索字段 1")
    .variable("field2", &NLCmdGetStoreRecord::field2, 3, 32, kString, "检索字段 2"))
