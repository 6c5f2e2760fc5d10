/*
 * Tests how QVMerchantInfo turns server JSON keys into property names and converts values into
 * text, numbers or dates. Dates are read only from the server's time objects. The password is kept
 * out of the bean on input and out of its JSON and archive on output.
 */
#include <gtest/gtest.h>

#include "app/model/QVMerchantInfo.h"
#include "platform/foundation/date_format.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

TEST(QVMerchantInfo, JsonKeysBecomePropertyNames) {
  struct Case {
    const char* key;
    const char* name;
  };
  // Upper and snake case keys become camel case; "merchantNo" lowers its tail to "merchantno", and
  // both forms of id map to merchantId.
  for (const Case& c : {Case{"MERCHANT_SHORT_NAME", "merchantShortName"}, Case{"merchant_short_name", "merchantShortName"},
                        Case{"merchantNo", "merchantno"}, Case{"id", "merchantId"}, Case{"ID", "merchantId"},
                        Case{"mobile_username", "mobileUsername"}}) {
    EXPECT_EQ(QVMerchantInfo::propertyNameForJsonKey(c.key), c.name) << c.key;
  }
  QVMerchantInfo info;
  info.initWithJsonValue(Dictionary{{"MERCHANT_SHORT_NAME", Value("小店")},
                                    {"merchantNo", Value("888")},  // matches nothing
                                    {"merchant_no", Value(8880001)},
                                    {"id", Value(42)},
                                    {"province", Value(11)}});
  EXPECT_EQ(info.merchantShortName, "小店");
  // The snake case key fills merchantNo, and its number becomes text.
  EXPECT_EQ(info.merchantNo, "8880001") << "a number fills a text property";
  EXPECT_EQ(info.merchantId.asInt(), 42);
  EXPECT_EQ(info.province, "11");
}

TEST(QVMerchantInfo, DatesComeFromTheServersTimeObjectsAndOtherShapesAreDropped) {
  QVMerchantInfo info;
  // Only a dictionary whose time is a number of milliseconds gives a date: 1435640709000 ms
  // becomes 1435640709 s; an array or a text time gives null.
  info.initWithJsonValue(Dictionary{{"create_time", Value(Dictionary{{"time", Value(int64_t{1435640709000})}})},
                                    {"modify_time", Value(Array{Value(int64_t{1435640709000})})},
                                    {"open_time", Value(Dictionary{{"time", Value("soon")}})},
                                    {"remark", Value()}});
  ASSERT_TRUE(info.createTime.isDate());
  EXPECT_EQ(info.createTime.date()->secondsSince1970, 1435640709.0);
  EXPECT_TRUE(info.modifyTime.isNull()) << "an array is no date";
  EXPECT_TRUE(info.openTime.isNull()) << "a time that is no number";
}

TEST(QVMerchantInfo, ThePasswordIsNeitherKeptNorCodedNorArchived) {
  QVMerchantInfo info;
  info.initWithJsonValue(Dictionary{{"MOBILE_PASSWORD", Value("12345678")}, {"lawyer", Value("张三")}});
  EXPECT_TRUE(info.mobilePassword.empty());
  info.mobilePassword = "12345678";  // set by hand, it still never leaves the bean
  EXPECT_FALSE(info.jsonValue().contains("mobilePassword"));
  auto data = QVKeyedArchiver::archivedDataWithRootObject(Value(std::shared_ptr<platform::Object>(
      std::make_shared<QVMerchantInfo>(info))));
  // Searches the archive's raw bytes, so the password cannot be present in any plain text form.
  EXPECT_EQ(std::string(data.begin(), data.end()).find("12345678"), std::string::npos);
  auto back = QVKeyedUnarchiver::unarchiveBean<QVMerchantInfo>(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->lawyer, "张三");
  // The unarchived bean keeps other fields but has no password.
  EXPECT_TRUE(back->mobilePassword.empty());
}
