/*
 * Checks how the shared EMV packager turns parameter, card and transaction records into TLV bytes
 * and reads them back. Each test resets the platform before and after it runs, so reasons pushed
 * by one test never reach another. Packing problems do not throw: the faulty tag is left out and a
 * reason is pushed onto the error stack, which stackReasons reads. Whole hex strings are compared
 * where the order of tags is fixed, and substring searches are used where only the presence of a
 * tag matters.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/MTypeSDK/NLEmvParamRecords.h"
#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "command_test_support.h"
#include "platform/foundation/lifecycle.h"

using cmdtest::hexBytes;
using cmdtest::hexOf;
using cmdtest::rep;
using cmdtest::stackReasons;
using platform::Bytes;

namespace {

class NLEmvRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }
  // Bound when the fixture is constructed, which happens before SetUp resets the platform.
  NLSimpleEmvPackager& packager = NLSimpleEmvPackager::sharedPackager();
};

// Builds a key from 128 modulus bytes of AB (1024 bits), exponent 03 and 20 bytes of CD. The RID
// is set afterwards because initWithIndex does not take it. The expiry string is passed through as
// given, so tests can feed it a wrong length.
std::shared_ptr<NLCAPublicKey> caKey(std::string expiry) {
  auto key = NLCAPublicKey::initWithIndex(3, 1, 1, Bytes(128, 0xAB), Bytes{0x03}, Bytes(20, 0xCD), std::move(expiry));
  key->rid = hexBytes("A000000333");
  return key;
}

// Each tag appears once and in a fixed order. DF02 uses the two-byte BER length 81 80 because its
// 128 bytes do not fit the one-byte form.
TEST_F(NLEmvRecordsTest, CAPublicKeyPacksEachTagOnceAndRefusesABadExpiry) {
  EXPECT_EQ(hexOf(packager.pack(*caKey("20241231"))),
            "9F0605A000000333" "9F220103" "DF050420241231" "DF060101" "DF070101" "DF028180" + rep("AB", 128) +
                "DF040103" "DF0314" + rep("CD", 20));
  EXPECT_TRUE(stackReasons().empty());

  // A nine-character expiry does not fail the whole pack. Only DF05 is left out and one reason is
  // recorded, whereas packStrict returns no bytes at all.
  const std::string packed = hexOf(packager.pack(*caKey("202412310")));
  EXPECT_EQ(packed.find("DF05"), std::string::npos);
  EXPECT_EQ(stackReasons(), std::vector<std::string>{
                                "DeviceRTException:-106, fixed len not match!TagName[公钥有效期] expected:4,but is:0"});
  EXPECT_EQ(packager.packStrict(*caKey("202412310")), std::nullopt);

  // rfind at position 0 checks only that the description starts with this text.
  EXPECT_EQ(caKey("20241231")->description().rfind("CA Public Key:[KeySize: 1024-bit,Exponent:03,Modulus:AB", 0), 0u);
}

// The percentage is packed as digits. 50 goes as 50, and the single digit 5 is left-aligned and
// filled with F, giving 5F.
TEST_F(NLEmvRecordsTest, ParameterRecordsConvertNumbersByTheirTags) {
  struct Case {
    int64_t percent;
    std::string df16;
  } cases[] = {{50, "DF160150"}, {5, "DF16015F"}};
  for (const auto& c : cases) {
    NLAIDConfig aid;
    aid.maxTargetPercentageForBiasedRandomSelection = c.percent;
    const std::string packed = hexOf(packager.pack(aid));
    EXPECT_NE(packed.find(c.df16), std::string::npos) << packed;
    EXPECT_NE(packed.find("9C0100"), std::string::npos) << packed;  // never set, packed anyway
  }

  NLTerminalConfig config;
  config.transactionCurrencyCode = "156";
  config.merchantIdentifier = "12345678901234";  // 14 characters: refused
  config.terminalIdentification = "12345678";
  const std::string packed = hexOf(packager.pack(config));
  // Currency code 156 becomes the two bytes 01 56, right-aligned with a zero filler. Terminal id
  // 12345678 goes as its eight ASCII bytes 31 to 38.
  EXPECT_NE(packed.find("5F2A020156"), std::string::npos) << packed;
  EXPECT_NE(packed.find("9F1C083132333435363738"), std::string::npos) << packed;
  // The refused merchant id is only dropped. The other fields still pack, and exactly one reason
  // is recorded.
  EXPECT_EQ(packed.find("9F16"), std::string::npos) << packed;
  EXPECT_EQ(stackReasons(),
            std::vector<std::string>{"DeviceRTException:-106, fixed len not match!TagName[商户号] expected:15,but is:14"});

  // Reading back: digits lose their zero or F filling; 64-bit fields stay unchanged.
  auto card = packager.unpackAs<NLEmvCardInfo>(hexBytes("5F2403091231" "5F340101" "5A0362345F"));
  // 5F24 value 09 12 31 loses its leading zero, and 5A value 62 34 5F loses its trailing F.
  EXPECT_EQ(card->cardExpirationDate, "91231");
  EXPECT_EQ(card->card_sequence_number, "1");
  EXPECT_EQ(card->cardNo, "62345");
  // Cleared so that the next check sees only the reason raised by the AID unpack.
  NLExceptionErrorStack::resetForTesting();
  auto aid = packager.unpackAs<NLAIDConfig>(hexBytes("9F0605A000000333" "DF160150" "9C0100"));
  EXPECT_EQ(hexOf(aid->aid), "A000000333");
  // DF16 is not read back into the 64-bit field. The field stays 0, and the reason names both the
  // tag and the field.
  EXPECT_EQ(aid->maxTargetPercentageForBiasedRandomSelection, 0);
  EXPECT_EQ(stackReasons(), std::vector<std::string>{
                                "DeviceRTExceptiond:-106, cn not support field type![df16]"
                                "maxTargetPercentageForBiasedRandomSelection(q)"});
}

TEST_F(NLEmvRecordsTest, TransInfoListsItsTagsInDeclarationOrder) {
  const std::vector<int32_t> tags = {
      0x5A,   0x9F1E, 0x5F34, 0x5F24, 0x9F26, 0xDF75, 0x9F27, 0x9F10, 0x9F37, 0x9F36, 0x95,   0x9A,   0x9C,
      0x9F02, 0x5F2A, 0x82,   0x9F1A, 0x9F03, 0x9F40, 0x9F74, 0x9F34, 0x9F35, 0x84,   0x9F09, 0x9F41, 0x91,
      0x71,   0x72,   0xDF31, 0x9F63, 0x8A,   0xDF32, 0xDF33, 0xDF34, 0xDF36, 0x9F79, 0x9F33, 0xDF7C, 0x57,
      0x4F,   0x9F21, 0xDF76, 0x9F39, 0x9B,   0x9F12, 0x50,   0xDF78, 0xDF79, 0xDF77};
  // Works from the class alone, with no instance, and must list the tags in the order the record
  // declares its fields.
  EXPECT_EQ(NLAbstractEmvPackage::relativeTagsWithEmvPackageClass(NLEmvTransInfo::staticClass()), tags);
  // relativeTags also names 9F02, 9F03, DF74 and DF35, which the default context packed below does
  // not emit.
  EXPECT_EQ(NLEmvTransContext().relativeTags(),
            (std::vector<int32_t>{0x9F02, 0x9F03, 0x9C, 0xDF7C, 0xDF70, 0xDF71, 0xDF72, 0xDF73, 0xDF74, 0xDF35}));
}

TEST_F(NLEmvRecordsTest, StepRecordsPackTheirValuesAndFieldFiftyFiveKeepsTheFirstAnswer) {
  NLSecondIssuanceRequest request;
  request.authorisationResponseCode = "00";
  // The response code goes as text, so 00 becomes 30 30.
  EXPECT_EQ(hexOf(packager.pack(request)), "8A023030");

  NLEmvTransContext context;  // the six integers go even when 0
  EXPECT_EQ(hexOf(packager.pack(context)), "9C0100" "DF7C0100" "DF700100" "DF710100" "DF720100" "DF730100");

  auto info = std::make_shared<NLEmvTransInfo>();
  // Unpacking into the same info a second time overwrites its fields, so the BB cryptogram and
  // result 1 win.
  packager.unpack(hexBytes("9F2608" + rep("AA", 8) + "DF750103"), info);
  packager.unpack(hexBytes("9F2608" + rep("BB", 8) + "DF750101"), info);
  EXPECT_EQ(hexOf(info->appCryptogram), rep("BB", 8));
  EXPECT_EQ(info->executeRslt, 1);
  // The package built for 9F26 still holds the AA bytes of the first unpack, not the BB now held
  // in appCryptogram.
  EXPECT_EQ(hexOf(info->setExternalInfoPackageWithTags({0x9F26})->pack()), "9F2608" + rep("AA", 8));
}

TEST_F(NLEmvRecordsTest, TransInfoDerivedFacts) {
  NLEmvTransInfo info;
  // Unset version data reads as 0, the two bytes 00 30 read as 48, and five bytes read as -1.
  EXPECT_EQ(info.appVersionNumberTerminal(), 0);
  info.appVersionNumberTerminalData = hexBytes("0030");
  EXPECT_EQ(info.appVersionNumberTerminal(), 48);
  info.appVersionNumberTerminalData = hexBytes("0000000030");
  EXPECT_EQ(info.appVersionNumberTerminal(), -1);

  info.terminalVerificationResults = hexBytes("0000080000");
  // A third TVR byte of 08 makes this true, while a two-byte TVR reads as false.
  EXPECT_TRUE(info.isRequestOnlineCancel());
  info.terminalVerificationResults = hexBytes("0000");
  EXPECT_FALSE(info.isRequestOnlineCancel());

  // Among these results, only 252 counts as a cancel.
  for (int32_t rslt : {0, 1, 252, 254}) {
    info.executeRslt = rslt;
    EXPECT_EQ(info.isCancel(), rslt == 252) << rslt;
  }
  // The online PIN timeout defaults to -1.
  EXPECT_EQ(NLOnlinePinConfig().timeout, -1);
}

}  // namespace
