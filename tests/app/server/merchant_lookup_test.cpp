/*
 * Tests the merchant lookup by mobile number against a raw server that replies with a given
 * content type and body. lookUp builds a fresh request manager on that server's base URL, calls
 * getInfoWithMobile, pumps until the completion has run, and returns what the completion saw. The
 * tests then check how a reply's flag, merchant object and charset become a merchant record or an
 * error.
 */
#include <gtest/gtest.h>

#include "app/model/QVMerchantInfo.h"
#include "platform/foundation/text.h"
#include "server_test_support.h"

namespace {

class MerchantLookupTest : public servertest::ClientTest {
 protected:
  // calls counts completion runs, so a second call would show up; merchant stays null when the
  // bean is absent or is not a QVMerchantInfo, because of the dynamic_pointer_cast.
  struct Answer {
    int calls = 0;
    std::shared_ptr<QVMerchantInfo> merchant;
    QVRequestManager::Error error;
  };
  Answer lookUp(const std::string& contentType, const std::string& body) {
    servertest::RawServer server(contentType, body);
    auto manager = std::make_shared<QVRequestManager>(server.baseURL(), server.baseURL() + "/boss");
    Answer answer;
    manager->getInfoWithMobile("13800138000", [&](const QVRequestManager::Response&, std::shared_ptr<QVBean> bean,
                                                  QVRequestManager::Error error) {
      ++answer.calls;
      answer.merchant = std::dynamic_pointer_cast<QVMerchantInfo>(bean);
      answer.error = std::move(error);
    });
    // The completion arrives asynchronously, so without pumping the returned answer would still be
    // empty.
    EXPECT_TRUE(pumpUntil("the lookup's completion", [&] { return answer.calls > 0; }));
    return answer;
  }
  // The record class is found by name.
  const platform::ClassInfo& linked_ = QVMerchantInfo::staticClass();
};

TEST_F(MerchantLookupTest, AFoundMerchantIsARecordWithTheReplysFlag) {
  auto found = lookUp("application/json", R"({"flag": 0, "merchant": {"MERCHANT_NAME": "小店", "id": 7}})");
  ASSERT_TRUE(found.merchant);
  EXPECT_EQ(found.merchant->merchantName, "小店");
  EXPECT_EQ(found.merchant->merchantId.asInt(), 7);
  EXPECT_EQ(found.merchant->flag.asInt(), 0);
  EXPECT_FALSE(found.error);

  // A reply in GBK is read as such.
  auto gbk = platform::text::encode(R"({"flag": 0, "merchant": {"lawyer": "张三"}})", platform::text::Encoding::GB18030);
  ASSERT_TRUE(gbk);
  auto decoded = lookUp("application/json; charset=GBK", std::string(gbk->begin(), gbk->end()));
  ASSERT_TRUE(decoded.merchant);
  EXPECT_EQ(decoded.merchant->lawyer, "张三");
}

TEST_F(MerchantLookupTest, NoMerchantGivesNoRecordAndTheServersMessageAsAnError) {
  // With flag 0 and an empty merchant object, the lookup yields neither a record nor an error.
  auto empty = lookUp("application/json", R"({"flag": 0, "merchant": {}})");
  EXPECT_FALSE(empty.merchant) << "an empty merchant counts as not found";
  EXPECT_FALSE(empty.error);

  // With flag 1, the server's msg becomes the error's description, in the human-readable domain,
  // and this test expects code 1.
  auto refused = lookUp("application/json", R"({"flag": 1, "msg": "商户不存在"})");
  EXPECT_FALSE(refused.merchant);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain, "QVErrorHumanReadableDomain");
  EXPECT_EQ(refused.error->code, 1);
  EXPECT_EQ(refused.error->localizedDescription(), "商户不存在");
}

}  // namespace
