#pragma once
// The base of every list screen. The screen fills the table description
// model (QVTag.h) and calls reloadData; the base answers the table from it:
// each cell comes from the nib named by its row's reuse identifier and fills
// itself (prepareWithTag), heights are fixed or measured from the cell or the
// header/footer view, an optional load-more row is added first or last and
// calls loadMore when it comes into view, and reloads wait while the finger
// drags or the table glides so a reply arriving mid-scroll does not make the
// table jump. The table is always answered from a snapshot (innerTags), so a
// screen's half-made changes to tags never reach it. Main thread only.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/QVTag.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/scroll_view.h"

// The base of the app's cells: outlets filled from the cell's nib, and a hook
// through which each cell fills itself from its row description.
class QVTableViewCell : public platform::ui::TableViewCell {
 public:
  using TableViewCell::TableViewCell;

  // Does nothing here; every cell class fills its outlets from the tag's data.
  virtual void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {}
  // Also highlights highlightedImageView.
  void setHighlighted(bool highlighted, bool animated = false) override;

  std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
  std::shared_ptr<platform::ui::Label> subtitleLabel() const { return subtitleLabel_.lock(); }
  std::shared_ptr<platform::ui::ImageView> iconView() const { return iconView_.lock(); }
  std::shared_ptr<platform::ui::ImageView> disclosureView() const { return disclosureView_.lock(); }
  std::shared_ptr<platform::ui::ImageView> highlightedImageView() const { return highlightedImageView_.lock(); }
  void setTitleLabel(std::weak_ptr<platform::ui::Label> v) { titleLabel_ = std::move(v); }
  void setSubtitleLabel(std::weak_ptr<platform::ui::Label> v) { subtitleLabel_ = std::move(v); }
  void setIconView(std::weak_ptr<platform::ui::ImageView> v) { iconView_ = std::move(v); }
  void setDisclosureView(std::weak_ptr<platform::ui::ImageView> v) { disclosureView_ = std::move(v); }
  void setHighlightedImageView(std::weak_ptr<platform::ui::ImageView> v) { highlightedImageView_ = std::move(v); }

  KUVARO_CLASS(QVTableViewCell)

 private:
  std::weak_ptr<platform::ui::Label> titleLabel_, subtitleLabel_;
  std::weak_ptr<platform::ui::ImageView> iconView_, disclosureView_, highlightedImageView_;
};

// The cell of the load-more row: its spinner runs while it is shown.
class QVLoadMoreCell : public QVTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "QVLoadMoreCell";
  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  std::shared_ptr<platform::ui::ActivityIndicatorView> activityIndicator() const { return activityIndicator_.lock(); }
  void setActivityIndicator(std::weak_ptr<platform::ui::ActivityIndicatorView> v) { activityIndicator_ = std::move(v); }
  KUVARO_CLASS(QVLoadMoreCell)

 private:
  std::weak_ptr<platform::ui::ActivityIndicatorView> activityIndicator_;
};

