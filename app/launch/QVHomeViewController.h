#pragma once
// The home screen of the main flow: a paged header with the merchant's trade
// total, trade count and account status, and a grid of nine items. Four items
// open payment and record screens only for a merchant whose open status is
// "1"; two are placeholders that say the feature is under development.
//
// "收款" and "扫码支付" open the card sale and the WeChat collection through
// the collection flow, "余额查询" the balance flow, both made once with the
// screen. Features of a later version (the trade list, withdrawal and
// settings until their classes exist) say so in a toast. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/payment/QVBalanceInquiryFlow.h"
#include "app/payment/QVMakeCollectionsFlow.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/scroll_view.h"

class QVHomeViewController;

// One grid entry: caption, icon resource name, and the action (a name in the
// action table of the target's class; empty for placeholder items).
class QVHomeItem {
 public:
  static std::shared_ptr<QVHomeItem> itemWithTitle(std::string title, std::string icon,
                                                   std::weak_ptr<platform::Object> target, std::string action);
  std::string title;
  std::string icon;
  std::weak_ptr<platform::Object> target;
  std::string action;
};

// One grid cell, loaded from the nib "QVHomeViewCell".
class QVHomeViewCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVHomeViewCell";
  // The platform cell's flag, then the background: white 0.9 when
  // highlighted, 0.95 otherwise.
  void setHighlighted(bool highlighted) override;

  std::shared_ptr<platform::ui::ImageView> iconView() const { return iconView_.lock(); }
  void setIconView(std::weak_ptr<platform::ui::ImageView> v) { iconView_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
  void setTitleLabel(std::weak_ptr<platform::ui::Label> v) { titleLabel_ = std::move(v); }

  KUVARO_CLASS(QVHomeViewCell)

 private:
  std::weak_ptr<platform::ui::ImageView> iconView_;
  std::weak_ptr<platform::ui::Label> titleLabel_;
};

// The data source and delegate of its grid, and (through the grid delegate's
// scroll-view part) the delegate of its header scroll view.
class QVHomeViewController : public QVViewController,
                             public platform::ui::CollectionViewDataSource,
                             public platform::ui::CollectionViewDelegate {
 public:
  static constexpr const char* kNoPermissionText = "你现在的状态无权限使用该功能";
  static constexpr const char* kUnderDevelopmentText = "正在开发中...";
  static constexpr size_t kStatusViewCount = 6;
  static constexpr double kCellHeight = 100, kCellSpacing = 5;

  void configureView() override;
  // True for open status "1"; otherwise the status toast and false.
  bool checkStatusOK();
  // The status number the header shows: the leading digits of the open
  // status, or kStatusViewCount when it is empty.
  static int64_t statusNumber(const std::string& openStatus);

  // Grid actions (the sender is the tapped cell, ignored).
  void didClickMakeCollections(const std::shared_ptr<platform::Object>& sender);
  void didClickBalanceInquiry(const std::shared_ptr<platform::Object>& sender);
  void didClickTransactionManagement(const std::shared_ptr<platform::Object>& sender);
  void didClickAccountPayScane();
  void didClickAccountCenter(const std::shared_ptr<platform::Object>& sender);
  void didClickSettings(const std::shared_ptr<platform::Object>& sender);
  void didClickWithdraw(const std::shared_ptr<platform::Object>& sender);

  const std::vector<std::shared_ptr<QVHomeItem>>& items() const { return items_; }
  // The collection flow, made once in configureView.
  const std::shared_ptr<QVMakeCollectionsFlow>& makeCollectionsFlow() const { return makeCollectionsFlow_; }
  const std::shared_ptr<QVBalanceInquiryFlow>& balanceInquiryFlow() const { return balanceInquiryFlow_; }

  // The grid: the smallest multiple of three cells that holds every item,
  // shown in rows of three.
  int numberOfItems() const;
  int numberOfItems(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItem(platform::ui::CollectionView& grid,
                                                                platform::ui::IndexPath path) override;
  // A third of the grid's width (less its insets and spacing) by kCellHeight.
  platform::ui::Size sizeForItem(platform::ui::CollectionView& grid, platform::ui::IndexPath path) override;
  void didSelectItem(platform::ui::CollectionView& grid, platform::ui::IndexPath path) override;
  // The grid's cell at that index while it is shown, else nullptr.
  std::shared_ptr<QVHomeViewCell> cellAtIndex(int index) const;
  // Header paging (the grid scrolls too and is ignored).
  void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;

  // Outlets.
  std::shared_ptr<platform::ui::Label> tradeAmountLabel() const { return tradeAmountLabel_.lock(); }
  void setTradeAmountLabel(std::weak_ptr<platform::ui::Label> v) { tradeAmountLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> tradeCountLabel() const { return tradeCountLabel_.lock(); }
  void setTradeCountLabel(std::weak_ptr<platform::ui::Label> v) { tradeCountLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::View> statusView(size_t position) const;
  void setStatusView(size_t position, std::weak_ptr<platform::ui::View> v);
  std::shared_ptr<platform::ui::ScrollView> headerScrollView() const { return headerScrollView_.lock(); }
  void setHeaderScrollView(std::weak_ptr<platform::ui::ScrollView> v) { headerScrollView_ = std::move(v); }
  std::shared_ptr<platform::ui::PageControl> headerPageControl() const { return headerPageControl_.lock(); }
  void setHeaderPageControl(std::weak_ptr<platform::ui::PageControl> v) { headerPageControl_ = std::move(v); }
  std::shared_ptr<platform::ui::CollectionView> collectionView() const { return collectionView_.lock(); }
  void setCollectionView(std::weak_ptr<platform::ui::CollectionView> v) { collectionView_ = std::move(v); }

  KUVARO_CLASS(QVHomeViewController)

 private:
  // The screen of that class when it exists in this build, else the toast of
  // a later version.
  template <typename Starter>
  void openOrPlaceholder(const char* className, Starter start);
  std::shared_ptr<platform::ui::NavigationController> navigation() const;

  std::shared_ptr<QVMakeCollectionsFlow> makeCollectionsFlow_;
  std::shared_ptr<QVBalanceInquiryFlow> balanceInquiryFlow_;
  std::vector<std::shared_ptr<QVHomeItem>> items_;
  std::weak_ptr<platform::ui::Label> tradeAmountLabel_, tradeCountLabel_;
  std::weak_ptr<platform::ui::View> statusViews_[kStatusViewCount];
  std::weak_ptr<platform::ui::ScrollView> headerScrollView_;
  std::weak_ptr<platform::ui::PageControl> headerPageControl_;
  std::weak_ptr<platform::ui::CollectionView> collectionView_;
};
