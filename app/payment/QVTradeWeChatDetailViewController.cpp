/*
 * Shows one WeChat order's detail and lets the merchant refund it. prepareWithItem fetches the
 * detail under the loading toast and keeps the reply. buildTags turns that reply into rows: the
 * amount in section 0, five text rows in section 1, and the refund row in section 2 only when
 * refundAllowed holds and no earlier refund's outcome is unknown. cellForRow makes this screen the
 * refund cell's delegate, so a tap comes back here. The refund request's answer is sorted into
 * unknown, approved or refused, and a signed slip image goes out through QVSignedSlipUpload.
 */
#include "app/payment/QVTradeWeChatDetailViewController.h"

#include "app/model/QVTradeResponses.h"
#include "app/payment/QVSignedSlipUpload.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVOutcomeUnknownAlert.h"
#include "app/ui/QVToast.h"
#include "app/util/QVDate.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

using platform::Value;

KUVARO_DEFINE_CLASS(QVTradeWeChatDetailViewController, QVTableViewController)

namespace {

std::shared_ptr<QVRowTag> textRow(std::string text) {
  return QVRowTag::rowTagWithTag(QVTradeWeChatDetailViewController::kTextRowTag, Value(std::move(text)),
                                 QVTradeWeChatDetailViewController::kTextRowHeight,
                                 QVTradeDetailCell::kReuseIdentifier);
}

}  // namespace

void QVTradeWeChatDetailViewController::prepareWithItem(const std::shared_ptr<QVTradeListItem>& item) {
  item_ = item;
  // Without an item or its order id, no request goes out and no rows are built here.
  if (!item || item->orderId.empty()) return;
  QVToast::showLoadingToast();
  // The completion holds the screen weakly, so a screen closed before the reply is not kept alive;
  // the reply then only hides the toast or shows the error.
  std::weak_ptr<QVTradeWeChatDetailViewController> weak = selfAs<QVTradeWeChatDetailViewController>();
  QVRequestManager::defaultManager()->wechatOrderDetail(
      item->orderId, [weak](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
                            QVRequestManager::Error) {
        QVToast::hideLoadingToast();
        // The toast and the error are handled before the screen is looked up, so they happen even
        // when the screen is gone.
        if (!header || !header->succeed) {
          QVToast::showNetworkErrorWithHeader(header.get());
          return;
        }
        auto screen = weak.lock();
        if (!screen) return;
        // A body of another class leaves detail_ null, and buildTags then shows rows with empty
        // values.
        screen->detail_ = std::dynamic_pointer_cast<QVWeChatDetailResponse>(body.object());
        screen->buildTags();
        screen->reloadData();
      });
}

void QVTradeWeChatDetailViewController::configureView() {
  QVTableViewController::configureView();
  // From system version 7 on, the table is pulled up 15 points by a negative top inset.
  if (auto table = tableView(); table && QVDevice::majorSystemVersion() >= 7) {
    table->setContentInset({-15, 0, 0, 0});
  }
}

// A refund is offered only for an order not already refunded whose trade time parses and falls on
// today's date by the platform clock. For example, a transTime of yesterday, or one that fails to
// parse, hides the refund row.
bool QVTradeWeChatDetailViewController::refundAllowed(const QVWeChatDetailResponse& detail) {
  if (detail.payStatus == kRefundedStatus) return false;
  const auto time = QVDate::dateWithString(detail.transTime);
  return time && QVDate::isEqualToDateIgnoringTime(*time, platform::Clock::current().now());
}

void QVTradeWeChatDetailViewController::buildTags() {
  // Clearing every tag first makes each rebuild start empty, so a row left out this time, such as
  // the refund row after an unknown outcome, really goes away.
  setTags({});
  // A reply without a body shows the rows with empty values.
  const QVWeChatDetailResponse empty;
  const QVWeChatDetailResponse& d = detail_ ? *detail_ : empty;
  setRowTags({textRow("交易金额：￥" + d.amount)}, 0);
  setRowTags({textRow("订单编号：" + d.orderId), textRow("交易状态：" + d.payStatus),
              textRow("交易参考号：" + d.referenceNo), textRow("微信商户单号：" + d.wechatTransNo),
              textRow("交易时间：" + d.transTime)},
             1);
  // Once set, refundOutcomeUnknown_ keeps the row away for the rest of this screen's life, even
  // while refundAllowed still holds.
  if (refundAllowed(d) && !refundOutcomeUnknown_) {
    setRowTags({QVRowTag::rowTagWithTag(kRefundRowTag, Value(), kRefundRowHeight,
                                        QVTradeDetailWeChatCancelCell::kReuseIdentifier)},
               2);
  }
}

