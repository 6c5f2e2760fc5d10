#pragma once
// The same-day withdrawal: the menu (withdraw now, settlement records), the
// notice shown outside the daily withdrawal hours, and the instant-withdrawal
// screen with its ring chart, slider and amount field.
//
// The menu asks for the day's limits and hours each time "提取现金" is
// tapped; only a successful reply (HTTP 200, a successful header and a body)
// is kept in the session and opens a screen: the withdrawal screen within
// the hours (whole hours, both ends included, minutes ignored), else the
// notice. The withdrawal screen shows the server's figures and sends what the
// merchant typed, once it reads as an amount (digits, at most two decimals)
// within the limits. Every amount is an exact decimal. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "app/merchant/QVDrawCircleView.h"
#include "app/model/QVRecordResponses.h"
#include "app/ui/QVTableViewController.h"
#include "platform/foundation/decimal.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/controls.h"

class QVT0limitQuery;

class QVWithdrawCell : public QVTableViewCell {
 public:
  using QVTableViewCell::QVTableViewCell;
  // The row data's "title" and the image named by its "icon".
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVWithdrawCell)
};

class QVWithdrawViewController : public QVTableViewController {
 public:
  static constexpr int64_t kWithdrawRowTag = 1;
  static constexpr int64_t kRecordsRowTag = 2;
  static constexpr double kRowHeight = 40;

  void viewDidLoad() override;
  void didSelectRow(TableView& table, IndexPath path) override;
  // Asks for the day's limits and hours, then opens the withdrawal screen or the notice.
  void getCurrentTime();
  // Whether `hour` (0 to 23) lies within the hours of the texts (the part
  // before the first ":" of each; a missing text reads 0), both ends included.
  static bool isWithinHours(int hour, const std::string& begin, const std::string& end);
  int hour() const { return hour_; }

  KUVARO_CLASS(QVWithdrawViewController)

 private:
  int hour_ = 0;
};

// The notice outside the withdrawal hours.
class QVOutTimeViewController : public QVTableViewController {
 public:
  void viewDidLoad() override;
  std::shared_ptr<platform::ui::Label> timeLabl() const { return timeLabl_; }
  void setTimeLabl(std::shared_ptr<platform::ui::Label> l) { timeLabl_ = std::move(l); }
  KUVARO_CLASS(QVOutTimeViewController)

 private:
  std::shared_ptr<platform::ui::Label> timeLabl_;
};

// A trade open to withdrawal (no screen lists them).
class QVTimelyExtractCell : public QVTableViewCell {
 public:
  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  std::string ID;
  bool isClick = false;
  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> l) { amountLabel_ = std::move(l); }
  std::shared_ptr<platform::ui::Label> cardNoLabel() const { return cardNoLabel_.lock(); }
  void setCardNoLabel(std::weak_ptr<platform::ui::Label> l) { cardNoLabel_ = std::move(l); }
  std::shared_ptr<platform::ui::Label> tradeTimeLabel() const { return tradeTimeLabel_.lock(); }
  void setTradeTimeLabel(std::weak_ptr<platform::ui::Label> l) { tradeTimeLabel_ = std::move(l); }
  KUVARO_CLASS(QVTimelyExtractCell)

 private:
  std::weak_ptr<platform::ui::Label> amountLabel_, cardNoLabel_, tradeTimeLabel_;
};

class QVTimelyExtractViewController : public QVTableViewController, public platform::ui::TextFieldDelegate {
 public:
  static constexpr double kToolbarHeight = 36;
  // Room left between the amount field and the keyboard above it.
  static constexpr double kKeyboardGap = 8;

