/*
 * Defines the trade detail row cells: the text row puts its row's data text in its title label,
 * and the refund row rounds its button and hands a tap on it to its delegate. A one-time static
 * registration ties the button outlet and the tap action to their names.
 */
#include "app/payment/QVTradeDetailCells.h"

#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVTradeDetailCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVTradeDetailWeChatCancelCell, QVTableViewCell)

namespace {

const bool kTradeDetailCellsRegistered = [] {
  using C = QVTradeDetailWeChatCancelCell;
  platform::ui::registerOutlet("cancelOrderBtnClicked", &C::setCancelOrderBtnClicked);
  platform::ui::registerAction("didTapSignImageView:", &C::didTapSignImageView);
  return true;
}();

}  // namespace

void QVTradeDetailCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  // A null tag leaves the title empty instead of failing.
  if (auto label = titleLabel()) label->setText(tag ? tag->data.asString() : std::string());
}

void QVTradeDetailWeChatCancelCell::prepareWithTag(const std::shared_ptr<QVRowTag>&) {
  if (auto button = cancelOrderBtnClicked()) button->setCornerRadius(kButtonCornerRadius);
  setBorderWidth(0);
}

void QVTradeDetailWeChatCancelCell::didTapSignImageView(const std::shared_ptr<platform::Object>&) {
  if (auto d = delegate()) d->tradeDetailSignCellDidTapImageAboutWeChat(*this);
}
