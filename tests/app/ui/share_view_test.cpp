// The share panel: its five targets from the nib and the pick reported to
// the delegate.

#include "app/ui/QVShareView.h"
#include "app_ui_fixture.h"

namespace {

using app_ui_testing::AppUiTest;
using platform::ui::IndexPath;
using platform::ui::TableView;
using platform::ui::View;

// Records every reported type and the panel it came from.
class Picks : public QVShareViewDelegate {
 public:
  void shareViewDidShareWithType(const std::shared_ptr<QVShareView>& view, int64_t type) override {
    types.push_back(type);
    from = view;
  }
  std::vector<int64_t> types;
  std::shared_ptr<QVShareView> from;
};

// Answers nothing: the default of the protocol.
class Silent : public QVShareViewDelegate {};

class ShareViewTest : public AppUiTest {
 protected:
  // The share icons live in the images resources, so those are copied into the test bundle before
  // any nib loads.
  void setUpBundle() override {
    AppUiTest::setUpBundle();
    copyResources({"images"});
  }

  // The panel from its nib, shown in a window with its rows laid out.
  std::shared_ptr<QVShareView> showPanel() {
    // Returns null if the nib cannot be loaded. The window and table are replaced on each call, so
    // one test may show the panel more than once.
    auto panel = QVShareView::viewFromNib();
    if (!panel) return nullptr;
    window = std::make_shared<platform::ui::Window>();
    window->makeKeyAndVisible();
    window->addSubview(panel);
    // The table is found inside the panel. layoutIfNeeded makes its rows exist, so cellForRow can
    // return them.
    table = find<TableView>(panel);
    if (table) table->layoutIfNeeded();
    return panel;
  }

  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<TableView> table;
};

TEST_F(ShareViewTest, PanelFromItsNibListsTheFiveTargets) {
  auto panel = showPanel();
  ASSERT_TRUE(panel && table);
  struct Row {
    int64_t tag;
    const char* title;
    const char* icon;
  };
  // Tags 1 to 5 follow the nib's row order, each with its title and icon image name.
  const Row rows[] = {{1, "分享至微信好友", "share_weixin"},
                      {2, "分享至新浪微博", "share_weibo"},
                      {3, "分享至腾讯微博", "share_tentbo"},
                      {4, "分享至QQ好友", "share_qq"},
                      {5, "分享至人人网", "share_renren"}};
  ASSERT_EQ(table->numberOfRows(0), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(rows[i].title);
    EXPECT_EQ(panel->tags().at(i)->tag, rows[i].tag);
    auto cell = std::dynamic_pointer_cast<QVShareViewCell>(table->cellForRow({0, i}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(table->rectForRow({0, i}).size.height, 44);
    EXPECT_EQ(cell->titleLabel()->text(), rows[i].title);
    EXPECT_EQ(cell->iconView()->imageName(), rows[i].icon);
    EXPECT_FALSE(cell->iconView()->image().isEmpty()) << "the icon is in the bundle";
  }

  // A panel made in code has no tags from a nib, so it reports zero rows for any table.
  auto bare = View::make<QVShareView>();
  TableView anyTable;
  EXPECT_EQ(bare->numberOfRows(anyTable, 0), 0) << "made in code, the panel lists nothing";
}

TEST_F(ShareViewTest, PickReportsTheTargetAndLeavesNoRowSelected) {
  struct Case {
    const char* what;
    std::shared_ptr<QVShareViewDelegate> delegate;
    std::vector<int64_t> reported;
  };
  auto picks = std::make_shared<Picks>();
  // Tapping the fourth row reports type 4, but only to a delegate that overrides the callback. A
  // silent delegate or no delegate hears nothing.
  const Case cases[] = {{"a delegate that answers", picks, {4}},
                        {"one that does not answer", std::make_shared<Silent>(), {}},
                        {"no delegate", nullptr, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    picks->types.clear();
    auto panel = showPanel();
    ASSERT_TRUE(panel && table);
    panel->setDelegate(c.delegate);
    ASSERT_TRUE(platform::ui::tap(table->cellForRow({0, 3})));
    EXPECT_EQ(picks->types, c.reported);
    if (!c.reported.empty()) {
      EXPECT_EQ(picks->from, panel);
    }
    // In every case the row is deselected after the tap.
    EXPECT_FALSE(table->indexPathForSelectedRow());
  }
}

}  // namespace
