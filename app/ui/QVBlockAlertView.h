#pragma once
// An alert and an action sheet that take one callback per button index, so a
// screen handles each answer in place. A delegate set before showing still
// hears every delegate call, after the button's callback.
//
// Buttons are indexed in the order added, the cancel button included.

#include <functional>
#include <map>
#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/bars.h"

class QVBlockAlertView : public platform::ui::AlertView, public platform::ui::AlertViewDelegate {
 public:
  using Block = std::function<void()>;
  static constexpr int kCancelButtonIndex = 0;
  static constexpr int kOkButtonIndex = 1;

  using AlertView::AlertView;

  // A null block leaves an existing one in place.
  void setBlock(Block block, int index);
  Block blockAtButtonIndex(int index) const;
  void setBlockForCancel(Block block) { setBlock(std::move(block), kCancelButtonIndex); }
  Block blockForCancel() const { return blockAtButtonIndex(kCancelButtonIndex); }
  void setBlockForOk(Block block) { setBlock(std::move(block), kOkButtonIndex); }
  Block blockForOk() const { return blockAtButtonIndex(kOkButtonIndex); }
  const std::map<int, Block>& buttonBlocks() const { return blocks_; }
  void setButtonBlocks(std::map<int, Block> blocks) { blocks_ = std::move(blocks); }
  std::shared_ptr<platform::ui::AlertViewDelegate> otherDelegate() const { return other_.lock(); }
  void setOtherDelegate(std::weak_ptr<platform::ui::AlertViewDelegate> d) { other_ = std::move(d); }

  // Moves the current delegate into otherDelegate and becomes its own delegate.
  void show() override;

  void clickedButtonAtIndex(platform::ui::AlertView&, int index) override;
  void willPresent(platform::ui::AlertView&) override;
  void didPresent(platform::ui::AlertView&) override;
  void willDismiss(platform::ui::AlertView&, int index) override;
  void didDismiss(platform::ui::AlertView&, int index) override;
  bool shouldEnableFirstOtherButton(platform::ui::AlertView&) override;

  KUVARO_CLASS(QVBlockAlertView)

 private:
  std::map<int, Block> blocks_;
  std::weak_ptr<platform::ui::AlertViewDelegate> other_;
};

class QVBlockActionSheet : public platform::ui::ActionSheet, public platform::ui::ActionSheetDelegate {
 public:
  using Block = std::function<void(QVBlockActionSheet& sheet, int index)>;

  using ActionSheet::ActionSheet;

  void setBlock(Block block, int index);
  Block blockAtButtonIndex(int index) const;
  const std::map<int, Block>& buttonBlocks() const { return blocks_; }
  void setButtonBlocks(std::map<int, Block> blocks) { blocks_ = std::move(blocks); }
  std::shared_ptr<platform::ui::ActionSheetDelegate> otherDelegate() const { return other_.lock(); }
  void setOtherDelegate(std::weak_ptr<platform::ui::ActionSheetDelegate> d) { other_ = std::move(d); }

  // Moves the current delegate into otherDelegate and becomes its own delegate.
  void prepareForShow();
  // Every form shows the sheet over the key window.
  void showInView(const std::shared_ptr<platform::ui::View>& view) override;
  void showFromTabBar(const std::shared_ptr<platform::ui::TabBar>& tabBar);
  void showFromToolbar(const std::shared_ptr<platform::ui::View>& toolbar);
  void showFromBarButtonItem(const std::shared_ptr<platform::ui::BarButtonItem>& item, bool animated);
  void showFromRect(platform::graphics::Rect rect, const std::shared_ptr<platform::ui::View>& view, bool animated);

  void clickedButtonAtIndex(platform::ui::ActionSheet&, int index) override;
  void willPresent(platform::ui::ActionSheet&) override;
  void didPresent(platform::ui::ActionSheet&) override;
  void willDismiss(platform::ui::ActionSheet&, int index) override;
  void didDismiss(platform::ui::ActionSheet&, int index) override;

  KUVARO_CLASS(QVBlockActionSheet)

 private:
  void showPrepared(const std::shared_ptr<platform::ui::View>& view);
  std::map<int, Block> blocks_;
  std::weak_ptr<platform::ui::ActionSheetDelegate> other_;
};
