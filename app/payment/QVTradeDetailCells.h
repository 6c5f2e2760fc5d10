#pragma once
// Row cells of the trade detail screens (card and WeChat): a text row, and the
// WeChat refund row with its button, with the protocols through which a cell
// tells its screen that it was tapped. Every operation of the protocols is
// optional: the defaults do nothing. Main thread only.

#include <memory>

#include "app/ui/QVTableViewController.h"
#include "platform/ui/controls.h"

class QVTradeDetailWeChatCancelCell;

// The signature row's listener (the card trade detail's sign cell).
class QVTradeDetailSignCellDelegate {
 public:
  virtual ~QVTradeDetailSignCellDelegate() = default;
  // The signature picture was tapped; the argument is the sign cell.
  virtual void tradeDetailSignCellDidTapImage(QVTableViewCell& cell) {}
};

// The refund row's listener.
class QVTradeDetailWeChatCancelCellDelegate {
 public:
  virtual ~QVTradeDetailWeChatCancelCellDelegate() = default;
  // The refund button was tapped.
  virtual void tradeDetailSignCellDidTapImageAboutWeChat(QVTradeDetailWeChatCancelCell& cell) {}
};

// One text row: the row's data text in the title label.
class QVTradeDetailCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVTradeDetailCell";
  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVTradeDetailCell)
};

// The WeChat refund row: a rounded refund button whose tap goes to the delegate.
class QVTradeDetailWeChatCancelCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVTradeDetailWeChatCancelCell";
  static constexpr double kButtonCornerRadius = 15;
  using QVTableViewCell::QVTableViewCell;

  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  // The refund button's action.
  void didTapSignImageView(const std::shared_ptr<platform::Object>& sender);

  // The refund button (outlet).
  std::shared_ptr<platform::ui::Button> cancelOrderBtnClicked() const { return cancelOrderBtnClicked_.lock(); }
  void setCancelOrderBtnClicked(std::weak_ptr<platform::ui::Button> b) { cancelOrderBtnClicked_ = std::move(b); }
  std::shared_ptr<QVTradeDetailWeChatCancelCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVTradeDetailWeChatCancelCellDelegate> d) { delegate_ = std::move(d); }

  KUVARO_CLASS(QVTradeDetailWeChatCancelCell)

 private:
  std::weak_ptr<platform::ui::Button> cancelOrderBtnClicked_;
  std::weak_ptr<QVTradeDetailWeChatCancelCellDelegate> delegate_;
};
