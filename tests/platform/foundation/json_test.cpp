/*
 * Tests json::parse and json::write on platform Values. Parsing keeps object key order, and a
 * repeated key takes its last value. Writing is compact and in insertion order unless pretty
 * output is requested, and Objects are written through the field table that KUVARO_DEFINE_CLASS
 * registers. Parse failures return an empty optional and fill an optional Error in the foundation
 * domain, and a parse option can also report top-level keys stated with differing values.
 */
#include "platform/foundation/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/foundation/object.h"

namespace {

class JsonTestItem : public platform::Object {
 public:
  std::string title;
  platform::Decimal amount;
  platform::Date when;
  platform::Bytes blob;
  std::shared_ptr<JsonTestItem> next;
  KUVARO_CLASS(JsonTestItem)
};

}  // namespace

// Fields are registered in this order, and the expected JSON lists them in the same order.
KUVARO_DEFINE_CLASS(JsonTestItem, platform::Object,
    .field("title", &JsonTestItem::title)
    .field("amount", &JsonTestItem::amount)
    .field("when", &JsonTestItem::when)
    .field("blob", &JsonTestItem::blob)
    .field("next", &JsonTestItem::next))

namespace platform {
namespace {

TEST(Json, ParsesEveryKindAndKeepsKeyOrder) {
  Error error;
  auto v = json::parse(
      R"({"z":1,"a":[true,false,null],"m":{"x":-2.5,"s":"\u4e2d\n"},"big":18446744073709551615,)"
      R"("neg":-9223372036854775808, "a2": "dup", "a2": "last"})",
      &error);
  ASSERT_TRUE(v.has_value()) << error.localizedDescription();
  // a2 keeps the position of its first appearance even though the value kept is the later one.
  EXPECT_EQ(v->dictionary()->keys(), (std::vector<std::string>{"z", "a", "m", "big", "neg", "a2"}));
  EXPECT_EQ((*v)["z"], Value(1));
  EXPECT_EQ((*v)["a"], Value(Array{true, false, Value()}));
  EXPECT_EQ((*v)["m"]["x"], Value(-2.5));
  EXPECT_EQ((*v)["m"]["s"], Value("中\n"));
  // 18446744073709551615 is the largest uint64 and lies beyond int64, so it reads as a double. The
  // int64 minimum still fits and stays an integer.
  EXPECT_EQ((*v)["big"], Value(18446744073709551615.0));  // beyond int64: a double
  EXPECT_EQ((*v)["neg"], Value(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ((*v)["a2"], Value("last"));
}

TEST(Json, WritesCompactInInsertionOrder) {
  Value v(Dictionary{{"b", 1},
                     {"a", Array{1.5, "x\"y", Value(), true}},
                     {"bytes", Bytes{'f', 'o', 'o'}},
                     {"date", Date{1700000000}},
                     {"frac", Date{1.25}},
                     {"nan", std::nan("")},
                     {"whole", 2.0}});
  // Bytes are written as base64 and Dates as seconds since 1970, with a whole date written without
  // a fraction. NaN becomes null, and a whole double keeps .0 so it stays distinct from an
  // integer.
  EXPECT_EQ(json::write(v),
            R"({"b":1,"a":[1.5,"x\"y",null,true],"bytes":"Zm9v","date":1700000000,)"
            R"("frac":1.25,"nan":null,"whole":2.0})");
}

TEST(Json, PrettyOutputReadsBackEqual) {
  Value v(Dictionary{{"list", Array{1, Dictionary{{"k", "v"}}}}, {"empty", Array{}}, {"e", Dictionary{}}});
  std::string pretty = json::write(v, true);
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  auto back = json::parse(pretty);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
}

TEST(Json, WritesObjectsThroughTheirPropertyTable) {
  auto item = std::make_shared<JsonTestItem>();
  item->title = "tea";
  item->amount = *Decimal::parse("3.50");
  item->when = Date{86400};
  item->blob = {0xFF};
  item->next = std::make_shared<JsonTestItem>();
  item->next->title = "cake";
  // The Decimal 3.50 is written as the string 3.5, dropping the trailing zero. The inner item's
  // null next field is written as null.
  EXPECT_EQ(json::write(Value(std::shared_ptr<Object>(item))),
            R"({"title":"tea","amount":"3.5","when":86400,"blob":"/w==",)"
            R"("next":{"title":"cake","amount":"0","when":0,"blob":"","next":null}})");
}

TEST(Json, ObjectCycleWritesNullInsteadOfLooping) {
  auto a = std::make_shared<JsonTestItem>();
  auto b = std::make_shared<JsonTestItem>();
  a->next = b;
  b->next = a;
  // Writing a reaches b, whose next points back to a while a is still being written. That field
  // becomes null, so the expected fragment is b with a null next.
  std::string text = json::write(Value(std::shared_ptr<Object>(a)));
  EXPECT_NE(text.find(R"("next":{"title":"","amount":"0","when":0,"blob":"","next":null})"),
            std::string::npos)
      << text;
  b->next.reset();  // break the cycle so the test does not leak
}

TEST(Json, InvalidUtf8IsReplacedWhenWriting) {
  std::string text = json::write(Value(std::string("a\xff")));
  // The invalid byte 0xFF is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(text, "\"a\xEF\xBF\xBD\"");
}

TEST(Json, MalformedInputGivesAnError) {
  // The cases cover truncation, a missing colon, trailing text or a trailing comma, invalid UTF-8,
  // a leading zero and an embedded NUL. They also cover nesting past the limit, where even the
  // very deep inputs must fail with an error rather than be read.
  const std::string cases[] = {
      "",
      "{",
      "[1,",
      "{\"a\" 1}",
      "nul",
      "[1] x",
      "{\"a\":1,}",
      "\"\xff\"",
      "\"unterminated",
      "01",
      "{\"k\":[1,2}",
      std::string("[1\0]", 4),
      std::string(600, '['),
      std::string(200000, '['),
      std::string(100000, '{'),
  };
  for (const std::string& text : cases) {
    Error error;
    EXPECT_FALSE(json::parse(text, &error).has_value()) << text.substr(0, 20);
    EXPECT_EQ(error.domain, kFoundationErrorDomain);
    EXPECT_FALSE(error.localizedDescription().empty());
  }
  EXPECT_FALSE(json::parse("[[").has_value());  // no error out-parameter: still fine
}

// Asked for, the reader tells which keys of the top-level object are stated
// with values that differ; the value read stays the one every other reader
// gets, the last.
TEST(Json, ConflictingKeysOfTheTopLevelObjectAreToldWhenAskedFor) {
  const struct {
    const char* text;
    std::vector<std::string> conflicting;
  } cases[] = {
      {R"({"flag":1,"flag":0})", {"flag"}},
      {R"({"flag":0,"msgcode":7,"flag":1})", {"flag"}},
      {R"({"flag":1,"msgcode":7,"flag":1})", {}},
      {R"({"flag":1,"msgcode":7,"msgcode":8})", {"msgcode"}},
      {R"({"flag":1,"flag":1.0})", {"flag"}},
      {R"({"flag":1,"flag":"1"})", {"flag"}},
      {R"({"flag":1,"flag":null})", {"flag"}},
      {R"({"flag":0,"flag":1,"flag":0,"flag":0})", {"flag"}},
      {R"({"x":1,"flag":1,"x":2,"flag":2})", {"x", "flag"}},
      {R"({"m":{"a":[1,{"b":2}]},"m":{"a":[1,{"b":2}]}})", {}},
      {R"({"m":{"a":1,"b":2},"m":{"b":2,"a":1}})", {}},
      {R"({"m":[1],"m":[2]})", {"m"}},
      // Only the top level's own keys: not those of an object within it.
      {R"({"m":{"flag":1,"flag":0}})", {}},
      {R"([{"flag":1,"flag":0}])", {}},
      {R"("flag")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The vector starts with a stale entry, so each case also proves the parser replaces its
    // contents rather than appending to them.
    std::vector<std::string> conflicting{"left over"};
    Error error;
    const auto told = json::parse(c.text, &error, {.conflictingKeys = &conflicting});
    ASSERT_TRUE(told.has_value()) << error.localizedDescription();
    EXPECT_EQ(conflicting, c.conflicting);
    // Asking for conflicts must not change which duplicate wins. Conflicts are judged by value: 1
    // differs from 1.0, "1" and null, while key order inside equal nested objects does not count.
    // A key is listed only once, however often it repeats.
    EXPECT_EQ(*told, *json::parse(c.text)) << "the value read as without asking";
  }
  std::vector<std::string> conflicting{"left over"};
  // Malformed text fails and leaves the vector empty.
  EXPECT_FALSE(json::parse(R"({"flag":1,"flag":0)", nullptr, {.conflictingKeys = &conflicting}).has_value());
  EXPECT_TRUE(conflicting.empty()) << "malformed text names no key";
}

TEST(Json, NestingUpToTheLimitIsRead) {
  // 512 levels of arrays are read and 513 are refused, which places the limit at exactly 512.
  std::string deep = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(json::parse(deep).has_value());
  std::string tooDeep = std::string(513, '[') + std::string(513, ']');
  EXPECT_FALSE(json::parse(tooDeep).has_value());
}

}  // namespace
}  // namespace platform
