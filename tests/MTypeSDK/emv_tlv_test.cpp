/*
 * Exercises BER-TLV encoding and decoding: single elements packing their tag and length, a list
 * reading a byte buffer element by element, searching and deleting within that list, tag
 * normalisation, and the rows of the EMV tag table. Decoding errors are not thrown. They are
 * pushed onto the shared error stack and read through stackReasons, so each parsing case resets
 * that stack first. The describe helper renders a list as tag=value pairs, so a whole parse can be
 * compared as a single string.
 */
#include <gtest/gtest.h>

#include <map>

#include "MTypeSDK/MTypeSDK/NLEmvTag.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"
#include "command_test_support.h"
#include "platform/foundation/lifecycle.h"

using cmdtest::hexBytes;
using cmdtest::hexOf;
using cmdtest::rep;
using cmdtest::stackReasons;
using platform::Bytes;

namespace {

// "9F26=AA,5A=" for a list.
std::string describe(const TLVPackage& list) {
  std::string s;
  for (const auto& m : list.elements()) {
    // Every pair ends in a comma, so an empty list gives an empty string.
    s += NLISOUtils::hexStringWithData(NLTLVPackageUtils::tagToBytes(m->tag())) + "=" + m->hexString() + ",";
  }
  return s;
}

class NLTLVTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }
};

TEST_F(NLTLVTest, ElementPacksItsLengthInTheShortestBerForm) {
  struct Case {
    std::optional<Bytes> value;
    std::string head;  // tag and length bytes
  } cases[] = {
      {Bytes{1, 2}, "9F2602"},
      {Bytes(127, 0xAB), "9F267F"},
      {Bytes(200, 0xAB), "9F2681C8"},
      {Bytes(300, 0xAB), "9F2682012C"},
      {Bytes(70000, 0xAB), "9F2683011170"},
      {Bytes{}, "9F2600"},
      {std::nullopt, "9F2600"},
  };
  // Worked lengths: 127 fits in one byte as 7F; 200 needs 81 C8; 300 needs 82 01 2C; 70000 needs
  // 83 01 11 70. An empty value and a missing value both pack with length 00 and no value bytes.
  for (const auto& c : cases) {
    NLSimpleTLVMsg msg(0x9F26, c.value);
    const std::string value = c.value ? NLISOUtils::hexStringWithData(*c.value) : "";
    EXPECT_EQ(NLISOUtils::hexStringWithData(msg.pack()), c.head + value) << c.head;
  }
  // Three-byte and one-byte tags are written with exactly their own bytes, with no filler.
  EXPECT_EQ(hexOf(NLSimpleTLVMsg(0x9F8101, Bytes{0x55}).pack()), "9F81010155");
  EXPECT_EQ(hexOf(NLSimpleTLVMsg(0x5A, Bytes{0x62, 0x34}).pack()), "5A026234");
}

TEST_F(NLTLVTest, ReadingStopsAtTheFirstMalformedElementAndKeepsWhatCameBefore) {
  // The reason shows the tag by its last byte, 26, followed by the length as it was read.
  const std::string exceeds = "-106 BAD TLV FORMAT - tag (26) length (5) exceeds available data.";
  struct Case {
    std::string bytes;
    std::string elements;
    std::vector<std::string> errors;
  } cases[] = {
      // Fillers before an element and after the last one are skipped silently.
      {"00009F2601AAFF", "9F26=AA,", {}},
      {"9F81010155", "9F8101=55,", {}},
      {"5A80", "5A=,", {}},
      {"", "", {}},
      {"9F2605AA", "", {exceeds}},
      {"5A01129F2609AA9F270180", "5A=12,", {"-106 BAD TLV FORMAT - tag (26) length (9) exceeds available data."}},
      {"9F26", "", {"-106 BAD TLV FORMAT - tag (26)without length or value"}},
      // Length bytes that run past the data, and a length beyond 31 bits.
      {"5A8201", "", {"-106 BAD TLV FORMAT - tag (5A) length (0) exceeds available data."}},
      {"5A84FFFFFFFF00", "", {"-106 BAD TLV FORMAT - tag (5A) length (-1) exceeds available data."}},
  };
  // 5A80 gives 5A with an empty value and no error. In the longer input, the good 5A element is
  // kept and reading stops at the overlong 9F26, so 9F27 is never reached. Length bytes 84 FF FF
  // FF FF come out as -1 in the reason.
  for (const auto& c : cases) {
    // Reset before each case so that its reasons are compared against this case alone.
    NLExceptionErrorStack::resetForTesting();
    NLSimpleTLVPackage list;
    list.unpackWithBuff(hexBytes(c.bytes));
    EXPECT_EQ(describe(list), c.elements) << c.bytes;
    EXPECT_EQ(stackReasons(), c.errors) << c.bytes;
  }
}

