#pragma once
// Scrolling views: the scroll view with its delegate events, the table view
// and its cells (data source, delegate, reuse by identifier, sections,
// visible rows worked out from the content offset and the heights), a
// minimal collection view, and the web view that records what it loads.
//
// Dragging and gliding are driven by input (input.h) or by calling
// beginDragging / dragBy / endDragging / endDecelerating directly; each sends
// the delegate the events a finger would.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/ui/controls.h"
#include "platform/ui/web_page.h"

namespace platform::ui {

struct IndexPath {
  int section = 0;
  int row = 0;  // the item, for collection views
  friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
  std::string text() const { return std::to_string(section) + "." + std::to_string(row); }
};

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewWillBeginDragging(ScrollView&) {}
  virtual void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {}
  virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
  virtual std::shared_ptr<View> viewForZooming(ScrollView&) { return nullptr; }
  virtual void scrollViewDidZoom(ScrollView&) {}
  virtual void scrollViewDidEndZooming(ScrollView&, View* view, double scale) {}
};

class ScrollView : public View {
 public:
  // Scroll views clip their content to their bounds, as on the phone.
  ScrollView() { setClipsToBounds(true); }
  explicit ScrollView(Rect frame) : ScrollView() { setFrame(frame); }

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s) { contentSize_ = s; }
  // The content offset is the bounds' origin: subviews move with it.
  Point contentOffset() const { return bounds().origin; }
  // Tells the delegate (didScroll) when the offset changes; an animated
  // change also reports the end of the scrolling animation on the main loop.
  void setContentOffset(Point p, bool animated = false);
  EdgeInsets contentInset() const { return inset_; }
  void setContentInset(EdgeInsets i) { inset_ = i; }
  EdgeInsets scrollIndicatorInsets() const { return indicatorInset_; }
  void setScrollIndicatorInsets(EdgeInsets i) { indicatorInset_ = i; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e) { scrollEnabled_ = e; }
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p) { paging_ = p; }
  bool bounces() const { return bounces_; }
  void setBounces(bool b) { bounces_ = b; }
  bool showsHorizontalScrollIndicator() const { return showsH_; }
  void setShowsHorizontalScrollIndicator(bool s) { showsH_ = s; }
  bool showsVerticalScrollIndicator() const { return showsV_; }
  void setShowsVerticalScrollIndicator(bool s) { showsV_ = s; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool s) { scrollsToTop_ = s; }

  double zoomScale() const { return zoom_; }
  // Clamped to the minimum and maximum; the delegate hears didZoom.
  void setZoomScale(double scale, bool animated = false);
  double minimumZoomScale() const { return minZoom_; }
  void setMinimumZoomScale(double s) { minZoom_ = s; }
  double maximumZoomScale() const { return maxZoom_; }
  void setMaximumZoomScale(double s) { maxZoom_ = s; }
  // A pinch that ends at `scale` (didZoom, then didEndZooming).
  void zoomTo(double scale);

  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  bool isTracking() const { return dragging_; }

  // A finger: touch down and start dragging, move the content by `delta`
  // (the offset grows by it), lift (with or without a glide), glide ends.
  void beginDragging();
  void dragBy(Point delta);
  void endDragging(bool willDecelerate);
  void endDecelerating();

  std::shared_ptr<ScrollViewDelegate> scrollDelegate() const { return delegate_.lock(); }
  void setScrollDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }

  KUVARO_CLASS(ScrollView)

 protected:
  // Called after the offset changed, before the delegate hears it.
  virtual void offsetChanged() {}

 private:
  Size contentSize_;
  EdgeInsets inset_, indicatorInset_;
  bool scrollEnabled_ = true, paging_ = false, bounces_ = true, showsH_ = true, showsV_ = true,
       scrollsToTop_ = true;
  double zoom_ = 1, minZoom_ = 1, maxZoom_ = 1;
  bool dragging_ = false, decelerating_ = false;
  std::weak_ptr<ScrollViewDelegate> delegate_;
};

class TableView;

class TableViewCell : public View {
 public:
  enum class Style { defaultStyle, value1, value2, subtitle };
  enum class AccessoryType { none, disclosureIndicator, detailDisclosureButton, checkmark };
  enum class SelectionStyle { none, blue, gray, defaultStyle };

  TableViewCell();
  TableViewCell(Style style, std::string reuseIdentifier);

