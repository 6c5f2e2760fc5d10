/*
 * Lists four reader maintenance rows and searches for a card reader. A search tries the ME-series
 * connection first. Depending on the returned name, it then opens an AC000 reader through the
 * Ostrel route, reports an ME success, stays silent on a cancelled choice, or falls back to
 * ZiriZav. A selected row runs the matching load on a connected ME reader, one load at a time, and
 * toasts that row's result text. Successful ME and ZiriZav connections report device type 0 or 1
 * to the installed sink.
 */
#include "app/payment/QVSettingsViewController.h"

#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVWPADeviceManager.h"
#include "app/ui/QVTag.h"
#include "app/ui/QVToast.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVSettingsCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVSettingsViewController, QVTableViewController)

namespace {

const bool kSettingsViewControllerRegistered = [] {
  platform::ui::registerAction("didClickSearch:", &QVSettingsViewController::didClickSearch);
  return true;
}();

// One sink serves the whole process; until setDeviceTypeSink is called, setDeviceType does
// nothing.
QVSettingsViewController::DeviceTypeSink& deviceTypeSink() {
  static QVSettingsViewController::DeviceTypeSink sink;
  return sink;
}

void setDeviceType(int32_t type) {
  if (deviceTypeSink()) deviceTypeSink()(type);
}

struct RowText {
  const char* title;
  const char* success;
  const char* failure;
};
// Indexed by row tag minus one: tag 1 is the IC public-key download and tag 4 the working-key
// update.
constexpr RowText kRows[] = {
    {"IC卡下载公钥", "更新IC卡公钥成功", "更新IC卡公钥失败"},
    {"IC卡下载参数", "更新IC卡参数成功", "更新IC卡参数失败"},
    {"更新主密钥", "更新主密钥成功", "更新主密钥失败"},
    {"更新工作密钥", "更新工作密钥成功", "更新工作密钥失败"},
};

// An error with no description, or no error at all, falls back to the localized
// device_not_connected text.
std::string errorText(const std::optional<platform::Error>& error) {
  if (error && !error->localizedDescription().empty()) return error->localizedDescription();
  return platform::Bundle::main()->localizedString("device_not_connected", "InfoPlist");
}

}  // namespace

void QVSettingsCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  if (auto label = titleLabel()) label->setText(tag ? tag->data.asString() : "");
}

void QVSettingsViewController::setDeviceTypeSink(DeviceTypeSink sink) { deviceTypeSink() = std::move(sink); }

void QVSettingsViewController::configureView() {
  QVTableViewController::configureView();
  std::vector<std::shared_ptr<QVRowTag>> rows;
  for (int64_t tag = 1; tag <= 4; ++tag) {
    rows.push_back(QVRowTag::rowTagWithTag(tag, platform::Value(kRows[tag - 1].title), kRowHeight,
                                           QVSettingsCell::kReuseIdentifier));
  }
  setRowTags(std::move(rows), 0);
  reloadData();
}

void QVSettingsViewController::viewWillDisappear(bool animated) {
  QVTableViewController::viewWillDisappear(animated);
  // Every name the ZiriZav manager links, by its own rule.
  if (QVWPADeviceManager::isPeripheralKnown(name_)) QVSwipeCardReaders::shared()->disconnectZiriZav();
}

void QVSettingsViewController::didClickSearch(const std::shared_ptr<Object>&) {
  QVToast::showLoadingToastWithText("正在搜索设备...");
  std::weak_ptr<QVSettingsViewController> weak = selfAs<QVSettingsViewController>();
  QVSwipeCardReaders::shared()->connectME([weak](bool success, std::optional<platform::Error> error,
                                                 std::string name, std::string uuid) {
    // The loading toast is hidden before the self check, so it goes away even if the screen has
    // been released.
    QVToast::hideLoadingToast();
    auto self = weak.lock();
    if (!self) return;
    // name_ is stored even when empty, for viewWillDisappear's disconnect check.
    self->name_ = name;
    if (QVStringOrZero(name).find("AC000") != std::string::npos) {
      // One listener is made per screen and reused by later searches.
      if (!self->ostrelListener_) self->ostrelListener_ = std::make_shared<QVOstrelListener>();
      QVToast::showLoadingToastWithText("设备连接中");
      QVSwipeCardReaders::shared()->openOstrel(uuid, kOpenTimeoutMs, self->ostrelListener_, [](int result) {
        QVToast::hideLoadingToast();
        QVToast::showWithText(result != 0 ? "设备连接失败，请重新连接" : kConnectedText);
      });
      return;
    }
    if (success) {
      QVToast::showWithText(kConnectedText);
      setDeviceType(0);
      return;
    }
    if (name.empty()) {
      // The merchant cancelled the reader choice: nothing to say.
      if (!QVSwipeCardReaders::choiceCancelled(error)) QVToast::showWithText(errorText(error));
      return;
    }
    self->connectZiriZav(name, uuid);
  });
}

void QVSettingsViewController::connectZiriZav(const std::string& name, const std::string& uuid) {
  QVSwipeCardReaders::shared()->connectZiriZav(name, uuid, [](bool success, std::optional<platform::Error> error) {
    if (success) {
      QVToast::showWithText(kConnectedText);
      setDeviceType(1);
    } else {
      QVToast::showWithText(errorText(error));
    }
  });
}

void QVSettingsViewController::didSelectRow(TableView& table, IndexPath path) {
  QVTableViewController::didSelectRow(table, path);
  auto row = tagForIndexPath(path);
  // Only rows 1 to 4 start a load, and loading_ blocks a second load until the first completes.
  if (!row || row->tag < 1 || row->tag > 4 || loading_) return;
  auto readers = QVSwipeCardReaders::shared();
  if (!readers->isMEConnected()) {
    QVToast::showWithText(kConnectFirstText);
    return;
  }
  loading_ = true;
  QVToast::showLoadingToast();
  const RowText texts = kRows[row->tag - 1];
  std::weak_ptr<QVSettingsViewController> weak = selfAs<QVSettingsViewController>();
  // The row tag is passed as the KeyLoad value. texts is copied into the completion, so the toast
  // needs nothing from the screen.
  readers->loadME(static_cast<QVSwipeCardReaders::KeyLoad>(row->tag), [weak, texts](bool ok) {
    if (auto self = weak.lock()) self->loading_ = false;
    QVToast::hideLoadingToast();
    QVToast::showWithText(ok ? texts.success : texts.failure);
  });
}
