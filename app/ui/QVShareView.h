#pragma once
// The share panel: five share targets in a table; a pick tells the delegate
// the target's number (1 WeChat friends, 2 Sina Weibo, 3 Tencent Weibo, 4 QQ
// friends, 5 Renren). It shares nothing itself. The targets are built when
// the panel wakes from its nib; a panel made in code lists none. Main thread
// only.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/ui/QVTableViewController.h"
#include "app/ui/QVTag.h"
#include "platform/ui/scroll_view.h"

class QVShareView;

// Optional: the default does nothing.
class QVShareViewDelegate {
 public:
  virtual ~QVShareViewDelegate() = default;
  virtual void shareViewDidShareWithType(const std::shared_ptr<QVShareView>& shareView, int64_t type) {}
};

// One target: its icon and title.
class QVShareViewCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVShareViewCell";
  using QVTableViewCell::QVTableViewCell;
  // The title from the row data's "title", the bundle image named by its "icon".
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVShareViewCell)
};

class QVShareView : public platform::ui::View,
                    public platform::ui::TableViewDataSource,
                    public platform::ui::TableViewDelegate {
 public:
  using TableView = platform::ui::TableView;
  using IndexPath = platform::ui::IndexPath;

  static constexpr double kRowHeight = 44;

  // The panel of the nib "QVShareView"; nullptr when the nib is missing.
  static std::shared_ptr<QVShareView> viewFromNib();

  void awakeFromNib() override;

  const std::vector<std::shared_ptr<QVRowTag>>& tags() const { return tags_; }
  void setTags(std::vector<std::shared_ptr<QVRowTag>> tags) { tags_ = std::move(tags); }
  std::shared_ptr<QVShareViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVShareViewDelegate> d) { delegate_ = std::move(d); }

  int numberOfRows(TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(TableView& table, IndexPath path) override;
  // Deselects the row and reports its target.
  void didSelectRow(TableView& table, IndexPath path) override;

  KUVARO_CLASS(QVShareView)

 private:
  std::vector<std::shared_ptr<QVRowTag>> tags_;
  std::weak_ptr<QVShareViewDelegate> delegate_;
};
