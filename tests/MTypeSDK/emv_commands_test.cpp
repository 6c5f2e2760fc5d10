/*
 * Checks the EMV command factories and replies through the payload serializer. It covers the
 * request body and command code of each command, records whose fields break a rule, the 1024-byte
 * limit on TLV, and how reply bytes unpack into transaction records. Most bodies are an operation
 * byte, a BCD length, then the TLV, compared as hex text. Each test resets the platform before and
 * after, so shared state such as the error stack read in one test does not carry over.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/command_test_support.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLEmvCommands.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/lifecycle.h"

using platform::Bytes;

namespace {

using cmdtest::hexBytes;
using cmdtest::hexOf;
using cmdtest::rep;

const std::string kRid = "A000000333";
const std::string kRid2 = "A000000004";

class NLEmvCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }

  // Returns "no command" for a null, so a failed factory shows up as a mismatch rather than a
  // crash.
  std::string body(const std::shared_ptr<NLDeviceCommand>& cmd) {
    return cmd ? hexOf(serializer.toRequestPayload(*cmd)) : "no command";
  }
  // Loads reply bytes for cmd and casts them to R. A failed load or a wrong type gives null and a
  // failure naming the hex.
  template <typename R>
  std::shared_ptr<R> decode(const NLDeviceCommand& cmd, const std::string& hex) {
    auto typed = std::dynamic_pointer_cast<R>(serializer.loadDeviceResponse(cmd, hexBytes(hex)));
    EXPECT_NE(typed, nullptr) << hex;
    return typed;
  }

  NLMEPayloadSerializer serializer;
};

TEST_F(NLEmvCommandsTest, BodiesAreTheOperationThenTheBcdLengthAndTheTlv) {
  NLSecondIssuanceRequest request;
  request.authorisationResponseCode = "00";
  NLQpbocInputInfo qpboc;
  qpboc.amountAuthorisedNumeric = "100";
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string code, body;
  } cases[] = {
      {NLCmdAIDSetting::removeAllCmd(), "1C02", "010000"},
      {NLCmdAIDSetting::getAIDListCmd(), "1C02", "040000"},
      {NLCmdAIDSetting::addAIDCmdData(hexBytes("DEAD")), "1C02", "020002DEAD"},
      {NLCmdCAPublicKeySetting::addAPublicKeyCmdData(hexBytes("BEEF")), "1C01", "020002BEEF"},
      {NLCmdEmvProcessEnd::initWithState(true), "1C07", "00"},
      {NLCmdEmvProcessEnd::initWithState(false), "1C07", "01"},
      {NLCmdEmvProcessEnd::initWithEndState(7), "1C07", "07"},
      {NLCmdSecondaryAuthorization::initWithRequest(request), "1C06", "00048A023030"},
      {NLCmdGetTransData::initWithTransTags(hexBytes("5A9F26")), "1C04", "00035A9F26"},
      {NLCmdSetTerminalParams::initWithTagData(hexBytes("9F350122")), "1C03", "00049F350122"},
      {NLCmdQPBOCProcess::initWithInputInfo(qpboc), "1C08", "00169F0206000000000100" "9C0100" "DF7C0100"},
  };
  // For example, addAIDCmdData("DEAD") gives 02, the BCD length 0002, then DEAD. Process end
  // carries only its state byte: true gives 00, false gives 01 and 7 gives 07.
  for (const auto& c : cases) {
    ASSERT_NE(c.cmd, nullptr) << c.code;
    EXPECT_EQ(body(c.cmd), c.body) << c.code;
    EXPECT_EQ(hexOf(serializer.cmdDescription(*c.cmd)->cmdCode()), c.code);
  }
  // Built from empty inputs, these two are checked only for the 1C code family.
  for (const auto& cmd : {std::shared_ptr<NLDeviceCommand>(NLCmdExecuteStandardProcess::initWithContext({})),
                          std::shared_ptr<NLDeviceCommand>(NLCmdTerminalConfigSetting::initWithConfig({}))}) {
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(serializer.cmdDescription(*cmd)->cmdCode().at(0), 0x1C);
  }
}

TEST_F(NLEmvCommandsTest, KeyAndAidOperationsPackARecordOfTheirOwn) {
  // A delete leaves nothing behind for a later remove-all: each packs a fresh record.
  EXPECT_EQ(body(NLCmdCAPublicKeySetting::delAPublicKeyCmd(hexBytes(kRid), 3)),
            "030020" "9F0605" + kRid + "9F220103" "DF060100" "DF070100");
  EXPECT_EQ(body(NLCmdCAPublicKeySetting::removeAllCmd(hexBytes(kRid2))),
            "010020" "9F0605" + kRid2 + "9F220100" "DF060100" "DF070100");

  // A record with only the AID set must pack that tag first. Remove and get bodies are then their
  // operation byte, the BCD length of this TLV, and the TLV.
  const std::string aidOnly = hexOf(NLSimpleEmvPackager::sharedPackager().pack([] {
    NLAIDConfig c;
    c.aid = hexBytes("A00000033301");
    return c;
  }()));
  EXPECT_EQ(aidOnly.rfind("9F0606A00000033301", 0), 0u);
  // aidOnly is hex text, so its byte count is half its length.
  const std::string len = NLISOUtils::hexStringWithData(NLMEPayloadSerializer::lengthPrefix(aidOnly.size() / 2));
  EXPECT_EQ(body(NLCmdAIDSetting::removeAIDCmd(hexBytes("A00000033301"))), "03" + len + aidOnly);
  EXPECT_EQ(body(NLCmdAIDSetting::getAIDCmd(hexBytes("A00000033301"))), "05" + len + aidOnly);

  // Adding a key sets its RID in the caller's record.
  auto key = NLCAPublicKey::initWithIndex(3, 1, 1, Bytes(128, 0xAB), Bytes{3}, Bytes(20, 0xCD), "20241231");
  auto add = NLCmdCAPublicKeySetting::addAPublicKeyCmd(hexBytes(kRid), key);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(hexOf(key->rid), kRid);
  // The BCD length 0186 means 186 bytes of TLV.
  EXPECT_EQ(body(add).substr(0, 8), "020186" "9F");  // 186 bytes of TLV
}

TEST_F(NLEmvCommandsTest, RecordWithAFieldBreakingItsRuleMakesNoCommand) {
  // A nine-digit date fails the four-byte fixed field, and the reason reports length 0. The
  // command is refused with -106.
  auto key = NLCAPublicKey::initWithIndex(3, 1, 1, Bytes(128, 0xAB), Bytes{3}, Bytes(20, 0xCD), "202412310");
  NLErrorPtr error;
  EXPECT_EQ(NLCmdCAPublicKeySetting::addAPublicKeyCmd(hexBytes(kRid), key, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -106);
  EXPECT_EQ(std::dynamic_pointer_cast<NLExceptionError>(error)->reason(),
            "DeviceRTException:-106, fixed len not match!TagName[公钥有效期] expected:4,but is:0");

  NLAIDConfig aid;
  aid.aid = hexBytes("A0");  // below 5 bytes
  EXPECT_EQ(NLCmdAIDSetting::addAIDCmd(aid), nullptr);
  NLTerminalConfig config;
  config.merchantIdentifier = "short";
  EXPECT_EQ(NLCmdTerminalConfigSetting::initWithConfig(config), nullptr);
}

TEST_F(NLEmvCommandsTest, TlvOfUpTo1024BytesIsSentAndALongerOneIsRefused) {
  // DF14 is free length: DF 14 82 03 FB and 1019 value bytes make 1024 bytes of TLV.
  NLAIDConfig big;
  big.defaultDDOL = Bytes(1019, 0x11);
  const Bytes tlv = NLSimpleEmvPackager::sharedPackager().pack(NLAIDConfig());
  // addAIDCmdData takes raw TLV, so 1024 bytes packs with BCD length 1024. 1025 is refused, and
  // the reason goes to the shared error stack.
  auto exact = NLCmdAIDSetting::addAIDCmdData(Bytes(1024, 0x22));
  EXPECT_EQ(body(exact).substr(0, 6), "021024");
  NLErrorPtr error;
  EXPECT_EQ(serializer.toRequestPayload(*NLCmdAIDSetting::addAIDCmdData(Bytes(1025, 0x22)), &error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(),
            "[AID数据]len bigger than maxmium(1024):1025");
  // The record's TLV is the 1024 DF14 bytes plus every field the default record packs. It fits
  // pkAID but the serializer refuses it as a body.
  auto tooBig = NLCmdAIDSetting::addAIDCmd(big);  // packs, but its TLV passes 1024 with the other fields
  ASSERT_NE(tooBig, nullptr);
  EXPECT_EQ(tooBig->pkAID.size(), 1024u + tlv.size());
  EXPECT_EQ(serializer.toRequestPayload(*tooBig), std::nullopt);
}

TEST_F(NLEmvCommandsTest, RepliesUnpackIntoRecordsOnEveryCall) {
  // BCD length 0025 is 25 bytes: 10 for the card number tag, 11 for the cryptogram tag and 4 for
  // the DF75 result 3.
  const std::string tlv = "5A0862345678901234569F2608" + rep("AA", 8) + "DF750103";
  NLCmdExecuteStandardProcess step;
  auto reply = decode<NLCmdExecuteStandardProcessResponse>(step, "0025" + tlv);
  ASSERT_NE(reply, nullptr);
  // transInfo builds a record from the reply, while transInfoWithContent fills and returns the
  // record it is given.
  auto fresh = reply->transInfo();
  auto into = std::make_shared<NLEmvTransInfo>();
  EXPECT_EQ(reply->transInfoWithContent(into), into);
  for (const auto& info : {fresh, into}) {
    EXPECT_EQ(info->executeRslt, 3);
    EXPECT_EQ(info->cardNo, "6234567890123456");
    EXPECT_EQ(hexOf(info->appCryptogram), rep("AA", 8));
  }
  // Each call unpacks a new record instead of returning the earlier one.
  EXPECT_NE(reply->transInfo(), fresh);

  NLCmdGetTransData read;
  auto data = decode<NLCmdGetTransDataResponse>(read, "0025" + tlv);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->cardInfo()->cardNo, "6234567890123456");
  EXPECT_EQ(data->transInfo()->executeRslt, 3);

  NLCmdSecondaryAuthorization second;
  auto issued = decode<NLCmdSecondaryAuthorizationResponse>(second, "0004DF750101");
  ASSERT_NE(issued, nullptr);
  EXPECT_EQ(issued->secondIssuanceRslt()->executeRslt, 1);

  // 1C07 and 1C03 replies carry no field, whatever follows.
  EXPECT_NE(decode<NLCmdProcessEndResponse>(NLCmdEmvProcessEnd(), "0102030405"), nullptr);
  EXPECT_NE(decode<NLCmdSetTerminalParamsResponse>(NLCmdSetTerminalParams(), "FF"), nullptr);
}

}  // namespace
