/*
 * Drives QVToast in the started app's window on a simulated clock and checks its timing, layout
 * and stacking rules. A text toast fades in, stays kDefaultDuration and fades out, a new toast
 * removes the shown one at once, and the shared loading toast blocks touches until it is hidden.
 * Each test calls show or hide, moves time with advance, and reads the result from whether the
 * toast's view is a direct subview of the key window and from the toast and loading lines of the
 * screen description. Further tests tie a message to the navigation screen it was shown over, keep
 * the box above the keyboard, and check which header errors reach showNetworkErrorWithHeader's
 * text.
 */
#include <algorithm>
#include <functional>

#include "app/model/QVXmlUtil.h"
#include "app/ui/QVToast.h"
#include "app_ui_fixture.h"
#include "platform/ui/controls.h"
#include "platform/ui/screen_image.h"

namespace {

using app_ui_testing::AppUiTest;
using platform::graphics::Rect;
using platform::ui::Application;

// Fixture that starts the app before every test and keeps its key window, the view a shown toast
// is expected to be added to.
class ToastTest : public AppUiTest {
 protected:
  void SetUp() override {
    AppUiTest::SetUp();
    startApp();
    window = Application::shared()->keyWindow();
    // A fatal failure here stops the test before its body runs, so onScreen is never called with
    // no window.
    ASSERT_TRUE(window);
  }
  // A toast counts as shown only while its own view sits directly in the window, so the tests read
  // removal from the window, not alpha, as gone.
  bool onScreen(const std::shared_ptr<QVToast>& t) const { return t->view()->superview() == window; }
  // The toast boxes in sight, as the screen description gives them.
  static std::vector<std::string> toastLines() {
    std::vector<std::string> out;
    for (auto& l : platform::ui::describeScreenLines().lines)
      if (l.rfind("toast", 0) == 0 || l.rfind("loading", 0) == 0) out.push_back(l);
    return out;
  }
  std::shared_ptr<platform::ui::Window> window;
};

TEST_F(ToastTest, TextToastBoxFadesInStaysOneAndAHalfSecondsAndFadesOut) {
  auto toast = QVToast::showWithText("交易成功");
  auto content = toast->contentView();
  ASSERT_TRUE(content);
  // The box is 214 by 84, so centring in the window gives x = (320 − 214) / 2 = 53 and y = (568 −
  // 84) / 2 = 242.
  EXPECT_EQ(content->bounds(), Rect(0, 0, 214, 84));
  // Centred in the 320 × 568 window.
  EXPECT_EQ(content->frame(), Rect(53, 242, 214, 84));
  auto label = toast->textLabel();
  ASSERT_TRUE(label);
  // The label is inset 11 at each side (11 + 192 + 11 = 214) and 12 at top and bottom (12 + 60 +
  // 12 = 84).
  EXPECT_EQ(label->frame(), Rect(11, 12, 192, 60));
  EXPECT_EQ(label->font().pointSize(), 16);
  EXPECT_EQ(label->numberOfLines(), 3);
  EXPECT_FALSE(toast->view()->isUserInteractionEnabled()) << "a text toast lets touches through";
  // isShowing holds only during the fade-in, which is why it is false once kFadeDuration has
  // passed.
  EXPECT_TRUE(toast->isShowing());

  // The stay is timed from the end of the fade-in: 0.1 s before kDefaultDuration runs out the
  // toast is up and not hiding, 0.1 s after it is fading out, and the extra 0.05 s past the
  // fade-out gives the removal time to run.
  advance(QVToast::kFadeDuration);
  EXPECT_FALSE(toast->isShowing());
  advance(QVToast::kDefaultDuration - 0.1);
  EXPECT_TRUE(onScreen(toast));
  EXPECT_FALSE(toast->isHiding());
  advance(0.2);
  EXPECT_TRUE(toast->isHiding());
  advance(QVToast::kFadeDuration + 0.05);
  EXPECT_FALSE(onScreen(toast));
}

TEST_F(ToastTest, ANewToastReplacesTheOneShownAndKeepsItsOwnTime) {
  auto first = QVToast::showWithText("一");
  advance(0.5);
  auto second = QVToast::showWithText("二");
  // The first toast's view leaves the window at the moment the second is shown, without its own
  // fade-out.
  EXPECT_FALSE(onScreen(first)) << "taken away at once, not laid under the new one";
  EXPECT_EQ(toastLines(), (std::vector<std::string>{"toast \"二\""}));
  // The second toast's time starts at its own show, so the 0.5 s the first one spent does not
  // shorten it.
  advance(QVToast::kFadeDuration);
  advance(QVToast::kDefaultDuration - 0.1);
  EXPECT_TRUE(onScreen(second));
  advance(0.1);
  advance(QVToast::kFadeDuration + 0.05);
  EXPECT_FALSE(onScreen(second));
  // The first toast's own hide comes due within this span and must neither remove the second toast
  // nor put the first one back.
  EXPECT_FALSE(onScreen(first)) << "the first one's own hide finds nothing to do";
}

TEST_F(ToastTest, TheLoadingToastHoldsTheScreenUnderAMessageUntilItIsHidden) {
  // Taken before any show, so later checks compare against the same shared instance the static
  // loading calls use.
  auto loading = QVToast::sharedLoadingToast();
  // A button low in the screen; canTouch tells whether a touch there still reaches it or is caught
  // by the loading toast.
  auto button = platform::ui::Button::make(platform::ui::Button::Type::custom, {10, 450, 300, 44});
  button->setTitle("付款");
  auto screen = std::make_shared<platform::ui::ViewController>();
  screen->view()->addSubview(button);
  QVApplication::sharedApplication()->setRootViewController(screen, false);

  auto before = QVToast::showWithText("设备已连接");
  QVToast::showLoadingToastWithText("请刷卡");
  EXPECT_FALSE(onScreen(before)) << "the loading toast replaces the message";
  // The message shown earlier is already gone; only the loading toast remains after its fade-in.
  advance(QVToast::kFadeDuration);

  // A text toast shown over the loading toast takes the loading box out of the description, yet
  // the loading view stays in the window and keeps catching touches.
  auto over = QVToast::showWithText("设备已连接");
  EXPECT_TRUE(onScreen(loading));
  EXPECT_FALSE(platform::ui::canTouch(*button)) << "the loading toast still holds the screen";
  EXPECT_EQ(toastLines(), (std::vector<std::string>{"toast \"设备已连接\""})) << "one box in sight";
  // The message's full life, fade-in, stay and fade-out plus a margin; the loading toast has no
  // timer of its own and stays through it.
  advance(QVToast::kFadeDuration);
  advance(QVToast::kDefaultDuration);
  advance(QVToast::kFadeDuration + 0.05);
  EXPECT_FALSE(onScreen(over));
  EXPECT_EQ(toastLines(), (std::vector<std::string>{"loading \"请刷卡\""})) << "its box back in sight";

  // Only hideLoadingToast gives touches back to the button, once its fade-out has finished.
  QVToast::hideLoadingToast();
  advance(QVToast::kFadeDuration);
  EXPECT_TRUE(platform::ui::canTouch(*button));
}

TEST_F(ToastTest, AShowDuringTheHideKeepsTheToastUp) {
  // The MAC's completion hides the loading toast and the sale request shows it again at once.
  auto loading = QVToast::sharedLoadingToast();
  QVToast::showLoadingToast();
  advance(QVToast::kFadeDuration);
  // A hide is asked and 0.1 s into its fade-out a show comes; the show must call off the pending
  // removal, so ten seconds on the view is in the window at full alpha and in neither the showing
  // nor the hiding state.
  QVToast::hideLoadingToast();
  advance(0.1);
  QVToast::showLoadingToast();
  advance(QVToast::kFadeDuration + 10);
  EXPECT_TRUE(onScreen(loading));
  EXPECT_EQ(loading->view()->alpha(), 1);
  EXPECT_FALSE(loading->isHiding());
  EXPECT_FALSE(loading->isShowing());
  // The called-off fade-out must not leave the toast unable to hide: a later hide still removes
  // it.
  QVToast::hideLoadingToast();
  advance(QVToast::kFadeDuration);
  EXPECT_FALSE(onScreen(loading)) << "and it still hides when asked";

  // A message shown again while it fades out stays its whole time again.
  auto text = QVToast::showWithText("请刷卡");
  advance(QVToast::kFadeDuration);
  // kDefaultDuration + 0.1 after the fade-in puts the message 0.1 s into its fade-out.
  advance(QVToast::kDefaultDuration + 0.1);
  ASSERT_TRUE(text->isHiding());
  // show on a fading message starts a fresh fade-in and a whole stay, timed as for a new toast.
  text->show();
  advance(QVToast::kFadeDuration);
  advance(QVToast::kDefaultDuration - 0.1);
  EXPECT_TRUE(onScreen(text));
  EXPECT_EQ(text->view()->alpha(), 1);
  advance(0.1);
  advance(QVToast::kFadeDuration + 0.05);
  EXPECT_FALSE(onScreen(text));
}

TEST_F(ToastTest, AMessageGoesWithTheScreenItIsSeenOver) {
  using platform::ui::NavigationController;
  using platform::ui::ViewController;
  auto home = std::make_shared<ViewController>();
  auto nav = NavigationController::make(home);
  QVApplication::sharedApplication()->setRootViewController(nav, false);
  auto slip = std::make_shared<ViewController>();
  nav->pushViewController(slip, false);

  // Shown over the slip: it goes when the signature pad covers the slip.
  auto sign = QVToast::showWithText("交易成功，请签名");
  // pump is called before the push, so the push starts only after the show has been processed over
  // the slip.
  pump();
  // An animated push: while its kTransitionDuration runs the slip is still in sight and the toast
  // stays; once the push completes the toast is removed, long before its own time ends.
  nav->pushViewController(std::make_shared<ViewController>(), true);
  EXPECT_TRUE(onScreen(sign)) << "while the slip is still in sight";
  advance(NavigationController::kTransitionDuration);
  EXPECT_FALSE(onScreen(sign)) << "gone with the slip, well within its time";
  // Back on the slip without animation for the next case.
  nav->popToViewController(slip, false);

  // Shown by a flow that then goes back: it stays its time over the screen it went back to.
  auto done = QVToast::showWithText("提现成功");
  // The animated pop back to home does not remove a toast shown just before it; the toast passes
  // to the screen that comes back.
  nav->popViewController(true);
  advance(NavigationController::kTransitionDuration);
  EXPECT_TRUE(onScreen(done));
  EXPECT_EQ(nav->topViewController(), home);
  // An unanimated push over home, the screen the toast went to, removes it at once.
  nav->pushViewController(std::make_shared<ViewController>(), false);
  EXPECT_FALSE(onScreen(done)) << "gone when that screen goes";

  // Hidden before its screen goes, it is not touched again.
  auto brief = QVToast::showWithText("提示");
  advance(QVToast::kFadeDuration);
  advance(QVToast::kDefaultDuration);
  advance(QVToast::kFadeDuration + 0.05);
  EXPECT_FALSE(onScreen(brief));
  // The toast already left on its own timer; popping its screen later must neither add it back nor
  // act on it.
  nav->popViewController(false);
  EXPECT_FALSE(onScreen(brief));
}

TEST_F(ToastTest, AConfirmationOutlivesTheScreenTheAppClosesButNotOneThePersonLeaves) {
  using platform::ui::NavigationController;
  using platform::ui::ViewController;
  auto home = std::make_shared<ViewController>();
  auto nav = NavigationController::make(home);
  QVApplication::sharedApplication()->setRootViewController(nav, false);
  // A form whose own back button pops it, as the app's screens draw theirs.
  auto makeForm = [&nav] {
    auto form = std::make_shared<ViewController>();
    auto back = platform::ui::Button::make(platform::ui::Button::Type::custom, {0, 20, 60, 44});
    back->setTitle("返回");
    std::weak_ptr<NavigationController> weak = nav;
    back->addTarget(platform::ui::control_event::kTouchUpInside, [weak](platform::ui::Control&) {
      if (auto n = weak.lock()) n->popViewController(true);
    });
    form->view()->addSubview(back);
    return std::make_pair(form, back);
  };
  const double closedAfter = 0.5;  // the flow lets its confirmation be read first
  // The longer of the pop and the dismiss animations, so one wait covers either way the form
  // leaves.
  const double closing = std::max(NavigationController::kTransitionDuration, ViewController::kPresentationDuration);
  // Its time runs from the end of its fade-in.
  const double remaining = QVToast::kDefaultDuration - (closedAfter - QVToast::kFadeDuration) - closing;

  // One way of closing the form: how names the case, close does it given the form and its back
  // button, and the flag says whether the toast should survive onto home.
  struct Case {
    const char* how;
    std::function<void(const std::shared_ptr<ViewController>&, const std::shared_ptr<platform::ui::Button>&)> close;
    bool staysOverTheScreenThatComesBack;
  };
  const Case cases[] = {
      {"popped by the app", [&nav](auto&, auto&) { nav->popViewController(true); }, true},
      {"dismissed by the app", [](auto& form, auto&) { form->dismissViewController(true, nullptr); }, true},
      {"left by the person's tap on its back button", [](auto&, auto& back) { EXPECT_TRUE(platform::ui::tap(back)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto [form, back] = makeForm();
    // The case's name chooses the setup: the dismissed case needs the form presented over home,
    // the others push it onto nav.
    const bool presented = std::string(c.how).find("dismissed") != std::string::npos;
    if (presented) {
      home->presentViewController(form, false, nullptr);
    } else {
      nav->pushViewController(form, false);
    }
    // Shown over the form, then the clock runs kFadeDuration and the rest of closedAfter, so the
    // close comes 0.5 s after the show.
    auto done = QVToast::showWithText("注册成功");
    pump();
    advance(QVToast::kFadeDuration);
    advance(closedAfter - QVToast::kFadeDuration);
    c.close(form, back);
    advance(closing);
    // After the close animation home is on top in every case; the toast survives only when the app
    // closed the form, not when the person tapped back.
    EXPECT_EQ(platform::ui::topViewController(), home);
    EXPECT_EQ(onScreen(done), c.staysOverTheScreenThatComesBack);
    if (!c.staysOverTheScreenThatComesBack) continue;
    // remaining − 0.1 puts the clock just short of the end of the stay.
    advance(remaining - 0.1);
    EXPECT_TRUE(onScreen(done)) << "its whole time";
    advance(0.1);
    advance(QVToast::kFadeDuration + 0.05);
    EXPECT_FALSE(onScreen(done));
  }

  // Handed to the screen that came back, it goes with that screen.
  auto [form, back] = makeForm();
  // Popped without animation right after the show, the form hands the toast to home, and an
  // unanimated push over home then takes it away.
  nav->pushViewController(form, false);
  auto done = QVToast::showWithText("注册成功");
  pump();
  nav->popViewController(false);
  EXPECT_TRUE(onScreen(done));
  nav->pushViewController(std::make_shared<ViewController>(), false);
  EXPECT_FALSE(onScreen(done)) << "covered, the screen it was handed to takes it";
}

TEST_F(ToastTest, ShowDuringFadeInAndHideOffScreenDoNothing) {
  auto toast = QVToast::toastWithText("x");
  // hide on a toast that was never shown does nothing and does not enter the hiding state.
  toast->hide();
  EXPECT_FALSE(toast->isHiding());
  toast->show();
  const size_t count = window->subviews().size();
  // A second show during the fade-in adds no second view to the window.
  toast->show();
  EXPECT_EQ(window->subviews().size(), count);
  advance(QVToast::kFadeDuration);
  toast->hide();
  toast->hide();  // during its fade-out: ignored
  advance(QVToast::kFadeDuration);
  EXPECT_FALSE(onScreen(toast));
}

TEST_F(ToastTest, LoadingToastBlocksTouchesAndSwitchesItsLookWithTheText) {
  auto loading = QVToast::sharedLoadingToast();
  QVToast::showLoadingToastWithText("正在处理");
  // Unlike a text toast, the loading toast's view takes touches, which is how it blocks the screen
  // below.
  EXPECT_TRUE(loading->view()->isUserInteractionEnabled());
  auto spinner = loading->loadingIndicatorView();
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isAnimating());
  // With text the spinner is white at y 21 above the label, and the background box is visible.
  EXPECT_EQ(spinner->style(), platform::ui::ActivityIndicatorView::Style::white);
  EXPECT_EQ(spinner->frame().origin.y, 21);
  EXPECT_FALSE(loading->textLabel()->isHidden());
  EXPECT_FALSE(loading->backgroundView()->isHidden());
  advance(QVToast::kFadeDuration + 10);
  EXPECT_TRUE(onScreen(loading)) << "the loading toast never hides by itself";

  // Already front-most: only the look changes.
  QVToast::showLoadingToast();
  // Without text the spinner turns gray and moves to y 32, the label hides but keeps its last
  // text, and no new fade-in starts.
  EXPECT_EQ(spinner->style(), platform::ui::ActivityIndicatorView::Style::gray);
  EXPECT_EQ(spinner->frame().origin.y, 32);
  EXPECT_TRUE(loading->textLabel()->isHidden());
  EXPECT_EQ(loading->textLabel()->text(), "正在处理");
  EXPECT_FALSE(loading->isShowing());

  // Under a text toast it fades in again in front.
  auto text = QVToast::showWithText("提示");
  QVToast::showLoadingToast();
  // The loading view becomes the window's last, topmost subview.
  EXPECT_EQ(window->subviews().back(), loading->view());

  QVToast::hideLoadingToast();
  advance(QVToast::kFadeDuration);
  EXPECT_FALSE(onScreen(loading));
}

TEST_F(ToastTest, KeyboardKeepsTheBoxAboveIt) {
  // Posted before the show: the keyboard's end frame starts at y 352, so the toast's view is cut
  // to height 352 and its 84-high box centres at (352 − 84) / 2 = 134.
  platform::NotificationCenter::defaultCenter().post(
      platform::ui::kKeyboardWillChangeFrameNotification, nullptr,
      platform::Dictionary{{platform::ui::kKeyboardFrameEndKey, platform::Array{0, 352, 320, 216}},
                           {platform::ui::kKeyboardAnimationDurationKey, 0.25}});
  auto toast = QVToast::showWithText("在键盘上方");
  EXPECT_EQ(toast->view()->frame().size.height, 352);
  EXPECT_EQ(toast->contentView()->frame().origin.y, (352 - 84) / 2.0);
}

// Shown while the keyboard is up, the loading toast stops at the keyboard's
// top; when the keyboard then goes (a person puts it away above the toast),
// the toast takes the place the keyboard left, so the button that lay under
// the keyboard is under the toast now and no second tap reaches it.
TEST_F(ToastTest, TheLoadingToastTakesThePlaceTheKeyboardLeft) {
  auto screen = std::make_shared<platform::ui::ViewController>();
  auto field = std::make_shared<platform::ui::TextField>(Rect{10, 200, 300, 30});
  auto button = platform::ui::Button::make(platform::ui::Button::Type::custom, {10, 450, 300, 44});
  screen->view()->addSubview(field);
  screen->view()->addSubview(button);
  QVApplication::sharedApplication()->setRootViewController(screen, false);
  // Typing into the field brings up the keyboard, which lies over the button at y 450.
  ASSERT_TRUE(platform::ui::typeText(field, "100"));
  const auto keyboard = platform::ui::shownKeyboard();
  ASSERT_TRUE(keyboard);

  QVToast::showLoadingToast();
  advance(QVToast::kFadeDuration);
  auto toast = QVToast::sharedLoadingToast()->view();
  // Shown with the keyboard up, the loading view's height equals the keyboard's top y, so it ends
  // where the keyboard begins.
  EXPECT_EQ(toast->frame().size.height, keyboard->frame.minY());

  ASSERT_TRUE(field->resignFirstResponder());
  // After the keyboard's hide animation the view has grown to the whole window.
  advance(platform::ui::kKeyboardAnimationDuration);
  EXPECT_EQ(toast->frame(), window->bounds());
  EXPECT_FALSE(platform::ui::canTouch(*button));
}

// The header's message is the server's reason only when the header plainly
// refuses; a message beside no decision, or in a header that says two
// things, is no reason, and the network error stands.
TEST_F(ToastTest, NetworkErrorUsesTheHeaderMessageOfAPlainRefusal) {
  // Parses a header from a small XML document; header starts null and stays so unless
  // objectWithData fills it.
  const auto read = [](const std::string& elements) {
    std::shared_ptr<QVHeader> header;
    QVXmlUtil::objectWithData("<r><header>" + elements + "</header></r>", &header, nullptr);
    return header;
  };
  const auto withMessage = read("<errMsg>余额不足</errMsg><succeed>false</succeed>");
  const auto empty = read("<succeed>false</succeed>");
  const auto undecided = read("<errMsg>余额不足</errMsg>");
  // A second succeed, or a second errMsg, makes the header say two things, so the network error
  // text is shown.
  const auto twoFlags = read("<errMsg>余额不足</errMsg><succeed>false</succeed><succeed>true</succeed>");
  const auto twoMessages = read("<errMsg>余额不足</errMsg><errMsg>成功</errMsg><succeed>false</succeed>");
  std::shared_ptr<QVHeader> repeated;
  // A second element named Header beside the first gives a second decision, so this case also
  // falls back to the network error.
  QVXmlUtil::objectWithData(
      "<r><header><errMsg>余额不足</errMsg><succeed>false</succeed></header><Header><succeed>true</succeed></Header></r>",
      &repeated, nullptr);
  const struct {
    const QVHeader* header;
    const char* shown;
  } cases[] = {
      {withMessage.get(), "toast \"余额不足\""}, {empty.get(), "toast \"网络错误\""},
      {nullptr, "toast \"网络错误\""},        {undecided.get(), "toast \"网络错误\""},
      {twoFlags.get(), "toast \"网络错误\""},    {twoMessages.get(), "toast \"网络错误\""},
      {repeated.get(), "toast \"网络错误\""},
  };
  // Each call replaces the toast of the previous case, so the description holds exactly one line
  // per case.
  for (const auto& c : cases) {
    QVToast::showNetworkErrorWithHeader(c.header);
    EXPECT_EQ(toastLines(), std::vector<std::string>{c.shown});
  }
}

TEST_F(ToastTest, AfterTheEditedScreenIsReplacedTheLoadingToastCoversTheWholeWindowWithoutABand) {
  using platform::graphics::Pixel;
  using platform::ui::ViewController;
  auto app = QVApplication::sharedApplication();
  // A screen like the login one: white, a password field, and low down (where
  // the keyboard was) the button a second tap must not reach.
  struct Screen {
    std::shared_ptr<ViewController> controller = std::make_shared<ViewController>();
    std::shared_ptr<platform::ui::TextField> field = std::make_shared<platform::ui::TextField>(Rect{10, 200, 300, 30});
    std::shared_ptr<platform::ui::Button> button =
        platform::ui::Button::make(platform::ui::Button::Type::custom, {10, 450, 300, 44});
    Screen() {
      controller->view()->setBackgroundColor(platform::graphics::Color::white());
      controller->view()->addSubview(field);
      controller->view()->addSubview(button);
    }
  };
  // Reads the pixel at x 5 and the given y in points, scaled to the image's pixel grid.
  auto at = [](const platform::graphics::Image& image, double y) {
    return image.pixel(static_cast<int>(5 * image.scale()), static_cast<int>(y * image.scale()));
  };
  const double screenHeight = window->bounds().height();
  // The keyboard top in points, used as the line around which the pictures are compared.
  const double keyboardTop = screenHeight - platform::ui::kKeyboardHeight;

  Screen login;
  app->setRootViewController(login.controller, false);
  ASSERT_TRUE(platform::ui::typeText(login.field, "246810"));
  EXPECT_EQ(app->keyboardTop(), keyboardTop);

  // While the field is edited a message sits above the keyboard: the screen
  // is shaded alike down to the keyboard, which lies over the rest.
  QVToast::showWithText("请输入正确的手机号码");
  advance(QVToast::kFadeDuration);
  auto picture = platform::ui::renderScreen();
  // Shade is the same from y 100 down to just above the keyboard; just below the keyboard top the
  // keyboard is drawn, neither plain white nor that shade.
  EXPECT_EQ(at(picture, 100), at(picture, keyboardTop - 1));
  EXPECT_NE(at(picture, keyboardTop + 1), (Pixel{255, 255, 255, 255})) << "the keyboard, not the screen unshaded";
  EXPECT_NE(at(picture, keyboardTop + 1), at(picture, 100));

  // Logged in: the login screen goes, and its keyboard with it.
  QVToast::showLoadingToast();
  QVToast::hideLoadingToast();
  Screen home;
  app->setRootViewController(home.controller, true);
  advance(1);
  EXPECT_FALSE(login.field->isFirstResponder());
  EXPECT_EQ(app->keyboardTop(), screenHeight) << "the keyboard's hiding was posted";

  QVToast::showLoadingToast();
  advance(QVToast::kFadeDuration);
  // The fresh loading toast covers the whole window, not just the part above the old keyboard top.
  EXPECT_EQ(QVToast::sharedLoadingToast()->view()->frame(), window->bounds());
  EXPECT_FALSE(platform::ui::canTouch(*home.button)) << "a second tap reaches nothing";
  picture = platform::ui::renderScreen();
  EXPECT_LT(at(picture, 100).r, 255) << "shaded";
  // Points just above and below the old keyboard top and near the bottom must all match the shade
  // at y 100, so the cover runs to the window's bottom.
  for (double y : {keyboardTop - 1, keyboardTop + 1, screenHeight - 2})
    EXPECT_EQ(at(picture, y), at(picture, 100)) << "no band: y " << y;
}

}  // namespace
