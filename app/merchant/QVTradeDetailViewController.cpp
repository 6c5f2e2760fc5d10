/*
 * Shows one card trade and runs its void and re-sign flows. The sign cell loads the stored
 * signature through the image cache and cancels the previous load when the cell is reused. The
 * screen builds its rows from the list item at once, then rebuilds them from the server's detail
 * once it arrives. A void goes from the swipe screen, through the cancel request, to the slip, and
 * the signed slip's picture is uploaded. Both payment screens are held weakly and reached again
 * through the delegate calls. The signature previewer is one file-wide function shared by every
 * instance.
 */
#include "app/merchant/QVTradeDetailViewController.h"

#include "app/merchant/QVMerchantSupport.h"
#include "app/model/QVUser.h"
#include "app/payment/QVSignedSlipUpload.h"
#include "app/server/QVRequestManager.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVNibUtil.h"
#include "app/ui/QVToast.h"
#include "app/util/QVCardNumber.h"
#include "platform/foundation/dispatch.h"
#include "platform/net/image_cache.h"
#include "platform/ui/nib.h"

using platform::Value;
using platform::ui::View;
using platform::ui::ViewController;

KUVARO_DEFINE_CLASS(QVTradeDetailSignCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVTransactionDetailViewController, QVTableViewController)
KUVARO_DEFINE_CLASS(QVTradeDetailViewController, QVTableViewController)

namespace {

// Runs once during static initialisation and binds the nib's action and outlet names to member
// functions, so that nibs loaded later can wire them up. The bool exists only to force the lambda
// to run.
const bool kTradeDetailViewControllerRegistered = [] {
  platform::ui::registerAction("didTapSignImageView:", &QVTradeDetailSignCell::didTapSignImageView);
  platform::ui::registerOutlet("withdrawContainerView", &QVTradeDetailViewController::setWithdrawContainerView);
  platform::ui::registerAction("didClickWithdraw:", &QVTradeDetailViewController::didClickWithdraw);
  return true;
}();

// A function-local static, so one previewer serves every instance and setSignaturePreviewer
// replaces it for all of them. It starts empty, which is why tradeDetailSignCellDidTapImage checks
// it before calling it.
QVTradeDetailViewController::SignaturePreviewer& previewer() {
  static QVTradeDetailViewController::SignaturePreviewer p;
  return p;
}

// Every labelled row uses the text tag, the fixed text height and the "QVTradeDetailCell" cell,
// and carries its text as the row's data.
std::shared_ptr<QVRowTag> textRow(std::string text) {
  return QVRowTag::rowTagWithTag(QVTradeDetailViewController::kTextRowTag, Value(std::move(text)),
                                 QVTradeDetailViewController::kTextRowHeight, "QVTradeDetailCell");
}

}  // namespace

// ---- the sign cell ----

void QVTradeDetailSignCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  // Cells are reused, so a load still running for the previous row is cancelled first. Without
  // this, its callback could put the old trade's signature into this cell.
  if (loading_) loading_->cancel();
  loading_.reset();
  auto icon = iconView();
  if (icon) {
    // The placeholder goes in before anything else, so a reused cell never shows the previous
    // picture while loading or when the row has no path.
    icon->setImage(platform::ui::imageNamed(kPlaceholderImage));
    icon->setImageName(kPlaceholderImage);
  }
  // A null tag or non-string data counts as no path: the URL stays empty and no load starts.
  const std::string path = tag && tag->data.isString() ? *tag->data.string() : "";
  imageURL_.clear();
  if (path.empty()) return;
  imageURL_ = QVRequestManager::defaultManager()->imageURLWithRelativePath(path);
  // The callback holds the view only weakly, so a pending load does not keep a discarded cell's
  // view alive. A view that is already gone is skipped.
  std::weak_ptr<platform::ui::ImageView> weak = icon;
  loading_ = platform::net::ImageCache::shared()->load(imageURL_, [weak](platform::net::ImageCache::ImagePtr image) {
    auto view = weak.lock();
    // No picture (a failure): the placeholder stays.
    if (view && image) {
      view->setImage(*image);
      view->setImageName("");
    }
  });
}

void QVTradeDetailSignCell::didTapSignImageView(const std::shared_ptr<platform::Object>&) {
  // A cell with no delegate ignores the tap. cellForRow sets the delegate only on the sign row.
  if (auto d = delegate()) d->tradeDetailSignCellDidTapImage(*this);
}

// ---- the screen ----

void QVTradeDetailViewController::setSignaturePreviewer(SignaturePreviewer p) { previewer() = std::move(p); }

