// The trade list (card and WeChat tabs), its cells, and the settlement
// records: paging, the search panel, the filters sent, and what a row shows.

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "app/merchant/QVAccountRecordViewController.h"
#include "app/merchant/QVTradeListViewController.h"
#include "app/payment/QVTradeWeChatDetailViewController.h"
#include "app/ui/QVNibUtil.h"
#include "platform/ui/bars.h"
#include "platform/ui/input.h"
#include "records_fixture.h"

using platform::Value;

namespace {

// The list with canned replies instead of the server: the pages it asks for
// are recorded, each reply answered at once.
class CannedTradeList : public QVTradeListViewController {
 public:
  // Page numbers in the order requestPage was called.
  std::vector<int> pagesAsked;
  // Each request takes the reply at the front, so the queue needs one reply for every request the
  // test makes.
  std::deque<std::shared_ptr<QVTradeListResponse>> replies;
  using QVTradeListViewController::buildTags;

 protected:
  // The handler is called before this returns, with a header marked as succeeded, so
  // reloadWithCompletion and loadMore are finished when the test reads allowLoadMore right after
  // them.
  void requestPage(int page, ReplyHandler handler) override {
    pagesAsked.push_back(page);
    auto header = std::make_shared<QVHeader>();
    header->succeed = true;
    auto reply = replies.front();
    replies.pop_front();
    handler(header, Value(std::static_pointer_cast<platform::Object>(reply)));
  }
};

// A reply with `items` empty trade items and the given page counters.
std::shared_ptr<QVTradeListResponse> page(size_t items, int currPage, int totalPage) {
  auto r = std::make_shared<QVTradeListResponse>();
  r->currPage = currPage;
  r->totalPage = totalPage;
  for (size_t i = 0; i < items; ++i) r->items.push_back(std::make_shared<QVTradeListItem>());
  return r;
}

class RecordListsTest : public records_testing::RecordsTest {
 protected:
  std::shared_ptr<QVTradeListViewController> showTradeList() {
    auto list = showScreen<QVTradeListViewController>("QVTradeListViewController");
    EXPECT_TRUE(waitForReplies());
    return list;
  }
  // -1 when the screen has no table, so that a missing table is told apart from an empty one.
  static int rows(const std::shared_ptr<QVTableViewController>& screen, int section) {
    auto table = screen->tableView();
    return table ? table->numberOfRows(section) : -1;
  }
  // Goes back whole days of seconds from the test clock: 3 days is 259200 seconds.
  platform::Date daysAgo(int days) const { return platform::Date{clock->now().secondsSince1970 - days * 24 * 3600.0}; }
  // The filter goes in through the picker as a person would set it: open it, pick the row in
  // component 0, confirm, then let a second pass.
  void confirmType(const std::shared_ptr<QVRecordListViewController>& list, int row) {
    list->didClickTransType(nullptr);
    list->transTypePicker()->pickRow(row, 0);
    list->didConfirmTransType(nullptr);
    advance(1);
  }
};

// Each case starts a new list with one reply: 6 items on page 1 of 3 give no row, 7 on page 1 of 3
// do, 7 on page 3 of 3 do not, and 10 on the only page do not.
TEST_F(RecordListsTest, TheLoadMoreRowNeedsSevenOnTheFirstPageAndOneOnTheNext) {
  const struct {
    size_t firstItems;
    int currPage, totalPage;
    bool rowAfterFirst;
  } cases[] = {{6, 1, 3, false}, {7, 1, 3, true}, {7, 3, 3, false}, {10, 1, 1, false}};
  for (const auto& c : cases) {
    auto list = std::make_shared<CannedTradeList>();
    list->replies = {page(c.firstItems, c.currPage, c.totalPage)};
    list->reloadWithCompletion(nullptr);
    EXPECT_EQ(list->allowLoadMore(), c.rowAfterFirst) << c.firstItems << " items, page " << c.currPage;
  }
  // A next page of 2 keeps the row while pages remain; page 0 goes on with page 2.
  auto list = std::make_shared<CannedTradeList>();
  list->replies = {page(7, 0, 3), page(2, 2, 3), page(0, 3, 3)};
  list->reloadWithCompletion(nullptr);
  EXPECT_TRUE(list->allowLoadMore());
  list->loadMore();
  EXPECT_TRUE(list->allowLoadMore());
  // The second page's 2 items are added to the first page's 7.
  EXPECT_EQ(list->tradeItems().size(), 9u);
  list->loadMore();
  EXPECT_FALSE(list->allowLoadMore()) << "an empty page ends the list";
  // The first load asks for page 1 and the loads after it go on from there, even though the first
  // reply gave its currPage as 0.
  EXPECT_EQ(list->pagesAsked, (std::vector<int>{1, 2, 3}));
}

TEST_F(RecordListsTest, CardTradesComeTenAPageWhileTheLoadMoreRowLeadsOn) {
  ASSERT_TRUE(server->seed(kMobile, {}));
  auto list = showTradeList();
  ASSERT_TRUE(list);
  // The seeded account fills a first page of 10 rows.
  EXPECT_EQ(rows(list, 0), 10);
  EXPECT_TRUE(list->allowLoadMore());
  EXPECT_EQ(list->timeLabel()->text(), today()) << "one date for a range of one day";
  EXPECT_EQ(list->amountLabel()->text(), list->tradeList()->orderAmount);

  // Tapping the load-more row opens nothing.
  list->didSelectRow(*list->tableView(), {1, 0});
  advance(1);
  // The same list is still on top: nothing was pushed.
  EXPECT_EQ(top<QVTradeListViewController>(), list);

  list->loadMore();
  ASSERT_TRUE(waitForReplies());
  EXPECT_EQ(rows(list, 0), 20);
  EXPECT_TRUE(list->allowLoadMore());
  list->loadMore();
  ASSERT_TRUE(waitForReplies());
  // The third load brings 5 rows, 25 in all, and that is the last page.
  EXPECT_EQ(rows(list, 0), 25);
  EXPECT_FALSE(list->allowLoadMore());

  // An earlier start date through the panel shows as a range after the next load.
  list->didSearch(nullptr);
  // The panel steps run in the screen's order: choose the start date, pick three days back,
  // confirm, then search from inside the panel.
  list->didClickStartDate(nullptr);
  list->datePicker()->pickDate(daysAgo(3));
  list->didConfirmDatePicker(nullptr);
  list->didClickInnerSearch(nullptr);
  ASSERT_TRUE(waitForReplies());
  const std::string start = platform::DateFormatter("yyyy-MM-dd").string(daysAgo(3));
  EXPECT_EQ(list->timeLabel()->text(), start + " ～ " + today());
  // Four days of trades take more than three pages.
  EXPECT_GT(list->tradeList()->totalPage, 3);
  EXPECT_TRUE(list->searchContainerView()->isHidden()) << "a successful search closes the panel";
  EXPECT_TRUE(list->navigationItem()->rightBarButtonItem()->isEnabled());
}

TEST_F(RecordListsTest, AReversalFilterStaysInEffectOnTheWeChatTab) {
  auto list = showTradeList();
  ASSERT_TRUE(list);
  list->didSearch(nullptr);
  // Row 3 of the card picker is the reversal filter.
  confirmType(list, 3);
  EXPECT_EQ(list->transTypeButton()->titleForState(platform::ui::ControlState::normal), "冲正");
  list->weChatBtnClicked(nullptr);
  ASSERT_TRUE(waitForReplies());
  // The server refuses a WeChat list with payStatus 3: the index went out as it is.
  EXPECT_TRUE(screenShows("请求参数错误(payStatus)")) << platform::ui::describeScreen();
  EXPECT_TRUE(list->isShowSmartOrWeChat());
  EXPECT_EQ(list->transTypeButton()->titleForState(platform::ui::ControlState::normal), "冲正");
  list->didClickTransType(nullptr);
  // The WeChat picker has three rows, so the reversal filter is shown on its last row, index 2.
  EXPECT_EQ(list->transTypePicker()->selectedRowInComponent(0), 2) << "the WeChat picker's last row";
}

TEST_F(RecordListsTest, AFailedSearchKeepsThePanelOpenWithTheButtonOff) {
  auto list = showTradeList();
  ASSERT_TRUE(list);
  list->didSearch(nullptr);
  advance(1);
  sim::PaymentServer::Fault fault;
  // A single HTTP 500 for the next request, so the search inside the panel fails.
  fault.kind = sim::PaymentServer::FaultKind::Http500;
  fault.remaining = 1;
  server->setFault(fault);
  list->didClickInnerSearch(nullptr);
  ASSERT_TRUE(waitForReplies());
  EXPECT_FALSE(list->searchContainerView()->isHidden());
  // While the failed panel stays open, the bar button stays off; closing the panel with its back
  // button turns it on again.
  EXPECT_FALSE(list->navigationItem()->rightBarButtonItem()->isEnabled());
  list->didClickInnerBack(nullptr);
  advance(1);
  EXPECT_TRUE(list->searchContainerView()->isHidden());
  EXPECT_TRUE(list->navigationItem()->rightBarButtonItem()->isEnabled());
}

TEST_F(RecordListsTest, AWeChatRowOpensTheWeChatDetail) {
  ASSERT_TRUE(server->seed(kMobile, {}));
  auto list = showTradeList();
  ASSERT_TRUE(list);
  list->weChatBtnClicked(nullptr);
  ASSERT_TRUE(waitForReplies());
  // The seeded WeChat trades fill 8 rows.
  EXPECT_EQ(rows(list, 0), 8);
  list->didSelectRow(*list->tableView(), {0, 0});
  ASSERT_TRUE(waitForScreen("QVTradeWeChatDetailViewController"));
}

// The last status has a trailing space and matches none of the known ones, so neither cell changes
// its badge; the card cell also leaves the pending status alone.
TEST_F(RecordListsTest, CellsMaskTheCardAndBadgeOnlyTheStatusesTheyKnow) {
  auto card = QVNibUtil::loadObjectWithClass<QVTradeListCell>("QVTradeListCell");
  auto weChat = QVNibUtil::loadObjectWithClass<QVWeChatTradeListCell>("QVWeChatTradeListCell");
  ASSERT_TRUE(card && weChat);
  const auto blue = platform::graphics::Color::blue();
  const struct {
    const char* status;
    const char* cardBadge;  // "" : unchanged
    const char* weChatBadge;
    std::optional<platform::graphics::Color> colour;
  } cases[] = {
      {"已成功", "成功", "成功", blue},
      {"已冲正", "冲正", "冲正", platform::graphics::Color::rgba(0x66 / 255.f, 0xcc / 255.f, 0x33 / 255.f)},
      {"已撤销", "撤销", "撤销", platform::graphics::Color::red()},
      {"已结算", "结算", "结算", platform::graphics::Color::rgba(1, 0.5f, 0)},
      {"待支付", "", "待支付", platform::graphics::Color::gray(0.5f)},
      {"已成功 ", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case is run on both cell classes through the base class pointer.
    for (QVTradeListCell* cell : {static_cast<QVTradeListCell*>(card.get()), static_cast<QVTradeListCell*>(weChat.get())}) {
      const bool isWeChat = cell == weChat.get();
      const std::string expected = isWeChat ? c.weChatBadge : c.cardBadge;
      // A marker title is set before each preparation, so a badge the cell does not touch reads as
      // the marker.
      cell->stauteBtn()->setTitle("原样");
      auto item = std::make_shared<QVTradeListItem>();
      item->payStatus = c.status;
      item->amount = "12.50";
      item->payCardNo = "6222021234567890";
      item->referenceNo = "R1";
      cell->prepareWithTag(QVRowTag::rowTagWithTag(0, Value(std::static_pointer_cast<platform::Object>(item)), 115,
                                                   ""));
      EXPECT_EQ(cell->stauteBtn()->titleForState({}), expected.empty() ? "原样" : expected)
          << c.status << (isWeChat ? " wechat" : " card");
      if (!expected.empty()) {
        // The colour is only checked where the cell set a badge.
        EXPECT_EQ(cell->stauteBtn()->backgroundColor(), c.colour) << c.status;
      }
      EXPECT_EQ(cell->amountLabel()->text(), "¥ 12.50");
      // The card cell shows a 16-digit number as its first six digits, five stars and its last
      // four; the WeChat cell shows the reference number in its place.
      EXPECT_EQ(cell->cardNoLabel()->text(), isWeChat ? "交易参考号：R1" : "银行卡号：622202*****7890");
    }
  }
  const struct {
    const char* number;
    const char* shown;
  } numbers[] = {{"1234567", "银行卡号：*****4567"}, {"12345", "银行卡号："}};
  for (const auto& n : numbers) {
    auto item = std::make_shared<QVTradeListItem>();
    item->payCardNo = n.number;
    card->prepareWithTag(QVRowTag::rowTagWithTag(0, Value(std::static_pointer_cast<platform::Object>(item)), 115, ""));
    EXPECT_EQ(card->cardNoLabel()->text(), n.shown);
  }
}

// ---- settlement records ----

TEST_F(RecordListsTest, SettlementsAreFilteredByTheStatusTheButtonShows) {
  ASSERT_TRUE(server->seed(kMobile, {0, 0, 0, 6}));  // on the six days before today, pending and settled
  auto records = showScreen<QVAccountRecordViewController>("QVAccountRecordViewController");
  ASSERT_TRUE(records);
  ASSERT_TRUE(waitForReplies());
  EXPECT_EQ(records->transTypeButton()->titleForState({}), "全部");
  // The range starts as today alone, and none of the seeded records fall on today.
  EXPECT_EQ(rows(records, 0), 0) << "none of today";
  records->didSearch(nullptr);
  records->didClickStartDate(nullptr);
  records->datePicker()->pickDate(daysAgo(6));
  records->didConfirmDatePicker(nullptr);

  // The demo merchant may hold records of its own in the range: the counts
  // are checked against each other, the statuses row by row.
  std::map<int, int> counts;
  const struct {
    int row;
    const char* title;
    int status;  // what every row has; -1: any
  } cases[] = {{1, "待结算", 0}, {2, "已结算", 1}, {0, "全部", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // After the previous case the panel was closed with its back button, so it is opened again
    // before the filter is set.
    if (records->searchContainerView()->isHidden()) records->didSearch(nullptr);
    confirmType(records, c.row);
    records->didClickInnerSearch(nullptr);
    ASSERT_TRUE(waitForReplies());
    // Row counts keyed by status, with -1 for the unfiltered list.
    counts[c.status] = rows(records, 0);
    EXPECT_FALSE(records->allowLoadMore());
    for (const auto& record : records->tradeItems()) {
      if (c.status >= 0) {
        EXPECT_EQ(record->status, c.status);
      }
    }
    records->didSearch(nullptr);
    records->didClickTransType(nullptr);
    // Opening the picker again must select the row of the filter in use.
    EXPECT_EQ(records->transTypePicker()->selectedRowInComponent(0), c.row) << "the picker reopens on the filter";
    records->didClickInnerBack(nullptr);
    advance(1);
  }
  EXPECT_GE(counts[0], 3);
  EXPECT_GE(counts[1], 3);
  // The unfiltered list holds exactly the pending records plus the settled ones.
  EXPECT_EQ(counts[-1], counts[0] + counts[1]);
  auto footer = std::dynamic_pointer_cast<platform::ui::Label>(records->viewForFooter(*records->tableView(), 0));
  ASSERT_TRUE(footer);
  // The footer row reads this text once the list has no more pages.
  EXPECT_EQ(footer->text(), "已无更多记录");
}

TEST_F(RecordListsTest, ASettlementRowShowsItsFiguresStatusAndTimes) {
  auto cell = QVNibUtil::loadObjectWithClass<QVAccountRecortCell>("QVAccountRecortCell");
  ASSERT_TRUE(cell);
  const struct {
    int status;
    const char* settleTime;
    const char* type;
    const char* statusText;
    const char* timeText;
    const char* typeText;
  } cases[] = {
      {0, "0", "CASH", "待结算", "无", "T + 0"},
      {1, "2026-01-05 12:00:00", "CASH", "已结算", "2026-01-05 12:00:00", "T + 0"},
      {5, "", "T1", "未结算", "无", "T + 0"},  // another type leaves the label as it was
  };
  // The same cell is used for every case, so the third case's type label still holds what the
  // first two wrote.
  for (const auto& c : cases) {
    auto record = std::make_shared<QVAccountRecort>();
    record->settleAmount = *platform::Decimal::parse("100");
    record->returnRate = *platform::Decimal::parse("0.006");
    // The derived figures are computed again after the amount and rate are set; the status and
    // times set next are not part of that.
    record->recompute();
    record->status = c.status;
    record->settleTime = c.settleTime;
    record->settle_type = c.type;
    record->createTime = "2026-01-05 10:00:00";
    cell->prepareWithTag(QVRowTag::rowTagWithTag(0, Value(std::static_pointer_cast<platform::Object>(record)), 115, ""));
    EXPECT_EQ(cell->tradePrice()->text(), "100.00");
    // 100 minus 100 × 0.006 = 0.60 leaves 99.40.
    EXPECT_EQ(cell->surplusLbl()->text(), "99.40");
    EXPECT_EQ(cell->statutsLbl()->text(), c.statusText);
    // A settle time of "0" or an empty one is shown as 无, and status 5 reads 未结算.
    EXPECT_EQ(cell->accountRecortLbl()->text(), c.timeText);
    EXPECT_EQ(cell->settle_Type()->text(), c.typeText);
    EXPECT_EQ(cell->createTimerLbl()->text(), "2026-01-05 10:00:00");
  }
}

}  // namespace
