/*
 * Checks NLMEPayloadSerializer, which turns commands into request bodies and reply bodies into
 * response objects using per-class field declarations. Test classes declared here cover fixed,
 * variable, padded and enumerated fields, fields declared out of order, inherited declarations,
 * and a class with no entity. Golden bodies pin the device-control commands. Any field that does
 * not fit must stop encoding with a -106 error that also lands on the shared error stack. Decoding
 * must accept short or overlong replies without reading past the end. Other cases cover
 * description caching, use from several threads, the response result contract, abort forwarding
 * and the firmware-update chunk factories.
 */
#include <gtest/gtest.h>

#include <thread>

#include "MTypeSDK/command_test_support.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/lifecycle.h"

using platform::Bytes;

// Classes declared here exercise what the command set uses: padding, index
// order, variable and fixed fields, and an enumeration in a reply.
class NLTestReply : public NLAbstractSuccessResponse {
 public:
  int32_t count = 0;
  Bytes data;
  int32_t width = 0;
  std::string name;
  int32_t answer = 0;
  NL_DECLARE_FIELDS(NLTestReply)
};

class NLTestCommand : public NLCommonDeviceCommand {
 public:
  Bytes key;
  Bytes data;
  Bytes word;
  NL_DECLARE_COMMAND(NLTestCommand)
};

// Declares no entity of its own: it has no description and an empty body.
class NLTestBareCommand : public NLCommonDeviceCommand {
 public:
  Bytes data;
};

// Inherits its base's declaration unchanged.
class NLTestDerivedCommand : public NLTestCommand {};

// Decoding follows the index. count is one byte. data has a two-byte BCD length prefix of up to
// 24. width is two binary bytes, so 012C reads as 300. name is four bytes with trailing 0x20
// stripped. answer is two bytes mapped by the enum serializer, so 3030 reads as 0 and 3432 as 3.
NL_DEFINE_FIELDS(NLTestReply, NLAbstractSuccessResponse,
    .fixed("count", &NLTestReply::count, 0, 1, NLSerializerOf<NLIntegerSerializer>, "计数")
    .variable("data", &NLTestReply::data, 1, 24, NLSerializerOf<NLByteArrSerializer>, "数据")
    .fixed("width", &NLTestReply::width, 2, 2, NLSerializerOf<NLInteger2Serializer>, "宽度")
    .fixed("name", &NLTestReply::name, 3, 4, NLSerializerOf<NLStringSerializer>, "名称", NLPadding::right(0x20))
    .fixed("answer", &NLTestReply::answer, 4, 2, NLSerializerOf<NLKSNLoadResultCodeSerializer>, "应答码"))

// Declared out of index order on purpose: the body follows the index.
NL_DEFINE_COMMAND(NLTestCommand, NLCommonDeviceCommand, "C101", NLTestReply,
    .fixed("word", &NLTestCommand::word, 2, 4, NLSerializerOf<NLByteArrSerializer>, "四字节")
    .fixed("key", &NLTestCommand::key, 0, 8, NLSerializerOf<NLByteArrSerializer>, "密钥", NLPadding::right(0x00))
    .variable("data", &NLTestCommand::data, 1, 24, NLSerializerOf<NLByteArrSerializer>, "数据"))

namespace {

using cmdtest::hexBytes;
using cmdtest::hexOf;

// Counts up from first and wraps past 0xFF through the cast, so run(300) repeats.
Bytes run(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

class NLPayloadSerializerTest : public ::testing::Test {
 protected:
  // Process-wide state, including the error stack checked by several tests, is reset before and
  // after each test.
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }

  std::string body(const NLDeviceCommand& cmd) { return hexOf(serializer.toRequestPayload(cmd)); }

  // Encoding must fail with the -106 error and that text, on the stack too.
  void expectRefused(const NLDeviceCommand& cmd, const std::string& text) {
    // A refusal gives nullopt plus an NLDeviceRTError with code -106. The same error object must
    // also be the stack's lastError.
    NLErrorPtr error;
    EXPECT_EQ(serializer.toRequestPayload(cmd, &error), std::nullopt) << text;
    ASSERT_NE(error, nullptr) << text;
    auto rt = std::dynamic_pointer_cast<NLDeviceRTError>(error);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->code, -106);
    EXPECT_EQ(rt->reason(), text);
    EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError(), error);
  }

  // A reply of the wrong class fails the EXPECT here and returns nullptr, so callers ASSERT on it.
  template <typename R>
  std::shared_ptr<R> decode(const NLDeviceCommand& cmd, const Bytes& payload) {
    auto response = serializer.loadDeviceResponse(cmd, payload);
    auto typed = std::dynamic_pointer_cast<R>(response);
    EXPECT_NE(typed, nullptr);
    return typed;
  }

  NLMEPayloadSerializer serializer;
};

