/*
 * Builds the four information screens on the app's table and view controllers. The help centre
 * turns each help section from the resource manager into a table section of QVHelpQuestion rows,
 * and each QVHelpCell resizes itself to fit its question and answer. The version page shows two
 * fixed QVInfoCell rows made by infoRow, and only its first row pushes the user guide. The about
 * page reads its telephone number and site from the main bundle's info dictionary, with fallbacks.
 * The user agreement page fills its text view from the resource manager.
 */
#include "app/merchant/QVInfoPages.h"

#include "app/merchant/QVMerchantSupport.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVNibUtil.h"
#include "app/ui/QVViewUtil.h"
#include "platform/foundation/bundle.h"

using platform::Dictionary;
using platform::Value;
using platform::ui::TableViewCell;
using platform::ui::View;

// Each class is registered under its own name, which is the name the nibs and the row tags use to
// create these cells and screens.
KUVARO_DEFINE_CLASS(QVHelpCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVHelpHeaderCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVHelpViewController, QVTableViewController)
KUVARO_DEFINE_CLASS(QVInfoCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVInfoViewController, QVTableViewController)
KUVARO_DEFINE_CLASS(QVAboutViewController, QVViewController)
KUVARO_DEFINE_CLASS(QVUserAgreementViewController, QVViewController)

namespace {

// Runs once during static initialisation and binds the action and outlet names used in the nibs to
// these member functions, so a name in a nib must match its string here exactly.
const bool kInfoPagesRegistered = [] {
  platform::ui::registerAction("didContactCustomerService:", &QVAboutViewController::didContactCustomerService);
  platform::ui::registerAction("didOpenOfficialSite:", &QVAboutViewController::didOpenOfficialSite);
  platform::ui::registerOutlet("textView", &QVUserAgreementViewController::setTextView);
  return true;
}();

// The title and subtitle go into a dictionary under "title" and "subtitle", the keys that
// QVInfoCell::prepareWithTag reads back; every row gets kRowHeight and the QVInfoCell cell name.
std::shared_ptr<QVRowTag> infoRow(int64_t tag, std::string title, std::string subtitle) {
  Dictionary data{{"title", Value(std::move(title))}, {"subtitle", Value(std::move(subtitle))}};
  return QVRowTag::rowTagWithTag(tag, Value(std::move(data)), QVInfoViewController::kRowHeight, "QVInfoCell");
}

// A missing key and an empty string both give the fallback, so a blank setting cannot leave the
// telephone number or the site empty.
std::string infoText(const char* key, const char* fallback) {
  std::string value = platform::Bundle::main()->objectForInfoDictionaryKey(key).asString();
  return value.empty() ? fallback : value;
}

// The label takes the height of its text in its font at its width.
void fitHeight(platform::ui::Label& label) {
  // Only the height changes and the label's current width is kept, so the text must be set before
  // this call.
  const double height = QVViewUtil::sizeWithString(label.text(), label.font(), QVView::width(label)).height;
  QVView::setHeight(label, height);
}

}  // namespace

// ---- Help centre ----

void QVHelpCell::awakeFromNib() {
  QVTableViewCell::awakeFromNib();
  measureLayout();
}

// Records the nib's spacing once: the gap from the title's bottom to the subtitle's top, and the
// space from the subtitle's bottom to the cell's bottom. It must run before prepareWithTag resizes
// anything. If either label is not bound yet, it records nothing and tries again on its next call.
void QVHelpCell::measureLayout() {
  auto title = titleLabel();
  auto subtitle = subtitleLabel();
  if (measured_ || !title || !subtitle) return;
  gap_ = QVView::top(*subtitle) - QVView::bottom(*title);
  margin_ = QVView::height(*this) - QVView::bottom(*subtitle);
  measured_ = true;
}

// measureLayout does nothing after its first success, so calling it here only matters for a cell
// whose labels were not yet bound in awakeFromNib.
void QVHelpCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  measureLayout();
  // A missing tag, or row data that is not a QVHelpQuestion, leaves both texts empty instead of
  // failing.
  auto question = tag ? std::dynamic_pointer_cast<QVHelpQuestion>(tag->data.object()) : nullptr;
  auto title = titleLabel();
  auto subtitle = subtitleLabel();
  if (!title || !subtitle) return;
  title->setText(question ? question->question : "");
  subtitle->setText(question ? question->answer : "");
  fitHeight(*title);
  fitHeight(*subtitle);
  // Example: a title at top 12 that fits to 40 points ends at 52; with a gap of 8 the answer
  // starts at 60; an answer 30 high ends at 90; with a margin of 12 the cell becomes 102 high.
  QVView::setTop(*subtitle, QVView::bottom(*title) + gap_);
  QVView::setHeight(*this, QVView::bottom(*subtitle) + margin_);
}

// Builds one table section per help section, in the resource manager's order. Each question is
// wrapped as an object value so the row's data hands it back to QVHelpCell. The rows use
// QVTag::kHeightFromView, and each section header uses kHeaderHeight.
void QVHelpViewController::configureView() {
  QVTableViewController::configureView();
  qv_merchant::addBackItem(selfAs<QVHelpViewController>());
  Sections sections;
  for (const auto& help : QVResourceManager::defaultManager()->helpSections()) {
    platform::Array questions;
    for (const auto& q : help->questions) questions.push_back(Value(std::static_pointer_cast<platform::Object>(q)));
    auto section = QVSectionTag::sectionTagWithTag(
        0, QVRowTag::rowTagsWithTag(0, questions, QVTag::kHeightFromView, "QVHelpCell"));
    section->titleForHeader = help->title;
    section->heightForHeader = kHeaderHeight;
    sections.push_back(std::move(section));
  }
  setTags(std::move(sections));
  reloadData();
}

