#pragma once
// What the trade list and the settlement records share: a list of one
// merchant's records filtered by a date range ("yyyy-MM-dd" texts, sent as
// they are) and a type or status, loaded page by page, and the search panel
// that edits the filter with a date sheet and a type sheet.
//
// Paging: the first page asks for page 1 and offers the load-more row when
// it holds at least 7 records and its currPage is below its totalPage; the
// load-more row asks for currPage + 1 (2 when that gives 1) and keeps the
// row while a page brings at least one record and more pages remain. A
// failed load shows the header's message (or the network-error text) and
// changes nothing. The panel's values take effect at the next load; its
// search closes it only after a successful load. One request at a time: the
// loading toast holds touches meanwhile. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/QVTableViewController.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/value.h"
#include "platform/ui/controls.h"

class QVHeader;

class QVRecordListViewController : public QVTableViewController,
                                   public platform::ui::PickerViewDataSource,
                                   public platform::ui::PickerViewDelegate {
 public:
  static constexpr double kSheetDuration = 0.25;
  static constexpr double kPanelDuration = 0.35;
  static constexpr size_t kFirstPageForMore = 7;
  static constexpr double kRowHeight = 115;

  using ReplyHandler = std::function<void(std::shared_ptr<QVHeader> header, platform::Value body)>;

  void configureView() override;
  // Page 1 of the list; the callback (if any) gets the header's success.
  void reloadWithCompletion(std::function<void(bool)> completion);
  void loadMore() override;
  // The load-more row as wanted, then the rows of the records held.
  virtual void buildTags(bool more) = 0;
  // The summary, then the table.
  void reloadData() override;

  // The search panel.
  virtual void didSearch(const std::shared_ptr<Object>& sender);
  void didClickStartDate(const std::shared_ptr<Object>& sender);
  void didClickEndDate(const std::shared_ptr<Object>& sender);
  void didClickTransType(const std::shared_ptr<Object>& sender);
  void didCancelDatePicker(const std::shared_ptr<Object>& sender);
  void didConfirmDatePicker(const std::shared_ptr<Object>& sender);
  void didCancelTransType(const std::shared_ptr<Object>& sender);
  virtual void didConfirmTransType(const std::shared_ptr<Object>& sender);
  virtual void didClickInnerSearch(const std::shared_ptr<Object>& sender);
  void didClickInnerBack(const std::shared_ptr<Object>& sender);

  // The type picker.
  int numberOfComponents(platform::ui::PickerView&) override { return 1; }
  // The table's rows stay answered by the table controller.
  using QVTableViewController::numberOfRows;
  int numberOfRows(platform::ui::PickerView&, int component) override;
  std::string titleForRow(platform::ui::PickerView&, int row, int component) override;

  const std::string& startDate() const { return startDate_; }
  void setStartDate(std::string d) { startDate_ = std::move(d); }
  const std::string& endDate() const { return endDate_; }
  void setEndDate(std::string d) { endDate_ = std::move(d); }
  int transStatus() const { return transStatus_; }
  void setTransStatus(int s) { transStatus_ = s; }
  // Records loaded so far and the paging of the last reply.
  virtual size_t recordCount() const = 0;

#define QV_OUTLET(Type, name, Name)                                          \
  std::shared_ptr<platform::ui::Type> name() const { return name##_.lock(); } \
  void set##Name(std::weak_ptr<platform::ui::Type> v) { name##_ = std::move(v); }
  QV_OUTLET(Label, timeLabel, TimeLabel)
  QV_OUTLET(View, searchContainerView, SearchContainerView)
  QV_OUTLET(Button, startDateButton, StartDateButton)
  QV_OUTLET(Button, endDateButton, EndDateButton)
  QV_OUTLET(Button, transTypeButton, TransTypeButton)
  QV_OUTLET(View, datePickerContainerView, DatePickerContainerView)
  QV_OUTLET(DatePicker, datePicker, DatePicker)
  QV_OUTLET(View, transTypePickerContainerView, TransTypePickerContainerView)
  QV_OUTLET(PickerView, transTypePicker, TransTypePicker)
#undef QV_OUTLET

  KUVARO_CLASS(QVRecordListViewController)

 protected:
  // The request of the list shown for one page.
  virtual void requestPage(int page, ReplyHandler handler) = 0;
  // A successful body: takes its records (replacing them for the first page,
  // else appending) and answers whether the load-more row is wanted. False
  // when the body is not of the list's kind (the load then counts as failed).
  virtual bool takeReply(const platform::Value& body, bool firstPage, bool* more) = 0;
  // The current page of the last reply, 0 when none.
  virtual int64_t currentPage() const = 0;
  // The titles of the type picker of the list shown.
  virtual std::vector<std::string> typeTitles() const = 0;
  // The picker row of the filter in effect.
  virtual int pickerRowOfFilter() const { return transStatus_; }
  // How far below the root view's bottom the open panel's bottom lies.
  virtual double panelOverhang() const = 0;
  // After the summary line, before the table reloads.
  virtual void reloadSummary() {}

  // Shows the text as a panel button's title (its label and its normal title).
  static void showTitle(const std::shared_ptr<platform::ui::Button>& button, const std::string& text);
  void setRightButtonEnabled(bool enabled);
  // Over `duration`: the view's top edge at the root's height (off) or its
  // bottom edge there (shown). A view off screen is also hidden.
  void moveSheet(const std::shared_ptr<platform::ui::View>& sheet, bool shown, double duration);
  void closePanel(bool enableRightButtonAfter);

  platform::DateFormatter timeFormatter_{"yyyy-MM-dd"};
  std::string startDate_, endDate_;
  int transStatus_ = 0;

 private:
  void loadPage(int page, bool firstPage, std::function<void(bool)> completion);

  std::weak_ptr<platform::ui::Label> timeLabel_;
  std::weak_ptr<platform::ui::View> searchContainerView_, datePickerContainerView_, transTypePickerContainerView_;
  std::weak_ptr<platform::ui::Button> startDateButton_, endDateButton_, transTypeButton_;
  std::weak_ptr<platform::ui::DatePicker> datePicker_;
  std::weak_ptr<platform::ui::PickerView> transTypePicker_;
};
