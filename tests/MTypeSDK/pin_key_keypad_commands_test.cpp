// Record store, PIN entry, key loading, cipher/MAC and keypad commands: their
// exact bodies, what makes no command, and how their replies decode.

#include <gtest/gtest.h>

#include "MTypeSDK/command_test_support.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLKeypadCommands.h"
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"
#include "MTypeSDK/RIRUD/NLRecordStoreCommands.h"
#include "MTypeSDK/link_test_support.h"
#include "platform/foundation/lifecycle.h"

using platform::Bytes;
using platform::Value;

namespace {

using cmdtest::hexBytes;
using cmdtest::hexOf;
using cmdtest::rep;


// Checks the exact request bytes the payload serializer writes for record-store, PIN-entry,
// key-loading, MAC/cipher and keypad commands. It also checks the command codes and abort commands
// those commands carry, and the typed replies decoded from reply bodies. Each fixture resets
// shared platform state, so the process-wide error stack starts empty in every test. A refusal
// shows up in one of two ways: a factory returns null after pushing an error, or toRequestPayload
// returns no payload and an error with code -106 whose reason names the field. The last test runs
// real exchanges over a pipe connection to show that the clear PIN and key bytes are emptied after
// sending or after a refusal.
const Bytes kHash = hexBytes("00112233445566778899AABBCCDDEEFF");
// Used as account text with account type 1, it is sent as the 16 bytes it spells in hex and then
// padded with 0x46 up to the 20-byte account field, not as its ASCII characters.
const std::string kHashText = "00112233445566778899AABBCCDDEEFF";
// Sixteen key bytes; a carried key of this size goes out after a length of "0016", the count
// written as decimal digits.
const Bytes kKey16 = hexBytes("0123456789ABCDEFFEDCBA9876543210");
const Bytes kKey8 = hexBytes("1122334455667788");
// Ten bytes of 0x46, the same byte used to fill unused account space, so an extra-input field
// built from it is already full and gets no zero padding.
const Bytes kPadF = Bytes(10, 0x46);

// Default-constructs a command and lets the caller set its public fields, for the record-store
// commands that are tested without a factory method.
template <typename C>
std::shared_ptr<C> store(std::function<void(C&)> fill) {
  auto cmd = std::make_shared<C>();
  fill(*cmd);
  return cmd;
}

class CommandsTest : public ::testing::Test {
 protected:
  // Resetting before and after each test keeps the shared error stack empty, which the error
  // counts and lastError checks below depend on.
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }

  // Hex text of the request body, so expected bodies can be written as joined hex literals.
  std::string body(const NLDeviceCommand& cmd) { return hexOf(serializer.toRequestPayload(cmd)); }
  // Counts every error pushed since the last reset, including errors that did not stop a command
  // from being made.
  size_t errorCount() { return NLExceptionErrorStack::sharedInstance().errors().size(); }

  NLMEPayloadSerializer serializer;
};

