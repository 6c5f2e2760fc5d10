// Login, account centre, password change and logout against the local
// payment server.

#include "app/merchant/QVAccountCenterViewController.h"
#include "app/merchant/QVLoginViewController.h"
#include "app/model/QVUser.h"
#include "app/ui/QVToast.h"
#include "merchant_fixture.h"

namespace {

using merchant_testing::MerchantTest;
using platform::ui::describeScreen;
using platform::ui::typeText;

// Exercises the merchant login, account centre, password change and logout screens, several of
// them against a local payment server started with startServer. The tests check toasts, stored
// login names, the current user and what the server now accepts. Screens open through showScreen.
// typeText enters text through the fields' input checks, as typing would. serverAccepts bypasses
// the screens and logs in through the request manager, to learn which password the server holds.
// logInContext installs a current user, so screens that need one can open without a UI login. pump
// and advance run the main loop and move time, so replies arrive and toasts go.
class AccountScreensTest : public MerchantTest {
 protected:
  std::shared_ptr<QVLoginViewController> showLogin() { return showScreen<QVLoginViewController>("QVLoginViewController"); }

  // Both fields are emptied first, so typing adds to empty text rather than to the previous case's
  // input.
  void fillLogin(const QVLoginViewController& login, const std::string& mobile, const std::string& password) {
    login.userNameTextField()->setText("");
    login.passwordTextField()->setText("");
    typeText(login.userNameTextField(), mobile);
    typeText(login.passwordTextField(), password);
  }

  // Sends a login straight through the client and answers whether it succeeded.
  bool serverAccepts(const std::string& password) {
    // The value stays empty until the reply callback runs. If pumpUntil times out, the failure is
    // recorded and the function answers false.
    std::optional<bool> ok;
    QVRequestManager::defaultManager()->loginWithMobile(
        kMobile, password, [&](const auto&, std::shared_ptr<QVHeader> header, platform::Value, auto) {
          // Success needs both a reply header and its succeed flag; a missing header counts as
          // refused.
          ok = header && header->succeed;
        });
    EXPECT_TRUE(pumpUntil("the login reply on main", [&] { return ok.has_value(); }));
    return ok.value_or(false);
  }