// The update state is written plus one: 0 becomes 01, 1 becomes 02 and 2 becomes 03. Lengths are
// BCD, so 1024 bytes give 1024 and 300 echo bytes give 0300. NLCmdBuzzer(70000, ...) keeps the low
// two bytes, 1170. Each device parameter tag takes three bytes, so 0xDF01 becomes 00DF01 after a
// BCD byte count of 0006.
TEST_F(NLPayloadSerializerTest, DeviceControlGoldenBodies) {
  NLCmdoperateLight light(3, NLColor::initWithData(Bytes{0x02}), 5);
  auto firstChunk = NLCmdUpdateAppOrFirmware::initWithState(0, run(1024));
  auto closing = NLCmdUpdateAppOrFirmware::initWithState(2, Bytes{});
  auto largest = NLCmdUpdateAppOrFirmware::initWithState(1, run(3076));
  // The factories return nullptr on refusal, so this must hold before the cases dereference them.
  ASSERT_TRUE(firstChunk && closing && largest);
  struct Case {
    const NLDeviceCommand& cmd;
    std::string want;
  } cases[] = {
      {NLCmdCancelAndReset(), ""},
      {NLCmdDeviceGetTime(), ""},
      {NLCmdGetBatteryInfo(), ""},
      {NLCmdBuzzer(3, 2000, 100, 50), "000307D000640032"},
      {NLCmdBuzzer(70000, 0, 0, 0), "1170" "0000" "0000" "0000"},
      {NLCmdGetDeviceParams({0xDF01, 0x5F2A}), "000600DF01005F2A"},
      {NLCmdGetDeviceParams({0xDF8101, 0x9F06}), "0006DF8101009F06"},
      {NLCmdGetDeviceParams(std::vector<int32_t>{}), "0000"},
      {NLCmdSetDeviceParams(hexBytes("9F0601A0")), "00049F0601A0"},
      {light, "030205"},
      {*firstChunk, "011024" + NLISOUtils::hexStringWithData(run(1024))},
      {*closing, "030000"},
      {*largest, "023076" + NLISOUtils::hexStringWithData(run(3076))},
      {NLCmdDeviceEcho(run(300)), "0300" + NLISOUtils::hexStringWithData(run(300))},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.cmd), c.want) << c.cmd.classInfo().name();
  // None of the golden commands may leave an error on the stack.
  EXPECT_TRUE(NLExceptionErrorStack::sharedInstance().errors().empty());

  auto description = serializer.cmdDescription(NLCmdCancelAndReset());
  ASSERT_NE(description, nullptr);
  // NLCmdCancelAndReset's code 1D08 is also the code used in the frame tests.
  EXPECT_EQ(description->cmdCode(), hexBytes("1D08"));
}

// A fixed field is refused whenever its length differs from fixLen, even when it is shorter, as
// the 2-byte word shows. The text names the field by its description in brackets. A null color
// counts as length 0.
TEST_F(NLPayloadSerializerTest, AFieldThatDoesNotFitStopsTheCommand) {
  NLTestCommand shortWord;
  shortWord.word = Bytes{1, 2};
  NLTestCommand longData;
  longData.word = Bytes{1, 2, 3, 4};
  longData.data = run(30);
  NLTestCommand longKey;
  longKey.word = Bytes{1, 2, 3, 4};
  longKey.key = run(9);
  // A 3077-byte chunk still builds. The limit of 3076 applies only when the command is encoded.
  auto longChunk = NLCmdUpdateAppOrFirmware::initWithState(1, run(3077));
  ASSERT_NE(longChunk, nullptr);
  struct Case {
    const NLDeviceCommand& cmd;
    std::string text;
  } cases[] = {
      {shortWord, "[四字节]len bigger than fixLen(4):2"},
      {longData, "[数据]len bigger than maxmium(24):30"},
      {longKey, "[密钥]len bigger than fixLen(8):9"},
      {NLCmdoperateLight(3, NLColor::colorWithValue(2), 5), "[指示灯颜色]len bigger than fixLen(1):2"},
      {NLCmdoperateLight(3, nullptr, 5), "[指示灯颜色]len bigger than fixLen(1):0"},
      {NLCmdDeviceEcho(run(1025)), "[数据]len bigger than maxmium(1024):1025"},
      {NLCmdSetDeviceParams(run(1025)), "[参数类型]len bigger than maxmium(1024):1025"},
      {*longChunk, "[应用/固件内容]len bigger than maxmium(3076):3077"},
  };
  for (const auto& c : cases) expectRefused(c.cmd, c.text);
}