// Rows are built from the item straight away, so the screen is filled before the request returns.
// An item with no order id stops here with item-only rows.
void QVTradeDetailViewController::prepareWithItem(const std::shared_ptr<QVTradeListItem>& item) {
  item_ = item;
  buildTags();
  reloadData();
  if (!item || item->orderId.empty()) return;
  QVToast::showLoadingToast();
  std::weak_ptr<QVTradeDetailViewController> weak = selfAs<QVTradeDetailViewController>();
  QVRequestManager::defaultManager()->queryTradeDetailWithOrderId(
      item->orderId, [weak](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
                            QVRequestManager::Error) {
        // The toast is hidden on every reply, even after the screen has closed, because it was
        // shown for this request.
        QVToast::hideLoadingToast();
        auto detail = std::dynamic_pointer_cast<QVTradeDetailResponse>(body.object());
        // This check runs before the screen is locked, so the error shows even when the screen has
        // gone. The item rows stay as they were.
        if (!header || !header->succeed || !detail) {
          QVToast::showNetworkErrorWithHeader(header.get());
          return;
        }
        auto screen = weak.lock();
        if (!screen) return;
        // With detail_ set, pick switches to the detail's fields and reloadData decides the panel
        // from allowCancel.
        screen->detail_ = detail;
        screen->buildTags();
        screen->reloadData();
      });
}

void QVTradeDetailViewController::configureView() {
  QVTableViewController::configureView();
  auto table = tableView();
  if (!table) return;
  qv_merchant::addBackItem(selfAs<QVTradeDetailViewController>());
  // On system version 7 and later the table is pulled up 15 points; earlier versions keep their
  // inset.
  if (QVDevice::majorSystemVersion() >= 7) table->setContentInset({-15, 0, 0, 0});
}

// Sections 0–7 are set by index after clearing everything. With only the item known, or for a
// voided trade, section 7 is absent.
void QVTradeDetailViewController::buildTags() {
  setTags({});
  if (!detail_ && !item_) return;
  auto user = QVAppContext::sharedInstance()->currentUser();
  const std::string posName = user ? user->posName : "";
  const std::string merchantNo = user ? user->merchantNo : "";
  const auto& d = detail_;
  const auto& i = item_;
  // Prefers the detail's field, falls back to the item's, and gives "" where the item has none
  // (nullptr). The early return above guarantees i is non-null whenever d is null. Before the
  // reply, the terminal row shows only its label, while the order row shows the item's orderId.
  auto pick = [&](const std::string QVTradeDetailResponse::*fromDetail, const std::string QVTradeListItem::*fromItem) {
    if (d) return (*d).*fromDetail;
    return fromItem ? (*i).*fromItem : std::string();
  };
  setRowTags({textRow("商户名称：" + posName)}, 0);
  setRowTags({textRow("商户编号：" + merchantNo)}, 1);
  setRowTags({textRow("终端编号：" + pick(&QVTradeDetailResponse::terminalNo, nullptr))}, 2);
  setRowTags({textRow("订单号码：" + pick(&QVTradeDetailResponse::orderId, &QVTradeListItem::orderId))}, 3);
  setRowTags({textRow("消费卡号：" +
                      QVCardNumber::masked(pick(&QVTradeDetailResponse::payCardNo, &QVTradeListItem::payCardNo))),
              textRow("消费卡银行：" + pick(&QVTradeDetailResponse::cardBank, &QVTradeListItem::cardBank)),
              textRow("消费卡种类：" + pick(&QVTradeDetailResponse::cardType, nullptr))},
             4);
  setRowTags({textRow("订单类型：" + pick(&QVTradeDetailResponse::transType, &QVTradeListItem::transType)),
              textRow("订单状态：" + pick(&QVTradeDetailResponse::payStatus, &QVTradeListItem::payStatus))},
             5);
  // The query number row repeats the order id.
  setRowTags({textRow("交易查询号：" + pick(&QVTradeDetailResponse::orderId, &QVTradeListItem::orderId)),
              textRow("交易时间：" + pick(&QVTradeDetailResponse::transTime, &QVTradeListItem::transTime)),
              textRow("交易金额：¥" + pick(&QVTradeDetailResponse::amount, &QVTradeListItem::amount))},
             6);
  if (d && d->payStatus != kVoidedStatus) {
    // The path may be empty; the cell then keeps its placeholder and the tap handler falls through
    // to the unsigned-sale case.
    setRowTags({QVRowTag::rowTagWithTag(kSignRowTag, Value(d->mobilePhoneSignPath), kSignRowHeight,
                                        "QVTradeDetailSignCell")},
               7);
  }
}

