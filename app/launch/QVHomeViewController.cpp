/*
 * Drives the home screen: a header with pages, status views, trade totals, and a three-column grid
 * of feature items. A static initialiser binds the nib's outlet and action names to this
 * controller's setters and handlers. configureView then builds the flows and the items, styles the
 * grid, and fills the labels, status highlight and header page from the current user. A grid
 * selection looks up the item and sends its action name to the item's weak target. An item with no
 * action, or a target that is gone, shows a toast. Most feature handlers first require openStatus
 * "1".
 */
#include "app/launch/QVHomeViewController.h"

#include <cmath>

#include "app/launch/QVAppDelegate.h"
#include "app/merchant/QVMerchantSupport.h"
#include "app/payment/QVSettingsViewController.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVNibUtil.h"
#include "app/ui/QVToast.h"
#include "platform/ui/application.h"
#include "platform/ui/nib.h"

using platform::graphics::Color;
using platform::ui::Label;
using platform::ui::View;

KUVARO_DEFINE_CLASS(QVHomeViewCell, platform::ui::CollectionViewCell)
KUVARO_DEFINE_CLASS(QVHomeViewController, QVViewController)

namespace {


// The status outlets in their fixed order: the position is the status number.
constexpr const char* kStatusOutlets[QVHomeViewController::kStatusViewCount] = {
    "statusShutDownView", "statusNormalView", "statusToAuditView",
    "statusAuditFailView", "statusFreezedView", "statusBindView"};

// Runs once during static initialisation, before any nib is loaded. Outlets and actions are
// matched by these names.
const bool kHomeViewControllerRegistered = [] {
  platform::ui::registerOutlet("iconView", &QVHomeViewCell::setIconView);
  platform::ui::registerOutlet("titleLabel", &QVHomeViewCell::setTitleLabel);
  platform::ui::registerOutlet("tradeAmountLabel", &QVHomeViewController::setTradeAmountLabel);
  platform::ui::registerOutlet("tradeCountLabel", &QVHomeViewController::setTradeCountLabel);
  platform::ui::registerOutlet("headerScrollView", &QVHomeViewController::setHeaderScrollView);
  platform::ui::registerOutlet("headerPageControl", &QVHomeViewController::setHeaderPageControl);
  platform::ui::registerOutlet("collectionView", &QVHomeViewController::setCollectionView);
  for (size_t i = 0; i < QVHomeViewController::kStatusViewCount; ++i) {
    platform::ui::registerOutlet("QVHomeViewController", kStatusOutlets[i],
                                 [i](platform::Object& s, const std::shared_ptr<platform::Object>& d) {
                                   static_cast<QVHomeViewController&>(s).setStatusView(
                                       i, std::dynamic_pointer_cast<View>(d));
                                 });
  }
  platform::ui::registerAction("didClickMakeCollections:", &QVHomeViewController::didClickMakeCollections);
  platform::ui::registerAction("didClickBalanceInquiry:", &QVHomeViewController::didClickBalanceInquiry);
  platform::ui::registerAction("didClickTransactionManagement:",
                               &QVHomeViewController::didClickTransactionManagement);
  platform::ui::registerAction("QVHomeViewController", "didClickAccountPayScane",
                               [](platform::Object& t, const std::shared_ptr<platform::Object>&) {
                                 if (auto* home = dynamic_cast<QVHomeViewController*>(&t))
                                   home->didClickAccountPayScane();
                               });
  platform::ui::registerAction("didClickAccountCenter:", &QVHomeViewController::didClickAccountCenter);
  platform::ui::registerAction("didClickSettings:", &QVHomeViewController::didClickSettings);
  platform::ui::registerAction("didClickWithdraw:", &QVHomeViewController::didClickWithdraw);
  return true;
}();

// Views that can show a highlighted state.
void setHighlightedIfAnswers(View& view, bool highlighted) {
  // The first matching type wins. Views of other types are left as they are.
  if (auto* label = dynamic_cast<Label*>(&view)) label->setHighlighted(highlighted);
  else if (auto* image = dynamic_cast<platform::ui::ImageView*>(&view)) image->setHighlighted(highlighted);
  else if (auto* control = dynamic_cast<platform::ui::Control*>(&view)) control->setHighlighted(highlighted);
  else if (auto* cell = dynamic_cast<platform::ui::CollectionViewCell*>(&view)) cell->setHighlighted(highlighted);
}

}  // namespace

