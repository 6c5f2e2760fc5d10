#pragma once
// The account centre: the logged-in merchant's record (contact, receipt name,
// business address, settlement card, merchant number), the way to the
// password change and the logout. The password screen changes the login
// password on the server.

#include <memory>
#include <string>
#include <vector>

#include "app/ui/QVShareView.h"
#include "app/ui/QVTableViewController.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

class QVUser;

class QVAccountCenterCell : public QVTableViewCell {
 public:
  using QVTableViewCell::QVTableViewCell;
  // Shows the row data's "title" and "subtitle".
  void prepareWithTag(const std::shared_ptr<QVRowTag>& tag) override;
  KUVARO_CLASS(QVAccountCenterCell)
};

class QVAccountCenterViewController : public QVTableViewController, public QVShareViewDelegate {
 public:
  static constexpr const char* kCellIdentifier = "QVAccountCenterCell";
  static constexpr double kMinimumRowHeight = 47;
  static constexpr double kSubtitleWidth = 290;
  static constexpr double kSubtitleFontSize = 11;
  static constexpr double kRowPadding = 33;
  static constexpr double kShareFadeDuration = 0.35;

  void configureView() override;

  // The rows shown for a merchant record (a null record gives empty texts).
  static std::vector<std::shared_ptr<QVRowTag>> rowTagsForUser(const QVUser* user);

  // Actions.
  void didChangePassword(const std::shared_ptr<Object>& sender);
  void didLogout(const std::shared_ptr<Object>& sender);
  void didClickShare(const std::shared_ptr<Object>& sender) {}
  // The share panel's answer: it fades out and hides.
  void shareViewDidShareWithType(const std::shared_ptr<QVShareView>& shareView, int64_t type) override;

  std::shared_ptr<platform::ui::Label> nameLabel() const { return nameLabel_.lock(); }
  void setNameLabel(std::weak_ptr<platform::ui::Label> l) { nameLabel_ = std::move(l); }
  // The share panel, with this screen as its delegate once configured. A
  // plain view in the screen's nib marks where it goes and is replaced by
  // the panel of the share view's own nib.
  std::shared_ptr<platform::ui::View> shareView() const { return shareView_.lock(); }
  void setShareView(std::weak_ptr<platform::ui::View> v) { shareView_ = std::move(v); }

  KUVARO_CLASS(QVAccountCenterViewController)

 private:
  void installSharePanel();

  std::weak_ptr<platform::ui::Label> nameLabel_;
  std::weak_ptr<platform::ui::View> shareView_;
};

class QVChangePasswordViewController : public QVViewController, public platform::ui::TextFieldDelegate {
 public:
  static constexpr size_t kMaxPasswordLength = 8;

  void configureView() override;
  void didConfirm(const std::shared_ptr<Object>& sender);

  bool shouldChangeCharacters(platform::ui::TextField& field, size_t location, size_t length,
                              const std::string& replacement) override;
  bool shouldReturn(platform::ui::TextField& field) override;

  std::shared_ptr<platform::ui::TextField> srcPasswordTextField() const { return srcPasswordTextField_.lock(); }
  std::shared_ptr<platform::ui::TextField> passwordTextField() const { return passwordTextField_.lock(); }
  std::shared_ptr<platform::ui::TextField> confirmPasswordTextField() const {
    return confirmPasswordTextField_.lock();
  }
  void setSrcPasswordTextField(std::weak_ptr<platform::ui::TextField> f) { srcPasswordTextField_ = std::move(f); }
  void setPasswordTextField(std::weak_ptr<platform::ui::TextField> f) { passwordTextField_ = std::move(f); }
  void setConfirmPasswordTextField(std::weak_ptr<platform::ui::TextField> f) {
    confirmPasswordTextField_ = std::move(f);
  }

  KUVARO_CLASS(QVChangePasswordViewController)

 private:
  std::weak_ptr<platform::ui::TextField> srcPasswordTextField_, passwordTextField_, confirmPasswordTextField_;
};
