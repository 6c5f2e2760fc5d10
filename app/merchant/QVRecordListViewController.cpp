/*
 * The shared behaviour of the record lists. A filter panel slides up from below the view, with a
 * date sheet and a type-picker sheet. Pages are loaded through requestPage and accepted through
 * takeReply. The time label shows the chosen date range. startDate_, endDate_ and transStatus_
 * keep the filter between panel openings, and a search reloads from page 1 with them. The hooks it
 * calls but does not define here (requestPage, takeReply, buildTags, reloadSummary, typeTitles,
 * pickerRowOfFilter, panelOverhang) hold each list's own parts.
 */
#include "app/merchant/QVRecordListViewController.h"

#include <algorithm>

#include "app/merchant/QVMerchantSupport.h"
#include "app/model/QVXmlUtil.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/clock.h"
#include "platform/ui/bars.h"
#include "platform/ui/nib.h"

using platform::Value;
using platform::ui::Button;
using platform::ui::View;

// Registered as abstract, because only the concrete lists are created. The outlets and actions
// registered below apply to both of them.
KUVARO_DEFINE_ABSTRACT_CLASS(QVRecordListViewController, QVTableViewController)

namespace {

// Outlets and actions are found through the base class for both lists.
const bool kRecordListViewControllerRegistered = [] {
  using L = QVRecordListViewController;
  using platform::ui::registerAction;
  using platform::ui::registerOutlet;
  registerOutlet("timeLabel", &L::setTimeLabel);
  registerOutlet("searchContainerView", &L::setSearchContainerView);
  registerOutlet("startDateButton", &L::setStartDateButton);
  registerOutlet("endDateButton", &L::setEndDateButton);
  registerOutlet("transTypeButton", &L::setTransTypeButton);
  registerOutlet("datePickerContainerView", &L::setDatePickerContainerView);
  registerOutlet("datePicker", &L::setDatePicker);
  registerOutlet("transTypePickerContainerView", &L::setTransTypePickerContainerView);
  registerOutlet("transTypePicker", &L::setTransTypePicker);
  registerAction("didSearch:", &L::didSearch);
  registerAction("didClickStartDate:", &L::didClickStartDate);
  registerAction("didClickEndDate:", &L::didClickEndDate);
  registerAction("didClickTransType:", &L::didClickTransType);
  registerAction("didCancelDatePicker:", &L::didCancelDatePicker);
  registerAction("didConfirmDatePicker:", &L::didConfirmDatePicker);
  registerAction("didCancelTransType:", &L::didCancelTransType);
  registerAction("didConfirmTransType:", &L::didConfirmTransType);
  registerAction("didClickInnerSearch:", &L::didClickInnerSearch);
  registerAction("didClickInnerBack:", &L::didClickInnerBack);
  return true;
}();

}  // namespace

// Both dates start as today's formatted date, so the first search covers only today. The right
// "筛选" item opens the panel through didSearch.
void QVRecordListViewController::configureView() {
  QVTableViewController::configureView();
  if (!tableView()) return;
  auto self = selfAs<QVRecordListViewController>();
  qv_merchant::addBackItem(self);
  std::weak_ptr<QVRecordListViewController> weak = self;
  navigationItem()->setRightBarButtonItem(
      std::make_shared<platform::ui::BarButtonItem>("筛选", [weak](platform::ui::BarButtonItem&) {
        if (auto s = weak.lock()) s->didSearch(nullptr);
      }));
  startDate_ = endDate_ = timeFormatter_.string(platform::Clock::current().now());
  if (auto picker = transTypePicker()) {
    picker->setDataSource(std::weak_ptr<platform::ui::PickerViewDataSource>(self));
    picker->setDelegate(std::weak_ptr<platform::ui::PickerViewDelegate>(self));
  }
  if (auto picker = datePicker()) picker->setMode(platform::ui::DatePicker::Mode::date);
  // The panel and its sheets start off screen.
  for (const auto& v : {searchContainerView(), datePickerContainerView(), transTypePickerContainerView()}) {
    if (!v || !view()) continue;
    auto f = v->frame();
    f.origin.y = view()->bounds().height();
    v->setFrame(f);
    v->setHidden(true);
  }
}

void QVRecordListViewController::showTitle(const std::shared_ptr<Button>& button, const std::string& text) {
  if (!button) return;
  if (auto label = button->titleLabel()) label->setText(text);
  button->setTitle(text, platform::ui::ControlState::normal);
}

void QVRecordListViewController::setRightButtonEnabled(bool enabled) {
  if (auto item = navigationItem()->rightBarButtonItem()) item->setEnabled(enabled);
}

