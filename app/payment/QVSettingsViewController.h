#pragma once
// The reader settings behind the home grid's "设置": search and connect a
// reader of any family, and, with an ME-series reader connected, download the
// EMV CA public keys, the application parameters, the master key and the
// work keys and load them into the reader. Main thread; the readers answer
// through the asynchronous contract, so the screen never blocks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/QVTableViewController.h"

class QVOstrelListener;

// One row: its title.
class QVSettingsCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVSettingsCell";
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVSettingsCell)
};

class QVSettingsViewController : public QVTableViewController {
 public:
  static constexpr double kRowHeight = 60;
  static constexpr int kOpenTimeoutMs = 30000;
  static constexpr const char* kConnectedText = "设备已连接";
  static constexpr const char* kConnectFirstText = "请先打开蓝牙并连接到读卡器";

  // The kind of reader the app uses from now on: 0 ME-series, 1 ZiriZav.
  // The application sets where it keeps it (its delegate's deviceType).
  using DeviceTypeSink = std::function<void(int32_t)>;
  static void setDeviceTypeSink(DeviceTypeSink sink);

  void configureView() override;
  void viewWillDisappear(bool animated) override;
  void didSelectRow(TableView& table, IndexPath path) override;

  // Searches and connects a reader of any family.
  void didClickSearch(const std::shared_ptr<Object>& sender);

  const std::string& deviceName() const { return name_; }
  // A row's download and load is under way: another row tap is ignored
  // until it ends.
  bool isLoading() const { return loading_; }

  KUVARO_CLASS(QVSettingsViewController)

 private:
  void connectZiriZav(const std::string& name, const std::string& uuid);

  std::string name_;
  bool loading_ = false;
  // Hears the Ostrel stack's reports while it holds a reader it opened, and
  // answers each with nothing.
  std::shared_ptr<QVOstrelListener> ostrelListener_;
};
