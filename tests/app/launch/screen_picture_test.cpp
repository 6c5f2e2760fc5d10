// The login and home screens as a person sees them: a few pixels of their
// pictures (the switch, the bar's title and items) and the lines of their
// description (the switch's name, the highlighted account status, the names
// a front may use).

#include "launch_fixture.h"

#include <algorithm>
#include <vector>

#include "app/launch/QVHomeViewController.h"
#include "app/model/QVUser.h"
#include "app/ui/QVFlowUtil.h"
#include "platform/ui/screen_image.h"

namespace launchtest {
namespace {

using platform::graphics::Image;
using platform::graphics::Pixel;
using platform::graphics::Point;
using platform::graphics::Rect;

// Drives the app to the login or home screen, renders the whole screen, and checks a few pixels
// and lines of the screen's text description. showLogin starts the application, registers the
// launch screens and starts the login flow. Each pixel check has three steps. inWindow turns a
// view's bounds into window points. at reads the rendered image at that point, scaled to pixels.
// near compares red, green and blue within a tolerance and ignores alpha. Point positions are only
// meaningful because the bar test first pins the rendered size to 640 by 1136 pixels.
class ScreenPictureTest : public LaunchTest {
 protected:
  void showLogin() {
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    registerLaunchScreens();
    QVFlowUtil::startLoginFlow();
    // One step of time lets the login screen become the top screen before the tests read
    // topName().
    advance(1);
  }


