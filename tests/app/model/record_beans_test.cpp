// The trade list, trade detail, withdrawal and settlement reply bodies as the
// server's XML gives them.

#include <gtest/gtest.h>

#include "app/model/QVRecordResponses.h"
#include "app/model/QVTradeResponses.h"
#include "app/model/QVXmlUtil.h"

using platform::Decimal;

namespace {

// Wraps the inner elements in a full reply with a successful header and parses the result as T; a
// failed parse is reported with the inner text and gives null.
template <typename T>
std::shared_ptr<T> body(const std::string& inner) {
  std::shared_ptr<QVHeader> header;
  platform::Error error;
  auto bean = QVXmlUtil::beanWithData<T>(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><reply><header><errCode>0000</errCode><errMsg>成功</errMsg>"
      "<succeed>true</succeed></header><body>" + inner + "</body></reply>",
      &header, &error);
  EXPECT_TRUE(bean) << inner;
  return bean;
}

// Parses text that must be a valid decimal; only literal numbers are passed here.
Decimal dec(const char* text) { return *Decimal::parse(text); }

TEST(RecordBeansTest, TradeListItemsAreBuiltFromEveryChildAndAnEmptyListDiffersFromNone) {
  // allCount is empty, orderAmount keeps its comma as text, and an unknown element is ignored;
  // items are built from children of any name, here item and trade.
  auto list = body<QVTradeListResponse>(
      "<allCount></allCount><currPage>2</currPage><totalPage>3</totalPage><orderAmount>1,250.00</orderAmount>"
      "<unknown>x</unknown><items><item><amount>12.50</amount><orderId>A1</orderId><payStatus>已成功</payStatus>"
      "</item><trade><orderId>A2</orderId><referenceNo>R2</referenceNo></trade></items>");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->allCount, 0);
  EXPECT_EQ(list->currPage, 2);
  EXPECT_EQ(list->totalPage, 3);
  EXPECT_EQ(list->orderAmount, "1,250.00");
  EXPECT_TRUE(list->hasItems());
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0]->amount, "12.50");
  EXPECT_EQ(list->items[1]->orderId, "A2");
  EXPECT_EQ(list->items[1]->referenceNo, "R2");

  // An empty items element sets hasItems with no entries, while a body without one leaves hasItems
  // false.
  auto empty = body<QVTradeListResponse>("<items></items>");
  auto none = body<QVTradeListResponse>("<currPage>1</currPage>");
  EXPECT_TRUE(empty->hasItems());
  EXPECT_TRUE(empty->items.empty());
  EXPECT_FALSE(none->hasItems());
}

TEST(RecordBeansTest, DetailReadsProductNoUnderEitherNameAndAllowCancelOnlyFromTrueOrOne) {
  // Both spellings of the element fill productNo.
  EXPECT_EQ(body<QVTradeDetailResponse>("<product_no>MPOS</product_no>")->productNo, "MPOS");
  EXPECT_EQ(body<QVTradeDetailResponse>("<productNo>MPOS2</productNo>")->productNo, "MPOS2");
  // Only TRUE or 1 enables cancelling; yes, 0 and a missing element all give false.
  const struct {
    const char* element;
    bool allowed;
  } cases[] = {{"<allowCancel>TRUE</allowCancel>", true},
               {"<allowCancel>1</allowCancel>", true},
               {"<allowCancel>yes</allowCancel>", false},
               {"<allowCancel>0</allowCancel>", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(body<QVTradeDetailResponse>(c.element)->allowCancel, c.allowed) << c.element;
  // An empty element gives an empty string rather than being skipped.
  auto detail = body<QVTradeDetailResponse>("<mobilePhoneSignPath></mobilePhoneSignPath><orderId>X</orderId>");
  EXPECT_EQ(detail->mobilePhoneSignPath, "");
  EXPECT_EQ(detail->orderId, "X");
}

TEST(RecordBeansTest, WithdrawalFiguresAreExactDecimals) {
  // The empty merUsableLimit reads as zero, and every figure is compared as an exact decimal.
  auto cash = body<QVTimelyExtractResponse>(
      "<currPage>1</currPage><usableLimit>500.01</usableLimit><authLimit>50000.00</authLimit>"
      "<returnRate>0.0038</returnRate><merUsableLimit></merUsableLimit>"
      "<items><i><amount>100.00</amount><id>7</id></i></items>");
  ASSERT_TRUE(cash);
  EXPECT_EQ(cash->usableLimit, dec("500.01"));
  EXPECT_EQ(cash->returnRate, dec("0.0038"));
  EXPECT_TRUE(cash->merUsableLimit.isZero());
  ASSERT_EQ(cash->items.size(), 1u);
  EXPECT_EQ(cash->items[0]->id, "7");
}

TEST(RecordBeansTest, SettlementRecordsShowThePaidOutAmountWithTheFeeOrLessTheRate) {
  // With a fee, the trade amount is settlement plus fee (100 + 2 = 102.00) and the settlement is
  // kept; without one, the settlement is reduced by the rate, as in 100 × (1 − 0.006) = 99.40.
  const struct {
    const char* settleAmount;
    const char* settleFee;
    const char* returnRate;
    const char* trade;
    const char* paid;
  } cases[] = {
      {"100", "2", "0.006", "102.00", "100.00"},
      {"100", "0", "0.006", "100.00", "99.40"},
      {"100", "", "0.005", "100.00", "99.50"},
      {"0.01", "0", "0.5", "0.01", "0.01"},  // 0.005 rounds half up
  };
  for (const auto& c : cases) {
    // transAmount is given as 999, so the expected trade amount can only come from what recompute
    // derives.
    auto list = body<QVAccountRecortResponse>(
        std::string("<currPage>1</currPage><items><r><transAmount>999</transAmount><settleAmount>") +
        c.settleAmount + "</settleAmount><settleFee>" + c.settleFee + "</settleFee><returnRate>" + c.returnRate +
        "</returnRate><status>5</status></r></items>");
    ASSERT_EQ(list->items.size(), 1u);
    auto& record = *list->items[0];
    record.recompute();
    EXPECT_EQ(record.transAmount.toFixed(2), c.trade) << c.settleAmount << " + " << c.settleFee;
    EXPECT_EQ(record.settleAmount.toFixed(2), c.paid) << c.settleAmount << " + " << c.settleFee;
    // The status survives recompute unchanged.
    EXPECT_EQ(record.status, 5);
  }
}

}  // namespace
