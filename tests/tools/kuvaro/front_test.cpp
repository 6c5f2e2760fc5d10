// The command interpreter over screens built in the test: lookups by title,
// placeholder, outlet and action, waiting for text, failing lines, and secure
// text that never reaches the output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/lock.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/work_tokens.h"
#include "platform/foundation/dispatch.h"
#include "platform/graphics/codec.h"
#include "platform/net/http_client.h"
#include "platform/services/code_scanner.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/nib.h"
#include "platform/ui/scroll_view.h"
#include "support/manual_clock.h"
#include "sim/cards/cardholder.h"
#include "tools/kuvaro/front.h"
#include "platform/foundation/files.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/input.h"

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

// A screen whose property table names one control of each kind "pick" sets,
// and a two-column picker whose rows have titles.
class KvPickScreen : public ViewController, public PickerViewDataSource, public PickerViewDelegate {
 public:
  std::shared_ptr<PickerView> typePicker = std::make_shared<PickerView>(Rect{0, 300, 320, 160});
  std::shared_ptr<DatePicker> datePicker = std::make_shared<DatePicker>(Rect{0, 100, 320, 160});
  std::shared_ptr<SegmentedControl> tabs = std::make_shared<SegmentedControl>(std::vector<std::string>{"卡", "微信"});
  std::shared_ptr<Slider> amountSlider = std::make_shared<Slider>(Rect{20, 60, 280, 30});
  std::shared_ptr<Switch> rememberSwitch = std::make_shared<Switch>(Rect{20, 20, 60, 30});
  std::vector<std::string> changes;  // what each value-changed action saw
  std::vector<std::vector<std::string>> titles = {{"全部", "消费", "撤销"}, {"上午", "下午"}};

  int numberOfComponents(PickerView&) override { return 2; }
  int numberOfRows(PickerView&, int c) override { return static_cast<int>(titles[c].size()); }
  std::string titleForRow(PickerView&, int row, int c) override { return titles[c][row]; }
  void didSelectRow(PickerView&, int row, int c) override {
    changes.push_back("picker " + std::to_string(c) + ":" + titles[c][row]);
  }
  void viewDidLoad() override {
    ViewController::viewDidLoad();
    tabs->setFrame({20, 480, 200, 30});
    for (std::shared_ptr<View> v : std::vector<std::shared_ptr<View>>{typePicker, datePicker, tabs, amountSlider,
                                                                      rememberSwitch})
      view()->addSubview(v);
    auto note = [this](const std::string& what) {
      return [this, what](Control&) { changes.push_back(what); };
    };
    datePicker->setMode(DatePicker::Mode::date);
    datePicker->addTarget(control_event::kValueChanged, [this](Control&) {
      changes.push_back("date " + platform::DateFormatter("yyyy-MM-dd").string(datePicker->date()));
    });
    tabs->addTarget(control_event::kValueChanged, [this](Control&) {
      changes.push_back("segment " + std::to_string(tabs->selectedSegmentIndex()));
    });
    amountSlider->setMaximumValue(500);
    amountSlider->addTarget(control_event::kValueChanged, [this](Control&) {
      changes.push_back("slider " + std::to_string(static_cast<int>(amountSlider->value())));
    });
    rememberSwitch->addTarget(control_event::kValueChanged, note("switch"));
  }
  KUVARO_CLASS(KvPickScreen)
};
KUVARO_DEFINE_CLASS(KvPickScreen, ViewController, .field("typePicker", &KvPickScreen::typePicker)
                                                      .field("datePicker", &KvPickScreen::datePicker)
                                                      .field("tabs", &KvPickScreen::tabs)
                                                      .field("amountSlider", &KvPickScreen::amountSlider)
                                                      .field("rememberSwitch", &KvPickScreen::rememberSwitch))

// A signature pad stand-in: each touch path it took, in its own points.
class KvPad : public View {
 public:
  KvPad() : View(Rect{10, 100, 300, 200}) {}
  std::vector<std::vector<Point>> strokes;
  void touchesBegan(const std::vector<Touch>& t) override { strokes.push_back({t.front().locationInView(this)}); }
  void touchesMoved(const std::vector<Touch>& t) override { strokes.back().push_back(t.front().locationInView(this)); }
  void touchesEnded(const std::vector<Touch>& t) override { strokes.back().push_back(t.front().locationInView(this)); }
  KUVARO_CLASS(KvPad)
};
KUVARO_DEFINE_CLASS(KvPad, View)

class KvPadScreen : public ViewController {
 public:
  std::shared_ptr<KvPad> handwritingView = std::make_shared<KvPad>();
  void viewDidLoad() override {
    ViewController::viewDidLoad();
    view()->addSubview(handwritingView);
  }
  KUVARO_CLASS(KvPadScreen)
};
KUVARO_DEFINE_CLASS(KvPadScreen, ViewController, .field("handwritingView", &KvPadScreen::handwritingView))

// A screen whose amount field, at the top, brings up the keyboard over the
// controls low down, each one a finger command aims at: a button, a second
// field, a segmented control, a scroll view and a signature pad. The screen
// rises a little with the keyboard and comes back down as it goes, over the
// keyboard's animation. What puts the keyboard away is the test's: a "隐藏" on
// the bar above the keys, a tap on the screen's background, or nothing.
class KvKeyboardScreen : public ViewController {
 public:
  static constexpr double kLift = 20;
  std::shared_ptr<TextField> amount = std::make_shared<TextField>(Rect{20, 60, 280, 30});
  std::shared_ptr<TextField> note = std::make_shared<TextField>(Rect{170, 365, 130, 30});
  std::shared_ptr<SegmentedControl> tabs = std::make_shared<SegmentedControl>(std::vector<std::string>{"卡", "微信"});
  std::shared_ptr<ScrollView> slip = std::make_shared<ScrollView>(Rect{0, 450, 160, 40});
  std::shared_ptr<KvPad> handwritingView = std::make_shared<KvPad>();
  int queries = 0, pays = 0, backgroundTaps = 0;
  ~KvKeyboardScreen() override {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(*observer_);
  }
  void viewDidLoad() override {
    ViewController::viewDidLoad();
    amount->setPlaceholder("金额");
    note->setPlaceholder("备注");
    tabs->setFrame({20, 410, 280, 30});
    slip->setContentSize({160, 200});
    handwritingView->setFrame({160, 450, 150, 40});
    for (std::shared_ptr<View> v : std::vector<std::shared_ptr<View>>{amount, note, tabs, slip, handwritingView})
      view()->addSubview(v);
    auto button = [this](const std::string& title, Rect frame, int& taps) {
      auto b = Button::make(Button::Type::system, frame);
      b->setTitle(title);
      b->addTarget(control_event::kTouchUpInside, [&taps](Control&) { ++taps; });
      view()->addSubview(b);
    };
    button("查询", {20, 120, 280, 40}, queries);
    button("付款", {20, 360, 130, 40}, pays);
    std::weak_ptr<View> root = view();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kKeyboardWillChangeFrameNotification, nullptr, [this, root](const platform::Notification& n) {
          const auto change = keyboardFrameChange(n);
          if (!change || change->hides() != lifted_) return;
          lifted_ = !lifted_;
          const double by = lifted_ ? -kLift : kLift;
          View::animate(change->duration, 0, change->options, [root, by] {
            if (auto v = root.lock()) v->setFrame(v->frame().offsetBy(0, by));
          });
        });
  }
  // A bar above the keys whose "隐藏" ends the editing.
  void putAwayByBar() {
    auto bar = std::make_shared<View>(Rect{0, 0, 320, 36});
    auto hide = Button::make(Button::Type::system, {250, 0, 60, 36});
    hide->setTitle("隐藏");
    std::weak_ptr<TextField> field = amount;
    hide->addTarget(control_event::kTouchUpInside, [field](Control&) {
      if (auto f = field.lock()) f->resignFirstResponder();
    });
    bar->addSubview(hide);
    amount->setInputAccessoryView(bar);
  }
  // A touch on the screen outside its controls ends the editing.
  void putAwayByBackground() {
    std::weak_ptr<TextField> field = amount;
    view()->addGestureRecognizer(GestureRecognizer::tap([this, field](GestureRecognizer&) {
      ++backgroundTaps;
      if (auto f = field.lock()) f->resignFirstResponder();
    }));
  }
  KUVARO_CLASS(KvKeyboardScreen)

 private:
  bool lifted_ = false;
  std::optional<platform::NotificationCenter::Token> observer_;
};
KUVARO_DEFINE_CLASS(KvKeyboardScreen, ViewController, .field("note", &KvKeyboardScreen::note)
                                                          .field("tabs", &KvKeyboardScreen::tabs)
                                                          .field("slip", &KvKeyboardScreen::slip)
                                                          .field("handwritingView", &KvKeyboardScreen::handwritingView))