// Slides a sheet either to rest on the view's bottom edge (y = height − sheet height) or to just
// below it. A sheet that is being shown is unhidden before it moves. Example: in a view 600 high,
// a sheet 216 high ends at y 384.
void QVRecordListViewController::moveSheet(const std::shared_ptr<View>& sheet, bool shown, double duration) {
  if (!sheet || !view()) return;
  const double bottom = view()->bounds().height();
  if (shown) sheet->setHidden(false);
  std::weak_ptr<View> weak = sheet;
  View::animate(
      duration,
      [weak, shown, bottom] {
        auto s = weak.lock();
        if (!s) return;
        auto f = s->frame();
        f.origin.y = shown ? bottom - f.height() : bottom;
        s->setFrame(f);
      },
      [weak, shown](bool) {
        auto s = weak.lock();
        // Only a sheet still off screen is hidden (it may have been shown again meanwhile).
        auto parent = s ? s->superview() : nullptr;
        if (parent && !shown && s->frame().origin.y >= parent->bounds().height()) s->setHidden(true);
      });
}

// Slides both sheets and the panel below the view. The right button comes back only after the
// panel's animation ends, or at once when there is no panel to move.
void QVRecordListViewController::closePanel(bool enableRightButtonAfter) {
  auto panel = searchContainerView();
  moveSheet(datePickerContainerView(), false, kPanelDuration);
  moveSheet(transTypePickerContainerView(), false, kPanelDuration);
  if (!panel || !view()) {
    if (enableRightButtonAfter) setRightButtonEnabled(true);
    return;
  }
  const double bottom = view()->bounds().height();
  std::weak_ptr<QVRecordListViewController> weak = selfAs<QVRecordListViewController>();
  std::weak_ptr<View> weakPanel = panel;
  View::animate(
      kPanelDuration,
      [weakPanel, bottom] {
        if (auto p = weakPanel.lock()) {
          auto f = p->frame();
          f.origin.y = bottom;
          p->setFrame(f);
        }
      },
      [weak, weakPanel, bottom, enableRightButtonAfter](bool) {
        if (auto p = weakPanel.lock(); p && p->frame().origin.y >= bottom) p->setHidden(true);
        if (auto s = weak.lock(); s && enableRightButtonAfter) s->setRightButtonEnabled(true);
      });
}

void QVRecordListViewController::reloadWithCompletion(std::function<void(bool)> completion) {
  loadPage(1, true, std::move(completion));
}

// Loads the page after the current one; for example, a current page of 3 loads page 4.
void QVRecordListViewController::loadMore() {
  QVTableViewController::loadMore();
  int64_t page = currentPage() + 1;
  // Page 1 is loaded already: a reply that said page 0 goes on with page 2.
  if (page == 1) page = 2;
  loadPage(static_cast<int>(page), false, nullptr);
}

// A reply succeeds only when its header says so and takeReply accepts the body. takeReply also
// sets `more`, which buildTags uses to decide whether more pages follow. The completion receives
// this result, so didClickInnerSearch can decide whether to close the panel.
void QVRecordListViewController::loadPage(int page, bool firstPage, std::function<void(bool)> completion) {
  QVToast::showLoadingToast();
  std::weak_ptr<QVRecordListViewController> weak = selfAs<QVRecordListViewController>();
  requestPage(page, [weak, firstPage, completion](std::shared_ptr<QVHeader> header, Value body) {
    QVToast::hideLoadingToast();
    auto screen = weak.lock();
    bool succeed = header && header->succeed;
    bool more = false;
    if (succeed && screen) succeed = screen->takeReply(body, firstPage, &more);
    if (!succeed) {
      QVToast::showNetworkErrorWithHeader(header.get());
    } else {
      screen->buildTags(more);
      screen->reloadData();
      // A new first page is a new list: it shows from its top.
      if (auto table = firstPage ? screen->tableView() : nullptr) table->setContentOffset({0, 0});
    }
    if (completion) completion(succeed);
  });
}

void QVRecordListViewController::reloadData() {
  // The label shows one date when start and end are the same, otherwise "start ～ end". The summary
  // is refreshed before the table.
  if (auto label = timeLabel()) label->setText(startDate_ == endDate_ ? startDate_ : startDate_ + " ～ " + endDate_);
  reloadSummary();
  QVTableViewController::reloadData();
}

// The type picker has as many rows as typeTitles has titles; titleForRow returns an empty title
// for a row outside them.
int QVRecordListViewController::numberOfRows(platform::ui::PickerView&, int) {
  return static_cast<int>(typeTitles().size());
}

std::string QVRecordListViewController::titleForRow(platform::ui::PickerView&, int row, int) {
  const auto titles = typeTitles();
  return row >= 0 && row < static_cast<int>(titles.size()) ? titles[row] : std::string();
}