// A new header is loaded from its nib on every call, and a failed load means the section has no
// header view. Its title is the section's header title, or empty when there is none.
std::shared_ptr<View> QVHelpViewController::viewForHeader(TableView&, int section) {
  auto header = QVNibUtil::loadMainObject<QVHelpHeaderCell>("QVHelpHeaderCell");
  if (!header) return nullptr;
  auto tag = innerTagForSection(section);
  if (auto label = header->titleLabel()) label->setText(tag && tag->titleForHeader ? *tag->titleForHeader : "");
  return header;
}

// ---- Version page ----

void QVInfoCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  const Dictionary* data = tag ? tag->data.dictionary() : nullptr;
  if (auto label = titleLabel()) label->setText(data ? data->get("title").asString() : "");
  if (auto label = subtitleLabel()) label->setText(data ? data->get("subtitle").asString() : "");
}

void QVInfoViewController::configureView() {
  QVTableViewController::configureView();
  qv_merchant::addBackItem(selfAs<QVInfoViewController>());
  // The version text comes from the bundle's short version string and is shown after the
  // subtitle's label.
  const std::string version =
      platform::Bundle::main()->objectForInfoDictionaryKey("CFBundleShortVersionString").asString();
  setRowTags({infoRow(kIntroductionTag, "产品介绍", "产品使用的简单介绍"),
              infoRow(kVersionTag, "软件版本", "当前版本: " + version)},
             0);
  reloadData();
  if (auto table = tableView()) {
    // The footer is a 0.5-point line that starts 15 points from the left edge and runs across the
    // rest of the table's width.
    auto line = View::make<View>({15, 0, QVView::width(*table) - 15, 0.5});
    line->setBackgroundColor(platform::graphics::Color::rgba(200 / 255.0, 199 / 255.0, 204 / 255.0, 1));
    table->setTableFooterView(line);
  }
}

// Only the introduction row (section 0, row 0) shows a grey selection, which matches didSelectRow,
// where only the introduction tag does anything.
std::shared_ptr<TableViewCell> QVInfoViewController::cellForRow(TableView& table, IndexPath path) {
  auto cell = QVTableViewController::cellForRow(table, path);
  if (cell) {
    cell->setSelectionStyle(path.section == 0 && path.row == 0 ? TableViewCell::SelectionStyle::gray
                                                                : TableViewCell::SelectionStyle::none);
  }
  return cell;
}

// The navigation bar stops taking touches before the guide is pushed. viewWillAppear and
// viewWillDisappear turn it back on.
void QVInfoViewController::didSelectRow(TableView& table, IndexPath path) {
  QVTableViewController::didSelectRow(table, path);
  auto tag = tagForIndexPath(path);
  if (!tag || tag->tag != kIntroductionTag) return;
  auto nav = navigationController();
  if (!nav) return;
  setNavigationBarTouchable(false);
  // The guide's last page goes back here instead of starting the login.
  QVFlowUtil::pushScreen("QVUserGuideViewController", nav, true, [](const std::shared_ptr<ViewController>& guide) {
    guide->setValueForKey("doneToBack", Value(true));
  });
}

void QVInfoViewController::viewWillAppear(bool animated) {
  QVTableViewController::viewWillAppear(animated);
  setNavigationBarTouchable(true);
}

void QVInfoViewController::viewWillDisappear(bool animated) {
  QVTableViewController::viewWillDisappear(animated);
  setNavigationBarTouchable(true);
}

void QVInfoViewController::setNavigationBarTouchable(bool touchable) {
  if (auto nav = navigationController()) nav->navigationBar()->setUserInteractionEnabled(touchable);
}

// ---- About page ----

void QVAboutViewController::configureView() {
  QVViewController::configureView();
  qv_merchant::addBackItem(selfAs<QVAboutViewController>());
}

std::string QVAboutViewController::customerServicePhone() {
  return infoText(kCustomerServicePhoneKey, kDefaultCustomerServicePhone);
}

std::string QVAboutViewController::officialSite() { return infoText(kOfficialSiteKey, kDefaultOfficialSite); }

// Both actions are bound by name in the registration above, and each reads its setting again on
// every tap.
void QVAboutViewController::didContactCustomerService(const std::shared_ptr<Object>&) {
  QVApplication::sharedApplication()->callPhoneNumber(customerServicePhone());
}

void QVAboutViewController::didOpenOfficialSite(const std::shared_ptr<Object>&) {
  QVApplication::sharedApplication()->openURL(officialSite());
}

// ---- User agreement ----

void QVUserAgreementViewController::configureView() {
  QVViewController::configureView();
  qv_merchant::addBackItem(selfAs<QVUserAgreementViewController>());
  // Without the textView outlet the page stays empty.
  if (auto view = textView()) view->setText(QVResourceManager::userAgreement());
}