  Style style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
  std::shared_ptr<View> contentView() const { return contentView_; }
  std::shared_ptr<Label> textLabel() const { return textLabel_; }
  std::shared_ptr<Label> detailTextLabel() const { return detailTextLabel_; }
  std::shared_ptr<ImageView> imageView() const { return imageView_; }
  AccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(AccessoryType a) { accessory_ = a; }
  std::shared_ptr<View> accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<View> v);
  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle s) { selectionStyle_ = s; }
  std::shared_ptr<View> backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<View> v);
  std::shared_ptr<View> selectedBackgroundView() const { return selectedBackgroundView_; }
  void setSelectedBackgroundView(std::shared_ptr<View> v) { selectedBackgroundView_ = std::move(v); }

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated = false);
  // Before a reused cell is handed out again.
  virtual void prepareForReuse() {}

  // The table the cell is shown in, if any.
  std::shared_ptr<TableView> tableView() const;

  // A tap selects the cell's row (through the table's delegate).
  bool handleTap(Point windowLocation) override;
  void layoutSubviews() override;
  void describe(ScreenDescription& out) const override;

  KUVARO_CLASS(TableViewCell)

 private:
  void build();
  Style style_ = Style::defaultStyle;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_, detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  AccessoryType accessory_ = AccessoryType::none;
  std::shared_ptr<View> accessoryView_, backgroundView_, selectedBackgroundView_;
  SelectionStyle selectionStyle_ = SelectionStyle::blue;
  bool selected_ = false, highlighted_ = false;
};

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView&, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath path) = 0;
  virtual std::string titleForHeader(TableView&, int section) { return {}; }
  virtual std::string titleForFooter(TableView&, int section) { return {}; }
};

// Heights answer kAutomatic by default: the table's rowHeight, or for headers
// and footers the section height when there is a title or a view, else 0.
class TableViewDelegate : public ScrollViewDelegate {
 public:
  static constexpr double kAutomatic = -1;
  virtual double heightForRow(TableView&, IndexPath) { return kAutomatic; }
  virtual double heightForHeader(TableView&, int section) { return kAutomatic; }
  virtual double heightForFooter(TableView&, int section) { return kAutomatic; }
  virtual std::shared_ptr<View> viewForHeader(TableView&, int section) { return nullptr; }
  virtual std::shared_ptr<View> viewForFooter(TableView&, int section) { return nullptr; }
  virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
  virtual void didEndDisplayingCell(TableView&, TableViewCell&, IndexPath) {}
  // nullopt refuses the selection.
  virtual std::optional<IndexPath> willSelectRow(TableView&, IndexPath path) { return path; }
  virtual void didSelectRow(TableView&, IndexPath) {}
  virtual void didDeselectRow(TableView&, IndexPath) {}
};

namespace detail {

// The cells a table or collection view keeps for reuse, by reuse identifier,
// and the factories that make one when none is waiting.
template <typename Cell>
class CellReusePool {
 public:
  using Factory = std::function<std::shared_ptr<Cell>()>;

  void registerFactory(const std::string& identifier, Factory factory) {
    factories_[identifier] = std::move(factory);
  }

  // A waiting cell, prepared for reuse; else a new one from the registered
  // factory (given the identifier when it has none); else nullptr.
  std::shared_ptr<Cell> dequeue(const std::string& identifier) {
    if (auto it = waiting_.find(identifier); it != waiting_.end() && !it->second.empty()) {
      auto cell = it->second.back();
      it->second.pop_back();
      cell->prepareForReuse();
      return cell;
    }
    auto f = factories_.find(identifier);
    if (f == factories_.end() || !f->second) return nullptr;
    auto cell = f->second();
    if (cell && cell->reuseIdentifier().empty()) cell->setReuseIdentifier(identifier);
    return cell;
  }

  // Keeps `cell` for reuse; one without a reuse identifier is let go.
  void put(const std::shared_ptr<Cell>& cell) {
    if (!cell->reuseIdentifier().empty()) waiting_[cell->reuseIdentifier()].push_back(cell);
  }

  size_t waitingCount(const std::string& identifier) const {
    auto it = waiting_.find(identifier);
    return it == waiting_.end() ? 0 : it->second.size();
  }

 private:
  std::map<std::string, Factory> factories_;
  std::map<std::string, std::vector<std::shared_ptr<Cell>>> waiting_;
};

}  // namespace detail

class TableView : public ScrollView {
 public:
  enum class Style { plain, grouped };
  enum class SeparatorStyle { none, singleLine };
  using CellFactory = std::function<std::shared_ptr<TableViewCell>()>;

  TableView();
  explicit TableView(Rect frame, Style style = Style::plain);

