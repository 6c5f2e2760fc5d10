/*
 * Tests the Value variant and its containers, and base64. Dictionary keeps insertion order but
 * compares as unordered, and DictionaryBuilder folds repeated keys into their first position.
 * Value copies are deep, and equality checks kind before content. Indexing out of range or on the
 * wrong kind answers null, and the as* conversions follow the table. Base64 decoding accepts
 * whitespace by default and rejects bad padding or characters.
 */
#include "platform/foundation/value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace platform {
namespace {

// set on an existing key replaces its value but keeps its position; erase answers whether the key
// was there.
TEST(Dictionary, KeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d;
  d.set("z", 1);
  d.set("a", 2);
  d.set("m", 3);
  d.set("a", "two");  // replaced, keeps its place
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(d.get("a"), Value("two"));
  EXPECT_TRUE(d.get("missing").isNull());
  EXPECT_TRUE(d.erase("z"));
  EXPECT_FALSE(d.erase("z"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "m"}));
}

TEST(Dictionary, EqualityIgnoresOrderButNotContent) {
  Dictionary a{{"x", 1}, {"y", "b"}};
  Dictionary b{{"y", "b"}, {"x", 1}};
  EXPECT_EQ(a, b);
  b.set("x", 2);
  EXPECT_NE(a, b);
  Dictionary c{{"x", 1}, {"q", "b"}};
  EXPECT_NE(a, c);
}

// finish hands over the contents and leaves the builder empty.
TEST(DictionaryBuilder, RepeatedKeyReplacesAtFirstPosition) {
  DictionaryBuilder builder;
  builder.add("a", 1);
  builder.add("b", 2);
  builder.add("a", 3);
  Dictionary d = builder.finish();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.get("a"), Value(3));
  EXPECT_EQ(builder.size(), 0u);
}

// Changing the copy's nested array and dictionary must leave the original untouched.
TEST(Value, CopiesAreDeep) {
  Value original(Dictionary{{"list", Array{1, 2}}});
  Value copy = original;
  copy.dictionary()->find("list")->array()->push_back(3);
  copy.dictionary()->set("extra", true);
  EXPECT_EQ(original["list"].size(), 2u);
  EXPECT_FALSE(original.dictionary()->contains("extra"));
  EXPECT_EQ(copy["list"].size(), 3u);
}

TEST(Value, EqualityIsTypedAndDeep) {
  // 1, 1.0, true and "1" are all unequal, because the kind is compared before the content.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Value(Array{1, "a", Bytes{1, 2}}), Value(Array{1, "a", Bytes{1, 2}}));
  EXPECT_NE(Value(Array{1, "a"}), Value(Array{1, "b"}));
  EXPECT_EQ(Value(Date{5.5}), Value(Date{5.5}));
}

TEST(Value, NullObjectPointerIsNull) {
  Value v(std::shared_ptr<Object>{});
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(v.isObject());
}

// Both kinds of index answer null out of range or on the wrong kind, and a string's size counts as
// 0.
TEST(Value, IndexingOutsideAnswersNull) {
  Value v(Array{Value(Dictionary{{"k", "v"}})});
  EXPECT_EQ(v[size_t{0}]["k"], Value("v"));
  EXPECT_TRUE(v[size_t{5}].isNull());
  EXPECT_TRUE(v["k"].isNull());            // not a dictionary
  EXPECT_TRUE(Value(3)[size_t{0}].isNull());  // not an array
  EXPECT_EQ(Value("text").size(), 0u);
}

TEST(Value, NumericConversions) {
  struct Case {
    Value v;
    int64_t asInt;
    double asDouble;
    bool asBool;
    std::string asString;
  };
  // Doubles truncate toward zero (3.75 to 3, -3.75 to -3) and saturate at the int64 limits
  // (±1e21). Text reads its leading number and ignores the rest, so "  -42.5e1x" is -425 as a
  // double but -42 as an int. asBool of text need not match asDouble: ".5" is false, "Yes" is
  // true.
  const Case cases[] = {
      {Value(true), 1, 1, true, "1"},
      {Value(-7), -7, -7, true, "-7"},
      {Value(3.75), 3, 3.75, true, "3.75"},
      {Value(-3.75), -3, -3.75, true, "-3.75"},
      {Value(0.1), 0, 0.1, true, "0.1"},
      {Value(1e21), INT64_MAX, 1e21, true, "1000000000000000000000"},
      {Value(-1e21), INT64_MIN, -1e21, true, "-1000000000000000000000"},
      {Value("12abc"), 12, 12, true, "12abc"},
      {Value("  -42.5e1x"), -42, -425, true, "  -42.5e1x"},
      {Value("abc"), 0, 0, false, "abc"},
      {Value(""), 0, 0, false, ""},
      {Value("99999999999999999999"), INT64_MAX, 1e20, true, "99999999999999999999"},
      {Value("-99999999999999999999"), INT64_MIN, -1e20, true, "-99999999999999999999"},
      {Value(" -00"), 0, 0, false, " -00"},
      {Value("Yes"), 0, 0, true, "Yes"},
      {Value("1e"), 1, 1, true, "1e"},
      {Value(".5"), 0, 0.5, false, ".5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.debugDescription());
    EXPECT_EQ(c.v.asInt(), c.asInt);
    EXPECT_DOUBLE_EQ(c.v.asDouble(), c.asDouble);
    EXPECT_EQ(c.v.asBool(), c.asBool);
    EXPECT_EQ(c.v.asString(), c.asString);
  }
  // NaN saturates to 0 instead of an undefined cast.
  EXPECT_EQ(Value(std::nan("")).asInt(), 0);
  // Non-number kinds answer the fallback.
  EXPECT_EQ(Value(Bytes{1}).asInt(9), 9);
  EXPECT_EQ(Value(Array{}).asString("fb"), "fb");
  EXPECT_EQ(Value().asDouble(2.5), 2.5);
}

// Bytes show only their count, so their contents never reach a description; keys keep insertion
// order.
TEST(Value, DebugDescriptionNeverShowsBytes) {
  Value v(Dictionary{{"pin", Bytes{0x12, 0x34, 0x56, 0x78}}, {"n", 1}});
  std::string text = v.debugDescription();
  EXPECT_EQ(text, "{\"pin\": <4 bytes>, \"n\": 1}");
}

// Standard padding: one byte encodes to two characters plus "==", two bytes to three plus "=", and
// three bytes need none.
TEST(Base64, EncodesAndDecodes) {
  const std::pair<Bytes, std::string> cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xFB, 0xFF, 0x00, 0x10}, "+/8AEA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes);
  }
  // By default whitespace anywhere in the text is skipped.
  EXPECT_EQ(base64Decode("Zm9v\n\tYmFy "), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
}

TEST(Base64, RejectsMalformedText) {
  // Covers missing padding, too much padding, padding in the middle, and a character outside the
  // alphabet.
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zm9v=", "Zg==Zg==", "Zm$v", "=Zm9"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
  // With skipping off, the space makes the text invalid.
  EXPECT_FALSE(base64Decode("Zm9v YmFy", /*skipWhitespace=*/false).has_value());
}

}  // namespace
}  // namespace platform
