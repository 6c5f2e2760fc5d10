/*
 * Checks how device parameters and MAC requests move through a scripted executor. The serializer
 * turns a get-parameters reply into a TLV list, and builds a new list on each call. The series
 * device object sends tag lists and TLV values as get and set commands, each with its own timeout,
 * and returns null when the reply is an error. The ME31 wrapper turns a dictionary of tag-keyed
 * value pairs into TLV and sends it together with the MAC data. Each test queues replies on
 * executor->replies, then inspects executor->calls and cmdAt in the order the commands were sent.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/command_test_support.h"
#include "MTypeSDK/device_test_support.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"
#include "MTypeSDK/RIRUD/TeluvoME31ExternalImpl.h"

namespace {

using cmdtest::hexBytes;
using cmdtest::hexOf;
using devicetest::ScriptedModuleTest;
using platform::Bytes;

class DeviceParamsTest : public ScriptedModuleTest {};

TEST_F(DeviceParamsTest, ParamsReplyReadsIntoANewListEachCall) {
  NLMEPayloadSerializer serializer;
  auto reply = std::dynamic_pointer_cast<NLCmdGetDeviceParamsResponse>(
      serializer.loadDeviceResponse(NLCmdGetDeviceParams(), hexBytes("0008" "DF81010155" "9F2600")));
  ASSERT_NE(reply, nullptr);
  auto list = reply->paramsPackage();
  EXPECT_EQ(hexOf(list->pack()), "DF81010155" "9F2600");
  // paramsPackage builds a new list on every call, so two calls give two different objects with
  // the same content.
  EXPECT_NE(reply->paramsPackage(), list);
  EXPECT_TRUE(NLCmdGetDeviceParamsResponse().paramsPackage()->elements().empty());
}

TEST_F(DeviceParamsTest, ReaderObjectReadsAndWritesParametersAsLists) {
  auto reader = NLMESeriesDevice::initWithDeviceExecutor(executor);
  auto answer = std::make_shared<NLCmdGetDeviceParamsResponse>();
  answer->paramsContent = hexBytes("DF810102ABCD");
  executor->replies.push_back(answer);

  auto params = reader->deviceParamsWithTags({0xDF8101, 0x9F06});
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(hexOf(params->valueForTag(0xDF8101)), "ABCD");
  auto get = executor->cmdAt<NLCmdGetDeviceParams>(0);
  ASSERT_NE(get, nullptr);
  // Each requested tag goes out on three bytes, so 9F06 is written as 009F06 after DF8101.
  EXPECT_EQ(hexOf(get->params), "DF8101" "009F06");
  EXPECT_EQ(executor->calls[0].timeout, 5);

  // No second reply is queued, so this request meets an error and returns null instead of a list.
  EXPECT_EQ(reader->deviceParamsWithTags({0xDF8101}), nullptr);  // an error reply

  NLSimpleTLVPackage toSet;
  toSet.appendWithTag(0xDF8102, Bytes{0x01});
  toSet.appendWithTag(0xDF8103, Bytes{});
  reader->setDeviceParams(toSet);
  // Index 2, because the two get requests came first.
  auto set = executor->cmdAt<NLCmdSetDeviceParams>(2);
  ASSERT_NE(set, nullptr);
  // The empty value still goes out, as DF8103 with length 00.
  EXPECT_EQ(hexOf(set->params), "DF810201" "01" "DF810300");
  EXPECT_EQ(executor->calls[2].timeout, 9);
}

TEST_F(DeviceParamsTest, Me31MacCarriesTheTagListAsTlv) {
  platform::Dictionary tags;
  // Keys are tags written as decimal text. Each value is a pair written as two 2-byte numbers, so
  // [0, 16] becomes DF01 04 00000010.
  tags.set("57089", platform::Value(platform::Array{platform::Value(0), platform::Value(16)}));  // DF01
  tags.set("90", platform::Value(platform::Array{platform::Value(1)}));                          // not a pair
  tags.set("40742", platform::Value(platform::Array{platform::Value(0x1234), platform::Value(2)}));  // 9F26
  // The entry with a single element is dropped and leaves no trace in the output.
  EXPECT_EQ(hexOf(TeluvoME31ExternalImpl::transferBytesWithTlvDictionary(tags)), "DF010400000010" "9F260412340002");

  auto mac = std::make_shared<NLCmdCalcMacResponse>();
  mac->mac = hexBytes("0102030405060708");
  executor->replies.push_back(mac);
  TeluvoME31ExternalImpl me31(device);
  EXPECT_EQ(hexOf(me31.calcMac(NLWorkingKey(3), hexBytes("AA"), 1, tags)), "0102030405060708");
  auto cmd = executor->cmdAt<NLCmdCalMacDataFromPos>(0);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(hexOf(cmd->indicativeContent), "DF010400000010" "9F260412340002");
  EXPECT_EQ(hexOf(cmd->macData), "AA");
  EXPECT_EQ(executor->calls[0].timeout, std::nullopt);
  // With no reply left in the queue, calcMac returns empty.
  EXPECT_EQ(me31.calcMac(NLWorkingKey(3), hexBytes("AA"), 1, tags), std::nullopt);
}

}  // namespace
