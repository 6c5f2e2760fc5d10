/*
 * Runs the login screen. configureView makes the screen the delegate of both fields, fills in the
 * remembered number and adds a tap that ends editing. didLogin checks the trimmed fields locally,
 * then sends the login request. A successful reply that carries a QVUser whose status is not
 * refused stores that user and the remembered name in the app context, then starts the main flow.
 * While a field is edited the root view is lifted to kLiftedY, and a tap outside the fields brings
 * it back to kRestY.
 */
#include "app/merchant/QVLoginViewController.h"

#include "app/merchant/QVMerchantSupport.h"
#include "app/model/QVUser.h"
#include "app/server/QVRequestManager.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "app/util/QVDataUtil.h"

using platform::ui::TextField;
using platform::ui::View;

KUVARO_DEFINE_CLASS(QVLoginViewController, QVViewController)

namespace {

// Where the screen's root view rests, and where it goes while a field is edited.
constexpr double kRestY = 20;
constexpr double kLiftedY = -30;
// The lift starts 0.3 s after editing begins and takes kDefaultAnimationDuration; the return takes
// kResumeDuration and starts at once.
constexpr double kLiftDelay = 0.3;
constexpr double kDefaultAnimationDuration = 0.2;
constexpr double kResumeDuration = 0.3;
// Compared as a string with the user's openStatus; a merchant with this status gets no session
// even when the server reports success.
constexpr const char* kRefusedMerchantStatus = "3";

const bool kLoginViewControllerRegistered = [] {
  using C = QVLoginViewController;
  platform::ui::registerOutlet("userNameTextField", &C::setUserNameTextField);
  platform::ui::registerOutlet("passwordTextField", &C::setPasswordTextField);
  platform::ui::registerOutlet("rememberUserNameSwitch", &C::setRememberUserNameSwitch);
  platform::ui::registerAction("didLogin:", &C::didLogin);
  platform::ui::registerAction("didRegister:", &C::didRegister);
  return true;
}();

// Only the frame's origin moves, to x 0 and the given y, and the size is kept. The block holds the
// view until the animation ends.
void moveRootView(const std::shared_ptr<View>& view, double y, double duration, double delay) {
  if (!view) return;
  View::animate(duration, delay, {}, [view, y] {
    auto frame = view->frame();
    frame.origin = {0, y};
    view->setFrame(frame);
  });
}

}  // namespace

void QVLoginViewController::configureView() {
  QVViewController::configureView();
  setNavigationBarHidden(true);
  // The fields hold the screen weakly as their delegate. A remembered name, if the context has
  // one, fills in the user name field.
  auto self = std::weak_ptr<platform::ui::TextFieldDelegate>(selfAs<QVLoginViewController>());
  if (auto field = userNameTextField()) {
    field->setDelegate(self);
    field->setText(QVAppContext::sharedInstance()->loginUserName().value_or(""));
  }
  if (auto field = passwordTextField()) field->setDelegate(self);
  // A touch on the screen outside the fields (and outside every control).
  std::weak_ptr<QVLoginViewController> weak = selfAs<QVLoginViewController>();
  view()->addGestureRecognizer(platform::ui::GestureRecognizer::tap([weak](platform::ui::GestureRecognizer&) {
    if (auto screen = weak.lock()) screen->touchesBeganOutsideFields();
  }));
}

// The checks run in this order and stop at the first failure, each with its own toast: an empty
// name, a number that is not a valid phone, then an empty password. Password length is not checked
// here, because shouldChangeCharacters already caps what can be typed.
void QVLoginViewController::didLogin(const std::shared_ptr<Object>&) {
  const std::string mobile = qv_merchant::trimmedText(userNameTextField());
  const std::string password = qv_merchant::trimmedText(passwordTextField());
  if (mobile.empty()) {
    QVToast::showWithText("用户名不能为空");
    return;
  }
  if (!QVDataUtil::isValidPhone(mobile)) {
    QVToast::showWithText("请输入正确的手机号码");
    return;
  }
  if (password.empty()) {
    QVToast::showWithText("密码不能为空");
    return;
  }
  QVToast::showLoadingToast();
  std::weak_ptr<QVLoginViewController> weak = selfAs<QVLoginViewController>();
  // The reply block holds the screen weakly. The loading toast is hidden even when the screen is
  // gone, but in that case nothing else happens.
  QVRequestManager::defaultManager()->loginWithMobile(
      mobile, password,
      [weak, mobile](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, platform::Value body,
                     QVRequestManager::Error) {
        QVToast::hideLoadingToast();
        auto screen = weak.lock();
        if (!screen) return;
        if (!header || !header->succeed) {
          QVToast::showNetworkErrorWithHeader(header.get());
          return;
        }
        auto user = std::dynamic_pointer_cast<QVUser>(body.object());
        if (!user) {  // a success without the merchant record cannot start a session
          QVToast::showNetworkErrorWithHeader(nullptr);
          return;
        }
        if (user->openStatus == kRefusedMerchantStatus) {
          QVToast::showWithText("审核失败，请联系客服");
          return;
        }
        auto context = QVAppContext::sharedInstance();
        context->setCurrentUser(user);
        auto remember = screen->rememberUserNameSwitch();
        // With the switch on, the trimmed number is remembered. With it off, or with no switch
        // outlet, nullopt is stored in place of any earlier name.
        context->setLoginUserName(remember && remember->isOn() ? std::optional<std::string>(mobile) : std::nullopt);
        QVFlowUtil::startMainFlow();
      });
}

// The registration screen opens only when QVRegisterViewController is registered by name;
// otherwise the shared later-version toast is shown.
void QVLoginViewController::didRegister(const std::shared_ptr<Object>&) {
  // The registration screens come with a later version.
  if (!platform::ui::isRegisteredClass("QVRegisterViewController")) {
    qv_merchant::showLaterVersionToast();
    return;
  }
  QVFlowUtil::startRegisterWithNavigationController(navigationController(), true);
}

// Each limit counts UTF-16 units after the edit. For example, 10 digits plus a pasted "12" makes
// 12, which is more than 11, so the whole paste is refused. Any other field is not limited.
bool QVLoginViewController::shouldChangeCharacters(TextField& field, size_t location, size_t length,
                                                   const std::string& replacement) {
  if (&field == userNameTextField().get())
    return qv_merchant::fitsAfterChange(field, location, length, replacement, kMaxUserNameLength);
  if (&field == passwordTextField().get())
    return qv_merchant::fitsAfterChange(field, location, length, replacement, kMaxPasswordLength);
  return true;
}

// Return in the user name field moves focus to the password field. Return in the password field,
// or in the name field when there is no password outlet, ends editing but leaves the root view
// lifted.
bool QVLoginViewController::shouldReturn(TextField& field) {
  auto password = passwordTextField();
  if (&field == userNameTextField().get() && password) {
    password->becomeFirstResponder();
  } else {
    field.resignFirstResponder();
  }
  return true;
}

// Editing starts at once; the root view's move follows after kLiftDelay.
bool QVLoginViewController::shouldBeginEditing(TextField&) {
  moveRootView(view(), kLiftedY, kDefaultAnimationDuration, kLiftDelay);
  return true;
}

// Both fields resign because either one may be the active field.
void QVLoginViewController::touchesBeganOutsideFields() {
  if (auto f = userNameTextField()) f->resignFirstResponder();
  if (auto f = passwordTextField()) f->resignFirstResponder();
  resumeView();
}

void QVLoginViewController::resumeView() { moveRootView(view(), kRestY, kResumeDuration, 0); }