TEST_F(NLTLVTest, ListFindsFirstThenNextAndAppendsOnUnpack) {
  NLSimpleTLVPackage list;
  // The string value is hex text, so 0000080000 is stored as five bytes.
  list.appendWithTag(0x9F26, Bytes{0x01});
  list.appendWithTagStringValue(0x95, "0000080000");
  list.unpackWithBuff(hexBytes("9F260102"));  // appended after what is there
  EXPECT_EQ(describe(list), "9F26=01,95=0000080000,9F26=02,");
  // Packing follows list order, and duplicates are included.
  EXPECT_EQ(hexOf(list.pack()), "9F260101950500000800009F260102");

  // findForTag starts a search that findNextTLV continues, giving the next element with the same
  // tag and then nullptr. indexLastOccurrence reports where the last hit landed.
  EXPECT_EQ(list.findForTag(0x9F26)->hexString(), "01");
  EXPECT_EQ(list.findNextTLV()->hexString(), "02");
  EXPECT_EQ(list.findNextTLV(), nullptr);
  EXPECT_EQ(list.indexLastOccurrence(), 2);
  // valueForTag returns the value of the first match.
  EXPECT_EQ(hexOf(list.valueForTag(0x9F26)), "01");
  EXPECT_EQ(list.stringValueForTag(0x95), "0000080000");
  // A tag written with a filler byte finds the same element.
  EXPECT_EQ(list.findIndexForTag(0x9F0026), 0);

  // hasTag runs a search too, so a miss resets indexLastOccurrence to -1.
  EXPECT_FALSE(list.hasTag(0x5A));
  EXPECT_EQ(list.indexLastOccurrence(), -1);
  // Deleting an absent tag leaves the list untouched.
  list.deleteByTag(0x5A);
  EXPECT_EQ(list.elements().size(), 3u);
  // Only the first 9F26 is removed, and the later duplicate stays.
  list.deleteByTag(0x9F26);
  EXPECT_EQ(describe(list), "95=0000080000,9F26=02,");
  list.deleteByIndex(7);  // outside: nothing
  EXPECT_EQ(list.tlvAtIndex(7), nullptr);
  list.deleteByIndex(0);
  EXPECT_EQ(describe(list), "9F26=02,");
  // None of these list operations recorded an error, including the ones on absent tags and
  // out-of-range indexes.
  EXPECT_TRUE(NLExceptionErrorStack::sharedInstance().errors().empty());
}

TEST_F(NLTLVTest, TagNormalisationDropsFillerBytesAndRefusesNegativeTags) {
  // 0x9F0026 drops its zero middle byte to become 0x9F26, and 0xFF01 drops FF to become 0x01.
  // 0x9F8101 stays as it is, and 0x01000000 comes out as 0.
  const std::map<int32_t, int32_t> cases = {
      {0x9F26, 0x9F26}, {0x5A, 0x5A}, {0x9F0026, 0x9F26}, {0xFF01, 0x01}, {0x01000000, 0}, {0x9F8101, 0x9F8101},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NLTLVPackageUtils::transferBERTLVTag(in), out) << in;
  EXPECT_TRUE(stackReasons().empty());
  // A negative tag is returned unchanged and recorded as an illegal input.
  EXPECT_EQ(NLTLVPackageUtils::transferBERTLVTag(-1), -1);
  EXPECT_EQ(stackReasons(), std::vector<std::string>{"illegal input:-1"});
}

TEST_F(NLTLVTest, TagTableRowsCarryClassTypeAndLengthRules) {
  const auto list = NLEmvTagTable::initEmvTagsList();
  // 94 rows but only 91 distinct tags, so any lookup by tag has to settle which duplicate wins.
  // The map built here keeps the later row.
  ASSERT_EQ(list.size(), 94u);
  std::map<int32_t, std::shared_ptr<const NLEmvTag>> byTag;  // the later row wins
  for (const auto& t : list) byTag[t->tag()] = t;
  EXPECT_EQ(byTag.size(), 91u);  // DF01, 9F35 and 9F1E stand twice
  EXPECT_EQ(byTag[0xDF01]->name(), "是否支持部分AID匹配");
  EXPECT_EQ(byTag[0x9F1E]->name(), "接口设备序列号");
  EXPECT_EQ(byTag[0x9A]->name(), "密文信息数据");

  struct Case {
    int32_t tag;
    int32_t tagClass, tagType, valueType;
    bool fixed, scope;
  } cases[] = {
      {0x9F26, 2, 0, kNLEmvValueB, true, false},
      {0x71, 1, 1, kNLEmvValueB, false, false},
      {0x5A, 1, 0, kNLEmvValueCn, false, false},
      {0xDF05, 3, 0, kNLEmvValueN, true, false},
      {0x9F06, 2, 0, kNLEmvValueB, false, true},
      {0x8A, 2, 0, kNLEmvValueText, true, false},
  };
  for (const auto& c : cases) {
    // at() rather than [] so that a missing tag fails the test instead of inserting a null row.
    const auto& t = byTag.at(c.tag);
    EXPECT_EQ(t->tagClass(), c.tagClass) << t->description();
    EXPECT_EQ(t->tagType(), c.tagType) << t->description();
    EXPECT_EQ(t->tagValueType(), c.valueType) << t->description();
    EXPECT_EQ(t->isModelFixedLen(), c.fixed) << t->description();
    EXPECT_EQ(t->isModelScopeLen(), c.scope) << t->description();
  }
  // The description prints the type, value type and class as numbers.
  EXPECT_EQ(byTag[0x9F26]->description(), "Tag[9F26] Name=应用密文, TagType=0, ValueType=0, Class=2");
  // The length bounds apply to variable-length tags.
  EXPECT_EQ(byTag[0xDF78]->maxLen(), 1024);
  EXPECT_EQ(byTag[0x5F34]->minLen(), 1);
}

}  // namespace
