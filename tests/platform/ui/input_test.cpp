/*
 * Tests cover touch delivery, text entry through a field delegate, loss of first responder when a
 * field leaves its window, the text description of a screen, animations on the test clock, and
 * label rendering. The fixture gives each test a key, visible window with a plain root controller.
 * Tests add views to root->view() and drive them through the UiTest helpers tap, typeText,
 * describeScreen, tapAlertButton and advance. tap returns false when the touch does not reach the
 * control.
 */
#include "platform/graphics/font.h"
#include "platform/ui/input.h"
#include "platform/ui/scroll_view.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using testing::UiTest;

class InputTest : public UiTest {
 protected:
  // The base setup runs first so the window is built on the fixture's fresh state.
  void SetUp() override {
    UiTest::SetUp();
    window = std::make_shared<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(InputTest, TapRespectsHiddenDisabledAndCoveredViews) {
  auto button = Button::make(Button::Type::custom, {10, 10, 100, 40});
  int taps = 0;
  button->addTarget(control_event::kTouchUpInside, [&](Control&) { ++taps; });
  auto box = View::make({0, 0, 320, 200});
  box->addSubview(button);
  root->view()->addSubview(box);

  struct Case {
    const char* what;
    std::function<void()> set, reset;
  };
  // Each case sets one blocking condition, checks that the tap fails, then undoes it, so the cases
  // do not interfere and the final tap shows the button works again.
  const Case cases[] = {
      {"hidden button", [&] { button->setHidden(true); }, [&] { button->setHidden(false); }},
      {"hidden ancestor", [&] { box->setHidden(true); }, [&] { box->setHidden(false); }},
      {"disabled", [&] { button->setEnabled(false); }, [&] { button->setEnabled(true); }},
      {"ancestor takes no touches", [&] { box->setUserInteractionEnabled(false); },
       [&] { box->setUserInteractionEnabled(true); }},
      {"covered by a view that takes touches",
       [&] { root->view()->addSubview(View::make({0, 0, 320, 568})); },
       [&] { root->view()->subviews().back()->removeFromSuperview(); }},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_FALSE(tap(button)) << c.what;
    c.reset();
  }
  // No blocked tap reached the target.
  EXPECT_EQ(taps, 0);
  EXPECT_TRUE(tap(button));
  EXPECT_EQ(taps, 1);
}

TEST_F(InputTest, TypingGoesThroughTheDelegateCharacterByCharacter) {
  // Digits only, at most 4 UTF-16 units, as an amount field would.
  struct Digits : TextFieldDelegate {
    // The location of every proposed change is recorded, whether or not it is accepted.
    bool shouldChangeCharacters(TextField& f, size_t location, size_t length, const std::string& s) override {
      ranges.push_back(location);
      if (s.empty()) return true;  // deleting
      // Insertions have length 0, so location - length is the current text length and a fifth
      // digit is refused. size() == 1 rejects the CJK character because its UTF-8 form is several
      // bytes. For example, typing "12a3中45" gives locations 0, 1, 2 (a refused), 2, 3 (中
      // refused), 3, 4 (5 refused, 4 < 4 fails).
      return s.size() == 1 && s[0] >= '0' && s[0] <= '9' && location - length < 4;
    }
    // Sets the flag and returns true in one expression.
    bool shouldReturn(TextField&) override { return returned = true; }
    std::vector<size_t> ranges;
    bool returned = false;
  };
  auto digits = std::make_shared<Digits>();
  auto field = std::make_shared<TextField>(Rect{10, 300, 200, 30});
  field->setDelegate(digits);
  root->view()->addSubview(field);

  EXPECT_TRUE(typeText(field, "12a3中45\n"));
  EXPECT_EQ(field->text(), "1234");
  // Return reaches shouldReturn and does not resign the field.
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_TRUE(digits->returned);
  EXPECT_EQ(digits->ranges, (std::vector<size_t>{0, 1, 2, 2, 3, 3, 4}));
  // Deletion passes an empty string, which the delegate always allows.
  EXPECT_TRUE(field->deleteBackward());
  EXPECT_EQ(field->text(), "123");
}

TEST_F(InputTest, AFieldLeavingTheWindowResignsAndTheKeyboardHides) {
  // A delegate that would keep the keyboard: a field leaving the window, or
  // forced out, is not asked.
  struct Keeps : TextFieldDelegate {
    bool shouldEndEditing(TextField&) override { return false; }
    void didEndEditing(TextField&) override { ++ended; }
    int ended = 0;
  };
  std::vector<double> keyboardTops;
  // Records the y of the keyboard's end frame (index 1 of the frame array) on each change. The
  // cases compare only the latest value.
  NotificationCenter::defaultCenter().addObserver(kKeyboardWillChangeFrameNotification, nullptr,
                                                  [&](const Notification& n) {
                                                    keyboardTops.push_back(
                                                        (*n.userInfo.get(kKeyboardFrameEndKey).array())[1].asDouble());
                                                  });
  // A hidden keyboard's top is at screenHeight; a shown one's is kKeyboardHeight above it.
  const double screenHeight = Screen::bounds().height();
  struct Case {
    const char* what;
    std::function<void(const std::shared_ptr<View>& form)> away;
    bool leaves;
  };
  const Case cases[] = {
      {"its screen replaced in the window", [&](const auto&) { window->setRootViewController(std::make_shared<ViewController>()); }, true},
      {"an ancestor removed", [](const auto& form) { form->removeFromSuperview(); }, true},
      {"moved into a view in no window", [](const auto& form) { View::make({})->addSubview(form); }, true},
      {"forced out by endEditing", [&](const auto&) { window->endEditing(true); }, true},
      {"moved within its window", [&](const auto& form) { window->addSubview(form); }, false},
  };
  // Each case builds a fresh screen, form and field so that the earlier cases leave no responder
  // or delegate behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto screen = std::make_shared<ViewController>();
    window->setRootViewController(screen);
    auto form = View::make({0, 0, 320, 400});
    auto field = std::make_shared<TextField>(Rect{10, 300, 200, 30});
    auto keeps = std::make_shared<Keeps>();
    field->setDelegate(keeps);
    form->addSubview(field);
    screen->view()->addSubview(form);
    ASSERT_TRUE(typeText(field, "secret"));
    // Typing made the field first responder and raised the keyboard.
    ASSERT_EQ(keyboardTops.back(), screenHeight - kKeyboardHeight);
    // Because the delegate refuses an ordinary resign, any later loss of focus is proven to be
    // forced.
    EXPECT_FALSE(field->resignFirstResponder()) << "the delegate keeps it when asked";

    c.away(form);
    EXPECT_EQ(field->isFirstResponder(), !c.leaves);
    EXPECT_EQ(field->isEditing(), !c.leaves);
    // didEndEditing fires exactly once when the field leaves, and not at all when it stays.
    EXPECT_EQ(keeps->ended, c.leaves ? 1 : 0);
    EXPECT_EQ(keyboardTops.back(), c.leaves ? screenHeight : screenHeight - kKeyboardHeight) << "the keyboard's frame";
    // Detaches the form so it does not stay in the window, as it would after the
    // move-within-window case.
    form->removeFromSuperview();
  }
}

TEST_F(InputTest, DescribeScreenShowsAPushedScreen) {
  struct LoginScreen : ViewController {
    void viewDidLoad() override {
      setTitle("登录");
      auto label = std::make_shared<Label>(Rect{10, 10, 300, 20});
      label->setText("手机号");
      auto name = std::make_shared<TextField>(Rect{10, 40, 300, 30});
      name->setText("13800138000");
      auto password = std::make_shared<TextField>(Rect{10, 80, 300, 30});
      password->setSecureTextEntry(true);
      password->setText("secret");
      auto empty = std::make_shared<TextField>(Rect{10, 120, 300, 30});
      empty->setPlaceholder("验证码");
      auto button = Button::make(Button::Type::custom, {10, 160, 300, 40});
      button->setTitle("登录");
      auto hidden = std::make_shared<Label>(Rect{10, 200, 300, 20});
      hidden->setText("never shown");
      hidden->setHidden(true);
      table = std::make_shared<TableView>(Rect{0, 220, 320, 100});
      // The data source is held by the rows member, which keeps it alive as long as the screen.
      table->setDataSource(rows);
      for (auto v : std::vector<std::shared_ptr<View>>{label, name, password, empty, button, hidden, table})
        view()->addSubview(v);
      // Rows are loaded after the table is in the view hierarchy.
      table->reloadData();
    }
    struct Rows : TableViewDataSource {
      // Five rows exist, yet the expected description lists only rows 0 to 2.
      int numberOfRows(TableView&, int) override { return 5; }
      std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath p) override {
        auto c = std::make_shared<TableViewCell>(TableViewCell::Style::value1, "");
        c->textLabel()->setText("item " + std::to_string(p.row));
        // Only row 0 has detail text; the other rows' empty detail is left out of their lines.
        c->detailTextLabel()->setText(p.row == 0 ? "¥1.00" : "");
        if (p.row == 1) c->setAccessoryType(TableViewCell::AccessoryType::disclosureIndicator);
        return c;
      }
    };
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TableView> table;
    // This name becomes the first line of the description.
    std::string screenClassName() const override { return "QVLoginViewController"; }
  };

