/*
 * Lists card or WeChat trades, switched by the two tabs through isShowSmartOrWeChat_. requestPage
 * asks the matching server query for a page, and takeReply keeps the reply and merges its items.
 * buildTags turns the items into rows of the tab's cell class, and reloadSummary shows the kept
 * reply's total. Cells fill shared fields and then pick a status badge from one table. A tapped
 * row opens the detail screen for the current tab.
 */
#include "app/merchant/QVTradeListViewController.h"

#include "app/merchant/QVTradeDetailViewController.h"
#include "app/payment/QVTradeWeChatDetailViewController.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVFlowUtil.h"
#include "app/util/QVCardNumber.h"
#include "app/util/QVDataUtil.h"
#include "platform/ui/nib.h"

using platform::Value;
using platform::graphics::Color;
using platform::ui::ControlState;

KUVARO_DEFINE_CLASS(QVTradeListCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVWeChatTradeListCell, QVTradeListCell)
KUVARO_DEFINE_CLASS(QVTradeListViewController, QVRecordListViewController)

namespace {

// "amountLabel" is registered twice, once for the cell and once for the screen, each bound to its
// own setter.
const bool kTradeListViewControllerRegistered = [] {
  using C = QVTradeListCell;
  using T = QVTradeListViewController;
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerOutlet("cardNoLabel", &C::setCardNoLabel);
  platform::ui::registerOutlet("tradeTimeLabel", &C::setTradeTimeLabel);
  platform::ui::registerOutlet("stauteBtn", &C::setStauteBtn);
  platform::ui::registerOutlet("amountLabel", &T::setAmountLabel);
  platform::ui::registerOutlet("smartPOSBtn", &T::setSmartPOSBtn);
  platform::ui::registerOutlet("smartPOSLbl", &T::setSmartPOSLbl);
  platform::ui::registerOutlet("weChatBtn", &T::setWeChatBtn);
  platform::ui::registerOutlet("weChatLbl", &T::setWeChatLbl);
  platform::ui::registerAction("samartBtnClicked:", &T::samartBtnClicked);
  platform::ui::registerAction("weChatBtnClicked:", &T::weChatBtnClicked);
  platform::ui::registerAction("handleSwipeLeft:", &T::handleSwipeLeft);
  platform::ui::registerAction("handleSwiperight:", &T::handleSwiperight);
  return true;
}();

// Copies a QVColor into the platform colour channel by channel.
Color hexColour(const char* text) {
  const auto c = QVColor::hexStringToColor(text);
  return Color::rgba(c.red, c.green, c.blue, c.alpha);
}

struct Badge {
  const char* status;
  const char* title;
  Color colour;
  bool weChatOnly;
};

// Statuses are matched exactly and the first match wins. Rows marked weChatOnly are skipped
// outside WeChat cells.
const std::vector<Badge>& badges() {
  static const std::vector<Badge> table = {
      {"已成功", "成功", Color::blue(), false},
      {"已冲正", "冲正", hexColour("#66cc33"), false},
      {"已撤销", "撤销", Color::red(), false},
      {"已结算", "结算", Color::rgba(1, 0.5f, 0), false},
      {"待支付", "待支付", Color::gray(0.5f), true},
  };
  return table;
}

}  // namespace

// ---- cells ----

std::string QVTradeListCell::maskedCardNoWithOrigin(const std::string& cardNo) {
  return QVCardNumber::masked(cardNo);
}

void QVTradeListCell::fillCommon(const QVTradeListItem& item) {
  if (auto badge = stauteBtn()) badge->setCornerRadius(kBadgeCornerRadius);
  if (auto label = amountLabel()) label->setText("¥ " + item.amount);
  if (auto label = tradeTimeLabel()) label->setText("交易时间：" + item.transTime);
}

// "待支付" in a card cell skips its WeChat-only row and matches nothing, so this returns false.
bool QVTradeListCell::showBadge(const std::string& payStatus, bool weChat) {
  auto badge = stauteBtn();
  for (const auto& b : badges()) {
    if (b.weChatOnly && !weChat) continue;
    if (payStatus != b.status) continue;
    if (badge) {
      badge->setBackgroundColor(b.colour);
      badge->setTitle(b.title, ControlState::normal);
      badge->setTitle(b.title, ControlState::highlighted);
    }
    return true;
  }
  return false;  // an unknown status leaves the badge as it was
}

void QVTradeListCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  // A null tag or non-item data leaves the cell untouched.
  auto item = tag ? std::dynamic_pointer_cast<QVTradeListItem>(tag->data.object()) : nullptr;
  if (!item) return;
  fillCommon(*item);
  if (auto label = cardNoLabel()) label->setText("银行卡号：" + maskedCardNoWithOrigin(item->payCardNo));
  showBadge(item->payStatus, false);
}

void QVWeChatTradeListCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  auto item = tag ? std::dynamic_pointer_cast<QVTradeListItem>(tag->data.object()) : nullptr;
  if (!item) return;
  fillCommon(*item);
  // The WeChat cell reuses the card-number label to show the reference number.
  if (auto label = cardNoLabel()) label->setText("交易参考号：" + item->referenceNo);
  showBadge(item->payStatus, true);
}

