/*
 * Builds a menu of three rows with fixed tags, each row's data holding a title and an icon name
 * that the cell reads, and maps a selected row's tag to the matching information screen through
 * QVFlowUtil.
 */
#include "app/launch/QVRightSidebarViewController.h"

#include "app/ui/QVFlowUtil.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVRightSidebarCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVRightSidebarViewController, QVTableViewController)

void QVRightSidebarCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  // With no tag or with data that is not a dictionary, the cell keeps whatever it showed before.
  const platform::Dictionary* data = tag ? tag->data.dictionary() : nullptr;
  if (!data) return;
  if (auto label = titleLabel()) label->setText(data->get("title").asString());
  if (auto icon = iconView()) {
    const std::string name = data->get("icon").asString();
    icon->setImage(platform::ui::imageNamed(name));
    icon->setImageName(name);
  }
}

void QVRightSidebarViewController::configureView() {
  QVTableViewController::configureView();
  // Every row shares the same height and cell class; only the tag, title and icon differ.
  auto row = [](int64_t tag, const char* title, const char* icon) {
    return QVRowTag::rowTagWithTag(tag, platform::Dictionary{{"title", title}, {"icon", icon}}, kRowHeight,
                                   QVRightSidebarCell::kReuseIdentifier);
  };
  setRowTags({row(kAboutTag, "关于Orlenta", "sidebar_about"), row(kHelpTag, "帮助中心", "sidebar_help"),
              row(kInfoTag, "版本信息", "sidebar_info")},
             0);
  reloadData();
}

void QVRightSidebarViewController::didSelectRow(TableView& table, IndexPath path) {
  QVTableViewController::didSelectRow(table, path);
  auto tag = tagForIndexPath(path);
  if (!tag) return;
  // Rows with any other tag get nothing beyond the base class's handling.
  switch (tag->tag) {
    case kAboutTag: QVFlowUtil::showAboutViewController(); break;
    case kHelpTag: QVFlowUtil::showHelpViewController(); break;
    case kInfoTag: QVFlowUtil::showInfoViewController(); break;
    default: break;
  }
}