// Length fields differ by family: record-store lengths and the keypad timeout are binary (64 is
// "0040", 60 is "0000003C"), while PIN and key lengths read as decimal digits (a 10-byte prompt
// gets "0010", a 16-byte key "0016").
TEST_F(CommandsTest, GoldenBodies) {
  // A key made from an index alone is sent as that slot with an empty "0000" key field; a key that
  // carries bytes puts its slot 05 first and then "0016" plus the 16 key bytes.
  const NLWorkingKey held2(2), held3(3), carried(5, kKey16);
  // Traced: slot 02, key type 00, account type 01, the 16 hash bytes plus four 0x46 to reach 20,
  // empty key field 0000, PIN length 06, the ten pad bytes, flag 01 for true, timeout 60 as 3C,
  // then the 10-byte GB18030 prompt after 0010.
  auto appPin = NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(held2, 0, 1, kHashText, 6, kPadF,
                                                                               true, "请输入密码", 60);
  // Account type 2 of this command sends no account: the 20 bytes are all 0x46 whatever the text.
  // An empty extra input is sent as ten zero bytes.
  auto pinType2 = NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(held2, 1, 2, "6222", 6, {}, false,
                                                                                 "", 30);
  // Account type 3 goes on the wire as 05, not 03; the same mapping shows in the other PIN bodies
  // below.
  auto pinType3 =
      NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(held2, 2, 3, "6222", 4, {}, false, "", 30);
  // Odd-length hex account text gets a leading zero: "ABC" becomes bytes 0A BC, followed by 18
  // bytes of 0x46.
  auto pinCarried =
      NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(carried, 0, 1, "ABC", 6, {}, false, "", 30);
  // Unlike keyboard entry, account type 2 here sends the text as ASCII ("6222" is 36323232) padded
  // with 0x46, and the clear PIN ends the body after a two-byte length, 0006.
  auto plainLong = NLCmdPinInputWithoutKeyboard::initCmdStartStandardPinInputWithWk(held2, 0, 2, "6222", 6, kPadF,
                                                                                    hexBytes("313233343536"));
  // With account type 3 (sent as 05), the short form sends an empty 0000 account field, then an
  // empty key field and the clear PIN with its length.
  auto plainShort =
      NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(held2, 0, 3, "6222", hexBytes("3132"));
  // This form sends the account as length-prefixed ASCII, so "62" becomes 00023632, rather than as
  // a 20-byte padded block.
  auto keyboardless = NLCmdPinInputWithKeyboardless::initWithWorkingKey(held2, 0, 3, "62", hexBytes("3132"));
  auto mac = NLCmdCalcMac::initCmdCalcMacWithWk(held3, hexBytes("AABBCC"));
  // Leaving the mode out gives the same body as mode 1; passing 2 changes only the third byte to
  // 02.
  auto mac2 = NLCmdCalcMac::initCmdCalcMacWithWk(held3, hexBytes("AABBCC"), 2);
  // A carried key ends the MAC body with "0016" and its bytes where a held key leaves 0000.
  auto macBlock = NLCmdCalcMac::initCmdCalcMacWithWk(carried, hexBytes("AA"), 4, 1, 1);
  auto macFromPos = NLCmdCalMacDataFromPos::initCmdCalcMacWithWk(held3, 8, hexBytes("01"), hexBytes("9F02"));
  // The eight-byte CBC start value follows the key field with no length of its own, its size being
  // fixed at 8.
  auto encrypt = NLCmdEncrypt::initWithWorkingKey(carried, 2, hexBytes("0102"), kKey8);
  auto decrypt = NLCmdDecrypt::initWithWorkingKey(held3, 3, hexBytes("0102"), kKey8);

  // Each case pairs a command with its whole expected body in hex; rep("46", 20) stands for twenty
  // 0x46 bytes, and a GB18030 record name such as 中文 encodes as 0004D6D0CEC4.
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string want;
  } cases[] = {
      // Record stores.
      {store<NLCmdInitStore>([](auto& c) {
         // The record name "ABC" is written as a two-byte binary length and its bytes: 0003414243.
         c.recordName = "ABC";
         // The record length and each field offset and length take two binary bytes: 64 is 0040,
         // 12 is 000C.
         c.recordLen = 64;
         c.field1Offset = 0;
         c.field1Len = 8;
         c.field2Offset = 8;
         c.field2Len = 12;
       }),
       "0003414243" "0040" "0000" "0008" "0008" "000C"},
      {store<NLCmdGetStoreRecordNum>([](auto& c) { c.recordName = "中文"; }), "0004D6D0CEC4"},
      {store<NLCmdAddStoreRecord>([](auto& c) {
         c.recordName = "S";
         c.recordContent = hexBytes("0102");
       }),
       "000153" "00020102"},
      {store<NLCmdUpdateStoreRecord>([](auto& c) {
         c.recordName = "S";
         // The record number takes four binary bytes (300 is 0000012C); the two unset search
         // fields go as 0000 each before the content.
         c.recordNo = 300;
         c.recordContent = hexBytes("FF");
       }),
       "000153" "0000012C" "0000" "0000" "0001FF"},
      {store<NLCmdGetStoreRecord>([](auto& c) {
         c.recordName = "S";
         c.recordNo = 1;
         // Only the first search field is set, so it goes as 00014B and the empty second field as
         // 0000.
         c.field1 = "K";
       }),
       "000153" "00000001" "00014B" "0000"},
      // PIN entry: key slot, key type, account type, 20 account bytes, key field...
      {appPin, "02" "00" "01" + kHashText + "46464646" "0000" "06" + rep("46", 10) + "01" "3C" "0010" "C7EBCAE4C8EBC3DCC2EB"},
      {pinType2, "02" "01" "02" + rep("46", 20) + "0000" "06" + rep("00", 10) + "00" "1E" "0000"},
      {pinType3, "02" "02" "05" + rep("46", 20) + "0000" "04" + rep("00", 10) + "00" "1E" "0000"},
      {pinCarried, "05" "00" "01" "0ABC" + rep("46", 18) + "0016" + NLISOUtils::hexStringWithData(kKey16) + "06" +
                       rep("00", 10) + "00" "1E" "0000"},
      {plainLong, "02" "00" "02" "36323232" + rep("46", 16) + "0000" "06" + rep("46", 10) + "0006313233343536"},
      {plainShort, "02" "00" "05" "0000" "0000" "00023132"},
      {keyboardless, "02" "00" "05" "00023632" "0000" "00023132"},
      // Key loading.
      {NLCmdLoadMasterKey::initWithKEKKeyIndex(1, 1, kKey16), "02" "01" "0016" + NLISOUtils::hexStringWithData(kKey16)},
      {NLCmdLoadMainKey::initWithKEKKeyIndex(1, 1, kKey16), "02" "01" "0016" + NLISOUtils::hexStringWithData(kKey16) + "00"},
      {NLCmdLoadMainKeyAndVerify::initWithKEKKeyIndex(0, 2, 1, kKey8, hexBytes("A1B2C3D4")),
       "01" "02" "0008" + NLISOUtils::hexStringWithData(kKey8) + "01" "0004A1B2C3D4"},
      {NLCmdLoadMainKeyAndVerify::initWithKEKKeyIndex(0, 2, 1, kKey8, {}),
       "01" "02" "0008" + NLISOUtils::hexStringWithData(kKey8) + "01" "0000"},
      {NLCmdLoadWorkingKey::initWithWorkingKey(2, 1, 3, kKey8), "03" "01" "03" "0008" + NLISOUtils::hexStringWithData(kKey8)},
      {NLCmdLoadWorkingKeyAndVerify::initWithWorkingKey(0, 1, 2, kKey8, hexBytes("0102030405060708")),
       "01" "01" "02" "0008" + NLISOUtils::hexStringWithData(kKey8) + "00080102030405060708"},
      {NLCmdKSNLoad::initWithKSNKeyType(3, 1, hexBytes("FFFF9876543210E00000"), kKey16, 2, kKey8),
       "04" "01" "FFFF9876543210E00000" "0016" + NLISOUtils::hexStringWithData(kKey16) + "02" +
           NLISOUtils::hexStringWithData(kKey8)},
      {NLCmdLoadPublicKey::initWithLoadPKType(2, 7, 1, hexBytes("C0FFEE"), hexBytes("010001"), hexBytes("03"), {}),
       "FF" "07" "2048" "0003C0FFEE" "0003010001" "000103" "0000"},
      {NLCmdLoadPublicKey::initWithLoadPKType(0, 7, 0, {}, {}, {}, {}), "02" "07" "1024" "0000" "0000" "0000" "0000"},
      // MAC and ciphers.
      {mac, "03" "00" "01" "03" "0003AABBCC" "0000"},
      {mac2, "03" "00" "02" "03" "0003AABBCC" "0000"},
      {macBlock, "05" "01" "10" "01" "0001AA" "0016" + NLISOUtils::hexStringWithData(kKey16)},
      {macFromPos, "03" "00" "14" "03" "000101" "0000" "00029F02"},
      {encrypt, "05" "11" "00020102" "0016" + NLISOUtils::hexStringWithData(kKey16) + NLISOUtils::hexStringWithData(kKey8)},
      {decrypt, "03" "14" "00020102" "0000" + NLISOUtils::hexStringWithData(kKey8)},
      // Keypad.
      {std::make_shared<NLCmdRead>(), ""},
      {NLCmdReadTimeOut::initWithTimeOut(60), "0000003C"},
      {NLCmdInputData::initWithTimeOut(60, 1, 1, 12, 0, "金额", ""), "0000003C" "01" "01" "0C" "00" "0004BDF0B6EE" "0000"},
      {NLCmdInputDataAndSaveInDevice::initWithTimeOut(30, 4, 6, 6, 1, "", "PIN", hexBytes("DF01")),
       "0000001E" "04" "06" "06" "01" "0000" "000350494E" "0002DF01"},
  };
  // Every case uses the same serializer; the class name in the failure message shows which command
  // differs.
  for (const auto& c : cases) {
    ASSERT_NE(c.cmd, nullptr) << c.want;
    EXPECT_EQ(body(*c.cmd), c.want) << c.cmd->classInfo().name();
  }
  // A correct body must be produced without pushing even one error onto the shared stack.
  EXPECT_EQ(errorCount(), 0u);
}