  // Converting the bounds with no target view gives the view's rectangle in window points, the
  // same space the rendered screen is sampled in.
  static Rect inWindow(const platform::ui::View& v) { return v.convertRect(v.bounds(), nullptr); }
  // Points become pixels by multiplying by the image's scale and truncating. At scale 2, point
  // (10.5, 20.25) reads pixel (21, 40).
  static Pixel at(const Image& image, Point p) {
    return image.pixel(static_cast<int>(p.x * image.scale()), static_cast<int>(p.y * image.scale()));
  }
  // Alpha is never compared. A tolerance of 0 demands an exact RGB match.
  static bool near(Pixel p, Pixel q, int tolerance) {
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance;
  }
};

TEST_F(ScreenPictureTest, TheLoginSwitchShowsItsTrackAndKnobOnEitherSide) {
  showLogin();
  ASSERT_EQ(topName(), "QVLoginViewController");
  auto remember = platform::ui::findSwitchByLabel("记住用户名");
  ASSERT_TRUE(remember);
  const Pixel white{255, 255, 255, 255}, green{0x4C, 0xD9, 0x64, 255}, grey{0xE3, 0xE3, 0xE3, 255};
  struct Case {
    bool on;
    Pixel left, right;  // a quarter of the way in from each end, on the middle line
  } cases[] = {{true, green, white}, {false, white, grey}};
  for (const auto& c : cases) {
    // The switch is tapped only when its state differs, so the cases pass whatever state the
    // screen opens with.
    if (remember->isOn() != c.on) {
      ASSERT_TRUE(platform::ui::tap(remember));
    }
    ASSERT_EQ(remember->isOn(), c.on);
    const Image screen = platform::ui::renderScreen();
    const Rect r = inWindow(*remember);
    // The samples lie a quarter of the width in from each end, on the vertical middle. On, the
    // left is green and the right white. Off, the left is white and the right grey. Each sample
    // allows 8 per channel.
    EXPECT_TRUE(near(at(screen, {r.minX() + r.width() / 4, r.midY()}), c.left, 8)) << "on " << c.on;
    EXPECT_TRUE(near(at(screen, {r.maxX() - r.width() / 4, r.midY()}), c.right, 8)) << "on " << c.on;
  }
}

TEST_F(ScreenPictureTest, TheHomeBarCentresItsTitleAndDrawsTheMoreItem) {
  auto home = showHome("1");
  ASSERT_TRUE(home);
  auto bar = home->navigationController()->navigationBar();
  const Image screen = platform::ui::renderScreen();
  // The size is pinned so the point arithmetic below lands on the intended pixels.
  ASSERT_EQ(screen.width(), 640);
  ASSERT_EQ(screen.height(), 1136);
  const Rect r = inWindow(*bar);
  // The bar's own colour is sampled 2 points in from its top-left corner, away from the title and
  // the item.
  const Pixel background = at(screen, {r.minX() + 2, r.minY() + 2});
  // The window's y of 2 lies in the status bar area above the bar; an exact match means the bar
  // colour extends up behind it.
  EXPECT_TRUE(near(background, at(screen, {r.minX() + 2, 2}), 0)) << "the bar's colour reaches over the status bar";

  // The columns (in points) where the bar shows anything but its colour.
  std::vector<bool> drawn(static_cast<size_t>(r.width()), false);
  // Each column is marked drawn once any sample differs from the bar colour by more than 60 in a
  // channel. Samples step half a point down the bar, skipping the top and bottom point, and are
  // taken at x and x + 0.5. The wide tolerance ignores faint anti-aliasing.
  for (size_t x = 0; x < drawn.size(); ++x)
    for (double y = r.minY() + 1; y < r.maxY() - 1 && !drawn[x]; y += 0.5)
      for (double dx : {0.0, 0.5})
        drawn[x] = drawn[x] || !near(at(screen, {r.minX() + static_cast<double>(x) + dx, y}), background, 60);
  // Runs of drawn columns, gaps under 10 points bridged: the title and the item.
  std::vector<std::pair<double, double>> runs;
  for (size_t x = 0; x < drawn.size(); ++x) {
    if (!drawn[x]) continue;
    // A drawn column extends the last run when it lies within 10 points of that run's end. Runs
    // 100..141, then column 145 (145 - 141 = 4), becomes 100..146. A later column 160 (160 - 146 =
    // 14) starts a new run.
    if (!runs.empty() && static_cast<double>(x) - runs.back().second < 10) {
      runs.back().second = static_cast<double>(x) + 1;
    } else {
      runs.push_back({static_cast<double>(x), static_cast<double>(x) + 1});
    }
  }
  ASSERT_EQ(runs.size(), 2u) << "the title and the right item";
  const double centre = r.width() / 2;
  const auto [titleLeft, titleRight] = runs[0];
  EXPECT_LT(titleLeft, centre);
  EXPECT_GT(titleRight, centre);
  // The title's two halves around the bar's centre must differ by at most 3 points.
  EXPECT_NEAR(centre - titleLeft, titleRight - centre, 3) << "the title is centred on the bar";
  const auto [itemLeft, itemRight] = runs[1];
  EXPECT_GT(itemLeft, titleRight);
  EXPECT_NEAR(itemRight, r.width() - 8, 3) << "\"更多\" ends 8 points from the right edge";
  // The item's drawn width must match "更多" measured in a 17-point font, within 3 points.
  EXPECT_NEAR(itemRight - itemLeft, platform::graphics::textWidth("更多", platform::graphics::Font(17)), 3);
}

TEST_F(ScreenPictureTest, TheHomeHeaderStartsRightBelowTheBar) {
  auto home = showHome("1");
  ASSERT_TRUE(home);
  const Rect bar = inWindow(*home->navigationController()->navigationBar());
  const Rect header = inWindow(*home->headerScrollView());
  // The header's top must equal the bar's bottom exactly, with no gap or overlap.
  EXPECT_DOUBLE_EQ(header.minY(), bar.maxY());
  const Image screen = platform::ui::renderScreen();
  const Pixel green{0x33, 0xA3, 0x61, 255};
  // The check samples 1 point below the bar, 4 points from the left. It fails if any differently
  // coloured band lies between the bar and the header.
  EXPECT_TRUE(near(at(screen, {4, bar.maxY() + 1}), green, 2)) << "no band between the bar and the header";
}

TEST_F(ScreenPictureTest, TheDescriptionNamesTheSwitchAndMarksTheHighlightedStatus) {
  showLogin();
  EXPECT_TRUE(screenShows("switch \"记住用户名\": on\n")) << platform::ui::describeScreen();
  // The names option adds each element's outlet or action in parentheses. The plain description
  // keeps only the visible text.
  const std::string named = platform::ui::describeScreen({.names = true});
  for (const char* line : {"field (placeholder \"请输入手机号码\") (outlet userNameTextField)\n",
                           "switch \"记住用户名\": on (outlet rememberUserNameSwitch)\n",
                           "button \"登录\" (action didLogin:)\n"})
    EXPECT_NE(named.find(line), std::string::npos) << line << named;

  // The app is reset before the home screen is shown, so the login state from the first half
  // cannot leak in.
  startAfresh();
  ASSERT_TRUE(showHome("3"));  // the header's second page shows the status row
  const std::string home = platform::ui::describeScreen();
  EXPECT_NE(home.find("label \"审核失败\" [highlighted]\n"), std::string::npos) << home;
  EXPECT_NE(home.find("label \"正常\"\n"), std::string::npos) << home;
  // The first and last occurrence sit at the same place only if there is at most one. Together
  // with the find above, exactly one label is highlighted.
  EXPECT_EQ(home.find("[highlighted]"), home.rfind("[highlighted]")) << "one status only";
}

}  // namespace
}  // namespace launchtest
