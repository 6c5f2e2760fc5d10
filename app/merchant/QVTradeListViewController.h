#pragma once
// The trade management screen: the merchant's card trades or WeChat trades
// (two tabs), filtered by a date range and a type, page by page, summed up
// by the range and the reply's total; a tapped trade opens its detail. The
// type index is sent as payStatus: 0 all, 1 sales, 2 voids (refunds for
// WeChat), 3 reversals (card only; the index stays in effect across a tab
// switch, and the WeChat picker then opens on its last row). Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/merchant/QVRecordListViewController.h"
#include "app/model/QVTradeResponses.h"

// Status badges and rows of both lists.
class QVTradeListCell : public QVTableViewCell {
 public:
  static constexpr double kBadgeCornerRadius = 10;
  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  // The app's one card-number mask.
  static std::string maskedCardNoWithOrigin(const std::string& cardNo);

  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> l) { amountLabel_ = std::move(l); }
  std::shared_ptr<platform::ui::Label> cardNoLabel() const { return cardNoLabel_.lock(); }
  void setCardNoLabel(std::weak_ptr<platform::ui::Label> l) { cardNoLabel_ = std::move(l); }
  std::shared_ptr<platform::ui::Label> tradeTimeLabel() const { return tradeTimeLabel_.lock(); }
  void setTradeTimeLabel(std::weak_ptr<platform::ui::Label> l) { tradeTimeLabel_ = std::move(l); }
  std::shared_ptr<platform::ui::Button> stauteBtn() const { return stauteBtn_.lock(); }
  void setStauteBtn(std::weak_ptr<platform::ui::Button> b) { stauteBtn_ = std::move(b); }
  KUVARO_CLASS(QVTradeListCell)

 protected:
  // The amount and time lines and the badge's corners; the card line and the
  // badge are each cell's own.
  void fillCommon(const QVTradeListItem& item);
  // The badge for an exact status text; false (badge unchanged) for any other.
  bool showBadge(const std::string& payStatus, bool weChat);

 private:
  std::weak_ptr<platform::ui::Label> amountLabel_, cardNoLabel_, tradeTimeLabel_;
  std::weak_ptr<platform::ui::Button> stauteBtn_;
};

class QVWeChatTradeListCell : public QVTradeListCell {
 public:
  using QVTradeListCell::QVTradeListCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVWeChatTradeListCell)
};

class QVTradeListViewController : public QVRecordListViewController {
 public:
  static constexpr const char* kTabColour = "#339966";
  static constexpr const char* kCardCell = "QVTradeListCell";
  static constexpr const char* kWeChatCell = "QVWeChatTradeListCell";
  static constexpr double kPanelOverhang = 40;

  void configureView() override;
  void buildTags(bool more) override;
  size_t recordCount() const override { return tradeItems_.size(); }
  void didSearch(const std::shared_ptr<Object>& sender) override;
  void samartBtnClicked(const std::shared_ptr<Object>& sender);
  void weChatBtnClicked(const std::shared_ptr<Object>& sender);
  void handleSwipeLeft(const std::shared_ptr<Object>&) { weChatBtnClicked(nullptr); }
  void handleSwiperight(const std::shared_ptr<Object>&) { samartBtnClicked(nullptr); }
  using platform::ui::PickerViewDelegate::didSelectRow;  // the type picker's
  void didSelectRow(TableView& table, IndexPath path) override;

  bool isShowSmartOrWeChat() const { return isShowSmartOrWeChat_; }
  std::shared_ptr<QVTradeListResponse> tradeList() const { return tradeList_; }
  const std::vector<std::shared_ptr<QVTradeListItem>>& tradeItems() const { return tradeItems_; }
  static const std::vector<std::string>& transStatusList();
  static const std::vector<std::string>& transStatusListWeChat();

  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> l) { amountLabel_ = std::move(l); }
  std::shared_ptr<platform::ui::Button> smartPOSBtn() const { return smartPOSBtn_.lock(); }
  void setSmartPOSBtn(std::weak_ptr<platform::ui::Button> b) { smartPOSBtn_ = std::move(b); }
  std::shared_ptr<platform::ui::Label> smartPOSLbl() const { return smartPOSLbl_.lock(); }
  void setSmartPOSLbl(std::weak_ptr<platform::ui::Label> l) { smartPOSLbl_ = std::move(l); }
  std::shared_ptr<platform::ui::Button> weChatBtn() const { return weChatBtn_.lock(); }
  void setWeChatBtn(std::weak_ptr<platform::ui::Button> b) { weChatBtn_ = std::move(b); }
  std::shared_ptr<platform::ui::Label> weChatLbl() const { return weChatLbl_.lock(); }
  void setWeChatLbl(std::weak_ptr<platform::ui::Label> l) { weChatLbl_ = std::move(l); }

  KUVARO_CLASS(QVTradeListViewController)

 protected:
  void requestPage(int page, ReplyHandler handler) override;
  bool takeReply(const platform::Value& body, bool firstPage, bool* more) override;
  int64_t currentPage() const override { return tradeList_ ? tradeList_->currPage : 0; }
  std::vector<std::string> typeTitles() const override;
  double panelOverhang() const override { return kPanelOverhang; }
  void reloadSummary() override;

 private:
  void showTab(bool weChat);

  bool isShowSmartOrWeChat_ = false;
  std::shared_ptr<QVTradeListResponse> tradeList_;
  std::vector<std::shared_ptr<QVTradeListItem>> tradeItems_;
  std::weak_ptr<platform::ui::Label> amountLabel_, smartPOSLbl_, weChatLbl_;
  std::weak_ptr<platform::ui::Button> smartPOSBtn_, weChatBtn_;
};