// ---- item, cell

std::shared_ptr<QVHomeItem> QVHomeItem::itemWithTitle(std::string title, std::string icon,
                                                      std::weak_ptr<platform::Object> target, std::string action) {
  auto item = std::make_shared<QVHomeItem>();
  item->title = std::move(title);
  item->icon = std::move(icon);
  // The target is weak, so items held in items_ do not keep their controller alive.
  item->target = std::move(target);
  item->action = std::move(action);
  return item;
}

void QVHomeViewCell::setHighlighted(bool highlighted) {
  CollectionViewCell::setHighlighted(highlighted);
  // The background is gray 0.9 while highlighted and 0.95 otherwise.
  setBackgroundColor(Color::gray(highlighted ? 0.9f : 0.95f));
}

// ---- home

void QVHomeViewController::configureView() {
  QVViewController::configureView();
  setTitle("Kuvaro");
  setNavbarColor(Color::rgba(0.2f, 0.64f, 0.38f));
  // The bar button holds only a weak reference, so the button does not keep the screen alive.
  std::weak_ptr<QVHomeViewController> weakSelf = selfAs<QVHomeViewController>();
  navigationItem()->setRightBarButtonItem(
      std::make_shared<platform::ui::BarButtonItem>("更多", [weakSelf](platform::ui::BarButtonItem&) {
        if (auto self = weakSelf.lock()) self->rightSidebarButtonDidClick(nullptr);
      }));

  // New flows replace the old ones on every configureView.
  makeCollectionsFlow_ = QVMakeCollectionsFlow::create();
  balanceInquiryFlow_ = QVBalanceInquiryFlow::create();
  // The reader settings tell the application which reader kind is in use.
  QVSettingsViewController::setDeviceTypeSink([](int32_t type) {
    if (auto delegate = QVAppDelegate::sharedDelegate()) delegate->setDeviceType(type);
  });

  std::weak_ptr<platform::Object> self = shared_from_this();
  // Items with an empty action fall through to the under-development toast in didSelectItem.
  items_ = {
      QVHomeItem::itemWithTitle("收款", "home_btn_collection", self, "didClickMakeCollections:"),
      QVHomeItem::itemWithTitle("余额查询", "home_btn_balance", self, "didClickBalanceInquiry:"),
      QVHomeItem::itemWithTitle("交易管理", "home_btn_transaction", self, "didClickTransactionManagement:"),
      QVHomeItem::itemWithTitle("扫码支付", "home_btn_qrscan", self, "didClickAccountPayScane"),
      QVHomeItem::itemWithTitle("账户中心", "home_btn_user", self, "didClickAccountCenter:"),
      QVHomeItem::itemWithTitle("话费充值", "home_btn_charge", self, ""),
      QVHomeItem::itemWithTitle("信用卡还款", "home_btn_card", self, ""),
      QVHomeItem::itemWithTitle("设置", "home_btn_settings", self, "didClickSettings:"),
      QVHomeItem::itemWithTitle("即时提取", "t+0.png", self, "didClickWithdraw:"),
  };

  // The nib makes this screen the grid's data source and delegate and the
  // header's delegate.
  if (auto grid = collectionView()) {
    // Cells come from the nib that bears the reuse identifier.
    grid->registerCell(QVHomeViewCell::kReuseIdentifier, [] {
      return std::static_pointer_cast<platform::ui::CollectionViewCell>(
          QVNibUtil::loadObjectWithClass<QVHomeViewCell>(QVHomeViewCell::kReuseIdentifier));
    });
    grid->setMinimumLineSpacing(kCellSpacing);
    grid->setMinimumInteritemSpacing(kCellSpacing);
    grid->setSectionInset({kCellSpacing, kCellSpacing, kCellSpacing, kCellSpacing});
  }

  auto user = QVAppContext::sharedInstance()->currentUser();
  if (auto label = tradeAmountLabel()) label->setText(user ? user->totalAmount : std::string());
  if (auto label = tradeCountLabel()) label->setText(user ? user->totalCount : std::string());

  // No user or an empty status gives kStatusViewCount. That position matches no view, so nothing
  // is highlighted.
  const int64_t status = statusNumber(user ? user->openStatus : std::string());
  for (size_t i = 0; i < kStatusViewCount; ++i) {
    auto view = statusView(i);
    if (!view) continue;
    for (const auto& sub : view->subviews()) {
      // Label text is set to turn white when highlighted, before the highlight is applied.
      if (auto* label = dynamic_cast<Label*>(sub.get())) label->setHighlightedTextColor(Color::white());
    }
    for (const auto& sub : view->subviews()) setHighlightedIfAnswers(*sub, static_cast<int64_t>(i) == status);
  }
  if (auto pages = headerPageControl()) {
    // Status 1 shows page 0. Any other status shows page 1 and scrolls the header one page width,
    // for example to x = 320 on a 320-wide header.
    pages->setCurrentPage(status == 1 ? 0 : 1);
    const int current = pages->currentPage();
    if (auto header = headerScrollView(); header && current != 0)
      header->setContentOffset({current * header->frame().size.width, header->contentOffset().y});
  }
  if (auto grid = collectionView()) grid->reloadData();
}

