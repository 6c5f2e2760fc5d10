/*
 * Implements the list-screen base. The screen's sections (tags) are copied into wrappedTags, with
 * an optional load-more section inserted first or last, and then into innerTags, which every table
 * answer reads. Scroll callbacks track the scroll direction and hold back a table reload while the
 * table is dragged or gliding (needReloadTable), running it when the motion stops. They also watch
 * the first or last visible row and fire loadMore once each time the load-more row comes into
 * view. tagForIndexPath maps table paths back to the screen's own sections, skipping a leading
 * load-more section.
 */
#include "app/ui/QVTableViewController.h"

#include "app/ui/QVNibUtil.h"
#include "platform/ui/nib.h"

using platform::ui::ActivityIndicatorView;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::TableViewCell;

KUVARO_DEFINE_CLASS(QVTableViewCell, platform::ui::TableViewCell)
KUVARO_DEFINE_CLASS(QVLoadMoreCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVTableViewController, QVViewController)

namespace {

// Runs once at static initialization so that nib loading can connect these outlets by name.
const bool kTableViewControllerRegistered = [] {
  platform::ui::registerOutlet("titleLabel", &QVTableViewCell::setTitleLabel);
  platform::ui::registerOutlet("subtitleLabel", &QVTableViewCell::setSubtitleLabel);
  platform::ui::registerOutlet("iconView", &QVTableViewCell::setIconView);
  platform::ui::registerOutlet("disclosureView", &QVTableViewCell::setDisclosureView);
  platform::ui::registerOutlet("highlightedImageView", &QVTableViewCell::setHighlightedImageView);
  platform::ui::registerOutlet("activityIndicator", &QVLoadMoreCell::setActivityIndicator);
  platform::ui::registerOutlet("tableView", &QVTableViewController::setTableView);
  return true;
}();

// Bounds-checked lookup: a negative index, or one at or past the end, gives nullptr (index 3 in a
// list of 3 gives nullptr).
template <typename T>
std::shared_ptr<T> at(const std::vector<std::shared_ptr<T>>& list, int64_t index) {
  return index >= 0 && index < static_cast<int64_t>(list.size()) ? list[index] : nullptr;
}

// Gives nullptr for a missing path, a missing section or an out-of-range row.
std::shared_ptr<QVRowTag> rowIn(const QVTableViewController::Sections& sections,
                                const std::optional<platform::ui::IndexPath>& path) {
  if (!path) return nullptr;
  auto section = at(sections, path->section);
  return section ? at(section->rows, path->row) : nullptr;
}

}  // namespace

// ---- Cells ----

void QVTableViewCell::setHighlighted(bool highlighted, bool animated) {
  TableViewCell::setHighlighted(highlighted, animated);
  if (auto v = highlightedImageView()) v->setHighlighted(highlighted);
}

// The tag is ignored; the spinner starts each time the cell is prepared.
void QVLoadMoreCell::prepareWithTag(const std::shared_ptr<QVRowTag>&) {
  if (auto spinner = activityIndicator()) spinner->startAnimating();
}

// ---- Controller ----

QVTableViewController::~QVTableViewController() {
  // The table holds us weakly; it must not keep asking a dead controller.
  if (auto table = tableView()) {
    table->setDataSource({});
    table->setDelegate({});
  }
}

void QVTableViewController::configureView() {
  QVViewController::configureView();
  // Only the view's direct subviews are searched, and the first TableView found is used.
  if (!tableView()) {
    for (const auto& sub : view()->subviews()) {
      if (auto table = std::dynamic_pointer_cast<TableView>(sub)) {
        tableView_ = table;
        break;
      }
    }
  }
  // This turns deferred reloads on regardless of the field's default of false. A screen that wants
  // immediate reloads must switch it off after this call.
  delayReloadTable_ = true;
  if (auto table = tableView()) {
    auto self = selfAs<QVTableViewController>();
    // The table gets weak pointers, so it does not keep the controller alive.
    table->setDataSource(std::weak_ptr<platform::ui::TableViewDataSource>(self));
    table->setDelegate(std::weak_ptr<platform::ui::TableViewDelegate>(self));
  }
}

std::shared_ptr<QVSectionTag> QVTableViewController::loadMoreSection() {
  // A height taken from the view makes heightForRow measure the loaded load-more cell.
  auto row = QVRowTag::rowTagWithTag(kLoadMoreTag, platform::Value(), QVTag::kHeightFromView,
                                     QVLoadMoreCell::kReuseIdentifier);
  return QVSectionTag::sectionTagWithTag(kLoadMoreTag, {row});
}