TEST_F(NLPayloadSerializerTest, PaddingFillsOnEncodeAndStripsOnDecode) {
  NLTestCommand cmd;
  cmd.key = hexBytes("0102030405");
  cmd.word = hexBytes("AABBCCDD");
  // The 5-byte key is filled to 8 with zeros. Empty data encodes as the prefix 0000. The order is
  // key, data, word, by index, even though word is declared first.
  EXPECT_EQ(body(cmd), "0102030405000000" "0000" "AABBCCDD");

  // 07 gives count 7. The prefix 0002 covers AB CD. 012C gives width 300. 41422020 loses its
  // trailing spaces to become "AB". 3030 gives answer 0.
  auto reply = decode<NLTestReply>(cmd, hexBytes("07" "0002ABCD" "012C" "41422020" "3030"));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->count, 7);
  EXPECT_EQ(reply->data, hexBytes("ABCD"));
  EXPECT_EQ(reply->width, 300);
  EXPECT_EQ(reply->name, "AB");
  EXPECT_EQ(reply->answer, 0);
  EXPECT_TRUE(reply->isSuccess());
}

TEST_F(NLPayloadSerializerTest, RepliesDecodeLenientlyButNeverPastTheBody) {
  NLTestCommand cmd;
  // Ends after the second field: the rest keep their initial values.
  auto early = decode<NLTestReply>(cmd, hexBytes("07" "0001AA"));
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->data, hexBytes("AA"));
  EXPECT_EQ(early->width, 0);
  EXPECT_EQ(early->name, "");

  // A length prefix above maxLen: that field stays unset, decoding goes on after it.
  Bytes overlong = hexBytes("07" "0025");
  const Bytes announced = run(25);
  overlong.insert(overlong.end(), announced.begin(), announced.end());
  const Bytes tail = hexBytes("0102" "41424344" "3432");
  overlong.insert(overlong.end(), tail.begin(), tail.end());
  auto skipped = decode<NLTestReply>(cmd, overlong);
  ASSERT_NE(skipped, nullptr);
  EXPECT_TRUE(skipped->data.empty());
  EXPECT_EQ(skipped->width, 0x0102);
  EXPECT_EQ(skipped->answer, 3);
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(), "[数据]len bigger than maxmium(24):25");

  // An answer code outside the table reads as unknown, never as "00".
  auto unknown = decode<NLTestReply>(cmd, hexBytes("07" "0000" "0000" "20202020" "3939"));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->answer, NLAbstractEnumSerializer::kUnknownValue);

  // Trailing bytes after the last field are ignored.
  auto oversize = decode<NLTestReply>(cmd, hexBytes("07" "0000" "0000" "20202020" "3030" "FFFF"));
  ASSERT_NE(oversize, nullptr);
  EXPECT_EQ(oversize->answer, 0);

  // Every truncation of a full body, inside prefixes and fields alike, decodes
  // without reading past the end; a body cut inside a field says which field.
  const Bytes full = hexBytes("07" "0003ABCDEF" "012C" "41422020" "3432");
  // The full body is 14 bytes: 1 + 2 + 3 + 2 + 4 + 2. Only the uncut body reaches the answer field
  // and reads 3.
  for (size_t n = 0; n <= full.size(); ++n) {
    NLExceptionErrorStack::resetForTesting();
    auto r = decode<NLTestReply>(cmd, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    ASSERT_NE(r, nullptr) << n;
    EXPECT_EQ(r->answer == 3, n == full.size()) << n;
  }
  NLExceptionErrorStack::resetForTesting();
  // The prefix announces 3 bytes, but only 1 follows, so the error reports need(3):1.
  decode<NLTestReply>(cmd, hexBytes("07" "0003AB"));
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(),
            "[数据]reply ends inside the field, need(3):1");
}