int64_t QVHomeViewController::statusNumber(const std::string& openStatus) {
  // Reads the leading digits only. For example, "12x" gives 12, and text that starts with a
  // non-digit gives 0.
  if (openStatus.empty()) return static_cast<int64_t>(kStatusViewCount);
  int64_t value = 0;
  for (char c : openStatus) {
    if (c < '0' || c > '9') break;
    if (value > 1000000) break;  // far past any status; no overflow
    value = value * 10 + (c - '0');
  }
  return value;
}

bool QVHomeViewController::checkStatusOK() {
  auto user = QVAppContext::sharedInstance()->currentUser();
  // Only the exact text "1" passes. With no user, the toast also shows.
  if (user && user->openStatus == "1") return true;
  QVToast::showWithText(kNoPermissionText);
  return false;
}

std::shared_ptr<platform::ui::NavigationController> QVHomeViewController::navigation() const {
  return navigationController();
}

template <typename Starter>
void QVHomeViewController::openOrPlaceholder(const char* className, Starter start) {
  // The screen opens only when its class is registered by name. Otherwise the later-version toast
  // shows.
  if (platform::ui::isRegisteredClass(className)) start(navigation());
  else qv_merchant::showLaterVersionToast();
}

void QVHomeViewController::didClickMakeCollections(const std::shared_ptr<platform::Object>&) {
  if (checkStatusOK()) makeCollectionsFlow_->startWithNavigationController(navigation(), true);
}

void QVHomeViewController::didClickBalanceInquiry(const std::shared_ptr<platform::Object>&) {
  if (checkStatusOK()) balanceInquiryFlow_->startWithNavigationController(navigation(), true);
}

void QVHomeViewController::didClickTransactionManagement(const std::shared_ptr<platform::Object>&) {
  if (!checkStatusOK()) return;
  openOrPlaceholder("QVTradeListViewController",
                    [](const auto& nav) { QVFlowUtil::startTradeListWithNavigationController(nav, true); });
}

void QVHomeViewController::didClickAccountPayScane() {
  if (checkStatusOK()) makeCollectionsFlow_->startWithNavigationControllerForQrScord(navigation(), true);
}

void QVHomeViewController::didClickAccountCenter(const std::shared_ptr<platform::Object>&) {
  // Account center, settings and withdraw skip checkStatusOK.
  QVFlowUtil::startAccountCenterWithNavigationController(navigation(), true);
}

void QVHomeViewController::didClickSettings(const std::shared_ptr<platform::Object>&) {
  openOrPlaceholder("QVSettingsViewController",
                    [](const auto& nav) { QVFlowUtil::startSettingsWithNavigationController(nav, true); });
}

void QVHomeViewController::didClickWithdraw(const std::shared_ptr<platform::Object>&) {
  openOrPlaceholder("QVWithdrawViewController",
                    [](const auto& nav) { QVFlowUtil::startWithdrawWithNavigationController(nav, true); });
}

std::shared_ptr<View> QVHomeViewController::statusView(size_t position) const {
  // Out-of-range positions and views that are gone give nullptr.
  return position < kStatusViewCount ? statusViews_[position].lock() : nullptr;
}

void QVHomeViewController::setStatusView(size_t position, std::weak_ptr<View> v) {
  if (position < kStatusViewCount) statusViews_[position] = std::move(v);
}