TEST_F(CommandsTest, CommandCodesAndWhatCancelsThem) {
  // Empty and zero arguments are enough here, as only the command code is checked.
  const NLWorkingKey key(1);
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string code;
  } cases[] = {
      {std::make_shared<NLCmdInitStore>(), "C101"},
      {std::make_shared<NLCmdGetStoreRecord>(), "C105"},
      {NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(key, 0, 3, "", {}), "1A16"},
      {NLCmdLoadMainKeyAndVerify::initWithKEKKeyIndex(0, 0, 0, {}, {}), "1A02"},
      {NLCmdLoadWorkingKeyAndVerify::initWithWorkingKey(0, 0, 0, {}, {}), "1A05"},
      {NLCmdDecrypt::initWithWorkingKey(key, 0, {}, kKey8), "1A03"},
      {NLCmdCalMacDataFromPos::initCmdCalcMacWithWk(key, 0, {}, {}), "1A08"},
      {NLCmdInputDataAndSaveInDevice::initWithTimeOut(1, 1, 1, 1, 0, "", "", {}), "B104"},
  };
  for (const auto& c : cases) {
    // The serializer's description of a command holds its two-byte code, compared as hex text.
    auto desc = serializer.cmdDescription(*c.cmd);
    ASSERT_NE(desc, nullptr) << c.code;
    EXPECT_EQ(NLISOUtils::hexStringWithData(desc->cmdCode()), c.code);
  }

  // The PIN entries are cancelled on the reader by cancel-and-reset; keypad input names nothing.
  std::shared_ptr<NLAbortableDeviceCommand> pinEntries[] = {
      NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 2, "", 6, {}, true, "", 30),
      NLCmdPinInputWithoutKeyboard::initCmdStartStandardPinInputWithWk(key, 0, 3, "", 6, {}, {}),
      NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(key, 0, 3, "", {}),
      NLCmdPinInputWithKeyboardless::initWithWorkingKey(key, 0, 0, "", {}),
  };
  for (const auto& cmd : pinEntries) {
    ASSERT_NE(cmd, nullptr);
    // Every PIN entry's abort command must be a cancel-and-reset command.
    auto first = cmd->abortCommand();
    EXPECT_NE(std::dynamic_pointer_cast<NLCmdCancelAndReset>(first), nullptr) << cmd->classInfo().name();
    // A second call must give a different object, so no abort command object is reused.
    EXPECT_NE(cmd->abortCommand(), first);  // a new one each time
  }
  // Keypad data input has no abort command: the call returns null.
  EXPECT_EQ(NLCmdInputData::initWithTimeOut(1, 1, 1, 1, 0, "", "")->abortCommand(), nullptr);
}