void QVTradeDetailViewController::reloadData() {
  auto panel = withdrawContainerView();
  auto table = tableView();
  // The panel is placed only when the outlet, the table and the loaded view all exist; otherwise
  // only the table reloads. The panel is shown only for a detail that allows cancelling, so it
  // stays hidden while only the item is known.
  if (panel && table && isViewLoaded()) {
    const bool shown = detail_ && detail_->allowCancel;
    const double height = view()->bounds().height();
    std::weak_ptr<View> weakPanel = panel;
    std::weak_ptr<View> weakTable = table;
    View::animate(kPanelDuration, [weakPanel, weakTable, shown, height] {
      auto p = weakPanel.lock();
      auto t = weakTable.lock();
      if (!p || !t) return;
      auto pf = p->frame();
      // With a view 600 high and a panel 60 high, shown puts the panel at y 540 and makes the
      // table 540 high. Hidden puts the panel at 600, just below the view, and makes the table 600
      // high.
      pf.origin.y = shown ? height - pf.height() : height;
      p->setFrame(pf);
      auto tf = t->frame();
      tf.size.height = shown ? height - pf.height() : height;
      t->setFrame(tf);
    });
    panel->setHidden(!shown);
  }
  QVTableViewController::reloadData();
}

std::shared_ptr<platform::ui::TableViewCell> QVTradeDetailViewController::cellForRow(TableView& table,
                                                                                      IndexPath path) {
  // The base class makes and prepares the cell. Only the sign row's cell gets this screen as its
  // delegate, held weakly so the cell does not keep the screen alive.
  auto cell = QVTableViewController::cellForRow(table, path);
  auto row = innerTagForIndexPath(path);
  if (auto sign = std::dynamic_pointer_cast<QVTradeDetailSignCell>(cell); sign && row && row->tag == kSignRowTag) {
    sign->setDelegate(std::weak_ptr<QVTradeDetailSignCellDelegate>(selfAs<QVTradeDetailViewController>()));
  }
  return cell;
}

void QVTradeDetailViewController::didClickWithdraw(const std::shared_ptr<Object>&) {
  // Checked again on tap as well as by hiding the panel.
  if (!detail_ || !detail_->allowCancel) {
    QVToast::showWithText("该交易已经无法撤销");
    return;
  }
  // The nib is loaded only when the class is registered. A missing class, or an object that is not
  // both a view controller and a QVSwipeCardScreen, gives the later-version toast.
  auto screen = platform::ui::isRegisteredClass(QVSwipeCardScreen::kClassName)
                    ? QVNibUtil::loadMainObjectFromNib(QVSwipeCardScreen::kClassName)
                    : nullptr;
  auto controller = std::dynamic_pointer_cast<ViewController>(screen);
  auto swipe = std::dynamic_pointer_cast<QVSwipeCardScreen>(screen);
  if (!controller || !swipe) {
    qv_merchant::showLaterVersionToast();
    return;
  }
  // The void payload is "amount,orderId"; amount "12.00" and order "A1" give "12.00,A1".
  swipe->prepareWithType(QVSwipeCardScreen::kVoidType, detail_->amount + "," + detail_->orderId,
                         std::weak_ptr<QVSwipeCardViewControllerDelegate>(selfAs<QVTradeDetailViewController>()));
  // Held weakly, so swipeScreen and openVoidSlip can reach the pushed screen without owning it.
  swipeController_ = controller;
  QVFlowUtil::push(controller, navigationController(), true);
}

std::shared_ptr<QVSwipeCardScreen> QVTradeDetailViewController::swipeScreen() const {
  return std::dynamic_pointer_cast<QVSwipeCardScreen>(swipeController_.lock());
}

bool QVTradeDetailViewController::openSlip(const std::shared_ptr<QVPayResponse>& pay,
                                           const std::shared_ptr<platform::ui::NavigationController>& nav) {
  // The class is checked by QVPosShowScreen's name, but the nib loaded is the one posShowNibName
  // gives.
  auto screen = platform::ui::isRegisteredClass(QVPosShowScreen::kClassName)
                    ? QVNibUtil::loadMainObjectFromNib(QVFlowUtil::posShowNibName())
                    : nullptr;
  auto controller = std::dynamic_pointer_cast<ViewController>(screen);
  auto slip = std::dynamic_pointer_cast<QVPosShowScreen>(screen);
  if (!controller || !slip) {
    qv_merchant::showLaterVersionToast();
    return false;
  }
  slip->prepareWithPay(pay, std::weak_ptr<QVPosShowViewControllerDelegate>(selfAs<QVTradeDetailViewController>()));
  // posShowViewController later reads the pay back from this slip to get the upload's order id.
  slipController_ = controller;
  QVFlowUtil::push(controller, nav, true);
  return true;
}

