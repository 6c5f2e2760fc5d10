// The command interpreter over screens built in the test: lookups by title,
// placeholder, outlet and action, waiting for text, failing lines, and secure
// text that never reaches the output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/nib.h"
#include "platform/ui/scroll_view.h"
#include "support/manual_clock.h"
#include "tools/kuvaro/front.h"

using namespace platform::ui;
using platform::RunLoop;

// A screen whose outlets are bound by binders (so only its nib tells their
// names) except `rememberSwitch`, which its property table lists.
class KvNibScreen : public ViewController {
 public:
  KvNibScreen() : ViewController("KvNibScreen") {}
  std::weak_ptr<TextField> userNameTextField, passwordTextField;
  std::shared_ptr<Switch> rememberSwitch;
  int logins = 0, logoTaps = 0;
  void didLogin(const std::shared_ptr<platform::Object>& sender) {
    if (std::dynamic_pointer_cast<Button>(sender)) ++logins;
  }
  void didTapLogo(const std::shared_ptr<platform::Object>&) { ++logoTaps; }
  KUVARO_CLASS(KvNibScreen)
};
KUVARO_DEFINE_CLASS(KvNibScreen, ViewController, .field("rememberSwitch", &KvNibScreen::rememberSwitch))

namespace {

class FrontTest : public kuvaro::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    platform::NotificationCenter::resetForTesting();
    Application::resetForTesting();
    Screen::resetForTesting();
    window = std::make_shared<Window>();
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    window.reset();
    Application::resetForTesting();
    platform::Bundle::resetForTesting();
    ManualClockTest::TearDown();
  }

  kuvaro::Pump pump() {
    return [this](platform::Duration d) { advance(d); };
  }

  int run(const std::string& script) {
    out.str({});
    err.str({});
    kuvaro::Front front(out, err, pump());
    std::istringstream in(script);
    return front.runScript(in, "session.txt");
  }

  // A login-like screen in a navigation controller: a phone field holding
  // "139", a secure password field, and a button that greets after 2 s.
  void showLoginScreen() {
    screen = std::make_shared<ViewController>();
    screen->setTitle("登录");
    phone = std::make_shared<TextField>(Rect{20, 100, 280, 30});
    phone->setPlaceholder("手机号");
    phone->setText("139");
    password = std::make_shared<TextField>(Rect{20, 150, 280, 30});
    password->setPlaceholder("密码");
    password->setSecureTextEntry(true);
    auto login = Button::make(Button::Type::system, {20, 200, 280, 44});
    login->setTitle("登录");
    std::weak_ptr<ViewController> weak = screen;
    login->addTarget(control_event::kTouchUpInside, [this, weak](Control&) {
      ++loginTaps;
      RunLoop::main()->performAfter(this, "greet", [weak] {
        if (auto s = weak.lock()) {
          auto label = std::make_shared<Label>(Rect{20, 260, 280, 20});
          label->setText("欢迎回来");
          s->view()->addSubview(label);
        }
      }, std::chrono::seconds(2));
    });
    for (auto v : std::vector<std::shared_ptr<View>>{phone, password, login}) screen->view()->addSubview(v);
    nav = NavigationController::make(screen);
    window->setRootViewController(nav);
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<ViewController> screen;
  std::shared_ptr<TextField> phone, password;
  int loginTaps = 0;
  std::ostringstream out, err;
};

TEST_F(FrontTest, ScriptTypesByPlaceholderTapsByTitleAndWaitsForText) {
  showLoginScreen();
  EXPECT_EQ(run("type 手机号 13800138000\n"
                "type 密码 s3cret!\n"
                "\n# the greeting comes 2 s after the tap\n"
                "tap 登录\n"
                "expect 欢迎回来\n"),
            0)
      << err.str();
  EXPECT_EQ(phone->text(), "13800138000");  // the old text was deleted first
  EXPECT_EQ(password->text(), "s3cret!");
  EXPECT_EQ(loginTaps, 1);
  EXPECT_NE(out.str().find("> type 手机号 13800138000\n"), std::string::npos);
  EXPECT_NE(out.str().find("\"欢迎回来\""), std::string::npos) << "the screen is printed as it changes";
  EXPECT_GE(elapsed(), 2.0);
  EXPECT_LT(elapsed(), 10.0);
}

TEST_F(FrontTest, SecureTextIsNeverPrinted) {
  showLoginScreen();
  EXPECT_EQ(run("type 密码 hunter22\nscreen\n"), 0);
  EXPECT_NE(out.str().find("> type 密码 ●●●●●●●●\n"), std::string::npos) << out.str();

  password->setHidden(true);  // the same line now fails, and is reported masked
  EXPECT_EQ(run("type 密码 hunter22\n"), 1);
  EXPECT_NE(err.str().find("session.txt:1: type 密码 ●●●●●●●●: "), std::string::npos) << err.str();
  for (const auto* stream : {&out, &err}) EXPECT_EQ(stream->str().find("hunter22"), std::string::npos);
}

