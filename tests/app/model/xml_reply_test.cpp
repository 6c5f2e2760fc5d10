#include <gtest/gtest.h>

#include "app/model/QVCheckUpdate.h"
#include "app/model/QVPayResponse.h"
#include "app/model/QVProvince.h"
#include "app/model/QVT0limitQuery.h"
#include "app/model/QVUser.h"
#include "app/model/QVWeChatResponse.h"
#include "app/model/QVXmlUtil.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/lifecycle.h"

using platform::Date;
using platform::Value;

namespace {

class XmlReplyTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::DateFormatter::setDefaultTimeZone(*platform::TimeZone::named("GMT+8")); }
  void TearDown() override { platform::resetAllForTesting(); }
};

TEST_F(XmlReplyTest, HeaderAndBodyMatchWithoutRegardToCase) {
  std::shared_ptr<QVHeader> header;
  platform::Error error;
  auto user = QVXmlUtil::beanWithData<QVUser>(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><reply><!-- x -->"
      "<HEADER><errCode>0000</errCode><errMsg>成功</errMsg><succeed>TRUE</succeed>"
      "<timeStamp>\n20150630140509\n</timeStamp></HEADER>"
      "<Body><merchantNo>8881</merchantNo><MerchantNo>wrong</MerchantNo><posName><![CDATA[A&B 店]]></posName>"
      "<unknown>1</unknown></Body></reply>",
      &header, &error);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->errCode, "0000");
  EXPECT_EQ(header->errMsg, "成功");
  EXPECT_TRUE(header->succeed);
  // 2015-06-30 14:05:09 in the device's zone (GMT+8).
  EXPECT_EQ(header->timestamp, (Date{1435644309.0}));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->merchantNo, "8881");
  EXPECT_EQ(user->posName, "A&B 店");
  EXPECT_EQ(user->openStatus, "");  // absent, so not "3"
}

TEST_F(XmlReplyTest, TimestampNeedsExactlyFourteenCharacters) {
  struct Case {
    const char* element;
    std::optional<Date> expected;
  } cases[] = {
      {"<timeStamp> 20150630140509 </timeStamp>", Date{1435644309.0}},
      {"<timeStamp>201506301405091</timeStamp>", std::nullopt},
      {"<timeStamp>20151330140509</timeStamp>", std::nullopt},
      {"<timeStamp></timeStamp>", std::nullopt},
      // Another letter case is no timestamp text: the general rule reads milliseconds.
      {"<timestamp>1435644309250</timestamp>", Date{1435644309.25}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<QVHeader> header;
    QVXmlUtil::objectWithData(std::string("<r><header>") + c.element + "</header></r>", &header, nullptr);
    ASSERT_TRUE(header) << c.element;
    EXPECT_EQ(header->hasTimestamp(), c.expected.has_value()) << c.element;
    if (c.expected) {
      EXPECT_EQ(header->timestamp, *c.expected) << c.element;
    }
  }
}

// The texts a decision rests on are read without the whitespace around
// them; a header that says two things about the outcome states none.
TEST_F(XmlReplyTest, TheHeaderReadsItsTextsTrimmedAndStatesNoOutcomeWhenItSaysTwo) {
  struct Case {
    const char* elements;
    bool statesOutcome;
    bool succeed;
    bool outcomeContradicted;
    const char* errMsg;
    bool messagesDiffer;
  } cases[] = {
      {"<errCode>\n  00\n</errCode><errMsg>\n  00\n</errMsg><succeed>\n  true\n</succeed>", true, true, false, "00",
       false},
      {"<errMsg>00 </errMsg><succeed> 1</succeed>", true, true, false, "00", false},
      {"<succeed>\tFALSE\r\n</succeed>", true, false, false, "", false},
      {"<succeed>true</succeed><succeed>false</succeed>", false, false, true, "", false},
      {"<succeed>false</succeed><succeed>true</succeed>", false, false, true, "", false},
      {"<succeed>true</succeed><succeed>maybe</succeed>", false, false, true, "", false},
      {"<succeed>maybe</succeed><succeed>true</succeed>", false, false, true, "", false},
      {"<succeed>true</succeed><succeed> TRUE\n</succeed><succeed>1</succeed>", true, true, false, "", false},
      {"<succeed>false</succeed><succeed>0</succeed>", true, false, false, "", false},
      {"<succeed>true</succeed><succeed>false</succeed><succeed>true</succeed>", false, false, true, "", false},
      // The last message is kept for the screens that show it.
      {"<errMsg>00</errMsg><errMsg>W1</errMsg>", false, false, false, "W1", true},
      {"<errMsg>00</errMsg><errMsg>\n00\n</errMsg>", false, false, false, "00", false},
      {"<errMsg></errMsg><errMsg>00</errMsg>", false, false, false, "00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    std::shared_ptr<QVHeader> header;
    QVXmlUtil::objectWithData(std::string("<r><Header>") + c.elements + "</Header></r>", &header, nullptr);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->statesOutcome, c.statesOutcome);
    EXPECT_EQ(header->succeed, c.succeed);
    EXPECT_EQ(header->outcomeContradicted, c.outcomeContradicted);
    EXPECT_EQ(header->errMsg, c.errMsg);
    EXPECT_EQ(header->messagesDiffer, c.messagesDiffer);
  }
  std::shared_ptr<QVHeader> header;
  QVXmlUtil::objectWithData("<r><header><errCode> 0000\n</errCode></header></r>", &header, nullptr);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->errCode, "0000");
}