// A field that does not fit, or cannot be encoded, is never sent empty or cut:
// the command is refused with -106 and the field's label.
TEST_F(CommandsTest, FieldsThatDoNotFitStopTheCommand) {
  const NLWorkingKey key(2);
  // Bytes that are not valid UTF-8, so text fields converted to the reader's encoding fail with
  // "value cannot be encoded" rather than a length error.
  const std::string invalidUtf8 = "\xFF\xFE";
  // Each reason carries the field label and a limit: maxmium(n) is a largest byte count, fixLen(n)
  // an exact one. A count of 0 means the argument, such as key type 3 or MAC mode 9, maps to no
  // wire value. The display case is 33 ASCII bytes plus 16 two-byte GB18030 characters, which
  // makes 65.
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string text;
  } cases[] = {
      {store<NLCmdInitStore>([](auto& c) { c.recordName = "ABCDEFGHIJKLM"; }), "[记录名]len bigger than maxmium(12):13"},
      {store<NLCmdGetStoreRecordNum>([](auto& c) { c.recordName = std::string(25, 'N'); }),
       "[记录名]len bigger than maxmium(24):25"},
      {store<NLCmdGetStoreRecordNum>([&](auto& c) { c.recordName = invalidUtf8; }), "[记录名]value cannot be encoded"},
      {store<NLCmdGetStoreRecord>([](auto& c) { c.field2 = std::string(33, 'x'); }),
       "[检索字段 2]len bigger than maxmium(32):33"},
      {store<NLCmdAddStoreRecord>([](auto& c) { c.recordContent = Bytes(1025, 1); }),
       "[记录内容]len bigger than maxmium(1024):1025"},
      {NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 3, 1, kHashText, 6, {}, true, "", 30),
       "[密钥类型]len bigger than fixLen(1):0"},
      {NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 1, kHashText + "0102030405", 6, {},
                                                                      true, "", 30),
       "[主账号/主账号哈希值]len bigger than fixLen(20):21"},
      {NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 2, "", 6, Bytes(11, 0), true, "", 30),
       "[加密附加输入]len bigger than fixLen(10):11"},
      {NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 2, "", 6, {}, true,
                                                                      std::string(33, 'x') + "中文中文中文中文中文中文中文中文", 30),
       "[显示数据]len bigger than maxmium(64):65"},
      {NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(NLWorkingKey(1, Bytes(25, 1)), 0, 2, "", 6, {},
                                                                      true, "", 30),
       "[密钥]len bigger than maxmium(24):25"},
      {NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(key, 0, 3, "", Bytes(15, 0x31)),
       "[密码明文]len bigger than maxmium(14):15"},
      {NLCmdLoadWorkingKey::initWithWorkingKey(0, 1, 1, Bytes(25, 1)), "[密钥]len bigger than maxmium(24):25"},
      {NLCmdLoadWorkingKey::initWithWorkingKey(4, 1, 1, kKey8), "[密钥类型]len bigger than fixLen(1):0"},
      {NLCmdKSNLoad::initWithKSNKeyType(0, 1, Bytes(9, 0), kKey16, 1, kKey8), "[KSN明文]len bigger than fixLen(10):9"},
      {NLCmdKSNLoad::initWithKSNKeyType(0, 1, Bytes(10, 0), kKey16, 1, {}), "[校验值]len bigger than fixLen(8):0"},
      {NLCmdLoadMainKeyAndVerify::initWithKEKKeyIndex(0, 1, 0, kKey16, Bytes(9, 0)), "[检验值]len bigger than maxmium(8):9"},
      {NLCmdLoadPublicKey::initWithLoadPKType(0, 1, 2, {}, {}, {}, {}), "[公钥长度]len bigger than fixLen(2):0"},
      {NLCmdEncrypt::initWithWorkingKey(key, 0, hexBytes("01"), Bytes(7, 0)), "[CBC的初始值]len bigger than fixLen(8):7"},
      {NLCmdDecrypt::initWithWorkingKey(key, 0, hexBytes("01"), {}), "[CBC的初始值]len bigger than fixLen(8):0"},
      {NLCmdCalcMac::initCmdCalcMacWithWk(key, Bytes(1025, 0)), "[MAC数据]len bigger than maxmium(1024):1025"},
      {NLCmdCalcMac::initCmdCalcMacWithWk(key, {}, 9), "[MAC模式]len bigger than fixLen(1):0"},
      {NLCmdInputData::initWithTimeOut(60, 1, 1, 12, 0, std::string(21, 'T'), ""), "[首行显示内容]len bigger than maxmium(20):21"},
      {NLCmdInputData::initWithTimeOut(60, 1, 1, 12, 0, "", invalidUtf8), "[显示其余内容]value cannot be encoded"},
      {NLCmdInputDataAndSaveInDevice::initWithTimeOut(60, 1, 1, 12, 0, "", "", Bytes(4, 0)),
       "[设备内部保存的标签值]len bigger than maxmium(3):4"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.cmd, nullptr) << c.text;
    // Reset per case, so lastError can only be this command's error.
    NLExceptionErrorStack::resetForTesting();
    NLErrorPtr error;
    // A refusal yields no payload at all, never an empty or truncated one, and fills the out
    // error.
    EXPECT_EQ(serializer.toRequestPayload(*c.cmd, &error), std::nullopt) << c.text;
    auto rt = std::dynamic_pointer_cast<NLDeviceRTError>(error);
    ASSERT_NE(rt, nullptr) << c.text;
    EXPECT_EQ(rt->code, -106);
    // The reason is the bracketed field label, then the limit and the actual count.
    EXPECT_EQ(rt->reason(), c.text);
    // The same error object is also pushed onto the shared stack.
    EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError(), error);
  }
}

