/*
 * Exercises the shared EMV packager against two probe records whose fields are bound to tags by
 * name. pack walks the bound fields in declaration order and converts each one by its tag's format
 * from the packager's table, then appends any external elements. A field that breaks its tag's
 * length rule is skipped and an error is pushed, while packStrict refuses the whole record. unpack
 * sets bound fields from TLV input, keeps every bound element as an external and drops tags with
 * no field. Each test resets platform state before and after, so the error stack starts empty.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/MTypeSDK/NLEmvPackager.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "command_test_support.h"
#include "platform/foundation/lifecycle.h"

using cmdtest::hexBytes;
using cmdtest::hexOf;
using cmdtest::stackReasons;
using platform::Bytes;

// A record with one field of each kind the packer converts.
class PackerProbe : public NLAbstractEmvPackage {
 public:
  std::string digits;        // 5A    cn, free
  int32_t count = 0;         // 9C    n, fixed 1
  std::string seq;           // 5F34  n, 1..3
  int32_t seqNumber = 0;     // 9F21  n, fixed 3
  std::string code;          // 8A    text, fixed 2
  uint8_t cid = 0;           // 9F27  b, fixed 1
  int64_t percent = 0;       // DF16  cn, fixed 1
  Bytes cryptogram;          // 9F26  b, fixed 8
  std::string untagged;      // no tag
  NL_DECLARE_EMV_RECORD(PackerProbe)
};
KUVARO_DEFINE_CLASS(PackerProbe, NLAbstractEmvPackage,
    .field("digits", &PackerProbe::digits)
    .field("count", &PackerProbe::count)
    .field("seq", &PackerProbe::seq)
    .field("seqNumber", &PackerProbe::seqNumber)
    .field("code", &PackerProbe::code)
    .field("cid", &PackerProbe::cid)
    .field("percent", &PackerProbe::percent)
    .field("cryptogram", &PackerProbe::cryptogram)
    .field("untagged", &PackerProbe::untagged))
const NLEmvTagDefineds& PackerProbe::emvTagDefineds() {
  static const NLEmvTagDefineds map = {
      {"digits", NLEmvTagDefined(0x5A)},      {"count", NLEmvTagDefined(0x9C)},
      {"seq", NLEmvTagDefined(0x5F34)},       {"seqNumber", NLEmvTagDefined(0x9F21)},
      {"code", NLEmvTagDefined(0x8A)},        {"cid", NLEmvTagDefined(0x9F27)},
      {"percent", NLEmvTagDefined(0xDF16)},   {"cryptogram", NLEmvTagDefined(0x9F26)},
      {"unknownTag", NLEmvTagDefined(0xDF7F)},  // not in the table: takes no part
  };
  return map;
}

// An integer bound to a text tag: a declaration error that stops the pack.
class TextTagProbe : public NLAbstractEmvPackage {
 public:
  std::string digits;
  int32_t code = 0;
  NL_DECLARE_EMV_RECORD(TextTagProbe)
};
KUVARO_DEFINE_CLASS(TextTagProbe, NLAbstractEmvPackage,
    .field("digits", &TextTagProbe::digits)
    .field("code", &TextTagProbe::code))
const NLEmvTagDefineds& TextTagProbe::emvTagDefineds() {
  static const NLEmvTagDefineds map = {{"digits", NLEmvTagDefined(0x5A)}, {"code", NLEmvTagDefined(0x8A)}};
  return map;
}

namespace {

class NLEmvPackagerTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps one test's error reasons out of the next test's stackReasons.
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }
  // A reference to the shared instance, so every test works on the same packager object.
  NLSimpleEmvPackager& packager = NLSimpleEmvPackager::sharedPackager();
};

TEST_F(NLEmvPackagerTest, PacksEachFieldKindByItsTagsValueTypeInDeclarationOrder) {
  // An empty record still packs its integers: 9C as 00, 9F21 filled to three bytes as 000000, 9F27
  // as 00, and DF16 as cn, where the digit 0 is padded with F to 0F.
  PackerProbe empty;
  // Absent text and bytes are left out; every integer is packed, 0 too.
  EXPECT_EQ(hexOf(packager.pack(empty)), "9C0100" "9F2103000000" "9F270100" "DF16010F");

  // Worked values: "123" as cn pads its odd length to 123F. 1231 fills the fixed three bytes as
  // 001231. "00" as text becomes 3030. 50 as cn fits one byte as 50.
  PackerProbe r;
  r.digits = "123";
  r.count = 5;
  r.seq = "12";
  r.seqNumber = 1231;
  r.code = "00";
  r.cid = 0x80;
  r.percent = 50;
  r.cryptogram = hexBytes("0102030405060708");
  r.untagged = "never packed";
  EXPECT_EQ(hexOf(packager.pack(r)),
            "5A02123F" "9C0105" "5F340112" "9F2103001231" "8A023030" "9F270180" "DF160150"
            "9F26080102030405060708");
  // A name list chooses both which fields are packed and their order. The untagged name is skipped
  // without an error.
  EXPECT_EQ(hexOf(packager.pack(r, {"cryptogram", "count", "untagged"})), "9F260801020304050607089C0105");
  EXPECT_TRUE(stackReasons().empty());

  // External elements follow the fields, also under a tag a field produced.
  r.setExternalWithTag(0x9C, Bytes{0x99});
  EXPECT_EQ(hexOf(packager.pack(r)).substr(hexOf(packager.pack(r)).size() - 6), "9C0199");
  // Tags are written in lower case and values in upper case, and each entry ends with a comma.
  EXPECT_EQ(r.externalToString(), "9c:99,");
}

TEST_F(NLEmvPackagerTest, FieldBreakingItsTagsRuleIsLeftOutByPackAndRefusedByStrictPack) {
  PackerProbe r;
  r.code = "ABC";
  r.cryptogram = Bytes{1};
  // Both bad fields are left out and the rest pack exactly as for the empty record. Two -106
  // errors are pushed in declaration order, each naming its tag by the table's name.
  EXPECT_EQ(hexOf(packager.pack(r)), "9C0100" "9F2103000000" "9F270100" "DF16010F");
  const std::string codeError = "DeviceRTException:-106, fixed len not match!TagName[授权响应码] expected:2,but is:3";
  EXPECT_EQ(stackReasons(),
            (std::vector<std::string>{codeError,
                                      "DeviceRTException:-106, fixed len not match!TagName[应用密文] expected:8,but is:1"}));

  NLErrorPtr error;
  // packStrict returns nullopt and reports only the first breach, the code field.
  EXPECT_EQ(packager.packStrict(r, &error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -106);
  EXPECT_EQ(std::dynamic_pointer_cast<NLExceptionError>(error)->reason(), codeError);

  r.code = "00";
  r.cryptogram = Bytes(8, 0);
  // Once every field fits its rule, strict and plain packing give the same bytes.
  EXPECT_EQ(hexOf(packager.packStrict(r)), hexOf(packager.pack(r)));

  // A text tag bound to an integer stops the whole pack.
  NLExceptionErrorStack::resetForTesting();
  TextTagProbe bad;
  bad.digits = "12";
  // The integer bound to text tag 8A empties the whole pack, including digits, which would pack on
  // its own.
  EXPECT_EQ(hexOf(packager.pack(bad)), "");
  EXPECT_EQ(stackReasons(), std::vector<std::string>{"DeviceRTExceptiond:-106, not support type![8a]NSNumber"});
  EXPECT_EQ(packager.packStrict(bad), std::nullopt);
}

TEST_F(NLEmvPackagerTest, UnpackSetsBoundFieldsKeepsTheirElementsAndDropsTheRest) {
  auto r = std::make_shared<PackerProbe>();
  r->cryptogram = hexBytes("1111111111111111");
  // Worked reads: 62345F becomes "62345" with the F pad dropped. 9F21 000012 becomes 12. 5F34
  // 000012 becomes "12" with leading zeros dropped. Of the two 9F27 elements, the first wins. The
  // two-byte 9F26 does not fit its fixed 8. DF16 is refused for a 64-bit field. 9F06 has no field.
  auto out = packager.unpack(hexBytes("5A0362345F" "9F2103000012" "5F3403000012" "9F2602AABB" "DF160150"
                                      "9F27019A" "9F270101" "9F0605A000000333" "9C0107"),
                             r);
  EXPECT_EQ(out, r);
  EXPECT_EQ(r->digits, "62345");
  EXPECT_EQ(r->seqNumber, 12);
  EXPECT_EQ(r->seq, "12");
  EXPECT_EQ(r->cid, 0x9A);  // the first of two
  EXPECT_EQ(r->count, 7);
  EXPECT_EQ(hexOf(r->cryptogram), "1111111111111111");  // wrong length: unchanged
  EXPECT_EQ(r->percent, 0);                             // 64-bit fields never unpack
  // Every element whose tag is bound is kept as an external, duplicates and refused ones included.
  // 9F06 is not kept.
  EXPECT_EQ(r->externalToString(), "5a:62345F,9f21:000012,5f34:000012,9f26:AABB,df16:50,9f27:9A,9f27:01,9c:07,");
  EXPECT_EQ(stackReasons(),
            (std::vector<std::string>{"DeviceRTException:-106, fixed len not match!Field[cryptogram] expected:8,but is:2",
                                      "DeviceRTExceptiond:-106, cn not support field type![df16]percent(q)"}));

  // Field 55 picks the requested tags in the requested order, skipping absent ones.
  auto f55 = r->setExternalInfoPackageWithTags({0x9F27, 0x95, 0x5A});
  // 9F27 comes first as requested, with its first value 9A. The absent 95 leaves no element.
  EXPECT_EQ(hexOf(f55->pack()), "9F27019A5A0362345F");

  // What is not a tag-defined record is not read.
  auto notRecord = packager.unpack(hexBytes("5A0112"), std::make_shared<NLSimpleTLVPackage>());
  auto list = std::dynamic_pointer_cast<TLVPackage>(notRecord);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->elements().empty());
  // unpackAs creates its own record before reading into it.
  EXPECT_EQ(packager.unpackAs<PackerProbe>(hexBytes("5A0112"))->digits, "12");
}

TEST_F(NLEmvPackagerTest, DeclarationsGiveRelativeTagsAndTheTableItsLaterRows) {
  // The tags follow field declaration order. DF7F from the unknownTag entry does not appear.
  EXPECT_EQ(PackerProbe().relativeTags(),
            (std::vector<int32_t>{0x5A, 0x9C, 0x5F34, 0x9F21, 0x8A, 0x9F27, 0xDF16, 0x9F26}));
  // The base class declares no tags, so nullopt rather than an empty list.
  EXPECT_EQ(NLAbstractEmvPackage::relativeTagsWithEmvPackageClass(NLAbstractEmvPackage::staticClass()),
            std::nullopt);
  // Maps each of the eight bound tags to its field name. The untagged field and unknownTag are not
  // included.
  auto fields = packager.supportFieldRefsForClass(PackerProbe::staticClass());
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->size(), 8u);
  EXPECT_EQ(fields->at(0x9F27), "cid");

  const auto mapping = packager.supportTagMapping();
  // The packager's table holds 91 tags, each with a display name.
  EXPECT_EQ(mapping.size(), 91u);
  EXPECT_EQ(mapping.at(0xDF01)->name(), "是否支持部分AID匹配");
  // A byte string and an unsigned char report different type codes.
  EXPECT_EQ(NLClassUtils::propertyObjectCType("cryptogram", PackerProbe::staticClass()), "NSData");
  EXPECT_EQ(NLClassUtils::propertyObjectCType("cid", PackerProbe::staticClass()), "C");
}

}  // namespace