void QVTableViewController::buildTags() {
  // Clearing this lets the load-more row fire again after fresh data arrives.
  loadingMore_ = false;
  // Only the list is copied; the section objects themselves are shared with tags.
  wrappedTags_ = tags_;
  if (!allowLoadMore_) return;
  // Any location other than start or end adds no load-more section.
  if (loadMoreCellLocation_ == kLoadMoreAtStart) {
    wrappedTags_.insert(wrappedTags_.begin(), loadMoreSection());
  } else if (loadMoreCellLocation_ == kLoadMoreAtEnd) {
    wrappedTags_.push_back(loadMoreSection());
  }
}

void QVTableViewController::reloadData() {
  buildTags();
  auto table = tableView();
  // The model is rebuilt either way, but innerTags and the table stay as they were until
  // reloadTableNow runs when the drag or glide ends.
  if (delayReloadTable_ && table && (table->isDragging() || table->isDecelerating())) {
    needReloadTable_ = true;
    return;
  }
  reloadTableNow();
}

void QVTableViewController::reloadTableNow() {
  needReloadTable_ = false;
  // The snapshot is swapped in right before the table reloads, so the table's queries see the same
  // data it was told to show.
  innerTags_ = wrappedTags_;
  if (auto table = tableView()) table->reloadData();
}

void QVTableViewController::reloadDataWithoutUI() {
  buildTags();
  // The table is not told; its next query already reads the new snapshot.
  innerTags_ = wrappedTags_;
}

void QVTableViewController::setRowTags(std::vector<std::shared_ptr<QVRowTag>> rows, size_t section) {
  while (tags_.size() <= section) tags_.push_back(QVSectionTag::sectionTagWithTag(0));
  tags_[section]->rows = std::move(rows);
}

std::shared_ptr<QVSectionTag> QVTableViewController::tagForSection(int64_t section) const { return at(tags_, section); }

bool QVTableViewController::showsLoadMoreFirst() const {
  // This checks innerTags, what the table currently shows, not the location setting alone.
  return loadMoreCellLocation_ == kLoadMoreAtStart && !innerTags_.empty() && innerTags_.front()->tag == kLoadMoreTag;
}

std::shared_ptr<QVRowTag> QVTableViewController::tagForIndexPath(const std::optional<IndexPath>& path) const {
  if (!path) return nullptr;
  IndexPath p = *path;
  if (showsLoadMoreFirst()) {
    if (p.section == 0) return nullptr;  // the load-more row is not the screen's
    // For example, table section 1 maps to section 0 of tags.
    --p.section;
  }
  // The lookup uses tags, the screen's own list, not the snapshot the table shows.
  return rowIn(tags_, p);
}

std::shared_ptr<QVRowTag> QVTableViewController::tagForSelectedRow() const {
  auto table = tableView();
  return table ? tagForIndexPath(table->indexPathForSelectedRow()) : nullptr;
}

std::shared_ptr<QVSectionTag> QVTableViewController::innerTagForSection(int64_t section) const {
  return at(innerTags_, section);
}

std::shared_ptr<QVRowTag> QVTableViewController::innerTagForIndexPath(const std::optional<IndexPath>& path) const {
  return rowIn(innerTags_, path);
}

void QVTableViewController::setAllowLoadMore(bool allow) {
  if (allow == allowLoadMore_) return;
  allowLoadMore_ = allow;
  // Only a last section carrying the load-more tag is removed.
  if (!allow && !tags_.empty() && tags_.back()->tag == kLoadMoreTag) tags_.pop_back();
}

// ---- Table answers ----

int QVTableViewController::numberOfSections(TableView&) { return static_cast<int>(innerTags_.size()); }

int QVTableViewController::numberOfRows(TableView&, int section) {
  auto s = innerTagForSection(section);
  return s ? static_cast<int>(s->rows.size()) : 0;
}

std::shared_ptr<TableViewCell> QVTableViewController::cellForRow(TableView& table, IndexPath path) {
  auto row = innerTagForIndexPath(path);
  // A missing row, or one without a reuse identifier, gives nullptr.
  if (!row || row->reuseIdentifier.empty()) return nullptr;
  auto cell = table.dequeueReusableCell(row->reuseIdentifier);
  // When nothing can be reused, QVNibUtil builds the cell from the reuse identifier.
  if (!cell) cell = QVNibUtil::loadObjectWithClass<TableViewCell>(row->reuseIdentifier);
  if (auto qvCell = std::dynamic_pointer_cast<QVTableViewCell>(cell)) qvCell->prepareWithTag(row);
  return cell;
}