// An account number the reader takes as ASCII that is not ASCII would go out
// empty: no command is made.
TEST_F(CommandsTest, AccountTextThatIsNotAsciiMakesNoCommand) {
  const NLWorkingKey key(2);
  // Full-width digits are not ASCII, so every account type that sends the text as ASCII must
  // refuse them.
  const std::string fullWidth = "６２２２";
  struct Case {
    std::string what;
    std::function<std::shared_ptr<NLDeviceCommand>()> make;
  } cases[] = {
      {"1A01 type 0",
       [&] {
         // Account type 0 of keyboard entry sends the account text, so creation fails here.
         return NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 0, fullWidth, 6, {}, true, "",
                                                                               30);
       }},
      {"1A16 type 2",
       [&] {
         return NLCmdPinInputWithoutKeyboard::initCmdStartStandardPinInputWithWk(key, 0, 2, fullWidth, 6, {},
                                                                                 hexBytes("31"));
       }},
      {"1A16 short type 0",
       [&] {
         return NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(key, 0, 0, fullWidth,
                                                                                    hexBytes("31"));
       }},
      {"1A19 type 3",
       [&] { return NLCmdPinInputWithKeyboardless::initWithWorkingKey(key, 0, 3, fullWidth, hexBytes("31")); }},
  };
  for (const auto& c : cases) {
    NLExceptionErrorStack::resetForTesting();
    // The factory itself returns null; the error is found only on the shared stack, since there is
    // no out parameter.
    EXPECT_EQ(c.make(), nullptr) << c.what;
    auto error = NLExceptionErrorStack::sharedInstance().lastError();
    ASSERT_NE(error, nullptr) << c.what;
    EXPECT_EQ(error->code, -106);
    // The same -106 code as a length refusal, with the account label and "not ASCII text".
    EXPECT_EQ(error->reason(), "[主账号/主账号哈希值]not ASCII text") << c.what;
  }
  // A type that sends no account does not look at the text.
  EXPECT_NE(NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 3, fullWidth, 6, {}, true, "", 30),
            nullptr);
}