TEST_F(NLPayloadSerializerTest, DeviceControlRepliesDecode) {
  // 3835 decodes to the string "85", followed by one byte each for the charge and USB states.
  auto battery = decode<NLCmdGetBatteryInfoResponse>(NLCmdGetBatteryInfo(), hexBytes("3835" "01" "00"));
  ASSERT_NE(battery, nullptr);
  EXPECT_EQ(battery->percent, "85");
  EXPECT_EQ(battery->chargeState, 1);
  EXPECT_EQ(battery->usbState, 0);

  auto closing = NLCmdUpdateAppOrFirmware::initWithState(2, Bytes{});
  ASSERT_NE(closing, nullptr);
  // The body ends after the code, so hashValue stays empty.
  auto update = decode<NLCmdUpdateAppOrFirmwareResponse>(*closing, hexBytes("01" "3030"));
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->state, 1);
  EXPECT_EQ(update->code, "00");
  EXPECT_TRUE(update->hashValue.empty());

  auto params = decode<NLCmdGetDeviceParamsResponse>(NLCmdGetDeviceParams(), hexBytes("0004DF010100"));
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->paramsContent, hexBytes("DF010100"));

  // A reply class without fields decodes anything into a bare response.
  auto bare = serializer.loadDeviceResponse(NLCmdCancelAndReset(), hexBytes("DEADBEEF"));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(&bare->classInfo(), &NLCmdCancelAndResetResponse::staticClass());
  EXPECT_TRUE(bare->isSuccess());
}

