#pragma once
// The detail of one card trade, opened from the trade list with the list's
// item: labelled rows (from the item until the server's detail arrives, then
// from the detail), the signature row of a trade that is not voided, and the
// void panel when the server allows the void.
//
// The void goes through the payment screens, opened by class name: the swipe
// screen in void mode reads the card (and, on the ZiriZav and Ostrel paths,
// sends the void itself); the void's slip is signed and its picture uploaded.
// An unsigned sale is signed again on a slip in sale mode. Until those
// screens are in the app, the void button and the unsigned sale's row say so
// with the later-version toast. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/model/QVPayResponse.h"
#include "app/model/QVTradeResponses.h"
#include "app/payment/QVPaymentDelegates.h"
#include "app/payment/QVTradeDetailCells.h"
#include "app/payment/QVTradeVoidScreens.h"
#include "app/ui/QVTableViewController.h"
#include "platform/net/http_client.h"

// The signature row: the stored signature, or "pos_sign" until it arrives
// (and when there is none or it cannot be loaded). A tap on the picture goes
// to the delegate.
class QVTradeDetailSignCell : public QVTableViewCell {
 public:
  static constexpr const char* kPlaceholderImage = "pos_sign";
  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  void didTapSignImageView(const std::shared_ptr<platform::Object>& sender);
  std::shared_ptr<QVTradeDetailSignCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVTradeDetailSignCellDelegate> d) { delegate_ = std::move(d); }
  // The URL being loaded ("" for none).
  const std::string& imageURL() const { return imageURL_; }
  KUVARO_CLASS(QVTradeDetailSignCell)

 private:
  std::weak_ptr<QVTradeDetailSignCellDelegate> delegate_;
  std::shared_ptr<platform::net::Task> loading_;
  std::string imageURL_;
};

// A table screen no screen opens.
class QVTransactionDetailViewController : public QVTableViewController {
 public:
  KUVARO_CLASS(QVTransactionDetailViewController)
};

class QVTradeDetailViewController : public QVTableViewController,
                                    public QVTradeDetailSignCellDelegate,
                                    public QVPosShowViewControllerDelegate,
                                    public QVSwipeCardViewControllerDelegate {
 public:
  static constexpr int64_t kTextRowTag = 1;
  static constexpr int64_t kSignRowTag = 2;
  static constexpr double kTextRowHeight = 35;
  static constexpr double kSignRowHeight = 83;
  static constexpr double kPanelDuration = 0.25;
  static constexpr double kToastDelay = 0.5;
  static constexpr const char* kVoidedStatus = "已撤销";
  static constexpr const char* kSaleType = "消费";

  // Shows a stored signature full screen, growing from the view (the image
  // preview lives in a layer above; the app installs it at start-up).
  using SignaturePreviewer = std::function<void(const std::string& url, const std::shared_ptr<platform::ui::View>& from)>;
  static void setSignaturePreviewer(SignaturePreviewer previewer);

  void prepareWithItem(const std::shared_ptr<QVTradeListItem>& item);
  void configureView() override;
  void buildTags();
  void reloadData() override;
  void didClickWithdraw(const std::shared_ptr<Object>& sender);
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(TableView& table, IndexPath path) override;

  void tradeDetailSignCellDidTapImage(QVTableViewCell& cell) override;
  bool swipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result) override;
  void M368CancelswipeCardViewController(QVSwipeCardViewController& screen, const QVSwipeResult& result,
                                         const std::shared_ptr<QVPayResponse>& cancellation) override;
  void posShowViewController(QVPosShowViewController& slip, const platform::graphics::Image& posImage,
                             const platform::graphics::Image& signatureImage) override;

  std::shared_ptr<QVTradeListItem> item() const { return item_; }
  std::shared_ptr<QVTradeDetailResponse> detail() const { return detail_; }
  void setDetail(std::shared_ptr<QVTradeDetailResponse> d) { detail_ = std::move(d); }
  std::shared_ptr<platform::ui::View> withdrawContainerView() const { return withdrawContainerView_.lock(); }
  void setWithdrawContainerView(std::weak_ptr<platform::ui::View> v) { withdrawContainerView_ = std::move(v); }

  KUVARO_CLASS(QVTradeDetailViewController)

 private:
  // The slip with the reply, on the given navigation; false (later-version
  // toast) when the app has no slip yet.
  bool openSlip(const std::shared_ptr<QVPayResponse>& pay, const std::shared_ptr<platform::ui::NavigationController>& nav);
  void openVoidSlip(const std::shared_ptr<QVPayResponse>& pay);
  std::shared_ptr<QVSwipeCardScreen> swipeScreen() const;

  std::weak_ptr<platform::ui::View> withdrawContainerView_;
  std::shared_ptr<QVTradeListItem> item_;
  std::shared_ptr<QVTradeDetailResponse> detail_;
  std::weak_ptr<platform::ui::ViewController> swipeController_;
  std::weak_ptr<platform::ui::ViewController> slipController_;
};
