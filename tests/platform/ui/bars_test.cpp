#include "platform/ui/bars.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using BarTest = testing::UiTest;

// Bar items are custom views of known widths and the title is a title view,
// so that the rule is checked apart from text measuring; the last case uses
// a text title far wider than the bar.
TEST_F(BarTest, TitleIsCentredOnTheBarUnlessItWouldOverlapTheItems) {
  const std::string longTitle = "一个比导航栏宽得多的标题一个比导航栏宽得多的标题";
  struct Case {
    const char* what;
    double left, right;  // widths of the one item on each side; 0: none
    std::string text;    // "": a title view 100 points wide
    double titleX, titleWidth;
  } cases[] = {
      {"no items", 0, 0, "", 110, 100},
      {"items of different widths leave it centred", 40, 60, "", 110, 100},
      {"a wide right item pushes it left", 0, 150, "", 54, 100},
      {"a wide left item pushes it right", 150, 0, "", 166, 100},
      {"a text too wide for the room between the items is cut to it", 100, 150, longTitle, 116, 38},
  };
  for (const auto& c : cases) {
    auto bar = std::make_shared<NavigationBar>(Rect{0, 20, 320, 44});
    auto item = std::make_shared<NavigationItem>(c.text);
    if (c.text.empty()) item->setTitleView(View::make({0, 0, 100, 30}));
    if (c.left > 0) item->setLeftBarButtonItem(BarButtonItem::withCustomView(View::make({0, 0, c.left, 30})));
    if (c.right > 0) item->setRightBarButtonItem(BarButtonItem::withCustomView(View::make({0, 0, c.right, 30})));
    bar->setItems({item});
    bar->layoutIfNeeded();
    const Rect title = bar->itemLayout().title;
    EXPECT_DOUBLE_EQ(title.minX(), c.titleX) << c.what;
    EXPECT_DOUBLE_EQ(title.width(), c.titleWidth) << c.what;
    EXPECT_DOUBLE_EQ(title.midY(), 22) << c.what;
    if (auto view = item->titleView()) {
      EXPECT_EQ(view->frame(), title) << c.what;
    }
    if (c.left > 0) {
      EXPECT_DOUBLE_EQ(item->leftBarButtonItem()->customView()->frame().minX(), 8) << c.what;
    }
    if (c.right > 0) {
      EXPECT_DOUBLE_EQ(item->rightBarButtonItem()->customView()->frame().maxX(), 312) << c.what;
    }
  }
}

// A screen may set its bar items after the push (in viewDidLoad): the bar shows
// the top item's new views, and an item below the top changes nothing shown.
TEST_F(BarTest, ItemViewsSetAfterThePushAreShown) {
  auto bar = View::make<NavigationBar>(Rect{0, 20, 320, 44});
  auto below = std::make_shared<NavigationItem>("below");
  auto top = std::make_shared<NavigationItem>("top");
  bar->setItems({below});
  bar->pushItem(top);

  auto help = View::make({0, 0, 22, 22});
  top->setRightBarButtonItem(BarButtonItem::withCustomView(help));
  EXPECT_EQ(help->superview().get(), bar.get());

  auto hidden = View::make({0, 0, 22, 22});
  below->setLeftBarButtonItem(BarButtonItem::withCustomView(hidden));
  EXPECT_EQ(hidden->superview(), nullptr);

  bar->popItem();
  EXPECT_EQ(hidden->superview().get(), bar.get());
  EXPECT_EQ(help->superview(), nullptr);
}

}  // namespace
}  // namespace platform::ui