int QVHomeViewController::numberOfItems() const {
  const size_t count = items_.size();
  // Rounds up to a multiple of 3 so the last row is full. For example, 9 items give 9 cells and 10
  // items give 12.
  return static_cast<int>((count + 2) / 3 * 3);
}

int QVHomeViewController::numberOfItems(platform::ui::CollectionView&, int) { return numberOfItems(); }

platform::ui::Size QVHomeViewController::sizeForItem(platform::ui::CollectionView& grid, platform::ui::IndexPath) {
  const auto inset = grid.sectionInset();
  // Subtracts both insets and the two gaps between three cells. With a width of 320 and insets and
  // spacing of 1, room is 316 and each cell is 105 wide.
  const double room = grid.bounds().width() - inset.left - inset.right - 2 * grid.minimumInteritemSpacing();
  // Rounded down so that three always fit on a row.
  return {room > 3 ? std::floor(room / 3) : 1, kCellHeight};
}

std::shared_ptr<platform::ui::CollectionViewCell> QVHomeViewController::cellForItem(platform::ui::CollectionView& grid,
                                                                                   platform::ui::IndexPath path) {
  auto cell = std::dynamic_pointer_cast<QVHomeViewCell>(grid.dequeueReusableCell(QVHomeViewCell::kReuseIdentifier));
  // Makes a plain square cell when the grid has none to reuse.
  if (!cell) cell = View::make<QVHomeViewCell>({0, 0, kCellHeight, kCellHeight});
  const int index = path.row;
  const bool inItems = index >= 0 && static_cast<size_t>(index) < items_.size();
  const auto item = inItems ? items_[static_cast<size_t>(index)] : nullptr;
  if (auto label = cell->titleLabel()) label->setText(item ? item->title : std::string());
  if (auto icon = cell->iconView()) {
    icon->setImage(item ? platform::ui::imageNamed(item->icon) : platform::graphics::Image());
    icon->setImageName(item ? item->icon : std::string());
  }
  // Padding cells past the items are blank and not tappable. The highlight is cleared because
  // cells are reused.
  cell->setUserInteractionEnabled(inItems);
  cell->setHighlighted(false);
  return cell;
}

std::shared_ptr<QVHomeViewCell> QVHomeViewController::cellAtIndex(int index) const {
  auto grid = collectionView();
  // Looks only in section 0.
  return grid ? std::dynamic_pointer_cast<QVHomeViewCell>(grid->cellForItem({0, index})) : nullptr;
}

void QVHomeViewController::didSelectItem(platform::ui::CollectionView& grid, platform::ui::IndexPath path) {
  // Deselected at once, with the cell's fade back from its highlight.
  std::weak_ptr<platform::ui::CollectionView> weakGrid =
      std::static_pointer_cast<platform::ui::CollectionView>(grid.shared_from_this());
  if (auto cell = std::dynamic_pointer_cast<QVHomeViewCell>(grid.cellForItem(path))) cell->setHighlighted(true);
  // The grid is captured weakly, so the fade does nothing if the grid is gone by then.
  View::animate(0.25, [weakGrid, path] {
    auto g = weakGrid.lock();
    if (!g) return;
    g->deselectItem(path);
    if (auto cell = std::dynamic_pointer_cast<QVHomeViewCell>(g->cellForItem(path))) cell->setHighlighted(false);
  });
  const int index = path.row;
  // The fade is already scheduled when a padding cell returns here.
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  const auto item = items_[static_cast<size_t>(index)];
  auto target = item->target.lock();
  if (!item->action.empty() && target) {
    // The tapped cell is passed as the sender.
    platform::ui::sendAction(*target, item->action, grid.cellForItem(path));
    return;
  }
  QVToast::showWithText(kUnderDevelopmentText);
}

void QVHomeViewController::scrollViewDidScroll(platform::ui::ScrollView& scrollView) {
  auto header = headerScrollView();
  auto pages = headerPageControl();
  // Only the header's own scrolling updates the page control.
  if (!header || header.get() != &scrollView || !pages) return;
  const double width = header->frame().size.width;
  // A zero width would divide by zero.
  if (width <= 0) return;
  // Rounds to the nearest page. With a width of 320, an offset of 150 gives page 0 and 480 gives
  // page 2.
  pages->setCurrentPage(static_cast<int>(header->contentOffset().x / width + 0.5));
}