// ---- the screen ----

const std::vector<std::string>& QVTradeListViewController::transStatusList() {
  static const std::vector<std::string> titles = {"全部", "消费", "撤销", "冲正"};
  return titles;
}

const std::vector<std::string>& QVTradeListViewController::transStatusListWeChat() {
  static const std::vector<std::string> titles = {"全部", "消费", "退款"};
  return titles;
}

std::vector<std::string> QVTradeListViewController::typeTitles() const {
  return isShowSmartOrWeChat_ ? transStatusListWeChat() : transStatusList();
}

void QVTradeListViewController::configureView() {
  QVRecordListViewController::configureView();
  if (!tableView()) return;
  // Starts on the card tab with status index 0 and the card list's first title, then loads with no
  // completion.
  showTab(false);
  transStatus_ = 0;
  showTitle(startDateButton(), startDate_);
  showTitle(endDateButton(), endDate_);
  showTitle(transTypeButton(), transStatusList()[0]);
  reloadWithCompletion(nullptr);
}

void QVTradeListViewController::showTab(bool weChat) {
  if (auto l = smartPOSLbl()) l->setHidden(weChat);
  if (auto l = weChatLbl()) l->setHidden(!weChat);
  if (auto b = smartPOSBtn()) b->setTitleColor(weChat ? Color::black() : hexColour(kTabColour));
  if (auto b = weChatBtn()) b->setTitleColor(weChat ? hexColour(kTabColour) : Color::black());
}

void QVTradeListViewController::samartBtnClicked(const std::shared_ptr<Object>&) {
  showTab(false);
  // The tab colours are refreshed on every tap, but the list reloads only on an actual switch.
  if (!isShowSmartOrWeChat_) return;
  isShowSmartOrWeChat_ = false;
  reloadWithCompletion([](bool) {});
}

void QVTradeListViewController::weChatBtnClicked(const std::shared_ptr<Object>&) {
  showTab(true);
  if (isShowSmartOrWeChat_) return;
  isShowSmartOrWeChat_ = true;
  reloadWithCompletion([](bool) {});
}

void QVTradeListViewController::requestPage(int page, ReplyHandler handler) {
  // Adapts the request manager's callback to the handler, passing header and body and dropping the
  // response and error.
  auto done = [handler](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
                        QVRequestManager::Error) { handler(std::move(header), std::move(body)); };
  auto manager = QVRequestManager::defaultManager();
  if (isShowSmartOrWeChat_) {
    manager->weChatQueryTradeListWithStatus(transStatus_, page, Value(startDate_), Value(endDate_), done);
  } else {
    manager->queryTradeListWithStatus(transStatus_, page, Value(startDate_), Value(endDate_), done);
  }
}

// Returns false for a body that is not a QVTradeListResponse, leaving the items and the summary as
// they were.
bool QVTradeListViewController::takeReply(const Value& body, bool firstPage, bool* more) {
  auto reply = std::dynamic_pointer_cast<QVTradeListResponse>(body.object());
  if (!reply) return false;
  tradeList_ = reply;
  if (firstPage) {
    tradeItems_ = reply->items;
    *more = reply->items.size() >= kFirstPageForMore && reply->currPage < reply->totalPage;
  } else {
    tradeItems_.insert(tradeItems_.end(), reply->items.begin(), reply->items.end());
    *more = !reply->items.empty() && reply->currPage < reply->totalPage;
  }
  return true;
}

void QVTradeListViewController::buildTags(bool more) {
  setAllowLoadMore(more);
  platform::Array data;
  // Each item goes in as an object value so the cells can cast it back to QVTradeListItem.
  for (const auto& item : tradeItems_) data.push_back(Value(std::static_pointer_cast<platform::Object>(item)));
  setRowTags(QVRowTag::rowTagsWithTag(0, data, kRowHeight, isShowSmartOrWeChat_ ? kWeChatCell : kCardCell), 0);
}

void QVTradeListViewController::reloadSummary() {
  // Shows orderAmount from the last reply taken, which may be a later page's; "" before any reply.
  if (auto label = amountLabel()) label->setText(tradeList_ ? tradeList_->orderAmount : "");
}

void QVTradeListViewController::didSearch(const std::shared_ptr<Object>& sender) {
  // The type picker's components are reloaded before the base search runs.
  if (auto picker = transTypePicker()) picker->reloadAllComponents();
  QVRecordListViewController::didSearch(sender);
}

void QVTradeListViewController::didSelectRow(TableView& table, IndexPath path) {
  QVTableViewController::didSelectRow(table, path);
  auto row = tagForIndexPath(path);
  // The load-more row holds no trade.
  auto item = row ? std::dynamic_pointer_cast<QVTradeListItem>(row->data.object()) : nullptr;
  if (!item) return;
  // The detail screen type follows the current tab, not the row.
  if (isShowSmartOrWeChat_) {
    QVFlowUtil::startTradeWeChatDetailWithItem<QVTradeWeChatDetailViewController>(item, navigationController(), true);
  } else {
    QVFlowUtil::startTradeDetailWithItem<QVTradeDetailViewController>(item, navigationController(), true);
  }
}