TEST_F(FrontTest, TheFirstLineThatCannotBeAppliedStopsTheScript) {
  struct Case {
    std::string script;
    std::string where;  // "<name>:<line>: <echo>"
    std::string why;
  };
  const Case cases[] = {
      {"screen\n\n# next\ntap 注册\ntap 登录\n", "session.txt:4: tap 注册", "nothing on the screen"},
      {"type 邮箱 a@b.c\n", "session.txt:1: type 邮箱 ●●●●●", "no field"},
      {"alert 0\n", "session.txt:1: alert 0", "no alert is shown"},
      {"tap 登录\nsheet x\n", "session.txt:2: sheet x", "needs a button number"},
      {"expect 永远不会出现\n", "session.txt:1: expect 永远不会出现", "not on the screen after 10 s"},
      {"jump\n", "session.txt:1: jump", "unknown command"},
  };
  for (const auto& c : cases) {
    showLoginScreen();
    const double start = elapsed();
    loginTaps = 0;
    EXPECT_EQ(run(c.script), 1) << c.script;
    EXPECT_EQ(err.str().rfind(c.where + ": ", 0), 0u) << err.str();
    EXPECT_NE(err.str().find(c.why), std::string::npos) << err.str();
    EXPECT_EQ(loginTaps, c.script.rfind("tap 登录", 0) == 0 ? 1 : 0) << "nothing after the failing line runs";
    if (c.why.find("10 s") != std::string::npos) {
      EXPECT_GE(elapsed() - start, 10.0);
    }
  }
}

TEST_F(FrontTest, OutletsAndActionsAreFoundThroughTheNib) {
  const auto resources = std::filesystem::temp_directory_path() / ("kuvaro-front-" + std::to_string(getpid()));
  std::filesystem::create_directories(resources / "nibs");
  std::ofstream(resources / "nibs" / "KvNibScreen.json") << R"({
    "objects": [{"id": "root", "frame": [0, 0, 320, 568], "subviews": [
      {"id": "user", "class": "TextField", "frame": [20, 100, 280, 30]},
      {"id": "pass", "class": "TextField", "frame": [20, 150, 280, 30], "secureTextEntry": true},
      {"id": "remember", "class": "Switch", "frame": [20, 190, 60, 30]},
      {"id": "go", "class": "Button", "frame": [20, 240, 280, 44], "image": "login_btn"},
      {"id": "logo", "class": "View", "frame": [110, 20, 100, 60], "gestures": [{"id": "logoTap", "type": "tap"}]}]}],
    "outlets": [
      {"source": "owner", "property": "view", "destination": "root"},
      {"source": "owner", "property": "userNameTextField", "destination": "user"},
      {"source": "owner", "property": "passwordTextField", "destination": "pass"},
      {"source": "owner", "property": "rememberSwitch", "destination": "remember"}],
    "actions": [
      {"source": "go", "event": "touchUpInside", "target": "owner", "action": "didLogin:"},
      {"source": "logoTap", "target": "owner", "action": "didTapLogo:"}]
  })";
  platform::Bundle::setMainForTesting(resources);
  registerAction("didLogin:", &KvNibScreen::didLogin);
  registerAction("didTapLogo:", &KvNibScreen::didTapLogo);
  for (const char* name : {"userNameTextField", "passwordTextField"}) {
    registerOutlet("KvNibScreen", name, [name](platform::Object& s, const std::shared_ptr<platform::Object>& d) {
      auto& screen = static_cast<KvNibScreen&>(s);
      (std::string(name) == "userNameTextField" ? screen.userNameTextField : screen.passwordTextField) =
          std::dynamic_pointer_cast<TextField>(d);
    });
  }
  auto nibScreen = std::make_shared<KvNibScreen>();
  window->setRootViewController(nibScreen);

  EXPECT_EQ(run("type userNameTextField 13800138000\n"
                "type passwordTextField abc123\n"
                "tap rememberSwitch\n"
                "tap didLogin:\n"
                "tap didTapLogo:\n"),
            0)
      << err.str();
  EXPECT_EQ(nibScreen->userNameTextField.lock()->text(), "13800138000");
  EXPECT_EQ(nibScreen->passwordTextField.lock()->text(), "abc123");
  EXPECT_TRUE(nibScreen->rememberSwitch->isOn());
  EXPECT_EQ(nibScreen->logins, 1) << "the button itself was tapped, so it is the sender";
  EXPECT_EQ(nibScreen->logoTaps, 1);
  EXPECT_EQ(out.str().find("abc123"), std::string::npos) << "the outlet's field is secure";

  EXPECT_EQ(run("tap didRegister:\n"), 1);
  std::filesystem::remove_all(resources);
}

TEST_F(FrontTest, AlertsSheetsBackAndSwipe) {
  showLoginScreen();
  auto second = std::make_shared<ViewController>();
  second->setTitle("帮助");
  auto pages = std::make_shared<ScrollView>(Rect{0, 0, 320, 400});
  pages->setPagingEnabled(true);
  pages->setContentSize({960, 400});
  second->view()->addSubview(pages);
  nav->pushViewController(second, false);

  struct Recorder : AlertViewDelegate {
    void clickedButtonAtIndex(AlertView&, int i) override { clicked = i; }
    int clicked = -1;
  };
  auto recorder = std::make_shared<Recorder>();
  auto alert = std::make_shared<AlertView>("", "您确定要退出登录吗？");
  alert->addButtonWithTitle("取消");
  alert->addButtonWithTitle("退出登录");
  alert->setDelegate(recorder);
  alert->show();

  EXPECT_EQ(run("sheet 0\n"), 1);
  EXPECT_NE(err.str().find("no sheet is shown"), std::string::npos);
  EXPECT_EQ(run("alert 2\n"), 1);
  EXPECT_EQ(run("alert 1\nswipe left\nswipe left\nswipe left\n"), 0) << err.str();
  EXPECT_EQ(recorder->clicked, 1);
  EXPECT_DOUBLE_EQ(pages->contentOffset().x, 640) << "the last page stops the swipe";
  EXPECT_EQ(run("swipe right\nback\nexpect \"139\"\n"), 0) << err.str();
  EXPECT_DOUBLE_EQ(pages->contentOffset().x, 320);
  EXPECT_EQ(nav->topViewController(), screen);
  EXPECT_EQ(run("back\n"), 1) << "the root screen has no back button";
}

}  // namespace