  void logInContext() {
    auto user = std::make_shared<QVUser>();
    user->mobile = kMobile;
    // With a server running, the user takes the server's demo merchant number so requests match
    // its record. Otherwise a fixed number is used.
    user->merchantNo = server ? server->demoMerchant().merchantNo : "888000000000001";
    user->posName = "小张便利店";
    QVAppContext::sharedInstance()->setCurrentUser(user);
  }
};

TEST_F(AccountScreensTest, LoginRefusesBadInputWithoutAsking) {
  auto login = showLogin();
  ASSERT_TRUE(login);
  struct Case {
    std::string mobile, password, toast;
  } cases[] = {
      {"", "pass1234", "用户名不能为空"},
      {"   ", "pass1234", "用户名不能为空"},
      {"23800138000", "pass1234", "请输入正确的手机号码"},
      {"1380013800", "pass1234", "请输入正确的手机号码"},
      {"1380013800a", "pass1234", "请输入正确的手机号码"},
      {"13800138000", "   ", "密码不能为空"},
  };
  // The cases cover, in order: an empty number, a number of only spaces, a wrong leading digit,
  // ten digits, a letter, and a password of only spaces. Each must be refused by its toast alone.
  for (const Case& c : cases) {
    login->userNameTextField()->setText(c.mobile);
    login->passwordTextField()->setText(c.password);
    // Calling the action with no sender runs the same check as tapping the login button.
    login->didLogin(nullptr);
    pump();
    EXPECT_TRUE(screenShows(c.toast)) << c.mobile << "\n" << describeScreen();
    // Three seconds let the toast leave, so the next case cannot pass on the previous case's
    // message.
    advance(3);  // the toast goes
  }
  // No current user after all cases shows no input got through to a login.
  EXPECT_FALSE(QVAppContext::sharedInstance()->currentUser());
}

TEST_F(AccountScreensTest, FieldsRefuseTextBeyondTheirLimits) {
  auto login = showLogin();
  ASSERT_TRUE(login);
  // Typed input stops at 11 characters for the number and 8 for the password; the excess
  // characters are dropped.
  typeText(login->userNameTextField(), "1380013800099");
  EXPECT_EQ(login->userNameTextField()->text(), "13800138000");
  typeText(login->passwordTextField(), "123456789");
  EXPECT_EQ(login->passwordTextField()->text(), "12345678");
  // A paste that would go beyond is refused whole, not cut.
  login->passwordTextField()->setText("1234567");
  // The arguments are location 7, length 0 and text "89". Inserting at the end would give 9
  // characters, so the whole insert is refused. Replacing all 7 characters with two is allowed.
  EXPECT_FALSE(login->shouldChangeCharacters(*login->passwordTextField(), 7, 0, "89"));
  EXPECT_TRUE(login->shouldChangeCharacters(*login->passwordTextField(), 0, 7, "密码"));
}

TEST_F(AccountScreensTest, SuccessfulLoginRemembersTheTrimmedNumberAndStartsTheMainFlow) {
  startServer();
  auto login = showLogin();
  ASSERT_TRUE(login);
  login->rememberUserNameSwitch()->setOn(true);
  // The spaces around the number must be trimmed before the login and before the number is
  // remembered.
  login->userNameTextField()->setText(" 13800138000 ");
  login->passwordTextField()->setText(kPassword);
  ASSERT_TRUE(platform::ui::tap(buttonTitled(login->view(), "登录")));
  ASSERT_TRUE(pumpUntil("a logged-in user", [] { return QVAppContext::sharedInstance()->currentUser() != nullptr; }));

  auto context = QVAppContext::sharedInstance();
  EXPECT_EQ(context->currentUser()->merchantNo, server->demoMerchant().merchantNo);
  EXPECT_EQ(context->loginUserName(), std::optional<std::string>(kMobile));
  EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(QVAppContext::kUserDefaultLoginUserName).asString(),
            kMobile);
  // No line of the description may contain the password text.
  EXPECT_EQ(describeScreen().find(kPassword), std::string::npos);  // the password is never shown
  advance(1);
  // The main flow replaces the root content with the home grid once that screen exists.
  auto top = platform::ui::topViewController();
  // The check depends on whether a home screen class is registered. Without one, the login screen
  // stays on top.
  if (platform::ClassInfo::named("QVHomeViewController")) {
    ASSERT_TRUE(top);
    EXPECT_EQ(top->classInfo().name(), "QVHomeViewController");
  } else {
    EXPECT_EQ(top, login);
  }
}

TEST_F(AccountScreensTest, LoginWithTheSwitchOffForgetsTheNumber) {
  startServer();
  QVAppContext::sharedInstance()->setLoginUserName(std::string(kMobile));
  auto login = showLogin();
  ASSERT_TRUE(login);
  // A stored login name is put into the number field when the screen opens.
  EXPECT_EQ(login->userNameTextField()->text(), kMobile);  // the remembered number is offered
  login->rememberUserNameSwitch()->setOn(false);
  login->passwordTextField()->setText(kPassword);
  login->didLogin(nullptr);
  ASSERT_TRUE(pumpUntil("a logged-in user", [] { return QVAppContext::sharedInstance()->currentUser() != nullptr; }));
  // Logging in with the switch off clears the remembered name both in the context and in the user
  // defaults.
  EXPECT_FALSE(QVAppContext::sharedInstance()->loginUserName());
  EXPECT_TRUE(platform::UserDefaults::standard()->objectForKey(QVAppContext::kUserDefaultLoginUserName).isNull());
}

