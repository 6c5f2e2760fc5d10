/*
 * Lists the merchant's settlement records page by page through the record-list base class.
 * requestPage asks the server with the current status and date range, takeReply keeps or appends
 * the reply's items and decides whether more pages follow, and buildTags turns the kept items into
 * rows. The filter is held both as a picker row and as the status code sent to the server, and
 * statusCodeForRow keeps the two in step.
 */
#include "app/merchant/QVAccountRecordViewController.h"

#include <algorithm>

#include "app/server/QVRequestManager.h"
#include "platform/foundation/text.h"
#include "platform/ui/nib.h"

using platform::Value;

KUVARO_DEFINE_CLASS(QVAccountRecortCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVAccountRecordViewController, QVRecordListViewController)

namespace {

// Registered once during static initialization. The outlet names must match the cell's nib, and
// they are used exactly as spelled there.
const bool kAccountRecordViewControllerRegistered = [] {
  using C = QVAccountRecortCell;
  platform::ui::registerOutlet("tradePrice", &C::setTradePrice);
  platform::ui::registerOutlet("surplusLbl", &C::setSurplusLbl);
  platform::ui::registerOutlet("statutsLbl", &C::setStatutsLbl);
  platform::ui::registerOutlet("createTimerLbl", &C::setCreateTimerLbl);
  platform::ui::registerOutlet("accountRecortLbl", &C::setAccountRecortLbl);
  platform::ui::registerOutlet("settle_Type", &C::setSettle_Type);
  return true;
}();

// The picker row whose title the type button shows.
int rowForTitle(const std::string& title) {
  // Maps the type button's title back to its row in transStatusList. Any other title, including 全部
  // and an empty one, gives row 0.
  if (title == "已结算") return 2;
  if (title == "待结算") return 1;
  return 0;
}

}  // namespace

void QVAccountRecortCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  auto record = tag ? std::dynamic_pointer_cast<QVAccountRecort>(tag->data.object()) : nullptr;
  if (!record) return;
  if (auto l = surplusLbl()) l->setText(record->settleAmount.toFixed(2));
  if (auto l = tradePrice()) l->setText(record->transAmount.toFixed(2));
  // Status 0 reads 待结算, 1 reads 已结算, and any other value reads 未结算.
  if (auto l = statutsLbl()) l->setText(record->status == 0 ? "待结算" : record->status == 1 ? "已结算" : "未结算");
  if (auto l = createTimerLbl()) l->setText(record->createTime);
  if (auto l = accountRecortLbl()) {
    // A time whose leading digits read 0 (none, "", "0") is no settlement yet.
    l->setText(platform::text::intValue(record->settleTime) != 0 ? record->settleTime : "无");
  }
  // Only CASH records set this text; for every other settle type the label's text is left
  // unchanged.
  if (auto l = settle_Type(); l && record->settle_type == "CASH") l->setText("T + 0");
}

const std::vector<std::string>& QVAccountRecordViewController::transStatusList() {
  static const std::vector<std::string> titles = {"全部", "待结算", "已结算"};
  return titles;
}

// Row 1 (待结算) sends 0, row 2 (已结算) sends 1, and row 0 or any other row sends 2. These codes match
// the status texts the cell shows.
int QVAccountRecordViewController::statusCodeForRow(int row) {
  switch (row) {
    case 1: return 0;
    case 2: return 1;
    default: return 2;
  }
}

void QVAccountRecordViewController::configureView() {
  QVRecordListViewController::configureView();
  if (!tableView()) return;
  // Every configuration resets the filter to 全部 and loads the first page.
  filterRow_ = 0;
  transStatus_ = statusCodeForRow(filterRow_);
  showTitle(transTypeButton(), transStatusList()[0]);
  reloadWithCompletion(nullptr);
}

void QVAccountRecordViewController::requestPage(int page, ReplyHandler handler) {
  // Only the header and the body reach the handler; the response and the error argument are
  // dropped.
  QVRequestManager::defaultManager()->queryAccountRecortWithStatus(
      transStatus_, page, Value(startDate_), Value(endDate_),
      [handler](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
                QVRequestManager::Error) { handler(std::move(header), std::move(body)); });
}

bool QVAccountRecordViewController::takeReply(const Value& body, bool firstPage, bool* more) {
  // A body that is not a record reply is refused with false, and the kept list stays as it was.
  auto reply = std::dynamic_pointer_cast<QVAccountRecortResponse>(body.object());
  if (!reply) return false;
  for (const auto& record : reply->items) {
    // Each record recomputes its values before it is kept.
    if (record) record->recompute();
  }
  tradeList_ = reply;
  if (firstPage) {
    // The first page replaces the list. More pages are offered only when this page is full, with
    // at least kFirstPageForMore items, and pages remain. For example, 20 items on page 1 of 3
    // offer more whenever kFirstPageForMore is at most 20.
    tradeItems_ = reply->items;
    *more = reply->items.size() >= kFirstPageForMore && reply->currPage < reply->totalPage;
  } else {
    // Later pages are appended. An empty page ends the loading even if totalPage says more pages
    // remain.
    tradeItems_.insert(tradeItems_.end(), reply->items.begin(), reply->items.end());
    *more = !reply->items.empty() && reply->currPage < reply->totalPage;
  }
  return true;
}

void QVAccountRecordViewController::buildTags(bool more) {
  setAllowLoadMore(more);
  platform::Array data;
  // Each record goes into the row data as an object Value, which QVAccountRecortCell casts back to
  // a record.
  for (const auto& record : tradeItems_) data.push_back(Value(std::static_pointer_cast<platform::Object>(record)));
  setRowTags(QVRowTag::rowTagsWithTag(0, data, kRowHeight, "QVAccountRecortCell"), 0);
}

void QVAccountRecordViewController::didConfirmTransType(const std::shared_ptr<Object>&) {
  if (auto picker = transTypePicker()) {
    // The picker row is clamped to 0..2 so that it always indexes one of the three titles.
    filterRow_ = std::clamp(picker->selectedRowInComponent(0), 0, 2);
    transStatus_ = statusCodeForRow(filterRow_);
    showTitle(transTypeButton(), transStatusList()[filterRow_]);
  }
  // The sheet is closed even when there is no picker.
  moveSheet(transTypePickerContainerView(), false, kSheetDuration);
}

void QVAccountRecordViewController::didClickInnerSearch(const std::shared_ptr<Object>& sender) {
  // The filter is the one the type button shows.
  auto button = transTypeButton();
  // The row and the status code are rebuilt from the title the button shows before the base class
  // runs the search.
  filterRow_ = rowForTitle(button ? button->titleForState(platform::ui::ControlState::normal) : "");
  transStatus_ = statusCodeForRow(filterRow_);
  QVRecordListViewController::didClickInnerSearch(sender);
}

std::shared_ptr<platform::ui::View> QVAccountRecordViewController::viewForFooter(TableView&, int) {
  // The footer is a label of fixed size, 320 wide and kFooterHeight tall.
  auto label = std::make_shared<platform::ui::Label>(platform::ui::Rect{0, 0, 320, kFooterHeight});
  label->setBackgroundColor(platform::graphics::Color::gray(0.85f, 1));
  label->setText("已无更多记录");
  label->setFont(platform::ui::Font(14));
  label->setTextAlignment(platform::ui::TextAlignment::center);
  return label;
}