// A reply holds one header. A second one, in any letter case, before the
// body or after it, the same or not, is the reply saying two things: the
// header it gives states no outcome, whatever either says.
TEST_F(XmlReplyTest, ASecondHeaderMakesTheReplySayTwoThings) {
  const std::string approving = "<header><errMsg>00</errMsg><succeed>true</succeed></header>";
  const std::string body = "<body><orderId>O1</orderId></body>";
  struct Case {
    std::string document;
    bool repeated;
  } cases[] = {
      {"<r>" + approving + body + "</r>", false},
      {"<r>" + approving + "<HEADER><errMsg>W1</errMsg><succeed>false</succeed></HEADER>" + body + "</r>", true},
      {"<r><Header><succeed>false</succeed></Header>" + approving + body + "</r>", true},
      {"<r>" + approving + body + approving + "</r>", true},
      {"<r>" + body + approving + approving + "</r>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    std::shared_ptr<QVHeader> header;
    auto pay = QVXmlUtil::beanWithData<QVPayResponse>(c.document, &header);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->repeated, c.repeated);
    EXPECT_EQ(header->saysOneThing(), !c.repeated);
    EXPECT_EQ(header->statesOutcome, !c.repeated);
    EXPECT_EQ(header->succeed, !c.repeated);
    ASSERT_TRUE(pay);  // the body is read as ever
    EXPECT_EQ(pay->orderId, "O1");
  }
}