// A command whose entity names no notification class of its own decodes a notification as a bare
// NLAbstractNotificationResponse with result 3.
TEST_F(NLPayloadSerializerTest, NotificationsWithoutAClassOfTheirOwnAreBare) {
  auto note = serializer.loadNotifiedDeviceResponse(NLTestCommand(), hexBytes("07"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(&note->classInfo(), &NLAbstractNotificationResponse::staticClass());
  EXPECT_EQ(note->processRslt(), 3);
}

// Descriptions are cached per class and shared across serializer instances: another
// NLMEPayloadSerializer returns the same pointer. Field order follows the index, and the reply
// description has 5 fields.
TEST_F(NLPayloadSerializerTest, DescriptionsAreBuiltOncePerClass) {
  NLTestCommand a, b;
  auto da = serializer.cmdDescription(a);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(serializer.cmdDescription(a), da);
  EXPECT_EQ(NLMEPayloadSerializer().cmdDescription(b), da);
  std::vector<std::string> order;
  for (const auto& f : da->fieldDescs()) order.push_back(f.field());
  EXPECT_EQ(order, (std::vector<std::string>{"key", "data", "word"}));
  EXPECT_EQ(da->cmdCode(), hexBytes("C101"));
  EXPECT_EQ(da->responseDescription()->fieldDescs().size(), 5u);
  EXPECT_EQ(da->fieldDescs()[0].description(), "密钥");

  // A subclass without declarations of its own uses its base's.
  NLTestDerivedCommand derived;
  derived.word = hexBytes("01020304");
  // The unset key is filled to 8 zero bytes, and empty data gives 0000.
  EXPECT_EQ(body(derived), "0000000000000000" "0000" "01020304");

  // A class without an entity: no description, no code, empty body.
  NLTestBareCommand bare;
  bare.data = run(3);
  EXPECT_EQ(serializer.cmdDescription(bare), nullptr);
  EXPECT_EQ(body(bare), "");
  EXPECT_EQ(serializer.loadDeviceResponse(bare, hexBytes("00")), nullptr);
}

// Each thread uses its own serializer, and all of them share the cached descriptions. good counts
// only threads whose 50 rounds all matched. 000101 is a BCD length of 1 followed by the byte 01.
TEST_F(NLPayloadSerializerTest, EncodesAndDecodesFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      NLMEPayloadSerializer s;
      for (int i = 0; i < 50; ++i) {
        if (hexOf(s.toRequestPayload(NLCmdBuzzer(3, 2000, 100, 50))) != "000307D000640032") return;
        auto r = std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(
            s.loadDeviceResponse(NLCmdDeviceEcho(), hexBytes("000101")));
        if (!r || r->data != Bytes{1}) return;
      }
      ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

// A plain field has fixLen -1 and maxLen 0. Variable fields made by fieldWithName keep fixLen -1.
// commandEntityWithCode parses the hex code into two bytes and defaults the notification class to
// NLAbstractNotificationResponse.
TEST(NLCommandModelTest, DeclarationRecordsAndDefaults) {
  NLInstructionField plain;
  EXPECT_EQ(plain.index, 0);
  EXPECT_EQ(plain.fixLen, -1);
  EXPECT_EQ(plain.maxLen, 0);
  EXPECT_EQ(plain.padding, 0);
  EXPECT_EQ(plain.paddingType, 0);
  EXPECT_EQ(plain.type, Bytes{0x00});
  EXPECT_EQ(NLInstructionField::fieldWithName("x", 1, 24, NLSerializerOf<NLByteArrSerializer>).fixLen, -1);

  auto entity = NLCommandEntity::commandEntityWithCode("C101", NLTestReply::staticClass());
  EXPECT_EQ(entity->cmdCode(), (Bytes{0xC1, 0x01}));
  EXPECT_EQ(entity->notificationResponseClass(), &NLAbstractNotificationResponse::staticClass());

  // instructionFields() hands out a copy, so set() on it cannot change the class's declaration.
  // The key field, declared with right padding, reports paddingType 2.
  NLInstructionFieldMap map = NLTestCommand::instructionFields();
  EXPECT_EQ(map.find("key")->paddingType, 2);
  map.set("key", plain);  // a caller's copy: the class's declaration is unchanged
  EXPECT_EQ(NLTestCommand::instructionFields().find("key")->paddingType, 2);
}

// processRslt is 0 for success, 1 for errors and interrupts, 2 for a user cancel and 3 for a
// notification. An error response built without an error reports a null exceptionError.
TEST(NLCommandModelTest, ResultContractOfTheStandAloneOutcomes) {
  auto error = NLDeviceInvokeError::errorWithCode(41, "refused");
  struct Case {
    std::shared_ptr<NLDeviceResponse> response;
    int32_t rslt;
    bool success, canceled;
    NLErrorPtr err;
  } cases[] = {
      {std::make_shared<NLTestReply>(), 0, true, false, nullptr},
      {NLErrorResponse::initWithError(error), 1, false, false, error},
      {std::make_shared<NLErrorResponse>(), 1, false, false, nullptr},
      {std::make_shared<NLCancelResponse>(), 2, false, true, nullptr},
      {std::make_shared<NLAbstractNotificationResponse>(), 3, false, false, nullptr},
      {NLInterruptResponse::initWithError(error), 1, false, false, error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.response->processRslt(), c.rslt);
    EXPECT_EQ(c.response->isSuccess(), c.success);
    EXPECT_EQ(c.response->isUserCanceled(), c.canceled);
    EXPECT_EQ(c.response->exceptionError(), c.err);
  }
}

class CountingAbort : public NLAbortable {
 public:
  void abort() override { ++calls; }
  int calls = 0;
};

// A second abort() is not forwarded: the outside controller sees one call. The command itself
// offers no abortCommand.
TEST(NLCommandModelTest, AbortReachesTheOutsideControllerOnce) {
  NLAbortableDeviceCommand cmd;
  auto controller = std::make_shared<CountingAbort>();
  cmd.outAbortController = controller;
  EXPECT_FALSE(cmd.isAbort());
  cmd.abort();
  cmd.abort();
  EXPECT_TRUE(cmd.isAbort());
  EXPECT_EQ(controller->calls, 1);
  EXPECT_EQ(cmd.abortCommand(), nullptr);
}

TEST(NLDeviceControlTest, UpdateChunkFactories) {
  platform::resetAllForTesting();
  // The state is stored plus one, so 3 becomes 4. fileIndex 1 and fileSize 0x0400 are stored as
  // four bytes, low byte first. The body holds the state 04, the BCD length 0004 and the content.
  auto withFile = NLCmdUpdateAppOrFirmware::initWithStateAndFile(3, run(4), 1, 0x0400);
  ASSERT_NE(withFile, nullptr);
  EXPECT_EQ(withFile->requestState, 4);
  EXPECT_EQ(withFile->fileIndex, (Bytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(withFile->fileSize, (Bytes{0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(hexOf(NLMEPayloadSerializer().toRequestPayload(*withFile)), "04000400010203");

  // An offset of 2 and a length of 3 take bytes 2, 3 and 4 of the content.
  auto slice = NLCmdUpdateAppOrFirmware::initWithState(1, run(10), 2, 3);
  ASSERT_NE(slice, nullptr);
  EXPECT_EQ(slice->content, (Bytes{2, 3, 4}));

  // An illegal step or a range outside the content makes no command.
  EXPECT_EQ(NLCmdUpdateAppOrFirmware::initWithState(3, run(4)), nullptr);
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(),
            "DeviceInvokeException: illegal argument!3");
  EXPECT_EQ(NLCmdUpdateAppOrFirmware::initWithState(1, run(4), 2, 5), nullptr);
  EXPECT_EQ(NLCmdUpdateAppOrFirmware::initWithState(4, run(4), 0, 4, 0, 4), nullptr);
}

}  // namespace
