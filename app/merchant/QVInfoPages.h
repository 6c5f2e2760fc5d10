#pragma once
// The information pages: the help centre (questions and answers by section),
// the version page (product introduction and software version), the about
// page (customer service telephone and web site) and the user agreement.

#include <memory>
#include <string>

#include "app/merchant/QVResourceManager.h"
#include "app/ui/QVTableViewController.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

// ---- Help centre ----

class QVHelpCell : public QVTableViewCell {
 public:
  using QVTableViewCell::QVTableViewCell;
  // Keeps the nib's gap between question and answer and the margin below.
  void awakeFromNib() override;
  // Shows the QVHelpQuestion of the row; question and answer take the height
  // of their texts and the cell grows to hold them.
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVHelpCell)

 private:
  void measureLayout();
  bool measured_ = false;
  double gap_ = 0, margin_ = 0;
};

class QVHelpHeaderCell : public QVTableViewCell {
 public:
  using QVTableViewCell::QVTableViewCell;
  KUVARO_CLASS(QVHelpHeaderCell)
};

class QVHelpViewController : public QVTableViewController {
 public:
  static constexpr double kHeaderHeight = 36;
  void configureView() override;
  std::shared_ptr<platform::ui::View> viewForHeader(TableView& table, int section) override;
  KUVARO_CLASS(QVHelpViewController)
};

// ---- Version page ----

class QVInfoCell : public QVTableViewCell {
 public:
  using QVTableViewCell::QVTableViewCell;
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVInfoCell)
};

class QVInfoViewController : public QVTableViewController {
 public:
  static constexpr int64_t kIntroductionTag = 1;
  static constexpr int64_t kVersionTag = 2;
  static constexpr double kRowHeight = 61;

  void configureView() override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(TableView& table, IndexPath path) override;
  void didSelectRow(TableView& table, IndexPath path) override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  KUVARO_CLASS(QVInfoViewController)

 private:
  void setNavigationBarTouchable(bool touchable);
};

// ---- About page ----

class QVAboutViewController : public QVViewController {
 public:
  // Deployment settings: Info.plist keys, with these values when absent.
  static constexpr const char* kCustomerServicePhoneKey = "QVCustomerServicePhone";
  static constexpr const char* kOfficialSiteKey = "QVOfficialSite";
  static constexpr const char* kDefaultCustomerServicePhone = "400-123-4567";
  static constexpr const char* kDefaultOfficialSite = "https://www.example.com/kuvaro";

  void configureView() override;
  static std::string customerServicePhone();
  static std::string officialSite();

  void didContactCustomerService(const std::shared_ptr<Object>& sender);
  void didOpenOfficialSite(const std::shared_ptr<Object>& sender);
  KUVARO_CLASS(QVAboutViewController)
};

// ---- User agreement ----

class QVUserAgreementViewController : public QVViewController {
 public:
  // Shows the agreement text (kept once, in the app's resources) in textView.
  void configureView() override;
  std::shared_ptr<platform::ui::TextView> textView() const { return textView_.lock(); }
  void setTextView(std::weak_ptr<platform::ui::TextView> v) { textView_ = std::move(v); }
  KUVARO_CLASS(QVUserAgreementViewController)

 private:
  std::weak_ptr<platform::ui::TextView> textView_;
};