// A reply holds one body, and its texts a decision rests on are stated once
// or the same each time. A second body, in any letter case, before the
// header or after it, the same or not, or an order id, a balance, a WeChat
// reference or payment link stated again with another text, and the body
// says two things; so does the header, which speaks for the reply.
TEST_F(XmlReplyTest, ASecondBodyOrATextStatedTwiceMakesTheBodySayTwoThings) {
  const std::string header = "<header><succeed>true</succeed></header>";
  const auto order = [](const std::string& inner) { return "<body>" + inner + "</body>"; };
  enum class Body { sale, balance, weChat };  // whose body it is read as
  struct Case {
    std::string document;
    Body kind;
    bool repeated;
    bool textsDiffer;
    const char* read;  // the order id, balance or payment link the bean holds
  } cases[] = {
      {"<r>" + header + order("<orderId>O1</orderId>") + "</r>", Body::sale, false, false, "O1"},
      {"<r>" + header + order("<orderId>O1</orderId><amount>1</amount><orderId>\n  O1\n</orderId>") + "</r>",
       Body::sale, false, false, "O1"},
      {"<r>" + header + order("<orderId>O1</orderId><orderId>O2</orderId>") + "</r>", Body::sale, false, true, "O2"},
      {"<r>" + header + order("<orderId></orderId><orderId>O1</orderId>") + "</r>", Body::sale, false, true, "O1"},
      // Names within the body are read as they are written: this is no order id.
      {"<r>" + header + order("<orderId>O1</orderId><OrderId>O2</OrderId>") + "</r>", Body::sale, false, false, "O1"},
      {"<r>" + header + order("<orderId>O1</orderId>") + "<BODY><orderId>O1</orderId></BODY></r>", Body::sale, true,
       false, "O1"},
      {"<r>" + order("<orderId>O1</orderId>") + header + "<Body><orderId>O2</orderId></Body></r>", Body::sale, true,
       false, "O1"},
      {"<r>" + order("<orderId>O1</orderId>") + order("<orderId>O2</orderId>") + header + "</r>", Body::sale, true,
       false, "O2"},
      {"<r>" + header + order("<balance>8.00</balance><balance> 8.00 </balance>") + "</r>", Body::balance, false,
       false, "8.00"},
      {"<r>" + header + order("<balance>8.00</balance><balance>9.00</balance>") + "</r>", Body::balance, false, true,
       "9.00"},
      {"<r>" + header + order("<balance>8.00</balance>") + "<body/></r>", Body::balance, true, false, "8.00"},
      // A payment link, the same twice, and two that differ.
      {"<r>" + header +
           order("<unifiedPayUrl>weixin://p?pr=1</unifiedPayUrl><unifiedPayUrl> weixin://p?pr=1\n</unifiedPayUrl>") +
           "</r>",
       Body::weChat, false, false, "weixin://p?pr=1"},
      {"<r>" + header +
           order("<unifiedPayUrl>weixin://p?pr=1</unifiedPayUrl><unifiedPayUrl>weixin://p?pr=2</unifiedPayUrl>") +
           "</r>",
       Body::weChat, false, true, "weixin://p?pr=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    std::shared_ptr<QVHeader> read;
    std::shared_ptr<QVXmlBean> bean;
    std::string text;
    if (c.kind == Body::balance) {
      auto balance = QVXmlUtil::beanWithData<QVBalanceResponse>(c.document, &read);
      bean = balance;
      if (balance) text = balance->balance;
    } else if (c.kind == Body::weChat) {
      auto weChatOrder = QVXmlUtil::beanWithData<QVWeChatResponse>(c.document, &read);
      bean = weChatOrder;
      if (weChatOrder) text = weChatOrder->unifiedPayUrl;
    } else {
      auto pay = QVXmlUtil::beanWithData<QVPayResponse>(c.document, &read);
      bean = pay;
      if (pay) text = pay->orderId;
    }
    ASSERT_TRUE(bean);
    EXPECT_EQ(bean->repeated, c.repeated);
    EXPECT_EQ(bean->decidingTextsDiffer, c.textsDiffer);
    EXPECT_EQ(bean->saysOneThing(), !c.repeated && !c.textsDiffer);
    EXPECT_EQ(text, c.read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->saysOneThing(), bean->saysOneThing()) << "the header speaks for the reply";
    EXPECT_EQ(read->statesOutcome, bean->saysOneThing());
  }
}

// The texts a screen goes on with after deciding (the order, the balance,
// the WeChat reference) are read as the server meant them; other texts as
// they come.
TEST_F(XmlReplyTest, TheTextsADecisionRestsOnAreReadTrimmed) {
  const std::string pad = "\n      ";
  auto pay = QVXmlUtil::beanWithData<QVPayResponse>(
      "<r><body><orderId>" + pad + "2026121600001" + pad + "</orderId><amount> 1.00 </amount></body></r>", nullptr);
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->orderId, "2026121600001");
  EXPECT_EQ(pay->amount, " 1.00 ");
  auto balance = QVXmlUtil::beanWithData<QVBalanceResponse>("<r><body><balance>" + pad + "8888.88" + pad +
                                                            "</balance></body></r>", nullptr);
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->balance, "8888.88");
  auto order = QVXmlUtil::beanWithData<QVWeChatResponse>(
      "<r><body><referenceNo>" + pad + "WX0001" + pad + "</referenceNo></body></r>", nullptr);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->referenceNo, "WX0001");
  // Blanks of any script go too: an order id of ideographic spaces is none.
  pay = QVXmlUtil::beanWithData<QVPayResponse>("<r><body><orderId>\u3000\u00a0</orderId></body></r>", nullptr);
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->orderId, "");
}