// A form whose scroll view `form` reaches from the middle of the screen to its
// bottom, so that the keyboard covers its centre and not its top; the field
// `nameField` lies in it (or, `fieldInForm` false, above it on the screen), a
// button "提交" under the keyboard. Nothing on a bar or the background puts the
// keyboard away; a drag of the form ends the editing, as a form may.
class KvFormScreen : public ViewController, public ScrollViewDelegate {
 public:
  bool fieldInForm = true;
  std::shared_ptr<ScrollView> form = std::make_shared<ScrollView>(Rect{0, 200, 320, 368});
  std::shared_ptr<TextField> nameField = std::make_shared<TextField>(Rect{20, 10, 280, 30});
  int submits = 0;
  void viewDidLoad() override {
    ViewController::viewDidLoad();
    form->setContentSize({320, 1000});
    form->setScrollDelegate(std::weak_ptr<ScrollViewDelegate>(selfAs<KvFormScreen>()));
    view()->addSubview(form);
    if (fieldInForm) {
      form->addSubview(nameField);
    } else {
      nameField->setFrame({20, 100, 280, 30});
      view()->addSubview(nameField);
    }
    auto submit = Button::make(Button::Type::system, {20, 500, 280, 40});
    submit->setTitle("提交");
    submit->addTarget(control_event::kTouchUpInside, [this](Control&) { ++submits; });
    view()->addSubview(submit);
  }
  void scrollViewWillBeginDragging(ScrollView&) override { nameField->resignFirstResponder(); }
  KUVARO_CLASS(KvFormScreen)
};
KUVARO_DEFINE_CLASS(KvFormScreen, ViewController, .field("form", &KvFormScreen::form)
                                                      .field("nameField", &KvFormScreen::nameField))

namespace {

// The person at a reader, as the reader commands reach it: what was done, in order.
class FakeCardholder : public sim::cards::Cardholder {
 public:
  std::vector<std::string> acts;
  std::vector<std::string> printed;
  bool waitsForCard = false;  // the reader asked for a card
  bool presentCard(sim::cards::CardEntry entry, const std::string& profile, std::string& why) override {
    if (profile == "nosuch") {
      why = "no card profile named \"nosuch\"";
      return false;
    }
    const char* how[] = {"swipe", "insert", "tap"};
    acts.push_back(std::string(how[static_cast<int>(entry)]) + " " + profile);
    waitsForCard = false;
    return true;
  }
  void removeCard() override { acts.push_back("remove"); }
  void keyPin(const std::string& digits) override { acts.push_back("pin " + digits); }
  void cancelPin() override { acts.push_back("cancel"); }
  std::string displayText() const override {
    std::lock_guard lock(mutex_);
    return display_;
  }
  std::vector<std::string> printedLines() const override { return printed; }
  // The reader shows `text`, from whatever thread the reader runs on, and
  // tells of it as a reader does.
  void show(std::string text) {
    {
      std::lock_guard lock(mutex_);
      display_ = std::move(text);
    }
    notifyChange();
  }

 private:
  mutable std::mutex mutex_;
  std::string display_;
};

// A loopback server that takes connections and never answers: its socket,
// or -1.
int listenSilently() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int portOf(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

class FakeReaders : public kuvaro::Readers {
 public:
  FakeCardholder person;
  std::string on;
  bool attach(const std::string& family, std::string& why) override {
    if (family == "gold") {
      why = "no reader family \"gold\"";
      return false;
    }
    on = family == "off" ? "" : family + " SIM-0001";
    return true;
  }
  std::string attached() const override { return on; }
  sim::cards::Cardholder* cardholder() override { return on.empty() ? nullptr : &person; }
  bool waitsForPerson() const override { return !on.empty() && person.waitsForCard; }
  std::vector<std::string> profiles() const override { return {"stripe  stripe  622609******5670"}; }
};

// Each test starts in a fresh process on its own clock: the dispatch timer
// thread that an earlier test started would still wait on that test's clock,
// which the new one neither advances nor waits for, so a delayed call set now
// would never fire within a command.
class FrontTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    window = std::make_shared<Window>();
    window->makeKeyAndVisible();
  }
  void beforeTearDown() override { window.reset(); }

  // Time moves only as far as the front asks (to the next timer of main it
  // waits for), and no further than the next thing due anywhere (a delayed
  // call on the dispatch timers' thread), as the product's run of main
  // returns when that hands it work. What the world does meanwhile (a reader
  // answering) comes first.
  kuvaro::Pump pump() {
    return [this](platform::TimeTicks until) {
      if (whileTheAppRuns) whileTheAppRuns();
      clock->advance(platform::Duration::zero());  // the threads woken so far wait again: their deadlines are known
      // What they handed main meanwhile (a reply, the wake of a reader whose
      // display changed) runs before any time passes, as the product's run of
      // main returns for it: time moves only while main has nothing to do.
      if (!RunLoop::main()->hasWorkDueWithin(platform::Duration::zero())) {
        until = std::min(until, clock->nextDeadline());
        if (until > clock->ticks()) clock->advanceTo(until);
      }
      ManualClockTest::pump();
    };
  }

  int run(const std::string& script, kuvaro::FrontOptions options = {}) {
    out.str({});
    err.str({});
    kuvaro::Front front(out, err, pump(), options);
    std::istringstream in(script);
    return front.runScript(in, "session.txt");
  }

  // A button titled `title` on the screen, running `action` when tapped.
  void addButton(const std::string& title, Rect frame, std::function<void()> action) {
    auto button = Button::make(Button::Type::system, frame);
    button->setTitle(title);
    button->addTarget(control_event::kTouchUpInside, [action = std::move(action)](Control&) { action(); });
    screen->view()->addSubview(button);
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
      }, platform::fromSeconds(2.0));
    });
    for (auto v : std::vector<std::shared_ptr<View>>{phone, password, login}) screen->view()->addSubview(v);
    nav = NavigationController::make(screen);
    window->setRootViewController(nav);
  }

  // The modal loading toast over the whole window, saying `text`.
  std::shared_ptr<View> showLoadingToast(const std::string& text) {
    auto toast = std::make_shared<View>(window->bounds());
    auto box = std::make_shared<View>(Rect{110, 234, 100, 100});
    box->setScreenRole("loading");
    auto label = std::make_shared<Label>(Rect{5, 62, 90, 30});
    label->setText(text);
    box->addSubview(label);
    toast->addSubview(box);
    window->addSubview(toast);
    return toast;
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<ViewController> screen;
  std::shared_ptr<TextField> phone, password;
  int loginTaps = 0;
  std::ostringstream out, err;
  std::function<void()> whileTheAppRuns;
};

