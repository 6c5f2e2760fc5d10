/*
 * Checks the value helpers: QVStringOrEmpty and QVStringOrZero coercions, null-tolerant accessors,
 * typed dictionary getters and setters, array mapping and keyed dictionaries, and QVError
 * constructors with their user info.
 */
#include <gtest/gtest.h>

#include "app/util/QVValueUtil.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

TEST(QVValueUtilTest, RequestTextOfAnyValue) {
  // Numbers become their text and null becomes empty text. A value that is neither, such as a
  // date, comes back unchanged.
  EXPECT_EQ(QVStringOrEmpty(Value(12)), Value("12"));
  EXPECT_EQ(QVStringOrEmpty(Value()), Value(""));
  EXPECT_EQ(QVStringOrEmpty(Value("x")), Value("x"));
  const Value date(platform::Date{5});
  EXPECT_EQ(QVStringOrEmpty(date), date);  // answered unchanged
  // Only empty text is replaced by "0", and whitespace counts as content. The std::string and
  // optional overloads answer a plain string.
  EXPECT_EQ(QVStringOrZero(Value("")), Value("0"));
  EXPECT_EQ(QVStringOrZero(Value(" ")), Value(" "));
  EXPECT_EQ(QVStringOrZero(std::string()), "0");
  EXPECT_EQ(QVStringOrZero(std::optional<std::string>()), "0");
  EXPECT_EQ(QVStringOrEmpty(static_cast<const char*>(nullptr)), "");
}

TEST(QVValueUtilTest, NullAnswersHarmlessly) {
  const Value null;
  // A null value gives 0 and no string, and it equals only another null.
  EXPECT_EQ(QVValue::intValue(null), 0);
  EXPECT_EQ(QVNull::stringValue(null), std::nullopt);
  EXPECT_FALSE(QVNull::isEqualToString(null, Value("x")));
  EXPECT_TRUE(QVNull::isEqualToString(null, Value()));
}

TEST(QVValueUtilTest, TypedDictionaryAccess) {
  Dictionary d{{"text", "42"}, {"null", Value()}, {"big", "1450000000123"}};
  // Missing and null keys give 0 and numeric text is parsed. 1450000000123 exceeds 32 bits, so it
  // is read with longLongForKey.
  EXPECT_EQ(QVDictionary::intForKey(d, "missing"), 0);
  EXPECT_EQ(QVDictionary::intForKey(d, "text"), 42);
  EXPECT_EQ(QVDictionary::intForKey(d, "null"), 0);
  EXPECT_EQ(QVDictionary::longLongForKey(d, "big"), 1450000000123);
  // The setters take the value before the key.
  QVDictionary::setBool(d, true, "flag");
  QVDictionary::setLongLong(d, 7, "n");
  EXPECT_TRUE(QVDictionary::boolForKey(d, "flag"));
  EXPECT_EQ(QVDictionary::integerForKey(d, "n"), 7);
}

TEST(QVValueUtilTest, ArrayConvertersAndKeyedDictionaries) {
  const Array in{1, 2, 3};
  // A converter answering null fills in the placeholder when one is given and drops the element
  // otherwise.
  auto none = [](const Value&, size_t, bool&) { return Value(); };
  EXPECT_EQ(QVArray::arrayWithArray(in, none, Value("-")), (Array{"-", "-", "-"}));
  EXPECT_TRUE(QVArray::arrayWithArray(in, none).empty());
  // Setting stop at index 1 keeps that element and ends the walk, so 3 is never reached.
  auto stopAtSecond = [](const Value& v, size_t i, bool& stop) {
    stop = i == 1;
    return v;
  };
  EXPECT_EQ(QVArray::arrayWithArray(in, stopAtSecond), (Array{1, 2}));

  const Array pairs{Value(Dictionary{{"k", "a"}, {"v", 1}}), Value(Dictionary{{"k", "a"}, {"v", 2}})};
  auto key = [](const Value& e, size_t) { return e["k"]; };
  auto value = [](const Value& e, size_t) { return e["v"]; };
  // Both elements map to key "a", and the later one overwrites the earlier.
  const Dictionary keyed = QVArray::dictionaryWithKeyGenerator(pairs, key, value);
  ASSERT_EQ(keyed.size(), 1u);
  EXPECT_EQ(keyed.get("a"), Value(2));  // the later element wins
  EXPECT_TRUE(QVArray::dictionaryWithKeyGenerator(pairs, nullptr).empty());
}

TEST(QVValueUtilTest, ErrorConstructors) {
  const auto plain = QVError::errorWithCode(7, std::nullopt);
  EXPECT_EQ(plain.domain, "QVErrorDomain");
  EXPECT_TRUE(plain.userInfo.empty());
  EXPECT_EQ(QVError::errorWithCode(2000, "JSONData is empty.").localizedDescription(), "JSONData is empty.");
  EXPECT_EQ(QVError::errorWithCodeFormat(5, "刷卡失败，请重试[%d]", 12).localizedDescription(), "刷卡失败，请重试[12]");

  const Dictionary info{{"obj", "x"}, {std::string(platform::kLocalizedDescriptionKey), "old"}};
  // With no description given, a description key passed in the info is dropped while the other
  // keys stay.
  const auto withInfo = QVError::errorWithDomain("D", 1, std::nullopt, info);
  EXPECT_FALSE(withInfo.userInfo.contains(platform::kLocalizedDescriptionKey));
  EXPECT_EQ(withInfo.userInfo.get("obj"), Value("x"));

  const platform::Exception noReason("NSGenericException", "");
  // An exception with an empty reason gives code -2 and stores only the exception under its key,
  // with no description.
  const auto fromException = QVError::errorWithException(&noReason);
  EXPECT_EQ(fromException.code, -2);
  EXPECT_EQ(fromException.userInfo.keys(), std::vector<std::string>{"QVErrorExceptionKey"});
  ASSERT_NE(QVError::exceptionOf(fromException), nullptr);
  EXPECT_EQ(QVError::exceptionOf(fromException)->name(), "NSGenericException");

  const platform::Exception withReason("E", "boom");
  // A non-empty reason becomes the description, and a null exception gives empty user info.
  EXPECT_EQ(QVError::errorWithException(&withReason).localizedDescription(), "boom");
  EXPECT_TRUE(QVError::errorWithException(nullptr).userInfo.empty());
}
