/*
 * Implements scrolling and the list and web views built on it. ScrollView treats its bounds origin
 * as the content offset and reports drags, deceleration, paging and zoom to its scroll delegate.
 * TableView and CollectionView work out every row's or item's frame in advance, then on each
 * offset change keep cells only for rows that meet the visible bounds and recycle the rest through
 * a reuse pool; cells route taps back to the enclosing list, which runs the delegate's selection
 * callbacks. WebView builds a page on a later main-queue turn and drops results from loads that a
 * newer load has replaced.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/application.h"

namespace platform::ui {

// These classes are registered under their names, which, as nib.h describes, lets the nib loader
// create them by name.
KUVARO_DEFINE_CLASS(ScrollView, View)
KUVARO_DEFINE_CLASS(TableViewCell, View)
KUVARO_DEFINE_CLASS(TableView, ScrollView)
KUVARO_DEFINE_CLASS(CollectionViewCell, View)
KUVARO_DEFINE_CLASS(CollectionView, ScrollView)
KUVARO_DEFINE_CLASS(WebView, View)

namespace {
// True when the vertical span from top to top plus height overlaps the visible rect; zero-height
// spans never count. E.g. top 40 and height 44 meet visible 0 to 50, because 40 < 50 and 84 > 0.
bool meets(double top, double height, const Rect& visible) {
  return height > 0 && top < visible.maxY() && top + height > visible.minY();
}
}  // namespace

// ---- ScrollView ----

void ScrollView::setContentOffset(Point p, bool animated) {
  // The content offset is the bounds origin; an unchanged offset returns early, so no relayout or
  // delegate callback happens.
  Rect b = bounds();
  if (b.origin == p) return;
  setBounds({p, b.size});
  // Holds a strong reference while offsetChanged and the delegate run, so the view stays alive
  // even if a callback drops its other owners.
  auto keep = selfAs<ScrollView>();
  // offsetChanged lets subclasses lay out newly visible cells before the delegate hears about the
  // scroll.
  offsetChanged();
  if (auto d = scrollDelegate()) d->scrollViewDidScroll(*this);
  // The offset jumps at once even when animated; the animation only delays the end-of-animation
  // callback by 0.3 seconds, and the weak pointer lets that callback skip a view that is already
  // gone.
  if (animated) {
    std::weak_ptr<ScrollView> weak = keep;
    View::animate(0.3, nullptr, [weak](bool) {
      if (auto s = weak.lock())
        if (auto d = s->scrollDelegate()) d->scrollViewDidEndScrollingAnimation(*s);
    });
  }
}

void ScrollView::setZoomScale(double scale, bool) {
  // The upper bound is raised to the minimum when the maximum is lower, so clamp never gets
  // inverted bounds. E.g. min 1 and max 0.5 clamp 3 to 1.
  scale = std::clamp(scale, minZoom_, std::max(minZoom_, maxZoom_));
  if (scale == zoom_) return;
  zoom_ = scale;
  auto keep = selfAs<ScrollView>();
  auto d = scrollDelegate();
  // The zoomed view gets a plain scale transform, which replaces any transform it had.
  if (auto v = d ? d->viewForZooming(*this) : nullptr) v->setTransform(AffineTransform::scaling(scale, scale));
  if (d) d->scrollViewDidZoom(*this);
}

// Unlike setZoomScale, this always reports the end of zooming, with the scale as clamped, even
// when the scale did not change.
void ScrollView::zoomTo(double scale) {
  auto keep = selfAs<ScrollView>();
  setZoomScale(scale);
  if (auto d = scrollDelegate()) {
    auto v = d->viewForZooming(*this);
    d->scrollViewDidEndZooming(*this, v.get(), zoom_);
  }
}

void ScrollView::beginDragging() {
  // When scrolling is off a drag never starts, so dragBy and endDragging do nothing either.
  if (!scrollEnabled_) return;
  auto keep = selfAs<ScrollView>();
  dragging_ = true;
  // A new drag cancels any deceleration in progress.
  decelerating_ = false;
  if (auto d = scrollDelegate()) d->scrollViewWillBeginDragging(*this);
}

// The offset moves by the delta with no clamping to the content size.
void ScrollView::dragBy(Point delta) {
  if (!dragging_) return;
  Point o = contentOffset();
  setContentOffset({o.x + delta.x, o.y + delta.y});
}

void ScrollView::endDragging(bool willDecelerate) {
  if (!dragging_) return;
  auto keep = selfAs<ScrollView>();
  dragging_ = false;
  decelerating_ = willDecelerate;
  if (auto d = scrollDelegate()) d->scrollViewDidEndDragging(*this, willDecelerate);
  // When the scroll will decelerate, the paging snap waits for endDecelerating; otherwise the
  // offset snaps now.
  if (willDecelerate) {
    if (auto d = scrollDelegate()) d->scrollViewWillBeginDecelerating(*this);
  } else if (paging_) {
    Size s = bounds().size;
    Point o = contentOffset();
    // Paging snaps to whole pages of the bounds size, and vertically only when the content is
    // taller than the view. E.g. width 320 and x 500 give 1.5625 pages, which round to 2, so x
    // becomes 640.
    setContentOffset({s.width > 0 ? std::round(o.x / s.width) * s.width : o.x,
                      s.height > 0 && contentSize_.height > s.height ? std::round(o.y / s.height) * s.height : o.y});
  }
}

void ScrollView::endDecelerating() {
  // Only ends a deceleration that endDragging started.
  if (!decelerating_) return;
  auto keep = selfAs<ScrollView>();
  // After deceleration only the horizontal axis snaps; y stays where it stopped.
  if (paging_) {
    Size s = bounds().size;
    Point o = contentOffset();
    setContentOffset({s.width > 0 ? std::round(o.x / s.width) * s.width : o.x, o.y});
  }
  decelerating_ = false;
  if (auto d = scrollDelegate()) d->scrollViewDidEndDecelerating(*this);
}

// ---- TableViewCell ----

TableViewCell::TableViewCell() { build(); }

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  build();
}

// Both constructors build the same tree: a content view the size of the cell, holding the image
// view and both labels. The detail label's font and alignment depend on style_, so style_ must be
// set before this runs.
void TableViewCell::build() {
  setFrame({0, 0, 320, 44});
  setBackgroundColor(Color::white());
  contentView_ = View::make({0, 0, 320, 44});
  contentView_->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
  imageView_ = std::make_shared<ImageView>();
  textLabel_ = std::make_shared<Label>();
  detailTextLabel_ = std::make_shared<Label>();
  // Subtitle style uses a smaller detail font, and value1 right-aligns its detail text.
  detailTextLabel_->setFont(Font(style_ == Style::subtitle ? 12 : 17));
  detailTextLabel_->setTextColor(Color::gray(0.5f));
  if (style_ == Style::value1) detailTextLabel_->setTextAlignment(TextAlignment::right);
  contentView_->addSubview(imageView_);
  contentView_->addSubview(textLabel_);
  contentView_->addSubview(detailTextLabel_);
  addSubview(contentView_);
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
  // The old accessory view is detached here; the new one is added to the cell only in
  // layoutSubviews.
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  setNeedsLayout();
}

// Only records the flag; unlike highlighting, it changes no subview.
void TableViewCell::setSelected(bool s, bool) { selected_ = s; }

void TableViewCell::setHighlighted(bool h, bool) {
  highlighted_ = h;
  // The highlight is passed on to the labels and the image view so that they can show their
  // highlighted state.
  textLabel_->setHighlighted(h);
  detailTextLabel_->setHighlighted(h);
  imageView_->setHighlighted(h);
}

std::shared_ptr<TableView> TableViewCell::tableView() const {
  // Walks up the superview chain, so the cell finds its table even through views in between.
  for (auto v = superview(); v; v = v->superview())
    if (auto t = std::dynamic_pointer_cast<TableView>(v)) return t;
  return nullptr;
}

// A tap selects the row through the table, as a user would; a cell outside a table, or not among
// its visible rows, leaves the tap unhandled.
bool TableViewCell::handleTap(Point) {
  auto table = tableView();
  if (!table) return false;
  auto path = table->indexPathForCell(this);
  if (!path) return false;
  table->userSelectRow(*path);
  return true;
}

void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  // Space kept free at the right: the custom accessory view's width plus 15, else 33 for a
  // built-in accessory type, else 0.
  double accessoryWidth = accessoryView_ ? accessoryView_->bounds().width() + 15
                          : accessory_ != AccessoryType::none ? 33
                                                               : 0;
  if (backgroundView_) {
    // The background view is inserted at index 0, behind the content view, and only if it is not
    // already a subview.
    if (backgroundView_->superview().get() != this) insertSubview(backgroundView_, 0);
    backgroundView_->setFrame(b);
  }
  contentView_->setFrame({0, 0, b.width() - accessoryWidth, b.height()});
  if (accessoryView_) {
    if (accessoryView_->superview().get() != this) addSubview(accessoryView_);
    Rect a = accessoryView_->bounds();
    // A custom accessory view sits 10 points from the right edge, centred vertically.
    accessoryView_->setFrame({b.width() - a.width() - 10, (b.height() - a.height()) / 2, a.width(), a.height()});
  }
  Rect c = contentView_->bounds();
  double x = 15;
  // The image view takes its image's own size and is centred vertically; without an image the text
  // starts 15 from the left. E.g. a 30-point-wide image moves the text to x 60.
  if (!imageView_->image().isEmpty()) {
    Size is = imageView_->image().size();
    imageView_->setFrame({x, (c.height() - is.height) / 2, is.width, is.height});
    x += is.width + 15;
  }
  // Text width never goes below zero, even in a very narrow cell.
  double w = std::max(0.0, c.width() - x - 15);
  // Subtitle style stacks the two labels in halves, and value1 and value2 place them side by side;
  // other styles lay out only the text label and leave the detail label's frame as it is.
  if (style_ == Style::subtitle) {
    textLabel_->setFrame({x, 4, w, c.height() / 2 - 2});
    detailTextLabel_->setFrame({x, c.height() / 2, w, c.height() / 2 - 4});
  } else if (style_ == Style::value1 || style_ == Style::value2) {
    textLabel_->setFrame({x, 0, w / 2, c.height()});
    detailTextLabel_->setFrame({x + w / 2, 0, w / 2, c.height()});
  } else {
    textLabel_->setFrame({x, 0, w, c.height()});
  }
}

// One line per cell: "row", the index path when the table shows the cell, every quoted text found
// under the cell, then markers for a disclosure indicator, a checkmark and selection.
void TableViewCell::describe(ScreenDescription& out) const {
  std::vector<std::string> texts;
  collectTexts(texts);
  auto table = tableView();
  auto path = table ? table->indexPathForCell(this) : std::nullopt;
  std::string line = "row" + (path ? " " + path->text() : std::string()) + ":";
  for (auto& t : texts) line += " " + ui::quoted(t);
  if (accessory_ == AccessoryType::disclosureIndicator) line += " [>]";
  if (accessory_ == AccessoryType::checkmark) line += " [checkmark]";
  if (selected_) line += " [selected]";
  out.add(line);
}

// ---- TableView ----

TableView::TableView() { setBackgroundColor(Color::white()); }

TableView::TableView(Rect frame, Style style) : style_(style) {
  setBackgroundColor(Color::white());
  // Grouped tables give section headers and footers a default height of 10 points.
  if (style == Style::grouped) headerHeight_ = footerHeight_ = 10;
  setFrame(frame);
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> d) {
  delegate_ = d;
  // The same delegate also becomes the scroll delegate, so scroll callbacks reach it too; a
  // delegate that has already expired clears the scroll delegate.
  setScrollDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  if (headerView_) headerView_->removeFromSuperview();
  headerView_ = std::move(v);
  if (headerView_) addSubview(headerView_);
  // Changing the header re-runs layout only after the first load; before that, the first
  // layoutSubviews does the load.
  if (loaded_) reloadData();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
  if (footerView_) footerView_->removeFromSuperview();
  footerView_ = std::move(v);
  if (footerView_) addSubview(footerView_);
  // Same as for the header: the footer's place in the content is set only by the next geometry
  // pass.
  if (loaded_) reloadData();
}

void TableView::registerCell(const std::string& identifier, CellFactory factory) {
  reusable_.registerFactory(identifier, std::move(factory));
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  return reusable_.dequeue(identifier);
}

size_t TableView::reusableCellCount(const std::string& identifier) const {
  return reusable_.waitingCount(identifier);
}

// Recycled cells leave the view tree and lose their selection and highlight, so a dequeued cell
// starts out plain.
void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  cell->setSelected(false);
  cell->setHighlighted(false);
  reusable_.put(cell);
}

// A non-negative asked height wins, zero included; a negative one gives the default height only
// when the section has a view or a title. E.g. asked -1 with a title and default 10 gives 10;
// asked -1 with neither gives 0.
double TableView::resolveHeaderHeight(double asked, bool hasContent, double fallback) const {
  if (asked >= 0) return asked;
  return hasContent ? fallback : 0;
}

// Lays the whole table out as one column from the top: the table header, then for each section its
// header height, each row and its footer height, then the table footer; the final y becomes the
// content height. Section header and footer views are removed and placed again on each call.
void TableView::computeGeometry() {
  for (auto& v : sectionViews_) v->removeFromSuperview();
  sectionViews_.clear();
  sections_.clear();
  auto ds = dataSource();
  auto dg = delegate();
  double y = headerView_ ? headerView_->bounds().height() : 0;
  if (headerView_) headerView_->setFrame({0, 0, bounds().width(), headerView_->bounds().height()});
  // A negative section count from the data source counts as zero, and so does a missing data
  // source.
  int count = ds ? std::max(0, ds->numberOfSections(*this)) : 0;
  for (int s = 0; s < count; ++s) {
    SectionGeometry g;
    g.top = y;
    g.headerTitle = ds->titleForHeader(*this, s);
    g.footerTitle = ds->titleForFooter(*this, s);
    g.headerView = dg ? dg->viewForHeader(*this, s) : nullptr;
    g.footerView = dg ? dg->viewForFooter(*this, s) : nullptr;
    double askedHeader = dg ? dg->heightForHeader(*this, s) : TableViewDelegate::kAutomatic;
    double askedFooter = dg ? dg->heightForFooter(*this, s) : TableViewDelegate::kAutomatic;
    g.headerHeight = resolveHeaderHeight(askedHeader, g.headerView || !g.headerTitle.empty(), headerHeight_);
    g.footerHeight = resolveHeaderHeight(askedFooter, g.footerView || !g.footerTitle.empty(), footerHeight_);
    y += g.headerHeight;
    int rows = std::max(0, ds->numberOfRows(*this, s));
    for (int r = 0; r < rows; ++r) {
      double h = dg ? dg->heightForRow(*this, {s, r}) : TableViewDelegate::kAutomatic;
      // A negative row height, or the automatic height used when there is no delegate, falls back
      // to rowHeight_.
      if (h < 0) h = rowHeight_;
      g.rowTops.push_back(y);
      g.rowHeights.push_back(h);
      y += h;
    }
    y += g.footerHeight;
    sections_.push_back(std::move(g));
  }
  // Section headers and footers: the delegate's views, or labels for titles.
  auto place = [this](std::shared_ptr<View>& view, const std::string& title, double top, double height,
                      const char* role) {
    if (height <= 0) return;
    if (!view && !title.empty()) {
      auto label = std::make_shared<Label>();
      label->setText(title);
      label->setFont(Font(15, true));
      label->setScreenRole(role);
      view = label;
    }
    if (!view) return;
    view->setFrame({0, top, bounds().width(), height});
    addSubview(view);
    sectionViews_.push_back(view);
  };
  for (auto& g : sections_) {
    place(g.headerView, g.headerTitle, g.top, g.headerHeight, "section");
    // The footer starts after the last row, or straight after the header in a section with no
    // rows.
    double footerTop = (g.rowTops.empty() ? g.top + g.headerHeight : g.rowTops.back() + g.rowHeights.back());
    place(g.footerView, g.footerTitle, footerTop, g.footerHeight, "footer");
  }
  if (footerView_) {
    footerView_->setFrame({0, y, bounds().width(), footerView_->bounds().height()});
    y += footerView_->bounds().height();
  }
  setContentSize({bounds().width(), y});
}

void TableView::reloadData() {
  // laying_ refuses re-entry: a reload started while cells are being placed, or during another
  // reload, is dropped.
  if (laying_) return;
  auto keep = selfAs<TableView>();
  laying_ = true;
  loaded_ = true;
  // Every visible cell goes back to the reuse pool before the geometry is rebuilt.
  for (auto& [path, cell] : std::map(visible_)) enqueue(cell);
  visible_.clear();
  computeGeometry();
  // A selection that points past the new section or row counts is dropped.
  if (selected_ && (selected_->section >= numberOfSections() || selected_->row >= numberOfRows(selected_->section)))
    selected_.reset();
  // laying_ is cleared first, or layoutVisibleRows would return at once.
  laying_ = false;
  layoutVisibleRows();
}

// Every batch update reloads the whole table; the paths and the animation flag are not used.
void TableView::reloadSections(const std::vector<int>&, bool) { reloadData(); }
void TableView::reloadRows(const std::vector<IndexPath>&, bool) { reloadData(); }
void TableView::insertRows(const std::vector<IndexPath>&, bool) { reloadData(); }
void TableView::deleteRows(const std::vector<IndexPath>&, bool) { reloadData(); }
void TableView::insertSections(const std::vector<int>&, bool) { reloadData(); }
void TableView::deleteSections(const std::vector<int>&, bool) { reloadData(); }

int TableView::numberOfRows(int section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return static_cast<int>(sections_[section].rowTops.size());
}

Rect TableView::rectForRow(IndexPath p) const {
  // An out-of-range path gives an empty rect; numberOfRows returns 0 for a bad section, which
  // covers that case too.
  if (p.row < 0 || p.row >= numberOfRows(p.section)) return {};
  const auto& g = sections_[p.section];
  return {0, g.rowTops[p.row], bounds().width(), g.rowHeights[p.row]};
}

Rect TableView::rectForHeader(int s) const {
  if (s < 0 || s >= numberOfSections()) return {};
  return {0, sections_[s].top, bounds().width(), sections_[s].headerHeight};
}

Rect TableView::rectForFooter(int s) const {
  if (s < 0 || s >= numberOfSections()) return {};
  Rect sec = rectForSection(s);
  return {0, sec.maxY() - sections_[s].footerHeight, bounds().width(), sections_[s].footerHeight};
}

Rect TableView::rectForSection(int s) const {
  if (s < 0 || s >= numberOfSections()) return {};
  const auto& g = sections_[s];
  double h = g.headerHeight + g.footerHeight;
  for (double r : g.rowHeights) h += r;
  return {0, g.top, bounds().width(), h};
}

// Scans every row in order, and the first rect that contains the point wins.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (int s = 0; s < numberOfSections(); ++s)
    for (int r = 0; r < numberOfRows(s); ++r)
      if (rectForRow({s, r}).contains(p)) return IndexPath{s, r};
  return std::nullopt;
}

void TableView::scrollToRow(IndexPath path, bool animated) {
  Rect r = rectForRow(path);
  if (r.isEmpty()) return;
  // Scrolls until the row's top meets the view's top, clamped between 0 and the content height
  // minus the view height. E.g. content 1000, view 480 and a row at 800 give offset 520.
  double maxY = std::max(0.0, contentSize().height - bounds().height());
  setContentOffset({contentOffset().x, std::clamp(r.origin.y, 0.0, maxY)}, animated);
}

// Rows that meet the current bounds are wanted. Visible cells for any other row are recycled and
// reported as ended, then the data source is asked for cells only for wanted rows that have none
// yet.
void TableView::layoutVisibleRows() {
  if (laying_ || !loaded_) return;
  auto ds = dataSource();
  if (!ds) return;
  laying_ = true;
  auto keep = selfAs<TableView>();
  Rect visible = bounds();
  std::set<IndexPath> wanted;
  for (int s = 0; s < numberOfSections(); ++s) {
    const auto& g = sections_[s];
    for (size_t r = 0; r < g.rowTops.size(); ++r)
      if (meets(g.rowTops[r], g.rowHeights[r], visible)) wanted.insert({s, static_cast<int>(r)});
  }
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    auto cell = it->second;
    auto path = it->first;
    it = visible_.erase(it);
    enqueue(cell);
    if (auto d = delegate()) d->didEndDisplayingCell(*this, *cell, path);
  }
  // Cells are requested in the set's order of index paths.
  for (const auto& path : wanted) {
    if (visible_.count(path)) continue;
    auto cell = ds->cellForRow(*this, path);
    // When the data source gives no cell, the row stays empty and is asked for again on the next
    // pass.
    if (!cell) continue;
    cell->setFrame(rectForRow(path));
    cell->setSelected(selected_ == path);
    if (auto d = delegate()) d->willDisplayCell(*this, *cell, path);
    // Cells go to the back of the subviews, above the background view when there is one, so
    // section labels and header views draw over them.
    insertSubview(cell, backgroundView_ ? 1 : 0);
    cell->layoutIfNeeded();
    visible_[path] = cell;
  }
  laying_ = false;
}

void TableView::offsetChanged() { layoutVisibleRows(); }

void TableView::layoutSubviews() {
  // The first layout pass loads the data; later passes re-place the visible cells, e.g. after a
  // width change, and fill in rows that have become visible.
  if (!loaded_) {
    reloadData();
    return;
  }
  for (auto& [path, cell] : visible_) cell->setFrame(rectForRow(path));
  layoutVisibleRows();
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (auto& [path, cell] : visible_) out.push_back(cell);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (auto& [path, cell] : visible_) out.push_back(path);
  return out;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath path) const {
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  for (auto& [path, c] : visible_)
    if (c.get() == cell) return path;
  return std::nullopt;
}

// Selection set in code: cell flags follow, but no delegate is called; nullopt or an out-of-range
// path leaves nothing selected.
void TableView::selectRow(std::optional<IndexPath> path, bool) {
  if (selected_)
    if (auto c = cellForRow(*selected_)) c->setSelected(false);
  selected_ = path;
  if (path && (path->row >= numberOfRows(path->section) || path->row < 0)) selected_.reset();
  if (selected_)
    if (auto c = cellForRow(*selected_)) c->setSelected(true);
}

void TableView::deselectRow(IndexPath path, bool) {
  if (selected_ != path) return;
  if (auto c = cellForRow(path)) c->setSelected(false);
  selected_.reset();
}

void TableView::userSelectRow(IndexPath path) {
  if (!allowsSelection_ || path.row < 0 || path.row >= numberOfRows(path.section)) return;
  auto keep = selfAs<TableView>();
  auto d = delegate();
  // The delegate's willSelectRow may redirect the selection to another path, or cancel it by
  // returning nullopt.
  auto target = d ? d->willSelectRow(*this, path) : std::optional<IndexPath>(path);
  if (!target) return;
  // The previous selection is deselected and reported only when it differs from the final target.
  if (selected_ && selected_ != target) {
    IndexPath old = *selected_;
    deselectRow(old);
    if (d) d->didDeselectRow(*this, old);
  }
  selectRow(target);
  if (d) d->didSelectRow(*this, *target);
}

// Describes only what is on screen: the table header, section header and footer views, and the
// table footer when they meet the bounds, and rows only when they have a visible cell. Title
// labels made by computeGeometry are described as header and footer views.
void TableView::describe(ScreenDescription& out) const {
  Rect visible = bounds();
  if (headerView_ && meets(0, headerView_->bounds().height(), visible)) headerView_->describeTree(out);
  for (int s = 0; s < numberOfSections(); ++s) {
    const auto& g = sections_[s];
    if (g.headerView && meets(g.top, g.headerHeight, visible)) g.headerView->describeTree(out);
    for (int r = 0; r < numberOfRows(s); ++r)
      if (auto c = cellForRow({s, r})) c->describeTree(out);
    Rect f = rectForFooter(s);
    if (g.footerView && meets(f.origin.y, f.height(), visible)) g.footerView->describeTree(out);
  }
  if (footerView_) {
    Rect f = footerView_->frame();
    if (meets(f.origin.y, f.height(), visible)) footerView_->describeTree(out);
  }
}

// ---- Collection view ----

CollectionViewCell::CollectionViewCell() {
  // The content view stretches with the cell; layoutSubviews also sets it to the cell's bounds.
  contentView_ = View::make();
  contentView_->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
  addSubview(contentView_);
}

// The nearest CollectionView ancestor decides; a cell that is not among its visible cells leaves
// the tap unhandled.
bool CollectionViewCell::handleTap(Point) {
  for (auto v = superview(); v; v = v->superview()) {
    if (auto cv = std::dynamic_pointer_cast<CollectionView>(v)) {
      auto path = cv->indexPathForCell(this);
      if (!path) return false;
      cv->userSelectItem(*path);
      return true;
    }
  }
  return false;
}

void CollectionViewCell::layoutSubviews() { contentView_->setFrame(bounds()); }

void CollectionViewCell::describe(ScreenDescription& out) const {
  std::vector<std::string> texts;
  collectTexts(texts);
  std::string line = "item:";
  for (auto& t : texts) line += " " + ui::quoted(t);
  if (selected_) line += " [selected]";
  out.add(line);
}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> d) {
  delegate_ = d;
  setScrollDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

void CollectionView::registerCell(const std::string& identifier, CellFactory factory) {
  reusable_.registerFactory(identifier, std::move(factory));
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier) {
  return reusable_.dequeue(identifier);
}

int CollectionView::numberOfItems(int section) const {
  return section >= 0 && section < numberOfSections() ? static_cast<int>(frames_[section].size()) : 0;
}

Rect CollectionView::frameForItem(IndexPath p) const {
  if (p.row < 0 || p.row >= numberOfItems(p.section)) return {};
  return frames_[p.section][p.row];
}

void CollectionView::reloadData() {
  // Returns while visible items are being placed, so a reload from inside cellForItem is dropped.
  if (laying_) return;
  auto keep = selfAs<CollectionView>();
  for (auto& [path, cell] : visible_) {
    cell->removeFromSuperview();
    reusable_.put(cell);
  }
  visible_.clear();
  frames_.clear();
  auto ds = dataSource();
  auto dg = delegate();
  double width = bounds().width();
  double y = 0;
  int sections = ds ? std::max(0, ds->numberOfSections(*this)) : 0;
  // Flow layout: items run left to right from the left inset and wrap when the next item would
  // pass the right inset, unless it is the first item on its line. Each line is as tall as its
  // tallest item. E.g. width 320, insets 10, items 100 wide and spacing 10: items go at x 10 and
  // 120, and the third, at 230, would end at 330, past 310, so it wraps.
  for (int s = 0; s < sections; ++s) {
    std::vector<Rect> frames;
    y += sectionInset_.top;
    double x = sectionInset_.left, lineHeight = 0;
    int items = std::max(0, ds->numberOfItems(*this, s));
    for (int i = 0; i < items; ++i) {
      Size sz = dg ? dg->sizeForItem(*this, {s, i}) : Size{};
      // A delegate size with a side of zero or less, or no delegate at all, uses itemSize_.
      if (sz.width <= 0 || sz.height <= 0) sz = itemSize_;
      if (x > sectionInset_.left && x + sz.width > width - sectionInset_.right) {
        y += lineHeight + lineSpacing_;
        x = sectionInset_.left;
        lineHeight = 0;
      }
      frames.push_back({x, y, sz.width, sz.height});
      x += sz.width + itemSpacing_;
      lineHeight = std::max(lineHeight, sz.height);
    }
    // A section ends with its last line and its bottom inset; the next section's top inset is
    // added on top of that.
    y += lineHeight + sectionInset_.bottom;
    frames_.push_back(std::move(frames));
  }
  setContentSize({width, y});
  // A selection past its section's new item count is dropped.
  if (selected_ && selected_->row >= numberOfItems(selected_->section)) selected_.reset();
  layoutVisibleItems();
}

void CollectionView::layoutVisibleItems() {
  auto ds = dataSource();
  if (!ds || laying_) return;
  laying_ = true;
  auto keep = selfAs<CollectionView>();
  Rect visible = bounds();
  std::set<IndexPath> wanted;
  for (int s = 0; s < numberOfSections(); ++s)
    for (int i = 0; i < numberOfItems(s); ++i)
      if (frames_[s][i].intersects(visible)) wanted.insert({s, i});
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    it->second->removeFromSuperview();
    reusable_.put(it->second);
    it = visible_.erase(it);
  }
  for (const auto& path : wanted) {
    if (visible_.count(path)) continue;
    auto cell = ds->cellForItem(*this, path);
    if (!cell) continue;
    cell->setFrame(frameForItem(path));
    cell->setSelected(selected_ == path);
    addSubview(cell);
    cell->layoutIfNeeded();
    visible_[path] = cell;
  }
  laying_ = false;
}

void CollectionView::offsetChanged() { layoutVisibleItems(); }

void CollectionView::layoutSubviews() {
  // Empty frames_ means nothing has been loaded yet, or that there are no sections, in which case
  // every layout pass reloads.
  if (frames_.empty()) {
    reloadData();
  } else {
    layoutVisibleItems();
  }
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
  std::vector<std::shared_ptr<CollectionViewCell>> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(IndexPath path) const {
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* cell) const {
  for (auto& [p, c] : visible_)
    if (c.get() == cell) return p;
  return std::nullopt;
}

// Selection set in code: cell flags follow, but no delegate is called.
void CollectionView::selectItem(std::optional<IndexPath> path) {
  if (selected_)
    if (auto c = cellForItem(*selected_)) c->setSelected(false);
  selected_ = path;
  if (selected_)
    if (auto c = cellForItem(*selected_)) c->setSelected(true);
}

void CollectionView::deselectItem(IndexPath path) {
  if (selected_ != path) return;
  if (auto c = cellForItem(path)) c->setSelected(false);
  selected_.reset();
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
  // At most one path, because only one selection is kept.
  return selected_ ? std::vector<IndexPath>{*selected_} : std::vector<IndexPath>{};
}

void CollectionView::userSelectItem(IndexPath path) {
  if (path.row < 0 || path.row >= numberOfItems(path.section)) return;
  auto keep = selfAs<CollectionView>();
  auto d = delegate();
  // shouldSelectItem can veto the tap; otherwise the old item is deselected and reported before
  // the new one is selected and reported.
  if (d && !d->shouldSelectItem(*this, path)) return;
  if (selected_ && selected_ != path) {
    IndexPath old = *selected_;
    deselectItem(old);
    if (d) d->didDeselectItem(*this, old);
  }
  selectItem(path);
  if (d) d->didSelectItem(*this, path);
}

void CollectionView::describe(ScreenDescription& out) const {
  // Only visible cells are described, in index path order.
  for (auto& [p, c] : visible_) c->describeTree(out);
}

// ---- Web view ----

WebView::WebView() {
  platform::assertOnMain();
  // The page view sits inside a scroll view that resizes with the web view, so a long page scrolls
  // inside it.
  scrollView_ = View::make<ScrollView>();
  scrollView_->setAutoresizingMask(autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
  addSubview(scrollView_);
  pageView_ = View::make<WebPageView>();
  scrollView_->addSubview(pageView_);
}

WebView::WebView(Rect frame) : WebView() {
  setFrame(frame);
  scrollView_->setFrame(bounds());
}

void WebView::start(const std::string& urlForDelegate) {
  auto keep = selfAs<WebView>();
  loading_ = true;
  // Each start bumps loadNumber_; showLater captures that number, so only the newest load's result
  // is shown.
  ++loadNumber_;
  if (auto d = delegate()) d->didStartLoad(*this);
}

namespace {
// A page is loaded from these; any other scheme (tel, sms, mailto, a store
// link) belongs to another app, which the system is asked to open.
bool isPageScheme(const std::string& url) {
  // An address with no colon counts as a page. The scheme is compared without regard to case, e.g.
  // "HTTPS:" is a page scheme.
  const auto colon = url.find(':');
  if (colon == std::string::npos) return true;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about" || scheme == "data";
}

bool isFileURL(const std::string& url) {
  // Looks only at the first five characters, ignoring case.
  if (url.size() < 5) return false;
  std::string scheme = url.substr(0, 5);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "file:";
}
}  // namespace

void WebView::loadRequest(const std::string& url) {
  platform::assertOnMain();
  auto keep = selfAs<WebView>();
  // The delegate can veto the load before any state changes.
  if (auto d = delegate(); d && !d->shouldStartLoad(*this, url)) return;
  url_ = url;
  html_.clear();
  baseURL_.clear();
  // History records every request that the delegate accepts.
  history_.push_back(url);
  // A scheme that belongs to another app is handed to the application to open, and the view still
  // starts a load for it.
  if (!isPageScheme(url)) Application::shared()->openURL(url);
  start(url);
  // Only file: addresses get content from this method; other addresses only start a load here.
  if (!isFileURL(url)) return;
  // Only the app's own files: a file: address that leads out of the
  // resources (by "..", a link or an absolute path) is never read.
  const auto resources = Bundle::main()->resourcePath();
  // The file is read on a later main-queue turn, so the delegate always hears didStartLoad before
  // didFinishLoad or didFailLoad.
  showLater([url, resources](Error& error) -> std::shared_ptr<WebPage> {
    const auto path = fileInsideFolder(url, resources);
    if (!path) {
      // Leaving the resources folder and a missing file fail with different codes, both in the web
      // error domain.
      error = Error::withDescription(std::string(kWebErrorDomain), kWebFileOutsideResources,
                                     "The page is not one of the app's files.");
      return nullptr;
    }
    const auto text = files::readTextFile(*path);
    if (!text) {
      error = Error::withDescription(std::string(kWebErrorDomain), kWebFileNotFound, "The page does not exist.");
      return nullptr;
    }
    return std::make_shared<WebPage>(*text, url, resources);
  });
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  platform::assertOnMain();
  auto keep = selfAs<WebView>();
  // The delegate sees the base address, or about:blank when there is none.
  if (auto d = delegate(); d && !d->shouldStartLoad(*this, baseURL.empty() ? "about:blank" : baseURL)) return;
  html_ = html;
  baseURL_ = baseURL;
  url_.clear();
  // History marks HTML loads with an "html:" prefix in front of the base address.
  history_.push_back("html:" + baseURL);
  start(baseURL);
  const auto resources = Bundle::main()->resourcePath();
  showLater([html, baseURL, resources](Error&) { return std::make_shared<WebPage>(html, baseURL, resources); });
}

// Runs makePage on a later main-queue turn and drops it if the view is gone, no load is in
// progress, or a newer load has started. E.g. two quick loadRequest calls make loads 1 and 2; load
// 1's block then sees loadNumber_ 2 and returns.
void WebView::showLater(std::function<std::shared_ptr<WebPage>(Error&)> makePage) {
  std::weak_ptr<WebView> weak = selfAs<WebView>();
  DispatchQueue::main()->async([weak, load = loadNumber_, makePage = std::move(makePage)] {
    auto self = weak.lock();
    if (!self || !self->loading_ || self->loadNumber_ != load) return;
    Error error;
    auto page = makePage(error);
    if (!page) {
      self->failLoad(error);
      return;
    }
    self->page_ = std::move(page);
    // The page is laid out before the load finishes, so finishLoad gets its real height.
    self->layoutPage();
    self->finishLoad(self->page_->height());
  });
}

void WebView::layoutPage() {
  const Size size = scrollView_->bounds().size;
  pageView_->setPage(page_);
  if (!page_) {
    pageView_->setFrame({});
    return;
  }
  // The page lays itself out for the scroll view's size and returns its height, which becomes both
  // the page view's height and the content height.
  const double height = page_->layout(size.width, size.height);
  pageView_->setFrame({0, 0, size.width, height});
  scrollView_->setContentSize({size.width, height});
}

void WebView::layoutSubviews() {
  // A page follows the view's width (a nib's view takes the screen's after
  // the page was asked for).
  if (page_ && page_->width() != std::lround(scrollView_->bounds().width())) layoutPage();
}

std::string WebView::evaluateJavaScript(const std::string& script) {
  // Scripts are only recorded, and the result is always an empty string.
  scripts_.push_back(script);
  return {};
}

void WebView::finishLoad(double contentHeight) {
  // Ignored unless a load is in progress, so each load finishes or fails at most once.
  if (!loading_) return;
  auto keep = selfAs<WebView>();
  loading_ = false;
  scrollView_->setContentSize({bounds().width(), contentHeight});
  if (auto d = delegate()) d->didFinishLoad(*this);
}

void WebView::failLoad(const Error& error) {
  if (!loading_) return;
  auto keep = selfAs<WebView>();
  loading_ = false;
  if (auto d = delegate()) d->didFailLoad(*this, error);
}

void WebView::describe(ScreenDescription& out) const {
  // The name is the URL, else "html" for a loaded HTML string, else empty; a non-empty page title
  // replaces it.
  std::string name = !url_.empty() ? url_ : (html_.empty() ? "" : "html");
  if (page_ && !page_->title().empty()) name = page_->title();
  out.add("web " + ui::quoted(name));
  if (!page_) return;
  // What a reader sees: the blocks that meet the scrolled-to part of the page.
  const Rect visible = scrollView_->bounds();
  // A block is listed when it overlaps the scroll view's visible bounds vertically.
  for (const auto& block : page_->blocks())
    if (block.frame.maxY() > visible.minY() && block.frame.minY() < visible.maxY())
      out.add("  " + block.tag + " " + ui::quoted(block.text));
}

}  // namespace platform::ui