  // Pushing onto a navigation controller adds the "Back" item that the description lists.
  auto nav = NavigationController::make(std::make_shared<ViewController>());
  window->setRootViewController(nav);
  nav->pushViewController(std::make_shared<LoginScreen>(), false);

  auto alert = std::make_shared<AlertView>("提示", "网络错误");
  alert->addButtonWithTitle("取消");
  alert->addButtonWithTitle("重试");
  alert->show();

  // The hidden label is absent, the secure field shows one dot per character (six for "secret"),
  // the empty field shows its placeholder, the disclosure row is marked [>], and the alert comes
  // last with its button indexes.
  EXPECT_EQ(describeScreen(),
            "QVLoginViewController\n"
            "title: 登录\n"
            "label \"手机号\"\n"
            "field \"13800138000\"\n"
            "field \"●●●●●●\" [secure]\n"
            "field (placeholder \"验证码\")\n"
            "button \"登录\"\n"
            "row 0.0: \"item 0\" \"¥1.00\"\n"
            "row 0.1: \"item 1\" [>]\n"
            "row 0.2: \"item 2\"\n"
            "back \"Back\"\n"
            "alert \"提示\" \"网络错误\"\n"
            "  [0] \"取消\"\n"
            "  [1] \"重试\"\n");
  // The secure text never appears in the description.
  EXPECT_EQ(describeScreen().find("secret"), std::string::npos);