  ~QVTimelyExtractViewController() override;
  void configureView() override;
  void viewDidLoad() override;
  // The keyboard is followed while the screen is shown.
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The screen moves up while the keyboard would cover the amount field being
  // edited, as far as keeps the field above it, and back down when it hides.
  void keyboardWillChangeFrame(const platform::Notification& notification);
  // "yyyy-MM-dd" of today, kept in currentTime.
  std::string getCurrentTime();
  // The first page of the withdrawable figures; the block gets the header's success.
  void reloadWithCompletion(std::function<void(bool)> completion);
  void loadMore() override;
  // The table of trades stays empty.
  void buildTags(bool more);
  void loadBersizerView();
  void initmember() {}
  void reloadData() override;
  void sliviewChagende();
  void textfiledChagende();
  void didBeginEditing(platform::ui::TextField& field) override;
  void hideKeyboard();
  // The withdraw button.
  void proposer(const std::shared_ptr<Object>& sender);

  // Whether the text reads as an amount: digits, optionally a point and one or two digits.
  static bool isAmountText(const std::string& text);

  std::shared_ptr<QVTimelyExtractResponse> tradeList() const { return tradeList_; }
  void setTradeList(std::shared_ptr<QVTimelyExtractResponse> r) { tradeList_ = std::move(r); }
  std::shared_ptr<QVDrawCircleView> circleView() const { return circleView_; }
  const std::string& startDate() const { return startDate_; }

#define QV_OUTLET(Type, name, Name)                                                      \
  std::shared_ptr<platform::ui::Type> name() const { return name##_.lock(); }             \
  void set##Name(std::weak_ptr<platform::ui::Type> v) { name##_ = std::move(v); }
  QV_OUTLET(View, bersizerView, BersizerView)
  QV_OUTLET(Button, requestWithDraw, RequestWithDraw)
  QV_OUTLET(Button, selectMoneyBtn, SelectMoneyBtn)
  QV_OUTLET(Label, withdrawPrice, WithdrawPrice)
  QV_OUTLET(Label, amountPrice, AmountPrice)
  QV_OUTLET(Label, extraSacle, ExtraSacle)
  QV_OUTLET(Label, totalPrice, TotalPrice)
  QV_OUTLET(Label, bersizerLabel, BersizerLabel)
  QV_OUTLET(Label, heightlNumber, HeightlNumber)
  QV_OUTLET(Label, lowLabel, LowLabel)
  QV_OUTLET(TextField, moneyToPutOut, MoneyToPutOut)
  QV_OUTLET(TableView, editTableView, EditTableView)
  QV_OUTLET(Slider, sliview, Sliview)
#undef QV_OUTLET

  KUVARO_CLASS(QVTimelyExtractViewController)

 private:
  std::shared_ptr<QVT0limitQuery> limits() const;
  // The amount clamped to the slider's exact range, once the list's reply set it.
  platform::Decimal withinSliderRange(platform::Decimal amount) const;

  std::weak_ptr<platform::ui::View> bersizerView_;
  std::weak_ptr<platform::ui::Button> requestWithDraw_, selectMoneyBtn_;
  std::weak_ptr<platform::ui::Label> withdrawPrice_, amountPrice_, extraSacle_, totalPrice_, bersizerLabel_,
      heightlNumber_, lowLabel_;
  std::weak_ptr<platform::ui::TextField> moneyToPutOut_;
  std::weak_ptr<platform::ui::TableView> editTableView_;
  std::weak_ptr<platform::ui::Slider> sliview_;

  std::shared_ptr<QVTimelyExtractResponse> tradeList_;
  std::vector<std::shared_ptr<QVTimelyExtract>> tradeItems_;
  std::string startDate_, endDate_, currentTime_;
  int transStatus_ = 0;
  std::shared_ptr<QVDrawCircleView> circleView_;
  // The slider's range as exact amounts. The slider itself is a float control:
  // its range and position are floats, and a position is read back as an
  // amount rounded to cents and clamped to these.
  platform::Decimal sliderMin_, sliderMax_;
  std::optional<platform::NotificationCenter::Token> keyboardObserver_;
  double keyboardLift_ = 0;  // how far the screen is moved up for the keyboard
};