TEST_F(AccountScreensTest, RefusedMerchantOrWrongPasswordStaysLoggedOut) {
  startServer();
  auto login = showLogin();
  ASSERT_TRUE(login);
  fillLogin(*login, kMobile, "wrong");
  login->didLogin(nullptr);
  // The wrong password must give the server's refusal message. Three seconds then clear it before
  // the second attempt.
  ASSERT_TRUE(pumpUntil("the wrong-password message", [&] { return screenShows("用户名或密码错误"); })) << describeScreen();
  advance(3);

  // The server refuses a merchant whose review failed, and so does the screen
  // when a reply says so.
  ASSERT_TRUE(server->setOpenStatus(kMobile, "3"));
  fillLogin(*login, kMobile, kPassword);
  login->didLogin(nullptr);
  ASSERT_TRUE(pumpUntil("the refused-merchant message", [&] { return screenShows("审核失败，请联系客服"); })) << describeScreen();
  EXPECT_FALSE(QVAppContext::sharedInstance()->currentUser());
  // A refused login neither sets a user nor stores the number.
  EXPECT_FALSE(QVAppContext::sharedInstance()->loginUserName());
}

TEST_F(AccountScreensTest, AccountCentreShowsTheMerchantRecord) {
  auto user = std::make_shared<QVUser>();
  user->contacts = "张三";
  user->posName = "小张便利店";
  user->posAddr = "";
  user->payCardNo = "6222****1234";
  // The rows are built straight from the user record, without a screen. There are six rows.
  auto rows = QVAccountCenterViewController::rowTagsForUser(user.get());
  ASSERT_EQ(rows.size(), 6u);
  // With no bank, row 3's subtitle is the card number alone.
  EXPECT_EQ(rows[3]->data.dictionary()->get("subtitle").asString(), "6222****1234");
  // An empty address keeps row 2 at its base height of 47.
  EXPECT_EQ(rows[2]->height, 47);
  EXPECT_EQ(rows[5]->reuseIdentifier, "QVTableViewCell");
  // The last row is a plain cell with height 0.
  EXPECT_EQ(rows[5]->height, 0);

  user->cardBank = "招商银行";
  // A 400-character address must wrap and make its row taller than 47.
  user->posAddr = std::string(400, 'x');  // a long address wraps and grows its row
  QVAppContext::sharedInstance()->setCurrentUser(user);
  auto centre = showScreen<QVAccountCenterViewController>("QVAccountCenterViewController");
  ASSERT_TRUE(centre);
  auto shown = centre->tags().at(0)->rows;
  // With a bank set, the subtitle becomes the bank name, "：" and then the card number.
  EXPECT_EQ(shown[3]->data.dictionary()->get("subtitle").asString(), "招商银行：6222****1234");
  EXPECT_GT(shown[2]->height, 47);
  EXPECT_EQ(centre->nameLabel()->text(), "小张便利店");
  EXPECT_TRUE(screenShows("收据显示姓名：")) << describeScreen();
}

TEST_F(AccountScreensTest, PasswordChangeValidatesThenChangesItOnTheServer) {
  startServer();
  logInContext();
  auto screen = showScreen<QVChangePasswordViewController>("QVChangePasswordViewController");
  ASSERT_TRUE(screen);
  auto fill = [&](const std::string& a, const std::string& b, const std::string& c) {
    screen->srcPasswordTextField()->setText(a);
    screen->passwordTextField()->setText(b);
    screen->confirmPasswordTextField()->setText(c);
  };
  struct Case {
    std::string current, fresh, again, toast;
  } refusals[] = {
      {"", "new12345", "new12345", "输入的密码不能为空"},
      {kPassword, "  ", "new12345", "输入的密码不能为空"},
      {kPassword, "new12345", "new12346", "两次输入的密码不一致"},
  };
  // The refusals, in order, are an empty current password, a new password of only spaces, and two
  // new passwords that differ. None reaches the server.
  for (const Case& c : refusals) {
    fill(c.current, c.fresh, c.again);
    screen->didConfirm(nullptr);
    pump();
    EXPECT_TRUE(screenShows(c.toast)) << describeScreen();
    advance(3);
  }

  // Both new texts are trimmed before they are compared.
  fill(kPassword, "new12345", "new12345 ");
  screen->didConfirm(nullptr);
  ASSERT_TRUE(pumpUntil("the password-changed message", [&] { return screenShows("修改成功"); })) << describeScreen();
  // After success the old and confirmation fields are cleared.
  EXPECT_EQ(screen->srcPasswordTextField()->text(), "");
  EXPECT_EQ(screen->confirmPasswordTextField()->text(), "");
  advance(3);
  // The server now accepts only the new password. This proves the change reached it.
  EXPECT_TRUE(serverAccepts("new12345"));
  EXPECT_FALSE(serverAccepts(kPassword));

  // A refused change keeps the fields.
  fill("wrong", "abc", "abc");
  screen->didConfirm(nullptr);
  ASSERT_TRUE(pumpUntil("the wrong-old-password message", [&] { return screenShows("原密码错误"); })) << describeScreen();
  // After the server's refusal the fields are left as entered.
  EXPECT_EQ(screen->passwordTextField()->text(), "abc");
}