  Style style() const { return style_; }
  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(std::weak_ptr<TableViewDataSource> d) { dataSource_ = std::move(d); }
  std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
  // Also the scroll delegate.
  void setDelegate(std::weak_ptr<TableViewDelegate> d);

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h; }
  double sectionHeaderHeight() const { return headerHeight_; }
  void setSectionHeaderHeight(double h) { headerHeight_ = h; }
  double sectionFooterHeight() const { return footerHeight_; }
  void setSectionFooterHeight(double h) { footerHeight_ = h; }
  SeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(SeparatorStyle s) { separatorStyle_ = s; }
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool a) { allowsSelection_ = a; }
  std::shared_ptr<View> tableHeaderView() const { return headerView_; }
  void setTableHeaderView(std::shared_ptr<View> v);
  std::shared_ptr<View> tableFooterView() const { return footerView_; }
  void setTableFooterView(std::shared_ptr<View> v);
  std::shared_ptr<View> backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<View> v) { backgroundView_ = std::move(v); }

  // Reuse: a registered factory makes a cell when none is waiting.
  void registerCell(const std::string& identifier, CellFactory factory);
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  size_t reusableCellCount(const std::string& identifier) const;

  // Asks the data source and delegate again and lays out the visible rows.
  void reloadData();
  void reloadSections(const std::vector<int>& sections, bool animated = false);
  void reloadRows(const std::vector<IndexPath>& paths, bool animated = false);
  void insertRows(const std::vector<IndexPath>& paths, bool animated = false);
  void deleteRows(const std::vector<IndexPath>& paths, bool animated = false);
  void insertSections(const std::vector<int>& sections, bool animated = false);
  void deleteSections(const std::vector<int>& sections, bool animated = false);
  void beginUpdates() {}
  void endUpdates() { reloadData(); }

  int numberOfSections() const { return static_cast<int>(sections_.size()); }
  int numberOfRows(int section) const;
  Rect rectForRow(IndexPath path) const;
  Rect rectForSection(int section) const;
  Rect rectForHeader(int section) const;
  Rect rectForFooter(int section) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;  // content coordinates
  void scrollToRow(IndexPath path, bool animated = false);

  // Visible rows: those whose rectangles meet the bounds (offset + height).
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::shared_ptr<TableViewCell> cellForRow(IndexPath path) const;  // visible only
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;

  // Selection by code does not tell the delegate; userSelectRow does, as a tap.
  void selectRow(std::optional<IndexPath> path, bool animated = false);
  void deselectRow(IndexPath path, bool animated = false);
  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void userSelectRow(IndexPath path);

  void layoutSubviews() override;
  void describe(ScreenDescription& out) const override;

  KUVARO_CLASS(TableView)

 protected:
  void offsetChanged() override;

 private:
  struct SectionGeometry {
    double top = 0, headerHeight = 0, footerHeight = 0;
    std::vector<double> rowTops, rowHeights;
    std::string headerTitle, footerTitle;
    std::shared_ptr<View> headerView, footerView;
  };
  void computeGeometry();
  void layoutVisibleRows();
  void enqueue(const std::shared_ptr<TableViewCell>& cell);
  double resolveHeaderHeight(double asked, bool hasContent, double fallback) const;

  Style style_ = Style::plain;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> delegate_;
  double rowHeight_ = 44, headerHeight_ = 22, footerHeight_ = 22;
  SeparatorStyle separatorStyle_ = SeparatorStyle::singleLine;
  bool allowsSelection_ = true;
  std::shared_ptr<View> headerView_, footerView_, backgroundView_;
  detail::CellReusePool<TableViewCell> reusable_;
  std::vector<SectionGeometry> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::vector<std::shared_ptr<View>> sectionViews_;  // header/footer views and title labels shown
  std::optional<IndexPath> selected_;
  bool loaded_ = false;
  bool laying_ = false;
};

class CollectionView;

class CollectionViewCell : public View {
 public:
  CollectionViewCell();
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
  std::shared_ptr<View> contentView() const { return contentView_; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  virtual void prepareForReuse() {}
  bool handleTap(Point windowLocation) override;
  void layoutSubviews() override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(CollectionViewCell)

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  bool selected_ = false, highlighted_ = false;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSections(CollectionView&) { return 1; }
  virtual int numberOfItems(CollectionView&, int section) = 0;
  virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, IndexPath path) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  // {0, 0} uses the view's itemSize.
  virtual Size sizeForItem(CollectionView&, IndexPath) { return {}; }
  virtual bool shouldSelectItem(CollectionView&, IndexPath) { return true; }
  virtual void didSelectItem(CollectionView&, IndexPath) {}
  virtual void didDeselectItem(CollectionView&, IndexPath) {}
};

// Items flow left to right in rows, section after section (vertical scrolling).
class CollectionView : public ScrollView {
 public:
  using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;
  using ScrollView::ScrollView;