  // Tapping button 1 dismisses the alert, so the next tap finds no alert.
  EXPECT_TRUE(tapAlertButton(1));
  EXPECT_FALSE(tapAlertButton(0)) << "the alert is gone";
}

TEST_F(InputTest, AnimationCompletesOnlyAfterItsTimeOnTheClock) {
  auto v = View::make({0, 0, 10, 10});
  bool done = false;
  AnimationOptions options;
  options.blockTouches = true;
  // Completion waits for 0.25 + 0.1 = 0.35 seconds of clock time, which the two advance calls
  // straddle.
  View::animate(0.25, 0.1, options, [&] { v->setAlpha(0); }, [&](bool finished) { done = finished; });
  EXPECT_EQ(v->alpha(), 0) << "the end state applies at once";
  auto button = Button::make(Button::Type::custom, {0, 0, 50, 50});
  root->view()->addSubview(button);
  // blockTouches stops touches until the animation ends.
  EXPECT_FALSE(tap(button)) << "touches are off while it runs";
  advance(0.34);
  EXPECT_FALSE(done);
  advance(0.01);
  EXPECT_TRUE(done);
  EXPECT_TRUE(tap(button));
  ASSERT_EQ(View::recentAnimations().size(), 1u);
  // The recorded duration is 0.25 alone; the second time passed to animate is not included.
  EXPECT_EQ(View::recentAnimations()[0].duration, 0.25);
}

TEST_F(InputTest, LabelSnapshotHasDarkPixelsWhereTheGlyphsAre) {
  // Glyphs cannot be rendered without a font, so the test is skipped.
  if (!graphics::fontAvailable()) GTEST_SKIP() << "no font installed";
  auto label = std::make_shared<Label>(Rect{0, 0, 120, 40});
  label->setBackgroundColor(Color::white());
  label->setText("交易成功");
  Image image = label->snapshot();
  // The 120 by 40 point label renders at 240 by 80 pixels, two pixels per point.
  ASSERT_EQ(image.width(), 240);
  ASSERT_EQ(image.height(), 80);
  int dark = 0, darkOnRight = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y).r < 100) {
        ++dark;
        // Pixel 150 is 75 points; glyphs ending near 68 points (136 pixels) leave nothing past it.
        if (x > 150) ++darkOnRight;
      }
  EXPECT_GT(dark, 200);
  EXPECT_EQ(darkOnRight, 0) << "four 17-point glyphs end near x = 68 points";
}

}  // namespace
}  // namespace platform::ui