std::string QVTableViewController::titleForHeader(TableView&, int section) {
  auto s = innerTagForSection(section);
  // Titles are optional; an absent title gives an empty string.
  return s && s->titleForHeader ? *s->titleForHeader : std::string();
}

std::string QVTableViewController::titleForFooter(TableView&, int section) {
  auto s = innerTagForSection(section);
  return s && s->titleForFooter ? *s->titleForFooter : std::string();
}

double QVTableViewController::heightForRow(TableView& table, IndexPath path) {
  auto row = innerTagForIndexPath(path);
  if (!row) return 0;
  // A fixed height is returned directly. Otherwise a cell is built and prepared just to read its
  // frame height; no cell gives 0.
  if (!QVTag::isHeightFromView(row->height)) return row->height;
  auto cell = cellForRow(table, path);
  return cell ? cell->frame().size.height : 0;
}

double QVTableViewController::heightForHeader(TableView& table, int section) {
  auto s = innerTagForSection(section);
  if (!s) return 0;
  // With no fixed height, the header view's frame height is used; no view gives 0.
  if (!QVTag::isHeightFromView(s->heightForHeader)) return s->heightForHeader;
  auto v = viewForHeader(table, section);
  return v ? v->frame().size.height : 0;
}

double QVTableViewController::heightForFooter(TableView& table, int section) {
  auto s = innerTagForSection(section);
  if (!s) return 0;
  if (!QVTag::isHeightFromView(s->heightForFooter)) return s->heightForFooter;
  auto v = viewForFooter(table, section);
  return v ? v->frame().size.height : 0;
}

void QVTableViewController::didSelectRow(TableView& table, IndexPath path) {
  if (!allowKeepSelecting_) table.deselectRow(path, true);
}

// ---- Scroll tracking ----

void QVTableViewController::scrollViewDidScroll(ScrollView& scrollView) {
  const double y = scrollView.contentOffset().y;
  // A growing offset counts as "up": going from 100 to 130 gives a delta of 30 and calls the up
  // hook, with directionChanged true if the last move was down. A delta of 0 calls no hook and
  // keeps the recorded direction.
  delta_ = y - lastOffsetY_;
  lastOffsetY_ = y;
  if (delta_ > 0) {
    onScrollUpWithDirectionChanged(!isLastActionUp_, isDragging_);
    isLastActionUp_ = true;
  } else if (delta_ < 0) {
    onScrollDownWithDirectionChanged(isLastActionUp_, isDragging_);
    isLastActionUp_ = false;
  }
  // Load-more is checked only for the controller's own table, since other scroll views may report
  // here too.
  if (&scrollView == tableView().get()) checkLoadMore();
}

void QVTableViewController::scrollViewWillBeginDragging(ScrollView&) { isDragging_ = true; }

void QVTableViewController::scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {
  isDragging_ = false;
  // A drag that ends without a glide runs a pending reload now; otherwise the reload waits for the
  // glide to end.
  if (&scrollView == tableView().get() && !willDecelerate && needReloadTable_) reloadTableNow();
}

void QVTableViewController::scrollViewDidEndDecelerating(ScrollView& scrollView) {
  if (&scrollView == tableView().get() && needReloadTable_) reloadTableNow();
}

void QVTableViewController::checkLoadMore() {
  auto table = tableView();
  // Load-more switched off, no table, or an unknown location all clear loadingMore.
  if (!allowLoadMore_ || !table ||
      (loadMoreCellLocation_ != kLoadMoreAtStart && loadMoreCellLocation_ != kLoadMoreAtEnd)) {
    loadingMore_ = false;
    return;
  }
  auto visible = table->indexPathsForVisibleRows();
  std::optional<IndexPath> path;
  // For the start location the first visible row is checked; for the end location, the last.
  if (!visible.empty()) path = loadMoreCellLocation_ == kLoadMoreAtStart ? visible.front() : visible.back();
  auto row = innerTagForIndexPath(path);
  if (row && row->tag == kLoadMoreTag) {
    // loadingMore stays true while the row remains in view, so loadMore fires once per arrival.
    // Leaving view or buildTags resets it.
    if (!loadingMore_) {
      loadingMore_ = true;
      loadMore();
    }
    return;
  }
  loadingMore_ = false;
}