TEST_F(XmlReplyTest, BodyWithoutHeaderTextBodiesAndMissingBodies) {
  auto keep = std::make_shared<QVHeader>();
  std::shared_ptr<QVHeader> header = keep;
  Value body = QVXmlUtil::objectWithData("<r><body><loginPubkey>K</loginPubkey></body></r>", &header,
                                         &QVCheckUpdate::staticClass());
  EXPECT_EQ(header, keep);  // no header element: the place is left alone
  auto check = std::dynamic_pointer_cast<QVCheckUpdate>(body.object());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->loginPubkey, "K");

  // A class that is no XML bean gets the body's text; no body gives nothing.
  EXPECT_EQ(QVXmlUtil::objectWithData("<r><body>a<x>b</x></body></r>", nullptr, &QVCity::staticClass()),
            Value("ab"));
  EXPECT_TRUE(QVXmlUtil::objectWithData("<r><header/></r>", nullptr, &QVUser::staticClass()).isNull());
}

TEST_F(XmlReplyTest, MalformedReplyGivesAnErrorAndNoBean) {
  for (const char* reply : {"", "<reply><header>", "HTTP 500 Internal Server Error", "<?xml version=\"1.0\"?>"}) {
    std::shared_ptr<QVHeader> header;
    platform::Error error;
    Value body = QVXmlUtil::objectWithData(reply, &header, &QVUser::staticClass(), &error);
    EXPECT_TRUE(body.isNull()) << reply;
    EXPECT_FALSE(header) << reply;
    EXPECT_FALSE(error.domain.empty()) << reply;
  }
}

TEST_F(XmlReplyTest, VersionCheckItemsAndDownFlag) {
  auto body = [](const std::string& inner) {
    return QVXmlUtil::beanWithData<QVCheckUpdate>("<r><body>" + inner + "</body></r>", nullptr);
  };
  auto check = body(
      "<downFlag>1</downFlag><items id=\"mobileChargeAmount\">"
      "<item><price>49.80</price><amount>50</amount></item><item><price>99.5</price><amount></amount></item>"
      "</items>");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->downFlag, 1);
  ASSERT_EQ(check->mobileChargeAmountItems.size(), 2u);
  EXPECT_EQ(check->mobileChargeAmountItems[0]->price, *platform::Decimal::parse("49.8"));
  EXPECT_EQ(check->mobileChargeAmountItems[0]->amount, platform::Decimal::fromInt(50));
  EXPECT_EQ(check->mobileChargeAmountItems[1]->price.toString(), "99.5");
  EXPECT_TRUE(check->mobileChargeAmountItems[1]->amount.isZero());

  auto other = body("<downFlag></downFlag><items id=\"other\"><item><price>1</price></item></items><items/>");
  EXPECT_EQ(other->downFlag, 0);
  EXPECT_TRUE(other->mobileChargeAmountItems.empty());
}

TEST_F(XmlReplyTest, WithdrawalLimitsAreExactDecimals) {
  auto limits = QVXmlUtil::beanWithData<QVT0limitQuery>(
      "<r><header><succeed>false</succeed></header><body><usableLimit>1000.10</usableLimit>"
      "<settleMinAmount>0.1</settleMinAmount><returnRate>0.0049</returnRate><t0Flag>1</t0Flag>"
      "<settleTimeBegin>9:00</settleTimeBegin><settleTimeEnd>17:00</settleTimeEnd></body></r>",
      nullptr);
  ASSERT_TRUE(limits);  // a body is read whatever the header says
  EXPECT_EQ(limits->usableLimit.toFixed(2), "1000.10");
  EXPECT_EQ(limits->usableLimit - limits->settleMinAmount, *platform::Decimal::parse("1000"));
  EXPECT_EQ(limits->returnRate.toString(), "0.0049");
  EXPECT_TRUE(limits->t0Flag);
  EXPECT_EQ(limits->settleTimeEnd, "17:00");
}

}  // namespace
