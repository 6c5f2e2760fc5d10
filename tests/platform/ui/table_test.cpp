/*
 * Drives a 320 by 220 table from one object that is both its data source and its delegate. The
 * tests check visible rows per offset, cell reuse, row geometry, tap versus code selection, and
 * drag callbacks. SetUp reloads data, so each test starts with the first five cells already made.
 * Rows counts cells made, scroll callbacks and selections for the tests to read back.
 */
#include "platform/ui/input.h"
#include "platform/ui/scroll_view.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using testing::UiTest;

// 3 sections × 10 rows of 44 points, the middle section 60-point rows.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  int numberOfSections(TableView&) override { return 3; }
  int numberOfRows(TableView&, int) override { return 10; }
  // A new cell is built only when none is queued, so made counts real creations.
  std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath p) override {
    auto cell = t.dequeueReusableCell("row");
    if (!cell) {
      ++made;
      cell = std::make_shared<TableViewCell>(TableViewCell::Style::defaultStyle, "row");
    }
    cell->textLabel()->setText("r" + p.text());
    return cell;
  }
  std::string titleForHeader(TableView&, int s) override { return s == 1 ? "middle" : ""; }
  // Sections 0 and 2 fall back to 44-point rows; only section 1, the one with a title, gets a
  // 22-point header.
  double heightForRow(TableView&, IndexPath p) override { return p.section == 1 ? 60 : kAutomatic; }
  void didSelectRow(TableView&, IndexPath p) override { selected.push_back(p); }
  void scrollViewDidScroll(ScrollView&) override { ++scrolls; }

  int made = 0;
  int scrolls = 0;
  std::vector<IndexPath> selected;
};

class TableTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    table = std::make_shared<TableView>(Rect{0, 0, 320, 220});
    table->setDataSource(rows);
    table->setDelegate(rows);
    table->reloadData();
  }
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::shared_ptr<TableView> table;
};

TEST_F(TableTest, VisibleRowsFollowTheOffsetAndCellsAreReused) {
  // 220 points show rows 0..4 of section 0 (44 each).
  EXPECT_EQ(table->indexPathsForVisibleRows(),
            (std::vector<IndexPath>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  EXPECT_EQ(rows->made, 5);
  // Section 0 is 440 high, then a 22-point header, then 60-point rows.
  EXPECT_EQ(table->rectForRow({1, 0}), (Rect{0, 462, 320, 60}));
  // 10 × 44, then the header and 10 × 60, then 10 × 44 again.
  EXPECT_EQ(table->contentSize().height, 440 + 22 + 600 + 440);

  // The view now covers 440–660: the header, then section 1 rows starting at 462, 522, 582 and
  // 642.
  table->setContentOffset({0, 440});
  EXPECT_EQ(rows->scrolls, 1);
  EXPECT_EQ(table->indexPathsForVisibleRows(),
            (std::vector<IndexPath>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(rows->made, 5) << "cells that left the view are handed out again";
  // Five cells left the view and four were reused, so one stays queued.
  EXPECT_EQ(table->reusableCellCount("row"), 1u);
  auto cell = table->cellForRow({1, 2});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel()->text(), "r1.2");
  EXPECT_EQ(table->indexPathForCell(cell.get()), (IndexPath{1, 2}));
}

TEST_F(TableTest, TapSelectsThroughTheDelegateAndCodeSelectionDoesNot) {
  auto window = std::make_shared<Window>();
  window->addSubview(table);
  window->makeKeyAndVisible();
  ASSERT_TRUE(tap(table->cellForRow({0, 3})));
  EXPECT_EQ(rows->selected, (std::vector<IndexPath>{{0, 3}}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 3}));
  EXPECT_TRUE(table->cellForRow({0, 3})->isSelected());

  // Selecting in code changes the selection without calling didSelectRow.
  table->selectRow(IndexPath{0, 1});
  EXPECT_EQ(rows->selected.size(), 1u);
  table->deselectRow({0, 1});
  EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableTest, DragEventsReachTheDelegate) {
  struct Events : Rows {
    void scrollViewWillBeginDragging(ScrollView&) override { log += "begin "; }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override { log += decelerate ? "end+glide " : "end "; }
    void scrollViewDidEndDecelerating(ScrollView&) override { log += "stopped"; }
    std::string log;
  };
  auto events = std::make_shared<Events>();
  table->setDelegate(events);
  table->beginDragging();
  EXPECT_TRUE(table->isDragging());
  table->dragBy({0, 100});
  // true keeps the table gliding until endDecelerating, which the log records as stopped.
  table->endDragging(true);
  EXPECT_TRUE(table->isDecelerating());
  table->endDecelerating();
  EXPECT_EQ(events->log, "begin end+glide stopped");
  EXPECT_EQ(table->contentOffset().y, 100);
}

}  // namespace
}  // namespace platform::ui