void QVTradeDetailViewController::openVoidSlip(const std::shared_ptr<QVPayResponse>& pay) {
  if (!pay) return;
  // tradeDetailSignCellDidTapImage uses type 0 for a sale slip.
  pay->type = 1;  // the slip shows a void
  auto swipe = swipeController_.lock();
  // Pushes on the swipe screen's navigation when it has one; otherwise on this screen's own.
  auto nav = swipe && swipe->navigationController() ? swipe->navigationController() : navigationController();
  if (!openSlip(pay, nav)) return;
  // The success toast is queued only when the slip actually opened, and shows kToastDelay seconds
  // after the push.
  platform::DispatchQueue::main()->after(platform::fromSeconds(kToastDelay),
                                         [] { QVToast::showWithText("撤销成功，请签名"); });
}

bool QVTradeDetailViewController::swipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult& result) {
  auto swipe = swipeScreen();
  // Returns false without sending anything unless a void-mode swipe screen and a detail exist;
  // returns true once the cancel request is sent.
  if (!swipe || swipe->type() != QVSwipeCardScreen::kVoidType || !detail_) return false;
  QVToast::showLoadingToast();
  std::weak_ptr<QVTradeDetailViewController> weak = selfAs<QVTradeDetailViewController>();
  QVRequestManager::defaultManager()->cancelWithResult(
      result, detail_->orderId,
      [weak](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header, Value body,
             QVRequestManager::Error error) {
        QVToast::hideLoadingToast();
        auto screen = weak.lock();
        auto pay = std::dynamic_pointer_cast<QVPayResponse>(body.object());
        auto swipe = screen ? screen->swipeScreen() : nullptr;
        using Outcome = QVRequestManager::TradeOutcome;
        // The outcome is judged as an order reply. Only approved opens the void slip; every other
        // outcome goes to endTradeWithoutOrder, which may get a null swipe screen.
        const Outcome outcome = QVRequestManager::cardTradeOutcome(response, header.get(), body, error,
                                                                   QVRequestManager::CardReply::order);
        if (outcome == Outcome::approved) {
          if (swipe) swipe->handleTradeSucceeded();
          // openVoidSlip ignores a body that is not a QVPayResponse.
          if (screen) screen->openVoidSlip(pay);
          return;
        }
        QVSwipeCardScreen::endTradeWithoutOrder(QVSwipeCardScreen::kVoidType, outcome, header.get(), swipe.get());
      });
  return true;
}

// The cancellation arrives already made, so no request is sent here. The call acts only while the
// swipe screen is in void mode.
void QVTradeDetailViewController::M368CancelswipeCardViewController(QVSwipeCardViewController&, const QVSwipeResult&,
                                                                    const std::shared_ptr<QVPayResponse>& cancellation) {
  auto swipe = swipeScreen();
  if (!swipe || swipe->type() != QVSwipeCardScreen::kVoidType) return;
  openVoidSlip(cancellation);
}

void QVTradeDetailViewController::tradeDetailSignCellDidTapImage(QVTableViewCell& cell) {
  if (!detail_) return;
  // A stored signature opens the preview; with no previewer installed the tap does nothing.
  // Without a signature, only a sale (kSaleType) continues.
  if (!detail_->mobilePhoneSignPath.empty()) {
    const std::string url = QVRequestManager::defaultManager()->imageURLWithRelativePath(detail_->mobilePhoneSignPath);
    if (previewer()) previewer()(url, cell.iconView());
    return;
  }
  if (detail_->transType != kSaleType) return;
  // An unsigned sale: the cardholder signs its slip now.
  auto pay = std::make_shared<QVPayResponse>();
  pay->amount = detail_->amount;
  pay->bjournal = detail_->bjournal;
  pay->cardNo = detail_->payCardNo;
  pay->orderId = detail_->orderId;
  pay->terminalNo = detail_->terminalNo;
  pay->transTime = detail_->transTime;
  pay->transType = detail_->transType;
  auto user = QVAppContext::sharedInstance()->currentUser();
  // "" when no user is signed in.
  pay->posMid = user ? user->merchantNo : "";
  pay->type = 0;
  openSlip(pay, navigationController());
}

void QVTradeDetailViewController::posShowViewController(QVPosShowViewController&,
                                                        const platform::graphics::Image& posImage,
                                                        const platform::graphics::Image&) {
  // An order id of "" is sent when the slip or its pay has gone. Only the slip picture is
  // uploaded; the signature image parameter is unused.
  auto slip = std::dynamic_pointer_cast<QVPosShowScreen>(slipController_.lock());
  auto pay = slip ? slip->pay() : nullptr;
  QVSignedSlipUpload::send(posImage, pay ? pay->orderId : "", slipController_);
}
