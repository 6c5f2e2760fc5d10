#pragma once
// The login screen: the merchant signs in with the mobile number and the
// password of the merchant account. A successful login fills the session
// context (the merchant record, and the number when the remember switch is
// on) and starts the main flow; the screen also leads to the registration
// form. The password is never logged or shown.

#include <memory>
#include <string>

#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

class QVLoginViewController : public QVViewController, public platform::ui::TextFieldDelegate {
 public:
  // Length limits (UTF-16 units, inclusive).
  static constexpr size_t kMaxUserNameLength = 11;
  static constexpr size_t kMaxPasswordLength = 8;

  void configureView() override;
  platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
    return platform::ui::StatusBarStyle::defaultStyle;
  }

  // Actions.
  void didLogin(const std::shared_ptr<Object>& sender);
  void didRegister(const std::shared_ptr<Object>& sender);

  // Text-field delegate.
  bool shouldChangeCharacters(platform::ui::TextField& field, size_t location, size_t length,
                              const std::string& replacement) override;
  bool shouldReturn(platform::ui::TextField& field) override;
  bool shouldBeginEditing(platform::ui::TextField& field) override;

  // Ends editing and puts the screen back in its rest position (a touch
  // outside the fields).
  void touchesBeganOutsideFields();
  void resumeView();

  std::shared_ptr<platform::ui::TextField> userNameTextField() const { return userNameTextField_.lock(); }
  std::shared_ptr<platform::ui::TextField> passwordTextField() const { return passwordTextField_.lock(); }
  std::shared_ptr<platform::ui::Switch> rememberUserNameSwitch() const { return rememberUserNameSwitch_.lock(); }
  void setUserNameTextField(std::weak_ptr<platform::ui::TextField> f) { userNameTextField_ = std::move(f); }
  void setPasswordTextField(std::weak_ptr<platform::ui::TextField> f) { passwordTextField_ = std::move(f); }
  void setRememberUserNameSwitch(std::weak_ptr<platform::ui::Switch> s) { rememberUserNameSwitch_ = std::move(s); }

  KUVARO_CLASS(QVLoginViewController)

 private:
  std::weak_ptr<platform::ui::TextField> userNameTextField_, passwordTextField_;
  std::weak_ptr<platform::ui::Switch> rememberUserNameSwitch_;
};