  std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(std::weak_ptr<CollectionViewDataSource> d) { dataSource_ = std::move(d); }
  std::shared_ptr<CollectionViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<CollectionViewDelegate> d);

  Size itemSize() const { return itemSize_; }
  void setItemSize(Size s) { itemSize_ = s; }
  double minimumLineSpacing() const { return lineSpacing_; }
  void setMinimumLineSpacing(double s) { lineSpacing_ = s; }
  double minimumInteritemSpacing() const { return itemSpacing_; }
  void setMinimumInteritemSpacing(double s) { itemSpacing_ = s; }
  EdgeInsets sectionInset() const { return sectionInset_; }
  void setSectionInset(EdgeInsets i) { sectionInset_ = i; }

  void registerCell(const std::string& identifier, CellFactory factory);
  std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier);

  void reloadData();
  int numberOfSections() const { return static_cast<int>(frames_.size()); }
  int numberOfItems(int section) const;
  Rect frameForItem(IndexPath path) const;
  std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
  std::shared_ptr<CollectionViewCell> cellForItem(IndexPath path) const;
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell* cell) const;
  void selectItem(std::optional<IndexPath> path);
  void deselectItem(IndexPath path);
  std::vector<IndexPath> indexPathsForSelectedItems() const;
  void userSelectItem(IndexPath path);

  void layoutSubviews() override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(CollectionView)

 protected:
  void offsetChanged() override;

 private:
  void layoutVisibleItems();
  std::weak_ptr<CollectionViewDataSource> dataSource_;
  std::weak_ptr<CollectionViewDelegate> delegate_;
  Size itemSize_{50, 50};
  double lineSpacing_ = 10, itemSpacing_ = 10;
  EdgeInsets sectionInset_;
  detail::CellReusePool<CollectionViewCell> reusable_;
  std::vector<std::vector<Rect>> frames_;
  std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
  std::optional<IndexPath> selected_;
  bool laying_ = false;
};

class WebView;

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool shouldStartLoad(WebView&, const std::string& url) { return true; }
  virtual void didStartLoad(WebView&) {}
  virtual void didFinishLoad(WebView&) {}
  virtual void didFailLoad(WebView&, const Error&) {}
};

// Shows HTML pages: a page given as text, or a file: address inside the app's
// resources, is laid out at the view's width and drawn in the scroll view,
// whose content size is the page's; the delegate hears didFinishLoad on the
// main run loop's next pass, never during the call that loads. Nothing is
// fetched from the network: an http(s) address is recorded and stays loading
// (tests, or a front, finish or fail it); an address another app serves (tel,
// sms ...) is handed to the system; a file: address outside the resources
// fails. Main thread only.
class WebView : public View {
 public:
  WebView();
  explicit WebView(Rect frame);

  void loadRequest(const std::string& url);
  void loadHTMLString(const std::string& html, const std::string& baseURL = {});
  const std::string& loadedURL() const { return url_; }
  const std::string& loadedHTML() const { return html_; }
  const std::string& baseURL() const { return baseURL_; }
  const std::vector<std::string>& loadHistory() const { return history_; }  // URLs and "html:" entries
  bool isLoading() const { return loading_; }
  void stopLoading() { loading_ = false; }
  std::string evaluateJavaScript(const std::string& script);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  bool scalesPageToFit() const { return scalesToFit_; }
  void setScalesPageToFit(bool s) { scalesToFit_ = s; }
  std::shared_ptr<ScrollView> scrollView() const { return scrollView_; }
  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<WebViewDelegate> d) { delegate_ = std::move(d); }

  // The page finished with content of this height (the scroll view's
  // content size follows), or failed.
  void finishLoad(double contentHeight);
  void failLoad(const Error& error);

  // The page shown (laid out at the view's width), if any.
  std::shared_ptr<const WebPage> page() const { return page_; }

  void layoutSubviews() override;
  // The page's title (else its address), then the page's text block by block,
  // of the blocks in sight.
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(WebView)

 private:
  void start(const std::string& urlForDelegate);
  // On the main loop's next pass, unless another load or stopLoading came
  // first: the page is laid out and shown and the load finishes (or fails).
  void showLater(std::function<std::shared_ptr<WebPage>(Error&)> makePage);
  void layoutPage();
  std::string url_, html_, baseURL_;
  std::vector<std::string> history_, scripts_;
  bool loading_ = false, scalesToFit_ = false;
  uint64_t loadNumber_ = 0;
  std::shared_ptr<ScrollView> scrollView_;
  std::shared_ptr<WebPageView> pageView_;
  std::shared_ptr<WebPage> page_;
  std::weak_ptr<WebViewDelegate> delegate_;
};

}  // namespace platform::ui
