#pragma once
// The settlement records of the merchant's same-day withdrawals ("T + 0"):
// per record the trade amount, the amount paid out, the status and the
// creation and settlement times, filtered by a date range and a status (all,
// pending, settled), page by page. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/merchant/QVRecordListViewController.h"
#include "app/model/QVRecordResponses.h"

class QVAccountRecortCell : public QVTableViewCell {
 public:
  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;

#define QV_LABEL(name, Name)                                                  \
  std::shared_ptr<platform::ui::Label> name() const { return name##_.lock(); } \
  void set##Name(std::weak_ptr<platform::ui::Label> l) { name##_ = std::move(l); }
  QV_LABEL(tradePrice, TradePrice)
  QV_LABEL(surplusLbl, SurplusLbl)
  QV_LABEL(statutsLbl, StatutsLbl)
  QV_LABEL(createTimerLbl, CreateTimerLbl)
  QV_LABEL(accountRecortLbl, AccountRecortLbl)
  QV_LABEL(settle_Type, Settle_Type)
#undef QV_LABEL
  KUVARO_CLASS(QVAccountRecortCell)

 private:
  std::weak_ptr<platform::ui::Label> tradePrice_, surplusLbl_, statutsLbl_, createTimerLbl_, accountRecortLbl_,
      settle_Type_;
};

class QVAccountRecordViewController : public QVRecordListViewController {
 public:
  static constexpr double kPanelOverhang = 69;
  static constexpr double kFooterHeight = 50;
  // The status code sent for a picker row; 2 sends no status.
  static int statusCodeForRow(int row);
  static const std::vector<std::string>& transStatusList();

  void configureView() override;
  void buildTags(bool more) override;
  size_t recordCount() const override { return tradeItems_.size(); }
  void didConfirmTransType(const std::shared_ptr<Object>& sender) override;
  void didClickInnerSearch(const std::shared_ptr<Object>& sender) override;
  std::shared_ptr<platform::ui::View> viewForFooter(TableView& table, int section) override;

  std::shared_ptr<QVAccountRecortResponse> tradeList() const { return tradeList_; }
  const std::vector<std::shared_ptr<QVAccountRecort>>& tradeItems() const { return tradeItems_; }
  KUVARO_CLASS(QVAccountRecordViewController)

 protected:
  void requestPage(int page, ReplyHandler handler) override;
  bool takeReply(const platform::Value& body, bool firstPage, bool* more) override;
  int64_t currentPage() const override { return tradeList_ ? tradeList_->currPage : 0; }
  std::vector<std::string> typeTitles() const override { return transStatusList(); }
  int pickerRowOfFilter() const override { return filterRow_; }
  double panelOverhang() const override { return kPanelOverhang; }

 private:
  int filterRow_ = 0;
  std::shared_ptr<QVAccountRecortResponse> tradeList_;
  std::vector<std::shared_ptr<QVAccountRecort>> tradeItems_;
};