std::shared_ptr<platform::ui::TableViewCell> QVTradeWeChatDetailViewController::cellForRow(TableView& table,
                                                                                           IndexPath path) {
  // The base class supplies the cell. The refund setup runs only when the row's tag is the refund
  // tag and the cell really is a refund cell.
  auto cell = QVTableViewController::cellForRow(table, path);
  auto row = innerTagForIndexPath(path);
  auto refundCell = std::dynamic_pointer_cast<QVTradeDetailWeChatCancelCell>(cell);
  if (row && row->tag == kRefundRowTag && refundCell) {
    // The delegate is weak, so the cell never keeps the screen alive.
    refundCell->setDelegate(
        std::weak_ptr<QVTradeDetailWeChatCancelCellDelegate>(selfAs<QVTradeWeChatDetailViewController>()));
    refundCell->contentView()->setBorderWidth(0);
    refundCell->contentView()->setBorderColor(platform::graphics::Color::clear());
    refundCell->setBackgroundColor(platform::graphics::Color::clear());
    refundCell->setSelectionStyle(platform::ui::TableViewCell::SelectionStyle::none);
  }
  return cell;
}

void QVTradeWeChatDetailViewController::tradeDetailSignCellDidTapImageAboutWeChat(QVTradeDetailWeChatCancelCell&) {
  // With no detail loaded there is no reference number to refund by, so the tap does nothing.
  if (!detail_) return;
  QVToast::showLoadingToast();
  std::weak_ptr<QVTradeWeChatDetailViewController> weak = selfAs<QVTradeWeChatDetailViewController>();
  QVRequestManager::defaultManager()->wechatApplyRefundOrderDetail(
      detail_->referenceNo,
      [weak](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header, Value,
             QVRequestManager::Error error) {
        QVToast::hideLoadingToast();
        // Sent and no reply that decides came back: the refund may have been
        // made. The refund row goes, so the next tap cannot send a second one.
        using Outcome = QVRequestManager::TradeOutcome;
        // tradeOutcome sorts the response, header and error under the WeChat code rule into
        // unknown, approved, refused or a request that never left.
        const Outcome outcome = QVRequestManager::tradeOutcome(response, header.get(), error,
                                                               QVRequestManager::AnswerRule::weChatCode,
                                                               &QVWeChatDetailResponse::staticClass());
        if (outcome == Outcome::unknown) {
          if (auto screen = weak.lock()) {
            screen->refundOutcomeUnknown_ = true;
            screen->buildTags();
            screen->reloadData();
          }
          // The alert shows even when the screen is gone, so the merchant is still told to check
          // the WeChat trades before refunding again.
          return QVOutcomeUnknownAlert::show("退款", "“交易管理”的微信交易", "重新退款");
        }
        if (outcome == Outcome::approved) {
          QVToast::showWithText("退款成功");
          auto screen = weak.lock();
          // After an approved refund the navigation returns to its root; with the screen gone,
          // only the toast shows.
          if (auto nav = screen ? screen->navigationController() : nullptr) nav->popToRootViewController(true);
          return;
        }
        // Refused: the code it was decided on, "W0" by its text, any other as
        // it comes. A refusal the completion holds no header of (the server's
        // 4xx) or a request that never left is the network error.
        if (outcome != Outcome::refused || !header) {
          QVToast::showNetworkError();
        } else if (header->errMsg == "W0") {
          QVToast::showWithText("该商户不支持微信退款");
        } else {
          QVToast::showWithText(header->errMsg);
        }
      });
}

void QVTradeWeChatDetailViewController::uploadSignedSlip(const platform::graphics::Image& slipImage,
                                                         const std::string& orderId) {
  QVSignedSlipUpload::send(slipImage, orderId, selfAs<QVTradeWeChatDetailViewController>());
}