class QVTableViewController : public QVViewController,
                              public platform::ui::TableViewDataSource,
                              public platform::ui::TableViewDelegate {
 public:
  using TableView = platform::ui::TableView;
  using ScrollView = platform::ui::ScrollView;
  using IndexPath = platform::ui::IndexPath;
  using Sections = std::vector<std::shared_ptr<QVSectionTag>>;

  // The tag of the load-more section and of its row.
  static constexpr int64_t kLoadMoreTag = std::numeric_limits<int64_t>::max() - 100;
  // loadMoreCellLocation values; any other value adds no load-more section.
  static constexpr int64_t kLoadMoreAtEnd = 0;
  static constexpr int64_t kLoadMoreAtStart = 1;

  using QVViewController::QVViewController;
  ~QVTableViewController() override;

  // Finds the table when the nib left the outlet unset, and answers it.
  void configureView() override;

  // Rebuilds the model and reloads the table now, or at the end of the drag
  // or glide when delayReloadTable is on.
  virtual void reloadData();
  // Takes the snapshot without asking the table to redraw.
  void reloadDataWithoutUI();
  // Sets the rows of section `section` of tags, adding empty sections (tag 0) up to it.
  void setRowTags(std::vector<std::shared_ptr<QVRowTag>> rows, size_t section);
  std::shared_ptr<QVSectionTag> tagForSection(int64_t section) const;
  // The row of a table index path: with the load-more section shown first,
  // table sections are one past the screen's own.
  std::shared_ptr<QVRowTag> tagForIndexPath(const std::optional<IndexPath>& path) const;
  std::shared_ptr<QVRowTag> tagForSelectedRow() const;
  std::shared_ptr<QVSectionTag> innerTagForSection(int64_t section) const;
  std::shared_ptr<QVRowTag> innerTagForIndexPath(const std::optional<IndexPath>& path) const;

  // Hooks.
  virtual void loadMore() {}
  virtual void onScrollUpWithDirectionChanged(bool directionChanged, bool dragging) {}
  virtual void onScrollDownWithDirectionChanged(bool directionChanged, bool dragging) {}

  std::shared_ptr<TableView> tableView() const { return tableView_.lock(); }
  void setTableView(std::weak_ptr<TableView> t) { tableView_ = std::move(t); }
  const Sections& tags() const { return tags_; }
  void setTags(Sections tags) { tags_ = std::move(tags); }
  const Sections& wrappedTags() const { return wrappedTags_; }
  void setWrappedTags(Sections t) { wrappedTags_ = std::move(t); }
  const Sections& innerTags() const { return innerTags_; }
  void setInnerTags(Sections t) { innerTags_ = std::move(t); }
  bool allowLoadMore() const { return allowLoadMore_; }
  // Switching off drops a trailing load-more section from tags.
  void setAllowLoadMore(bool allow);
  int64_t loadMoreCellLocation() const { return loadMoreCellLocation_; }
  void setLoadMoreCellLocation(int64_t l) { loadMoreCellLocation_ = l; }
  bool loadingMore() const { return loadingMore_; }
  void setLoadingMore(bool l) { loadingMore_ = l; }
  bool allowKeepSelecting() const { return allowKeepSelecting_; }
  void setAllowKeepSelecting(bool k) { allowKeepSelecting_ = k; }
  bool delayReloadTable() const { return delayReloadTable_; }
  void setDelayReloadTable(bool d) { delayReloadTable_ = d; }
  bool needReloadTable() const { return needReloadTable_; }
  void setNeedReloadTable(bool n) { needReloadTable_ = n; }
  bool isDragging() const { return isDragging_; }
  bool isLastActionUp() const { return isLastActionUp_; }
  double lastOffsetY() const { return lastOffsetY_; }
  double delta() const { return delta_; }

  // Table answers.
  int numberOfSections(TableView&) override;
  int numberOfRows(TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(TableView&, IndexPath path) override;
  std::string titleForHeader(TableView&, int section) override;
  std::string titleForFooter(TableView&, int section) override;
  double heightForRow(TableView&, IndexPath path) override;
  double heightForHeader(TableView&, int section) override;
  double heightForFooter(TableView&, int section) override;
  void didSelectRow(TableView&, IndexPath path) override;

  // Scroll tracking.
  void scrollViewDidScroll(ScrollView&) override;
  void scrollViewWillBeginDragging(ScrollView&) override;
  void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(ScrollView&) override;

  KUVARO_CLASS(QVTableViewController)

 private:
  void buildTags();
  void reloadTableNow();
  void checkLoadMore();
  bool showsLoadMoreFirst() const;
  static std::shared_ptr<QVSectionTag> loadMoreSection();

  std::weak_ptr<TableView> tableView_;
  Sections tags_, wrappedTags_, innerTags_;
  bool allowLoadMore_ = false;
  int64_t loadMoreCellLocation_ = kLoadMoreAtEnd;
  bool loadingMore_ = false;
  bool allowKeepSelecting_ = false;
  bool delayReloadTable_ = false;
  bool needReloadTable_ = false;
  bool isDragging_ = false;
  bool isLastActionUp_ = false;
  double lastOffsetY_ = 0;
  double delta_ = 0;
};
