#pragma once
// The detail of one WeChat trade, opened from the WeChat trade list with the
// list's item. The screen asks the server for the trade's detail and shows it
// as text rows; for a trade of today that has not been refunded it adds a
// refund row whose button asks the server for the refund. After a refund the
// navigation returns to its root; after a refusal the screen stays and the
// refund can be tried again; after a refund sent and left without an answer
// that states its result, the refund row goes, so no tap can refund the trade
// a second time before the merchant has looked at the records. Main thread
// only.

#include <cstdint>
#include <memory>
#include <string>

#include "app/model/QVTradeResponses.h"
#include "app/payment/QVPaymentDelegates.h"
#include "app/payment/QVTradeDetailCells.h"
#include "app/ui/QVTableViewController.h"
#include "platform/graphics/image.h"

class QVTradeWeChatDetailViewController : public QVTableViewController,
                                          public QVTradeDetailSignCellDelegate,
                                          public QVTradeDetailWeChatCancelCellDelegate,
                                          public QVSwipeCardViewControllerDelegate {
 public:
  static constexpr int64_t kTextRowTag = 1;
  static constexpr int64_t kRefundRowTag = 2;
  static constexpr double kTextRowHeight = 35;
  static constexpr double kRefundRowHeight = 83;
  static constexpr const char* kRefundedStatus = "已退款";

  // Keeps the item and, when it names an order, asks for its detail; the rows
  // come with a successful reply. An item without an order id leaves the
  // table empty.
  void prepareWithItem(const std::shared_ptr<QVTradeListItem>& item);
  void configureView() override;
  // The rows of the detail: the amount, the order's five facts, and the
  // refund row when refundAllowed holds and no refund was left unanswered.
  void buildTags();
  // The trade is not refunded and its time, read as "yyyy/MM/dd" (with
  // " HH:mm:ss" when it holds a colon), falls on today; a time that does not
  // read so allows no refund.
  static bool refundAllowed(const QVWeChatDetailResponse& detail);

  // The refund cell becomes the screen's and loses its frame and selection.
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(TableView& table, IndexPath path) override;
  // The refund button: asks for the refund of the detail's reference number.
  void tradeDetailSignCellDidTapImageAboutWeChat(QVTradeDetailWeChatCancelCell& cell) override;
  // A signed slip's picture goes up for the order (QVSignedSlipUpload): once
  // the reply lets it stand the navigation returns to its root half a second
  // later, with touches off meanwhile.
  void uploadSignedSlip(const platform::graphics::Image& slipImage, const std::string& orderId);

  std::shared_ptr<QVTradeListItem> item() const { return item_; }
  std::shared_ptr<QVWeChatDetailResponse> detail() const { return detail_; }
  void setDetail(std::shared_ptr<QVWeChatDetailResponse> detail) { detail_ = std::move(detail); }

  KUVARO_CLASS(QVTradeWeChatDetailViewController)

 private:
  std::shared_ptr<QVTradeListItem> item_;
  std::shared_ptr<QVWeChatDetailResponse> detail_;
  // A refund went out and its outcome is unknown: it may have been made.
  bool refundOutcomeUnknown_ = false;
};