// A change the server made, answered with a reply that says two things, is
// the network error: never 修改成功 (the reply does not say it), nor the
// server's refusal (it was made).
TEST_F(AccountScreensTest, APasswordChangeAnsweredTwoWaysIsTheNetworkError) {
  startServer();
  logInContext();
  auto screen = showScreen<QVChangePasswordViewController>("QVChangePasswordViewController");
  ASSERT_TRUE(screen);
  using Fault = sim::PaymentServer::FaultKind;
  const struct {
    Fault fault;
    const char* from;
    const char* to;
  } cases[] = {
      {Fault::TwoSucceedAfterActing, kPassword, "new12345"},
      {Fault::TwoHeadersAfterActing, "new12345", "new67890"},
  };
  // The second case starts from the password the first case set, so the cases must run in this
  // order.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    screen->srcPasswordTextField()->setText(c.from);
    screen->passwordTextField()->setText(c.to);
    screen->confirmPasswordTextField()->setText(c.to);
    // The fault is armed just before the request, so the server replies to this change in the
    // faulty way.
    server->setFault({c.fault, {}, 0, 1});
    screen->didConfirm(nullptr);
    ASSERT_TRUE(pumpUntil("the network error", [&] { return screenShows(QVToast::kNetworkErrorText); }))
        << describeScreen();
    // Because the screen is never told of success, the new-password field keeps its text.
    EXPECT_EQ(screen->passwordTextField()->text(), c.to);  // not told it was made
    advance(3);
    // The server did make the change, even though the screen showed the network error.
    EXPECT_TRUE(serverAccepts(c.to));
  }
}

TEST_F(AccountScreensTest, LogoutAsksThenForgetsTheRememberedNumber) {
  logInContext();
  auto context = QVAppContext::sharedInstance();
  context->setLoginUserName(std::string(kMobile));
  auto centre = showScreen<QVAccountCenterViewController>("QVAccountCenterViewController");
  ASSERT_TRUE(centre);

  // Tapping the logout button only asks for confirmation, and nothing is cleared yet.
  ASSERT_TRUE(platform::ui::tap(buttonTitled(centre->view(), "退出登录")));
  EXPECT_TRUE(screenShows("您确定要退出登录吗？")) << describeScreen();
  // Alert button 0 cancels, and the remembered number stays.
  ASSERT_TRUE(platform::ui::tapAlertButton(0));  // 取消
  EXPECT_EQ(context->loginUserName(), std::optional<std::string>(kMobile));

  // The action is called directly to reopen the same confirmation alert.
  centre->didLogout(nullptr);
  ASSERT_TRUE(platform::ui::tapAlertButton(1));  // 退出登录
  advance(1);
  EXPECT_FALSE(context->loginUserName());
  EXPECT_TRUE(platform::UserDefaults::standard()->objectForKey(QVAppContext::kUserDefaultLoginUserName).isNull());
  // Logout clears the remembered name but leaves the current user in place.
  EXPECT_TRUE(context->currentUser());  // kept until the next login replaces it
  // The splash screen is checked only when such a class is registered.
  if (platform::ClassInfo::named("QVSplashViewController")) {
    EXPECT_EQ(platform::ui::topViewController()->classInfo().name(), "QVSplashViewController");
  }
}

}  // namespace
