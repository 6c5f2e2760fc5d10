/*
 * Tests QVTableViewController through ListScreen, a screen whose view holds a 320 by 150 table.
 * ListScreen counts loadMore calls and gives section 0 a 30-point footer view. rows() wraps each
 * text in a QVRowTag that uses the TestRowCell nib. setRowTags places those tags per section, and
 * reloadData pushes them into the table. The tests cover a reload deferred during a drag, heights
 * from the cell nib or the footer view, the load-more row at either end, and how section numbers
 * map when it comes first.
 */
#include "app/ui/QVTableViewController.h"
#include "app_ui_fixture.h"

// The cell of the test rows (nib "TestRowCell", 64 points high).
class TestRowCell : public QVTableViewCell {
 public:
  // Shows the tag's data as the title, which is the text describeScreenLines reports for the row.
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override {
    if (auto l = titleLabel()) l->setText(tag->data.asString());
  }
  KUVARO_CLASS(TestRowCell)
};
KUVARO_DEFINE_CLASS(TestRowCell, QVTableViewCell)

namespace {

using app_ui_testing::AppUiTest;
using platform::ui::IndexPath;
using platform::ui::TableView;

class ListScreen : public QVTableViewController {
 public:
  void loadView() override {
    setView(platform::ui::View::make({0, 0, 320, 568}));
    // SetUp expects tableView() to return this subview. Its 150-point height keeps later rows out
    // of view until the offset changes.
    view()->addSubview(std::make_shared<TableView>(platform::graphics::Rect{0, 0, 320, 150}));
  }
  void loadMore() override { ++loads; }
  std::shared_ptr<platform::ui::View> viewForFooter(TableView&, int section) override {
    return section == 0 ? platform::ui::View::make({0, 0, 320, 30}) : nullptr;
  }
  int loads = 0;
};

// Every row gets tag 5, the given height and the TestRowCell nib.
std::vector<std::shared_ptr<QVRowTag>> rows(std::initializer_list<const char*> texts, double height = 44) {
  platform::Array list;
  for (auto* t : texts) list.push_back(t);
  return QVRowTag::rowTagsWithTag(5, list, height, "TestRowCell");
}

class TableTest : public AppUiTest {
 protected:
  void SetUp() override {
    AppUiTest::SetUp();
    app = startApp();
    screen = std::make_shared<ListScreen>();
    app->setRootViewController(screen, false);
    table = screen->tableView();
    ASSERT_TRUE(table);
  }
  std::vector<std::string> shownRows() {
    std::vector<std::string> out;
    for (const auto& l : platform::ui::describeScreenLines().lines)
      if (l.rfind("row", 0) == 0) out.push_back(l);
    return out;
  }
  std::shared_ptr<QVApplication> app;
  std::shared_ptr<ListScreen> screen;
  std::shared_ptr<TableView> table;
};

TEST_F(TableTest, ReloadDuringADragAppearsWhenTheFingerLifts) {
  screen->setRowTags(rows({"一"}), 0);
  screen->reloadData();
  EXPECT_EQ(shownRows(), (std::vector<std::string>{"row 0.0: \"一\""}));

  // While a drag is on, reloadData only sets needReloadTable. The table keeps its old row count
  // until the drag ends with no glide, or until the glide stops.
  table->beginDragging();
  screen->setRowTags(rows({"一", "二"}), 0);
  screen->reloadData();
  EXPECT_TRUE(screen->needReloadTable());
  EXPECT_EQ(table->numberOfRows(0), 1);
  table->endDragging(true);  // a glide follows: still waiting
  EXPECT_EQ(table->numberOfRows(0), 1);
  table->endDecelerating();
  EXPECT_FALSE(screen->needReloadTable());
  EXPECT_EQ(table->numberOfRows(0), 2);
}

TEST_F(TableTest, HeightsComeFromTheCellOrTheFooterViewWhenAskedFor) {
  // kHeightFromView and a negative height both take the 64-point height of the cell nib, while 0
  // gives a zero-height row. Only section 0 has a footer view, 30 high.
  screen->setRowTags(rows({"高"}, QVTag::kHeightFromView), 0);
  screen->setRowTags(rows({"低"}, -2.0000001), 1);
  screen->setRowTags(rows({"零"}, 0), 2);
  screen->reloadData();
  EXPECT_EQ(table->rectForRow({0, 0}).size.height, 64);
  EXPECT_EQ(table->rectForRow({1, 0}).size.height, 64);
  EXPECT_EQ(table->rectForRow({2, 0}).size.height, 0);
  EXPECT_EQ(table->rectForFooter(0).size.height, 30);
  EXPECT_EQ(table->rectForHeader(0).size.height, 0);
  EXPECT_EQ(table->rectForFooter(1).size.height, 0);
}

TEST_F(TableTest, LoadMoreRowAtTheEndCallsLoadMoreEachTimeItComesIntoView) {
  screen->setRowTags(rows({"a", "b"}), 0);
  screen->setRowTags(rows({"c", "d"}), 1);
  screen->setAllowLoadMore(true);
  screen->reloadData();
  // The load-more row adds a third section after the two sections of rows.
  EXPECT_EQ(table->numberOfSections(), 3);

  table->setContentOffset({0, 1});
  EXPECT_EQ(screen->loads, 0);
  // Offset 100 brings the load-more row into view and calls loadMore once. Staying in view at 101
  // adds no call; a second call comes only after the row leaves at 0 and returns.
  table->setContentOffset({0, 100});
  EXPECT_EQ(screen->loads, 1);
  auto cell = std::dynamic_pointer_cast<QVLoadMoreCell>(table->cellForRow({2, 0}));
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->activityIndicator()->isAnimating());
  table->setContentOffset({0, 101});
  EXPECT_EQ(screen->loads, 1);
  table->setContentOffset({0, 0});
  table->setContentOffset({0, 100});
  EXPECT_EQ(screen->loads, 2);
}