void QVRecordListViewController::didSearch(const std::shared_ptr<Object>&) {
  showTitle(startDateButton(), startDate_);
  showTitle(endDateButton(), endDate_);
  setRightButtonEnabled(false);
  auto panel = searchContainerView();
  if (!panel || !view()) return;
  // The panel's bottom ends panelOverhang points below the view's bottom edge. Example: in a view
  // 600 high with an overhang of 0, a panel 300 high ends at y 300. The right button stays
  // disabled until closePanel enables it again.
  const double target = view()->bounds().height() + panelOverhang();
  panel->setHidden(false);
  std::weak_ptr<View> weak = panel;
  View::animate(kPanelDuration, [weak, target] {
    if (auto p = weak.lock()) {
      auto f = p->frame();
      f.origin.y = target - f.height();
      p->setFrame(f);
    }
  });
}

// The date picker's tag records which date it edits: 1 for the start, 2 for the end;
// didConfirmDatePicker reads it back. A stored date that cannot be parsed leaves the picker's date
// as it was. The type sheet closes so that only one sheet is shown.
void QVRecordListViewController::didClickStartDate(const std::shared_ptr<Object>&) {
  if (auto picker = datePicker()) {
    picker->setTag(1);
    if (auto d = timeFormatter_.date(startDate_)) picker->setDate(*d);
  }
  moveSheet(transTypePickerContainerView(), false, kSheetDuration);
  moveSheet(datePickerContainerView(), true, kSheetDuration);
}

void QVRecordListViewController::didClickEndDate(const std::shared_ptr<Object>&) {
  if (auto picker = datePicker()) {
    picker->setTag(2);
    if (auto d = timeFormatter_.date(endDate_)) picker->setDate(*d);
  }
  moveSheet(transTypePickerContainerView(), false, kSheetDuration);
  moveSheet(datePickerContainerView(), true, kSheetDuration);
}

void QVRecordListViewController::didClickTransType(const std::shared_ptr<Object>&) {
  if (auto picker = transTypePicker()) {
    // Never a row the list shown does not have (its last one instead).
    const int rows = static_cast<int>(typeTitles().size());
    // Example: with 3 types and a filter row of 5 the picker selects row 2; with no types it
    // selects row 0.
    picker->selectRow(std::clamp(pickerRowOfFilter(), 0, std::max(rows - 1, 0)), 0, false);
  }
  moveSheet(transTypePickerContainerView(), true, kSheetDuration);
  moveSheet(datePickerContainerView(), false, kSheetDuration);
}

void QVRecordListViewController::didCancelDatePicker(const std::shared_ptr<Object>&) {
  moveSheet(datePickerContainerView(), false, kSheetDuration);
}

// Any tag other than 1 writes the end date. Confirming only updates the buttons and the stored
// dates; nothing reloads until didClickInnerSearch.
void QVRecordListViewController::didConfirmDatePicker(const std::shared_ptr<Object>&) {
  if (auto picker = datePicker()) {
    const std::string text = timeFormatter_.string(picker->date());
    if (picker->tag() == 1) {
      startDate_ = text;
      showTitle(startDateButton(), text);
    } else {
      endDate_ = text;
      showTitle(endDateButton(), text);
    }
  }
  moveSheet(datePickerContainerView(), false, kSheetDuration);
}

void QVRecordListViewController::didCancelTransType(const std::shared_ptr<Object>&) {
  moveSheet(transTypePickerContainerView(), false, kSheetDuration);
}

void QVRecordListViewController::didConfirmTransType(const std::shared_ptr<Object>&) {
  if (auto picker = transTypePicker()) {
    // A negative selection becomes row 0. If the row is past the titles, the button keeps its old
    // title even though transStatus_ changes.
    transStatus_ = std::max(picker->selectedRowInComponent(0), 0);
    const auto titles = typeTitles();
    if (transStatus_ < static_cast<int>(titles.size())) showTitle(transTypeButton(), titles[transStatus_]);
  }
  moveSheet(transTypePickerContainerView(), false, kSheetDuration);
}

// Reloads from page 1 with the current dates and type.
void QVRecordListViewController::didClickInnerSearch(const std::shared_ptr<Object>&) {
  std::weak_ptr<QVRecordListViewController> weak = selfAs<QVRecordListViewController>();
  reloadWithCompletion([weak](bool succeed) {
    // A failed search keeps the panel, so the values can be changed and tried again.
    if (auto s = weak.lock(); s && succeed) s->closePanel(true);
  });
}

// Closes the panel without reloading; the dates and type chosen there stay stored for the next
// search.
void QVRecordListViewController::didClickInnerBack(const std::shared_ptr<Object>&) { closePanel(true); }