// Account type 2 is not supported by keyboardless entry. The factory still builds the command,
// pushes one -100 error and sends an empty account field.
TEST_F(CommandsTest, KeyboardlessPinWithAnUnsupportedAccountTypeGoesWithoutAccount) {
  auto cmd = NLCmdPinInputWithKeyboardless::initWithWorkingKey(NLWorkingKey(2), 0, 2, "6222", hexBytes("3132"));
  ASSERT_NE(cmd, nullptr);
  auto errors = NLExceptionErrorStack::sharedInstance().errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->code, -100);
  // rfind from position 0 checks that the reason starts with this prefix.
  EXPECT_EQ(errors[0]->reason().rfind("DeviceRTException:not support account input type!", 0), 0u)
      << errors[0]->reason();
  EXPECT_NE(errors[0]->reason().find("not support account input type!"), std::string::npos);
  // Slot 02, key type 00, account type 02 as given, empty account 0000, empty key 0000, then the
  // clear PIN 3132 after length 0002.
  EXPECT_EQ(body(*cmd), "02" "00" "02" "0000" "0000" "00023132");
}

// Replies: body -> the fields it sets (by property name); fields not listed
// keep their initial values.
TEST_F(CommandsTest, RepliesDecode) {
  const NLWorkingKey key(2);
  const std::string block = "0102030405060708";
  // Ten KSN bytes, which follow the 8-byte block in the PIN and MAC replies.
  const std::string ksn = "FFFF9876543210E00001";
  // Each case gives the command, the reply body in hex, the expected response class and the
  // properties to check by name.
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string body;
    const platform::ClassInfo& cls;
    std::vector<std::pair<std::string, Value>> fields;
  } cases[] = {
      {NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 3, "", 6, {}, true, "", 60),
       "00" "06" + block + ksn, NLCmdStartStandardPinInputResponse::staticClass(),
       {{"returnKey", Value(0)}, {"cypherLength", Value(6)}, {"encryptPinBlock", Value(hexBytes(block))},
        {"ksn", Value(hexBytes(ksn))}}},
      // Ended by the cancel key; the reply stops after the count.
      {NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(key, 0, 3, "", 6, {}, true, "", 60), "0600",
       NLCmdStartStandardPinInputResponse::staticClass(),
       {{"returnKey", Value(6)}, {"cypherLength", Value(0)}, {"encryptPinBlock", Value(Bytes{})}}},
      {NLCmdPinInputWithoutKeyboard::initCmdStartStandardPinInputWithWk(key, 0, 3, "", 6, {}, {}), "00" + block + ksn,
       NLCmdPinInputWithoutKeyboardResponse::staticClass(),
       {{"status", Value(0)}, {"encryptPinBlock", Value(hexBytes(block))}, {"ksn", Value(hexBytes(ksn))}}},
      {NLCmdPinInputWithoutKeyboardNew::initCmdStartStandardPinInputWithWk(key, 0, 3, "", {}), "01",
       NLCmdPinInputWithoutKeyboardNewResponse::staticClass(), {{"status", Value(1)}}},
      {NLCmdPinInputWithKeyboardless::initWithWorkingKey(key, 0, 0, "", {}), "FF" + block,
       NLCmdPinInputWithKeyboardlessResponse::staticClass(),
       {{"readCardStatus", Value(255)}, {"pinBlock", Value(hexBytes(block))}, {"ksn", Value(Bytes{})}}},
      {NLCmdLoadMasterKey::initWithKEKKeyIndex(1, 1, kKey16), "3030" "A1A2A3A4A5A6",
       NLCmdLoadMasterKeyResponse::staticClass(),
       {{"answerCode", Value("00")}, {"checkvalue", Value(hexBytes("A1A2A3A4A5A6"))}}},
      {NLCmdLoadMainKey::initWithKEKKeyIndex(1, 1, kKey16), "3030", NLCmdLoadMainKeyResponse::staticClass(),
       {{"answerCode", Value("00")}, {"checkvalue", Value(Bytes{})}}},
      {NLCmdLoadWorkingKeyAndVerify::initWithWorkingKey(1, 1, 2, kKey8, {}), "3031" + block,
       NLCmdLoadWorkingKeyResponse::staticClass(),
       {{"answerCode", Value("01")}, {"checkvalue", Value(hexBytes(block))}}},
      {NLCmdKSNLoad::initWithKSNKeyType(0, 1, {}, {}, 0, {}), "3030" + block, NLCmdKSNLoadResponse::staticClass(),
       {{"answerCode", Value(0)}, {"checkValue", Value(hexBytes(block))}}},
      // A code outside the table never reads as "00".
      {NLCmdKSNLoad::initWithKSNKeyType(0, 1, {}, {}, 0, {}), "3939", NLCmdKSNLoadResponse::staticClass(),
       {{"answerCode", Value(NLAbstractEnumSerializer::kUnknownValue)}}},
      {NLCmdLoadPublicKey::initWithLoadPKType(0, 1, 0, {}, {}, {}, {}), "3435",
       NLCmdLoadPublicKeyResponse::staticClass(), {{"answerCode", Value(6)}}},
      {NLCmdCalcMac::initCmdCalcMacWithWk(key, {}), "03" "3030" + block + ksn, NLCmdCalcMacResponse::staticClass(),
       {{"keyIndex", Value(3)}, {"answerCode", Value("00")}, {"mac", Value(hexBytes(block))},
        {"ksn", Value(hexBytes(ksn))}}},
      {NLCmdCalMacDataFromPos::initCmdCalcMacWithWk(key, 0, {}, {}), "03" "3030" + block,
       NLCmdCalcMacResponse::staticClass(), {{"mac", Value(hexBytes(block))}, {"ksn", Value(Bytes{})}}},
      {NLCmdEncrypt::initWithWorkingKey(key, 0, {}, kKey8), "01" "3030" "0004DEADBEEF",
       NLCmdEncryptResponse::staticClass(),
       {{"keyIndex", Value(1)}, {"answerCode", Value(12336)}, {"encryptedPassword", Value(hexBytes("DEADBEEF"))}}},
      {NLCmdDecrypt::initWithWorkingKey(key, 0, {}, kKey8), "01" "3030" "000211EE",
       NLCmdDecryptResponse::staticClass(),
       {{"answerCode", Value(12336)}, {"decryptedPassword", Value(hexBytes("11EE"))}}},
      {std::make_shared<NLCmdInitStore>(), "DEAD", NLCmdInitStoreResponse::staticClass(), {}},
      {std::make_shared<NLCmdGetStoreRecordNum>(), "0000012C", NLCmdGetStoreRecordNumResponse::staticClass(),
       {{"recordNum", Value(300)}}},
      {std::make_shared<NLCmdAddStoreRecord>(), "02", NLCmdAddStoreRecordResponse::staticClass(), {{"stat", Value(2)}}},
      {std::make_shared<NLCmdUpdateStoreRecord>(), "00", NLCmdUpdateStoreRecordResponse::staticClass(),
       {{"stat", Value(0)}}},
      {std::make_shared<NLCmdGetStoreRecord>(), "0003414243", NLCmdGetStoreRecordResponse::staticClass(),
       {{"recordContent", Value(hexBytes("414243"))}}},
      {std::make_shared<NLCmdGetStoreRecord>(), "", NLCmdGetStoreRecordResponse::staticClass(),
       {{"recordContent", Value(Bytes{})}}},
      {std::make_shared<NLCmdRead>(), "0D", NLCmdReadResponse::staticClass(), {{"keyCode", Value(13)}}},
      {NLCmdReadTimeOut::initWithTimeOut(5), "1B", NLCmdReadResponse::staticClass(), {{"keyCode", Value(27)}}},
      {NLCmdInputData::initWithTimeOut(60, 1, 1, 12, 0, "", ""), "0D" "000431323334",
       NLCmdInputDataResponse::staticClass(), {{"keyCode", Value(13)}, {"data", Value(hexBytes("31323334"))}}},
      {NLCmdInputDataAndSaveInDevice::initWithTimeOut(60, 3, 1, 12, 0, "", "", {}), "0D" "0004D6D0CEC4",
       NLCmdInputDataAndSaveInDeviceResponse::staticClass(), {{"data", Value(hexBytes("D6D0CEC4"))}}},
  };
  // Answer code "3030" reads three ways: as the text "00" for key loads, as 0 through the KSN-load
  // enum table, and raw as 12336 (0x3030) in the cipher replies. "3939" falls outside the table
  // and reads as the unknown value.
  for (const auto& c : cases) {
    ASSERT_NE(c.cmd, nullptr) << c.body;
    // The response class is picked from the command, so a body is decoded against the command that
    // was sent.
    auto response = serializer.loadDeviceResponse(*c.cmd, hexBytes(c.body));
    ASSERT_NE(response, nullptr) << c.body;
    EXPECT_EQ(&response->classInfo(), &c.cls) << c.body;
    // Even odd bodies, such as DEAD for the store-init reply or an empty record reply, decode as
    // success.
    EXPECT_TRUE(response->isSuccess());
    for (const auto& [field, want] : c.fields) {
      // Properties are read by name, so a renamed property fails here even when decoding is right.
      EXPECT_EQ(response->valueForKey(field), want) << c.cls.name() << "." << field << " from " << c.body;
    }
  }
}

