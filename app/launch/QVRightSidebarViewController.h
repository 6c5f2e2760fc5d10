#pragma once
// The menu the root container slides in beside the home screen: three
// information pages, each opened in the root container's side position.
// Main thread only.

#include <memory>

#include "app/ui/QVTableViewController.h"

class QVRightSidebarCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVRightSidebarCell";
  // Title and icon from the row data's "title" and "icon".
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVRightSidebarCell)
};

class QVRightSidebarViewController : public QVTableViewController {
 public:
  static constexpr int64_t kAboutTag = 1;
  static constexpr int64_t kHelpTag = 2;
  static constexpr int64_t kInfoTag = 3;
  static constexpr double kRowHeight = 64;

  void configureView() override;
  void didSelectRow(TableView& table, IndexPath path) override;

  KUVARO_CLASS(QVRightSidebarViewController)
};