TEST_F(TableTest, LoadMoreRowFirstKeepsTheScreensSectionsRight) {
  screen->setRowTags(rows({"a"}), 0);
  screen->setRowTags(rows({"b", "c"}), 1);
  screen->setLoadMoreCellLocation(QVTableViewController::kLoadMoreAtStart);
  screen->setAllowLoadMore(true);
  screen->reloadData();
  EXPECT_EQ(table->numberOfSections(), 3);
  // With load-more first, table section 0 is the load-more row, so table section 1 maps to screen
  // section 0. A row past the end of its section, or no path at all, gives null.
  EXPECT_EQ(screen->innerTagForSection(0)->tag, QVTableViewController::kLoadMoreTag);
  // Table paths map onto the screen's own sections.
  EXPECT_EQ(screen->tagForIndexPath(IndexPath{0, 0}), nullptr);
  EXPECT_EQ(screen->tagForIndexPath(IndexPath{1, 0})->data.asString(), "a");
  EXPECT_EQ(screen->tagForIndexPath(IndexPath{2, 1})->data.asString(), "c");
  EXPECT_EQ(screen->tagForIndexPath(IndexPath{2, 2}), nullptr);
  EXPECT_EQ(screen->tagForIndexPath(std::nullopt), nullptr);
  table->setContentOffset({0, 1});
  EXPECT_EQ(screen->loads, 1) << "the first visible row is the load-more row";
  table->userSelectRow({2, 1});
  EXPECT_FALSE(table->indexPathForSelectedRow()) << "a tapped row is deselected at once";

  screen->setLoadMoreCellLocation(QVTableViewController::kLoadMoreAtEnd);
  screen->setAllowLoadMore(false);
  screen->reloadData();
  // Turning load-more off drops its section, leaving the two sections of rows.
  EXPECT_EQ(table->numberOfSections(), 2);
}

TEST_F(TableTest, SetRowTagsPadsWithEmptySections) {
  // Setting only section 2 pads sections 0 and 1 with empty tags: tag 0, no rows, header height
  // taken from the view. An index past the end or below zero gives null.
  screen->setRowTags(rows({"x"}), 2);
  ASSERT_EQ(screen->tags().size(), 3u);
  EXPECT_EQ(screen->tagForSection(0)->tag, 0);
  EXPECT_TRUE(screen->tagForSection(1)->rows.empty());
  EXPECT_EQ(screen->tagForSection(3), nullptr);
  EXPECT_EQ(screen->tagForSection(-1), nullptr);
  EXPECT_DOUBLE_EQ(screen->tagForSection(0)->heightForHeader, QVTag::kHeightFromView);
}

}  // namespace