TEST_F(CommandsTest, TypedInputReadsAsTextNumberAndAmount) {
  struct Case {
    const platform::ClassInfo& cls;
    // Raw reply data as hex; text, number and amount are derived from it on each call.
    std::string data;  // hex
    std::optional<std::string> text;
    std::optional<std::string> number;
    std::optional<std::string> amount;
  } cases[] = {
      {NLCmdInputDataResponse::staticClass(), "31323334", "1234", "1234", "12.34"},
      {NLCmdInputDataAndSaveInDeviceResponse::staticClass(), "31323334", "1234", "1234", "12.34"},
      {NLCmdInputDataResponse::staticClass(), "35", "5", "5", "0.05"},
      // Reader text is GB18030 in both replies.
      {NLCmdInputDataResponse::staticClass(), "D6D0CEC4", "中文", std::nullopt, std::nullopt},
      {NLCmdInputDataAndSaveInDeviceResponse::staticClass(), "D6D0CEC4", "中文", std::nullopt, std::nullopt},
      {NLCmdInputDataResponse::staticClass(), "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // create makes a fresh response of the class. Both classes cast to NLCmdInputDataResponse, so
    // the save-in-device reply shares its readers.
    auto response = std::dynamic_pointer_cast<NLCmdInputDataResponse>(c.cls.create());
    ASSERT_NE(response, nullptr);
    // Only data is set, so the three readers depend on nothing else in the reply.
    response->data = hexBytes(c.data);
    EXPECT_EQ(response->stringData(), c.text) << c.data;
    auto number = response->numberData();
    auto amount = response->amountData();
    EXPECT_EQ(number ? std::optional(number->toString()) : std::nullopt, c.number) << c.data;
    // Digits read as an amount with two implied decimals: 31323334 is 1234, so 12.34, and 35 gives
    // 0.05. Non-digit text gives no number or amount, and empty data gives none of the three.
    EXPECT_EQ(amount ? std::optional(amount->toFixed(2)) : std::nullopt, c.amount) << c.data;
  }
}

// A clear PIN reaches the reader, and the command keeps no copy once the
// exchange is over.
class SecretCommandsTest : public linktest::PipeConnectionTest {};

TEST_F(SecretCommandsTest, ClearPinAndKeysAreWipedOnceSent) {
  // The pipe answers every request with status 00 and a body of 00 plus an 8-byte block, which is
  // enough for the PIN reply and for the key load.
  conn->setWriteHandler([](linktest::PipeConnection& pipe, const Bytes& frame) {
    auto request = linktest::ReaderFrame::decode(frame);
    ASSERT_TRUE(request);
    pipe.push(linktest::ReaderFrame::replyTo(*request, "00", hexBytes("00" "0102030405060708")).encode());
  });
  auto pin = NLCmdPinInputWithKeyboardless::initWithWorkingKey(NLWorkingKey(2), 0, 3, "", hexBytes("313233343536"));
  auto masterKey = NLCmdLoadMasterKey::initWithKEKKeyIndex(1, 1, kKey16);
  ASSERT_TRUE(pin && masterKey);
  // Commands holding a clear PIN or key bytes report that they carry secrets; a MAC over empty
  // data with a held key does not.
  EXPECT_TRUE(pin->carriesSecrets());
  EXPECT_TRUE(masterKey->carriesSecrets());
  EXPECT_FALSE(NLCmdCalcMac::initCmdCalcMacWithWk(NLWorkingKey(3), {})->carriesSecrets());

  auto reply = linktest::blockingCall("the PIN block", [&] { return conn->send(pin, 5.0); });
  auto typed = std::dynamic_pointer_cast<NLCmdPinInputWithKeyboardlessResponse>(reply);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->pinBlock, hexBytes("0102030405060708"));
  // The first written frame still holds the clear PIN (0006313233343536), so it reached the reader
  // before being emptied.
  auto sent = linktest::ReaderFrame::decode(conn->written().at(0));
  ASSERT_TRUE(sent);
  EXPECT_EQ(NLISOUtils::hexStringWithData(sent->body), "020005" "0000" "0000" "0006313233343536");
  // After the exchange the command's own PIN bytes are empty.
  EXPECT_TRUE(pin->pin.empty());

  linktest::blockingCall("the key load", [&] { return conn->send(masterKey, 5.0); });
  // Key bytes are emptied the same way after the load completes.
  EXPECT_TRUE(masterKey->data.empty());

  // Refused before anything is sent: the secret is wiped all the same.
  auto longPin = NLCmdPinInputWithKeyboardless::initWithWorkingKey(NLWorkingKey(2), 0, 3, "", Bytes(15, 0x31));
  // send still returns a reply object for a refused command, marked as failed and carrying the
  // -106 error.
  auto refused = linktest::blockingCall("the refusal", [&] { return conn->send(longPin, 5.0); });
  EXPECT_FALSE(refused->isSuccess());
  EXPECT_EQ(refused->exceptionError()->code, -106);
  // No third frame is written: the refusal happens before anything goes on the wire.
  EXPECT_EQ(conn->written().size(), 2u);
  // The 15-byte PIN is emptied even though it was never sent.
  EXPECT_TRUE(longPin->pin.empty());
}

}  // namespace