TEST_F(FrontTest, ScriptTypesByPlaceholderTapsByTitleAndWaitsForText) {
  showLoginScreen();
  EXPECT_EQ(run("type 手机号 13800138000   # the demo merchant\n"
                "type 密码 s3c#ret!\n"
                "\n# the greeting comes 2 s after the tap\n"
                "tap 登录 # once\n"
                "expect 欢迎回来\n"),
            0)
      << err.str();
  EXPECT_EQ(phone->text(), "13800138000");  // the old text was deleted first
  EXPECT_EQ(password->text(), "s3c#ret!") << "a # inside a word is no comment";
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

  // Each name the commands accept, beside what the screen shows there.
  EXPECT_EQ(run("screen --names\n"), 0) << err.str();
  for (const char* line : {"userNameTextField  field \"13800138000\"\n", "passwordTextField  field \"●●●●●●\" [secure]",
                           "rememberSwitch     switch on\n", "didLogin:          button (image)\n",
                           "didTapLogo:        view\n"}) {
    EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
  }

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

TEST_F(FrontTest, ALabelBesideASwitchTapsThatSwitch) {
  showLoginScreen();
  struct Row {
    std::shared_ptr<Switch> toggle;
    const char* label;
    double y;
  };
  Row rows[] = {{std::make_shared<Switch>(Rect{20, 250, 51, 31}), "记住用户名", 250},
                {std::make_shared<Switch>(Rect{20, 300, 51, 31}), "自动登录", 300},
                {nullptr, "说明", 350}};  // no switch on its row
  for (auto& row : rows) {
    if (row.toggle) screen->view()->addSubview(row.toggle);
    auto label = std::make_shared<Label>(Rect{80, row.y, 200, 31});
    label->setText(row.label);
    screen->view()->addSubview(label);
  }

  EXPECT_EQ(run("tap 自动登录\n"), 0) << err.str();
  EXPECT_FALSE(rows[0].toggle->isOn());
  EXPECT_TRUE(rows[1].toggle->isOn());
  EXPECT_EQ(run("tap 记住用户名\ntap 自动登录\n"), 0) << err.str();
  EXPECT_TRUE(rows[0].toggle->isOn());
  EXPECT_FALSE(rows[1].toggle->isOn());
  EXPECT_EQ(run("tap 说明\n"), 1);
  EXPECT_NE(err.str().find("text \"说明\" cannot be tapped"), std::string::npos) << err.str();
}

// The front goes on as soon as the app is still: the animation and the work
// its end queues are waited for, a timer set for later is not.
TEST_F(FrontTest, ACommandEndsWhenNothingIsDueNowAndNothingMoves) {
  showLoginScreen();
  std::shared_ptr<Label> saved;
  addButton("保存", {20, 420, 280, 44}, [&] {
    View::animate(0.3, [] {}, [&](bool) {
      RunLoop::main()->perform([&] {
        saved = std::make_shared<Label>(Rect{20, 480, 280, 20});
        saved->setText("已保存");
        screen->view()->addSubview(saved);
        // Like a toast: it goes away on its own, later.
        RunLoop::main()->performAfter(this, "hide", [&] { saved->removeFromSuperview(); }, platform::fromSeconds(2.0));
      });
    });
  });

  EXPECT_EQ(run("tap 保存\n"), 0) << err.str();
  EXPECT_NEAR(elapsed(), 0.3, 1e-6) << "the end of the animation, not the timer set for later";
  EXPECT_NE(out.str().find("label \"已保存\""), std::string::npos) << out.str();
  EXPECT_EQ(run("expect 欢迎\n"), 1);
  const auto last = out.str().rfind("---- screen");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(out.str().find("label \"已保存\"", last), std::string::npos) << "gone after 2 s: " << out.str();
}

// A finger cannot reach a covered button: "tap" waits for the cover to go
// (a loading toast, say), however still the app is meanwhile, and after 10 s
// fails naming what covers it.
TEST_F(FrontTest, ACoveredButtonIsTappedOnceItsCoverGoesOrTheTapSaysWhatCoversIt) {
  showLoginScreen();
  auto cover = std::make_shared<View>(window->bounds());
  cover->setScreenRole("toast");
  auto text = std::make_shared<Label>(Rect{100, 270, 120, 20});
  text->setText("请等待...");
  cover->addSubview(text);
  window->addSubview(cover);
  RunLoop::main()->performAfter(this, "uncover", [cover] { cover->removeFromSuperview(); }, platform::fromSeconds(2.0));
  EXPECT_EQ(run("tap 登录\n"), 0) << err.str();
  EXPECT_EQ(loginTaps, 1);
  EXPECT_NEAR(elapsed(), 2.0, 1e-6) << "tapped once the cover went";

  window->addSubview(cover);  // for good now
  EXPECT_EQ(run("tap 登录\n"), 1);
  EXPECT_EQ(loginTaps, 1) << "never through the cover";
  EXPECT_NE(err.str().find("button \"登录\" cannot be tapped: covered by toast \"请等待...\""), std::string::npos)
      << err.str();
  EXPECT_GE(elapsed(), 12.0);
}

// Under the modal loading toast a finger reaches nothing, whatever lies
// there: a hidden or disabled control too is covered by the toast (as the
// back button under it is), not "not shown" or "disabled".
TEST_F(FrontTest, UnderAModalToastAHiddenOrDisabledControlIsCoveredByIt) {
  showLoginScreen();
  auto swipe = Button::make(Button::Type::system, {60, 300, 200, 36});
  swipe->setTitle("刷卡");
  swipe->addActionName("didSwipeCard:");
  screen->view()->addSubview(swipe);
  showLoadingToast("刷卡中...");
  // Hidden, disabled, or gone from the screen that changed under the toast
  // (the tap still holds the control it found first).
  const std::function<void()> states[] = {[&] { swipe->setHidden(true); }, [&] { swipe->setEnabled(false); },
                                          [&] {
                                            RunLoop::main()->performAfter(
                                                this, "gone", [swipe] { swipe->removeFromSuperview(); },
                                                platform::fromSeconds(2.0));
                                          }};
  for (const auto& state : states) {
    swipe->setHidden(false);
    swipe->setEnabled(true);
    if (!swipe->superview()) screen->view()->addSubview(swipe);
    state();
    EXPECT_EQ(run("tap didSwipeCard:\n"), 1);
    EXPECT_NE(err.str().find("action didSwipeCard: cannot be tapped: covered by loading \"刷卡中...\""),
              std::string::npos)
        << err.str();
  }
}

// A button that lies outside its container (a container the keyboard
// shrank) takes no touch: the container's parent gets it, and it does not
// stand in for the button, named by its title or by its action.
TEST_F(FrontTest, AButtonOutsideItsContainerIsNotTappedByTitleOrAction) {
  showLoginScreen();
  auto container = std::make_shared<View>(Rect{0, 300, 320, 100});
  int pays = 0;
  auto pay = Button::make(Button::Type::system, {20, 50, 280, 44});
  pay->setTitle("付款");
  pay->addActionName("didPay:");
  pay->addTarget(control_event::kTouchUpInside, [&pays](Control&) { ++pays; });
  container->addSubview(pay);
  screen->view()->addSubview(container);
  EXPECT_EQ(run("tap 付款\ntap didPay:\n"), 0) << err.str();
  EXPECT_EQ(pays, 2);

  container->setFrame({0, 300, 320, 40});
  for (const char* line : {"tap 付款\n", "tap didPay:\n"}) {
    EXPECT_EQ(run(line), 1) << line;
    EXPECT_NE(err.str().find("cannot be tapped: a touch there reaches"), std::string::npos) << err.str();
  }
  EXPECT_EQ(pays, 2);
}

// A command waits for the reader work it started (on the app's reader
// queue), but not while the reader waits for the person: the next line is
// that person's.
TEST_F(FrontTest, ACommandWaitsForTheReaderWorkItStartedUnlessTheReaderWaitsForThePerson) {
  showLoginScreen();
  auto queue = platform::DispatchQueue::serial("kuvaro.test.reader");
  auto answered = std::make_shared<kuvaro::testing::Flag>();
  std::weak_ptr<ViewController> weak = screen;
  addButton("付款", {20, 420, 280, 44}, [&queue, &answered, weak] {
    queue->async([answer = answered, weak] {
      answer->waitFor("the reader to answer");
      platform::DispatchQueue::main()->async([weak] {
        auto s = weak.lock();
        auto label = std::make_shared<Label>(Rect{20, 480, 280, 20});
        label->setText("已记账");
        if (s) s->view()->addSubview(label);
      });
    });
  });
  kuvaro::FrontOptions options;
  options.readerQueues = {queue};
  auto readers = std::make_shared<FakeReaders>();
  options.readers = readers;
  // Unless it waits for a card, the reader answers once the app runs, and
  // its work on the queue ends.
  whileTheAppRuns = [&queue, &answered, readers] {
    if (readers->person.waitsForCard) return;
    answered->set();
    queue->sync([] {});
  };

  EXPECT_EQ(run("tap 付款\n", options), 0) << err.str();
  EXPECT_NE(out.str().find("label \"已记账\""), std::string::npos) << out.str();

  screen->view()->subviews().back()->removeFromSuperview();
  answered = std::make_shared<kuvaro::testing::Flag>();
  readers->person.waitsForCard = true;
  EXPECT_EQ(run("reader me\ntap 付款\ncard swipe stripe\n", options), 0) << err.str();
  const std::string said = out.str();
  const auto card = said.find("> card swipe stripe");
  ASSERT_NE(card, std::string::npos) << said;
  EXPECT_EQ(said.find("已记账"), said.find("已记账", card)) << "read after the card: " << said;
  EXPECT_NE(said.find("label \"已记账\"", card), std::string::npos) << said;
  EXPECT_EQ(said.find("stopped waiting"), std::string::npos) << said;
  answered->set();
  queue->sync([] {});
}

// What the app set to come within a second (a toast shown half a second
// after a sale's reply) is still part of the command: it returns once that is
// on the screen. What comes later (a greeting after 2 s) is left to "expect".
TEST_F(FrontTest, ACommandWaitsForTheDelayedCallsItSetWithinASecond) {
  showLoginScreen();
  std::weak_ptr<ViewController> weak = screen;
  addButton("付款", {20, 420, 280, 44}, [weak] {
    platform::DispatchQueue::main()->after(platform::fromSeconds(0.5), [weak] {
      auto label = std::make_shared<Label>(Rect{20, 480, 280, 20});
      label->setText("交易成功，请签名");
      if (auto s = weak.lock()) s->view()->addSubview(label);
    });
  });
  EXPECT_EQ(run("tap 付款\n"), 0) << err.str();
  EXPECT_NE(out.str().find("label \"交易成功，请签名\""), std::string::npos) << out.str();
  EXPECT_NEAR(elapsed(), 0.5, 1e-6);

  EXPECT_EQ(run("tap 登录\n"), 0) << err.str();
  EXPECT_NEAR(elapsed(), 0.5, 1e-6) << "the greeting 2 s later is not waited for";
  EXPECT_EQ(out.str().find("欢迎回来"), std::string::npos) << out.str();
}

// Work that never ends (a block that hangs) keeps a command waiting 30 s at
// most; then it goes on and says what it still waited for.
TEST_F(FrontTest, ACommandGivesUpOnWorkThatNeverEndsAndSaysWhatItWas) {
  showLoginScreen();
  auto queue = platform::DispatchQueue::serial("kuvaro.test.stuck");
  // Waits through the clock, so that moving it on does not wait for the block.
  auto released = std::make_shared<platform::Event>();
  addButton("付款", {20, 420, 280, 44}, [queue, released] {
    queue->async([released] { released->wait(); });
  });
  EXPECT_EQ(run("tap 付款\n"), 0) << err.str();
  EXPECT_NEAR(elapsed(), 30.0, 1e-6);
  EXPECT_NE(out.str().find("stopped waiting after 30 s; the app is not still: 1 block on queue kuvaro.test.stuck"),
            std::string::npos)
      << out.str();
  released->set();
  queue->sync([] {});
}

// The look that finds the app still ends the command, and no later one speaks
// for it: here the person at the reader acts right after that look, so any
// look after it sees reader work under way (as a scanning reader stack's next
// report is, a moment after the app was still). The command neither waited
// nor may say it did.
TEST_F(FrontTest, ACommandThatFoundTheAppStillSaysNoWaitWhateverStartsRightAfter) {
  // Waits for the card until a look finds nothing else under way; the card
  // comes right after that look.
  class PersonActsRightAfterTheStillLook : public FakeReaders {
   public:
    explicit PersonActsRightAfterTheStillLook(std::string readerWork) : readerWork_(std::move(readerWork)) {}
    bool waitsForPerson() const override {
      if (acted_) return false;
      acted_ = platform::WorkTokens::held() == platform::WorkTokens::held(readerWork_);
      return true;
    }

   private:
    const std::string readerWork_;
    mutable bool acted_ = false;
  };
  showLoginScreen();
  auto queue = platform::DispatchQueue::serial("kuvaro.test.reader");
  auto answered = std::make_shared<kuvaro::testing::Flag>();
  addButton("付款", {20, 420, 280, 44}, [&queue, answered] {
    queue->async([answered] { answered->waitFor("the reader to answer"); });
  });
  kuvaro::FrontOptions options;
  options.readerQueues = {queue};
  options.readers = std::make_shared<PersonActsRightAfterTheStillLook>(queue->workName());

  EXPECT_EQ(run("tap 付款\n", options), 0) << err.str();
  EXPECT_EQ(elapsed(), 0.0);
  EXPECT_EQ(out.str().find("stopped waiting"), std::string::npos) << out.str();
  answered->set();
  queue->sync([] {});
}

// A request in flight keeps the command waiting, but 30 s at most: then the
// next line runs, and the output says what was still under way.
TEST_F(FrontTest, ARequestInFlightIsWaitedForUpToThirtySecondsAndTheOutputSaysSo) {
  showLoginScreen();
  // A server that takes the connection and never answers.
  const int silent = listenSilently();
  ASSERT_GE(silent, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(portOf(silent)) + "/slow";
  addButton("查询", {20, 420, 280, 44}, [url] {
    platform::net::HttpClient::shared()->send(platform::net::HttpRequest::get(url), [](platform::net::HttpResult) {});
  });
  EXPECT_EQ(run("tap 查询\n"), 0) << err.str();
  EXPECT_GE(elapsed(), 30.0);
  EXPECT_NE(out.str().find("stopped waiting after 30 s; the app is not still: 1 server request in flight"),
            std::string::npos)
      << out.str();
  ::close(silent);
  EXPECT_TRUE(pumpUntil("the request to fail", [] { return platform::net::HttpClient::inFlightCount() == 0; }));
}

// "tap --nowait" goes on at once: the next line acts while the request the
// tap started is still in flight.
TEST_F(FrontTest, ATapWithoutWaitingGoesOnWhileARequestIsInFlight) {
  showLoginScreen();
  const int silent = listenSilently();
  ASSERT_GE(silent, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(portOf(silent)) + "/slow";
  auto sent = std::make_shared<int>(0);
  addButton("查询", {20, 420, 280, 44}, [url, sent] {
    ++*sent;
    platform::net::HttpClient::shared()->send(platform::net::HttpRequest::get(url), [](platform::net::HttpResult) {});
  });
  EXPECT_EQ(run("tap --nowait 查询\n"), 0) << err.str();
  EXPECT_EQ(*sent, 1);
  EXPECT_LT(elapsed(), 30.0);
  EXPECT_EQ(platform::net::HttpClient::inFlightCount(), 1u);
  EXPECT_EQ(out.str().find("stopped waiting"), std::string::npos) << out.str();
  ::close(silent);
  EXPECT_TRUE(pumpUntil("the request to fail", [] { return platform::net::HttpClient::inFlightCount() == 0; }));
}

TEST_F(FrontTest, TypingSaysWhatTheFieldRefusedAndOpenedLinksArePrinted) {
  showLoginScreen();
  // Eleven characters at most, as a phone number field takes.
  struct Limit : TextFieldDelegate {
    bool shouldChangeCharacters(TextField& f, size_t, size_t length, const std::string& r) override {
      return platform::text::utf16Length(f.text()) - length + platform::text::utf16Length(r) <= 11;
    }
  };
  auto limit = std::make_shared<Limit>();
  phone->setDelegate(limit);
  // Above the keyboard that typing brings up.
  addButton("官网", {20, 250, 130, 44}, [] { Application::shared()->openURL("http://www.orlenta.example/"); });
  auto dialer = std::make_shared<WebView>(Rect{});
  addButton("客服", {170, 250, 130, 44}, [dialer] { dialer->loadRequest("tel://4001234567"); });

  EXPECT_EQ(run("type 手机号 1380013800099\ntype 手机号 138\ntap 官网\ntap 客服\n"), 0) << err.str();
  const std::string said = out.str();
  const auto cut = said.find("typed 11 of 13 characters: the field takes at most 11\n");
  EXPECT_NE(cut, std::string::npos) << said;
  EXPECT_EQ(said.find("typed", cut + 1), std::string::npos) << "three characters fit";
  const auto opens = said.find("opens http://www.orlenta.example/\n");
  EXPECT_NE(opens, std::string::npos) << said;
  EXPECT_NE(said.find("calls 4001234567\n", opens), std::string::npos) << said;
}

TEST_F(FrontTest, SnapWritesThePictureOfTheScreen) {
  showLoginScreen();
  const auto dir = std::filesystem::temp_directory_path() / ("kuvaro-snap-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "each");
  auto size = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto image = platform::graphics::decodePNG(bytes);
    return image ? std::make_pair(image->width(), image->height()) : std::make_pair(0, 0);
  };

  kuvaro::FrontOptions each;
  each.snapDir = dir / "each";
  const std::string file = (dir / "login.png").string();
  EXPECT_EQ(run("snap \"" + file + "\"\ntype 手机号 13800138000\n", each), 0) << err.str();
  EXPECT_NE(out.str().find("wrote " + file + "\n"), std::string::npos) << out.str();
  EXPECT_EQ(size(file), std::make_pair(640, 1136)) << "320 x 568 points at scale 2";
  // One picture per screen printed: the first one, and the one after typing.
  EXPECT_EQ(size(dir / "each" / "screen-001.png"), std::make_pair(640, 1136));
  EXPECT_EQ(size(dir / "each" / "screen-002.png"), std::make_pair(640, 1136));
  EXPECT_FALSE(std::filesystem::exists(dir / "each" / "screen-003.png"));

  EXPECT_EQ(run("snap " + (dir / "missing" / "x.png").string() + "\n"), 1);
  EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
  std::filesystem::remove_all(dir);
}

TEST_F(FrontTest, SnapOfAViewWritesThatViewAlone) {
  showLoginScreen();
  auto badge = std::make_shared<View>(Rect{10, 300, 100, 40});
  badge->setBackgroundColor(platform::graphics::Color::red());
  screen->view()->addSubview(badge);
  screen->recordNibOutlet("badge", badge);
  const auto file = std::filesystem::temp_directory_path() / ("kuvaro-view-" + std::to_string(getpid()) + ".png");
  EXPECT_EQ(run("snap badge " + file.string() + "\n"), 0) << err.str();
  std::ifstream in(file, std::ios::binary);
  auto image = platform::graphics::decodePNG(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 200) << "100 x 40 points at scale 2";
  EXPECT_EQ(image->height(), 80);
  EXPECT_EQ(image->pixel(100, 40).r, 255);
  EXPECT_EQ(image->pixel(100, 40).g, 0);
  std::filesystem::remove(file);

  EXPECT_EQ(run("snap nothing " + file.string() + "\n"), 1);
  EXPECT_NE(err.str().find("no view named"), std::string::npos) << err.str();
}

// Keeps what the camera reports; a QR code shows a label a moment later.
struct CodeRecorder : platform::capture::MetadataOutputObjectsDelegate {
  std::mutex mutex;
  std::vector<platform::capture::MetadataObject> seen;
  std::weak_ptr<ViewController> screen;
  void captureOutput(platform::capture::MetadataOutput&,
                     const std::vector<platform::capture::MetadataObject>& objects) override {
    std::lock_guard lock(mutex);
    seen.insert(seen.end(), objects.begin(), objects.end());
    if (objects.front().type != platform::capture::kMetadataObjectTypeQRCode) return;
    platform::DispatchQueue::main()->async([weak = screen] {
      platform::RunLoop::main()->performAfter(nullptr, "read", [weak] {
        if (auto s = weak.lock()) {
          auto label = std::make_shared<Label>(Rect{20, 400, 280, 20});
          label->setText("已读到付款码");
          s->view()->addSubview(label);
        }
      }, platform::fromSeconds(0.1));
    });
  }
};

TEST_F(FrontTest, ScanShowsOneCodeToTheRunningCameraSession) {
  namespace capture = platform::capture;
  showLoginScreen();
  EXPECT_EQ(run("scan 134567890123456789\n"), 1);
  EXPECT_NE(err.str().find("no camera session is running"), std::string::npos) << err.str();

  auto session = capture::CaptureSession::create();
  session->addInput(capture::CaptureDeviceInput::deviceInputWithDevice(capture::CaptureDevice::defaultVideoDevice()));
  auto output = std::make_shared<capture::MetadataOutput>();
  session->addOutput(output);
  output->setMetadataObjectTypes({capture::kMetadataObjectTypeQRCode, capture::kMetadataObjectTypeEAN13Code});
  auto recorder = std::make_shared<CodeRecorder>();
  recorder->screen = screen;
  output->setMetadataObjectsDelegate(recorder, platform::DispatchQueue::serial("myQueue"));
  session->startRunning();

  // No "expect": the command watches the screen until what the code leads to shows.
  EXPECT_EQ(run("scan 134567890123456789\nscan --type ean13 6901234567892\n"), 0) << err.str();
  const auto read = out.str().find("\"已读到付款码\"");
  EXPECT_NE(read, std::string::npos) << out.str();
  EXPECT_LT(read, out.str().find("> scan --type ean13")) << "shown before the next line runs";
  {
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].type, capture::kMetadataObjectTypeQRCode);
    EXPECT_EQ(recorder->seen[0].stringValue, "134567890123456789");
    EXPECT_EQ(recorder->seen[1].type, capture::kMetadataObjectTypeEAN13Code);
    EXPECT_EQ(recorder->seen[1].stringValue, "6901234567892");
  }
  EXPECT_EQ(run("scan --type morse 123\n"), 1);
  session->stopRunning();
  capture::Camera::resetForTesting();
  platform::DispatchQueue::resetForTesting();
}

namespace picker_testing {
struct Answers : ImagePickerControllerDelegate {
  void didFinishPickingMedia(ImagePickerController&, const platform::Dictionary& info) override { picked.push_back(info); }
  void didCancel(ImagePickerController&) override { ++cancels; }
  std::vector<platform::Dictionary> picked;
  int cancels = 0;
};
}  // namespace picker_testing

TEST_F(FrontTest, PhotoHandsAPictureFileToThePickerOnScreen) {
  showLoginScreen();
  const auto dir = std::filesystem::temp_directory_path() / ("kuvaro-front-photo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  platform::graphics::Image picture(8, 6, 1, platform::graphics::Color::white());
  ASSERT_TRUE(platform::files::writeFileAtomically(dir / "a.png", platform::graphics::encodePNG(picture)));
  ASSERT_TRUE(platform::files::writeFileAtomically(dir / "notes.txt", std::string_view("no picture")));
  const std::string png = (dir / "a.png").string(), text = (dir / "notes.txt").string();

  EXPECT_EQ(run("photo " + png + "\n"), 1);
  EXPECT_NE(err.str().find("no image picker is shown"), std::string::npos) << err.str();

  auto answers = std::make_shared<picker_testing::Answers>();
  auto picker = std::make_shared<ImagePickerController>();
  picker->setPickerDelegate(answers);
  nav->presentViewController(picker, false);
  EXPECT_EQ(run("photo " + text + "\n"), 1) << "anything but a picture is an error";
  EXPECT_NE(err.str().find("is no PNG or JPEG picture"), std::string::npos) << err.str();
  EXPECT_EQ(run("photo " + (dir / "missing.jpg").string() + "\n"), 1);
  EXPECT_TRUE(answers->picked.empty()) << "nothing is chosen";

  EXPECT_EQ(run("photo " + png + "\nphoto cancel\n"), 0) << err.str();
  ASSERT_EQ(answers->picked.size(), 1u);
  EXPECT_EQ(ImageObject::from(answers->picked[0].get(kPickerOriginalImage)), picture);
  EXPECT_EQ(answers->cancels, 1);
  std::filesystem::remove_all(dir);
}

TEST_F(FrontTest, SmsTypesTheOutboxCodeWithoutShowingIt) {
  showLoginScreen();
  EXPECT_EQ(run("sms 13912345678 密码\n"), 1);
  EXPECT_NE(err.str().find("local server"), std::string::npos) << err.str();

  kuvaro::FrontOptions options;
  std::vector<std::string> asked;
  options.smsOutbox = [&](const std::string& mobile) -> std::optional<std::string> {
    asked.push_back(mobile);
    if (mobile == "13912345678") return std::string("482913");
    return std::nullopt;
  };
  EXPECT_EQ(run("sms 13912345678 密码\n", options), 0) << err.str();
  EXPECT_EQ(password->text(), "482913");
  EXPECT_EQ(out.str().find("482913"), std::string::npos) << out.str();
  EXPECT_EQ(run("sms 13800000000 密码\n", options), 1);
  EXPECT_NE(err.str().find("no SMS code was sent to 13800000000"), std::string::npos) << err.str();
  EXPECT_EQ(run("sms 13912345678\n", options), 0);
  EXPECT_NE(out.str().find("SMS to 13912345678: 482913"), std::string::npos) << "shown when no field is given";
  EXPECT_EQ(asked, (std::vector<std::string>{"13912345678", "13800000000", "13912345678"}));
}

TEST_F(FrontTest, PickSetsEachKindOfControlAndRunsItsValueChangedActions) {
  auto screen = std::make_shared<KvPickScreen>();
  nav = NavigationController::make(screen);
  window->setRootViewController(nav);
  screen->typePicker->setDataSource(std::weak_ptr<PickerViewDataSource>(screen));
  screen->typePicker->setDelegate(std::weak_ptr<PickerViewDelegate>(screen));
  EXPECT_EQ(run("pick typePicker 撤销\n"
                "pick typePicker 1\n"
                "pick typePicker:1 下午\n"
                "pick datePicker 2026-01-05\n"
                "pick tabs 1\n"
                "pick amountSlider 80\n"
                "pick amountSlider 900\n"
                "pick rememberSwitch on\n"
                "pick rememberSwitch on\n"),
            0)
      << err.str();
  EXPECT_EQ(screen->changes, (std::vector<std::string>{"picker 0:撤销", "picker 0:消费", "picker 1:下午",
                                                       "date 2026-01-05", "segment 1", "slider 80", "slider 500",
                                                       "switch"}))
      << "a switch already on is not flipped again; a slider stops at its end";
  EXPECT_EQ(screen->typePicker->selectedRowInComponent(0), 1);
  EXPECT_TRUE(screen->rememberSwitch->isOn());

  struct Case {
    std::string line;
    std::string why;
  };
  const Case refused[] = {
      {"pick typePicker 退款", "has no row"},
      {"pick typePicker 3", "has no row"},
      {"pick typePicker:2 上午", "has no column 2"},
      {"pick datePicker 2026/01/05", "yyyy-MM-dd"},
      {"pick tabs 2", "has no segment"},
      {"pick amountSlider many", "takes a number"},
      {"pick rememberSwitch maybe", "on or off"},
      {"pick nothingHere 1", "no control named"},
      {"pick typePicker", "needs a control and a value"},
  };
  for (const auto& c : refused) {
    screen->changes.clear();
    EXPECT_EQ(run(c.line + "\n"), 1) << c.line;
    EXPECT_NE(err.str().find(c.why), std::string::npos) << c.line << ": " << err.str();
    EXPECT_TRUE(screen->changes.empty()) << c.line;
  }
  screen->amountSlider->setEnabled(false);
  EXPECT_EQ(run("pick amountSlider 10\n"), 1);
  EXPECT_NE(err.str().find("is disabled"), std::string::npos) << err.str();
}

// An alert, an action sheet and the modal loading toast each lie over the
// whole screen: no command reaches a view under them, each says what covers
// it, and the alert's and the sheet's own buttons still work.
TEST_F(FrontTest, NoCommandActsUnderAnAlertASheetOrAModalToast) {
  showLoginScreen();
  auto sale = std::make_shared<KvPickScreen>();
  nav->pushViewController(sale, false);
  sale->typePicker->setHidden(true);
  sale->datePicker->setHidden(true);
  sale->tabs->setFrame({20, 200, 200, 30});
  int pays = 0;
  auto pay = Button::make(Button::Type::system, {20, 140, 280, 44});
  pay->setTitle("付款");
  pay->addTarget(control_event::kTouchUpInside, [&pays](Control&) { ++pays; });
  auto amount = std::make_shared<TextField>(Rect{20, 100, 280, 30});
  amount->setPlaceholder("金额");
  amount->setText("12.34");
  auto slip = std::make_shared<ScrollView>(Rect{0, 240, 320, 100});
  slip->setContentSize({320, 400});
  for (std::shared_ptr<View> v : std::vector<std::shared_ptr<View>>{pay, amount, slip}) sale->view()->addSubview(v);

  struct Cover {
    std::string seen;                 // how a failing command names it
    std::function<void()> show, go;   // lays it over the screen, takes it away
  };
  auto alert = std::make_shared<AlertView>("提示", "打印小票失败");
  alert->addButtonWithTitle("重新打印");
  alert->addButtonWithTitle("电子签名");
  auto sheet = std::make_shared<ActionSheet>("选择照片");
  sheet->addButtonWithTitle("拍照");
  auto toast = std::make_shared<View>(window->bounds());
  toast->setScreenRole("toast");
  auto wait = std::make_shared<Label>(Rect{100, 270, 120, 20});
  wait->setText("请等待...");
  toast->addSubview(wait);
  const Cover covers[] = {
      {"alert \"提示\" \"打印小票失败\"", [&] { alert->show(); }, [&] { EXPECT_EQ(run("alert 1\n"), 0) << err.str(); }},
      {"sheet \"选择照片\"", [&] { sheet->showInView(sale->view()); }, [&] { EXPECT_EQ(run("sheet 0\n"), 0) << err.str(); }},
      {"toast \"请等待...\"", [&] { window->addSubview(toast); }, [&] { toast->removeFromSuperview(); }},
  };
  const std::string lines[] = {"tap 付款",         "tap rememberSwitch", "type 金额 99.00",  "pick tabs 1",
                               "pick rememberSwitch on", "pick amountSlider 0.5", "swipe up", "back"};
  for (const Cover& cover : covers) {
    SCOPED_TRACE(cover.seen);
    cover.show();
    for (const std::string& line : lines) {
      EXPECT_EQ(run(line + "\n"), 1) << line;
      EXPECT_NE(err.str().find("covered by " + cover.seen), std::string::npos) << line << ": " << err.str();
    }
    EXPECT_EQ(pays, 0);
    EXPECT_TRUE(sale->changes.empty());
    EXPECT_EQ(amount->text(), "12.34");
    EXPECT_EQ(slip->contentOffset().y, 0);
    EXPECT_EQ(nav->topViewController(), sale);
    cover.go();
    EXPECT_EQ(run("tap 付款\n"), 0) << err.str();
    EXPECT_EQ(pays, 1) << "reached once the cover is gone";
    pays = 0;
  }
}

// "tap --nowait" goes on at once: an alert or a sheet waits for the person's
// answer, so the tap fails at once naming it instead of giving it time to go.
TEST_F(FrontTest, TapNowaitUnderAnAlertOrASheetFailsAtOnce) {
  showLoginScreen();
  auto alert = std::make_shared<AlertView>("提示", "打印小票失败");
  alert->addButtonWithTitle("重新打印");
  auto sheet = std::make_shared<ActionSheet>("选择照片");
  sheet->addButtonWithTitle("拍照");
  const struct {
    std::string seen;
    std::function<void()> show;
    std::string answer;
  } covers[] = {
      {"alert \"提示\" \"打印小票失败\"", [&] { alert->show(); }, "alert 0\n"},
      {"sheet \"选择照片\"", [&] { sheet->showInView(screen->view()); }, "sheet 0\n"},
  };
  for (const auto& cover : covers) {
    SCOPED_TRACE(cover.seen);
    cover.show();
    const double before = elapsed();
    EXPECT_EQ(run("tap --nowait 登录\n"), 1);
    EXPECT_NE(err.str().find("button \"登录\" cannot be tapped: covered by " + cover.seen), std::string::npos)
        << err.str();
    EXPECT_EQ(elapsed(), before) << "at once";
    EXPECT_EQ(loginTaps, 0);
    EXPECT_EQ(run(cover.answer), 0) << err.str();
  }
}

// "tap --nowait" waits as "tap" does for a loading toast over its control to
// go (a soak taps through each step's toast so), then goes on without waiting
// for the work the tap started; "help" says so.
TEST_F(FrontTest, TapNowaitWaitsForALoadingToastButNotForTheAppAsHelpSays) {
  showLoginScreen();
  int queries = 0;
  bool answered = false;
  addButton("查询", {20, 420, 280, 44}, [&] {
    ++queries;
    RunLoop::main()->performAfter(this, "answer", [&answered] { answered = true; }, platform::fromSeconds(0.5));
  });
  auto toast = showLoadingToast("请稍候...");
  RunLoop::main()->performAfter(this, "uncover", [toast] { toast->removeFromSuperview(); }, platform::fromSeconds(2.0));
  EXPECT_EQ(run("tap --nowait 查询\n"), 0) << err.str();
  EXPECT_EQ(queries, 1);
  EXPECT_NEAR(elapsed(), 2.0, 1e-6) << "tapped once the toast went";
  EXPECT_FALSE(answered) << "went on without waiting for the app";

  EXPECT_EQ(run("help\n"), 0) << err.str();
  EXPECT_NE(out.str().find("--nowait X\" waits alike under a loading toast"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("fails at once under an alert or sheet"), std::string::npos) << out.str();
}

TEST_F(FrontTest, SandboxNeedsTheLocalServer) {
  showLoginScreen();
  EXPECT_EQ(run("sandbox hours?begin=9:00&end=17:00\n"), 1);
  EXPECT_NE(err.str().find("no local payment server"), std::string::npos) << err.str();
}

}  // namespace

// The reader's display counts for "expect" as the screen does.
TEST_F(FrontTest, CardAndPinCommandsReachThePersonAtTheReaderAndNoDigitIsPrinted) {
  showLoginScreen();
  auto readers = std::make_shared<FakeReaders>();
  kuvaro::FrontOptions options;
  options.readers = readers;
  readers->person.show("请刷卡或者插入IC卡");
  readers->person.printed = {"商户存根", "卡号 622609******5670"};
  EXPECT_EQ(run("reader me\nexpect 请刷卡或者插入IC卡\ncard swipe stripe\ncard insert chip\npin 123456\npin cancel\n"
                "card remove\ncards\nreader\n",
                options),
            0)
      << err.str();
  EXPECT_EQ(readers->person.acts,
            (std::vector<std::string>{"swipe stripe", "insert chip", "pin 123456", "cancel", "remove"}));
  const std::string said = out.str();
  EXPECT_NE(said.find("> pin ●●●●●●\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("123456"), std::string::npos) << said;
  EXPECT_NE(said.find("reader: me SIM-0001\n"), std::string::npos) << said;
  EXPECT_NE(said.find("622609******5670"), std::string::npos) << "the profiles are listed";

  // The reader's display and printed lines follow a screen print, once each.
  EXPECT_EQ(run("screen\nscreen\n", options), 0);
  const std::string shown = out.str();
  EXPECT_NE(shown.find("----\nreader: 请刷卡或者插入IC卡\nreader prints: 商户存根\nreader prints: 卡号 622609******5670\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("reader: 请刷卡"), shown.rfind("reader: 请刷卡")) << "an unchanged display is not repeated";
}

// The reader's display changes on the reader's own thread while main has
// nothing due and sleeps in the product's run of its loop, on a clock that
// nobody moves: the change itself wakes "expect", which answers at once,
// without waiting for its deadline or looking on a beat.
TEST_F(FrontTest, ExpectIsAnsweredWhenTheReadersDisplayChangesOnItsOwnThread) {
  showLoginScreen();
  auto readers = std::make_shared<FakeReaders>();
  std::string why;
  ASSERT_TRUE(readers->attach("me", why));
  kuvaro::FrontOptions options;
  options.readers = readers;
  kuvaro::Front front(out, err, kuvaro::Front::mainRunLoopPump(), options);
  std::promise<void> answered;
  const size_t waiting = clock->waitingCount();
  std::thread reader([&, answer = answered.get_future()] {
    // Once main sleeps in its run loop, waiting on the clock.
    const bool slept = clock->waitForWaiting(waiting + 1, std::chrono::seconds(5));
    readers->person.show("请输入密码");
    // A front the change did not wake sleeps until its deadline: moved
    // there, it answers late and fails below instead of hanging.
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) clock->advance(10.0);
    EXPECT_TRUE(slept) << "main never slept in its run loop";
  });
  const auto result = front.execute("expect 请输入密码");
  const double took = elapsed();
  answered.set_value();
  reader.join();
  EXPECT_EQ(result.status, kuvaro::Front::Status::ok) << result.message;
  EXPECT_EQ(took, 0.0) << "answered only once clock time passed";
}

TEST_F(FrontTest, ReaderLinesThatCannotBeApplied) {
  showLoginScreen();
  struct Case {
    std::string lines;
    std::string why;
  };
  const Case cases[] = {
      {"card swipe stripe\n", "no reader is on"},
      {"reader me\npin 12a456\n", "a PIN is 1 to 12 digits"},
      {"reader me\ncard swipe\n", "which profile"},
      {"reader me\ncard wave stripe\n", "card swipe|insert|tap PROFILE"},
      {"reader me\ncard swipe nosuch\n", "no card profile named \"nosuch\""},
      {"reader gold\n", "no reader family \"gold\""},
      {"reader me\nreader off\npin 1234\n", "no reader is on"},
  };
  for (const auto& c : cases) {
    kuvaro::FrontOptions options;
    options.readers = std::make_shared<FakeReaders>();
    EXPECT_EQ(run(c.lines, options), 1) << c.lines;
    EXPECT_NE(err.str().find(c.why), std::string::npos) << c.lines << err.str();
    EXPECT_EQ(err.str().find("12a456"), std::string::npos) << "a refused PIN is not repeated either";
  }
}

TEST_F(FrontTest, SignDrawsThreeLongStrokesAndDrawFollowsThePointsGiven) {
  auto pad = std::make_shared<KvPadScreen>();
  window->setRootViewController(pad);
  EXPECT_EQ(run("sign\n"), 0) << err.str();
  ASSERT_EQ(pad->handwritingView->strokes.size(), 3u);
  for (const auto& stroke : pad->handwritingView->strokes) {
    ASSERT_GE(stroke.size(), 20u) << "a drawn line, not a tap";
    const double dx = stroke.back().x - stroke.front().x, dy = stroke.back().y - stroke.front().y;
    EXPECT_GE(std::hypot(dx, dy), 20.0) << "each stroke is long";
    for (const auto& p : stroke) {
      EXPECT_TRUE(p.x >= 0 && p.x <= 300 && p.y >= 0 && p.y <= 200) << "inside the pad";
    }
  }

  pad->handwritingView->strokes.clear();
  EXPECT_EQ(run("draw handwritingView 10,20 30,40 50,60 ; 5,5 6,6\n"), 0) << err.str();
  EXPECT_EQ(pad->handwritingView->strokes,
            (std::vector<std::vector<Point>>{{{10, 20}, {30, 40}, {50, 60}}, {{5, 5}, {6, 6}}}));
  EXPECT_EQ(run("draw handwritingView 10,x\n"), 1);
  EXPECT_EQ(run("draw nothingHere 1,1 2,2\n"), 1);

  // The names list holds the pad that draw takes, though it is no control.
  EXPECT_EQ(run("screen --names\n"), 0) << err.str();
  EXPECT_NE(out.str().find("\nhandwritingView "), std::string::npos) << out.str();
}

// A table of 30 rows of 44 points, its rows titled "第N笔".
class KvLongTable : public TableViewDataSource {
 public:
  int numberOfRows(TableView&, int) override { return 30; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath path) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::defaultStyle, "row");
    cell->textLabel()->setText("第" + std::to_string(path.row + 1) + "笔");
    return cell;
  }
};

TEST_F(FrontTest, SwipeScrollsATableAsAFingerWould) {
  showLoginScreen();
  auto detail = std::make_shared<ViewController>();
  auto rows = std::make_shared<KvLongTable>();
  auto table = std::make_shared<TableView>(Rect{0, 0, 320, 440});
  table->setRowHeight(44);
  table->setDataSource(rows);
  detail->view()->addSubview(table);
  nav->pushViewController(detail, false);
  table->reloadData();
  ASSERT_EQ(table->contentSize().height, 30 * 44);

  EXPECT_EQ(run("swipe up\nexpect 第11笔\n"), 0) << err.str();
  EXPECT_DOUBLE_EQ(table->contentOffset().y, 440) << "one page down";
  EXPECT_EQ(describeScreen().find("第1笔\""), std::string::npos) << "the first rows went up out of sight";
  EXPECT_EQ(run("swipe up\nswipe up\nswipe up\n"), 0) << err.str();
  EXPECT_DOUBLE_EQ(table->contentOffset().y, 30 * 44 - 440) << "the last row stops the swipe";
  EXPECT_EQ(run("swipe down\n"), 0) << err.str();
  EXPECT_DOUBLE_EQ(table->contentOffset().y, 30 * 44 - 880);
}

// The keyboard lies over the controls low on the screen: a finger command
// aimed at one puts the keyboard away first, as a person would, says how,
// waits for it to go and the screen to come back down, then acts on the
// control where the screen now draws it: the bar's "隐藏" first, else a tap
// beside the field where only the screen's background takes it. A screen that
// offers neither fails the command at once, naming the keyboard and the
// return key left to the person, and nothing is acted on. A control above the
// keyboard is tapped with the keyboard left up.
TEST_F(FrontTest, AFingerCommandPutsTheKeyboardOverItsTargetAwayFirstOrFailsNamingIt) {
  showLoginScreen();
  enum class Way { bar, background, none };
  const struct {
    Way way;
    std::string said;  // the line the front prints; empty: the command fails
  } ways[] = {
      {Way::bar, "(keyboard put away: 隐藏)\n"},
      {Way::background, "(keyboard put away: a tap beside the field)\n"},
      {Way::none, ""},
  };
  using Screen = KvKeyboardScreen;
  const struct {
    std::string line;
    std::function<bool(Screen&)> acted;
  } commands[] = {
      {"tap 付款", [](Screen& s) { return s.pays == 1; }},
      {"tap --nowait 付款", [](Screen& s) { return s.pays == 1; }},
      {"type 备注 加急", [](Screen& s) { return s.note->text() == "加急"; }},
      {"pick tabs 1", [](Screen& s) { return s.tabs->selectedSegmentIndex() == 1; }},
      {"swipe slip up", [](Screen& s) { return s.slip->contentOffset().y > 0; }},
      {"draw handwritingView 10,10 40,20", [](Screen& s) { return s.handwritingView->strokes.size() == 1; }},
      {"sign", [](Screen& s) { return s.handwritingView->strokes.size() == 3; }},
  };
  for (const auto& way : ways) {
    for (const auto& command : commands) {
      SCOPED_TRACE(command.line + " / " + (way.said.empty() ? "no way" : way.said));
      auto screen = std::make_shared<Screen>();
      nav->pushViewController(screen, false);
      if (way.way == Way::bar) screen->putAwayByBar();
      if (way.way == Way::background) screen->putAwayByBackground();
      ASSERT_EQ(run("type 金额 12.34\ntap 查询\n"), 0) << err.str();
      EXPECT_EQ(screen->queries, 1);
      ASSERT_TRUE(screen->amount->isEditing()) << "查询 lies above the keyboard, which stays up";
      EXPECT_EQ(out.str().find("keyboard put away"), std::string::npos) << out.str();

      const double before = elapsed();
      if (way.said.empty()) {
        EXPECT_EQ(run(command.line + "\n"), 1);
        EXPECT_NE(err.str().find("covered by the keyboard; no button above its keys and no background beside the "
                                 "field puts it away: its return key (tap 换行) may end the editing"),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(elapsed(), before) << "at once";
        EXPECT_FALSE(command.acted(*screen));
        EXPECT_TRUE(screen->amount->isEditing());
      } else {
        EXPECT_EQ(run(command.line + "\n"), 0) << err.str();
        EXPECT_NE(out.str().find(way.said), std::string::npos) << out.str();
        EXPECT_GE(elapsed() - before, kKeyboardAnimationDuration) << "once the screen came back down";
        EXPECT_TRUE(command.acted(*screen));
        EXPECT_EQ(screen->amount->text(), "12.34");
        EXPECT_EQ(screen->pays, command.line.find("付款") != std::string::npos ? 1 : 0) << "the way tapped nothing else";
        EXPECT_EQ(screen->backgroundTaps, way.way == Way::background ? 1 : 0);
      }
      nav->popToRootViewController(false);
    }
  }
}

// While the app works, a loading toast over the screen's background (it
// stops at the keyboard's top) hides the place beside the field: the front
// waits for it to go, as a person would, then puts the keyboard away there.
TEST_F(FrontTest, TheTapBesideTheFieldWaitsForALoadingToastOverTheBackground) {
  showLoginScreen();
  auto screen = std::make_shared<KvKeyboardScreen>();
  nav->pushViewController(screen, false);
  screen->putAwayByBackground();
  ASSERT_EQ(run("type 金额 12.34\n"), 0) << err.str();
  const auto keyboard = shownKeyboard();
  ASSERT_TRUE(keyboard);
  auto toast = showLoadingToast("请稍候...");
  toast->setFrame({0, 0, 320, keyboard->frame.minY()});
  auto request = platform::WorkToken::shared("server request in flight");
  RunLoop::main()->performAfter(this, "answer", [toast, &request] {
    toast->removeFromSuperview();
    request.reset();
  }, platform::fromSeconds(2.0));
  // At once, not after a script's first wait for the app.
  out.str({});
  kuvaro::Front front(out, err, pump());
  const double before = elapsed();
  const auto tapped = front.execute("tap --nowait 付款");
  EXPECT_EQ(tapped.status, kuvaro::Front::Status::ok) << tapped.message;
  EXPECT_NE(out.str().find("(keyboard put away: a tap beside the field)"), std::string::npos) << out.str();
  EXPECT_GE(elapsed() - before, 2.0) << "once the toast went";
  EXPECT_EQ(screen->backgroundTaps, 1);
  EXPECT_EQ(screen->pays, 1);
}

// "tap 换行" is a finger on the return key drawn on a letter keyboard: the
// field being edited answers it as its return. A digit pad has no such key.
TEST_F(FrontTest, TheReturnKeyIsTappedByItsTitleOnALetterKeyboardOnly) {
  showLoginScreen();
  struct EndsOnReturn : TextFieldDelegate {
    int returns = 0;
    bool shouldReturn(TextField& f) override {
      ++returns;
      return f.resignFirstResponder();
    }
  };
  auto ends = std::make_shared<EndsOnReturn>();
  phone->setDelegate(ends);
  EXPECT_EQ(run("type 手机号 13800138000\ntap 换行\n"), 0) << err.str();
  EXPECT_EQ(ends->returns, 1);
  EXPECT_FALSE(phone->isEditing());

  phone->setKeyboardType(KeyboardType::phonePad);
  EXPECT_EQ(run("type 手机号 13800138000\ntap 换行\n"), 1);
  EXPECT_NE(err.str().find("nothing on the screen is titled, named or connected to \"换行\""), std::string::npos)
      << err.str();
  EXPECT_EQ(ends->returns, 1);
  EXPECT_TRUE(phone->isEditing());
}

// A stroke reaches only what a finger meets along its whole path. The pad
// lies partly under the keyboard, a loading toast or an alert: a stroke
// through a covered point fails, naming the point as written and what covers
// it, and nothing of the command is drawn; under the keyboard the keyboard is
// put away first and the strokes then land. A stroke that meets no cover
// lands, beyond the pad too, though the pad's centre be covered. A pad that
// takes no touches is never met: the finger lands on the screen around it.
TEST_F(FrontTest, AStrokeReachesOnlyWhatAFingerMeetsAlongItsWholePath) {
  auto screen = std::make_shared<KvPadScreen>();
  window->setRootViewController(screen);
  KvPad& pad = *screen->handwritingView;
  pad.setFrame({10, 250, 300, 200});  // its lower part under the keyboard (top at 352) and the toast
  auto amount = std::make_shared<TextField>(Rect{20, 20, 280, 30});
  amount->setPlaceholder("金额");
  screen->view()->addSubview(amount);
  std::weak_ptr<TextField> field = amount;
  screen->view()->addGestureRecognizer(GestureRecognizer::tap([field](GestureRecognizer&) {
    if (auto f = field.lock()) f->resignFirstResponder();
  }));
  auto toast = showLoadingToast("请稍候...");
  toast->removeFromSuperview();
  toast->setFrame({0, 340, 320, 228});  // from 90 points down the pad, its centre among it
  toast->subviews().front()->setFrame({110, 60, 100, 100});  // its box inside it
  auto alert = std::make_shared<AlertView>("提示", "打印小票失败");
  alert->addButtonWithTitle("确定");

  enum class Cover { keyboard, toast, alert, noTouches };
  const std::string toastSeen = "covered by loading \"请稍候...\"";
  const std::string alertSeen = "covered by alert \"提示\" \"打印小票失败\"";
  const struct {
    Cover cover;
    std::string line;
    std::string failure;  // empty: the strokes land
    std::vector<std::vector<Point>> drawn;  // what the pad takes ("sign": any three strokes)
  } cases[] = {
      {Cover::keyboard, "draw handwritingView 10,20 10,150", "", {{{10, 20}, {10, 150}}}},
      {Cover::keyboard, "draw handwritingView 10,150 10,20", "", {{{10, 150}, {10, 20}}}},
      {Cover::keyboard, "sign", "", {}},
      {Cover::toast, "draw handwritingView 10,20 30,40 ; 10,20 10,120.0 10,20",
       "view \"handwritingView\" cannot be touched at 10,120.0: " + toastSeen, {}},
      {Cover::toast, "draw handwritingView 10,120 10,20", "cannot be touched at 10,120: " + toastSeen, {}},
      {Cover::toast, "sign", "the signature pad cannot be touched at 30,92.5: " + toastSeen, {}},
      {Cover::toast, "draw handwritingView 10,20 10,-30 200,60", "", {{{10, 20}, {10, -30}, {200, 60}}}},
      {Cover::alert, "draw handwritingView 10,20 30,40", "cannot be touched at 10,20: " + alertSeen, {}},
      {Cover::alert, "sign", "the signature pad cannot be touched at 30,42.5: " + alertSeen, {}},
      {Cover::noTouches, "draw handwritingView 10,20 10,60", "cannot be touched at 10,20: a touch there reaches", {}},
      {Cover::noTouches, "sign", "cannot be touched at 30,42.5: a touch there reaches", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    pad.strokes.clear();
    if (c.cover == Cover::keyboard) {
      ASSERT_EQ(run("type 金额 12\n"), 0) << err.str();
    }
    if (c.cover == Cover::toast) window->addSubview(toast);
    if (c.cover == Cover::alert) alert->show();
    pad.setUserInteractionEnabled(c.cover != Cover::noTouches);
    if (c.failure.empty()) {
      EXPECT_EQ(run(c.line + "\n"), 0) << err.str();
      if (c.line == "sign") EXPECT_EQ(pad.strokes.size(), 3u);
      else EXPECT_EQ(pad.strokes, c.drawn);
    } else {
      EXPECT_EQ(run(c.line + "\n"), 1);
      EXPECT_NE(err.str().find(c.failure), std::string::npos) << err.str();
      EXPECT_TRUE(pad.strokes.empty()) << "nothing of the command is drawn";
    }
    if (c.cover == Cover::keyboard) {
      EXPECT_NE(out.str().find("(keyboard put away: a tap beside the field)"), std::string::npos) << out.str();
      EXPECT_FALSE(amount->isEditing());
    }
    if (c.cover == Cover::toast) toast->removeFromSuperview();
    if (c.cover == Cover::alert) {
      ASSERT_EQ(run("alert 0\n"), 0) << err.str();
    }
  }
  pad.setUserInteractionEnabled(true);
}

// With no button above the keys and no background beside the field, a
// command under the keyboard fails saying what is left to the person: the
// return key of a letter keyboard, a drag of the scroll view holding the field
// (by its outlet name); the old words only where neither is. The drag it names
// works with the keyboard up: the form's part above the keyboard is dragged,
// and the form ends the editing as the drag begins.
TEST_F(FrontTest, WithNoWayToPutTheKeyboardAwayTheFailureSaysWhatIsLeftToThePerson) {
  const std::string noButton =
      "button \"提交\" cannot be tapped: covered by the keyboard; no button above its keys and no background "
      "beside the field puts it away: ";
  const struct {
    KeyboardType keys;
    bool fieldInForm;
    std::string failure;
  } screens[] = {
      {KeyboardType::defaultType, true,
       noButton + "its return key (tap 换行) or a drag of scroll view form (swipe form up) may end the editing"},
      {KeyboardType::numberPad, true, noButton + "a drag of scroll view form (swipe form up) may end the editing"},
      {KeyboardType::defaultType, false, noButton + "its return key (tap 换行) may end the editing"},
      {KeyboardType::numberPad, false,
       "button \"提交\" cannot be tapped: covered by the keyboard, and this screen offers no way to put it away"},
  };
  for (const auto& s : screens) {
    SCOPED_TRACE(s.failure);
    auto screen = std::make_shared<KvFormScreen>();
    screen->fieldInForm = s.fieldInForm;
    screen->nameField->setKeyboardType(s.keys);
    window->setRootViewController(screen);
    ASSERT_EQ(run("type nameField 12\n"), 0) << err.str();
    EXPECT_EQ(run("tap 提交\n"), 1);
    EXPECT_NE(err.str().find(s.failure), std::string::npos) << err.str();
    EXPECT_EQ(screen->submits, 0);
    ASSERT_TRUE(screen->nameField->isEditing());
    if (!s.fieldInForm) continue;
    EXPECT_EQ(run("swipe form up\ntap 提交\n"), 0) << err.str();
    EXPECT_GT(screen->form->contentOffset().y, 0);
    EXPECT_FALSE(screen->nameField->isEditing()) << "the drag's begin ended the editing";
    EXPECT_EQ(out.str().find("keyboard put away"), std::string::npos) << out.str();
    EXPECT_EQ(screen->submits, 1);
  }
}
