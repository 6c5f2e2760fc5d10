/*
 * Checks how the SDK's card-reader commands become request bodies and how reply bodies become
 * typed responses, and compares both as upper-case hex. Each command is built by its factory,
 * serialized by one shared NLMEPayloadSerializer and matched against an expected body, while the
 * SDK's shared error stack is read to check which inputs were reported. The platform is reset
 * before and after every test, so each test starts with an empty error stack and its
 * order-sensitive checks hold. The last two tests cover the track-encryption model table and the
 * hex dump helpers, and need no fixture.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/command_test_support.h"
#include "MTypeSDK/MTypeSDK/NLDump.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypeSDK/NLTrackEncryptAlgorithm.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/lifecycle.h"

using platform::Bytes;

namespace {

using cmdtest::hexBytes;
using cmdtest::hexOf;
using cmdtest::stackReasons;

// Gives n zero bytes as hex, so 2n characters: zeros(4) is "00000000".
std::string zeros(size_t n) { return std::string(n * 2, '0'); }

// The application's prompt in GB18030.
constexpr std::string_view kPrompt = "请刷卡或者插入IC卡";
// Eighteen bytes in all: nine two-byte characters and two one-byte ones. Bodies that carry the
// prompt give this count as "0018", which shows the two-byte length prefix is written as decimal
// digits, not binary.
constexpr std::string_view kPromptGb = "C7EBCBA2BFA8BBF2D5DFB2E5C8EB4943BFA8";

class NLCardReaderCommandsTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps the error stack and other shared SDK state from leaking between
  // tests, since several tests check the exact contents of the stack.
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }

  std::string body(const std::shared_ptr<NLDeviceCommand>& cmd) {
    // A factory that refused its input returns null, so the case shows up as a body mismatch
    // instead of crashing the loop.
    if (!cmd) return "no command";
    return hexOf(serializer.toRequestPayload(*cmd));
  }

  // Nothing may be sent: the -106 error names the field.
  void expectRefused(const std::shared_ptr<NLDeviceCommand>& cmd, const std::string& text) {
    // The command itself must exist: here the refusal happens at serialization time, not in the
    // factory.
    ASSERT_NE(cmd, nullptr) << text;
    NLErrorPtr error;
    // Passing an error pointer selects the form that reports instead of producing bytes;
    // std::nullopt means no body was built.
    EXPECT_EQ(serializer.toRequestPayload(*cmd, &error), std::nullopt) << text;
    ASSERT_NE(error, nullptr) << text;
    EXPECT_EQ(error->code, -106) << text;
    // The reason text sits on the runtime-error subtype, so the error must cast to it before the
    // field-naming text can be compared.
    auto rt = std::dynamic_pointer_cast<NLDeviceRTError>(error);
    ASSERT_NE(rt, nullptr) << text;
    EXPECT_EQ(rt->reason(), text);
  }

  // Decodes a reply body against the command that asked for it and casts it to the expected
  // response type; a wrong type gives null and fails the expectation, with the hex shown.
  template <typename R>
  std::shared_ptr<R> decode(const NLDeviceCommand& cmd, std::string_view hex) {
    auto typed = std::dynamic_pointer_cast<R>(serializer.loadDeviceResponse(cmd, hexBytes(hex)));
    EXPECT_NE(typed, nullptr) << hex;
    return typed;
  }

  // One serializer serves both directions for every test of the fixture.
  NLMEPayloadSerializer serializer;
};

TEST_F(NLCardReaderCommandsTest, OpenBodies) {
  using O = NLCmdOpenCardReader;
  using S = NLCmdOpenCardReaderWithScreenShow;
  using R = NLCmdOpenCardReaderWithRule;
  // Twenty-two copies of a two-byte character give 44 GB18030 bytes, the largest prompt allowed;
  // twenty-three are refused further on.
  const std::string chinese22 = [] {
    std::string s;
    for (int i = 0; i < 22; ++i) s += "中";
    return s;
  }();
  std::string chinese22Gb;
  for (int i = 0; i < 22; ++i) chinese22Gb += "D6D0";
  // Expected bodies follow the traced layout: mask byte (4 sets bit 0, 5 sets bit 1, 6 sets bit 2,
  // duplicates merge, so {4,4,5,6} gives 07), timeout byte, then for the prompt form a
  // decimal-digit length and the GB18030 text. Timeouts of 1000 or more are read as milliseconds
  // and cut to whole seconds (255999 gives FF). The rule form adds its rule byte and then "02"
  // "01F4" whatever the input.
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string want;
  } cases[] = {
      {S::initWithModuleTypes({4, 5}, 60, std::string(kPrompt)), "033C0018" + std::string(kPromptGb)},
      {S::initWithModuleTypes({4, 5}, 60, ""), "033C0000"},
      {S::initWithModuleTypes({6}, 30, chinese22), "041E0044" + chinese22Gb},
      {O::initWithModuleTypes({4, 5}, 60), "033C"},
      {O::initWithModuleTypes({6}, 1), "0401"},
      {O::initWithModuleTypes({4, 4, 5, 6}, 255), "07FF"},
      {O::initWithModuleTypes({}, 60), "003C"},
      // Milliseconds go out as whole seconds.
      {O::initWithModuleTypes({4}, 1000), "0101"},
      {O::initWithModuleTypes({4}, 60000), "013C"},
      {O::initWithModuleTypes({4}, 255999), "01FF"},
      {R::initWithModuleTypes({4, 5}, 60, "", 1), "033C0000" "01" "02" "01F4"},
      {R::initWithModuleTypes({6}, 20, "中", 0), "0414" "0002D6D0" "00" "02" "01F4"},
      {NLCmdOpenSwiper::initWithReadModel(2, 60), "033C"},
      {NLCmdOpenSwiper::initWithReadModel(0, 255), "01FF"},
      {NLCmdOpenSwiper::initWithReadModel(7, 1), "0001"},
      {std::make_shared<NLCmdCloseSwiper>(), ""},
      {std::make_shared<NLCmdCloseCardReader>(), ""},
  };
  // The want string is streamed as well, so a failing case can be told apart from the others in
  // the output.
  for (const auto& c : cases) EXPECT_EQ(body(c.cmd), c.want) << c.want;
  // Every case above is well formed, so none of them may push an error.
  EXPECT_TRUE(stackReasons().empty());

  auto open = O::initWithModuleTypes({4}, 60);
  ASSERT_NE(open, nullptr);
  // Opening the reader is abortable: its abort command is a cancel-and-reset.
  EXPECT_NE(std::dynamic_pointer_cast<NLCmdCancelAndReset>(open->abortCommand()), nullptr);
  // The plain open and the prompt open share the same command code, and closing has its own.
  EXPECT_EQ(serializer.cmdDescription(*S::initWithModuleTypes({4}, 60, ""))->cmdCode(), hexBytes("D101"));
  EXPECT_EQ(serializer.cmdDescription(NLCmdCloseCardReader())->cmdCode(), hexBytes("D102"));
}

// Module type 7 has no bit, so only 4 sets the mask (0x01), and the stack gets exactly one
// unknown-type reason for it.
TEST_F(NLCardReaderCommandsTest, UnknownModuleTypesAreSkippedWithOneErrorEach) {
  auto cmd = NLCmdOpenCardReader::initWithModuleTypes({4, 7}, 60);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->modelMask, 0x01);
  EXPECT_EQ(stackReasons(), std::vector<std::string>{std::string(kNLUnknownModuleTypeText)});
}

TEST_F(NLCardReaderCommandsTest, TimeoutsTheReaderCannotTakeMakeNoCommand) {
  // 999 falls between the largest second value (255) and the smallest millisecond value (1000),
  // and 256000 is 256 seconds, so every value in this list leaves no usable byte.
  for (int32_t t : {0, -1, 256, 999, 256000}) {
    // Each round starts with an empty stack so the count of four reasons belongs to this timeout
    // alone.
    NLExceptionErrorStack::resetForTesting();
    EXPECT_EQ(NLCmdOpenCardReader::initWithModuleTypes({4}, t), nullptr) << t;
    EXPECT_EQ(NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes({4}, t, std::string(kPrompt)), nullptr) << t;
    EXPECT_EQ(NLCmdOpenCardReaderWithRule::initWithModuleTypes({4}, t, "", 0), nullptr) << t;
    EXPECT_EQ(NLME11CmdOpenAndReadSimposResult::initWithModuleTypes({4}, t, {2}, 0, "", nullptr, Bytes(6), {}, {}),
              nullptr)
        << t;
    // All four open factories refuse with the same reason, one entry each.
    EXPECT_EQ(stackReasons(), std::vector<std::string>(4, std::string(kNLOpenTimeoutRefusedText))) << t;
  }
  // The swiper has no millisecond reading: 1000 is refused like 256.
  for (int32_t t : {0, 256, 1000}) {
    NLExceptionErrorStack::resetForTesting();
    EXPECT_EQ(NLCmdOpenSwiper::initWithReadModel(2, t), nullptr) << t;
    EXPECT_EQ(stackReasons(), std::vector<std::string>{std::string(kNLSwiperTimeoutRefusedText)}) << t;
  }
}

TEST_F(NLCardReaderCommandsTest, APromptThatCannotBeEncodedGoesWithoutPrompt) {
  // Bytes that are not valid text cannot be turned into GB18030, so the command is still made but
  // with a zero-length prompt ("0000").
  auto cmd = NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes({4, 5}, 60, "\xFF\xFE");
  EXPECT_EQ(body(cmd), "033C0000");
  // The encoding failure is reported on the stack, not by a null command.
  EXPECT_EQ(stackReasons(), std::vector<std::string>{"UnsupportedEncodingException:failed to getBytes!GB18030"});
}

// Each case builds a command whose field is the wrong size for its slot; the factory still returns
// it, but serialization refuses, and the reason names the field, the limit and the given length,
// as in 23 characters giving 46 bytes against a maximum of 44.
TEST_F(NLCardReaderCommandsTest, FieldsThatDoNotFitStopTheCommand) {
  std::string chinese23;
  for (int i = 0; i < 23; ++i) chinese23 += "中";
  // A key made with an index only carries no key bytes; longKey carries 25 against a slot of at
  // most 24.
  auto key = NLWorkingKey::initWithIndex(1);
  auto longKey = NLWorkingKey::initWithIndex(1, Bytes(25, 0x11));
  // Six bytes for the system-time field, which takes exactly six; five is refused below.
  const Bytes time = hexBytes("250101120000");
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string text;
  } cases[] = {
      {NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes({4}, 60, chinese23),
       "[屏显信息]len bigger than maxmium(44):46"},
      {NLCmdOpenCardReaderWithRule::initWithModuleTypes({4}, 60, "", 5), "[刷卡规则]len bigger than fixLen(1):0"},
      {NLCmdReadSimposResult::initWithReadModels({2}, 1, key, Bytes(9, 1), {}, "BY_UNIONPAY_MODEL"),
       "[随机数(或金额)]len bigger than fixLen(8):9"},
      {NLCmdReadSimposResult::initWithReadModels({2}, key, {}, Bytes(13, 0x31), "BY_UNIONPAY_MODEL"),
       "[平台流水号]len bigger than fixLen(12):13"},
      {NLCmdReadSimposResult::initWithReadModels({2}, longKey, {}, {}, "BY_UNIONPAY_MODEL"),
       "[密钥]len bigger than maxmium(24):25"},
      {NLCmdReadSimposResultAndSave::initWithReadModels({2}, Bytes(9, 0), 0, key, {}, "", "BY_UNIONPAY_MODEL", {}, {},
                                                        {}, {}),
       "[主账号屏蔽掩码]len bigger than fixLen(10):9"},
      {NLCmdReadSimposResultAndSave::initWithReadModels({2}, {}, 0, key, {}, "", "BY_UNIONPAY_MODEL", Bytes(4, 1), {},
                                                        {}, {}),
       "[设备内部保存的主账户信息标签值]len bigger than maxmium(3):4"},
      {NLCmdSymmetricEncryptSwiper::initWithReadModels({2}, {}, Bytes(13, 0x31), "RSA"),
       "[平台流水号]len bigger than fixLen(12):13"},
      {NLME11CmdOpenAndReadSimposResult::initWithModuleTypes({4}, 60, {2}, 0, "", key, Bytes(5), {}, {}),
       "[系统时间]len bigger than fixLen(6):5"},
      {NLME11CmdOpenAndReadSimposResult::initWithModuleTypes({4}, 60, {2}, 0, "", key, time, Bytes(9), {}),
       "[随机数(或金额)]len bigger than maxmium(8):9"},
      {NLME11CmdOpenAndReadSimposResult::initWithModuleTypes({4}, 60, {2}, 0, "", key, time, {}, Bytes(13)),
       "[平台流水号]len bigger than maxmium(12):13"},
  };
  // expectRefused also checks the exact reason text, so a field reported under the wrong name
  // fails here.
  for (const auto& c : cases) expectRefused(c.cmd, c.text);

  // An additional message GB18030 cannot carry makes no command at all.
  NLExceptionErrorStack::resetForTesting();
  // Unlike the prompt of the open command, an additional message that cannot be encoded stops the
  // factory entirely.
  EXPECT_EQ(NLCmdReadSimposResult::initWithReadModels({2}, 0, key, {}, {}, "BY_UNIONPAY_MODEL", "\xFF"), nullptr);
  ASSERT_EQ(stackReasons().size(), 1u);
  // The pushed error carries the same -106 code as the serialization refusals.
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->code, -106);
}

TEST_F(NLCardReaderCommandsTest, OpenReplies) {
  struct Case {
    std::string body;
    std::vector<int32_t> types;
  } cases[] = {{"01", {4}}, {"02", {5}}, {"04", {6}}, {"05", {4}}, {"06", {5}}, {"00", {}}, {"08", {}}, {"", {}}};
  NLCmdOpenCardReader open;
  for (const auto& c : cases) {
    auto reply = decode<NLCmdOpenCardReaderResponse>(open, c.body);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->moduleTypes(), c.types) << c.body;
  }

  NLCmdOpenCardReaderWithRule rule;
  // Body read as: opened-reader byte 04, then "0001" and a result byte 11 that maps to result type
  // 1, then a two-byte decimal length 0004 and four serial bytes.
  auto found = decode<NLCmdOpenCardReaderWithRuleResponse>(rule, "04" "000111" "0004A1B2C3D4");
  ASSERT_NE(found, nullptr);
  auto result = found->cardReaderResult();
  EXPECT_EQ(result->openedCardReaders, std::vector<int32_t>{6});
  EXPECT_EQ(result->resultType, 1);
  EXPECT_EQ(result->snr, hexBytes("A1B2C3D4"));

  // A card result the table does not know is never the first value.
  auto unknown = decode<NLCmdOpenCardReaderWithRuleResponse>(rule, "01" "000199" "0000");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->cardResultType, NLAbstractEnumSerializer::kUnknownValue);
}

TEST_F(NLCardReaderCommandsTest, TrackListsAndTrackBytes) {
  struct ToByte {
    std::vector<int32_t> models;
    uint8_t byte;
  } toByte[] = {{{2, 4}, 0x06}, {{1, 2, 4}, 0x07}, {{4, 18, 1}, 18}, {{2, 18}, 18}, {{3}, 0x00}, {{}, 0x00}};
  for (const auto& c : toByte) EXPECT_EQ(NLSwipeReadModelUtil::toReadModel(c.models), c.byte);

  struct ToList {
    uint8_t byte;
    std::optional<std::vector<int32_t>> models;
  } toList[] = {{0x05, std::vector<int32_t>{1, 4}},
                {0x07, std::vector<int32_t>{1, 2, 4}},
                {0x02, std::vector<int32_t>{2}},
                {0x00, std::nullopt},
                {0x08, std::nullopt}};
  for (const auto& c : toList) {
    // Both response types decode the indicator the same way: 05 gives tracks 1 and 4, and a byte
    // with none of the low three bits, 00 or 08, gives no list.
    EXPECT_EQ(NLCmdReadPlainResultResponse::readModelsFromTrackIndicatingbit(c.byte), c.models) << int{c.byte};
    EXPECT_EQ(NLCmdReadSimposResultAndSaveResponse::readModelsFromTrackIndicatingbit(c.byte), c.models);
  }
  // Only the read-and-keep reply reports a byte without tracks.
  EXPECT_EQ(stackReasons(), (std::vector<std::string>{"illegal input! 00", "illegal input! 08"}));
}

TEST_F(NLCardReaderCommandsTest, EncipheredReadBodies) {
  auto key4 = NLWorkingKey::initWithIndex(4);
  auto key1 = NLWorkingKey::initWithIndex(1);
  auto outKey = NLWorkingKey::initWithIndex(2, hexBytes("0102030405060708"));
  // Every body of the unionpay-style read ends with a 12-byte flow id, a one-byte mode and a
  // zero-length additional message.
  const std::string tail = zeros(12) + "00" + "0000";  // flow id, mode, additional message
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string want;
    std::vector<std::string> errors;
  } cases[] = {
      // The application's read through the card reader: 39 bytes.
      {NLCmdReadSimposResult::initWithReadModels({2, 4}, key4, {}, {}, "BY_UNIONPAY_MODEL"),
       "FF06" + zeros(10) + "0104" + "0000" + zeros(8) + tail, {}},
      // Its swiper-only read: a model without an entry sends zeros.
      {NLCmdReadSimposResult::initWithReadModels({2, 4}, key1, {}, {}, "BY_DUKPT_MODEL"),
       "0006" + zeros(10) + "0001" + "0000" + zeros(8) + tail,
       {"IllegalArgumentException:NOT SUPPORT THIS ALGORITHM!0"}},
      {NLCmdReadSimposResult::initWithReadModels({18}, 1, outKey, hexBytes("AABBCCDD"), hexBytes("313233"),
                                                 "BY_UNIONPAY_MODEL"),
       "FF12" + zeros(10) + "0102" + "00080102030405060708" + "AABBCCDD00000000" + "313233" + zeros(9) + "00" +
           "0000",
       {}},
      {NLCmdReadSimposResult::initWithReadModels({2}, 2, key4, hexBytes("AABBCCDD"), {}, "BY_UNIONPAY_MODEL"),
       "FF02" + zeros(10) + "0104" + "0000" + zeros(8) + tail, {"IllegalArgumentException:NOT SUPPORT THIS TYPE!2"}},
      {NLCmdReadSimposResult::initWithReadModels({2}, 0, key4, {}, {}, "BY_M11_PLAIN_MODEL", "中"),
       "0202" + zeros(10) + "FF04" + "0000" + zeros(8) + zeros(12) + "00" + "0002D6D0", {}},
      {NLCmdReadSimposResultAndSave::initWithReadModels({2, 4}, {}, 1, key4, hexBytes("11"), "1234",
                                                        "BY_UNIONPAY_MODEL", hexBytes("DF01"), {}, {}, {}),
       "FF06" "00000000FFFFFF000000" "0104" "0000" "1100000000000000" "1234" + zeros(10) + "01" +
           "0002DF01" "0000" "0000" "0000",
       {}},
      {NLCmdReadSimposResultAndSave::initWithReadModels({1}, hexBytes("00112233445566778899"), 0, key4, {}, "123",
                                                        "BY_TELUVO_MODEL", {}, {}, {}, {}),
       "FF01" "00112233445566778899" "0004" "0000" + zeros(8) + "0123" + zeros(10) + "00" + "0000000000000000", {}},
      {NLCmdReadSimposResultAndSave::initWithReadModels({1}, {}, 3, key4, {}, "", "BY_M10_MODEL", {}, {}, {}, {}),
       "FF01" "00000000FFFFFF000000" "0004" "0000" + zeros(8) + zeros(12) + "00" + "0000000000000000",
       {"NOT SUPPORT THIS TYPE! 3", "NOT SUPPORT THIS ALGORITHM! BY_M10_MODEL"}},
      {NLCmdSymmetricEncryptSwiper::initWithReadModels({2}, hexBytes("A1A2"), hexBytes("3132"),
                                                       "DES_WITH_SECURITY_PADDING"),
       "FF02" + zeros(8) + "3132" + zeros(10) + "00000000FFFFFF000000" "01", {}},
      {NLCmdSymmetricEncryptSwiper::initWithReadModels({2}, hexBytes("A1A2"), {}, "RSA"),
       "FF02" "A1A2000000000000" + zeros(12) + "00000000FFFFFF000000" "00", {}},
      {NLCmdReadPlainResult::initWithReadModels({1, 2}), "03", {}},
      {NLCmdAuthSwiper::initWithReadModels({4}), "04", {}},
  };
  // The cases were made in order, so the stack holds their errors in order.
  std::vector<std::string> errors;
  // Each case's expected errors are appended in case order, which matches the order in which the
  // factories ran and pushed to the stack.
  for (const auto& c : cases) {
    ASSERT_NE(c.cmd, nullptr) << c.want;
    EXPECT_EQ(body(c.cmd), c.want);
    errors.insert(errors.end(), c.errors.begin(), c.errors.end());
  }
  EXPECT_EQ(stackReasons(), errors);
  // 2+10+2+2+8+12+1+2 bytes give 39 for the card-reader read with no key bytes and an empty
  // message.
  EXPECT_EQ((body(NLCmdReadSimposResult::initWithReadModels({2, 4}, key4, {}, {}, "BY_UNIONPAY_MODEL")).size()) / 2,
            39u);
}

TEST_F(NLCardReaderCommandsTest, SwipeReplies) {
  const std::string hash = "000102030405060708090A0B0C0D0E0F10111213";
  // Reply layout: result byte, a 10-byte account where E half-bytes show as * and an F half-byte
  // ends the digits (giving 123***45), a 20-byte hash kept as hex, the track indicator 05, then
  // tracks 1, 2 and 3, each with a two-byte decimal length.
  const std::string common = "00" "123EEE45FFFFFFFFFFFF" + hash + "05" "0003B1B2B3" "0000" "0002C1C2";
  NLCmdReadSimposResult read;
  // The encrypted read goes past the plain layout: ASCII expiry "2512", ASCII service code "201",
  // a 10-byte key serial number and a length-prefixed extension.
  auto reply = decode<NLCmdReadSimposResultResponse>(read, common + "32353132" "323031" "00112233445566778899" "0001EE");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rsltType, 0);
  EXPECT_EQ(reply->accountInfo()->acctId, "123***45");
  EXPECT_EQ(reply->accountInfo()->identityHash, hash);
  EXPECT_EQ(reply->readModels(), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(reply->firstTrackData, hexBytes("B1B2B3"));
  EXPECT_TRUE(reply->secondTrackData.empty());
  EXPECT_EQ(reply->thirdTrackData, hexBytes("C1C2"));
  EXPECT_EQ(reply->validDate, "2512");
  EXPECT_EQ(reply->serviceCode, "201");
  EXPECT_EQ(reply->ksn, hexBytes("00112233445566778899"));
  EXPECT_EQ(reply->extInfo, hexBytes("EE"));

  struct Plain {
    std::string body;
    int32_t rsltType;
    std::string account;
    std::optional<std::vector<int32_t>> models;
  } plain[] = {
      {common, 0, "123***45", std::vector<int32_t>{1, 4}},
      // Ten bytes without an F half-byte: all twenty digits.
      {"00" "01234567890123456789" + hash + "07" "000000000000", 0, "01234567890123456789",
       std::vector<int32_t>{1, 2, 4}},
      // A failed swipe ends after its type: the rest stays unset.
      {"61", 1, "", std::nullopt},
      {"93", 7, "", std::nullopt},
      {"77", static_cast<int32_t>(NLAbstractEnumSerializer::kUnknownValue), "", std::nullopt},
  };
  for (const auto& c : plain) {
    // The plain read decodes only the common part, so the same common body gives the same account
    // and tracks.
    auto r = decode<NLCmdReadPlainResultResponse>(NLCmdReadPlainResult(), c.body);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rsltType, c.rsltType) << c.body;
    EXPECT_EQ(r->accountInfo()->acctId, c.account) << c.body;
    EXPECT_EQ(r->readModels(), c.models) << c.body;
  }
}

// One command both opens the reader and reads the card; its body is mask, timeout in seconds
// (60000 ms gives 3C), track byte, the given 0xFF byte, algorithm, key index and a 00 byte, then
// the six time bytes and the length-prefixed key, random, flow id and two empty fields.
TEST_F(NLCardReaderCommandsTest, OpenAndReadInOneExchange) {
  const Bytes time = hexBytes("250314093000");
  auto cmd = NLME11CmdOpenAndReadSimposResult::initWithModuleTypes(
      {4, 5, 6}, 60000, {2, 4}, 0xFF, "BY_UNIONPAY_MODEL", NLWorkingKey::initWithIndex(3, hexBytes("A1A2")), time,
      hexBytes("0102030405060708"), hexBytes("3132"));
  EXPECT_EQ(body(cmd), "073C06FF010300" "250314093000" "0002A1A2" "00080102030405060708" "00023132" "0000" "0000");
  ASSERT_NE(cmd, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<NLCmdCancelAndReset>(cmd->abortCommand()), nullptr);

  // Unknown units and models are skipped without a word.
  auto quiet = NLME11CmdOpenAndReadSimposResult::initWithModuleTypes({5, 9}, 30, {1}, 0x00, "BY_DUKPT_MODEL",
                                                                     NLWorkingKey::initWithIndex(1), time, {}, {});
  EXPECT_EQ(body(quiet), "021E01000001" "00" "250314093000" "0000" "0000" "0000" "0000" "0000");
  EXPECT_TRUE(stackReasons().empty());

  struct Reply {
    std::string body;
    int32_t rsltType;
    std::vector<int32_t> types;
  } replies[] = {
      {"11", 7, {4}},
      {"03", 0, {4, 5}},
      {"10", 0, {}},
      {"07", 0, {4, 5, 6}},
  };
  NLME11CmdOpenAndReadSimposResult read;
  for (const auto& c : replies) {
    auto r = decode<NLME11CmdOpenAndReadSimposResultResponse>(read, c.body);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rsltType(), c.rsltType) << c.body;
    EXPECT_EQ(r->moduleTypes(), c.types) << c.body;
  }

  auto full = decode<NLME11CmdOpenAndReadSimposResultResponse>(
      read, "01" "0004123EEE45" "0000" "0002B2B2" "0000" "0007" "32353132323031" "001000112233445566778899" "0000");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->account, "123***45");
  EXPECT_EQ(full->secondTrackData, hexBytes("B2B2"));
  EXPECT_EQ(full->validDate(), "2512");
  EXPECT_EQ(full->serviceCode(), "201");
  EXPECT_EQ(full->ksn, hexBytes("00112233445566778899"));

  // Only a seven-character text splits.
  for (const char* text : {"251220", "25122011", ""}) {
    NLME11CmdOpenAndReadSimposResultResponse r;
    r.validDateServiceCode = text;
    EXPECT_EQ(r.validDate(), std::nullopt) << text;
    EXPECT_EQ(r.serviceCode(), std::nullopt) << text;
  }
}

TEST(NLTrackEncryptionTest, ModelTable) {
  struct Case {
    std::string name;
    bool present;
    int32_t algorithm, type, publicKeyIndex;
  } cases[] = {
      {NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL(), true, 1, 0, 255},
      {NLTrackEncryptAlgorithm::BY_FULLTRACK_ENCRYPT_MODEL(), true, 0, 0, 255},
      {NLTrackEncryptAlgorithm::BY_M10_MODEL(), true, 19, 0, 255},
      {NLTrackEncryptAlgorithm::BY_M11_PLAIN_MODEL(), true, 255, 0, 2},
      {NLTrackEncryptAlgorithm::BY_DUKPT_MODEL(), false, 0, 0, 0},
      {NLTrackEncryptAlgorithm::BY_TELUVO_MODEL(), false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Two of the six names have no entry, and get returns null for them.
    auto model = NLAlgorithmModel::get(c.name);
    ASSERT_EQ(model != nullptr, c.present) << c.name;
    if (!model) continue;
    EXPECT_EQ(model->encryptAlgorithm, c.algorithm) << c.name;
    EXPECT_EQ(model->algorithmType, c.type) << c.name;
    EXPECT_EQ(model->publicKeyIndex, c.publicKeyIndex) << c.name;
  }
  // Every call makes a new map: a caller's change stays its own.
  NLAlgorithmModel::algorithmMapping().at("BY_UNIONPAY_MODEL")->encryptAlgorithm = 9;
  EXPECT_EQ(NLAlgorithmModel::get("BY_UNIONPAY_MODEL")->encryptAlgorithm, 1);
}

TEST(NLDumpTest, HexDumps) {
  const Bytes data = hexBytes("0AFF3C");
  EXPECT_EQ(NLDump::hexDumpWithData(data), "0AFF3C");
  // The arguments are a start pointer, an offset and a count, so offset 1 with count 2 dumps the
  // last two bytes.
  EXPECT_EQ(NLDump::hexDumpWithBytes(data.data(), 0, 2), "0AFF");
  EXPECT_EQ(NLDump::hexDumpWithBytes(data.data(), 1, 2), "FF3C");
  EXPECT_EQ(NLDump::hexDumpWithBytes(data.data(), 0, 0), "");
  EXPECT_EQ(NLDump::hexDumpWithData(Bytes{}), "");
}

}  // namespace
