/*
 * Builds the share panel's target rows when it wakes from its nib, serves them to the panel's
 * table as fixed-height QVShareViewCell rows, and passes the picked row's tag number to the
 * delegate. Each row carries a dictionary with "title" and "icon" entries, which the cell reads in
 * prepareWithTag.
 */
#include "app/ui/QVShareView.h"

#include "app/ui/QVNibUtil.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::Dictionary;
using platform::Value;

KUVARO_DEFINE_CLASS(QVShareViewCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVShareView, platform::ui::View)

namespace {

// Runs once at static initialization so that nib loading can connect the "delegate" outlet by name
// through setDelegate.
const bool kShareViewRegistered = [] {
  platform::ui::registerOutlet("delegate", &QVShareView::setDelegate);
  return true;
}();

// Packs the title and icon name into the row's dictionary data. The reuse identifier also serves
// as the nib name that cellForRow loads when no cell can be reused.
std::shared_ptr<QVRowTag> target(int64_t tag, const char* title, const char* icon) {
  Dictionary data{{"title", Value(title)}, {"icon", Value(icon)}};
  return QVRowTag::rowTagWithTag(tag, Value(std::move(data)), QVShareView::kRowHeight,
                                 QVShareViewCell::kReuseIdentifier);
}

}  // namespace

// A missing tag or non-dictionary data gives an empty title. An empty icon name sets an empty
// image instead of looking one up by name.
void QVShareViewCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  const Dictionary* data = tag ? tag->data.dictionary() : nullptr;
  if (auto label = titleLabel()) label->setText(data ? data->get("title").asString() : "");
  if (auto icon = iconView()) {
    const std::string name = data ? data->get("icon").asString() : "";
    icon->setImage(name.empty() ? platform::graphics::Image() : platform::ui::imageNamed(name));
    icon->setImageName(name);
  }
}

std::shared_ptr<QVShareView> QVShareView::viewFromNib() { return QVNibUtil::loadMainObject<QVShareView>("QVShareView"); }

void QVShareView::awakeFromNib() {
  platform::assertOnMain();
  View::awakeFromNib();
  // The first argument is the number the delegate receives, and the list order here is the display
  // order.
  tags_ = {
      target(1, "分享至微信好友", "share_weixin"),
      target(2, "分享至新浪微博", "share_weibo"),
      target(3, "分享至腾讯微博", "share_tentbo"),
      target(4, "分享至QQ好友", "share_qq"),
      target(5, "分享至人人网", "share_renren"),
  };
}

int QVShareView::numberOfRows(TableView&, int) { return static_cast<int>(tags_.size()); }

std::shared_ptr<platform::ui::TableViewCell> QVShareView::cellForRow(TableView& table, IndexPath path) {
  // Out-of-range rows give nullptr rather than indexing past tags_.
  if (path.row < 0 || path.row >= static_cast<int>(tags_.size())) return nullptr;
  const auto& tag = tags_[path.row];
  auto cell = table.dequeueReusableCell(tag->reuseIdentifier);
  if (!cell) cell = QVNibUtil::loadMainObject<platform::ui::TableViewCell>(tag->reuseIdentifier);
  // A cell that does not derive from QVTableViewCell is returned without being filled.
  if (auto shareCell = std::dynamic_pointer_cast<QVTableViewCell>(cell)) shareCell->prepareWithTag(tag);
  return cell;
}

void QVShareView::didSelectRow(TableView& table, IndexPath path) {
  // The row is deselected before the range check, so even an out-of-range path is deselected.
  table.deselectRow(path, true);
  if (path.row < 0 || path.row >= static_cast<int>(tags_.size())) return;
  const int64_t type = tags_[path.row]->tag;
  // The delegate is held weakly; if it is gone, the pick is dropped.
  if (auto d = delegate()) d->shareViewDidShareWithType(selfAs<QVShareView>(), type);
}
