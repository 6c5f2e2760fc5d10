/*
 * Tests how TLVParseUtils splits hex text into tag-length-value records and how it reads one-byte
 * and long-form lengths. It also checks that QVSwipeResult starts empty. On a fault, parsing stops
 * and keeps the records read before it.
 */
#include <gtest/gtest.h>

#include "app/model/QVSwipeResult.h"
#include "app/model/TLVParseUtils.h"

namespace {

// The length counts bytes and valueDigits counts hex characters, which is twice the length.
struct Expected {
  std::string tag;
  int64_t length;
  size_t valueDigits;
};

TEST(TlvParseTest, SplitsElements) {
  // Values of 160 and 256 bytes, written as 320 and 512 hex digits, need the 81 and 82 long length
  // forms.
  const std::string v160(320, 'A');
  const std::string v256(512, '0');
  // For example, 9C0100 gives tag 9C, length 1 and value 00.
  struct Case {
    std::string input;
    std::vector<Expected> expected;
  } cases[] = {
      {"", {}},
      {"9F260811223344556677889F", {{"9F26", 8, 16}}},  // trailing digits: a tag with no length
      {"5F3401019A03150630", {{"5F34", 1, 2}, {"9A", 3, 6}}},
      {"009A03150630", {{"9A", 3, 6}}},  // padding byte skipped
      {"9f2602aabb", {{"9f26", 2, 4}}},
      {"5F2481A0" + v160, {{"5F24", 160, 320}}},
      {"71820100" + v256 + "9C0100", {{"71", 256, 512}, {"9C", 1, 2}}},
      // Faults: the records before them are kept.
      {"9C01009F2608112233", {{"9C", 1, 2}}},             // value cut short
      {"9C0100DF", {{"9C", 1, 2}}},                       // tag cut short
      {"9C01009F2681", {{"9C", 1, 2}}},                   // length bytes missing
      {"9C01009F2689" + std::string(18, '0'), {{"9C", 1, 2}}},  // 9 length bytes
      {"9C0100DF2688FFFFFFFFFFFFFFFF", {{"9C", 1, 2}}},   // a length past any text
      {"9C010", {}},                                      // odd digit count
  };
  TLVParseUtils parser;
  for (const Case& c : cases) {
    auto list = parser.saxUnionField55_2List(c.input);
    // Only the first 40 characters are printed, so the long inputs stay readable.
    ASSERT_EQ(list.size(), c.expected.size()) << c.input.substr(0, 40);
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].tag, c.expected[i].tag) << c.input.substr(0, 40);
      EXPECT_EQ(list[i].length, c.expected[i].length) << c.input.substr(0, 40);
      EXPECT_EQ(list[i].value.size(), c.expected[i].valueDigits) << c.input.substr(0, 40);
    }
  }
  // The value keeps the input's letter case.
  EXPECT_EQ(parser.saxUnionField55_2List("9f2602aAbB")[0].value, "aAbB");
}

TEST(TlvParseTest, LengthForms) {
  TLVParseUtils parser;
  // 7F is a one-byte length of 127 that ends at position 2; 81A0 read from position 2 gives A0 =
  // 160 and ends at 6.
  auto short_ = parser.getUnionLAndPosition("7F", 0);
  ASSERT_TRUE(short_);
  EXPECT_EQ(short_->vl, 127);
  EXPECT_EQ(short_->position, 2);
  auto long_ = parser.getUnionLAndPosition("xx81A0", 2);
  ASSERT_TRUE(long_);
  EXPECT_EQ(long_->vl, 160);
  EXPECT_EQ(long_->position, 6);
  // A long form with its length byte missing, or a start past the text, gives no result.
  EXPECT_FALSE(parser.getUnionLAndPosition("81", 0));
  EXPECT_FALSE(parser.getUnionLAndPosition("81A0", 9));
}

TEST(SwipeResultTest, StartsEmpty) {
  // A fresh result has card type 0, empty texts and no error.
  QVSwipeResult r;
  EXPECT_EQ(r.cardType, 0u);
  EXPECT_TRUE(r.cardNo.empty());
  EXPECT_TRUE(r.f55.empty());
  EXPECT_FALSE(r.error);
}

}  // namespace
