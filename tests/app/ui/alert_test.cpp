/*
 * Covers the block-based alert and action sheet. When a button is tapped, its block runs first and
 * then the delegate set from outside. The alert calls that outside delegate only on its first
 * showing. On the sheet, each block is stored under the index that addButtonWithTitle returned,
 * and the cancel button has no block.
 */
#include "app/ui/QVBlockAlertView.h"
#include "app_ui_fixture.h"

namespace {

using app_ui_testing::AppUiTest;

// Writes clicks and dismissals into a log the test owns, so their order next to the block can be
// checked.
class RecordingAlertDelegate : public platform::ui::AlertViewDelegate {
 public:
  void clickedButtonAtIndex(platform::ui::AlertView&, int i) override { log.push_back("click " + std::to_string(i)); }
  void didDismiss(platform::ui::AlertView&, int i) override { log.push_back("dismiss " + std::to_string(i)); }
  std::vector<std::string>& log;
  explicit RecordingAlertDelegate(std::vector<std::string>& l) : log(l) {}
};

class RecordingSheetDelegate : public platform::ui::ActionSheetDelegate {
 public:
  void clickedButtonAtIndex(platform::ui::ActionSheet&, int i) override { clicks.push_back(i); }
  std::vector<int> clicks;
};

using AlertTest = AppUiTest;

TEST_F(AlertTest, ButtonBlockRunsBeforeTheOutsideDelegate) {
  std::vector<std::string> log;
  auto delegate = std::make_shared<RecordingAlertDelegate>(log);
  auto alert = std::make_shared<QVBlockAlertView>("版本更新", "发现新版本");
  alert->addButtonWithTitle("退出");
  alert->addButtonWithTitle("更新");
  alert->setBlockForOk([&] { log.push_back("ok block"); });
  // An empty function does not clear the block that is already set.
  alert->setBlockForOk({});  // a null block keeps the one there
  alert->setDelegate(delegate);
  alert->show();
  // Once shown, the alert keeps the outside delegate as otherDelegate and passes taps on to it.
  EXPECT_EQ(alert->otherDelegate(), delegate);
  platform::ui::tapAlertButton(1);
  EXPECT_EQ(log, (std::vector<std::string>{"ok block", "click 1", "dismiss 1"}));

  // Shown again, the alert is already its own delegate: the outside one is
  // no longer called, and the block runs exactly once per tap.
  log.clear();
  alert->show();
  platform::ui::tapAlertButton(1);
  EXPECT_EQ(log, (std::vector<std::string>{"ok block"}));
  log.clear();
  alert->show();
  platform::ui::tapAlertButton(0);  // no block for cancel
  EXPECT_TRUE(log.empty());
}

TEST_F(AlertTest, SheetBlocksGetTheSheetAndIndex) {
  auto other = std::make_shared<RecordingSheetDelegate>();
  auto sheet = std::make_shared<QVBlockActionSheet>("选择读卡器");
  std::vector<int> picked;
  for (const char* name : {"M35-1", "M35-2"}) {
    int index = sheet->addButtonWithTitle(name);
    // Each block captures picked by reference and gets the sheet and the tapped index.
    sheet->setBlock([&picked](QVBlockActionSheet&, int i) { picked.push_back(i); }, index);
  }
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  sheet->setDelegate(other);
  sheet->showInView(nullptr);
  platform::ui::tapAlertButton(1);
  EXPECT_EQ(picked, std::vector<int>{1});
  // The outside delegate still hears the same tap after the block ran.
  EXPECT_EQ(other->clicks, std::vector<int>{1});
  sheet->showFromTabBar(nullptr);
  // Index 2 is the cancel button, which has no block, so picked stays the same.
  platform::ui::tapAlertButton(2);
  EXPECT_EQ(picked, std::vector<int>{1});
}

}  // namespace
